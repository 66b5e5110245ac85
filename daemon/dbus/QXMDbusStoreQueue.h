#ifndef CORVANE_DBUS_QXMDBUSSTOREQUEUE_H
#define CORVANE_DBUS_QXMDBUSSTOREQUEUE_H

#include <dbus/dbus.h>
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>

#include "LockRetry.h"

class CQXMDbusActionProcessor;
class CQXMDbusServer;

// The calls that change stored data, each answered only for what it stored.
// They are served in the order they came, one at a time, so that a later
// change never lands before an earlier one (a mark, then its undoing). A
// call's work is a series of steps, each run from a turn of the loop of its
// own, so that a large piece of work (a body of many megabytes) never holds
// the loop and other calls are heard between its steps. A step that meets
// another process's lock on the mail database (CFhDatabaseLocked) stored
// nothing and is run again at the pace of the sync's lock wait; the call is
// answered once its work has ended, as the work says, or with
// org.freedesktop.DBus.Error.Failed when the lock outlasted the bound or
// the work failed in any other way.
class CQXMDbusStoreQueue {
public:
    enum class Step {
        Done,   // the work has answered its call
        More,   // a further step follows, from a later turn
    };
    using Work = std::function<Step()>;

    // How long a call may wait for another process's lock, from its coming:
    // below the 25 s for which a caller's library waits for an answer by
    // default, so the caller hears the failure rather than nothing.
    static constexpr int kLockBoundSeconds = 20;
    // Calls that may wait at once; a further one is refused at once with
    // org.freedesktop.DBus.Error.LimitsExceeded.
    static constexpr size_t kMaxWaitingCalls = 64;

    explicit CQXMDbusStoreQueue(CQXMDbusServer* server);
    // Drops the waiting calls unanswered.
    ~CQXMDbusStoreQueue();
    CQXMDbusStoreQueue(const CQXMDbusStoreQueue&) = delete;
    CQXMDbusStoreQueue& operator=(const CQXMDbusStoreQueue&) = delete;

    // Takes the call, which the processor serves through the work: its first
    // step runs at once when no call waits before it; a call that has not
    // been answered when this returns is answered later (the server is told
    // so).
    void Add(CQXMDbusActionProcessor* processor, DBusMessage* call, Work work);
    // Drops the waiting calls unanswered: their bus is gone, and nothing of
    // their work is stored.
    void Clear();
    size_t Waiting() const { return m_Calls.size(); }

private:
    struct Call;

    // Runs one step of the first call.
    void RunFirst();
    // The first call has been answered: the next goes on from a later turn.
    void Finish();
    void Arm(int millis);
    static int OnTimer(void* data);

    CQXMDbusServer* m_Server;
    std::deque<std::unique_ptr<Call>> m_Calls;
    unsigned int m_Source = 0;
    bool m_Running = false;
};

#endif
