/*
 * Carries a client's reads and writes over two layers, a data connection and a TCP, HTTP or HTTPS
 * connection on top of it, and turns their notifications into PIPE_ bits for the pipe's own
 * observers. Public calls go to the shared state object in m_State, and the states come back
 * through the Prv methods, which do the work and set the next state. A connect runs in rounds:
 * OpenTry makes one try, RetryConnection ranks its failure and moves to the next protocol, and
 * EndRound reports the most telling failure. With background connects the same steps resume from
 * lookup callbacks and from Update, so a 0 from Connect can mean only that the connect is under
 * way. Stop reasons set from outside are tested between steps and before I/O, and Connect clears
 * them.
 */
#include "Pipe.h"

#include <ctype.h>

#include "Assert.h"
#include "ConnectionNotifications.h"
#include "FWLogger.h"
#include "HTTPConnection.h"
#include "MGLock.h"
#include "PlatformDataConnection.h"
#include "PlatformTCPConnection.h"
#include "PlatformTransport.h"
#include "QXMEvent.h"
#include "ResultNames.h"
#include "StringBuffer.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "client_common/Transport/Pipe";

// Whether the data connection is closed for good (0) or left to others.
constexpr SettingID kForceDataConnectionClose = 0x21000003;

// The caller takes the new object over: PrvOpenConnection puts it in m_Connection, whose reference
// keeps it alive.
CConnection* DefaultConnectionFactory(PipeConnectionKind kind)
{
    switch (kind) {
    case PIPE_KIND_TCP:
        return new CPlatformTCPConnection();
    case PIPE_KIND_HTTP:
        return new CPlatformHTTPConnection();
    case PIPE_KIND_HTTPS:
        return new CPlatformHTTPSConnection();
    }
    // A kind outside the three gives null, which PrvOpenConnection turns into SOCKET_CANNOTCREATE.
    return nullptr;
}

// Connection and data-connection states as the pipe passes them on.
uint32_t MapToPipeBits(uint32_t bits, bool fromConnection)
{
    // The low bits mean different things by source. For example 0x05 becomes PIPE_CONNECTED and
    // PIPE_DATAAVAILABLE from a connection, but PIPE_DATACONNECTION_MADE and
    // PIPE_DATACONNECTION_SUSPENDED from the data connection.
    uint32_t out = 0;
    // Five separate source bits fold into the one diagnostic bit, so a pipe observer cannot tell
    // them apart.
    if (bits & 0xF008)
        out |= PIPE_DIAGNOSTIC;
    if (bits & 0x01)
        out |= fromConnection ? PIPE_CONNECTED : PIPE_DATACONNECTION_MADE;
    if (bits & 0x02)
        out |= fromConnection ? PIPE_DISCONNECTED : PIPE_DATACONNECTION_LOST;
    if (bits & 0x04)
        out |= fromConnection ? PIPE_DATAAVAILABLE : PIPE_DATACONNECTION_SUSPENDED;
    if (bits & 0x10)
        out |= PIPE_STATUS;
    if (bits & 0x20)
        out |= PIPE_NEEDSINFORMATION;
    // From the data connection 0x40 has no counterpart and is dropped; if it was the sole bit, the
    // result is 0 and Update passes nothing on.
    if (fromConnection && (bits & 0x40))
        out |= PIPE_ERROR;
    return out;
}

// Pairs a notification bit with the words LogNotification adds to its line for it.
struct BitWords {
    uint32_t m_Bit;
    const char* m_Words;
};

// The order counts: LogNotification stops at the first entry whose bit is set, so a notification
// with several bits is described by the earliest one here. The disconnected entry leaves a bracket
// open for the reason that is appended after it.
const BitWords kBitWords[] = {
    {PIPE_DATACONNECTION_MADE, " because data connection was made."},
    {PIPE_DATACONNECTION_LOST, " because data connection was lost."},
    {PIPE_DATACONNECTION_SUSPENDED, " because the data connection was suspended."},
    {PIPE_CONNECTED, " because pipe was connected."},
    {PIPE_DISCONNECTED, " because the pipe was disconnected. reason["},
    {PIPE_DATAAVAILABLE, " because data is available."},
    {PIPE_STATUS, " because pipe has a status update."},
    {PIPE_REQUEST_DATACONNECTION, " because the data connection needs to be turned on."},
    {PIPE_NEEDSINFORMATION, " because the pipe needs info."},
    {PIPE_ERROR, " because there is an error."},
};

// How much a failed try tells of the server: an answer of its front (a
// redirection, an HTTP status, a challenge the device cannot meet) over a
// connection that was made and then failed, over one never made.
int Telling(DSRESULT failure)
{
    switch (failure) {
    case SOCKET_REDIRECTUNHANDLED:
    case SERVER_REDIRECT:
    case SERVER_HTTPERROR:
    case SERVER_BRIMLOCKNOTINSTALLED:
    case SERVER_NOBRIMLOCK:
    case SOCKET_UNABLETOHANDLEAUTHENTICATION:
    case SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION:
        return 2;
    case SOCKET_CANNOTCREATE:
    case SOCKET_CANNOTCONNECT:
        return 0;
    default:
        // Failures not listed fall in the middle, so a new result code ranks as a connection that
        // was made and then failed until it gets a case of its own.
        return 1;
    }
}

// A try's rank among a connect's: what it tells, and of two that tell as
// much, the try of the URL's own protocol over a fall-back's. That is the
// address the user wrote and can act on.
int TryRank(DSRESULT failure, bool urlProtocol)
{
    // Doubling keeps the protocol from outweighing what the failure tells: an HTTP error on a
    // fall-back gives 2 * 2 + 0 = 4 and beats a dropped connection on the URL's own protocol, 1 *
    // 2 + 1 = 3. The range is 0 to 5.
    return Telling(failure) * 2 + (urlProtocol ? 1 : 0);
}

}  // namespace

// Static, so a replaced factory serves all pipes in the process, from their next PrvOpenConnection
// on.
CPipe::ConnectionFactory CPipe::m_ConnectionFactory = &DefaultConnectionFactory;

void CPipe::SetConnectionFactory(ConnectionFactory factory)
{
    // Null brings the default factory back, so PrvOpenConnection can call the pointer without a
    // test.
    m_ConnectionFactory = factory ? factory : &DefaultConnectionFactory;
}

// The connection settings are handed the addresses of the stop flag and code that SetStopReason
// writes, so those two fields belong to the same object and must not be moved out of it. The state
// starts as data connection closed, matching m_DataConnectionOpen.
CPipe::CPipe()
    : CObserver("Pipe"), CStateObservable(OBSERVER_PIPE), m_DataConnection(new CPlatformDataConnection()),
      m_ConnectionStopReason{0, 0}, m_DataConnectionStopFlag(false), m_DataConnectionStopCode(0),
      m_ConnectionSettings(&m_ConnectionStopReason.m_Set, &m_ConnectionStopReason.m_Code),
      m_State(CDataConnectionClosedState::m_Instance), m_Settings(nullptr), m_SystemSettings(nullptr),
      m_DataConnectionOpen(false), m_ConnectionWanted(true)
{
}

CPipe::~CPipe()
{
    // A pipe whose transport is already gone has no states to close through.
    if (m_State) {
        // The connection is closed ahead of the data connection it runs over. The state is tested
        // again afterwards, since the first close can change it.
        m_State->CloseConnection(*this, true);
        if (m_State)
            m_State->CloseDataConnection(*this, true);
    }
    // Others may still hold a reference to the connection, so the pipe takes itself off as
    // observer before letting go; otherwise a later notification would reach a destroyed pipe.
    if (m_Connection) {
        m_Connection->RemoveStateObserver(this);
        m_Connection.Release();
    }
    m_DataConnection->RemoveStateObserver(this);
    m_DataConnection.Release();
}

// The plain settings are kept as well because NextRetry and PrvCloseDataConnection read them
// later, after this call has returned.
DSRESULT CPipe::Initialize(CSettingsInterface* settings, CSettingsInterface* systemSettings)
{
    m_Settings = settings;
    m_SystemSettings = systemSettings;
    return m_ConnectionSettings.Initialize(settings, systemSettings);
}

DSRESULT CPipe::Connect()
{
    if (!m_State)
        return DSREPORT(kFile, __LINE__, SOCKET_INVALIDSTATE);
    // Whether the proxy is used decides the protocol the connect starts
    // from: in the background the server's address comes first, off the
    // loop, and the connect starts over once it is here.
    const bool answerFirst =
        m_ConnectionSettings.ConnectsInBackground() && m_ConnectionSettings.ProxyAnswerPending();
    // When the proxy question is still open, BeginConnect waits for ServerLookedUpForProxy, as it
    // would otherwise choose the first protocol without the answer.
    if (!answerFirst)
        m_ConnectionSettings.BeginConnect();
    // Reasons left by an earlier stop or close would end this connect at its first check, so they
    // are cleared before any step runs.
    m_ConnectionStopReason.m_Set = 0;
    m_ConnectionStopReason.m_Code = 0;
    m_DataConnectionStopFlag = false;
    m_DataConnectionStopCode = 0;
    // A new round starts with no failure kept, so nothing from the previous connect can outrank
    // its tries.
    m_TellingFailure = 0;
    m_TellingRank = 0;
    m_TellingWords.clear();

    // Keeps the pipe alive should an observer close it from inside.
    CRefPtr<CPipe> self(this);
    // A failure of the data connection is returned as it is: no protocol has been tried yet, so
    // there is nothing to rank or retry.
    DSRESULT result = m_State->OpenDataConnection(*this);
    if (result != 0)
        return result;
    // The lookup starts only from the state in which the data connection is up and no connection
    // exists; from another state the connect goes straight to a try.
    if (answerFirst && m_State.Get() == CDataConnectionEstablishedState::m_Instance.Get())
        return LookUpServerForProxy();
    return RetryConnection(OpenTry());
}

DSRESULT CPipe::OpenTry()
{
    // The count is taken before the try so that TryWords can tell a failure noted during this try
    // from an older one. A try opened without this mark could be given an earlier try's words.
    m_TryNoteMark = CPlatformTransport::FailureCount();
    return m_State->OpenConnection(*this);
}

// Prefers the transport's own words when it noted a failure since OpenTry set the mark, and
// otherwise builds a sentence such as "HTTPS connection to host port 443 failed: " with the
// result's name, or "error " and its decimal number if it has none.
std::string CPipe::TryWords(DSRESULT failure)
{
    if (CPlatformTransport::FailureCount() != m_TryNoteMark && !CPlatformTransport::LastFailure().empty())
        return CPlatformTransport::LastFailure();
    std::string words = CMGStringPtr<char>(m_ConnectionSettings.GetProtocol()).GetPointer() != nullptr
                            ? CMGStringPtr<char>(m_ConnectionSettings.GetProtocol()).GetPointer()
                            : "";
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char above 0x7F can give.
    for (char& c : words)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    words += " connection";
    CMGString<char> host;
    uint32_t port = 0;
    // Host and port are added together or not at all, so a failed query leaves the sentence whole.
    if (m_ConnectionSettings.GetConnectHost(host) == 0 && m_ConnectionSettings.GetPort(port) == 0)
        words += std::string(" to ") + CMGStringPtr<char>(host).GetPointer() + " port " + std::to_string(port);
    const char* name = ResultName(failure);
    return words + " failed: " + (name != nullptr ? name : "error " + std::to_string(failure));
}

// Shows the words kept with the highest-ranked failure and returns that failure, which need not be
// the last one.
DSRESULT CPipe::EndRound()
{
    CPlatformTransport::ShowFailure(m_TellingWords);
    return m_TellingFailure;
}

DSRESULT CPipe::LookUpServerForProxy()
{
    CMGStringPtr<char> host(m_ConnectionSettings.GetHost());
    const std::string name = host.GetPointer() != nullptr ? host.GetPointer() : "";
    Log("CPipe: looking the server up for the private-address test", 0, 1);
    // A state of the connect, as the lookup of the name to connect to: a
    // disconnect or a close ends it and announces the end.
    m_State->CloseConnection(*this, true);
    // Set after the close, because PrvCloseConnection clears it. The connecting state with no
    // m_Connection is what lets a later PrvCloseConnection recognise a lookup and cancel it.
    m_ConnectionWanted = true;
    SetState(CConnectionConnectingState::m_Instance.Get());
    // The callback holds a bare pointer and no reference to the pipe. Close and PrvCloseConnection
    // cancel the lookup, and a new way of ending the pipe has to do so too.
    m_HostLookup.Start(name, m_ConnectionSettings.GetConnectTimeout(),
                       [this](DSRESULT result, uint32_t address, const std::string&) {
                           ServerLookedUpForProxy(result == 0, address);
                       });
    // Success here means only that the lookup has started; a later failure reaches the observers
    // as PIPE_ERROR.
    return 0;
}

void CPipe::ServerLookedUpForProxy(bool found, uint32_t address)
{
    CRefPtr<CPipe> self(this);
    CQXMEvent::SetNeedsProcessing();
    // A server that cannot be looked up is taken as not private: the proxy
    // is used, as it was when the test looked it up itself.
    m_ConnectionSettings.SetServerAddressForProxy(found, address);
    // The lookup's connecting state is left again, so that OpenTry opens the connection from the
    // state a normal connect starts in.
    SetState(CDataConnectionEstablishedState::m_Instance.Get());
    // A stop requested during the lookup is caught here, before a protocol is chosen. Connect has
    // already returned, so the stop code goes out as a notification.
    if (DSRESULT stopped = ConnectionStopped()) {
        m_ConnectionWanted = false;
        NotifyStateObservers(PIPE_ERROR, static_cast<unsigned long>(stopped));
        return;
    }
    // This is the call Connect put off: it has to follow SetServerAddressForProxy and come before
    // the first try.
    m_ConnectionSettings.BeginConnect();
    DSRESULT result = RetryConnection(OpenTry());
    if (result != 0)
        NotifyStateObservers(PIPE_ERROR, static_cast<unsigned long>(result));
}

// Takes the result of a try and keeps opening new ones until one returns 0 or the round must end.
// In the background a 0 is only a start; if that try fails later, BackgroundConnectFailed enters
// here again, and the rank kept in the members carries over.
DSRESULT CPipe::RetryConnection(DSRESULT result)
{
    for (;;) {
        if (result == 0)
            return 0;
        // The connect's failure is the most telling of its tries', with its
        // words, so that a front's answer is not hidden behind a later
        // protocol's refusal; of two alike, the later.
        const int rank = TryRank(result, m_ConnectionSettings.TriesURLProtocol());
        // An HTTP error on the URL's own protocol ranks 5, so a fall-back that then cannot
        // connect, with rank 0, leaves the kept failure and words alone.
        if (m_TellingFailure == 0 || rank >= m_TellingRank) {
            m_TellingFailure = result;
            m_TellingRank = rank;
            m_TellingWords = TryWords(result);
        }
        // A failed name lookup ends the round whatever its family, so no further protocol is
        // tried.
        if (result == SOCKET_DNSPROBLEM)
            return EndRound();
        // The family is the second-lowest byte of the code. Four families allow another try:
        // 0x0A03 masks to 0x0A00 and goes on, while 0x0203 masks to 0x0200 and ends the round.
        DSRESULT family = result & 0xFF00;
        if (family != 0x0100 && family != 0x0A00 && family != 0x1000 && family != 0x1600)
            return EndRound();
        // A lost data connection is returned in place of the kept failure, since no protocol could
        // get through without it.
        DSRESULT check = m_State->CheckDataConnection(*this);
        if (check != 0)
            return check;
        // Tested before NextRetry, so a stopped connect neither opens another try nor moves the
        // settings on to the next protocol.
        if (m_ConnectionStopReason.m_Set)
            return DSReport(kFile, __LINE__, "m_ConnectionStopReason", m_ConnectionStopReason.m_Code);
        if (!m_ConnectionSettings.NextRetry(m_Settings, true))
            return EndRound();
        result = OpenTry();
    }
}

void CPipe::BackgroundConnectFailed(DSRESULT reason)
{
    // A connection can end with reason 0, which RetryConnection would take for success and so
    // leave the pipe waiting; it is replaced by a real failure.
    if (reason == 0)
        reason = SOCKET_CANNOTCONNECT;
    Log("PrvOpenConnection failed", static_cast<uint32_t>(reason), 0);
    // Closed without notice, since another protocol may still succeed and the observers should not
    // see a disconnect in between.
    PrvCloseConnection(false);
    // As a connect that failed at once: the next protocol is tried, and
    // when none is left the failure is the pipe's error.
    DSRESULT result = RetryConnection(reason);
    if (result != 0)
        NotifyStateObservers(PIPE_ERROR, static_cast<unsigned long>(result));
}

DSRESULT CPipe::Disconnect()
{
    Log("CPipe: Disconnect", 0, 3);
    // An observer may drop its last reference to the pipe while it is being told of the
    // disconnect; this one keeps the pipe alive until both closes are done.
    CRefPtr<CPipe> self(this);
    m_State->CloseConnection(*this, true);
    m_State->CloseDataConnection(*this, true);
    return 0;
}

// Ends the connection but leaves the data connection open, unlike Disconnect, so a later connect
// need not open it again.
DSRESULT CPipe::Disengage()
{
    Log("CPipe: Disengage", 0, 3);
    CRefPtr<CPipe> self(this);
    return m_State->CloseConnection(*this, true);
}

DSRESULT CPipe::SetStopReason(DSRESULT code)
{
    // The first non-zero code wins: after 5, a 7 changes nothing. A stop set with code 0 can still
    // be given a code by a later call.
    if (!(m_ConnectionStopReason.m_Set && m_ConnectionStopReason.m_Code != 0)) {
        m_ConnectionStopReason.m_Code = code;
        m_ConnectionStopReason.m_Set = 1;
    }
    CQXMEvent::SetNeedsProcessing();
    return 0;
}

DSRESULT CPipe::SetStopReasons(DSRESULT code)
{
    SetStopReason(code);
    // Unlike the connection's reason, this one is overwritten each time: after calls with 5 and
    // then 7 the connection keeps 5 and the data connection has 7.
    m_DataConnectionStopFlag = true;
    m_DataConnectionStopCode = code;
    CQXMEvent::SetNeedsProcessing();
    return 0;
}

// Sets the stop reasons first, so that work still on the stack ends at its next check, then
// cancels the lookup and closes both layers. It leaves m_State and m_Connection as they are; the
// destructor or PrvCloseConnection releases the connection.
DSRESULT CPipe::Close(DSRESULT reason)
{
    SetStopReasons(reason);
    m_HostLookup.Cancel();
    if (m_Connection) {
        m_Connection->Close();
        m_Connection->RemoveStateObserver(this);
    }
    m_DataConnection->OnClose();
    m_DataConnection->RemoveStateObserver(this);
    return 0;
}

void CPipe::HandleConnectionError(DSRESULT code)
{
    // Other errors leave the order of protocols alone; only a close by the server can move it on.
    if (code != SOCKET_SERVERCLOSED)
        return;
    // A server that answered over the connection before it closed it is
    // reached this way: the next connect tries the same protocol first
    // again, rather than the others that have not answered.
    bool answered = m_Connection ? m_Connection->PeerAnswered() : m_LastConnectionAnswered;
    if (!answered)
        m_ConnectionSettings.NextRetry(m_Settings, false);
}

uint32_t CPipe::AnswerStatus() const
{
    // Once the connection is released, this gives the status PrvCloseConnection saved from it.
    // PrvOpenConnection resets that to 0 for each new connection.
    return m_Connection ? m_Connection->AnswerStatus() : m_LastAnswerStatus;
}

// The pipe subscribes to its two layers only for what its observers want together, so a change of
// observers has to be carried down to them at once.
void CPipe::AddObserver(CObserver* observer, int32_t mask)
{
    ChangeStateObserver(observer, mask);
    ObserveDataConnection();
}

void CPipe::RemoveObserver(CObserver* observer)
{
    RemoveStateObserver(observer);
    ObserveDataConnection();
}

// When this returns 0, because there is no connection or it gave no length, the caller's length is
// left untouched.
int CPipe::GetContentLength(uint32_t argument, int32_t& length)
{
    if (!m_Connection)
        return 0;
    uint32_t value = 0;
    int given = m_Connection->GetContentLength(argument, value);
    if (given)
        length = static_cast<int32_t>(value);
    return given;
}

void CPipe::Log(const char* text, uint32_t value, int32_t level)
{
    // Messages above the current logging level are dropped before a notification is made, so a low
    // level spares the observers the call.
    if (CFWLogger::m_LoggingLevel < level)
        return;
    // The record lives on this stack frame, so an observer that needs it after the notification
    // has to copy it.
    CDiagnosticRecord record = {0, text, value};
    NotifyStateObservers(PIPE_DIAGNOSTIC, reinterpret_cast<unsigned long>(&record));
}

bool CPipe::RequestDataConnection()
{
    // Observers answer by writing through the pointer, and exactly one byte, as the variable is no
    // larger. If none answers it stays 0 and counts as a refusal.
    uint8_t offered = 0;
    NotifyStateObservers(PIPE_REQUEST_DATACONNECTION, reinterpret_cast<unsigned long>(&offered));
    return offered != 0;
}

DSRESULT CPipe::ConnectionStopped()
{
    if (!m_ConnectionStopReason.m_Set)
        return 0;
    return DSReport(kFile, __LINE__, "m_ConnectionStopReason", m_ConnectionStopReason.m_Code);
}

PipeConnectionKind CPipe::EffectiveKind()
{
    // Both start as false, so a query that does not set its value counts as no, and the kind falls
    // through to TCP. HTTP is tested first and wins if both are set.
    bool http = false;
    bool https = false;
    m_ConnectionSettings.IsHTTP(http);
    m_ConnectionSettings.IsHTTPS(https);
    if (http)
        return PIPE_KIND_HTTP;
    if (https)
        return PIPE_KIND_HTTPS;
    return PIPE_KIND_TCP;
}

DSRESULT CPipe::CheckDataConnection()
{
    return m_DataConnection->Check();
}

DSRESULT CPipe::PrvOpenDataConnection()
{
    CMGLock lock;
    DSRESULT result = lock.Check();
    if (result != 0)
        return result;
    Log("CPipe: PrvOpenDataConnection", 0, 1);
    result = m_DataConnection->Open(&lock, &m_DataConnectionStopFlag, &m_DataConnectionStopCode);
    // Only the lack of a data connection leads to asking the observers; other failures go straight
    // back to the caller.
    if (result == SOCKET_NODATACONNECTION) {
        if (!RequestDataConnection())
            return SOCKET_NODATACONNECTION;
        // The observers ran in between and may have stopped the pipe, so the flag is tested before
        // the device's connection is turned on.
        if (m_DataConnectionStopFlag)
            return DSReport(kFile, __LINE__, "m_DataConnectionStopReason", m_DataConnectionStopCode);
        // TurnOn returns 0 for failure, the opposite of the DSRESULT calls around it.
        if (m_DataConnection->TurnOn() == 0)
            return SOCKET_NODATACONNECTION;
        result = m_DataConnection->Open(&lock, &m_DataConnectionStopFlag, &m_DataConnectionStopCode);
    }
    if (result != 0)
        return result;
    // Has to be set before ObserveDataConnection, which reads it to decide whether the pipe itself
    // listens for the loss.
    m_DataConnectionOpen = true;
    ObserveDataConnection();
    SetState(CDataConnectionEstablishedState::m_Instance.Get());
    return 0;
}

DSRESULT CPipe::PrvCloseDataConnection(bool notify)
{
    Log("CPipe: PrvCloseDataConnection", 0, 1);
    // Cleared before the close, so that a closed notification arriving from it is not taken by
    // Update for an unexpected loss, which would close the state a second time.
    m_DataConnectionOpen = false;
    ObserveDataConnection();
    // No settings or a setting that cannot be read counts as 0, which makes the call below
    // Close(true).
    uint32_t keep = 0;
    if (m_Settings == nullptr || m_Settings->GetSetting(kForceDataConnectionClose, keep) != 0)
        keep = 0;
    // Close returns non-zero when there is an end to announce, and the notification goes out
    // before the state changes.
    if (m_DataConnection->Close(keep == 0) != 0 && notify)
        NotifyStateObservers(PIPE_DATACONNECTION_LOST, 0);
    SetState(CDataConnectionClosedState::m_Instance.Get());
    return 0;
}

DSRESULT CPipe::PrvOpenConnection()
{
    PipeConnectionKind kind = EffectiveKind();
    {
        CMGString<char> host;
        m_ConnectionSettings.GetConnectHost(host);
        uint32_t port = 0;
        m_ConnectionSettings.GetPort(port);
        CStringBuffer<char> line(96);
        line.Append("CPipe: PrvOpenConnection- server(");
        line.Append(kind == PIPE_KIND_HTTP ? " http://" : kind == PIPE_KIND_HTTPS ? " https://" : " tcp://");
        line.AppendString(host);
        line.AppendChar(':');
        line.AppendNumber(port);
        line.Append(") ");
        Log(line.GetPointer(), 0, 0);
    }
    std::string name;
    DSRESULT result = m_ConnectionSettings.NameToLookUp(name);
    // An empty name means there is nothing to look up. HostLookedUp calls this method again after
    // adding the address, and the name must be empty by then, or a second lookup would start.
    if (result == 0 && !name.empty()) {
        if (m_ConnectionSettings.ConnectsInBackground()) {
            // An older connection is ended first, and since that clears m_ConnectionWanted, the
            // flag is set again before the state becomes connecting.
            m_State->CloseConnection(*this, true);
            m_ConnectionWanted = true;
            SetState(CConnectionConnectingState::m_Instance.Get());
            return LookUpHost(name);
        }
        result = LookUpHost(name);
    }
    if (result == 0)
        result = m_ConnectionSettings.ResolveAddresses();
    if (result != 0)
        return result;
    // The old connection goes only after the addresses are there, so a failed lookup in the
    // foreground returns above with it still in place.
    m_State->CloseConnection(*this, true);

    CConnection* connection = m_ConnectionFactory(kind);
    if (connection == nullptr)
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCREATE);
    if (m_Connection)
        m_Connection->RemoveStateObserver(this);
    m_Connection = connection;
    m_LastConnectionAnswered = false;
    m_LastAnswerStatus = 0;
    // ObserveConnection reads this flag to subscribe to connected and disconnected. Both lines
    // must come before Connect, which can announce its success before it returns.
    m_ConnectionWanted = true;
    ObserveConnection();
    SetState(CConnectionConnectingState::m_Instance.Get());

    // The connection's connected notification moves the state on.
    CRefPtr<CConnection> held(m_Connection);
    result = held->Connect(m_ConnectionSettings);
    if (result == 0)
        return 0;
    Log("PrvOpenConnection failed", static_cast<uint32_t>(result), 0);
    held->Close();
    held->RemoveStateObserver(this);
    // Notifications during Connect can have released or replaced m_Connection, so it is cleared
    // only if it is still the one that failed.
    if (m_Connection.Get() == held.Get())
        m_Connection.Release();
    m_State->ConnectionClosed(*this);
    return result;
}

DSRESULT CPipe::LookUpHost(const std::string& name)
{
    const uint32_t deadline = m_ConnectionSettings.GetConnectTimeout();
    if (m_ConnectionSettings.ConnectsInBackground()) {
        // The connect goes on, or ends, once the outcome is on the loop.
        m_HostLookup.Start(name, deadline, [this, name](DSRESULT result, uint32_t address, const std::string& reason) {
            HostLookedUp(name, result, address, reason);
        });
        return 0;
    }
    // With no work that can be suspended there is no way to wait here, so the name is left to
    // ResolveAddresses, which the caller runs next.
    if (CQXMWaitingWork::Current() == nullptr)
        return 0;
    bool done = false;
    DSRESULT outcome = 0;
    uint32_t found = 0;
    std::string why;
    // The callback writes to locals of this call, so it must not run after the call returns; the
    // Cancel on the timeout path below sees to that.
    m_HostLookup.Start(name, deadline, [&](DSRESULT result, uint32_t address, const std::string& reason) {
        done = true;
        outcome = result;
        found = address;
        why = reason;
    });
    if (!CQXMWaitingWork::SuspendUntil([&] { return done; }, deadline)) {
        m_HostLookup.Cancel();
        // A timeout gets the same code as a failed lookup, so RetryConnection ends the round for
        // it.
        outcome = DSREPORT(kFile, __LINE__, SOCKET_DNSPROBLEM);
        why = "no answer in time";
    }
    if (outcome != 0) {
        CPlatformTransport::NoteLookupFailure(name, why);
        return outcome;
    }
    // Clearing first leaves the address just found as the only one to connect to.
    m_ConnectionSettings.ClearAddresses();
    m_ConnectionSettings.AddAddress(found);
    return 0;
}

void CPipe::HostLookedUp(const std::string& name, DSRESULT result, uint32_t address, const std::string& reason)
{
    CRefPtr<CPipe> self(this);
    // The pipe's work pass goes on from what follows.
    CQXMEvent::SetNeedsProcessing();
    // The failure is noted before the connect is failed, so TryWords finds the lookup's words
    // newer than the try's mark.
    if (result != 0) {
        CPlatformTransport::NoteLookupFailure(name, reason);
        BackgroundConnectFailed(result);
        return;
    }
    m_ConnectionSettings.ClearAddresses();
    m_ConnectionSettings.AddAddress(address);
    // The connect starts over from the data connection's state, now with
    // the address.
    SetState(CDataConnectionEstablishedState::m_Instance.Get());
    result = PrvOpenConnection();
    if (result != 0)
        BackgroundConnectFailed(result);
}

DSRESULT CPipe::PrvCloseConnection(bool notify)
{
    Log("CPipe: PrvCloseConnection", 0, 3);
    if (!m_Connection) {
        // A lookup of the server's name ends here: the pipe announces the
        // end, as of a connect under way in the background.
        if (m_State.Get() == CConnectionConnectingState::m_Instance.Get()) {
            // Read before Cancel, which ends the lookup; afterwards there would be no telling
            // whether a disconnect has to be announced.
            bool looking = m_HostLookup.IsRunning();
            m_HostLookup.Cancel();
            m_ConnectionWanted = false;
            if (looking && notify) {
                CDisconnectRecord record = {0, 0};
                NotifyStateObservers(PIPE_DISCONNECTED, reinterpret_cast<unsigned long>(&record));
            }
            m_State->ConnectionClosed(*this);
        }
        return 0;
    }
    // A connect under way in the background ends here unannounced by its
    // connection: the pipe announces the end itself, so its observers leave
    // their connecting state.
    bool connecting = m_ConnectionSettings.ConnectsInBackground() &&
                      m_State.Get() == CConnectionConnectingState::m_Instance.Get();
    // ObserveConnection needs both the cleared flag and m_Connection still in place, so it runs
    // between the two; with the flag cleared it asks only for what the observers want.
    m_ConnectionWanted = false;
    ObserveConnection();
    CRefPtr<CConnection> held(m_Connection);
    // Released before Disconnect, so an observer that calls back into the pipe finds no connection
    // and does not close this one twice.
    m_Connection.Release();
    // Saved for HandleConnectionError and AnswerStatus, which can be called after the connection
    // is gone.
    m_LastConnectionAnswered = held->PeerAnswered();
    m_LastAnswerStatus = held->AnswerStatus();
    // Disconnect stands first in the test so that it runs in any case; its result and the notify
    // flag only decide whether the end is announced.
    if ((held->Disconnect() != 0 || connecting) && notify) {
        CDisconnectRecord record = {0, 0};
        NotifyStateObservers(PIPE_DISCONNECTED, reinterpret_cast<unsigned long>(&record));
    }
    m_State->ConnectionClosed(*this);
    held->Close();
    held->RemoveStateObserver(this);
    return 0;
}

// Like the other read and write methods here, needs a connection, which the assertion checks, and
// gives up with the stop code before touching it once a stop is set.
DSRESULT CPipe::PrvBeginWrite(uint32_t totalLength)
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->BeginWrite(m_ConnectionSettings, totalLength);
}

DSRESULT CPipe::PrvWrite(const unsigned char* buffer, uint32_t length)
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    // An empty write succeeds without reaching the connection, even when a stop is set, because
    // this test comes first.
    if (length == 0)
        return 0;
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->Write(m_ConnectionSettings, buffer, length);
}

DSRESULT CPipe::PrvWrite(CByteArrayVector& arrays)
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    // As with an empty buffer, an empty vector succeeds ahead of the stop test.
    if (arrays.GetCount() == 0)
        return 0;
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->Write(m_ConnectionSettings, arrays);
}

DSRESULT CPipe::PrvEndWrite()
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->EndWrite(m_ConnectionSettings);
}

DSRESULT CPipe::PrvBeginRead()
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->BeginRead(m_ConnectionSettings);
}

DSRESULT CPipe::PrvRead(unsigned char* buffer, uint32_t length)
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    // A reader's read begun on a connection that ended and was made anew
    // under it (the server closed it between two turns of the loop) is not
    // this connection's: its bytes are not the reader's.
    if (!m_Connection->InRead())
        return DSREPORT(kFile, __LINE__, SOCKET_INVALIDSTATE);
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->Read(m_ConnectionSettings, buffer, length);
}

DSRESULT CPipe::PrvReadAvailable(unsigned char* buffer, uint32_t length, uint32_t& count)
{
    // Set before any return, so a caller that fails here sees no bytes rather than an old count.
    count = 0;
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    // The connection may go while it reads (its end is announced).
    CRefPtr<CConnection> connection(m_Connection.Get());
    return connection->ReadAvailable(m_ConnectionSettings, buffer, length, count);
}

DSRESULT CPipe::PrvEndRead()
{
    CORVANE_ASSERT(m_Connection.Get() != 0, kFile, __LINE__);
    if (DSRESULT stopped = ConnectionStopped())
        return stopped;
    return m_Connection->EndRead(m_ConnectionSettings);
}

// A pipe only connects outward, so listening fails whatever the state.
DSRESULT CPipe::PrvListen()
{
    return DSREPORT(kFile, __LINE__, DSERROR);
}

void CPipe::Update(CObservable* observable, unsigned long param, observer_identity type,
                   unsigned long additionalData)
{
    CRefPtr<CPipe> self(this);
    uint32_t bits = static_cast<uint32_t>(param);
    if (type == OBSERVER_DATACONNECTION) {
        // Notifications from a data connection other than the pipe's own are ignored.
        if (observable != static_cast<CObservable*>(m_DataConnection.Get()))
            return;
        // These compare the whole value and not single bits, so they act only on a notification
        // that carries nothing else. On opening, the stored addresses are dropped, which makes the
        // next connect find them anew.
        if (m_DataConnectionOpen && bits == DATACONNECTION_CLOSED)
            m_State->CloseDataConnection(*this, false);
        else if (bits == DATACONNECTION_OPENED)
            m_ConnectionSettings.ClearAddresses();
        if (uint32_t mapped = MapToPipeBits(bits, false))
            NotifyStateObservers(mapped, additionalData);
    } else if (type == OBSERVER_CONNECTION) {
        // This returns without passing the notification on: while other protocols are left to try,
        // the observers should not take one failed try for the end of the connect.
        if (m_ConnectionWanted && (bits == CONNECTION_DISCONNECTED || bits == CONNECTION_ERROR) &&
            m_ConnectionSettings.ConnectsInBackground() &&
            m_State.Get() == CConnectionConnectingState::m_Instance.Get() &&
            observable == static_cast<CObservable*>(m_Connection.Get())) {
            // The connection never came up: its connect failed on the loop.
            DSRESULT reason = static_cast<DSRESULT>(additionalData);
            // The two notifications carry their reason differently: an error has the code itself,
            // a disconnect points to a record, which may be absent.
            if (bits == CONNECTION_DISCONNECTED) {
                const CDisconnectRecord* record = NotificationRecordOf<CDisconnectRecord>(additionalData);
                reason = record ? record->m_Reason : 0;
            }
            BackgroundConnectFailed(reason);
            return;
        }
        // Closed without a notice of its own, because the connection's notification is passed on
        // below and would otherwise reach the observers twice.
        if (m_ConnectionWanted && bits == CONNECTION_DISCONNECTED) {
            m_State->CloseConnection(*this, false);
        } else if (bits == CONNECTION_CONNECTED) {
            // The settings and the state are brought up to date before the observers hear of it,
            // so one that writes at once finds the pipe connected.
            m_ConnectionSettings.ConnectSucceeded();
            SetState(CConnectionEstablishedState::m_Instance.Get());
        }
        uint32_t mapped = MapToPipeBits(bits, true);
        // Observers get the kind of connection in place of the connection's own data, but only
        // when connected is the sole bit.
        if (mapped == PIPE_CONNECTED)
            additionalData = EffectiveKind();
        if (mapped)
            NotifyStateObservers(mapped, additionalData);
    }
}

// Builds the mask for the data connection from what the observers want and what the pipe needs
// itself, and unsubscribes when neither is left. Must be called after a change to the observers or
// to m_DataConnectionOpen.
void CPipe::ObserveDataConnection()
{
    uint32_t m = static_cast<uint32_t>(GetCombinedStateMask());
    if (m == 0 && !m_DataConnectionOpen) {
        m_DataConnection->RemoveStateObserver(this);
    } else {
        uint32_t mask = 0;
        // While the data connection is open the pipe listens for its loss even if no observer
        // asks, since Update has to close the state then.
        if (m_DataConnectionOpen || (m & PIPE_DATACONNECTION_LOST))
            mask |= 0x02;
        if (m & PIPE_DATACONNECTION_MADE)
            mask |= 0x01;
        if (m & PIPE_DATACONNECTION_SUSPENDED)
            mask |= 0x04;
        if (m & PIPE_STATUS)
            mask |= 0x10;
        if (m & PIPE_NEEDSINFORMATION)
            mask |= 0x20;
        if (m & PIPE_DIAGNOSTIC)
            mask |= 0xF008;
        m_DataConnection->ChangeStateObserver(this, static_cast<int32_t>(mask));
    }
    // The same observers' mask feeds the connection's subscription, so it is renewed here too.
    ObserveConnection();
}

void CPipe::ObserveConnection()
{
    if (!m_Connection)
        return;
    uint32_t m = static_cast<uint32_t>(GetCombinedStateMask());
    // The subscription is dropped only when no observer wants anything and the pipe no longer
    // wants the connection; one of the two is enough to keep it.
    if (m == 0 && !m_ConnectionWanted) {
        m_Connection->RemoveStateObserver(this);
        return;
    }
    uint32_t mask = 0;
    // The pipe's own state depends on these two. With observers asking just for
    // PIPE_DATAAVAILABLE, the mask is connected, disconnected and data available.
    if (m_ConnectionWanted)
        mask |= CONNECTION_CONNECTED | CONNECTION_DISCONNECTED;
    if (m & PIPE_CONNECTED)
        mask |= CONNECTION_CONNECTED;
    if (m & PIPE_DISCONNECTED)
        mask |= CONNECTION_DISCONNECTED;
    if (m & PIPE_DATAAVAILABLE)
        mask |= CONNECTION_DATAAVAILABLE;
    if (m & PIPE_STATUS)
        mask |= CONNECTION_STATUS;
    if (m & PIPE_NEEDSINFORMATION)
        mask |= CONNECTION_NEEDSINFORMATION;
    if (m & PIPE_ERROR)
        mask |= CONNECTION_ERROR;
    if (m & PIPE_DIAGNOSTIC)
        mask |= CONNECTION_DIAGNOSTIC;
    m_Connection->ChangeStateObserver(this, static_cast<int32_t>(mask));
}

void CPipe::LogNotification(const char* text, const char* observerName, unsigned long param,
                            unsigned long additionalData)
{
    // Diagnostics are themselves log messages sent through Log, so describing their delivery would
    // bury the rest.
    if (param & PIPE_DIAGNOSTIC)
        return;
    if (CFWLogger::m_LoggingLevel < 2)
        return;
    CStringBuffer<char> line(160);
    line.Append(text);
    line.Append(" Pipe is updating ");
    line.Append(observerName ? observerName : "unnamed observer");
    for (const BitWords& words : kBitWords) {
        if (!(param & words.m_Bit))
            continue;
        line.Append(words.m_Words);
        if (words.m_Bit == PIPE_DISCONNECTED) {
            // The reason is read from the record, so a disconnect announced with 0 as its data
            // must not be followed as a pointer.
            if (additionalData)
                line.AppendHex0x(static_cast<uint32_t>(
                                     NotificationRecordOf<CDisconnectRecord>(additionalData)->m_Reason),
                                 false);
            else
                line.Append("[unknown");
            line.Append("] ");
        }
        // One reason a line: further bits in the same notification are not described.
        break;
    }
    line.Append(" additionaldata[");
    line.AppendHex0x(additionalData, false);
    line.Append("]");
    line.Append(" observable[");
    line.AppendHex0x(reinterpret_cast<unsigned long>(static_cast<CObservable*>(this)), false);
    line.Append("]");
    // A notification with the status bit alone is logged at the more detailed level 3; together
    // with another bit it goes out at 2.
    CFWLogger::Log(line.GetPointer(), param == PIPE_STATUS ? 3 : 2);
}
