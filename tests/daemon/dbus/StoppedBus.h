#ifndef CORVANE_TESTS_DBUS_STOPPEDBUS_H
#define CORVANE_TESTS_DBUS_STOPPEDBUS_H

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/types.h>

#include "TestDeadline.h"

// The bus daemon's own process, as the bus tells it.
inline pid_t BusPid(DBusConnection* connection)
{
    DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                     "GetConnectionUnixProcessID");
    const char* name = DBUS_SERVICE_DBUS;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kOutcomeDeadlineMs, nullptr);
    dbus_message_unref(call);
    dbus_uint32_t pid = 0;
    if (reply) {
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
        dbus_message_unref(reply);
    }
    return static_cast<pid_t>(pid);
}

// Holds the bus daemon stopped, so that a question to it is never answered,
// and lets it go on whatever the test did.
class StoppedBus {
public:
    explicit StoppedBus(pid_t pid) : m_Pid(pid) { m_Stopped = pid > 0 && kill(pid, SIGSTOP) == 0; }
    ~StoppedBus()
    {
        if (m_Stopped)
            kill(m_Pid, SIGCONT);
    }
    StoppedBus(const StoppedBus&) = delete;
    StoppedBus& operator=(const StoppedBus&) = delete;

    bool Stopped() const { return m_Stopped; }

private:
    pid_t m_Pid;
    bool m_Stopped = false;
};

#endif
