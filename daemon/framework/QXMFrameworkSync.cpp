// The framework object's sync requests: from the queue or the delayed syncs
// to the server connection and the gateway's global session, and their end.
#include "QXMFramework.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FWGlobalSessionInfo.h"
#include "FhServiceInterface.h"
#include "PlatformClock.h"
#include "QXMDbus.h"
#include "QXMOnlineServicesInterface.h"
#include "QXMSettingIDs.h"
#include "QXMUtils.h"
#include "ReplacementFile.h"
#include "SettingsInterface.h"
#include "StringPtr.h"

unsigned int CQXMFramework::s_SocketOffRetrySeconds = CQXMFramework::kSocketOffRetrySeconds;
uint32_t CQXMFramework::s_OLSConnectWaitSeconds = CQXMFramework::kOLSConnectWaitSeconds;

namespace {

// A sync that may not run now.
const DSRESULT kSyncRefused = 8192;
// The transport's code for a switched-off socket.
const DSRESULT kSocketOff = 309;
const SyncFlags kServerInitiated = 0x2000;
const SyncFlags kOnlineServices = 0x2000000;
const SyncFlags kClientPush = 0x4000000;
const SettingID kSyncStartedSetting = 0x41000023;
const SettingID kSyncEndedSetting = 0x41000025;
// The gateway's answers that a fresh registration may cure.
const DSRESULT kReregistering = 0x2006;
const DSRESULT kNotConnected = 0x1B0D;
// A failed restricted connection is tried again this much later.
const uint32_t kOLSRetryAlarmSeconds = 30;
const uint32_t kOLSDisconnectAlarmSeconds = 5;

bool Exists(const char* fixedPath)
{
    struct stat st;
    return DaemonHome::Status(DevicePath(fixedPath), st) == 0;
}

// A sync of every folder the device asked for itself: the user's, the
// setup's first, the schedule's. Its good end brings the mail up to date.
bool IsWholeSync(uint32_t flags, bool hasFolder)
{
    return !hasFolder && (flags & (SYNC_FORCEDMANUAL | SYNC_READYSYNC)) != 0;
}

}  // namespace

DSRESULT CQXMFramework::RequestConnectAndWait(uint32_t mode, uint32_t type, uint32_t timeoutSeconds)
{
    DSRESULT result = m_ServerConnection.RequestConnect(mode, type);
    if (result != 0) {
        LogFW("Requesting connection failed", result);
        return result;
    }
    result = m_ServerConnection.WaitForConnect(timeoutSeconds);
    if (result != 0) {
        LogFW("Waiting for connection failed", result);
        m_ServerConnection.ReleaseConnect(type);
    }
    return result;
}

DSRESULT CQXMFramework::PerformSync(uint32_t flags, const char* folder)
{
    // The setup's own online-services sync is what creates the service user
    // that ends hibernation, so hibernation and a pending re-registration do
    // not hold it back; only a full disk does.
    const bool refused = flags == kOnlineServices ? CQXMUtils::IsLowDiskSpace() : !CanSync();
    if (refused) {
        LogSync("PerformSync: Will not sync", flags, folder);
        return kSyncRefused;
    }
    if (flags & kOnlineServices) {
        LogFW("PerformSync: Starting OLS 'Sync'");
        return CCommonFramework::PerformSync(flags, folder);
    }
    if (flags & kServerInitiated) {
        LogFW("PerformSync: Starting server-init sync not allowed");
        return kSyncRefused;
    }
    std::string userName;
    bool present = false;
    bool locked = false;
    if (!ReadUserName(userName, present, locked)) {
        if (locked) {
            // The sync is owed, not refused: it is retried as one that
            // failed on the lock.
            LogSync("PerformSync: The settings are locked by another process", flags, folder);
            if (m_DelayedSyncs) {
                SyncFlags failed = flags;
                m_DelayedSyncs->SyncFailed(&failed, folder, kSyncDatabaseBusy);
                AddPendingWorkTimer(0);
            }
            return kSyncDatabaseBusy;
        }
        LogFW(present ? "Sync not started, user name empty" : "Sync not started, no user found");
        return 0;
    }
    if ((flags & (SYNC_FORCEDMANUAL | kClientPush)) == 0 && HasMatchingGlobalSession(flags, folder)) {
        LogSync("PerformSync: Already syncing", flags, folder);
        return 0;
    }
    if (m_Connecting.m_Active) {
        // One request waits for its connection at a time; this one follows,
        // or joins it when it is the same sync.
        QueueSync(flags, folder);
        return 0;
    }
    LogSync("PerformSync: Starting", flags, folder);
    // A whole sync picks up whatever a refused push brought.
    if (folder == nullptr)
        m_RefusedPushOwed = false;
    // A database that refused the last sync's writes as read-only may be
    // writable again; only a new handle would write to it.
    if (CLtConn* connection = CLtConn::Instance())
        connection->ReopenIfReadOnly();
    m_ServerSettings->SetSetting(kSyncStartedSetting, static_cast<uint32_t>(CPlatformClock::Time()));

    m_Connecting = ConnectingSync();
    m_Connecting.m_Active = true;
    m_Connecting.m_Flags = flags;
    m_Connecting.m_HasFolder = folder != nullptr;
    m_Connecting.m_Folder = folder ? folder : "";
    m_Connecting.m_NeedsSync = Exists(kNeedsSyncMarker);
    // Asked for now, not a retry of the delayed syncs (whose first try
    // marked it, if it was owed) nor the schedule's.
    if (IsWholeSync(flags, folder != nullptr) && (flags & SYNC_DELAYED) == 0)
        MarkSyncOwed();
    DSRESULT result = RequestSyncConnect();
    if (result == CServerConnection::kWaitRunning)
        return 0;
    return FinishSyncConnect(result);
}

void CQXMFramework::GatewayGlobalSessionRefused()
{
    if (m_RefusedPushOwed)
        return;
    m_RefusedPushOwed = true;
    LogFW("Push refused, too many at once: a sync of the device's own follows");
    AddSync(false, SYNC_FORCEDMANUAL, nullptr);
}

DSRESULT CQXMFramework::RequestSyncConnect()
{
    DSRESULT result = m_ServerConnection.RequestConnect(CONNECTMODE_STD, CServerConnection::kSync);
    if (result != 0) {
        LogFW("Requesting connection failed", result);
        return result;
    }
    result = m_ServerConnection.BeginWait(kSyncConnectWaitSeconds);
    if (result != 0 && result != CServerConnection::kWaitRunning) {
        LogFW("Waiting for connection failed", result);
        m_ServerConnection.ReleaseConnect(CServerConnection::kSync);
    }
    return result;
}

DSRESULT CQXMFramework::AdvanceSyncConnect()
{
    ConnectingSync& sync = m_Connecting;
    DSRESULT result;
    if (sync.m_Pausing) {
        if (CPlatformClock::MonotonicMicroseconds() < sync.m_RetryAt)
            return CServerConnection::kWaitRunning;
        sync.m_Pausing = false;
        result = RequestSyncConnect();
    } else {
        result = m_ServerConnection.WaitOutcome();
        if (result != 0 && result != CServerConnection::kWaitRunning) {
            LogFW("Waiting for connection failed", result);
            m_ServerConnection.ReleaseConnect(CServerConnection::kSync);
        }
    }
    return result;
}

DSRESULT CQXMFramework::FinishSyncConnect(DSRESULT result)
{
    ConnectingSync& sync = m_Connecting;
    if (result == kSocketOff && sync.m_NeedsSync && sync.m_SocketOffRetries < kSocketOffRetries) {
        ++sync.m_SocketOffRetries;
        g_message("Retrying RequestConnectAndWait due to SOCKET_OFF and needs_sync");
        sync.m_Pausing = true;
        sync.m_RetryAt =
            CPlatformClock::MonotonicMicroseconds() + static_cast<int64_t>(s_SocketOffRetrySeconds) * 1000000;
        return 0;
    }
    sync.m_Active = false;
    const uint32_t flags = sync.m_Flags;
    const std::string folderText = sync.m_Folder;
    const char* folder = sync.m_HasFolder ? folderText.c_str() : nullptr;
    const bool unconnected = result != 0;
    if (unconnected) {
        LogFW("PerformSync: Connection request failed", result);
        NoteSyncResult(result, {{"sync_error", "no_connection"}});
        m_SyncErrorUnseenByService = true;
    } else {
        result = CCommonFramework::PerformSync(flags, folder);
        if (result == 0)
            return 0;
        LogFW("PerformSync: Failed", result);
        m_ServerConnection.ReleaseConnect(CServerConnection::kSync);
    }
    if (m_DelayedSyncs) {
        SyncFlags failed = flags;
        m_DelayedSyncs->SyncFailed(&failed, folder, result, unconnected);
        AddPendingWorkTimer(0);
    }
    return result;
}

DSRESULT CQXMFramework::EndSync(CFWGlobalSessionInfo*& record)
{
    if (!record)
        return 0;
    // The plug-ins end their part before the result is read: a sync that the
    // gateway ended under a plug-in still at work is known to have fallen
    // short only once that plug-in has ended, and read before, it would be
    // told and scheduled as one that went well.
    const DSRESULT ended = EndPlugInsPart(*record);
    std::string folder = record->GetFolder() ? record->GetFolder() : "";
    bool hasFolder = record->GetFolder() != nullptr;
    SyncFlags flags = record->GetSyncFlags();
    DSRESULT error = record->GetError();
    bool roomMade = false;
    // The e-mail plug-in ends a sync whose write met another process's lock
    // as if it had gone well; only the database saw the refusal.
    auto mark = m_BusyMarks.find(record);
    if (mark != m_BusyMarks.end()) {
        if (error == 0 && CLtConn::BusyFailures() > mark->second && (flags & kOnlineServices) == 0) {
            error = kSyncDatabaseBusy;
            record->SetError(error);
        }
        m_BusyMarks.erase(mark);
    }
    if (flags & kOnlineServices) {
        LogFW("PerformSync: Ending OLS 'sync'");
        if (m_OnlineServices)
            m_OnlineServices->EndSync(*record);
    } else {
        // One result for the delayed syncs, the status and the mail
        // application: a sync that ended on an error is told as failed
        // until a sync goes well.
        std::map<std::string, std::string> result;
        if (m_FhService)
            m_FhService->GetSyncResult(result);
        // A sync that rest ended (its account gone) failed nothing of an
        // account that still is.
        if (!m_Hibernating) {
            NoteSyncResult(error, result);
            // A full disk refuses the mail only once the copies kept of a
            // damaged database are gone: with the room they leave, the
            // sync goes again at once.
            roomMade = m_LastSyncErrorText == SyncErrorName(FH_DISKFULL) && CDbAdmin::RemoveKeptCopies() > 0;
        }
        AddSyncError(result);
        // The mail is up to date: no later start owes a sync for it, nor
        // for a database made anew.
        if (error == 0 && IsWholeSync(flags, hasFolder)) {
            CDbAdmin::RemadeMailSynced();
            if (Exists(kNeedsSyncMarker))
                DaemonHome::Unlink(DevicePath(kNeedsSyncMarker));
        }
        LogSync("PerformSync: Ending", flags, hasFolder ? folder.c_str() : nullptr, error);
        if (m_ServerSettings)
            m_ServerSettings->SetSetting(kSyncEndedSetting, 1u);
        // A failure the mail application must act on is told with the end,
        // not only to the log.
        if (m_Dbus)
            m_Dbus->SendEndSyncNotification(flags, result);
    }
    DSRESULT result = ended != 0 ? ended : RemoveGlobalSession(record);
    if ((flags & (kOnlineServices | kServerInitiated)) == 0)
        m_ServerConnection.ReleaseConnect(CServerConnection::kSync);
    if (m_ReadySync)
        m_ReadySync->SyncDone(flags);
    if (m_DelayedSyncs && !m_Hibernating) {
        if (error != 0) {
            // A push is never retried as one, whatever ended it: the device
            // catches up with a sync of its own, retried as any other.
            if ((flags & CFWGlobalSessionInfo::kDirectPushFlag) != 0) {
                SyncFlags retried = SYNC_FORCEDMANUAL;
                m_DelayedSyncs->SyncFailed(&retried, nullptr, error);
            } else {
                m_DelayedSyncs->SyncFailed(&flags, hasFolder ? folder.c_str() : nullptr, error);
            }
        } else {
            m_DelayedSyncs->SyncSucceeded(flags, true);
        }
        AddPendingWorkTimer(0);
    }
    if (roomMade) {
        LogFW("The sync that met the full disk goes again at once, in the room the kept copies left");
        if ((flags & CFWGlobalSessionInfo::kDirectPushFlag) != 0)
            AddSync(true, SYNC_FORCEDMANUAL, nullptr);
        else
            AddSync(true, flags, hasFolder ? folder.c_str() : nullptr);
    }
    if (flags & (SYNC_FORCEDMANUAL | SYNC_READYSYNC))
        m_QuietDeadline = CPlatformClock::MonotonicSeconds() + kQuietSeconds;
    if (flags & SYNC_READYSYNC)
        FlushSendQueue();
    return result;
}

void CQXMFramework::MarkSyncOwed()
{
    // Synced with its directory: a power cut is the restart the mark is for.
    CReplacementFile marker;
    if (!marker.Begin(DevicePath(kNeedsSyncMarker), 0600) || !marker.Commit())
        LogFW("The owed sync could not be marked: a restart before it ends well will not take it up");
}

void CQXMFramework::NoteSyncResult(DSRESULT error, const std::map<std::string, std::string>& result)
{
    m_LastSyncError = error;
    m_LastSyncErrorText.clear();
    m_SyncErrorUnseenByService = false;
    if (error == 0) {
        // Nor is a failure the gateway reported before it (a push's, say)
        // news of the connection any more.
        m_ServerConnection.ForgetLastError();
        return;
    }
    auto named = result.find("sync_error");
    m_LastSyncErrorText = named != result.end() ? named->second : SyncErrorName(error);
}

void CQXMFramework::AddSyncError(std::map<std::string, std::string>& result) const
{
    // The e-mail service keeps naming its failure until its next sync starts.
    if (!m_LastSyncErrorText.empty() && (m_SyncErrorUnseenByService || result.count("sync_error") == 0))
        result["sync_error"] = m_LastSyncErrorText;
}

DSRESULT CQXMFramework::RequestOLSConnect(int mode)
{
    if (mode == CONNECTMODE_RSTR)
        m_ServerConnection.ReleaseConnect(CServerConnection::kPush);
    if (m_ServerConnection.HasRequest(CServerConnection::kOnlineServices))
        return 0;
    LogFW("OLS - stop hibernating");
    StopHibernating(true);
    DSRESULT result = 0;
    for (int attempt = 0; attempt < kOLSConnectAttempts; ++attempt) {
        result = RequestConnectAndWait(static_cast<uint32_t>(mode), CServerConnection::kOnlineServices,
                                       s_OLSConnectWaitSeconds);
        bool owed = result == kReregistering || result == FRAMEWORK_NOCONNECTIONREQUEST;
        bool reregister = result == SERVER_REDIRECT || (owed && m_ReregistrationPending);
        if (!reregister)
            break;
        TryToReregister();
    }
    if (result == 0 && !m_ServerConnection.IsConnected())
        result = kNotConnected;
    if (mode == CONNECTMODE_RSTR && result != 0)
        SetRetryAlarm(kOLSRetryAlarmSeconds);
    return result;
}

void CQXMFramework::RequestOLSDisconnect()
{
    UpdatePushConnection(true);
    LogFW("RequestOLSDisconnect");
    m_ServerConnection.ReleaseConnect(CServerConnection::kOnlineServices);
    SetRetryAlarm(kOLSDisconnectAlarmSeconds);
}
