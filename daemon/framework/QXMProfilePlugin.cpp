#include "QXMProfilePlugin.h"

#include <glib.h>

#include "CProfileManager.h"
#include "FWGlobalSessionInfo.h"
#include "MGGlobalSessionCoupler.h"
#include "MGSessionCoupler.h"

CQXMProfilePlugin::CQXMProfilePlugin(CSettingsInterface& systemSettings, CSettingsInterface& serverSettings)
    : CCommonPlugIn(kServiceID), m_ProfileManager(new CProfileManager(systemSettings, serverSettings)),
      m_SyncSession(nullptr), m_State(kIdle)
{
}

CQXMProfilePlugin::~CQXMProfilePlugin()
{
    delete m_ProfileManager;
}

bool CQXMProfilePlugin::IsBound(CMGGlobalSessionCoupler* globalSession) const
{
    return m_SyncSession && globalSession && m_SyncSession->GetGlobalSession() == globalSession;
}

DSRESULT CQXMProfilePlugin::InitializeSync(CFWGlobalSessionInfo& record)
{
    if (!m_SyncSession)
        m_SyncSession = &record;
    return 0;
}

DSRESULT CQXMProfilePlugin::FinalizeSync(CFWGlobalSessionInfo& record)
{
    if (m_SyncSession == &record) {
        m_SyncSession = nullptr;
        m_State = kIdle;
    }
    return 0;
}

bool CQXMProfilePlugin::NeedsService(CFWGlobalSessionInfo& record)
{
    if (m_SyncSession != &record)
        return false;
    if ((!record.IsDirectPush() && (record.GetSyncFlags() & kNoProfileFlag) == 0) || record.HasCoreCommand())
        return true;
    return m_ProfileManager->NeedsProfile();
}

DSRESULT CQXMProfilePlugin::StartService(CFWGlobalSessionInfo& record)
{
    if (m_SyncSession == &record)
        m_State = kStarted;
    return 0;
}

DSRESULT CQXMProfilePlugin::EndService(CFWGlobalSessionInfo& record)
{
    if (m_SyncSession == &record)
        m_State = kIdle;
    return 0;
}

bool CQXMProfilePlugin::IsServiceDone(CFWGlobalSessionInfo& record)
{
    return m_SyncSession != &record || m_State == kFinished;
}

DSRESULT CQXMProfilePlugin::Service(CFWGlobalSessionInfo& record)
{
    if (m_SyncSession != &record || m_State != kStarted)
        return 0;
    CMGGlobalSessionCoupler* globalSession = record.GetGlobalSession();
    CMGSessionCoupler* session = nullptr;
    // Without a session or a stream the request waits for the next sync.
    if (!globalSession || globalSession->StartSession(this, session) != 0 || !session) {
        m_State = kFinished;
        return 0;
    }
    CMGOutputStream* stream = nullptr;
    if (session->StartOutputStream(stream, 1, false) != 0 || !stream) {
        globalSession->EndSession(session, nullptr);
        m_State = kFinished;
        return 0;
    }
    DSRESULT requestResult = m_ProfileManager->WriteProfileRequest(*stream);
    DSRESULT streamResult = session->EndOutputStream(stream);
    if (requestResult == 0 && streamResult == 0) {
        m_State = kRequestSent;
        return 0;
    }
    g_message("Profile request failed %x %x", static_cast<unsigned int>(requestResult),
              static_cast<unsigned int>(streamResult));
    m_State = kFinished;
    return 0;
}

DSRESULT CQXMProfilePlugin::Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler*,
                                    CMGInputStream* stream, bool)
{
    if (!IsBound(globalSession) || !stream)
        return 1;
    // A reply that cannot be applied is the manager's to report; the sync
    // goes on either way.
    m_ProfileManager->ReadProfileResponse(*stream);
    m_State = kFinished;
    return 0;
}

void CQXMProfilePlugin::SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler*)
{
    if (IsBound(globalSession) && m_State != kIdle)
        m_State = kFinished;
}

DSRESULT CQXMProfilePlugin::SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler*, DSRETURN)
{
    if (IsBound(globalSession))
        m_State = kFinished;
    return 0;
}
