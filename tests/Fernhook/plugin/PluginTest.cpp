// The e-mail plug-in and its sync service, driven in the order the daemon's
// framework and the gateway call them: over the scripted gateway, with a
// recording service for the plug-in's own rules and with the real service
// against the gateway simulator's sync server for whole syncs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "CFhLogger.h"
#include "CFhPlugin.h"
#include "CFhService.h"
#include "CFhSyncEngine.h"
#include "CLtConn.h"
#include "CSimpleLogger.h"
#include "FWGlobalSessionInfo.h"
#include "FolderAdapterFixture.h"
#include "PlatformClock.h"
#include "QXMFramework.h"
#include "ReadFault.h"
#include "ScriptedGateway.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "StartSessionResponse2.h"
#include "SyncServerPipe.h"

namespace {

const uint32_t kDirectPush = 0x2000;
const uint32_t kManual = 0x1;
// The gateway's error status of a session.
const DSRESULT kStatusError = 0x1003;

class RecordingLogger : public CSimpleLogger {
public:
    void Log(const char* text) override { lines.push_back(text); }
    void Log(int, const char* text) override { lines.push_back(text); }
    size_t Count(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                ++count;
        return count;
    }
    std::vector<std::string> lines;
};

// The scripted gateway installed, and the daemon's framework registered with
// it: the plug-in ends syncs and pokes global sessions through them.
class GatewayHarness {
public:
    GatewayHarness()
    {
        CMobileGatewayCore::Install(&m_Gateway);
        m_Gateway.m_GiveSessions = true;
        m_Framework = new CQXMFramework();
        m_Framework->IncrementReferenceCount();
        m_Registered = m_Framework->Register();
    }
    ~GatewayHarness()
    {
        m_Framework->Terminate();
        ReleaseReference(m_Framework);
        CMobileGatewayCore::Install(nullptr);
    }

    // A framework record of a new global session; its gateway session in gs.
    CFWGlobalSessionInfo* NewRecord(uint32_t flags, ScriptedGlobalSession*& gs, const char* folder = nullptr)
    {
        CMGGlobalSessionCoupler* coupler = nullptr;
        m_Gateway.StartGlobalSession(coupler, REASON_MANUAL);
        gs = static_cast<ScriptedGlobalSession*>(coupler);
        CFWGlobalSessionInfo* record = nullptr;
        m_Framework->CreateGlobalSession(coupler, flags, folder, &record);
        return record;
    }

    ScriptedGateway m_Gateway;
    CQXMFramework* m_Framework;
    DSRESULT m_Registered;
};

// The plug-in's side of the service: every call as a line.
class RecordingService : public CFhSyncServiceInterface {
public:
    DSRESULT StartSync(FhSyncID id, uint32_t flags, const char*) override
    {
        return Note("StartSync " + std::to_string(id) + " " + std::to_string(flags), m_StartResult);
    }
    DSRESULT FinishSync(FhSyncID id) override
    {
        return Note("FinishSync " + std::to_string(id), m_FinishResult);
    }
    DSRESULT Receive(FhSyncID id, CMGInputStream&, bool sameSession) override
    {
        return Note("Receive " + std::to_string(id) + (sameSession ? " same" : " new"), m_ReceiveResult);
    }
    DSRESULT CheckTimer(FhSyncID id) override { return Note("CheckTimer " + std::to_string(id), m_TimerResult); }
    bool CheckAnswerWait(FhSyncID id, bool up) override
    {
        Note("CheckAnswerWait " + std::to_string(id) + (up ? " up" : " down"), 0);
        return m_AnswerOverdue;
    }
    bool IsSyncDone(FhSyncID) override { return m_Done; }
    void ExternalError(FhSyncID id, DSRESULT error) override
    {
        Note("ExternalError " + std::to_string(id) + " " + std::to_string(error), 0);
    }
    void SetPluginCoupler(CFhPluginCoupler* coupler) override { m_Coupler = coupler; }

    DSRESULT Note(const std::string& call, DSRESULT result)
    {
        m_Calls.push_back(call);
        return result;
    }
    std::string Calls()
    {
        std::string text;
        for (const std::string& call : m_Calls)
            text += call + ";";
        m_Calls.clear();
        return text;
    }

    std::vector<std::string> m_Calls;
    DSRESULT m_StartResult = 0;
    DSRESULT m_ReceiveResult = 0;
    DSRESULT m_TimerResult = 0;
    DSRESULT m_FinishResult = 0;
    bool m_Done = false;
    bool m_AnswerOverdue = false;
    CFhPluginCoupler* m_Coupler = nullptr;
};

class PluginRecordsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_Harness.m_Registered, 0); }
    CFWGlobalSessionInfo* Record(uint32_t flags = kManual)
    {
        ScriptedGlobalSession* gs = nullptr;
        return m_Harness.NewRecord(flags, gs);
    }
    ScriptedGlobalSession* Gs(CFWGlobalSessionInfo* record)
    {
        return static_cast<ScriptedGlobalSession*>(record->GetGlobalSession());
    }

    GatewayHarness m_Harness;
    RecordingService m_Service;
    std::unique_ptr<CFhPlugin> m_Plugin{new CFhPlugin(*m_Harness.m_Framework, m_Service, 0xFFFFFFFE)};
};

TEST_F(PluginRecordsTest, RegistersWithTheServiceForItsLifeAndAnswersItsServiceId)
{
    EXPECT_EQ(m_Service.m_Coupler, static_cast<CFhPluginCoupler*>(m_Plugin.get()));
    EXPECT_EQ(m_Plugin->GetServiceID(), 1026u);
    m_Plugin->InitializeSync(*Record());
    RecordingLogger log;
    CFhLogger::SetLogger(&log);
    m_Plugin.reset();
    CFhLogger::SetLogger(nullptr);
    EXPECT_EQ(m_Service.m_Coupler, nullptr);
    EXPECT_EQ(log.Count("Plugin still has syncs"), 1u);
}

TEST_F(PluginRecordsTest, SecondInitializeForOneGlobalSessionMakesNoRecord)
{
    CFWGlobalSessionInfo* record = Record();
    EXPECT_EQ(m_Plugin->InitializeSync(*record), 0);
    EXPECT_EQ(m_Plugin->InitializeSync(*record), FH_UNKNOWNSYNC);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), 1u);
    EXPECT_TRUE(m_Plugin->NeedsService(*record));
    EXPECT_FALSE(m_Plugin->NeedsService(*Record()));
}

TEST_F(PluginRecordsTest, ThreeRecordsRunOneAtATimeAndTheNextStartsAtItsOwnService)
{
    CFWGlobalSessionInfo* first = Record();
    CFWGlobalSessionInfo* second = Record();
    CFWGlobalSessionInfo* third = Record();
    for (CFWGlobalSessionInfo* record : {first, second, third}) {
        ASSERT_EQ(m_Plugin->InitializeSync(*record), 0);
        ASSERT_EQ(m_Plugin->StartService(*record), 0);
    }
    // Ids wrap past 0xFFFFFFFF to 1, never to 0.
    EXPECT_EQ(m_Service.Calls(), "StartSync 4294967295 1;");
    EXPECT_FALSE(m_Plugin->IsServiceDone(*second));
    EXPECT_EQ(m_Plugin->Service(*second), 0);
    EXPECT_EQ(m_Service.Calls(), "");

    EXPECT_EQ(m_Plugin->EndService(*first), 0);
    EXPECT_EQ(m_Service.Calls(), "FinishSync 4294967295;");
    EXPECT_TRUE(m_Plugin->IsServiceDone(*first));
    EXPECT_TRUE(m_Plugin->IsStartPending());
    EXPECT_EQ(m_Plugin->Service(*third), 0);
    EXPECT_EQ(m_Service.Calls(), "");
    EXPECT_EQ(m_Plugin->Service(*second), 0);
    EXPECT_EQ(m_Service.Calls(), "StartSync 1 1;");
    EXPECT_FALSE(m_Plugin->IsStartPending());
    // Started, the sync's turns watch the wait for its answer.
    EXPECT_EQ(m_Plugin->Service(*second), 0);
    EXPECT_EQ(m_Service.Calls(), "CheckAnswerWait 1 down;");
    EXPECT_EQ(second->GetError(), 0);
    // A wait that ran out ended the sync as failed.
    m_Service.m_AnswerOverdue = true;
    EXPECT_EQ(m_Plugin->Service(*second), 0);
    EXPECT_EQ(m_Service.Calls(), "CheckAnswerWait 1 down;");
    EXPECT_EQ(second->GetError(), SOCKET_TIMEOUT);

    m_Service.m_Done = true;
    EXPECT_TRUE(m_Plugin->IsServiceDone(*second));
    EXPECT_FALSE(m_Plugin->IsServiceDone(*third));
    EXPECT_EQ(m_Plugin->FinalizeSync(*second), 0);
    EXPECT_EQ(m_Plugin->Service(*third), 0);
    EXPECT_EQ(m_Service.Calls(), "FinishSync 1;StartSync 2 1;");
}

// A sync the service ended short of what it was asked ends as a failed one
// in the framework's record; a failure the record holds already stays.
TEST_F(PluginRecordsTest, ASyncThatFellShortEndsItsRecordAsFailed)
{
    CFWGlobalSessionInfo* shortSync = Record();
    CFWGlobalSessionInfo* lostSync = Record();
    for (CFWGlobalSessionInfo* record : {shortSync, lostSync}) {
        ASSERT_EQ(m_Plugin->InitializeSync(*record), 0);
        ASSERT_EQ(m_Plugin->StartService(*record), 0);
    }
    m_Service.m_FinishResult = FH_SERVERREFUSED;
    m_Plugin->EndService(*shortSync);
    EXPECT_EQ(shortSync->GetError(), FH_SERVERREFUSED);
    lostSync->SetError(SOCKET_SERVERCLOSED);
    m_Plugin->Service(*lostSync);
    m_Plugin->EndService(*lostSync);
    EXPECT_EQ(lostSync->GetError(), SOCKET_SERVERCLOSED);
}

TEST_F(PluginRecordsTest, FailedStartOfTheNextRecordDropsIt)
{
    CFWGlobalSessionInfo* first = Record();
    CFWGlobalSessionInfo* second = Record();
    m_Plugin->InitializeSync(*first);
    m_Plugin->InitializeSync(*second);
    m_Plugin->StartService(*first);
    m_Plugin->EndService(*first);
    m_Service.m_StartResult = FH_UNKNOWNSYNC;
    RecordingLogger log;
    CFhLogger::SetLogger(&log);
    EXPECT_EQ(m_Plugin->Service(*second), 0);
    CFhLogger::SetLogger(nullptr);
    EXPECT_EQ(log.Count("Poke failed"), 1u);
    EXPECT_FALSE(m_Plugin->NeedsService(*second));
}

TEST_F(PluginRecordsTest, DirectPushIsPokedAndEachMessageStartsItOnlyOnce)
{
    CFWGlobalSessionInfo* first = Record();
    CFWGlobalSessionInfo* push = Record(kDirectPush);
    m_Plugin->InitializeSync(*first);
    m_Plugin->InitializeSync(*push);
    m_Plugin->StartService(*first);
    m_Plugin->EndService(*first);
    m_Service.Calls();
    EXPECT_EQ(m_Plugin->Service(*push), 0);
    EXPECT_EQ(m_Harness.m_Gateway.CountCalls("PokeGlobalSession"), 1u);
    EXPECT_EQ(m_Service.Calls(), "");

    ScriptedGlobalSession* gs = Gs(push);
    CByteVectorInputStream message(std::string("x"));
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &message, true), 0);
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &message, false), 0);
    EXPECT_EQ(m_Service.Calls(), "StartSync 1 8192;Receive 1 same;Receive 1 new;");
}

TEST_F(PluginRecordsTest, ServiceLaterAsksTheTimerAtEachServiceUntilItAnswers)
{
    CFWGlobalSessionInfo* record = Record();
    m_Plugin->InitializeSync(*record);
    m_Plugin->StartService(*record);
    ScriptedGlobalSession* gs = Gs(record);
    m_Service.m_ReceiveResult = CFhSyncEngine::kServiceLater;
    CByteVectorInputStream message(std::string("x"));
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &message, true), 0);
    EXPECT_TRUE(m_Plugin->IsServiceLater());
    m_Service.Calls();
    m_Service.m_TimerResult = CFhSyncEngine::kServiceLater;
    m_Plugin->Service(*record);
    EXPECT_TRUE(m_Plugin->IsServiceLater());
    m_Service.m_TimerResult = 0;
    m_Plugin->Service(*record);
    EXPECT_FALSE(m_Plugin->IsServiceLater());
    m_Plugin->Service(*record);
    // Once the timer is done, each turn watches the wait for the answer.
    EXPECT_EQ(m_Service.Calls(), "CheckTimer 4294967295;CheckTimer 4294967295;CheckAnswerWait 4294967295 down;");
}

// A sync whose first command waits for the database: the timer's turns
// make and send it.
TEST_F(PluginRecordsTest, AStartWaitingForTheDatabaseIsLeftToTheTimer)
{
    CFWGlobalSessionInfo* record = Record();
    m_Plugin->InitializeSync(*record);
    m_Service.m_StartResult = CFhSyncEngine::kServiceLater;
    EXPECT_EQ(m_Plugin->StartService(*record), 0);
    EXPECT_TRUE(m_Plugin->IsServiceLater());
    m_Service.Calls();
    m_Plugin->Service(*record);
    EXPECT_EQ(m_Service.Calls().compare(0, 11, "CheckTimer "), 0);
}

TEST_F(PluginRecordsTest, GatewayCallsForUnknownOrWaitingSyncs)
{
    CFWGlobalSessionInfo* first = Record();
    CFWGlobalSessionInfo* waiting = Record(kDirectPush);
    m_Plugin->InitializeSync(*first);
    m_Plugin->InitializeSync(*waiting);
    ScriptedGlobalSession* gs = Gs(waiting);
    ScriptedGlobalSession stranger("other");
    CByteVectorInputStream message(std::string("x"));

    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &message, true), kFhSyncNotActive);
    EXPECT_EQ(m_Plugin->Receive(&stranger, &stranger.m_Session, &message, true), kFhSyncNotActive);
    EXPECT_EQ(m_Plugin->StartSession(&stranger, &stranger.m_Session), FH_UNKNOWNSYNC);
    EXPECT_FALSE(m_Plugin->ReadyToReceive(&stranger, &stranger.m_Session));
    EXPECT_TRUE(m_Plugin->ReadyToReceive(Gs(first), &Gs(first)->m_Session));
    // A message for a waiting sync stays queued, and its global session is
    // serviced from now on.
    EXPECT_FALSE(waiting->IsServiced());
    EXPECT_FALSE(m_Plugin->ReadyToReceive(gs, &gs->m_Session));
    EXPECT_TRUE(waiting->IsServiced());
    EXPECT_EQ(m_Service.Calls(), "");
}

struct SessionErrorCase {
    const char* name;
    bool globalSession;
    // 0 none, 1 the sync's session, 2 another.
    int session;
    DSRESULT error;
    const char* calls;
};

class SessionErrorTest : public PluginRecordsTest, public testing::WithParamInterface<SessionErrorCase> {};

TEST_P(SessionErrorTest, OnlyTheSyncsOwnSessionReachesTheService)
{
    const SessionErrorCase& c = GetParam();
    CFWGlobalSessionInfo* record = Record();
    m_Plugin->InitializeSync(*record);
    ScriptedGlobalSession* gs = Gs(record);
    ASSERT_EQ(m_Plugin->StartSession(gs, &gs->m_Session), 0);
    ScriptedSession other;
    CMGSessionCoupler* sessions[] = {nullptr, &gs->m_Session, &other};
    EXPECT_EQ(m_Plugin->SessionError(c.globalSession ? gs : nullptr, sessions[c.session], c.error), 0);
    // The framework's end of the sync reads the failure from the record.
    EXPECT_EQ(record->GetError(), std::string(c.calls).empty() ? 0 : c.error);
    EXPECT_EQ(m_Service.Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionErrorTest,
    testing::Values(SessionErrorCase{"OwnSession", true, 1, kStatusError, "ExternalError 4294967295 4099;"},
                    SessionErrorCase{"NoSession", true, 0, kStatusError, "ExternalError 4294967295 4099;"},
                    SessionErrorCase{"OtherSession", true, 2, kStatusError, ""},
                    SessionErrorCase{"NoGlobalSession", false, 1, kStatusError, ""}),
    [](const testing::TestParamInfo<SessionErrorCase>& info) { return std::string(info.param.name); });

TEST_F(PluginRecordsTest, SessionsComeAndGoWithTheGateway)
{
    CFWGlobalSessionInfo* record = Record();
    m_Plugin->InitializeSync(*record);
    ScriptedGlobalSession* gs = Gs(record);
    ScriptedSession second;
    ASSERT_EQ(m_Plugin->StartSession(gs, &gs->m_Session), 0);
    // A further session replaces the first, which is ended.
    ASSERT_EQ(m_Plugin->StartSession(gs, &second), 0);
    EXPECT_EQ(gs->m_EndSessionCalls, 1);
    m_Plugin->SessionEnded(gs, &gs->m_Session);
    EXPECT_EQ(m_Plugin->SessionError(gs, &second, kStatusError), 0);
    EXPECT_EQ(m_Service.Calls(), "ExternalError 4294967295 4099;");
    m_Plugin->SessionEnded(gs, &second);
    EXPECT_EQ(m_Plugin->SessionError(gs, &second, kStatusError), 0);
    EXPECT_EQ(m_Service.Calls(), "");
}

struct SessionEndCase {
    const char* name;
    bool started;
    bool serviceLater;
    bool done;
    bool ownSession;
    const char* calls;
};

class SessionEndTest : public PluginRecordsTest, public testing::WithParamInterface<SessionEndCase> {};

// A session the server ends while the sync still waits for its answer on it
// ends the sync; the gateway would otherwise keep the global session, and
// every later sync behind it, for its whole timeout.
TEST_P(SessionEndTest, EndOfTheSessionAnAnswerIsDueOnEndsTheSync)
{
    const SessionEndCase& c = GetParam();
    CFWGlobalSessionInfo* record = Record();
    m_Plugin->InitializeSync(*record);
    ScriptedGlobalSession* gs = Gs(record);
    ASSERT_EQ(m_Plugin->StartSession(gs, &gs->m_Session), 0);
    if (c.started)
        m_Plugin->StartService(*record);
    if (c.serviceLater) {
        m_Service.m_ReceiveResult = CFhSyncEngine::kServiceLater;
        CByteVectorInputStream message(std::string("x"));
        m_Plugin->Receive(gs, &gs->m_Session, &message, true);
    }
    m_Service.m_Done = c.done;
    m_Service.Calls();
    ScriptedSession other;
    m_Plugin->SessionEnded(gs, c.ownSession ? static_cast<CMGSessionCoupler*>(&gs->m_Session) : &other);
    EXPECT_EQ(record->GetError(), std::string(c.calls).empty() ? 0 : SESSION_DOESNOTEXIST);
    EXPECT_EQ(m_Service.Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEndTest,
    testing::Values(SessionEndCase{"AnswerDue", true, false, false, true, "ExternalError 4294967295 4358;"},
                    SessionEndCase{"NotStarted", false, false, false, true, ""},
                    SessionEndCase{"WaitingOnItsTimer", true, true, false, true, ""},
                    SessionEndCase{"AlreadyDone", true, false, true, true, ""},
                    SessionEndCase{"OtherSession", true, false, false, false, ""}),
    [](const testing::TestParamInfo<SessionEndCase>& info) { return std::string(info.param.name); });

// The real service over a mail database, with the scripted gateway.
class ServiceTest : public FolderAdapterFixture {
protected:
    void SetUp() override
    {
        FolderAdapterFixture::SetUp();
        unsetenv("KTROVERRIDE_FHCHANGES");
        Sql("insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
            "(5, 'Sent Items', 6), (6, 'Deleted Items', 6)");
        Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), (6, 'Active', '1')");
        m_Harness.reset(new GatewayHarness());
        ASSERT_EQ(m_Harness->m_Registered, 0);
        m_Service.reset(new CFhService(handle_.get()));
        m_Plugin.reset(new CFhPlugin(*m_Harness->m_Framework, *m_Service));
        CFhLogger::SetLogger(&m_Log);
    }
    void TearDown() override
    {
        CFhLogger::SetLogger(nullptr);
        CFhLogger::m_LogSql = false;
        m_Plugin.reset();
        m_Service.reset();
        m_Harness.reset();
        // A case that set the test clock and failed before it cleared it
        // must not leave the later cases of the process on it.
        CPlatformClock::ClearTestTime();
        FolderAdapterFixture::TearDown();
    }

    std::unique_ptr<GatewayHarness> m_Harness;
    std::unique_ptr<CFhService> m_Service;
    std::unique_ptr<CFhPlugin> m_Plugin;
    RecordingLogger m_Log;
};

TEST_F(ServiceTest, SecondStartWhileASyncIsCurrentIsRefusedSilently)
{
    EXPECT_EQ(m_Service->StartSync(5, kDirectPush, nullptr), 0);
    EXPECT_EQ(m_Service->StartSync(6, kDirectPush, nullptr), FH_UNKNOWNSYNC);
    EXPECT_EQ(m_Log.Count("StartSync"), 1u);
    EXPECT_EQ(m_Service->GetCurrentSync(), 5u);
    EXPECT_FALSE(m_Service->IsSyncDone(5));
    EXPECT_TRUE(m_Service->IsSyncDone(6));
    EXPECT_EQ(m_Service->CheckTimer(6), FH_UNKNOWNSYNC);
    CByteVectorInputStream message(std::string("x"));
    EXPECT_EQ(m_Service->Receive(6, message, true), FH_UNKNOWNSYNC);
    EXPECT_EQ(m_Service->FinishSync(6), 0);
    EXPECT_EQ(m_Service->GetCurrentSync(), 5u);
    // Finished before the push it waits for came, the sync fell short.
    EXPECT_EQ(m_Service->FinishSync(5), FH_SERVERREFUSED);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    EXPECT_EQ(m_Log.Count("FinishSync"), 1u);
}

// The answer to the sync's command never comes (lost with a dropped
// connection): the sync ends after its own wait, counted only while the
// connection is up, and the framework's next turn finds the plug-in done.
TEST_F(ServiceTest, ASyncWhoseAnswerNeverComesEndsAfterItsWait)
{
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    CPlatformClock::SetTestTime(now);
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs);
    m_Plugin->InitializeSync(*record);
    ASSERT_EQ(m_Plugin->StartService(*record), 0);
    const FhSyncID id = m_Service->GetCurrentSync();
    ASSERT_NE(id, 0u);
    ASSERT_FALSE(gs->m_Session.m_Stream.m_Bytes.empty());
    const int64_t wait = CFhResponseTimer::kAnswerWaitSeconds * 1000;

    // While the connection is down the silence does not count.
    CPlatformClock::AdvanceTestTime(10 * wait);
    EXPECT_FALSE(m_Service->CheckAnswerWait(id, false));
    EXPECT_FALSE(m_Service->CheckAnswerWait(id, true));
    CPlatformClock::AdvanceTestTime(wait - 1000);
    EXPECT_FALSE(m_Service->CheckAnswerWait(id, true));
    EXPECT_FALSE(m_Plugin->IsServiceDone(*record));
    EXPECT_EQ(m_Log.Count("Sync timed out"), 0u);

    CPlatformClock::AdvanceTestTime(1000);
    // Told, the plug-in ends the sync as failed.
    EXPECT_TRUE(m_Service->CheckAnswerWait(id, true));
    EXPECT_EQ(m_Log.Count("Sync timed out: no answer from the server in 120 seconds"), 1u);
    EXPECT_TRUE(m_Service->GetEngine().IsIdle());
    EXPECT_TRUE(m_Plugin->IsServiceDone(*record));
    EXPECT_EQ(m_Plugin->EndService(*record), 0);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    CPlatformClock::ClearTestTime();
}

class AnswerWaitWallStepTest : public ServiceTest, public testing::WithParamInterface<int64_t> {};

// The wall clock set forward or back halfway through the wait for the
// server's answer neither ends the wait nor stretches it: the sync goes on,
// and ends only once the wait's own seconds have passed.
TEST_P(AnswerWaitWallStepTest, AWallClockStepNeitherEndsTheWaitNorStretchesIt)
{
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    CPlatformClock::SetTestTime(now);
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs);
    m_Plugin->InitializeSync(*record);
    ASSERT_EQ(m_Plugin->StartService(*record), 0);
    const FhSyncID id = m_Service->GetCurrentSync();
    ASSERT_NE(id, 0u);
    const int64_t half = CFhResponseTimer::kAnswerWaitSeconds * 1000 / 2;

    CPlatformClock::AdvanceTestTime(half);
    EXPECT_FALSE(m_Service->CheckAnswerWait(id, true));
    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    EXPECT_FALSE(m_Service->CheckAnswerWait(id, true));
    EXPECT_FALSE(m_Service->GetEngine().IsIdle());
    EXPECT_FALSE(m_Plugin->IsServiceDone(*record));
    CPlatformClock::AdvanceTestTime(half - 1000);
    EXPECT_FALSE(m_Service->CheckAnswerWait(id, true));
    EXPECT_EQ(m_Log.Count("Sync timed out"), 0u);

    CPlatformClock::AdvanceTestTime(1000);
    EXPECT_TRUE(m_Service->CheckAnswerWait(id, true));
    EXPECT_TRUE(m_Plugin->IsServiceDone(*record));
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, AnswerWaitWallStepTest, testing::Values(3 * 3600, -3 * 3600));

struct LogLevelCase {
    int daemonLevel;
    int pluginLevel;
};

class LogLevelTest : public testing::TestWithParam<LogLevelCase> {
protected:
    void TearDown() override
    {
        CFhLogger::SetLogLevel(1);
        CFhLogger::m_LogSql = false;
    }
};

TEST_P(LogLevelTest, DaemonLevelGivesThePluginLevel)
{
    CFhService service(nullptr);
    service.SetLogLevel(GetParam().daemonLevel, true);
    EXPECT_EQ(CFhLogger::m_LogLevel, GetParam().pluginLevel);
    EXPECT_TRUE(CFhLogger::m_LogSql);
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest,
                         testing::Values(LogLevelCase{0, 1}, LogLevelCase{1, 2}, LogLevelCase{2, 3},
                                         LogLevelCase{3, 5}, LogLevelCase{7, 5}, LogLevelCase{-1, 5}));

TEST_F(ServiceTest, GatewayErrorOnTheSessionEndsTheEnginesSync)
{
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kDirectPush, gs);
    m_Plugin->InitializeSync(*record);
    ASSERT_EQ(m_Plugin->StartService(*record), 0);
    EXPECT_FALSE(m_Plugin->IsServiceDone(*record));
    m_Plugin->SessionError(gs, nullptr, 0);
    EXPECT_FALSE(m_Plugin->IsServiceDone(*record));
    m_Plugin->SessionError(gs, nullptr, kStatusError);
    EXPECT_EQ(m_Log.Count("External error ending sync"), 1u);
    EXPECT_TRUE(m_Plugin->IsServiceDone(*record));
    EXPECT_EQ(m_Plugin->EndService(*record), 0);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
}

// The framework ends the plug-in's part while the engine waits for an
// answer: the gateway ended the sync's global session under it (with a
// system message, or flagged on a reply before the last folder). The sync
// fell short and is told as failed; one the framework ended for a reason of
// its own keeps that reason.
struct EndedUnderwayCase {
    const char* name;
    DSRESULT recordError;
    DSRESULT told;
    const char* named;
};

class EndedUnderwayTest : public ServiceTest, public testing::WithParamInterface<EndedUnderwayCase> {};

TEST_P(EndedUnderwayTest, ASyncEndedWhileItsEngineWaitsIsToldAsFailed)
{
    const EndedUnderwayCase& c = GetParam();
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs);
    m_Plugin->InitializeSync(*record);
    ASSERT_EQ(m_Plugin->StartService(*record), 0);
    ASSERT_FALSE(gs->m_Session.m_Stream.m_Bytes.empty());
    ASSERT_FALSE(m_Plugin->IsServiceDone(*record));
    record->SetError(c.recordError);
    m_Plugin->EndService(*record);
    EXPECT_TRUE(m_Service->GetEngine().IsIdle());
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    EXPECT_EQ(record->GetError(), c.told);
    std::map<std::string, std::string> result;
    m_Service->GetSyncResult(result);
    EXPECT_EQ(result["sync_error"], c.named);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndedUnderwayTest,
    testing::Values(EndedUnderwayCase{"ByTheGateway", 0, FH_SERVERREFUSED, "server_refused"},
                    EndedUnderwayCase{"ToReregister", 0x2006, 0x2006, ""}),
    [](const testing::TestParamInfo<EndedUnderwayCase>& info) { return std::string(info.param.name); });

// The gateway refusing what a sync's first message needs: the sync ends on
// both sides and nothing is left running.
struct RefusalCase {
    const char* name;
    bool givesSession;
    DSRESULT startSession;
    DSRESULT startStream;
    bool noStream;
    DSRESULT endStream;
};

class RefusalTest : public ServiceTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SyncEndsAndTheSessionGoes)
{
    const RefusalCase& c = GetParam();
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs);
    gs->m_GivesSession = c.givesSession;
    gs->m_StartSessionResult = c.startSession;
    gs->m_Session.m_StreamResult = c.startStream;
    gs->m_Session.m_NoStream = c.noStream;
    gs->m_Session.m_EndStreamResult = c.endStream;
    m_Plugin->InitializeSync(*record);
    EXPECT_EQ(m_Plugin->StartService(*record), 0);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    EXPECT_TRUE(m_Service->GetEngine().IsIdle());
    // The framework's next turn finds the plug-in done and ends its part.
    EXPECT_TRUE(m_Plugin->IsServiceDone(*record));
    m_Plugin->EndService(*record);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), 0u);
    // A sync that never got going is a failed one, retried as such.
    EXPECT_EQ(record->GetError(), FH_SERVERREFUSED);
    std::map<std::string, std::string> result;
    m_Service->GetSyncResult(result);
    EXPECT_EQ(result["sync_error"], "server_refused");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(RefusalCase{"NoSession", false, 0, 0, false, 0},
                    RefusalCase{"SessionRefused", true, 0x1E01, 0, false, 0},
                    RefusalCase{"StreamRefused", true, 0, 0x1E02, false, 0},
                    RefusalCase{"NoStream", true, 0, 0, true, 0},
                    RefusalCase{"SendRefused", true, 0, 0, false, 0x1E03}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A command that cannot be written: a text too long for its form, or an
// attachment file gone from behind its byte array.
class UnwritableCommand : public FHCommand {
public:
    void write(CMGOutputStream&) const override { throw std::runtime_error("attachment file vanished"); }
    void read(CMGInputStream&) override {}
    const Guid& getClassID() const override { return StartSessionResponse2::CLASS_ID; }
    std::string toString() const override { return "[ Unwritable\n/ Unwritable ]"; }
};

TEST_F(ServiceTest, WhatIsThrownInsideAGatewayCallEndsTheSyncNotTheDaemon)
{
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs);
    m_Plugin->InitializeSync(*record);
    ASSERT_EQ(m_Plugin->StartService(*record), 0);
    ASSERT_NE(m_Service->GetCurrentSync(), 0u);
    EXPECT_NE(m_Service->SendFhData(UnwritableCommand(), false, false), 0);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), 0u);
    EXPECT_EQ(m_Log.Count("attachment file vanished"), 1u);
}

// A known command cut short right after its identifier.
std::string Truncated()
{
    CByteVectorOutputStream out;
    WriteFHCommand(out, StartSessionResponse2());
    const std::string bytes = out.Text();
    return bytes.substr(0, (static_cast<unsigned char>(bytes[0]) == 0xFF ? 2 : 16) + 1);
}

struct BadMessageCase {
    const char* name;
    std::string bytes;
    DSRESULT result;
    bool syncGoesOn;
};

class BadMessageTest : public ServiceTest, public testing::WithParamInterface<BadMessageCase> {};

TEST_P(BadMessageTest, UnknownCommandIsSkippedAndABrokenOneEndsTheSync)
{
    const BadMessageCase& c = GetParam();
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs);
    m_Plugin->InitializeSync(*record);
    ASSERT_EQ(m_Plugin->StartService(*record), 0);
    const FhSyncID id = m_Service->GetCurrentSync();
    CByteVectorInputStream message(c.bytes);
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &message, true), c.result);
    EXPECT_EQ(m_Service->GetCurrentSync(), c.syncGoesOn ? id : 0u);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), c.syncGoesOn ? 1u : 0u);
    EXPECT_EQ(m_Service->GetEngine().IsIdle(), !c.syncGoesOn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadMessageTest,
    testing::Values(BadMessageCase{"UnknownShortId", std::string("\xFF\x77\x01\x02", 4), kFhUnknownCommand, true},
                    BadMessageCase{"UnknownLongId", std::string(16, '\x5A') + "body", kFhUnknownCommand, true},
                    BadMessageCase{"Truncated", Truncated(), SYSTEM_ERROR, false},
                    BadMessageCase{"Empty", std::string(), SYSTEM_ERROR, false}),
    [](const testing::TestParamInfo<BadMessageCase>& info) { return std::string(info.param.name); });

// Whole syncs through the plug-in against the simulator's sync server.
class PluginSyncTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        m_Mailbox = Home() + "/mailbox.json";
        m_SimLog = Home() + "/sim-log.json";
        m_Script = Home() + "/script.json";
    }

    static std::string Python(const std::string& arguments) { return RunPython(arguments, ""); }

    void Generate(int messages, int largeAttachment = 30000)
    {
        ASSERT_EQ(Python(std::string(CORVANE_MAILBOXFILE) + " generate --out '" + m_Mailbox + "' --seed 7 --large " +
                         std::to_string(largeAttachment) + " --messages " + std::to_string(messages)),
                  "");
    }
    std::string Compare()
    {
        return Python(std::string(CORVANE_ENGINE_CHECK) + " compare '" + db_ + "' '" + Home() + "' '" + m_Mailbox +
                      "'");
    }

    // What a sync through the plug-in did, as the gateway saw it.
    struct Outcome {
        int messages = 0;
        // Sessions the plug-in should have opened: the first message's, and
        // one per reply to a delivery without capability bit 0.
        int expectedSessionStarts = 1;
        bool dropped = false;
        // The most timer turns one received message took to be handled.
        int mostTurns = 0;
        // The sync's error as the framework's end of it reads it.
        DSRESULT error = 0;
    };

    // Plays the gateway between the plug-in and the sync server until the
    // sync ends or the server drops the connection (reported as the
    // gateway reports it: an error status, then the session's end). bits
    // gives the capability bit 0 of each delivery, repeated. A message the
    // plug-in leaves to its timer gets the framework's turns until handled,
    // unless whileLater has the connection drop, or the message come again,
    // first.
    enum WhileLater { kTurns, kDrop, kAgain, kEndSession };
    Outcome Exchange(CFWGlobalSessionInfo& record, ScriptedGlobalSession& gs, SyncServerPipe& server,
                     const std::vector<bool>& bits, WhileLater whileLater = kTurns)
    {
        Outcome outcome;
        ScriptedSession& session = gs.m_Session;
        int endsSeen = 0;
        for (size_t delivery = 0; delivery < 500; ++delivery) {
            const std::string out = session.m_Stream.m_Bytes;
            session.m_Stream.m_Bytes.clear();
            // What the plug-in wrote without ending its stream (a write
            // that failed) never reaches the gateway.
            const bool ended = session.m_StreamEnds > endsSeen;
            endsSeen = session.m_StreamEnds;
            if (out.empty() || !ended)
                break;
            ++outcome.messages;
            std::string in;
            const auto drop = [&]() {
                outcome.dropped = true;
                m_Plugin->SessionError(&gs, &session, kStatusError);
                m_Plugin->SessionEnded(&gs, &session);
            };
            if (!server.SendBytes(out) || !server.ReceiveBytes(in)) {
                drop();
                break;
            }
            const bool bit = bits[delivery % bits.size()];
            {
                CByteVectorInputStream stream(in);
                EXPECT_TRUE(m_Plugin->ReadyToReceive(&gs, &session));
                EXPECT_EQ(m_Plugin->Receive(&gs, &session, &stream, bit), 0);
            }
            if (whileLater == kDrop && m_Plugin->IsServiceLater()) {
                drop();
                break;
            }
            if (whileLater == kEndSession && m_Plugin->IsServiceLater()) {
                // The gateway ends the session alone; the turns go on and
                // must leave what it had alone.
                m_Plugin->SessionEnded(&gs, &session);
                const size_t written = session.m_Stream.m_Bytes.size();
                for (int turns = 0; m_Plugin->IsServiceLater() && turns < 10000; ++turns)
                    EXPECT_EQ(m_Plugin->Service(record), 0);
                EXPECT_EQ(session.m_Stream.m_Bytes.size(), written);
                outcome.dropped = true;
                break;
            }
            if (whileLater == kAgain && m_Plugin->IsServiceLater()) {
                CByteVectorInputStream again(in);
                m_Plugin->Receive(&gs, &session, &again, bit);
                outcome.dropped = true;
                break;
            }
            int turns = 0;
            for (; m_Plugin->IsServiceLater() && turns < 10000; ++turns)
                EXPECT_EQ(m_Plugin->Service(record), 0);
            outcome.mostTurns = std::max(outcome.mostTurns, turns);
            if (!bit && !session.m_Stream.m_Bytes.empty())
                ++outcome.expectedSessionStarts;
        }
        return outcome;
    }

    // A client sync from InitializeSync to the framework's EndService.
    // folder: the sync's folder text (all folders when null).
    Outcome ClientSync(const std::vector<bool>& bits, const std::string& script = "", WhileLater whileLater = kTurns,
                       const char* folder = nullptr)
    {
        if (!script.empty())
            WriteFileText(m_Script, script);
        SyncServerPipe server;
        EXPECT_TRUE(server.Start(m_Mailbox, script.empty() ? "" : m_Script, m_SimLog));
        ScriptedGlobalSession* gs = nullptr;
        CFWGlobalSessionInfo* record = m_Harness->NewRecord(kManual, gs, folder);
        EXPECT_EQ(m_Plugin->InitializeSync(*record), 0);
        EXPECT_TRUE(m_Plugin->NeedsService(*record));
        EXPECT_EQ(m_Plugin->StartService(*record), 0);
        Outcome outcome = Exchange(*record, *gs, server, bits, whileLater);
        server.Finish();
        // The framework's turn: the plug-in is done and its part ends.
        EXPECT_TRUE(m_Plugin->IsServiceDone(*record));
        EXPECT_EQ(m_Plugin->EndService(*record), 0);
        outcome.error = record->GetError();
        EXPECT_EQ(m_Plugin->GetSyncs().Count(), 0u);
        EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
        if (!outcome.dropped) {
            EXPECT_EQ(gs->m_SessionStarts, outcome.expectedSessionStarts);
        }
        m_LastGs = gs;
        return outcome;
    }

    std::string m_Mailbox, m_SimLog, m_Script;
    ScriptedGlobalSession* m_LastGs = nullptr;
};

struct CapabilityCase {
    const char* name;
    std::vector<bool> bits;
    int daemonLevel;
};

class ClientSyncTest : public PluginSyncTest, public testing::WithParamInterface<CapabilityCase> {};

TEST_P(ClientSyncTest, SampleMailboxEndsEqualWithRepliesOnTheSessionsTheCapabilitiesAllow)
{
    const CapabilityCase& c = GetParam();
    m_Service->SetLogLevel(c.daemonLevel, false);
    Generate(20);
    const Outcome outcome = ClientSync(c.bits);
    EXPECT_FALSE(outcome.dropped);
    EXPECT_GT(outcome.messages, 4);
    EXPECT_EQ(Compare(), "ok\n");
    // The sync ended its last session itself, with nothing more to send.
    EXPECT_TRUE(m_LastGs->m_EndedWithStream.back() == false);
    EXPECT_EQ(m_Log.Count("StartSync"), 1u);
    EXPECT_EQ(m_Log.Count("FinishSync"), 1u);
    // Command dumps only from plug-in level 4 on.
    const bool dumps = c.daemonLevel > 2;
    EXPECT_EQ(m_Log.Count("[ StartSessionRequest2") > 0, dumps);
    EXPECT_EQ(m_Log.Count("[ StartSessionResponse2") > 0, dumps);
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, ClientSyncTest,
    testing::Values(CapabilityCase{"SameSession", {true}, 3}, CapabilityCase{"NewSessions", {false}, 2},
                    CapabilityCase{"Toggled", {true, false}, 1}),
    [](const testing::TestParamInfo<CapabilityCase>& info) { return std::string(info.param.name); });

// Whether the gateway reports the end of a global session the device ends
// (the real one does not; the framework's next pass ends the record then).
class DirectPushTest : public PluginSyncTest, public testing::WithParamInterface<bool> {};

TEST_P(DirectPushTest, SendsNothingAtStartAndItsAnswerEndsSessionAndSync)
{
    m_Harness->m_Gateway.m_EndReportsEnded = GetParam();
    Generate(10);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    WriteFileText(m_Script, R"({"steps": [{"when": "start", "edit": {"add": [
        {"folder": 1, "subject": "Gepusht", "from": "push@example.test"}]}, "send": {"push": {"folder": 1}}}]})");
    SyncServerPipe server;
    ASSERT_TRUE(server.Start(m_Mailbox, m_Script, m_SimLog));
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kDirectPush, gs);
    ASSERT_EQ(m_Plugin->InitializeSync(*record), 0);
    EXPECT_EQ(gs->m_SessionStarts, 0);
    // The server opens the session and pushes.
    ASSERT_EQ(m_Plugin->StartSession(gs, &gs->m_Session), 0);
    std::string push;
    ASSERT_TRUE(server.ReceiveBytes(push));
    // Every message of a direct push starts the sync only once: a first
    // message the service cannot read leaves it running for the push.
    CByteVectorInputStream unknown(std::string("\xFF\x77", 2));
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &unknown, true), kFhUnknownCommand);
    EXPECT_TRUE(gs->m_Session.m_Stream.m_Bytes.empty());
    CByteVectorInputStream in(push);
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &in, true), 0);
    // The answer went out as the global session's last message, which ended
    // the framework's record and the sync.
    EXPECT_EQ(gs->m_SessionStarts, 0);
    EXPECT_EQ(m_Harness->m_Gateway.CountCalls("EndGlobalSession"), 1u);
    if (!GetParam()) {
        EXPECT_EQ(record->GetGlobalSession(), nullptr);
        EXPECT_EQ(m_Harness->m_Framework->ServiceAll(), 0);
    }
    EXPECT_EQ(m_Harness->m_Framework->FindGlobalSession(gs), nullptr);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), 0u);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    ASSERT_TRUE(server.SendBytes(gs->m_Session.m_Stream.m_Bytes));
    server.Finish();
    EXPECT_EQ(Compare(), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(GatewayReports, DirectPushTest, testing::Bool());

// The mail application (the sqlite3 tool) holds the database as a direct
// push arrives: the push waits for it over the framework's turns, on the
// test clock, and is answered once the lock is gone, ending its session
// and the sync as an answer at once would.
TEST_F(PluginSyncTest, DirectPushThatMeetsALockIsAnsweredOnceItIsGone)
{
    Generate(10);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    WriteFileText(m_Script, R"({"steps": [{"when": "start", "edit": {"add": [
        {"folder": 1, "subject": "Gepusht", "from": "push@example.test"}]}, "send": {"push": {"folder": 1}}}]})");
    SyncServerPipe server;
    ASSERT_TRUE(server.Start(m_Mailbox, m_Script, m_SimLog));
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kDirectPush, gs);
    ASSERT_EQ(m_Plugin->InitializeSync(*record), 0);
    ASSERT_EQ(m_Plugin->StartSession(gs, &gs->m_Session), 0);
    std::string push;
    ASSERT_TRUE(server.ReceiveBytes(push));
    struct LoopOnTheTestClock {
        LoopOnTheTestClock()
        {
            CLtConn::SetLoopRunning(true);
            CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
        }
        ~LoopOnTheTestClock()
        {
            CLtConn::SetLoopRunning(false);
            CPlatformClock::ClearTestTime();
        }
    };
    std::unique_ptr<LoopOnTheTestClock> loop(new LoopOnTheTestClock());
    std::unique_ptr<SqliteLockHolder> holder(new SqliteLockHolder(db_, 0));
    ASSERT_TRUE(holder->Locked());
    CByteVectorInputStream in(push);
    EXPECT_EQ(m_Plugin->Receive(gs, &gs->m_Session, &in, true), 0);
    EXPECT_TRUE(gs->m_Session.m_Stream.m_Bytes.empty());
    // Left unserviced, the framework's turns would never take it up again.
    EXPECT_TRUE(record->IsServiced());
    int turns = 0;
    while (m_Plugin->IsServiceLater() && turns < 2 * CFhSyncEngine::kBusyRetrySeconds) {
        if (++turns == 3) {
            EXPECT_TRUE(gs->m_Session.m_Stream.m_Bytes.empty());
            ASSERT_TRUE(holder->Release());
            holder.reset();
        }
        CPlatformClock::AdvanceTestTime(CFhSyncEngine::kBusyRetryLongestStepMillis);
        EXPECT_EQ(m_Plugin->Service(*record), 0);
    }
    loop.reset();
    EXPECT_EQ(turns, 3);
    EXPECT_EQ(m_Harness->m_Framework->ServiceAll(), 0);
    EXPECT_EQ(m_Harness->m_Framework->FindGlobalSession(gs), nullptr);
    EXPECT_EQ(m_Harness->m_Gateway.CountCalls("EndGlobalSession"), 1u);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), 0u);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    ASSERT_FALSE(gs->m_Session.m_Stream.m_Bytes.empty());
    ASSERT_TRUE(server.SendBytes(gs->m_Session.m_Stream.m_Bytes));
    server.Finish();
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS where emlSubject = 'Gepusht'"), "1");
    EXPECT_EQ(Compare(), "ok\n");
}

// A direct push whose write fails at once for a reason that is no lock (a
// trigger of the mail application's refuses the message): the push ends
// unanswered, its record and sync with it, whether or not the gateway
// reports the end of the global session it is asked to end, and nothing of
// it is stored; a sync brings the message.
class FailedDirectPushTest : public PluginSyncTest, public testing::WithParamInterface<bool> {};

TEST_P(FailedDirectPushTest, EndsItsRecordAndSyncOnce)
{
    m_Harness->m_Gateway.m_EndReportsEnded = GetParam();
    Generate(10);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    WriteFileText(m_Script, R"({"steps": [{"when": "start", "edit": {"add": [
        {"folder": 1, "subject": "Gepusht", "from": "push@example.test"}]}, "send": {"push": {"folder": 1}}}]})");
    SyncServerPipe server;
    ASSERT_TRUE(server.Start(m_Mailbox, m_Script, m_SimLog));
    ScriptedGlobalSession* gs = nullptr;
    CFWGlobalSessionInfo* record = m_Harness->NewRecord(kDirectPush, gs);
    ASSERT_EQ(m_Plugin->InitializeSync(*record), 0);
    ASSERT_EQ(m_Plugin->StartSession(gs, &gs->m_Session), 0);
    std::string push;
    ASSERT_TRUE(server.ReceiveBytes(push));
    server.Finish();
    ASSERT_EQ(SqliteQuery(db_, "create trigger refused before insert on MAILFIELDS begin "
                               "select raise(abort, 'refused'); end; select 'made'"),
              "made");
    CByteVectorInputStream in(push);
    m_Plugin->Receive(gs, &gs->m_Session, &in, true);
    EXPECT_TRUE(gs->m_Session.m_Stream.m_Bytes.empty());
    EXPECT_EQ(m_Harness->m_Gateway.CountCalls("EndGlobalSession"), 1u);
    EXPECT_EQ(m_Harness->m_Framework->ServiceAll(), 0);
    EXPECT_EQ(m_Harness->m_Framework->FindGlobalSession(gs), nullptr);
    EXPECT_EQ(m_Plugin->GetSyncs().Count(), 0u);
    EXPECT_EQ(m_Service->GetCurrentSync(), 0u);
    ASSERT_EQ(SqliteQuery(db_, "drop trigger refused; select count(*) from MAILFIELDS where emlSubject = 'Gepusht'"),
              "0");
    ClientSync({true});
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS where emlSubject = 'Gepusht'"), "1");
    EXPECT_EQ(Compare(), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(GatewayReports, FailedDirectPushTest, testing::Bool());

class DroppedSyncTest : public PluginSyncTest, public testing::WithParamInterface<int> {};

TEST_P(DroppedSyncTest, ConnectionDroppedMidSyncLosesAndDoublesNothing)
{
    // One server message per batch, so a cut can fall between batches.
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(12);
    const std::string k = std::to_string(GetParam());
    const Outcome cut = ClientSync({true, false}, R"({"steps": [
        {"when": "start", "edit": {"add": [
            {"folder": 1, "subject": "Anlage 1", "from": "s@example.test", "body": "eins\n",
             "attachments": [{"name": "a.bin", "type": "application/octet-stream", "data": "AAAAAAAAAA"}]},
            {"folder": 6, "subject": "Zweite", "from": "s@example.test", "body": "zwei\n"}]}},
        {"when": "*", "count": )" + k + R"(, "send": "close"}]})");
    EXPECT_TRUE(cut.dropped);
    EXPECT_EQ(m_Log.Count("External error ending sync"), 1u);
    rename(m_SimLog.c_str(), (m_SimLog + ".cut").c_str());
    ClientSync({true});
    EXPECT_EQ(Compare(), "ok\n") << "cut after command " << k;
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");
    unsetenv("KTROVERRIDE_FHCHANGES");
}

INSTANTIATE_TEST_SUITE_P(Cuts, DroppedSyncTest, testing::Values(1, 3, 6));

// A reply holding a large attachment is read a slice per turn of the
// framework, as the daemon's loop turns, instead of in the turn it came in;
// it is stored once and whole. A connection that drops while it is read, or
// a further message the gateway should not have sent before the answer,
// ends the sync without it, and the next sync brings it.
TEST_F(PluginSyncTest, AReplyOfMegabytesIsReadASliceAPerTurnAndStoredOnce)
{
    const int attachment = 3000000;
    Generate(6, attachment);
    const Outcome cut = ClientSync({true}, "", kDrop);
    EXPECT_TRUE(cut.dropped);
    EXPECT_EQ(m_Log.Count("External error ending sync"), 1u);
    rename(m_SimLog.c_str(), (m_SimLog + ".cut").c_str());
    ClientSync({true}, "", kAgain);
    EXPECT_EQ(m_Log.Count("a command came while the last one was being read"), 1u);
    rename(m_SimLog.c_str(), (m_SimLog + ".again").c_str());
    const Outcome whole = ClientSync({true});
    EXPECT_FALSE(whole.dropped);
    EXPECT_GE(static_cast<size_t>(whole.mostTurns), attachment / CFhCommandReader::kSliceBytes);
    EXPECT_EQ(Compare(), "ok\n");
}

// A mail in the outbox whose body or attachment does not read whole (a read
// fails at the first byte or mid-way, or the file lost bytes of its stored
// length) is not sent cut: the sync names it and ends as one that went well
// (one cut while the mail was written is followed at once by such a sync),
// the mail stays queued, and once the file reads again the next sync sends
// it once, whole.
struct UnreadableOutgoingCase {
    const char* name;
    bool attachment;  // the attachment's file fails, else the body's
    off_t failFrom;   // its reads fail from this byte; -1: the file is cut to 100 bytes
};

void PrintTo(const UnreadableOutgoingCase& c, std::ostream* os)
{
    *os << c.name;
}

// A mail queued in the outbox, with one attachment, against the gateway.
class OutgoingMailTest : public PluginSyncTest {
protected:
    // Its id; its attachment (90 unless named) holds the given bytes.
    int QueueMail(const std::string& body, const std::string& data, int attachment = 90,
                  const char* subject = "Nicht lesbar")
    {
        const int outgoing = fhms_prepare_insert(handle_.get(), 2);
        fhms_insert_field(handle_.get(), "emlSubject", subject);
        fhms_insert_field(handle_.get(), "emlFrom", "user@example.test");
        fhms_insert_field(handle_.get(), "emlTo", "friend@example.test");
        fhms_insert_field(handle_.get(), "emlBody", body.c_str());
        fhms_commit_insert_msg(handle_.get());
        const std::string id = std::to_string(attachment);
        Sql("insert into ATTACHMENTS (ID, NUM, OWNER, CHKSUM) values (" + id + ", 1, " + std::to_string(outgoing) +
            ", 0); insert into ATTACHMENTHDRS (HDRTYPE, ATTACHMENT, VALUE) values (1, " + id +
            ", 'application/octet-stream'), (2, " + id + ", '" + std::to_string(data.size()) + "'), (3, " + id +
            ", 'a.bin')");
        WriteFileText(AttachmentPath(attachment), data);
        fhms_msg_created(handle_.get(), outgoing, false);
        return outgoing;
    }
    // The body length and the attachment count of each sent copy at the
    // gateway, and whether its attachment equals attachment 90's file.
    std::string Sent()
    {
        return Python("-c \"import json, sys; sys.path.insert(0, '" + std::string(CORVANE_GATEWAYSIM_DIR) +
                      "'); import mailboxfile; b = mailboxfile.Mailbox.load('" + m_Mailbox + "'); f = open('" +
                      AttachmentPath(90) + "', 'rb').read(); print([(len(m.get('body', '')), len(m.get("
                      "'attachments', [])), all(b.attachment_data(a) == f for a in m.get('attachments', []))) "
                      "for m in b.data['messages'] if m.get('subject') == 'Nicht lesbar'])\"");
    }
    // Each mail of the two at the gateway: its subject and attachment count.
    std::string Arrived()
    {
        return Python("-c \"import sys; sys.path.insert(0, '" + std::string(CORVANE_GATEWAYSIM_DIR) +
                      "'); import mailboxfile; b = mailboxfile.Mailbox.load('" + m_Mailbox +
                      "'); print(sorted((m.get('subject'), len(m.get('attachments', []))) for m in b.data['messages'] "
                      "if m.get('subject') in ('Nicht lesbar', 'Danach')))\"");
    }
    std::string SyncError() { return SyncResult("sync_error"); }
    std::string SyncResult(const char* key)
    {
        std::map<std::string, std::string> result;
        m_Service->GetSyncResult(result);
        return result[key];
    }
};

class UnreadableOutgoingTest : public OutgoingMailTest, public testing::WithParamInterface<UnreadableOutgoingCase> {};

TEST_P(UnreadableOutgoingTest, MailStaysQueuedAndTheFailureIsNamed)
{
    const UnreadableOutgoingCase& c = GetParam();
    Generate(5);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    const std::string body(6580, 'b');
    const std::string data(6580, 'a');
    const int outgoing = QueueMail(body, data);
    const std::string path = c.attachment ? AttachmentPath(90) : BodyPath(outgoing);
    if (c.failFrom < 0) {
        ASSERT_EQ(truncate(path.c_str(), 100), 0);
    }
    Outcome named;
    {
        ScopedReadFault fault(path, c.failFrom < 0 ? 1 << 30 : c.failFrom);
        named = ClientSync({true});
        // An attachment found short only while it was written cut that
        // sync: the one the daemon queued at once names the mail.
        for (size_t ran = 0; m_Harness->m_Framework->GetPendingSyncCount() > ran && ran < 10; ++ran)
            named = ClientSync({true});
    }
    EXPECT_EQ(named.error, 0);
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(SyncResult("unreadable_mail"), std::to_string(outgoing));
    EXPECT_EQ(Sent(), "[]\n");
    EXPECT_EQ(Sql("select count(*) from EDITLOG where SITEM = " + std::to_string(outgoing)), "1");

    WriteFileText(path, c.attachment ? data : body);
    ClientSync({true});
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(Sent(), "[(6580, 1, True)]\n");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableOutgoingTest,
    testing::Values(UnreadableOutgoingCase{"BodyAtItsFirstByte", false, 0},
                    UnreadableOutgoingCase{"BodyMidWay", false, 4096},
                    UnreadableOutgoingCase{"AttachmentMidWay", true, 4096},
                    UnreadableOutgoingCase{"AttachmentShorterThanItsLength", true, -1}),
    [](const testing::TestParamInfo<UnreadableOutgoingCase>& info) { return std::string(info.param.name); });

// A mail with an attachment of megabytes is written into its message a
// slice per turn of the framework, as the daemon's loop turns, instead of in
// the turn its request was made; it reaches the gateway once, byte for
// byte. A file that stops reading a megabyte in, or a session the gateway
// ends between two slices, ends the sync with nothing sent and the stream
// left alone, and the next sync sends it.
TEST_F(OutgoingMailTest, AMailOfMegabytesIsWrittenASlicePerTurnAndArrivesOnce)
{
    const size_t attachment = 3000000;
    Generate(5);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    std::string data(attachment, 'a');
    for (size_t i = 0; i < data.size(); i += 4099)
        data[i] = static_cast<char>('b' + i % 23);
    QueueMail("Anbei.\n", data);
    {
        ScopedReadFault fault(AttachmentPath(90), 1 << 20);
        ClientSync({true});
    }
    EXPECT_EQ(SyncError(), "mail_unreadable");
    rename(m_SimLog.c_str(), (m_SimLog + ".unreadable").c_str());
    const Outcome ended = ClientSync({true}, "", kEndSession);
    EXPECT_TRUE(ended.dropped);
    EXPECT_EQ(m_Log.Count("the session ended while its message was written"), 1u);
    EXPECT_EQ(Sent(), "[]\n");
    rename(m_SimLog.c_str(), (m_SimLog + ".ended").c_str());

    const Outcome whole = ClientSync({true});
    EXPECT_FALSE(whole.dropped);
    EXPECT_GE(static_cast<size_t>(whole.mostTurns), attachment / CFhCommandWriter::kSliceBytes);
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(Sent(), "[(7, 1, True)]\n");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
}

// One queued mail that does not read (its body fails at the first byte,
// its attachment's file lost bytes or gained some) costs only itself: the
// mail queued after it and the read marks of the other folders reach the
// gateway in the same sync, once; it stays queued and named until it reads
// again.
struct WaitingMailCase {
    const char* name;
    bool attachment;  // the attachment's file, else the body
    int fault;        // 0: reads fail from the first byte; else bytes the file is cut to or grows by
};

void PrintTo(const WaitingMailCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableMailWaitsAloneTest : public OutgoingMailTest, public testing::WithParamInterface<WaitingMailCase> {
protected:
    // The gateway's read flag of each of the device's items, "key:read"
    // comma-separated, in key order.
    std::string ReadAtGateway(const std::string& items)
    {
        return Python("-c \"import sys; sys.path.insert(0, '" + std::string(CORVANE_GATEWAYSIM_DIR) +
                      "'); import mailboxfile; b = mailboxfile.Mailbox.load('" + m_Mailbox +
                      "'); f = b.export()['folders']; print(','.join('%s:%d' % (k, r) for k, r in sorted((int(m["
                      "'client_key']), m.get('read', 0)) for d in f.values() for m in d['messages'] if str(m["
                      "'client_key']) in '" + items + "'.split(','))))\"");
    }
};

TEST_P(UnreadableMailWaitsAloneTest, TheRestOfTheQueueAndOtherFoldersGoInTheSameSync)
{
    const WaitingMailCase& c = GetParam();
    Generate(20);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    // Read marks of the folders synced before the outbox and after it.
    const std::string unread = Sql("select group_concat(ID) from (select ID from MAILFIELDS where FOLDER <> 2 and "
                                   "coalesce(emlRead, 0) = 0 order by ID)");
    ASSERT_NE(Sql("select count(*) from MAILFIELDS where FOLDER in (5, 6) and ID in (" + unread + ")"), "0");
    Sql("update MAILFIELDS set emlRead = 1 where ID in (" + unread + "); insert into EDITLOG (ETYPE, FOLDER, "
        "SITEM, ARG1) select 2, FOLDER, ID, '168' from MAILFIELDS where ID in (" + unread + ")");

    const std::string body(6580, 'b');
    const std::string data(6580, 'a');
    const int waiting = QueueMail(body, data);
    QueueMail("Danach.\n", "zweite Anlage", 91, "Danach");
    const std::string path = c.attachment ? AttachmentPath(90) : BodyPath(waiting);
    if (c.fault != 0) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(data.size()) + c.fault), 0);
    }
    Outcome named;
    {
        ScopedReadFault fault(path, c.fault == 0 ? 0 : 1 << 30);
        named = ClientSync({true});
    }
    EXPECT_EQ(Arrived(), "[('Danach', 1)]\n");
    EXPECT_EQ(ReadAtGateway(unread), Sql("select group_concat(ID || ':1') from (select ID from MAILFIELDS where "
                                         "ID in (" + unread + ") order by ID)") + "\n");
    // Named, not failed: no retry of the sync holds later work back.
    EXPECT_EQ(named.error, 0);
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(SyncResult("unreadable_mail"), std::to_string(waiting));
    EXPECT_EQ(Sql("select group_concat(SITEM || ':' || ETYPE || ':' || SYNCHRONIZING) from EDITLOG"),
              std::to_string(waiting) + ":5:0");

    // Read again, it goes with the next sync; nothing goes twice.
    WriteFileText(path, c.attachment ? data : body);
    ClientSync({true});
    EXPECT_EQ(Arrived(), "[('Danach', 1), ('Nicht lesbar', 1)]\n");
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(SyncResult("unreadable_mail"), "");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableMailWaitsAloneTest,
                         testing::Values(WaitingMailCase{"BodyReadsFail", false, 0},
                                         WaitingMailCase{"AttachmentCutShort", true, -6480},
                                         WaitingMailCase{"AttachmentGrown", true, 100}),
                         [](const testing::TestParamInfo<WaitingMailCase>& info) {
                             return std::string(info.param.name);
                         });

// A named mail stays named while it waits, a sync of another folder
// between; deleted by the user it is no longer named from the moment its
// deletion is stored, with no sync between.
TEST_F(OutgoingMailTest, TheNamedMailStaysNamedUntilItIsDeleted)
{
    Generate(5);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    const int waiting = QueueMail("Text.\n", std::string(6580, 'a'));
    const int kept = QueueMail("Text.\n", std::string(6580, 'b'), 91, "Auch nicht lesbar");
    ASSERT_EQ(truncate(AttachmentPath(90).c_str(), 100), 0);
    ASSERT_EQ(truncate(AttachmentPath(91).c_str(), 100), 0);
    ClientSync({true});
    ASSERT_EQ(SyncResult("unreadable_mail"), std::to_string(waiting) + "," + std::to_string(kept));
    std::string inbox;
    m_Service->GetRequests()->GetFolderKey(1, inbox);
    ASSERT_EQ(inbox.compare(0, 4, "V0/V"), 0) << inbox;
    ClientSync({true}, "", kTurns, inbox.substr(4).c_str());
    EXPECT_EQ(SyncResult("unreadable_mail"), std::to_string(waiting) + "," + std::to_string(kept));
    std::string target;
    m_Service->GetRequests()->DeleteMsg(waiting, target);
    EXPECT_EQ(SyncResult("unreadable_mail"), std::to_string(kept));
}

// A file of a large queued mail that fails part-way, found only while its
// request is written a slice per turn, ends that sync without a byte of the
// mail at the gateway; the mail is set aside and the sync the daemon queues
// at once carries the mail queued after it. The mail waits, named, until
// its file is written again. A body is read whole before the request is
// made, and waits the same.
class PartwayUnreadableMailTest : public OutgoingMailTest, public testing::WithParamInterface<bool> {};

TEST_P(PartwayUnreadableMailTest, TheMailQueuedAfterItGoesWithTheSyncThatFollowsAtOnce)
{
    const bool attachment = GetParam();
    Generate(5);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    std::string body(2000000, 'b');
    std::string data(3000000, 'a');
    for (size_t i = 0; i < data.size(); i += 4099)
        data[i] = body[i % body.size()] = static_cast<char>('c' + i % 23);
    const int waiting = QueueMail(body, data);
    QueueMail("Danach.\n", "zweite Anlage", 91, "Danach");
    const std::string path = attachment ? AttachmentPath(90) : BodyPath(waiting);
    {
        ScopedReadFault fault(path, 1 << 20);
        ClientSync({true});
        // The daemon runs what it queued itself; each sync queued so ends
        // as a sync of its own.
        for (size_t ran = 0; m_Harness->m_Framework->GetPendingSyncCount() > ran && ran < 10; ++ran)
            ClientSync({true});
    }
    EXPECT_EQ(Arrived(), "[('Danach', 1)]\n");
    // The sync that followed at once carried the rest and named the mail.
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(SyncResult("unreadable_mail"), std::to_string(waiting));
    EXPECT_EQ(Sql("select group_concat(SITEM || ':' || ETYPE || ':' || SYNCHRONIZING) from EDITLOG"),
              std::to_string(waiting) + ":5:0");

    WriteFileText(path, attachment ? data : body);
    ClientSync({true});
    EXPECT_EQ(Arrived(), "[('Danach', 1), ('Nicht lesbar', 1)]\n");
    EXPECT_EQ(Sent(), "[(" + std::to_string(body.size()) + ", 1, True)]\n");
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(SyncResult("unreadable_mail"), "");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
}

INSTANTIATE_TEST_SUITE_P(Files, PartwayUnreadableMailTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Attachment" : "Body");
                         });

// An edit of a queued mail logged ahead of the mail's creation (as a log
// carried into a database made anew may hold them) goes with its record,
// never ahead of it: while the mail does not read, the edit waits with it.
TEST_F(OutgoingMailTest, AnEditLoggedAheadOfItsMailsCreationWaitsWithTheMail)
{
    Generate(5);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    const std::string data(6580, 'a');
    const int waiting = QueueMail("Text.\n", data);
    const std::string id = std::to_string(waiting);
    Sql("update MAILFIELDS set emlRead = 1 where ID = " + id + "; insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) "
        "values (2, 2, " + id + ", '168'); update EDITLOG set ID = ID + 100 where SITEM = " + id + " and ETYPE = 5");
    // The updates of the mail the gateway received in the last sync.
    const auto updates = [&]() {
        return Python("-c \"import sys; sys.path.insert(0, '" + std::string(CORVANE_GATEWAYSIM_DIR) +
                      "'); import journal; d = journal.load('" + m_SimLog + "'); print(sum(1 for c in d.get("
                      "'commands', []) if c.get('dir') == 'in' and isinstance(c.get('body'), dict) for ch in c["
                      "'body'].get('changes', []) if ch.get('op') == 3 and ch['update']['key'] == '" + id + "'))\"");
    };
    ASSERT_EQ(truncate(AttachmentPath(90).c_str(), 100), 0);
    ClientSync({true});
    EXPECT_EQ(SyncResult("unreadable_mail"), id);
    EXPECT_EQ(updates(), "0\n");
    EXPECT_EQ(Sql("select group_concat(ETYPE || ':' || SYNCHRONIZING) from (select * from EDITLOG order by ID)"),
              "2:0,5:0");

    WriteFileText(AttachmentPath(90), data);
    ClientSync({true});
    EXPECT_EQ(updates(), "0\n");
    EXPECT_EQ(Sent(), "[(6, 1, True)]\n");
    EXPECT_EQ(SyncError(), "");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
}

// A folder synced whole again (its client anchor lost, as after the
// database was made anew) first removes what the server will send again;
// a message the device made there and has not sent is not among it. It
// stays, goes to the gateway with the folder's records, and comes back
// neither twice nor lost. Sent Items too: a broken-off sync keeps it.
class WholeFolderSyncTest : public PluginSyncTest, public testing::WithParamInterface<int> {};

TEST_P(WholeFolderSyncTest, KeepsAndSendsWhatTheDeviceMadeAndHasNotSent)
{
    const int folder = GetParam();
    Generate(5);
    ClientSync({true});
    ASSERT_EQ(Compare(), "ok\n");
    const int own = fhms_prepare_insert(handle_.get(), folder);
    fhms_insert_field(handle_.get(), "emlSubject", "Eigene");
    fhms_insert_field(handle_.get(), "emlFrom", "user@example.test");
    fhms_insert_field(handle_.get(), "emlBody", "Selbst gemacht.\n");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), own, false);
    const std::string item = std::to_string(own);
    Sql("update FOLDERS set CLIENTANCHOR = '<NULL>' where ID = " + std::to_string(folder));

    // Cut after its records went: nothing the device made is lost.
    const Outcome cut = ClientSync({true}, R"({"steps": [{"when": "*", "count": 3, "send": "close"}]})");
    EXPECT_TRUE(cut.dropped);
    EXPECT_EQ(Sql("select emlSubject from MAILFIELDS where ID = " + item), "Eigene");
    rename(m_SimLog.c_str(), (m_SimLog + ".cut").c_str());

    ClientSync({true});
    EXPECT_EQ(Sql("select emlSubject from MAILFIELDS where ID = " + item), "Eigene");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
    ClientSync({true});
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Sql("select count(*) from MAILFIELDS where emlSubject = 'Eigene'"), "1");
}

INSTANTIATE_TEST_SUITE_P(InboxAndSentItems, WholeFolderSyncTest, testing::Values(1, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Inbox") : std::string("SentItems");
                         });

}  // namespace
