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

// A work step fails in a way that ends a signed-on pipe (its data connection
// closed) while the disconnect asked for is still to come: the observers
// hear the error before the disconnect it leads to, so they know why the
// pipe went down when they hear that it did. Before, the disconnect came
// first.
TEST_F(IPPipeTest, AFailedStepIsToldBeforeTheDisconnectItLeadsTo)
{
    Start(R"({"answers": [)" + SignOnAnswers() + "]}");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    ASSERT_EQ(m_Pipe->Disconnect(), 0);
    size_t before = m_Events->Masks().size();
    m_Pipe->HandleWorkResult(SOCKET_DATACONNECTIONCLOSED);
    std::vector<uint32_t> masks = m_Events->Masks();
    masks.erase(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(masks, (std::vector<uint32_t>{8, 1}));
}

// A gateway that answers every connect packet with a frame whose item runs
// past the frame's end: the attempt fails with that, and the plumber's
// back-off decides when to try again. Before, the pipe asked for a reconnect
// without a failure, and from the plumber's disconnected state every such
// attempt was followed by the next at once.
TEST_F(IPPipeTest, AnItemRunningPastItsFrameFailsTheAttemptForTheBackOff)
{
    Start(R"({"answers": [{"when": "*", "send": [{"raw": "3C3A293E000B0003434F4E138853544154"}]}]})");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->HasError(IPPIPE_INCOMPLETEDATA) || m_Events->Sent(1) > 1; }))
        << SimLog();
    EXPECT_TRUE(m_Events->HasError(IPPIPE_INCOMPLETEDATA));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_Events->Sent(1), 1) << SimLog();
    EXPECT_EQ(PlumberState(), "CIPPipePlumberIncrementalRetryState");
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
    // Transport notices that lack their record are logged and dropped.
    m_Pipe->Update(nullptr, PIPE_DATACONNECTION_MADE, OBSERVER_PIPE, 0);
    m_Pipe->Update(nullptr, PIPE_REQUEST_DATACONNECTION, OBSERVER_PIPE, 0);
    EXPECT_EQ(m_Pipe->m_DataConnectionFlags, 0xFFFFFFFFu);
}

}  // namespace

namespace {

const char kGoodCon[] = R"({"packet": {"kind": "CON", "status": "0"}})";
const char kGoodAuth[] = R"({"packet": {"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "TOKEN"}}})";
const char kGoodMsg[] = R"({"packet": {"kind": "MSG", "header": "H9", "data": "from gateway"}})";
// A PNG frame whole, as it may sit inside another frame's bytes.
const char kPingFrame[] = "3C3A293E00090003504E4700023330";

// The state whose answer a case spoils, by the device's frame it answers.
struct StateCase {
    const char* name;
    const char* trigger;
    const char* good;
    const char* second;  // a frame that may follow the good one
    unsigned long kind;  // of the trigger as the sending notice gives it
};

const StateCase kStates[] = {
    {"Connected", "CON", kGoodCon, kGoodAuth, 1},
    {"DeviceVerified", "AUTH", kGoodAuth, kGoodMsg, 2},
    {"Authenticated", "MSG", kGoodMsg, kGoodMsg, 3},
};

enum Outcome {
    // The state's answer arrives in the end and nothing is read from the
    // middle of a frame; a reconnect may happen on the way.
    GETS_THROUGH,
    // As GETS_THROUGH, on the one connection.
    SAME_CONNECTION,
    // The connection ends; the pipe may stay disconnected (the plumber
    // brings it back) or reconnect once.
    MAY_END,
};

struct BadInputCase {
    const char* name;
    // The answer's options and frames; GOOD and SECOND stand for the state's.
    const char* answer;
    Outcome outcome;
};

const BadInputCase kBadInput[] = {
    {"BadMagic", R"("send": [{"raw": "3C3A2958000900035050470002333000"}])", MAY_END},
    // Connected and DeviceVerified fail the attempt with the incomplete
    // value (the plumber reconnects after its back-off); Authenticated
    // ignores it.
    {"ValueBeyondFrame", R"("send": [{"raw": "3C3A293E0009000453544154006430"}, GOOD])", MAY_END},
    {"OversizeLength", R"("send": [{"raw": "3C3A293EFFFF7FFFFFFF00010203"}])", MAY_END},
    {"TruncatedThenClose", R"("send": [GOOD], "truncate": "half", "then": "close")", MAY_END},
    {"OneByteSegments", R"("send": [GOOD], "split": "bytes", "pause": 0.002)", SAME_CONNECTION},
    {"TwoFramesInOneSegment", R"("send": [GOOD, SECOND])", SAME_CONNECTION},
    {"HalfThenSilence", R"("send": [GOOD], "truncate": "half", "then": "silence")", MAY_END},
    // A broken frame is drained, so the frame inside it is never read as one
    // (before sign-on the attempt fails as for the value beyond its frame).
    {"MagicInsideABrokenFrame", R"("send": [{"raw": "3C3A293E0017000453544154006430PING"}, GOOD])", MAY_END},
};

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class BadInputTest : public IPPipeFixture,
                     public testing::WithParamInterface<std::tuple<StateCase, BadInputCase>> {
protected:
    // A frame cut off by silence ends within seconds of real time; one
    // dripped a byte at a time still comes whole well within that.
    void SetUp() override
    {
        IPPipeFixture::SetUp();
        CIncrementalReader::SetUnitDeadline(5);
    }
    void TearDown() override
    {
        CIncrementalReader::SetUnitDeadline(0);
        IPPipeFixture::TearDown();
    }
    std::string NormalAnswers()
    {
        return SignOnAnswers() + R"(, {"when": "MSG", "send": [)" + kGoodMsg + "]}";
    }
};

TEST_P(BadInputTest, EndsInACodeOrAReconnectAndTheDaemonGoesOn)
{
    const StateCase& state = std::get<0>(GetParam());
    const BadInputCase& bad = std::get<1>(GetParam());
    std::string answer = Replace(Replace(Replace(bad.answer, "GOOD", state.good), "SECOND", state.second), "PING",
                                 kPingFrame);
    std::string first = R"({"when": ")" + std::string(state.trigger) + R"(", "times": 1, )" + answer + "}";
    m_ReadTimeout = 1;
    Start(R"({"connections": [{"answers": [)" + first + ", " + NormalAnswers() + R"(]}, {"answers": [)" +
          NormalAnswers() + "]}]}");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    // Every sign-on, the first or one after a reconnect, sends a message.
    int signOns = 0;
    auto settled = [&] {
        if (m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) > signOns) {
            ++signOns;
            CByteArray* header = NewArray("H1");
            CByteArray* data = NewArray("to gateway");
            EXPECT_EQ(m_Pipe->SendMessage(header, data), 0);
            delete header;
            delete data;
        }
        if (!m_Events->m_Messages.empty())
            return true;
        return bad.outcome == MAY_END && m_Events->Sent(state.kind) > 0 && StateName() == "CIPPipeDisconnectedState";
    };
    ASSERT_TRUE(LoopUntil(settled)) << StateName() << SimLog();
    if (bad.outcome != MAY_END || !m_Events->m_Messages.empty()) {
        EXPECT_EQ(m_Events->m_Messages.at(0), "from gateway");
    } else if (state.kind == 3) {
        // Leaving the authenticated state is told once.
        EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_DISCONNECTED), 1);
    }
    // Nothing from the middle of a frame was read as a frame of its own.
    EXPECT_EQ(m_Events->Received(IPPIPETAG_PNG), 0);
    std::string log = SimLog();
    int connections = Occurrences(log, "\"index\": ");
    if (bad.outcome == SAME_CONNECTION) {
        EXPECT_EQ(connections, 1) << log;
    }
    EXPECT_LE(connections, 2) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, testing::Combine(testing::ValuesIn(kStates), testing::ValuesIn(kBadInput)),
                         [](const testing::TestParamInfo<BadInputTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
