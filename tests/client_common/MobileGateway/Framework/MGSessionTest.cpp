// A session's traffic: chunk messages numbered and flagged, resent on the
// clock and acknowledged, received streams delivered to the plug-in, expiry
// and keep-alive, and the ends a session owes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "FileText.h"
#include "SessionDoubles.h"

namespace {

// Exercises one CMGSession against the doubles of SessionFixture, which write the session's
// outward calls and log lines into m_Events in the order they happen. Outbound messages start in
// WriteStream or an output stream, wait in the queue, and leave it through
// AcknowledgedOutboundMessage; inbound ones are queued by Inbound and handed over by ProcessMSG.
// Advance moves the clock, but expiry and keep-alive act only when UpdateState is called
// afterwards. Tests clear m_Events just before the step under test, because setup such as
// NewSession leaves entries of its own.
const uint32_t kSubseq = CMessageHeader::BEGIN_SUBSEQ | CMessageHeader::END_SUBSEQ;
const uint32_t kBeginStream = CMessageHeader::BEGIN_STREAM;
const uint32_t kEndStream = CMessageHeader::END_STREAM;

// The tag is a pointer-sized field that holds a stream's number, so it is converted back to an
// integer and not followed.
int32_t Tag(const CMessage* msg)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(msg->GetTag()));
}

typedef CMGSessionState::MGSessionState S;

// Sending.

TEST_F(SessionFixture, ChunksAreNumberedFromZeroAndCarryTheBeginsOwed)
{
    ASSERT_EQ(WriteStream(std::string(100, 'a'), true), 0);  // 64 + 36 bytes
    ASSERT_EQ(WriteStream("second", true), 0);

    ASSERT_EQ(OutboundCount(), 3u);
    // The first chunk carries both begins owed, the global session's and the session's own, and
    // later chunks carry neither. BEGIN_STREAM and END_STREAM sit on the outer chunks of a stream,
    // so the 6-byte stream has both on its single message.
    const uint32_t expectedFlags[] = {
        kSubseq | kBeginStream | CMessageHeader::BEGIN_GLOBALSESSION | CMessageHeader::BEGIN_SESSION,
        kSubseq | kEndStream, kSubseq | kBeginStream | kEndStream};
    // Both chunks of the first stream share its number, which is how the last acknowledgement of a
    // stream can be recognised.
    const int32_t expectedTags[] = {1, 1, 2};
    const long expectedLengths[] = {64, 36, 6};
    for (uint32_t i = 0; i < 3; ++i) {
        const CMessage* msg = OutboundAt(i);
        const CMessageHeader* header = msg->GetHeader();
        EXPECT_EQ(header->m_Sequence, static_cast<SequenceNum>(i));
        EXPECT_EQ(header->m_SequenceFlags, expectedFlags[i]) << i;
        EXPECT_EQ(Tag(msg), expectedTags[i]);
        EXPECT_EQ(header->m_SessionID, 1u);
        EXPECT_EQ(header->m_ServiceID, 0x0402);
        EXPECT_EQ(header->m_Reason, REASON_MANUAL);
        // This number starts at 1 while m_Sequence starts at 0, so the two differ by one here and
        // must not be mixed up.
        EXPECT_EQ(header->m_SecuritySequence, static_cast<int32_t>(i + 1)) << "the cipher's number";
        EXPECT_TRUE(header->GetGID()->Equals("2150000000"));
        EXPECT_EQ(msg->GetCargo()->GetBytes()->GetLength(), expectedLengths[i]);
    }
    // Sending the begin clears the mark on the global session, so that another of its sessions
    // does not send it again.
    EXPECT_FALSE(m_GS.m_BeginOwed);
    EXPECT_TRUE(m_GS.m_TrafficSeen);
    // One notification for each of the three queued messages, not one for each stream.
    EXPECT_EQ(m_Framework.m_Notified, 3);
}

TEST_F(SessionFixture, ASessionOfAGlobalSessionAlreadyBegunOwesOnlyItsOwnBegin)
{
    m_GS.m_BeginOwed = false;
    ASSERT_EQ(WriteStream("x", false), 0);
    EXPECT_EQ(OutboundAt(0)->GetHeader()->m_SequenceFlags,
              kSubseq | kBeginStream | kEndStream | CMessageHeader::BEGIN_SESSION);
    EXPECT_EQ(Tag(OutboundAt(0)), 0) << "an unnumbered stream";
}

TEST_F(SessionFixture, AServerStartedSessionNeverSendsBeginSession)
{
    // Id 2 is treated as a session the server started; session 1 in the tests above sends
    // BEGIN_SESSION on its first chunk.
    m_Session = NewSession(2);
    m_Events.clear();
    ASSERT_EQ(m_Session->ActivateForPlugIn(), 0);
    EXPECT_EQ(m_Events, (Events{"StartSession"}));
    ASSERT_EQ(WriteStream("reply", false), 0);
    // The global session's begin is still owed and goes out here, whichever side started the
    // session.
    EXPECT_EQ(OutboundAt(0)->GetHeader()->m_SequenceFlags,
              kSubseq | kBeginStream | kEndStream | CMessageHeader::BEGIN_GLOBALSESSION);
}

TEST_F(SessionFixture, ActivationWithoutAPlugInFails)
{
    m_Framework.m_PlugIn = nullptr;
    EXPECT_EQ(m_Session->ActivateForPlugIn(), SERVICE_APPNOTFOUND);
}

// The deflating compressor's output is read back by Python's zlib.
TEST_F(SessionFixture, ACompressedStreamNamesItsKindAndInflatesElsewhere)
{
    const std::string text(200, 'z');
    // The last argument picks the compression, and each chunk's header must name the same kind for
    // the receiver.
    ASSERT_EQ(WriteStream(text, false, 1), 0);
    std::string cargo;
    for (uint32_t i = 0; i < OutboundCount(); ++i) {
        EXPECT_EQ(OutboundAt(i)->GetHeader()->m_Compression, 1);
        cargo += Plain(OutboundAt(i)->GetCargo()->GetBytes());
    }
    // 200 bytes split into 64 + 64 + 64 + 8. The split is made on the plain text, before
    // deflating.
    ASSERT_EQ(OutboundCount(), 4u) << "64-byte chunks, each deflated alone";
    std::string inflated;
    // Each chunk gets a decompressor of its own, which would fail on a chunk that continued the
    // deflate stream of the one before. Appending in queue order rebuilds the text.
    for (uint32_t i = 0; i < OutboundCount(); ++i) {
        const std::string path = DevicePath("/home/user/.corvaned") + "/chunk" + std::to_string(i);
        WriteFileText(path, Plain(OutboundAt(i)->GetCargo()->GetBytes()));
        const std::string command = std::string(CORVANE_PYTHON) +
                                    " -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                                    "sys.stdout.write(zlib.decompress(d).decode() if d else '')\" " + path;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[256];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            inflated.append(buffer, got);
        // pclose waits for Python and returns its exit status; zero means that the chunk inflated
        // without an exception.
        EXPECT_EQ(pclose(pipe), 0);
    }
    EXPECT_EQ(inflated, text);
}

TEST_F(SessionFixture, OnlyOneOutputStreamIsOpenAtATime)
{
    CMGOutputStream* first = nullptr;
    ASSERT_EQ(m_Session->StartOutputStream(first, 0, false), 0);
    CMGOutputStream* second = nullptr;
    // The refusal leaves the slot null, so the caller has nothing to write to or close.
    EXPECT_EQ(m_Session->StartOutputStream(second, 0, false), SESSION_STREAMMAX);
    EXPECT_EQ(second, nullptr);
    // The slot is passed by reference and is nulled on closing, so the caller does not keep a
    // pointer to a closed stream.
    ASSERT_EQ(m_Session->EndOutputStream(first), 0);
    EXPECT_EQ(first, nullptr);
    ASSERT_EQ(m_Session->StartOutputStream(second, 0, false), 0) << "free again once closed";
    EXPECT_EQ(m_Session->EndOutputStream(second), 0);
}

TEST_F(SessionFixture, AStreamThatIsNotTheSessionsOwnIsLeftAlone)
{
    CMGOutputStream* mine = nullptr;
    ASSERT_EQ(m_Session->StartOutputStream(mine, 0, false), 0);
    CRefPtr<CMGSession> other = NewSession(3);
    // A copy of the pointer, so that mine would still be there to close if the foreign session
    // cleared the slot it was given.
    CMGOutputStream* slot = mine;
    EXPECT_EQ(other->EndOutputStream(slot), SYSTEM_ERROR);
    EXPECT_EQ(slot, mine);
    EXPECT_EQ(m_Session->EndOutputStream(mine), 0);
}

// Resending on the test clock.

TEST_F(SessionFixture, AMessageGoesTwiceFortySecondsApartThenFailsStillQueued)
{
    // An arbitrary value that shows whether the call wrote to the wait.
    long wait = 1234;
    CMessage* msg = nullptr;
    ASSERT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), 0);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(wait, 1234) << "an empty queue leaves the wait alone";

    ASSERT_EQ(WriteStream("ping", false), 0);
    ASSERT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), 0);
    ASSERT_NE(msg, nullptr);
    // A retrieved message has to be handed back. It stays in the queue until it is acknowledged,
    // and the 40 s to its next send run from here.
    m_Session->ReturnOutboundMessage(msg);

    Advance(10);
    ASSERT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), 0);
    EXPECT_EQ(msg, nullptr);
    // 10 of the 40 s have passed, so 30 remain. No message together with a wait means "ask again
    // later".
    EXPECT_EQ(wait, 30);
    Advance(30);
    ASSERT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), 0);
    ASSERT_NE(msg, nullptr) << "due again 40 s after its send";
    m_Session->ReturnOutboundMessage(msg);

    Advance(39);
    ASSERT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), 0);
    EXPECT_EQ(wait, 1);
    Advance(1);
    // Both sends are used up and the second 40 s have run out. The failure comes back as the
    // result, and the message stays queued so that a reset can revive it.
    EXPECT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), TRANSPORT_UNABLETODELIVER);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(OutboundCount(), 1u);

    m_Session->ResetOutboundRetries();
    ASSERT_EQ(m_Session->RetrieveOutboundMessage(&msg, &wait), 0);
    ASSERT_NE(msg, nullptr) << "the reset makes it new";
    // The clock has not moved since the failure, so the reset alone made the message due. Its
    // count is still 0 while it is out.
    EXPECT_EQ(msg->GetHeader()->m_SendCount, 0u);
}

// Acknowledgements.

TEST_F(SessionFixture, TheLastAcknowledgementOfANumberedStreamTellsThePlugInOnce)
{
    ASSERT_EQ(WriteStream("one", true), 0);                     // seq 0, tag 1
    ASSERT_EQ(WriteStream(std::string(70, 'b'), true), 0);      // seq 1, 2, tag 2
    ASSERT_EQ(WriteStream("plain", false), 0);                  // seq 3, tag 0
    m_Events.clear();

    // None of these three numbers matches a queued message: the call still returns 0 and the queue
    // keeps its four. Only -7 and 99 are logged.
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(-1), 0);
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(-7), 0);
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(99), 0);
    EXPECT_EQ(OutboundCount(), 4u);
    EXPECT_EQ(m_Events, (Events{"L1 Could not find message for ACK", "L1 Could not find message for ACK"}))
        << "-1 is not logged";
    m_Events.clear();

    // Message 2 of the same stream is still queued, so the plug-in is not told yet.
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(1), 0);
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(2), 0);
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(2), 0);
    EXPECT_EQ(m_Session->AcknowledgedOutboundMessage(3), 0);
    // Acknowledging 2 removes the last message with tag 2, which gives "OutboundMessage 1 2":
    // session 1, stream 2. The repeat finds nothing and is logged, and message 3 has tag 0, so the
    // plug-in is not told of it.
    EXPECT_EQ(m_Events, (Events{"StatusesDelivered 1", "StatusesDelivered 2", "OutboundMessage 1 2",
                                "L1 Could not find message for ACK", "StatusesDelivered 3"}));
    // Message 0 remains: acknowledging 1, 2 and 3 does not cover the lower number.
    EXPECT_EQ(OutboundCount(), 1u);
    // True with message 0 still waiting, so it must not be read as an empty queue.
    EXPECT_TRUE(m_Session->GetStore().IsAcknowledged());
}

// Delivery.

TEST_F(SessionFixture, WholeStreamModeWaitsForTheEndOfTheStream)
{
    ASSERT_EQ(Inbound(0, kBeginStream, "ab"), 0);
    bool endGlobal = false, endSession = false;
    // An unfinished stream is not an error: the result is 0 and "ab" stays queued until its end
    // arrives.
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_TRUE(m_Events.empty());

    ASSERT_EQ(Inbound(1, kEndStream, "cd"), 0);
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    // Both messages reach the plug-in as one stream in one call. The word "send" records that the
    // session could still send at that moment; compare "nosend" in ActiveRecv.
    EXPECT_EQ(m_Events, (Events{"Receive abcd send"}));
    EXPECT_EQ(InboundCount(), 0u);
    EXPECT_FALSE(endGlobal);
    EXPECT_FALSE(endSession);
}

TEST_F(SessionFixture, MessageModeDeliversEachMessageAsItComes)
{
    // Mode -1 hands over each message without waiting for END_STREAM, so the plug-in gets "ab"
    // before "cd" exists.
    m_Session->SetReceiveMode(-1);
    bool endGlobal = false, endSession = false;
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0) << "nothing queued";
    ASSERT_EQ(Inbound(0, kBeginStream, "ab"), 0);
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    ASSERT_EQ(Inbound(1, kEndStream, "cd"), 0);
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_EQ(m_Events, (Events{"Receive ab send", "Receive cd send"}));
}

TEST_F(SessionFixture, APlugInNotReadyKeepsTheMessagesQueued)
{
    m_PlugIn.m_Ready = false;
    ASSERT_EQ(Inbound(0, kBeginStream | kEndStream, "held"), 0);
    bool endGlobal = false, endSession = false;
    // Not being ready is logged but is no failure. The message is delivered by a later ProcessMSG,
    // so the caller has to call it again.
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_EQ(m_Events, (Events{"L0 Plugin not ready to receive"}));
    EXPECT_EQ(InboundCount(), 1u);

    m_PlugIn.m_Ready = true;
    m_Events.clear();
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_EQ(m_Events, (Events{"Receive held send"}));
}

TEST_F(SessionFixture, TheStreamReportsTheEndsItCarried)
{
    ASSERT_EQ(Inbound(0, kBeginStream | kEndStream | CMessageHeader::END_SESSION |
                             CMessageHeader::END_GLOBALSESSION, "bye"),
              0);
    // ProcessMSG reports the ends through these two references. They start false so that a true
    // can only have come from the message's flags.
    bool endGlobal = false, endSession = false;
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_TRUE(endGlobal);
    EXPECT_TRUE(endSession);
}

TEST_F(SessionFixture, WithoutAPlugInNothingIsDelivered)
{
    m_Framework.m_PlugIn = nullptr;
    ASSERT_EQ(Inbound(0, kBeginStream | kEndStream, "x"), 0);
    bool endGlobal = false, endSession = false;
    // The result is 0 here too, so only the inbound count shows that the message was not
    // delivered.
    EXPECT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_EQ(InboundCount(), 1u);
}

TEST_F(SessionFixture, ActiveRecvRefusesStreamsButStillDelivers)
{
    // Moves the session from ActiveSendRecv to ActiveRecv, where it can receive but not open
    // streams.
    ASSERT_EQ(m_Session->GetState()->PrepareServerEndSession(m_Session.Get()), 0);
    CMGOutputStream* stream = nullptr;
    EXPECT_EQ(m_Session->StartOutputStream(stream, 0, false), SESSION_INVALIDFORSTATE);
    EXPECT_EQ(stream, nullptr);
    ASSERT_EQ(Inbound(0, kBeginStream | kEndStream, "late"), 0);
    // Drops the Leave and Enter lines of the state change, so the delivery stands alone.
    m_Events.clear();
    bool endGlobal = false, endSession = false;
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_EQ(m_Events, (Events{"Receive late nosend"}));
}

// Cargo that does not inflate must not come round again on every delivery.
TEST_F(SessionFixture, UndecodableCargoIsDroppedWithItsFailure)
{
    // The final 1 marks the cargo as compressed, though its bytes are plain text, so inflating it
    // fails.
    ASSERT_EQ(Inbound(0, kBeginStream | kEndStream, "not deflated at all", 1), 0);
    ASSERT_EQ(Inbound(1, kBeginStream | kEndStream, "fine"), 0);
    bool endGlobal = false, endSession = false;
    EXPECT_NE(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_TRUE(m_Events.empty());
    // The bad message is gone and the good one behind it remains. If the bad one stayed at the
    // front, each ProcessMSG would fail on it and "fine" would never be delivered.
    EXPECT_EQ(InboundCount(), 1u);
    ASSERT_EQ(m_Session->ProcessMSG(endGlobal, endSession), 0);
    EXPECT_EQ(m_Events, (Events{"Receive fine send"}));
}

// A mode as passed to SetReceiveMode and as read back: -1 is kept, while 0 and 5 both become -2,
// the whole-stream mode.
struct ModeCase {
    int32_t given;
    int32_t stored;
};

class ReceiveModeTest : public SessionFixture, public testing::WithParamInterface<ModeCase> {};

TEST_P(ReceiveModeTest, OnlyMinusOneDeliversMessageByMessage)
{
    m_Session->SetReceiveMode(GetParam().given);
    EXPECT_EQ(m_Session->GetReceiveMode(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReceiveModeTest,
                         testing::Values(ModeCase{-1, -1}, ModeCase{-2, -2}, ModeCase{0, -2}, ModeCase{5, -2}));

// Expiry and keep-alive.

TEST_F(SessionFixture, AnIdleSessionSendsNothingAndExpiresAfterItsTimeout)
{
    // The timeout is 1740 s and has to be exceeded: at exactly 1740 nothing happens, at 1741 the
    // session expires.
    Advance(1740);
    m_Session->UpdateState();
    EXPECT_TRUE(m_Events.empty()) << "not yet past the timeout";
    Advance(1);
    m_Session->UpdateState();
    // The clear goes out before the state changes, and the plug-in hears last. With both queues
    // empty, Inactive passes straight on to Done within the same call. 4359 is 0x1107.
    EXPECT_EQ(m_Events, (Events{"L0 Session expired", "SendClearSession 2150000000 1026 1", "L0 MGEndSess:4359",
                                "L2 CMGSessionActiveSendRecvState Leave", "L2 CMGSessionInactiveState Enter",
                                "L2 CMGSessionInactiveState Leave", "L2 CMGSessionDoneState Enter",
                                "SessionError 4359", "SessionEnded"}));
    EXPECT_EQ(m_Session->GetReasonForEnd(), 0x1107);
    EXPECT_TRUE(m_Session->IsDone());
}

TEST_F(SessionFixture, ActivityWithoutTrafficSendsAKeepAlive)
{
    const int64_t start = CPlatformClock::MonotonicSeconds();
    Advance(100);
    // Touch moves the activity time to start + 100 but leaves the traffic time at start. That gap
    // is what calls for a keep-alive; the idle session above sends none.
    m_Session->Touch();
    EXPECT_EQ(m_Events, (Events{"GS Touch"}));
    m_Events.clear();
    Advance(1340);  // traffic + 1740 - 300
    m_Session->UpdateState();
    EXPECT_TRUE(m_Events.empty());
    // Now 1441 s after the last traffic, one past 1440. Activity is 1341 s old, so the session is
    // well short of expiring.
    Advance(1);
    m_Session->UpdateState();
    EXPECT_EQ(m_Events, (Events{"SendKeepAlive 1 1026", "GS StampTraffic"}));
    // The keep-alive renews both times, so the expiry span starts again from here.
    EXPECT_EQ(m_Session->GetLastActivity(), start + 1441);
    EXPECT_EQ(m_Session->GetLastTraffic(), start + 1441);
    m_Events.clear();
    Advance(600);
    m_Session->UpdateState();
    EXPECT_TRUE(m_Events.empty()) << "activity and traffic agree again";
}

TEST_F(SessionFixture, ReceivingCountsAsActivityAndTraffic)
{
    const int64_t start = CPlatformClock::MonotonicSeconds();
    // Receiving at start + 1000 moves both times. At start + 2740 the session is exactly 1740 s
    // idle: not expired, and with no gap between the times that would call for a keep-alive.
    Advance(1000);
    ASSERT_EQ(Inbound(0, kBeginStream, "x"), 0);
    Advance(1740);
    m_Session->UpdateState();
    EXPECT_TRUE(m_Events.empty());
    EXPECT_EQ(m_Session->GetLastTraffic(), start + 1000);
}

// The parameter is the wall clock's step in seconds.
class SessionWallStepTest : public SessionFixture, public testing::WithParamInterface<int64_t> {};

// Expiry and the keep-alive wait their spans as they pass: a wall clock set
// back no longer keeps a dead session for as long as it went back, nor does
// one set forward end it or send a keep-alive early.
TEST_P(SessionWallStepTest, ExpiryAndKeepAliveComeAfterTheirSpans)
{
    Advance(100);
    // Without activity newer than the traffic no keep-alive would come, and the test could not
    // time one.
    m_Session->Touch();
    m_Events.clear();
    // The step falls inside the running span, after the times were stamped, so a span measured by
    // the wall clock would come out wrong. -10800 s is passed as -10800000.
    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    Advance(1340);  // traffic + 1740 - 300
    m_Session->UpdateState();
    EXPECT_TRUE(m_Events.empty()) << "a keep-alive early";
    Advance(1);
    m_Session->UpdateState();
    EXPECT_EQ(m_Events, (Events{"SendKeepAlive 1 1026", "GS StampTraffic"})) << "no keep-alive after its span";
    m_Events.clear();
    // The keep-alive counted as activity, so expiry needs a new full 1740 s from it, plus one.
    Advance(1740);
    m_Session->UpdateState();
    EXPECT_TRUE(m_Events.empty()) << "expired early";
    Advance(1);
    m_Session->UpdateState();
    ASSERT_FALSE(m_Events.empty()) << "not expired after its span";
    // Only the first entry matters here; the idle session's test checks the whole sequence.
    EXPECT_EQ(m_Events.front(), "L0 Session expired");
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, SessionWallStepTest, testing::Values(-3 * 3600, 3600));

// The ends a session owes.

TEST_F(SessionFixture, AClientEndWithAnOpenStreamPutsTheEndOnItsLastChunk)
{
    CMGOutputStream* stream = nullptr;
    ASSERT_EQ(m_Session->StartOutputStream(stream, 0, false), 0);
    ASSERT_EQ(stream->Write("bye", 3), 0);
    // Ending the session closes the open stream as well: "bye" goes out as its last chunk and the
    // slot is nulled.
    ASSERT_EQ(m_Session->GetState()->ClientEndSession(m_Session.Get(), &stream), 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(State(), S::Inactive) << "waiting for the acknowledgement";
    ASSERT_EQ(OutboundCount(), 1u);
    // Masked because this is also the session's first chunk, and so carries begin flags that are
    // not the subject here.
    EXPECT_EQ(OutboundAt(0)->GetHeader()->m_SequenceFlags & (kEndStream | CMessageHeader::END_SESSION),
              kEndStream | CMessageHeader::END_SESSION);

    // Empties the queue, which is what Inactive waits for. The step to Done is taken by
    // UpdateState, not by the acknowledgement.
    ASSERT_EQ(m_Session->AcknowledgedOutboundMessage(0), 0);
    m_Events.clear();
    m_Session->UpdateState();
    EXPECT_TRUE(m_Session->IsDone());
    EXPECT_EQ(m_Events, (Events{"L2 CMGSessionInactiveState Leave", "L2 CMGSessionDoneState Enter"}))
        << "the end already went with the chunk";
}

TEST_F(SessionFixture, AClientEndWithoutAStreamAsksForTheEndMessage)
{
    ASSERT_EQ(m_Session->GetState()->ClientEndSession(m_Session.Get(), nullptr), 0);
    EXPECT_TRUE(m_Session->IsDone()) << "nothing queued: Done at once";
    // With no chunk to carry the end, a separate end message is requested on entering Done, after
    // the state lines, and from then on nothing is owed.
    EXPECT_EQ(m_Events.back(), "SendEndSession 1 1026");
    EXPECT_FALSE(m_Session->ShouldSendEnd());
}

TEST_F(SessionFixture, TheServerEndTellsThePlugInOrReleasesTheSession)
{
    ASSERT_EQ(m_Session->GetState()->ProcessServerEndSession(m_Session.Get(), 0), 0);
    // Code 0 skips SessionError. Unlike expiry, the session rests in Inactive although its queues
    // are empty.
    EXPECT_EQ(m_Events, (Events{"L2 CMGSessionActiveSendRecvState Leave", "L2 CMGSessionInactiveState Enter",
                                "SessionEnded"}))
        << "no reason to tell for code 0";

    // Taken away before the new session is made. With no plug-in to tell, the session's last act
    // is to ask for its own release.
    m_Framework.m_PlugIn = nullptr;
    CRefPtr<CMGSession> orphan = NewSession(4);
    m_Events.clear();
    ASSERT_EQ(orphan->GetState()->ProcessServerEndSession(orphan.Get(), 0x1002), 0);
    EXPECT_EQ(m_Events.back(), "ReleaseSession");
}

// A second reason for the end keeps the first and is logged.
TEST_F(SessionFixture, ASecondReasonForTheEndIsLoggedNotFatal)
{
    m_Session->SetReasonForEnd(0x1001);
    m_Session->SetReasonForEnd(0x1002);
    EXPECT_EQ(m_Session->GetReasonForEnd(), 0x1001);
    ASSERT_EQ(m_Events.size(), 1u);
    // Only the level prefix is checked, so the wording of the log line may change.
    EXPECT_EQ(m_Events[0].compare(0, 3, "L0 "), 0) << m_Events[0];
}

// A client end whose last chunk cannot go leaves the session owing its end;
// releasing it logs that instead of ending the process.
TEST_F(SessionFixture, ReleasingASessionThatOwesItsEndIsLogged)
{
    CMGOutputStream* stream = nullptr;
    ASSERT_EQ(m_Session->StartOutputStream(stream, 0, false), 0);
    ASSERT_EQ(stream->Write("bye", 3), 0);
    // The cipher now refuses the last chunk, so END_SESSION cannot leave with it.
    m_Framework.m_Cipher.m_Fail = true;
    EXPECT_EQ(m_Session->GetState()->ClientEndSession(m_Session.Get(), &stream), SECURITY_FAILEDENCRYPT);
    EXPECT_EQ(stream, nullptr) << "the stream is gone either way";
    // The failure stops the session halfway, before Inactive. Nothing was queued and no end was
    // sent, so the end is still owed.
    EXPECT_EQ(State(), S::InactiveEnding);
    EXPECT_TRUE(m_Session->ShouldSendEnd());
    EXPECT_EQ(OutboundCount(), 0u);
    m_Events.clear();
    // Drops the fixture's reference, and the session logs the unsent end as it goes. The events
    // are cleared first so that this is the single entry.
    m_Session = nullptr;
    ASSERT_EQ(m_Events.size(), 1u);
    EXPECT_EQ(m_Events[0], "L0 Session released without sending its end");
}

TEST_F(SessionFixture, ASessionIsFoundByItsIdAndService)
{
    // Both id and service must match. Compare gets the key's address as an integer and answers 0
    // for a match and -1 otherwise, with no ordering between keys.
    CMGSessionID same = {1, 0x0402}, otherService = {1, 0x0403}, otherId = {3, 0x0402};
    EXPECT_EQ(m_Session->Compare(reinterpret_cast<unsigned long>(&same)), 0);
    EXPECT_EQ(m_Session->Compare(reinterpret_cast<unsigned long>(&otherService)), -1);
    EXPECT_EQ(m_Session->Compare(reinterpret_cast<unsigned long>(&otherId)), -1);
}

TEST_F(SessionFixture, LogLinesNameTheSessionAndFollowTheLevel)
{
    m_Session = NewSession(0x2A);
    ASSERT_FALSE(m_GS.m_RawLog.empty());
    // The id is written as eight hex digits, so 0x2A becomes 0x0000002A.
    EXPECT_EQ(m_GS.m_RawLog.back(), "CMGSessionActiveSendRecvState Enter SessionID(0x0000002A)");
    // State changes are logged at level 2, so at level 1 the change below must leave the raw log
    // empty.
    CFWLogger::SetLoggingLevel(1);
    m_GS.m_RawLog.clear();
    m_Session->SetState(S::ActiveRecv);
    EXPECT_TRUE(m_GS.m_RawLog.empty()) << "level 2 entries wait for level 2";
}

}  // namespace
