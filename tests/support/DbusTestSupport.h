#ifndef CORVANE_TESTS_DBUSTESTSUPPORT_H
#define CORVANE_TESTS_DBUSTESTSUPPORT_H

#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "PlatformBus.h"
#include "TestDeadline.h"

// Turns the main loop until the condition holds or timeoutMs passed.
inline bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs = kOutcomeDeadlineMs)
{
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// "reply <signature> <first INT32 or STRING>", "error <name>: <message>"
// or "none"; releases the reply.
inline std::string Describe(DBusMessage* reply)
{
    if (reply == nullptr)
        return "none";
    std::string text;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        const char* message = "";
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &message, DBUS_TYPE_INVALID);
        text = std::string("error ") + dbus_message_get_error_name(reply) + ": " + message;
    } else {
        text = std::string("reply ") + dbus_message_get_signature(reply);
        DBusMessageIter iter;
        if (dbus_message_iter_init(reply, &iter)) {
            if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_INT32) {
                dbus_int32_t value = 0;
                dbus_message_iter_get_basic(&iter, &value);
                text += " " + std::to_string(value);
            } else if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                const char* value = nullptr;
                dbus_message_iter_get_basic(&iter, &value);
                text += std::string(" ") + value;
            }
        }
    }
    dbus_message_unref(reply);
    return text;
}

// A caller of this test process on the private bus, attached to the main
// loop, so the server under test (on the same loop) can answer it.
class LoopCaller {
public:
    LoopCaller()
    {
        DBusError error;
        dbus_error_init(&error);
        const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_Connection = address ? dbus_connection_open_private(address, &error) : nullptr;
        if (m_Connection && !dbus_bus_register(m_Connection, &error)) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
            m_Connection = nullptr;
        }
        dbus_error_free(&error);
        if (m_Connection) {
            dbus_connection_set_exit_on_disconnect(m_Connection, FALSE);
            dbus_connection_setup_with_g_main(m_Connection, nullptr);
        }
    }
    ~LoopCaller()
    {
        if (m_Connection) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
        }
    }
    LoopCaller(const LoopCaller&) = delete;
    LoopCaller& operator=(const LoopCaller&) = delete;

    DBusConnection* Connection() const { return m_Connection; }

    // Sends the call (and releases it) and turns the loop until its answer.
    std::string Call(DBusMessage* call, int timeoutMs = kOutcomeDeadlineMs)
    {
        DBusPendingCall* pending = Start(call, timeoutMs);
        return pending ? Finish(pending) : "not sent";
    }
    DBusPendingCall* Start(DBusMessage* call, int timeoutMs = kOutcomeDeadlineMs)
    {
        DBusPendingCall* pending = nullptr;
        if (m_Connection == nullptr || !dbus_connection_send_with_reply(m_Connection, call, &pending, timeoutMs))
            pending = nullptr;
        dbus_message_unref(call);
        return pending;
    }
    static std::string Finish(DBusPendingCall* pending)
    {
        RunLoopUntil([pending] { return dbus_pending_call_get_completed(pending) != 0; });
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        return Describe(reply);
    }

private:
    DBusConnection* m_Connection = nullptr;
};

// A python3-dbus peer script, up once it printed "ready".
inline bool StartPeer(PeerProcess& peer, const char* script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {CORVANE_PYTHON, script};
    argv.insert(argv.end(), args.begin(), args.end());
    return peer.Start(argv) && peer.ReadyLine() == "ready";
}

// A private bus without the platform stand-in, for tests that do not need
// it.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Bus.Start(false)) << "the private bus did not start"; }
    void TearDown() override { m_Bus.Stop(); }

    PlatformBus m_Bus;
};

#endif
