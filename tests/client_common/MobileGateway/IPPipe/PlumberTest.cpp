// The plumber and its states against a recording pipe adapter, a scripted
// phone and the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConnectionNotifications.h"
#include "DataConnection.h"
#include "FWLogger.h"
#include "IPPipeImplementor.h"
#include "IPPipePlumber.h"
#include "IPPipePlumberState.h"
#include "IPPipeTags.h"
#include "Pipe.h"
#include "PlatformClock.h"
#include "TestSettings.h"
#include "Time.h"
#include "TimeObservable.h"

namespace {

// Records what the plumber asks of its pipe. A transport close it asks for
// is told back at once, as the transport does.
class RecordingAdapter : public CPipeAdapter {
public:
    RecordingAdapter() : CPipeAdapter("IPPipe"), m_URL("tcp://127.0.0.1:1") {}

    DSRESULT SendMessage(CByteArray*&, CByteArray*&) override { return 0; }
    bool IsSendReady() override { return true; }
    DSRESULT Connect(ConnectMode) override { return 0; }
    // Requests made with now set are the plumber's own and are recorded with "(plumber)". With
    // m_TellPlumber on, the plumber is called back before this returns, so one settings change can
    // record "FullReconnect(plumber)" followed by "Reconnect". The flag is off by default, and a
    // test then sees the bare request.
    DSRESULT RequestFullReconnect(bool now) override
    {
        Call(now ? "FullReconnect(plumber)" : "FullReconnect");
        if (now && m_TellPlumber && m_Plumber)
            m_Plumber->Reconnect();
        return 0;
    }
    DSRESULT RequestPartialReconnect(bool now) override
    {
        Call(now ? "PartialReconnect(plumber)" : "PartialReconnect");
        // The pipe tells the plumber, which decides whether to reconnect.
        if (now && m_TellPlumber && m_Plumber)
            m_Plumber->Reconnect();
        return 0;
    }
    DSRESULT Disconnect() override { return Call("Disconnect"); }
    void ArmCheck() override {}
    void Terminate() override {}
    // Forwards to the pointer overload, so a loopback is recorded once whichever of the two is
    // called.
    DSRESULT SendTstLoopback(CByteArray& bytes) override { return SendTstLoopback(&bytes); }
    const CMGString<char>* GetURL() const override { return &m_URL; }
    // The close is told from inside this call, so the plumber's Update is entered again while the
    // plumber may still be in the middle of the change of state that asked for it.
    DSRESULT PassStatusToTransport(DSRESULT code) override
    {
        Call("Disengage(" + std::to_string(code) + ")");
        TellClosed(code);
        return 0;
    }
    void NotifyValveClosed() override { Call("ValveClosed"); }
    void NotifyValveOpen() override { Call("ValveOpen"); }
    void SettingChange(SettingID id) override { Call("SettingChange(" + std::to_string(id) + ")"); }
    // Just this one setting counts as needing a new connection. Tests change it to provoke a
    // reconnect, and change others to show that none follows.
    bool SettingRequiresReconnect(SettingID id) override { return id == 0x22000001; }
    bool HasConnectRequests() const override { return m_Requests; }
    bool IsConnecting() override { return m_Connecting; }
    void PrvDisconnect() override { Call("PrvDisconnect"); }
    // The bytes carry no terminator, so the text is built from pointer and length. The call is
    // recorded even when m_LoopbackResult makes the send fail.
    DSRESULT SendTstLoopback(CByteArray* loop) override
    {
        Call("Loopback(" + std::string(reinterpret_cast<const char*>(loop->GetData()), loop->GetLength()) + ")");
        return m_LoopbackResult;
    }
    void RequestReconnect() override { Call("Reconnect"); }
    void RequestConnect() override { Call("Connect"); }
    void RequestPing() override { Call("Ping"); }
    DSRESULT CheckConnect() override { return 0; }
    // Unlike PassStatusToTransport this has no code to pass, so the close is told with 0, a plain
    // one.
    DSRESULT DisconnectTransport() override
    {
        Call("DisconnectTransport");
        TellClosed(0);
        return 0;
    }
    void DoWork(uint8_t*) override {}
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}

    // Compares the whole text, arguments included: "Disengage(277)" does not match a recorded
    // "Disengage(341)". It says nothing of order or number; tests that need those compare m_Calls
    // itself.
    bool Called(const std::string& call) const
    {
        return std::find(m_Calls.begin(), m_Calls.end(), call) != m_Calls.end();
    }

    // A bare pointer back to the plumber, set by the fixture once the plumber is built and cleared
    // before it is released. While it is null, closes are recorded but told to nobody.
    CIPPipePlumber* m_Plumber = nullptr;
    std::vector<std::string> m_Calls;
    bool m_Requests = true;
    bool m_Connecting = false;
    bool m_TellPlumber = false;
    DSRESULT m_LoopbackResult = 0;

private:
    DSRESULT Call(const std::string& text)
    {
        m_Calls.push_back(text);
        return 0;
    }
    // The transport's synchronous account of the close, which the plumber
    // must not take for a disconnect of its own.
    void TellClosed(DSRESULT code)
    {
        if (!m_Plumber)
            return;
        // One close is told twice, as from two sources: the transport's notice points to a record
        // with the code, and the pipe's notice 1 carries the code itself as data. The record is on
        // the stack and is valid just for the duration of the call.
        CDisconnectRecord record = {0, code};
        m_Plumber->Update(nullptr, PIPE_DISCONNECTED, OBSERVER_PIPE, reinterpret_cast<unsigned long>(&record));
        m_Plumber->Update(nullptr, 1, OBSERVER_IPPIPE, static_cast<unsigned long>(code));
    }

    CMGString<char> m_URL;
};

// The plumber asks for these values when it needs them, so a test sets them before it sends the
// flags that make the plumber look. Being its own observable, the phone can send such flags
// through NotifyStateObservers.
class ScriptedPhone : public CPlumberPhone, public CStateObservable {
public:
    ScriptedPhone() : CStateObservable(OBSERVER_PHONE) {}
    CStateObservable* GetObservable() override { return this; }
    int GetRadioAccessTechnology() override { return m_Technology; }
    int GetCurrentCellInfo() override { return m_CellInfo; }
    int GetConnectivityState() override { return m_Connectivity; }
    int m_Technology = 0;
    int m_CellInfo = 1;
    int m_Connectivity = 0;
};

// Collects what the plumber announces through the pipe: retries, the ping
// interval for the heartbeat, log lines.
class Announcements : public CObserver {
public:
    // What data means depends on the notice: for 512 it points to numbers of which the third is
    // the retry count, for 2048 it is the ping interval itself, and for a log notice it points to
    // a record. Mixing them up would follow a number as an address.
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long data) override
    {
        if (param == 512)
            m_Retries.push_back(reinterpret_cast<const uint32_t*>(data)[2]);
        else if (param == 2048)
            m_PingSeconds.push_back(data);
        else if (param == CPipeAdapter::kLogNotice)
            m_Lines.push_back(reinterpret_cast<const CPipeLogRecord*>(data)->m_Text);
    }
    bool Logged(const std::string& text) const
    {
        return std::find(m_Lines.begin(), m_Lines.end(), text) != m_Lines.end();
    }
    std::vector<uint32_t> m_Retries;
    std::vector<unsigned long> m_PingSeconds;
    std::vector<std::string> m_Lines;
};

class PlumberTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The time service has to exist before the plumber, whose alarms are registered with it.
        // The clock is then frozen at the present second, so every wait measured below is exact
        // and passes only through Advance.
        ASSERT_EQ(CTime::CreateInstance(), 0);
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(3);
        m_Adapter = new RecordingAdapter();
        m_Heard = new Announcements();
        // The observer is added before the plumber is built, so it also hears what the plumber
        // announces while starting. Level 3 above lets through the log lines that tests look for
        // with Logged.
        m_Adapter->AddStateObserver(m_Heard.Get(), 512 | 2048 | CPipeAdapter::kLogNotice);
        m_Plumber = new CIPPipePlumber(m_Adapter.Get(), &m_Settings, &m_System);
        m_Plumber->SetPhone(&m_Phone);
        m_Adapter->m_Plumber = m_Plumber.Get();
    }

    void TearDown() override
    {
        // The order matters: the plumber is stopped first, and its back pointer is cleared so a
        // late close cannot reach it. The shared state objects go after the plumber, which points
        // to one of them, and the time service goes after everything that may hold an alarm.
        m_Plumber->Stop();
        m_Adapter->m_Plumber = nullptr;
        m_Adapter->RemoveStateObserver(m_Heard.Get());
        m_Plumber.Release();
        m_Adapter.Release();
        CIPPipePlumberState::ReleaseInstances();
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
    }

    // Puts the plumber in the state and forgets what that took.
    void Enter(CIPPipePlumberState* state)
    {
        // SetState runs the entry actions, and the alarms they set stay armed; just the recorded
        // calls, retries and ping intervals are wiped, while log lines are kept. Entering the
        // state the plumber is already in runs no entry actions, which is why some tests pass
        // through the disconnected state first.
        m_Plumber->SetState(state);
        m_Adapter->m_Calls.clear();
        m_Heard->m_Retries.clear();
        m_Heard->m_PingSeconds.clear();
    }

    std::string State()
    {
        CStringBuffer<char> name;
        m_Plumber->GetState()->GetName(name);
        return name.GetPointer();
    }

    // Seconds from now to the plumber's alarm with the id; -1 for none.
    long AlarmIn(int id)
    {
        // The alarm is looked up by plumber and timer id, and the result is the difference of
        // whole seconds on the frozen clock. A result of 0 would be an alarm due now, so it must
        // not be taken for none.
        PLATFORMTIME at, now;
        if (!CTime::GetInstance()->GetObserverAlarmTime(m_Plumber.Get(), at, static_cast<int8_t>(id)))
            return -1;
        CPlatformClock::GetTimeOfDay(now);
        return static_cast<long>(CPlatformClock::ToSeconds(at) - CPlatformClock::ToSeconds(now));
    }

    void Advance(long seconds)
    {
        // The clock moves in one jump and the alarms are checked once afterwards. An alarm due
        // midway therefore runs with the clock already at the end, and what it arms anew is
        // counted from there.
        CPlatformClock::AdvanceTestTime(static_cast<int64_t>(seconds) * 1000);
        CTime::GetInstance()->CheckAlarms();
    }

    void Phone(unsigned long flags) { m_Phone.NotifyStateObservers(static_cast<uint32_t>(flags), 0); }

    DSRESULT Code(DSRESULT code)
    {
        // HandleWorkError takes the code by reference and may set it to 0, which means that the
        // plumber has dealt with it. The result here is what is left: 0 when cleared, the same
        // code when the caller still has to handle it.
        m_Plumber->HandleWorkError(code);
        return code;
    }

    void DataConnectionClosed() { m_Plumber->Update(nullptr, PIPE_DATACONNECTION_LOST, OBSERVER_PIPE, 0); }
    // Besides reporting the link, this tells the bearer, from which the plumber later picks the
    // connected state at sign-on. The record is on the stack, so it is read during the call.
    void DataConnectionOpened(int32_t bearer)
    {
        CDataConnectionOpened opened = {0, "wlan0", bearer};
        m_Plumber->Update(nullptr, PIPE_DATACONNECTION_MADE, OBSERVER_PIPE, reinterpret_cast<unsigned long>(&opened));
    }
    void ConnectedVia(unsigned long kind) { m_Plumber->Update(nullptr, PIPE_CONNECTED, OBSERVER_PIPE, kind); }
    // Carries its code directly as data, whereas TransportClosed below wraps it in a record. The
    // plumber gets both kinds for a real close, and tests send one alone to see what each does.
    void PipeDisconnected(DSRESULT code) { m_Plumber->Update(nullptr, 1, OBSERVER_IPPIPE, static_cast<unsigned long>(code)); }
    void TransportClosed(DSRESULT code)
    {
        CDisconnectRecord record = {0, code};
        m_Plumber->Update(nullptr, PIPE_DISCONNECTED, OBSERVER_PIPE, reinterpret_cast<unsigned long>(&record));
    }
    void Received(const IPPipeReceivedMessage& msg)
    {
        m_Plumber->Update(nullptr, 4, OBSERVER_IPPIPE, reinterpret_cast<unsigned long>(&msg));
    }
    // Plays the time service telling the plumber that the clock was changed for one timer. No time
    // passes and no alarm runs, so whatever alarm exists afterwards was set by the plumber's
    // answer to the notice.
    void Reschedule(int id)
    {
        CTimeData data = {nullptr, id};
        CTimeNotification notice = {&data, 1};
        m_Plumber->Update(nullptr, 0, OBSERVER_TIME, reinterpret_cast<unsigned long>(&notice));
    }

    CTestSettings m_Settings;
    CTestSettings m_System;
    ScriptedPhone m_Phone;
    CRefPtr<RecordingAdapter> m_Adapter;
    CRefPtr<Announcements> m_Heard;
    CRefPtr<CIPPipePlumber> m_Plumber;
    int32_t m_SavedLevel = 0;
};

// The transition table: one event in one state.
enum EventKind { PHONE_FLAGS, DISCONNECT_CODE, DATA_CLOSED, PIPE_DOWN };
// What becomes of an error code given to HandleWorkError: KEPT means it is left for the caller,
// CLEARED that it is set to 0. EITHER is for events that carry no code, where nothing is checked.
enum Cleared { KEPT, CLEARED, EITHER };

struct Transition {
    const char* from;
    // The getter is stored and not the object, because the table outlives each test while TearDown
    // releases the state objects. A stored pointer would dangle from the second test on.
    CIPPipePlumberState* (*state)();
    bool requests;
    EventKind event;
    // The phone flags or the error code, as the event requires; the two closing events ignore it.
    long value;
    const char* to;
    Cleared cleared;
    const char* call;  // one call the transition must make, or null
};

// Shortens the getter's name: S(PhoneOffState) becomes &CIPPipePlumberPhoneOffState::GetInstance.
// It is undefined again right after the table.
#define S(Class) &CIPPipePlumber##Class::GetInstance
// Read a row as: in this state, with or without connect requests, this event leads there. Code 305
// in the disconnected state, for instance, ends in the voice call state with a data connection,
// stays 305 for the caller and is passed on as "Disengage(305)". Phone flags may be combined, and
// then their precedence is what is tested: 0x28 is 0x20 and 0x08, lost coverage and phone off, and
// phone off wins; 0x30 is 0x10 and 0x20, coverage back and lost at once, and the state stays.
// Without requests a code or a lost link leads to the disconnected state, not to a retry.
const Transition kTransitions[] = {
    {"Disconnected_305", S(DisconnectedState), true, DISCONNECT_CODE, 305, "CIPPipePlumberVoiceCallWithDataConnectionState", KEPT, "Disengage(305)"},
    {"Disconnected_309", S(DisconnectedState), true, DISCONNECT_CODE, 309, "CIPPipePlumberPhoneOffState", KEPT, "DisconnectTransport"},
    {"Disconnected_318", S(DisconnectedState), true, DISCONNECT_CODE, 318, "CIPPipePlumberNoCoverageWithNoDataConnectionState", KEPT, "DisconnectTransport"},
    {"Disconnected_340", S(DisconnectedState), true, DISCONNECT_CODE, 340, "CIPPipePlumberVoiceCallWithNoDataConnectionState", KEPT, "PrvDisconnect"},
    {"Disconnected_Other", S(DisconnectedState), true, DISCONNECT_CODE, 7177, "CIPPipePlumberIncrementalRetryState", KEPT, "Disengage(277)"},
    {"Disconnected_NoRequests", S(DisconnectedState), false, DISCONNECT_CODE, 305, "CIPPipePlumberDisconnectedState", KEPT, nullptr},
    {"Disconnected_DataClosed", S(DisconnectedState), true, DATA_CLOSED, 0, "CIPPipePlumberQuickRetryState", EITHER, "Disengage(277)"},
    {"Disconnected_DataClosedNoRequests", S(DisconnectedState), false, DATA_CLOSED, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"Disconnected_PipeDown", S(DisconnectedState), true, PIPE_DOWN, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"Network_305", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 305, "CIPPipePlumberVoiceCallWithDataConnectionState", CLEARED, nullptr},
    {"Network_309", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 309, "CIPPipePlumberPhoneOffState", KEPT, nullptr},
    {"Network_318", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 318, "CIPPipePlumberNoCoverageWithNoDataConnectionState", CLEARED, nullptr},
    {"Network_340", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 340, "CIPPipePlumberVoiceCallWithNoDataConnectionState", CLEARED, nullptr},
    {"Network_Other", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 341, "CIPPipePlumberQuickRetryState", CLEARED, "Disengage(277)"},
    {"Network_Protocol", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 0x1C00, "CIPPipePlumberIncrementalRetryState", CLEARED, nullptr},
    {"Phone_Protocol", S(ConnectedViaPhoneState), true, DISCONNECT_CODE, 0x1C09, "CIPPipePlumberIncrementalRetryState", CLEARED, nullptr},
    {"Network_Refused", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 0x0E03, "CIPPipePlumberConnectedViaNetworkState", KEPT, "PrvDisconnect"},
    {"Network_Offline", S(ConnectedViaNetworkState), true, DISCONNECT_CODE, 0x0E22, "CIPPipePlumberQuickRetryState", CLEARED, nullptr},
    {"Network_NoRequests", S(ConnectedViaNetworkState), false, DISCONNECT_CODE, 341, "CIPPipePlumberDisconnectedState", KEPT, nullptr},
    {"Network_DataClosed", S(ConnectedViaNetworkState), true, DATA_CLOSED, 0, "CIPPipePlumberIncrementalRetryState", EITHER, nullptr},
    {"Network_DataClosedNoRequests", S(ConnectedViaNetworkState), false, DATA_CLOSED, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"Network_PipeDown", S(ConnectedViaNetworkState), true, PIPE_DOWN, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"Cradle_Other", S(ConnectedViaCradleState), true, DISCONNECT_CODE, 341, "CIPPipePlumberQuickRetryState", CLEARED, nullptr},
    {"Phone_Off", S(ConnectedViaPhoneState), true, PHONE_FLAGS, 0x08, "CIPPipePlumberPhoneOffState", EITHER, nullptr},
    {"Phone_CoverageLost", S(ConnectedViaPhoneState), true, PHONE_FLAGS, 0x20, "CIPPipePlumberConnectedViaPhoneWithNoCoverageState", EITHER, "ValveClosed"},
    {"Phone_CallStarted", S(ConnectedViaPhoneState), true, PHONE_FLAGS, 0x40, "CIPPipePlumberConnectedViaPhoneWithVoiceCallState", EITHER, "ValveClosed"},
    {"Phone_OffAndLost", S(ConnectedViaPhoneState), true, PHONE_FLAGS, 0x28, "CIPPipePlumberPhoneOffState", EITHER, nullptr},
    {"Phone_318", S(ConnectedViaPhoneState), true, DISCONNECT_CODE, 318, "CIPPipePlumberConnectedViaPhoneWithNoCoverageState", CLEARED, nullptr},
    {"Phone_309", S(ConnectedViaPhoneState), true, DISCONNECT_CODE, 309, "CIPPipePlumberPhoneOffState", KEPT, nullptr},
    {"Phone_Other", S(ConnectedViaPhoneState), true, DISCONNECT_CODE, 0x0E03, "CIPPipePlumberQuickRetryState", CLEARED, nullptr},
    {"NoCoverage_Back", S(ConnectedViaPhoneWithNoCoverageState), true, PHONE_FLAGS, 0x10, "CIPPipePlumberConnectedViaPhoneState", EITHER, "Loopback(hey)"},
    {"NoCoverage_Off", S(ConnectedViaPhoneWithNoCoverageState), true, PHONE_FLAGS, 0x08, "CIPPipePlumberPhoneOffState", EITHER, "ValveOpen"},
    {"NoCoverage_318", S(ConnectedViaPhoneWithNoCoverageState), true, DISCONNECT_CODE, 318, "CIPPipePlumberConnectedViaPhoneWithNoCoverageState", CLEARED, nullptr},
    {"NoCoverage_305", S(ConnectedViaPhoneWithNoCoverageState), true, DISCONNECT_CODE, 305, "CIPPipePlumberVoiceCallWithDataConnectionState", CLEARED, nullptr},
    {"NoCoverage_PipeDown", S(ConnectedViaPhoneWithNoCoverageState), true, PIPE_DOWN, 0, "CIPPipePlumberNoCoverageWithDataConnectionState", EITHER, "Disengage(318)"},
    {"VoiceCall_Ended", S(ConnectedViaPhoneWithVoiceCallState), true, PHONE_FLAGS, 0x80, "CIPPipePlumberConnectedViaPhoneState", EITHER, "Loopback(hey)"},
    {"VoiceCall_Lost", S(ConnectedViaPhoneWithVoiceCallState), true, PHONE_FLAGS, 0x20, "CIPPipePlumberConnectedViaPhoneWithNoCoverageState", EITHER, nullptr},
    {"VoiceCall_305", S(ConnectedViaPhoneWithVoiceCallState), true, DISCONNECT_CODE, 305, "CIPPipePlumberConnectedViaPhoneWithVoiceCallState", CLEARED, nullptr},
    {"VoiceCall_340", S(ConnectedViaPhoneWithVoiceCallState), true, DISCONNECT_CODE, 340, "CIPPipePlumberConnectedViaPhoneWithVoiceCallState", CLEARED, nullptr},
    {"VoiceCall_318", S(ConnectedViaPhoneWithVoiceCallState), true, DISCONNECT_CODE, 318, "CIPPipePlumberConnectedViaPhoneWithNoCoverageState", CLEARED, nullptr},
    {"VoiceCall_PipeDown", S(ConnectedViaPhoneWithVoiceCallState), true, PIPE_DOWN, 0, "CIPPipePlumberVoiceCallWithDataConnectionState", EITHER, nullptr},
    {"Quick_318", S(QuickRetryState), true, DISCONNECT_CODE, 318, "CIPPipePlumberNoCoverageWithDataConnectionState", CLEARED, nullptr},
    {"Quick_309", S(QuickRetryState), true, DISCONNECT_CODE, 309, "CIPPipePlumberPhoneOffState", KEPT, nullptr},
    {"Quick_Other", S(QuickRetryState), true, DISCONNECT_CODE, 341, "CIPPipePlumberQuickRetryState", KEPT, "Disengage(341)"},
    {"Quick_DataClosed", S(QuickRetryState), true, DATA_CLOSED, 0, "CIPPipePlumberIncrementalRetryState", EITHER, nullptr},
    {"Quick_DataClosedNoRequests", S(QuickRetryState), false, DATA_CLOSED, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"Quick_PipeDownNoRequests", S(QuickRetryState), false, PIPE_DOWN, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"Incremental_340", S(IncrementalRetryState), true, DISCONNECT_CODE, 340, "CIPPipePlumberVoiceCallWithNoDataConnectionState", CLEARED, nullptr},
    {"Incremental_DataClosedNoRequests", S(IncrementalRetryState), false, DATA_CLOSED, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
    {"CoverageData_Back", S(NoCoverageWithDataConnectionState), true, PHONE_FLAGS, 0x10, "CIPPipePlumberQuickRetryState", EITHER, nullptr},
    {"CoverageData_BackAndOff", S(NoCoverageWithDataConnectionState), true, PHONE_FLAGS, 0x18, "CIPPipePlumberPhoneOffState", EITHER, nullptr},
    {"CoverageData_BackWithMore", S(NoCoverageWithDataConnectionState), true, PHONE_FLAGS, 0x30, "CIPPipePlumberNoCoverageWithDataConnectionState", EITHER, nullptr},
    {"CoverageData_318", S(NoCoverageWithDataConnectionState), true, DISCONNECT_CODE, 318, "CIPPipePlumberNoCoverageWithDataConnectionState", KEPT, nullptr},
    {"CoverageData_Other", S(NoCoverageWithDataConnectionState), true, DISCONNECT_CODE, 341, "CIPPipePlumberNoCoverageWithNoDataConnectionState", KEPT, nullptr},
    {"CoverageData_DataClosed", S(NoCoverageWithDataConnectionState), true, DATA_CLOSED, 0, "CIPPipePlumberNoCoverageWithNoDataConnectionState", EITHER, nullptr},
    {"CoverageNoData_Back", S(NoCoverageWithNoDataConnectionState), true, PHONE_FLAGS, 0x10, "CIPPipePlumberQuickRetryState", EITHER, nullptr},
    {"CoverageNoData_Off", S(NoCoverageWithNoDataConnectionState), true, PHONE_FLAGS, 0x08, "CIPPipePlumberPhoneOffState", EITHER, nullptr},
    {"CoverageNoData_Code", S(NoCoverageWithNoDataConnectionState), true, DISCONNECT_CODE, 341, "CIPPipePlumberNoCoverageWithNoDataConnectionState", KEPT, nullptr},
    {"PhoneOff_Code", S(PhoneOffState), true, DISCONNECT_CODE, 341, "CIPPipePlumberPhoneOffState", KEPT, nullptr},
    {"PhoneOff_DataClosed", S(PhoneOffState), true, DATA_CLOSED, 0, "CIPPipePlumberPhoneOffState", EITHER, nullptr},
    {"VoiceData_Off", S(VoiceCallWithDataConnectionState), true, PHONE_FLAGS, 0x08, "CIPPipePlumberPhoneOffState", EITHER, nullptr},
    {"VoiceData_Lost", S(VoiceCallWithDataConnectionState), true, PHONE_FLAGS, 0x20, "CIPPipePlumberNoCoverageWithDataConnectionState", EITHER, nullptr},
    {"VoiceData_Ended", S(VoiceCallWithDataConnectionState), true, PHONE_FLAGS, 0x80, "CIPPipePlumberQuickRetryState", EITHER, nullptr},
    {"VoiceData_DataClosed", S(VoiceCallWithDataConnectionState), true, DATA_CLOSED, 0, "CIPPipePlumberVoiceCallWithNoDataConnectionState", EITHER, nullptr},
    {"VoiceNoData_Lost", S(VoiceCallWithNoDataConnectionState), true, PHONE_FLAGS, 0x20, "CIPPipePlumberNoCoverageWithNoDataConnectionState", EITHER, nullptr},
    {"VoiceNoData_Ended", S(VoiceCallWithNoDataConnectionState), true, PHONE_FLAGS, 0x80, "CIPPipePlumberQuickRetryState", EITHER, nullptr},
    {"VoiceNoData_DataClosed", S(VoiceCallWithNoDataConnectionState), true, DATA_CLOSED, 0, "CIPPipePlumberQuickRetryState", EITHER, nullptr},
    {"VoiceNoData_PipeDown", S(VoiceCallWithNoDataConnectionState), true, PIPE_DOWN, 0, "CIPPipePlumberDisconnectedState", EITHER, nullptr},
};
#undef S

class TransitionTest : public PlumberTest, public testing::WithParamInterface<Transition> {};

TEST_P(TransitionTest, FollowsTheTable)
{
    const Transition& t = GetParam();
    Enter(t.state());
    // Set after Enter, so the entry actions ran with the requests left on by default and just the
    // event itself sees the row's value.
    m_Adapter->m_Requests = t.requests;
    DSRESULT code = 0;
    switch (t.event) {
    case PHONE_FLAGS:
        Phone(static_cast<unsigned long>(t.value));
        break;
    case DISCONNECT_CODE:
        code = Code(static_cast<DSRESULT>(t.value));
        break;
    case DATA_CLOSED:
        DataConnectionClosed();
        break;
    case PIPE_DOWN:
        // Reason 0 makes this a plain end of the connection, with no code for the plumber to hold
        // and act on later.
        PipeDisconnected(0);
        break;
    }
    EXPECT_EQ(State(), t.to);
    if (t.cleared == CLEARED) {
        EXPECT_EQ(code, 0);
    } else if (t.cleared == KEPT) {
        EXPECT_EQ(code, static_cast<DSRESULT>(t.value));
    }
    // The call has to be among those made, not the sole one. Enter has wiped the calls of the
    // entry, so a match comes from the transition itself.
    if (t.call) {
        EXPECT_TRUE(m_Adapter->Called(t.call)) << testing::PrintToString(m_Adapter->m_Calls);
    }
}

// The row's first field becomes part of the test name, so it must be unique in the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TransitionTest, testing::ValuesIn(kTransitions),
                         [](const testing::TestParamInfo<Transition>& info) { return std::string(info.param.from); });

TEST_F(PlumberTest, ANewPlumberIsDisconnectedAndChoosesTheConnectedStateByBearer)
{
    EXPECT_EQ(State(), "CIPPipePlumberDisconnectedState");
    // Notice 32 from the pipe is the sign-on. The state is chosen at that moment from the bearer
    // told last: none yet gives the network state, GPRS the phone state and 0x100 the cradle
    // state.
    m_Plumber->Update(nullptr, 32, OBSERVER_IPPIPE, 0);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaNetworkState");
    DataConnectionOpened(DATACONNECTION_BEARER_GPRS);
    m_Plumber->Update(nullptr, 32, OBSERVER_IPPIPE, 0);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaPhoneState");
    DataConnectionOpened(0x100);
    m_Plumber->Update(nullptr, 32, OBSERVER_IPPIPE, 0);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaCradleState");
}

TEST_F(PlumberTest, QuickRetryDisengagesAndItsFirstAlarmAsksForAPartialReconnect)
{
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // The code comes back as 0: the plumber takes the failure on itself and will retry, so the
    // caller has nothing left to handle.
    EXPECT_EQ(Code(341), 0);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
    // The transport's own notice of that close is not a new failure.
    EXPECT_EQ(m_Adapter->m_Calls, (std::vector<std::string>{"Disengage(277)"}));
    EXPECT_EQ(m_Heard->m_Retries, std::vector<uint32_t>{0});
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 1);
    // The quick retry is due after one second. From then on m_RetryPending marks an attempt under
    // way, and that mark is what makes the next code count as the failure of the retry.
    Advance(1);
    EXPECT_TRUE(m_Plumber->m_RetryPending);
    EXPECT_TRUE(m_Adapter->Called("PartialReconnect(plumber)"));
    // The attempt fails: on to the incremental retries.
    EXPECT_EQ(Code(341), 341);
    EXPECT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 60);
}

TEST_F(PlumberTest, ARetryAlarmWhileThePipeConnectsOnlyRearms)
{
    Enter(CIPPipePlumberQuickRetryState::GetInstance());
    // An attempt is already being made by the pipe, so the alarm must not start a second one. It
    // is set again for another second and no retry counts as pending.
    m_Adapter->m_Connecting = true;
    Advance(1);
    EXPECT_FALSE(m_Plumber->m_RetryPending);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 1);
}

TEST_F(PlumberTest, IncrementalRetriesWaitLongerUpToTheSecondSetting)
{
    std::vector<uint32_t> waits;
    for (int i = 0; i < 7; ++i)
        waits.push_back(m_Plumber->NextIncrementalRetry());
    // The numbers are minutes, so the last wait of 60 is the alarm of 3600 seconds below. Plain
    // doubling would give 16 and 32 for the fifth and sixth; the two retry settings turn those
    // into 15 and 60.
    EXPECT_EQ(waits, (std::vector<uint32_t>{1, 2, 4, 8, 15, 60, 60}));
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 3600);
    // The count announced is the one before the step: the first wait goes out as retry 0.
    EXPECT_EQ(m_Heard->m_Retries, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(PlumberTest, IncrementalRetriesEnteredFromQuickRetryKeepTheCount)
{
    Enter(CIPPipePlumberQuickRetryState::GetInstance());
    // The wait is taken from the count before it is raised: 3 gives 2 to the power of 3, or 8
    // minutes, and the count becomes 4.
    m_Plumber->m_RetryCount = 3;
    m_Plumber->SetState(CIPPipePlumberIncrementalRetryState::GetInstance());
    EXPECT_EQ(m_Plumber->m_RetryCount, 4);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 8 * 60);
    // Long waits drop the data connection too.
    EXPECT_TRUE(m_Adapter->Called("PrvDisconnect"));

    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    // From the disconnected state the back-off starts afresh, whatever count was left behind: the
    // 3 is dropped and the count after entry is 1. That short first wait merely disengages the
    // transport, where the 8 minutes above also dropped the data connection.
    m_Plumber->m_RetryCount = 3;
    m_Plumber->SetState(CIPPipePlumberIncrementalRetryState::GetInstance());
    EXPECT_EQ(m_Plumber->m_RetryCount, 1);
    EXPECT_TRUE(m_Adapter->Called("Disengage(277)"));
}

// A gateway that signs on and then answers garbage: each such connection in
// a row waits longer for its retry, whether the error comes while signed on
// or just after the pipe has told its end (with the reconnect that end asked
// for cancelled); a connection lost for another reason is retried at once
// and starts the back-off afresh.
TEST_F(PlumberTest, ProtocolErrorsAfterSignOnFollowTheBackOff)
{
    m_Adapter->m_Requests = true;
    std::vector<long> waits;
    for (int i = 0; i < 4; ++i) {
        Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
        // In rounds 1 and 3 the pipe reports its end before the error arrives, so the plumber is
        // already disconnected and has asked for a reconnect. The count of protocol errors has to
        // survive that detour.
        if (i % 2 == 1) {
            PipeDisconnected(0);
            EXPECT_EQ(State(), "CIPPipePlumberDisconnectedState");
            m_Plumber->Reconnect();
            EXPECT_TRUE(m_Adapter->Called("Reconnect"));
        }
        Code(IPPIPE_INVALIDHEADER);
        EXPECT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
        // In the odd rounds the reconnect just asked for has to be called off, so the connection
        // is dropped altogether. Rounds 0 and 2, with waits of 1 and 4 minutes, make no such call.
        EXPECT_EQ(m_Adapter->Called("PrvDisconnect"), i % 2 == 1 || i == 3) << i;
        waits.push_back(AlarmIn(CIPPipePlumber::TIMER_RETRY));
    }
    EXPECT_EQ(waits, (std::vector<long>{60, 120, 240, 480}));

    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // A time-out is no protocol error: it gets a quick retry and ends the row. The next protocol
    // error therefore waits 60 seconds again and not the 900 that would have followed 480.
    Code(SOCKET_TIMEOUT);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    Code(IPPIPE_PROTOCOL);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 60);
}

TEST_F(PlumberTest, ANewPasswordInIncrementalRetryTriesAtOnce)
{
    Enter(CIPPipePlumberIncrementalRetryState::GetInstance());
    CMGString<char> password("new");
    // Setting 0x42600070 holds the password. A new value may cure the failed sign-on, so the long
    // wait is given up for the quick retry, and the change is also passed on to the pipe.
    m_Settings.SetSetting(0x42600070, &password);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
    EXPECT_TRUE(m_Adapter->Called("SettingChange(" + std::to_string(0x42600070) + ")"));
}

// The pipe clears the entered password once signed on; that is no new
// password and must not drop the connection just made.
TEST_F(PlumberTest, AClearedPasswordInIncrementalRetryChangesNothing)
{
    Enter(CIPPipePlumberIncrementalRetryState::GetInstance());
    // The null overload has to be named by the cast. It clears the setting, and the plumber must
    // tell that apart from a new value although both arrive as a change of the same setting.
    m_Settings.SetSetting(0x42600070, static_cast<CMGString<char>*>(nullptr));
    EXPECT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
    EXPECT_FALSE(m_Adapter->Called("Disengage(277)"));
}

struct BackOffCase {
    int count;
    bool huge;  // second setting 0xFFFFFFFF, else 0
};

class BackOffTest : public PlumberTest, public testing::WithParamInterface<BackOffCase> {};

// Doubling never wraps into a short or negative wait: it stops at a day.
TEST_P(BackOffTest, LongRunsStayAtTheCap)
{
    // Both retry settings are taken out of play: 0 sets no limit, and 0xFFFFFFFF is a limit far
    // above any wait. What holds the result down must then be the plumber's own cap.
    m_Settings.SetSetting(0x41000004, 0u);
    m_Settings.SetSetting(0x41000005, GetParam().huge ? 0xFFFFFFFFu : 0u);
    m_Plumber->m_RetryCount = GetParam().count;
    // The cap is 1440 minutes, and 1440 times 60 gives the 86400 seconds of the alarm.
    EXPECT_EQ(m_Plumber->ScheduleIncrementalRetry(), 1440u);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 86400);
}

// Count 11 is the first that needs the cap, as 2 to the power of 10 is 1024 minutes and still
// below 1440, while the next is 2048. Counts 30 to 32 lie around the width of a 32-bit number,
// where a plain shift would turn negative or be undefined, and 40 and 1000 lie well beyond it.
INSTANTIATE_TEST_SUITE_P(Counts, BackOffTest,
                         testing::Values(BackOffCase{11, false}, BackOffCase{30, false}, BackOffCase{31, false},
                                         BackOffCase{32, false}, BackOffCase{40, false}, BackOffCase{30, true},
                                         BackOffCase{31, true}, BackOffCase{32, true}, BackOffCase{40, true},
                                         BackOffCase{1000, true}));

TEST_F(PlumberTest, ZeroRetrySettingsDoubleEveryWait)
{
    m_Settings.SetSetting(0x41000004, 0u);
    m_Settings.SetSetting(0x41000005, 0u);
    std::vector<uint32_t> waits;
    for (int i = 0; i < 5; ++i)
        waits.push_back(m_Plumber->NextIncrementalRetry());
    // With both settings 0 the fifth wait is 16 and not 15: zero means no limit from the settings,
    // not a wait of zero.
    EXPECT_EQ(waits, (std::vector<uint32_t>{1, 2, 4, 8, 16}));
}

TEST_F(PlumberTest, PingTimersByConnectionKind)
{
    // HTTP: a read time-out of ping + 60 seconds and a scheduled ping.
    ConnectedVia(PIPE_KIND_HTTP);
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    long ping = m_Plumber->GetPingStatus().GetPingSeconds();
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_READ_PING), ping + 60);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PING), ping);
    // One ping interval passes: the ping is sent and its alarm is set anew. The read time-out is
    // not moved by sending, so 60 of its seconds are left at this point.
    Advance(ping);
    EXPECT_TRUE(m_Adapter->Called("Ping"));
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PING), ping);
    // Data keeps the read time-out away.
    m_Plumber->Update(nullptr, PIPE_DATAAVAILABLE, OBSERVER_PIPE, 0);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_READ_PING), ping + 60);

    // Raw TCP: only the read time-out runs.
    m_Plumber->SetState(CIPPipePlumberDisconnectedState::GetInstance());
    // Leaving the connected state has to take the ping alarm along, or it would go off in a state
    // that has nothing to ping.
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PING), -1);
    ConnectedVia(PIPE_KIND_TCP);
    m_Plumber->SetState(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_READ_PING), ping + 60);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PING), -1);
    m_Adapter->m_Calls.clear();
    // Even a heartbeat brings no ping over raw TCP; the same write over HTTPS does in the next
    // test.
    m_System.SetSetting(CIPPipePlumber::kHeartbeatSetting, 1000u);
    EXPECT_FALSE(m_Adapter->Called("Ping"));
}

TEST_F(PlumberTest, AHeartbeatPacesThePingsInsteadOfAnAlarm)
{
    ConnectedVia(PIPE_KIND_HTTPS);
    // With a heartbeat value present before the connected state is entered, the plumber leaves the
    // timing of pings to the heartbeat and sets no ping alarm of its own.
    m_System.SetSetting(CIPPipePlumber::kHeartbeatSetting, 1000u);
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // Enter has just wiped the interval announced on the first entry, so the state is left and
    // entered once more. That leaves exactly one announcement to compare.
    m_Plumber->SetState(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    long ping = m_Plumber->GetPingStatus().GetPingSeconds();
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PING), -1);
    EXPECT_EQ(m_Heard->m_PingSeconds, std::vector<unsigned long>{static_cast<unsigned long>(ping)});
    // Every heartbeat asks for a ping now.
    m_Adapter->m_Calls.clear();
    m_System.SetSetting(CIPPipePlumber::kHeartbeatSetting, 2000u);
    EXPECT_TRUE(m_Adapter->Called("Ping"));
}

// Away from a connection that is up the heartbeat pings nothing, and a step
// of the pipe that fails while a retry waits (as such a ping did) leaves the
// retry where the back-off put it. Before, each heartbeat sent a ping that
// failed and each failure put the retry off by the back-off again: with a
// heartbeat every second the reconnect never came.
TEST_F(PlumberTest, WhileARetryWaitsNothingPutsItOff)
{
    ConnectedVia(PIPE_KIND_HTTPS);
    m_System.SetSetting(CIPPipePlumber::kHeartbeatSetting, 1000u);
    Enter(CIPPipePlumberIncrementalRetryState::GetInstance());
    // A first incremental wait, 60 seconds, so the loop below takes 59 steps and stops one second
    // short of the alarm.
    long wait = AlarmIn(CIPPipePlumber::TIMER_RETRY);
    ASSERT_GT(wait, 1);
    for (long second = 1; second < wait; ++second) {
        Advance(1);
        m_System.SetSetting(CIPPipePlumber::kHeartbeatSetting, static_cast<uint32_t>(1000 + second));
        ASSERT_FALSE(m_Adapter->Called("Ping")) << second;
        // The failed step reaches the plumber while no attempt is pending. It must neither restart
        // the wait nor lengthen it, so the time left falls by exactly one second in each round.
        Code(SYSTEM_UNAUTHENTICATED);
        ASSERT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), wait - second) << second;
    }
    Advance(1);
    EXPECT_TRUE(m_Adapter->Called("PartialReconnect(plumber)"));
}

// A gateway out of reach, and the link goes down and comes up meanwhile:
// the pipe connects over the new link at once, wherever the back-off stood
// (waiting in quick retry, which the link's loss turns into the incremental
// back-off, or well into the incremental waits). Once that attempt fails,
// the back-off goes on from where it was: its next try stays due when it
// was, the step not lengthened.
class LinkCycleTest : public PlumberTest, public testing::WithParamInterface<int> {};

TEST_P(LinkCycleTest, ALinkThatComesBackIsTriedAtOnce)
{
    const int failedAttempts = GetParam();
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // The gateway goes: quick retry, then each attempt fails to connect.
    Code(SOCKET_SERVERCLOSED);
    ASSERT_EQ(State(), "CIPPipePlumberQuickRetryState");
    for (int attempt = 0; attempt < failedAttempts; ++attempt) {
        // The wait is read from the alarm each time, since it differs from step to step: one
        // second in quick retry, then the growing incremental ones.
        long wait = AlarmIn(CIPPipePlumber::TIMER_RETRY);
        ASSERT_GT(wait, 0) << attempt;
        Advance(wait);
        ASSERT_TRUE(m_Plumber->m_RetryPending) << attempt;
        Code(SOCKET_CANNOTCONNECT);
    }
    const long before = AlarmIn(CIPPipePlumber::TIMER_RETRY);

    // The parameter 0 case is still in quick retry here and is moved to the incremental back-off
    // by the lost link. The retry's due time is read after this, so it is that state's alarm that
    // must later be found unchanged.
    DataConnectionClosed();
    ASSERT_NE(State(), "CIPPipePlumberDisconnectedState");
    const long due = AlarmIn(CIPPipePlumber::TIMER_RETRY);
    ASSERT_GT(due, 1) << "the link's loss alone brought the retry forward";
    const int count = m_Plumber->m_RetryCount;
    m_Adapter->m_Calls.clear();
    DataConnectionOpened(DATACONNECTION_BEARER_OTHER);
    // The attempt over the new link is asked for as a plain connect and not as a retry, so
    // m_RetryPending stays false. That is how its failure can be told from a retry's and leaves
    // the count alone.
    EXPECT_TRUE(m_Adapter->Called("Connect"));
    EXPECT_FALSE(m_Plumber->m_RetryPending);

    // The link came, the gateway still does not answer: the back-off waits.
    Code(SOCKET_CANNOTCONNECT);
    EXPECT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
    // No time passes between reading the due time and here, so the seconds must be equal and not
    // just close.
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), due) << "was due in " << before << " s before the link went";
    EXPECT_EQ(m_Plumber->m_RetryCount, count);
}

// Tries that connect requests ask for, while they fail, start at least the
// floor apart: one asked for within it waits for its end, whatever the
// state, and the alarm that ends it asks the pipe to connect, which is no
// retry of the back-off's. A try that signed on, or that its caller let go,
// holds nothing back.
TEST_F(PlumberTest, RequestsTriesStartAtLeastTheFloorApart)
{
    const long floor = static_cast<long>(CIPPipePlumber::kTryFloorSeconds);
    EXPECT_TRUE(m_Plumber->AdmitTry()) << "no try yet";
    for (CIPPipePlumberState* state :
         {CIPPipePlumberDisconnectedState::GetInstance(), CIPPipePlumberIncrementalRetryState::GetInstance()}) {
        Enter(state);
        // This is -1 in the disconnected state, which has no retry alarm, and 60 in the
        // incremental one. Both are needed at the end to show that the floor leaves the back-off's
        // own alarm untouched.
        const long retry = AlarmIn(CIPPipePlumber::TIMER_RETRY);
        // The floor is counted from the start of a try, not from its failure.
        m_Plumber->TryBegins();
        Advance(3);
        EXPECT_FALSE(m_Plumber->AdmitTry());
        EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_TRY), floor - 3);
        // Asked again meanwhile: the same alarm.
        Advance(1);
        EXPECT_FALSE(m_Plumber->AdmitTry());
        EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_TRY), floor - 4);
        // The steps add up to the floor: 3 + 1 + (floor - 5) leaves one second, in which nothing
        // may be asked for yet, and the last second brings the connect.
        Advance(floor - 5);
        EXPECT_FALSE(m_Adapter->Called("Connect"));
        Advance(1);
        EXPECT_TRUE(m_Adapter->Called("Connect"));
        EXPECT_TRUE(m_Plumber->AdmitTry());
        EXPECT_FALSE(m_Plumber->m_RetryPending);
        EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), retry < 0 ? -1 : retry - floor);
    }
    m_Plumber->TryBegins();
    // A sign-on ends the floor, although no time has passed since the try began. TryLetGo below
    // does the same for a try its caller gave up.
    m_Plumber->Update(nullptr, 32, OBSERVER_IPPIPE, 0);
    EXPECT_TRUE(m_Plumber->AdmitTry());
    m_Plumber->TryBegins();
    m_Plumber->TryLetGo();
    EXPECT_TRUE(m_Plumber->AdmitTry());
}

// With 0 failed attempts the link is lost in quick retry, with 1 just after the move to the
// incremental back-off, and with 3 further into its growing waits.
INSTANTIATE_TEST_SUITE_P(FailedAttemptsBefore, LinkCycleTest, testing::Values(0, 1, 3));

// Requests held back by the floor join the next try, whoever makes it: a
// try the back-off's retry begins first leaves no alarm behind, which would
// ask the pipe for a new sign-on later, in the middle of the session that
// try opened or of the quick reconnect after it drops.
TEST_F(PlumberTest, ATryBegunMeanwhileTakesTheRequestsHeldBackByTheFloor)
{
    const long floor = static_cast<long>(CIPPipePlumber::kTryFloorSeconds);
    Enter(CIPPipePlumberIncrementalRetryState::GetInstance());
    m_Plumber->TryBegins();
    Advance(1);
    // The refusal is what sets the try alarm, for the rest of the floor. The second TryBegins has
    // to remove it; merely moving it would still bring the stray connect.
    EXPECT_FALSE(m_Plumber->AdmitTry());
    ASSERT_EQ(AlarmIn(CIPPipePlumber::TIMER_TRY), floor - 1);
    Advance(1);
    m_Plumber->TryBegins();
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_TRY), -1);
    m_Adapter->m_Calls.clear();
    Advance(floor);
    EXPECT_FALSE(m_Adapter->Called("Connect"));
}

// The retries' own attempt opens its link itself: that is no news, and the
// attempt is left to end.
TEST_F(PlumberTest, TheLinkOfARetrysOwnAttemptChangesNothing)
{
    Enter(CIPPipePlumberIncrementalRetryState::GetInstance());
    // Runs the retry alarm, so that the attempt is the back-off's own and is pending when the link
    // comes up.
    Advance(AlarmIn(CIPPipePlumber::TIMER_RETRY));
    ASSERT_TRUE(m_Plumber->m_RetryPending);
    m_Adapter->m_Connecting = true;
    m_Adapter->m_Calls.clear();
    DataConnectionOpened(DATACONNECTION_BEARER_OTHER);
    // No retry alarm runs while the attempt is pending; the next one is set when the attempt
    // fails. Asking for a connect here would start a second attempt beside the first.
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), -1);
    EXPECT_TRUE(m_Adapter->m_Calls.empty());
}

TEST_F(PlumberTest, AnUnansweredPingEndsInAPartialReconnect)
{
    ConnectedVia(PIPE_KIND_TCP);
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // Over raw TCP no ping is scheduled, so silence for ping + 60 seconds is the sole sign of a
    // dead connection. The plumber then logs it and asks for a partial reconnect.
    Advance(m_Plumber->GetPingStatus().GetPingSeconds() + 60);
    EXPECT_TRUE(m_Heard->Logged("Read Ping timeout"));
    EXPECT_TRUE(m_Adapter->Called("PartialReconnect(plumber)"));
}

TEST_F(PlumberTest, TheHeyLoopbackEndsOnItsAnswerOrAfterThirtySeconds)
{
    EXPECT_TRUE(m_Plumber->PerformConnectionTest());
    EXPECT_TRUE(m_Adapter->Called("Loopback(hey)"));
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_LOOPBACK), 30);

    // Any received frame moves the alarm; another answer leaves the test on.
    IPPipeReceivedMessage msg = {};
    msg.m_kind = IPPIPETAG_TST;
    unsigned char other[] = {'h', 'o', 'w'};
    CByteArray loop(other, 3, true);
    msg.m_msgdata.m_Test.m_loop = &loop;
    // Of the 30 seconds 20 have passed; the frame puts the alarm back to 30 and not to 10, because
    // any traffic shows that the connection lives. The test itself stays open, as the bytes are
    // not the "hey" that was sent.
    Advance(20);
    Received(msg);
    EXPECT_TRUE(m_Plumber->m_Testing);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_LOOPBACK), 30);

    unsigned char hey[] = {'h', 'e', 'y'};
    CByteArray answer(hey, 3, true);
    msg.m_msgdata.m_Test.m_loop = &answer;
    Received(msg);
    // The answer is recognised by its content: the array is a different object from the one sent.
    // The alarm goes with the test, so it cannot later report a time-out for a loopback that was
    // answered.
    EXPECT_FALSE(m_Plumber->m_Testing);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_LOOPBACK), -1);

    // Unanswered: a partial reconnect.
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    EXPECT_TRUE(m_Plumber->PerformConnectionTest());
    Advance(30);
    EXPECT_TRUE(m_Heard->Logged("Tst Loop timeout"));
    EXPECT_TRUE(m_Adapter->Called("PartialReconnect(plumber)"));
    EXPECT_FALSE(m_Plumber->m_Testing);

    // A loopback that cannot be sent starts no test.
    m_Adapter->m_LoopbackResult = IPPIPE_NOTTESTABLE;
    EXPECT_FALSE(m_Plumber->PerformConnectionTest());
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_LOOPBACK), -1);
}

TEST_F(PlumberTest, ACodeInAConnectedStateIsActedOnFourSecondsLater)
{
    ConnectedVia(PIPE_KIND_TCP);
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // The code is not acted on at once but kept in m_PendingDisconnectCode, and the read-ping
    // timer is borrowed to come back to it in 4 seconds. Once it is acted on, the held code is
    // reset to 0.
    TransportClosed(341);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaNetworkState");
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_READ_PING), 4);
    Advance(4);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
    EXPECT_EQ(m_Plumber->m_PendingDisconnectCode, 0);

    // A transition in between drops the held code.
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    // The pipe's notice with a code is held in the same way. The lost link then changes the state
    // before the 4 seconds are up, and the held code must go with it, or it would be taken for a
    // failure of the new state.
    PipeDisconnected(341);
    DataConnectionClosed();
    EXPECT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
    EXPECT_EQ(m_Plumber->m_PendingDisconnectCode, 0);
}

// Kept on purpose: the suspended states hold a code and never act on it.
TEST_F(PlumberTest, SuspendedStatesKeepTheirDisconnectCodes)
{
    Enter(CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance());
    TransportClosed(341);
    EXPECT_EQ(m_Plumber->m_PendingDisconnectCode, 341);
    // The 4 seconds after which a connected state would act pass here, and both the state and the
    // held code stay as they are.
    Advance(4);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaPhoneWithNoCoverageState");
    EXPECT_EQ(m_Plumber->m_PendingDisconnectCode, 341);
}

// Kept on purpose: a ping alarm left registered counts as a retry alarm.
// A suspended state holds a close with the read-ping alarm and leaves it
// armed on its way out.
TEST_F(PlumberTest, ALeftoverPingAlarmCountsAsARetryAlarm)
{
    Enter(CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance());
    TransportClosed(341);
    // This code is handled at once and moves the plumber to quick retry, while the read-ping alarm
    // from the held close is still running.
    EXPECT_EQ(Code(341), 0);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_READ_PING), 4);
    // The real retry alarm is taken away, so the leftover read-ping alarm is the one that can
    // start the attempt seen below.
    CTime::GetInstance()->RemoveTimeObserver(m_Plumber.Get(), CIPPipePlumber::TIMER_RETRY);
    m_Adapter->m_Calls.clear();
    Advance(4);
    EXPECT_TRUE(m_Plumber->m_RetryPending);
    EXPECT_TRUE(m_Adapter->Called("PartialReconnect(plumber)"));
}

// Kept on purpose: the phone-off state arms no alarm when entered.
TEST_F(PlumberTest, PhoneOffArmsNoAlarmUntilAClockChange)
{
    Enter(CIPPipePlumberPhoneOffState::GetInstance());
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PHONE_OFF), -1);
    // The notice of a clock change is what sets the alarm, for 5 seconds. When it runs out, the
    // plumber leaves the phone-off state for a quick retry without any word from the phone.
    Reschedule(CIPPipePlumber::TIMER_PHONE_OFF);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_PHONE_OFF), 5);
    Advance(5);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
}

TEST_F(PlumberTest, PhoneOnLeavesPhoneOffByWhatThePhoneSays)
{
    // With a cell, 1 or 2, the plumber retries at once. With none it waits for coverage, and the
    // connectivity value 1 or 2 decides between the states with and without a data connection. A
    // pipe already connecting comes before both: the plumber then goes to the disconnected state
    // and leaves the attempt alone.
    struct Case {
        int cell;
        int connectivity;
        bool connecting;
        const char* to;
    } cases[] = {
        {1, 0, false, "CIPPipePlumberQuickRetryState"},
        {2, 0, false, "CIPPipePlumberQuickRetryState"},
        {0, 1, false, "CIPPipePlumberNoCoverageWithDataConnectionState"},
        {0, 2, false, "CIPPipePlumberNoCoverageWithNoDataConnectionState"},
        {1, 1, true, "CIPPipePlumberDisconnectedState"},
    };
    for (const Case& c : cases) {
        Enter(CIPPipePlumberPhoneOffState::GetInstance());
        m_Phone.m_CellInfo = c.cell;
        m_Phone.m_Connectivity = c.connectivity;
        m_Adapter->m_Connecting = c.connecting;
        // Flag 0x01 alone does not end the state; the next call adds 0x04, and that does. The
        // phone's values are set before either, since the plumber asks for them when the flag
        // arrives.
        Phone(0x01);
        EXPECT_EQ(State(), "CIPPipePlumberPhoneOffState");
        Phone(0x05);
        EXPECT_EQ(State(), c.to) << c.cell << c.connectivity;
    }
    // A network bearer coming up ends it too; a phone bearer does not.
    m_Adapter->m_Connecting = false;
    Enter(CIPPipePlumberPhoneOffState::GetInstance());
    DataConnectionOpened(DATACONNECTION_BEARER_GPRS);
    EXPECT_EQ(State(), "CIPPipePlumberPhoneOffState");
    DataConnectionOpened(DATACONNECTION_BEARER_OTHER);
    EXPECT_EQ(State(), "CIPPipePlumberQuickRetryState");
}

TEST_F(PlumberTest, ACallOnANetworkCarryingBothIsNotWatched)
{
    // Technology 1 is a network that carries a call and data together, so the start of a call is
    // no reason to suspend the connection. With 0 the same flag suspends it.
    m_Phone.m_Technology = 1;
    Enter(CIPPipePlumberConnectedViaPhoneState::GetInstance());
    Phone(0x40);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaPhoneState");
    m_Phone.m_Technology = 0;
    // The phone state is entered anew after the change of technology. Setting it while it is
    // current would do nothing, so the plumber is taken through the disconnected state.
    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberConnectedViaPhoneState::GetInstance());
    Phone(0x40);
    EXPECT_EQ(State(), "CIPPipePlumberConnectedViaPhoneWithVoiceCallState");
}

TEST_F(PlumberTest, ConnectBlockersByState)
{
    // The blocker is the code a connect would fail with in that state, and 0 where it may go
    // ahead. Both states without coverage give 318, while a voice call gives 305 with a data
    // connection and 340 without one.
    struct Case {
        CIPPipePlumberState* (*state)();
        DSRESULT blocker;
    } cases[] = {
        {&CIPPipePlumberDisconnectedState::GetInstance, 0},
        {&CIPPipePlumberQuickRetryState::GetInstance, 0},
        {&CIPPipePlumberPhoneOffState::GetInstance, 0},
        {&CIPPipePlumberNoCoverageWithDataConnectionState::GetInstance, 318},
        {&CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance, 318},
        {&CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance, 305},
        {&CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance, 340},
    };
    for (const auto& c : cases) {
        Enter(c.state());
        EXPECT_EQ(m_Plumber->GetConnectBlocker(), c.blocker) << State();
    }
}

TEST_F(PlumberTest, ReconnectRequestsByState)
{
    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->Reconnect();
    EXPECT_TRUE(m_Adapter->Called("Reconnect"));
    // Without connect requests nobody wants the connection, so the disconnected state logs its
    // refusal and does not ask the pipe.
    m_Adapter->m_Requests = false;
    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->Reconnect();
    EXPECT_FALSE(m_Adapter->Called("Reconnect"));
    EXPECT_TRUE(m_Heard->Logged("CIPPipePlumberDisconnectedState will not perform reconnect"));
    m_Adapter->m_Requests = true;
    // A suspended state refuses even though requests are back on: during the call a reconnect
    // would have no network to use.
    Enter(CIPPipePlumberConnectedViaPhoneWithVoiceCallState::GetInstance());
    m_Plumber->Reconnect();
    EXPECT_FALSE(m_Adapter->Called("Reconnect"));
    // Retrying, only the retry alarm reconnects (below).
    Enter(CIPPipePlumberIncrementalRetryState::GetInstance());
    m_Plumber->Reconnect();
    EXPECT_FALSE(m_Adapter->Called("Reconnect"));
}

// A gateway that answers every connection with a malformed frame: the pipe
// asks for a reconnect as it drops the connection, then reports the
// protocol error. Each attempt waits for its retry alarm, the waits grow.
TEST_F(PlumberTest, AProtocolErrorAtEveryAttemptFollowsTheBackOff)
{
    // With this flag the adapter calls the plumber back for each partial request, as the pipe
    // does. The retry alarm thus shows as a "Reconnect" call, which is what the test counts.
    m_Adapter->m_TellPlumber = true;
    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    DSRESULT first = IPPIPE_PROTOCOL;
    m_Plumber->HandleWorkError(first);
    ASSERT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
    std::vector<long> waits;
    int reconnects = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        long wait = AlarmIn(CIPPipePlumber::TIMER_RETRY);
        waits.push_back(wait);
        m_Adapter->m_Calls.clear();
        Advance(wait);
        // Adds 1 when the alarm led to a reconnect, so 6 attempts have to give exactly 6.
        reconnects += m_Adapter->Called("Reconnect");
        // The attempt's connection fails with the error.
        m_Adapter->m_Calls.clear();
        // The dying attempt asks for a new connection before its error is reported. If this were
        // granted, the pipe would reconnect at once each time and the growing waits would never be
        // used.
        m_Plumber->Reconnect();
        EXPECT_FALSE(m_Adapter->Called("Reconnect")) << attempt;
        EXPECT_GT(AlarmIn(CIPPipePlumber::TIMER_RETRY), 0) << attempt;
        DSRESULT code = IPPIPE_PROTOCOL;
        m_Plumber->HandleWorkError(code);
        EXPECT_FALSE(m_Adapter->Called("Reconnect")) << attempt;
        EXPECT_EQ(State(), "CIPPipePlumberIncrementalRetryState");
    }
    EXPECT_EQ(reconnects, 6);
    // In minutes these are 1, 2, 4, 8, 15 and 60, the same steps as NextIncrementalRetry gives
    // with the default settings.
    EXPECT_EQ(waits, (std::vector<long>{60, 120, 240, 480, 900, 3600}));
}

// A gateway that ends every attempt before sign-on without a failure code:
// the attempt asks for a new connection (an answer asking for one) and the
// transport reports a plain close, reason 0. One reconnect may go at once;
// after it the attempts follow the back-off, each wait longer, on the test
// clock. Before, every such attempt reconnected at once.
TEST_F(PlumberTest, RepeatedPlainClosesFollowTheBackOff)
{
    m_Adapter->m_TellPlumber = true;
    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    PLATFORMTIME start;
    CPlatformClock::GetTimeOfDay(start);
    std::vector<long> reconnectsAt;
    for (int attempt = 0; attempt < 7; ++attempt) {
        m_Adapter->m_Calls.clear();
        // Marks an attempt under way that has not signed on. It is switched off again before the
        // wait, because a retry alarm that finds the pipe connecting would just set itself again.
        m_Adapter->m_Connecting = true;
        m_Plumber->Reconnect();
        TransportClosed(0);
        m_Adapter->m_Connecting = false;
        // The first round reconnects straight away and skips this. The later rounds are held back,
        // so they must have an alarm, and the reconnect has to come when it runs.
        if (!m_Adapter->Called("Reconnect")) {
            long wait = AlarmIn(CIPPipePlumber::TIMER_RETRY);
            ASSERT_GT(wait, 0) << attempt << " " << State();
            Advance(wait);
            ASSERT_TRUE(m_Adapter->Called("Reconnect")) << attempt;
        }
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        reconnectsAt.push_back(static_cast<long>(CPlatformClock::ToSeconds(now) - CPlatformClock::ToSeconds(start)));
    }
    // Sums of the waits: 0, then 60, and 120 more give 180, 240 more 420, 480 more 900, 900 more
    // 1800 and 3600 more 5400 seconds.
    EXPECT_EQ(reconnectsAt, (std::vector<long>{0, 60, 180, 420, 900, 1800, 5400}));

    // Signed on, or let go by the last connect request, the next reconnect
    // an attempt asks for goes at once again.
    m_Plumber->Update(nullptr, 32, OBSERVER_IPPIPE, 0);
    PipeDisconnected(0);
    ASSERT_EQ(State(), "CIPPipePlumberDisconnectedState");
    // The first pass follows the sign-on above, the second the SetDisconnected at the end of the
    // first. Each has to give back the one immediate reconnect that the rounds before had used up.
    for (int start = 0; start < 2; ++start) {
        m_Adapter->m_Calls.clear();
        m_Adapter->m_Connecting = true;
        m_Plumber->Reconnect();
        EXPECT_TRUE(m_Adapter->Called("Reconnect")) << start;
        m_Plumber->SetDisconnected();
    }
}

// A change of the settings that needs a new connection reconnects at once
// however often it comes, an attempt under way or not.
TEST_F(PlumberTest, SettingsChangesReconnectAtOnceEveryTime)
{
    m_Adapter->m_TellPlumber = true;
    Enter(CIPPipePlumberDisconnectedState::GetInstance());
    m_Adapter->m_Connecting = true;
    for (int change = 0; change < 3; ++change) {
        m_Adapter->m_Calls.clear();
        CMGString<char> server(("tcp://127.0.0.1:" + std::to_string(10 + change)).c_str());
        // Each round writes a different address, so each is a real change. The plumber asks for a
        // full reconnect, is called back through m_TellPlumber and must let it go even while an
        // attempt runs, where a reconnect asked for by the attempt itself would be held back after
        // the first.
        m_Settings.SetSetting(0x22000001, &server);
        EXPECT_TRUE(m_Adapter->Called("Reconnect")) << change;
        EXPECT_EQ(State(), "CIPPipePlumberDisconnectedState") << change;
    }
}

TEST_F(PlumberTest, SettingsThatNeedAReconnectAskForAFullOne)
{
    Enter(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberDisconnectedState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberConnectedViaNetworkState::GetInstance());
    CMGString<char> server("tcp://127.0.0.1:2");
    m_Settings.SetSetting(0x22000001, &server);
    EXPECT_TRUE(m_Adapter->Called("FullReconnect(plumber)"));
    m_Adapter->m_Calls.clear();
    // A retry setting changes how long the plumber waits and not where it connects, so the
    // connection that is up has to be kept.
    m_Settings.SetSetting(0x41000004, 3u);
    EXPECT_FALSE(m_Adapter->Called("FullReconnect(plumber)"));
}

TEST_F(PlumberTest, SettingTheCurrentStateAgainChangesNothing)
{
    Enter(CIPPipePlumberQuickRetryState::GetInstance());
    m_Plumber->SetState(CIPPipePlumberQuickRetryState::GetInstance());
    EXPECT_TRUE(m_Heard->Logged("CIPPipePlumber: SetState: equal"));
    // No call means that the entry actions did not run a second time: a repeated entry would
    // disengage the transport again.
    EXPECT_TRUE(m_Adapter->m_Calls.empty());
}

// Clock-change notices and stray alarms for every timer id in the states
// that have alarms leave each in a defined state.
TEST_F(PlumberTest, ClockChangesForEveryTimerIdAreHandled)
{
    // Getters are listed here as in the table, and each round fetches the state and enters it
    // before the notice, so a change made by one timer id does not carry over to the next.
    CIPPipePlumberState* (*states[])() = {
        &CIPPipePlumberConnectedViaNetworkState::GetInstance,
        &CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance,
        &CIPPipePlumberQuickRetryState::GetInstance,
        &CIPPipePlumberIncrementalRetryState::GetInstance,
        &CIPPipePlumberPhoneOffState::GetInstance,
        &CIPPipePlumberDisconnectedState::GetInstance,
    };
    for (auto state : states) {
        for (int id = -1; id <= 5; ++id) {
            Enter(state());
            Reschedule(id);
            EXPECT_FALSE(State().empty());
        }
    }
    Enter(CIPPipePlumberQuickRetryState::GetInstance());
    // In quick retry the notice sets the retry alarm again for its full second, as the old alarm
    // time means nothing once the clock has been changed.
    Reschedule(CIPPipePlumber::TIMER_RETRY);
    EXPECT_EQ(AlarmIn(CIPPipePlumber::TIMER_RETRY), 1);
    // A notice without data is logged and dropped.
    m_Plumber->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_TRUE(m_Heard->Logged("Missing data"));
}

TEST_F(PlumberTest, PingParametersFromTheConnectAnswerAreToldOnceAuthenticated)
{
    IPPipeReceivedMessage msg = {};
    msg.m_kind = IPPIPETAG_CON;
    msg.m_msgdata.m_ConMsg.m_pingInterval = 20;
    msg.m_msgdata.m_ConMsg.m_pingMinimum = 25;
    msg.m_msgdata.m_ConMsg.m_pingMaximum = 30;
    Received(msg);
    // The new values are taken from the connect answer but just marked as pending, since the pipe
    // is not signed on yet. The sign-on notice below then sends the ping that tells them and
    // clears the mark, so they are told once.
    EXPECT_TRUE(m_Plumber->m_PingChangePending);
    m_Plumber->Update(nullptr, 32, OBSERVER_IPPIPE, 0);
    EXPECT_TRUE(m_Adapter->Called("Ping"));
    EXPECT_FALSE(m_Plumber->m_PingChangePending);
}

}  // namespace
