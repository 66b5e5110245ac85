// The whole gateway (registry, framework, junction, the real IP pipe and
// transport) against the gateway simulator's message layer on 127.0.0.1:
// a plug-in's request stream goes out, the simulator reads it and answers
// with a reply stream that ends the session.
#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "DeploymentValues.h"
#include "FrameworkFixture.h"
#include "IPPipeCredentialsHandler.h"
#include "LoopbackGateway.h"
#include "Junction.h"
#include "MobileGateway.h"
#include "PeerProcess.h"
#include "PlatformDataConnection.h"
#include "QXMPlatformProcess.h"
#include "ThreadPool.h"
#include "Transport.h"

namespace {

// 1026 in decimal, the key under which the scenarios name their handler for this service.
constexpr MGServiceID kService = 0x0402;
constexpr int32_t kDeflate = 1;

// A daemon framework whose pipe has its system settings.
class WireFW : public RecordingFW {
public:
    explicit WireFW(Events& events) : RecordingFW(events) {}
    CSettingsInterface* GetSystemSettings() override { return &m_System; }

    CTestSettings m_System;
};

// Writes one request in a session of its own and keeps what comes back.
class WirePlugIn : public CFWPlugInInterface {
public:
    MGServiceID GetServiceID() override { return kService; }
    void SetMGPlugInCoupler(CMGPlugInCoupler*) override {}
    DSRETURN StartSession(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { return 0; }
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { m_Ended = true; }
    DSRESULT Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream* stream, bool) override
    {
        unsigned char buffer[16384];
        long got = 0;
        // Reads until an error or an empty read; bytes of a further reply would be appended to the
        // earlier ones.
        while (stream->Read(buffer, sizeof buffer, &got) == 0 && got > 0)
            m_Reply.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
        // Raised after the stream is drained, so a test that waits for m_Replies finds the whole
        // reply in m_Reply.
        ++m_Replies;
        return 0;
    }
    DSRESULT SessionError(CMGGlobalSessionCoupler*, CMGSessionCoupler*, DSRETURN reason) override
    {
        m_Errors.push_back(reason);
        return 0;
    }

    std::string m_Reply;
    int m_Replies = 0;
    bool m_Ended = false;
    std::vector<DSRETURN> m_Errors;
};

// Bytes that deflate somewhat but not to nothing.
std::string Request(size_t size)
{
    std::string bytes(size, '\0');
    // A fixed nonzero start makes the same bytes on every run; from zero the shifts and XORs would
    // yield zero for ever.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Sixteen letters, 'a' to 'p', carry four bits in each eight-bit character, so deflate can
        // save about half and hardly more.
        bytes[i] = static_cast<char>('a' + (x % 16));
    }
    return bytes;
}

// Gives the simulator's answers to CON and AUTH as two JSON objects joined by a comma, without the
// brackets that Start puts round them. Mode 0 answers with plain packets; the other modes share
// one "secure" form with the key file and differ in the security setting alone.
std::string SignOn(uint32_t mode)
{
    if (mode == 0)
        return R"({"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
                  {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0"}}]})";
    std::string keyFile = CORVANE_GATEWAY_KEY;
    return R"({"when": "CON", "secure": {"kind": "CON", "status": "0", "key_file": ")" + keyFile +
           R"("}}, {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", "key_file": ")" +
           keyFile + R"(", "passphrase": ")" + kMessageLayerPassPhrase + "\"}}";
}

// The security setting's value for each message-security mode.
uint32_t ModeSetting(uint32_t mode) { return mode == 2 ? 3u : mode; }

// The TEST_P case runs once per security mode. The TEST_F cases have no parameter, so they must
// not call GetParam and pass mode 0 to Start themselves.
class GatewayWireTest : public LoggedTest, public testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        ASSERT_TRUE(MakeDaemonHome());
        ASSERT_NO_FATAL_FAILURE(StartLoopbackGateway());
        // The process id keeps test processes that run side by side from sharing a log or scenario
        // file.
        m_LogPath = ::testing::TempDir() + "wire_" + std::to_string(getpid()) + "_log.json";
        m_ScenarioPath = ::testing::TempDir() + "wire_" + std::to_string(getpid()) + "_scenario.json";
    }

    void TearDown() override
    {
        // Runs after a test that stopped early and also after one that has unregistered already,
        // so the result is not checked. The framework goes first, while its peer is still there,
        // and the files go last, once the simulator that uses them has stopped.
        CMobileGateway::UnregisterFramework(&m_FW);
        StopLoopbackGateway();
        m_Sim.Stop();
        unlink(m_LogPath.c_str());
        unlink(m_ScenarioPath.c_str());
        LoggedTest::TearDown();
    }

    // Starts the simulator and registers a daemon framework pointed at it.
    void Start(uint32_t mode, const std::string& messageLayer, const std::string& script = "[]")
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the simulator is started on it.
        std::ofstream(m_ScenarioPath) << R"({"answers": [)" + SignOn(mode) + R"(], "message_layer": )" +
                                             messageLayer + R"(, "script": )" + script + "}";
        // The time limit lets the simulator end by itself if this process dies before TearDown.
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "serve", "--scenario", m_ScenarioPath, "--log",
                                 m_LogPath, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Sim.ReadyLine();
        size_t at = ready.find("\"port\": ");
        // The searched text is 8 characters long, so the number starts at at + 8, and atoi stops
        // at the first character that is not a digit.
        ASSERT_NE(at, std::string::npos) << ready;
        CMGString<char> url(("tcp://127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8))).c_str());
        m_FW.m_Settings.SetSetting(CMGFramework::kURLSetting, &url);
        // Modes 0 and 1 are their own setting values; mode 2 is stored as 3.
        m_FW.m_Settings.SetSetting(CSecurity::kModeSetting, ModeSetting(mode));
        SetText(CIPPipeCredentialsHandler::kUserNameSetting, "alice");
        SetText(CIPPipeCredentialsHandler::kPasswordSetting, "secret");
        m_FW.m_System.SetSetting(0x1000001, 5u);
        m_FW.m_System.SetSetting(0x1000002, 5u);
        m_FW.m_System.SetSetting(0x1000003, 5u);
        CFWLogger::SetLoggingLevel(3);
        // Settings come before this call, so the framework finds them when it starts. The call
        // must also hand over the coupler through SetFWCoupler, which the next check confirms.
        ASSERT_EQ(CMobileGateway::RegisterFramework(&m_FW), 0);
        ASSERT_NE(m_FW.m_Coupler, nullptr);
        ASSERT_EQ(m_FW.m_Coupler->RegisterPlugIn(m_PlugIn), 0);
    }

    void SetText(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        // The string is destroyed when SetText returns, so the settings object must not hold on to
        // this pointer.
        m_FW.m_Settings.SetSetting(id, &value);
    }

    // Turns the main loop by hand until done holds or the time is up, and returns what done says
    // at the end. Tests also use it the other way round, with a condition that should stay false,
    // to give an unwanted event time to show. The deadline is on the monotonic clock, so it runs
    // on while the test clock stands still.
    bool LoopUntil(const std::function<bool()>& done, int seconds = kOutcomeDeadlineMs / 1000)
    {
        gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            CQXMPlatformProcess::Pump(0, false);
            // Sleeps just when no event asks for processing: a large transfer is not slowed down,
            // and an idle wait does not keep the processor busy.
            if (!CQXMEvent::TakeNeedsProcessing())
                g_usleep(1000);
        }
        return done();
    }

    // The event stays in the list, so this remains true after a later disconnect.
    bool Connected() { return std::find(m_Events.begin(), m_Events.end(), "ServerConnected") != m_Events.end(); }

    // What the gateway logged, for a failure's message.
    std::string DeviceLog()
    {
        std::string text;
        for (const std::string& line : Texts())
            text += line + "\n";
        for (const std::string& line : m_FW.m_Log)
            text += line + "\n";
        return text;
    }

    static int Occurrences(const std::string& text, const std::string& what)
    {
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches count: "aaa"
        // holds "aa" twice.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string SimLog()
    {
        // The file is read afresh on each call, so the result grows as the simulator writes; a
        // file that does not exist yet gives an empty string.
        std::ifstream in(m_LogPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Opens a global session and a session and writes the request into it.
    void Send(const std::string& request, CMGGlobalSessionCoupler*& gs)
    {
        // ASSERT macros need a function that returns void, so the new global session goes back
        // through gs.
        ASSERT_EQ(m_FW.m_Coupler->StartPersistentConnection(CONNECTMODE_STD), 0);
        // Streams are enciphered as they are written: the keys come first.
        ASSERT_TRUE(LoopUntil([&] { return Connected(); })) << SimLog();
        ASSERT_EQ(m_FW.m_Coupler->StartGlobalSession(gs, REASON_MANUAL), 0);
        ASSERT_NE(gs, nullptr);
        CMGSessionCoupler* session = nullptr;
        ASSERT_EQ(gs->StartSession(&m_PlugIn, session), 0);
        CMGOutputStream* stream = nullptr;
        // The stream is asked for with deflate, which is why Request makes bytes that can be
        // compressed.
        ASSERT_EQ(session->StartOutputStream(stream, kDeflate, false), 0);
        ASSERT_EQ(stream->Write(request.data(), static_cast<long>(request.size())), 0);
        ASSERT_EQ(session->EndOutputStream(stream), 0);
    }

    Events m_Events;
    WireFW m_FW{m_Events};
    WirePlugIn m_PlugIn;
    PeerProcess m_Sim;
    std::string m_LogPath;
    std::string m_ScenarioPath;
};

TEST_P(GatewayWireTest, OneMebibyteRequestAndItsReplyCrossTheWire)
{
    Start(GetParam(), R"({"handlers": {"1026": "echo"}})");
    const std::string request = Request(1 << 20);
    CMGGlobalSessionCoupler* gs = nullptr;
    Send(request, gs);
    ASSERT_TRUE(LoopUntil([&] { return m_PlugIn.m_Replies > 0; })) << SimLog() << DeviceLog();
    EXPECT_EQ(m_PlugIn.m_Reply.size(), request.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of a mebibyte.
    EXPECT_TRUE(m_PlugIn.m_Reply == request);
    const std::string log = SimLog();
    // 1048576 is 1 << 20, the size before deflating, so the simulator must have unpacked the whole
    // request.
    EXPECT_NE(log.find("\"bytes\": 1048576"), std::string::npos) << log;
    EXPECT_EQ(log.find("message layer:"), std::string::npos) << log;
    EXPECT_TRUE(m_PlugIn.m_Errors.empty());
    m_FW.m_Coupler->EndGlobalSession(gs, false);
    LoopUntil([&] { return false; }, 0);
    // The plug-in leaves while the framework and its coupler are still registered.
    m_FW.m_Coupler->UnregisterPlugIn(m_PlugIn);
    EXPECT_EQ(CMobileGateway::UnregisterFramework(&m_FW), 0);
}

// An acknowledgement the gateway holds back: the message goes once more
// when its resend time has passed on the test clock, and not again once
// the second copy is acknowledged.
TEST_F(GatewayWireTest, HeldBackAcknowledgementMakesOneResend)
{
    PLATFORMTIME start = {1700000000u, 0};
    // Set before Start, so the framework never sees the real time and the jumps below count from a
    // known point.
    CPlatformClock::SetTestTime(start);
    Start(0, R"({"handlers": {"1026": "echo"}, "hold_acks": 1})");
    CMGGlobalSessionCoupler* gs = nullptr;
    Send("request", gs);
    ASSERT_TRUE(LoopUntil([&] { return m_PlugIn.m_Replies > 0; })) << SimLog() << DeviceLog();
    EXPECT_EQ(m_PlugIn.m_Reply, "request");
    // Picks out the request's log entries by their flags value and reads the log again at every
    // call.
    auto copies = [&] { return Occurrences(SimLog(), "\"flags\": 125"); };
    EXPECT_EQ(copies(), 1);
    // The two jumps bracket the resend time: after 39 seconds no second copy may appear, after 39
    // + 2 = 41 seconds one must.
    CPlatformClock::AdvanceTestTime(39 * 1000);
    // Runs the junction's check at once after the jump, without waiting for a timer.
    CJunctionStore::CheckAll();
    // Waits up to one real second for a copy that should not come, and stops early if it does.
    LoopUntil([&] { return copies() > 1; }, 1);
    EXPECT_EQ(copies(), 1) << "not yet due";
    CPlatformClock::AdvanceTestTime(2 * 1000);
    CJunctionStore::CheckAll();
    EXPECT_TRUE(LoopUntil([&] { return copies() == 2; })) << SimLog();
    // Another 41 seconds, as long as the whole wait before the first resend, so a copy still
    // unacknowledged would have time to fall due again.
    CPlatformClock::AdvanceTestTime(41 * 1000);
    CJunctionStore::CheckAll();
    LoopUntil([&] { return copies() > 2; }, 1);
    EXPECT_EQ(copies(), 2) << "acknowledged the second time";
    EXPECT_EQ(m_PlugIn.m_Replies, 1) << "the resend is handled once";
    m_FW.m_Coupler->EndGlobalSession(gs, false);
    // The test time is shared by the whole process and would otherwise carry over into the next
    // test.
    CPlatformClock::ClearTestTime();
}

// A notification the gateway pushes once the pipe is up reaches the daemon
// framework's push-command hand-over.
TEST_F(GatewayWireTest, NotificationReachesThePushHandOver)
{
    // The simulator waits for what it expects, pauses 0.2 seconds and then pushes. The framework
    // should hand over just the text between the two SYNCLOGC markers, which is "sync now".
    Start(0, R"({"handlers": {}})",
          R"([{"expect": 2}, {"sleep": 0.2},
              {"send": [{"packet": {"kind": "NFY", "text": "push SYNCLOGC:)sync now(:CGOLCNYS"}}]}])");
    ASSERT_EQ(m_FW.m_Coupler->StartPersistentConnection(CONNECTMODE_STD), 0);
    EXPECT_TRUE(LoopUntil([&] {
        return std::find(m_Events.begin(), m_Events.end(), "AddPushSync sync now") != m_Events.end();
    })) << SimLog() << DeviceLog();
}

// Applies to the TEST_P case and ends its names in mode0, mode1 or mode2.
INSTANTIATE_TEST_SUITE_P(SecurityModes, GatewayWireTest, testing::Values(0u, 1u, 2u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "mode" + std::to_string(info.param);
                         });

}  // namespace
