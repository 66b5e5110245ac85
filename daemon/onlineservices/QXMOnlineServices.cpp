/*
 * Carries the account setup and the provisioning sessions on top of the framework interface. The
 * wizard's commands wait in the translator until UpdateSetup runs them as waiting work; work that
 * is held up goes on from later UpdateSetup calls or from a main-loop timer, and a finished setup
 * is released by the pump too. A global session's record arrives through SetGlobalSessionInfo
 * while PerformSync is still running, so m_Session is just the hand-over between the two.
 */
#include "QXMOnlineServices.h"

#include <string.h>

#include "ClientDeploymentRequests.h"
#include "OnlineServicesExchange.h"
#include "StringPtr.h"

CQXMOnlineServices::CQXMOnlineServices(COnlineServicesFramework& framework, CODSRemoteSender& sender)
    : m_FW(framework), m_PlugIn(*this), m_UITranslator(*this, sender), m_Logger(new CQXMLoggerAdapter(4))
{
}

CQXMOnlineServices::~CQXMOnlineServices()
{
    // The timer goes first because its callback holds a plain pointer to this object. The commands
    // are abandoned while the translator and setup they use still exist, and ReleaseSetup precedes
    // the logger's deletion because it takes the logger away from the handler.
    DisarmResumeTimer();
    m_Commands.Abandon();
    m_Session = nullptr;
    ReleaseSetup();
    delete m_Logger;
    m_Logger = nullptr;
}

void CQXMOnlineServices::Log(int level, const char* text)
{
    if (m_Logger)
        m_Logger->Log(level, text);
}

char* CQXMOnlineServices::TakeUserNamePassword()
{
    const CMGString<char>* pending = m_Pending.Get();
    if (pending == nullptr)
        return nullptr;
    // The copy is made before the pending text is cleared, so the same credentials are not handed
    // over twice. The array comes from new[] and needs delete[].
    const int length = pending->GetLength();
    char* text = new char[length + 1];
    for (int i = 0; i < length; ++i)
        text[i] = pending->GetAt(i);
    text[length] = '\0';
    m_Pending.Set(static_cast<const char*>(nullptr));
    return text;
}

DSRESULT CQXMOnlineServices::RegisterPlugIns()
{
    DSRESULT result = m_FW.RegisterPlugIn(&GetStandInPlugin(1));
    if (result == 0)
        result = m_FW.RegisterPlugIn(&GetStandInPlugin(2));
    return result;
}

DSRESULT CQXMOnlineServices::UnregisterPlugIns()
{
    // When the daemon stops, a request still waiting for the gateway ends
    // now, while the plug-ins and the framework are still there for its end.
    // A re-registration also comes this way; a request goes on through it.
    if (m_FW.IsStopping()) {
        DisarmResumeTimer();
        m_Commands.Abandon();
    }
    // Both are unregistered even when the first fails; the first nonzero code is returned, so 0
    // and 5 give 5.
    DSRESULT first = m_FW.UnregisterPlugIn(&GetStandInPlugin(1));
    DSRESULT second = m_FW.UnregisterPlugIn(&GetStandInPlugin(2));
    return first != 0 ? first : second;
}

// ---- The online-services global session ----

void CQXMOnlineServices::SetGlobalSessionInfo(COnlineServicesSessionRecord* info)
{
    if (info)
        m_Session = info;
}

void CQXMOnlineServices::EndSync(COnlineServicesSessionRecord* info)
{
    if (info)
        m_PlugIn.EndSync(info);
}

DSRESULT CQXMOnlineServices::StartGlobalSession(COnlineServicesSessionRecord*& record)
{
    // PerformSync leads back into SetGlobalSessionInfo, so m_Session is emptied before it: a
    // record found afterwards then belongs to this sync. One left from an earlier hand-over is
    // ended first.
    record = nullptr;
    if (m_Session)
        EndSession(m_Session, nullptr, 0);
    m_Session = nullptr;
    DSRESULT result = m_FW.PerformSync(COnlineServicesFramework::kOnlineServicesSync, 0);
    if (result == 0) {
        record = m_Session;
        if (record == nullptr)
            result = ONDEVICESETUP_COULDNOTREQUEST;
    } else if (m_Session) {
        EndSession(m_Session, nullptr, 0);
    }
    // From here the record is the caller's to end; if it stayed in m_Session, the next start would
    // end it.
    m_Session = nullptr;
    return result;
}

DSRESULT CQXMOnlineServices::EndSession(COnlineServicesSessionRecord* record, CMGSessionCoupler* session,
                                        DSRESULT code)
{
    return m_FW.PlugInEndSync(record, session, code);
}

// ---- The setup ----

DSRESULT CQXMOnlineServices::StartODS(const CUserValidation& validation)
{
    if (m_SetupHandler) {
        Log(1, "Ending old ODS");
        ReleaseSetup();
        if (m_SetupHandler) {
            Log(1, "ODS restart failed");
            return ODS_HANDLEREXISTS;
        }
    }
    DSRESULT result = COnDeviceSetupHandlerKTR::Create(validation, m_FW.GetServerSettings(),
                                                       m_FW.GetSystemSettings(), &m_UITranslator);
    if (result != 0)
        return result;
    m_SetupHandler = COnDeviceSetupHandlerKTR::GetInstance();
    m_SetupHandler->SetLogger(m_Logger);
    // A handler whose Start fails stays in m_SetupHandler until UpdateSetup finds it done or the
    // next StartODS replaces it.
    result = m_SetupHandler->Start();
    Log(1, result != 0 ? "ODS start failed" : "ODS start OK");
    return result;
}

void CQXMOnlineServices::UpdateSetup(int pumpAll)
{
    // Inside a blocking wait, or inside a command's own work, only queued aborts take effect:
    // starting another command or releasing the setup here would disturb the one that is running.
    if (!pumpAll || CQXMWaitingWork::Current() != nullptr) {
        m_UITranslator.ProcessQueue(0);
        return;
    }
    // Aborts go in before the resume, so the resumed command already meets its cancelled request.
    // If it still waits, the other commands stay queued and the setup is not released.
    if (m_Commands.IsWaiting()) {
        m_UITranslator.ProcessQueue(0);
        ResumeCommands();
        if (m_Commands.IsWaiting())
            return;
    }
    if (m_UITranslator.GetQueueLength() > 0) {
        if (!m_Commands.Start([this] { m_UITranslator.ProcessQueue(1); }))
            m_UITranslator.ProcessQueue(1);
        if (m_Commands.IsWaiting()) {
            ArmResumeTimer();
            return;
        }
    }
    if (!m_SetupHandler || !m_SetupHandler->IsDone())
        return;
    Log(1, "ODS is done");
    // The outcome is read before ReleaseSetup drops the handler. Outcome 0 only updates the
    // hibernation; any other value asks for the first mail sync.
    const uint8_t outcome = m_SetupHandler->GetOutcome();
    ReleaseSetup();
    if (outcome == 0)
        m_FW.UpdateHibernation(1);
    else
        m_FW.PerformSync(COnlineServicesFramework::kFirstMailSync, 0);
}

void CQXMOnlineServices::ResumeCommands()
{
    if (!m_Commands.IsWaiting())
        return;
    if (m_FW.IsStopping())
        m_Commands.Abandon();
    else
        m_Commands.Resume();
    // Reached from the pump, this ends the timer that UpdateSetup armed; reached from the timer
    // itself, m_ResumeTimer is 0 and nothing is removed.
    if (!m_Commands.IsWaiting())
        DisarmResumeTimer();
}

void CQXMOnlineServices::ArmResumeTimer()
{
    // At most one timer exists: GLib source ids are never 0, so 0 marks none. The source repeats
    // until its callback answers G_SOURCE_REMOVE.
    if (m_ResumeTimer == 0)
        m_ResumeTimer = g_timeout_add(kResumeMillis, &CQXMOnlineServices::ResumeTimerDue, this);
}

void CQXMOnlineServices::DisarmResumeTimer()
{
    if (m_ResumeTimer != 0)
        g_source_remove(m_ResumeTimer);
    m_ResumeTimer = 0;
}

gboolean CQXMOnlineServices::ResumeTimerDue(gpointer data)
{
    CQXMOnlineServices* self = static_cast<CQXMOnlineServices*>(data);
    // The source ends by its answer here, not by a removal from within.
    const guint source = self->m_ResumeTimer;
    self->m_ResumeTimer = 0;
    // The work catches its own exceptions; nothing else may unwind through
    // the main loop either.
    try {
        self->ResumeCommands();
    } catch (...) {
        g_warning("resuming the setup commands ended with an exception");
    }
    if (!self->m_Commands.IsWaiting())
        return G_SOURCE_REMOVE;
    self->m_ResumeTimer = source;
    return G_SOURCE_CONTINUE;
}

void CQXMOnlineServices::EndSetup(DSRESULT code)
{
    if (m_SetupHandler)
        m_SetupHandler->Fail(code);
}

void CQXMOnlineServices::ReleaseSetup()
{
    if (!m_SetupHandler)
        return;
    // The shared instance is released only if it is this object's handler. Others may hold the
    // handler through GetSetupHandler, so it must lose the logger, which this object deletes.
    if (COnDeviceSetupHandlerKTR::GetInstance().Get() == m_SetupHandler.Get())
        COnDeviceSetupHandlerKTR::Release();
    m_SetupHandler->SetLogger(nullptr);
    m_SetupHandler.Release();
}

// ---- The wizard's queries ----

DSRESULT CQXMOnlineServices::Query(const CODSValueSet& values, CODSValueSet& results)
{
    switch (values.GetInt(ODSKEY_QUERYKIND, 0)) {
    case 1: {
        Log(1, "Query for Express support");
        m_FW.ConnectData(1);
        CClientDeploymentRequests requests(m_FW.GetServerSettings(), m_FW.GetSystemSettings());
        uint8_t supported = 0;
        DSRESULT result = requests.IsExpressSupported(supported);
        // The wizard shows the user why there is no answer.
        if (result != 0)
            results.Add(ODSKEY_MESSAGE, requests.DescribeFailure(result));
        requests.Disconnect();
        if (result == 0)
            results.AddInt(ODSKEY_QUERYANSWER, supported);
        m_FW.SetStayAlive(0);
        return result;
    }
    case 2: {
        const std::string address = values.GetString(ODSKEY_EMAILADDRESS);
        return address.empty() ? ODS_QUERYNOADDRESS : DeleteEmailAccount(address);
    }
    case 3: {
        const std::string address = values.GetString(ODSKEY_EMAILADDRESS);
        return address.empty() ? ODS_QUERYNOADDRESS : EditEmailAccount(address, values);
    }
    default:
        return ODS_QUERYUNKNOWN;
    }
}

DSRESULT CQXMOnlineServices::FindAccount(COnlineServicesClient& client, CEmailAccountList& accounts,
                                         const std::string& address, CEmailAccount*& account)
{
    DSRESULT result = client.GetEmailAccounts(OSROUTE_GATEWAY_CREDENTIALS, accounts);
    if (result != 0)
        return result;
    CMGString<char> wanted(address.c_str());
    // The account found belongs to accounts, so the caller's list must outlive its use. When the
    // list cannot be fetched, account is left as it was.
    account = accounts.FindByAddress(&wanted);
    return account ? 0 : ODS_QUERYNOACCOUNT;
}

DSRESULT CQXMOnlineServices::DeleteEmailAccount(const std::string& emailAddress)
{
    CUserValidation validation;
    COnlineServicesClient client(&validation, m_FW.GetServerSettings(), m_FW.GetSystemSettings());
    CEmailAccountList accounts;
    CEmailAccount* account = nullptr;
    DSRESULT result = FindAccount(client, accounts, emailAddress, account);
    if (result == 0)
        result = client.DeleteEmailAccount(OSROUTE_GATEWAY_CREDENTIALS, *account);
    // The request can succeed while the account's status tells otherwise: anything but 1 becomes
    // ODS_QUERYREFUSED. Testing result first also keeps a null account from being read after a
    // failed FindAccount.
    if (result == 0 && account->GetStatus() != 1)
        result = ODS_QUERYREFUSED;
    client.End();
    return result;
}

DSRESULT CQXMOnlineServices::EditEmailAccount(const std::string& emailAddress, const CODSValueSet& values)
{
    CUserValidation validation;
    COnlineServicesClient client(&validation, m_FW.GetServerSettings(), m_FW.GetSystemSettings());
    CEmailAccountList accounts;
    CEmailAccount* account = nullptr;
    DSRESULT result = FindAccount(client, accounts, emailAddress, account);
    if (result == 0) {
        // Absence is treated differently for the two fields: without a password in the values null
        // is set, while the display name is left alone unless a new one is given.
        account->SetEmailPwd(values.Contains(ODSKEY_EMAILPWD) ? values.GetString(ODSKEY_EMAILPWD).c_str() : nullptr);
        if (values.Contains(ODSKEY_DISPLAYNAME))
            account->SetUserDisplayName(values.GetString(ODSKEY_DISPLAYNAME).c_str());
        result = client.SaveEmailAccount(OSROUTE_GATEWAY_CREDENTIALS, *account);
    }
    if (result == 0 && account->GetStatus() != 1)
        result = ODS_QUERYREFUSED;
    client.End();
    return result;
}
