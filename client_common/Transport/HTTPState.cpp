/*
 * Takes an HTTP channel through its life as a set of state objects, where the state in the slot
 * decides which calls are accepted and which are refused with SOCKET_NOTCONNECTED. The usual round
 * is a connect, a notification that makes the channel writeable, BeginWrite, Write and EndWrite
 * for the request, then the response, whose end makes the channel writeable again. The response is
 * read either by the waiting calls BeginRead, Read and EndRead, or piecemeal by TakeHead and
 * ReadAvailable. Where probing applies, a probing state sits between connecting and writeable and
 * trades requests with the server first. A state that replaces itself in the slot is gone, so the
 * code after that uses only parameters and locals.
 */
#include "HTTPState.h"

#include "ConnectionNotifications.h"
#include "ConnectionSettings.h"
#include "FWLogger.h"
#include "HTTPAuthentication.h"
#include "HTTPConnection.h"
#include "PlatformClock.h"

namespace {

const char kFile[] = "client_common/Transport/HTTPState";

// The underlying connection's write bracket is closed again when the request
// header could not follow it, so the next request can open it.
DSRESULT CloseWriteOnFailure(CConnection& connection, CConnectionSettings& settings,
                             DSRESULT result)
{
    // The result of closing is dropped, so the caller sees why the header failed and not what the
    // clean-up returned.
    if (result != 0)
        connection.EndWrite(settings);
    return result;
}

}  // namespace

// The line is passed in by the refusing method, so the report points at that method and not at
// this shared helper.
DSRESULT CHTTPState::NotConnected(int line)
{
    return DSReport(kFile, line, "SOCKET_NOTCONNECTED", SOCKET_NOTCONNECTED);
}

// The answer of a state that has no piecemeal reading of its own. whole is set even though the
// call fails, so a caller never acts on a stale true.
DSRESULT CHTTPState::TakeHead(CHTTPConnection&, Channel&, CHTTPState*&, CHTTPCookieList&, int32_t&,
                              CConnectionSettings&, CHTTPHeaderMap*, bool& whole)
{
    whole = false;
    return NotConnected(__LINE__);
}

DSRESULT CHTTPState::ReadAvailable(CHTTPConnection&, Channel&, CHTTPState*&, CHTTPCookieList&, int32_t&,
                                   CConnectionSettings&, CHTTPHeaderMap*, unsigned char*, uint32_t,
                                   uint32_t& count)
{
    count = 0;
    return NotConnected(__LINE__);
}

DSRESULT CHTTPState::OpenChannel(CHTTPConnection& http, Channel& channel,
                                 CConnectionSettings& settings)
{
    CConnection* connection = http.CreateConnection();
    if (connection == nullptr)
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCREATE);
    // The connection handed back may be the one the channel already holds, which then stays as it
    // is. Otherwise the old one loses its observer before it is replaced, so its late
    // notifications cannot be taken for the new connection's.
    if (connection != channel.Get()) {
        if (channel)
            channel->RemoveStateObserver(&http);
        channel = connection;
    }
    // Observing starts before Connect, so that notifications sent while connecting already reach
    // the current state.
    channel->ChangeStateObserver(&http, 0xFFF);
    DSRESULT result = channel->Connect(settings);
    // A failed connect has told its observers, and the HTTP connection may
    // have let go of the channel then.
    if (result != 0 && channel) {
        // The observer has to go before Release, which empties the channel and with it the way to
        // reach the connection.
        channel->RemoveStateObserver(&http);
        channel.Release();
    }
    return result;
}

// Gathers a response head across as many calls as it takes. The bytes so far live in head, which
// belongs to the caller, so a return of 0 with whole false means: call again with the same head
// when more data is announced.
DSRESULT CHTTPState::TakeHeadBytes(CIncrementalReader& head, CConnection& connection,
                                   CConnectionSettings& settings, bool& whole)
{
    whole = false;
    CIncrementalReader::Source source = [&connection, &settings](unsigned char* buffer, uint32_t length,
                                                                 uint32_t& count) {
        return connection.ReadAvailable(settings, buffer, length, count);
    };
    // A byte at a time: where the head ends shows only as it arrives, and
    // the body behind it stays with the connection for its reader.
    while (!CHTTPHelper::EndsHead(head.Data(), head.Size())) {
        // The limit is 65536 + 8192 + 2 = 73730 bytes. A head that has reached it without its
        // empty line is refused before another byte is taken, so a server that never ends its head
        // cannot make the buffer grow on.
        if (head.Size() >= CHTTPHelper::kMaxHeadBytes)
            return DSReport(kFile, __LINE__, "SERVER_HTTPERROR", SERVER_HTTPERROR);
        uint32_t before = head.Size();
        DSRESULT result = head.Take(source, before + 1);
        if (result != 0)
            return result;
        // No growth without an error means that nothing more has arrived yet, and looping on would
        // spin.
        if (head.Size() == before)
            return 0;
    }
    whole = true;
    return 0;
}

DSRESULT CNormalHTTPState::Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                  uint32_t, uint32_t state, unsigned long data)
{
    // The slot changes before the owner is told, so an owner that starts its request from within
    // the CONNECTION_CONNECTED notification already finds the writeable state. This also happens
    // when the channel is empty, although nobody is notified then.
    Transition(http, slot, state);
    if (!channel)
        return 0;
    // Keep the channel alive through its observers' reactions.
    CRefPtr<CConnection> held(channel.Get());
    // Only the main channel's notifications go on to the owner from here; for another channel just
    // the state changes.
    if (http.IsMainChannel(channel))
        http.NotifyOwnObservers(state, data);
    if (state == CONNECTION_DISCONNECTED)
        held->RemoveStateObserver(&http);
    return 0;
}

// Disconnected: only a connect means anything.

DSRESULT CNormalHTTPDisconnectedState::Connect(CHTTPConnection& http, Channel& channel,
                                               CHTTPState*&, CConnectionSettings& settings)
{
    return OpenChannel(http, channel, settings);
}

DSRESULT CNormalHTTPDisconnectedState::Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*&)
{
    if (!channel)
        return 0;
    // The channel observing the connection would keep both alive.
    CRefPtr<CConnection> held(channel.Get());
    // Detached before the disconnect below, so the HTTP connection gets no notification for an end
    // it asked for itself.
    held->RemoveStateObserver(&http);
    channel.Release();
    return held->Disconnect();
}

// This and the refusals below touch neither slot nor channel, so a call made too early does no
// harm to a connect that is under way.
DSRESULT CNormalHTTPDisconnectedState::BeginRead(CHTTPConnection&, Channel&, CHTTPState*&,
                                                 CHTTPCookieList&, int32_t&, CConnectionSettings&,
                                                 CHTTPHeaderMap*)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::Read(CHTTPConnection&, Channel&, CHTTPState*&, int32_t&,
                                            CConnectionSettings&, unsigned char*, uint32_t)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::EndRead(CHTTPConnection&, Channel&, CHTTPState*&)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::BeginWrite(CHTTPConnection&, Channel&, CHTTPState*&,
                                                  CHTTPCookieList&, CConnectionSettings&, uint32_t,
                                                  CHTTPHeaderMap&)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::Write(CHTTPConnection&, Channel&, CHTTPState*&,
                                             CConnectionSettings&, const unsigned char*, uint32_t)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::Write(CHTTPConnection&, Channel&, CHTTPState*&,
                                             CConnectionSettings&, CByteArrayVector&)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::EndWrite(CHTTPConnection&, Channel&, CHTTPState*&,
                                                CConnectionSettings&)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPDisconnectedState::Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                              uint32_t identity, uint32_t state, unsigned long data)
{
    // The order of the tests matters: the channel is known to be filled before ProbesOn is asked
    // about it. Where no probing applies, the shared Update moves the slot to writeable and tells
    // the owner.
    if (state != CONNECTION_CONNECTED || !channel || !http.ProbesOn(channel) || !http.ProbesWhileConnecting())
        return CNormalHTTPState::Update(http, channel, slot, identity, state, data);
    CNormalHTTPProbingState* probing = new CNormalHTTPProbingState(http);
    // The probing state is in the slot before its first request is written, so notifications
    // raised by the write reach it. The local pointer is needed because this state goes with the
    // slot.
    http.ReplaceState(slot, probing);
    return probing->SendRound(http, channel);
}

void CNormalHTTPDisconnectedState::Transition(CHTTPConnection& http, CHTTPState*& slot,
                                              uint32_t state)
{
    if (state == CONNECTION_CONNECTED)
        http.ReplaceState(slot, new CNormalHTTPWriteableState());
}

// Probing: the connection is up underneath, not yet for its owner.

CNormalHTTPProbingState::CNormalHTTPProbingState(CHTTPConnection& http)
    : m_Http(http), m_Alarm([this] { DeadlineDue(); })
{
}

// Starts one round with a clean slate: what was gathered of an earlier answer must not run into
// the next one. m_Rounds is left alone, as it belongs to the whole probe and not to one round.
DSRESULT CNormalHTTPProbingState::SendRound(CHTTPConnection& http, Channel& channel)
{
    m_Reopening = false;
    m_Answered = false;
    m_HeadDone = false;
    m_Head.Clear();
    m_BodyLeft = 0;
    RestartDeadline();
    CConnectionSettings* settings = http.GetConnectSettings();
    if (settings == nullptr)
        return NotConnected(__LINE__);
    return http.WriteProbe(channel, http.CookiesOf(channel), *settings);
}

// Called when a round is sent and when a reopened connection is awaited, but not when bytes
// arrive. A server that trickles its answer therefore cannot push the deadline back.
void CNormalHTTPProbingState::RestartDeadline()
{
    m_Deadline = CPlatformClock::MonotonicSeconds() + static_cast<int64_t>(CIncrementalReader::kUnitDeadlineSeconds);
    m_Alarm.Arm(CIncrementalReader::kUnitDeadlineSeconds);
}

void CNormalHTTPProbingState::DeadlineDue()
{
    int64_t now = CPlatformClock::MonotonicSeconds();
    // The alarm may go off ahead of a deadline that has since moved. With m_Deadline at 130 and
    // the clock at 100 it is set again for the 30 seconds left; only at 130 or later is the probe
    // given up.
    if (now < m_Deadline) {
        m_Alarm.Arm(static_cast<unsigned long>(m_Deadline - now));
        return;
    }
    // This state may go with the call: nothing of it is touched after.
    m_Http.ProbeDeadlineDue();
}

void CNormalHTTPProbingState::Leave(CHTTPConnection& http, CHTTPState*& slot, CHTTPState* next)
{
    // The alarm's callback holds a pointer to this state, so it is disarmed before the slot lets
    // the state go.
    m_Alarm.Disarm();
    http.ReplaceState(slot, next);
}

DSRESULT CNormalHTTPProbingState::Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot)
{
    // The disconnected state's version detaches the observer and empties the channel, so the owner
    // is not notified. It runs before Leave, while this state still exists.
    DSRESULT result = CNormalHTTPDisconnectedState::Disconnect(http, channel, slot);
    Leave(http, slot, new CNormalHTTPDisconnectedState());
    return result;
}

DSRESULT CNormalHTTPProbingState::Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                         uint32_t identity, uint32_t state, unsigned long data)
{
    switch (state) {
    case CONNECTION_CONNECTED:
        // The new connection after the server closed the last.
        if (!m_Reopening)
            return 0;
        // The reopened connection either carries the next round, when the last answer asked for
        // one, or is ready for its owner.
        if (!m_Answered)
            return SendRound(http, channel);
        // This state goes with the slot; nothing of it is touched after.
        Leave(http, slot, new CNormalHTTPWriteableState());
        // A transmit channel's own notification goes on to the two-channel
        // state, which then finds the channel up: told twice, it would
        // start its request twice.
        return http.IsMainChannel(channel) ? http.ProbeDone(channel) : 0;
    case CONNECTION_DATAAVAILABLE:
        return TakeAnswer(http, channel, slot);
    case CONNECTION_DISCONNECTED:
    case CONNECTION_ERROR: {
        // What data means depends on the notification: for CONNECTION_ERROR it is the result
        // itself, for CONNECTION_DISCONNECTED it leads to a record that holds the reason.
        DSRESULT reason = static_cast<DSRESULT>(data);
        if (state == CONNECTION_DISCONNECTED) {
            const CDisconnectRecord* record = NotificationRecordOf<CDisconnectRecord>(data);
            reason = record ? record->m_Reason : 0;
        }
        // The connection never came up for its owner: a failed connect.
        Leave(http, slot, new CNormalHTTPDisconnectedState());
        if (channel)
            channel->RemoveStateObserver(&http);
        // An end without a reason is still a failure here, since returning 0 would pass for a
        // connect that worked.
        return reason != 0 ? reason : DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
    }
    default:
        // Passed on as the shared part does; the probe goes on.
        return CNormalHTTPState::Update(http, channel, slot, identity, state, data);
    }
}

// Runs once for each announcement of data and picks up where the last call stopped: m_Head and
// m_HeadDone carry the head, m_BodyLeft the body. A return of 0 can mean that the answer is still
// incomplete, in which case the slot stays as it is.
DSRESULT CNormalHTTPProbingState::TakeAnswer(CHTTPConnection& http, Channel& channel, CHTTPState*& slot)
{
    CConnectionSettings* settings = http.GetConnectSettings();
    if (m_Reopening || !channel || settings == nullptr)
        return 0;
    // Holding the connection also makes the comparisons further down reliable: while the old
    // object lives, a new connection cannot turn up at the same address.
    CRefPtr<CConnection> held(channel.Get());
    DSRESULT result = 0;
    if (!m_HeadDone) {
        bool whole = false;
        result = TakeHeadBytes(m_Head, *held, *settings, whole);
        if (result != 0 || !whole)
            return result;
        m_HeadDone = true;
        // Fields of the previous round's answer would otherwise mix with this one's.
        m_Response.RemoveAll();
        result = CHTTPHelper::ParseResponse(m_Head.Data(), m_Head.Size(), m_Response, m_Status,
                                            &http.CookiesOf(channel), &m_ClosesByDefault);
        m_Head.Clear();
        if (result == 0)
            result = CHTTPHelper::ContentLength(m_Response, m_BodyLeft);
        // A body of exactly 65536 bytes is still read and dropped, one of 65537 fails the probe.
        // Nothing of the body has been read at this point.
        if (result == 0 && static_cast<uint32_t>(m_BodyLeft) > CHTTPHelper::kMaxDrainBytes)
            result = DSReport(kFile, __LINE__, "SERVER_HTTPERROR", SERVER_HTTPERROR);
        if (result != 0)
            return result;
    }
    // The body tells the probe nothing: it is dropped as it comes.
    while (m_BodyLeft > 0) {
        unsigned char piece[1000];
        // Never asks for more than the body still has, so bytes behind it stay unread. A body of
        // 2500 bytes that is all there goes in pieces of 1000, 1000 and 500.
        uint32_t wanted = static_cast<uint32_t>(m_BodyLeft) < sizeof piece ? static_cast<uint32_t>(m_BodyLeft)
                                                                           : static_cast<uint32_t>(sizeof piece);
        uint32_t count = 0;
        result = held->ReadAvailable(*settings, piece, wanted, count);
        if (result != 0)
            return result;
        // Nothing more to read for now: the next announcement of data continues with the same
        // m_BodyLeft, unless the round's deadline has passed.
        if (count == 0 || count > wanted)
            return CPlatformClock::MonotonicSeconds() >= m_Deadline ? DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT) : 0;
        m_BodyLeft -= static_cast<int32_t>(count);
    }
    // This answer is used up, so the next data starts with a head again.
    m_HeadDone = false;
    bool again = false;
    // The answer's verdict comes back in two ways: again asks for another round, and a channel
    // that now holds a different connection means the old one was given up. Same connection and
    // again sends the next round at once; same connection without again ends the probe.
    result = http.ProbeAnswered(channel, *settings, m_Status, m_Response, m_ClosesByDefault, m_Rounds, true, again);
    if (result != 0)
        return result;
    if (again && channel.Get() == held.Get())
        return SendRound(http, channel);
    if (channel.Get() != held.Get()) {
        // The server ended the connection with its answer: the new one is
        // coming up, and the next round, or the owner's first request, goes
        // once it is.
        m_Reopening = true;
        // Remembered for the CONNECTION_CONNECTED notification: with again false, m_Answered is
        // true and the new connection goes straight to writeable; with again true, it carries the
        // next round.
        m_Answered = !again;
        // The new connection gets the full time to come up, not what the last round left over.
        RestartDeadline();
        return 0;
    }
    // This state goes with the slot; nothing of it is touched after.
    Leave(http, slot, new CNormalHTTPWriteableState());
    return http.ProbeDone(channel);
}

// Writeable: a request is written.

DSRESULT CNormalHTTPWriteableState::Disconnect(CHTTPConnection&, Channel& channel, CHTTPState*&)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    return held->Disconnect();
}

// Reading is refused until EndWrite has put the readable state in the slot. The result is
// SOCKET_NOTCONNECTED even though the connection is up: it stands for a call out of order as well.
DSRESULT CNormalHTTPWriteableState::BeginRead(CHTTPConnection&, Channel&, CHTTPState*&,
                                              CHTTPCookieList&, int32_t&, CConnectionSettings&,
                                              CHTTPHeaderMap*)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPWriteableState::Read(CHTTPConnection&, Channel&, CHTTPState*&, int32_t&,
                                         CConnectionSettings&, unsigned char*, uint32_t)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPWriteableState::EndRead(CHTTPConnection&, Channel&, CHTTPState*&)
{
    return NotConnected(__LINE__);
}

// Opens a request in a fixed order: authentication first, as it may add to the headers, then the
// underlying write bracket, then the request header built from those headers. The body follows
// through Write. The slot stays writeable until EndWrite, so after a failure another request can
// be begun.
DSRESULT CNormalHTTPWriteableState::BeginWrite(CHTTPConnection& http, Channel& channel,
                                               CHTTPState*&, CHTTPCookieList& cookies,
                                               CConnectionSettings& settings,
                                               uint32_t contentLength, CHTTPHeaderMap& headers)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    DSRESULT result = http.ProbeAuthentication(channel, cookies, settings);
    if (result != 0)
        return result;
    if (http.GetAuthentication()) {
        bool flag = false;
        result = http.GetAuthentication()->AddAuthorization(headers, settings, flag);
        if (result != 0)
            return result;
    }
    if (!channel)
        return NotConnected(__LINE__);
    result = channel->BeginWrite(settings, contentLength);
    if (result != 0)
        return result;
    return CloseWriteOnFailure(*held, settings,
                               http.WriteRequestHeader(channel, cookies, settings, contentLength,
                                                       headers, false));
}

DSRESULT CNormalHTTPWriteableState::Write(CHTTPConnection&, Channel& channel, CHTTPState*&,
                                          CConnectionSettings& settings,
                                          const unsigned char* buffer, uint32_t length)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    return held->Write(settings, buffer, length);
}

DSRESULT CNormalHTTPWriteableState::Write(CHTTPConnection&, Channel& channel, CHTTPState*&,
                                          CConnectionSettings& settings, CByteArrayVector& arrays)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    return held->Write(settings, arrays);
}

DSRESULT CNormalHTTPWriteableState::EndWrite(CHTTPConnection& http, Channel& channel,
                                             CHTTPState*& slot, CConnectionSettings& settings)
{
    // The slot changes before the request is finished underneath, so an answer announced during
    // that call already finds the readable state. The change stands even when ending the write
    // fails.
    http.ReplaceState(slot, new CNormalHTTPReadableState());
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    return held->EndWrite(settings);
}

// Watches an idle main channel. Data announced while no response is due is either a server closing
// the connection or bytes nobody asked for, and both end the channel.
DSRESULT CNormalHTTPWriteableState::Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                          uint32_t identity, uint32_t state, unsigned long data)
{
    // The transmit channel's body is read by the two-channel states, and a
    // receive channel never rests here.
    CConnectionSettings* settings = http.GetConnectSettings();
    if (state != CONNECTION_DATAAVAILABLE || !channel || !http.IsMainChannel(channel) || settings == nullptr)
        return CNormalHTTPState::Update(http, channel, slot, identity, state, data);
    CRefPtr<CConnection> held(channel.Get());
    unsigned char byte = 0;
    uint32_t count = 0;
    // One byte is enough to tell the cases apart: a failure is the end of the connection with its
    // reason, a byte is unasked data, and no byte is a false alarm that the owner does not hear
    // of.
    DSRESULT result = held->ReadAvailable(*settings, &byte, 1, count);
    if (result == 0 && count == 0)
        return 0;
    if (result == 0)
        result = DSReport(kFile, __LINE__, "SERVER_HTTPERROR", SERVER_HTTPERROR);
    // The owner hears the end once, with its reason. This state goes with
    // the slot: nothing of it is touched after.
    held->RemoveStateObserver(&http);
    channel.Release();
    http.ReplaceState(slot, new CNormalHTTPDisconnectedState());
    held->Disconnect();
    // The record lives on the stack, so observers may use it only during the notification.
    CDisconnectRecord record = {0, result};
    http.NotifyOwnObservers(CONNECTION_DISCONNECTED, reinterpret_cast<unsigned long>(&record));
    return 0;
}

void CNormalHTTPWriteableState::Transition(CHTTPConnection& http, CHTTPState*& slot,
                                           uint32_t state)
{
    if (state == CONNECTION_DISCONNECTED)
        http.ReplaceState(slot, new CNormalHTTPDisconnectedState());
}

// Readable: the response is read.

DSRESULT CNormalHTTPReadableState::Disconnect(CHTTPConnection&, Channel& channel, CHTTPState*&)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    return held->Disconnect();
}

// The waiting way to read a head. On success remaining holds the body's length, which Read then
// counts down. Without a map from the caller the fields go to a local one, since the length and
// the status check need them in either case.
DSRESULT CNormalHTTPReadableState::BeginRead(CHTTPConnection& http, Channel& channel,
                                             CHTTPState*&, CHTTPCookieList& cookies,
                                             int32_t& remaining, CConnectionSettings& settings,
                                             CHTTPHeaderMap* headers)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    CHTTPHeaderMap local;
    CHTTPHeaderMap& map = headers ? *headers : local;
    uint32_t status = 0;
    remaining = 0;
    bool closesByDefault = false;
    DSRESULT result = http.ReadResponseHeader(channel, cookies, settings, map, status, &closesByDefault);
    if (result != 0)
        return result;
    // ReadAvailable may follow this call: with the flag set it goes on to the body and does not
    // look for a second head.
    m_HeadDone = true;
    m_EndsConnection = CHTTPHelper::EndsConnection(map, closesByDefault);
    return CheckHead(*held, settings, map, status, remaining, true);
}

// Shared by both ways of reading a head. For a success status with "Content-length: 300" it sets
// remaining to 300 and returns 0; a refused status comes back as its result.
DSRESULT CNormalHTTPReadableState::CheckHead(CConnection& connection, CConnectionSettings& settings,
                                             CHTTPHeaderMap& map, uint32_t status, int32_t& remaining,
                                             bool mayDrain)
{
    DSRESULT result = CHTTPHelper::ContentLength(map, remaining);
    if (result != 0) {
        // Where the body ends is unknown: the connection cannot carry more.
        connection.Disconnect();
        return result;
    }
    return CHTTPHelper::CheckResponse(connection, settings, status, map, mayDrain);
}

DSRESULT CNormalHTTPReadableState::TakeHead(CHTTPConnection&, Channel& channel, CHTTPState*&,
                                            CHTTPCookieList& cookies, int32_t& remaining,
                                            CConnectionSettings& settings, CHTTPHeaderMap* headers,
                                            bool& whole)
{
    // Once the head is done, later calls return at once and leave remaining and the headers as
    // they are, so ReadAvailable can call this every time.
    whole = m_HeadDone;
    if (m_HeadDone)
        return 0;
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    DSRESULT taken = TakeHeadBytes(m_Head, *held, settings, whole);
    if (taken != 0 || !whole)
        return taken;
    m_HeadDone = true;
    CHTTPHeaderMap local;
    CHTTPHeaderMap& map = headers ? *headers : local;
    // The caller's map is emptied only now, so while the head is still incomplete its contents are
    // untouched.
    map.RemoveAll();
    uint32_t status = 0;
    remaining = 0;
    bool closesByDefault = false;
    DSRESULT result = CHTTPHelper::ParseResponse(m_Head.Data(), m_Head.Size(), map, status, &cookies,
                                                 &closesByDefault);
    m_Head.Clear();
    if (result != 0)
        return result;
    m_EndsConnection = CHTTPHelper::EndsConnection(map, closesByDefault);
    // This reader must not wait, so a refused response's body is not drained and costs the
    // connection instead.
    return CheckHead(*held, settings, map, status, remaining, false);
}

// Needs no BeginRead or EndRead around it: it takes the head first, then the body, and ends the
// response by itself. A result of 0 with count 0 means either that nothing has arrived or that the
// response had no body.
DSRESULT CNormalHTTPReadableState::ReadAvailable(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                                 CHTTPCookieList& cookies, int32_t& remaining,
                                                 CConnectionSettings& settings, CHTTPHeaderMap* headers,
                                                 unsigned char* buffer, uint32_t length, uint32_t& count)
{
    count = 0;
    bool whole = false;
    DSRESULT result = TakeHead(http, channel, slot, cookies, remaining, settings, headers, whole);
    if (result != 0 || !whole)
        return result;
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    if (remaining > 0) {
        // Reading stops at the end of this response. With 300 bytes remaining and a buffer of
        // 1000, 300 are asked for; if 120 have arrived, count is 120 and 180 remain for later
        // calls.
        uint32_t n = static_cast<uint32_t>(remaining) < length ? static_cast<uint32_t>(remaining) : length;
        result = held->ReadAvailable(settings, buffer, n, count);
        remaining -= static_cast<int32_t>(count);
    }
    // The response is over: the channel takes the next request.
    if (result == 0 && remaining <= 0)
        http.EndResponse(slot, m_EndsConnection);
    return result;
}

DSRESULT CNormalHTTPReadableState::Read(CHTTPConnection&, Channel& channel, CHTTPState*&,
                                        int32_t& remaining, CConnectionSettings& settings,
                                        unsigned char* buffer, uint32_t length)
{
    if (!channel)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> held(channel.Get());
    // Read reports no count: a success stands for all length bytes, so 500 remaining and a length
    // of 200 leave 300, while a failure leaves remaining alone. Staying within remaining is up to
    // the caller.
    DSRESULT result = held->Read(settings, buffer, length);
    if (result == 0)
        remaining -= static_cast<int32_t>(length);
    return result;
}

// Changes the state and reads nothing, so the body should have been read by then. What was noted
// about the head goes with this state, and the next EndWrite starts a fresh one.
DSRESULT CNormalHTTPReadableState::EndRead(CHTTPConnection& http, Channel&, CHTTPState*& slot)
{
    http.ReplaceState(slot, new CNormalHTTPWriteableState());
    return 0;
}

// No new request can start while a response is being read; writing is accepted again after EndRead
// or the end that ReadAvailable finds.
DSRESULT CNormalHTTPReadableState::BeginWrite(CHTTPConnection&, Channel&, CHTTPState*&,
                                              CHTTPCookieList&, CConnectionSettings&, uint32_t,
                                              CHTTPHeaderMap&)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPReadableState::Write(CHTTPConnection&, Channel&, CHTTPState*&,
                                         CConnectionSettings&, const unsigned char*, uint32_t)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPReadableState::Write(CHTTPConnection&, Channel&, CHTTPState*&,
                                         CConnectionSettings&, CByteArrayVector&)
{
    return NotConnected(__LINE__);
}

DSRESULT CNormalHTTPReadableState::EndWrite(CHTTPConnection&, Channel&, CHTTPState*&,
                                            CConnectionSettings&)
{
    return NotConnected(__LINE__);
}

// A connection lost in the middle of a response leaves the slot disconnected, so that a new
// Connect is possible. Other notifications, such as arriving data, change nothing here.
void CNormalHTTPReadableState::Transition(CHTTPConnection& http, CHTTPState*& slot,
                                          uint32_t state)
{
    if (state == CONNECTION_DISCONNECTED)
        http.ReplaceState(slot, new CNormalHTTPDisconnectedState());
}
