/*
 * Carries messages between one framework and its pipe, and keeps the process-wide list of these
 * links. Pipe and timer notices enter through Update, which tracks the connected and active states
 * and passes received packets on at once, while outbound work is only flagged. The thread pool is
 * given the flag bytes and calls DoWork, where CheckMessages sends at most one message; the pipe's
 * sent notice then flags the next. Stop ends the link by withdrawing the observer, alarms, queued
 * work and the store's reference, after which requests and notices are ignored.
 */
#include "Junction.h"

#include <exception>
#include <vector>

#include "FWLogger.h"
#include "IPPipe.h"
#include "IPPipeImplementor.h"
#include "IPPipeTags.h"
#include "MGFramework.h"
#include "QXMEvent.h"
#include "Time.h"

namespace {

const int kAlarmId = 1;

// The last guard before the main loop: whatever the framework or a plug-in
// throws ends here as a log line.
#define CORVANE_JUNCTION_GUARD(label, call)                  \
    try {                                                   \
        call;                                               \
    } catch (const std::exception& e) {                     \
        LogThrow(label, e.what());                          \
    } catch (...) {                                         \
        LogThrow(label, "not a standard exception");        \
    }

void LogThrow(const char* what, const char* text)
{
    CStringBuffer<char> line;
    line.Append("Junction: ");
    line.Append(what);
    line.Append(" threw: ");
    line.Append(text != nullptr ? text : "");
    CFWLogger::Log(line.GetPointer(), 0);
}

}  // namespace

CRefVector<CJunction>* CJunctionStore::m_Junctions = nullptr;

CJunction::CJunction(CMGFramework& framework, CPipeAdapter& pipe)
    : CMGJunctionLink("Junction"),
      m_Framework(&framework),
      m_Pipe(&pipe),
      m_Stop(false),
      m_Connected(false),
      m_AcceptUnconnected(false),
      m_Active(false),
      m_Queued(false),
      m_ResendWait(0)
{
    // The pool gets the address of this array below, so both bytes must be cleared before
    // QueueWork.
    m_Flags[WORK_CHECKMESSAGES] = 0;
    m_Flags[WORK_ACTIVATE] = 0;
    // While the store exists, its counted reference keeps the junction alive until Stop removes
    // it.
    CJunctionStore::Add(this);
    if (CQXMProcess::GetThreadPool() != nullptr &&
        CQXMProcess::GetThreadPool()->QueueWork(this, m_Flags, WORK_FLAG_COUNT) == 0)
        m_Queued = true;
    m_Pipe->AddStateObserver(this, kPipeStateMask);
}

// Unregisters nothing: the pipe, the time service and the pool are let go in Stop.
CJunction::~CJunction()
{
    m_Pipe = nullptr;
    m_Framework = nullptr;
}

void CJunction::Stop()
{
    if (m_Stop)
        return;
    // Leaving the store may drop the last other reference; this one keeps the object valid to the
    // end of the method.
    CRefPtr<CJunction> hold = this;
    // The framework reference and the stop mark change before anything is unregistered, so a call
    // that comes back in meanwhile finds the junction stopped.
    m_Framework = nullptr;
    m_Stop = true;
    if (m_Pipe)
        m_Pipe->RemoveStateObserver(this);
    RemoveAlarms();
    if (m_Queued && CQXMProcess::GetThreadPool() != nullptr)
        CQXMProcess::GetThreadPool()->RemoveWork(this);
    m_Queued = false;
    m_Flags[WORK_CHECKMESSAGES] = 0;
    m_Flags[WORK_ACTIVATE] = 0;
    CJunctionStore::Remove(this);
}

void CJunction::Flag(WorkFlag flag)
{
    if (m_Stop)
        return;
    // A byte and not a counter, so several requests before the next work step merge into one. It
    // is set before the wake-up so that the loop finds it.
    m_Flags[flag] = 1;
    CQXMEvent::SetNeedsProcessing();
}

void CJunction::RequestCheckMessages()
{
    Flag(WORK_CHECKMESSAGES);
}

void CJunction::RequestActivateGlobalSessions()
{
    Flag(WORK_ACTIVATE);
}

void CJunction::SetAlarm(unsigned long seconds)
{
    if (CTime::GetInstance() != nullptr)
        CTime::GetInstance()->SetAlarm(this, seconds, kAlarmId);
}

void CJunction::RemoveAlarms()
{
    if (CTime::GetInstance() != nullptr)
        CTime::GetInstance()->RemoveTimeObserver(this, -1);
}

void CJunction::LogWork(const char* text, const uint8_t* flag)
{
    if (CFWLogger::GetLoggingLevel() < 3)
        return;
    CStringBuffer<char> line;
    line.Append(text);
    line.Append("Junction ");
    // The flag is told apart by its address within m_Flags, and anything but the message flag
    // reads as activation.
    if (m_Stop)
        line.Append("but m_stop is true");
    else if (flag == &m_Flags[WORK_CHECKMESSAGES])
        line.Append("to check messages");
    else
        line.Append("to activate globalsessions");
    CFWLogger::Log(line.GetPointer(), 3);
}

void CJunction::DoWork(uint8_t* flag)
{
    CRefPtr<CJunction> hold = this;
    // The flag is cleared before the work and not after it, so a request raised while the work
    // runs stays set and brings another step.
    if (flag == nullptr)
        return;
    *flag = 0;
    LogWork("DoWork ", flag);
    if (m_Stop)
        return;
    if (flag == &m_Flags[WORK_CHECKMESSAGES]) {
        CORVANE_JUNCTION_GUARD("message check", CheckMessages());
    } else if (flag == &m_Flags[WORK_ACTIVATE]) {
        // A local reference keeps the framework alive even if the activation leads to Stop, which
        // clears m_Framework.
        CRefPtr<CMGFramework> framework = m_Framework;
        if (framework)
            CORVANE_JUNCTION_GUARD("activation", framework->ActivateGlobalSession());
    }
}

DSRESULT CJunction::CheckMessages()
{
    CRefPtr<CMGFramework> framework = m_Framework;
    CRefPtr<CPipeAdapter> pipe = m_Pipe;
    // Having nothing to do counts as success. A stopped junction ends here too, since its
    // framework reference is gone.
    if (!framework || !pipe || !m_Connected || !m_Active || !framework->HasOutbound())
        return 0;
    // RetrieveMSG fills this with the seconds to wait before the next try. It stays a member
    // because UpdateTime needs it to set the alarm again.
    m_ResendWait = 0;
    CByteArray* header = nullptr;
    CByteArray* cargo = nullptr;
    unsigned long handle = 0;
    DSRESULT result = framework->RetrieveMSG(header, cargo, m_ResendWait, handle);
    // Success without a header means that nothing can be sent now; the wait may still say when to
    // look again.
    if (result == 0 && header != nullptr) {
        result = pipe->SendMessage(header, cargo);
        if (result == 0)
            framework->RetrievedMSGStatus(handle, true);
    }
    if (result != 0) {
        // The framework is told of the failure only if it gave out a handle, that is, if a message
        // was really retrieved.
        if (handle != 0)
            framework->RetrievedMSGStatus(handle, false);
        // Without a wait no retry is set here, and an alarm from before stays as it is.
        if (m_ResendWait != 0)
            SetAlarm(m_ResendWait);
        delete header;
        delete cargo;
        return result;
    }
    // Header and cargo belong to this method on both paths, so SendMessage must not keep the
    // pointers.
    delete header;
    delete cargo;
    // A wait of 0 means no later look is needed, so an alarm left from an earlier try is taken
    // away.
    if (m_ResendWait != 0)
        SetAlarm(m_ResendWait);
    else
        RemoveAlarms();
    return 0;
}

void CJunction::Activated()
{
    CFWLogger::Log("Junction Activated", 1);
    m_Active = true;
    CRefPtr<CMGFramework> framework = m_Framework;
    if (framework && framework->HasOutbound())
        Flag(WORK_CHECKMESSAGES);
}

void CJunction::Deactivated()
{
    CFWLogger::Log("Junction Deactivated", 1);
    // Only sending stops. m_Connected is untouched, so with the valve closed received messages
    // still reach the framework.
    m_Active = false;
    RemoveAlarms();
    m_Flags[WORK_CHECKMESSAGES] = 0;
}

void CJunction::Update(CObservable*, unsigned long param, observer_identity type, unsigned long additionalData)
{
    CRefPtr<CJunction> hold = this;
    if (m_Stop)
        return;
    if (type == OBSERVER_TIME) {
        CORVANE_JUNCTION_GUARD("timer", UpdateTime(additionalData));
    } else if (type == OBSERVER_IPPIPE) {
        CORVANE_JUNCTION_GUARD("pipe notice", UpdatePipe(static_cast<uint32_t>(param), additionalData));
    }
}

void CJunction::UpdateTime(unsigned long additionalData)
{
    const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
    // This notice asks for the alarm to be set anew, with the last wait; no message check is due
    // yet.
    if (notice != nullptr && notice->m_Type == 1) {
        if (m_ResendWait != 0)
            SetAlarm(m_ResendWait);
        return;
    }
    Flag(WORK_CHECKMESSAGES);
}

void CJunction::UpdatePipe(uint32_t state, unsigned long additionalData)
{
    CRefPtr<CMGFramework> framework = m_Framework;
    switch (state) {
    case IPPIPE_NOTIFY_DISCONNECTED:
        m_Connected = false;
        m_AcceptUnconnected = false;
        Deactivated();
        break;
    case IPPIPE_NOTIFY_AUTHENTICATED:
        m_Connected = true;
        Activated();
        break;
    case IPPIPE_NOTIFY_SENT:
        // Keeps the queue draining: each sent message flags the check for the next one while there
        // is more.
        if (framework && framework->HasOutbound())
            Flag(WORK_CHECKMESSAGES);
        break;
    case IPPIPE_NOTIFY_VALVE:
        // Before authentication the valve must not make the junction active.
        if (!m_Connected)
            break;
        if (additionalData == 1)
            Activated();
        else
            Deactivated();
        break;
    case IPPIPE_NOTIFY_RECEIVED:
        if (additionalData == 0) {
            CFWLogger::Log("Junction: received packet without its record ignored", 0);
            break;
        }
        Received(reinterpret_cast<const void*>(additionalData));
        break;
    default:
        break;
    }
}

void CJunction::Received(const void* record)
{
    const IPPipeReceivedMessage& packet = *static_cast<const IPPipeReceivedMessage*>(record);
    CRefPtr<CMGFramework> framework = m_Framework;
    if (!framework)
        return;
    switch (packet.m_kind) {
    case IPPIPETAG_CON:
        // The flag would let gateway messages in before the pipe is
        // authenticated; until then nobody vouches for the sender, so it
        // is only noted.
        if (!packet.m_inner)
            CFWLogger::Log("Accept unconnected", 3);
        m_AcceptUnconnected = !packet.m_inner;
        break;
    case IPPIPETAG_MSG: {
        const IPPipeReceivedMessage::MessageData& msg = packet.m_msgdata.m_Message;
        // The header is dereferenced below, so a packet without one is dropped here.
        if (msg.m_header == nullptr) {
            CFWLogger::Log("Junction: message packet without header bytes ignored", 0);
            break;
        }
        // Before authentication the framework gets just the header bytes, on a separate path; the
        // message data is not handed over.
        if (m_Connected) {
            DSRESULT result = framework->ReceiveMSG(*msg.m_header, msg.m_data, static_cast<long>(msg.m_dataLength));
            // A failure is logged and ends here; the pipe is not told.
            if (result != 0)
                CFWLogger::LogErrorNumber("Junction: received message failed", result);
        } else {
            framework->ReceiveUnacceptedMSGPacket(msg.m_header);
        }
        break;
    }
    case IPPIPETAG_NFY:
        framework->ReceiveNFYPacket(packet.m_msgdata.m_Notification.m_text);
        break;
    case IPPIPETAG_RCN:
        framework->PipeEvent();
        break;
    case IPPIPETAG_TST:
        if (packet.m_msgdata.m_Test.m_loop != nullptr)
            framework->TestReplyPacket(packet.m_msgdata.m_Test.m_loop);
        break;
    default:
        break;
    }
}

// The store of junctions.

void CJunctionStore::Create()
{
    // A second call keeps the existing list and its junctions.
    if (m_Junctions == nullptr)
        m_Junctions = new CRefVector<CJunction>();
}

void CJunctionStore::Destroy()
{
    // Drops the list's references. With the pointer null, the other methods do nothing until
    // Create runs again.
    delete m_Junctions;
    m_Junctions = nullptr;
}

void CJunctionStore::Add(CJunction* junction)
{
    if (m_Junctions != nullptr)
        m_Junctions->Add(CRefPtr<CJunction>(junction));
}

void CJunctionStore::Remove(CJunction* junction)
{
    // This may release the junction, so a caller that goes on using it needs its own reference, as
    // Stop has.
    if (m_Junctions != nullptr)
        m_Junctions->Remove(junction);
}

void CJunctionStore::PokeAll()
{
    if (m_Junctions == nullptr)
        return;
    // The live list can be walked because the request only sets a flag and wakes the loop; no
    // message is sent here.
    for (uint32_t i = 0; i < m_Junctions->GetCount(); ++i) {
        CRefPtr<CJunction> junction;
        m_Junctions->GetAt(i, junction);
        if (junction)
            junction->RequestCheckMessages();
    }
}

DSRESULT CJunctionStore::CheckAll()
{
    if (m_Junctions == nullptr)
        return 0;
    // The walk is over counted copies, since a message check may stop a junction, which takes it
    // out of the live list.
    std::vector<CRefPtr<CJunction>> walk;
    for (uint32_t i = 0; i < m_Junctions->GetCount(); ++i) {
        CRefPtr<CJunction> junction;
        m_Junctions->GetAt(i, junction);
        if (junction)
            walk.push_back(junction);
    }
    for (CRefPtr<CJunction>& junction : walk) {
        // A junction stopped during the walk returns 0 and does not end it; the first real failure
        // does, leaving the rest unchecked.
        DSRESULT result = junction->CheckMessages();
        if (result != 0)
            return result;
    }
    return 0;
}
