/*
 * Turns callers' requests, transport notices and alarms into work flags, which the thread pool's
 * worker hands back through DoWork as steps of the current state object. The results of those
 * steps go through HandleWorkResult, which tells the plumber, the observers and the state in that
 * order. Arriving bytes gather in m_Frame until a frame is whole, and then the parser reads it
 * through PrvRead. Connect and Disconnect are counted, so the connection is taken down when the
 * last request is withdrawn. The main entry points hold a CallDepth, which lets a state replace
 * itself in the middle of its own operation. Terminate undoes the registrations with the thread
 * pool and the transport.
 */
#include "IPPipe.h"

#include <string.h>

#include "ConnectionNotifications.h"
#include "DataConnection.h"
#include "FWLogger.h"
#include "IPPipeParser.h"
#include "Pipe.h"
#include "Time.h"
#include "TimeObservable.h"
#include "Transport.h"

namespace {

constexpr SettingID kConnectTimeoutSetting = 0x1000001;
constexpr SettingID kSecurityModeSetting = 0x41000019;
constexpr int32_t kTransportEventMask = 0xFFF;

const char* ModeName(ConnectMode mode)
{
    switch (mode) {
    case CONNECTMODE_ANY:
        return "Any";
    case CONNECTMODE_STD:
        return "Std";
    case CONNECTMODE_RSTR:
        return "Rstr";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "???";
}

void LogLine(const char* text, int32_t level)
{
    if (CFWLogger::m_LoggingLevel >= level)
        CFWLogger::Log(text, level);
}

}  // namespace

// Connect requests

bool CConnectRequest::Request(ConnectMode mode)
{
    // While the count is 0 either mode is accepted; after that the mode has to equal the stored
    // one.
    if (!CanRequestConnect(mode))
        return false;
    // Stored as the standard mode, so a positive count never goes with CONNECTMODE_ANY.
    m_Mode = mode == CONNECTMODE_ANY ? CONNECTMODE_STD : mode;
    ++m_Count;
    return true;
}

// Withdraws one request. The last one also resets the mode, so that the next request is free to
// choose another: restricted at count 2 stays restricted at 1 and becomes "any" at 0.
void CConnectRequest::RequestedDisconnect()
{
    if (m_Count <= 0) {
        CFWLogger::Log("IPPipe: disconnect without a connect request ignored", 0);
        return;
    }
    if (--m_Count == 0)
        m_Mode = CONNECTMODE_ANY;
}

void CConnectRequest::Describe(CStringBuffer<char>& out) const
{
    out.Append("Connect count ");
    out.AppendInt(m_Count);
    out.Append(" of type ");
    out.Append(ModeName(m_Mode));
}

// The pipe

CIPPipe::CallDepth::~CallDepth()
{
    // Nested calls only count down: at a depth of 2 the inner return leaves 1 and keeps the
    // states, the outer one reaches 0 and frees them.
    if (--m_Pipe.m_Depth > 0)
        return;
    std::vector<CIPPipeState*> retired;
    // Swapped out before the deletes, so that a call back into the pipe from a state's destructor
    // finds an empty list and cannot delete the same state twice.
    retired.swap(m_Pipe.m_Retired);
    for (CIPPipeState* state : retired)
        delete state;
}

// Order matters here: the flags are cleared and the first state is installed before the pipe is
// queued with the thread pool, because from then on DoWork may be called with them.
CIPPipe::CIPPipe(CSettingsInterface* settings, CSettingsInterface* systemSettings, CPipeSecurity* security)
    : CPipeAdapter("IPPipe"),
      m_ReconnectType(IPPIPE_RECONNECT_FULL_REQUIRED),
      m_Writer(&m_Tags, &m_PipeSettings, systemSettings, security),
      m_Credentials(&m_PipeSettings, systemSettings),
      m_Implementor(&m_Tags, security, &m_PipeSettings, systemSettings),
      m_PipeSettings(this, settings),
      m_SystemSettings(systemSettings),
      m_Security(security),
      m_Definition(nullptr),
      m_DataConnectionFlags(0xFFFFFFFFu),
      m_URL(nullptr),
      m_Input(nullptr),
      m_FrameAlarm([this] { SetFlag(WORK_READ); }),
      m_State(nullptr),
      m_Depth(0),
      m_Registered(false),
      m_ErrorForwarding(true),
      m_Redirecting(false),
      m_Observing(false),
      m_Downgrade(false),
      m_AuthFailures(0)
{
    CallDepth depth(*this);
    m_Conductor = new CIPPipeTestConductor(this);
    m_Plumber = new CIPPipePlumber(this, settings, systemSettings);
    for (uint8_t& flag : m_Flags)
        flag = 0;
    SetState(new CIPPipeDisconnectedState(), 0);
    // Without a thread pool, or when it refuses the work, m_Registered stays false and Terminate
    // does not try to remove the pipe from it.
    if (CQXMProcess::GetThreadPool() && CQXMProcess::GetThreadPool()->QueueWork(this, m_Flags, WORK_FLAG_COUNT) == 0)
        m_Registered = true;
    m_Input = new CIPPipeInputStream(this);
    // GetSetting hands over a string to own. A destination that is not empty is kept as m_URL,
    // another is freed; a null m_URL makes Connect fail with TRANSPORT_NODESTINATION.
    CMGString<char>* url = nullptr;
    if (settings && settings->GetSetting(CIPPipeSettings::kDestinationSetting, url) == 0 && url &&
        url->GetLength() > 0)
        m_URL = url;
    else
        delete url;
    m_Conductor->Start();
    m_Redirecting = false;
}

CIPPipe::~CIPPipe()
{
    // Without Terminate the plumber may still be registered with others.
    if (m_Conductor)
        m_Conductor->Stop();
    if (m_Plumber)
        m_Plumber->Stop();
    // Deleted directly rather than through SetState, so no other state is entered while the pipe
    // goes away.
    delete m_State;
    for (CIPPipeState* state : m_Retired)
        delete state;
    delete m_Input;
    delete m_URL;
    DeleteDefinition();
}

// The definition owns its inner vectors only through this loop, so each is deleted before the
// outer one. The pointer is cleared, which makes a second call harmless.
void CIPPipe::DeleteDefinition()
{
    if (!m_Definition)
        return;
    for (uint32_t i = 0; i < m_Definition->GetCount(); ++i) {
        CVector<int>* parts = nullptr;
        m_Definition->GetAt(i, parts);
        delete parts;
    }
    delete m_Definition;
    m_Definition = nullptr;
}

// Takes ownership of the new state and installs it before Enter runs, so that a switch made from
// inside Enter sees it as the previous one. Enter still gets the old state alive. When Enter fails
// the new state stays in place and the failure is the caller's to handle. Null leaves the pipe
// without a state, which the other methods test for.
DSRESULT CIPPipe::SetState(CIPPipeState* state, long reason)
{
    CIPPipeState* previous = m_State;
    m_State = state;
    if (CFWLogger::m_LoggingLevel >= 1) {
        CStringBuffer<char> line;
        line.Append("IPPipe state: ");
        if (state)
            state->GetName(line);
        else
            line.Append("none");
        CFWLogger::Log(line.GetPointer(), 1);
    }
    DSRESULT result = state ? state->Enter(*this, previous, reason) : 0;
    // The previous state may still be running the operation that switched:
    // it goes when the outermost call into the pipe is done, whatever Enter said.
    if (previous) {
        // At a depth of 0 no operation of the old state can be running below a guarded call, so it
        // goes at once.
        if (m_Depth > 0)
            m_Retired.push_back(previous);
        else
            delete previous;
    }
    return result;
}

// A failure is both handled as a work failure, which can lead to a disconnect, and returned.
// Without a state the two arrays are left untouched.
DSRESULT CIPPipe::SendMessage(CByteArray*& header, CByteArray*& data)
{
    CallDepth depth(*this);
    if (!m_State)
        return IPPIPE_NOTCONNECTED;
    DSRESULT result = m_State->SendMessage(*this, header, data);
    if (result != 0)
        HandleWorkResult(result);
    return result;
}

// Counts the request and raises WORK_CONNECT; the connection itself is made later by the worker,
// so 0 means accepted and not connected. Each failure after the request was counted takes it back,
// and the caller must not pair it with a Disconnect of its own.
DSRESULT CIPPipe::Connect(ConnectMode mode)
{
    CallDepth depth(*this);
    CStringBuffer<char> line;
    line.Append("IPPipe::Connect requested for ");
    line.Append(ModeName(mode));
    line.Append(";");
    m_Requests.Describe(line);
    LogLine(line.GetPointer(), 1);
    if (!m_Requests.Request(mode))
        return IPPIPE_CONNECTCONFLICT;
    // Only the first request waits for the previous connection to go down; later ones share the
    // connection of the first. With the default of 30 the wait is given 60.
    if (m_Requests.GetCount() == 1) {
        uint32_t seconds = kDefaultConnectTimeout;
        if (!m_SystemSettings || m_SystemSettings->GetSetting(kConnectTimeoutSetting, seconds) != 0)
            seconds = kDefaultConnectTimeout;
        if (!m_DisconnectedEvent.Wait(2 * seconds)) {
            // Withdraws the count alone: Disconnect would also reset the event and raise another
            // disconnect while the earlier one is still unfinished.
            m_Requests.RequestedDisconnect();
            return IPPIPE_CONNECTTIMEOUT;
        }
    }
    DSRESULT result = 0;
    // A Disconnect made during the wait can have withdrawn the request; that counts as success and
    // raises no flag.
    if (!HasConnectRequests()) {
        LogLine("IPPipe::PrvConnect - Not in use", 2);
    } else if (!m_URL) {
        LogLine("IPPipe::PrvConnect - No destination", 2);
        result = TRANSPORT_NODESTINATION;
    } else {
        SetFlag(WORK_CONNECT);
        LogLine("IPPipe::PrvConnect ready", 2);
    }
    if (result != 0)
        Disconnect();
    return result;
}

// After Terminate there is no state and nothing to reconnect, which is reported as success. The
// same holds for the partial reconnect.
DSRESULT CIPPipe::RequestFullReconnect(bool tellPlumber)
{
    CallDepth depth(*this);
    return m_State ? m_State->RequestFullReconnect(*this, tellPlumber) : 0;
}

DSRESULT CIPPipe::RequestPartialReconnect(bool tellPlumber)
{
    CallDepth depth(*this);
    return m_State ? m_State->RequestPartialReconnect(*this, tellPlumber) : 0;
}

// Withdraws one request and takes the connection down when none is left. With two requests the
// first call goes from 2 to 1 and leaves the connection up. A call without a request still runs
// the teardown.
DSRESULT CIPPipe::Disconnect()
{
    CallDepth depth(*this);
    CStringBuffer<char> line;
    line.Append("IPPipe::Disconnect requested; ");
    m_Requests.Describe(line);
    LogLine(line.GetPointer(), 1);
    m_Requests.RequestedDisconnect();
    // From here a first Connect waits until SetAsDisconnected signals that the old connection is
    // down.
    m_DisconnectedEvent.Reset();
    if (!HasConnectRequests()) {
        // Asked before PrvDisconnect, while the state can still tell that a try is under way.
        if (IsConnecting())
            m_Plumber->TryLetGo();
        m_ReconnectType = IPPIPE_RECONNECT_FULL_REQUIRED;
        PrvDisconnect();
    }
    return 0;
}

void CIPPipe::ArmCheck()
{
    if (m_State)
        m_State->ArmCheck(*this);
}

// Stops the helpers first, then leaves the transport, the thread pool and the state in turn.
// Pointers and marks are cleared on the way, so a second call skips what is already undone. The
// plumber is stopped but kept, since CheckConnect and GetStateDump use it without a test.
void CIPPipe::Terminate()
{
    CallDepth depth(*this);
    if (m_Conductor) {
        m_Conductor->Stop();
        m_Conductor.Release();
    }
    m_Plumber->Stop();
    if (m_URL) {
        // The observer goes before the pipe is closed: a disconnect notice from the close would
        // otherwise reach Update and install a new state.
        if (m_Observing)
            CTransport::RemovePipeObserver(*m_URL, this);
        m_Observing = false;
        CTransport::ClosePipe(*m_URL, IPPIPE_TERMINATED);
        delete m_URL;
        m_URL = nullptr;
    }
    // The worker is removed before the flags and the state it uses are cleared.
    if (m_Registered && CQXMProcess::GetThreadPool())
        CQXMProcess::GetThreadPool()->RemoveWork(this);
    m_Registered = false;
    ClearAllFlags();
    SetState(nullptr, 0);
    RemoveAlarm();
    ForgetFrame();
}

// While the transport disengages, an error that comes back into HandleWorkResult during the call
// skips the plumber; the observers and the state still get it. The result of Disengage is dropped
// and 0 returned.
DSRESULT CIPPipe::PassStatusToTransport(DSRESULT code)
{
    m_ErrorForwarding = false;
    if (m_URL)
        CTransport::Disengage(*m_URL, code);
    m_ErrorForwarding = true;
    return 0;
}

void CIPPipe::SettingChange(SettingID id)
{
    // During a redirect this setting changes without the user's credentials changing, so the
    // stored texts are kept. The mark is cleared when the worker next takes up WORK_CONNECT.
    if (id == 0x22000001 && m_Redirecting) {
        LogLine("Redirecting - leave settings", 2);
        return;
    }
    if (id == 0x22000001 || id == 0x42000050)
        m_Credentials.ClearCredentialTexts();
}

bool CIPPipe::SettingRequiresReconnect(SettingID id)
{
    if (m_StoringAnswer)
        return false;
    switch (id) {
    case 0x2200000D:
    case 0x22000002:
    case 0x21000013:
    case 0x2200000E:
    case 0x22000001:
        return true;
    default:
        // Sixteen consecutive ids, from 0x42000050 to 0x4200005F; 0x42000060 is already outside.
        return id >= 0x42000050 && id < 0x42000050 + 16;
    }
}

bool CIPPipe::IsConnecting() { return m_State && m_State->IsConnecting(); }

// Cancels the transport's connection at once and leaves the state's part to the worker. The
// pending flags that could start or prolong a connection are dropped; reads and writes stay
// pending. The request count is not touched.
void CIPPipe::PrvDisconnect()
{
    if (m_URL)
        CTransport::CancelConnection(*m_URL);
    SetFlag(WORK_DISCONNECT);
    LogLine("IPPipe::PrvDisconnect ready", 2);
    ClearFlag(WORK_RECONNECT);
    ClearFlag(WORK_TIMEOUT);
    ClearFlag(WORK_RESCHEDULE);
    ClearFlag(WORK_PING);
    ClearFlag(WORK_CONNECT);
}

DSRESULT CIPPipe::SendTstLoopback(CByteArray* loop)
{
    CallDepth depth(*this);
    return m_State ? m_State->SendTstLoopback(*this, loop) : IPPIPE_NOTTESTABLE;
}

void CIPPipe::RequestReconnect()
{
    if (HasConnectRequests())
        SetFlag(WORK_RECONNECT);
}

void CIPPipe::RequestPing() { SetFlag(WORK_PING); }

// The destination is tested here because WORK_CONNECT without one ends as a work failure in
// DoWork.
void CIPPipe::RequestConnect()
{
    if (HasConnectRequests() && m_URL)
        SetFlag(WORK_CONNECT);
}

void CIPPipe::Rest()
{
    CallDepth depth(*this);
    LogLine("IPPipe: at rest", 1);
    // A connection asked for before is let go with what it had queued; the
    // flag then keeps any later request from making one.
    if (IsConnecting())
        PrvDisconnect();
    ClearFlag(WORK_CONNECT);
    ClearFlag(WORK_RECONNECT);
    // SetFlag holds back only connects and reconnects from here on, so the disconnect raised above
    // still reaches the worker.
    m_Resting = true;
}

DSRESULT CIPPipe::CheckConnect() { return m_Plumber->GetConnectBlocker(); }

DSRESULT CIPPipe::DisconnectTransport()
{
    return m_URL ? CTransport::Disconnect(*m_URL) : 0;
}

void CIPPipe::GetStateDump(CStringBuffer<char>& out)
{
    out.Append("IPPipe State:\n");
    if (m_State)
        m_State->GetName(out);
    out.Append(",");
    m_Plumber->Dump(out);
    out.Append("\nConnect requests:");
    out.AppendInt(m_Requests.GetCount());
    out.Append("\n");
    // GetClientLog makes a new string, which is freed here after it has been appended.
    CMGString<char>* log = nullptr;
    if (GetClientLog(log) == 0 && log)
        out.AppendString(log);
    delete log;
}

DSRESULT CIPPipe::GetStateDump(CMGString<char>*& dump)
{
    CStringBuffer<char> text;
    GetStateDump(text);
    dump = new CMGString<char>(text.GetPointer());
    return 0;
}

// Asks the observers through a request on the stack, so they have to answer before Notify returns
// and must not keep its address. The answer is copied, because the request frees its own. With no
// answer the log holds just its heading and the result is still 0.
DSRESULT CIPPipe::GetClientLog(CMGString<char>*& log)
{
    CMGString<char> empty("");
    IPPipeInfoRequest request(IPPIPE_CLIENTLOG, 0, &empty);
    Notify(IPPIPE_NOTIFY_NEEDSINFO, reinterpret_cast<unsigned long>(&request));
    CStringBuffer<char> text;
    text.Append("Client log:\n");
    if (request.m_Answer)
        text.AppendString(request.m_Answer);
    log = new CMGString<char>(text.GetPointer());
    return 0;
}

void CIPPipe::AddDiagnosticsObserver(CObserver* observer)
{
    AddStateObserver(observer, IPPIPE_NOTIFY_DISCONNECTED | IPPIPE_NOTIFY_RECEIVED | IPPIPE_NOTIFY_AUTHENTICATED |
                                   IPPIPE_NOTIFY_VALVE);
}

void CIPPipe::LogDiagnostics(const char* text) { LogLine(text, 2); }

void CIPPipe::SetAsDisconnected()
{
    LogLine("IPPipe::SetAsDisconnected", 1);
    m_DisconnectedEvent.Signal();
}

// Prepares the keys, opens and observes the transport pipe, and starts a connect whose end arrives
// later through Update. The order is needed: the security mode and keys have to be settled before
// the connection can carry a handshake.
DSRESULT CIPPipe::PrvConnectTransport()
{
    if (!m_URL)
        return TRANSPORT_NODESTINATION;
    uint32_t setting = 1;
    if (m_PipeSettings.GetSetting(kSecurityModeSetting, setting) != 0)
        setting = 1;
    // Setting 1 gives mode 1, setting 3 gives mode 2 and other values give 0; a setting that
    // cannot be read counts as 1.
    int32_t mode = setting == 1 ? 1 : setting == 3 ? 2 : 0;
    if (mode == 2 && m_Downgrade) {
        CFWLogger::Log("IPPipe: warning: the gateway gave no server session key in strong mode; "
                       "this attempt runs in standard security",
                       0);
        mode = 1;
    }
    // Cleared whether or not it was used, so a downgrade never outlasts one attempt.
    m_Downgrade = false;
    DSRESULT result = 0;
    if (m_Security) {
        m_Security->SetMode(mode);
        if (m_Security->IsEnabled()) {
            // A full connect makes all keys anew, a partial one just the session keys. When the
            // security object says that a partial one will not do, the reconnect type is changed
            // too, so that the sign-on agrees with the keys.
            if (m_ReconnectType != IPPIPE_RECONNECT_PARTIAL) {
                CFWLogger::Log("FullConnect Reset", 0);
                result = m_Security->InitKeys();
            } else if (m_Security->NeedsFullKeyExchange()) {
                CFWLogger::Log("Switch to FullConnect", 0);
                m_ReconnectType = IPPIPE_RECONNECT_FULL_REQUIRED;
                result = m_Security->InitKeys();
            } else {
                result = m_Security->InitSessionKeys();
            }
        } else {
            m_Security->Reset();
        }
    }
    if (result != 0)
        return result;
    // The gateway may take its time to answer a connect or a handshake: the
    // connect goes on in the background and announces its end.
    result = CTransport::OpenPipe(&m_PipeSettings, m_SystemSettings, true);
    if (result != 0)
        return result;
    // The transport pipe may be a new one, its predecessor closed from
    // outside (a cancel closes every pipe): observing it again is harmless,
    // missing it would leave the connection unread.
    result = CTransport::AddPipeObserver(*m_URL, this, kTransportEventMask);
    if (result != 0) {
        // A pipe nobody observes would never be read, so it is not left open.
        CTransport::ClosePipe(*m_URL, result);
        return result;
    }
    m_Observing = true;
    // The plumber learns of the try before the connect starts, so that an end announced right away
    // finds the try already begun.
    m_Plumber->Start();
    m_Plumber->TryBegins();
    return CTransport::Connect(*m_URL);
}

// Copies the next bytes of the held frame, all of them or none. With 20 bytes held and 16 read, a
// request for 8 exceeds the 4 left and fails without moving the offset. The offset never passes
// the size, which keeps the unsigned subtraction from wrapping.
DSRESULT CIPPipe::PrvRead(unsigned char* buffer, long length)
{
    // The parse reads a frame that has arrived whole.
    if (length < 0 || static_cast<uint32_t>(length) > m_Frame.Size() - m_FrameOffset)
        return IPPIPE_INCOMPLETEDATA;
    memcpy(buffer, m_Frame.Data() + m_FrameOffset, static_cast<size_t>(length));
    m_FrameOffset += static_cast<uint32_t>(length);
    return 0;
}

// Gathers bytes without parsing them. A result of 0 with whole still false means that more has to
// arrive, and the bytes so far stay in m_Frame for the next call.
DSRESULT CIPPipe::TakeFrame(bool& whole)
{
    whole = false;
    if (!m_URL)
        return IPPIPE_NOTCONNECTED;
    const CMGString<char>& destination = *m_URL;
    CIncrementalReader::Source source = [&destination](unsigned char* buffer, uint32_t length, uint32_t& count) {
        return CTransport::ReadAvailable(destination, buffer, length, count);
    };
    // Only as many bytes as the frame still needs: the next frame's stay in
    // the connection, which announces them again.
    DSRESULT result = 0;
    for (;;) {
        // Asked again on each round, since the bytes just taken can show that the frame is longer:
        // if 8 are wanted at first and those 8 tell of 40, the next round takes the other 32.
        uint32_t wanted = CIPPipeParser::WantedFrameSize(m_Frame.Data(), m_Frame.Size());
        if (m_Frame.Size() >= wanted) {
            whole = true;
            break;
        }
        uint32_t before = m_Frame.Size();
        result = m_Frame.Take(source, wanted);
        // Stops on a failure, when nothing came, or when less came than was wanted. Otherwise the
        // loop goes on to see whether the wanted size has grown.
        if (result != 0 || m_Frame.Size() == before || m_Frame.Size() < wanted)
            break;
    }
    // The alarm runs only while part of a frame is held. When it fires it raises WORK_READ, so a
    // stalled frame is looked at again, and its deadline noticed, even if no more bytes arrive.
    if (result != 0 || whole || !m_Frame.IsStarted())
        m_FrameAlarm.Disarm();
    else
        m_FrameAlarm.Arm(m_Frame.SecondsLeft());
    return result;
}

// Resets the bytes, the read offset, the deadline alarm and the stream's remaining count together;
// one left behind would spoil the reading of the next frame.
void CIPPipe::ForgetFrame()
{
    m_FrameAlarm.Disarm();
    m_Frame.Clear();
    m_FrameOffset = 0;
    if (m_Input)
        m_Input->SetRemaining(0);
}

DSRESULT CIPPipe::ReadFrame(bool& whole)
{
    DSRESULT result = TakeFrame(whole);
    if (result != 0) {
        // A frame cut off (the connection failed or the frame ran out of
        // time) leaves no boundary to go on from: the failure goes its way
        // as any work failure, which ends the connection.
        ForgetFrame();
        return result;
    }
    // Success without a whole frame: callers have to test whole before they use what the
    // implementor holds.
    if (!whole)
        return 0;
    CStringBuffer<char> log;
    log.Append("Received IPPipe Message: ");
    m_FrameOffset = 0;
    // The input stream was given this pipe as its source, so the parse comes back to PrvRead and
    // consumes m_Frame from offset 0.
    DSRESULT parsed = CIPPipeParser::Parse(*m_Input, m_Implementor, &log);
    CFWLogger::Log(log.GetPointer(), 0);
    // A frame whose length could be read is skipped whole, whatever failed
    // inside it; without a frame boundary to go by only a new connection is
    // safe.
    bool aligned = CIPPipeParser::HasUsableLength(m_Frame.Data(), m_Frame.Size());
    // Must follow the length check, which needs the bytes cleared here.
    ForgetFrame();
    if (parsed != 0 && !aligned && m_State) {
        // Drop the connection at once: its socket would keep announcing
        // bytes (or its end) to a reader that can no longer use them.
        m_State->Disengage(*this);
        // Disengage can switch or remove the state, so it is looked up again.
        if (m_State)
            m_State->RequestFullReconnect(*this, true);
    }
    return parsed;
}

// Announces the total length before writing: pieces of 4 and 10 bytes with a null between them
// give 14. Once BeginWrite has succeeded EndWrite follows even a failed write, whose result is the
// one returned. The pieces remain the caller's.
DSRESULT CIPPipe::WritePieces(CByteArrayVector& pieces)
{
    if (!m_URL)
        return IPPIPE_NOTCONNECTED;
    uint32_t total = 0;
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        CByteArray* piece = nullptr;
        pieces.GetAt(i, piece);
        if (piece)
            total += static_cast<uint32_t>(piece->GetLength());
    }
    DSRESULT result = CTransport::BeginWrite(*m_URL, total);
    if (result != 0)
        return result;
    result = CTransport::Write(*m_URL, pieces);
    CTransport::EndWrite(*m_URL);
    return result;
}

DSRESULT CIPPipe::SendTest(CByteArray* loop, CMGString<char>* text)
{
    CByteArrayVector pieces;
    DSRESULT result = m_Writer.WriteTest(pieces, loop, text);
    if (result != 0)
        return result;
    Notify(IPPIPE_NOTIFY_SENDING, 48);
    result = WritePieces(pieces);
    // The pieces were made for this test alone and go whether or not the write succeeded.
    pieces.DeleteAll();
    return result;
}

// The one way for failures of work, sends and transport errors; 0 does nothing.
void CIPPipe::HandleWorkResult(DSRESULT code)
{
    if (code == 0)
        return;
    CStringBuffer<char> line;
    line.Append("IPPipe::Work:Error=0x");
    line.AppendHex(static_cast<unsigned long>(code), true);
    CFWLogger::Log(line.GetPointer(), 0);
    // The read meets the gateway's close of a connection not yet signed on;
    // taken before the plumber paces the next attempt by this failure.
    if (m_State && m_State->IsConnecting() && IsGatewayClose(code))
        PartialReconnectClosed();
    // The error first, then the disconnect it may lead to: the plumber and
    // the observers know why the pipe went down when they hear that it did.
    DSRESULT reported = code;
    if (m_ErrorForwarding)
        m_Plumber->HandleWorkError(reported);
    // The plumber works on a copy of the code. If it comes back as 0 the observers are not told,
    // while the state below still gets the original code.
    if (reported != 0) {
        // The record lives on the stack, so observers have to read it during the notification.
        IPPipeErrorRecord record = {reported, nullptr};
        Notify(IPPIPE_NOTIFY_ERROR, reinterpret_cast<unsigned long>(&record));
    }
    // Looked up again, since the plumber or an observer may have changed or ended the state
    // meanwhile.
    if (m_State)
        m_State->HandleError(*this, code);
}

// Both a failed read and a disconnect notice can report the same close; the first changes the type
// to full, so the second returns here without telling the plumber again.
void CIPPipe::PartialReconnectClosed()
{
    if (m_ReconnectType != IPPIPE_RECONNECT_PARTIAL)
        return;
    // A partial reconnect rests on keys the gateway kept from the last full
    // sign-on; one that lost them (a gateway started anew) closes every
    // partial reconnect, however often it is tried. The next connection
    // signs on in full, at once.
    CFWLogger::Log("IPPipe: the gateway closed the partial reconnect before its sign-on: the next one is full", 0);
    m_ReconnectType = IPPIPE_RECONNECT_FULL_REQUIRED;
    m_Plumber->FullSignOnOwed();
}

// The flag is stored before the scheduler is woken, so that it finds the work. Requests of one
// kind made before the worker runs merge into a single step.
void CIPPipe::SetFlag(WorkFlag flag)
{
    if (m_Resting && (flag == WORK_CONNECT || flag == WORK_RECONNECT)) {
        LogLine("IPPipe: at rest - no connection is made", 2);
        return;
    }
    m_Flags[flag] = 1;
    CQXMEvent::SetNeedsProcessing();
}

void CIPPipe::ClearAllFlags()
{
    for (uint8_t& flag : m_Flags)
        flag = 0;
}

void CIPPipe::ArmAlarm(unsigned long seconds)
{
    if (CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, seconds, kAlarmId);
}

void CIPPipe::RemoveAlarm()
{
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, kAlarmId);
}

const char* CIPPipe::WorkName(int flag)
{
    // The order has to follow WorkFlag, because the flag's value is the index.
    static const char* const names[WORK_FLAG_COUNT] = {"to connect", "to disconnect", "to read", "to write",
                                                       "to time", "to reschedule", "to reconnect", "to send ping"};
    return flag >= 0 && flag < WORK_FLAG_COUNT ? names[flag] : "";
}

// Runs the step that belongs to one flag. The flag is cleared before the step, so a request raised
// while it runs is kept for another round.
void CIPPipe::DoWork(uint8_t* flag)
{
    CallDepth depth(*this);
    // The position in m_Flags names the work: the address of m_Flags[2] gives 2, WORK_READ. An
    // address outside the array is ignored.
    int index = static_cast<int>(flag - m_Flags);
    if (index < 0 || index >= WORK_FLAG_COUNT)
        return;
    *flag = 0;
    if (CFWLogger::m_LoggingLevel >= 2) {
        CStringBuffer<char> line;
        line.Append("IPPipe ");
        line.Append(WorkName(index));
        CFWLogger::Log(line.GetPointer(), 2);
    }
    if (!m_State)
        return;
    DSRESULT result = 0;
    switch (index) {
    case WORK_CONNECT:
        m_Redirecting = false;
        // A request's connect of a pipe that is down begins a try only when
        // the plumber admits one; otherwise the plumber asks again later.
        if (!m_URL)
            result = TRANSPORT_NODESTINATION;
        else if (!m_State->IsDisconnected() || m_Plumber->AdmitTry())
            result = m_State->Connect(*this);
        break;
    case WORK_DISCONNECT:
        result = m_State->Disconnect(*this);
        break;
    case WORK_READ:
        result = m_State->Read(*this);
        break;
    case WORK_WRITE:
        result = m_State->Write(*this);
        break;
    case WORK_TIMEOUT:
        result = m_State->TimedOut(*this);
        break;
    case WORK_RESCHEDULE:
        m_State->ArmTimeOut(*this);
        break;
    case WORK_RECONNECT:
        // The reconnect makes the connection itself, so a connect still pending would be a second
        // one.
        ClearFlag(WORK_CONNECT);
        CFWLogger::Log(m_ReconnectType != IPPIPE_RECONNECT_PARTIAL ? "Perform full" : "Perform partial", 0);
        result = m_State->Disengage(*this);
        // Disengage can switch the state, so Connect goes to the one current now, and not at all
        // if it failed or left none.
        if (result == 0 && m_State)
            result = m_State->Connect(*this);
        break;
    case WORK_PING:
        result = m_State->SendPing(*this, GetPingInterval());
        break;
    }
    HandleWorkResult(result);
}

// Time and data notices just raise flags for the worker; connects, disconnects and errors are
// handled within the call.
void CIPPipe::Update(CObservable*, unsigned long param, observer_identity type, unsigned long data)
{
    CallDepth depth(*this);
    if (type == OBSERVER_TIME) {
        const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(data);
        // Type 1 rearms the time-out; another type, or a missing notice, counts as the time-out
        // itself.
        SetFlag(notice && notice->m_Type == 1 ? WORK_RESCHEDULE : WORK_TIMEOUT);
        return;
    }
    if (type != OBSERVER_PIPE)
        return;
    switch (param) {
    case PIPE_DATACONNECTION_MADE:
        LogLine("IPPipe::Update:Pipe DataConnection Connected", 1);
        if (!data) {
            CFWLogger::Log("IPPipe::Update: data connection notice without its flags ignored", 0);
            return;
        }
        m_DataConnectionFlags = static_cast<uint32_t>(NotificationRecordOf<CDataConnectionOpened>(data)->m_Bearer);
        Notify(IPPIPE_NOTIFY_STATUS, data);
        break;
    case PIPE_DATACONNECTION_LOST:
        NotifyStatus(5);
        break;
    case PIPE_CONNECTED:
        // Bytes left from an earlier connection would shift the frame boundaries of the new one.
        ForgetFrame();
        LogLine(data == PIPE_KIND_TCP    ? "IPPipe::Update:Pipe Connected Via TCP"
                : data == PIPE_KIND_HTTP ? "IPPipe::Update:Pipe Connected Via HTTP"
                                         : "IPPipe::Update:Pipe Connected Via HTTPS",
                1);
        // If entering the connected state fails, that state is already installed and is the one to
        // handle the error.
        HandleWorkResult(SetState(new CIPPipeConnectedState(), 0));
        break;
    case PIPE_DISCONNECTED: {
        LogLine("IPPipe::Update:Pipe Disconnected", 1);
        ForgetFrame();
        const CDisconnectRecord* record = NotificationRecordOf<CDisconnectRecord>(data);
        // Over HTTP the gateway's close of a channel ends the connection
        // before the read that met it returns: taken here, before the
        // plumber paces the next attempt by the disconnect.
        if (record && m_State && m_State->IsConnecting() && IsGatewayClose(record->m_Reason))
            PartialReconnectClosed();
        // Without a record the reason is 0. The disconnected state gets it through Enter.
        SetState(new CIPPipeDisconnectedState(), record ? record->m_Reason : 0);
        break;
    }
    case PIPE_DATAAVAILABLE:
        SetFlag(WORK_READ);
        break;
    case PIPE_STATUS:
        Notify(IPPIPE_NOTIFY_STATUS, data);
        break;
    case PIPE_REQUEST_DATACONNECTION: {
        if (!data) {
            CFWLogger::Log("IPPipe::Update: data connection request without its answer field ignored", 0);
            return;
        }
        IPPipeErrorRecord record = {309, nullptr};
        // Counted before the question, because observers may come or go while they are notified.
        // The byte data points to gets 1 if there was someone to ask, otherwise 0.
        uint32_t before = GetObserverCount();
        Notify(IPPIPE_NOTIFY_NEEDSINFO, reinterpret_cast<unsigned long>(&record));
        *reinterpret_cast<uint8_t*>(data) = before > 0 ? 1 : 0;
        break;
    }
    case PIPE_NEEDSINFORMATION:
        Notify(IPPIPE_NOTIFY_NEEDSINFO, data);
        break;
    case PIPE_ERROR:
        HandleWorkResult(static_cast<DSRESULT>(data));
        break;
    case PIPE_DIAGNOSTIC:
        Notify(PIPE_DIAGNOSTIC, data);
        break;
    default:
        break;
    }
}

void CIPPipe::LogNotification(const char* text, const char* observerName, unsigned long param,
                              unsigned long additionalData)
{
    if (param == 0xF100 || CFWLogger::m_LoggingLevel < 2)
        return;
    CStateObservable::LogNotification(text, observerName, param, additionalData);
}
