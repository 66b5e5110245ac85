// The pipe's protocol states end to end: the real transport over TCP, the
// work pump and the GLib loop, against the gateway simulator.
#include "IPPipeFixture.h"

namespace {

class IPPipeTest : public IPPipeFixture {};

TEST_F(IPPipeTest, SignsOnAndCarriesMessagesPingsAndTestsBothWays)
{
    Start(R"({"answers": [)" + SignOnAnswers() + R"(,
        {"when": "MSG", "send": [{"packet": {"kind": "MSG", "header": "H9", "data": "from gateway"}}]},
        {"when": "PNG", "send": [{"packet": {"kind": "PNG", "interval": "30"}}]},
        {"when": "TST", "send": [{"packet": {"kind": "TST", "loop": "back"}}]}]})");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); }));
    EXPECT_EQ(m_Events->Masks(), (std::vector<uint32_t>{2, 64, 4, 16, 2, 64, 4, 32}));
    EXPECT_EQ(m_Events->m_Events.back().data, static_cast<unsigned long>(IPPIPE_RECONNECT_FULL_REQUIRED));

    CByteArray* header = new CByteArray();
    header->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>("H1"), 2);
    CByteArray* data = new CByteArray();
    data->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>("to gateway"), 10);
    EXPECT_EQ(m_Pipe->SendMessage(header, data), 0);
    delete header;
    delete data;
    ASSERT_TRUE(LoopUntil([&] { return !m_Events->m_Messages.empty(); }));
    EXPECT_EQ(m_Events->m_Messages[0], "from gateway");
    EXPECT_NE(SimLog().find("\"MSG(HDR=" + Hex("H1") + ",DAT=" + Hex("to gateway") + ")\""), std::string::npos)
        << SimLog();

    m_Pipe->RequestPing();
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Received(IPPIPETAG_PNG) == 1; }));
    CByteArray loop;
    loop.ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>("LP"), 2);
    EXPECT_EQ(m_Pipe->SendTstLoopback(&loop), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Received(IPPIPETAG_TST) == 1; }));
    std::string log = SimLog();
    EXPECT_NE(log.find("\"PNG\""), std::string::npos);
    EXPECT_NE(log.find("\"TST\""), std::string::npos);
    EXPECT_NE(log.find("\"state\": \"authenticated\""), std::string::npos);
    EXPECT_TRUE(Authenticated());
}

TEST_F(IPPipeTest, BeforeSignOnNothingButTheProtocolMayPass)
{
    Start(R"({"answers": []})");
    CByteArray* header = nullptr;
    CByteArray* data = nullptr;
    EXPECT_EQ(m_Pipe->SendMessage(header, data), SYSTEM_UNAUTHENTICATED);
    CByteArray loop;
    EXPECT_EQ(m_Pipe->SendTstLoopback(&loop), IPPIPE_NOTTESTABLE);
    EXPECT_EQ(StateName(), "CIPPipeDisconnectedState");
}

}  // namespace
