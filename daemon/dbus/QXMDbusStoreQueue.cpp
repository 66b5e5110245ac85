#include "QXMDbusStoreQueue.h"

#include <glib.h>

#include <exception>
#include <string>

#include "FhRemoteMethods.h"
#include "PlatformClock.h"
#include "QXMDbusActionProcessor.h"
#include "QXMDbusServer.h"

namespace {

// The monotonic clock (which tests drive by hand), as the sync's lock wait
// reads it.
int64_t NowMillis()
{
    return CPlatformClock::MonotonicMicroseconds() / 1000;
}

}  // namespace

struct CQXMDbusStoreQueue::Call {
    Call(CQXMDbusActionProcessor* processor, DBusMessage* message, Work work)
        : m_Processor(processor), m_Message(dbus_message_ref(message)), m_Work(std::move(work)),
          m_Pace(NowMillis())
    {
    }
    ~Call() { dbus_message_unref(m_Message); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    CQXMDbusActionProcessor* m_Processor;
    DBusMessage* m_Message;
    Work m_Work;
    // From the call's coming: the bound holds for the call, whatever waited
    // before it.
    CLockRetry m_Pace;
    bool m_Begun = false;
};

CQXMDbusStoreQueue::CQXMDbusStoreQueue(CQXMDbusServer* server) : m_Server(server) {}

CQXMDbusStoreQueue::~CQXMDbusStoreQueue()
{
    Clear();
}

void CQXMDbusStoreQueue::Clear()
{
    if (m_Source != 0)
        g_source_remove(m_Source);
    m_Source = 0;
    m_Calls.clear();
}

void CQXMDbusStoreQueue::FailAll(const std::string& why)
{
    if (m_Source != 0)
        g_source_remove(m_Source);
    m_Source = 0;
    std::deque<std::unique_ptr<Call>> ended;
    ended.swap(m_Calls);
    // The running step's work may not be destroyed under it.
    if (m_Running && !ended.empty()) {
        m_Calls.push_back(std::move(ended.front()));
        ended.pop_front();
        m_RunningEnded = why;
    }
    for (const std::unique_ptr<Call>& call : ended)
        Fail(*call, why + "; nothing was stored");
}

void CQXMDbusStoreQueue::Add(CQXMDbusActionProcessor* processor, DBusMessage* call, Work work)
{
    if (m_Calls.size() >= kMaxWaitingCalls) {
        processor->ReplyError(call, DBUS_ERROR_LIMITS_EXCEEDED,
                              processor->GetMember() + ": " + std::to_string(kMaxWaitingCalls) +
                                  " changes wait for the mail database already; nothing was stored");
        return;
    }
    m_Calls.emplace_back(new Call(processor, call, std::move(work)));
    if (m_Calls.size() == 1 && m_Source == 0)
        RunFirst();
    for (const std::unique_ptr<Call>& waiting : m_Calls)
        if (waiting->m_Message == call) {
            m_Server->AnswerLater(call);
            break;
        }
}

void CQXMDbusStoreQueue::EndOverdue()
{
    // The calls came in order: those overdue are the first not begun, and
    // the first that is not ends the look.
    const int64_t now = NowMillis();
    auto waiting = m_Calls.begin();
    if (waiting != m_Calls.end() && (*waiting)->m_Begun)
        ++waiting;
    while (waiting != m_Calls.end() &&
           now - (*waiting)->m_Pace.SinceMillis() >= static_cast<int64_t>(kWaitBoundSeconds) * 1000) {
        Fail(**waiting, "the changes before it held the mail database for " + std::to_string(kWaitBoundSeconds) +
                            " s; nothing was stored");
        waiting = m_Calls.erase(waiting);
    }
}

void CQXMDbusStoreQueue::RunFirst()
{
    if (m_Running)
        return;
    // Each turn that serves the queue: a step of the first call, or its wait
    // for a lock, comes at least once a second.
    EndOverdue();
    if (m_Calls.empty())
        return;
    Call& call = *m_Calls.front();
    call.m_Begun = true;
    m_Running = true;
    bool failed = true;
    std::string failure = "the work failed";
    Step step = Step::Done;
    try {
        step = call.m_Work();
        failed = false;
    } catch (const CFhDatabaseLocked&) {
        if (m_RunningEnded.empty() &&
            call.m_Pace.Next(NowMillis(), static_cast<int64_t>(kWaitBoundSeconds) * 1000)) {
            m_Running = false;
            Arm(call.m_Pace.StepMillis());
            return;
        }
        failure = "the mail database stayed locked by another process for " + std::to_string(kWaitBoundSeconds) +
                  " s; nothing was stored";
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
    }
    m_Running = false;
    if (!m_RunningEnded.empty()) {
        // What the step stored went with the mail it was made against.
        if (failed || step == Step::More)
            Fail(call, m_RunningEnded + "; nothing more was stored");
        m_RunningEnded.clear();
        Finish();
        return;
    }
    if (failed) {
        Fail(call, failure);
        Finish();
        return;
    }
    if (step == Step::More) {
        Arm(0);
        return;
    }
    Finish();
}

void CQXMDbusStoreQueue::Fail(Call& call, const std::string& failure)
{
    // Nothing may leave here into GLib, not even a failed allocation.
    try {
        m_Server->Log("DBUS Function [ " + call.m_Processor->GetMember() + " ] failed: " + failure);
        call.m_Processor->ReplyError(call.m_Message, DBUS_ERROR_FAILED, call.m_Processor->GetMember() + ": " + failure);
    } catch (...) {
    }
}

void CQXMDbusStoreQueue::Finish()
{
    m_Calls.pop_front();
    if (!m_Calls.empty())
        Arm(0);
}

void CQXMDbusStoreQueue::Arm(int millis)
{
    if (m_Source == 0)
        m_Source = g_timeout_add(static_cast<unsigned int>(millis), &CQXMDbusStoreQueue::OnTimer, this);
}

int CQXMDbusStoreQueue::OnTimer(void* data)
{
    CQXMDbusStoreQueue* queue = static_cast<CQXMDbusStoreQueue*>(data);
    queue->m_Source = 0;
    // Nothing may leave here into GLib.
    try {
        queue->RunFirst();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}
