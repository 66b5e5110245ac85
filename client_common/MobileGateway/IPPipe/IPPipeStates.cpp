/*
 * Drives the gateway sign-on as a set of states that act on the pipe passed to them. Connect
 * leaves the disconnected state for the connecting one, which opens the transport; the connected
 * state then exchanges the connect packet and the device-verified state the authentication packet,
 * and the authenticated state carries messages and pings. What must outlast a state lives in the
 * pipe, above all m_ReconnectType, which decides between a partial and a full sign-on. Entering a
 * sign-on state sets WORK_WRITE to get its packet written, and an alarm then limits the wait for
 * the answer.
 */
#include "IPPipeStates.h"

#include "FWLogger.h"
#include "IPPipe.h"
#include "IPPipeParser.h"
#include "Transport.h"

namespace {

constexpr SettingID kSessionIDSetting = 0x42600002;
constexpr SettingID kConnectedOnceSetting = 0x41000003;
constexpr unsigned long kAnswerTimeOut = 40;
constexpr unsigned long kCheckInterval = 1;

enum PacketKind : unsigned long {
    KIND_CON = 1,
    KIND_AUTH = 2,
    KIND_MSG = 3,
    KIND_PNG = 9,
};

// Writes a packet that was built into pieces, with the sending and sent
// notices around it and, for a packet that awaits an answer, the alarm.
DSRESULT SendPieces(CIPPipe& pipe, CByteArrayVector& pieces, unsigned long kind, unsigned long answerTimeOut)
{
    pipe.Notify(IPPIPE_NOTIFY_SENDING, kind);
    DSRESULT result = pipe.WritePieces(pieces);
    // The pieces are released before the result is tested, so a failed write frees them too. After
    // such a failure the listener has had the sending notice but gets no sent notice, and no alarm
    // is armed.
    pieces.DeleteAll();
    if (result != 0)
        return result;
    if (answerTimeOut)
        pipe.ArmAlarm(answerTimeOut);
    pipe.Notify(IPPIPE_NOTIFY_SENT, 0);
    return 0;
}

}  // namespace

// Base behaviour

DSRESULT CIPPipeState::StatusCode(uint32_t status)
{
    switch (status) {
    case 0:
        return 0;
    case 2:
        return IPPIPE_PROTOCOL;
    case 3:
        return IPPIPE_CONNECTSTATUS3;
    case 4:
        return IPPIPE_CONNECTSTATUS4;
    case 5:
        return IPPIPE_CONNECTSTATUS5;
    case 6:
        return IPPIPE_CONNECTSTATUS6;
    case 7:
        return SERVER_REDIRECT;
    default:
        return IPPIPE_CONNECTSTATUS1;
    }
}

DSRESULT CIPPipeState::Connect(CIPPipe&) { return 0; }
DSRESULT CIPPipeState::Disconnect(CIPPipe& pipe) { return pipe.DisconnectTransport(); }
DSRESULT CIPPipeState::Disengage(CIPPipe&) { return 0; }

DSRESULT CIPPipeState::RequestPartialReconnect(CIPPipe& pipe, bool tellPlumber)
{
    // A full sign-on owed since the last one (the gateway asked for it, or
    // closed a partial reconnect) stands until it is made: the plumber's
    // retries ask for partial ones whatever the last attempt met.
    if (pipe.m_ReconnectType == IPPIPE_RECONNECT_FULL_REQUIRED)
        CFWLogger::Log("IPPipe: partial reconnect asked for while a full sign-on is owed: full", 2);
    else
        pipe.m_ReconnectType = IPPIPE_RECONNECT_PARTIAL;
    if (tellPlumber)
        pipe.GetPlumber().Reconnect();
    return 0;
}

DSRESULT CIPPipeState::RequestFullReconnect(CIPPipe& pipe, bool tellPlumber)
{
    // This value is sticky: RequestPartialReconnect will not lower it, and it lasts until the
    // authenticated state is entered and replaces it.
    pipe.m_ReconnectType = IPPIPE_RECONNECT_FULL_REQUIRED;
    if (tellPlumber)
        pipe.GetPlumber().Reconnect();
    return 0;
}

// Defaults for states in which the operation makes no sense; a state that supports one overrides
// it. The distinct codes tell a caller whether the connection or the sign-on is what it lacks.
DSRESULT CIPPipeState::Read(CIPPipe&) { return IPPIPE_NOTCONNECTED; }
DSRESULT CIPPipeState::Write(CIPPipe&) { return IPPIPE_NOTCONNECTED; }
DSRESULT CIPPipeState::SendTstLoopback(CIPPipe&, CByteArray*) { return IPPIPE_NOTTESTABLE; }
DSRESULT CIPPipeState::SendMessage(CIPPipe&, CByteArray*&, CByteArray*&) { return SYSTEM_UNAUTHENTICATED; }
DSRESULT CIPPipeState::SendPing(CIPPipe&, unsigned long) { return SYSTEM_UNAUTHENTICATED; }
DSRESULT CIPPipeState::Enter(CIPPipe&, CIPPipeState*, long) { return 0; }

DSRESULT CIPPipeState::TimedOut(CIPPipe& pipe)
{
    // All bits set must be ruled out first, since 0xFFFFFFFF also contains 0x400 and would pass
    // the bit test. A value of 0x400 or 0x402 leads to the query, 0x002 does not.
    if (pipe.m_DataConnectionFlags != 0xFFFFFFFFu && (pipe.m_DataConnectionFlags & 0x400))
        CTransport::QueryCallState();
    return 0;
}

DSRESULT CIPPipeState::EndIncompleteFrame(CIPPipe& pipe)
{
    // A frame whose items run past its end is the gateway breaking the
    // protocol before sign-on: the attempt fails with it, so the plumber's
    // back-off decides when to try again. A reconnect asked for here would
    // go round at once, as often as the gateway answers that way.
    CIPPipeState::RequestFullReconnect(pipe, false);
    return IPPIPE_INCOMPLETEDATA;
}

// The short interval is the default; the two states that wait for a sign-on answer override it
// with kAnswerTimeOut, 40 instead of 1.
void CIPPipeState::ArmTimeOut(CIPPipe& pipe) { pipe.ArmAlarm(kCheckInterval); }
void CIPPipeState::ArmCheck(CIPPipe&) {}
void CIPPipeState::Leave(CIPPipe&, long) {}
void CIPPipeState::HandleError(CIPPipe&, long) {}
bool CIPPipeState::IsConnecting() { return true; }

// Disconnected

DSRESULT CIPPipeDisconnectedState::Connect(CIPPipe& pipe)
{
    // A refusal returns before any flag is touched, so the pipe stays disconnected with its
    // pending work intact.
    DSRESULT result = pipe.CheckConnect();
    if (result != 0)
        return result;
    if (CFWLogger::m_LoggingLevel >= 2)
        CFWLogger::Log("CIPPipeDisconnectedState::Connect (resetting)", 2);
    // Work left from the previous connection is dropped before the new state starts. A leftover
    // WORK_DISCONNECT or WORK_TIMEOUT would otherwise be taken as meant for the new attempt.
    pipe.ClearFlag(CIPPipe::WORK_DISCONNECT);
    pipe.ClearFlag(CIPPipe::WORK_TIMEOUT);
    pipe.ClearFlag(CIPPipe::WORK_RESCHEDULE);
    pipe.ClearFlag(CIPPipe::WORK_PING);
    pipe.ClearFlag(CIPPipe::WORK_RECONNECT);
    return pipe.SetState(new CIPPipeConnectingState(), 0);
}

DSRESULT CIPPipeDisconnectedState::Disconnect(CIPPipe& pipe)
{
    pipe.DisconnectTransport();
    // With connect requests still waiting, the plumber is not told of a disconnect, as another
    // attempt is wanted. The pipe itself is marked disconnected in both cases.
    if (!pipe.HasConnectRequests())
        pipe.GetPlumber().SetDisconnected();
    pipe.SetAsDisconnected();
    return 0;
}

DSRESULT CIPPipeDisconnectedState::Enter(CIPPipe& pipe, CIPPipeState* previous, long reason)
{
    // Without a previous state there is nothing to clean up, so flags, alarm and Leave are
    // skipped. Otherwise this method calls the old state's Leave itself, which the other Enter
    // methods here do not, so the previous state must still be alive at this point.
    if (previous) {
        pipe.ClearAllFlags();
        ArmCheck(pipe);
        previous->Leave(pipe, reason);
    }
    pipe.NotifyStatus(9);
    pipe.SetAsDisconnected();
    return 0;
}

void CIPPipeDisconnectedState::ArmCheck(CIPPipe& pipe) { pipe.ArmAlarm(kCheckInterval); }

// Connecting

DSRESULT CIPPipeConnectingState::Disconnect(CIPPipe& pipe) { return pipe.DisconnectTransport(); }

// Cancels through the transport's status instead of closing it, which is what Disconnect does.
DSRESULT CIPPipeConnectingState::Disengage(CIPPipe& pipe) { return pipe.PassStatusToTransport(SOCKET_CANCELLED); }

// Ignores the caller's wish to tell the plumber: an attempt is already under way, so only the type
// is recorded. The full variant below does the same.
DSRESULT CIPPipeConnectingState::RequestPartialReconnect(CIPPipe& pipe, bool)
{
    return CIPPipeState::RequestPartialReconnect(pipe, false);
}

DSRESULT CIPPipeConnectingState::RequestFullReconnect(CIPPipe& pipe, bool)
{
    return CIPPipeState::RequestFullReconnect(pipe, false);
}

DSRESULT CIPPipeConnectingState::Enter(CIPPipe& pipe, CIPPipeState*, long)
{
    pipe.NotifyStatus(7);
    // The disconnected state arms a check alarm on entry; it is removed before the transport
    // starts so that it cannot go off during the attempt.
    pipe.RemoveAlarm();
    return pipe.PrvConnectTransport();
}

// Any error ends the attempt here, whereas the connected states give up only for the two codes
// they test.
void CIPPipeConnectingState::HandleError(CIPPipe& pipe, long code)
{
    pipe.SetState(new CIPPipeDisconnectedState(), code);
}

// The connected states

DSRESULT CIPPipeBaseConnectedState::Disconnect(CIPPipe& pipe) { return pipe.DisconnectTransport(); }

DSRESULT CIPPipeBaseConnectedState::Disengage(CIPPipe& pipe) { return pipe.PassStatusToTransport(SOCKET_CANCELLED); }

void CIPPipeBaseConnectedState::Leave(CIPPipe& pipe, long reason)
{
    if (pipe.GetURL())
        CTransport::HandleConnectionError(*pipe.GetURL(), reason);
}

void CIPPipeBaseConnectedState::HandleError(CIPPipe& pipe, long code)
{
    // Other codes leave the state as it is; only a closed data connection or an invalid socket
    // state means that the connection is gone.
    if (code == SOCKET_DATACONNECTIONCLOSED || code == SOCKET_INVALIDSTATE)
        pipe.SetState(new CIPPipeDisconnectedState(), code);
}

DSRESULT CIPPipeConnectedState::Enter(CIPPipe& pipe, CIPPipeState*, long)
{
    pipe.SetFlag(CIPPipe::WORK_WRITE);
    return 0;
}

DSRESULT CIPPipeConnectedState::Write(CIPPipe& pipe)
{
    CByteArrayVector pieces;
    DSRESULT result = pipe.m_Writer.WriteConnect(pieces, pipe.GetPingInterval());
    if (result != 0)
        return result;
    return SendPieces(pipe, pieces, KIND_CON, kAnswerTimeOut);
}

DSRESULT CIPPipeConnectedState::Read(CIPPipe& pipe)
{
    bool whole = false;
    DSRESULT result = pipe.ReadFrame(whole);
    // Success without a whole frame means that more bytes are needed: the state and its alarm stay
    // as they are until the next read.
    if (result == 0 && !whole)
        return 0;
    if (result == IPPIPE_INCOMPLETEDATA) {
        CFWLogger::Log("CIPPipeConnectedState:Read got incomplete message", 0);
        return EndIncompleteFrame(pipe);
    }
    if (result != 0)
        return result;
    IPPipeReceivedMessage& msg = pipe.m_Implementor.m_Msg;
    bool isConnect = msg.m_kind == IPPIPETAG_CON;
    // Set before the notice goes out, so the listener already sees whether this connect belongs to
    // a full sign-on (true) or a partial reconnect (false).
    if (isConnect)
        msg.m_inner = pipe.m_ReconnectType != IPPIPE_RECONNECT_PARTIAL;
    pipe.Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
    // Another kind of packet is passed to the listener but does not count as the answer, so the
    // alarm armed by Write keeps running.
    if (!isConnect)
        return 0;
    pipe.RemoveAlarm();
    // The definition moves from the message to the pipe; the message's pointer is cleared so that
    // the object has one owner. This comes before the status check, so the definition is replaced
    // even when the gateway refuses the connect.
    delete pipe.m_Definition;
    pipe.m_Definition = msg.m_msgdata.m_ConMsg.m_authcredentials;
    msg.m_msgdata.m_ConMsg.m_authcredentials = nullptr;
    DSRESULT code = StatusCode(msg.m_msgdata.m_ConMsg.m_status);
    if (code == 0)
        return pipe.SetState(new CIPPipeDeviceVerifiedState(), 0);
    // This refusal is handled by asking the plumber for a full sign-on, and the read then returns
    // 0. Other refusals go back as errors with m_ReconnectType unchanged.
    if (code == IPPIPE_CONNECTSTATUS1)
        return RequestFullReconnect(pipe, true);
    return code;
}

DSRESULT CIPPipeConnectedState::TimedOut(CIPPipe& pipe)
{
    CFWLogger::Log("CIPPipeConnectedState: TimedOut: Disconnect", 0);
    // The result of the disconnect is dropped, because the caller needs to hear of the timeout.
    Disconnect(pipe);
    return IPPIPE_TIMEOUT;
}

void CIPPipeConnectedState::ArmTimeOut(CIPPipe& pipe) { pipe.ArmAlarm(kAnswerTimeOut); }

DSRESULT CIPPipeDeviceVerifiedState::Enter(CIPPipe& pipe, CIPPipeState*, long)
{
    pipe.Notify(IPPIPE_NOTIFY_DEVICEVERIFIED, 0);
    pipe.SetFlag(CIPPipe::WORK_WRITE);
    return 0;
}

DSRESULT CIPPipeDeviceVerifiedState::Write(CIPPipe& pipe)
{
    CPipeSecurity* security = pipe.m_Security;
    // Must come before the credentials are gathered, so that none are sent when mode 2 was asked
    // for and the server gave no session key. Without a security object, or in another mode, the
    // sign-on goes on.
    if (security && security->GetMode() == 2 && !security->HasServerSessionKey()) {
        // A keyless answer in strong mode may come from anybody on the path:
        // only this attempt falls back to standard security, the setting
        // stays, and the next connection tries strong again.
        CFWLogger::Log("CIPPipeDeviceVerifiedState: Write: no server session key, reconnecting in standard mode", 0);
        pipe.DowngradeNextAttempt();
        return RequestFullReconnect(pipe, true);
    }
    bool partial = pipe.m_ReconnectType == IPPIPE_RECONNECT_PARTIAL;
    if (partial && CFWLogger::m_LoggingLevel > 1)
        CFWLogger::Log("CIPPipeDeviceVerifiedState: Write: Partial Reconnect", 2);
    CVector<CVector<CIPPipeTag*>*> credentials;
    DSRESULT result = pipe.GatherCredentials(credentials);
    CByteArrayVector pieces;
    // A failed gathering skips the writer but not the cleanup below, which frees the lists on
    // every path. As they are gone before SendPieces runs, the pieces must not point into them.
    if (result == 0)
        result = pipe.m_Writer.WriteAuthenticate(pieces, partial, credentials);
    CIPPipeCredentialsHandler::DeleteLists(credentials);
    if (result != 0)
        return result;
    return SendPieces(pipe, pieces, KIND_AUTH, kAnswerTimeOut);
}

DSRESULT CIPPipeDeviceVerifiedState::Read(CIPPipe& pipe)
{
    bool whole = false;
    DSRESULT result = pipe.ReadFrame(whole);
    if (result == 0 && !whole)
        return 0;
    IPPipeReceivedMessage& msg = pipe.m_Implementor.m_Msg;
    // The message is looked at only after a successful read; a failed one goes straight to the
    // checks at the end with its own code.
    if (result == 0) {
        pipe.Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
        if (msg.m_kind == IPPIPETAG_AUTH) {
            pipe.RemoveAlarm();
            DSRESULT code = StatusCode(msg.m_msgdata.m_AuthMsg.m_status);
            if (code == 0)
                result = pipe.HandleAuthenticationResult();
            else if (code == IPPIPE_CONNECTSTATUS1)
                return RequestFullReconnect(pipe, true);
            else {
                CFWLogger::LogErrorNumber("dsStatus", code);
                return code;
            }
        }
    }
    // Reached by a short frame and also when HandleAuthenticationResult returns this code, so
    // incomplete data inside the authentication answer fails the attempt in the same way.
    if (result == IPPIPE_INCOMPLETEDATA) {
        CFWLogger::Log("CIPPipeDeviceVerifiedState:Read got incomplete message", 0);
        return EndIncompleteFrame(pipe);
    }
    return result;
}

DSRESULT CIPPipeDeviceVerifiedState::TimedOut(CIPPipe& pipe)
{
    CFWLogger::Log("CIPPipeDeviceVerifiedState: TimedOut: Disconnect", 0);
    Disconnect(pipe);
    return IPPIPE_TIMEOUT;
}

void CIPPipeDeviceVerifiedState::ArmTimeOut(CIPPipe& pipe) { pipe.ArmAlarm(kAnswerTimeOut); }

DSRESULT CIPPipeAuthenticatedState::Enter(CIPPipe& pipe, CIPPipeState*, long)
{
    pipe.NotifyStatus(8);
    pipe.m_Credentials.ClearCredentialTexts();
    CMGString<char> empty("");
    pipe.m_PipeSettings.SetSetting(kSessionIDSetting, &empty);
    // Saved because the field is overwritten before the notice, which has to report how this
    // connection was made.
    int before = pipe.m_ReconnectType;
    if (CFWLogger::m_LoggingLevel > 1) {
        CStringBuffer<char> line;
        line.Append("connect type:");
        line.AppendInt(before);
        CFWLogger::Log(line.GetPointer(), 2);
    }
    // Settles any full sign-on that was owed: from here on RequestPartialReconnect can choose a
    // partial one again. It is set before the notice, so a reconnect requested by a listener is
    // not overwritten.
    pipe.m_ReconnectType = IPPIPE_RECONNECT_FULL_OPTIONAL;
    pipe.Notify(IPPIPE_NOTIFY_AUTHENTICATED, static_cast<unsigned long>(before));
    pipe.m_PipeSettings.SetSetting(kConnectedOnceSetting, 1u);
    pipe.ArmAlarm(kCheckInterval);
    return 0;
}

DSRESULT CIPPipeAuthenticatedState::Read(CIPPipe& pipe)
{
    bool whole = false;
    DSRESULT result = pipe.ReadFrame(whole);
    if (result == 0 && !whole)
        return 0;
    // Traffic or a read error ends the current wait, while a partly received frame returned above
    // and left the alarm alone. Below, only a received ping arms it again.
    pipe.RemoveAlarm();
    // After sign-on a bad frame is dropped and the connection kept, unlike in the two earlier
    // states, where it fails the attempt.
    if (result == IPPIPE_INCOMPLETEDATA) {
        CFWLogger::Log("CIPPipeAuthenticatedState:Read got incomplete message, ignoring", 0);
        return 0;
    }
    if (result != 0)
        return result;
    IPPipeReceivedMessage& msg = pipe.m_Implementor.m_Msg;
    pipe.Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
    if (msg.m_kind == IPPIPETAG_PNG)
        pipe.ArmAlarm(kCheckInterval);
    return 0;
}

DSRESULT CIPPipeAuthenticatedState::SendTstLoopback(CIPPipe& pipe, CByteArray* loop)
{
    return pipe.SendTest(loop, nullptr);
}

DSRESULT CIPPipeAuthenticatedState::SendMessage(CIPPipe& pipe, CByteArray*& header, CByteArray*& data)
{
    // Sending replaces the running check. The time-out of 0 passed below means that SendPieces
    // arms no alarm, since a message awaits no answer here.
    pipe.RemoveAlarm();
    CByteArrayVector pieces;
    DSRESULT result = pipe.m_Writer.WriteMessage(pieces, header, data);
    if (result != 0)
        return result;
    return SendPieces(pipe, pieces, KIND_MSG, 0);
}

DSRESULT CIPPipeAuthenticatedState::SendPing(CIPPipe& pipe, unsigned long interval)
{
    // Removed before the packet is built, so the alarm is off even if WritePing fails. The
    // gateway's own ping, handled in Read, starts the check again.
    pipe.RemoveAlarm();
    CByteArrayVector pieces;
    DSRESULT result = pipe.m_Writer.WritePing(pieces, interval);
    if (result != 0)
        return result;
    return SendPieces(pipe, pieces, KIND_PNG, 0);
}

void CIPPipeAuthenticatedState::ArmCheck(CIPPipe& pipe) { pipe.ArmAlarm(kCheckInterval); }

void CIPPipeAuthenticatedState::Leave(CIPPipe& pipe, long reason)
{
    pipe.Notify(IPPIPE_NOTIFY_DISCONNECTED, static_cast<unsigned long>(reason));
}
