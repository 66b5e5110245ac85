// The common framework against the scripted gateway: registration, the
// global-session kind each request asks for, and the plug-ins servicing a
// sync one after another until the gateway reports its end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommonFramework.h"
#include "CommonPlugIn.h"
#include "FWGlobalSessionInfo.h"
#include "ScriptedGateway.h"

namespace {

// A plug-in that writes what the framework asks of it into a shared trace.
class TracingPlugIn : public CCommonPlugIn {
public:
    TracingPlugIn(MGServiceID id, std::vector<std::string>& trace, bool needs, int steps)
        : CCommonPlugIn(id), m_Trace(trace), m_Needs(needs), m_Steps(steps)
    {
    }

    DSRESULT Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream*, bool) override { return 0; }
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override {}

    bool NeedsService(CFWGlobalSessionInfo&) override { return m_Needs; }
    bool IsServiceDone(CFWGlobalSessionInfo&) override { return m_Done >= m_Steps; }
    DSRESULT Service(CFWGlobalSessionInfo&) override
    {
        Note("Service");
        ++m_Done;
        return m_ServiceResult;
    }
    DSRESULT EndService(CFWGlobalSessionInfo&) override { return Note("EndService"); }
    DSRESULT StartService(CFWGlobalSessionInfo&) override { return Note("StartService"); }
    DSRESULT InitializeSync(CFWGlobalSessionInfo&) override { return Note("InitializeSync"); }
    DSRESULT FinalizeSync(CFWGlobalSessionInfo&) override { return Note("FinalizeSync"); }

    DSRESULT m_ServiceResult = 0;

private:
    DSRESULT Note(const char* what)
    {
        m_Trace.push_back(std::to_string(GetServiceID()) + " " + what);
        return 0;
    }

    std::vector<std::string>& m_Trace;
    bool m_Needs;
    int m_Steps;
    int m_Done = 0;
};

struct PlugInPlan {
    MGServiceID m_Id;
    bool m_Needs;
    int m_Steps;
};

class TestFramework : public CCommonFramework {
public:
    DSRESULT Log(int, const char*) override { return 0; }
    DSRESULT Log(const char*) override { return 0; }
    void Error(CMGGlobalSessionCoupler*, DSRESULT) override {}
    DSRESULT AddPushSync(const char*, size_t) override { return 0; }
    DSRESULT NeedsInfo(CDataRequest&) override { return 2; }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}

    DSRESULT CreatePlugIns() override
    {
        for (const PlugInPlan& plan : m_Plan)
            AddPlugIn(new TracingPlugIn(plan.m_Id, m_Trace, plan.m_Needs, plan.m_Steps));
        return 0;
    }
    bool ShouldServiceSession(CFWGlobalSessionInfo& record) override { return !record.IsOnlineServicesSync(); }
    DSRESULT PlugInEndSync(CFWGlobalSessionInfo*& record, CMGSessionCoupler** sessions, CMGOutputStream** streams,
                           bool flag) override
    {
        return ClientEndGlobalSession(record, sessions, streams, flag);
    }

    void GatewayGlobalSessionRefused() override { ++m_Refused; }

    std::vector<PlugInPlan> m_Plan;
    std::vector<std::string> m_Trace;
    int m_Refused = 0;
};

class CommonFrameworkTest : public testing::Test {
protected:
    void SetUp() override { CMobileGatewayCore::Install(&m_Gateway); }
    void TearDown() override
    {
        m_Framework->Terminate();
        delete m_Framework;
        CMobileGatewayCore::Install(nullptr);
    }

    DSRESULT Start(std::vector<PlugInPlan> plan)
    {
        m_Framework->m_Plan = plan;
        return m_Framework->Initialize(nullptr, nullptr);
    }
    // Service passes until no record is left (at most the given number).
    int RunPasses(int most)
    {
        int passes = 0;
        while (m_Framework->GetGlobalSessionCount() > 0 && passes < most) {
            EXPECT_EQ(m_Framework->ServiceAll(), 0);
            ++passes;
        }
        return passes;
    }

    ScriptedGateway m_Gateway;
    TestFramework* m_Framework = new TestFramework();
};

TEST_F(CommonFrameworkTest, RegistersItselfThenEachPlugInAndUnregistersInTurn)
{
    ASSERT_EQ(Start({{1026, true, 1}, {77, true, 1}}), 0);
    EXPECT_TRUE(m_Framework->IsRegistered());
    EXPECT_TRUE(m_Framework->HasPlugin(77));
    EXPECT_FALSE(m_Framework->HasPlugin(78));
    EXPECT_EQ(m_Framework->Terminate(), 0);
    EXPECT_FALSE(m_Framework->IsRegistered());
    EXPECT_EQ(m_Gateway.m_Calls,
              (std::vector<std::string>{"RegisterFramework", "RegisterPlugIn 1026", "RegisterPlugIn 77",
                                        "UnregisterPlugIn 1026", "UnregisterPlugIn 77", "UnregisterFramework"}));
    EXPECT_EQ(m_Framework->GetPlugInCount(), 0u);
}

TEST_F(CommonFrameworkTest, AlreadyRegisteredFrameworkFailsItsStart)
{
    m_Gateway.m_RegisterResult = MG2_FWALREADYREGISTERED;
    EXPECT_EQ(Start({{1026, true, 1}}), MG2_FWALREADYREGISTERED);
    EXPECT_FALSE(m_Framework->IsRegistered());
    EXPECT_EQ(m_Gateway.CountCalls("RegisterPlugIn"), 0u);
}

TEST_F(CommonFrameworkTest, WithoutAnInstalledGatewayItRunsUnregistered)
{
    CMobileGatewayCore::Install(nullptr);
    EXPECT_EQ(Start({{1026, true, 1}}), 0);
    EXPECT_FALSE(m_Framework->IsRegistered());
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), FRAMEWORK_NOTREGISTERED);
}

TEST_F(CommonFrameworkTest, PlugInsServiceTheSyncOneAfterAnother)
{
    ASSERT_EQ(Start({{10, true, 2}, {20, false, 1}, {30, true, 1}}), 0);
    ASSERT_EQ(m_Framework->PerformSync(0x2, "Inbox"), 0);
    ASSERT_EQ(m_Framework->GetGlobalSessionCount(), 1u);
    EXPECT_STREQ(m_Framework->GetGlobalSessionAt(0)->GetFolder(), "Inbox");
    EXPECT_EQ(m_Framework->GetGlobalSessionAt(0)->GetName(), "GS1");

    EXPECT_LE(RunPasses(20), 8);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
    EXPECT_EQ(m_Framework->m_Trace,
              (std::vector<std::string>{"10 InitializeSync", "20 InitializeSync", "30 InitializeSync",
                                        "10 StartService", "10 Service", "10 Service", "10 EndService",
                                        "30 StartService", "30 Service", "30 EndService", "10 FinalizeSync",
                                        "20 FinalizeSync", "30 FinalizeSync"}));
    // Nothing was left to send: the plain end code.
    EXPECT_EQ(m_Gateway.m_Sessions[0]->m_EndCode, ScriptedGateway::kEndCodePlain);
    EXPECT_EQ(m_Gateway.CountCalls("AcknowledgeServerEndedGlobalSession"), 1u);
}

TEST_F(CommonFrameworkTest, SyncThatNoPlugInNeedsEndsInTheNextPass)
{
    ASSERT_EQ(Start({{10, false, 1}, {20, false, 1}}), 0);
    ASSERT_EQ(m_Framework->PerformSync(0x40, nullptr), 0);
    EXPECT_EQ(RunPasses(5), 2);
    EXPECT_EQ(m_Gateway.CountCalls("EndGlobalSession"), 1u);
}

TEST_F(CommonFrameworkTest, FlaggedEndOfAPlugInGivesTheFlaggedCode)
{
    ASSERT_EQ(Start({{10, true, 5}}), 0);
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    ASSERT_EQ(m_Framework->ServiceAll(), 0);
    CFWGlobalSessionInfo* record = m_Framework->GetGlobalSessionAt(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(m_Framework->PlugInEndSync(record, nullptr, nullptr, true), 0);
    EXPECT_EQ(m_Gateway.m_Sessions[0]->m_EndCode, ScriptedGateway::kEndCodeFlagged);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
}

// The gateway's answer to the framework's end of a sync no plug-in needs. A
// global session the gateway no longer knows has ended already: the sync ends
// in the same pass, and the pass reports no failure. Any other refusal lets
// the session go and leaves the record to the next pass.
struct RefusedEndCase {
    const char* m_Name;
    DSRESULT m_EndResult;
    DSRESULT m_Serviced;
    size_t m_RecordsLeft;
};

class CommonFrameworkRefusedEndTest : public CommonFrameworkTest, public testing::WithParamInterface<RefusedEndCase> {};

TEST_P(CommonFrameworkRefusedEndTest, RefusedEndLeavesTheRecordToTheNextPass)
{
    const RefusedEndCase& c = GetParam();
    ASSERT_EQ(Start({{10, false, 1}}), 0);
    m_Gateway.m_EndResult = c.m_EndResult;
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    EXPECT_EQ(m_Framework->ServiceAll(), 0);   // initial step: nobody needs it
    EXPECT_EQ(m_Framework->ServiceAll(), c.m_Serviced);
    ASSERT_EQ(m_Framework->GetGlobalSessionCount(), c.m_RecordsLeft);
    if (c.m_RecordsLeft != 0) {
        EXPECT_EQ(m_Framework->GetGlobalSessionAt(0)->GetGlobalSession(), nullptr);
    }
    EXPECT_EQ(m_Framework->ServiceAll(), 0);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CommonFrameworkRefusedEndTest,
    testing::Values(RefusedEndCase{"GatewayEndedItAlready", GLOBALSESSION_DOESNOTEXIST, 0, 0},
                    RefusedEndCase{"GatewayRefused", FRAMEWORK_NOTREGISTERED, FRAMEWORK_NOTREGISTERED, 1}),
    [](const testing::TestParamInfo<RefusedEndCase>& info) { return std::string(info.param.m_Name); });

TEST_F(CommonFrameworkTest, SessionTheGatewayEndsEarlyEndsItsSync)
{
    ASSERT_EQ(Start({{10, true, 100}}), 0);
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    ASSERT_EQ(m_Framework->ServiceAll(), 0);
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions[0].get()), 0);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
    EXPECT_EQ(m_Framework->m_Trace.back(), "10 FinalizeSync");
    // A session nobody knows is only acknowledged.
    ScriptedGlobalSession stranger("GS9");
    EXPECT_EQ(m_Framework->GlobalSessionEnded(&stranger), 0);
    EXPECT_EQ(m_Gateway.CountCalls("AcknowledgeServerEndedGlobalSession"), 2u);
}

TEST_F(CommonFrameworkTest, CancelledSessionsAreEndedWithTheirCode)
{
    ASSERT_EQ(Start({{10, true, 100}}), 0);
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    ASSERT_EQ(m_Framework->PerformSync(0x100, nullptr), 0);
    m_Framework->EndAllGlobalSessions(0x2008);
    EXPECT_FALSE(m_Framework->HasActiveGlobalSession());
    EXPECT_EQ(m_Framework->GetGlobalSessionAt(1)->GetError(), 0x2008);
    EXPECT_EQ(m_Gateway.m_Sessions[1]->m_EndCode, 0x2008);
    EXPECT_EQ(m_Framework->ServiceAll(), 0);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
}

TEST_F(CommonFrameworkTest, GatewayThatCannotStartASessionFailsTheSync)
{
    ASSERT_EQ(Start({{10, true, 1}}), 0);
    m_Gateway.m_StartResult = GLOBALSESSION_COULDNOTSTART;
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), GLOBALSESSION_COULDNOTSTART);
    m_Gateway.m_StartResult = 0;
    m_Gateway.m_StartGivesNoSession = true;
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), GLOBALSESSION_COULDNOTSTART);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
}

TEST_F(CommonFrameworkTest, ServerStartedSessionIsServicedAtOnce)
{
    ASSERT_EQ(Start({{10, true, 1}}), 0);
    ScriptedGlobalSession serverSession("S1");
    EXPECT_EQ(m_Framework->AcceptGlobalSession(&serverSession), 0);
    ASSERT_EQ(m_Framework->GetGlobalSessionCount(), 1u);
    EXPECT_EQ(m_Framework->GetGlobalSessionAt(0)->GetSyncFlags(), 0x2000u);
    EXPECT_EQ(m_Framework->m_Trace, (std::vector<std::string>{"10 InitializeSync"}));
    EXPECT_EQ(m_Framework->AcceptGlobalSession(nullptr), GLOBALSESSION_NOTACCEPTED);
    m_Framework->GlobalSessionEnded(&serverSession);
}

// However many the gateway starts, only so many are held at once; a sync
// of the device's own is never refused for them.
TEST_F(CommonFrameworkTest, GatewayStartedSessionsBeyondTheBoundAreRefused)
{
    ASSERT_EQ(Start({{10, true, 100}}), 0);
    const size_t bound = CCommonFramework::kMaxGatewayGlobalSessions;
    std::vector<std::unique_ptr<ScriptedGlobalSession>> pushes;
    for (size_t i = 0; i < bound + 3; ++i)
        pushes.emplace_back(new ScriptedGlobalSession("S" + std::to_string(i)));
    for (size_t i = 0; i < bound + 3; ++i)
        EXPECT_EQ(m_Framework->AcceptGlobalSession(pushes[i].get()), i < bound ? 0 : GLOBALSESSION_NOTACCEPTED) << i;
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), bound);
    EXPECT_EQ(m_Framework->m_Refused, 3);
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), bound + 1);
    // One that ends makes room for the next.
    EXPECT_EQ(m_Framework->GlobalSessionEnded(pushes[0].get()), 0);
    EXPECT_EQ(m_Framework->AcceptGlobalSession(pushes[bound].get()), 0);
    EXPECT_EQ(m_Framework->AcceptGlobalSession(pushes[bound + 1].get()), GLOBALSESSION_NOTACCEPTED);
    for (size_t i = 1; i <= bound; ++i)
        m_Framework->GlobalSessionEnded(pushes[i].get());
}

TEST_F(CommonFrameworkTest, FrameworkStillRegisteredCannotBeDestroyed)
{
    ASSERT_EQ(Start({}), 0);
    EXPECT_DEATH(delete m_Framework, "m_FWCoupler == __null");
}

struct KindCase {
    uint32_t m_Flags;
    GlobalSessionReason m_Kind;
};

class GlobalSessionKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(GlobalSessionKindTest, FirstMatchingFlagChoosesTheKind)
{
    EXPECT_EQ(CCommonFramework::GlobalSessionKindOf(GetParam().m_Flags), GetParam().m_Kind);
}

INSTANTIATE_TEST_SUITE_P(Flags, GlobalSessionKindTest,
                         testing::Values(KindCase{0x100, REASON_TIMED}, KindCase{0x900, REASON_TIMED},
                                         KindCase{0x4000000, REASON_CLIENTPUSH}, KindCase{0x800, REASON_NFY},
                                         KindCase{0xC00, REASON_NFY}, KindCase{0x400, REASON_SMS},
                                         KindCase{0x2, REASON_MANUAL}, KindCase{0, REASON_MANUAL}));

struct MatchCase {
    uint32_t m_StoredFlags;
    const char* m_StoredFolder;
    uint32_t m_Flags;
    const char* m_Folder;
    bool m_Matches;
};

class RecordMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(RecordMatchTest, SameRequestIgnoringBit0x20)
{
    ScriptedGlobalSession session("GS");
    const MatchCase& c = GetParam();
    CFWGlobalSessionInfo record(&session, c.m_StoredFlags, c.m_StoredFolder);
    EXPECT_EQ(record.Matches(c.m_Flags, c.m_Folder), c.m_Matches);
}

TEST(GlobalSessionRecord, FolderTextsCoreCommandIsParsed)
{
    ScriptedGlobalSession session("GS");
    CFWGlobalSessionInfo withCore(&session, 0x4820, "Cab/CPx/PCc/C");
    EXPECT_TRUE(withCore.HasCoreCommand());
    EXPECT_EQ(withCore.GetCoreCommand(), "abc");
    CFWGlobalSessionInfo plain(&session, 0x40, "Inbox");
    EXPECT_FALSE(plain.HasCoreCommand());
    CFWGlobalSessionInfo none(&session, 0x40, nullptr);
    EXPECT_FALSE(none.HasCoreCommand());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RecordMatchTest,
    testing::Values(MatchCase{0x2, "Inbox", 0x22, "Inbox", true}, MatchCase{0x22, "Inbox", 0x2, "Inbox", true},
                    MatchCase{0x2, "Inbox", 0x2, "Sent", false}, MatchCase{0x2, "Inbox", 0x4, "Inbox", false},
                    MatchCase{0x2, nullptr, 0x2, nullptr, true}, MatchCase{0x2, "", 0x2, nullptr, true},
                    MatchCase{0x2, "Inbox", 0x2, nullptr, false}, MatchCase{0x2, nullptr, 0x2, "Inbox", false},
                    MatchCase{0x2, nullptr, 0x2, "", false}));

}  // namespace
