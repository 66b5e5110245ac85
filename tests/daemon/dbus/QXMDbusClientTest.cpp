/*
 * Drives CQXMDbusClient against a separate peer process on a private bus, checking both what the
 * client returns and what the peer saw. The fixture brings up the bus first, then the peer, and
 * tears them down in reverse. A test builds a message with PeerCall, sends it with Send or through
 * Ask, and compares the described answer. NextCall then reads the peer's own record of the calls,
 * one line per call in order of arrival, which shows which connection carried each call. The last
 * two tests stop and restart the bus under a living client.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "QXMDbusClient.h"

namespace {

const char kPeer[] = "org.corvane.TestPeer";

// The caller owns the returned message and must unref it, which Ask does itself. A negative
// argument leaves the call without arguments; 0 and above are appended as one int32.
DBusMessage* PeerCall(const char* member, int argument = -1)
{
    DBusMessage* call = dbus_message_new_method_call(kPeer, "/org/corvane/TestPeer", kPeer, member);
    if (argument >= 0) {
        dbus_int32_t value = argument;
        dbus_message_append_args(call, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
    }
    return call;
}

// The client's calls and what became of them, against the python3-dbus peer.
class ClientTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        ASSERT_TRUE(StartPeer(m_Peer, CORVANE_DBUS_PEER, {"serve"}));
    }
    void TearDown() override
    {
        // The default timeout is static and BlockingTest lowers it to 300 ms, so without this
        // reset the short bound would carry over into later tests.
        CQXMDbusClient::m_DefaultReplyTimeoutMs = CQXMDbusClient::kDefaultReplyTimeoutMs;
        m_Peer.Stop();
        PrivateBusTest::TearDown();
    }

    // The peer's next "call <member> <sender> <signature>" line.
    std::string NextCall()
    {
        std::string line;
        m_Peer.ReadLine(line, kOutcomeDeadlineMs);
        return line;
    }

    // Sends and blocks, releasing the call.
    std::string Ask(CQXMDbusClient& client, DBusMessage* call, int timeoutMs)
    {
        std::string answer = Describe(client.SendWithReplyAndBlock(call, timeoutMs));
        dbus_message_unref(call);
        return answer;
    }

    PeerProcess m_Peer;
};

TEST_F(ClientTest, SendsShareOneConnectionAndNeverHandBackTheAnswer)
{
    CQXMDbusClient client;
    // A new client holds no connection; the first Send makes it.
    EXPECT_EQ(client.GetConnection(), nullptr);
    DBusMessage* call = PeerCall("Answer", 10);
    client.Send(call);
    dbus_message_unref(call);
    DBusConnection* connection = client.GetConnection();
    ASSERT_NE(connection, nullptr);
    call = PeerCall("Answer", 11);
    client.Send(call);
    dbus_message_unref(call);
    EXPECT_EQ(client.GetConnection(), connection);

    // Both lines must name the same unique sender, so the bus itself confirms that the two sends
    // shared one connection.
    std::string sender = dbus_bus_get_unique_name(connection);
    EXPECT_EQ(NextCall(), "call Answer " + sender + " i");
    EXPECT_EQ(NextCall(), "call Answer " + sender + " i");

    // A blocking call gets its own answer; the two answers before it came
    // first on the same connection and are dropped once the loop has
    // dispatched what arrived.
    EXPECT_EQ(Ask(client, PeerCall("Answer", 20), kOutcomeDeadlineMs), "reply i 21");
    RunLoopUntil([&] { return dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_COMPLETE; });
    EXPECT_EQ(dbus_connection_pop_message(connection), nullptr);
}

TEST_F(ClientTest, ANullConnectionDisconnectsAndIsReported)
{
    CQXMDbusClient client;
    ASSERT_TRUE(client.Connect());
    EXPECT_FALSE(client.HasError());
    // A null connection is refused and also drops the one Connect had just made, so the client
    // ends up with none.
    EXPECT_FALSE(client.SetConnection(nullptr));
    EXPECT_EQ(client.GetConnection(), nullptr);
    ASSERT_TRUE(client.HasError());
    EXPECT_STREQ(client.GetError()->name, "org.freedesktop.DBus.Error.Disconnected");
    EXPECT_STREQ(client.GetError()->message, "SetConnection Failed");
    EXPECT_EQ(client.SendWithReplyAndBlock(nullptr, 100), nullptr);
    client.Send(nullptr);
}

TEST_F(ClientTest, AnAdoptedConnectionCarriesTheCallsAndStaysItsOwners)
{
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not on the bus until dbus_bus_register gives it a unique name.
    // libdbus also requires its owner to close it before the last unref.
    DBusConnection* own = dbus_connection_open_private(m_Bus.Address().c_str(), &error);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(dbus_bus_register(own, &error));
    {
        CQXMDbusClient client;
        ASSERT_TRUE(client.SetConnection(own));
        EXPECT_EQ(Ask(client, PeerCall("Answer", 1), kOutcomeDeadlineMs), "reply i 2");
        EXPECT_EQ(NextCall(), std::string("call Answer ") + dbus_bus_get_unique_name(own) + " i");
    }
    // The client is already destroyed here, so a live connection shows that its destructor did not
    // close what it had only adopted.
    EXPECT_TRUE(dbus_connection_get_is_connected(own));
    dbus_connection_close(own);
    dbus_connection_unref(own);
}

// One blocking call: the peer's member, the timeout passed in, and the expected description. An
// error reply and a missing reply both read "none".
struct BlockingCase {
    const char* m_Name;
    const char* m_Member;
    int m_TimeoutMs;
    const char* m_Answer;
};

void PrintTo(const BlockingCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class BlockingTest : public ClientTest, public ::testing::WithParamInterface<BlockingCase> {};

TEST_P(BlockingTest, ABlockingCallReturnsWithinItsTimeout)
{
    // Keeps the cases that give no usable bound short. If DBUS_TIMEOUT_INFINITE reached libdbus
    // unchanged, the Silent call would block forever.
    CQXMDbusClient::m_DefaultReplyTimeoutMs = 300;
    CQXMDbusClient client;
    EXPECT_EQ(Ask(client, PeerCall(GetParam().m_Member, 5), GetParam().m_TimeoutMs), GetParam().m_Answer);
    // rfind at position 0 is a prefix test. It shows that the call reached the peer, so "none"
    // came from the answer and not from a failed send.
    EXPECT_EQ(NextCall().rfind(std::string("call ") + GetParam().m_Member, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, BlockingTest,
                         ::testing::Values(BlockingCase{"Answered", "Answer", kOutcomeDeadlineMs, "reply i 6"},
                                           BlockingCase{"Failed", "Fail", kOutcomeDeadlineMs, "none"},
                                           BlockingCase{"Silent", "Silent", 300, "none"},
                                           BlockingCase{"SilentNoBound", "Silent", -1, "none"},
                                           BlockingCase{"SilentInfinite", "Silent", DBUS_TIMEOUT_INFINITE, "none"}),
                         [](const ::testing::TestParamInfo<BlockingCase>& info) { return info.param.m_Name; });

TEST_F(ClientTest, AFailedConnectIsKeptAndTheNextSendTriesAgain)
{
    m_Peer.Stop();
    m_Bus.Stop();
    CQXMDbusClient client;
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(client.HasError());
    EXPECT_EQ(Ask(client, PeerCall("Answer", 1), 1000), "none");   // a second failure, not an abort
    ASSERT_TRUE(m_Bus.Start(false));
    ASSERT_TRUE(StartPeer(m_Peer, CORVANE_DBUS_PEER, {"serve"}));
    EXPECT_EQ(Ask(client, PeerCall("Answer", 1), kOutcomeDeadlineMs), "reply i 2");
    // The successful reconnect must also clear the error left by the two failures.
    EXPECT_FALSE(client.HasError());
}

TEST_F(ClientTest, ABusRestartIsSurvivedAndTheClientConnectsAgain)
{
    CQXMDbusClient client;
    EXPECT_EQ(Ask(client, PeerCall("Answer", 1), kOutcomeDeadlineMs), "reply i 2");
    m_Peer.Stop();
    m_Bus.Stop();
    // The loop has to run for the client's connection to notice that the bus is gone; only then
    // does the next Ask test reconnecting.
    RunLoopUntil([&] { return !dbus_connection_get_is_connected(client.GetConnection()); });
    ASSERT_TRUE(m_Bus.Start(false));
    ASSERT_TRUE(StartPeer(m_Peer, CORVANE_DBUS_PEER, {"serve"}));
    EXPECT_EQ(Ask(client, PeerCall("Answer", 3), kOutcomeDeadlineMs), "reply i 4");
}

}  // namespace
