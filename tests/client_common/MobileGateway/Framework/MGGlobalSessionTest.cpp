/*
 * Drives a global session through its public calls and checks what it did by return values, counts
 * in its stores and a list of event strings. Recording doubles for the framework and the plug-in,
 * and the log lines the tests look for, all end in that one list, so the order and the clearing of
 * events matter. Inbound plays the gateway's side, StartWith the client's, NextSent the send scan
 * and Tick the timer. Time moves only when a test moves the clock. The last part runs the store's
 * keyed lookup against a plain walk over the same contents.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MGGlobalSessionStore.h"
#include "SessionDoubles.h"
#include "Time.h"
#include "TimeObservable.h"

namespace {

typedef CMGGlobalSessionState::MGGlobalSessionState GState;
// In decimal this is 1026, the form in which it appears in the SendClearSession events.
const MGServiceID kService = 0x0402;

// A global session on a test clock, the plug-in of 0x0402 registered, the
// log at level 2.
class GlobalSessionTest : public LoggedTest {
protected:
    static const time_t kStart = 1700000000;

    void SetUp() override
    {
        LoggedTest::SetUp();
        CFWLogger::SetLoggingLevel(2);
        ASSERT_TRUE(MakeDaemonHome());
        PLATFORMTIME start = {static_cast<uint32_t>(kStart), 0};
        // The clock must stand at kStart before the global session is made below, because its
        // spans count from creation: the expiry test advances 1741 seconds with no traffic at all
        // and expects the end.
        CPlatformClock::SetTestTime(start);
        m_Framework.m_Sessions.m_PlugIn = new CMGPlugIn(&m_PlugIn);
        CMGString<char> gid("2150000000");
        m_GS = new CMGGlobalSession(&m_Framework, &gid);
        // Whatever construction recorded is dropped, so counts in a test cover only what the test
        // itself caused.
        m_Events.clear();
    }
    void TearDown() override
    {
        // The global session is let go first, while the framework, the clock and the state objects
        // it refers to still exist. The states are deleted only after that.
        m_GS = nullptr;
        m_Framework.m_Sessions.m_PlugIn = nullptr;
        CPlatformClock::ClearTestTime();
        CMGGlobalSessionState::DeleteStates();
        CMGSessionState::DeleteStates();
        LoggedTest::TearDown();
    }

    // The clock takes milliseconds, so Advance(1741) passes 1741000.
    static void Advance(int64_t seconds) { CPlatformClock::AdvanceTestTime(seconds * 1000); }

    // Hands one message to the global session as if it came from the gateway and returns what
    // ReceiveMSG answered. The message is deleted before returning, so a test never holds it.
    DSRESULT Inbound(MGServiceID service, SessionID session, uint32_t flags, const std::string& text = "x")
    {
        CMessageHeader* header = new CMessageHeader();
        header->m_ServiceID = service;
        header->m_SessionID = session;
        header->m_Sequence = 0;
        // Both stream flags are always added, which makes the text a complete stream in a single
        // message. Callers pass only the session flags they want to test.
        header->m_SequenceFlags = flags | CMessageHeader::BEGIN_STREAM | CMessageHeader::END_STREAM;
        header->m_CargoSize = static_cast<uint32_t>(text.size());
        CByteArray* bytes = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                           static_cast<long>(text.size()), true);
        CMessageCargo* cargo = new CMessageCargo(bytes);
        CMessage* msg = new CMessage(header, cargo);
        DSRESULT result = m_GS->ReceiveMSG(msg);
        delete msg;
        return result;
    }
    // A client session with one written stream queued.
    CMGSessionCoupler* StartWith(const std::string& bytes)
    {
        // An empty text opens the session but queues nothing, for tests that care only about ids
        // or lifetime. The checks are EXPECT because gtest's ASSERT macros return without a value
        // and cannot be used in a function that returns one; hence the explicit null test.
        CMGSessionCoupler* coupler = nullptr;
        EXPECT_EQ(m_GS->StartSession(&m_PlugIn, coupler), 0);
        if (coupler == nullptr)
            return nullptr;
        if (!bytes.empty()) {
            CMGOutputStream* stream = nullptr;
            EXPECT_EQ(coupler->StartOutputStream(stream, 0, false), 0);
            EXPECT_EQ(stream->Write(bytes.data(), static_cast<long>(bytes.size())), 0);
            EXPECT_EQ(coupler->EndOutputStream(stream), 0);
        }
        return coupler;
    }
    // The session id of the next message the scan sends (0: none).
    SessionID NextSent()
    {
        // RetrieveMSG hands over two byte arrays that the caller must delete. The header is not
        // parsed: whether it is null tells if something was sent, and the id is read from the log.
        CByteArray* header = nullptr;
        CByteArray* cargo = nullptr;
        unsigned long wait = 1000;
        EXPECT_EQ(m_GS->RetrieveMSG(header, cargo, wait), 0);
        const bool sent = header != nullptr;
        delete header;
        delete cargo;
        if (!sent)
            return 0;
        // The search runs from the newest event back, since earlier sendings stay in the list. The
        // prefix is 19 characters long, so substr(19) starts at the id, and stoul stops at the
        // first character that is not a digit.
        for (auto it = m_Events.rbegin(); it != m_Events.rend(); ++it)
            if (it->rfind("Sending MG Message ", 0) == 0)
                return static_cast<SessionID>(std::stoul(it->substr(19)));
        return 0;
    }
    // Calls the observer entry point directly, with no CTime needed. Type 0 acts as an alarm that
    // came due; type 1 is the notice that the clock was rescheduled. The record and notice live on
    // the stack, valid only during the call.
    void Tick(int32_t type = 0)
    {
        PLATFORMTIME due = {0, 0};
        CTimeData record = {&due, CMGGlobalSession::kTimerId};
        CTimeNotification notice = {&record, static_cast<uint32_t>(type)};
        m_GS->Update(nullptr, 0, OBSERVER_TIME, reinterpret_cast<unsigned long>(&notice));
    }
    // Matches the whole event, not a part of it. A check that something is absent passes for any
    // other wording too, so these strings must follow a change of the logged text.
    bool Has(const std::string& event) const
    {
        return std::find(m_Events.begin(), m_Events.end(), event) != m_Events.end();
    }
    int Count(const std::string& event) const
    {
        return static_cast<int>(std::count(m_Events.begin(), m_Events.end(), event));
    }
    GState State() { return m_GS->GetState()->GetState(); }

    // Declared before the doubles, which are built on it, and so destroyed after them. m_GS stands
    // last and is therefore destroyed first.
    Events m_Events;
    RecordingPlugIn m_PlugIn{m_Events};
    RecordingGlobalFramework m_Framework{m_Events};
    CRefPtr<CMGGlobalSession> m_GS;
};

TEST_F(GlobalSessionTest, ClientIdsCycleOddAndReuseTakesTheIdOffTheDeadList)
{
    m_GS->Activate(false);
    std::vector<SessionID> ids;
    for (int i = 0; i < 501; ++i) {
        CMGSessionCoupler* coupler = StartWith("");
        ASSERT_NE(coupler, nullptr);
        ids.push_back(coupler->GetSessionID());
        if (i == 0) {
            // Session 1 ends here and is remembered as dead.
            m_GS->EndPlugInSessions(kService, 0x1E03);
        }
    }
    // Start number i gets id 2i + 1: start 0 gives 1, start 499 gives 999, which is the last of
    // the 500 odd ids. Start 500 wraps to 1, which is free because that session was ended in the
    // first pass.
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 3u);
    EXPECT_EQ(ids[499], 999u);
    EXPECT_EQ(ids[500], 1u);
    EXPECT_TRUE(Has("L0 Removed dead session")) << "the id came back while still listed as dead";
    EXPECT_FALSE(m_GS->IsDead(1, kService));
}

// A long sync keeps its first session open while it opens and ends one
// session per request, round and round the id space: the open session's id
// and the gateway's odd one never come back while they are held, and each
// other id does.
TEST_F(GlobalSessionTest, ClientIdsSkipEveryIdStillHeld)
{
    m_GS->Activate(false);
    CMGSessionCoupler* first = StartWith("");
    ASSERT_NE(first, nullptr);
    const SessionID kept = first->GetSessionID();
    // Client ids are odd, so an odd id begun by the gateway sits inside the range the client hands
    // out and has to be skipped as well.
    const SessionID gatewayOdd = 5;
    EXPECT_EQ(Inbound(kService, gatewayOdd, CMessageHeader::BEGIN_SESSION), 0);
    std::vector<SessionID> ids;
    // Two of the 500 ids are held, leaving 498 free. Two rounds make 1000 starts, enough to pass
    // each free id at least twice.
    for (uint32_t i = 0; i < 2 * CMGGlobalSession::kClientSessionIDs; ++i) {
        CMGSessionCoupler* coupler = StartWith("");
        ASSERT_NE(coupler, nullptr) << "start " << i;
        ids.push_back(coupler->GetSessionID());
        ASSERT_EQ(m_GS->EndSession(coupler, nullptr), 0);
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kept), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), gatewayOdd), 0);
    EXPECT_GE(std::count(ids.begin(), ids.end(), 3u), 2) << "a free id comes round again";
    EXPECT_GE(std::count(ids.begin(), ids.end(), CMGGlobalSession::kMaxClientSessionID), 2);
    // Only the first session and the gateway's remain, in both stores; the sessions ended in the
    // loop must have left each of them.
    EXPECT_EQ(m_GS->GetSessions().GetCount(), 2u);
    EXPECT_EQ(m_GS->GetFWSessions().GetCount(), 2u);
    // Once ended, the id is free again.
    ASSERT_EQ(m_GS->EndSession(first, nullptr), 0);
    // The next id to be tried can lie anywhere in the range, so up to a full round may pass before
    // the freed one comes up.
    bool reused = false;
    for (uint32_t i = 0; i < CMGGlobalSession::kClientSessionIDs && !reused; ++i) {
        CMGSessionCoupler* coupler = StartWith("");
        ASSERT_NE(coupler, nullptr);
        reused = coupler->GetSessionID() == kept;
        ASSERT_EQ(m_GS->EndSession(coupler, nullptr), 0);
    }
    EXPECT_TRUE(reused);
}

// Every id held: a start is refused in words and makes nothing, and the
// first id to come free is the next one handed out.
TEST_F(GlobalSessionTest, ClientIdsAllHeldRefuseTheStart)
{
    m_GS->Activate(false);
    std::vector<CMGSessionCoupler*> open;
    for (uint32_t i = 0; i < CMGGlobalSession::kClientSessionIDs; ++i) {
        open.push_back(StartWith(""));
        ASSERT_NE(open.back(), nullptr);
    }
    CMGSessionCoupler* refused = nullptr;
    EXPECT_EQ(m_GS->StartSession(&m_PlugIn, refused), SESSION_COULDNOTSTART);
    EXPECT_EQ(refused, nullptr);
    EXPECT_TRUE(Has("L0 Every client session id is held by an open session"));
    EXPECT_EQ(m_GS->GetSessions().GetCount(), CMGGlobalSession::kClientSessionIDs);
    // The ids were handed out in order from 1, so index 100 holds id 201. It is the only free one
    // afterwards, and the search must reach it from wherever it stands.
    CMGSessionCoupler* freed = open[100];
    const SessionID freedId = freed->GetSessionID();
    ASSERT_EQ(m_GS->EndSession(freed, nullptr), 0);
    CMGSessionCoupler* next = StartWith("");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetSessionID(), freedId);
}

// The flag given to Activate decides this, not the activation itself: after false a begin is still
// owed, and a later call with true is accepted and settles it.
TEST_F(GlobalSessionTest, ActivateWithTheKnownFlagOwesNoBegin)
{
    EXPECT_TRUE(m_GS->IsBeginOwed());
    EXPECT_EQ(m_GS->Activate(false), 0);
    EXPECT_TRUE(m_GS->IsBeginOwed());
    EXPECT_EQ(m_GS->Activate(true), 0);
    EXPECT_FALSE(m_GS->IsBeginOwed());
}

TEST_F(GlobalSessionTest, SystemServicesReconnectOnlyOnceActivated)
{
    EXPECT_EQ(Inbound(0, 2, 0), 0);
    EXPECT_EQ(Inbound(1, 2, 0), 0);
    // Services 0 and 1 have both delivered a message by now, so the missing activation is the only
    // thing holding the reconnect back.
    EXPECT_FALSE(Has("ReconnectOnError 5140 now"));
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(1, 2, 0), 0);
    EXPECT_EQ(Count("ReconnectOnError 5140 now"), 1);
    EXPECT_TRUE(m_GS->TrafficSeen());
}

// Id 7 is odd, so only this client could have started it, and no later begin from the gateway is
// to be expected. It is cleared at once, where an even id would be kept as a placeholder.
TEST_F(GlobalSessionTest, UnknownClientInitIdIsClearedNotPlaceheld)
{
    EXPECT_EQ(Inbound(kService, 7, 0), 0);
    EXPECT_TRUE(Has("L0 Cannot placehold client-init session"));
    EXPECT_TRUE(Has("SendClearSession 2150000000 1026 7"));
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 0u);
}

// The gateway names the id that stands for no session: the message is
// refused with an error, and nothing is made of it.
TEST_F(GlobalSessionTest, BeginWithoutASessionIdIsRefused)
{
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(kService, CMGSession::UNSPECIFIED_SESSIONID, CMessageHeader::BEGIN_SESSION), SESSION_DOESNOTEXIST);
    EXPECT_TRUE(Has("L0 Begin of a session without a session id"));
    EXPECT_EQ(m_GS->GetSessions().GetCount(), 0u);
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 0u);
    EXPECT_EQ(Count("StartSession"), 0);
}

TEST_F(GlobalSessionTest, PlaceholderIsMovedByBeginAndHandedToThePlugIn)
{
    // A message ahead of its begin, for an even id, is kept in a placeholder. That works before
    // activation too, and a placeholder does not count as a session for HasSessions.
    EXPECT_EQ(Inbound(kService, 4, 0, "early"), 0);
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 1u);
    EXPECT_FALSE(m_GS->HasSessions());
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(kService, 4, CMessageHeader::BEGIN_SESSION, "begin"), 0);
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 0u);
    EXPECT_EQ(m_GS->GetSessions().GetCount(), 1u);
    EXPECT_EQ(m_GS->GetFWSessions().GetCount(), 1u);
    EXPECT_EQ(Count("StartSession"), 1);
}

TEST_F(GlobalSessionTest, RepeatedBeginIsReportedAndTheMessageStillHandled)
{
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(kService, 6, CMessageHeader::BEGIN_SESSION), 0);
    // The session is alive, so the second begin must neither start the plug-in again nor clear the
    // session. Compare the dead pair in the next test, where a begin is answered with a clear.
    EXPECT_EQ(Inbound(kService, 6, CMessageHeader::BEGIN_SESSION), 0);
    EXPECT_EQ(m_GS->GetSessions().GetCount(), 1u);
    EXPECT_EQ(Count("StartSession"), 1);
    EXPECT_FALSE(Has("SendClearSession 2150000000 1026 6"));
}

TEST_F(GlobalSessionTest, DeadPairIsClearedEvenWithBegin)
{
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(kService, 8, CMessageHeader::BEGIN_SESSION), 0);
    m_GS->EndPlugInSessions(kService, 0x1E03);
    ASSERT_TRUE(m_GS->IsDead(8, kService));
    // Emptied so that the clear found below can only come from the new begin, not from the ending
    // of the session.
    m_Events.clear();
    EXPECT_EQ(Inbound(kService, 8, CMessageHeader::BEGIN_SESSION), 0);
    EXPECT_TRUE(Has("SendClearSession 2150000000 1026 8"));
    EXPECT_FALSE(m_GS->HasSessions());
}

// A session the gateway starts and its plug-in refuses leaves nothing
// behind, and the gateway is told to clear it, then and for its later
// messages.
TEST_F(GlobalSessionTest, ASessionItsPlugInRefusesIsDroppedAndCleared)
{
    m_GS->Activate(false);
    // The refusal is the plug-in's own code, and it must come back unchanged as the result of
    // receiving the message.
    m_PlugIn.m_StartResult = GLOBALSESSION_NOTACCEPTED;
    EXPECT_EQ(Inbound(kService, 10, CMessageHeader::BEGIN_SESSION, "offer"), GLOBALSESSION_NOTACCEPTED);
    EXPECT_FALSE(m_GS->HasSessions());
    EXPECT_EQ(m_GS->GetFWSessions().GetCount(), 0u);
    EXPECT_TRUE(Has("SendClearSession 2150000000 1026 10"));
    m_Events.clear();
    // Without the earlier refusal, a message with no begin for an even id would make a
    // placeholder. Here it must be answered with another clear and must not reach the plug-in.
    EXPECT_EQ(Inbound(kService, 10, 0, "more"), 0);
    EXPECT_TRUE(Has("SendClearSession 2150000000 1026 10"));
    EXPECT_EQ(Count("StartSession"), 0);
    EXPECT_FALSE(m_GS->HasSessions());
    for (const std::string& event : m_Events)
        EXPECT_EQ(event.rfind("Receive", 0), std::string::npos) << event;
}

TEST_F(GlobalSessionTest, placeholder_flood)
{
    for (SessionID id = 2; id <= 2000; id += 2)
        EXPECT_EQ(Inbound(kService, id, 0), 0);
    // The loop sends 1000 even ids. Id 32 is the 16th and is kept, id 2000 the last and is
    // cleared: at the limit new ids are turned away, and older placeholders are not pushed out for
    // them.
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), CMGGlobalSession::kMaxPlaceholders);
    EXPECT_TRUE(Has("SendClearSession 2150000000 1026 2000"));
    EXPECT_FALSE(Has("SendClearSession 2150000000 1026 32"));
}

TEST_F(GlobalSessionTest, UnregisteredServiceAndUnknownStatusesAreDropped)
{
    EXPECT_EQ(Inbound(0x0999, 2, 0), SERVICE_APPNOTFOUND);
    EXPECT_EQ(m_GS->AcknowledgeStatus(kService, 12, 3), 0);
    EXPECT_EQ(m_GS->ServerEndSession(kService, 12, 0x1E03), 0);
    EXPECT_TRUE(Has("SendClearSession 2150000000 1026 12"));
    EXPECT_EQ(m_GS->ErrorStatus(14, 0x0999, 0x1E03), 0);
    EXPECT_TRUE(Has("L0 Error for unknown app"));
    // With no session named, the error concerns the whole global session and goes to the
    // framework. 0x1E03 is reported in decimal as 7683.
    EXPECT_EQ(m_GS->ErrorStatus(CMGSession::UNSPECIFIED_SESSIONID, kService, 0x1E03), 0);
    EXPECT_TRUE(Has("ReportGlobalSessionError 7683"));
}

TEST_F(GlobalSessionTest, ScanSendsInStoreOrderWithStatusesAttached)
{
    m_GS->Activate(false);
    StartWith("first");
    StartWith("second");
    m_Events.clear();
    EXPECT_EQ(NextSent(), 1u);
    EXPECT_TRUE(Has("AttachPendingStatuses 1"));
    EXPECT_EQ(NextSent(), 3u);
    EXPECT_EQ(NextSent(), 0u) << "both wait for their acknowledgements";
}

TEST_F(GlobalSessionTest, NamedLastSessionWaitsForTheOthersUnsentMessages)
{
    m_GS->Activate(false);
    CMGSessionCoupler* last = StartWith("last");
    StartWith("other");
    // By store order session 1 would go first. Being named last holds it back until session 3's
    // message has been sent; an acknowledgement of that message is not needed.
    m_GS->SetLastSession(last);
    EXPECT_FALSE(m_GS->CanSendLastSession());
    EXPECT_EQ(NextSent(), 3u) << "the named session went before another's unsent message";
    EXPECT_TRUE(m_GS->CanSendLastSession());
    EXPECT_EQ(NextSent(), 1u);
}

TEST_F(GlobalSessionTest, ExpiryEndsWithTheExpiredCode)
{
    // The span is 1740 seconds and must be exceeded, so 1741 is the first whole second that
    // expires. The code 7684 is 0x1E04.
    Advance(1741);
    Tick();
    EXPECT_TRUE(Has("L0 GlobalSess expired"));
    EXPECT_TRUE(Has("L0 MGEndGlobalSessionRequest:7684"));
    EXPECT_TRUE(Has("ClearGlobalSession"));
    EXPECT_TRUE(Has("GlobalSessionEnded 7684"));
    EXPECT_TRUE(m_GS->IsDone());
}

// The parameter is the step of the wall clock in seconds, negative for a step back.
class GlobalSessionWallStepTest : public GlobalSessionTest, public testing::WithParamInterface<int64_t> {};

// The global session's expiry and keep-alive wait their spans as they pass,
// whatever is done to the wall clock meanwhile.
TEST_P(GlobalSessionWallStepTest, ExpiryAndKeepAliveComeAfterTheirSpans)
{
    Advance(100);
    m_GS->Touch();
    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    // The span counts from the start, not from the Touch at 100. At 100 + 1400 = 1500 = 1740 - 240
    // the keep-alive is not yet due; one second later it is.
    Advance(1400);  // traffic + 1740 - 240
    Tick();
    EXPECT_FALSE(Has("SendKeepAlive 0 65535")) << "a keep-alive early";
    Advance(1);
    Tick();
    EXPECT_EQ(Count("SendKeepAlive 0 65535"), 1) << "no keep-alive after its span";
    // The keep-alive at 1501 starts the expiry span anew: 1501 + 1740 = 3241 is still in time,
    // 3242 is not.
    Advance(1740);
    Tick();
    EXPECT_FALSE(Has("L0 GlobalSess expired")) << "expired early";
    Advance(1);
    Tick();
    EXPECT_TRUE(Has("L0 GlobalSess expired")) << "not expired after its span";
}

// Three hours back would put off every span measured on the wall clock, and one hour forward, 3600
// seconds, would already exceed the 1740 of the expiry.
INSTANTIATE_TEST_SUITE_P(WallClockSteps, GlobalSessionWallStepTest, testing::Values(-3 * 3600, 3600));

TEST_F(GlobalSessionTest, ReschedulingNoticeOnlyRearms)
{
    // The same 1741 seconds that end the global session in the expiry test. Only the type of the
    // notice differs, and it must leave the state alone.
    Advance(1741);
    Tick(1);
    EXPECT_FALSE(Has("L0 GlobalSess expired"));
    EXPECT_EQ(State(), GState::ActiveSendRecv);
}

TEST_F(GlobalSessionTest, KeepAliveWhenTrafficIsOlderThanTheLead)
{
    Advance(1400);
    m_GS->Touch();
    Tick();
    EXPECT_FALSE(Has("SendKeepAlive 0 65535"));
    Advance(101);
    // The keep-alive is measured from the last traffic, which Touch does not move: at 1501 seconds
    // it is due although activity was noted this very second.
    m_GS->Touch();
    Tick();
    EXPECT_EQ(Count("SendKeepAlive 0 65535"), 1);
    // Sending the keep-alive counts as traffic and brings the two times together, so the next Tick
    // at the same moment finds nothing due.
    EXPECT_EQ(m_GS->GetLastTraffic(), m_GS->GetLastActivity());
    Tick();
    EXPECT_EQ(Count("SendKeepAlive 0 65535"), 1);
}

TEST_F(GlobalSessionTest, IdleEndBeforeAnyTrafficIsIgnored)
{
    // 0x2102 is the 8450 of the log line. The call still answers 0 when the end is ignored, so
    // only the events and the state show that nothing ended.
    EXPECT_EQ(m_GS->EndGlobalSessionRequest(0x2102), 0);
    EXPECT_TRUE(Has("L0 MGEndGlobalSessionRequest:8450-ignored"));
    EXPECT_FALSE(Has("ClearGlobalSession"));
    EXPECT_EQ(State(), GState::ActiveSendRecv);
}

TEST_F(GlobalSessionTest, ClientEndWaitsInInactiveForTheFrameworksPendingItems)
{
    m_GS->Activate(false);
    m_Framework.m_Pending = true;
    EXPECT_EQ(m_GS->ClientEndGlobalSession(nullptr, nullptr, 0x1E03), 0);
    EXPECT_EQ(State(), GState::Inactive);
    EXPECT_TRUE(Has("SendEndGlobalSession"));
    EXPECT_EQ(Inbound(kService, 2, 0), 0);
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 1u) << "the inactive state still delivers";
    // With the placeholder removed and the framework's items gone, nothing is left to wait for.
    // Setting the flag triggers nothing by itself; UpdateState has to be called for the move to
    // Done.
    m_GS->GetPlaceholders().RemoveAt(0);
    m_Framework.m_Pending = false;
    m_GS->UpdateState();
    EXPECT_EQ(State(), GState::Done);
    EXPECT_EQ(m_GS->ClientEndGlobalSession(nullptr, nullptr, 0x1E03), GLOBALSESSION_ALREADYENDED);
}

// The parameter is the end code handed to ClientEndGlobalSession.
class EndNowTest : public GlobalSessionTest, public ::testing::WithParamInterface<DSRETURN> {};

TEST_P(EndNowTest, GoesToDoneAtOnceAndTakesNoMoreMessages)
{
    m_GS->Activate(false);
    // Pending items hold an end with 0x1E03 in Inactive, as the previous test shows. The codes
    // used here must not wait for them.
    m_Framework.m_Pending = true;
    EXPECT_EQ(Inbound(kService, 2, 0), 0);
    EXPECT_EQ(m_GS->ClientEndGlobalSession(nullptr, nullptr, GetParam()), 0);
    EXPECT_EQ(State(), GState::Done);
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 0u);
    // A done global session takes a message without an error but keeps nothing of it, and the
    // placeholder made before the end is gone as well. Starting a session, by contrast, is refused
    // with a code.
    EXPECT_EQ(Inbound(kService, 4, 0), 0);
    EXPECT_EQ(m_GS->GetPlaceholders().GetCount(), 0u);
    CByteArray* header = nullptr;
    CByteArray* cargo = nullptr;
    unsigned long wait = 0;
    EXPECT_EQ(m_GS->RetrieveMSG(header, cargo, wait), 0);
    EXPECT_EQ(header, nullptr);
    CMGSessionCoupler* coupler = nullptr;
    EXPECT_EQ(m_GS->StartSession(&m_PlugIn, coupler), SESSION_INVALIDFORSTATE);
    EXPECT_EQ(coupler, nullptr);
    EXPECT_EQ(m_GS->PrepareServerEndGlobalSession(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, EndNowTest, ::testing::Values(0x2006, 0x1E07));

TEST_F(GlobalSessionTest, ProcessAllWalksSessionsLastFirst)
{
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(kService, 2, CMessageHeader::BEGIN_SESSION, "two"), 0);
    EXPECT_EQ(Inbound(kService, 4, CMessageHeader::BEGIN_SESSION, "four"), 0);
    m_Events.clear();
    bool endGlobal = false;
    // Receiving only queued the two messages; the Receive events appear during this call. The walk
    // goes from the end of the store, so session 4 is served before session 2.
    EXPECT_EQ(m_GS->ProcessMSG(kNoServiceID, 0, endGlobal), 0);
    std::vector<std::string> received;
    for (const std::string& e : m_Events)
        if (e.rfind("Receive ", 0) == 0)
            received.push_back(e);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].substr(0, 12), "Receive four");
    EXPECT_EQ(received[1].substr(0, 11), "Receive two");
}

TEST_F(GlobalSessionTest, TimerRunsEveryFiveMinutesUntilDone)
{
    // The CTime instance must exist before the global session is built, since the constructor arms
    // the alarm. The one from SetUp was made earlier, so the test builds its own.
    ASSERT_EQ(CTime::CreateInstance(), 0);
    CTime* time = CTime::GetInstance();
    CMGString<char> gid("2150000001");
    CRefPtr<CMGGlobalSession> gs = new CMGGlobalSession(&m_Framework, &gid);
    PLATFORMTIME alarm = {0, 0};
    ASSERT_EQ(time->GetObserverAlarmTime(gs.Get(), alarm, 1), 1);
    EXPECT_EQ(alarm.m_Seconds, static_cast<uint32_t>(kStart + 300));
    Advance(1000);
    gs->Touch();
    Advance(300);
    // The check comes at 1300 seconds, long after the first alarm at 300. The next one is set from
    // the moment of the check, 1300 + 300 = 1600, and missed periods are not made up. At 1300 no
    // keep-alive is due yet.
    time->CheckAlarms();
    ASSERT_EQ(time->GetObserverAlarmTime(gs.Get(), alarm, 1), 1);
    EXPECT_EQ(alarm.m_Seconds, static_cast<uint32_t>(kStart + 1600)) << "armed again from the check";
    EXPECT_EQ(Count("SendKeepAlive 0 65535"), 0);
    EXPECT_EQ(gs->ClientEndGlobalSession(nullptr, nullptr, 0x1E07), 0);
    EXPECT_FALSE(time->HasTimeObserver(gs.Get(), 1)) << "the done state keeps no alarm";
    gs = nullptr;
    CTime::DestroyInstance();
}

TEST_F(GlobalSessionTest, DeadListKeepsTheNewestEndedSessions)
{
    m_GS->Activate(false);
    for (int i = 0; i < 300; ++i) {
        ASSERT_NE(StartWith(""), nullptr);
        m_GS->EndPlugInSessions(kService, 0x1E03);
    }
    // The 300 sessions had the ids 1 to 599. The list is at its limit, the newest id is on it and
    // the oldest has been dropped.
    EXPECT_EQ(m_GS->DeadCount(), CMGGlobalSession::kMaxDeadSessions);
    EXPECT_FALSE(m_GS->HasSessions());
    EXPECT_EQ(m_GS->GetFWSessions().GetCount(), 0u);
    EXPECT_TRUE(m_GS->IsDead(599, kService));
    EXPECT_FALSE(m_GS->IsDead(1, kService));
}

TEST_F(GlobalSessionTest, EndSessionFlagPreparesTheSessionsEnd)
{
    m_GS->Activate(false);
    EXPECT_EQ(Inbound(kService, 2, CMessageHeader::BEGIN_SESSION), 0);
    // The end flag does not remove the session: it stays in the store and moves to ActiveRecv, and
    // a second end changes nothing that would give an error.
    EXPECT_EQ(Inbound(kService, 2, CMessageHeader::END_SESSION), 0);
    CRefPtr<CMGSession> session;
    m_GS->GetSessions().GetAt(0, session);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetState()->GetState(), CMGSessionState::MGSessionState::ActiveRecv);
    EXPECT_EQ(Inbound(kService, 2, CMessageHeader::END_SESSION), 0) << "a repeated end is harmless";
}

TEST_F(GlobalSessionTest, ErrorStatusReachesThePlugIn)
{
    // Session 2 was never begun, yet the error is passed on, because the service is registered. An
    // unregistered service gets only a log line.
    EXPECT_EQ(m_GS->ErrorStatus(2, kService, 0x1E03), 0);
    EXPECT_TRUE(Has("SessionError 7683"));
}

TEST_F(GlobalSessionTest, UndeliverableMessageIsPassedUpFromTheScan)
{
    m_GS->Activate(false);
    StartWith("once");
    EXPECT_EQ(NextSent(), 1u);
    // 41 seconds are past the resend interval. The message goes out twice; on the third scan the
    // error comes back in place of a header, which is why RetrieveMSG is called directly there:
    // NextSent expects 0.
    Advance(41);
    EXPECT_EQ(NextSent(), 1u) << "resent after the interval";
    Advance(41);
    CByteArray* header = nullptr;
    CByteArray* cargo = nullptr;
    unsigned long wait = 1000;
    EXPECT_EQ(m_GS->RetrieveMSG(header, cargo, wait), TRANSPORT_UNABLETODELIVER);
    EXPECT_EQ(header, nullptr);
    m_GS->ResetMessageRetries();
    EXPECT_EQ(NextSent(), 1u) << "a reset lets it go again";
}

}  // namespace

namespace {

// The store's index against a walk of the store in index order (the key
// test each global session answers), over adds, removals and releases of
// global sessions that share GIDs, have none or the null one.
class GlobalSessionStoreTest : public GlobalSessionTest {
protected:
    // The first global session of the store that the key matches, by a walk.
    static CMGGlobalSession* Walk(CMGGlobalSessionStore& store, unsigned long key)
    {
        // The first match in index order is the answer the index must give when several global
        // sessions share a GID. The raw pointer stays valid after the local reference goes, since
        // the store still holds the object.
        for (uint32_t i = 0; i < store.GetCount(); ++i) {
            CRefPtr<CMGGlobalSession> item;
            store.GetAt(i, item);
            if (item->Compare(key) == 0)
                return item.Get();
        }
        return nullptr;
    }
};

TEST_F(GlobalSessionStoreTest, IndexFindsWhatAWalkFinds)
{
    CMGString<char> texts[] = {CMGString<char>("3000000001"), CMGString<char>("3000000002"),
                               CMGString<char>("3000000003"), CMGString<char>()};
    const CMGString<char>* keys[] = {&texts[0], &texts[1], &texts[2], &texts[3], nullptr};
    std::vector<CRefPtr<CMGGlobalSession>> pool;
    // Ten global sessions over five keys, so each key is shared by two, for example numbers 0 and
    // 5.
    for (int i = 0; i < 10; ++i)
        pool.push_back(new CMGGlobalSession(&m_Framework, keys[i % 5]));
    CMGGlobalSessionStore store;
    // A fixed seed makes each run identical, so a step number in a failure can be reached again.
    // The first step gives 3429651764: pick 7, key index 2 and the default case, which does
    // nothing as the store is still empty.
    uint32_t seed = 7;
    for (int step = 0; step < 400; ++step) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = (seed >> 8) % 10;
        const unsigned long key = reinterpret_cast<unsigned long>(keys[(seed >> 16) % 5]);
        switch ((seed >> 24) % 5) {
        case 0:
        case 1:
            // Nothing checks whether the picked one is already in, so adding a held one and
            // removing an absent one are part of the sequence.
            store.Add(pool[pick]);
            break;
        case 2:
            store.Remove(pool[pick]);
            break;
        case 3: {
            // The walk must come before the release, which takes the element out. With no match
            // both sides are null.
            CMGGlobalSession* expected = Walk(store, key);
            CRefPtr<CMGGlobalSession> released;
            store.ReleaseElement(key, released);
            ASSERT_EQ(released.Get(), expected) << "step " << step;
            break;
        }
        default:
            // The test for an empty store also keeps the modulo from dividing by zero.
            if (store.GetCount() > 0)
                store.RemoveAt(pick % store.GetCount());
            break;
        }
        // All keys are looked up after each step, not only the one just used, so a wrong index
        // entry shows at the step that caused it.
        for (const CMGString<char>* probe : keys) {
            CRefPtr<CMGGlobalSession> found;
            store.FindElement(reinterpret_cast<unsigned long>(probe), found);
            ASSERT_EQ(found.Get(), Walk(store, reinterpret_cast<unsigned long>(probe))) << "step " << step;
        }
        for (const CRefPtr<CMGGlobalSession>& gs : pool)
            ASSERT_EQ(store.Holds(gs.Get()), store.Find(gs) >= 0) << "step " << step;
    }
    // The pool still holds the global sessions, so an entry left in the index would be found here
    // and fail the check.
    store.RemoveAll();
    for (const CMGString<char>* probe : keys) {
        CRefPtr<CMGGlobalSession> found;
        store.FindElement(reinterpret_cast<unsigned long>(probe), found);
        EXPECT_EQ(found.Get(), nullptr);
    }
    for (CRefPtr<CMGGlobalSession>& gs : pool)
        gs->StopTimer();
}

}  // namespace
