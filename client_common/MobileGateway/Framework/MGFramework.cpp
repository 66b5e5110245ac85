/*
 * Runs the gateway side of the client: it owns the pipe adapter, the junction, the plug-in
 * wrappers and the stores of global sessions. Notices from pipe, timers and settings come in
 * through Update, while messages and test replies go to the current state object, which SetState
 * replaces. The daemon framework behind m_FW hears of connects, errors and questions. Initialize
 * must run before the connection calls can work, and Terminate undoes its registrations. Calls
 * that may lead back here hold a reference to the framework, and state calls are counted, so
 * neither is freed while in use.
 */
#include "MGFramework.h"

#include <stdio.h>
#include <string.h>

#include <exception>

#include "Assert.h"
#include "ConnectionNotifications.h"
#include "FWLogger.h"
#include "IPPipe.h"
#include "Junction.h"
#include "MGFrameworkLog.h"
#include "PlatformClock.h"
#include "PlatformDevice.h"
#include "StringBuffer.h"
#include "StringPair.h"
#include "Time.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGFramework";

const DSRETURN kPlugInGone = 0x0D09;
const DSRETURN kFullReconnectEnd = 0x2102;
// The first block an inbound chunk inflates into; doubling then fits it to
// the chunk. Most chunks of mail fit at once, and the block stays far below
// the allocator's mapping threshold (128 KiB): a block of the whole
// compression budget (up to 276 KiB) would be mapped and unmapped for every
// chunk, however small the chunk.
const long kFirstInflateCapacity = 16 * 1024;

}  // namespace

// Copies counted references, so that a walk stays valid while its steps remove global sessions
// from the store. Earlier content of out is dropped, which lets a caller reuse one vector.
void CMGFramework::TakeSnapshot(const CMGGlobalSessionStore& store, Snapshot& out)
{
    out.clear();
    for (uint32_t i = 0; i < store.GetCount(); ++i) {
        CRefPtr<CMGGlobalSession> gs;
        store.GetAt(i, gs);
        if (gs)
            out.push_back(gs);
    }
}

CPipeAdapter* CMGFramework::MakeFactoryPipeAdapter(int type, CMGFramework& framework)
{
    return CPipeAdapterFactory::CreatePipeAdapter(static_cast<PipeAdapterType>(type), framework);
}

// Both makers can be replaced before Initialize. A null junction maker means a plain CJunction,
// whereas the pipe maker is called without a check.
CMGFramework::PipeAdapterMaker CMGFramework::m_PipeAdapterMaker = &CMGFramework::MakeFactoryPipeAdapter;
CMGFramework::JunctionMaker CMGFramework::m_JunctionMaker = nullptr;

// Counts the state operations under way, so that a state replaced inside
// one of them lives until the outermost returns.
class CMGFrameworkStateCall {
public:
    // If a message handler switches state, the count goes from 1 to 2 inside SetState and back to
    // 1, so the old state survives. It is deleted when the handler's own scope brings the count to
    // 0.
    explicit CMGFrameworkStateCall(CMGFramework& fw) : m_Framework(fw) { ++m_Framework.m_StateDepth; }
    ~CMGFrameworkStateCall()
    {
        if (--m_Framework.m_StateDepth > 0)
            return;
        std::vector<CMGFrameworkState*> retired;
        // The list is moved out first, so that a state retired while these are deleted does not
        // change the vector being walked.
        retired.swap(m_Framework.m_RetiredStates);
        for (CMGFrameworkState* state : retired)
            delete state;
    }
    // A copy would lower the count a second time and free states too early.
    CMGFrameworkStateCall(const CMGFrameworkStateCall&) = delete;
    CMGFrameworkStateCall& operator=(const CMGFrameworkStateCall&) = delete;

private:
    CMGFramework& m_Framework;
};

// Life cycle.

CMGFramework::CMGFramework(CFWInterface& fw)
    : CObserver("MGFramework"),
      m_CompressionBudget(static_cast<int32_t>(CPlatformDevice::GetMemoryBudget())),
      m_State(nullptr),
      m_URL(nullptr),
      m_Flags(0),
      m_PipeSecurity(m_Security),
      m_Compression(kFirstInflateCapacity),
      m_FW(fw),
      m_Settings(fw.GetServerSettings()),
      m_SysOutbound(nullptr),
      m_OutboundPending(false),
      m_StateDepth(0),
      m_ObservingSettings(false),
      m_ObservingPipe(false)
{
    // Also catches a budget that turned negative in the cast to 32 bits.
    if (m_CompressionBudget < 2048)
        m_CompressionBudget = 2048;
    if (m_Settings != nullptr) {
        uint32_t simultaneous = 0;
        if (m_Settings->GetSetting(kSimultaneousSetting, simultaneous) == 0 && simultaneous != 0)
            m_Flags |= FLAG_SIMULTANEOUS;
        // The framework owns the string: it is kept until the destructor on success and deleted at
        // once on failure.
        CMGString<char>* url = nullptr;
        if (m_Settings->GetSetting(kURLSetting, url) == 0)
            m_URL = url;
        else
            delete url;
    }
    m_FW.SetFWCoupler(this);
    char name[40];
    // The name is built from this object's address. Five letters, up to 20 digits and the
    // terminator make 26 characters, within the 40 reserved.
    snprintf(name, sizeof name, "SL_FW%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    // Only created here; Initialize opens it.
    m_SysOutbound = new CMessageQueue(name, 0);
    SetState(CMGFrameworkState::STATE_SENDRECEIVE);
}

CMGFramework::~CMGFramework()
{
    // The daemon framework lets go of this object first, before anything it could reach is torn
    // down.
    m_FW.SetFWCoupler(nullptr);
    // A global session that goes may still owe the gateway its end, which
    // it queues here: the stores go while the queue is still there.
    m_Active.RemoveAll();
    m_Server.RemoveAll();
    m_Main.RemoveAll();
    delete m_SysOutbound;
    m_SysOutbound = nullptr;
    delete m_URL;
    m_URL = nullptr;
    m_Pipe = nullptr;
    m_Junction = nullptr;
    // Lets the current state leave while the plug-in wrappers still exist.
    SetState(CMGFrameworkState::STATE_NONE);
    // SetState frees retired states when its own count ends at 0; this takes what an outer count
    // kept back.
    for (CMGFrameworkState* state : m_RetiredStates)
        delete state;
    m_RetiredStates.clear();
    m_PlugIns.RemoveAll();
}

DSRESULT CMGFramework::Initialize(int pipeAdapterType)
{
    CRefPtr<CMGFramework> hold = this;
    // The flag keeps a repeated call from registering twice and tells Terminate what there is to
    // undo.
    if (m_Settings != nullptr && !m_ObservingSettings) {
        m_Settings->AddObserver(this);
        m_ObservingSettings = true;
    }
    CPipeAdapter* pipe = m_PipeAdapterMaker(pipeAdapterType, *this);
    if (pipe == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
    m_Pipe = pipe;
    m_Pipe->AddStateObserver(this, kPipeStateMask);
    m_ObservingPipe = true;
    if (m_JunctionMaker != nullptr)
        m_Junction = m_JunctionMaker(*this, *pipe);
    else
        m_Junction = new CJunction(*this, *pipe);
    // A failure here leaves pipe, junction and observers in place, and Terminate is what takes
    // them down.
    DSRESULT result = m_SysOutbound->Open();
    if (result != 0)
        return result;
    if (CFWLogger::GetLoggingLevel() > 2)
        Log("MGFramework:Initialize", 3);
    return 0;
}

DSRESULT CMGFramework::Terminate()
{
    CRefPtr<CMGFramework> hold = this;
    // Observers go first, so that the pipe's shutdown below sends no notices into a framework that
    // is ending.
    if (m_ObservingSettings) {
        m_Settings->RemoveObserver(this);
        m_ObservingSettings = false;
    }
    if (m_ObservingPipe && m_Pipe) {
        m_Pipe->RemoveStateObserver(this);
        m_ObservingPipe = false;
    }
    if (m_Junction)
        m_Junction->Stop();
    RemoveTimer(TIMER_STATUSES);
    RemoveTimer(TIMER_ACTIVATE);
    RemoveTimer(TIMER_TEST);
    if (m_Pipe) {
        // A local reference keeps the adapter alive through its own Terminate.
        CRefPtr<CPipeAdapter> pipe = m_Pipe;
        pipe->Terminate();
    }
    if (CFWLogger::GetLoggingLevel() > 2)
        Log("MGFramework:Terminate", 3);
    // Main and server sessions are copied into one list before any is ended, because ending one
    // may change the stores.
    Snapshot walk;
    TakeSnapshot(m_Main, walk);
    Snapshot server;
    TakeSnapshot(m_Server, server);
    walk.insert(walk.end(), server.begin(), server.end());
    // An alarm left with the time service would keep the global session
    // alive past the gateway's stop and wake it on freed state.
    for (CRefPtr<CMGGlobalSession>& gs : walk) {
        gs->EndGlobalSessionRequest(0);
        gs->StopTimer();
    }
    return 0;
}

void CMGFramework::SetState(CMGFrameworkState::State state)
{
    // Asking for the current state changes nothing: neither Leave nor Enter runs again.
    if (m_State != nullptr && m_State->GetState() == state)
        return;
    // The old state may be the very caller of this method, so it is retired and not deleted until
    // the outermost state call returns.
    CMGFrameworkStateCall call(*this);
    if (m_State != nullptr) {
        CMGFrameworkState* old = m_State;
        old->Leave(*this);
        // Leave runs with the old state still current. If it switched by itself, that choice
        // stands and the requested state is not entered.
        if (m_State != old)
            return;  // Leave chose another state already
        m_State = nullptr;
        m_RetiredStates.push_back(old);
    }
    m_State = CMGFrameworkState::InstantiateState(state);
    // The new state is current before Enter runs, so Enter may call back into the framework or
    // switch again.
    if (m_State != nullptr)
        m_State->Enter(*this);
}

void CMGFramework::Log(const char* text, int32_t level)
{
    if (text == nullptr || CFWLogger::GetLoggingLevel() < level)
        return;
    m_FW.Log(level, text);
}

void CMGFramework::LogGlobalSession(const char* text, int32_t level)
{
    Log(text, level);
}

// Written at level 0 without the level check that Log makes. The session's identifier is escaped
// before it goes into the line.
void CMGFramework::FWLog(CMGGlobalSession* globalSession, const char* text)
{
    if (globalSession == nullptr) {
        m_FW.Log(0, text);
        return;
    }
    CStringBuffer<char> line;
    line.Append(text);
    line.Append(" GlobalSession(");
    MGAppendEscaped(line, globalSession->GetGID());
    line.Append(")");
    m_FW.Log(0, line.GetPointer());
}

// The persistent connection.

DSRESULT CMGFramework::StartPersistentConnection(ConnectMode mode)
{
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // The two references keep the framework and the adapter alive should Connect come back in and
    // release either. The connection calls below follow the same pattern.
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    return pipe->Connect(mode);
}

DSRESULT CMGFramework::EndPersistentConnection()
{
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    return pipe->Disconnect();
}

DSRESULT CMGFramework::ReconnectPersistentConnection(bool full)
{
    Log("MG Request to reconnect", 0);
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    // In this class true goes with a reconnect wanted at once and false with one that may wait, as
    // in RequestFullReconnectLater.
    return full ? pipe->RequestFullReconnect(true) : pipe->RequestPartialReconnect(true);
}

DSRESULT CMGFramework::RestPersistentConnection()
{
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    pipe->Rest();
    return 0;
}

DSRESULT CMGFramework::MaintainPersistentConnection()
{
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Connects again in the mode the adapter already has.
    return StartPersistentConnection(m_Pipe->GetConnectMode());
}

DSRESULT CMGFramework::RequestFullReconnect()
{
    // The flag marks a full reconnect still owed. It is cleared for the new attempt and set again
    // if that is put off or fails.
    m_Flags &= static_cast<uint8_t>(~FLAG_FULLRECONNECT);
    // With global sessions present the reconnect is put off, as a full one ends them all when the
    // pipe authenticates.
    DSRESULT result = HasGlobalSessions() ? RequestFullReconnectLater() : RequestFullReconnectNow();
    if (result != 0)
        m_Flags |= FLAG_FULLRECONNECT;
    return result;
}

DSRESULT CMGFramework::RequestFullReconnectLater()
{
    Log("MG requesting FullReconnect later", 3);
    m_Flags |= FLAG_FULLRECONNECT;
    // Without a pipe this is still success, since the flag set above remembers the wish.
    if (!m_Pipe)
        return 0;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    return pipe->RequestFullReconnect(false);
}

DSRESULT CMGFramework::RequestFullReconnectNow()
{
    Log("MG requesting FullReconnect immediately", 0);
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    return pipe->RequestFullReconnect(true);
}

// Plug-ins.

DSRESULT CMGFramework::RegisterPlugIn(CFWPlugInInterface& plugIn)
{
    // The service is checked before a wrapper is made: a refused wrapper
    // would tell the plug-in that it goes, and the plug-in may be the one
    // already registered.
    MGServiceID serviceId = kNoServiceID;
    // The plug-in is foreign code and may throw; that becomes an error result here and does not
    // reach the caller.
    try {
        serviceId = plugIn.GetServiceID();
    } catch (...) {
        Log("MGFramework: plug-in failed to name its service", 0);
        return DSREPORT(kFile, __LINE__, SYSTEM_ERROR);
    }
    // A service can be registered once only, which lets the lookups stop at the first match.
    if (GetRegisteredAppIndex(serviceId) != -1)
        return DSREPORT(kFile, __LINE__, SERVICE_ALREADYEXISTS);
    m_PlugIns.Add(CRefPtr<CMGPlugIn>(new CMGPlugIn(&plugIn)));
    return 0;
}

DSRESULT CMGFramework::UnregisterPlugIn(CFWPlugInInterface& plugIn)
{
    CRefPtr<CMGFramework> hold = this;
    MGServiceID serviceId = kNoServiceID;
    try {
        serviceId = plugIn.GetServiceID();
    } catch (...) {
        Log("MGFramework: plug-in failed to name its service", 0);
        return 0;
    }
    // An unknown plug-in is no error, so unregistering twice is harmless.
    const int index = GetRegisteredAppIndex(serviceId);
    if (index < 0)
        return 0;
    CRefPtr<CMGPlugIn> wrapper;
    m_PlugIns.GetAt(static_cast<uint32_t>(index), wrapper);
    Snapshot walk;
    // The active store is handled first, and by removal; the sessions in the main and server
    // stores are then ended with a code.
    TakeSnapshot(m_Active, walk);
    for (CRefPtr<CMGGlobalSession>& gs : walk)
        gs->RemovePlugInSessions(serviceId);
    CMGGlobalSessionStore* stores[] = {&m_Main, &m_Server};
    for (CMGGlobalSessionStore* store : stores) {
        TakeSnapshot(*store, walk);
        // Goes from the last entry to the first, over a copy, because ending plug-in sessions may
        // change the store.
        for (size_t i = walk.size(); i-- > 0;)
            walk[i]->EndPlugInSessions(serviceId, kPlugInGone);
    }
    // The wrapper goes last, so the service can still be looked up while its sessions end. It is
    // removed by reference because the index found above may have shifted by now.
    m_PlugIns.Remove(wrapper);
    return 0;
}

// Returns -1 for an unknown service. The index holds only until the plug-in list changes.
int CMGFramework::GetRegisteredAppIndex(MGServiceID serviceId) const
{
    for (uint32_t i = 0; i < m_PlugIns.GetCount(); ++i) {
        CRefPtr<CMGPlugIn> candidate;
        m_PlugIns.GetAt(i, candidate);
        if (candidate && candidate->GetServiceID() == serviceId)
            return static_cast<int>(i);
    }
    return -1;
}

DSRESULT CMGFramework::GetRegisteredPlugIn(MGServiceID serviceId, CRefPtr<CMGPlugIn>& plugIn)
{
    // The caller must pass an empty reference; on failure it is left as it was.
    CORVANE_ASSERT(!plugIn, kFile, __LINE__);
    const int index = GetRegisteredAppIndex(serviceId);
    if (index < 0)
        return DSREPORT(kFile, __LINE__, SERVICE_APPNOTFOUND);
    m_PlugIns.GetAt(static_cast<uint32_t>(index), plugIn);
    return 0;
}

// Timers and notifications.

void CMGFramework::ArmTimer(TimerId id, unsigned long seconds)
{
    // The timer id is handed over as the alarm's data, which UpdateTime reads back to tell the
    // timers apart.
    if (CTime::GetInstance() != nullptr)
        CTime::GetInstance()->SetAlarm(this, seconds, id);
}

void CMGFramework::RemoveTimer(TimerId id)
{
    if (CTime::GetInstance() != nullptr)
        CTime::GetInstance()->RemoveTimeObserver(this, static_cast<int8_t>(id));
}

bool CMGFramework::HasTimer(TimerId id) const
{
    // Without a time service no timer counts as running.
    return CTime::GetInstance() != nullptr && CTime::GetInstance()->HasTimeObserver(this, static_cast<int8_t>(id));
}

void CMGFramework::PipeEvent()
{
    Log("MGFramework: reconnect notice from the pipe", 2);
}

void CMGFramework::Update(CObservable*, unsigned long param, observer_identity type, unsigned long additionalData)
{
    // Taken outside the try block, so that the object still exists when a handler below logs.
    CRefPtr<CMGFramework> hold = this;
    // Notifications come from the main loop; nothing thrown below may
    // cross it.
    try {
        Dispatch(type, param, additionalData);
    } catch (const std::exception& e) {
        CStringBuffer<char> line;
        line.Append("MGFramework: notice handling threw: ");
        line.Append(e.what());
        m_FW.Log(0, line.GetPointer());
    } catch (...) {
        m_FW.Log(0, "MGFramework: notice handling threw");
    }
}

void CMGFramework::Dispatch(observer_identity type, unsigned long param, unsigned long additionalData)
{
    switch (type) {
    case OBSERVER_IPPIPE:
        UpdatePipe(static_cast<uint32_t>(param), additionalData);
        break;
    case OBSERVER_TIME:
        UpdateTime(additionalData);
        break;
    case OBSERVER_SETTINGS:
        UpdateSettings(param);
        break;
    default:
        break;
    }
}

void CMGFramework::UpdatePipe(uint32_t notice, unsigned long data)
{
    switch (notice) {
    case PIPE_DISCONNECTED:
        // Here the data is the result code itself, not a pointer.
        m_FW.ServerDisconnected(static_cast<DSRESULT>(data));
        break;
    case PIPE_FAILURE: {
        const IPPipeErrorRecord* record = reinterpret_cast<const IPPipeErrorRecord*>(data);
        if (record == nullptr)
            Log("MGFramework: pipe failure without its code", 0);
        // A failure without its record is still reported, with a general error. The return to the
        // send-receive state also ends a running connection test.
        m_FW.Error(nullptr, record != nullptr ? record->m_Code : SYSTEM_ERROR);
        SetState(CMGFrameworkState::STATE_SENDRECEIVE);
        break;
    }
    case PIPE_AUTHENTICATED:
        // Nonzero data means a full reconnect, after which no global session survives. Zero means
        // a partial one: sessions stay, except those awaiting answers, and message retries start
        // afresh.
        if (data != 0) {
            m_Flags &= static_cast<uint8_t>(~FLAG_FULLRECONNECT);
            EndAllGlobalSessions(kFullReconnectEnd);
            // Cleared again in case ending the sessions has set the flag anew; the reconnect it
            // asks for has just happened.
            m_Flags &= static_cast<uint8_t>(~FLAG_FULLRECONNECT);
        } else {
            ResetMessageRetries();
            EndSessionsAwaitingAnswers();
        }
        SetState(CMGFrameworkState::STATE_SENDRECEIVE);
        // Told last, so that the daemon framework finds the sessions and the state already
        // settled.
        m_FW.ServerConnected();
        break;
    case PIPE_NEEDSINFO: {
        // The pipe's question: its code and what it shows go to the daemon
        // framework; an answer comes back as new strings the request frees.
        IPPipeInfoRequest* request = reinterpret_cast<IPPipeInfoRequest*>(data);
        if (request == nullptr) {
            Log("MGFramework: information request without its record ignored", 0);
            break;
        }
        // The pair lives on this stack frame, so NeedsInfo may use it only during the call.
        CStringPair pair(request->m_Text, nullptr, request->m_Choice);
        CDataRequest question = {0, request->m_Code, &pair};
        request->m_Code = m_FW.NeedsInfo(question);
        // Answers are taken over only on success and only where they are not empty; otherwise the
        // request keeps the strings it had. NeedsInfo may change the data pointer, so it is
        // checked again.
        if (request->m_Code == 0 && question.m_Data != nullptr) {
            if (question.m_Data->GetFirst().GetLength() > 0)
                ReplaceOwnedString(request->m_Answer, &question.m_Data->GetFirst());
            if (question.m_Data->GetSecond().GetLength() > 0)
                ReplaceOwnedString(request->m_AnswerText, &question.m_Data->GetSecond());
        }
        break;
    }
    case PIPE_INFO:
        m_FW.PipeInfo(data);
        break;
    case PIPE_DEVICEDATA: {
        // The ping interval in seconds rides as the request's code; the
        // heartbeat holds it to its own range. Held to what a code carries,
        // a wider number cannot turn negative.
        const unsigned long most = 0x7FFFFFFFul;
        // For example, 3000000000 is held to 2147483647, where a plain cast to a signed 32-bit
        // code would turn negative.
        CDataRequest request = {1, static_cast<DSRESULT>(data > most ? most : data), nullptr};
        m_FW.NeedsInfo(request);
        break;
    }
    case PIPE_LOGRECORD: {
        const CPipeLogRecord* record = reinterpret_cast<const CPipeLogRecord*>(data);
        if (record != nullptr && record->m_Text != nullptr)
            m_FW.Log(record->m_Text);
        break;
    }
    default:
        break;
    }
}

// A directly joined adapter has no authentication of its own: its connect
// stands for the pipe's partial one and its disconnect for the pipe's.
void CMGFramework::NotifyFrameworkConnected(ConnectMode)
{
    // This call does not come through Update, so it has to take its own reference.
    CRefPtr<CMGFramework> hold = this;
    UpdatePipe(PIPE_AUTHENTICATED, 0);
}

void CMGFramework::NotifyFrameworkDisconnected(unsigned long data)
{
    CRefPtr<CMGFramework> hold = this;
    UpdatePipe(PIPE_DISCONNECTED, data);
}

DSRESULT CMGFramework::ReceiveMessage(int32_t, CByteArray* header, CByteArray* data)
{
    // ReceiveMSG takes the header by reference, so null must be refused here; missing data just
    // means size 0.
    if (header == nullptr)
        return DSREPORT(kFile, __LINE__, MESSAGE_BADFORMAT);
    return ReceiveMSG(*header, data, data != nullptr ? static_cast<long>(data->GetLength()) : 0);
}

void CMGFramework::UpdateTime(unsigned long additionalData)
{
    const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
    if (notice == nullptr || notice->m_Data == nullptr) {
        Log("MGFramework: time notice without its alarm ignored", 0);
        return;
    }
    // Such a notice asks for the alarm again: the timer restarts with its full period and its
    // action does not run.
    const bool reschedule = notice->m_Type == 1;
    switch (notice->m_Data->m_Data) {
    case TIMER_STATUSES:
        if (reschedule)
            ArmTimer(TIMER_STATUSES, kStatusSeconds);
        else
            FlushStatuses(true);
        break;
    case TIMER_ACTIVATE:
        if (reschedule)
            ArmTimer(TIMER_ACTIVATE, kActivateSeconds);
        else if (m_Junction)
            m_Junction->RequestActivateGlobalSessions();
        break;
    case TIMER_TEST:
        if (reschedule) {
            ArmTimer(TIMER_TEST, kTestSeconds);
        } else if (m_State != nullptr) {
            // The expiry may switch states, so the call is counted like the message calls.
            CMGFrameworkStateCall call(*this);
            m_State->TimerExpired(*this, TIMER_TEST);
        }
        break;
    default: {
        char text[64];
        snprintf(text, sizeof text, "MGFramework: unknown timer %d ignored", static_cast<int>(notice->m_Data->m_Data));
        Log(text, 0);
        break;
    }
    }
}

void CMGFramework::UpdateSettings(unsigned long param)
{
    const SettingNotification* notice = SettingNotificationOf(param);
    if (notice == nullptr) {
        Log("MGFramework: settings notice without its record ignored", 0);
        return;
    }
    // The other settings are not acted on. The result can be dropped because a failed request
    // leaves the flag set.
    if (notice->m_SettingID == CSecurity::kModeSetting)
        RequestFullReconnect();
}

// The pipe's faces, through the current state.

DSRESULT CMGFramework::ReceiveMSG(CByteArray& header, CByteArray* cargo, long totalCargoSize)
{
    // The reference must be declared before the counted call: locals go in reverse order, and the
    // count's end still touches the framework. The four methods below keep this order too.
    CRefPtr<CMGFramework> hold = this;
    CMGFrameworkStateCall call(*this);
    return m_State != nullptr ? m_State->ReceiveMSG(*this, header, cargo, totalCargoSize) : 0;
}

DSRESULT CMGFramework::RetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait,
                                   unsigned long& handle)
{
    CRefPtr<CMGFramework> hold = this;
    CMGFrameworkStateCall call(*this);
    // Without a state the out parameters stay as passed, and the result 0 reads as nothing to
    // send.
    return m_State != nullptr ? m_State->RetrieveMSG(*this, header, cargo, wait, handle) : 0;
}

void CMGFramework::ReceiveUnacceptedMSGPacket(const CByteArray* bytes)
{
    CRefPtr<CMGFramework> hold = this;
    CMGFrameworkStateCall call(*this);
    if (m_State != nullptr)
        m_State->ReceiveUnacceptedMSG(*this, bytes);
}

void CMGFramework::ReceiveNFYPacket(const CByteArray* bytes)
{
    CRefPtr<CMGFramework> hold = this;
    CMGFrameworkStateCall call(*this);
    if (m_State != nullptr)
        m_State->ReceiveNFY(*this, bytes);
}

void CMGFramework::TestReplyPacket(const CByteArray* data)
{
    CRefPtr<CMGFramework> hold = this;
    CMGFrameworkStateCall call(*this);
    if (m_State != nullptr)
        m_State->TestReply(*this, data);
}

// The connection test.

void CMGFramework::BeginConnectionTest(const CMGString<char>* gid)
{
    // The identifier is copied, and null is kept as an entry of its own. It is listed before the
    // switch so that the new state finds it on entering. If a test is already running, SetState
    // does nothing and the tester simply joins it.
    m_Testers.push_back(std::unique_ptr<CMGString<char>>(gid != nullptr ? new CMGString<char>(*gid) : nullptr));
    SetState(CMGFrameworkState::STATE_TESTRECEIVE);
}

DSRESULT CMGFramework::StartConnectionTest()
{
    if (!m_Pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    // The bytes must match those ConnectionTestReply compares.
    CByteArray loop(reinterpret_cast<unsigned char*>(const_cast<char*>("yt?")), 3, true);
    DSRESULT result = pipe->SendTstLoopback(loop);
    // Only a loopback that was really sent gets a time limit; otherwise the caller has just the
    // error.
    if (result == 0)
        ArmTimer(TIMER_TEST, kTestSeconds);
    return result;
}

void CMGFramework::ConnectionTestReply(const CByteArray* data)
{
    // Null passes this check, while a reply that is too short or starts differently is ignored and
    // the test goes on. Only the first three bytes count, so a longer reply with the same start
    // matches.
    if (data != nullptr &&
        (data->GetLength() < 3 || data->GetData() == nullptr || memcmp(data->GetData(), "yt?", 3) != 0))
        return;
    CRefPtr<CMGFramework> hold = this;
    if (!m_Testers.empty()) {
        Log("FailedConnectionTest", 0);
        // Ending a global session may reach the list; the walk is over a copy.
        std::vector<std::unique_ptr<CMGString<char>>> testers;
        // The strings themselves are copied, because m_Testers owns its own and clearing it would
        // free them during the walk.
        for (const auto& gid : m_Testers)
            testers.push_back(std::unique_ptr<CMGString<char>>(gid ? new CMGString<char>(*gid) : nullptr));
        for (const auto& gid : testers)
            FailGlobalSession(gid.get(), TRANSPORT_UNABLETODELIVER);
    } else {
        Log("FailedConnectionTest - no testers", 0);
    }
    SetState(CMGFrameworkState::STATE_SENDRECEIVE);
}

void CMGFramework::FailGlobalSession(const CMGString<char>* gid, DSRETURN code)
{
    CRefPtr<CMGGlobalSession> gs;
    bool isActive = false;
    DSRESULT result = GetGlobalSession(gid, gs, isActive, false);
    // Both a failed lookup and a failed end are only logged, so one bad tester does not keep the
    // others from being handled.
    if (result == 0 && gs)
        result = gs->EndGlobalSessionRequest(code);
    if (result != 0) {
        CStringBuffer<char> line;
        line.Append("Failure ending global session: ");
        MGAppendEscaped(line, gid);
        Log(line.GetPointer(), 0);
    }
}

bool CMGFramework::ExtendConnectionTest()
{
    // Only a running test can be extended; false tells the caller that there was none. The limit
    // starts again from its full length.
    if (!HasTimer(TIMER_TEST))
        return false;
    ArmTimer(TIMER_TEST, kTestSeconds);
    return true;
}

void CMGFramework::ClearConnectionTest()
{
    // Forgets the testers and the time limit but leaves the state alone; switching it is up to the
    // caller.
    m_Testers.clear();
    RemoveTimer(TIMER_TEST);
}
