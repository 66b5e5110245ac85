// The plumber with the real pipe, transport and loop against the gateway
// simulator: it brings a dropped connection back and notices a silent one.
#include "IPPipeFixture.h"
#include "LogCapture.h"
#include "LoopbackListener.h"

namespace {

class PlumberRunTest : public IPPipeFixture {
protected:
    void SetUp() override
    {
        IPPipeFixture::SetUp();
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(3);
        CFWLogger::CreateLogger();
        m_Log = new CLogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        // The pipe's own account of a failed run.
        if (HasFailure()) {
            for (const std::string& text : m_Log->m_Texts)
                fprintf(stderr, "log: %s\n", text.c_str());
        }
        IPPipeFixture::TearDown();
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
    }
    CRefPtr<CLogCapture> m_Log;
    int32_t m_SavedLevel = 0;

    void Advance(long seconds)
    {
        CPlatformClock::AdvanceTestTime(static_cast<int64_t>(seconds) * 1000);
        CTime::GetInstance()->CheckAlarms();
    }
};

TEST_F(PlumberRunTest, ADropWhileAuthenticatedIsRetriedAsAPartialReconnect)
{
    Start(R"({"connections": [
        {"answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
                     {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "TOKEN"}}}],
                      "then": "close"}]},
        {"answers": [)" + SignOnAnswers() + "]}]}");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 1; })) << SimLog();
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDisconnectedState"; })) << SimLog();
    // The failed read hands the plumber the connection's end: a quick retry.
    ASSERT_TRUE(LoopUntil([&] { return PlumberState() == "CIPPipePlumberQuickRetryState"; }));
    Advance(1);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 2; })) << SimLog();
    EXPECT_EQ(PlumberState(), "CIPPipePlumberConnectedViaNetworkState");
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 2);
    EXPECT_EQ(Occurrences(log, "RCN="), 1) << log;
}

TEST_F(PlumberRunTest, UnansweredPingsEndInAReadTimeOutAndAPartialReconnect)
{
    Start(R"({"connections": [{"answers": [)" + SignOnAnswers() + R"(]}, {"answers": [)" + SignOnAnswers() + "]}]}");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    EXPECT_EQ(PlumberState(), "CIPPipePlumberConnectedViaNetworkState");
    // Raw TCP: no scheduled pings, only the read time-out of ping + 60 s.
    long wait = m_Pipe->GetPlumber().GetPingStatus().GetPingSeconds() + 60;
    Advance(wait - 1);
    // A reconnect would have left the signed-on state on the loop by now.
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Authenticated());
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED), 1);
    Advance(1);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 2; })) << SimLog();
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 2);
    EXPECT_EQ(Occurrences(log, "RCN="), 1) << log;
}

// A gateway started anew holds none of the keys a partial reconnect relies
// on and closes it before any answer: before the connect answer, or after
// the reconnect's sign-on packet. The failure is named, and the full
// sign-on that follows goes at the next second, not after the back-off.
class PartialReconnectClosedTest : public PlumberRunTest, public testing::WithParamInterface<const char*> {
};

TEST_P(PartialReconnectClosedTest, IsFollowedAtOnceByAFullSignOn)
{
    Start(R"({"connections": [
        {"answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
                     {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "TOKEN"}}}],
                      "then": "close"}]},
        )" + std::string(GetParam()) + R"(,
        {"answers": [)" + SignOnAnswers() + "]}]}");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 1; })) << SimLog();
    ASSERT_TRUE(LoopUntil([&] { return PlumberState() == "CIPPipePlumberQuickRetryState"; }));
    auto closes = [&] {
        int n = 0;
        for (const PipeEvents::Event& e : m_Events->m_Events)
            n += e.mask == IPPIPE_NOTIFY_ERROR && e.error == SOCKET_SERVERCLOSED;
        return n;
    };
    int closesBefore = closes();
    Advance(1);
    // The partial reconnect meets the gateway that closes it.
    ASSERT_TRUE(LoopUntil([&] {
        return Occurrences(SimLog(), "closed by the scenario") == 2 && StateName() == "CIPPipeDisconnectedState";
    })) << SimLog();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(closes(), closesBefore + 1);
    Advance(1);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 2; })) << SimLog();
    EXPECT_EQ(PlumberState(), "CIPPipePlumberConnectedViaNetworkState");
    // The third connection signed on in full.
    unsigned long type = ~0ul;
    for (const PipeEvents::Event& e : m_Events->m_Events)
        if (e.mask == IPPIPE_NOTIFY_AUTHENTICATED)
            type = e.data;
    EXPECT_EQ(type, static_cast<unsigned long>(IPPIPE_RECONNECT_FULL_REQUIRED));
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 3) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Closes, PartialReconnectClosedTest,
    testing::Values(R"({"script": [{"expect": 1}, {"close": true}]})",
                    R"({"script": [{"expect": 2}, {"close": true}],
                        "answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]}]})"));

// Credentials the pipe asked for while signing on are the ones it signs on
// with: storing them does not take the new connection down again.
TEST_F(PlumberRunTest, CredentialsAskedForDuringTheSignOnKeepTheConnection)
{
    struct Answerer : CObserver {
        Answerer() : CObserver("answerer") {}
        void Update(CObservable*, unsigned long param, observer_identity, unsigned long data) override
        {
            IPPipeInfoRequest* request = reinterpret_cast<IPPipeInfoRequest*>(data);
            if (param != IPPIPE_NOTIFY_NEEDSINFO || request->m_Code != 3638)
                return;
            ++m_Asked;
            request->m_Code = 0;
            request->m_Answer = new CMGString<char>("carol");
            request->m_AnswerText = new CMGString<char>("typed");
        }
        int m_Asked = 0;
    };
    Start(R"({"answers": [)" + SignOnAnswers() + "]}");
    m_Settings.SetSetting(CIPPipeCredentialsHandler::kUserNameSetting, static_cast<CMGString<char>*>(nullptr));
    m_Settings.SetSetting(CIPPipeCredentialsHandler::kPasswordSetting, static_cast<CMGString<char>*>(nullptr));
    CRefPtr<Answerer> answerer = new Answerer();
    m_Pipe->AddStateObserver(answerer.Get(), IPPIPE_NOTIFY_NEEDSINFO);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 1; })) << SimLog();
    EXPECT_EQ(answerer->m_Asked, 1);
    // Nothing that would sign on again is under way once the loop has run
    // what is due: the pipe stays signed on.
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Authenticated());
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED), 1);
    EXPECT_EQ(PlumberState(), "CIPPipePlumberConnectedViaNetworkState");
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 1) << log;
    EXPECT_NE(log.find("\"text\": \"carol\""), std::string::npos) << log;
    m_Pipe->RemoveStateObserver(answerer.Get());
}

// A caller that asks for the connection every second for two minutes while
// the gateway's port refuses it, as the framework asks: a connect request,
// given back once the pipe reports its try failed, which requests made
// meanwhile join. Tries start the floor apart, 12 in the two minutes, not
// one a second; after a quiet spell the first request tries at once.
TEST_F(PlumberRunTest, ARequestEverySecondAgainstARefusedPortTriesOnlyAtTheFloor)
{
    struct sockaddr_in address;
    const int refusing = BindOnLoopback(address);
    ASSERT_GE(refusing, 0);
    MakePipe("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    auto tries = [&] {
        return std::count(m_Log->m_Texts.begin(), m_Log->m_Texts.end(), "IPPipe state: CIPPipeConnectingState");
    };
    // Runs what a step set in motion: every try begun has failed.
    auto settled = [&] {
        return LoopUntil([&] { return Settle() && tries() == m_Events->Count(IPPIPE_NOTIFY_ERROR); });
    };
    bool holding = false;
    for (int second = 0; second < 120; ++second) {
        if (second > 0)
            Advance(1);
        const int failures = m_Events->Count(IPPIPE_NOTIFY_ERROR);
        if (!holding) {
            ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
            holding = true;
        }
        ASSERT_TRUE(settled()) << second;
        if (m_Events->Count(IPPIPE_NOTIFY_ERROR) > failures) {
            EXPECT_EQ(m_Pipe->Disconnect(), 0);
            ASSERT_TRUE(Settle());
            holding = false;
        }
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(tries(), 12);

    if (holding) {
        Advance(static_cast<long>(CIPPipePlumber::kTryFloorSeconds));
        ASSERT_TRUE(settled());
        EXPECT_EQ(m_Pipe->Disconnect(), 0);
        ASSERT_TRUE(Settle());
    }
    Advance(60);
    const long before = tries();
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(tries(), before + 1);
    close(refusing);
}

}  // namespace
