#ifndef CORVANE_QXMFRAMEWORK_QXMFRAMEWORK_H
#define CORVANE_QXMFRAMEWORK_QXMFRAMEWORK_H

#include <glib.h>
#include <stdint.h>

#include <deque>
#include <string>

#include "Observer.h"
#include "QXMPlatformProcess.h"
#include "QXMWorkTimer.h"
#include "Results.h"
#include "ServerConnection.h"

class CQXMDbus;
class CQXMSettings;
class QXMHeartbeat;
class CSettingsInterface;

// The daemon's central object: owns the settings and the D-Bus service,
// queues sync requests and drives the pending-work pump on the main loop.
// Reference counted; start-up holds the first reference.
class CQXMFramework : public CObserver, public CServerConnectionAdapter, public CProcessWorker,
                      public CQXMWorkTimer {
public:
    // The pump turns at this interval while it waits for something to
    // happen, and at once while turns do work.
    static constexpr guint kIdleTurnMillis = 300;

    CQXMFramework();
    ~CQXMFramework() override;

    // Settings, logging, the D-Bus service; false when any fails (nothing
    // of them is kept then). Settings errors come out as CLtException.
    bool Initialize();
    void Terminate();

    // Ends the main loop; the loop does not start when asked before.
    void Quit();
    bool IsQuitRequested() const { return m_QuitRequested; }
    void SetStayAlive(bool stayAlive) { m_StayAlive = stayAlive; }
    bool GetStayAlive() const { return m_StayAlive; }
    void SetMainLoop(GMainLoop* loop) { m_MainLoop = loop; }
    GMainLoop* GetMainLoop() const { return m_MainLoop; }

    // Queues a sync request; the pump starts one per turn, in order.
    void AddSync(bool immediate, uint32_t flags, const char* folder);
    size_t GetPendingSyncCount() const { return m_PendingSyncs.size(); }
    void RequestPushWindowRefresh();

    // Arms the pending-work timer unless one is armed already.
    void AddPendingWorkTimer(guint milliseconds) override;
    bool IsPendingWorkTimerArmed() const { return m_TimerId != 0; }
    guint GetPendingWorkInterval() const { return m_TimerInterval; }
    static gboolean DoPendingWorkCallback(gpointer data);
    // One turn; true while work remains.
    bool DoPendingWork();

    virtual DSRESULT PerformSync(uint32_t flags, const char* folder);
    // Whether a sync runs (a global session with a gateway session).
    virtual bool IsSyncing() { return false; }
    // A file's text handed over by the platform (mime_open).
    virtual void OpenAttachment(const char* text, size_t length);

    CServerConnection& GetServerConnection() { return m_ServerConnection; }
    CQXMDbus* GetDbus() const { return m_Dbus; }
    QXMHeartbeat* GetHeartbeat() const { return m_Heartbeat; }
    CSettingsInterface* GetSystemSettings() const { return m_SystemSettings; }
    CSettingsInterface* GetServerSettings() const { return m_ServerSettings; }

    // Channel 1 ("FW: "); a non-zero error follows in hexadecimal.
    static void Log(const char* text, DSRESULT error = 0);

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
    struct SyncRequest {
        uint32_t m_Flags;
        std::string m_Folder;
    };

    void ApplyLogSettings();
    void PollDbusWhenDue();
    // A readable socket turns the pump at once, even during an idle wait.
    void WakePendingWork();
    void ReleaseSettings();

    CQXMSettings* m_Settings;
    CSettingsInterface* m_SystemSettings;
    CSettingsInterface* m_ServerSettings;
    CQXMDbus* m_Dbus;
    QXMHeartbeat* m_Heartbeat;
    CServerConnection m_ServerConnection;
    std::deque<SyncRequest> m_PendingSyncs;
    GMainLoop* m_MainLoop;
    guint m_TimerId;
    guint m_TimerInterval;
    bool m_InTurn;
    bool m_TurnWorked;
    bool m_PushWindowRefresh;
    bool m_StayAlive;
    bool m_QuitRequested;
    bool m_ObservingTransport;
};

#endif
