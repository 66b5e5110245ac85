// Connect answers, reconnects, connect requests, the security mode, the
// pipe's alarms and its end, against the gateway simulator.
#include "IPPipeFixture.h"
#include "IPPipeRestrictedSettings.h"
#include "LogCapture.h"
#include "MarkingSecurity.h"

namespace {

struct StatusCase {
    int status;
    DSRESULT code;  // 0: a full reconnect signs on again
};

// Each case runs one of two courses, chosen by its code: 0 expects a second connection that signs
// on, anything else expects that error and a disconnected pipe.
class ConnectStatusTest : public IPPipeFixture, public testing::WithParamInterface<StatusCase> {};

TEST_P(ConnectStatusTest, MapsTheStatusToItsCodeOrAFullReconnect)
{
    const StatusCase& c = GetParam();
    // The first connection answers CON with nothing but the status under test. Only the second has
    // the sign-on answers, so authentication proves that the pipe connected again.
    Start(R"({"connections": [{"answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": ")" +
          std::to_string(c.status) + R"("}}]}]}, {"answers": [)" + SignOnAnswers() + "]}]}");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    if (c.code == 0) {
        ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
        EXPECT_EQ(Occurrences(SimLog(), "\"index\": "), 2);
        EXPECT_EQ(m_Events->Sent(1), 2);
        return;
    }
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_ERROR) > 0; })) << SimLog();
    EXPECT_TRUE(m_Events->HasError(c.code));
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_DEVICEVERIFIED), 0);
    // The plumber lets the connection go and tries again a minute later.
    EXPECT_EQ(PlumberState(), "CIPPipePlumberIncrementalRetryState");
    EXPECT_EQ(StateName(), "CIPPipeDisconnectedState");
}

std::string StatusName(const testing::TestParamInfo<StatusCase>& info)
{
    // Test name suffixes may hold only letters, digits and underscores, so status 7 becomes
    // "Status7".
    return "Status" + std::to_string(info.param.status);
}

// Statuses 3 to 6 map to consecutive codes, 7175 plus the status: 3 gives 7178 and 6 gives 7181.
// Statuses 2 and 7 have named codes of their own.
INSTANTIATE_TEST_SUITE_P(Statuses, ConnectStatusTest,
                         testing::Values(StatusCase{2, IPPIPE_PROTOCOL}, StatusCase{3, 7178},
                                         StatusCase{4, 7179}, StatusCase{5, 7180}, StatusCase{6, 7181},
                                         StatusCase{7, SERVER_REDIRECT}),
                         StatusName);
INSTANTIATE_TEST_SUITE_P(FullReconnects, ConnectStatusTest,
                         testing::Values(StatusCase{1, 0}, StatusCase{9, 0}), StatusName);

class IPPipeConnectTest : public IPPipeFixture {
protected:
    // Leaves the pipe with one connect request in standard mode and one authenticated event. Tests
    // that sign on again therefore wait for a count of 2 or more.
    void SignOn(const std::string& extra = "")
    {
        Start(R"({"answers": [)" + SignOnAnswers() + extra + "]}");
        ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
        ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    }
    unsigned long LastAuthenticatedData() const
    {
        // Searches from the newest event backwards, so after several sign-ons the data of the
        // latest is returned. ~0ul stands for no such event.
        for (auto it = m_Events->m_Events.rbegin(); it != m_Events->m_Events.rend(); ++it)
            if (it->mask == IPPIPE_NOTIFY_AUTHENTICATED)
                return it->data;
        return ~0ul;
    }
};

TEST_F(IPPipeConnectTest, PartialAndFullReconnectsSignOnAgain)
{
    SignOn();
    EXPECT_EQ(m_Pipe->RequestPartialReconnect(true), 0);
    // The count includes the first sign-on, so 2 means that the partial reconnect has finished.
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 2; })) << SimLog();
    // Told as the type it was; the type is then full-optional again.
    EXPECT_EQ(LastAuthenticatedData(), static_cast<unsigned long>(IPPIPE_RECONNECT_PARTIAL));
    EXPECT_EQ(m_Pipe->m_ReconnectType, IPPIPE_RECONNECT_FULL_OPTIONAL);
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 2);
    EXPECT_EQ(Occurrences(log, "RCN="), 1) << log;

    EXPECT_EQ(m_Pipe->RequestFullReconnect(true), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 3; })) << SimLog();
    EXPECT_EQ(LastAuthenticatedData(), static_cast<unsigned long>(IPPIPE_RECONNECT_FULL_REQUIRED));
    // The log keeps growing over all connections. A count still at 1 shows that the full reconnect
    // sent no RCN item, unlike the partial one before it.
    EXPECT_EQ(Occurrences(SimLog(), "RCN="), 1);
}

TEST_F(IPPipeConnectTest, ConnectRequestsCountByModeAndRefuseConflicts)
{
    SignOn();
    // This is the second request, after the one SignOn made. The two refused requests that follow
    // must not be counted, so exactly two disconnects bring the count to nothing.
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_RSTR), IPPIPE_CONNECTCONFLICT);
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_ANY), IPPIPE_CONNECTCONFLICT);
    EXPECT_EQ(m_Pipe->GetConnectMode(), CONNECTMODE_STD);

    EXPECT_EQ(m_Pipe->Disconnect(), 0);
    EXPECT_TRUE(m_Pipe->HasConnectRequests());
    // This wait is meant to run out: one request is left, so the connection must stay
    // authenticated.
    ASSERT_FALSE(LoopUntil([&] { return !Authenticated(); }, 1));

    EXPECT_EQ(m_Pipe->Disconnect(), 0);
    EXPECT_FALSE(m_Pipe->HasConnectRequests());
    // Once the last request is gone, the next connection has to be a full one.
    EXPECT_EQ(m_Pipe->m_ReconnectType, IPPIPE_RECONNECT_FULL_REQUIRED);
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDisconnectedState"; }));
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_DISCONNECTED), 1);

    // A disconnect nobody asked a connect for leaves the count at nothing.
    EXPECT_EQ(m_Pipe->Disconnect(), 0);
    EXPECT_FALSE(m_Pipe->HasConnectRequests());
    // With no requests left, the mode is free to change, so the restricted connect that was
    // refused above is now accepted.
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_RSTR), 0);
    EXPECT_EQ(m_Pipe->GetConnectMode(), CONNECTMODE_RSTR);
}

TEST_F(IPPipeConnectTest, ARestrictedConnectWaitsForTheLastDisconnectToFinish)
{
    SignOn();
    // The disconnect cannot finish while no work runs: the test clock moves
    // on at every pump step instead.
    class Clock : public CProcessWorker {
    public:
        void DoWork(int32_t) override { CPlatformClock::AdvanceTestTime(1000); }
    } clock;
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    // The test clock is set to the present time before the worker starts to move it on.
    CPlatformClock::SetTestTime(now);
    CQXMProcess::DeleteThreadPool();
    CQXMPlatformProcess::SetWorker(&clock);
    m_System.SetSetting(0x1000001, 2u);
    EXPECT_EQ(m_Pipe->Disconnect(), 0);
    // The last request was withdrawn just before, so this is no mode conflict. The connect waits
    // for the disconnect to finish, gives up when the time runs out and leaves no request behind.
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_RSTR), IPPIPE_CONNECTTIMEOUT);
    EXPECT_FALSE(m_Pipe->HasConnectRequests());
    // The worker is a local object and must be taken out before it goes out of scope. The checks
    // above are EXPECTs, which do not leave the test, so a failed one cannot skip this line.
    CQXMPlatformProcess::SetWorker(nullptr);
}

// A restricted connection sends the program's own account, not the user's.
TEST_F(IPPipeConnectTest, ARestrictedConnectionSignsOnWithTheFixedAccount)
{
    Start(R"({"answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0", "mgv": "9.1"}}]},
                          {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0"}}]}]})");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_RSTR), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    const std::string log = SimLog();
    // Both fixed values must appear in the log, and the user's name further down must not. This
    // rules out a connection that sent both accounts.
    EXPECT_NE(log.find(std::string("\"text\": \"") + CIPPipeRestrictedSettings::kUserName + "\""), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("\"text\": \"") + CIPPipeRestrictedSettings::kPassword + "\""), std::string::npos)
        << log;
    EXPECT_EQ(log.find("\"text\": \"alice\""), std::string::npos) << log;
}

// Every transport pipe closed from outside (as a cancel does): the next
// connect reads its new transport pipe and signs on.
TEST_F(IPPipeConnectTest, AConnectAfterThePipesWereClosedSignsOnAgain)
{
    SignOn();
    CTransport::CloseAllPipes(277);
    // The pipe must have reached its disconnected state first, so that the connect below starts a
    // new connection and does not join the one being closed.
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDisconnectedState"; })) << SimLog();
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED) == 2; })) << SimLog();
    EXPECT_EQ(Occurrences(SimLog(), "\"index\": "), 2);
}

// The account removed: the pipe rests with the connect requests of the
// syncs still ending, and neither the reconnect the removal's setting change
// asks for, nor a retry's, nor a further request signs on again. Before, the
// reconnect asked for as the rest began made a connection at rest.
TEST_F(IPPipeConnectTest, APipeAtRestMakesNoConnectionWhateverAsksForOne)
{
    SignOn();
    // A second request makes it certain that requests are still held while the pipe rests.
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    m_Pipe->Rest();
    CTransport::CloseAllPipes(277);
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDisconnectedState"; })) << SimLog();
    // Requests must still be there, or the test would prove nothing: a pipe without requests has
    // no reason to connect anyway.
    ASSERT_TRUE(m_Pipe->HasConnectRequests());
    EXPECT_EQ(m_Pipe->RequestFullReconnect(true), 0);
    m_Pipe->RequestReconnect();
    m_Pipe->RequestConnect();
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    // All work that the four calls above may have queued gets its chance to run before the test
    // checks that nothing happened.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(StateName(), "CIPPipeDisconnectedState");
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_AUTHENTICATED), 1);
    // The single connection is the one SignOn made.
    EXPECT_EQ(Occurrences(SimLog(), "\"index\": "), 1) << SimLog();
}

TEST_F(IPPipeConnectTest, TerminateMidConnectClosesTheTransportPipe)
{
    // The simulator stays silent after CON, which holds the pipe in the middle of its connect
    // until Terminate is called.
    Start(R"({"answers": [{"when": "CON", "silence": true}]})");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_SENT) == 1; }));
    // The URL is copied beforehand, because it is needed after Terminate to look for the transport
    // pipe.
    CMGString<char> destination(*m_Pipe->GetURL());
    m_Pipe->Terminate();
    EXPECT_EQ(CTransport::FindPipe(destination), nullptr);
    EXPECT_EQ(StateName(), "");
    // The simulator is a separate process and notes the close in its own time, so the log is
    // polled.
    ASSERT_TRUE(LoopUntil([&] { return SimLog().find("\"end\": \"peer closed\"") != std::string::npos; }));
}

TEST_F(IPPipeConnectTest, AnUnansweredConnectTimesOutAfterFortySeconds)
{
    PLATFORMTIME start;
    CPlatformClock::GetTimeOfDay(start);
    // The test clock is set before the connect, so the alarm's start and the later steps are
    // measured on the same clock.
    CPlatformClock::SetTestTime(start);
    Start(R"({"answers": []})");
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_SENT) == 1; }));
    // The two steps enclose the limit: at 39 seconds there must be no timeout, and at 41 seconds
    // in all there must be one. The alarms are checked by hand after each step.
    CPlatformClock::AdvanceTestTime(39000);
    CTime::GetInstance()->CheckAlarms();
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_Events->HasError(IPPIPE_TIMEOUT));
    CPlatformClock::AdvanceTestTime(2000);
    CTime::GetInstance()->CheckAlarms();
    ASSERT_TRUE(LoopUntil([&] { return m_Events->HasError(IPPIPE_TIMEOUT); }));
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDisconnectedState"; }));
}

// The security mode of each connection, from the stored setting.
class SecurityModeTest : public IPPipeFixture, public testing::WithParamInterface<std::pair<uint32_t, int32_t>> {};

TEST_P(SecurityModeTest, ComesFromTheStoredSetting)
{
    CMarkingSecurity security(7);
    // The setting is stored before the connection is made, because the mode is taken from it then.
    // The first number of the pair is the stored value, the second the mode expected.
    m_Settings.SetSetting(0x41000019, GetParam().first);
    Start(R"({"answers": [{"when": "CON", "silence": true}]})", &security);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_SENT) == 1; }));
    EXPECT_EQ(security.GetMode(), GetParam().second);
    bool reset = std::find(security.m_Calls.begin(), security.m_Calls.end(), "Reset()") != security.m_Calls.end();
    bool keys = std::find(security.m_Calls.begin(), security.m_Calls.end(), "InitKeys()") != security.m_Calls.end();
    // The recorded calls must match the mode: mode 0 resets the security object and creates no
    // keys, while the other modes create keys and do not reset it.
    EXPECT_EQ(reset, GetParam().second == 0);
    EXPECT_EQ(keys, GetParam().second != 0);
}

// Only the stored values 1 and 3 turn security on, as modes 1 and 2. The values 0, 2 and 4 all
// give mode 0.
INSTANTIATE_TEST_SUITE_P(Modes, SecurityModeTest,
                         testing::Values(std::make_pair(1u, 1), std::make_pair(3u, 2), std::make_pair(0u, 0),
                                         std::make_pair(2u, 0), std::make_pair(4u, 0)));

class DowngradeTest : public LoggedPipeFixture {};

TEST_F(DowngradeTest, AKeylessAnswerInStrongModeLowersOnlyThatAttempt)
{
    // The marking double never holds a server session key.
    CMarkingSecurity security(0);
    // Stored value 3 asks for mode 2. The first answer brings no server session key, so the pipe
    // drops that connection and signs on over a second one in mode 1.
    m_Settings.SetSetting(0x41000019, 3u);
    Start(R"({"answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
                          {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "TOKEN"},
                                                                "secure": true}}]}]})",
          &security);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    EXPECT_TRUE(m_Log->Contains("no server session key")) << SimLog();
    EXPECT_EQ(security.GetMode(), 1);
    uint32_t stored = 0;
    // The lower mode belongs to the attempt alone: the stored setting must still read 3, or later
    // connections would stay at the weaker mode.
    EXPECT_EQ(m_Settings.GetSetting(0x41000019, stored), 0);
    EXPECT_EQ(stored, 3u);
    std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 2);
    // Two connections but only one AUTH: the first attempt was given up before any sign-on data
    // was sent in it.
    EXPECT_EQ(Occurrences(log, "\"render\": \"AUTH("), 1) << log;

    // The next connection tries strong security again.
    EXPECT_EQ(m_Pipe->Disconnect(), 0);
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDisconnectedState"; }));
    EXPECT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    // The count was 2 after the lowered attempt, so 3 marks the new connection. Its mode is worked
    // out from the unchanged setting and is 2 again.
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Sent(1) == 3; }));
    EXPECT_EQ(security.GetMode(), 2);
}

}  // namespace
