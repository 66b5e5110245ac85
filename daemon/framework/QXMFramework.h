#ifndef CORVANE_QXMFRAMEWORK_QXMFRAMEWORK_H
#define CORVANE_QXMFRAMEWORK_QXMFRAMEWORK_H

#include <glib.h>
#include <stdint.h>
#include <time.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CommonFramework.h"
#include "DelayedSync.h"
#include "MailStorePushSequences.h"
#include "PushProcessor.h"
#include "PushWindow.h"
#include "ReadySync.h"
#include "RefPtr.h"
#include "QXMPlatformProcess.h"
#include "QXMRemoteMethods.h"
#include "QXMWorkTimer.h"
#include "Results.h"
#include "ServerConnection.h"
#include "SettingsInterface.h"

class CFWPlugInInterface;
class CFhServiceInterface;
class COnDeviceSetupDbusSender;
class CQXMDbus;
class CQXMLoggerAdapter;
class CQXMOnlineServicesInterface;
class CQXMSettings;
class QXMHeartbeat;

// The daemon's central object: owns the settings, the D-Bus service, the
// e-mail service, account provisioning and the heartbeat; answers the
// gateway (as the common framework), the D-Bus service (its remote methods)
// and the server connection; queues sync requests and drives the
// pending-work pump on the main loop. Reference counted; start-up holds the
// first reference.
class CQXMFramework : public CCommonFramework, public CQXMRemoteMethods, public CPushDecoder,
                      public CServerConnectionAdapter, public CProcessWorker, public CQXMWorkTimer {
public:
    // The pump turns at this interval while it waits for something to
    // happen, and at once while turns do work.
    static constexpr guint kIdleTurnMillis = 300;
    // After a forced-manual or ready sync the daemon counts as recently
    // synced for this long.
    static constexpr time_t kQuietSeconds = 11;
    // How long IcdConnect serves the bus while it waits for a data link;
    // tests shorten it.
    static constexpr uint32_t kIcdBearerWaitSeconds = 30;
    // A sync waits this long for its server connection; the wait is a state
    // of the sync request that the pump's turns look at, never a wait of
    // the loop.
    static constexpr uint32_t kSyncConnectWaitSeconds = 300;
    // While the needs_sync marker exists a switched-off socket is retried
    // this often, this far apart; tests shorten the pause.
    static constexpr int kSocketOffRetries = 6;
    static constexpr unsigned int kSocketOffRetrySeconds = 4;
    static unsigned int s_SocketOffRetrySeconds;
    static uint32_t s_IcdBearerWaitSeconds;
    // Exists while the daemon hibernates, across restarts.
    static const char kDisabledMarker[];
    // Exists while a whole sync the device asked for (the user's, the
    // setup's first) has not ended well; a start that finds it syncs.
    static const char kNeedsSyncMarker[];
    // The error of a sync during which the mail database was locked by
    // another process and a write was refused: the sync is retried as any
    // failed one, and the mail application hears it as "sync_error". A code
    // of its own: a record the gateway core could not write is no lock.
    static constexpr DSRESULT kSyncDatabaseBusy = FH_DATABASEBUSY;

    // The services installed at start-up (none: the daemon runs without
    // them); consulted as the framework is built and initialised.
    static CFhServiceInterface* (*s_CreateFhService)();
    static CQXMOnlineServicesInterface* (*s_CreateOnlineServices)(CQXMFramework& framework,
                                                                  COnDeviceSetupDbusSender& setupSender);

    CQXMFramework();
    ~CQXMFramework() override;

    // Settings, logging, the D-Bus service, the plug-ins and the gateway
    // registration; false when any fails (nothing of them is kept then).
    // Settings errors come out as CLtException.
    bool Initialize();
    DSRESULT Terminate() override;

    // Ends the main loop; the loop does not start when asked before.
    void Quit() override;
    bool IsQuitRequested() const { return m_QuitRequested; }
    void SetStayAlive(bool stayAlive) { m_StayAlive = stayAlive; }
    bool GetStayAlive() const { return m_StayAlive; }
    void SetMainLoop(GMainLoop* loop) { m_MainLoop = loop; }
    GMainLoop* GetMainLoop() const { return m_MainLoop; }

    // Hands a sync request to the delayed-sync manager, or (immediate, or
    // without one) queues it; the pump starts one queued request per turn.
    // asked: the user's request (over the bus), which the manager holds for
    // no back-off of earlier failures.
    void AddSync(bool immediate, uint32_t flags, const char* folder, bool asked = false);
    // Whether syncs may run: not waiting to re-register, awake, and with
    // disk space.
    bool CanSync();
    size_t GetPendingSyncCount() const { return m_PendingSyncs.size(); }
    // Whether a sync request waits for its server connection (or for its
    // next try at one).
    bool IsSyncConnecting() const { return m_Connecting.m_Active; }
    // The sync asked for at start-up (-s, or the needs_sync marker): queued
    // once the platform has told of a data connection, so that it waits for
    // one as a queued sync does instead of failing before it.
    void AddStartupSync();
    void RequestPushWindowRefresh();

    // Arms the pending-work timer unless one is armed already.
    void AddPendingWorkTimer(guint milliseconds) override;
    // The gateway and the D-Bus settings methods both ask for these.
    CSettingsInterface* GetServerSettings() override { return CCommonFramework::GetServerSettings(); }
    CSettingsInterface* GetSystemSettings() override { return CCommonFramework::GetSystemSettings(); }
    bool IsPendingWorkTimerArmed() const { return m_TimerId != 0; }
    guint GetPendingWorkInterval() const { return m_TimerInterval; }
    static gboolean DoPendingWorkCallback(gpointer data);
    // One turn; true while work remains.
    bool DoPendingWork();

    // Whether a sync runs (a global session with a gateway session).
    virtual bool IsSyncing() { return HasActiveGlobalSession(); }
    bool IsRecentlySynced() const;
    bool IsUserPrefix(const char* text);
    // A file's text handed over by the platform (mime_open).
    virtual void OpenAttachment(const char* text, size_t length);

    // Hibernation: the disabled marker, every sync and connection ended,
    // the settings back to their defaults; the mail store made anew with
    // resetDatabase, else its mail data cleared.
    void Hibernate(bool force, bool resetDatabase);
    void StopHibernating(bool reregisterNow);
    bool IsHibernating() const { return m_Hibernating; }
    // A removed account's reset waits for the look at the file.
    bool ResetAwaitsLook() const { return m_ResetAwaitsLook; }
    // Hibernates without a user, wakes with one; the hibernating state. A
    // start (no account change) that finds the disabled marker rests.
    // With accountChanged (the user name was set), the one place that
    // decides what the change does to the mail store: a new account's
    // clears the mail data of the one before; a removal rests whatever the
    // file's look finds, and empties the store only once the look found
    // the file sound.
    bool UpdateHibernation(bool accountChanged);
    void NotifyHibernating();
    void ResetFH();

    // Re-registration with the gateway, while the pump turns.
    void BeginReregistration();
    void TryToReregister();
    bool IsReregistrationPending() const { return m_ReregistrationPending; }

    // Asks the connectivity daemon for a link; false without the bus. Inside
    // waiting work the answers (and, when asked to wait, a link) are waited
    // for while the loop runs; a caller on the loop that does not wait gets
    // the question sent and whether a link is known now; one outside both
    // waits for the answers in place.
    bool IcdConnect(bool wait, bool& attempted);
    // A push notification decoded by the gateway; false when it could not be
    // (a ready sync is then tried a second later).
    bool DecodePush(const char* text, std::string& decoded) override;

    DSRESULT PokeGlobalSession(CFWGlobalSessionInfo& record);
    void MarkSessionServiced(CFWGlobalSessionInfo& record);
    DSRESULT RegisterPlugIn(CFWPlugInInterface& plugIn);
    DSRESULT UnregisterPlugIn(CFWPlugInInterface& plugIn);

    // The server connection for account provisioning: mode 1 normal, 2
    // restricted (which gives up the push connection first). Wakes a
    // hibernating daemon; a redirect, or a re-registration still owed, is
    // answered by re-registering and trying again, three attempts in all.
    // Connected is 0; a wait that ends unconnected answers 0x1B0D.
    DSRESULT RequestOLSConnect(int mode);
    // Gives the provisioning connection back; the push connection follows
    // its window again.
    void RequestOLSDisconnect();
    // Each provisioning connection attempt waits this long; tests shorten it.
    static constexpr uint32_t kOLSConnectWaitSeconds = 100;
    static uint32_t s_OLSConnectWaitSeconds;
    static constexpr int kOLSConnectAttempts = 3;

    CServerConnection& GetServerConnection() { return m_ServerConnection; }
    CQXMDbus* GetDbus() const { return m_Dbus; }
    QXMHeartbeat* GetHeartbeat() const { return m_Heartbeat; }
    CFhServiceInterface* GetFhService() const { return m_FhService; }
    CQXMOnlineServicesInterface* GetOnlineServices() const { return m_OnlineServices; }
    CQXMSettings* GetSettingsContainer() const { return m_Settings; }
    CDelayedSyncManager* GetDelayedSyncManager() const { return m_DelayedSyncs.Get(); }
    CPushWindow* GetPushWindow() const { return m_PushWindow.Get(); }
    CReadySync* GetReadySync() const { return m_ReadySync.Get(); }
    // Push-connection retries wait one second longer each time, up to this.
    static constexpr uint32_t kMaxPushRetrySeconds = 300;
    // The framework's own alarm with the time service: the push connection's
    // retries.
    static constexpr int kRetryAlarmId = 1;

    // Channel 1 ("FW: "); a non-zero error follows in hexadecimal.
    static void LogFW(const char* text, DSRESULT error = 0);
    // The text, " of type " and the flags in hexadecimal, then " with " and
    // the folder when there is one.
    static void LogSync(const char* text, uint32_t flags, const char* folder, DSRESULT error = 0);

    // CFWInterface (the rest as the common framework answers it)
    DSRESULT ServerConnected() override;
    DSRESULT ServerDisconnected(DSRESULT reason) override;
    DSRESULT Log(int level, const char* text) override;
    DSRESULT Log(const char* recordText) override;
    void Error(CMGGlobalSessionCoupler* globalSession, DSRESULT code) override;
    DSRESULT AddPushSync(const char* text, size_t length) override;
    DSRESULT NeedsInfo(CDataRequest& request) override;

    // CCommonFramework
    DSRESULT CreatePlugIns() override;
    bool ShouldServiceSession(CFWGlobalSessionInfo& record) override;
    DSRESULT RegisterPlugIns() override;
    DSRESULT UnregisterPlugIns() override;
    // Waits for the server connection, then starts the sync's global
    // session; a failure goes back to the delayed syncs.
    DSRESULT PerformSync(uint32_t flags, const char* folder) override;
    DSRESULT EndSync(CFWGlobalSessionInfo*& record) override;
    DSRESULT GlobalSessionCreated(CFWGlobalSessionInfo*& record) override;
    DSRESULT PlugInEndSync(CFWGlobalSessionInfo*& record, CMGSessionCoupler** sessions, CMGOutputStream** streams,
                           bool flag) override;
    // Once per run of refusals: a sync of the device's own follows them.
    void GatewayGlobalSessionRefused() override;

    // CQXMRemoteMethods
    void AddSync(bool immediate, uint32_t syncFlags, const std::string& target) override;
    int VerifyCredentials(const std::string& text) override { return IsUserPrefix(text.c_str()) ? 1 : 0; }
    // Only the keys given change their settings; an empty value clears one.
    std::vector<std::string> Reconfigure(const std::map<std::string, std::string>& values) override;
    void SettingsChanged() override {}
    void GetStatus(std::map<std::string, std::string>& status) override;
    void Hibernate(int force, int resetDatabase) override { Hibernate(force != 0, resetDatabase != 0); }
    void CheckHibernation() override { NotifyHibernating(); }
    int ConnectICD(bool wait, bool* requested) override;
    bool IsForceSyncWindowOpen() override { return IsRecentlySynced(); }
    void TimeChanged() override { RequestPushWindowRefresh(); }
    int HasOpenGlobalSession() override { return IsSyncing() ? 1 : 0; }

    // CServerConnectionAdapter
    DSRESULT RequestPipeConnect(uint32_t mode) override;
    DSRESULT ReleasePipeConnect(uint32_t type) override;
    void ConnectionStateChanged(bool connected) override;

    // CProcessWorker
    void DoWork(int32_t argument) override;

    // CObserver
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

private:
    // IcdConnect's waiting form outside waiting work: the calls block, and
    // the bus is read while a link is waited for.
    bool IcdConnectInPlace(bool& attempted);

    struct SyncRequest {
        uint32_t m_Flags;
        std::string m_Folder;
    };
    // The sync request that waits for its server connection.
    struct ConnectingSync {
        bool m_Active = false;
        uint32_t m_Flags = 0;
        std::string m_Folder;
        bool m_HasFolder = false;
        // The needs_sync marker existed as the request began.
        bool m_NeedsSync = false;
        int m_SocketOffRetries = 0;
        // Paused until m_RetryAt (monotonic microseconds, so that a clock set
        // back does not hold the sync) before the connection is asked for
        // again.
        bool m_Pausing = false;
        int64_t m_RetryAt = 0;
    };

    void ApplyLogSettings();
    void PollDbusWhenDue();
    // At rest after a hibernation: the gateway core's framework made anew,
    // so that nothing it still held for the syncs that ended has the pipe
    // sign on. Whether it was.
    bool RenewGatewayAtRest();
    // Damage met in the mail database (by a sync, a bus call, anything on
    // the process's connection) takes the road damage found at start takes:
    // the syncs end, the file is kept aside and made anew with its folders
    // and settings, and a sync of every folder brings the mail back. Run by
    // the pump's turn, outside every sync's and caller's work. Only damage
    // a second look at the file confirms: a file that looks sound, or cannot
    // be looked at now, is left in place. False while the look goes on (off
    // the loop): the turns do no other work until it has its verdict.
    bool RemakeDamagedDatabase();
    // A second look held back by an earlier one that ran past its bound is
    // asked for again once what held it has passed.
    void TakeUpHeldBackLook();
    // Rows lost that the check beside the loop found take the damage road,
    // its verdict standing for the second look's.
    void TakeUpCheckBeside();
    std::string m_DamageFoundBeside;
    // The account's settings as the daemon holds them, to write back into a
    // database made anew from a file that no longer gave them.
    struct AccountCopy {
        std::vector<std::pair<SettingID, std::string>> m_Strings;
        std::vector<std::pair<SettingID, std::string>> m_Bytes;
    };
    AccountCopy CopyAccount();
    void RestoreAccount(const AccountCopy& copy);
    // A readable socket turns the pump at once, even during an idle wait.
    void WakePendingWork();
    void ObserveRuntime(bool observe);
    void ReleaseSettings();
    void SettingChanged(SettingID id);
    void TimeNotified(unsigned long additionalData);
    // What a rest does to the mail store.
    enum class StoreAtRest {
        kMadeAnew,  // made anew without the account (the folders kept), the defaults loaded into it
        kCleared,   // its mail data cleared, the defaults loaded again
        kKept,      // not written at all: its file could not be checked, or damage in it was confirmed and
                    // the damage road takes it
    };
    void Rest(bool force, StoreAtRest store);
    // The disabled marker: the daemon rests for an account removed, and a
    // start neither signs on nor takes the account's name back from its rows.
    void MarkResting();
    // The sync helpers of an awake daemon, made once.
    void InitializeSyncHelpers();
    void ReleaseSyncHelpers();
    void QueueSync(uint32_t flags, const char* folder);
    DSRESULT RequestConnectAndWait(uint32_t mode, uint32_t type, uint32_t timeoutSeconds);
    // The sync request's road to its server connection, one step per turn:
    // ask for the connection, look at the wait, pause before a switched-off
    // socket is tried again; kWaitRunning while it goes on, else the result
    // of the request.
    DSRESULT AdvanceSyncConnect();
    DSRESULT RequestSyncConnect();
    // Starts the sync once connected, or hands the failure on.
    DSRESULT FinishSyncConnect(DSRESULT result);
    void DelayedSyncNotice(unsigned long state, unsigned long handledCount);
    void ReadySyncNotice(unsigned long state);
    void InitializeReadySync();
    void SetRetryAlarm(uint32_t seconds);
    void FlushSendQueue();
    void UpdatePushConnection(bool refresh);
    // False unless a user name is set; locked: another process's lock kept
    // it from being read, so whether one is set is not known.
    bool ReadUserName(std::string& userName, bool& present, bool& locked);
    // The owed-sync marker, written before such a sync asks for its
    // connection, so that a kill or a restart at any point leaves it owed.
    void MarkSyncOwed();
    // The end of a sync: its error (0 when it went well) and the e-mail
    // service's result, whose "sync_error" names the failure.
    void NoteSyncResult(DSRESULT error, const std::map<std::string, std::string>& result);
    // The last sync's failure as the mail application hears it, unless the
    // e-mail service has named one since.
    void AddSyncError(std::map<std::string, std::string>& result) const;
    // A result of the gateway connection, reported as an error or given as
    // a close reason: one of the authentication family marks the sign-on
    // refused, and a reported refusal is told on the bus at once. Answers
    // the code the failure stands for: a credential missing since the
    // refusal (the gateway's refusal makes the pipe forget the password it
    // refused) is the refusal's own.
    DSRESULT NoteConnectionResult(DSRESULT code, bool reported);
    // AuthFailed, unless it was sent since the last refusal.
    void EmitAuthFailedOnce();
    void ForgetSignOnRefusal();

    // Monotonic seconds (none yet: the lowest value), so a wall clock set
    // back does not keep the daemon recently synced for hours.
    int64_t m_QuietDeadline;
    bool m_Hibernating;
    bool m_ResetAwaitsLook = false;
    // Set while hibernating reloads the defaults: the account the
    // configuration file gives the new database must not end the rest the
    // hibernation was asked for.
    bool m_ReloadingForHibernation = false;
    bool m_PushWindowRefresh;
    CQXMDbus* m_Dbus;
    CFhServiceInterface* m_FhService;
    CQXMLoggerAdapter* m_LoggerAdapter;
    CQXMSettings* m_Settings;
    CQXMOnlineServicesInterface* m_OnlineServices;
    bool m_ReregistrationPending;
    CMailStorePushSequences m_PushSequences;
    CRefPtr<CDelayedSyncManager> m_DelayedSyncs;
    CRefPtr<CPushWindow> m_PushWindow;
    CRefPtr<CReadySync> m_ReadySync;
    uint32_t m_PushRetryCount;
    CServerConnection m_ServerConnection;
    COnDeviceSetupDbusSender* m_SetupSender;
    std::deque<SyncRequest> m_PendingSyncs;
    GMainLoop* m_MainLoop;
    guint m_TimerId;
    guint m_TimerInterval;
    bool m_InTurn;
    bool m_TurnWorked;
    bool m_StayAlive;
    QXMHeartbeat* m_Heartbeat;
    bool m_QuitRequested;
    bool m_ObservingRuntime;
    bool m_StartupSyncAwaitingLink = false;
    // Hibernation ended syncs whose ends the gateway core would still deliver
    // (signing the old account on to do it): its framework, with those
    // syncs and the pipe, is made anew on the pump's next turn.
    bool m_GatewayRenewalOwed = false;
    // The mail database was made anew while running: a file that goes bad
    // again is made anew again when the failed sync's retry meets it, under
    // the back-off, never sync after sync.
    bool m_RemadeWhileRunning = false;
    // A push was refused since the last whole sync of the device's own
    // started; one such sync is queued for it.
    bool m_RefusedPushOwed = false;
    // Per running sync, the database's count of refused statements when it
    // started.
    std::map<const CFWGlobalSessionInfo*, uint64_t> m_BusyMarks;
    DSRESULT m_LastSyncError = 0;
    std::string m_LastSyncErrorText;
    // The last failure is one the e-mail service never saw (no connection
    // for the sync), so the failure the service still names is older.
    bool m_SyncErrorUnseenByService = false;
    // The gateway refused the account's sign-on: kept from the refusal
    // until a sign-on succeeds or the account gets new credentials, whatever
    // the retries, waits and closes in between report.
    bool m_SignOnRefused = false;
    // The refusal's code (0 while none stands, or only a missing credential
    // was reported).
    DSRESULT m_SignOnRefusal = 0;
    bool m_AuthFailedSent = false;
    ConnectingSync m_Connecting;
};

#endif
