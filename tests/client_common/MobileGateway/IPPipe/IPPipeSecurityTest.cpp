// Connects with the real message security against the simulator's key
// exchanges: full connects in both secure modes, and the strong-mode answer
// without a key.
#include "DeploymentValues.h"
#include "IPPipeFixture.h"
#include "Security.h"
#include "SecurityPipeAdapter.h"

namespace {

// Gives the elements of an answers list without the brackets, which the caller adds. With omitKey
// a CON answer lacking the key goes ahead of the normal one; the AUTH answer comes last in both
// forms.
std::string SecureAnswers(bool omitKey = false)
{
    std::string keyFile = CORVANE_GATEWAY_KEY;
    std::string con = R"({"when": "CON", "secure": {"kind": "CON", "status": "0", "key_file": ")" + keyFile + "\"}}";
    std::string keyless = R"({"when": "CON", "secure": {"kind": "CON", "status": "0", "omit_key": true,
                              "key_file": ")" + keyFile + "\"}}, ";
    return (omitKey ? keyless : std::string()) + con +
           R"(, {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", "credential": "TOKEN", "key_file": ")" + keyFile +
           R"(", "passphrase": ")" + kMessageLayerPassPhrase + "\"}}";
}

class SecureConnectTest : public IPPipeFixture, public testing::WithParamInterface<uint32_t> {
protected:
    CSecurity m_Security;
    // Built from m_Security, so it must stay declared after it: members are constructed in the
    // order of their declaration.
    CSecurityPipeAdapter m_Adapter{m_Security};
};

TEST_P(SecureConnectTest, AFullConnectAgreesKeysWithTheGateway)
{
    m_Settings.SetSetting(0x41000019, GetParam());
    Start(R"({"answers": [)" + SecureAnswers() + "]}", &m_Adapter);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    // The setting and the reported mode are numbered differently: a setting of 3 ends in mode 2, a
    // setting of 1 in mode 1.
    EXPECT_EQ(m_Security.GetMode(), GetParam() == 3 ? 2u : 1u);
    EXPECT_TRUE(m_Security.HasServerSessionKey());
    EXPECT_FALSE(m_Security.NeedsFullKeyExchange());
}

// A partial reconnect renews only the pipe exchange: the gateway answers
// under the message-layer key both sides kept.
TEST_P(SecureConnectTest, APartialReconnectKeepsTheMessageLayerKey)
{
    m_Settings.SetSetting(0x41000019, GetParam());
    Start(R"({"answers": [)" + SecureAnswers() + "]}", &m_Adapter);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    CByteArray* before = nullptr;
    // The key comes back as an array the test owns, so it can be held across the reconnect and
    // compared with the later one; both are deleted at the end.
    ASSERT_EQ(m_Security.GetPublicKey(before), 0);
    EXPECT_EQ(m_Pipe->RequestPartialReconnect(true), 0);
    // The count includes the first connect, so 2 means that the reconnect has been authenticated
    // as well.
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 2; })) << SimLog();
    EXPECT_TRUE(Authenticated());
    for (const PipeEvents::Event& e : m_Events->m_Events)
        EXPECT_NE(e.mask, IPPIPE_NOTIFY_ERROR) << std::hex << e.error;
    EXPECT_EQ(Occurrences(SimLog(), "\"index\": "), 2);
    EXPECT_EQ(m_Events->m_Events.back().mask, IPPIPE_NOTIFY_AUTHENTICATED);
    EXPECT_EQ(m_Events->m_Events.back().data, static_cast<unsigned long>(IPPIPE_RECONNECT_PARTIAL));
    CByteArray* after = nullptr;
    ASSERT_EQ(m_Security.GetPublicKey(after), 0);
    EXPECT_TRUE(before->IsEqual(*after));
    EXPECT_FALSE(m_Security.NeedsFullKeyExchange());
    delete before;
    delete after;
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureConnectTest, testing::Values(1u, 3u));

TEST_F(IPPipeFixture, AStrongAnswerWithoutTheServerKeyFallsBackForOneAttempt)
{
    CSecurity security;
    CSecurityPipeAdapter adapter(security);
    m_Settings.SetSetting(0x41000019, 3u);
    // The first connection has the keyless answer in its list, the second only the usual ones; the
    // test expects to be authenticated after two connections.
    Start(R"({"connections": [{"answers": [)" + SecureAnswers(true) + R"(]}, {"answers": [)" + SecureAnswers() +
              "]}]}",
          &adapter);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    EXPECT_EQ(security.GetMode(), 1u);
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 2);
    uint32_t stored = 0;
    EXPECT_EQ(m_Settings.GetSetting(0x41000019, stored), 0);
    // Mode 1 served this connect only. The stored setting must still be 3, or later connects would
    // no longer ask for the strong mode.
    EXPECT_EQ(stored, 3u);
}

}  // namespace
