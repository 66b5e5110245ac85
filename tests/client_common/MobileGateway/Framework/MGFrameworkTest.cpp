/*
 * Drives a framework between a recording daemon, plug-in, pipe and junction, and checks return
 * codes, stores, logs and the calls that reach those parts. The parts write into one shared event
 * list, so its order shows the order of calls across them; many tests clear it just before the
 * step they judge. Global sessions start from the client or from an inbound message, and Pump then
 * delivers what is queued. That step matters because an ended global session stays in the main
 * store until its end is delivered. Timers are fired by hand, against a clock the tests set.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include "AllocationWatch.h"
#include "FrameworkFixture.h"
#include "PlatformRandom.h"
#include "StringPair.h"

namespace {

const char* const kPython = CORVANE_PYTHON;

// Runs the script through the shell and returns its standard output. The script stands in single
// quotes, so it must not contain one itself; double quotes and line breaks are fine. The exit
// status is dropped: a failure shows as an empty or different result.
std::string RunPython(const std::string& script)
{
    std::string command = std::string(kPython) + " -c '" + script + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string out;
    char buffer[256];
    // A turn reads at most 255 characters, so a long line, such as the hex text of the compression
    // test, is put together from several pieces.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    // Python's print ends its output with a line break, which would spoil the comparison.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Life cycle.

TEST(MGFrameworkLifeCycle, ConstructionInitializeTerminateAndDestruction)
{
    Events events;
    RecordingFW fw(events);
    // The value is 7, not 1, to show that the setting counts as true without being exactly 1.
    fw.m_Settings.SetSetting(CMGFramework::kSimultaneousSetting, 7u);
    CMGString<char> url("http://gw.example/");
    fw.m_Settings.SetSetting(CMGFramework::kURLSetting, &url);
    ASSERT_TRUE(MakeDaemonHome());
    FrameworkParts::EventList() = &events;
    CMGFramework::SetPipeAdapterMaker(&FrameworkParts::MakePipe);
    CMGFramework::SetJunctionMaker(&FrameworkParts::MakeJunction);
    {
        // The settings must be in place by now: the constructor reads them, as the checks before
        // Initialize show, and hands the framework to the daemon as its coupler.
        CRefPtr<CMGFramework> framework = new CMGFramework(fw);
        EXPECT_TRUE(framework->CanAcceptSimultaneousGlobalSessions());
        EXPECT_EQ(Text(framework->GetURL()), "http://gw.example/");
        EXPECT_EQ(fw.m_Coupler, framework.Get());
        EXPECT_EQ(framework->GetState()->GetState(), CMGFrameworkState::STATE_SENDRECEIVE);
        EXPECT_EQ(framework->Initialize(0), 0);
        // The pipe is made before the junction that is to use it. The 0 is the adapter number
        // passed to Initialize.
        EXPECT_EQ(events, (Events{"SetFWCoupler", "MakePipe 0", "MakeJunction"}));
        EXPECT_TRUE(fw.m_Settings.HasObserver(framework.Get()));
        EXPECT_EQ(FrameworkParts::Pipe()->GetCombinedStateMask(), 0xFFF);
        // The queue's name is "SL_FW" followed by the framework's address in decimal, so two
        // living frameworks cannot share one. An object at 0x1000 would give SL_FW4096.
        const std::string queue = Text(&framework->GetSystemOutbound()->GetName());
        EXPECT_EQ(queue.rfind("SL_FW", 0), 0u);
        EXPECT_EQ(queue.substr(5), std::to_string(reinterpret_cast<uintptr_t>(framework.Get())));
        events.clear();
        EXPECT_EQ(framework->Terminate(), 0);
        // The junction stops first, so it no longer works on the pipe when that is terminated.
        EXPECT_EQ(events, (Events{"Junction Stop", "Pipe Terminate"}));
        EXPECT_FALSE(fw.m_Settings.HasObserver(framework.Get()));
        EXPECT_EQ(FrameworkParts::Pipe()->GetObserverCount(), 0u);
        events.clear();
    }
    // The block above dropped the last reference, and the destructor took the coupler back from
    // the daemon, which outlives the framework here.
    EXPECT_EQ(events, (Events{"SetFWCoupler none"}));
    EXPECT_EQ(fw.m_Coupler, nullptr);
    // These parts and makers are static and shared by the tests of this program, so they are reset
    // for the next one.
    FrameworkParts::Pipe() = nullptr;
    FrameworkParts::Junction() = nullptr;
    CMGFramework::SetPipeAdapterMaker(nullptr);
    CMGFramework::SetJunctionMaker(nullptr);
}

// No pipe maker is set, so adapter 99 goes to the factory, which has none. Afterwards the
// framework has no pipe: starts and reconnects must return an error and leave the coupler null,
// and Terminate must still succeed.
TEST(MGFrameworkLifeCycle, InitializeWithoutAPipeAdapterFailsAndNothingAsserts)
{
    Events events;
    RecordingFW fw(events);
    CRefPtr<CMGFramework> framework = new CMGFramework(fw);
    EXPECT_FALSE(framework->CanAcceptSimultaneousGlobalSessions());
    EXPECT_EQ(framework->GetURL(), nullptr);
    EXPECT_NE(framework->Initialize(99), 0) << "the factory knows no such adapter";
    CMGGlobalSessionCoupler* coupler = nullptr;
    EXPECT_NE(framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    EXPECT_EQ(coupler, nullptr);
    EXPECT_NE(framework->StartPersistentConnection(CONNECTMODE_STD), 0);
    EXPECT_NE(framework->ReconnectPersistentConnection(true), 0);
    EXPECT_EQ(framework->Terminate(), 0);
}

// GIDs.

// Inbound chunks, deflated by Python's zlib, inflated by the compression the
// framework offers its sessions: each in a block near its own size, never
// in one past the allocator's mapping threshold (128 KiB, where every block
// is mapped and unmapped again). 32 KiB is the gateway's usual chunk.
TEST(MGFrameworkCompression, AChunkInflatesIntoABlockOfItsOwnSize)
{
    // Round trip for four sizes: Python deflates a known pattern, the framework inflates it, and
    // the allocation watch notes the largest block asked for meanwhile.
    Events events;
    RecordingFW fw(events);
    ASSERT_TRUE(MakeDaemonHome());
    CRefPtr<CMGFramework> framework = new CMGFramework(fw);
    for (long size : {100L, 20000L, 32768L, 60000L}) {
        // The bytes follow i * 7 % 251, which the loop below computes again for comparison. They
        // come as hex text because RunPython reads text and would cut a zero byte or a trailing
        // line break.
        const std::string body = RunPython("import sys, zlib; n = " + std::to_string(size) +
                                           "; sys.stdout.write(zlib.compress(bytes(i * 7 % 251 for i in range(n)))"
                                           ".hex())");
        ASSERT_FALSE(body.empty()) << size;
        // Two hex digits make one byte, so the array is half as long as the text.
        CByteArray deflated(static_cast<long>(body.size() / 2));
        for (size_t i = 0; i < body.size() / 2; ++i)
            deflated.SetAt(static_cast<long>(i), static_cast<unsigned char>(std::stoi(body.substr(2 * i, 2), nullptr, 16)));
        CByteArray* inflated = nullptr;
        size_t largest = 0;
        {
            // The inner block keeps the watch to the one Decompress call, so allocations of the
            // test itself do not count. The largest size is read while the watch still exists.
            AllocationWatch watch;
            ASSERT_EQ(framework->GetCompression()->Decompress(&deflated, inflated), 0) << size;
            largest = AllocationWatch::Largest();
        }
        ASSERT_NE(inflated, nullptr);
        ASSERT_EQ(inflated->GetLength(), size);
        for (long i = 0; i < size; ++i)
            ASSERT_EQ(inflated->GetAt(i), static_cast<unsigned char>(i * 7 % 251)) << size << " at " << i;
        // The buffer goes back to the compression object that made it; the test does not delete
        // it.
        framework->GetCompression()->FreeDecompressed(inflated);
        EXPECT_LT(largest, 128u * 1024) << size;
    }
}

// Fixes everything that goes into a GID (time zone, clock and random seed) and compares the result
// with the same sum made in Python from the C library's own generator.
TEST(MGFrameworkGID, LayoutMatchesAPythonModelOfTheCLibraryGenerator)
{
    // The hour in the GID is taken from local time, so the zone has to be fixed before the GID is
    // made.
    setenv("TZ", "UTC", 1);
    tzset();
    // 13:45:30 UTC on a day in 2023.
    PLATFORMTIME at = {1700142330, 0};
    CPlatformClock::SetTestTime(at);
    // Seeds the generator and uses up one number, which is why the model calls rand once for
    // nothing before it takes the number for the GID.
    CPlatformRandom::Rand(4242);
    CMGString<char>* gid = CMGFramework::MakeGID();
    CPlatformClock::ClearTestTime();
    ASSERT_NE(gid, nullptr);
    const std::string text = Text(gid);
    // MakeGID gives its string to the caller.
    delete gid;
    // From the top: bit 31 set, seven random bits from bit 24, the hour from bit 19, the minute
    // from bit 13 and the second from bit 7. For 13:45:30 the time part is 6815744 + 368640 + 3840
    // = 7188224.
    const std::string model = RunPython(
        "import ctypes\n"
        "libc = ctypes.CDLL(\"libc.so.6\")\n"
        "libc.srand(4242)\n"
        "libc.rand()\n"
        "r = libc.rand()\n"
        "print((1 << 31) | ((r & 0x7F) << 24) | (13 << 19) | (45 << 13) | (30 << 7))");
    EXPECT_EQ(text, model);
    // With bit 31 set the value lies between 2147483648 and 4294967295, so it has ten digits
    // whatever the other fields are.
    EXPECT_EQ(text.size(), 10u);
    const unsigned long value = std::stoul(text);
    EXPECT_GE(value, 2147483648ul);
    EXPECT_EQ((value >> 19) & 0x1F, 13u);
    EXPECT_EQ((value >> 13) & 0x3F, 45u);
    EXPECT_EQ((value >> 7) & 0x3F, 30u);
    // The low seven bits come from the milliseconds, which are 0 at the time set above.
    EXPECT_EQ(value & 0x7F, 0u);
}

TEST(MGFrameworkGID, FieldsOutOfRangeStayInTheirBits)
{
    EXPECT_EQ(CMGFramework::MakeGIDValue(0, 0, 0, 0, 0), 0x80000000u);
    // Of -1 only seven bits are kept, 127, which fill bits 24 to 30; with bit 31 this gives
    // 0xFF000000.
    EXPECT_EQ(CMGFramework::MakeGIDValue(-1, 0, 0, 0, 0), 0xFF000000u);
    // Hour 99 keeps five bits and becomes 3; minute and second 99 keep six and become 35. The 9999
    // is first brought down to 999, which leaves 103 in seven bits; masked directly it would have
    // left 15.
    EXPECT_EQ(CMGFramework::MakeGIDValue(0, 99, 99, 99, 9999), 0x80000000u | (99u & 0x1F) << 19 |
                                                                   (99u & 0x3F) << 13 | (99u & 0x3F) << 7 |
                                                                   (999u & 0x7F));
}

// Client starts.

class ClientStartTest : public FrameworkFixture {};

// Follows one client start through to its end. The pipe is connected first, then the global
// session stands in both the main and the active store, activated at once without being offered to
// the daemon.
TEST_F(ClientStartTest, StartConnectsCreatesAndActivates)
{
    m_Pipe->m_Mode = CONNECTMODE_RSTR;
    CMGGlobalSessionCoupler* coupler = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    ASSERT_NE(coupler, nullptr);
    EXPECT_EQ(m_Events.front(), "Pipe Connect 2");
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 1u);
    EXPECT_FALSE(Has("AcceptGlobalSession " + RecordingFW::Gid(coupler))) << "a client start is not offered";
    CMGGlobalSession* gs = static_cast<CMGGlobalSession*>(coupler);
    EXPECT_TRUE(gs->IsActivated());
    // Nothing has been sent yet, so the begin is still owed to the gateway.
    EXPECT_TRUE(gs->IsBeginOwed());
    EXPECT_EQ(gs->GetReason(), REASON_MANUAL);
    ASSERT_EQ(m_Framework->EndGlobalSession(coupler, false), 0);
    // Ending sets the caller's pointer to null, so a test that needs the old value must copy it
    // before.
    EXPECT_EQ(coupler, nullptr);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 0u);
    // Its end goes to the gateway; once delivered the global session is gone.
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u);
    EXPECT_EQ(Pump().size(), 1u);
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    ExpectBalanced();
}

// Changing setting 0x41000019 calls for a full reconnect, which would end what is running. It is
// put off while a global session lives, and new starts are refused meanwhile so that the wait
// comes to an end.
TEST_F(ClientStartTest, FullReconnectPendingRefusesStarts)
{
    CMGGlobalSessionCoupler* first = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(first, REASON_MANUAL), 0);
    SettingNotification change = {0, 0x41000019};
    m_Framework->Update(nullptr, reinterpret_cast<unsigned long>(&change), OBSERVER_SETTINGS, 0);
    EXPECT_TRUE(m_Framework->IsFullReconnectPending());
    EXPECT_TRUE(Has("Pipe RequestFullReconnect later"));
    EXPECT_FALSE(Has("Pipe RequestFullReconnect now"));
    CMGGlobalSessionCoupler* second = nullptr;
    EXPECT_EQ(m_Framework->StartGlobalSession(second, REASON_MANUAL), GLOBALSESSION_COULDNOTSTART);
    EXPECT_EQ(second, nullptr);
    // The last global session goes: the reconnect is asked for once.
    ASSERT_EQ(m_Framework->EndGlobalSession(first, false), 0);
    // Ending alone is not enough: the global session is still in the main store until Pump has
    // delivered its end.
    EXPECT_FALSE(Has("Pipe RequestFullReconnect now"));
    Pump();
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    EXPECT_EQ(Count("Pipe RequestFullReconnect now"), 1);
    EXPECT_FALSE(m_Framework->IsFullReconnectPending());
    // The pending mark went with the reconnect request, so the same start that was refused above
    // now succeeds.
    EXPECT_EQ(m_Framework->StartGlobalSession(second, REASON_MANUAL), 0);
    EXPECT_EQ(m_Framework->EndGlobalSession(second, true), 0);
    Pump();
    ExpectBalanced();
}

TEST_F(ClientStartTest, OtherSettingsChangeNothing)
{
    // The number next to the one that calls for a reconnect; it must change nothing.
    SettingNotification change = {0, 0x41000018};
    m_Framework->Update(nullptr, reinterpret_cast<unsigned long>(&change), OBSERVER_SETTINGS, 0);
    // A settings notice with data 0 has no record to read. It is logged and dropped.
    m_Framework->Update(nullptr, 0, OBSERVER_SETTINGS, 0);
    EXPECT_FALSE(m_Framework->IsFullReconnectPending());
    EXPECT_TRUE(m_FW.Logged("settings notice without its record ignored"));
    EXPECT_TRUE(m_Events.empty());
}

// Every way a start can go leaves connects and disconnects paired.
struct StartCase {
    const char* m_Name;
    const char* m_FailingOp;  // the pipe operation that fails, or ""
    bool m_SecondStart;       // a second start while one is active
    // The result of the last start made: the second one if m_SecondStart is set, otherwise the
    // first.
    DSRESULT m_Expected;
};

class StartBalanceTest : public FrameworkFixture, public testing::WithParamInterface<StartCase> {};

TEST_P(StartBalanceTest, ConnectAndDisconnectPair)
{
    const StartCase& c = GetParam();
    // An empty name leaves the pipe working; otherwise the named operation returns 0x0A01.
    if (c.m_FailingOp[0] != 0)
        m_Pipe->m_Results[c.m_FailingOp] = 0x0A01;
    CMGGlobalSessionCoupler* first = nullptr;
    DSRESULT result = m_Framework->StartGlobalSession(first, REASON_TIMED);
    CMGGlobalSessionCoupler* second = nullptr;
    if (c.m_SecondStart) {
        ASSERT_EQ(result, 0);
        result = m_Framework->StartGlobalSession(second, REASON_TIMED);
        EXPECT_EQ(second, nullptr);
    }
    EXPECT_EQ(result, c.m_Expected);
    // After a failed connect there is no global session to end, yet the counts must still balance.
    if (first != nullptr)
        m_Framework->EndGlobalSession(first, false);
    Pump();
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    ExpectBalanced();
}

// A second start is refused because this fixture's framework takes one global session at a time. A
// failing disconnect is not reported by the start, so that row expects 0.
INSTANTIATE_TEST_SUITE_P(Starts, StartBalanceTest,
                         testing::Values(StartCase{"plain", "", false, 0},
                                         StartCase{"connect_fails", "Connect", false, 0x0A01},
                                         StartCase{"second_refused", "", true, GLOBALSESSION_NOTACCEPTED},
                                         StartCase{"disconnect_fails", "Disconnect", false, 0}),
                         [](const testing::TestParamInfo<StartCase>& info) { return info.param.m_Name; });

// Acceptance.

class AcceptanceTest : public FrameworkFixture {};

// A push arrives while the client holds the one active place. It is kept in the main store but not
// offered to the daemon, and its turn comes when the client's global session ends.
TEST_F(AcceptanceTest, ServerStartedOneWaitsForTimerTwoAndActivation)
{
    CMGGlobalSessionCoupler* client = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(client, REASON_MANUAL), 0);
    ASSERT_EQ(ServerStart("3000000001"), 0);
    EXPECT_TRUE(m_FW.Logged("GlobalSession not activated"));
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 2u);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 1u);
    EXPECT_FALSE(HasPrefix("AcceptGlobalSession"));
    // Nothing may be taken in while the client's is active.
    EXPECT_EQ(m_Framework->ActivateGlobalSession(), 0);
    EXPECT_FALSE(HasPrefix("AcceptGlobalSession"));
    EXPECT_TRUE(m_FW.Logged("GlobalSession not accepted"));
    ASSERT_EQ(m_Framework->EndGlobalSession(client, false), 0);
    EXPECT_TRUE(Armed(CMGFramework::TIMER_ACTIVATE));
    m_Events.clear();
    // The timer does not activate anything itself, it asks the junction to. The recording junction
    // only notes the request, so the test makes the call in its place.
    Timer(CMGFramework::TIMER_ACTIVATE);
    EXPECT_EQ(m_Events, (Events{"Junction Activate"}));
    EXPECT_EQ(m_Framework->ActivateGlobalSession(), 0);
    EXPECT_TRUE(Has("AcceptGlobalSession 3000000001"));
    EXPECT_EQ(Count("StartSession"), 1) << "the waiting session reached its plug-in";
    // This event belongs to the case where nothing was waiting, which the next test covers.
    EXPECT_FALSE(Has("Pipe ArmCheck"));
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 1u);
}

TEST_F(AcceptanceTest, NothingToActivateTellsThePipe)
{
    EXPECT_EQ(m_Framework->ActivateGlobalSession(), 0);
    EXPECT_EQ(m_Events, (Events{"Pipe ArmCheck"}));
}

// Two kinds of refusal. NOTACCEPTED keeps the global session in the main store and sets the timer
// for another try; another code is final, so it is reported and the end is queued for the gateway.
TEST_F(AcceptanceTest, RefusalByTheDaemonArmsTimerTwoAndOtherFailuresSendTheEnd)
{
    m_FW.m_AcceptResult = GLOBALSESSION_NOTACCEPTED;
    ASSERT_EQ(ServerStart("3000000002"), 0);
    EXPECT_TRUE(Armed(CMGFramework::TIMER_ACTIVATE));
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 0u);
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u);
    // 0x0D02 is 3330 in decimal, the form in which the log and the events show it.
    m_FW.m_AcceptResult = 0x0D02;
    EXPECT_EQ(m_Framework->ActivateGlobalSession(), 0x0D02);
    EXPECT_TRUE(m_FW.Logged("GlobalSession activation error 3330"));
    EXPECT_TRUE(Has("Error none 3330"));
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 0u);
    CMGString<char> gid("3000000002");
    EXPECT_TRUE(m_Framework->GetSystemOutbound()->HasMessageForGID(&gid))
        << "the refused global session's end is queued";
}

// Taking several at once, nothing would look at a refused one again: the
// gateway is told to clear each and none stays behind, however many come.
class SimultaneousAcceptanceTest : public FrameworkFixture {
public:
    // Set in the constructor because it runs before SetUp, where the fixture builds the framework
    // with this value.
    SimultaneousAcceptanceTest() { m_Simultaneous = true; }
};

TEST_F(SimultaneousAcceptanceTest, RefusalByTheDaemonClearsTheGlobalSessionAndDropsItsMessage)
{
    m_FW.m_AcceptResult = GLOBALSESSION_NOTACCEPTED;
    // These references keep the refused objects alive, so their alarms can be looked up after the
    // framework has let go of them.
    std::vector<CRefPtr<CMGGlobalSession>> refused;
    m_FW.m_OnAccept = [&refused](CMGGlobalSessionCoupler* gs) {
        refused.push_back(static_cast<CMGGlobalSession*>(gs));
    };
    const int connects = m_Pipe->m_Connects;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(ServerStart(std::to_string(3000000100u + i)), 0);
    ASSERT_EQ(refused.size(), 20u);
    for (const CRefPtr<CMGGlobalSession>& gs : refused)
        EXPECT_FALSE(CTime::GetInstance()->HasTimeObserver(gs.Get(), 1)) << "no alarm keeps a refused one";
    // Lets go of the last references, and the callback that captures the vector is removed next,
    // before the later accepted start could add to it.
    refused.clear();
    m_FW.m_OnAccept = nullptr;
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 0u);
    EXPECT_EQ(m_Framework->GetServerStore().GetCount(), 0u);
    EXPECT_FALSE(HasPrefix("Receive")) << "a refused push reaches no plug-in";
    EXPECT_FALSE(m_FW.Logged("Received Message for Dead GlobalSession"));
    EXPECT_EQ(m_Pipe->m_Disconnects - connects, m_Pipe->m_Connects - connects) << "each connect is given back";
    // Each of the 20 refused pushes must leave two statuses waiting for the gateway: one clears
    // the global session, the other acknowledges the message, so that the gateway has no reason to
    // send it again.
    uint32_t clears = 0;
    uint32_t acks = 0;
    for (uint32_t i = 0; i < m_Framework->GetPendingStatuses().GetCount(); ++i) {
        CMessageStatus* status = nullptr;
        m_Framework->GetPendingStatuses().GetAt(i, status);
        clears += status->m_Type == CMessageStatus::CLEARGLOBALSESSION ? 1 : 0;
        acks += status->m_Type == CMessageStatus::ACK ? 1 : 0;
    }
    EXPECT_EQ(clears, 20u);
    EXPECT_EQ(acks, 20u) << "each push is acknowledged all the same";
    // One accepted again is taken in as before.
    m_FW.m_AcceptResult = 0;
    // Shows that the refusals left nothing behind that blocks a later one: the daemon accepts, and
    // the push reaches the plug-in.
    ASSERT_EQ(ServerStart("3000000200"), 0);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 1u);
    EXPECT_TRUE(HasPrefix("Receive"));
}

struct ServerStartCase {
    const char* m_Name;
    int m_Setup;  // 0 nothing, 1 the GID taken in already, 2 another one active
};

class ServerStartResultTest : public FrameworkFixture, public testing::WithParamInterface<ServerStartCase> {};

// A new GID, one already taken in, and one that has to wait behind a client's global session all
// return 0; waiting or a repeated push is no failure for the caller.
TEST_P(ServerStartResultTest, CountsAsSuccess)
{
    const ServerStartCase& c = GetParam();
    CMGGlobalSessionCoupler* client = nullptr;
    if (c.m_Setup == 1) {
        ASSERT_EQ(ServerStart("3000000003"), 0);
    }
    if (c.m_Setup == 2) {
        ASSERT_EQ(m_Framework->StartGlobalSession(client, REASON_MANUAL), 0);
    }
    CMGString<char> gid("3000000003");
    EXPECT_EQ(m_Framework->StartServerGlobalSession(&gid), 0);
    if (c.m_Setup == 1) {
        EXPECT_TRUE(m_FW.Logged("Global session already existed: 3000000003"));
    }
    if (client != nullptr)
        m_Framework->EndGlobalSession(client, false);
}

INSTANTIATE_TEST_SUITE_P(Results, ServerStartResultTest,
                         testing::Values(ServerStartCase{"fresh", 0}, ServerStartCase{"duplicate", 1},
                                         ServerStartCase{"not_accepted", 2}),
                         [](const testing::TestParamInfo<ServerStartCase>& info) { return info.param.m_Name; });

// Ending.

class EndTest : public FrameworkFixture {};

TEST_F(EndTest, InactiveOnesAreUnknown)
{
    CMGGlobalSessionCoupler* coupler = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    // EndGlobalSession sets the variable it is given to null, so the old address is copied for the
    // calls below.
    CMGGlobalSessionCoupler* kept = coupler;
    ASSERT_EQ(m_Framework->EndGlobalSession(coupler, false), 0);
    Pump();
    // The coupler of a global session that went is only compared, never
    // followed.
    CMGGlobalSessionCoupler* stale = kept;
    EXPECT_EQ(m_Framework->EndGlobalSession(stale, false), GLOBALSESSION_DOESNOTEXIST);
    EXPECT_EQ(stale, nullptr);
    stale = kept;
    EXPECT_EQ(m_Framework->CancelGlobalSession(stale, 0x1E03), GLOBALSESSION_DOESNOTEXIST);
    EXPECT_EQ(m_Framework->PokeGlobalSession(*kept), GLOBALSESSION_DOESNOTEXIST);
    stale = kept;
    // Acknowledging is the exception among these calls: a global session that is already gone
    // counts as acknowledged and gives 0.
    EXPECT_EQ(m_Framework->AcknowledgeServerEndedGlobalSession(stale), 0);
    ExpectBalanced();
}

struct EndCodeCase {
    bool m_Flag;
    DSRETURN m_Code;
};

class EndCodeTest : public FrameworkFixture, public testing::WithParamInterface<EndCodeCase> {};

// Ends a global session with a session still open in it and checks the code that the plug-in is
// told. The flag picks it: false gives 0x1E03 (7683 in the event), true gives 0x1E07 (7687).
TEST_P(EndCodeTest, SessionsEndWithTheClientCode)
{
    CMGGlobalSessionCoupler* coupler = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    CMGSessionCoupler* session = nullptr;
    ASSERT_EQ(coupler->StartSession(&m_PlugIn, session), 0);
    ASSERT_EQ(m_Framework->EndGlobalSession(coupler, GetParam().m_Flag), 0);
    EXPECT_TRUE(Has("SessionError " + std::to_string(GetParam().m_Code)));
}

INSTANTIATE_TEST_SUITE_P(Codes, EndCodeTest, testing::Values(EndCodeCase{false, 0x1E03}, EndCodeCase{true, 0x1E07}));

// Cancelling goes further than ending: it asks the pipe for a partial reconnect at once and enters
// the GID in the dead list.
TEST_F(EndTest, CancelReconnectsPartiallyAndClearsTheGlobalSession)
{
    CMGGlobalSessionCoupler* coupler = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    // Taken now because the cancel sets the coupler to null.
    const std::string gid = RecordingFW::Gid(coupler);
    EXPECT_EQ(m_Framework->CancelGlobalSession(coupler, 0x1E03), 0);
    EXPECT_TRUE(Has("Pipe RequestPartialReconnect now"));
    EXPECT_EQ(coupler, nullptr);
    ASSERT_FALSE(m_Framework->GetDeadList().empty());
    EXPECT_EQ(Text(m_Framework->GetDeadList().front().get()), gid);
    Pump();
    ExpectBalanced();
}

// Twelve GIDs are each added twice. The repeat is not stored again, or the list would hold six
// different ones at most; the twelfth pushes out the oldest, so 3000000111 is at the front and
// 3000000101 at the back.
TEST_F(EndTest, DeadListKeepsElevenNewestFirst)
{
    for (int i = 0; i < 12; ++i) {
        CMGString<char> gid(std::to_string(3000000100 + i).c_str());
        m_Framework->AddDeadGlobalSession(&gid);
        m_Framework->AddDeadGlobalSession(&gid);
    }
    const auto& dead = m_Framework->GetDeadList();
    ASSERT_EQ(dead.size(), 11u);
    EXPECT_EQ(Text(dead.front().get()), "3000000111");
    EXPECT_EQ(Text(dead.back().get()), "3000000101");
    CMGString<char> oldest("3000000100");
    EXPECT_FALSE(m_Framework->IsDeadGlobalSession(&oldest));
}

// Plug-ins.

class PlugInTest : public FrameworkFixture {};

// A service has one plug-in. Another one for the same service is refused, and so is the registered
// one itself when it comes again; the first stays registered through both.
TEST_F(PlugInTest, SecondForAServiceIsRefusedAndTheFirstStays)
{
    RecordingPlugIn other(m_Events);
    EXPECT_EQ(m_Framework->RegisterPlugIn(other), SERVICE_ALREADYEXISTS);
    EXPECT_EQ(m_Framework->RegisterPlugIn(m_PlugIn), SERVICE_ALREADYEXISTS);
    EXPECT_EQ(m_Framework->GetPlugInCount(), 1u);
    CRefPtr<CMGPlugIn> found;
    ASSERT_EQ(m_Framework->GetRegisteredPlugIn(kService, found), 0);
    EXPECT_EQ(found->GetPlugIn(), &m_PlugIn);
    CRefPtr<CMGPlugIn> none;
    EXPECT_EQ(m_Framework->GetRegisteredPlugIn(0x0608, none), SERVICE_APPNOTFOUND);
}

// A plug-in may go while a session still uses it. The session is ended with 3337 (0x0D09), and the
// global session around it is left for the test to end.
TEST_F(PlugInTest, UnregisteringEndsItsSessions)
{
    CMGGlobalSessionCoupler* coupler = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    CMGSessionCoupler* session = nullptr;
    ASSERT_EQ(coupler->StartSession(&m_PlugIn, session), 0);
    EXPECT_EQ(m_Framework->UnregisterPlugIn(m_PlugIn), 0);
    EXPECT_TRUE(Has("SessionError 3337"));
    EXPECT_EQ(m_Framework->GetPlugInCount(), 0u);
    EXPECT_EQ(m_Framework->UnregisterPlugIn(m_PlugIn), 0) << "an unknown plug-in";
    m_Framework->EndGlobalSession(coupler, false);
}

// Notifications of the pipe.

struct NoticeCase {
    const char* m_Name;
    uint32_t m_Notice;
    int m_Data;  // 0 none, 1 a number, 2 a record
    Events m_Expected;
};

class PipeNoticeTest : public FrameworkFixture, public testing::WithParamInterface<NoticeCase> {};

// Sends one notice to the framework and compares the whole event list, so an extra call fails the
// test as much as a missing one.
TEST_P(PipeNoticeTest, Table)
{
    const NoticeCase& c = GetParam();
    // 0x0E36 appears as 3638 in the expected events. The question below carries the same code.
    IPPipeErrorRecord record = {0x0E36, nullptr};
    CMGString<char> shown("current");
    IPPipeInfoRequest question(0x0E36, 0, &shown);
    CPipeLogRecord line = {0, "a record", 0};
    unsigned long data = 0;
    if (c.m_Data == 1)
        data = 77;
    // What the number in data points to depends on the notice, so the record must be of the
    // matching kind: the framework casts it back without being able to check it.
    if (c.m_Data == 2) {
        if (c.m_Notice == CMGFramework::PIPE_LOGRECORD)
            data = reinterpret_cast<unsigned long>(&line);
        else if (c.m_Notice == CMGFramework::PIPE_NEEDSINFO)
            data = reinterpret_cast<unsigned long>(&question);
        else
            data = reinterpret_cast<unsigned long>(&record);
    }
    // The daemon's answer, used by the question alone: the first string comes back in m_Answer and
    // the second in m_AnswerText.
    CStringPair answer(nullptr, nullptr, 0);
    answer.SetFirst("user");
    answer.SetSecond("secret");
    m_FW.m_NeedsInfoResult = 0;
    m_FW.m_Answer = &answer;
    m_Pipe->Send(c.m_Notice, data);
    EXPECT_EQ(m_Events, c.m_Expected);
    if (c.m_Notice == CMGFramework::PIPE_NEEDSINFO && c.m_Data == 2) {
        // The daemon's result, 0 here, replaces the question's 0x0E36; the pipe reads the outcome
        // from the same field that carried the question.
        EXPECT_EQ(question.m_Code, 0) << "the answer is written back";
        EXPECT_EQ(Text(question.m_Answer), "user");
        EXPECT_EQ(Text(question.m_AnswerText), "secret");
    }
}

// A result other than 0 means no answer. The code then goes from 0x0E36 to the daemon's 2 and both
// answer fields stay null, although the fixture's case with an answer fills them. GetParam must
// not be called here, as TEST_F supplies no parameter.
TEST_F(PipeNoticeTest, UnansweredQuestionKeepsItsCodeAndGetsNoAnswer)
{
    IPPipeInfoRequest question(0x0E36, 0, nullptr);
    m_FW.m_NeedsInfoResult = 2;
    m_Pipe->Send(CMGFramework::PIPE_NEEDSINFO, reinterpret_cast<unsigned long>(&question));
    EXPECT_EQ(question.m_Code, 2);
    EXPECT_EQ(question.m_Answer, nullptr);
    EXPECT_EQ(question.m_AnswerText, nullptr);
}

// Notices that need a record are tried without one too: a failure then reports code 1, while a
// question or a log record is dropped. The first number after NeedsInfo is 0 for a question and 1
// for a ping interval.
INSTANTIATE_TEST_SUITE_P(
    Notices, PipeNoticeTest,
    testing::Values(NoticeCase{"disconnected", 1, 1, {"ServerDisconnected 77"}},
                    NoticeCase{"failure", 8, 2, {"Error none 3638"}},
                    NoticeCase{"failure_without_record", 8, 0, {"Error none 1"}},
                    NoticeCase{"authenticated_full", 32, 1, {"ServerConnected"}},
                    NoticeCase{"authenticated_partial", 32, 0, {"ServerConnected"}},
                    NoticeCase{"needs_info", 128, 2, {"NeedsInfo 0 3638"}},
                    NoticeCase{"needs_info_without_record", 128, 0, {}},
                    NoticeCase{"pipe_info", 512, 1, {"PipeInfo 77"}},
                    NoticeCase{"ping_interval", 2048, 1, {"NeedsInfo 1 77"}},
                    NoticeCase{"log_record", 0xF100, 2, {"LogRecord a record"}},
                    NoticeCase{"log_record_without_text", 0xF100, 0, {}},
                    NoticeCase{"unknown", 0x400, 1, {}}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return info.param.m_Name; });

// The interval arrives as an unsigned long but is passed on as a signed code. Cut down without a
// limit, ~0ul would turn into -1; it is held to 2147483647 instead.
TEST_F(PipeNoticeTest, PingIntervalBeyondACodeIsHeldToTheLargestCode)
{
    m_Pipe->Send(CMGFramework::PIPE_DEVICEDATA, ~0ul);
    EXPECT_EQ(m_Events, Events{"NeedsInfo 1 2147483647"});
}

// The data of the authenticated notice tells the two cases apart: 0 is a partial connection and
// leaves the global session alone, 1 is a full one and ends it with 8450 (0x2102).
TEST_F(PipeNoticeTest, FullConnectionEndsEveryGlobalSessionPartialOnlyResetsRetries)
{
    ASSERT_EQ(ServerStart("3000000004"), 0);
    m_Pipe->Send(CMGFramework::PIPE_AUTHENTICATED, 0);
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u);
    EXPECT_FALSE(HasPrefix("GlobalSessionEnded"));
    m_Pipe->Send(CMGFramework::PIPE_AUTHENTICATED, 1);
    EXPECT_TRUE(Has("Error 3000000004 8450"));
    EXPECT_TRUE(Has("GlobalSessionEnded 3000000004"));
    // The daemon hears of the new connection after the old global sessions have ended, so it
    // cannot mistake them for part of it.
    EXPECT_EQ(m_Events.back(), "ServerConnected");
    EXPECT_FALSE(m_Framework->IsFullReconnectPending());
}

// A request whose answer went down with the connection: after a partial
// reconnect the gateway does not send that answer again, so the session
// waiting for it ends at once instead of holding its global session (and
// every global session waiting to be activated behind it) until expiry.
struct LostAnswerCase {
    const char* m_Name;
    bool m_Acknowledged;
    bool m_Answered;
    // Whether the session is expected to end at the partial reconnect.
    bool m_Ends;
};

class LostAnswerTest : public FrameworkFixture, public testing::WithParamInterface<LostAnswerCase> {
protected:
    // The security object belongs to the framework, so its mode can be set only after the base
    // SetUp has built that.
    void SetUp() override
    {
        FrameworkFixture::SetUp();
        m_Framework->GetSecurityObject().SetMode(CSecurity::kModeClear);
    }
};

// Sends a request, then brings in the acknowledgement and the answer as the case asks, and
// reconnects partially. The session must end just when the gateway has the request but its answer
// has not arrived.
TEST_P(LostAnswerTest, PartialReconnect)
{
    const LostAnswerCase& c = GetParam();
    CMGGlobalSessionCoupler* coupler = nullptr;
    ASSERT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0);
    const std::string gid = RecordingFW::Gid(coupler);
    CMGSessionCoupler* session = nullptr;
    ASSERT_EQ(coupler->StartSession(&m_PlugIn, session), 0);
    CMGOutputStream* stream = nullptr;
    ASSERT_EQ(session->StartOutputStream(stream, 0, false), 0);
    ASSERT_EQ(stream->Write("request", 7), 0);
    ASSERT_EQ(session->EndOutputStream(stream), 0);
    ASSERT_EQ(Pump().size(), 1u);
    // The acknowledgement and the answer must name this session, or they would not be matched with
    // the request.
    const SessionID id = session->GetSessionID();
    if (c.m_Acknowledged) {
        // The acknowledgement travels in a system message, which belongs to no service or session
        // itself; the status inside names the GID, service and session it is for.
        Inbound ack;
        ack.m_System = true;
        ack.m_Service = kNoServiceID;
        ack.m_Session = kUnspecifiedSessionID;
        ack.m_Sequence = -1;
        ack.m_Statuses.push_back(InStatus{CMessageStatus::ACK, gid, kService, id, 0, 0});
        ASSERT_EQ(Deliver(ack), 0);
    }
    if (c.m_Answered) {
        Inbound answer;
        answer.m_GID = gid;
        answer.m_Session = id;
        // The four flags begin and end both the stream and the subsequence, so this one message is
        // a complete answer and is handed to the plug-in at once.
        answer.m_Flags = CMessageHeader::BEGIN_STREAM | CMessageHeader::END_STREAM | CMessageHeader::BEGIN_SUBSEQ |
                         CMessageHeader::END_SUBSEQ;
        answer.m_Cargo = "answer";
        ASSERT_EQ(Deliver(answer), 0);
        ASSERT_TRUE(Has("Receive answer send"));
    }
    // Drops the events of the exchange, so a SessionError seen below comes from the reconnect.
    m_Events.clear();
    m_Pipe->Send(CMGFramework::PIPE_AUTHENTICATED, 0);
    EXPECT_EQ(Has("SessionError " + std::to_string(TRANSPORT_UNABLETODELIVER)), c.m_Ends);
    // A request never acknowledged goes out again; one taken is not sent twice.
    const std::vector<std::string> sent = Pump();
    if (!c.m_Acknowledged) {
        EXPECT_FALSE(sent.empty());
    }
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u) << "the global session itself stays";
    m_Framework->EndGlobalSession(coupler, false);
}

// An unacknowledged request can still be sent again and an answered one is finished, so neither
// ends. The acknowledged one without an answer has nothing left to wait for.
INSTANTIATE_TEST_SUITE_P(Cases, LostAnswerTest,
                         testing::Values(LostAnswerCase{"Acknowledged", true, false, true},
                                         LostAnswerCase{"NotAcknowledged", false, false, false},
                                         LostAnswerCase{"Answered", true, true, false}),
                         [](const testing::TestParamInfo<LostAnswerCase>& info) { return info.param.m_Name; });

// Timers.

class TimerTest : public FrameworkFixture {};

// The second argument marks the notice as a reschedule, not an expiry. The framework must set the
// timer again with its own period, 15, 1 or 30 seconds from now, and do none of the timer's work.
TEST_F(TimerTest, RescheduleNoticesRearm)
{
    for (int id : {1, 2, 3}) {
        EXPECT_FALSE(Armed(id));
        Timer(id, 1);
        EXPECT_TRUE(Armed(id)) << id;
        PLATFORMTIME alarm = {0, 0};
        ASSERT_EQ(CTime::GetInstance()->GetObserverAlarmTime(m_Framework.Get(), alarm, static_cast<int8_t>(id)), 1);
        const uint32_t expected = id == 1 ? 15 : id == 2 ? 1 : 30;
        EXPECT_EQ(alarm.m_Seconds, static_cast<uint32_t>(kStart) + expected) << id;
    }
    EXPECT_TRUE(m_Events.empty());
}

// Sending the clear status queues one system message at once. The status stays pending until it
// has gone out, so the timer queues a second message for it and asks the junction to check.
TEST_F(TimerTest, StatusTimerSendsDueStatuses)
{
    CMGString<char> gid("3000000005");
    m_Framework->SendClearSession(&gid, kService, 4);
    const uint32_t queued = m_Framework->GetSystemOutbound()->GetCount();
    EXPECT_EQ(queued, 1u);
    Timer(CMGFramework::TIMER_STATUSES);
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 2u);
    EXPECT_GT(FrameworkParts::Junction()->m_Checks, 0);
}

TEST_F(TimerTest, MalformedNoticesAreLoggedAndIgnored)
{
    // Three notices that cannot be served: one without a record, one whose record has no alarm,
    // and one with a timer number the framework does not have. The first two share a log line.
    m_Framework->Update(nullptr, 0, OBSERVER_TIME, 0);
    CTimeNotification empty = {nullptr, 0};
    m_Framework->Update(nullptr, 0, OBSERVER_TIME, reinterpret_cast<unsigned long>(&empty));
    Timer(9);
    EXPECT_TRUE(m_FW.Logged("time notice without its alarm ignored"));
    EXPECT_TRUE(m_FW.Logged("unknown timer 9 ignored"));
    EXPECT_TRUE(m_Events.empty());
}

// A pipe that fails every call.

class FailingPipeTest : public FrameworkFixture {};

TEST_F(FailingPipeTest, CodesAreReturnedAndNothingIsLeftBehind)
{
    // From here each pipe operation returns 0x0A01, and the calls below must pass that code on
    // unchanged. The starts must also take back whatever they had put into the stores.
    m_Pipe->m_FailAll = true;
    CMGGlobalSessionCoupler* coupler = nullptr;
    EXPECT_EQ(m_Framework->StartGlobalSession(coupler, REASON_MANUAL), 0x0A01);
    EXPECT_EQ(coupler, nullptr);
    EXPECT_EQ(m_Framework->StartPersistentConnection(CONNECTMODE_STD), 0x0A01);
    EXPECT_EQ(m_Framework->EndPersistentConnection(), 0x0A01);
    EXPECT_EQ(m_Framework->ReconnectPersistentConnection(false), 0x0A01);
    EXPECT_NE(ServerStart("3000000006"), 0);
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 0u);
}

// The pipe's Connect runs the main loop: a full connection ends the global
// session being taken in, a message arrives and timer 2 fires, all before
// Connect returns.
class ReentrantConnectTest : public FrameworkFixture {};

// The framework must cope with being called again from inside its own Connect, when the global
// session being taken in is already ended by the time Connect returns.
TEST_F(ReentrantConnectTest, reentrant_connect)
{
    // Arrives before its global session is started, so it waits in the server store, where the
    // start below finds it.
    Inbound early;
    early.m_GID = "3000000007";
    early.m_Flags = CMessageHeader::BEGIN_SESSION | CMessageHeader::BEGIN_STREAM | CMessageHeader::END_STREAM |
                    CMessageHeader::BEGIN_SUBSEQ | CMessageHeader::END_SUBSEQ;
    early.m_Cargo = "early";
    early.m_Sequence = 0;
    ASSERT_EQ(Deliver(early), 0);
    ASSERT_EQ(m_Framework->GetServerStore().GetCount(), 1u);
    // Runs inside Connect: the full connection ends what is being taken in, a further message for
    // the same GID follows, and then comes a try to activate.
    m_Pipe->m_OnConnect = [this] {
        m_Pipe->Send(CMGFramework::PIPE_AUTHENTICATED, 1);
        Inbound more;
        more.m_GID = "3000000007";
        more.m_Sequence = 2;
        more.m_Flags = CMessageHeader::BEGIN_STREAM | CMessageHeader::END_STREAM | CMessageHeader::BEGIN_SUBSEQ |
                       CMessageHeader::END_SUBSEQ;
        more.m_Cargo = "more";
        Deliver(more);
        Timer(CMGFramework::TIMER_ACTIVATE);
        m_Framework->ActivateGlobalSession();
    };
    // The start still counts as a success, although its global session was ended on the way.
    EXPECT_EQ(ServerStart("3000000007", 2, 1), 0);
    EXPECT_TRUE(Has("GlobalSessionEnded 3000000007"));
    // Whatever the store holds now is alive and consistent.
    for (uint32_t i = 0; i < m_Framework->GetMainStore().GetCount(); ++i) {
        CRefPtr<CMGGlobalSession> gs;
        m_Framework->GetMainStore().GetAt(i, gs);
        ASSERT_TRUE(gs);
        EXPECT_EQ(Text(gs->GetGID()), "3000000007");
    }
    // A second full connection ends whatever the first left or let in, so both stores must be
    // empty and the connects paired after the Pump.
    m_Pipe->Send(CMGFramework::PIPE_AUTHENTICATED, 1);
    Pump();
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    EXPECT_EQ(m_Framework->GetServerStore().GetCount(), 0u);
    ExpectBalanced();
}

}  // namespace

namespace {

// The connection test of the framework states.
class ConnectionTestTest : public FrameworkFixture {
protected:
    // The time at which the running connection test gives up. It starts from zero, so a lookup
    // that writes nothing cannot match the expected times.
    PLATFORMTIME TestAlarm()
    {
        PLATFORMTIME alarm = {0, 0};
        CTime::GetInstance()->GetObserverAlarmTime(m_Framework.Get(), alarm, CMGFramework::TIMER_TEST);
        return alarm;
    }
};

// A connection test sends "yt?" and waits 30 seconds for it to come back. Other traffic meanwhile
// shows the line is alive and gives it more time, but does not end the test.
TEST_F(ConnectionTestTest, TrafficExtendsExpiryReconnectsAndLeavesTheTesterAlone)
{
    ASSERT_EQ(ServerStart("3000000010"), 0);
    CMGString<char> gid("3000000010");
    m_Events.clear();
    m_Framework->BeginConnectionTest(&gid);
    EXPECT_EQ(m_Events, (Events{"Pipe SendTstLoopback yt?"}));
    EXPECT_EQ(TestAlarm().m_Seconds, static_cast<uint32_t>(kStart) + 30);
    // State 2 holds statuses and messages back.
    m_Framework->SendClearSession(&gid, kService, 8);
    // While the test runs the clear status is held back, so there is nothing to send and Pump
    // comes back empty.
    EXPECT_FALSE(m_Framework->HasOutbound());
    EXPECT_TRUE(Pump().empty());
    CPlatformClock::AdvanceTestTime(29000);
    Inbound in;
    in.m_GID = "3000000010";
    in.m_Sequence = 1;
    in.m_Flags = CMessageHeader::BEGIN_STREAM | CMessageHeader::END_STREAM;
    in.m_Cargo = "alive";
    EXPECT_EQ(Deliver(in), 0);
    // The message came after 29 seconds and starts a new wait of 30, so the alarm moves from 30 to
    // 59 seconds after the start.
    EXPECT_EQ(TestAlarm().m_Seconds, static_cast<uint32_t>(kStart) + 59);
    EXPECT_EQ(m_Framework->GetState()->GetState(), CMGFrameworkState::STATE_TESTRECEIVE);
    // When the wait runs out the framework reconnects partially. The global session that asked for
    // the test stays, since the connection is at fault and not the session.
    Timer(CMGFramework::TIMER_TEST);
    EXPECT_TRUE(Has("Pipe RequestPartialReconnect now"));
    EXPECT_FALSE(HasPrefix("GlobalSessionEnded"));
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u);
}

// If the loopback cannot even be sent there is nothing to wait for: the test fails at once, inside
// BeginConnectionTest.
TEST_F(ConnectionTestTest, FailedLoopbackEndsTestersWithUnableToDeliver)
{
    ASSERT_EQ(ServerStart("3000000011"), 0);
    m_Pipe->m_Results["SendTstLoopback"] = 0x0A01;
    CMGString<char> gid("3000000011");
    m_Framework->BeginConnectionTest(&gid);
    EXPECT_TRUE(m_FW.Logged("FailedConnectionTest"));
    // The global session is told 2560, which is 0x0A00, and not the 0x0A01 that the pipe returned.
    EXPECT_TRUE(Has("Error 3000000011 2560"));
    EXPECT_TRUE(Has("GlobalSessionEnded 3000000011"));
    // The framework is back in its normal state with no tester and no timer left, so a later test
    // starts afresh.
    EXPECT_EQ(m_Framework->GetState()->GetState(), CMGFrameworkState::STATE_SENDRECEIVE);
    EXPECT_TRUE(m_Framework->GetTesterList().empty());
    EXPECT_FALSE(Armed(CMGFramework::TIMER_TEST));
}

TEST_F(ConnectionTestTest, SameStateRunsNeitherLeaveNorEnter)
{
    // Setup has logged its own state changes; without the clear they would be taken for changes
    // made below.
    m_FW.m_Log.clear();
    m_Framework->SetState(CMGFrameworkState::STATE_SENDRECEIVE);
    EXPECT_TRUE(m_FW.m_Log.empty());
    CMGString<char> gid("3000000012");
    m_Framework->BeginConnectionTest(&gid);
    // A second request during a running test joins it: the tester list grows to two, even for the
    // same GID, but no second loopback is sent and the state is not entered again.
    m_Framework->BeginConnectionTest(&gid);
    EXPECT_EQ(m_Framework->GetTesterList().size(), 2u);
    EXPECT_EQ(Count("Pipe SendTstLoopback yt?"), 1);
    // Compared as a whole, so one leave and one enter in this order is the entire log of three
    // state requests.
    EXPECT_EQ(m_FW.m_Log, (std::vector<std::string>{"Leave CMGFrameworkSendReceiveState",
                                                     "Enter CMGFrameworkTestReceiveState"}));
}

}  // namespace
