// The pipe adapter factory, the dual adapter between two stand-in
// frameworks, the adapter's log notice, and the server's tests on the pipe
// against the gateway simulator.
#include "DualPipeAdapter.h"
#include "IPPipeFixture.h"
#include "LogCapture.h"
#include "PipeFactory.h"

namespace {

// The least of a gateway framework an adapter needs; it records what
// reaches it.
class StandInFramework : public CPipeAdapterHost {
public:
    // A null argument selects the object's own settings, so most tests need no setup. Settings
    // passed in are held by bare pointer and must outlive this object. A copy would still point
    // into the original, which is why adapters are given the framework by reference.
    StandInFramework(CSettingsInterface* settings = nullptr, CSettingsInterface* system = nullptr)
        : m_SettingsUsed(settings ? settings : &m_Settings), m_SystemUsed(system ? system : &m_System)
    {
    }
    CSettingsInterface* GetPipeSettings() override { return m_SettingsUsed; }
    CSettingsInterface* GetPipeSystemSettings() override { return m_SystemUsed; }
    CPipeSecurity* GetPipeSecurity() override { return nullptr; }
    void NotifyFrameworkConnected(ConnectMode mode) override { m_Connected.push_back(mode); }
    void NotifyFrameworkDisconnected(unsigned long data) override { m_Disconnected.push_back(data); }
    // Header and data are joined with a bar so that a test can compare one string, as in "H1|to
    // B". The arrays are read and not freed here. The result is whatever the test put in
    // m_ReceiveResult, which lets it play a framework that refuses a message.
    DSRESULT ReceiveMessage(int32_t session, CByteArray* header, CByteArray* data) override
    {
        m_Sessions.push_back(session);
        m_Messages.push_back(Text(header) + "|" + Text(data));
        return m_ReceiveResult;
    }

    // Uses the stored length and looks for no terminator, so bytes of value zero are kept. A null
    // array gives the same empty text as an empty one.
    static std::string Text(const CByteArray* bytes)
    {
        return bytes ? std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetLength()) : "";
    }

    CTestSettings m_Settings;
    CTestSettings m_System;
    CSettingsInterface* m_SettingsUsed;
    CSettingsInterface* m_SystemUsed;
    std::vector<ConnectMode> m_Connected;
    std::vector<unsigned long> m_Disconnected;
    std::vector<int32_t> m_Sessions;
    std::vector<std::string> m_Messages;
    DSRESULT m_ReceiveResult = 0;
};

class Notices : public CObserver {
public:
    // Every notice leaves its number in m_States, but data may be read as a log record only when
    // the number is kLogNotice; for another notice the cast would read something else. The text is
    // copied into a string, so the record need not outlive the call.
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long data) override
    {
        m_States.push_back(static_cast<uint32_t>(param));
        if (param == CPipeAdapter::kLogNotice) {
            const CPipeLogRecord* record = reinterpret_cast<const CPipeLogRecord*>(data);
            m_Lines.push_back(record->m_Text);
            m_Data.push_back(record->m_Data);
        }
    }
    std::vector<uint32_t> m_States;
    std::vector<std::string> m_Lines;
    std::vector<unsigned long> m_Data;
};

// The length comes from strlen, so the terminator is not part of the array: "H1" gives two bytes.
// The const_cast is there to fit the constructor's parameter. The caller owns the new array until
// a SendMessage takes it over.
CByteArray* NewArray(const char* text)
{
    return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text)), static_cast<long>(strlen(text)),
                          true);
}

TEST(PipeFactoryTest, MakesTheAdapterOfEachType)
{
    StandInFramework framework;
    CRefPtr<CPipeAdapter> dual(CPipeAdapterFactory::CreatePipeAdapter(PIPEADAPTER_DUAL, framework));
    EXPECT_NE(dynamic_cast<CDualPipeAdapter*>(dual.Get()), nullptr);
    // A type outside those the factory handles must give null and not some default adapter, so a
    // caller can tell the failure.
    EXPECT_EQ(CPipeAdapterFactory::CreatePipeAdapter(static_cast<PipeAdapterType>(7), framework), nullptr);
}

class DualPipeAdapterTest : public testing::Test {
protected:
    // The order of creation matters: m_First is made before m_Second, and the test with a third
    // adapter expects its message to reach the framework of the first. Only m_First is observed,
    // for mask 64, so sends from m_Second leave no state in m_Heard.
    void SetUp() override
    {
        m_First = CPipeAdapterFactory::CreatePipeAdapter(PIPEADAPTER_DUAL, m_A);
        m_Second = CPipeAdapterFactory::CreatePipeAdapter(PIPEADAPTER_DUAL, m_B);
        m_Heard = new Notices();
        m_First->AddStateObserver(m_Heard.Get(), 64);
    }
    // The members are destroyed in reverse order, m_Heard before the adapters, so the observer is
    // taken off here while both still exist.
    void TearDown() override
    {
        if (m_First)
            m_First->RemoveStateObserver(m_Heard.Get());
    }
    // SendMessage gets the pointers by reference and is expected to take the arrays over and set
    // both to null. The deletes then do nothing; they free memory just in the case where an
    // expectation above them has already failed.
    DSRESULT Send(CPipeAdapter* adapter, const char* header, const char* data)
    {
        CByteArray* h = NewArray(header);
        CByteArray* d = NewArray(data);
        DSRESULT result = adapter->SendMessage(h, d);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(d, nullptr);
        delete h;
        delete d;
        return result;
    }

    // The frameworks are declared before the adapters, which refer to them, and so are destroyed
    // after them.
    StandInFramework m_A;
    StandInFramework m_B;
    CRefPtr<CPipeAdapter> m_First;
    CRefPtr<CPipeAdapter> m_Second;
    CRefPtr<Notices> m_Heard;
};

TEST_F(DualPipeAdapterTest, JoinsTwoFrameworksBackToBack)
{
    EXPECT_EQ(Send(m_First.Get(), "H1", "to B"), 0);
    EXPECT_EQ(m_B.m_Messages, std::vector<std::string>{"H1|to B"});
    // The dual adapter has no session of its own to name and hands the receiving framework -1.
    EXPECT_EQ(m_B.m_Sessions, std::vector<int32_t>{-1});
    EXPECT_EQ(m_Heard->m_States, std::vector<uint32_t>{64});
    EXPECT_EQ(Send(m_Second.Get(), "H2", "to A"), 0);
    EXPECT_EQ(m_A.m_Messages, std::vector<std::string>{"H2|to A"});

    // Delivery is synchronous: what the far framework's ReceiveMessage returns comes back as the
    // sender's own result, here 0x1234.
    m_B.m_ReceiveResult = 0x1234;
    EXPECT_EQ(Send(m_First.Get(), "H3", "refused"), 0x1234);

    // Connect and Disconnect are told to the adapter's own framework, m_A, with the mode passed on
    // and 0 as the disconnect data. They are no message to the other side.
    EXPECT_EQ(m_First->Connect(CONNECTMODE_RSTR), 0);
    EXPECT_EQ(m_A.m_Connected, std::vector<ConnectMode>{CONNECTMODE_RSTR});
    EXPECT_EQ(m_First->Disconnect(), 0);
    EXPECT_EQ(m_A.m_Disconnected, std::vector<unsigned long>{0});
    EXPECT_EQ(m_First->RequestFullReconnect(true), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(m_First->RequestPartialReconnect(true), SYSTEM_NOT_IMPLEMENTED);
    // The partial request is counted although it is answered as not implemented. The full request
    // before it does not count, so the number is 1 and not 2.
    EXPECT_EQ(static_cast<CDualPipeAdapter*>(m_First.Get())->GetPartialReconnectRequests(), 1);
    EXPECT_TRUE(m_First->HasConnectRequests());
    EXPECT_EQ(m_First->GetURL(), nullptr);
    // The mode given to Connect above was CONNECTMODE_RSTR, yet the adapter still reports the
    // standard one: it passes the mode on without keeping it.
    EXPECT_EQ(m_First->GetConnectMode(), CONNECTMODE_STD);
}

TEST_F(DualPipeAdapterTest, AloneItsMessagesGoNowhereButAreToldAsSent)
{
    m_Second.Release();
    EXPECT_EQ(Send(m_First.Get(), "H1", "lost"), 0);
    EXPECT_TRUE(m_A.m_Messages.empty());
    EXPECT_TRUE(m_B.m_Messages.empty());
    EXPECT_EQ(m_Heard->m_States, std::vector<uint32_t>{64});
}

// Kept as it is: a third adapter delivers to the first.
TEST_F(DualPipeAdapterTest, AThirdAdapterDeliversToTheFirst)
{
    StandInFramework c;
    CRefPtr<CPipeAdapter> third(CPipeAdapterFactory::CreatePipeAdapter(PIPEADAPTER_DUAL, c));
    EXPECT_EQ(Send(third.Get(), "H", "to A"), 0);
    EXPECT_EQ(m_A.m_Messages, std::vector<std::string>{"H|to A"});
}

TEST(PipeAdapterLogTest, NotifiesOnlyWhatTheLoggerLevelTakes)
{
    // The level belongs to the whole process, so it is saved here and put back at the end for the
    // tests that follow.
    int32_t saved = CFWLogger::GetLoggingLevel();
    CFWLogger::SetLoggingLevel(2);
    StandInFramework framework;
    CRefPtr<CPipeAdapter> adapter(CPipeAdapterFactory::CreatePipeAdapter(PIPEADAPTER_DUAL, framework));
    CRefPtr<Notices> heard(new Notices());
    adapter->AddStateObserver(heard.Get(), CPipeAdapter::kLogNotice);
    // The last argument is the level. With the logger at 2, a line of level 3 is dropped before
    // any observer hears it, while one of level 2 still passes.
    adapter->NotifyLog("too detailed", 5, 3);
    adapter->NotifyLog("taken", 6, 2);
    EXPECT_EQ(heard->m_Lines, std::vector<std::string>{"taken"});
    EXPECT_EQ(heard->m_Data, std::vector<unsigned long>{6});
    adapter->RemoveStateObserver(heard.Get());
    CFWLogger::SetLoggingLevel(saved);
}

// The server's tests over loopback.
class TestConductorTest : public IPPipeFixture {
protected:
    void SetUp() override
    {
        // The clock is frozen at the present time, so an alarm comes due only when a test advances
        // it. The logger has to be created before the capture can be added to it.
        IPPipeFixture::SetUp();
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(2);
        CFWLogger::CreateLogger();
        m_Log = new CLogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        // The base fixture is torn down while the logger still exists, and the saved level is put
        // back last.
        IPPipeFixture::TearDown();
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
    }

    // Signs on through the factory's pipe; the gateway then sends the
    // commands and answers test packets as the extra answers say.
    void SignOnAndTest(const std::string& commands, const std::string& answers)
    {
        // The two fragments are spliced differently: commands come without a leading comma, which
        // is added here when there are any, and follow the AUTH packet in the same send list. The
        // answers must bring their own leading comma, as they extend the list of rules.
        Start(R"({"answers": [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
                              {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0",
                                                                    "credentials": {"CRED": "TOKEN"}}})" +
              (commands.empty() ? "" : ", " + commands) + "]}" + answers + "]}");
        ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
        ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
    }
    static std::string Command(int command)
    {
        return R"({"packet": {"kind": "TST", "command": ")" + std::to_string(command) + "\"}}";
    }
    // The simulator logs the loop bytes in hex, and 313233 is the text "123". Other loopback
    // contents, such as the plumber's "hey", are therefore not counted.
    int Loops() { return Occurrences(SimLog(), "LOOP=313233"); }
    bool LogSent(const std::string& text) { return SimLog().find("LOG=" + Hex(text)) != std::string::npos; }

    CRefPtr<CLogCapture> m_Log;
    int32_t m_SavedLevel = 0;
};

TEST_F(TestConductorTest, TheFactoryPipeSignsOn)
{
    Start(R"({"answers": [)" + SignOnAnswers() + "]}");
    // The same settings, through a framework, for a pipe of the factory's.
    StandInFramework framework(&m_Settings, &m_System);
    // The pipe that Start made is ended and loses its observer before m_Pipe is pointed at another
    // one, so events recorded after this come from the factory's pipe.
    m_Pipe->Terminate();
    m_Pipe->RemoveStateObserver(m_Events.Get());
    CRefPtr<CPipeAdapter> made(CPipeAdapterFactory::CreatePipeAdapter(PIPEADAPTER_IPPIPE, framework));
    m_Pipe = dynamic_cast<CIPPipe*>(made.Get());
    ASSERT_NE(m_Pipe.Get(), nullptr);
    m_Pipe->AddStateObserver(m_Events.Get(), kObservedMasks);
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << SimLog();
}

TEST_F(TestConductorTest, ALoopTestSendsThreeEchoedLoopsThenTheClientLog)
{
    SignOnAndTest(Command(2), R"(, {"when": "TST", "echo": true})");
    ASSERT_TRUE(LoopUntil([&] { return LogSent("Client log:"); })) << SimLog();
    EXPECT_EQ(Loops(), 3);
    // A test that is broken off logs a line starting with "Test:" and the cause, as the tests
    // below show. Its absence means this one ran to its end.
    EXPECT_FALSE(m_Log->Contains("Test:"));
}

TEST_F(TestConductorTest, AStatusTestSendsTheStateDump)
{
    SignOnAndTest(Command(1), "");
    ASSERT_TRUE(LoopUntil([&] { return LogSent("IPPipe State:\nCIPPipeAuthenticatedState"); })) << SimLog();
}

TEST_F(TestConductorTest, ASecondCommandDuringATestIsIgnoredAndTheTestGoesOn)
{
    // The first rule holds for one packet: it echoes the first loop and adds a status command
    // while the loop test is still running. The second rule echoes the remaining loops, so the
    // count still reaches 3.
    SignOnAndTest(Command(2), R"(, {"when": "TST", "echo": true, "times": 1, "send": [)" + Command(1) + "]}" +
                                  R"(, {"when": "TST", "echo": true})");
    ASSERT_TRUE(LoopUntil([&] { return LogSent("Client log:"); })) << SimLog();
    EXPECT_TRUE(LogSent("Ignored cmd - TST in-progress"));
    EXPECT_TRUE(m_Log->Contains("Ignored Test Command"));
    EXPECT_EQ(Loops(), 3);
}

TEST_F(TestConductorTest, AnAlteredEchoStallsTheTestUntilItExpires)
{
    SignOnAndTest(Command(2), R"(, {"when": "TST", "echo": true, "alter": "124"})");
    // The command and the altered echo.
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Received(IPPIPETAG_TST) == 2; })) << SimLog();
    // The echo says "124" where "123" was sent, so the next loop is not sent and the count stays
    // at one.
    EXPECT_EQ(Loops(), 1);
    // The limit is hit exactly: nothing at 89 seconds, expiry at 89 + 1 = 90. Moving the test
    // clock runs no alarm by itself, hence the CheckAlarms call after each step.
    CPlatformClock::AdvanceTestTime(89000);
    CTime::GetInstance()->CheckAlarms();
    EXPECT_FALSE(m_Log->Contains("Test:TestExpired"));
    CPlatformClock::AdvanceTestTime(1000);
    CTime::GetInstance()->CheckAlarms();
    EXPECT_TRUE(m_Log->Contains("Test:TestExpired"));
    EXPECT_FALSE(LogSent("Client log:"));
}

TEST_F(TestConductorTest, ValveReauthenticationAndDisconnectEndARunningTest)
{
    // The altered echo keeps the loop test open, so that the valve notice below meets a running
    // test.
    SignOnAndTest(Command(2), R"(, {"when": "TST", "echo": true, "alter": "124"})");
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Received(IPPIPETAG_TST) == 2; })) << SimLog();
    m_Pipe->NotifyValveClosed();
    EXPECT_TRUE(m_Log->Contains("Test:IPPipe valve shut"));
    // Further loop tests, each ended by a notice.
    IPPipeReceivedMessage msg = {};
    msg.m_kind = IPPIPETAG_TST;
    msg.m_msgdata.m_Test.m_command = 2;
    // The notice carries the message's address as a number, and msg lives on this stack frame, so
    // it has to be dealt with within the call. Command 2 can start a test again because the one
    // before was ended; during a test it would be ignored.
    m_Pipe->Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
    m_Pipe->Notify(IPPIPE_NOTIFY_AUTHENTICATED, 1);
    EXPECT_TRUE(m_Log->Contains("Test:IPPipe Authenticated"));
    m_Pipe->Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
    m_Pipe->Notify(IPPIPE_NOTIFY_DISCONNECTED, 0);
    EXPECT_TRUE(m_Log->Contains("Test:IPPipe Disconnected"));
    // Without a test, notices and echoes change nothing.
    unsigned char bytes[] = {'1', '2', '3'};
    CByteArray loop(bytes, 3, true);
    msg.m_msgdata.m_Test.m_command = 0;
    msg.m_msgdata.m_Test.m_loop = &loop;
    m_Pipe->Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
    msg.m_msgdata.m_Test.m_loop = nullptr;
    msg.m_msgdata.m_Test.m_command = 77;
    m_Pipe->Notify(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&msg));
    EXPECT_EQ(Occurrences(SimLog(), "LOG="), 0);
}

TEST_F(TestConductorTest, ThePlumbersLoopbackIsNotTheTesters)
{
    SignOnAndTest("", R"(, {"when": "TST", "echo": true})");
    EXPECT_TRUE(m_Pipe->GetPlumber().PerformConnectionTest());
    ASSERT_TRUE(LoopUntil([&] { return !m_Pipe->GetPlumber().m_Testing; })) << SimLog();
    // The condition never holds and the result is not looked at: the call just gives the loop a
    // chance to run what is due before the test checks that nothing was sent.
    LoopUntil([] { return false; }, 0);
    EXPECT_EQ(Occurrences(SimLog(), "LOG="), 0);
    EXPECT_EQ(Loops(), 0);
}

}  // namespace
