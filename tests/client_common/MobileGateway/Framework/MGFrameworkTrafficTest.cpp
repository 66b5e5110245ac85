// The gateway framework's message traffic against messages the gateway
// simulator makes, handed over as the pipe hands them: header and cargo
// bytes.
#include <gtest/gtest.h>

#include "FrameworkFixture.h"
#include "FWLogger.h"
#include "MGFrameworkLog.h"
#include "SimulatorMessages.h"

namespace {

// The default GID of Begin and Main. The JSON requests spell the same digits out, and give the
// service as 1026 because JSON has no hex form for 0x0402, so a change here has to be made in them
// too.
const char kGID[] = "3000000001";

// Puts simulator messages in through ReceiveMSG and takes outgoing ones out through RetrieveMSG.
// The tests then judge the framework by its pending statuses, its stores, the recorded events and
// the log.
class TrafficTest : public FrameworkFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the mode below is set on a security object
        // reached through m_Framework.
        FrameworkFixture::SetUp();
        // The message layer runs without keys here; the key exchange has its
        // own tests.
        m_Framework->GetSecurityObject().SetMode(CSecurity::kModeClear);
    }

    DSRESULT DeliverSim(const SimMessage& m)
    {
        // Both arrays belong to this call and are freed when it returns.
        std::unique_ptr<CByteArray> header(Bytes(m.m_Header));
        // A message without cargo is handed over as a null pointer, which keeps it apart from one
        // whose cargo is present but empty.
        std::unique_ptr<CByteArray> cargo(m.m_HasCargo ? Bytes(m.m_Cargo) : nullptr);
        return m_Framework->ReceiveMSG(*header, cargo.get(), m.m_Total);
    }
    // Runs the requests and delivers every message made; the results.
    std::vector<DSRESULT> DeliverAll(const std::string& requests)
    {
        // The simulator runs once for the whole batch, so every message exists before the first is
        // delivered. The results keep the order of the requests.
        std::vector<DSRESULT> results;
        for (const std::string& line : RunMsgLayer(requests))
            results.push_back(DeliverSim(ParseSimMessage(line)));
        return results;
    }
    // Walks the whole list on each call, so the count holds for that moment only: a delivery or a
    // finished retrieve changes it.
    uint32_t PendingOfType(int32_t type)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < m_Framework->GetPendingStatuses().GetCount(); ++i) {
            CMessageStatus* s = nullptr;
            m_Framework->GetPendingStatuses().GetAt(i, s);
            if (s->m_Type == type)
                ++n;
        }
        return n;
    }
    // The pointer is borrowed from the framework's list and must not be deleted. The index has to
    // be below the count, so check that first.
    CMessageStatus* Pending(uint32_t index)
    {
        CMessageStatus* s = nullptr;
        m_Framework->GetPendingStatuses().GetAt(index, s);
        return s;
    }
    // A server-started, activated global session with session 2 of 0x0402.
    void Begin(const char* gid = kGID)
    {
        // A fatal assertion in a helper leaves the helper, not the test that called it. A
        // successful start also leaves one ACK pending for the BEGIN message, which tests either
        // count or pump away.
        ASSERT_EQ(ServerStart(gid), 0);
        CRefPtr<CMGGlobalSession> gs;
        ASSERT_EQ(m_Framework->GetActiveStore().GetCount(), 1u);
    }
    // Finds the session by comparing GID texts across the main store. The reference is empty when
    // none matches, so it must be tested before use.
    CRefPtr<CMGGlobalSession> Main(const char* gid = kGID)
    {
        for (uint32_t i = 0; i < m_Framework->GetMainStore().GetCount(); ++i) {
            CRefPtr<CMGGlobalSession> gs;
            m_Framework->GetMainStore().GetAt(i, gs);
            if (Text(gs->GetGID()) == gid)
                return gs;
        }
        return CRefPtr<CMGGlobalSession>();
    }
    // One retrieve: the header's decoded JSON from the simulator (empty:
    // nothing came), the handle in handle.
    std::string RetrieveOne(unsigned long& handle, DSRESULT* result = nullptr)
    {
        // RetrieveMSG hands both arrays over to the caller, hence the deletes below; deleting a
        // null pointer does nothing.
        CByteArray* header = nullptr;
        CByteArray* cargo = nullptr;
        unsigned long wait = 0;
        handle = 0;
        // The handle is nonzero for a system message, whose outcome is then reported with
        // RetrievedMSGStatus. A session's own message leaves it at 0.
        DSRESULT r = m_Framework->RetrieveMSG(header, cargo, wait, handle);
        if (result != nullptr)
            *result = r;
        std::string hex;
        if (header != nullptr) {
            static const char kDigits[] = "0123456789ABCDEF";
            for (long i = 0; i < header->GetLength(); ++i) {
                // High half first: a byte 0x4F is written as "4F", the form in which the
                // simulator's read request takes the header.
                hex += kDigits[header->GetData()[i] >> 4];
                hex += kDigits[header->GetData()[i] & 15];
            }
        }
        delete header;
        delete cargo;
        if (hex.empty())
            return "";
        // Only the header is decoded, the cargo is not looked at. The "?" keeps a simulator that
        // answered nothing apart from the empty string, which means that no message came.
        std::vector<std::string> lines = RunMsgLayer("[{\"op\": \"read\", \"header\": \"" + hex + "\"}]");
        return lines.empty() ? "?" : lines[0];
    }
    // A client session of 0x0402 in a new global session, with one request
    // written; the coupler of the global session.
    CMGGlobalSessionCoupler* ClientWithRequest(CMGSessionCoupler*& session)
    {
        // Fatal assertions need a void function, so this one uses EXPECT and returns null by hand;
        // callers assert on the pointer.
        CMGGlobalSessionCoupler* gs = nullptr;
        EXPECT_EQ(m_Framework->StartGlobalSession(gs, REASON_MANUAL), 0);
        if (gs == nullptr)
            return nullptr;
        EXPECT_EQ(gs->StartSession(&m_PlugIn, session), 0);
        CMGOutputStream* stream = nullptr;
        EXPECT_EQ(session->StartOutputStream(stream, 0, false), 0);
        // 7 is the length of the text without its terminator.
        EXPECT_EQ(stream->Write("request", 7), 0);
        EXPECT_EQ(session->EndOutputStream(stream), 0);
        return gs;
    }
};

// Receiving.

TEST_F(TrafficTest, DuplicateIsAcknowledgedOnceAndProcessedOnce)
{
    Begin();
    // The ignored message shows in the message dump.
    CFWLogger::SetLoggingLevel(kMGMessageDumpLevel);
    // Sequence 1 follows the BEGIN message of Begin, which took sequence 0. The same text is sent
    // twice, so nothing but the repetition can make the second one a duplicate.
    const std::string request = R"({"op": "message", "gid": "3000000001", "service_id": 1026, "session_id": 2,
        "sequence": 1, "flags": ["BEGIN_STREAM", "END_STREAM", "BEGIN_SUBSEQ", "END_SUBSEQ"], "cargo": "again"})";
    const std::vector<DSRESULT> results = DeliverAll("[" + request + ", " + request + "]");
    // The duplicate is no error to the pipe: it gets 0 like the first.
    EXPECT_EQ(results, (std::vector<DSRESULT>{0, 0}));
    // An acknowledgement for the duplicate as well would make this three.
    EXPECT_EQ(PendingOfType(CMessageStatus::ACK), 2u) << "the BEGIN message and sequence 1";
    EXPECT_TRUE(m_FW.Logged("Ignored MG Message (already received)"));
    EXPECT_EQ(Count("Receive again send"), 1);
}

// m_Fields is spliced into the JSON of the request as the last fields of the object, so it must be
// complete fields without a trailing comma.
struct AckCase {
    const char* m_Name;
    const char* m_Fields;
    int32_t m_Offset;
};

// Each case delivers one message with sequence 1 after the session's start and looks at the
// acknowledgement this leaves.
class AckOffsetTest : public TrafficTest, public testing::WithParamInterface<AckCase> {};

TEST_P(AckOffsetTest, OffsetOfTheAcknowledgement)
{
    Begin();
    const std::string request = std::string(R"({"op": "message", "gid": "3000000001", "service_id": 1026,
        "session_id": 2, "sequence": 1, "flags": ["BEGIN_STREAM", "END_STREAM"], )") +
                                GetParam().m_Fields + "}";
    DeliverAll("[" + request + "]");
    // Asserted because the next line reads index 1: index 0 is the acknowledgement of the BEGIN
    // message, index 1 that of the request.
    ASSERT_EQ(m_Framework->GetPendingStatuses().GetCount(), 2u);
    CMessageStatus* ack = Pending(1);
    EXPECT_EQ(ack->m_Type, CMessageStatus::ACK);
    EXPECT_EQ(ack->m_Sequence, 1);
    EXPECT_EQ(ack->m_SessionID, 2u);
    EXPECT_EQ(ack->m_Offset, GetParam().m_Offset);
    // The acknowledgement is not sent at once; it waits in the list and the timer sees to it that
    // it goes.
    EXPECT_TRUE(Armed(CMGFramework::TIMER_STATUSES));
}

// A whole message is acknowledged with offset 0, a part with the position after its last byte.
// "abcd" at 0 gives 4 and "efg" at 4 gives 4 + 3 = 7, both short of the total of 10.
INSTANTIATE_TEST_SUITE_P(Parts, AckOffsetTest,
                         testing::Values(AckCase{"whole", R"("cargo": "whole")", 0},
                                         AckCase{"first_part", R"("cargo": "abcd", "total": 10)", 4},
                                         AckCase{"later_part", R"("cargo": "efg", "total": 10, "cargo_offset": 4)", 7}),
                         [](const testing::TestParamInfo<AckCase>& info) { return info.param.m_Name; });

// The status the gateway sends, and the event the daemon must see for it.
struct ServerStatusCase {
    int m_Status;
    const char* m_Error;
};

class ServerStatusTest : public TrafficTest, public testing::WithParamInterface<ServerStatusCase> {};

TEST_P(ServerStatusTest, ReportedToTheDaemon)
{
    DeliverAll(R"([{"op": "message", "system": true, "server_status": )" + std::to_string(GetParam().m_Status) +
               "}]");
    // The comparison turns the check round for a status of 0, where no such event may come.
    EXPECT_EQ(Has(GetParam().m_Error), GetParam().m_Status != 0);
}

// 9 has an error of its own, while 5 and 1 share one. These messages carry no GID, so "none"
// stands where other error events show it.
INSTANTIATE_TEST_SUITE_P(Statuses, ServerStatusTest,
                         testing::Values(ServerStatusCase{9, "Error none 4097"}, ServerStatusCase{5, "Error none 4096"},
                                         ServerStatusCase{1, "Error none 4096"}));

TEST_F(TrafficTest, SystemMessagesEndSessionsAndGlobalSessions)
{
    Begin();
    // Ending the session must leave the global session standing, which is checked before the
    // second message ends that too.
    DeliverAll(R"([{"op": "message", "system": true, "gid": "3000000001", "service_id": 1026, "session_id": 2,
                    "flags": ["END_SESSION"]}])");
    EXPECT_TRUE(Has("SessionEnded"));
    EXPECT_FALSE(HasPrefix("GlobalSessionEnded"));
    DeliverAll(R"([{"op": "message", "system": true, "gid": "3000000001", "flags": ["END_GLOBALSESSION"]}])");
    CRefPtr<CMGGlobalSession> gs = Main();
    // Either outcome will do: the global session has left the main store, or it is still there but
    // no longer sends and receives.
    EXPECT_TRUE(!gs || gs->GetState()->GetState() != CMGGlobalSessionState::MGGlobalSessionState::ActiveSendRecv);
    // The one acknowledgement is left over from Begin.
    EXPECT_EQ(PendingOfType(CMessageStatus::ACK), 1u) << "system messages are not acknowledged";
}

TEST_F(TrafficTest, BeginForAHeldGIDIsADuplicateStartAndDelivered)
{
    Begin();
    // Taken after Begin, which makes connects of its own, so that the checks below measure the
    // duplicate alone.
    const int connects = m_Pipe->m_Connects;
    const std::vector<DSRESULT> results = DeliverAll(
        R"([{"op": "message", "gid": "3000000001", "service_id": 1026, "session_id": 4, "sequence": 0,
             "flags": ["BEGIN_GLOBALSESSION", "BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], "cargo": "second"}])");
    EXPECT_EQ(results, (std::vector<DSRESULT>{0}));
    EXPECT_TRUE(m_FW.Logged("Global session already existed: 3000000001"));
    EXPECT_EQ(m_Pipe->m_Connects, connects + 1);
    // One more connect than the old count against as many disconnects as the old count leaves
    // exactly one open. With a count of 1 before, that is 2 connects and 1 disconnect.
    EXPECT_EQ(m_Pipe->m_Disconnects, connects) << "the duplicate's connect is given back";
    EXPECT_TRUE(Has("Receive second send"));
}

TEST_F(TrafficTest, DeadGIDIsToldToClearAgain)
{
    CMGString<char> gid(kGID);
    // The GID has to be on the dead list before the message arrives; nothing else here tells it
    // from an unknown one.
    m_Framework->AddDeadGlobalSession(&gid);
    const std::vector<DSRESULT> results = DeliverAll(
        R"([{"op": "message", "gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 3,
             "flags": ["BEGIN_STREAM", "END_STREAM"], "cargo": "late"}])");
    // The pipe sees success, since the answer to a dead GID is a status to the gateway and not an
    // error.
    EXPECT_EQ(results, (std::vector<DSRESULT>{0}));
    EXPECT_TRUE(m_FW.Logged("Received Message for Dead GlobalSession"));
    EXPECT_EQ(PendingOfType(CMessageStatus::CLEARGLOBALSESSION), 1u);
    EXPECT_EQ(m_Framework->GetServerStore().GetCount(), 0u);
    EXPECT_FALSE(HasPrefix("Receive"));
}

TEST_F(TrafficTest, TestersLeaveTheListWhenTheirGIDIsHeard)
{
    Begin();
    CMGString<char> gid(kGID);
    // Lets the fake pipe accept the loopback request, so that the test really begins and the GID
    // enters the tester list.
    m_Pipe->m_Results["SendTstLoopback"] = 0;
    m_Framework->BeginConnectionTest(&gid);
    ASSERT_EQ(m_Framework->GetTesterList().size(), 1u);
    // A KEEPALIVE status that names the GID is enough; no message of the session itself has to
    // come.
    DeliverAll(R"([{"op": "message", "system": true, "statuses": [{"type": "KEEPALIVE", "gid": "3000000001"}]}])");
    EXPECT_TRUE(m_Framework->GetTesterList().empty());
}

TEST_F(TrafficTest, FailuresGoToTheDaemonWithTheirGlobalSessionAndBackToThePipe)
{
    Begin();
    const std::vector<DSRESULT> results = DeliverAll(
        R"([{"op": "message", "gid": "3000000001", "service_id": 1544, "session_id": 6, "sequence": 0,
             "flags": ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], "cargo": "nobody"}])");
    ASSERT_EQ(results.size(), 1u);
    // Service 1544 has no plug-in here. The same failure shows twice: as the result to the pipe
    // and as an error event that carries the GID.
    EXPECT_EQ(results[0], SERVICE_APPNOTFOUND);
    EXPECT_TRUE(Has("Error 3000000001 3330"));
}

TEST_F(TrafficTest, UnparsableHeaderIsReturnedToThePipe)
{
    SimMessage garbage;
    // The length is given so that the string holds exactly these three bytes.
    garbage.m_Header = std::string("\x05\x06\x07", 3);
    EXPECT_NE(DeliverSim(garbage), 0);
    // With no readable header the failure stays between framework and pipe, and the daemon gets no
    // error event.
    EXPECT_TRUE(m_Events.empty());
}

// The status actions.

struct StatusCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
    // unique within the list.
    const char* m_Name;
    const char* m_Status;  // fields of the status
    const char* m_Event;   // what must follow ("" none)
};

// Each case sends one status in a system message to an active session and checks what the daemon
// hears of it.
class StatusActionTest : public TrafficTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusActionTest, Acts)
{
    Begin();
    // Begin records events of its own, which would spoil the check for no events below.
    m_Events.clear();
    DeliverAll(std::string(R"([{"op": "message", "system": true, "statuses": [{)") + GetParam().m_Status + "}]}]");
    // An empty expectation passes if the status was logged as ignored or if no event came at all.
    if (GetParam().m_Event[0] != 0)
        EXPECT_TRUE(Has(GetParam().m_Event)) << testing::PrintToString(m_Events);
    else
        EXPECT_TRUE(m_FW.Logged("ignored") || m_Events.empty()) << testing::PrintToString(m_Events);
}

// The level of the error follows what can be found: NOSERVICE for the known service 1026 ends in a
// session error, for 1544 in an error of the global session. SESSIONEXPIRED needs its GID and does
// nothing without it.
INSTANTIATE_TEST_SUITE_P(
    Types, StatusActionTest,
    testing::Values(
        StatusCase{"clearsession", R"("type": "CLEARSESSION", "gid": "3000000001", "service_id": 1026, "session_id": 2)",
                   "SessionError 4360"},
        StatusCase{"clearglobalsession", R"("type": "CLEARGLOBALSESSION", "gid": "3000000001")",
                   "Error 3000000001 7686"},
        StatusCase{"serverdataloss",
                   R"("type": "SERVERDATALOSS", "gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 0)",
                   "SessionError 4098"},
        StatusCase{"noservice",
                   R"("type": "NOSERVICE", "gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 0)",
                   "SessionError 4099"},
        StatusCase{"noservice_unknown_plugin",
                   R"("type": "NOSERVICE", "gid": "3000000001", "service_id": 1544, "session_id": 2, "sequence": 0)",
                   "Error 3000000001 4099"},
        StatusCase{"sessionexpired",
                   R"("type": "SESSIONEXPIRED", "gid": "3000000001", "service_id": 1026, "session_id": 2)",
                   "SessionError 4359"},
        StatusCase{"sessionexpired_without_gid", R"("type": "SESSIONEXPIRED", "service_id": 1026, "session_id": 2)", ""},
        StatusCase{"expired", R"("type": "EXPIRED", "gid": "3000000001")", ""},
        StatusCase{"cleardevice", R"("type": "CLEARDEVICE", "gid": "3000000001")", ""},
        StatusCase{"resetdevice", R"("type": "RESETDEVICE", "gid": "3000000001")", ""},
        StatusCase{"streamack", R"("type": "STREAMACK", "gid": "3000000001")", ""},
        StatusCase{"rangeack", R"("type": "RANGEACK", "gid": "3000000001")", ""},
        StatusCase{"keepalive", R"("type": "KEEPALIVE", "gid": "3000000001")", ""}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.m_Name; });

TEST_F(TrafficTest, AckTakesTheSentMessageOffItsQueue)
{
    CMGSessionCoupler* session = nullptr;
    CMGGlobalSessionCoupler* gs = ClientWithRequest(session);
    ASSERT_NE(gs, nullptr);
    // The coupler handed out is the session object itself, seen through its interface; the cast
    // reaches the message store behind it.
    CMGSession* s = static_cast<CMGSession*>(session);
    ASSERT_EQ(Pump().size(), 1u);
    EXPECT_EQ(s->GetStore().GetOutbound()->GetCount(), 1u) << "kept until acknowledged";
    const std::string gid = RecordingFW::Gid(gs);
    // The acknowledgement names the message by GID, service, session and sequence. The first
    // client session has number 1 and its first message sequence 0.
    DeliverAll(R"([{"op": "message", "system": true, "statuses": [{"type": "ACK", "gid": ")" + gid +
               R"(", "service_id": 1026, "session_id": 1, "sequence": 0}]}])");
    EXPECT_EQ(s->GetStore().GetOutbound()->GetCount(), 0u);
}

// Pending statuses and retrieving.

TEST_F(TrafficTest, PendingStatusesRideUntilDelivered)
{
    Begin();
    // Sends the acknowledgement of the BEGIN message off, so that the list starts empty and the
    // timer is not armed.
    Pump();
    ASSERT_EQ(m_Framework->GetPendingStatuses().GetCount(), 0u);
    ASSERT_FALSE(Armed(CMGFramework::TIMER_STATUSES));
    DeliverAll(R"([{"op": "message", "gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 1,
                    "flags": ["BEGIN_STREAM", "END_STREAM"], "cargo": "x"}])");
    ASSERT_EQ(m_Framework->GetPendingStatuses().GetCount(), 1u);
    EXPECT_TRUE(Armed(CMGFramework::TIMER_STATUSES));
    unsigned long handle = 0;
    std::string sent = RetrieveOne(handle);
    EXPECT_NE(sent.find("\"ACK\""), std::string::npos) << sent;
    ASSERT_NE(handle, 0u);
    // A failed delivery changes nothing: the status stays pending, and the system message stays
    // queued and is offered on the next retrieve.
    m_Framework->RetrievedMSGStatus(handle, false);
    EXPECT_EQ(m_Framework->GetPendingStatuses().GetCount(), 1u);
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 1u) << "kept and offered again";
    sent = RetrieveOne(handle);
    EXPECT_NE(sent.find("\"ACK\""), std::string::npos) << sent;
    // Only the confirmed delivery clears all three: the status, its timer and the queued system
    // message.
    m_Framework->RetrievedMSGStatus(handle, true);
    EXPECT_EQ(m_Framework->GetPendingStatuses().GetCount(), 0u);
    EXPECT_FALSE(Armed(CMGFramework::TIMER_STATUSES));
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 0u);
}

TEST_F(TrafficTest, StatusesNotDueLeaveNoEmptyMessageAndComeBackAfterFifteenSeconds)
{
    Begin();
    Pump();
    DeliverAll(R"([{"op": "message", "gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 1,
                    "flags": ["BEGIN_STREAM", "END_STREAM"], "cargo": "x"}])");
    // Queues a system message for the pending status but does not take the status off the list, so
    // both exist side by side.
    m_Framework->FlushStatuses();
    ASSERT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 1u);
    // Another message carried them meanwhile.
    CMessageHeader* carrierHeader = new CMessageHeader();
    CMessageCargo* carrierCargo = new CMessageCargo();
    std::unique_ptr<CMessage> carrier(new CMessage(carrierHeader, carrierCargo));
    // Attaching counts as sending: the status is no longer due, though it stays pending because no
    // delivery of the carrier is confirmed.
    m_Framework->AttachPendingStatuses(carrier.get());
    EXPECT_EQ(carrier->GetHeader()->m_Statuses.GetCount(), 1u);
    unsigned long handle = 0;
    // The statuses are filled in when the system message is retrieved. None is due now, so it
    // would go out empty.
    EXPECT_EQ(RetrieveOne(handle), "");
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 0u) << "dropped, not sent empty";
    EXPECT_EQ(m_Framework->GetPendingStatuses().GetCount(), 1u);
    // 14 seconds are one short of the wait, so the timer brings nothing. The further second below
    // makes it 15 and the status is due again.
    CPlatformClock::AdvanceTestTime(14000);
    Timer(CMGFramework::TIMER_STATUSES);
    EXPECT_EQ(RetrieveOne(handle), "");
    CPlatformClock::AdvanceTestTime(1000);
    Timer(CMGFramework::TIMER_STATUSES);
    const std::string sent = RetrieveOne(handle);
    EXPECT_NE(sent.find("\"ACK\""), std::string::npos) << sent;
    m_Framework->RetrievedMSGStatus(handle, true);
    EXPECT_EQ(m_Framework->GetPendingStatuses().GetCount(), 0u);
}

TEST_F(TrafficTest, StaleHandlesAreIgnored)
{
    // 0 is the handle that goes with session messages, and 0x1234 was never given out here.
    // Neither may touch a queue.
    m_Framework->RetrievedMSGStatus(0, true);
    m_Framework->RetrievedMSGStatus(0x1234, true);
    EXPECT_TRUE(m_FW.Logged("status of an unknown system message ignored"));
}

class RetrieveOrderTest : public TrafficTest {
protected:
    // Set in the constructor because googletest runs SetUp after it, so the value is in place
    // before the fixture sets up. The test needs two client global sessions side by side.
    RetrieveOrderTest() { m_Simultaneous = true; }
};

TEST_F(RetrieveOrderTest, GlobalSessionsLastToFirstThenSystemMessages)
{
    CMGSessionCoupler* s1 = nullptr;
    CMGSessionCoupler* s2 = nullptr;
    CMGGlobalSessionCoupler* first = ClientWithRequest(s1);
    CMGGlobalSessionCoupler* second = ClientWithRequest(s2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CMGString<char> gid("3000000009");
    // The status is for a GID that has no session here. It can still ride on another session's
    // message, because each status names its own GID.
    m_Framework->SendClearSession(&gid, kService, 4);
    unsigned long handle = 0;
    // The due status rides on the first message that goes; the system
    // message queued for it is then dropped.
    std::string a = RetrieveOne(handle);
    // The global session started last is served first.
    EXPECT_NE(a.find(RecordingFW::Gid(second)), std::string::npos) << a;
    EXPECT_NE(a.find("CLEARSESSION"), std::string::npos) << a;
    // The handle is 0 although a status is on board: this is a session's message and not a system
    // message.
    EXPECT_EQ(handle, 0u);
    std::string b = RetrieveOne(handle);
    EXPECT_NE(b.find(RecordingFW::Gid(first)), std::string::npos) << b;
    EXPECT_EQ(b.find("CLEARSESSION"), std::string::npos) << b;
    // The status went with the first message, so the system message queued for it has nothing left
    // to carry.
    EXPECT_EQ(RetrieveOne(handle), "");
    EXPECT_EQ(m_Framework->GetSystemOutbound()->GetCount(), 0u);
}

TEST_F(TrafficTest, UndeliverableMessageStartsTheConnectionTest)
{
    CMGSessionCoupler* session = nullptr;
    CMGGlobalSessionCoupler* gs = ClientWithRequest(session);
    ASSERT_NE(gs, nullptr);
    unsigned long handle = 0;
    ASSERT_NE(RetrieveOne(handle), "");
    // 41 seconds are long enough for the unacknowledged message to be offered again. After the
    // second such wait it counts as undeliverable, so two sends are all it gets.
    CPlatformClock::AdvanceTestTime(41000);
    ASSERT_NE(RetrieveOne(handle), "");
    CPlatformClock::AdvanceTestTime(41000);
    // Starts at a value other than 0, so that the check below proves the call wrote its result.
    DSRESULT result = -1;
    EXPECT_EQ(RetrieveOne(handle, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m_Framework->GetState()->GetState(), CMGFrameworkState::STATE_TESTRECEIVE);
    ASSERT_EQ(m_Framework->GetTesterList().size(), 1u);
    EXPECT_EQ(Text(m_Framework->GetTesterList()[0].get()), RecordingFW::Gid(gs));
    EXPECT_TRUE(Has("Pipe SendTstLoopback yt?"));
    // Nothing is offered for sending while the connection is tested, though the request was never
    // acknowledged.
    EXPECT_FALSE(m_Framework->HasOutbound());
}

// Notifications.

TEST_F(TrafficTest, DecodeNFYNeedsTheKeySetting)
{
    uint8_t* decoded = nullptr;
    int32_t length = 0;
    const uint8_t text[] = "abc";
    // No key has been stored in the settings, so the call fails before it makes any output and the
    // pointer stays null.
    EXPECT_EQ(m_Framework->DecodeNFY(text, 3, decoded, length), MG2SETTINGS_ERR_NOTFOUND);
    EXPECT_EQ(decoded, nullptr);
}

TEST_F(TrafficTest, SimulatorNotificationDecodes)
{
    // 11 bytes, the text without its terminator. The first request's key source spells the same
    // bytes in hex and must match exactly, while the second uses another key.
    CByteArray key(reinterpret_cast<unsigned char*>(const_cast<char*>("account key")), 11, true);
    m_FW.m_Settings.SetSetting(CMGFramework::kNFYKeySetting, &key);
    const std::vector<std::string> lines = RunMsgLayer(
        R"([{"op": "nfy", "command": "SYNC INBOX", "key_source": {"hex": "6163636F756E74206B6579"}},
            {"op": "nfy", "command": "SYNC INBOX", "key_source": {"hex": "6F74686572"}}])");
    ASSERT_EQ(lines.size(), 2u);
    const std::string good = FromHexText(lines[0]);
    uint8_t* decoded = nullptr;
    int32_t length = 0;
    ASSERT_EQ(m_Framework->DecodeNFY(reinterpret_cast<const uint8_t*>(good.data()), static_cast<int32_t>(good.size()),
                                     decoded, length),
              0);
    ASSERT_NE(decoded, nullptr);
    // The decoded text is the whole notification, markers and surrounding text included. It is
    // read by its length and not up to a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(length)),
              "push SYNCLOGC:)SYNC INBOX(:CGOLCNYS tail");
    // The buffer comes from the framework and belongs to the caller, who frees it with the array
    // form.
    delete[] decoded;
    const std::string wrong = FromHexText(lines[1]);
    decoded = nullptr;
    length = 0;
    // A wrong key also returns 0. Callers have to look at the pointer, which stays null, to know
    // whether there is any text.
    EXPECT_EQ(m_Framework->DecodeNFY(reinterpret_cast<const uint8_t*>(wrong.data()),
                                     static_cast<int32_t>(wrong.size()), decoded, length),
              0);
    EXPECT_EQ(decoded, nullptr);
    EXPECT_TRUE(m_FW.Logged("NFY could not be decrypted"));
}

// m_Layout names the simulator's arrangement of the two markers and serves as the test's name as
// well.
struct NFYCase {
    const char* m_Layout;
    const char* m_Pushed;  // "" nothing
};

// Runs one notification for each arrangement of the markers and checks what is pushed to the
// daemon.
class ReceiveNFYTest : public TrafficTest, public testing::WithParamInterface<NFYCase> {};

TEST_P(ReceiveNFYTest, Markers)
{
    const std::vector<std::string> lines =
        RunMsgLayer(std::string(R"([{"op": "nfy", "command": "SYNC 7", "layout": ")") + GetParam().m_Layout + "\"}]");
    ASSERT_EQ(lines.size(), 1u);
    std::unique_ptr<CByteArray> bytes(Bytes(FromHexText(lines[0])));
    m_Framework->ReceiveNFYPacket(bytes.get());
    EXPECT_TRUE(m_FW.Logged("Received NFY"));
    if (GetParam().m_Pushed[0] == 0)
        EXPECT_FALSE(HasPrefix("AddPushSync"));
    else
        EXPECT_EQ(m_Events, (Events{std::string("AddPushSync") + GetParam().m_Pushed}));
}

// A command is pushed when the start marker comes before the end marker. With nothing between them
// an empty command is still pushed, which is the single space here, unlike "" where no push
// happens.
INSTANTIATE_TEST_SUITE_P(Layouts, ReceiveNFYTest,
                         testing::Values(NFYCase{"both", " SYNC 7"}, NFYCase{"start", ""}, NFYCase{"end", ""},
                                         NFYCase{"reversed", ""}, NFYCase{"adjacent", " "}, NFYCase{"none", ""}),
                         [](const testing::TestParamInfo<NFYCase>& info) { return info.param.m_Layout; });

TEST_F(TrafficTest, RefusedPushIsLogged)
{
    // Makes the recording daemon refuse the push.
    m_FW.m_PushResult = 1;
    // The packet is plain text with the command "go" between its markers; this path needs no key.
    std::string text = "SYNCLOGC:)go(:CGOLCNYS";
    std::unique_ptr<CByteArray> bytes(Bytes(text));
    m_Framework->ReceiveNFYPacket(bytes.get());
    EXPECT_TRUE(m_FW.Logged("Receive NFY failed"));
}

// The packet has no terminator: markers are looked for within its bytes,
// and the text ends at its first NUL.
TEST_F(TrafficTest, nfy_no_nul)
{
    const std::string start = "SYNCLOGC:)cmd(:CGOLC";  // the end marker cut off at the buffer's end
    // The packet is exactly 20 bytes long and holds 7 of the 10 bytes of the end marker. A search
    // that ran on past the length would compare bytes that are not part of it.
    std::vector<unsigned char> exact(start.begin(), start.end());
    CByteArray cut(exact.data(), static_cast<long>(exact.size()), true);
    m_Framework->ReceiveNFYPacket(&cut);
    EXPECT_FALSE(HasPrefix("AddPushSync"));
    const std::vector<std::string> lines = RunMsgLayer(R"([{"op": "nfy", "command": "A", "nul": true}])");
    ASSERT_EQ(lines.size(), 1u);
    std::unique_ptr<CByteArray> bytes(Bytes(FromHexText(lines[0])));
    m_Framework->ReceiveNFYPacket(bytes.get());
    // The command ends at the NUL although the packet goes on behind it.
    EXPECT_EQ(m_Events, (Events{"AddPushSync A"})) << "what follows the NUL is not read";
}

// The message dump.

TEST_F(TrafficTest, DumpMatchesTheFormat)
{
    // Fields without the enclosing braces, because each entry goes into two requests. Between them
    // they vary the system flag, statuses by name and by number, missing GIDs and a control
    // character in a text.
    const std::vector<std::string> headers = {
        R"("gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 1, "flags": ["BEGIN_STREAM", "END_STREAM", "BEGIN_SUBSEQ", "END_SUBSEQ"], "cargo": "abc", "total": 10, "cargo_offset": 4, "reason": 5, "compression": 1, "security_sequence": 9)",
        R"("system": true, "gid": "3000000002", "service_id": 1818, "session_id": 4, "flags": ["END_SESSION"], "server_status": 9, "server_status_string": "busy\u0007")",
        R"("system": true, "statuses": [{"type": "ACK", "gid": "3000000003", "service_id": 515, "session_id": 3, "sequence": 2}, {"type": 13, "gid": "3000000004", "service_id": 4660}])",
        R"("service_id": 5141, "session_id": 6, "sequence": 0, "flags": ["BEGIN_SESSION", "END_SESSION", "BEGIN_GLOBALSESSION"], "cargo": "z", "reason": 77, "encryption": 2)",
        R"("gid": "3000000005", "service_id": 65535, "sequence": 3, "flags": [], "cargo": "q", "reason": 3, "statuses": [{"type": "KEEPALIVE", "gid": "3000000005", "service_id": 1026}])"};
    std::string requests = "[";
    for (const std::string& h : headers)
        requests += R"({"op": "message", )" + h + R"(}, {"op": "dump", "text": "Received MG Message", )" + h + "},";
    // Turns the comma after the last request into the closing bracket.
    requests.back() = ']';
    const std::vector<std::string> lines = RunMsgLayer(requests);
    ASSERT_EQ(lines.size(), headers.size() * 2);
    CFWLogger::SetLoggingLevel(kMGMessageDumpLevel);
    for (size_t i = 0; i < headers.size(); ++i) {
        m_FW.m_Log.clear();
        // The result does not matter: most entries belong to sessions that do not exist here, and
        // the dump is written all the same.
        DeliverSim(ParseSimMessage(lines[2 * i]));
        std::string dumped;
        for (const std::string& line : m_FW.m_Log)
            if (line.rfind("Received MG Message:", 0) == 0)
                dumped = line;
        // The simulator gives its dump as a JSON string, so the logged line is quoted the same way
        // before the two are compared.
        EXPECT_EQ(JsonQuoted(dumped), lines[2 * i + 1]) << i;
    }
}

// The dump is debug output: below the debug level no message is formatted
// (at the daemon's default level 0 least of all), at it every one is.
TEST_F(TrafficTest, MessagesAreDumpedOnlyAtTheDebugLevel)
{
    const std::vector<std::string> lines = RunMsgLayer(
        R"([{"op": "message", "gid": "3000000001", "service_id": 1026, "session_id": 2, "sequence": 1, "flags": [], "cargo": "abc"}])");
    ASSERT_EQ(lines.size(), 1u);
    // Takes in the levels on both sides of the limit: 0 to 2 must give no dump, 3 and 4 exactly
    // one.
    for (int32_t level : {0, 1, 2, 3, 4}) {
        CFWLogger::SetLoggingLevel(level);
        // The same message is delivered in every round, so the dumps of earlier rounds have to go
        // first.
        m_FW.m_Log.clear();
        DeliverSim(ParseSimMessage(lines[0]));
        int dumps = 0;
        for (const std::string& line : m_FW.m_Log)
            dumps += line.rfind("Received MG Message:", 0) == 0;
        EXPECT_EQ(dumps, level >= 3 ? 1 : 0) << "level " << level;
    }
}

// Bad input.

TEST_F(TrafficTest, FuzzHeadersAreLoggedAndNothingIsHandedOn)
{
    Begin();
    m_Events.clear();
    // The seed is fixed so that a failure can be repeated with the same 25 headers.
    const std::vector<std::string> lines = RunMsgLayer(R"([{"op": "fuzz", "seed": 5, "count": 25}])");
    ASSERT_EQ(lines.size(), 25u);
    for (const std::string& line : lines)
        DeliverSim(ParseSimMessage(line));
    EXPECT_FALSE(HasPrefix("Receive")) << testing::PrintToString(m_Events);
    EXPECT_FALSE(HasPrefix("StartSession"));
    // The global session made by Begin is still there, and the broken headers have added none.
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 1u);
    EXPECT_TRUE(m_FW.Logged("status type 13 ignored") || m_FW.Logged("status type 99 ignored") ||
                m_FW.Logged("status type 0 ignored"));
    for (const std::string& line : m_FW.m_Log)
        for (char c : line)
            EXPECT_FALSE(c == 0x1B) << "control bytes are escaped: " << line;
}

// Any GID the gateway names makes a global session: beyond a cap they are
// told to clear instead.
TEST_F(TrafficTest, gid_flood)
{
    std::string requests = "[";
    // The first 20 GIDs open properly with BEGIN flags, the next 20 send a message without any.
    // The number is too large for a 32-bit int, so the literal takes a wider type and the sum does
    // not overflow.
    for (int i = 0; i < 20; ++i)
        requests += R"({"op": "message", "gid": ")" + std::to_string(3100000000 + i) +
                    R"(", "service_id": 1026, "session_id": 2, "sequence": 0, "flags": ["BEGIN_GLOBALSESSION", "BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], "cargo": "x"},)";
    for (int i = 20; i < 40; ++i)
        requests += R"({"op": "message", "gid": ")" + std::to_string(3100000000 + i) +
                    R"(", "service_id": 1026, "session_id": 2, "sequence": 0, "flags": ["BEGIN_STREAM", "END_STREAM"], "cargo": "x"},)";
    requests.back() = ']';
    // Refused GIDs give 0 as well; the refusal travels as a status to the gateway.
    for (DSRESULT result : DeliverAll(requests))
        EXPECT_EQ(result, 0);
    // Waiting global sessions sit in two places: in the server store, and in the main store as
    // long as they are not activated. The cap holds for the sum.
    uint32_t awaiting = m_Framework->GetServerStore().GetCount();
    for (uint32_t i = 0; i < m_Framework->GetMainStore().GetCount(); ++i) {
        CRefPtr<CMGGlobalSession> gs;
        m_Framework->GetMainStore().GetAt(i, gs);
        if (!gs->IsActivated())
            ++awaiting;
    }
    EXPECT_EQ(awaiting, CMGFramework::kMaxAwaitingGlobalSessions);
    EXPECT_EQ(m_Framework->GetActiveStore().GetCount(), 1u);
    // The 40 GIDs divide without remainder: one is active, the cap's number are waiting, and each
    // of the others has been told to clear.
    EXPECT_EQ(PendingOfType(CMessageStatus::CLEARGLOBALSESSION), 40u - 1 - CMGFramework::kMaxAwaitingGlobalSessions);
    // Announcing the pipe as authenticated with the sessions still held, and then pumping, must
    // clear them all out. The last check makes sure nothing they took is left open.
    m_Pipe->Send(CMGFramework::PIPE_AUTHENTICATED, 1);
    Pump();
    EXPECT_EQ(m_Framework->GetMainStore().GetCount(), 0u);
    ExpectBalanced();
}

// Before the pipe is authenticated no message is acted on.
TEST_F(TrafficTest, status_before_auth)
{
    Begin();
    // The ignored message shows in the message dump.
    CFWLogger::SetLoggingLevel(kMGMessageDumpLevel);
    const std::vector<std::string> lines = RunMsgLayer(
        R"([{"op": "message", "system": true, "statuses": [{"type": "CLEARGLOBALSESSION", "gid": "3000000001"}]}])");
    ASSERT_EQ(lines.size(), 1u);
    m_Events.clear();
    std::unique_ptr<CByteArray> header(Bytes(ParseSimMessage(lines[0]).m_Header));
    // The same status raises an error event for the global session when it comes in through
    // ReceiveMSG. Here the header is read far enough to be dumped, and nothing acts on it.
    m_Framework->ReceiveUnacceptedMSGPacket(header.get());
    EXPECT_TRUE(m_FW.Logged("Ignored MG Message (not accepting)"));
    EXPECT_TRUE(m_Events.empty()) << testing::PrintToString(m_Events);
    CRefPtr<CMGGlobalSession> gs = Main();
    ASSERT_TRUE(gs);
    // The global session named by the status is still active.
    EXPECT_EQ(gs->GetState()->GetState(), CMGGlobalSessionState::MGGlobalSessionState::ActiveSendRecv);
    std::unique_ptr<CByteArray> garbage(Bytes("\x01\x02"));
    m_Framework->ReceiveUnacceptedMSGPacket(garbage.get());
    // A header that cannot be read has its own log line, since there is no message to dump.
    EXPECT_TRUE(m_FW.Logged("MGFramework ignored MSG"));
}

}  // namespace
