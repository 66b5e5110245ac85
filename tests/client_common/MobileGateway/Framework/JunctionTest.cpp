// The junction between a gateway framework and its pipe, and the gateway
// registry, over the in-process test pipe adapter.
#include <gtest/gtest.h>

#include <stdexcept>

#include "FrameworkFixture.h"
#include "FWLogger.h"
#include "IPPipeImplementor.h"
#include "IPPipeTags.h"
#include "Junction.h"
#include "MGFrameworkLog.h"
#include "MemoryLimit.h"
#include "MobileGateway.h"
#include "PlatformDevice.h"
#include "SimulatorMessages.h"

namespace {

// Above 2147483648, so its top bit is set, as it is in the GIDs that CMGFramework makes.
const char kGIDText[] = "3000000001";

// The framework with its real junction, on the process scheduler.
class JunctionTest : public FrameworkFixture {
protected:
    // The thread pool and the junction store have to exist before the base SetUp, because the
    // framework built there gets a junction that enters itself in that store. m_RealJunction must
    // also be set by then, or the fixture would put its recording junction in place.
    void SetUp() override
    {
        ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
        CJunctionStore::Create();
        m_RealJunction = true;
        FrameworkFixture::SetUp();
        // No recording junction was made, so the tests below do run against CJunction.
        ASSERT_FALSE(FrameworkParts::Junction());
        m_Framework->GetSecurityObject().SetMode(CSecurity::kModeClear);
    }
    // The reverse of SetUp: the framework goes first, while the store and the pool that its
    // junction uses still exist.
    void TearDown() override
    {
        FrameworkFixture::TearDown();
        CJunctionStore::Destroy();
        CQXMProcess::DeleteThreadPool();
    }
    // The local reference ends on return, so the pointer is borrowed from the store and is good
    // only while the store still holds the junction. A test that stops the junction must take a
    // reference of its own first.
    CJunction* Junction()
    {
        CRefPtr<CJunction> junction;
        CJunctionStore::m_Junctions->GetAt(0, junction);
        return junction.Get();
    }
    // Hands one packet to the pipe's observers as a received notice. The packet lives on this
    // stack frame and travels as a number, so its handling must be over when Send returns. The
    // caller keeps ownership of header and bytes.
    void Packet(int kind, CByteArray* header = nullptr, CByteArray* bytes = nullptr, bool flag = true)
    {
        IPPipeReceivedMessage packet;
        memset(&packet, 0, sizeof packet);
        packet.m_kind = kind;
        packet.m_inner = flag;
        packet.m_msgdata.m_Message.m_header = header;
        // The same bytes go into the notification and the test field, so one helper serves both
        // kinds; m_kind tells the receiver which field to read.
        packet.m_msgdata.m_Notification.m_text = bytes;
        packet.m_msgdata.m_Test.m_loop = bytes;
        m_Pipe->Send(IPPIPE_NOTIFY_RECEIVED, reinterpret_cast<unsigned long>(&packet));
    }
    // Lets the simulator's message layer write a system message with a single CLEARGLOBALSESSION
    // status for the GID and returns its header bytes, which the caller owns. With no output line,
    // at(0) throws instead of reading past the end.
    std::unique_ptr<CByteArray> ClearGlobalSessionHeader(const char* gid)
    {
        const std::vector<std::string> lines = RunMsgLayer(
            std::string(R"([{"op": "message", "system": true, "statuses": [{"type": "CLEARGLOBALSESSION", "gid": ")") +
            gid + "\"}]}]");
        EXPECT_EQ(lines.size(), 1u);
        return std::unique_ptr<CByteArray>(Bytes(ParseSimMessage(lines.at(0)).m_Header));
    }
    // Runs pending work until a round reports none. The limit of eight rounds keeps work that
    // posts itself again from hanging the test.
    void RunScheduler()
    {
        for (int i = 0; i < 8 && CQXMProcess::GetThreadPool()->RunPending(); ++i) {
        }
    }
    // Asks the time service about the junction now in the store, so it shows whether CheckMessages
    // left a later check behind.
    bool JunctionAlarm() { return CTime::GetInstance()->HasTimeObserver(Junction(), -1); }
};

// Walks the junction through its states by pipe notices alone: authenticated makes it connected
// and active, valve 2 and 1 switch the activity off and on, and disconnected resets the rest.
TEST_F(JunctionTest, FollowsThePipeWithItsMask)
{
    ASSERT_EQ(CJunctionStore::GetCount(), 1u);
    CJunction* junction = Junction();
    EXPECT_TRUE(m_Pipe->HasObserver(junction));
    EXPECT_EQ(m_Pipe->GetCombinedStateMask() & 0x465, 0x465);
    EXPECT_FALSE(junction->IsConnected());
    m_Pipe->Send(IPPIPE_NOTIFY_AUTHENTICATED, 1);
    EXPECT_TRUE(junction->IsConnected());
    EXPECT_TRUE(junction->IsActive());
    m_Pipe->Send(IPPIPE_NOTIFY_VALVE, 2);
    EXPECT_FALSE(junction->IsActive());
    m_Pipe->Send(IPPIPE_NOTIFY_VALVE, 1);
    EXPECT_TRUE(junction->IsActive());
    // A connect packet whose m_inner is false is what lets messages in without a connection; the
    // disconnect below takes that permission back.
    Packet(IPPIPETAG_CON, nullptr, nullptr, false);
    EXPECT_TRUE(junction->AcceptsUnconnected());
    m_Pipe->Send(IPPIPE_NOTIFY_DISCONNECTED, 0);
    EXPECT_FALSE(junction->IsConnected());
    EXPECT_FALSE(junction->AcceptsUnconnected());
    m_Pipe->Send(IPPIPE_NOTIFY_VALVE, 1);
    EXPECT_FALSE(junction->IsActive()) << "the valve counts only while connected";
}

// Before the pipe is authenticated no gateway message is acted on, even
// after a connect packet that would let them in.
TEST_F(JunctionTest, MessagesBeforeConnectedAreDroppedEvenAfterAClearFlag)
{
    // The dropped message shows in the message dump.
    CFWLogger::SetLoggingLevel(kMGMessageDumpLevel);
    // The clear status needs a global session with this GID to act on; without one the missing
    // events below would prove nothing.
    ASSERT_EQ(ServerStart(kGIDText), 0);
    std::unique_ptr<CByteArray> header = ClearGlobalSessionHeader(kGIDText);
    m_Events.clear();
    Packet(IPPIPETAG_CON, nullptr, nullptr, false);
    Packet(IPPIPETAG_MSG, header.get());
    EXPECT_TRUE(m_FW.Logged("Ignored MG Message (not accepting)"));
    EXPECT_FALSE(HasPrefix("Error"));
    EXPECT_FALSE(HasPrefix("GlobalSessionEnded"));
    // A message packet with a null header is logged and dropped, not followed.
    Packet(IPPIPETAG_MSG, nullptr);
    EXPECT_TRUE(m_Log->Contains("message packet without header bytes ignored"));
    // Once connected the same status is acted on.
    m_Pipe->Send(IPPIPE_NOTIFY_AUTHENTICATED, 0);
    Packet(IPPIPETAG_MSG, header.get());
    // The event carries the code in decimal: 7686 is 0x1E06. The header bytes are the ones dropped
    // before, so the connection alone makes the difference.
    EXPECT_TRUE(Has("Error 3000000001 7686"));
}

// Sends one packet of several kinds and looks for the effect of each in the framework: a push
// sync, a log line, and the end of a connection test.
TEST_F(JunctionTest, PacketKindsReachTheirOperations)
{
    // The text between the opening marker and its mirror image is what counts: here "go" is cut
    // out and handed on as the push sync.
    std::string nfy = "SYNCLOGC:)go(:CGOLCNYS";
    std::unique_ptr<CByteArray> bytes(Bytes(nfy));
    Packet(IPPIPETAG_NFY, nullptr, bytes.get());
    EXPECT_TRUE(Has("AddPushSync go"));
    CFWLogger::SetLoggingLevel(2);
    Packet(IPPIPETAG_RCN);
    EXPECT_TRUE(m_FW.Logged("reconnect notice from the pipe"));
    CMGString<char> gid(kGIDText);
    m_Framework->BeginConnectionTest(&gid);
    ASSERT_EQ(m_Framework->GetState()->GetState(), CMGFrameworkState::STATE_TESTRECEIVE);
    // The test loopback is "yt?", three bytes. Two matching bytes must leave the framework waiting
    // in its test state.
    std::unique_ptr<CByteArray> partial(Bytes("yt"));
    Packet(IPPIPETAG_TST, nullptr, partial.get());
    EXPECT_EQ(m_Framework->GetState()->GetState(), CMGFrameworkState::STATE_TESTRECEIVE) << "two bytes do not count";
    // A comparison of the first three bytes is enough; "more" after them does not spoil the
    // answer.
    std::unique_ptr<CByteArray> loop(Bytes("yt?more"));
    Packet(IPPIPETAG_TST, nullptr, loop.get());
    EXPECT_EQ(m_Framework->GetState()->GetState(), CMGFrameworkState::STATE_SENDRECEIVE);
    EXPECT_TRUE(m_FW.Logged("FailedConnectionTest"));
    // An unknown kind has no expectation of its own: the test passes if the call simply returns.
    Packet(99);
}

// Compares the two outcomes of a check that sends nothing: with an empty queue no alarm is left,
// while a message waiting for its acknowledgement needs one, or nobody would look at it again.
TEST_F(JunctionTest, CheckWithNothingLeavesNoAlarmAndAResendWaitSetsOne)
{
    m_Pipe->Send(IPPIPE_NOTIFY_AUTHENTICATED, 0);
    m_Framework->NotifyOutbound();
    EXPECT_EQ(Junction()->CheckMessages(), 0);
    EXPECT_FALSE(JunctionAlarm());
    CMGGlobalSessionCoupler* gs = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(gs, REASON_MANUAL), 0);
    CMGSessionCoupler* session = nullptr;
    ASSERT_EQ(gs->StartSession(&m_PlugIn, session), 0);
    CMGOutputStream* stream = nullptr;
    ASSERT_EQ(session->StartOutputStream(stream, 0, false), 0);
    ASSERT_EQ(stream->Write("req", 3), 0);
    // Ending the stream makes the request complete; the scheduler run that follows lets the
    // junction send it, which gives the single SendMessage event.
    ASSERT_EQ(session->EndOutputStream(stream), 0);
    RunScheduler();
    EXPECT_EQ(Count("Pipe SendMessage"), 1);
    // Sent once and waiting for its acknowledgement: the next check finds
    // it not yet due and keeps an alarm for it.
    m_Framework->NotifyOutbound();
    EXPECT_EQ(Junction()->CheckMessages(), 0);
    EXPECT_TRUE(JunctionAlarm());
    m_Framework->EndGlobalSession(gs, false);
}

// A message leaves the system queue only after the pipe has taken it. The first check returns the
// pipe's 0x0A01 and the count stays 1; the second, through the store, succeeds and empties both
// the queue and the pending statuses.
TEST_F(JunctionTest, FailedSendKeepsTheSystemMessage)
{
    m_Pipe->Send(IPPIPE_NOTIFY_AUTHENTICATED, 0);
    CMGString<char> gid(kGIDText);
    m_Framework->SendClearSession(&gid, kService, 2);
    m_Pipe->m_Results["SendMessage"] = 0x0A01;
    EXPECT_EQ(Junction()->CheckMessages(), 0x0A01);
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 1u);
    m_Pipe->m_Results["SendMessage"] = 0;
    EXPECT_EQ(CJunctionStore::CheckAll(), 0);
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 0u);
    EXPECT_EQ(m_Framework->GetPendingStatuses().GetCount(), 0u);
}

TEST_F(JunctionTest, StoppedJunctionDoesNoWork)
{
    m_Pipe->Send(IPPIPE_NOTIFY_AUTHENTICATED, 0);
    // Stop takes the junction out of the store, so this reference is what keeps it alive for the
    // calls after it.
    CRefPtr<CJunction> junction = Junction();
    CJunctionStore::PokeAll();
    EXPECT_EQ(junction->GetFlags()[CJunction::WORK_CHECKMESSAGES], 1);
    junction->Stop();
    EXPECT_EQ(CJunctionStore::GetCount(), 0u);
    // Work already posted may still arrive after Stop. DoWork is therefore called with a set flag,
    // and must neither send nor leave the junction's own flag at 1.
    uint8_t flag = 1;
    junction->DoWork(&flag);
    // A request after Stop must not set the flag again, which is why it reads 0 below although
    // PokeAll had made it 1.
    junction->RequestCheckMessages();
    EXPECT_EQ(junction->GetFlags()[CJunction::WORK_CHECKMESSAGES], 0);
    EXPECT_FALSE(m_Pipe->HasObserver(junction.Get()));
    EXPECT_FALSE(HasPrefix("Pipe SendMessage"));
}

// The junction is the last guard before the main loop.
TEST_F(JunctionTest, ThrowingFrameworkIsCaughtAndLogged)
{
    // The client's global session is active first, so the server's has to wait. Ending the
    // client's makes room, and the waiting one is then offered to the daemon inside the scheduler
    // run, where the callback throws.
    CMGGlobalSessionCoupler* client = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(client, REASON_MANUAL), 0);
    ASSERT_EQ(ServerStart(kGIDText), 0);
    ASSERT_EQ(m_Framework->EndGlobalSession(client, false), 0);
    Pump();
    m_FW.m_OnAccept = [](CMGGlobalSessionCoupler*) { throw std::runtime_error("daemon failure"); };
    Junction()->RequestActivateGlobalSessions();
    // An exception that got past the junction would come out of this call and fail the test.
    RunScheduler();
    EXPECT_TRUE(m_Log->Contains("Junction: activation threw: daemon failure"));
}

// The registry.

class RegistryTest : public LoggedTest {
protected:
    // The maker has to be set before a framework is registered, since registering initializes it
    // and asks for its pipe. No junction maker is set, so the junctions counted in CJunctionStore
    // are the gateway's own.
    void SetUp() override
    {
        LoggedTest::SetUp();
        ASSERT_TRUE(MakeDaemonHome());
        FrameworkParts::EventList() = &m_Events;
        CMGFramework::SetPipeAdapterMaker(&FrameworkParts::MakePipe);
        ASSERT_EQ(CMobileGateway::Start(), 0);
    }
    void TearDown() override
    {
        // Comes before the pipe and its maker are taken away, since a framework still registered
        // is terminated here. It also runs after tests that stopped the gateway themselves, so a
        // second Stop must do no harm.
        CMobileGateway::Stop();
        FrameworkParts::Pipe() = nullptr;
        CMGFramework::SetPipeAdapterMaker(nullptr);
        LoggedTest::TearDown();
    }

    // Declared before the two recording frameworks because they are built from it, and members are
    // constructed in the order of their declaration.
    Events m_Events;
    RecordingFW m_First{m_Events};
    RecordingFW m_Second{m_Events};
};

// Registration is refused for a known daemon framework, whatever its URL, and for a URL already in
// use. An unset URL counts as a value too, so two frameworks without one collide.
TEST_F(RegistryTest, OneFrameworkPerDaemonFrameworkAndURL)
{
    ASSERT_NE(CMobileGateway::GetInstance(), nullptr);
    EXPECT_EQ(CJunctionStore::GetCount(), 0u);
    EXPECT_EQ(CMobileGateway::RegisterFramework(&m_First), 0);
    EXPECT_NE(m_First.m_Coupler, nullptr);
    EXPECT_EQ(CJunctionStore::GetCount(), 1u);
    EXPECT_EQ(CMobileGateway::RegisterFramework(&m_Second), MG2_URLALREADYREGISTERED) << "both URLs unset";
    CMGString<char> url("http://other/");
    m_First.m_Settings.SetSetting(CMGFramework::kURLSetting, &url);
    EXPECT_EQ(CMobileGateway::RegisterFramework(&m_First), MG2_FWALREADYREGISTERED);
    EXPECT_EQ(CMobileGateway::GetInstance()->GetStore().GetCount(), 1u);
    m_Second.m_Settings.SetSetting(CMGFramework::kURLSetting, &url);
    EXPECT_EQ(CMobileGateway::RegisterFramework(&m_Second), 0) << "the first keeps its unset URL";
    EXPECT_EQ(CMobileGateway::UnregisterFramework(&m_First), 0);
    EXPECT_EQ(m_First.m_Coupler, nullptr);
    EXPECT_EQ(CMobileGateway::UnregisterFramework(&m_First), 0) << "no longer known";
    EXPECT_EQ(CMobileGateway::GetInstance()->GetStore().GetCount(), 1u);
    EXPECT_EQ(CMobileGateway::UnregisterFramework(&m_Second), 0);
    EXPECT_EQ(CJunctionStore::GetCount(), 0u);
}

TEST_F(RegistryTest, FailedInitializeIsNotKept)
{
    // A maker that yields no adapter makes Initialize fail. The registry must then undo its work:
    // no entry, no coupler at the daemon, and no observer left on the settings.
    CMGFramework::SetPipeAdapterMaker([](int, CMGFramework&) -> CPipeAdapter* { return nullptr; });
    EXPECT_NE(CMobileGateway::RegisterFramework(&m_First), 0);
    EXPECT_EQ(CMobileGateway::GetInstance()->GetStore().GetCount(), 0u);
    EXPECT_EQ(m_First.m_Coupler, nullptr);
    EXPECT_FALSE(m_First.m_Settings.GetObserverCount() > 0);
}

// The daemon reaches the registry through its core interface; the
// queues see the device's memory limit while the gateway runs.
TEST_F(RegistryTest, ServiceRegistersThroughTheCoreInterface)
{
    CMobileGatewayCore& core = CMobileGatewayService::Get();
    EXPECT_EQ(CMemoryLimit::Get(), static_cast<uint32_t>(CPlatformDevice::GetMemoryLimit()));
    EXPECT_NE(CMemoryLimit::Get(), 0u);
    ASSERT_EQ(core.RegisterFramework(m_First), 0);
    EXPECT_NE(m_First.m_Coupler, nullptr);
    EXPECT_EQ(core.RegisterFramework(m_First), MG2_FWALREADYREGISTERED);
    EXPECT_EQ(core.UnregisterFramework(m_First), 0);
    EXPECT_EQ(m_First.m_Coupler, nullptr);
    EXPECT_EQ(core.UnregisterFramework(m_First), 0) << "an unknown framework";
    // Stop also takes the memory limit back to 0, and a later Start has to bring up a new
    // instance.
    core.Stop();
    EXPECT_EQ(CMobileGateway::GetInstance(), nullptr);
    EXPECT_EQ(CMemoryLimit::Get(), 0u);
    ASSERT_EQ(core.Start(), 0);
    EXPECT_NE(CMobileGateway::GetInstance(), nullptr);
}

// Stop with a framework still registered terminates it: nothing leaks.
TEST_F(RegistryTest, StopTerminatesWhatIsStillRegistered)
{
    ASSERT_EQ(CMobileGateway::RegisterFramework(&m_First), 0);
    EXPECT_EQ(CMobileGateway::Stop(), 0);
    EXPECT_EQ(CMobileGateway::GetInstance(), nullptr);
    EXPECT_EQ(m_First.m_Coupler, nullptr);
    EXPECT_TRUE(m_Log->Contains("framework still registered at stop, terminated"));
    EXPECT_EQ(CMobileGateway::Stop(), 0) << "without a start";
    // Without an instance the two calls differ: registering fails with a null pointer code, while
    // unregistering succeeds because there is nothing to take out.
    EXPECT_EQ(CMobileGateway::RegisterFramework(&m_First), SYSTEM_NULLPOINTER);
    EXPECT_EQ(CMobileGateway::UnregisterFramework(&m_First), 0);
    ASSERT_EQ(CMobileGateway::Start(), 0);
}


// The gateway stops while a global session's expiry alarm is set, and the
// time service goes away before or after it, with the alarm due or not: no
// step reads what an earlier one freed (the sanitizer watches), and no
// alarm of the gateway outlives its stop.
enum class StopOrder { GatewayThenTime, GatewayThenDueAlarmThenTime, TimeThenGateway };

class GatewayStopTest : public RegistryTest, public testing::WithParamInterface<StopOrder> {
protected:
    // The clock is fixed before the time service is created and the gateway comes last, so its
    // alarms are set in the service that the test later destroys.
    void SetUp() override
    {
        PLATFORMTIME start = {1700000000u, 0};
        CPlatformClock::SetTestTime(start);
        ASSERT_EQ(CTime::CreateInstance(), 0);
        RegistryTest::SetUp();
    }
    void TearDown() override
    {
        // The test body has destroyed the time service already, whichever order it ran; this
        // second call must find nothing to do.
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        RegistryTest::TearDown();
    }
};

TEST_P(GatewayStopTest, AGlobalSessionsAlarmDoesNotOutliveTheGateway)
{
    ASSERT_EQ(CMobileGateway::RegisterFramework(&m_First), 0);
    ASSERT_NE(m_First.m_Coupler, nullptr);
    CMGGlobalSessionCoupler* gs = nullptr;
    ASSERT_EQ(m_First.m_Coupler->StartGlobalSession(gs, REASON_MANUAL), 0);
    ASSERT_NE(gs, nullptr);
    // Confirms the starting point: the alarm, with id 1, is set. Without it the three orders below
    // would pass without testing anything.
    ASSERT_TRUE(CTime::GetInstance()->HasTimeObserver(static_cast<CMGGlobalSession*>(gs), 1));
    switch (GetParam()) {
    case StopOrder::GatewayThenTime:
        EXPECT_EQ(CMobileGateway::Stop(), 0);
        EXPECT_EQ(CTime::GetInstance()->GetObserverCount(), 0u);
        CTime::DestroyInstance();
        break;
    case StopOrder::GatewayThenDueAlarmThenTime:
        EXPECT_EQ(CMobileGateway::Stop(), 0);
        // Moves the clock 301 seconds on, given in milliseconds, so that an alarm left behind
        // would be due in CheckAlarms and call an object already freed.
        CPlatformClock::AdvanceTestTime(301 * 1000);
        CTime::GetInstance()->CheckAlarms();
        EXPECT_EQ(CTime::GetInstance()->GetObserverCount(), 0u);
        CTime::DestroyInstance();
        break;
    case StopOrder::TimeThenGateway:
        // Here the gateway takes its alarms back when there is no time service any more, and Stop
        // must still return 0.
        CTime::DestroyInstance();
        EXPECT_EQ(CMobileGateway::Stop(), 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, GatewayStopTest,
                         testing::Values(StopOrder::GatewayThenTime, StopOrder::GatewayThenDueAlarmThenTime,
                                         StopOrder::TimeThenGateway));

}  // namespace
