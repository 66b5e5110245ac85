#include "QXMFramework.h"

#include "CQXMLogger.h"
#include "CQXMSettings.h"
#include "FWLogger.h"
#include "PlatformTransport.h"
#include "QXMDbus.h"
#include "QXMEvent.h"
#include "QXMHeartbeat.h"
#include "QXMSettingIDs.h"
#include "QXMUtils.h"
#include "SettingsInterface.h"

#include <stdio.h>

#include <exception>

namespace {

uint32_t IntegerSetting(CSettingsInterface& settings, SettingID id)
{
    uint32_t value = 0;
    if (settings.GetSetting(id, value) != 0)
        return 0;
    return value;
}

}  // namespace

CQXMFramework::CQXMFramework()
    : CObserver("framework"),
      m_Settings(nullptr),
      m_SystemSettings(nullptr),
      m_ServerSettings(nullptr),
      m_Dbus(nullptr),
      m_Heartbeat(nullptr),
      m_ServerConnection(this),
      m_MainLoop(nullptr),
      m_TimerId(0),
      m_TimerInterval(0),
      m_InTurn(false),
      m_TurnWorked(false),
      m_PushWindowRefresh(false),
      m_StayAlive(false),
      m_QuitRequested(false),
      m_ObservingTransport(false)
{
    DSRESULT started = CQXMUtils::StartCore();
    if (started != 0)
        Log("Framework utilities did not start", started);
    CQXMPlatformProcess::SetWorker(this);
}

CQXMFramework::~CQXMFramework()
{
    delete m_Dbus;
    m_Dbus = nullptr;
    if (m_TimerId != 0)
        g_source_remove(m_TimerId);
    m_TimerId = 0;
    Log("QXMFW-");
    if (CQXMPlatformProcess::GetWorker() == this)
        CQXMPlatformProcess::SetWorker(nullptr);
    CQXMUtils::StopCore();
    ReleaseSettings();
}

void CQXMFramework::Log(const char* text, DSRESULT error)
{
    if (error == 0) {
        CQXMLogger::Log(CQXMLogger::kFramework, text);
        return;
    }
    char line[512];
    snprintf(line, sizeof line, "%s with error of %x", text, static_cast<unsigned int>(error));
    CQXMLogger::Log(CQXMLogger::kFramework, line);
}

bool CQXMFramework::Initialize()
{
    m_Settings = new CQXMSettings();
    m_Settings->OpenDatabase(true);
    m_Settings->CreateSettings(m_SystemSettings, m_ServerSettings);
    if (!m_SystemSettings || !m_ServerSettings) {
        Log("Settings failed");
        ReleaseSettings();
        return false;
    }
    ApplyLogSettings();
    CPlatformTransportObservation::AddObserver(this);
    m_ObservingTransport = true;

    m_Dbus = new CQXMDbus(this, nullptr, nullptr, nullptr);
    if (!m_Heartbeat)
        m_Heartbeat = new QXMHeartbeat(m_SystemSettings);
    if (m_Dbus->InitDbus() != 0) {
        Log("Dbus failed");
        delete m_Dbus;
        m_Dbus = nullptr;
        ReleaseSettings();
        return false;
    }
    m_Dbus->EmitStarted();
    bool connected = false;
    m_Dbus->IcdGetState(connected);
    Log("Initialized");
    return true;
}

void CQXMFramework::Terminate()
{
    Log("Terminating");
    if (m_ObservingTransport) {
        CPlatformTransportObservation::RemoveObserver(this);
        m_ObservingTransport = false;
    }
    ReleaseSettings();
}

void CQXMFramework::ReleaseSettings()
{
    // The heartbeat's watch records its times in the system settings.
    delete m_Heartbeat;
    m_Heartbeat = nullptr;
    delete m_SystemSettings;
    m_SystemSettings = nullptr;
    delete m_ServerSettings;
    m_ServerSettings = nullptr;
    if (m_Settings)
        m_Settings->CloseDatabase();
    delete m_Settings;
    m_Settings = nullptr;
}

void CQXMFramework::ApplyLogSettings()
{
    if (!m_SystemSettings)
        return;
    int level = static_cast<int>(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_LEVEL));
    CFWLogger::SetLoggingLevel(level);
    CQXMLogger::SetLogLevel(level);
    CQXMLogger::EnableStdoutLog(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_STDOUT) != 0);
    CQXMLogger::EnableFileLog(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_FILE) != 0);
    CQXMLogger::SetFileLimits(static_cast<int>(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_SIZE)),
                              static_cast<int>(IntegerSetting(*m_SystemSettings, SETTING_SYSTEM_LOG_KEEP)));
}

void CQXMFramework::Quit()
{
    if (m_MainLoop)
        g_main_loop_quit(m_MainLoop);
    m_QuitRequested = true;
}

void CQXMFramework::AddSync(bool immediate, uint32_t flags, const char* folder)
{
    char line[128];
    snprintf(line, sizeof line, "AddSync: flags 0x%x%s", static_cast<unsigned int>(flags),
             immediate ? " (immediate)" : "");
    Log(line);
    m_PendingSyncs.push_back(SyncRequest{flags, folder ? folder : ""});
    AddPendingWorkTimer(0);
}

void CQXMFramework::RequestPushWindowRefresh()
{
    m_PushWindowRefresh = true;
    AddPendingWorkTimer(0);
}

void CQXMFramework::AddPendingWorkTimer(guint milliseconds)
{
    if (m_TimerId != 0)
        return;
    m_TimerId = g_timeout_add(milliseconds, &CQXMFramework::DoPendingWorkCallback, this);
    m_TimerInterval = milliseconds;
}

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

bool CQXMFramework::DoPendingWork()
{
    if (m_PushWindowRefresh)
        m_PushWindowRefresh = false;   // no push window yet
    PollDbusWhenDue();
    CQXMPlatformProcess::Pump(1, false);
    bool worked = CQXMPlatformProcess::LastPassWorked();
    if (!m_PendingSyncs.empty()) {
        SyncRequest request = m_PendingSyncs.front();
        m_PendingSyncs.pop_front();
        PerformSync(request.m_Flags, request.m_Folder.empty() ? nullptr : request.m_Folder.c_str());
        worked = true;
    }
    bool needsProcessing = CQXMEvent::TakeNeedsProcessing() != 0;
    m_TurnWorked = worked || needsProcessing;
    // Requests still queued keep the timer, so none waits for an outside
    // event to be started.
    return needsProcessing || !m_PendingSyncs.empty() || IsSyncing();
}

DSRESULT CQXMFramework::PerformSync(uint32_t flags, const char* folder)
{
    char line[256];
    snprintf(line, sizeof line, "PerformSync: flags 0x%x folder %s", static_cast<unsigned int>(flags),
             folder ? folder : "(all)");
    Log(line);
    DSRESULT result = m_ServerConnection.RequestConnect(0, CServerConnection::kSync);
    if (result != 0) {
        Log("PerformSync: no server connection", result);
        return result;
    }
    m_ServerConnection.ReleaseConnect(CServerConnection::kSync);
    return 0;
}

void CQXMFramework::OpenAttachment(const char* text, size_t length)
{
    (void)text;
    char line[96];
    snprintf(line, sizeof line, "mime_open: %u bytes handed over", static_cast<unsigned int>(length));
    Log(line);
}

DSRESULT CQXMFramework::RequestPipeConnect(uint32_t)
{
    // The gateway is not registered yet.
    return FRAMEWORK_NOTREGISTERED;
}

DSRESULT CQXMFramework::ReleasePipeConnect(uint32_t)
{
    return 0;
}

void CQXMFramework::ConnectionStateChanged(bool connected)
{
    if (m_Dbus)
        m_Dbus->EmitNotifyUI(connected ? "Connection ok" : "Connection closed", "");
}

void CQXMFramework::PollDbusWhenDue()
{
    if (m_Dbus && m_Dbus->IsIdle())
        m_Dbus->CheckMessage();
}

void CQXMFramework::DoWork(int32_t)
{
    PollDbusWhenDue();
}

void CQXMFramework::Update(CObservable*, unsigned long param, observer_identity type, unsigned long)
{
    if (type == OBSERVER_PLATFORMTRANSPORT &&
        (param == TRANSPORT_READABLE || param == TRANSPORT_SOCKET_ADDED || param == TRANSPORT_SOCKET_ERROR))
        WakePendingWork();
}
