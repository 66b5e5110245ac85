#ifndef CORVANE_IPPIPE_IPPIPEPLUMBER_H
#define CORVANE_IPPIPE_IPPIPEPLUMBER_H

#include <stdint.h>

#include "Observer.h"
#include "PingStatus.h"
#include "PipeAdapter.h"
#include "RefPtr.h"
#include "SettingsInterface.h"
#include "StateObservable.h"
#include "String.h"
#include "StringBuffer.h"

class CIPPipePlumberState;

// What the plumber asks of the phone: its observable of phone events and
// three queries answering 0, 1, or 2 when the platform cannot tell. The
// device's phone by default.
class CPlumberPhone {
public:
    virtual ~CPlumberPhone() {}

    // Null while there is no phone.
    virtual CStateObservable* GetObservable();
    virtual int GetRadioAccessTechnology();
    virtual int GetCurrentCellInfo();
    virtual int GetConnectivityState();

    static CPlumberPhone& Device();
};

// Keeps one pipe connected: it watches the phone, the settings, the
// transport pipe, the clock and the pipe itself, and hands every event to
// its current state, which decides whether to connect, suspend, retry or
// leave the pipe alone. It owns the ping timing, the retry timing and the
// loopback check of the connection.
class CIPPipePlumber : public CObserver {
public:
    enum TimerId : int {
        TIMER_READ_PING = 0,
        TIMER_PING = 1,
        TIMER_LOOPBACK = 2,
        TIMER_RETRY = 3,
        TIMER_PHONE_OFF = 4,
        TIMER_TRY = 5,
    };
    static constexpr SettingID kHeartbeatSetting = 0x0100001B;
    static constexpr SettingID kFirstRetrySetting = 0x41000004;
    static constexpr SettingID kSecondRetrySetting = 0x41000005;
    static constexpr uint32_t kDefaultFirstRetry = 15;
    static constexpr uint32_t kDefaultSecondRetry = 60;
    static constexpr unsigned long kMaxRetrySeconds = 86400;
    static constexpr unsigned long kLoopbackSeconds = 30;
    static constexpr unsigned long kReadPingSlack = 60;
    static constexpr unsigned long kDisconnectHoldSeconds = 4;
    static constexpr unsigned long kPhoneOffSeconds = 5;
    // Tries that connect requests ask for start at least this far apart
    // while they fail: a caller asking every second makes a try every ten.
    static constexpr unsigned long kTryFloorSeconds = 10;
    // Retry notice (state 512) record kind.
    static constexpr uint32_t kRetryNotice = 3;
    static constexpr uint32_t kPingIntervalNotice = 2048;

    // The pipe (not owned) must be given; the settings are not owned either,
    // the system settings may be null.
    CIPPipePlumber(CPipeAdapter* pipe, CSettingsInterface* settings, CSettingsInterface* systemSettings);
    ~CIPPipePlumber() override;

    void Start();
    void Stop();
    void ObservePipe();
    void UnObservePipe();
    void ObserveSettings();
    void UnObserveSettings();
    DSRESULT SetState(CIPPipePlumberState* state);
    bool PerformConnectionTest();
    void Dump(CStringBuffer<char>& out);
    // A failed work step of the pipe; cleared when a state took care of it.
    void HandleWorkError(DSRESULT& code);
    void SetDisconnected();
    void Reconnect();
    // The pipe begins a try: its transport connect starts.
    void TryBegins();
    // The last request went while a try was under way: it did not fail.
    void TryLetGo();
    // Whether the connect a request asked of the pipe may begin a try now.
    // Within the floor after the start of a try that failed (it neither
    // signed on nor was let go), it waits instead: the plumber asks the
    // pipe for it again at the floor's end, and requests meanwhile join
    // that one try. The back-off's own tries never wait for it.
    bool AdmitTry();
    // The gateway closed the pipe's partial reconnect before signing it on;
    // the full sign-on the pipe owes now goes at the next second.
    void FullSignOnOwed();
    DSRESULT GetConnectBlocker();

    // Used by the states.
    void Log(const char* text, int level);
    void DisconnectTransport();
    void DisengageTransport(DSRESULT reason);
    void PingNow(const char* text);
    void ArmPingTimer(bool readTimeout, unsigned long seconds);
    void SchedulePingTimer(bool readTimeout);
    void CancelPingTimer(bool readTimeout);
    void CancelConnectionTest();
    void RearmConnectionTest();
    void HandleTimer(int id);
    // The back-off's next try, in that many seconds.
    void SetRetryTimer(unsigned long seconds);
    // Both give the wait in minutes.
    uint32_t ScheduleIncrementalRetry();
    uint32_t NextIncrementalRetry();
    void StartQuickRetry();
    void NotifyRetry();
    void WatchPhone(uint32_t mask);
    void UnwatchPhone();
    void SetAlarm(int id, unsigned long seconds);
    void RemoveAlarm(int id);
    bool HasAlarm(int id) const;

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

    // Tests script the phone; the phone is not owned.
    void SetPhone(CPlumberPhone* phone) { m_Phone = phone ? phone : &CPlumberPhone::Device(); }
    CPlumberPhone& Phone() { return *m_Phone; }
    CIPPipePlumberState* GetState() const { return m_State.Get(); }
    CPingStatus& GetPingStatus() { return *m_PingStatus; }

    CPipeAdapter* m_Pipe;
    CSettingsInterface* m_Settings;
    CSettingsInterface* m_SystemSettings;
    CRefPtr<CPingStatus> m_PingStatus;
    CRefPtr<CIPPipePlumberState> m_State;
    uint32_t m_BearerFlags;
    int m_BusyCount;
    bool m_RetryPending;
    // When the pipe last began a try (monotonic microseconds), and whether
    // it failed: it began, and neither signed on nor was let go.
    int64_t m_LastTryStart;
    bool m_LastTryFailed;
    // Set while a retry alarm asks the pipe for its reconnect: the one
    // reconnect a retry state makes at once.
    bool m_RetryStarting;
    int m_RetryCount;
    // Signed-on connections in a row that the gateway ended by breaking the
    // pipe's rules: the back-off they have earned.
    int m_ProtocolFailures;
    // Reconnects that attempts under way asked of the disconnected state
    // since the pipe last signed on or was let go; only the first goes at
    // once.
    int m_AttemptReconnects;
    // Set while a change of the settings asks the pipe for its reconnect:
    // the user's change, not a failed attempt, wants it.
    bool m_SettingsReconnect;
    bool m_Testing;
    bool m_PingChangePending;
    CMGString<char> m_Destination;
    int m_ConnectionKind;
    DSRESULT m_PendingDisconnectCode;

private:
    // Raises the busy count for the length of a call that closes the
    // transport, whatever way the call ends.
    class Busy {
    public:
        explicit Busy(CIPPipePlumber& plumber) : m_Plumber(plumber) { ++m_Plumber.m_BusyCount; }
        ~Busy() { --m_Plumber.m_BusyCount; }

    private:
        CIPPipePlumber& m_Plumber;
    };

    void UpdatePipe(unsigned long state, unsigned long additionalData);
    void UpdateIPPipe(unsigned long state, unsigned long additionalData);
    void FrameReceived(unsigned long additionalData);

    CPlumberPhone* m_Phone;
    bool m_WatchingPhone;
    bool m_ObservingSettings;
    bool m_Started;
};

#endif
