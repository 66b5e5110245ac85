// The daemon's bus service against a real dbus-daemon: its name, its
// signals and notices as another client sees them, and the connectivity
// daemon's answers from the platform stand-in.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <glib.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "PlatformBus.h"
#include "QXMDbus.h"

namespace {

// Another client on the bus, playing the mail application.
class BusClient {
public:
    explicit BusClient(const std::string& address)
    {
        DBusError error;
        dbus_error_init(&error);
        m_Connection = dbus_connection_open_private(address.c_str(), &error);
        if (m_Connection && !dbus_bus_register(m_Connection, &error)) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
            m_Connection = nullptr;
        }
        dbus_error_free(&error);
    }
    ~BusClient()
    {
        for (DBusMessage* message : m_Received)
            dbus_message_unref(message);
        if (m_Connection) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
        }
    }

    bool HasOwner(const char* name)
    {
        return dbus_bus_name_has_owner(m_Connection, name, nullptr);
    }
    bool Own(const char* name)
    {
        return dbus_bus_request_name(m_Connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    void Match(const char* rule)
    {
        DBusError error;
        dbus_error_init(&error);
        dbus_bus_add_match(m_Connection, rule, &error);
        dbus_error_free(&error);
    }

    // Collects messages of the member until count of them arrived, while
    // the service's queue is written out.
    std::vector<DBusMessage*> Collect(CQXMDbus& service, size_t count, int timeoutMs = 3000)
    {
        std::vector<DBusMessage*> found;
        for (int waited = 0; waited < timeoutMs && found.size() < count; waited += 20) {
            service.Poll();
            dbus_connection_read_write(m_Connection, 20);
            while (DBusMessage* message = dbus_connection_pop_message(m_Connection)) {
                const char* interface = dbus_message_get_interface(message);
                if (interface && (std::string(interface) == "com.velmar.email.CV" ||
                                  std::string(interface) == "com.velmar.email.CL")) {
                    found.push_back(message);
                    m_Received.push_back(message);
                } else {
                    dbus_message_unref(message);
                }
            }
        }
        return found;
    }

    DBusConnection* m_Connection = nullptr;
    std::vector<DBusMessage*> m_Received;
};

std::string Member(DBusMessage* message)
{
    const char* member = dbus_message_get_member(message);
    return member ? member : "";
}

class QXMDbusTest : public PlatformBusTest {
protected:
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        CQXMDbus::m_IcdStateTimeoutMs = 500;
        CQXMDbus::m_IcdConnectTimeoutMs = 500;
    }
    void TearDown() override
    {
        m_Service.reset();
        CQXMDbus::m_IcdStateTimeoutMs = 30000;
        CQXMDbus::m_IcdConnectTimeoutMs = 180000;
        PlatformBusTest::TearDown();
    }
    std::unique_ptr<CQXMDbus> m_Service{new CQXMDbus()};
};

}  // namespace

TEST_F(QXMDbusTest, TakesItsNameOnceOnly)
{
    ASSERT_EQ(m_Service->InitDbus(), 0);
    BusClient client(m_Bus.Address());
    ASSERT_NE(client.m_Connection, nullptr);
    EXPECT_TRUE(client.HasOwner("com.velmar.email.CV"));

    CQXMDbus second;
    EXPECT_NE(second.InitDbus(), 0);
    EXPECT_FALSE(second.IsConnected());

    m_Service.reset();
    // The name goes with the service.
    for (int i = 0; i < 100 && client.HasOwner("com.velmar.email.CV"); ++i)
        g_usleep(10000);
    EXPECT_FALSE(client.HasOwner("com.velmar.email.CV"));
}

TEST_F(QXMDbusTest, SignalsAndNoticesReachOtherClients)
{
    ASSERT_EQ(m_Service->InitDbus(), 0);
    BusClient client(m_Bus.Address());
    ASSERT_TRUE(client.Own("com.velmar.email.CL"));
    client.Match("type='signal',interface='com.velmar.email.CV'");

    m_Service->EmitStarted();
    m_Service->EmitNotifyUI("Connection ok", "");
    // Not UTF-8: dropped with a log line, never sent broken.
    m_Service->EmitNotifyUI("\xff\xfe", "");
    m_Service->EmitAuthFailed();
    m_Service->SendEndSyncNotification(0x80000102u);
    m_Service->SendFlushSendQueue();
    m_Service->SendHibernating();

    std::vector<DBusMessage*> messages = client.Collect(*m_Service, 6);
    ASSERT_EQ(messages.size(), 6u);
    std::vector<std::string> members;
    for (DBusMessage* message : messages)
        members.push_back(Member(message));
    EXPECT_EQ(members, (std::vector<std::string>{"Started", "NotifyUI", "AuthFailed", "EndSyncNotification",
                                                 "FlushSendQueue", "Hibernating"}));

    EXPECT_EQ(dbus_message_get_type(messages[0]), DBUS_MESSAGE_TYPE_SIGNAL);
    EXPECT_STREQ(dbus_message_get_path(messages[0]), "/com/velmar/email/CV");
    const char* name = nullptr;
    const char* value = nullptr;
    ASSERT_TRUE(dbus_message_get_args(messages[1], nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &value,
                                      DBUS_TYPE_INVALID));
    EXPECT_STREQ(name, "Connection ok");
    EXPECT_STREQ(value, "");

    EXPECT_EQ(dbus_message_get_type(messages[3]), DBUS_MESSAGE_TYPE_METHOD_CALL);
    EXPECT_STREQ(dbus_message_get_path(messages[3]), "/com/velmar/email/CL");
    EXPECT_TRUE(dbus_message_get_no_reply(messages[3]));
    dbus_uint32_t flags = 0;
    ASSERT_TRUE(dbus_message_get_args(messages[3], nullptr, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID));
    EXPECT_EQ(flags, 0x80000102u);
}

struct IcdStateCase {
    const char* name;
    const char* answer;   // empty: the stand-in's default
    bool answered;
    bool connected;
};

class QXMDbusIcdStateTest : public QXMDbusTest, public testing::WithParamInterface<IcdStateCase> {};

TEST_P(QXMDbusIcdStateTest, ReadsTheCountOnly)
{
    const IcdStateCase& c = GetParam();
    if (*c.answer) {
        ASSERT_TRUE(m_Bus.SetReply("com.velmar.icd.get_state", c.answer));
    }
    ASSERT_EQ(m_Service->InitDbus(), 0);
    bool connected = !c.connected;
    gint64 start = g_get_monotonic_time();
    EXPECT_EQ(m_Service->IcdGetState(connected), c.answered);
    EXPECT_EQ(connected, c.connected);
    EXPECT_LT(g_get_monotonic_time() - start, 3 * G_USEC_PER_SEC);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QXMDbusIcdStateTest,
    testing::Values(IcdStateCase{"Default", "", true, false},
                    IcdStateCase{"Two", R"({"signature": "u", "values": [2]})", true, true},
                    // Compared as a signed number.
                    IcdStateCase{"Huge", R"({"signature": "u", "values": [4294967295]})", true, false},
                    IcdStateCase{"WrongShape", R"({"signature": "s", "values": ["2"]})", false, false},
                    IcdStateCase{"Error", R"({"error": "com.velmar.icd.Error.Failed"})", false, false},
                    IcdStateCase{"Silent", R"({"silent": true})", false, false}),
    [](const testing::TestParamInfo<IcdStateCase>& info) { return std::string(info.param.name); });

TEST_F(QXMDbusTest, IcdConnectAsksForAnyAccessPoint)
{
    ASSERT_EQ(m_Service->InitDbus(), 0);
    bool connected = false;
    EXPECT_TRUE(m_Service->IcdConnect(connected));
    EXPECT_TRUE(connected);
    bool seen = false;
    for (const std::string& call : m_Bus.Calls())
        if (call.find("com.velmar.icd.connect") != std::string::npos) {
            seen = true;
            EXPECT_NE(call.find("\"su\""), std::string::npos) << call;
            EXPECT_NE(call.find("[ANY]"), std::string::npos) << call;
        }
    EXPECT_TRUE(seen);

    ASSERT_TRUE(m_Bus.SetReply("com.velmar.icd.connect", R"({"signature": "u", "values": [1]})"));
    EXPECT_TRUE(m_Service->IcdConnect(connected));
    EXPECT_FALSE(connected);
}

TEST(QXMDbusNoBus, InitFailsWithoutABus)
{
    const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string old = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
    CQXMDbus service;
    EXPECT_NE(service.InitDbus(), 0);
    EXPECT_FALSE(service.IsConnected());
    bool connected = true;
    EXPECT_FALSE(service.IcdGetState(connected));
    EXPECT_FALSE(connected);
    service.EmitStarted();   // nothing to send on, nothing breaks
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", old.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
