#include "CommonFramework.h"

#include <stddef.h>

#include <algorithm>

#include "Assert.h"
#include "CommonPlugIn.h"
#include "FWGlobalSessionInfo.h"
#include "FWLogger.h"
#include "MGFrameworkCoupler.h"
#include "MobileGatewayCore.h"
#include "SettingsInterface.h"

CMobileGatewayCore* CMobileGatewayCore::s_Instance = nullptr;

namespace {

// Sync flags of a request the server started.
const uint32_t kServerInitiatedFlags = 0x2000;

}  // namespace

CCommonFramework::CCommonFramework()
    : CObserver("FW"), m_FWCoupler(nullptr), m_SystemSettings(nullptr), m_ServerSettings(nullptr)
{
}

CCommonFramework::~CCommonFramework()
{
    ReleaseSettingsObjects();
    for (CFWGlobalSessionInfo* record : m_GlobalSessions)
        delete record;
    m_GlobalSessions.clear();
    for (CCommonPlugIn* plugIn : m_PlugIns)
        delete plugIn;
    m_PlugIns.clear();
    // A gateway framework still registered would call into a dead object.
    CORVANE_CHECK(m_FWCoupler == NULL);
}

void CCommonFramework::ReleaseSettingsObjects()
{
    delete m_SystemSettings;
    m_SystemSettings = nullptr;
    delete m_ServerSettings;
    m_ServerSettings = nullptr;
}

CSettingsInterface* CCommonFramework::GetUserSettings()
{
    CORVANE_CHECK(!"user settings are never asked of this framework");
    return nullptr;
}

void CCommonFramework::AddPlugIn(CCommonPlugIn* plugIn)
{
    CORVANE_CHECK(plugIn != NULL);
    plugIn->SetFramework(this);
    m_PlugIns.push_back(plugIn);
}

DSRESULT CCommonFramework::Initialize(CSettingsInterface* systemSettings, CSettingsInterface* serverSettings)
{
    m_SystemSettings = systemSettings;
    m_ServerSettings = serverSettings;
    DSRESULT result = CreatePlugIns();
    if (result == 0)
        result = Register();
    return result;
}

DSRESULT CCommonFramework::Register()
{
    if (m_FWCoupler)
        return 0;
    CMobileGatewayCore* gateway = CMobileGatewayCore::GetInstance();
    if (!gateway) {
        CFWLogger::Log("No mobile gateway: running unregistered", 1);
        return 0;
    }
    DSRESULT result = gateway->RegisterFramework(*this);
    if (result != 0)
        return result;
    CORVANE_CHECK(m_FWCoupler != NULL);
    return RegisterPlugIns();
}

DSRESULT CCommonFramework::Unregister()
{
    if (!m_FWCoupler)
        return 0;
    DSRESULT result = UnregisterPlugIns();
    if (result != 0)
        return result;
    CMobileGatewayCore* gateway = CMobileGatewayCore::GetInstance();
    if (!gateway) {
        // The gateway went before us: nothing holds the coupler any more.
        m_FWCoupler = nullptr;
        return 0;
    }
    result = gateway->UnregisterFramework(*this);
    if (result == 0)
        CORVANE_CHECK(m_FWCoupler == NULL);
    return result;
}

DSRESULT CCommonFramework::Reregister()
{
    DSRESULT result = Unregister();
    if (result != 0)
        return result;
    return Register();
}

DSRESULT CCommonFramework::Terminate()
{
    DSRESULT result = Unregister();
    DeletePlugIns();
    return result;
}

DSRESULT CCommonFramework::DeletePlugIns()
{
    for (CCommonPlugIn* plugIn : m_PlugIns)
        delete plugIn;
    m_PlugIns.clear();
    return 0;
}

DSRESULT CCommonFramework::RegisterPlugIns()
{
    if (!m_FWCoupler)
        return FRAMEWORK_NOTREGISTERED;
    for (CCommonPlugIn* plugIn : m_PlugIns) {
        DSRESULT result = m_FWCoupler->RegisterPlugIn(*plugIn);
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT CCommonFramework::UnregisterPlugIns()
{
    if (!m_FWCoupler)
        return FRAMEWORK_NOTREGISTERED;
    for (CCommonPlugIn* plugIn : m_PlugIns) {
        DSRESULT result = m_FWCoupler->UnregisterPlugIn(*plugIn);
        if (result != 0)
            return result;
    }
    return 0;
}

bool CCommonFramework::HasPlugin(MGServiceID serviceId) const
{
    for (CCommonPlugIn* plugIn : m_PlugIns) {
        CORVANE_CHECK(plugIn != NULL);
        if (plugIn->GetServiceID() == serviceId)
            return true;
    }
    return false;
}

GlobalSessionReason CCommonFramework::GlobalSessionKindOf(uint32_t flags)
{
    if (flags & 0x100)
        return REASON_TIMED;
    if (flags & 0x4000000)
        return REASON_CLIENTPUSH;
    if (flags & 0x800)
        return REASON_NFY;
    if (flags & 0x400)
        return REASON_SMS;
    return REASON_MANUAL;
}

DSRESULT CCommonFramework::PerformSync(uint32_t flags, const char* folder)
{
    if (!m_FWCoupler)
        return FRAMEWORK_NOTREGISTERED;
    CMGGlobalSessionCoupler* globalSession = nullptr;
    DSRESULT result = m_FWCoupler->StartGlobalSession(globalSession, GlobalSessionKindOf(flags));
    if (result == 0) {
        if (!globalSession)
            return GLOBALSESSION_COULDNOTSTART;
        result = CreateGlobalSession(globalSession, flags, folder);
        if (result == 0)
            return 0;
    }
    if (globalSession)
        m_FWCoupler->EndGlobalSession(globalSession, false);
    return result;
}

DSRESULT CCommonFramework::CreateGlobalSession(CMGGlobalSessionCoupler* globalSession, uint32_t flags,
                                               const char* folder, CFWGlobalSessionInfo** created)
{
    CFWGlobalSessionInfo* record = new CFWGlobalSessionInfo(globalSession, flags, folder);
    DSRESULT result = record->Initialize(*this);
    if (result == 0)
        result = GlobalSessionCreated(record);
    if (result != 0) {
        delete record;
        return result;
    }
    m_GlobalSessions.push_back(record);
    if (created)
        *created = record;
    return 0;
}

CFWGlobalSessionInfo* CCommonFramework::FindGlobalSession(CMGGlobalSessionCoupler* globalSession) const
{
    if (!globalSession)
        return nullptr;
    for (CFWGlobalSessionInfo* record : m_GlobalSessions)
        if (record && record->GetGlobalSession() == globalSession)
            return record;
    return nullptr;
}

bool CCommonFramework::HoldsRecord(const CFWGlobalSessionInfo* record) const
{
    return std::find(m_GlobalSessions.begin(), m_GlobalSessions.end(), record) != m_GlobalSessions.end();
}

size_t CCommonFramework::GatewayGlobalSessionCount() const
{
    size_t count = 0;
    for (CFWGlobalSessionInfo* record : m_GlobalSessions)
        if (record && record->GetGlobalSession() && record->IsDirectPush())
            ++count;
    return count;
}

bool CCommonFramework::HasActiveGlobalSession() const
{
    for (CFWGlobalSessionInfo* record : m_GlobalSessions)
        if (record && record->GetGlobalSession())
            return true;
    return false;
}

bool CCommonFramework::HasMatchingGlobalSession(uint32_t flags, const char* folder) const
{
    for (CFWGlobalSessionInfo* record : m_GlobalSessions)
        if (record && record->GetGlobalSession() && record->Matches(flags, folder))
            return true;
    return false;
}

DSRESULT CCommonFramework::AcceptGlobalSession(CMGGlobalSessionCoupler* globalSession)
{
    if (!globalSession)
        return GLOBALSESSION_NOTACCEPTED;
    if (GatewayGlobalSessionCount() >= kMaxGatewayGlobalSessions) {
        GatewayGlobalSessionRefused();
        return GLOBALSESSION_NOTACCEPTED;
    }
    CFWGlobalSessionInfo* record = nullptr;
    DSRESULT result = CreateGlobalSession(globalSession, kServerInitiatedFlags, nullptr, &record);
    if (result != 0)
        return result;
    if (!ShouldServiceSession(*record)) {
        // A refused session is the gateway's to end; its record would wait
        // for ever.
        RemoveGlobalSession(record);
        return GLOBALSESSION_NOTACCEPTED;
    }
    return Service(*record);
}

DSRESULT CCommonFramework::GlobalSessionEnded(CMGGlobalSessionCoupler* globalSession)
{
    CFWGlobalSessionInfo* record = FindGlobalSession(globalSession);
    if (record) {
        DSRESULT result = EndSync(record);
        if (result != 0)
            return result;
    }
    if (m_FWCoupler && globalSession)
        m_FWCoupler->AcknowledgeServerEndedGlobalSession(globalSession);
    return 0;
}

CCommonPlugIn* CCommonFramework::GetServicingPlugIn(CFWGlobalSessionInfo& record) const
{
    int32_t index = record.GetServicingIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_PlugIns.size())
        return nullptr;
    return m_PlugIns[static_cast<size_t>(index)];
}

bool CCommonFramework::HasMorePlugIns(CFWGlobalSessionInfo& record) const
{
    for (size_t index = static_cast<size_t>(record.GetServicingIndex() + 1); index < m_PlugIns.size(); ++index)
        if (m_PlugIns[index]->NeedsService(record))
            return true;
    return false;
}

DSRESULT CCommonFramework::InitializeSync(CFWGlobalSessionInfo& record)
{
    record.ClearInitialStep();
    for (CCommonPlugIn* plugIn : m_PlugIns) {
        CORVANE_CHECK(plugIn != NULL);
        DSRESULT result = plugIn->InitializeSync(record);
        if (result != 0)
            return result;
    }
    if (record.IsDirectPush())
        return 0;
    return StartServicingNextPlugIn(record);
}

DSRESULT CCommonFramework::FinalizeSync(CFWGlobalSessionInfo& record)
{
    for (CCommonPlugIn* plugIn : m_PlugIns) {
        CORVANE_CHECK(plugIn != NULL);
        plugIn->FinalizeSync(record);
    }
    return 0;
}

DSRESULT CCommonFramework::EndServicingPlugIn(CFWGlobalSessionInfo& record)
{
    CCommonPlugIn* plugIn = GetServicingPlugIn(record);
    if (plugIn)
        plugIn->EndService(record);
    return 0;
}

DSRESULT CCommonFramework::StartServicingNextPlugIn(CFWGlobalSessionInfo& record)
{
    for (;;) {
        int32_t index = record.AdvanceServicingIndex();
        if (index < 0 || static_cast<size_t>(index) >= m_PlugIns.size())
            return 0;
        CCommonPlugIn* plugIn = m_PlugIns[static_cast<size_t>(index)];
        if (plugIn->NeedsService(record))
            return plugIn->StartService(record);
    }
}

DSRESULT CCommonFramework::Service(CFWGlobalSessionInfo& record)
{
    DSRESULT result = 0;
    CFWGlobalSessionInfo* held = &record;
    if (record.NeedsInitialStep()) {
        result = InitializeSync(record);
    } else if (record.IsDirectPush() && record.GetServicingIndex() == -1) {
        result = StartServicingNextPlugIn(record);
    } else {
        CCommonPlugIn* plugIn = GetServicingPlugIn(record);
        if (!plugIn) {
            result = ClientEndGlobalSession(held, nullptr, nullptr, false);
        } else if (plugIn->IsServiceDone(record)) {
            EndServicingPlugIn(record);
            result = StartServicingNextPlugIn(record);
        } else {
            result = plugIn->Service(record);
        }
    }
    if (result != 0)
        return result;
    // A plug-in may have ended the sync itself.
    if (held && HoldsRecord(held) && !held->GetGlobalSession())
        return EndSync(held);
    return 0;
}

DSRESULT CCommonFramework::ServiceAll()
{
    // Servicing may end records (and plug-ins may start new ones): walk a
    // snapshot and skip whatever has gone meanwhile.
    std::vector<CFWGlobalSessionInfo*> snapshot = m_GlobalSessions;
    for (CFWGlobalSessionInfo* record : snapshot) {
        if (!HoldsRecord(record))
            continue;
        CORVANE_CHECK(record != nullptr);
        DSRESULT result = 0;
        if (!record->GetGlobalSession())
            result = EndSync(record);
        else if (record->IsServiced() && ShouldServiceSession(*record))
            result = Service(*record);
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT CCommonFramework::EndSync(CFWGlobalSessionInfo*& record)
{
    CORVANE_CHECK(record != nullptr);
    DSRESULT result = EndPlugInsPart(*record);
    if (result != 0)
        return result;
    return RemoveGlobalSession(record);
}

DSRESULT CCommonFramework::EndPlugInsPart(CFWGlobalSessionInfo& record)
{
    if (GetServicingPlugIn(record))
        EndServicingPlugIn(record);
    return FinalizeSync(record);
}

DSRESULT CCommonFramework::RemoveGlobalSession(CFWGlobalSessionInfo*& record)
{
    auto found = std::find(m_GlobalSessions.begin(), m_GlobalSessions.end(), record);
    if (!record || found == m_GlobalSessions.end())
        return 0;
    m_GlobalSessions.erase(found);
    delete record;
    record = nullptr;
    return 0;
}

DSRESULT CCommonFramework::ClientEndGlobalSession(CFWGlobalSessionInfo*& record, CMGSessionCoupler** sessions,
                                                  CMGOutputStream** streams, bool flag)
{
    CORVANE_CHECK(record != nullptr);
    CMGGlobalSessionCoupler* globalSession = record->GetGlobalSession();
    if (!globalSession)
        return 0;
    DSRESULT result = m_FWCoupler ? m_FWCoupler->EndGlobalSession(globalSession, sessions, streams, flag)
                                  : FRAMEWORK_NOTREGISTERED;
    // The gateway may have reported the end (and the record gone) already.
    if (result != 0 && HoldsRecord(record))
        record->DetachSession();
    // A global session the gateway no longer knows has ended already: nothing
    // is left to end, and that is no failure of this end. What went wrong in
    // the sync, if anything, is the record's own error.
    if (result == GLOBALSESSION_DOESNOTEXIST)
        return 0;
    return result;
}

void CCommonFramework::EndAllGlobalSessions(DSRESULT code)
{
    for (CFWGlobalSessionInfo* record : m_GlobalSessions) {
        CMGGlobalSessionCoupler* globalSession = record->GetGlobalSession();
        if (!globalSession)
            continue;
        if (m_FWCoupler)
            m_FWCoupler->CancelGlobalSession(globalSession, code);
        record->SetError(code);
        record->DetachSession();
    }
}
