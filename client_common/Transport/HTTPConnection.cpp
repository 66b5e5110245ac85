/*
 * Runs HTTP over a main connection and, where the state uses them, separate transmit and receive
 * connections. Connect picks the state object, and later calls pass through Bracket to that state,
 * which gets the channel and its own slot so it can replace itself. Notifications from the lower
 * connections enter through Update and reach the same state; a failure found there is announced to
 * observers, or kept for the operation in progress to return. A probe request settles which
 * authentication the requests carry, and that choice is shared by the channels. Connect has to
 * come first, since without a state the operations fail with SOCKET_NOTCONNECTED.
 */
#include "HTTPConnection.h"

#include <time.h>

#include "ConnectionNotifications.h"
#include "FWLogger.h"
#include "HTTPAuthentication.h"
#include "MG2HTTPState.h"
#include "PlatformClock.h"
#include "PlatformSSLTCPConnection.h"
#include "PlatformTCPConnection.h"
#include "StringBuffer.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "client_common/Transport/HTTPConnection";

// The reason handed to NotifyDisconnected when a finished response also ends the connection.
constexpr DSRESULT kClosedByServer = 261;

// Turns a null string pointer into "", so the result can go straight to code that expects a C
// string. The pointer borrows from text, which must stay alive and unchanged while it is used.
const char* TextOf(const CMGString<char>& text)
{
    const char* pointer = CMGStringPtr<char>(text).GetPointer();
    return pointer ? pointer : "";
}

}  // namespace

// One value for all HTTP connections of the process, and it is not const: changing it affects
// connections that are already open.
int32_t CHTTPConnection::s_TransmitBodyLimit = CHTTPConnection::kChannelBodyLimit;

// No state exists until Connect installs one; until then Bracket reports SOCKET_NOTCONNECTED and
// Update ignores notifications. The alarm's callback holds a bare this and takes no reference of
// its own.
CHTTPConnection::CHTTPConnection()
    : CConnection("HTTPConnection"), m_State(nullptr), m_ReadContentLength(0),
      m_ReceiveContentLength(0), m_ReceiveState(nullptr), m_WriteContentLength(0),
      m_TransmitState(nullptr), m_ConnectionID(static_cast<uint32_t>(time(nullptr))),
      m_AmountAvailable(0), m_FillerNeeded(0), m_Authentication(nullptr), m_PendingError(0),
      m_InOperation(false), m_CloseReason(0), m_Depth(0), m_ReceiveAlarm([this] { ReceiveDeadlineDue(); })
{
}

CHTTPConnection::~CHTTPConnection()
{
    // The lower connections are reference counted and may outlive this object, so they must forget
    // it as an observer before its states are deleted.
    if (m_Connection)
        m_Connection->RemoveStateObserver(this);
    if (m_TransmitConnection)
        m_TransmitConnection->RemoveStateObserver(this);
    if (m_ReceiveConnection)
        m_ReceiveConnection->RemoveStateObserver(this);
    delete m_State;
    delete m_ReceiveState;
    delete m_TransmitState;
    for (CHTTPState* state : m_Retired)
        delete state;
    delete m_Authentication;
}

// Puts next into the slot and takes ownership of it. While a call is running (m_Depth above 0) the
// old state may be the very object whose method is on the stack, so it is parked in m_Retired
// instead of deleted. A null slot is simply filled.
void CHTTPConnection::ReplaceState(CHTTPState*& slot, CHTTPState* next)
{
    if (slot != nullptr) {
        if (m_Depth > 0)
            m_Retired.push_back(slot);
        else
            delete slot;
    }
    slot = next;
}

// Deletes the parked states once the outermost call has unwound; in a nested call it does nothing
// and leaves them to the outer one.
void CHTTPConnection::RetireStates()
{
    if (m_Depth > 0)
        return;
    // The list is emptied before the deletions, so a state parked while they run goes into a fresh
    // list and cannot disturb the loop.
    std::vector<CHTTPState*> retired;
    retired.swap(m_Retired);
    for (CHTTPState* state : retired)
        delete state;
}

template <class Call>
DSRESULT CHTTPConnection::Bracket(Call call)
{
    // A notification inside the call may end the last reference to this.
    CRefPtr<CConnection> self(this);
    // Calls nest when a state or an observer calls back into this object. The outermost one owns
    // m_PendingError: it clears the error at the start and reports it at the end, so a nested call
    // must not reset it.
    bool outer = !m_InOperation;
    if (outer) {
        m_InOperation = true;
        m_PendingError = 0;
    }
    ++m_Depth;
    // The call may replace m_State through its slot; the raised depth keeps the object behind the
    // reference alive until the call returns.
    DSRESULT result = m_State ? call(*m_State) : DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
    --m_Depth;
    if (outer)
        m_InOperation = false;
    RetireStates();
    // The state's own failure wins over a pending one. If the state returns 0 but a notification
    // during the call stored error 7, the outermost call returns 7, while a nested call returns 0
    // and leaves the 7 for the outer one.
    if (result != 0)
        return result;
    return outer ? m_PendingError : 0;
}

// Chooses the protocol from the settings: a URL path, or receive and transmit pages that compare
// equal, selects normal HTTP; two different pages select the MG2 state. If the settings cannot be
// read it returns early and leaves the present state in place.
DSRESULT CHTTPConnection::Connect(CConnectionSettings& settings)
{
    // A copy is kept because ProbesWhileConnecting consults it after this call has returned.
    m_ConnectionSettings.reset(new CConnectionSettings(settings));
    CMGString<char> path;
    DSRESULT result = settings.GetURLPath(path);
    if (result != 0)
        return result;
    bool normal = !path.IsEmpty();
    if (!normal) {
        CMGString<char> receive, transmit;
        result = settings.GetReceivePage(receive);
        if (result == 0)
            result = settings.GetTransmitPage(transmit);
        if (result != 0)
            return result;
        normal = CMGString<char>::Compare(&receive, &transmit) == 0;
    }
    // The raised depth makes ReplaceState park the old state rather than delete it. The Bracket
    // call below frees it, unless an outer call is still running.
    ++m_Depth;
    if (normal)
        ReplaceState(m_State, new CNormalHTTPDisconnectedState());
    else
        ReplaceState(m_State, new CMG2HTTPDisconnectedState());
    --m_Depth;
    return Bracket([&](CHTTPState& state) {
        return state.Connect(*this, m_Connection, m_State, settings);
    });
}

DSRESULT CHTTPConnection::Disconnect()
{
    return Bracket([&](CHTTPState& state) { return state.Disconnect(*this, m_Connection, m_State); });
}

DSRESULT CHTTPConnection::Write(CConnectionSettings& settings, CByteArrayVector& arrays)
{
    return Bracket([&](CHTTPState& state) {
        return state.Write(*this, m_Connection, m_State, settings, arrays);
    });
}

DSRESULT CHTTPConnection::Write(CConnectionSettings& settings, const unsigned char* buffer,
                                uint32_t length)
{
    return Bracket([&](CHTTPState& state) {
        return state.Write(*this, m_Connection, m_State, settings, buffer, length);
    });
}

DSRESULT CHTTPConnection::Read(CConnectionSettings& settings, unsigned char* buffer,
                               uint32_t length)
{
    return Bracket([&](CHTTPState& state) {
        return state.Read(*this, m_Connection, m_State, m_ReadContentLength, settings, buffer,
                          length);
    });
}

// Reads what the state can deliver now and sets count to the number of bytes. If the state
// finishes a response during the call, the server's close is reported here, after the state has
// returned, and not from inside it.
DSRESULT CHTTPConnection::ReadAvailable(CConnectionSettings& settings, unsigned char* buffer, uint32_t length,
                                        uint32_t& count)
{
    count = 0;
    // Bracket drops its own reference when it returns, but the disconnect notification further
    // down may still end the owner's last one.
    CRefPtr<CConnection> self(this);
    // Cleared first, so that a set flag afterwards means EndResponse ran during this very call.
    m_ResponseEnded = false;
    DSRESULT result = Bracket([&](CHTTPState& state) {
        return state.ReadAvailable(*this, m_Connection, m_State, m_Cookies, m_ReadContentLength, settings,
                                   &m_ResponseHeaders, buffer, length, count);
    });
    // The read may have started or completed a partly received unit, so the alarm is set again
    // from what is pending now.
    WatchReceiveDeadline();
    if (result == 0 && m_ResponseEnded) {
        m_ResponseEnded = false;
        CloseIfServerSaidSo();
    }
    return result;
}

// Makes the slot writeable for the next request. The end-of-response flags describe the main
// channel, so a response that ends in the transmit or receive slot leaves them untouched.
void CHTTPConnection::EndResponse(CHTTPState*& slot, bool endsConnection)
{
    ReplaceState(slot, new CNormalHTTPWriteableState());
    if (&slot == &m_State) {
        m_ResponseEnded = true;
        m_ResponseEndsConnection = endsConnection;
    }
}

// Reports the close once the main channel's body is used up; while m_ReadContentLength is not 0,
// or the channel is already gone, nothing is announced.
void CHTTPConnection::CloseIfServerSaidSo()
{
    if (!m_Connection || m_ReadContentLength != 0)
        return;
    if (m_ResponseEndsConnection)
        NotifyDisconnected(kClosedByServer);
}

// Finds the unit whose receipt has begun but not finished, or null when there is none. The order
// matters if several are pending: the single alarm follows the first match, and ReceiveDeadlineDue
// decides how to fail by comparing the returned pointer with m_TransmitAnswer.
const CIncrementalReader* CHTTPConnection::PartialReceiveUnit() const
{
    if (m_ReceiveState && m_ReceiveState->PartialHead())
        return m_ReceiveState->PartialHead();
    if (m_State && m_State->PartialHead())
        return m_State->PartialHead();
    if (m_TransmitAnswer.IsStarted())
        return &m_TransmitAnswer;
    return m_ChunkHeader.IsStarted() ? &m_ChunkHeader : nullptr;
}

void CHTTPConnection::WatchReceiveDeadline()
{
    if (const CIncrementalReader* unit = PartialReceiveUnit())
        m_ReceiveAlarm.Arm(unit->SecondsLeft());
    else
        m_ReceiveAlarm.Disarm();
}

// Runs when the alarm fires, but trusts the pending unit and not the alarm: the unit it was armed
// for may have completed since, or another may have begun.
void CHTTPConnection::ReceiveDeadlineDue()
{
    const CIncrementalReader* unit = PartialReceiveUnit();
    if (unit == nullptr || m_State == nullptr)
        return;
    // For example, if the alarm was armed for one unit and the pending one now still has 10
    // seconds left, it is armed again for those 10 seconds and nothing fails.
    if (!unit->IsPastDeadline()) {
        m_ReceiveAlarm.Arm(unit->SecondsLeft());
        return;
    }
    CRefPtr<CConnection> self(this);
    DSRESULT result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
    // As a failure found by a notification: the owner of a connection that
    // is up hears of it; one that is still coming up ends here. A transmit
    // channel whose front stopped inside its answer is not read again: the
    // connection ends there too.
    bool transmit = unit == &m_TransmitAnswer;
    if (m_State->IsConnected() && !transmit) {
        NotifyError(static_cast<unsigned long>(result));
        return;
    }
    // Recorded before Abort, so the reason is already in place when the notification and the
    // disconnect run.
    if (transmit && m_State->IsConnected())
        m_CloseReason = result;
    Abort(result);
}

DSRESULT CHTTPConnection::BeginRead(CConnectionSettings& settings)
{
    DSRESULT begun = CConnection::BeginRead(settings);
    if (begun != 0)
        return begun;
    // Headers left from the previous response would otherwise mix with those of the one about to
    // be read.
    m_ResponseHeaders.RemoveAll();
    return Bracket([&](CHTTPState& state) {
        return state.BeginRead(*this, m_Connection, m_State, m_Cookies, m_ReadContentLength,
                               settings, &m_ResponseHeaders);
    });
}

// Ends the read in the base class if one is open, then lets the state finish the response and
// reports the server's close if that succeeded.
DSRESULT CHTTPConnection::EndRead(CConnectionSettings& settings)
{
    if (InRead())
        CConnection::EndRead(settings);
    CRefPtr<CConnection> self(this);
    // Asked before the state's EndRead, which may replace m_State; the successor would know
    // nothing of the response that just ended.
    m_ResponseEndsConnection = m_State && m_State->EndsConnection();
    DSRESULT result =
        Bracket([&](CHTTPState& state) { return state.EndRead(*this, m_Connection, m_State); });
    if (result == 0)
        CloseIfServerSaidSo();
    return result;
}

DSRESULT CHTTPConnection::BeginWrite(CConnectionSettings& settings, uint32_t totalLength)
{
    // A failure inside may end the owner's last reference (its pipe lets go
    // of a connection that ended); the bracket is closed after it.
    CRefPtr<CConnection> self(this);
    // The flag is what EndWrite checks. It is set before the state runs and taken back if the
    // state fails, so a matching EndWrite is then rejected.
    DSRESULT begun = TurnOnFlag(kInWrite);
    if (begun != 0)
        return begun;
    // The status of an earlier answer must not be taken for the answer to this request.
    m_AnswerStatus = 0;
    CHTTPHeaderMap headers;
    DSRESULT result = Bracket([&](CHTTPState& state) {
        return state.BeginWrite(*this, m_Connection, m_State, m_Cookies, settings, totalLength,
                                headers);
    });
    if (result != 0)
        TurnOffFlag(kInWrite);
    return result;
}

DSRESULT CHTTPConnection::EndWrite(CConnectionSettings& settings)
{
    // A write that did not begin (its begin failed, or the connection ended
    // and was made anew under it) has no request to end: the state is left
    // as it is, so no request is taken for sent.
    if (!InWrite())
        return DSREPORT(kFile, __LINE__, SOCKET_INVALIDSTATE);
    CRefPtr<CConnection> self(this);
    DSRESULT result = Bracket([&](CHTTPState& state) {
        return state.EndWrite(*this, m_Connection, m_State, settings);
    });
    // Called whatever the state returned, so a failed end does not leave the write open in the
    // base class.
    CConnection::EndWrite(settings);
    return result;
}

// Finds which channel sent the notification and passes it to the main state with that channel's
// slot. A notification from a connection that is no longer one of the three channels matches none
// and is dropped.
void CHTTPConnection::Update(CObservable* observable, unsigned long state,
                             observer_identity identity, unsigned long data)
{
    if (m_State == nullptr || identity != OBSERVER_CONNECTION)
        return;
    CHTTPState::Channel* channel = nullptr;
    CHTTPState** slot = nullptr;
    if (m_Connection && observable == static_cast<CObservable*>(m_Connection.Get())) {
        channel = &m_Connection;
        slot = &m_State;
    } else if (m_TransmitConnection &&
               observable == static_cast<CObservable*>(m_TransmitConnection.Get())) {
        channel = &m_TransmitConnection;
        slot = &m_TransmitState;
    } else if (m_ReceiveConnection &&
               observable == static_cast<CObservable*>(m_ReceiveConnection.Get())) {
        channel = &m_ReceiveConnection;
        slot = &m_ReceiveState;
    }
    if (channel == nullptr || *slot == nullptr)
        return;
    CRefPtr<CConnection> self(this);
    ++m_Depth;
    DSRESULT result = m_State->Update(*this, *channel, *slot, identity,
                                      static_cast<uint32_t>(state), data);
    // Taken after the state has run, because the notification itself may have changed the state.
    // It decides between telling the owner of an established connection and ending one that is
    // still coming up.
    bool connected = m_State && m_State->IsConnected();
    --m_Depth;
    WatchReceiveDeadline();
    if (result != 0) {
        if (!m_InOperation) {
            if (connected)
                NotifyError(static_cast<unsigned long>(result));
            else
                Abort(result);
        } else {
            // Disconnect comes before the error is stored: notifications it causes may store
            // errors of their own, and the failure that started it all is the one the operation
            // must return.
            if (!connected)
                Disconnect();
            m_PendingError = result;
        }
    }
    RetireStates();
}

// The result tells whether length was filled: 1 for argument 0, and 0 with length untouched for
// other arguments. Here 0 does not mean success, as it does in the neighbouring methods.
DSRESULT CHTTPConnection::GetContentLength(uint32_t argument, uint32_t& length)
{
    if (argument != 0)
        return 0;
    length = static_cast<uint32_t>(m_ReadContentLength);
    return 1;
}

void CHTTPConnection::Close()
{
    CConnection::Close();
    if (m_Connection)
        m_Connection->Close();
    if (m_TransmitConnection)
        m_TransmitConnection->Close();
    if (m_ReceiveConnection)
        m_ReceiveConnection->Close();
}

// Announces the error, if there is one, and then disconnects. An observer may drop its reference
// during the announcement, so the caller must hold one, as Update and the deadline handlers do.
void CHTTPConnection::Abort(DSRESULT code)
{
    if (code != 0)
        NotifyError(static_cast<unsigned long>(code));
    Disconnect();
}

// An empty method means POST. The result may point into method, so that string must outlive it.
const char* CHTTPConnection::MethodOf(const CMGString<char>& method)
{
    return method.IsEmpty() ? "POST" : TextOf(method);
}

// Turns a parsed challenge into m_Authentication, preferring digest to basic when both are
// offered. Keeping the existing object keeps its place in the walk through the credentials. One
// object serves both server and proxy, so a challenge from the other side replaces it.
DSRESULT CHTTPConnection::HandleChallenge(CHTTPHeaderMap& challenge, bool proxy)
{
    int digest = -1;
    int basic = -1;
    // Scheme names are keys of the same map as their parameters, so all keys are searched; an
    // index of -1 means the scheme was not offered.
    for (uint32_t i = 0; i < challenge.GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        challenge.GetKeyAt(i, name);
        if (name && name->EqualsText("digest"))
            digest = static_cast<int>(i);
        else if (name && name->EqualsText("basic"))
            basic = static_cast<int>(i);
    }
    if (digest >= 0) {
        const CMGString<char>* nonce = CHTTPHelper::GetHeader(challenge, "nonce");
        const CMGString<char>* realm = CHTTPHelper::GetHeader(challenge, "realm");
        const CMGString<char>* algorithm = CHTTPHelper::GetHeader(challenge, "algorithm");
        const CMGString<char>* qop = CHTTPHelper::GetHeader(challenge, "qop");
        const CMGString<char>* opaque = CHTTPHelper::GetHeader(challenge, "opaque");
        // Digest cannot be computed without a nonce and a realm, so their absence fails the
        // challenge even if basic was offered too. The algorithm, qop and opaque values may be
        // null.
        if (nonce == nullptr || realm == nullptr)
            return DSREPORT(kFile, __LINE__, SOCKET_SECURITYERROR);
        if (m_Authentication && m_Authentication->IsSameDigestChallenge(proxy, *nonce, *realm, algorithm))
            return 0;
        // A fresh nonce of the same server goes on with the credentials
        // where the walk stands, so a server that changes it with every
        // refusal cannot keep the walk at its first step.
        if (m_Authentication && m_Authentication->IsDigestFor(proxy)) {
            static_cast<CDigestAuthentication*>(m_Authentication)
                ->Rechallenge(*nonce, *realm, algorithm, qop, opaque);
            return 0;
        }
        delete m_Authentication;
        m_Authentication = new CDigestAuthentication(this, proxy, *nonce, *realm, algorithm, qop, opaque);
        return 0;
    }
    if (basic >= 0) {
        if (m_Authentication && m_Authentication->IsBasicFor(proxy))
            return 0;
        delete m_Authentication;
        m_Authentication = new CBasicAuthentication(this, proxy);
        return 0;
    }
    return proxy ? DSREPORT(kFile, __LINE__, SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION)
                 : DSREPORT(kFile, __LINE__, SOCKET_UNABLETOHANDLEAUTHENTICATION);
}

DSRESULT CHTTPConnection::WriteRequestHeader(CHTTPState::Channel& channel,
                                             CHTTPCookieList& cookies,
                                             CConnectionSettings& settings, uint32_t contentLength,
                                             CHTTPHeaderMap& headers, bool proxy)
{
    if (!channel)
        return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
    CMGString<char> host, method, uri;
    DSRESULT result = settings.GetHostHeader(host);
    if (result == 0)
        result = settings.GetHTTPMethod(method);
    if (result == 0)
        result = settings.GetRequestURI(uri);
    if (result != 0)
        return result;
    CMGString<char>* userAgent = nullptr;
    result = settings.GetHTTPUserAgent(userAgent);
    if (result != 0)
        return result;
    const char* methodText = MethodOf(method);
    CStringBuffer<char> text(512);
    result = CHTTPHelper::BuildRequestHeader(text, TextOf(host), TextOf(uri), contentLength,
                                             &headers, methodText,
                                             userAgent ? TextOf(*userAgent) : nullptr, &cookies,
                                             proxy);
    // GetHTTPUserAgent hands over ownership of the string. It is freed before the result is
    // checked, so both outcomes release it, and not earlier because the header text is built from
    // it.
    delete userAgent;
    if (result != 0)
        return result;
    return channel->Write(settings, reinterpret_cast<const unsigned char*>(text.GetPointer()),
                          static_cast<uint32_t>(text.GetLength()));
}

DSRESULT CHTTPConnection::ReadResponseHeader(CHTTPState::Channel& channel,
                                             CHTTPCookieList& cookies,
                                             CConnectionSettings& settings,
                                             CHTTPHeaderMap& headers, uint32_t& status,
                                             bool* closesByDefault)
{
    if (!channel)
        return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
    // A notification during the read may release the channel; this reference keeps the connection
    // alive until ReadResponse returns.
    CRefPtr<CConnection> held(channel.Get());
    DSRESULT result = CHTTPHelper::ReadResponse(*held, settings, headers, status, &cookies, closesByDefault);
    if (result == 0)
        m_AnswerStatus = status;
    return result;
}

// Turns a stop reason set in the settings into an error. The probe calls it between its steps, so
// a stop takes effect at the next step and not after the whole exchange.
DSRESULT CHTTPConnection::StopCheck(CConnectionSettings& settings)
{
    DSRESULT code = 0;
    if (settings.GetStopReason(code))
        return DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
    return 0;
}

// Replaces the channel's connection with a new one. In the background case success means the
// connect was started; otherwise it means the new connection is up. On failure the channel is left
// empty.
DSRESULT CHTTPConnection::Reopen(CHTTPState::Channel& channel, CConnectionSettings& settings, bool background)
{
    if (&channel == &m_TransmitConnection)
        m_TransmitFollowsAnswer = false;
    if (channel) {
        // Kept until the next reopen: the call may run inside a notification
        // of the old connection, which must outlive it.
        CRefPtr<CConnection>& superseded =
            m_Superseded[&channel == &m_TransmitConnection ? 1 : &channel == &m_ReceiveConnection ? 2 : 0];
        superseded = channel.Get();
        // No longer observing comes first, so this deliberate disconnect does not come back
        // through Update as a lost connection.
        superseded->RemoveStateObserver(this);
        superseded->Disconnect();
    }
    CRefPtr<CConnection> fresh(CreateConnection());
    if (!fresh) {
        channel.Release();
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCREATE);
    }
    DSRESULT result = 0;
    if (background) {
        // The new connection announces when it is up; the probe goes on then.
        channel = fresh.Get();
        // The channel and observer are set before Connect, so that Update can match notifications
        // that arrive while the connect is still running.
        channel->ChangeStateObserver(this, 0xFFF);
        result = channel->Connect(settings);
    } else {
        // The exchange goes on over the new channel at once: its connect
        // ends before the call returns.
        bool was = settings.ConnectsInBackground();
        settings.SetConnectInBackground(false);
        result = fresh->Connect(settings);
        // The settings belong to the caller, so the connect mode is put back whether or not the
        // connect worked.
        settings.SetConnectInBackground(was);
        if (result == 0) {
            channel = fresh.Get();
            channel->ChangeStateObserver(this, 0xFFF);
        }
    }
    if (result != 0) {
        fresh->RemoveStateObserver(this);
        channel.Release();
        // A failed foreground reopen of the main channel ends the whole connection, so the state
        // and the observers are told here. In the other cases the returned error is left to the
        // caller.
        if (!background && &channel == &m_Connection) {
            ReplaceState(m_State, new CNormalHTTPDisconnectedState());
            NotifyDisconnected(result);
        }
    }
    return result;
}

// Channels are told apart by address, so the argument must be the member itself; a copy of the
// pointer would get the main channel's cookies.
CHTTPCookieList& CHTTPConnection::CookiesOf(const CHTTPState::Channel& channel)
{
    if (&channel == &m_TransmitConnection)
        return m_TransmitCookies;
    if (&channel == &m_ReceiveConnection)
        return m_ReceiveCookies;
    return m_Cookies;
}

// Resumes what the probe held up. On the main channel the owner now hears that the connection is
// up; on the transmit channel the state gets the connected notification again, this time with the
// probe behind it.
DSRESULT CHTTPConnection::ProbeDone(CHTTPState::Channel& channel)
{
    if (IsMainChannel(channel)) {
        NotifyOwnObservers(CONNECTION_CONNECTED, 0);
        return 0;
    }
    if (m_State == nullptr || &channel != &m_TransmitConnection)
        return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
    return m_State->Update(*this, channel, m_TransmitState, OBSERVER_CONNECTION, CONNECTION_CONNECTED, 0);
}

// Once m_Authentication is set the question is settled, so later connects skip the probe.
bool CHTTPConnection::ProbesWhileConnecting() const
{
    return m_Authentication == nullptr && m_ConnectionSettings && m_ConnectionSettings->ConnectsInBackground();
}

void CHTTPConnection::ProbeDeadlineDue()
{
    CRefPtr<CConnection> self(this);
    // The probing state that called goes with the abort: it is kept among
    // the retired states, never deleted inside its own call.
    ++m_Depth;
    Abort(DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT));
    // Nothing is freed here: the parked states wait for a later Bracket or Update, or for the
    // destructor.
    --m_Depth;
}

// Sends a GET without a body to the health check path, with authorization if a challenge has
// already chosen one.
DSRESULT CHTTPConnection::WriteProbe(CHTTPState::Channel& channel, CHTTPCookieList& cookies,
                                     CConnectionSettings& settings)
{
    if (!channel)
        return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
    CMGString<char> path, host;
    DSRESULT result = settings.GetHealthCheckPath(path);
    if (result == 0)
        result = settings.GetHostHeader(host);
    if (result != 0)
        return result;
    CRefPtr<CConnection> held(channel.Get());
    // The request target is changed on a copy, so the caller's settings keep the target of the
    // real request. Stop checks still ask the original.
    CConnectionSettings probe(settings);
    // Set before the authorization is added, because a digest response covers the method and URI.
    probe.SetRequestTarget(path, "GET");
    CHTTPHeaderMap request;
    if (m_Authentication) {
        bool flag = false;
        result = m_Authentication->AddAuthorization(request, probe, flag);
        if (result != 0)
            return result;
    }
    if ((result = StopCheck(settings)) != 0)
        return result;
    if ((result = held->BeginWrite(probe, 0)) != 0)
        return result;
    result = StopCheck(settings);
    if (result == 0)
        result = WriteRequestHeader(channel, cookies, probe, 0, request, false);
    if (result == 0)
        result = StopCheck(settings);
    // Once BeginWrite has succeeded, EndWrite runs even after a failure or a stop, to keep the
    // pair matched. The earlier error is the one returned.
    DSRESULT ended = held->EndWrite(probe);
    if (result == 0)
        result = ended;
    if (result == 0)
        result = StopCheck(settings);
    return result;
}

bool CHTTPConnection::AnswerEndedConnection(CHTTPState::Channel& channel, const CHTTPHeaderMap& response,
                                            bool closesByDefault)
{
    // Whether the server's close has come yet tells nothing: it may come a
    // moment after the answer, with the next request already on its way.
    if (CHTTPHelper::EndsConnection(response, closesByDefault))
        return true;
    if (!channel)
        return false;
    // A server that said it keeps the connection may still have closed it.
    CRefPtr<CConnection> held(channel.Get());
    return held->PeerHasClosed();
}

// Judges one answer to the probe. A 401 or 407 prepares the next attempt and sets again; a 3xx
// fails; other statuses end the probe successfully, so even a 404 or 500 counts as credentials
// accepted.
DSRESULT CHTTPConnection::ProbeAnswered(CHTTPState::Channel& channel, CConnectionSettings& settings,
                                        uint32_t status, const CHTTPHeaderMap& response, bool closesByDefault,
                                        CHTTPProbeRounds& rounds, bool background, bool& again)
{
    again = false;
    m_AnswerStatus = status;
    if (status == 401 || status == 407) {
        bool proxy = status == 407;
        const CMGString<char>* challenge =
            CHTTPHelper::GetHeader(response, proxy ? "Proxy-authenticate" : "www-authenticate");
        // A missing challenge header fails at once and is not counted. With a limit of 3, say, and
        // a count starting at 0, three challenges are answered and the fourth gives up.
        if (challenge == nullptr || ++rounds.challenges > kMaxChallenges) {
            if (m_Authentication)
                m_Authentication->CredentialsRefused();
            CHTTPHelper::NoteRefusal(settings, status, "the health check");
            return proxy ? DSREPORT(kFile, __LINE__, SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION)
                         : DSREPORT(kFile, __LINE__, SOCKET_UNABLETOHANDLEAUTHENTICATION);
        }
        DSRESULT result = StopCheck(settings);
        if (result != 0)
            return result;
        CHTTPHeaderMap parsed;
        result = CHTTPHelper::ParseChallenge(TextOf(*challenge), parsed);
        const CMGString<char>* stale = CHTTPHelper::GetHeader(parsed, "stale");
        // A stale nonce says the credentials were right: they go once more
        // with the new nonce.
        bool repeat = result == 0 && stale && stale->EqualsText("true") && !rounds.staleRepeated &&
                      m_Authentication && m_Authentication->IsDigestFor(proxy);
        // Remembering the repeat allows one in a row. A first stale answer resends the same
        // credentials; a second straight after it counts as a refusal and moves the walk on.
        rounds.staleRepeated = repeat;
        // The walk moves on before HandleChallenge, which may keep this object and its place;
        // otherwise the refused pair would be sent again.
        if (m_Authentication && !repeat)
            m_Authentication->CredentialsRefused();
        if (result == 0)
            result = HandleChallenge(parsed, proxy);
        if (result == 0 && AnswerEndedConnection(channel, response, closesByDefault))
            result = Reopen(channel, settings, background);
        again = result == 0;
        return result;
    }
    if (status >= 300 && status <= 399) {
        CHTTPHelper::NoteRefusal(settings, status, "the health check");
        return DSREPORT(kFile, __LINE__, SOCKET_REDIRECTUNHANDLED);
    }
    // If no challenge ever came, a CNoHTTPAuthentication is stored. The pointer is then non-null,
    // which marks the probe as done.
    if (m_Authentication)
        m_Authentication->CredentialsAccepted(settings);
    else
        m_Authentication = new CNoHTTPAuthentication(this);
    // The request that follows the probe needs a connection that is open.
    if (AnswerEndedConnection(channel, response, closesByDefault)) {
        DSRESULT result = StopCheck(settings);
        return result != 0 ? result : Reopen(channel, settings, background);
    }
    // Not reached after a reopen, since a fresh connection has carried no answer. The time comes
    // from a monotonic clock, so changes to the wall clock do not distort the age of the answer.
    if (&channel == &m_TransmitConnection) {
        m_TransmitFollowsAnswer = true;
        m_TransmitAnswerTaken = CPlatformClock::MonotonicMicroseconds();
    }
    return 0;
}

// Repeats the probe until an answer settles the authentication or an error ends it; the challenge
// limit in ProbeAnswered bounds the rounds. It does nothing once authentication is known.
DSRESULT CHTTPConnection::ProbeAuthentication(CHTTPState::Channel& channel,
                                              CHTTPCookieList& cookies,
                                              CConnectionSettings& settings)
{
    if (m_Authentication)
        return 0;
    CHTTPProbeRounds rounds;
    for (;;) {
        DSRESULT result = WriteProbe(channel, cookies, settings);
        if (result != 0)
            return result;
        CRefPtr<CConnection> held(channel.Get());
        CConnectionSettings probe(settings);
        if ((result = held->BeginRead(probe)) != 0)
            return result;
        CHTTPHeaderMap response;
        uint32_t status = 0;
        bool closesByDefault = false;
        if (!channel)
            result = DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        else
            result = CHTTPHelper::ReadResponse(*held, probe, response, status, &cookies, &closesByDefault);
        int32_t length = 0;
        if (result == 0)
            result = CHTTPHelper::ContentLength(response, length);
        // After a failed read or an unusable length it is unknown where the next response would
        // start, so the connection is dropped and not reused.
        if (result != 0) {
            held->EndRead(probe);
            held->Disconnect();
            return result;
        }
        // Body bytes left on the connection would be read as the start of the next response.
        if (length > 0)
            CHTTPHelper::Drain(*held, probe, static_cast<uint32_t>(length));
        if ((result = StopCheck(settings)) != 0) {
            held->EndRead(probe);
            return result;
        }
        // The read is ended before the answer is judged, because ProbeAnswered may put a new
        // connection in the channel; held still refers to the one that was read.
        held->EndRead(probe);
        bool again = false;
        // Passing false for background makes a reopen finish its connect before returning, so the
        // next round can write at once.
        result = ProbeAnswered(channel, settings, status, response, closesByDefault, rounds, false, again);
        if (result != 0 || !again)
            return result;
    }
}

// Supplies the plain TCP connection that Reopen puts under a channel. The raw pointer is handed
// over, and the caller takes the reference that owns it.
CConnection* CPlatformHTTPConnection::CreateConnection()
{
    return new CPlatformTCPConnection();
}

// As above, but over TLS; the HTTP handling on top is the same.
CConnection* CPlatformHTTPSConnection::CreateConnection()
{
    return new CPlatformSSLTCPConnection();
}
