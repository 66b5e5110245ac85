/*
 * Follows the pipe's connection by turning notices from the transport, the pipe, the phone, the
 * settings and the clock into calls on a current state object. Update takes them all in and hands
 * the state a reference to the plumber, whose methods set timers, reconnect or switch the state
 * through SetState. Start registers for the pipe notices and Stop undoes that. The busy count, the
 * retry count and the record of the last try are shared between these paths and decide which
 * notices and requests go through.
 */
#include "IPPipePlumber.h"

#include <string.h>

#include "Assert.h"
#include "ConnectionNotifications.h"
#include "DataConnection.h"
#include "FWLogger.h"
#include "IPPipeImplementor.h"
#include "IPPipePlumberState.h"
#include "IPPipeTags.h"
#include "Phone.h"
#include "PlatformClock.h"
#include "Pipe.h"
#include "Time.h"
#include "TimeObservable.h"
#include "Transport.h"

namespace {

// The transport-pipe states the plumber follows: data connection opened and
// closed, connection established and closed, data arrived.
constexpr int32_t kTransportMask = 0x3B;
// The pipe's states it follows: disconnected, received, authenticated, sent.
constexpr int32_t kPipeMask = 0x65;

// Together these bits make up kPipeMask: 1 + 4 + 32 + 64 = 0x65. A notice added here needs its bit
// in the mask too.
enum PipeNotice : unsigned long {
    NOTICE_DISCONNECTED = 1,
    NOTICE_RECEIVED = 4,
    NOTICE_AUTHENTICATED = 32,
    NOTICE_SENT = 64,
};

// The retry notice's record.
struct CRetryRecord {
    uint32_t m_Reserved;
    uint32_t m_Kind;
    uint32_t m_Count;
};

}  // namespace

// The device's phone

CStateObservable* CPlumberPhone::GetObservable() { return CPhone::GetInstance(); }

int CPlumberPhone::GetRadioAccessTechnology()
{
    CPhone* phone = CPhone::GetInstance();
    // Without a phone object the answer is 2, here and in the two methods below, so callers need
    // no null check of their own.
    return phone ? phone->GetRadioAccessTechnology() : 2;
}

int CPlumberPhone::GetCurrentCellInfo()
{
    CPhone* phone = CPhone::GetInstance();
    return phone ? phone->GetCurrentCellInfo() : 2;
}

int CPlumberPhone::GetConnectivityState()
{
    CPhone* phone = CPhone::GetInstance();
    return phone ? phone->GetConnectivityState() : 2;
}

CPlumberPhone& CPlumberPhone::Device()
{
    static CPlumberPhone phone;
    return phone;
}

// The plumber

CIPPipePlumber::CIPPipePlumber(CPipeAdapter* pipe, CSettingsInterface* settings, CSettingsInterface* systemSettings)
    : CObserver("IPPipePlumber"),
      m_Pipe(pipe),
      m_Settings(settings),
      m_SystemSettings(systemSettings),
      m_PingStatus(new CPingStatus(settings, true)),
      m_BearerFlags(DATACONNECTION_BEARER_OTHER),
      m_BusyCount(0),
      m_RetryPending(false),
      m_LastTryStart(0),
      m_LastTryFailed(false),
      m_RetryStarting(false),
      m_RetryCount(0),
      m_ProtocolFailures(0),
      m_AttemptReconnects(0),
      m_SettingsReconnect(false),
      m_Testing(false),
      m_PingChangePending(false),
      m_ConnectionKind(0),
      m_PendingDisconnectCode(0),
      m_Phone(&CPlumberPhone::Device()),
      m_WatchingPhone(false),
      m_ObservingSettings(false),
      m_Started(false)
{
    CORVANE_CHECK(pipe != nullptr);
    // Comes last because entering a state uses the plumber: the members must be set, and logging
    // goes through m_Pipe.
    SetState(CIPPipePlumberDisconnectedState::GetInstance());
}

CIPPipePlumber::~CIPPipePlumber()
{
    // Stop has left the state; whatever is still registered goes now.
    UnwatchPhone();
    UnObserveSettings();
    if (CTime::GetInstance()) {
        CTime::GetInstance()->RemoveTimeObserver(this, -1);
        CTime::GetInstance()->RemoveTimeObserver(m_PingStatus.Get(), -1);
    }
}

void CIPPipePlumber::Start()
{
    ObservePipe();
    m_Pipe->ChangeStateObserver(this, kPipeMask);
    m_Started = true;
}

void CIPPipePlumber::Stop()
{
    if (m_Destination.GetLength() > 0)
        UnObservePipe();
    m_Pipe->RemoveStateObserver(this);
    // Keeps the plumber alive should the last registration have held it.
    CRefPtr<CIPPipePlumber> self(this);
    // The state is left but not replaced, so no other state is entered while stopping.
    if (m_State)
        m_State->Leave(*this);
    if (CTime::GetInstance()) {
        CTime::GetInstance()->RemoveTimeObserver(this, -1);
        CTime::GetInstance()->RemoveTimeObserver(m_PingStatus.Get(), -1);
    }
    m_Started = false;
}

// Registers with the transport under the pipe's current URL. The URL is copied into m_Destination,
// because the old registration can only be removed under the address it was made with. A pipe
// without a URL ends up with no registration.
void CIPPipePlumber::ObservePipe()
{
    const CMGString<char>* url = m_Pipe->GetURL();
    if (m_Destination.GetLength() > 0 && (!url || !CMGString<char>::IsEqual(m_Destination, *url)))
        UnObservePipe();
    if (!url || url->GetLength() == 0)
        return;
    m_Destination = *url;
    CTransport::AddPipeObserver(m_Destination, this, kTransportMask);
}

void CIPPipePlumber::UnObservePipe()
{
    if (m_Destination.GetLength() > 0)
        CTransport::RemovePipeObserver(m_Destination, this);
    m_Destination = CMGString<char>("");
}

void CIPPipePlumber::ObserveSettings()
{
    // The flag pairs each registration with one removal, however often the two methods are called.
    // It is set only after the observers have been added.
    if (m_ObservingSettings || !m_Settings)
        return;
    m_Settings->AddObserver(this);
    if (m_SystemSettings)
        m_SystemSettings->AddObserver(this);
    m_ObservingSettings = true;
}

void CIPPipePlumber::UnObserveSettings()
{
    if (!m_ObservingSettings)
        return;
    m_ObservingSettings = false;
    m_Settings->RemoveObserver(this);
    if (m_SystemSettings)
        m_SystemSettings->RemoveObserver(this);
}

// Setting the current state again does nothing: it is neither left nor entered. Otherwise the old
// state is left before the new one is entered, and a null state only leaves the old one.
DSRESULT CIPPipePlumber::SetState(CIPPipePlumberState* state)
{
    bool logging = CFWLogger::m_LoggingLevel > 1;
    if (logging)
        Log("CIPPipePlumber: SetState", 0);
    if (state == m_State.Get()) {
        if (logging)
            Log("CIPPipePlumber: SetState: equal", 0);
        return 0;
    }
    CRefPtr<CIPPipePlumberState> old(m_State);
    // The switch comes before Leave, so code that runs during Leave already finds the new state
    // here. The local reference keeps the old one alive until Enter has seen it.
    m_State = state;
    CStringBuffer<char> line(255);
    line.Append("IPPipePlumber:: ");
    if (old) {
        line.Append("LEAVING=");
        old->GetName(line);
        line.Append(", ");
        if (logging)
            Log(line.GetPointer(), 0);
        old->Leave(*this);
        line.SetLength(0);
        line.Append("IPPipePlumber:: ");
    }
    if (state) {
        line.Append("ENTERING=");
        state->GetName(line);
        if (logging)
            Log(line.GetPointer(), 0);
        state->Enter(*this, old.Get());
    } else {
        line.Append("ENTERING=null");
        if (logging)
            Log(line.GetPointer(), 0);
    }
    if (logging)
        Log("CIPPipePlumber: SetState: Done", 0);
    return 0;
}

// Sends the three bytes "hey" and gives the answer kLoopbackSeconds to arrive. FrameReceived ends
// the test when they come back; if the alarm goes off first, HandleTimer asks for a partial
// reconnect. A new test replaces one still running, and a failed send leaves no test active.
bool CIPPipePlumber::PerformConnectionTest()
{
    CancelConnectionTest();
    unsigned char text[] = {'h', 'e', 'y'};
    CByteArray hey(text, 3, true);
    bool started = m_Pipe->SendTstLoopback(&hey) == 0;
    if (started)
        CTime::GetInstance()->AddAlarm(this, kLoopbackSeconds, TIMER_LOOPBACK);
    m_Testing = started;
    return started;
}

void CIPPipePlumber::Dump(CStringBuffer<char>& out)
{
    out.Append("Plumber info: ");
    if (m_State)
        m_State->GetName(out);
    if (m_PingStatus) {
        out.Append("\n");
        m_PingStatus->Dump(out);
    }
}

void CIPPipePlumber::HandleWorkError(DSRESULT& code)
{
    // Errors that turn up while the plumber itself is busy with the transport are not passed to
    // the state. The code goes by reference, so the state may change it for the caller.
    if (m_BusyCount > 0 || !m_State)
        return;
    // Handling the code may switch states, so this reference keeps the object alive until its
    // method returns.
    CRefPtr<CIPPipePlumberState> state(m_State);
    state->HandleDisconnectCode(*this, code);
}

void CIPPipePlumber::SetDisconnected()
{
    // No connect request is left: the next one starts afresh.
    m_AttemptReconnects = 0;
    SetState(CIPPipePlumberDisconnectedState::GetInstance());
}

void CIPPipePlumber::Reconnect()
{
    CRefPtr<CIPPipePlumberState> state(m_State);
    if (state)
        state->Reconnect(*this);
}

void CIPPipePlumber::FullSignOnOwed()
{
    if (m_BusyCount > 0 || !m_State)
        return;
    CRefPtr<CIPPipePlumberState> state(m_State);
    state->FullSignOnOwed(*this);
}

void CIPPipePlumber::TryBegins()
{
    m_LastTryStart = CPlatformClock::MonotonicMicroseconds();
    // A try counts as failed from its start. Only TryLetGo or the authenticated notice clears
    // this, so a try that ends without any notice still holds the next one back.
    m_LastTryFailed = true;
    // The requests held back by the floor join this try, whoever began it;
    // their alarm would ask for a sign-on of its own later.
    RemoveAlarm(TIMER_TRY);
}

void CIPPipePlumber::TryLetGo() { m_LastTryFailed = false; }

// Tells whether a new try may begin now. After a failed try it must wait until kTryFloorSeconds
// have passed since that try started, not since it failed. A refused request leaves one alarm
// behind, and Update turns that alarm into a connect request.
bool CIPPipePlumber::AdmitTry()
{
    if (!m_LastTryFailed)
        return true;
    const int64_t due = m_LastTryStart + static_cast<int64_t>(kTryFloorSeconds) * 1000000;
    const int64_t left = due - CPlatformClock::MonotonicMicroseconds();
    if (left <= 0)
        return true;
    if (!HasAlarm(TIMER_TRY)) {
        // Rounded up to whole seconds: 2300000 microseconds left give 3 s. Rounded down, the alarm
        // would go off before the floor has passed and the request would be refused again.
        const unsigned long seconds = static_cast<unsigned long>((left + 999999) / 1000000);
        CStringBuffer<char> line;
        line.Append("IPPipePlumber: the last try failed less than ");
        line.AppendNumber(static_cast<uint32_t>(kTryFloorSeconds));
        line.Append(" s ago: the next one goes in ");
        line.AppendNumber(static_cast<uint32_t>(seconds));
        line.Append(" s, and requests meanwhile join it");
        Log(line.GetPointer(), 0);
        SetAlarm(TIMER_TRY, seconds);
    }
    return false;
}

DSRESULT CIPPipePlumber::GetConnectBlocker() { return m_State ? m_State->GetConnectBlocker() : 0; }

void CIPPipePlumber::Log(const char* text, int level) { m_Pipe->NotifyLog(text, 0, level); }

void CIPPipePlumber::DisconnectTransport()
{
    // Held until the call returns. Disconnect notices that come in while the busy count is above
    // zero are dropped, so the state does not take the plumber's own teardown for a lost
    // connection.
    Busy busy(*this);
    m_Pipe->DisconnectTransport();
}

void CIPPipePlumber::DisengageTransport(DSRESULT reason)
{
    Busy busy(*this);
    m_Pipe->PassStatusToTransport(reason);
}

void CIPPipePlumber::PingNow(const char* text)
{
    Log(text, 3);
    m_Pipe->RequestPing();
}

void CIPPipePlumber::SetAlarm(int id, unsigned long seconds)
{
    if (CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, seconds, id);
}

void CIPPipePlumber::RemoveAlarm(int id)
{
    // Timer ids are narrowed to a signed byte, so they have to stay within 127 to be found again.
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, static_cast<int8_t>(id));
}

bool CIPPipePlumber::HasAlarm(int id) const
{
    return CTime::GetInstance() && CTime::GetInstance()->HasTimeObserver(this, static_cast<int8_t>(id));
}

// The read timer is set for any kind of connection, the sending timer only when it is not TCP.
// With a heartbeat set, no sending alarm is added; observers of the pipe are told the interval
// instead.
void CIPPipePlumber::ArmPingTimer(bool readTimeout, unsigned long seconds)
{
    CTime* time = CTime::GetInstance();
    if (readTimeout) {
        if (time) {
            // The old alarm goes first, so that the new time replaces it rather than running
            // beside it.
            time->RemoveTimeObserver(this, TIMER_READ_PING);
            time->AddAlarm(this, seconds, TIMER_READ_PING);
        }
        return;
    }
    if (m_ConnectionKind == PIPE_KIND_TCP)
        return;
    uint32_t heartbeat = 0;
    if (m_SystemSettings && m_SystemSettings->GetSetting(kHeartbeatSetting, heartbeat) != 0)
        heartbeat = 0;
    if (heartbeat != 0) {
        // The heartbeat paces the pings: it is told the interval instead.
        m_Pipe->NotifyStateObservers(kPingIntervalNotice, seconds);
        return;
    }
    if (time) {
        time->RemoveTimeObserver(this, TIMER_PING);
        time->AddAlarm(this, seconds, TIMER_PING);
    }
}

void CIPPipePlumber::SchedulePingTimer(bool readTimeout)
{
    unsigned long seconds = m_PingStatus->GetPingSeconds();
    if (readTimeout)
        seconds += kReadPingSlack;
    ArmPingTimer(readTimeout, seconds);
}

void CIPPipePlumber::CancelPingTimer(bool readTimeout)
{
    if (readTimeout)
        RemoveAlarm(TIMER_READ_PING);
    else if (m_ConnectionKind != PIPE_KIND_TCP)
        RemoveAlarm(TIMER_PING);
}

void CIPPipePlumber::CancelConnectionTest()
{
    RemoveAlarm(TIMER_LOOPBACK);
    m_Testing = false;
}

// Moves the deadline of a running test, as any frame that arrives shows that the pipe still
// delivers. Once the test has been answered or cancelled this does nothing.
void CIPPipePlumber::RearmConnectionTest()
{
    if (m_Testing)
        SetAlarm(TIMER_LOOPBACK, kLoopbackSeconds);
}

void CIPPipePlumber::HandleTimer(int id)
{
    switch (id) {
    case TIMER_READ_PING:
        // A timeout during a test is not counted as a failed ping, but a reconnect is requested
        // either way.
        if (!m_Testing) {
            Log("Read Ping timeout", 0);
            m_PingStatus->PingFailed();
        } else {
            Log("Read Ping timeout - but testing", 0);
        }
        m_Pipe->RequestPartialReconnect(true);
        break;
    case TIMER_PING:
        // The kind is checked again because it may have changed since the alarm was set. A TCP
        // connection then gets no ping, and the timer is not set anew.
        if (m_ConnectionKind != PIPE_KIND_TCP) {
            PingNow("Send Scheduled Ping");
            SchedulePingTimer(false);
        }
        break;
    case TIMER_LOOPBACK:
        CancelConnectionTest();
        Log("Tst Loop timeout", 0);
        m_Pipe->RequestPartialReconnect(true);
        break;
    default:
        break;
    }
}

void CIPPipePlumber::SetRetryTimer(unsigned long seconds)
{
    unsigned long s = seconds < kMaxRetrySeconds ? seconds : kMaxRetrySeconds;
    if (CFWLogger::m_LoggingLevel > 1) {
        CStringBuffer<char> line;
        line.Append("Retry #");
        line.AppendInt(m_RetryCount);
        line.Append(" in ");
        line.AppendNumber(static_cast<uint32_t>(s));
        Log(line.GetPointer(), 0);
    }
    SetAlarm(TIMER_RETRY, s);
}

void CIPPipePlumber::NotifyRetry()
{
    CRetryRecord record = {0, kRetryNotice, static_cast<uint32_t>(m_RetryCount)};
    // The record lives on the stack and only its address is passed, so it must not be used after
    // this call returns.
    m_Pipe->NotifyStateObservers(512, reinterpret_cast<unsigned long>(&record));
}

void CIPPipePlumber::StartQuickRetry()
{
    // Cleared before the notice, which therefore reports 0; the next incremental wait starts from
    // the beginning as well.
    m_RetryCount = 0;
    NotifyRetry();
    SetRetryTimer(1);
}

// Picks the wait in minutes, sets the retry timer and returns the minutes. The wait is 2 to the
// power of the retry count until it passes the first setting; from there the two settings decide.
uint32_t CIPPipePlumber::ScheduleIncrementalRetry()
{
    // In 64 bits and saturated: a doubling wait never wraps, whatever the
    // count, and any wait past the cap is the cap.
    const uint64_t capMinutes = kMaxRetrySeconds / 60;
    uint64_t b = 1;
    if (m_RetryCount > 0)
        b = m_RetryCount >= 40 ? capMinutes : (uint64_t(1) << m_RetryCount);
    uint32_t first = kDefaultFirstRetry;
    if (!m_Settings || m_Settings->GetSetting(kFirstRetrySetting, first) != 0)
        first = kDefaultFirstRetry;
    if (b > first) {
        uint32_t second = kDefaultSecondRetry;
        if (!m_Settings || m_Settings->GetSetting(kSecondRetrySetting, second) != 0)
            second = kDefaultSecondRetry;
        // With settings of 10 and 30, and a cap no lower, counts 0 to 3 wait 1, 2, 4 and 8
        // minutes. Count 4 gives 16, and as 10 is at least 16 / 2, the wait is 10. Count 5 gives
        // 32, which becomes 30 and stays there. If both settings are 0, the wait simply keeps
        // doubling up to the cap.
        if (first != 0 || second != 0) {
            if (b >= second)
                b = second;
            else if (first >= b / 2)
                b = first;
            else
                b = second;
        }
    }
    // Reached when a setting of 0 was chosen, for example 10 and 0 at count 4; the retry then
    // waits an hour, cap permitting, instead of starting at once.
    if (b == 0)
        b = 60;
    if (b > capMinutes)
        b = capMinutes;
    SetRetryTimer(static_cast<unsigned long>(b * 60));
    return static_cast<uint32_t>(b);
}

uint32_t CIPPipePlumber::NextIncrementalRetry()
{
    NotifyRetry();
    uint32_t minutes = ScheduleIncrementalRetry();
    // Raised only after the notice and the timer have used it, so the first retry is reported as 0
    // and starts from a wait of 1 minute.
    ++m_RetryCount;
    return minutes;
}

void CIPPipePlumber::WatchPhone(uint32_t mask)
{
    CStateObservable* phone = m_Phone->GetObservable();
    if (!phone)
        return;
    phone->AddStateObserver(this, static_cast<int32_t>(mask));
    m_WatchingPhone = true;
}

void CIPPipePlumber::UnwatchPhone()
{
    if (!m_WatchingPhone)
        return;
    // Cleared before the removal, so a call that comes back in here finds nothing left to do.
    m_WatchingPhone = false;
    if (CStateObservable* phone = m_Phone->GetObservable())
        phone->RemoveStateObserver(this);
}

void CIPPipePlumber::Update(CObservable*, unsigned long param, observer_identity type, unsigned long data)
{
    // A state may let the last registration holding the plumber go.
    CRefPtr<CIPPipePlumber> self(this);
    CRefPtr<CIPPipePlumberState> state(m_State);
    if (!state)
        return;
    switch (type) {
    case OBSERVER_PHONE:
        state->PhoneStateChanged(*this, param);
        break;
    case OBSERVER_SETTINGS: {
        const SettingNotification* notice = SettingNotificationOf(param);
        if (!notice)
            break;
        if (notice->m_SettingID == kHeartbeatSetting) {
            // Only a connection that is up has anything to ping: a ping of a
            // pipe that is not would fail and count against its reconnect.
            if (m_ConnectionKind != PIPE_KIND_TCP)
                state->HeartbeatDue(*this);
        } else {
            state->SettingChange(*this, notice);
        }
        break;
    }
    case OBSERVER_PIPE:
        UpdatePipe(param, data);
        break;
    case OBSERVER_TIME: {
        // The clock passes a pointer as a number. Both the notice and its registration are
        // checked, since the timer id is read through the two of them.
        const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(data);
        if (!notice) {
            Log("Missing data", 0);
            break;
        }
        if (!notice->m_Data) {
            Log("Alarm notice without its registration ignored", 0);
            break;
        }
        // The try connect requests wait for is the pipe's to make, whatever
        // the state: it asks the plumber again whether the floor has passed.
        if (notice->m_Data->m_Data == TIMER_TRY) {
            m_Pipe->RequestConnect();
            break;
        }
        state->Timer(*this, notice->m_Data->m_Data, notice->m_Type == 1);
        break;
    }
    case OBSERVER_IPPIPE:
        UpdateIPPipe(param, data);
        break;
    default:
        break;
    }
}

void CIPPipePlumber::UpdatePipe(unsigned long state, unsigned long data)
{
    CRefPtr<CIPPipePlumberState> current(m_State);
    switch (state) {
    case PIPE_DATACONNECTION_MADE: {
        const CDataConnectionOpened* opened = NotificationRecordOf<CDataConnectionOpened>(data);
        if (!opened) {
            Log("Data connection notice without its bearer ignored", 0);
            break;
        }
        // Stored before the state is told, so the state can read the bearer of the new connection.
        m_BearerFlags = static_cast<uint32_t>(opened->m_Bearer);
        current->DataConnectionOpened(*this);
        break;
    }
    case PIPE_DATACONNECTION_LOST:
        current->DataConnectionClosed(*this);
        break;
    case PIPE_CONNECTED:
        // Only noted here: the kind decides later whether pings are sent, while the state changes
        // with the authenticated notice.
        m_ConnectionKind = static_cast<int>(data);
        break;
    case PIPE_DISCONNECTED: {
        if (m_BusyCount > 0)
            break;
        const CDisconnectRecord* record = NotificationRecordOf<CDisconnectRecord>(data);
        // A notice without its record still counts as a disconnect, with reason 0.
        current->PipeDisconnected(*this, record ? record->m_Reason : 0);
        break;
    }
    case PIPE_DATAAVAILABLE:
        current->ConnectionActivity(*this);
        break;
    default:
        break;
    }
}

void CIPPipePlumber::UpdateIPPipe(unsigned long state, unsigned long data)
{
    CRefPtr<CIPPipePlumberState> current(m_State);
    switch (state) {
    case NOTICE_DISCONNECTED:
        if (m_BusyCount == 0)
            current->IPPipeDisconnected(*this, static_cast<DSRESULT>(data));
        break;
    case NOTICE_RECEIVED:
        FrameReceived(data);
        break;
    case NOTICE_AUTHENTICATED:
        // Signing on succeeded, so the reconnects of this attempt are forgotten and the next try
        // need not wait for the floor.
        m_AttemptReconnects = 0;
        m_LastTryFailed = false;
        SetState(CIPPipePlumberState::ChooseConnectedState(*this));
        // The ping that announces changed parameters was held back since the CON frame; it goes
        // out only after the connected state has been entered.
        if (m_PingChangePending) {
            PingNow("Send Change Ping");
            m_PingChangePending = false;
        }
        break;
    case NOTICE_SENT:
        current->MessageSent(*this);
        break;
    default:
        Log("IPPipePlumber: unexpected pipe notice ignored", 0);
        break;
    }
}

// Reads the ping parameters from CON, adjusts the interval on PNG and ends the connection test on
// its echo. The data is the address of the record; null is logged and ignored, and does not extend
// a running test.
void CIPPipePlumber::FrameReceived(unsigned long data)
{
    const IPPipeReceivedMessage* msg = reinterpret_cast<const IPPipeReceivedMessage*>(data);
    if (!msg) {
        Log("IPPipePlumber: received notice without its record ignored", 0);
        return;
    }
    switch (msg->m_kind) {
    case IPPIPETAG_CON: {
        m_PingChangePending = false;
        const IPPipeReceivedMessage::ConMsgData& con = msg->m_msgdata.m_ConMsg;
        // A status other than 0 leaves the ping parameters as they were. With status 0, an
        // interval of 0 asks for the defaults, and the other values are then not looked at.
        if (con.m_status == 0) {
            bool changed = con.m_pingInterval == 0
                               ? m_PingStatus->SetDefaults()
                               : m_PingStatus->SetParameters(con.m_pingInterval, con.m_pingDecrement,
                                                             con.m_pingIncrement, con.m_pingMinimum,
                                                             con.m_pingMaximum);
            if (changed)
                m_PingChangePending = true;
        }
        break;
    }
    case IPPIPETAG_PNG: {
        uint32_t interval = msg->m_msgdata.m_Ping.m_interval;
        // An interval of 0 changes no parameters, but the ping still restarts the read timer
        // below.
        if (interval != 0) {
            m_PingStatus->ReportServerPing(interval);
            if (m_PingStatus->PingSucceeded())
                PingNow("Send Increased PNG");
        }
        SchedulePingTimer(true);
        break;
    }
    case IPPIPETAG_TST: {
        const CByteArray* loop = msg->m_msgdata.m_Test.m_loop;
        // Only an exact three-byte echo ends the test; other test frames merely extend its
        // deadline.
        if (loop && loop->GetLength() == 3 && memcmp(loop->GetData(), "hey", 3) == 0)
            CancelConnectionTest();
        break;
    }
    default:
        break;
    }
    RearmConnectionTest();
}
