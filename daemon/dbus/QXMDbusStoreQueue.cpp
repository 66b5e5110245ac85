/*
 * Serves the calls that change stored data one step at a time on the GLib loop. Add appends a call
 * and runs its first step at once if nothing is ahead of it. RunFirst runs one step of the front
 * call, then either arms a timer for a further step or a lock retry, or lets Finish drop the call
 * and arm the next. Arm keeps at most one timer outstanding in m_Source, and m_Running stops a
 * step from being entered from within itself.
 */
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
    // Holds its own reference on the message, given back by the destructor, so the message
    // outlives the handler that brought it however many turns the work takes.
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

void CQXMDbusStoreQueue::Add(CQXMDbusActionProcessor* processor, DBusMessage* call, Work work)
{
    if (m_Calls.size() >= kMaxWaitingCalls) {
        processor->ReplyError(call, DBUS_ERROR_LIMITS_EXCEEDED,
                              processor->GetMember() + ": " + std::to_string(kMaxWaitingCalls) +
                                  " changes wait for the mail database already; nothing was stored");
        return;
    }
    m_Calls.emplace_back(new Call(processor, call, std::move(work)));
    // An armed timer already stands for the front call's next step, so the new call runs here only
    // when it is alone and no source is set.
    if (m_Calls.size() == 1 && m_Source == 0)
        RunFirst();
    // RunFirst may already have finished and destroyed the new call, so it is looked for by its
    // message pointer instead of through a kept reference. Finding it means its work has not
    // ended.
    for (const std::unique_ptr<Call>& waiting : m_Calls)
        if (waiting->m_Message == call) {
            m_Server->AnswerLater(call);
            break;
        }
}

void CQXMDbusStoreQueue::RunFirst()
{
    if (m_Calls.empty() || m_Running)
        return;
    Call& call = *m_Calls.front();
    m_Running = true;
    // Failure is assumed until the work returns, so an exception of an unknown type ends with the
    // general text below.
    bool failed = true;
    std::string failure = "the work failed";
    Step step = Step::Done;
    try {
        step = call.m_Work();
        failed = false;
    } catch (const CFhDatabaseLocked&) {
        // The bound is handed over in milliseconds, 20 * 1000 = 20000. While Next allows another
        // try the call stays at the front, so later calls wait behind it and the order holds.
        if (call.m_Pace.Next(NowMillis(), static_cast<int64_t>(kLockBoundSeconds) * 1000)) {
            m_Running = false;
            Arm(call.m_Pace.StepMillis());
            return;
        }
        failure = "the mail database stayed locked by another process for " + std::to_string(kLockBoundSeconds) +
                  " s; nothing was stored";
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
    }
    m_Running = false;
    if (failed) {
        const std::string text = call.m_Processor->GetMember() + ": " + failure;
        m_Server->Log("DBUS Function [ " + call.m_Processor->GetMember() + " ] failed: " + failure);
        // Nothing may leave here into GLib, not even a failed allocation.
        try {
            call.m_Processor->ReplyError(call.m_Message, DBUS_ERROR_FAILED, text);
        } catch (...) {
        }
        Finish();
        return;
    }
    if (step == Step::More) {
        Arm(0);
        return;
    }
    Finish();
}

void CQXMDbusStoreQueue::Finish()
{
    m_Calls.pop_front();
    if (!m_Calls.empty())
        Arm(0);
}

void CQXMDbusStoreQueue::Arm(int millis)
{
    // An armed source keeps its own delay; a second one would run two steps for one turn's worth
    // of work.
    if (m_Source == 0)
        m_Source = g_timeout_add(static_cast<unsigned int>(millis), &CQXMDbusStoreQueue::OnTimer, this);
}

int CQXMDbusStoreQueue::OnTimer(void* data)
{
    CQXMDbusStoreQueue* queue = static_cast<CQXMDbusStoreQueue*>(data);
    // Cleared before the step runs, because GLib drops this source on return and Arm does nothing
    // while m_Source is set: the step could otherwise not arm its successor.
    queue->m_Source = 0;
    // Nothing may leave here into GLib.
    try {
        queue->RunFirst();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}
