/*
 * Runs the daemon: it owns the settings, the D-Bus service, the e-mail service and the sync
 * helpers, and drives them from one GLib timer. Sync requests enter through AddSync and go to the
 * delayed-sync manager or to m_PendingSyncs; DoPendingWork takes them out one at a time, sees each
 * through its connection and services the running syncs. The same turn handles bus messages, a
 * damaged mail database, re-registration and a requested stop. Initialize must succeed before
 * syncs can run, and Terminate or the destructor takes the parts down in dependency order.
 */
#include "QXMFramework.h"

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CQXMLogger.h"
#include "CQXMLoggerAdapter.h"
#include "CQXMSettings.h"
#include "DeviceDataPlugIn.h"
#include "FWGlobalSessionInfo.h"
#include "FWLogger.h"
#include "FhServiceInterface.h"
#include "MGFrameworkCoupler.h"
#include "MGGlobalSessionCoupler.h"
#include "OnDeviceSetupDbusSender.h"
#include "PlatformClock.h"
#include "PlatformDataConnection.h"
#include "PlatformTime.h"
#include "PlatformTransport.h"
#include "QXMDbus.h"
#include "QXMEvent.h"
#include "QXMHeartbeat.h"
#include "QXMOnlineServicesInterface.h"
#include "QXMProfilePlugin.h"
#include "QXMSettingIDs.h"
#include "QXMUtils.h"
#include "SettingsInterface.h"
#include "StringPtr.h"
#include "Time.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>

CFhServiceInterface* (*CQXMFramework::s_CreateFhService)() = nullptr;
// Left null, no online services are made and the framework runs without them; each use of
// m_OnlineServices checks for that.
CQXMOnlineServicesInterface* (*CQXMFramework::s_CreateOnlineServices)(CQXMFramework&,
                                                                      COnDeviceSetupDbusSender&) = nullptr;
const char CQXMFramework::kDisabledMarker[] = "/home/user/.corvaned/disabled";
const char CQXMFramework::kNeedsSyncMarker[] = "/home/user/.corvaned/needs_sync";
// Starts at the built-in wait but is a variable, so the time IcdConnect allows a link to appear
// can be changed at run time.
uint32_t CQXMFramework::s_IcdBearerWaitSeconds = CQXMFramework::kIcdBearerWaitSeconds;

namespace {

// When the last sync started.
const SettingID kLastSyncSetting = 0x41000023;

// The e-mail service logs on this level of the daemon log.
const int kFhLoggerChannel = CQXMLogger::kPlugin;

// A setting that cannot be read counts as 0, so the log switches built on this are off by default.
uint32_t IntegerSetting(CSettingsInterface& settings, SettingID id)
{
    uint32_t value = 0;
    if (settings.GetSetting(id, value) != 0)
        return 0;
    return value;
}

}  // namespace

CQXMFramework::CQXMFramework()
    : m_QuietDeadline(INT64_MIN),
      m_Hibernating(false),
      m_PushWindowRefresh(false),
      m_Dbus(nullptr),
      m_FhService(nullptr),
      m_LoggerAdapter(nullptr),
      m_Settings(nullptr),
      m_OnlineServices(nullptr),
      m_ReregistrationPending(false),
      m_PushRetryCount(0),
      m_ServerConnection(this),
      m_SetupSender(nullptr),
      m_MainLoop(nullptr),
      m_TimerId(0),
      m_TimerInterval(0),
      m_InTurn(false),
      m_TurnWorked(false),
      m_StayAlive(false),
      m_Heartbeat(nullptr),
      m_QuitRequested(false),
      m_ObservingRuntime(false)
{
    DSRESULT started = CQXMUtils::StartCore();
    if (started != 0)
        LogFW("Framework utilities did not start", started);
    m_LoggerAdapter = new CQXMLoggerAdapter(kFhLoggerChannel);
    if (s_CreateFhService)
        m_FhService = s_CreateFhService();
    if (m_FhService)
        m_FhService->SetLogger(m_LoggerAdapter);
    CQXMPlatformProcess::SetWorker(this);
    m_SetupSender = new COnDeviceSetupDbusSender();
}

// Also takes down a framework that was never terminated: each step copes with members already
// released or never made. The order matters, as the sync helpers go while the settings they were
// given still exist.
CQXMFramework::~CQXMFramework()
{
    ReleaseSyncHelpers();
    delete m_OnlineServices;
    m_OnlineServices = nullptr;
    delete m_Dbus;
    m_Dbus = nullptr;
    delete m_SetupSender;
    m_SetupSender = nullptr;
    if (m_TimerId != 0)
        g_source_remove(m_TimerId);
    m_TimerId = 0;
    LogFW("QXMFW-");
    if (CQXMPlatformProcess::GetWorker() == this)
        CQXMPlatformProcess::SetWorker(nullptr);
    // The plug-ins may hold on to the e-mail service: they go before it and
    // before the gateway core stops.
    DeletePlugIns();
    // The service outlives the adapter by a moment, so its pointer to the logger is taken away
    // before the adapter is deleted.
    if (m_FhService)
        m_FhService->SetLogger(nullptr);
    delete m_LoggerAdapter;
    m_LoggerAdapter = nullptr;
    delete m_FhService;
    m_FhService = nullptr;
    ObserveRuntime(false);
    ReleaseSettings();
    CQXMUtils::StopCore();
}

// An error of 0 means there is none and logs the bare text; any other value is appended in
// hexadecimal.
void CQXMFramework::LogFW(const char* text, DSRESULT error)
{
    if (error == 0) {
        CQXMLogger::Log(CQXMLogger::kFramework, text);
        return;
    }
    char line[512];
    snprintf(line, sizeof line, "%s with error of %x", text, static_cast<unsigned int>(error));
    CQXMLogger::Log(CQXMLogger::kFramework, line);
}

void CQXMFramework::LogSync(const char* text, uint32_t flags, const char* folder, DSRESULT error)
{
    std::string line = text;
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned int>(flags));
    line += " of type ";
    line += hex;
    if (folder && *folder) {
        line += " with ";
        line += folder;
    }
    LogFW(line.c_str(), error);
}

// Brings the parts up in order: settings, log levels, observers, the bus, then the gateway core.
// False means that the bus and the settings have been released again. True is also the answer when
// the daemon comes up hibernating, in which case the sync helpers are not made here.
bool CQXMFramework::Initialize()
{
    CSettingsInterface* systemSettings = nullptr;
    CSettingsInterface* serverSettings = nullptr;
    m_Settings = new CQXMSettings();
    m_Settings->OpenDatabase(true);
    m_Settings->CreateSettings(systemSettings, serverSettings);
    m_SystemSettings = systemSettings;
    m_ServerSettings = serverSettings;
    if (!m_SystemSettings || !m_ServerSettings) {
        LogFW("Settings failed");
        ReleaseSettings();
        return false;
    }
    // Registered only after both objects are known to exist; ReleaseSettings takes the observer
    // off again on every way out.
    m_SystemSettings->AddObserver(this);
    m_ServerSettings->AddObserver(this);
    ApplyLogSettings();
    ObserveRuntime(true);

    if (!m_OnlineServices && s_CreateOnlineServices)
        m_OnlineServices = s_CreateOnlineServices(*this, *m_SetupSender);
    m_Dbus = new CQXMDbus(this, this, m_FhService ? m_FhService->GetRequests() : nullptr,
                          m_OnlineServices ? m_OnlineServices->GetUITranslator() : nullptr);
    if (!m_Heartbeat)
        m_Heartbeat = new QXMHeartbeat(m_SystemSettings);

    bool initialized = false;
    // The bus comes first: without it the gateway core is not started at all, and the code below
    // undoes the rest.
    if (m_Dbus->InitDbus() != 0) {
        LogFW("Dbus failed");
    } else {
        m_Dbus->EmitStarted();
        bool connected = false;
        m_Dbus->IcdGetState(connected);
        DSRESULT result = CCommonFramework::Initialize(m_SystemSettings, m_ServerSettings);
        if (result != 0)
            LogFW("Failed to initialize", result);
        else
            initialized = true;
    }
    // The bus object was handed this framework, whose settings it can ask for, so it goes before
    // the settings are released.
    if (!initialized) {
        delete m_Dbus;
        m_Dbus = nullptr;
        ReleaseSettings();
        return false;
    }

    if (m_FhService)
        m_FhService->SetSettings(m_ServerSettings, m_SystemSettings);
    // The e-mail service has its settings by now. A hibernating daemon stops short of the
    // delayed-sync, ready-sync and push-window helpers but stays initialized.
    if (UpdateHibernation(false)) {
        LogFW("Initialized but hibernating");
        return true;
    }
    InitializeSyncHelpers();
    LogFW("Initialized");
    return true;
}

// Stops the helpers first and takes the settings away from the e-mail service before they are
// destroyed. A failure to unregister is logged and returned, but the release goes on regardless.
DSRESULT CQXMFramework::Terminate()
{
    LogFW("Terminating");
    ReleaseSyncHelpers();
    if (m_SystemSettings)
        m_SystemSettings->RemoveObserver(this);
    if (m_ServerSettings)
        m_ServerSettings->RemoveObserver(this);
    if (m_FhService)
        m_FhService->SetSettings(nullptr, nullptr);
    DSRESULT result = CCommonFramework::Terminate();
    if (result != 0)
        LogFW("Unregistering failed", result);
    ObserveRuntime(false);
    ReleaseSettings();
    return result;
}

// Does nothing when the wanted state already holds, so Terminate, the destructor and a failed
// start may all call it without adding or removing an observer twice.
void CQXMFramework::ObserveRuntime(bool observe)
{
    if (observe == m_ObservingRuntime)
        return;
    m_ObservingRuntime = observe;
    CFWLogger* logger = CFWLogger::GetLogger();
    if (observe) {
        if (logger)
            logger->AddObserver(this);
        CPlatformTransportObservation::AddObserver(this);
        CPlatformTime::AddTimerTrackerObserver(this);
    } else {
        if (logger)
            logger->RemoveObserver(this);
        CPlatformTransportObservation::RemoveObserver(this);
        CPlatformTime::RemoveTimerTrackerObserver(this);
    }
}

void CQXMFramework::ReleaseSettings()
{
    // The heartbeat's watch records its times in the system settings.
    delete m_Heartbeat;
    m_Heartbeat = nullptr;
    if (m_SystemSettings)
        m_SystemSettings->RemoveObserver(this);
    if (m_ServerSettings)
        m_ServerSettings->RemoveObserver(this);
    // The settings objects go before the database they read is closed, and the object that opened
    // it goes last.
    ReleaseSettingsObjects();
    if (m_Settings)
        m_Settings->CloseDatabase();
    delete m_Settings;
    m_Settings = nullptr;
}

// Called at start and again after the plug-ins are made, so the levels also reach what came into
// being in between. The level setting is shared by the gateway's logger, the daemon's own log and
// the e-mail service.
void CQXMFramework::ApplyLogSettings()
{
    if (!m_SystemSettings)
        return;
    int level = static_cast<int>(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_LEVEL));
    CFWLogger::SetLoggingLevel(level);
    CQXMLogger::SetLogLevel(level);
    if (m_FhService)
        m_FhService->SetLogLevel(level, IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_SQL) != 0);
    CQXMLogger::EnableStdoutLog(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_STDOUT) != 0);
    CQXMLogger::EnableFileLog(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_FILE) != 0);
    CQXMLogger::SetFileLimits(static_cast<int>(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_SIZE)),
                              static_cast<int>(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_KEEP)));
}

// Each plug-in is handed over to AddPlugIn, and DeletePlugIns in the destructor disposes of them.
// Both settings objects must exist, since the plug-ins keep references to them.
DSRESULT CQXMFramework::CreatePlugIns()
{
    if (!m_SystemSettings || !m_ServerSettings)
        return SYSTEM_NULLPOINTER;
    AddPlugIn(new CQXMProfilePlugin(*m_SystemSettings, *m_ServerSettings));
    AddPlugIn(new CDeviceDataPlugIn(*m_ServerSettings));
    if (m_FhService) {
        CCommonPlugIn* mailPlugIn = m_FhService->CreatePlugIn(*this);
        if (mailPlugIn)
            AddPlugIn(mailPlugIn);
    }
    ApplyLogSettings();
    return 0;
}

// Syncs of the online services are not serviced by the plug-ins here; they are ended through
// PlugInEndSync.
bool CQXMFramework::ShouldServiceSession(CFWGlobalSessionInfo& record)
{
    return !record.IsOnlineServicesSync();
}

// The online services register first, and their failure is returned before the common plug-ins are
// touched.
DSRESULT CQXMFramework::RegisterPlugIns()
{
    if (m_OnlineServices) {
        DSRESULT result = m_OnlineServices->RegisterPlugIns();
        if (result != 0)
            return result;
    }
    return CCommonFramework::RegisterPlugIns();
}

DSRESULT CQXMFramework::UnregisterPlugIns()
{
    if (m_OnlineServices) {
        DSRESULT result = m_OnlineServices->UnregisterPlugIns();
        if (result != 0)
            return result;
    }
    return CCommonFramework::UnregisterPlugIns();
}

// Without a coupler there is no gateway framework to register with, and that counts as success.
DSRESULT CQXMFramework::RegisterPlugIn(CFWPlugInInterface& plugIn)
{
    return m_FWCoupler ? m_FWCoupler->RegisterPlugIn(plugIn) : 0;
}

DSRESULT CQXMFramework::UnregisterPlugIn(CFWPlugInInterface& plugIn)
{
    return m_FWCoupler ? m_FWCoupler->UnregisterPlugIn(plugIn) : 0;
}

DSRESULT CQXMFramework::GlobalSessionCreated(CFWGlobalSessionInfo*& record)
{
    if (record && record->GetSyncFlags() == CFWGlobalSessionInfo::kOnlineServicesFlag && m_OnlineServices)
        m_OnlineServices->SetGlobalSessionInfo(*record);
    // Notes how many busy failures the database connection had counted when this session came up.
    // It is taken before the base call, which receives the record pointer by reference and may
    // change it.
    if (record)
        m_BusyMarks[record] = CLtConn::BusyFailures();
    return CCommonFramework::GlobalSessionCreated(record);
}

// Ends a plug-in's part in a sync in one of two ways. Direct pushes and online-services syncs end
// the whole global session from here; for any other sync the record is marked as serviced and only
// the plug-in's own session, if it has one, is ended.
DSRESULT CQXMFramework::PlugInEndSync(CFWGlobalSessionInfo*& record, CMGSessionCoupler** sessions,
                                      CMGOutputStream** streams, bool flag)
{
    if (!record)
        return GLOBALSESSION_DOESNOTEXIST;
    if (record->IsDirectPush() || record->IsOnlineServicesSync()) {
        // Read before the session is ended, since the record may be gone afterwards; the lookup by
        // session below tells whether it is still listed before it is touched.
        CMGGlobalSessionCoupler* globalSession = record->GetGlobalSession();
        const bool directPush = record->IsDirectPush();
        DSRESULT result = ClientEndGlobalSession(record, sessions, streams, flag);
        // The gateway reports no end of a global session the device ends
        // itself, and a direct push is never serviced: without its session
        // the record is ended by the next pass (unless the gateway's report
        // has ended it already).
        if (result == 0 && directPush && globalSession && FindGlobalSession(globalSession) == record)
            record->DetachSession();
        return result;
    }
    record->SetServiced();
    if (sessions && record->GetGlobalSession() && *sessions)
        return record->GetGlobalSession()->EndSession(*sessions, streams);
    return 0;
}

DSRESULT CQXMFramework::PokeGlobalSession(CFWGlobalSessionInfo& record)
{
    if (!m_FWCoupler || !record.GetGlobalSession())
        return GLOBALSESSION_DOESNOTEXIST;
    return m_FWCoupler->PokeGlobalSession(*record.GetGlobalSession());
}

void CQXMFramework::MarkSessionServiced(CFWGlobalSessionInfo& record)
{
    if (!record.IsServiced())
        record.SetServiced();
}

// Stopping the loop alone would let the current turn go on starting work, and before a loop exists
// there is nothing to stop; the flag covers both, as DoPendingWork checks it.
void CQXMFramework::Quit()
{
    if (m_MainLoop)
        g_main_loop_quit(m_MainLoop);
    m_QuitRequested = true;
}

// A request that is not immediate goes to the delayed-sync manager when there is one. Without a
// manager, as when it failed to start, the request is queued directly instead of being lost.
void CQXMFramework::AddSync(bool immediate, uint32_t flags, const char* folder, bool asked)
{
    char line[128];
    snprintf(line, sizeof line, "AddSync: flags 0x%x%s%s", static_cast<unsigned int>(flags),
             immediate ? " (immediate)" : "", asked ? " (asked)" : "");
    LogFW(line);
    // Only the manager itself marks a sync as delayed; a caller's mark
    // (from the bus, say) means nothing.
    flags &= ~SYNC_DELAYED;
    if (!immediate && m_DelayedSyncs) {
        m_DelayedSyncs->AddSync(flags, folder, 0, asked);
        // The manager arms its alarm from the scheduler's next pass.
        AddPendingWorkTimer(0);
        return;
    }
    QueueSync(flags, folder);
}

// Both the flags and the folder must match for a request to join another. With equal flags, folder
// "a" and folder "b" stay two requests, while a null folder and an empty one are the same.
void CQXMFramework::QueueSync(uint32_t flags, const char* folder)
{
    const std::string text = folder ? folder : "";
    // The same sync waiting for its connection or queued, not started yet,
    // does what this request asks: it joins that one instead of waiting for
    // a connection (and a try) of its own.
    bool same = m_Connecting.m_Active && m_Connecting.m_Flags == flags && m_Connecting.m_Folder == text;
    for (const SyncRequest& queued : m_PendingSyncs)
        same = same || (queued.m_Flags == flags && queued.m_Folder == text);
    if (same) {
        LogSync("The same sync waits already: the request joins it", flags, folder);
        return;
    }
    m_PendingSyncs.push_back(SyncRequest{flags, text});
    AddPendingWorkTimer(0);
}

// Syncs are held off during a re-registration, at rest and when disk space is low.
// DelayedSyncNotice asks this before it takes anything off the list.
bool CQXMFramework::CanSync()
{
    if (m_ReregistrationPending || m_Hibernating)
        return false;
    return !CQXMUtils::IsLowDiskSpace();
}

// Makes only the helpers that are missing, so it can be called again after a partial start. The
// push window comes last because it is given the other two as observers.
void CQXMFramework::InitializeSyncHelpers()
{
    if (!m_ServerSettings)
        return;
    if (!m_DelayedSyncs) {
        // Kept in a local reference until Start succeeds. After a failure m_DelayedSyncs stays
        // null and AddSync falls back to the plain queue.
        CRefPtr<CDelayedSyncManager> manager(new CDelayedSyncManager(this, &m_PushSequences, m_ServerSettings, 16));
        DSRESULT started = manager->Start();
        if (started != 0) {
            LogFW("Delayed syncs did not start", started);
            manager->Stop();
        } else {
            manager->AddObserver(this);
            m_DelayedSyncs = manager;
        }
    }
    if (!m_ReadySync) {
        m_ReadySync = new CReadySync(m_ServerSettings);
        m_ReadySync->AddObserver(this);
        InitializeReadySync();
    }
    if (!m_PushWindow) {
        m_PushWindow = new CPushWindow(m_ServerSettings);
        m_PushWindow->AddObserver(this);
        if (m_DelayedSyncs)
            m_PushWindow->AddObserver(m_DelayedSyncs.Get());
        m_PushWindow->AddObserver(m_ReadySync.Get());
    }
    // SetRetryAlarm adds a second, so this alarm is set for 6 seconds.
    SetRetryAlarm(5);
    RequestPushWindowRefresh();
}

void CQXMFramework::InitializeReadySync()
{
    if (!m_ReadySync) {
        LogFW("InitializeReadySync - where is it?");
        return;
    }
    uint32_t lastSync = 0;
    // The ready-sync clock goes on from the stored time of the last sync; when that cannot be read
    // it restarts without one.
    if (m_ServerSettings && m_ServerSettings->GetSetting(kLastSyncSetting, lastSync) == 0) {
        time_t from = static_cast<time_t>(lastSync);
        m_ReadySync->Restart(&from);
    } else {
        m_ReadySync->Restart(nullptr);
    }
}

// Unhooks the observers while all three helpers still exist, and only then lets the references go.
// The retry alarm is removed too, as it would otherwise call into a framework that has no helpers.
// Safe to repeat, since each part is checked for null.
void CQXMFramework::ReleaseSyncHelpers()
{
    if (m_ReadySync) {
        m_ReadySync->RemoveObserver(this);
        m_ReadySync->Detach();
    }
    if (m_PushWindow) {
        if (m_ReadySync)
            m_PushWindow->RemoveObserver(m_ReadySync.Get());
        if (m_DelayedSyncs)
            m_PushWindow->RemoveObserver(m_DelayedSyncs.Get());
        m_PushWindow->RemoveObserver(this);
        m_PushWindow->Detach();
    }
    if (m_DelayedSyncs) {
        m_DelayedSyncs->RemoveObserver(this);
        m_DelayedSyncs->Stop();
    }
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, kRetryAlarmId);
    m_ReadySync = nullptr;
    m_DelayedSyncs = nullptr;
    m_PushWindow = nullptr;
}

// The added second keeps a request for 0 from becoming an alarm with no delay: 0 gives 1 second, 5
// gives 6.
void CQXMFramework::SetRetryAlarm(uint32_t seconds)
{
    if (CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, seconds + 1, kRetryAlarmId);
}

void CQXMFramework::ReadySyncNotice(unsigned long state)
{
    static const char* const kTexts[] = {nullptr, "RS: Scheduling", "RS: Scheduled", "RS: No data connection",
                                         "RS: Not time", "RS: Not in window"};
    if (state == CReadySync::kSyncReady) {
        AddSync(false, SYNC_READYSYNC, nullptr);
        return;
    }
    // The state indexes the table, and a state beyond its end is ignored instead of being read out
    // of bounds.
    if (state < sizeof kTexts / sizeof kTexts[0])
        CQXMLogger::Log(CQXMLogger::kFramework, kTexts[state]);
}

void CQXMFramework::FlushSendQueue()
{
    if (m_Dbus) {
        m_Dbus->SendFlushSendQueue();
        LogFW("flush send queue msg send successfully");
    } else {
        LogFW("flush send queue msg not send");
    }
}

// Only state 0 asks for a sync to be taken off the list; states 1 to 3 are ignored and higher ones
// logged. handledCount carries the address of a 32-bit counter in an integer, or 0 when there is
// none, and raising it reports that the notice was dealt with.
void CQXMFramework::DelayedSyncNotice(unsigned long state, unsigned long handledCount)
{
    if (state != 0) {
        if (state > 3)
            LogFW("Unknown delayed-sync notice", static_cast<DSRESULT>(state));
        return;
    }
    // The list keeps its syncs and the counter stays as it is, so nothing is lost while syncs are
    // held off.
    if (!m_DelayedSyncs || !CanSync())
        return;
    // While a sync waits for its connection, what the list holds waits with
    // it, where requests of the same sync join: the connection's end tells
    // the list again (its failure, or the sign-on), so no request takes a
    // try of its own meanwhile.
    if (m_Connecting.m_Active && !m_ServerConnection.IsConnected()) {
        LogFW("A sync waits for its connection: the delayed syncs wait with it");
        // Counted as handled although nothing was taken off the list.
        if (handledCount)
            ++*reinterpret_cast<uint32_t*>(handledCount);
        return;
    }
    SyncFlags flags = 0;
    std::string commandLine;
    bool hasCommandLine = false;
    // The flag tells a sync without a command line from one whose command line is empty; the
    // former goes on as a null pointer.
    if (!m_DelayedSyncs->RetrieveSync(&flags, &commandLine, &hasCommandLine, false))
        return;
    if (handledCount)
        ++*reinterpret_cast<uint32_t*>(handledCount);
    PerformSync(flags, hasCommandLine ? commandLine.c_str() : nullptr);
}

// The entry point for the D-Bus processors: an empty target means no folder, and the request is
// marked as asked for.
void CQXMFramework::AddSync(bool immediate, uint32_t syncFlags, const std::string& target)
{
    AddSync(immediate, syncFlags, target.empty() ? nullptr : target.c_str(), true);
}

void CQXMFramework::AddStartupSync()
{
    // A negative bearer means there is no data connection. The sync is then only noted in
    // m_StartupSyncAwaitingLink, which also keeps the work timer running, and DoPendingWork queues
    // it once a link appears.
    if (CPlatformDataConnection::GetCurrentBearer() >= 0) {
        AddSync(true, SYNC_FORCEDMANUAL, nullptr);
        return;
    }
    LogFW("Startup sync waits for a data connection");
    m_StartupSyncAwaitingLink = true;
    AddPendingWorkTimer(0);
}

// The evaluation is left to the next turn, so several requests before that turn cost a single one.
void CQXMFramework::RequestPushWindowRefresh()
{
    m_PushWindowRefresh = true;
    AddPendingWorkTimer(0);
}

bool CQXMFramework::IsRecentlySynced() const
{
    return CPlatformClock::MonotonicSeconds() < m_QuietDeadline;
}

void CQXMFramework::AddPendingWorkTimer(guint milliseconds)
{
    // A timer that exists is left alone, interval included, so a call with 0 does not speed up one
    // that is waiting out the idle interval. WakePendingWork does that.
    if (m_TimerId != 0)
        return;
    m_TimerId = g_timeout_add(milliseconds, &CQXMFramework::DoPendingWorkCallback, this);
    m_TimerInterval = milliseconds;
}

// Brings the next turn forward. Within a turn the timer must not be replaced, so a flag is set
// that DoPendingWork reads at its end. Outside one, a timer with a delay is swapped for an
// immediate one, and a timer already at 0 is left alone.
void CQXMFramework::WakePendingWork()
{
    if (m_InTurn) {
        // The running turn keeps the timer and turns again at once.
        CQXMEvent::SetNeedsProcessing();
        return;
    }
    if (m_TimerId != 0 && m_TimerInterval != 0) {
        g_source_remove(m_TimerId);
        m_TimerId = 0;
    }
    AddPendingWorkTimer(0);
}

gboolean CQXMFramework::DoPendingWorkCallback(gpointer data)
{
    CQXMFramework* framework = static_cast<CQXMFramework*>(data);
    if (!framework)
        return FALSE;
    // An exception leaves this false, so the timer is dropped and the next turn needs a fresh
    // AddPendingWorkTimer.
    bool keep = false;
    framework->m_InTurn = true;
    // Nothing may unwind through the main loop.
    try {
        keep = framework->DoPendingWork();
    } catch (const std::exception& error) {
        g_warning("pending work ended with an exception: %s", error.what());
    } catch (...) {
        g_warning("pending work ended with an exception");
    }
    framework->m_InTurn = false;
    if (!keep) {
        // GLib removes the source when FALSE is returned; forgetting its id here is what lets a
        // later AddPendingWorkTimer arm a new one.
        framework->m_TimerId = 0;
        return FALSE;
    }
    // A turn that did nothing waits for the idle interval (a readable socket
    // wakes it earlier) instead of spinning.
    guint wanted = framework->m_TurnWorked ? 0 : kIdleTurnMillis;
    if (wanted != framework->m_TimerInterval) {
        framework->m_TimerId = 0;
        framework->AddPendingWorkTimer(wanted);
        return FALSE;
    }
    return TRUE;
}

// One turn of the daemon's work; the result says whether the timer must stay. The order counts:
// bus messages come first as they may bring a stop, then the renewal of the gateway and the checks
// for a damaged database, and only then work that may write. After that, one step is taken on the
// connection, the queue or the re-registration, and the running syncs are serviced.
bool CQXMFramework::DoPendingWork()
{
    if (m_PushWindowRefresh) {
        m_PushWindowRefresh = false;
        if (m_PushWindow)
            m_PushWindow->Evaluate();
    }
    PollDbusWhenDue();
    // A stop is taken between units of work: nothing more starts once it
    // has come (from the bus, say), and the loop ends after this turn.
    if (m_QuitRequested)
        return false;
    // Before the pipe's work runs: a reconnect asked for meanwhile must not
    // sign the old account on.
    const bool renewed = RenewGatewayAtRest();
    TakeUpHeldBackLook();
    TakeUpCheckBeside();
    // Read after the two look-up steps above, as either of them can raise the damage mark for this
    // very turn.
    bool damaged = CLtConn::DamageSeen();
    if (damaged && !RemakeDamagedDatabase()) {
        // No work writes to the file before the look's verdict: the copy a
        // remake keeps is the file as the damage was met in it. The sockets
        // wait too, or their input left unread would turn the loop without
        // a pause and starve the look.
        CPlatformTransportObservation::Hold(true);
        // The turn counts as idle while the look is pending, so the callback spaces the next turns
        // by the idle interval.
        m_TurnWorked = false;
        return true;
    }
    CPlatformTransportObservation::Hold(false);
    // A removed account's reset waits for the look at the file; asked
    // again, the user name is read anew with the answer.
    if (m_ResetAwaitsLook)
        UpdateHibernation(true);
    // Runs one pass of the gateway's platform work; whether it did anything decides along with the
    // rest how soon the next turn follows.
    CQXMPlatformProcess::Pump(1, false);
    bool worked = CQXMPlatformProcess::LastPassWorked() || damaged || renewed;
    if (m_QuitRequested)
        return false;
    if (m_StartupSyncAwaitingLink && CPlatformDataConnection::GetCurrentBearer() >= 0) {
        m_StartupSyncAwaitingLink = false;
        AddSync(true, SYNC_FORCEDMANUAL, nullptr);
        worked = true;
    }
    // While a re-registration is pending, queued requests stay where they are. A connection
    // already under way is still brought to its end, which is why it is checked first.
    bool reregistering = m_ReregistrationPending && !m_Hibernating;
    if (m_Connecting.m_Active) {
        // Queued requests keep their order: the next starts once this one
        // has its connection or has failed.
        DSRESULT result = AdvanceSyncConnect();
        if (result != CServerConnection::kWaitRunning) {
            FinishSyncConnect(result);
            worked = true;
        }
    } else if (!reregistering) {
        if (!m_PendingSyncs.empty()) {
            // Copied and taken off before it runs, so whatever PerformSync adds to the queue
            // cannot disturb the request in hand.
            SyncRequest request = m_PendingSyncs.front();
            m_PendingSyncs.pop_front();
            PerformSync(request.m_Flags, request.m_Folder.empty() ? nullptr : request.m_Folder.c_str());
            worked = true;
        }
    } else {
        TryToReregister();
    }
    DSRESULT serviced = ServiceAll();
    if (serviced != 0)
        LogFW("Servicing the syncs failed", serviced);
    bool needsProcessing = CQXMEvent::TakeNeedsProcessing() != 0;
    // Settled before the return value, which lists what is still owed. A turn may thus keep the
    // timer without having worked, for instance while a link is awaited, and then polls at the
    // idle interval.
    m_TurnWorked = worked || needsProcessing;
    // Requests still queued keep the timer, so none waits for an outside
    // event to be started.
    return needsProcessing || (m_ReregistrationPending && !m_Hibernating) || !m_PendingSyncs.empty() ||
           m_StartupSyncAwaitingLink || m_Connecting.m_Active || IsSyncing() || CLtConn::DamageSeen() ||
           m_ResetAwaitsLook ||
           (CLtConn::Instance() != nullptr &&
            (CLtConn::Instance()->LookHeldBack() || CLtConn::Instance()->RowCheckAwaited()));
}

// Takes up a second look at the file that had to be put off. Quiet means no running sync, no
// queued request and no connection under way; the connection is told this and decides whether the
// look is due. The damage mark is then raised again, so the same turn goes on to
// RemakeDamagedDatabase.
void CQXMFramework::TakeUpHeldBackLook()
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr || !connection->LookHeldBack())
        return;
    // A look that ran past reading would hold the work it meets: it waits
    // for a moment without any.
    const bool quiet = !IsSyncing() && m_PendingSyncs.empty() && !m_Connecting.m_Active;
    if (!connection->HeldBackLookDue(quiet))
        return;
    LogFW("Mail database: what held back the second look at the damage met has passed; the file is looked at again");
    CLtConn::MeetDamageAgain();
}

// Acts only on a verdict of Damaged from the check that runs beside the loop; with any other
// verdict nothing changes. The reason is kept in m_DamageFoundBeside, where RemakeDamagedDatabase
// finds it.
void CQXMFramework::TakeUpCheckBeside()
{
    std::string why;
    if (CDbAdmin::MessagesCheckedBeside(why) != CLtConn::Verdict::Damaged)
        return;
    // The check read the file on a handle of its own: no second look is
    // owed to it.
    LogFW(("Mail database: the check beside the loop found rows lost (" + why + ")").c_str());
    m_DamageFoundBeside = why;
    CLtConn::MeetDamageAgain();
}

// Carries out a renewal owed from earlier, once, and only if the daemon is still at rest. The debt
// is cleared before the attempt, so a failure is logged and not repeated turn after turn; true
// then still means that the turn did work.
bool CQXMFramework::RenewGatewayAtRest()
{
    if (!m_GatewayRenewalOwed)
        return false;
    m_GatewayRenewalOwed = false;
    // An account given meanwhile registers anew anyway.
    if (!m_Hibernating)
        return false;
    LogFW("Hibernating: the gateway framework made anew, without the ended syncs");
    DSRESULT result = Reregister();
    if (result != 0)
        LogFW("The gateway framework was not made anew", result);
    return true;
}

namespace {

// What signs the account on, in the order it is written back: the server's
// address selects the server, the user name the user on it, and the rest
// belongs to that user.
const SettingID kAccountStrings[] = {SETTING_SERVER_CONNECTION_URL, SETTING_USERSERVER_ACCOUNT_USERNAME,
                                     0x2200000E /* the identifier sent at connect */,
                                     SETTING_USERSERVER_ACCOUNT_PASSWORD, 0x42000028 /* the password's stand-in */};

}  // namespace

// Reads the account into memory before the damaged file is closed. Unreadable and empty values are
// left out, so RestoreAccount never writes a blank over anything. GetSetting hands out an object
// for each value, which is deleted here.
CQXMFramework::AccountCopy CQXMFramework::CopyAccount()
{
    AccountCopy copy;
    if (!m_ServerSettings)
        return copy;
    // A read the damaged file fails answers what the settings read last.
    for (SettingID id : kAccountStrings) {
        CMGString<char>* value = nullptr;
        if (m_ServerSettings->GetSetting(id, value) == 0 && value != nullptr) {
            const char* text = CMGStringPtr<char>(*value).GetPointer();
            if (text != nullptr && *text != '\0')
                copy.m_Strings.emplace_back(id, text);
        }
        delete value;
    }
    for (SettingID id = SETTING_ISSUED_CREDENTIAL_FIRST; id <= SETTING_ISSUED_CREDENTIAL_LAST; ++id) {
        CByteArray* value = nullptr;
        if (m_ServerSettings->GetSetting(id, value) == 0 && value != nullptr && value->GetLength() > 0)
            copy.m_Bytes.emplace_back(
                id, std::string(reinterpret_cast<const char*>(value->GetData()), static_cast<size_t>(value->GetLength())));
        delete value;
    }
    return copy;
}

// Writes back only what the new database lacks: a value it already holds wins over the copy. With
// the user name present and the password gone, only the password is written. Strings go before the
// credentials, in the order of the copy.
void CQXMFramework::RestoreAccount(const AccountCopy& copy)
{
    if (!m_ServerSettings)
        return;
    size_t restored = 0;
    // The account is the one it was: nothing of it changed for whoever
    // observes the settings.
    const bool notifying = m_ServerSettings->GetSendNotifications();
    m_ServerSettings->SetSendNotifications(false);
    for (const auto& entry : copy.m_Strings) {
        CMGString<char>* stored = nullptr;
        const bool present = m_ServerSettings->GetSetting(entry.first, stored) == 0 && stored != nullptr &&
                             CMGStringPtr<char>(*stored).GetLength() > 0;
        delete stored;
        if (present)
            continue;
        CMGString<char> value(entry.second.c_str());
        if (m_ServerSettings->SetSetting(entry.first, &value) == 0)
            ++restored;
    }
    for (const auto& entry : copy.m_Bytes) {
        CByteArray* stored = nullptr;
        const bool present =
            m_ServerSettings->GetSetting(entry.first, stored) == 0 && stored != nullptr && stored->GetLength() > 0;
        delete stored;
        if (present)
            continue;
        CByteArray value;
        value.ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(entry.second.data()),
                                  static_cast<long>(entry.second.size()));
        if (m_ServerSettings->SetSetting(entry.first, &value) == 0)
            ++restored;
    }
    m_ServerSettings->SetSendNotifications(notifying);
    if (restored != 0)
        LogFW(("The account's settings the damaged database no longer gave written again from memory: " +
               std::to_string(restored))
                  .c_str());
}

// Settles the damage mark by a second look at the file. False is returned only while that look is
// still running, and the caller then holds all other work. True means the matter is closed for
// now: the file was left as it is, made anew, or could not be made anew.
bool CQXMFramework::RemakeDamagedDatabase()
{
    // Damage met once may have been a read the medium failed: only a second
    // look at the file, on a handle of its own, makes it anew.
    CLtConn* connection = CLtConn::Instance();
    std::string why = "no database connection";
    const char* kind = CDbAdmin::kRemadeForDamage;
    CLtConn::Verdict verdict = CLtConn::Verdict::Unknown;
    // A finding from the check beside the loop counts as the second look. It is cleared as it is
    // used, so it cannot condemn a file that comes later.
    if (!m_DamageFoundBeside.empty()) {
        verdict = CLtConn::Verdict::Damaged;
        why = m_DamageFoundBeside;
        kind = CDbAdmin::kRemadeForLostRows;
        m_DamageFoundBeside.clear();
    } else if (connection) {
        verdict = connection->LookAgain(why);
    }
    if (verdict == CLtConn::Verdict::Pending)
        return false;
    // Sound and Unknown both take back the damage mark and let the work go on, but only Unknown
    // leaves a whole check owed to the next start.
    if (verdict != CLtConn::Verdict::Damaged) {
        CLtConn::ForgetDamage();
        if (connection) {
            CDbAdmin::UnmarkDamage(connection->Path());
            // Not made anew on a look that could not tell, nor let go: the
            // next start reads the file whole before it trusts it. A look
            // that found it sound read it whole already.
            if (verdict == CLtConn::Verdict::Unknown)
                CDbAdmin::OweWholeCheck(connection->Path());
            else
                CDbAdmin::ForgetWholeCheck(connection->Path());
        }
        const bool heldBack = connection != nullptr && connection->LookHeldBack();
        LogFW((std::string("Mail database met as damaged, but a second look ") +
               (verdict == CLtConn::Verdict::Sound ? "finds it sound" : "cannot tell (" + why + ")") +
               ": it is left as it is, and the failed work tried again" +
               (verdict == CLtConn::Verdict::Sound
                    ? ""
                    : heldBack ? "; it is looked at again once what held the look back has passed, and the next "
                                 "start checks it whole"
                               : "; the next start checks it whole"))
                  .c_str());
        return true;
    }
    LogFW(("Mail database found damaged while running (" + why + "): its syncs end and it is made anew").c_str());
    CDbAdmin::MarkConnectionDamage();
    // Must come before the database is closed, since the settings are read through it.
    const AccountCopy account = CopyAccount();
    // The syncs end before the file goes away, so none of them is left working on the old
    // database.
    EndAllGlobalSessions(FH_SYNCFAILED);
    if (m_Settings)
        m_Settings->CloseDatabase();
    std::string failure;
    const bool remade = CDbAdmin::RemakeDamagedDatabase(nullptr, nullptr, failure, kind);
    // Tried again when the damage is met again (the next sync, a back-off
    // step later), never turn after turn.
    if (!remade)
        CLtConn::ForgetDamage();
    // Opened again whether or not the remake succeeded, because the daemon goes on running with
    // whichever file is there.
    if (m_Settings)
        m_Settings->OpenDatabase(false);
    // After a failed remake the old file is still in place and nothing was lost from it, so
    // nothing is written back.
    if (remade)
        RestoreAccount(account);
    if (m_FhService)
        m_FhService->MailStoreReplaced();
    if (!remade) {
        LogFW(("Mail database found damaged and not made anew: " + failure +
               "; it is left as it is, and made anew when the damage is met again")
                  .c_str());
        return true;
    }
    LogFW(CDbAdmin::RemadeNotice().c_str());
    // Only the first remake of this run queues a sync of its own; a file that keeps being damaged
    // would otherwise bring a sync with every remake.
    if (!m_RemadeWhileRunning)
        AddSync(true, SYNC_FORCEDMANUAL, nullptr);
    m_RemadeWhileRunning = true;
    return true;
}

// The text comes with a length and need not be terminated; the string copy adds the NUL that the
// service's parameter relies on.
void CQXMFramework::OpenAttachment(const char* text, size_t length)
{
    char line[96];
    snprintf(line, sizeof line, "mime_open: %u bytes handed over", static_cast<unsigned int>(length));
    LogFW(line);
    if (m_FhService && text)
        m_FhService->OpenAttachment(std::string(text, length).c_str());
}

// A connect request needs a registered framework and fails without one, whereas a release without
// one has nothing to undo and succeeds.
DSRESULT CQXMFramework::RequestPipeConnect(uint32_t mode)
{
    if (!m_FWCoupler)
        return FRAMEWORK_NOTREGISTERED;
    return m_FWCoupler->StartPersistentConnection(static_cast<ConnectMode>(mode));
}

DSRESULT CQXMFramework::ReleasePipeConnect(uint32_t)
{
    return m_FWCoupler ? m_FWCoupler->EndPersistentConnection() : 0;
}

// The delayed-sync list hears of both changes, so it learns when the connection is up and when it
// is gone.
void CQXMFramework::ConnectionStateChanged(bool connected)
{
    if (m_Dbus)
        m_Dbus->EmitNotifyUI(connected ? "Connection ok" : "Connection closed", "");
    if (m_DelayedSyncs)
        m_DelayedSyncs->SetHold(connected);
}

DSRESULT CQXMFramework::ServerConnected()
{
    ForgetSignOnRefusal();
    m_ServerConnection.Connected();
    return 0;
}

DSRESULT CQXMFramework::ServerDisconnected(DSRESULT reason)
{
    // The reason is noted before the server connection is told, so whatever that call sets off
    // finds the result already recorded.
    NoteConnectionResult(reason, false);
    m_ServerConnection.Disconnected(reason);
    return 0;
}

void CQXMFramework::PollDbusWhenDue()
{
    if (m_Dbus && m_Dbus->IsIdle())
        m_Dbus->CheckMessage();
}

void CQXMFramework::DoWork(int32_t argument)
{
    PollDbusWhenDue();
    if (m_OnlineServices)
        m_OnlineServices->UpdateSetup(argument);
}

// Asks for a data connection in one of three ways. A waiting caller on the loop itself is served
// in place; a caller that does not wait only starts the request and hears whether a link is known;
// waiting work is suspended until the answers arrive. attempted tells whether a connection was
// really asked for.
bool CQXMFramework::IcdConnect(bool wait, bool& attempted)
{
    attempted = false;
    if (!m_Dbus)
        return false;
    if (wait && CQXMWaitingWork::Current() == nullptr)
        return IcdConnectInPlace(attempted);
    // The connectivity daemon is asked without waiting for it; a caller on
    // the loop hears no more now than whether a link is known.
    m_Dbus->BeginIcdConnect();
    if (CQXMWaitingWork::Current() == nullptr) {
        attempted = true;
        return CPlatformDataConnection::GetCurrentBearer() >= 0;
    }
    // Waiting work waits for the answers as a state, with the time limits of
    // the calls themselves; the loop runs meanwhile.
    const uint32_t answerSeconds =
        static_cast<uint32_t>((static_cast<int64_t>(CQXMDbus::m_IcdGetStateTimeoutMs) +
                               CQXMDbus::m_IcdConnectTimeoutMs) / 1000);
    // The loop runs during the suspension and may replace or delete the bus object. The copy is
    // used to notice that, which also ends the wait, and after a change the old pointer is not
    // used again.
    CQXMDbus* dbus = m_Dbus;
    const bool answered = CQXMWaitingWork::SuspendUntil(
        [this, dbus] { return m_Dbus != dbus || dbus->GetIcdProgress() != CQXMDbus::kIcdAsking; }, answerSeconds);
    if (m_Dbus != dbus)
        return false;
    attempted = dbus->IcdConnectAsked();
    if (!answered) {
        // Given up explicitly, so a late answer does not count for a request nobody waits for any
        // longer.
        dbus->AbandonIcdConnect();
        return false;
    }
    const bool connected = dbus->GetIcdProgress() == CQXMDbus::kIcdConnected;
    // The daemon's consent can come before the link has a bearer, hence the second wait. Its
    // outcome does not alter the result, which reports the daemon's answer.
    if (connected && wait)
        CQXMWaitingWork::SuspendUntil([] { return CPlatformDataConnection::GetCurrentBearer() >= 0; },
                                      s_IcdBearerWaitSeconds);
    return connected;
}

// Blocks the caller while still serving the bus. A connection that is already up returns at once
// and leaves attempted as it was, false from IcdConnect.
bool CQXMFramework::IcdConnectInPlace(bool& attempted)
{
    bool connected = false;
    m_Dbus->IcdGetState(connected);
    if (connected)
        return true;
    attempted = true;
    m_Dbus->IcdConnect(connected);
    if (!connected)
        return connected;
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(s_IcdBearerWaitSeconds) * G_USEC_PER_SEC;
    // Ends at the first bearer, at the deadline or when the bus connection is lost. Each read
    // waits at most 100 ms, so the bearer and the clock are looked at about ten times a second
    // even on a silent bus.
    while (CPlatformDataConnection::GetCurrentBearer() < 0 && g_get_monotonic_time() < end) {
        m_Dbus->CheckMessage();
        // The connectivity daemon's status arrives as a bus message: wait
        // for it on the connection instead of spinning.
        DBusConnection* connection = m_Dbus->GetConnection();
        if (!connection || !dbus_connection_read_write(connection, 100))
            break;
    }
    return connected;
}

int CQXMFramework::ConnectICD(bool wait, bool* requested)
{
    bool attempted = false;
    bool connected = IcdConnect(wait, attempted);
    if (requested)
        *requested = attempted;
    return connected ? 1 : 0;
}

// Decodes a push text through the gateway coupler, and needs a registered framework to do it. The
// coupler hands over a buffer that is deleted here on every path. The caller gets either text that
// is not empty, or false and an empty string.
bool CQXMFramework::DecodePush(const char* text, std::string& decoded)
{
    decoded.clear();
    if (!text)
        return false;
    if (!m_FWCoupler) {
        LogFW("Failed to decode NFY: not registered");
        return false;
    }
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    DSRESULT result = m_FWCoupler->DecodeNFY(reinterpret_cast<const uint8_t*>(text),
                                             static_cast<int32_t>(strlen(text)), buffer, length);
    if (result == 0 && buffer && length > 0)
        decoded.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    delete[] buffer;
    // A decode that succeeds but yields nothing is treated as a failure too. What the push
    // announced is unknown then, so a ready sync is added to the delayed list in its place.
    if (decoded.empty()) {
        LogFW("Failed to decode NFY", result);
        if (m_DelayedSyncs) {
            m_DelayedSyncs->AddSync(SYNC_READYSYNC, nullptr, 1);
            AddPendingWorkTimer(0);
        }
        return false;
    }
    return true;
}

// Receives the gateway core's log lines; the level argument is ignored and both overloads write to
// the same channel of the daemon log.
DSRESULT CQXMFramework::Log(int, const char* text)
{
    if (text)
        CQXMLogger::Log(CQXMLogger::kGateway, text);
    return 0;
}

DSRESULT CQXMFramework::Log(const char* recordText)
{
    if (recordText)
        CQXMLogger::Log(CQXMLogger::kGateway, recordText);
    return 0;
}

void CQXMFramework::Error(CMGGlobalSessionCoupler* globalSession, DSRESULT code)
{
    std::string line = "QXMFW::Error called. error=0x";
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned int>(code));
    line += hex;
    // May be null for a session that has no record, so the name is taken only when one was found.
    CFWGlobalSessionInfo* record = FindGlobalSession(globalSession);
    if (globalSession) {
        line += " for GS ";
        line += record ? record->GetName() : std::string("(unknown)");
    }
    LogFW(line.c_str());
    // The result is used from here on in place of the code that came in, so the server connection
    // and the sync's record see the same error.
    code = NoteConnectionResult(code, true);
    m_ServerConnection.Fail(code);
    // Without a session the error concerns the connection alone, and no sync is ended for it.
    if (!globalSession)
        return;
    if (!record) {
        LogFW("No sync for error");
        return;
    }
    record->SetError(code);
    ClientEndGlobalSession(record, nullptr, nullptr, false);
}

// Hands a network push to the delayed-sync list with its text as the command. An empty push is
// accepted and ignored. Without a list, or when the list does not take it, the push is refused; it
// is not queued directly as AddSync would do.
DSRESULT CQXMFramework::AddPushSync(const char* text, size_t length)
{
    if (!text || length == 0)
        return 0;
    // The text may hold NULs: it ends at the first.
    std::string command(text, strnlen(text, length));
    const SyncFlags kNetworkPush = 0x4800;
    if (m_DelayedSyncs && m_DelayedSyncs->AddSync(kNetworkPush, command.c_str(), 0)) {
        AddPendingWorkTimer(0);
        return 0;
    }
    LogSync("Did not add sync", kNetworkPush, command.c_str());
    return FRAMEWORK_CONNECTIONREFUSED;
}

// Brings the push connection in line with the push window: released at rest or when the window
// does not allow it, asked for otherwise unless a re-registration or an earlier request is already
// under way. With refresh the window is evaluated first, so the decision rests on its current
// state.
void CQXMFramework::UpdatePushConnection(bool refresh)
{
    if (!m_PushWindow) {
        LogFW("No CPushWindow");
        return;
    }
    if (m_Hibernating) {
        // At rest there is no account to hold a push connection for.
        m_ServerConnection.ReleaseConnect(CServerConnection::kPush);
        return;
    }
    if (refresh)
        m_PushWindow->Evaluate();
    // Both flags must be set, which is why the masked value is compared with the whole mask; one
    // of them alone releases the connection just as a closed window does.
    uint32_t wanted = CPushWindow::kPushEnabled | CPushWindow::kNetworkPushEnabled;
    if (m_PushWindow->GetLastStatus() != PUSHWINDOW_OPEN || (m_PushWindow->GetFlags() & wanted) != wanted) {
        LogFW("Disconnect push connection");
        m_ServerConnection.ReleaseConnect(CServerConnection::kPush);
    } else if (m_ReregistrationPending) {
        LogFW("No need to open push - reregistering");
    } else if (m_ServerConnection.HasRequest(CServerConnection::kPush)) {
        LogFW("Push connection request pending");
    } else {
        LogFW("Request push connection");
        if (m_ServerConnection.RequestConnect(CONNECTMODE_STD, CServerConnection::kPush) != 0) {
            LogFW("Try again for push window");
            // Each failure waits a second longer, but never without bound.
            SetRetryAlarm(std::min(m_PushRetryCount, kMaxPushRetrySeconds));
            ++m_PushRetryCount;
        } else {
            // A request that was accepted starts the back-off over.
            m_PushRetryCount = 0;
            FlushSendQueue();
        }
    }
}
