/*
 * Translates between the framework's global session records and the views of them that the owner
 * sees. SetGlobalSessionInfo makes one view per record, EndSync drops it, and PlugInEndSync finds
 * the way back from a view to its record. The rest passes calls on between the two sides,
 * narrowing arguments and result codes where their interfaces differ.
 */
#include "QXMOnlineServicesLink.h"

#include <string.h>

#include "FWGlobalSessionInfo.h"
#include "OnDeviceSetupDbusSender.h"
#include "QXMFramework.h"

uint32_t CQXMOnlineServicesLink::s_ConnectWaitSeconds = CQXMFramework::kSyncConnectWaitSeconds;

// The owner's view of one framework global session record.
class CQXMOnlineServicesLink::CSessionRecord : public COnlineServicesSessionRecord {
public:
    explicit CSessionRecord(CFWGlobalSessionInfo& record) : m_Record(record) {}
    CMGGlobalSessionCoupler* GetGlobalSession() override { return m_Record.GetGlobalSession(); }
    DSRESULT GetError() override { return m_Record.GetError(); }
    CFWGlobalSessionInfo& GetRecord() { return m_Record; }

private:
    CFWGlobalSessionInfo& m_Record;
};

CQXMOnlineServicesLink::CQXMOnlineServicesLink(CQXMFramework& framework, COnDeviceSetupDbusSender& sender)
    : m_Framework(framework), m_Owner(new CQXMOnlineServices(*this, sender))
{
}

CQXMOnlineServicesLink::~CQXMOnlineServicesLink()
{
    // The owner goes first because its teardown may still call into this object, and the views it
    // was given must outlive it.
    m_Owner.reset();
    m_Sessions.clear();
}

CQXMOnlineServicesInterface* CQXMOnlineServicesLink::Create(CQXMFramework& framework,
                                                            COnDeviceSetupDbusSender& sender)
{
    return new CQXMOnlineServicesLink(framework, sender);
}

bool CQXMOnlineServicesLink::TakeUserNamePassword(std::string& userName, std::string& password)
{
    char* text = m_Owner->TakeUserNamePassword();
    if (text == nullptr)
        return false;
    const size_t length = strlen(text);
    // Only the first colon separates, so a password may hold colons itself: "joe:a:b" gives joe
    // and a:b. Without a colon the whole text is the user name and the password is empty.
    const char* colon = strchr(text, ':');
    if (colon) {
        userName.assign(text, static_cast<size_t>(colon - text));
        password.assign(colon + 1);
    } else {
        userName.assign(text);
        password.clear();
    }
    // The pending text held the password: it does not outlive the hand-over.
    volatile char* wipe = text;
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // freed right afterwards.
    for (size_t i = 0; i < length; ++i)
        wipe[i] = '\0';
    delete[] text;
    return true;
}

void CQXMOnlineServicesLink::SetGlobalSessionInfo(CFWGlobalSessionInfo& record)
{
    // A record handed over again keeps its view, so a pointer the owner already has stays good.
    // m_Started lets PerformSync find this record if the sync fails.
    std::unique_ptr<CSessionRecord>& session = m_Sessions[&record];
    if (!session)
        session.reset(new CSessionRecord(record));
    m_Started = &record;
    m_Owner->SetGlobalSessionInfo(session.get());
}

void CQXMOnlineServicesLink::EndSync(CFWGlobalSessionInfo& record)
{
    auto found = m_Sessions.find(&record);
    if (found == m_Sessions.end())
        return;
    m_Owner->EndSync(found->second.get());
    // The framework deletes its record once this returns.
    m_Sessions.erase(found);
}

CFWGlobalSessionInfo* CQXMOnlineServicesLink::FindRecord(COnlineServicesSessionRecord* session)
{
    // Only addresses are compared and session is never dereferenced, so the owner may pass a view
    // that PerformSync has already erased and gets no record for it.
    for (auto& entry : m_Sessions)
        if (entry.second.get() == session)
            return entry.first;
    return nullptr;
}

CSettingsInterface* CQXMOnlineServicesLink::GetServerSettings()
{
    return m_Framework.GetServerSettings();
}

CSettingsInterface* CQXMOnlineServicesLink::GetSystemSettings()
{
    return m_Framework.GetSystemSettings();
}

DSRESULT CQXMOnlineServicesLink::RegisterPlugIn(CFWPlugInInterface* plugIn)
{
    return plugIn ? m_Framework.RegisterPlugIn(*plugIn) : FRAMEWORK_NOTREGISTERED;
}

DSRESULT CQXMOnlineServicesLink::UnregisterPlugIn(CFWPlugInInterface* plugIn)
{
    return plugIn ? m_Framework.UnregisterPlugIn(*plugIn) : 0;
}

DSRESULT CQXMOnlineServicesLink::PerformSync(uint32_t type, uint32_t)
{
    if (type == kOnlineServicesSync) {
        // Cleared before the call and after it, so the erase below can hit only a record handed
        // over during this very sync. The erase uses the pointer as a key and does not touch the
        // deleted record.
        m_Started = nullptr;
        DSRESULT result = m_Framework.PerformSync(type, nullptr);
        // A session that failed after its record was handed over: the
        // framework has deleted the record, so its view goes too.
        if (result != 0 && m_Started)
            m_Sessions.erase(m_Started);
        m_Started = nullptr;
        return result;
    }
    // Other syncs (the first mail sync after a setup) come from inside the
    // pump's own step: queued, the pump starts it on its next turn instead
    // of waiting for the server connection inside this one.
    m_Framework.AddSync(true, type, nullptr);
    return 0;
}

DSRESULT CQXMOnlineServicesLink::PlugInEndSync(COnlineServicesSessionRecord* session, CMGSessionCoupler* stream,
                                               DSRESULT code)
{
    CFWGlobalSessionInfo* record = FindRecord(session);
    if (record == nullptr)
        return GLOBALSESSION_DOESNOTEXIST;
    // The framework takes an array of streams; without a stream it gets null. Of the code, only
    // whether it is nonzero is passed on.
    CMGSessionCoupler* sessions[1] = {stream};
    return m_Framework.PlugInEndSync(record, stream ? sessions : nullptr, nullptr, code != 0);
}

DSRESULT CQXMOnlineServicesLink::RequestOLSConnect(int mode)
{
    CServerConnection& connection = m_Framework.GetServerConnection();
    DSRESULT result = connection.RequestConnect(static_cast<uint32_t>(mode), CServerConnection::kOnlineServices);
    if (result == 0)
        result = connection.WaitForConnect(s_ConnectWaitSeconds);
    if (result == 0)
        return 0;
    // The request is withdrawn whether it was refused or the wait failed, and the caller sees
    // kNoConnection in both cases; the actual code is only logged.
    CQXMFramework::LogFW("Online services connection failed", result);
    connection.ReleaseConnect(CServerConnection::kOnlineServices);
    return kNoConnection;
}

void CQXMOnlineServicesLink::RequestOLSDisconnect()
{
    m_Framework.GetServerConnection().ReleaseConnect(CServerConnection::kOnlineServices);
}

void CQXMOnlineServicesLink::UpdateHibernation(int)
{
    m_Framework.UpdateHibernation(false);
}

DSRESULT CQXMOnlineServicesLink::ConnectData(int wait)
{
    bool attempted = false;
    return m_Framework.IcdConnect(wait != 0, attempted) ? 0 : kNoConnection;
}

void CQXMOnlineServicesLink::SetStayAlive(int stay)
{
    m_Framework.SetStayAlive(stay != 0);
}

bool CQXMOnlineServicesLink::IsStopping()
{
    return m_Framework.IsQuitRequested();
}
