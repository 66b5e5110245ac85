// The framework object's state changes: what its observations bring,
// hibernation, re-registration, reconfiguration, the status and the
// gateway's questions.
#include "QXMFramework.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CQXMLogger.h"
#include "CQXMSettings.h"
#include "ConnectionNotifications.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FWGlobalSessionInfo.h"
#include "FhServiceInterface.h"
#include "MGFrameworkCoupler.h"
#include "PlatformTransport.h"
#include "QXMDbus.h"
#include "QXMHeartbeat.h"
#include "QXMOnlineServicesInterface.h"
#include "QXMSettingIDs.h"
#include "ResultNames.h"
#include "SettingsInterface.h"
#include "StringPair.h"
#include "StringPtr.h"
#include "Time.h"
#include "TimeObservable.h"
#include "Transport.h"

namespace {

// Codes the framework ends syncs with.
const DSRESULT kHibernatingCode = 0x2008;
const DSRESULT kReregisteringCode = 0x2006;

// The gateway's questions and their answers.
const uint32_t kNeedsInfoCredentialsKind = 0;
const uint32_t kNeedsInfoHeartbeatKind = 1;
const DSRESULT kNeedsInfoNothing = 3607;
const DSRESULT kNeedsInfoCredentials = 3638;
const DSRESULT kNeedsInfoNotAnswered = 2;

// Settings the framework follows.
const SettingID kDummyPassword = 0x42000028;
const SettingID kDummyPasswordMarker = SETTING_ISSUED_CREDENTIAL_FIRST;

// A new user's first sync waits this long.
const unsigned long kUserChangeSyncSeconds = 15;

// The authentication family of result codes.
bool IsAuthenticationCode(DSRESULT code)
{
    return (static_cast<uint32_t>(code) & 0xFF00) == 0x0E00;
}

// What the pipe answers when a credential it must send is missing and
// nobody gave it: the daemon's own want, which NeedsInfo has announced
// already, not a refusal by the gateway.
bool IsMissingCredentialCode(DSRESULT code)
{
    return (code >= 3638 && code <= 3653) || code == 3671;
}

// The disabled marker stands: the daemon rests, across restarts.
bool RestMarked()
{
    struct stat st;
    return DaemonHome::Status(DevicePath(CQXMFramework::kDisabledMarker), st) == 0;
}

// The stored string, or absent.
bool ReadString(CSettingsInterface& settings, SettingID id, std::string& value)
{
    CMGString<char>* stored = nullptr;
    value.clear();
    if (settings.GetSetting(id, stored) != 0 || !stored)
        return false;
    CMGStringPtr<char> text(*stored);
    bool present = text.GetPointer() != nullptr;
    if (present)
        value.assign(text.GetPointer(), static_cast<size_t>(text.GetLength()));
    delete stored;
    return present;
}

// An empty value clears the setting.
void WriteString(CSettingsInterface& settings, SettingID id, const std::string& value)
{
    if (value.empty()) {
        settings.SetSetting(id, static_cast<CMGString<char>*>(nullptr));
        return;
    }
    CMGString<char> text(value.c_str());
    settings.SetSetting(id, &text);
}

// Stores the value when it differs from the stored one: exactly one of them
// missing, or other texts. One that reads the same but lives in memory alone
// (the database refused it) is stored all the same.
bool StoreIfDifferent(CSettingsInterface& settings, SettingID id, const std::string& value)
{
    std::string stored;
    bool present = ReadString(settings, id, stored);
    bool wanted = !value.empty();
    if (present == wanted && (!wanted || stored == value) && !CQXMSettings::HoldsUnstored(settings, id))
        return false;
    WriteString(settings, id, value);
    return true;
}

}  // namespace

bool CQXMFramework::ReadUserName(std::string& userName, bool& present, bool& locked)
{
    const uint64_t busyMark = CLtConn::BusyFailures();
    userName.clear();
    present = false;
    DSRESULT read = SYSTEM_NOTFOUND;
    if (m_ServerSettings) {
        CMGString<char>* stored = nullptr;
        read = m_ServerSettings->GetSetting(SETTING_USERSERVER_ACCOUNT_USERNAME, stored);
        if (read == 0 && stored) {
            CMGStringPtr<char> text(*stored);
            present = text.GetPointer() != nullptr;
            if (present)
                userName.assign(text.GetPointer(), static_cast<size_t>(text.GetLength()));
        }
        delete stored;
    }
    // A name the file could not give (its lock held by another process, a
    // read that failed) is unknown, not absent: taken for a removed
    // account it would put the daemon to rest and drop the mail.
    locked = !present && (CLtConn::BusyFailures() > busyMark || (read != 0 && read != SYSTEM_NOTFOUND));
    return present && !userName.empty();
}

void CQXMFramework::Update(CObservable*, unsigned long param, observer_identity type, unsigned long additionalData)
{
    switch (static_cast<uint32_t>(type)) {
    case OBSERVER_SETTINGS:
        if (param)
            SettingChanged(SettingNotificationOf(param)->m_SettingID);
        break;
    case OBSERVER_TIME:
        TimeNotified(additionalData);
        break;
    case OBSERVER_LOGGER:
        if (additionalData)
            CQXMLogger::Log(CQXMLogger::kGateway, reinterpret_cast<const char*>(additionalData));
        break;
    case CDelayedSyncManager::kIdentity:
        DelayedSyncNotice(param, additionalData);
        break;
    case CPushWindow::kIdentity:
        if (m_PushWindow)
            UpdatePushConnection(false);
        break;
    case CReadySync::kIdentity:
        ReadySyncNotice(param);
        break;
    case OBSERVER_PLATFORMTRANSPORT:
        if (param == TRANSPORT_READABLE || param == TRANSPORT_SOCKET_ADDED || param == TRANSPORT_SOCKET_ERROR)
            WakePendingWork();
        break;
    default:
        break;
    }
}

void CQXMFramework::TimeNotified(unsigned long additionalData)
{
    const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
    if (!notice) {
        // The time service's timeout fired: its due alarms are ours to tell.
        if (CTime::GetInstance())
            CTime::GetInstance()->CheckAlarms();
        AddPendingWorkTimer(0);
        return;
    }
    if (notice->m_Data && notice->m_Data->m_Data == kRetryAlarmId)
        UpdatePushConnection(true);
}

void CQXMFramework::SettingChanged(SettingID id)
{
    switch (id) {
    case SETTING_SYSTEM_LOG_LEVEL:
    case SETTING_SYSTEM_LOG_STDOUT:
    case SETTING_SYSTEM_LOG_FILE:
    case SETTING_SYSTEM_LOG_KEEP:
    case SETTING_SYSTEM_LOG_SIZE:
        // The file too: a reload of the defaults sets it to 0 before it
        // reads the file again, and the log would stay closed.
        ApplyLogSettings();
        break;
    case SETTING_SERVER_CONNECTION_URL:
        // Another server has refused nothing yet.
        ForgetSignOnRefusal();
        BeginReregistration();
        break;
    case SETTING_USERSERVER_ACCOUNT_USERNAME:
        if (m_ReloadingForHibernation) {
            LogFW("Hibernating: the account of the configuration file is in the new database; still at rest");
            break;
        }
        ForgetSignOnRefusal();
        UpdateHibernation(true);
        if (m_DelayedSyncs) {
            m_DelayedSyncs->AddSync(SYNC_READYSYNC, nullptr, kUserChangeSyncSeconds);
            AddPendingWorkTimer(0);
        }
        break;
    case SETTING_USERSERVER_ACCOUNT_PASSWORD: {
        std::string password;
        if (m_DelayedSyncs && m_ServerSettings &&
            ReadString(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_PASSWORD, password))
            m_DelayedSyncs->NotifyIfWaiting();
        break;
    }
    case kDummyPasswordMarker: {
        CByteArray* marker = nullptr;
        if (!m_ServerSettings)
            break;
        m_ServerSettings->GetSetting(kDummyPasswordMarker, marker);
        bool empty = !marker || marker->GetLength() == 0;
        delete marker;
        if (!empty)
            break;
        std::string password;
        if (ReadString(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_PASSWORD, password)) {
            LogFW("keep dummy password");
        } else {
            LogFW("clear dummy password");
            WriteString(*m_ServerSettings, kDummyPassword, std::string());
        }
        break;
    }
    default:
        break;
    }
}

bool CQXMFramework::UpdateHibernation(bool accountChanged)
{
    std::string userName;
    bool present = false;
    bool locked = false;
    bool hasUser = ReadUserName(userName, present, locked);
    if (locked) {
        // A name that could not be read is not a name removed: hibernating
        // would end the syncs, and the reset drop the mail.
        LogFW("UpdateHibernation: the user name could not be read (another process's lock or a failed read) - unchanged");
        return m_Hibernating;
    }
    // Only an account set up while the daemon runs ends a rest, never a
    // start: the account a start finds is the one that went to rest, or the
    // configuration file's, which the rest read into the new database. (A
    // removal's look marks the rest before it rests, and is no start.)
    if (!accountChanged && !m_Hibernating && !m_ResetAwaitsLook && hasUser && RestMarked()) {
        LogFW("UpdateHibernation: has user, but the daemon rests (disabled marker) - until an account is set up");
        Rest(true, StoreAtRest::kKept);
        return m_Hibernating;
    }
    // A removal marked before its look whose name came back meanwhile.
    const bool markedBeforeLook = m_ResetAwaitsLook && !m_Hibernating;
    m_ResetAwaitsLook = false;
    // A start without an account clears what an account left.
    StoreAtRest store = StoreAtRest::kCleared;
    if (!hasUser && accountChanged) {
        // The rest is marked before the look at the file, which may take
        // seconds: a kill meanwhile would leave the next start rows naming
        // the account and no mark of its removal, taken for a lost write
        // that wants the name back. Whatever the look finds, the daemon
        // rests.
        MarkResting();
        std::string why;
        switch (CDbAdmin::CheckBeforeReset(why)) {
        case CLtConn::Verdict::Sound:
            store = StoreAtRest::kMadeAnew;
            break;
        case CLtConn::Verdict::Pending:
            // Taken up by the turn that has the look's answer.
            m_ResetAwaitsLook = true;
            LogFW("UpdateHibernation: no user - the database is looked at before it is emptied");
            AddPendingWorkTimer(kIdleTurnMillis);
            return m_Hibernating;
        case CLtConn::Verdict::Damaged:
            // The account's syncs and connections end all the same; the
            // damage road takes the file, with its mail, on the next turn
            // (or the next start's), and nothing is written to it before.
            LogFW(("UpdateHibernation: no user, but the database is damaged (" + why +
                   ") - resting, the file left to its remake")
                      .c_str());
            store = StoreAtRest::kKept;
            break;
        default:
            // A check that cannot tell: the account's syncs and connections
            // end all the same, and its mail stays.
            LogFW(("UpdateHibernation: no user, and the database could not be checked (" + why +
                   ") - resting without emptying it")
                      .c_str());
            store = StoreAtRest::kKept;
            break;
        }
    }
    // Another account's: nothing of the mail of the one before is its.
    if (hasUser && accountChanged)
        ResetFH();
    if (m_Hibernating) {
        if (hasUser) {
            LogFW("UpdateHibernation: has user - stop hibernating");
            StopHibernating(false);
        } else {
            LogFW("UpdateHibernation: no user - ensure hibernation");
            Rest(true, store);
        }
    } else {
        if (hasUser) {
            LogFW("UpdateHibernation: has user - not hibernating");
            if (markedBeforeLook)
                DaemonHome::Unlink(DevicePath(kDisabledMarker));
        } else {
            LogFW("UpdateHibernation: no user - need to hibernate");
            Rest(true, store);
        }
    }
    return m_Hibernating;
}

void CQXMFramework::Hibernate(bool force, bool resetDatabase)
{
    Rest(force, resetDatabase ? StoreAtRest::kMadeAnew : StoreAtRest::kCleared);
}

void CQXMFramework::Rest(bool force, StoreAtRest store)
{
    if (m_Hibernating && !force) {
        LogFW("Hibernating - already");
        Quit();
        return;
    }
    LogFW("Hibernating - start");
    m_Hibernating = true;
    MarkResting();

    EndAllGlobalSessions(kHibernatingCode);
    // The account's reasons to hold the pipe go, the syncs' with the push
    // connection's: the syncs just ended end later, and a sync still
    // waiting for its connection would keep the pipe signing on to a
    // gateway with an account that is gone. The waiting sync ends here,
    // owing nothing. Provisioning lets its own connection go as it ends.
    for (uint32_t type : {CServerConnection::kSync, CServerConnection::kPush})
        while (m_ServerConnection.HasRequest(type))
            m_ServerConnection.ReleaseConnect(type);
    if (m_Connecting.m_Active) {
        if (!m_Connecting.m_Pausing) {
            m_ServerConnection.EndWait(kHibernatingCode);
            m_ServerConnection.WaitOutcome();
        }
        m_Connecting = ConnectingSync();
    }
    if (m_OnlineServices)
        m_OnlineServices->EndSetup(kHibernatingCode);
    if (m_DelayedSyncs)
        m_DelayedSyncs->ClearAll();
    m_PendingSyncs.clear();
    m_StartupSyncAwaitingLink = false;
    // Nothing is owed to an account that is gone, and what its sign-on and
    // its syncs met is no news of the next.
    DaemonHome::Unlink(DevicePath(kNeedsSyncMarker));
    NoteSyncResult(0, {});
    ForgetSignOnRefusal();
    // Until the gateway framework is made anew the pipe is the account's
    // that went: a reconnect that the removal's setting change asked for,
    // the defaults loaded below or the ending syncs' requests would sign
    // it on again.
    if (m_FWCoupler)
        m_FWCoupler->RestPersistentConnection();
    CTransport::CloseAllPipes(kHibernatingCode);
    m_GatewayRenewalOwed = true;
    AddPendingWorkTimer(0);

    LogFW("Start reset");
    if (store == StoreAtRest::kKept) {
        LogFW("The mail database is kept as it is");
    } else {
        if (store == StoreAtRest::kMadeAnew && m_Settings) {
            // A user name set empty lands here too: the account is gone,
            // and with it its mail.
            LogFW("Recreating the mail database: the account has no user");
            m_Settings->RecreateDatabase();
        }
        ResetFH();
        if (m_Settings && m_SystemSettings && m_ServerSettings) {
            LogFW("Reload defaults");
            struct Reloading {
                explicit Reloading(bool& flag) : m_Flag(flag) { m_Flag = true; }
                ~Reloading() { m_Flag = false; }
                bool& m_Flag;
            } reloading(m_ReloadingForHibernation);
            m_Settings->LoadDefaults(*m_SystemSettings, *m_ServerSettings);
        }
    }
    if (m_Dbus)
        m_Dbus->SendHibernating();
    else
        LogFW("No dbus");
    LogFW("Hibernating - done");
    if (!m_StayAlive) {
        LogFW("Killing corvaned");
        Quit();
    }
}

void CQXMFramework::MarkResting()
{
    int marker = DaemonHome::Open(DevicePath(kDisabledMarker), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (marker >= 0)
        close(marker);
}

void CQXMFramework::StopHibernating(bool reregisterNow)
{
    if (!m_Hibernating)
        return;
    LogFW("Stop hibernating - start");
    DaemonHome::Unlink(DevicePath(kDisabledMarker));
    m_Hibernating = false;
    BeginReregistration();
    if (reregisterNow)
        TryToReregister();
    InitializeSyncHelpers();
    if (CTime::GetInstance())
        CTime::GetInstance()->CheckAlarms();
    LogFW("Stop hibernating - done");
}

void CQXMFramework::NotifyHibernating()
{
    if (m_Hibernating && m_Dbus)
        m_Dbus->SendHibernating();
}

void CQXMFramework::ResetFH()
{
    LogFW("ResetFH");
    if (m_FhService)
        m_FhService->Reset();
}

void CQXMFramework::BeginReregistration()
{
    LogFW("Begin Reregistration");
    EndAllGlobalSessions(kReregisteringCode);
    m_ServerConnection.ReleaseAll();
    m_ReregistrationPending = true;
    AddPendingWorkTimer(0);
}

void CQXMFramework::TryToReregister()
{
    bool connected = m_ServerConnection.IsConnected();
    bool syncing = HasActiveGlobalSession();
    if (m_ReregistrationPending && !connected && !syncing) {
        LogFW("TryToReregister: attempting");
        DSRESULT result = Reregister();
        if (result != 0) {
            LogFW("Couldn't reregister", result);
            return;
        }
        LogFW("Reregistered");
        m_ReregistrationPending = false;
        SetRetryAlarm(0);
        InitializeReadySync();
        AddSync(true, SYNC_READYSYNC, nullptr);
        return;
    }
    std::string line = "Will TryToReregister again ";
    if (connected)
        line += "Still connected;";
    if (syncing)
        line += "Has syncs";
    LogFW(line.c_str());
    BeginReregistration();
}

std::vector<std::string> CQXMFramework::Reconfigure(const std::map<std::string, std::string>& values)
{
    LogFW("Reconfigure");
    std::vector<std::string> unstored;
    if (!m_ServerSettings) {
        LogFW("Reconfigure: no settings");
        for (const char* key : {"SERVER_USERNAME", "SERVER_URL", "SERVER_PASSWORD"})
            if (values.count(key) != 0)
                unstored.push_back(key);
        return unstored;
    }
    // Each value is its own write (a batch would hide the new account from
    // what its change sets off); each is checked to have reached the
    // database, which another process may hold longer than a write waits.
    auto writes = [this]() { return m_Settings ? m_Settings->UnstoredWrites() : 0; };
    auto user = values.find("SERVER_USERNAME");
    if (user != values.end()) {
        const uint64_t before = writes();
        StoreIfDifferent(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_USERNAME, user->second);
        if (writes() != before)
            unstored.push_back(user->first);
    }
    auto url = values.find("SERVER_URL");
    if (url != values.end()) {
        const uint64_t before = writes();
        StoreIfDifferent(*m_ServerSettings, SETTING_SERVER_CONNECTION_URL, url->second);
        if (writes() != before)
            unstored.push_back(url->first);
    }
    auto password = values.find("SERVER_PASSWORD");
    if (password != values.end()) {
        std::string stored;
        bool present = ReadString(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_PASSWORD, stored);
        bool wanted = !password->second.empty();
        if (present != wanted || (wanted && stored != password->second) ||
            CQXMSettings::HoldsUnstored(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_PASSWORD)) {
            const uint64_t before = writes();
            WriteString(*m_ServerSettings, kDummyPassword, std::string(password->second.size(), '*'));
            WriteString(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_PASSWORD, password->second);
            if (writes() != before)
                unstored.push_back(password->first);
            // The store keeps a password's change to itself: what the
            // gateway refused is not what it will be sent next.
            ForgetSignOnRefusal();
        }
    }
    // The account set up again ends a rest, the very one stored included
    // (the configuration file's, read in as the rest began): a user name
    // that changed has ended it already, as its setting changed.
    if (user != values.end() && !user->second.empty() && m_Hibernating &&
        std::find(unstored.begin(), unstored.end(), user->first) == unstored.end()) {
        std::string stored;
        bool present = false;
        bool locked = false;
        if (ReadUserName(stored, present, locked) && stored == user->second) {
            LogFW("Reconfigure: the account is set up - the rest ends");
            ForgetSignOnRefusal();
            StopHibernating(false);
        }
    }
    AddSync(false, 0x100, nullptr);
    for (const std::string& key : unstored)
        LogFW(("Reconfigure: " + key + " not stored").c_str());
    LogFW("Reconfigure done");
    return unstored;
}

void CQXMFramework::GetStatus(std::map<std::string, std::string>& status)
{
    if (m_ServerConnection.IsConnected()) {
        status["connected"] = "1";
    } else {
        if (!m_ServerConnection.HasAnyRequest())
            status["connected"] = "2";
        // Neither the retries' waits nor their other failures undo the
        // refusal: only a sign-on or new credentials do.
        if (m_SignOnRefused)
            status["auth_failed"] = "1";
    }
    DSRESULT lastError = m_ServerConnection.GetLastError();
    status["fwerror"] = std::to_string(lastError);
    const char* lastErrorName = ResultName(lastError);
    status["fwerror_name"] = lastErrorName != nullptr ? lastErrorName : "";
    // The words of the last failure to reach the server (the host and the
    // system's reason), which the code alone does not give; also while
    // retries run and no request waits to take their code.
    if (!m_ServerConnection.IsConnected() && !CPlatformTransport::LastFailure().empty())
        status["fwerror_detail"] = CPlatformTransport::LastFailure();
    // Registered: the account's user is stored and the gateway framework
    // runs for it. A device still without an account (hibernating until the
    // wizard stores one) is not configured.
    std::string userName;
    bool present = false;
    bool locked = false;
    // Not by an account that lives in memory alone: a restart would not
    // find it.
    if (!m_ReregistrationPending && ReadUserName(userName, present, locked) &&
        !CQXMSettings::HoldsUnstored(*m_ServerSettings, SETTING_USERSERVER_ACCOUNT_USERNAME) &&
        !CQXMSettings::HoldsUnstored(*m_ServerSettings, SETTING_SERVER_CONNECTION_URL))
        status["configured"] = "1";
    // The mail the device held before this start is gone until the sync
    // brings it again.
    if (CDbAdmin::MadeAnew()) {
        status["db_remade"] = "1";
        status["db_remade_why"] = CDbAdmin::RemadeWhy();
    }
    if (m_FhService)
        m_FhService->GetAccountStatus(status);
    AddSyncError(status);
}

DSRESULT CQXMFramework::NeedsInfo(CDataRequest& request)
{
    DSRESULT code = request.m_Result;
    if (request.m_Kind == kNeedsInfoCredentialsKind) {
        if (code == kNeedsInfoNothing)
            return 0;
        if (code == kNeedsInfoCredentials) {
            std::string userName, password;
            if (request.m_Data && m_OnlineServices && m_OnlineServices->TakeUserNamePassword(userName, password)) {
                request.m_Data->SetFirst(userName.c_str());
                request.m_Data->SetSecond(password.c_str());
                request.m_Result = 0;
                return 0;
            }
            // Each retry asks again; the user hears it once per refusal.
            EmitAuthFailedOnce();
            return kNeedsInfoCredentials;
        }
        LogFW("Unhandled request", code);
        return kNeedsInfoNotAnswered;
    }
    if (request.m_Kind == kNeedsInfoHeartbeatKind && m_Heartbeat) {
        QXMHeartbeat::SetInterval(code < 0 ? 0u : static_cast<uint32_t>(code));
        return kNeedsInfoNotAnswered;
    }
    char line[64];
    snprintf(line, sizeof line, "Unhandled request kind %u", static_cast<unsigned int>(request.m_Kind));
    LogFW(line, code);
    return kNeedsInfoNotAnswered;
}

bool CQXMFramework::IsUserPrefix(const char* text)
{
    std::string userName;
    bool present = false;
    bool locked = false;
    if (!text || !ReadUserName(userName, present, locked))
        return false;
    size_t length = userName.size();
    return strncmp(text, userName.c_str(), length) == 0 && text[length] == ':';
}

DSRESULT CQXMFramework::NoteConnectionResult(DSRESULT code, bool reported)
{
    if (!IsAuthenticationCode(code))
        return code;
    m_SignOnRefused = true;
    if (IsMissingCredentialCode(code)) {
        // The password the retry lacks is the one the gateway refused: the
        // caller hears of the refusal, not of a password never given.
        return m_SignOnRefusal != 0 ? m_SignOnRefusal : code;
    }
    m_SignOnRefusal = code;
    // A close tells again of a refusal that the bus hears of by its report.
    if (!reported)
        return code;
    // A new answer of the gateway: the user hears of it now, not at the
    // next attempt.
    m_AuthFailedSent = false;
    EmitAuthFailedOnce();
    return code;
}

void CQXMFramework::EmitAuthFailedOnce()
{
    if (m_AuthFailedSent)
        return;
    m_AuthFailedSent = true;
    if (m_Dbus)
        m_Dbus->EmitAuthFailed();
}

void CQXMFramework::ForgetSignOnRefusal()
{
    m_SignOnRefused = false;
    m_SignOnRefusal = 0;
    m_AuthFailedSent = false;
}
