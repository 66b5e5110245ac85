// The platform stand-in seen by a plain D-Bus client: answers from a script
// given at start, signals sent on command, names that can be absent.
#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <string>

#include "PlatformBus.h"

namespace {

// A bus connection of its own for each test. Call blocks for one reply, while Match and NextSignal
// work together on signals. m_Connection stays null when connecting or registering fails, and the
// methods do not check it, so a test asserts it first.
class Client {
public:
    explicit Client(const std::string& address)
    {
        DBusError error;
        dbus_error_init(&error);
        // A private connection may be closed by its owner, as the destructor does; libdbus forbids
        // closing a shared one. Opened by address, it must also be registered before the bus lets
        // it talk to others.
        m_Connection = dbus_connection_open_private(address.c_str(), &error);
        if (m_Connection && !dbus_bus_register(m_Connection, &error)) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
            m_Connection = nullptr;
        }
        dbus_error_free(&error);
    }
    ~Client()
    {
        if (m_Connection) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
        }
    }

    // The reply's signature, or the error's name.
    std::string Call(const char* name, const char* path, const char* interface, const char* member)
    {
        DBusMessage* call = dbus_message_new_method_call(name, path, interface, member);
        DBusError error;
        dbus_error_init(&error);
        // An error reply comes back as null with its name in error, and so does a time-out, so
        // both end up in the result as an error name.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_Connection, call, kOutcomeDeadlineMs, &error);
        dbus_message_unref(call);
        // The signature belongs to the reply and the name to the error, so the text is copied
        // before either is freed.
        std::string result = reply ? dbus_message_get_signature(reply) : error.name;
        if (reply)
            dbus_message_unref(reply);
        dbus_error_free(&error);
        return result;
    }

    void Match(const char* rule)
    {
        // Without an error argument libdbus does not wait for the bus to answer, so the flush is
        // what sends the rule out before the test goes on.
        dbus_bus_add_match(m_Connection, rule, nullptr);
        dbus_connection_flush(m_Connection);
    }

    // "interface.member signature" of the next signal.
    std::string NextSignal()
    {
        // Each round waits up to 10 ms for traffic: 240000 / 10 gives 24000 rounds, about the
        // whole outcome deadline.
        for (int i = 0; i < kOutcomeDeadlineMs / 10; ++i) {
            dbus_connection_read_write(m_Connection, 10);
            // One read can bring several messages, so the queue is emptied before waiting again.
            // Those behind the returned signal stay queued for the next call.
            while (DBusMessage* message = dbus_connection_pop_message(m_Connection)) {
                std::string heard;
                // The bus's own signals, such as the NameAcquired that follows registration, are
                // skipped so they are not taken for the awaited one.
                if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
                    std::string(dbus_message_get_interface(message)) != DBUS_INTERFACE_DBUS)
                    heard = std::string(dbus_message_get_interface(message)) + "." + dbus_message_get_member(message) +
                            " " + dbus_message_get_signature(message);
                dbus_message_unref(message);
                if (!heard.empty())
                    return heard;
            }
        }
        return "<none>";
    }

    DBusConnection* m_Connection = nullptr;
};

TEST(PlatformSimTest, ScriptedAnswersAndAbsentNames)
{
    PlatformBus bus;
    // Replies are keyed by interface and member, not by bus name:
    // Phone.Net.get_registration_status answers a call sent to com.velmar.phone.net.
    ASSERT_TRUE(bus.Start(true, R"({"replies": {"com.velmar.icd.get_state": {"signature": "us", "values": [1, "x"]},
                                              "Phone.Net.get_registration_status": {"error": "com.velmar.Error.Busy"}},
                                   "absent": ["org.freedesktop.Hal"]})"));
    Client client(bus.Address());
    ASSERT_NE(client.m_Connection, nullptr);
    EXPECT_EQ(client.Call("com.velmar.icd", "/com/velmar/icd", "com.velmar.icd", "get_state"), "us");
    EXPECT_EQ(client.Call("com.velmar.phone.net", "/com/velmar/phone/net", "Phone.Net", "get_registration_status"),
              "com.velmar.Error.Busy");
    // The script does not mention this method, so the answer is the simulator's default.
    EXPECT_EQ(client.Call("com.velmar.phone.SSC", "/com/velmar/phone/SSC", "com.velmar.phone.SSC", "get_modem_state"), "s");
    EXPECT_EQ(client.Call("org.freedesktop.Hal", "/org/freedesktop/Hal/devices/bme", "org.freedesktop.Hal.Device",
                          "GetPropertyInteger"),
              DBUS_ERROR_SERVICE_UNKNOWN);
    EXPECT_EQ(client.Call("com.velmar.icd", "/com/velmar/icd", "com.velmar.icd", "no_such_method"),
              DBUS_ERROR_UNKNOWN_METHOD);

    // A reply whose values do not fit its signature is the script's fault.
    ASSERT_TRUE(bus.SetReply("com.velmar.icd.get_state", R"({"signature": "u", "values": ["text"]})"));
    EXPECT_EQ(client.Call("com.velmar.icd", "/com/velmar/icd", "com.velmar.icd", "get_state"),
              "org.corvane.PlatformSim.Error.BadScript");
    // Reset drops the SetReply answer as well as the script given at start: get_state goes from
    // "us" through BadScript to "u", and the absent Hal name is back, now answering with an error
    // of its own.
    ASSERT_TRUE(bus.Reset());
    EXPECT_EQ(client.Call("com.velmar.icd", "/com/velmar/icd", "com.velmar.icd", "get_state"), "u");
    EXPECT_EQ(client.Call("org.freedesktop.Hal", "/org/freedesktop/Hal/devices/bme", "org.freedesktop.Hal.Device",
                          "GetPropertyInteger"),
              "org.freedesktop.Hal.NoSuchProperty");
}

TEST(PlatformSimTest, SendsSignalsOnCommandWhateverTheirShape)
{
    PlatformBus bus;
    ASSERT_TRUE(bus.Start());
    Client client(bus.Address());
    ASSERT_NE(client.m_Connection, nullptr);
    // The bus passes broadcast signals only to connections with a matching rule, so both rules
    // come before the first Emit.
    client.Match("type='signal',interface='com.velmar.icd',path='/com/velmar/icd'");
    client.Match("type='signal',interface='Phone.Net',path='/com/velmar/phone/net'");

    ASSERT_TRUE(bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss", R"(["iap", "GPRS", "CONNECTED"])"));
    EXPECT_EQ(client.NextSignal(), "com.velmar.icd.status_changed sss");
    // A signal of the wrong shape is sent as asked.
    ASSERT_TRUE(bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "i", "[3]"));
    EXPECT_EQ(client.NextSignal(), "com.velmar.icd.status_changed i");
    // Seven values for the seven type codes of "yquuuyy", one each.
    ASSERT_TRUE(bus.Emit("/com/velmar/phone/net", "Phone.Net", "registration_status_change", "yquuuyy",
                         "[1, 2, 3, 4, 5, 6, 7]"));
    EXPECT_EQ(client.NextSignal(), "Phone.Net.registration_status_change yquuuyy");
}

TEST(PlatformSimTest, RestartsOnTheSameAddress)
{
    PlatformBus bus;
    ASSERT_TRUE(bus.Start());
    std::string address = bus.Address();
    bus.Stop();
    ASSERT_TRUE(bus.Start());
    EXPECT_EQ(bus.Address(), address);
    // An equal address alone does not show that the second start serves calls, so a new client
    // connects and asks.
    Client client(bus.Address());
    ASSERT_NE(client.m_Connection, nullptr);
    EXPECT_EQ(client.Call("com.velmar.phone.SIM", "/com/velmar/phone/SIM", "Phone.Sim", "get_imsi"), "si");
}

}  // namespace
