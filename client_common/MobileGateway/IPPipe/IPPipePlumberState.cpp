/*
 * The states of the plumber: each event it passes on (phone, settings, timer, pipe) lands in its
 * current state, which acts on the pipe or moves to another state through SetState. Each state
 * class has one shared instance, so what must outlast an event (retry counts, the pending flag, a
 * held disconnect code) is kept in the CIPPipePlumber passed to every handler. Enter sets up a
 * state's watches and closes or suspends the transport where needed, and Leave undoes the watches,
 * so the two must stay paired. A failed connection normally goes to the quick retry and from there
 * to the incremental one, while coverage, voice call and phone-off states wait for the phone to
 * report a change. Whether the pipe still has connect requests decides between trying again and
 * resting in the disconnected state.
 */
#include "IPPipePlumberState.h"

#include "FWLogger.h"
#include "IPPipePlumber.h"

namespace {

const char kFile[] = "client_common/MobileGateway/IPPipe/IPPipePlumberState";

constexpr SettingID kPasswordSetting = 0x42600070;
constexpr uint32_t kCradleBearer = 0x100;
constexpr uint32_t kNetworkBearer = 0x200;
// Waits longer than this drop the data connection as well.
constexpr uint32_t kKeepDataConnectionMinutes = 4;

// The second byte of a code is its group: 0x0E05 & 0xFF00 gives 0x0E00, a refusal. The two offline
// codes lie outside this answer, so a connected state retries after them instead of giving up.
bool IsAuthenticationRefusal(DSRESULT code)
{
    return (code & 0xFF00) == 0x0E00 && code != AUTHENTICATION_OFFLINE && code != AUTHENTICATION_SECONDARY_OFFLINE;
}

// Matches 0x0100 to 0x01FF in the low two bytes. The retry states use the answer to decide whether
// a failed attempt also drops the data connection.
bool IsSocketCode(DSRESULT code) { return (code & 0xFF00) == 0x0100; }

// What the gateway sent broke the pipe's framing or rules: the link was fine.
bool IsProtocolError(DSRESULT code)
{
    // The range test leans on the numeric order of the codes: whatever is defined between the two
    // ends, both included, counts as a protocol error and takes the back-off.
    return (code >= IPPIPE_INVALIDHEADER && code <= IPPIPE_TAGREQUIRED) || code == IPPIPE_PROTOCOL;
}

// The result of SetState is dropped, so handlers answer 0 after a change of state whatever it
// returned. Code that follows a Go still runs in the state that was left, with the plumber already
// moved on.
void Go(CIPPipePlumber& plumber, CIPPipePlumberState* state) { plumber.SetState(state); }

// Past this many the back-off is at its cap anyway.
constexpr int kMaxCountedFailures = 40;

// A gateway that signs the device on and then breaks the protocol would be
// signed on to again at once, for ever. Such an end is a failed attempt: it
// follows the back-off, each one in a row waiting longer (the incremental
// retry starts from the count), while any other end starts afresh. Called
// once the retry state is entered, which reads the count before this one.
void CountConnectionEnd(CIPPipePlumber& plumber, DSRESULT code)
{
    // Three broken protocols in a row count 1, 2, 3; a lost link after them sets the count back to
    // 0. At 40 the count stands still, which keeps it from growing without bound.
    if (!IsProtocolError(code))
        plumber.m_ProtocolFailures = 0;
    else if (plumber.m_ProtocolFailures < kMaxCountedFailures)
        ++plumber.m_ProtocolFailures;
}

// The retry after a signed-on connection that ended in an error: a lost link
// is tried again at once, a broken protocol waits for the back-off.
void RetryAfterConnection(CIPPipePlumber& plumber, DSRESULT code)
{
    // The choice of state needs the code as it arrived, so callers clear their code only after
    // this returns.
    Go(plumber, IsProtocolError(code) ? CIPPipePlumberIncrementalRetryState::GetInstance()
                                      : CIPPipePlumberQuickRetryState::GetInstance());
    // Entering the incremental retry copies m_ProtocolFailures to m_RetryCount, so the order
    // matters: the first broken protocol enters with 0 and leaves 1 behind, the second enters with
    // 1. Counting first would make even the first one wait a step longer.
    CountConnectionEnd(plumber, code);
}

}  // namespace

// Makes the instance on first use and keeps it in a static reference, so two calls give the same
// pointer until ReleaseInstances. The incremental retry relies on that when it compares the
// previous state with the quick retry's instance.
#define CORVANE_PLUMBER_INSTANCE(Class)                         \
    CRefPtr<CIPPipePlumberState> Class::m_Instance;             \
    CIPPipePlumberState* Class::GetInstance()                   \
    {                                                           \
        if (!m_Instance)                                        \
            m_Instance = new Class();                           \
        return m_Instance.Get();                                \
    }

CORVANE_PLUMBER_INSTANCE(CIPPipePlumberDisconnectedState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberConnectedViaNetworkState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberConnectedViaCradleState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberConnectedViaPhoneState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberConnectedViaPhoneWithNoCoverageState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberConnectedViaPhoneWithVoiceCallState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberQuickRetryState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberIncrementalRetryState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberNoCoverageWithDataConnectionState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberNoCoverageWithNoDataConnectionState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberPhoneOffState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberVoiceCallWithDataConnectionState)
CORVANE_PLUMBER_INSTANCE(CIPPipePlumberVoiceCallWithNoDataConnectionState)

#undef CORVANE_PLUMBER_INSTANCE

void CIPPipePlumberState::ReleaseInstances()
{
    // Drops only the static references: a plumber still in one of these states holds its own
    // through m_State. A later GetInstance makes a new object. A state class added to the macro
    // list above needs a line here too, or its instance is kept.
    CIPPipePlumberDisconnectedState::m_Instance.Release();
    CIPPipePlumberConnectedViaNetworkState::m_Instance.Release();
    CIPPipePlumberConnectedViaCradleState::m_Instance.Release();
    CIPPipePlumberConnectedViaPhoneState::m_Instance.Release();
    CIPPipePlumberConnectedViaPhoneWithNoCoverageState::m_Instance.Release();
    CIPPipePlumberConnectedViaPhoneWithVoiceCallState::m_Instance.Release();
    CIPPipePlumberQuickRetryState::m_Instance.Release();
    CIPPipePlumberIncrementalRetryState::m_Instance.Release();
    CIPPipePlumberNoCoverageWithDataConnectionState::m_Instance.Release();
    CIPPipePlumberNoCoverageWithNoDataConnectionState::m_Instance.Release();
    CIPPipePlumberPhoneOffState::m_Instance.Release();
    CIPPipePlumberVoiceCallWithDataConnectionState::m_Instance.Release();
    CIPPipePlumberVoiceCallWithNoDataConnectionState::m_Instance.Release();
}

// Tested in order, so the cradle wins when both bits are set (0x300), and flags with neither bit,
// 0 included, count as the phone.
CIPPipePlumberState* CIPPipePlumberState::ChooseConnectedState(CIPPipePlumber& plumber)
{
    if (plumber.m_BearerFlags & kCradleBearer)
        return CIPPipePlumberConnectedViaCradleState::GetInstance();
    if (plumber.m_BearerFlags & kNetworkBearer)
        return CIPPipePlumberConnectedViaNetworkState::GetInstance();
    return CIPPipePlumberConnectedViaPhoneState::GetInstance();
}

void CIPPipePlumberState::LogName(CIPPipePlumber& plumber, const char* text)
{
    CStringBuffer<char> line;
    GetName(line);
    line.Append(text);
    plumber.Log(line.GetPointer(), 0);
}

// __LINE__ is expanded here, so every report carries this same line; the name passed in is what
// tells the reports of different states apart.
DSRESULT CIPPipePlumberState::Report(DSRESULT code, const char* name) { return DSReport(kFile, __LINE__, name, code); }

// Base behaviour

DSRESULT CIPPipePlumberState::SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn)
{
    // Only tells the pipe. The disconnected and connected states go further and ask for a
    // reconnect when the setting requires one.
    if (sn)
        plumber.m_Pipe->SettingChange(sn->m_SettingID);
    return 0;
}

// Activity and sent messages move ping alarms, which only the connected states run, so the default
// has nothing to do.
DSRESULT CIPPipePlumberState::ConnectionActivity(CIPPipePlumber&) { return 0; }
DSRESULT CIPPipePlumberState::MessageSent(CIPPipePlumber&) { return 0; }
DSRESULT CIPPipePlumberState::PhoneStateChanged(CIPPipePlumber&, unsigned long) { return 0; }

DSRESULT CIPPipePlumberState::Timer(CIPPipePlumber& plumber, int, bool)
{
    plumber.Log("CIPPipePlumberState: Timer", 3);
    return 0;
}

DSRESULT CIPPipePlumberState::Enter(CIPPipePlumber&, CIPPipePlumberState*) { return 0; }
DSRESULT CIPPipePlumberState::Leave(CIPPipePlumber&) { return 0; }
// The code comes by reference: a state that has taken care of it sets it to 0, and one that leaves
// it as it is lets the caller go on treating it as a failure. This default leaves it.
DSRESULT CIPPipePlumberState::HandleDisconnectCode(CIPPipePlumber&, DSRESULT&) { return 0; }
DSRESULT CIPPipePlumberState::DataConnectionOpened(CIPPipePlumber&) { return 0; }

DSRESULT CIPPipePlumberState::DataConnectionClosed(CIPPipePlumber& plumber)
{
    // The connect requests tell whether somebody still wants the pipe. Without them a retry would
    // bring up a connection nobody asked for.
    if (plumber.m_Pipe->HasConnectRequests())
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    else
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberState::IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code)
{
    // The code is a copy here, so a handler that clears it does so for this call only; the
    // caller's value stays. A code of 0 is a plain end and is not retried.
    if (code != 0)
        return HandleDisconnectCode(plumber, code);
    Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
    return 0;
}

// 0 means nothing stands in the way of a connect. The coverage and voice call states answer with a
// code instead.
DSRESULT CIPPipePlumberState::GetConnectBlocker() { return 0; }

// The refusal that a state falls back on when a reconnect makes no sense in it, such as the
// suspended connections, or the disconnected state without connect requests.
DSRESULT CIPPipePlumberState::Reconnect(CIPPipePlumber& plumber)
{
    LogName(plumber, " will not perform reconnect");
    return 0;
}

DSRESULT CIPPipePlumberState::PipeDisconnected(CIPPipePlumber&, DSRESULT) { return 0; }
DSRESULT CIPPipePlumberState::HeartbeatDue(CIPPipePlumber&) { return 0; }
// Outside the retries the connection's end takes the plumber to a quick
// retry anyway, which asks for the next attempt at the next second.
DSRESULT CIPPipePlumberState::FullSignOnOwed(CIPPipePlumber&) { return 0; }

// Disconnected

DSRESULT CIPPipePlumberDisconnectedState::SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn)
{
    if (!sn)
        return 0;
    plumber.m_Pipe->SettingChange(sn->m_SettingID);
    if (plumber.m_Pipe->SettingRequiresReconnect(sn->m_SettingID)) {
        // The request can come back to Reconnect below while it runs. The mark tells it that the
        // user's change is the cause, so it is neither counted as a failed attempt nor sent to the
        // back-off. It must be cleared right after, or later failures would pass as changes of a
        // setting.
        plumber.m_SettingsReconnect = true;
        plumber.m_Pipe->RequestFullReconnect(true);
        plumber.m_SettingsReconnect = false;
    }
    return 0;
}

DSRESULT CIPPipePlumberDisconnectedState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    // Settings are observed for as long as this state lasts; Leave ends it, and the next state
    // observes them again if it needs them.
    plumber.ObserveSettings();
    return 0;
}

DSRESULT CIPPipePlumberDisconnectedState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnObserveSettings();
    return 0;
}

DSRESULT CIPPipePlumberDisconnectedState::HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code)
{
    // Without connect requests there is nothing to bring back, so the state stays and the code is
    // left for the caller. The cases below do not clear it either, unlike those of the connected
    // states.
    if (!plumber.m_Pipe->HasConnectRequests())
        return 0;
    switch (code) {
    case PLUMBER_VOICECALL:
        Go(plumber, CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance());
        break;
    case PLUMBER_RADIOOFF:
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
        break;
    case PLUMBER_OUTOFCOVERAGE:
        Go(plumber, CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance());
        break;
    case PLUMBER_VOICECALL_NOCONNECTION:
        Go(plumber, CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance());
        break;
    default:
        // Entered first, because its Enter arms the back-off; the disconnect and the count below
        // then work on a retry that is already waiting.
        Go(plumber, CIPPipePlumberIncrementalRetryState::GetInstance());
        // The pipe's end of a connection that broke the protocol asked for a
        // reconnect at once: the back-off's alarm reconnects instead.
        if (IsProtocolError(code))
            plumber.m_Pipe->PrvDisconnect();
        // Run for every code of this branch, not only for broken protocols: any other failure ends
        // the row and sets the count back to 0.
        CountConnectionEnd(plumber, code);
        break;
    }
    return 0;
}

DSRESULT CIPPipePlumberDisconnectedState::PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code)
{
    if (plumber.m_Pipe->HasConnectRequests() && code != 0)
        return HandleDisconnectCode(plumber, code);
    return 0;
}

DSRESULT CIPPipePlumberDisconnectedState::Reconnect(CIPPipePlumber& plumber)
{
    // Answered before the counter below is touched, so an ask that nobody is waiting for does not
    // use up the one immediate reconnect.
    if (!plumber.m_Pipe->HasConnectRequests())
        return CIPPipePlumberState::Reconnect(plumber);
    // An attempt that asks for a reconnect before it signed on has failed,
    // whether or not a failure code follows (an answer asking for a new
    // connection, a plain close): one such reconnect goes at once, a second
    // in a row waits for the back-off, as any failed attempt does.
    if (plumber.m_Pipe->IsConnecting() && !plumber.m_SettingsReconnect && plumber.m_AttemptReconnects++ > 0) {
        // The counter rises only when the pipe is connecting and no setting caused the ask, since
        // it stands last in the condition. The first such ask finds 0, goes on below and leaves 1;
        // the second finds 1 and ends up here.
        LogName(plumber, " will reconnect at the next retry");
        Go(plumber, CIPPipePlumberIncrementalRetryState::GetInstance());
        return 0;
    }
    LogName(plumber, " will try to perform reconnect");
    plumber.m_Pipe->RequestReconnect();
    return 0;
}

// Connected

DSRESULT CIPPipePlumberConnectedState::SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn)
{
    if (!sn)
        return 0;
    plumber.m_Pipe->SettingChange(sn->m_SettingID);
    if (plumber.m_Pipe->SettingRequiresReconnect(sn->m_SettingID)) {
        plumber.Log("CPipePlumberConnectedState: Setting Requires Reconnect", 3);
        // No m_SettingsReconnect mark is needed as in the disconnected state, since Reconnect of
        // the connected states does not count attempts.
        plumber.m_Pipe->RequestFullReconnect(true);
    }
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::ConnectionActivity(CIPPipePlumber& plumber)
{
    // Something arrived, so the read time-out starts afresh; the alarm for the next scheduled ping
    // stays where it is.
    plumber.SchedulePingTimer(true);
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::MessageSent(CIPPipePlumber& plumber)
{
    // On raw TCP every message restarts the read time-out; elsewhere it
    // moves the next ping.
    plumber.SchedulePingTimer(plumber.m_ConnectionKind == 3);
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::Timer(CIPPipePlumber& plumber, int id, bool rescheduled)
{
    plumber.Log("CIPPipePlumberConnectedState: Timer", 1);
    // A rescheduled alarm is not taken as expired: it is only set again. Ping alarms are renewed
    // as a pair, whichever of the two was reported, and the loopback alarm through the connection
    // test.
    if (rescheduled) {
        if (id == CIPPipePlumber::TIMER_LOOPBACK) {
            plumber.RearmConnectionTest();
        } else {
            plumber.SchedulePingTimer(false);
            plumber.SchedulePingTimer(true);
        }
        return 0;
    }
    plumber.HandleTimer(id);
    // A disconnect code held by IPPipeDisconnected or PipeDisconnected is dealt with here. The id
    // is not checked, so an alarm other than the hold's can deliver the code too, before its four
    // seconds are over.
    if (plumber.m_PendingDisconnectCode != 0) {
        // Copied and cleared before it is handled: the change of state runs Leave, which sets the
        // field to 0 as well, and a code left in place would be handled again at the next alarm.
        DSRESULT code = plumber.m_PendingDisconnectCode;
        plumber.m_PendingDisconnectCode = 0;
        // The base version is named on purpose: the override of this class would hold the code for
        // another four seconds each time and never act on it. HandleDisconnectCode is still called
        // virtually from there, so the current state's own table decides.
        return CIPPipePlumberState::IPPipeDisconnected(plumber, code);
    }
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.ObserveSettings();
    // Two alarms run while connected: true is the read time-out, false the next scheduled ping.
    // Leave cancels both.
    plumber.SchedulePingTimer(true);
    plumber.SchedulePingTimer(false);
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::Leave(CIPPipePlumber& plumber)
{
    plumber.CancelPingTimer(true);
    plumber.CancelPingTimer(false);
    // A code still held belongs to the connection that is being left. Kept, it would end the next
    // connection at its first alarm.
    plumber.m_PendingDisconnectCode = 0;
    plumber.UnObserveSettings();
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code)
{
    // Nobody wants the pipe any more, so neither the kind of failure nor the back-off matters. The
    // code stays set.
    if (!plumber.m_Pipe->HasConnectRequests()) {
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
        return 0;
    }
    if (IsAuthenticationRefusal(code)) {
        // The server refused the user or the device: trying again changes
        // nothing until somebody acts.
        plumber.m_Pipe->PrvDisconnect();
        // The state does not change here and the code stays set, so the caller still sees the
        // refusal. A retry would clear the code below.
        return 0;
    }
    switch (code) {
    case PLUMBER_VOICECALL:
        Go(plumber, CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance());
        break;
    case PLUMBER_RADIOOFF:
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
        // Returns ahead of the clearing below: a radio that is off keeps its code for the caller,
        // while the coverage, voice call and retry cases count as taken care of.
        return 0;
    case PLUMBER_OUTOFCOVERAGE:
        Go(plumber, CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance());
        break;
    case PLUMBER_VOICECALL_NOCONNECTION:
        Go(plumber, CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance());
        break;
    default:
        // Needs the code itself to choose between the two retries, hence before it is cleared.
        RetryAfterConnection(plumber, code);
        break;
    }
    code = 0;
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::DataConnectionClosed(CIPPipePlumber& plumber)
{
    // Goes straight to the back-off, where the base class takes the quick retry: with the data
    // connection gone, a try at the next second has little to connect through.
    if (plumber.m_Pipe->HasConnectRequests())
        Go(plumber, CIPPipePlumberIncrementalRetryState::GetInstance());
    else
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code)
{
    plumber.Log("CIPPipePlumberConnectedState::IPPipeDisconnected", 3);
    // A plain end has nothing to explain and is not held: the state changes at once.
    if (code == 0) {
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
        return 0;
    }
    // Held for a moment: the transport's own account of the end may follow.
    plumber.ArmPingTimer(true, CIPPipePlumber::kDisconnectHoldSeconds);
    // The hold borrows the read ping alarm, and Timer picks the code up when it fires. A second
    // code within the hold replaces the first and starts the four seconds again, so the last
    // account of the end is the one acted on.
    plumber.m_PendingDisconnectCode = code;
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code)
{
    plumber.Log("CIPPipePlumberConnectedState::PipeDisconnected", 3);
    // Code 0 changes nothing here; the plain end that leads to the disconnected state is the one
    // reported through IPPipeDisconnected.
    if (code == 0)
        return 0;
    plumber.ArmPingTimer(true, CIPPipePlumber::kDisconnectHoldSeconds);
    plumber.m_PendingDisconnectCode = code;
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::HeartbeatDue(CIPPipePlumber& plumber)
{
    plumber.PingNow("Send Scheduled Ping");
    plumber.SchedulePingTimer(false);
    return 0;
}

DSRESULT CIPPipePlumberConnectedState::Reconnect(CIPPipePlumber& plumber)
{
    LogName(plumber, " will try to perform reconnect");
    plumber.m_Pipe->RequestReconnect();
    return 0;
}

// Connected via phone

DSRESULT CIPPipePlumberConnectedViaPhoneState::PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags)
{
    // Several flags may come in one event, and the gravest wins: off together with coverage lost
    // goes to the phone-off state. The other two keep the connection and only suspend it.
    if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    else if (flags & PHONE_COVERAGE_LOST)
        Go(plumber, CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance());
    else if (flags & PHONE_CALL_STARTED)
        Go(plumber, CIPPipePlumberConnectedViaPhoneWithVoiceCallState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous)
{
    // A network that carries calls and data at once needs no call watch.
    uint32_t mask = PHONE_COVERAGE_LOST | PHONE_OFF;
    // Only a sure answer of 1 leaves calls out. An answer of 2, when the platform cannot tell, is
    // watched like 0, so a call that blocks data is not missed.
    if (plumber.Phone().GetRadioAccessTechnology() != 1)
        mask |= PHONE_CALL_STARTED;
    plumber.WatchPhone(mask);
    return CIPPipePlumberConnectedState::Enter(plumber, previous);
}

DSRESULT CIPPipePlumberConnectedViaPhoneState::Leave(CIPPipePlumber& plumber)
{
    // The loopback check belongs to this state, though a suspended state starts it just before
    // coming here. Left running, its alarm would reach the next state, and a retry state takes any
    // alarm as its own.
    plumber.CancelConnectionTest();
    plumber.UnwatchPhone();
    return CIPPipePlumberConnectedState::Leave(plumber);
}

// Codes of the via-phone states: where 309 and a pipe without connect
// requests keep the code, the rest is taken care of.
namespace {

// Shared by the three via-phone states, which differ only in where three of the codes lead. A null
// target means the state already stands for that condition: the plumber stays where it is and the
// code is cleared as dealt with.
DSRESULT ViaPhoneCode(CIPPipePlumber& plumber, DSRESULT& code, CIPPipePlumberState* voiceCall,
                      CIPPipePlumberState* outOfCoverage, CIPPipePlumberState* voiceCallNoConnection)
{
    if (!plumber.m_Pipe->HasConnectRequests()) {
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
        return 0;
    }
    CIPPipePlumberState* next;
    switch (code) {
    case PLUMBER_VOICECALL:
        next = voiceCall;
        break;
    // Leaves with the code still set, as the connected states do for a radio that is off.
    case PLUMBER_RADIOOFF:
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
        return 0;
    case PLUMBER_OUTOFCOVERAGE:
        next = outOfCoverage;
        break;
    case PLUMBER_VOICECALL_NOCONNECTION:
        next = voiceCallNoConnection;
        break;
    default:
        // Changes the state itself, so the target is set to null to keep the code below from
        // changing it a second time.
        RetryAfterConnection(plumber, code);
        next = nullptr;
        break;
    }
    if (next)
        Go(plumber, next);
    code = 0;
    return 0;
}

}  // namespace

// Lost coverage only suspends the connection here, where the general connected state gives up the
// transport and the data connection.
DSRESULT CIPPipePlumberConnectedViaPhoneState::HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code)
{
    return ViaPhoneCode(plumber, code, CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance(),
                        CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance(),
                        CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance());
}

DSRESULT CIPPipePlumberSuspendedConnectionViaPhone::Reconnect(CIPPipePlumber& plumber)
{
    // Skips the version of the connected states, which would ask the pipe for a reconnect at once:
    // while coverage is missing or a call holds the link, it could not get through.
    return CIPPipePlumberState::Reconnect(plumber);
}

// Connected via phone with no coverage

DSRESULT CIPPipePlumberConnectedViaPhoneWithNoCoverageState::PhoneStateChanged(CIPPipePlumber& plumber,
                                                                              unsigned long flags)
{
    // The connection test runs before the change of state, so it starts while this state is still
    // current. Leave of this state must not cancel the test, or the connection would go on
    // unchecked. If the test cannot vouch for it, the connection is given up for a quick retry.
    if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    else if (flags & PHONE_COVERAGE_BACK)
        Go(plumber, plumber.PerformConnectionTest()
                        ? CIPPipePlumberConnectedViaPhoneState::GetInstance()
                        : CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithNoCoverageState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    // Does not call Enter of the connected states, so no ping alarm is armed and the settings are
    // not observed: pings could not be answered now. Leave skips theirs to match.
    plumber.WatchPhone(PHONE_COVERAGE_BACK | PHONE_OFF);
    // The closed valve holds the pipe's traffic back while the connection is kept. Each close here
    // is answered by the open in Leave; without it the pipe would stay shut after coverage
    // returns.
    plumber.m_Pipe->NotifyValveClosed();
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithNoCoverageState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    plumber.m_Pipe->NotifyValveOpen();
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithNoCoverageState::HandleDisconnectCode(CIPPipePlumber& plumber,
                                                                                 DSRESULT& code)
{
    // Null for lost coverage, which is what this state already waits out. A voice call still moves
    // on, to the states without a connection.
    return ViaPhoneCode(plumber, code, CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance(), nullptr,
                        CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance());
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithNoCoverageState::IPPipeDisconnected(CIPPipePlumber& plumber,
                                                                               DSRESULT code)
{
    // Handled at once, with no hold: the ping alarm that ends a hold is not used in this state. A
    // plain end goes on waiting for coverage, with or without connect requests.
    if (code != 0)
        return HandleDisconnectCode(plumber, code);
    Go(plumber, CIPPipePlumberNoCoverageWithDataConnectionState::GetInstance());
    return 0;
}

// Connected via phone with a voice call

DSRESULT CIPPipePlumberConnectedViaPhoneWithVoiceCallState::PhoneStateChanged(CIPPipePlumber& plumber,
                                                                             unsigned long flags)
{
    // Lost coverage is asked before the end of the call: when both come together, the test would
    // have no network to run over, so the suspension goes on in the other state.
    if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    else if (flags & PHONE_COVERAGE_LOST)
        Go(plumber, CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance());
    else if (flags & PHONE_CALL_ENDED)
        Go(plumber, plumber.PerformConnectionTest()
                        ? CIPPipePlumberConnectedViaPhoneState::GetInstance()
                        : CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithVoiceCallState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    // Like the state without coverage, it arms no pings and closes the valve until Leave.
    plumber.WatchPhone(PHONE_CALL_ENDED | PHONE_COVERAGE_LOST | PHONE_OFF);
    plumber.m_Pipe->NotifyValveClosed();
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithVoiceCallState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    plumber.m_Pipe->NotifyValveOpen();
    return 0;
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithVoiceCallState::HandleDisconnectCode(CIPPipePlumber& plumber,
                                                                                DSRESULT& code)
{
    // Both voice call codes are null, since the call is already known here: the connection stays
    // suspended and the code is cleared.
    return ViaPhoneCode(plumber, code, nullptr, CIPPipePlumberConnectedViaPhoneWithNoCoverageState::GetInstance(),
                        nullptr);
}

DSRESULT CIPPipePlumberConnectedViaPhoneWithVoiceCallState::IPPipeDisconnected(CIPPipePlumber& plumber,
                                                                              DSRESULT code)
{
    // A plain end during the call leads to the state that waits for the call to end without a
    // connection, not to the disconnected state.
    if (code != 0)
        return HandleDisconnectCode(plumber, code);
    Go(plumber, CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance());
    return 0;
}

// Retries

DSRESULT CIPPipePlumberRetryState::Timer(CIPPipePlumber& plumber, int, bool rescheduled)
{
    plumber.Log("CIPPipePlumberRetryState: Timer", 3);
    // Any alarm of the plumber counts here, a ping alarm left over from a
    // connected state too.
    if (!rescheduled && !plumber.m_Pipe->IsConnecting()) {
        // Set before the request, so a failure reported while it still runs already counts as this
        // retry's own and moves the back-off on.
        plumber.m_RetryPending = true;
        // Holds only during the request. Reconnect below lets an ask through while it is set and
        // puts off every other one.
        plumber.m_RetryStarting = true;
        plumber.m_Pipe->RequestPartialReconnect(true);
        plumber.m_RetryStarting = false;
        return 0;
    }
    // Reached when the alarm was only rescheduled or the pipe is already connecting: no second
    // attempt is started, the retry is just set again, one second on for the quick retry and by
    // the back-off for the incremental one.
    return ScheduleRetry(plumber);
}

DSRESULT CIPPipePlumberRetryState::Leave(CIPPipePlumber& plumber)
{
    // An attempt of this retry no longer counts in the next state, and its alarm must not fire
    // there.
    plumber.m_RetryPending = false;
    plumber.RemoveAlarm(CIPPipePlumber::TIMER_RETRY);
    return 0;
}

DSRESULT CIPPipePlumberRetryState::HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code)
{
    if (!plumber.m_Pipe->HasConnectRequests()) {
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
        return 0;
    }
    // The failure ends the attempt, so the flag is taken and cleared before the switch. A second
    // code for the same attempt then finds it false and does not move the back-off on again.
    bool pending = plumber.m_RetryPending;
    plumber.m_RetryPending = false;
    switch (code) {
    case PLUMBER_VOICECALL:
        Go(plumber, CIPPipePlumberVoiceCallWithDataConnectionState::GetInstance());
        code = 0;
        return 0;
    case PLUMBER_RADIOOFF:
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
        return 0;
    case PLUMBER_OUTOFCOVERAGE:
        // Keeps the data connection while waiting for coverage, unlike the disconnected and
        // connected states, which send this code to the state without one.
        Go(plumber, CIPPipePlumberNoCoverageWithDataConnectionState::GetInstance());
        code = 0;
        return 0;
    case PLUMBER_VOICECALL_NOCONNECTION:
        Go(plumber, CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance());
        code = 0;
        return 0;
    default:
        break;
    }
    if (pending)
        return PrepareNextRetry(plumber, IsSocketCode(code));
    plumber.DisengageTransport(code);
    // A failure while the retry waits (a step of a pipe that is not
    // connected) leaves the retry where the back-off put it: moving it on
    // at every such failure would put the reconnect off for ever.
    if (plumber.HasAlarm(CIPPipePlumber::TIMER_RETRY))
        return 0;
    // No retry is waiting, so one has to be armed here, or nothing would bring the connection
    // back.
    return ScheduleRetry(plumber);
}

DSRESULT CIPPipePlumberRetryState::DataConnectionOpened(CIPPipePlumber& plumber)
{
    // A link that comes (back) may be what the failed attempts lacked, and
    // the back-off would keep the device away from it for as long as it
    // has grown: the pipe connects as a request would have it, a try ahead
    // of the back-off whose failure leaves the back-off where it stood. One
    // of the retries' own attempts under way opens its link itself and is
    // left to end.
    if (!plumber.m_Pipe->HasConnectRequests() || plumber.m_RetryPending || plumber.m_Pipe->IsConnecting())
        return 0;
    plumber.Log("CIPPipePlumberRetryState: data connection opened, the pipe connects", 0);
    plumber.m_Pipe->RequestConnect();
    return 0;
}

DSRESULT CIPPipePlumberRetryState::DataConnectionClosed(CIPPipePlumber& plumber)
{
    if (!plumber.m_Pipe->HasConnectRequests()) {
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
        return 0;
    }
    // The link went while the retry's attempt was using it, so the attempt has failed and the
    // back-off moves on. Nothing is left to drop, hence false. With no attempt under way, the
    // waiting alarm simply stands.
    if (plumber.m_RetryPending) {
        plumber.m_RetryPending = false;
        return PrepareNextRetry(plumber, false);
    }
    return 0;
}

DSRESULT CIPPipePlumberRetryState::IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT)
{
    // The code is not looked at: only the lack of connect requests ends the retries here. Failure
    // codes are weighed in HandleDisconnectCode, which PipeDisconnected calls.
    if (!plumber.m_Pipe->HasConnectRequests())
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberRetryState::PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code)
{
    return code != 0 ? HandleDisconnectCode(plumber, code) : 0;
}

DSRESULT CIPPipePlumberRetryState::Reconnect(CIPPipePlumber& plumber)
{
    if (plumber.m_RetryStarting) {
        LogName(plumber, " will try to perform reconnect");
        plumber.m_Pipe->RequestReconnect();
        return 0;
    }
    // Any other ask comes from a connection that failed (a gateway that
    // answers garbage asks at every attempt, one that closes plainly gives
    // no code at all): reconnecting at once would bypass the back-off. The
    // failed attempt waits for the next retry, which the back-off moves on
    // as a failure code does; a code that still follows finds the retry
    // alarm armed and leaves it.
    LogName(plumber, " will reconnect at the next retry");
    if (plumber.m_RetryPending) {
        plumber.m_RetryPending = false;
        return PrepareNextRetry(plumber, false);
    }
    return 0;
}

DSRESULT CIPPipePlumberRetryState::FullSignOnOwed(CIPPipePlumber& plumber)
{
    // The link carried the attempt: what failed was the keys the gateway no
    // longer holds (a gateway started anew), and the back-off would keep the
    // device away for as long as it grows. The full sign-on goes at the next
    // second, once: it asks nothing of the gateway's memory, and should it
    // fail too, its end paces the retries as any other.
    plumber.Log("CIPPipePlumberRetryState: partial reconnect closed, full sign-on at the next second", 0);
    // With the flag cleared, a failure code that still follows from the closed attempt finds the
    // alarm set below and leaves it, so the back-off is not moved on for this end.
    plumber.m_RetryPending = false;
    plumber.SetRetryTimer(1);
    return 0;
}

DSRESULT CIPPipePlumberQuickRetryState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.Log("CIPPipePlumberQuickRetryState: Enter: Disengage", 3);
    // Closes what is left of the old transport before the retry is started, but keeps the data
    // connection for it to use.
    plumber.DisengageTransport(PLUMBER_RETRY_DISENGAGE);
    plumber.StartQuickRetry();
    return 0;
}

DSRESULT CIPPipePlumberQuickRetryState::DataConnectionClosed(CIPPipePlumber& plumber)
{
    if (plumber.m_Pipe->HasConnectRequests() && !plumber.m_RetryPending) {
        // The incremental retry keeps the count when it is entered from this state, so a fresh
        // start has to be made here. An attempt already under way goes to the general handling
        // instead, which leaves the count alone.
        plumber.m_RetryCount = 0;
        Go(plumber, CIPPipePlumberIncrementalRetryState::GetInstance());
        return 0;
    }
    return CIPPipePlumberRetryState::DataConnectionClosed(plumber);
}

DSRESULT CIPPipePlumberQuickRetryState::PrepareNextRetry(CIPPipePlumber& plumber, bool)
{
    // One failed quick attempt is enough: the back-off takes over. The wish to drop the data
    // connection is not passed on, because Enter of the incremental retry decides by the length of
    // its wait.
    Go(plumber, CIPPipePlumberIncrementalRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberQuickRetryState::ScheduleRetry(CIPPipePlumber& plumber)
{
    plumber.SetRetryTimer(1);
    return 0;
}

DSRESULT CIPPipePlumberIncrementalRetryState::SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn)
{
    if (!sn)
        return 0;
    plumber.m_Pipe->SettingChange(sn->m_SettingID);
    if (sn->m_SettingID != kPasswordSetting)
        return 0;
    // A new password deserves a try at once. A cleared one is no news: the
    // pipe clears the entered texts itself once the user is signed on, and
    // taking that for a new password would drop the fresh connection.
    CMGString<char>* password = nullptr;
    // The setting counts only when it was read without error and holds text. The string is owned
    // here and deleted whatever the outcome; the pointer starts as null so that a failed read
    // leaves nothing to delete.
    bool entered = plumber.m_Settings && plumber.m_Settings->GetSetting(kPasswordSetting, password) == 0 &&
                   password && !password->IsEmpty();
    delete password;
    if (entered)
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberIncrementalRetryState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous)
{
    plumber.ObserveSettings();
    // Coming from the quick retry, the count goes on. From elsewhere it starts at the row of
    // broken protocols: 0 after a lost link, 3 after three ends that broke the protocol. Comparing
    // with m_Instance does not create the quick retry's instance if there is none.
    if (previous != CIPPipePlumberQuickRetryState::m_Instance.Get())
        plumber.m_RetryCount = plumber.m_ProtocolFailures;
    // Entering counts as a failure already: this arms the first wait and closes the transport, so
    // nothing is tried until the alarm.
    return PrepareNextRetry(plumber, false);
}

DSRESULT CIPPipePlumberIncrementalRetryState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnObserveSettings();
    return CIPPipePlumberRetryState::Leave(plumber);
}

DSRESULT CIPPipePlumberIncrementalRetryState::PrepareNextRetry(CIPPipePlumber& plumber, bool dropDataConnection)
{
    plumber.Log("CIPPipePlumberIncrementalRetryState: PrepareNextRetry", 3);
    // The back-off is moved on before the transport is closed, so whatever the closing reports
    // finds the next retry already settled.
    uint32_t minutes = plumber.NextIncrementalRetry();
    // A wait of 4 minutes keeps the data connection and closes only the transport; 5 minutes drops
    // both. A socket failure drops both even when the wait is 1 minute.
    if (minutes > kKeepDataConnectionMinutes || dropDataConnection)
        plumber.m_Pipe->PrvDisconnect();
    else
        plumber.DisengageTransport(PLUMBER_RETRY_DISENGAGE);
    return 0;
}

DSRESULT CIPPipePlumberIncrementalRetryState::ScheduleRetry(CIPPipePlumber& plumber)
{
    plumber.ScheduleIncrementalRetry();
    return 0;
}

// No coverage

DSRESULT CIPPipePlumberNoCoverageWithDataConnectionState::PhoneStateChanged(CIPPipePlumber& plumber,
                                                                           unsigned long flags)
{
    // Coverage counts as back only when nothing else is said with it.
    if (flags == PHONE_COVERAGE_BACK)
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    else if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithDataConnectionState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.Log("CIPPipePlumberNoCoverageWithDataConnectionState: Enter: Disengage", 3);
    plumber.WatchPhone(PHONE_COVERAGE_BACK | PHONE_OFF);
    // Closes the transport and keeps the data connection, so the quick retry can use it as soon as
    // coverage is back.
    plumber.DisengageTransport(PLUMBER_OUTOFCOVERAGE);
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithDataConnectionState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithDataConnectionState::HandleDisconnectCode(CIPPipePlumber& plumber,
                                                                              DSRESULT& code)
{
    // The code excepted is the reason this state itself gives when it closes the transport. Taking
    // it for news would push the plumber out of the state it has just entered. Other codes mean
    // the data connection is not worth keeping.
    if (code != PLUMBER_OUTOFCOVERAGE)
        Go(plumber, CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithDataConnectionState::DataConnectionClosed(CIPPipePlumber& plumber)
{
    Go(plumber, CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithDataConnectionState::GetConnectBlocker()
{
    // Asked through the plumber before a connect: a code other than 0 tells why it has to wait.
    // The state without a data connection gives the same one.
    return Report(SOCKET_DATACONNECTIONOUTOFCOVERAGE, "SOCKET_DATACONNECTIONOUTOFCOVERAGE");
}

DSRESULT CIPPipePlumberNoCoverageWithNoDataConnectionState::PhoneStateChanged(CIPPipePlumber& plumber,
                                                                             unsigned long flags)
{
    // An exact match as in the state above: coverage reported together with PHONE_OFF goes to the
    // phone-off state.
    if (flags == PHONE_COVERAGE_BACK)
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    else if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithNoDataConnectionState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.Log("CIPPipePlumberNoCoverageWithNoDataConnectionState: Enter: DisconnectPipe", 3);
    // The transport is closed in full, not just disengaged: no data connection is held for the
    // wait.
    plumber.DisconnectTransport();
    plumber.WatchPhone(PHONE_COVERAGE_BACK | PHONE_OFF);
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithNoDataConnectionState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    return 0;
}

DSRESULT CIPPipePlumberNoCoverageWithNoDataConnectionState::GetConnectBlocker()
{
    return Report(SOCKET_DATACONNECTIONOUTOFCOVERAGE, "SOCKET_DATACONNECTIONOUTOFCOVERAGE");
}

// Phone off

DSRESULT CIPPipePlumberPhoneOffState::PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags)
{
    if (!(flags & PHONE_ON))
        return 0;
    // An attempt already under way is left to run in the disconnected state, since entering a
    // retry state would close its transport. Otherwise only a sure 0 for the cell means no
    // coverage: 1, and 2 when the platform cannot tell, lead to a try. The data connection is
    // taken as there only when the answer is 1.
    if (plumber.m_Pipe->IsConnecting())
        Go(plumber, CIPPipePlumberDisconnectedState::GetInstance());
    else if (plumber.Phone().GetCurrentCellInfo() != 0)
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    else if (plumber.Phone().GetConnectivityState() == 1)
        Go(plumber, CIPPipePlumberNoCoverageWithDataConnectionState::GetInstance());
    else
        Go(plumber, CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberPhoneOffState::Timer(CIPPipePlumber& plumber, int id, bool rescheduled)
{
    plumber.Log("CIPPipePlumberPhoneOffState: Timer", 3);
    // Alarms left over from other states are ignored here, unlike in the retry states.
    if (id != CIPPipePlumber::TIMER_PHONE_OFF)
        return 0;
    if (rescheduled) {
        plumber.SetAlarm(CIPPipePlumber::TIMER_PHONE_OFF, CIPPipePlumber::kPhoneOffSeconds);
        return 0;
    }
    // The alarm ends the wait without a PHONE_ON event, with the same regard for an attempt under
    // way as when the phone comes on.
    Go(plumber, plumber.m_Pipe->IsConnecting() ? CIPPipePlumberDisconnectedState::GetInstance()
                                                : CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberPhoneOffState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.Log("CIPPipePlumberPhoneOffState: Enter: DisconnectPipe", 3);
    plumber.DisconnectTransport();
    // Only the phone coming on matters now; coverage and calls are looked at again once it has.
    plumber.WatchPhone(PHONE_ON);
    return 0;
}

DSRESULT CIPPipePlumberPhoneOffState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    // A retry state takes any alarm as its own, so one left behind here would start an attempt
    // ahead of time.
    plumber.RemoveAlarm(CIPPipePlumber::TIMER_PHONE_OFF);
    return 0;
}

DSRESULT CIPPipePlumberPhoneOffState::DataConnectionOpened(CIPPipePlumber& plumber)
{
    // Only the network bearer shows that there is a way out although the phone is off. Flags of
    // 0x100 alone, the cradle, leave the state as it is.
    if (!(plumber.m_BearerFlags & kNetworkBearer))
        return 0;
    Go(plumber, plumber.m_Pipe->IsConnecting() ? CIPPipePlumberDisconnectedState::GetInstance()
                                                : CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

// Voice calls

DSRESULT CIPPipePlumberVoiceCallWithDataConnectionState::PhoneStateChanged(CIPPipePlumber& plumber,
                                                                          unsigned long flags)
{
    // When flags come together, off goes before lost coverage and lost coverage before the end of
    // the call, so a call that drops for want of coverage waits for the network instead of
    // retrying.
    if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    else if (flags & PHONE_COVERAGE_LOST)
        Go(plumber, CIPPipePlumberNoCoverageWithDataConnectionState::GetInstance());
    else if (flags & PHONE_CALL_ENDED)
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithDataConnectionState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.Log("CIPPipePlumberVoiceCallWithDataConnectionState: Enter: Disengage", 3);
    // Ends the transport but keeps the data connection, so the quick retry after the call need not
    // open a new one.
    plumber.DisengageTransport(PLUMBER_VOICECALL);
    plumber.WatchPhone(PHONE_CALL_ENDED | PHONE_COVERAGE_LOST | PHONE_OFF);
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithDataConnectionState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithDataConnectionState::DataConnectionClosed(CIPPipePlumber& plumber)
{
    // The call still goes on, so the wait continues in the state for a call without a data
    // connection.
    Go(plumber, CIPPipePlumberVoiceCallWithNoDataConnectionState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithDataConnectionState::GetConnectBlocker()
{
    return Report(SOCKET_VOICECALLINPROGRESS, "SOCKET_VOICECALLINPROGRESS");
}

DSRESULT CIPPipePlumberVoiceCallWithNoDataConnectionState::PhoneStateChanged(CIPPipePlumber& plumber,
                                                                            unsigned long flags)
{
    // The same order as with a data connection, but lost coverage leads to the matching state
    // without one.
    if (flags & PHONE_OFF)
        Go(plumber, CIPPipePlumberPhoneOffState::GetInstance());
    else if (flags & PHONE_COVERAGE_LOST)
        Go(plumber, CIPPipePlumberNoCoverageWithNoDataConnectionState::GetInstance());
    else if (flags & PHONE_CALL_ENDED)
        Go(plumber, CIPPipePlumberQuickRetryState::GetInstance());
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithNoDataConnectionState::Enter(CIPPipePlumber& plumber, CIPPipePlumberState*)
{
    plumber.Log("CPipePlumberVoiceCallWithNoDataConnectionState: VoiceCall Started: Disconnect", 3);
    // Goes further than the state above: the pipe gives up its data connection as well, and the
    // quick retry after the call starts from nothing.
    plumber.m_Pipe->PrvDisconnect();
    plumber.WatchPhone(PHONE_CALL_ENDED | PHONE_COVERAGE_LOST | PHONE_OFF);
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithNoDataConnectionState::Leave(CIPPipePlumber& plumber)
{
    plumber.UnwatchPhone();
    return 0;
}

DSRESULT CIPPipePlumberVoiceCallWithNoDataConnectionState::GetConnectBlocker()
{
    // Differs from the code of the other voice call state, so the caller can tell whether a data
    // connection is still held.
    return Report(SOCKET_VOICECALLINPROGRESS_NOCONNECTION, "SOCKET_VOICECALLINPROGRESS_NOCONNECTION");
}
