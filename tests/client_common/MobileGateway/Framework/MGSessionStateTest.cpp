// The session's state machine as one table: from each state, each operation
// gives its result, its effects on the doubles and the log, the queues, the
// reason for the end and the end-sent mark, and the state it leaves the
// session in. Every row starts with one message queued each way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionDoubles.h"

namespace {

typedef CMGSessionState::MGSessionState S;
const S ASR = S::ActiveSendRecv;
const S AR = S::ActiveRecv;
const S IE = S::InactiveEnding;
const S I = S::Inactive;
const S D = S::Done;

const char* Name(S state)
{
    switch (state) {
    case S::ActiveSendRecv:
        return "ActiveSendRecv";
    case S::ActiveRecv:
        return "ActiveRecv";
    case S::InactiveEnding:
        return "InactiveEnding";
    case S::Inactive:
        return "Inactive";
    case S::Done:
        return "Done";
    }
    return "?";
}

std::string Enter(S state)
{
    return std::string("L2 CMGSession") + Name(state) + "State Enter";
}

std::string Leave(S state)
{
    return std::string("L2 CMGSession") + Name(state) + "State Leave";
}

enum Op {
    Receive,
    StartStream,
    EndEmptyStream,
    Update,
    EndWith1001,
    EndWith1E03,
    EndWithD09,
    ClientEnd,
    MarkDone,
    ShouldSendEnd,
    Expired,
    Capabilities,
    PrepareServerEnd,
    ServerEndWith1002
};

const char* const kOpNames[] = {"Receive",     "StartStream",   "EndEmptyStream", "Update",       "EndWith1001",
                                "EndWith1E03", "EndWithD09",    "ClientEnd",      "MarkDone",     "ShouldSendEnd",
                                "Expired",     "Capabilities",  "PrepareServerEnd", "ServerEndWith1002"};

const std::string kClear = "SendClearSession 2150000000 1026 1";
const std::string kEndSent = "SendEndSession 1 1026";
const std::string kStart = "L2 StartOutputStream: serviceid(0x00000402) SeqSize(0x00000040)";
const std::string kEndSending = "L2 EndOutputStream: serverid(0x00000402)";
const std::string kEndNotSending = "L2 EndOutputStream: serverid(0x00000402) not sending";

struct Row {
    S from;
    Op op;
    DSRESULT result;
    Events events;
    // Queues, reason and end-sent after the operation.
    std::string after;
    S to;
};

std::string Summary(uint32_t in, uint32_t out, DSRETURN why, bool sent)
{
    return "in=" + std::to_string(in) + " out=" + std::to_string(out) + " why=" + std::to_string(why) +
           " sent=" + std::to_string(sent);
}

const std::string kUntouched = "in=1 out=1 why=0 sent=0";
const std::string kCleared = "in=0 out=0 why=0 sent=1";

// An active state ended with a code: cleared, logged, recorded, on to
// Inactive and, with nothing queued any more, Done; then the plug-in hears.
Events ActiveEnd(S from, DSRETURN code)
{
    return {kClear,          "L0 MGEndSess:" + std::to_string(code), Leave(from), Enter(I), Leave(I), Enter(D),
            "SessionError " + std::to_string(code), "SessionEnded"};
}

Events ServerEnd(S from)
{
    return {Leave(from), Enter(I), "SessionError 4098", "SessionEnded"};
}

const Row kRows[] = {
    // A received message is taken only while the session is active.
    {ASR, Receive, 0, {}, "in=2 out=1 why=0 sent=0", ASR},
    {AR, Receive, 0, {}, "in=2 out=1 why=0 sent=0", AR},
    {IE, Receive, 0, {}, kUntouched, IE},
    {I, Receive, 0, {}, kUntouched, I},
    {D, Receive, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // Only ActiveSendRecv opens streams.
    {ASR, StartStream, 0, {kStart}, kUntouched, ASR},
    {AR, StartStream, SESSION_INVALIDFORSTATE, {}, kUntouched, AR},
    {IE, StartStream, SESSION_INVALIDFORSTATE, {}, kUntouched, IE},
    {I, StartStream, SESSION_INVALIDFORSTATE, {}, kUntouched, I},
    {D, StartStream, SESSION_INVALIDFORSTATE, {}, "in=1 out=1 why=0 sent=1", D},
    // Closing sends the last chunk only where the session may still send.
    {ASR, EndEmptyStream, 0, {kEndSending}, kUntouched, ASR},
    {AR, EndEmptyStream, 0, {kEndNotSending}, kUntouched, AR},
    {IE, EndEmptyStream, 0, {kEndSending}, kUntouched, IE},
    {I, EndEmptyStream, 0, {kEndNotSending}, kUntouched, I},
    {D, EndEmptyStream, 0, {kEndNotSending}, "in=1 out=1 why=0 sent=1", D},
    // Nothing due yet; Inactive waits while its message is queued.
    {ASR, Update, 0, {}, kUntouched, ASR},
    {AR, Update, 0, {}, kUntouched, AR},
    {IE, Update, 0, {}, kUntouched, IE},
    {I, Update, 0, {}, kUntouched, I},
    {D, Update, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // An end with a code: the active end, else discard and clear.
    {ASR, EndWith1001, 0, ActiveEnd(ASR, 0x1001), "in=0 out=0 why=4097 sent=1", D},
    {AR, EndWith1001, 0, ActiveEnd(AR, 0x1001), "in=0 out=0 why=4097 sent=1", D},
    {IE, EndWith1001, 0, {kClear}, kCleared, IE},
    {I, EndWith1001, 0, {kClear}, kCleared, I},
    {D, EndWith1001, 0, {kClear}, kCleared, D},
    // The two codes of a session the gateway already let go: nothing is
    // cleared, but an active session still records the reason and tells the
    // plug-in; its queued message keeps it in Inactive.
    {ASR, EndWith1E03, 0, {"L0 MGEndSess:7683", Leave(ASR), Enter(I), "SessionError 7683", "SessionEnded"},
     "in=1 out=1 why=7683 sent=0", I},
    {AR, EndWithD09, 0, {"L0 MGEndSess:3337", Leave(AR), Enter(I), "SessionError 3337", "SessionEnded"},
     "in=1 out=1 why=3337 sent=0", I},
    {IE, EndWith1E03, 0, {}, kUntouched, IE},
    {I, EndWithD09, 0, {}, kUntouched, I},
    {D, EndWith1E03, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // The client's end: through InactiveEnding to Inactive; elsewhere it has
    // already happened.
    {ASR, ClientEnd, 0, {Leave(ASR), Enter(IE), Leave(IE), Enter(I)}, kUntouched, I},
    {AR, ClientEnd, 0, {"L1 Session already ended"}, kUntouched, AR},
    {IE, ClientEnd, 0, {"L1 Session already ended"}, kUntouched, IE},
    {I, ClientEnd, 0, {"L2 Session already ended"}, kUntouched, I},
    {D, ClientEnd, 0, {"L1 Session already ended"}, "in=1 out=1 why=0 sent=1", D},
    // Done steps towards the end; entering Done sends the end still owed.
    {ASR, MarkDone, 0, {Leave(ASR), Enter(I)}, kUntouched, I},
    {AR, MarkDone, 0, {Leave(AR), Enter(I)}, kUntouched, I},
    {IE, MarkDone, 0, {Leave(IE), Enter(I)}, kUntouched, I},
    {I, MarkDone, 0, {Leave(I), Enter(D), kEndSent}, "in=1 out=1 why=0 sent=1", D},
    {D, MarkDone, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // Whether an end is owed (the result column holds the answer).
    {ASR, ShouldSendEnd, 0, {}, kUntouched, ASR},
    {AR, ShouldSendEnd, 0, {}, kUntouched, AR},
    {IE, ShouldSendEnd, 1, {}, kUntouched, IE},
    {I, ShouldSendEnd, 0, {}, kUntouched, I},
    {D, ShouldSendEnd, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // Expiry ends with 0x1107, except that Inactive just finishes.
    {ASR, Expired, 0, ActiveEnd(ASR, 0x1107), "in=0 out=0 why=4359 sent=1", D},
    {AR, Expired, 0, ActiveEnd(AR, 0x1107), "in=0 out=0 why=4359 sent=1", D},
    {IE, Expired, 0, {kClear}, kCleared, IE},
    {I, Expired, 0, {Leave(I), Enter(D), kEndSent}, "in=1 out=1 why=0 sent=1", D},
    {D, Expired, 0, {kClear}, kCleared, D},
    // Capabilities (the result column holds them).
    {ASR, Capabilities, 3, {}, kUntouched, ASR},
    {AR, Capabilities, 2, {}, kUntouched, AR},
    {IE, Capabilities, 0, {}, kUntouched, IE},
    {I, Capabilities, 0, {}, kUntouched, I},
    {D, Capabilities, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // The server's END_SESSION flag: only ActiveSendRecv changes, and no
    // end of ours is owed after it.
    {ASR, PrepareServerEnd, 0, {Leave(ASR), Enter(AR)}, "in=1 out=1 why=0 sent=1", AR},
    {AR, PrepareServerEnd, 0, {}, kUntouched, AR},
    {IE, PrepareServerEnd, 0, {}, kUntouched, IE},
    {I, PrepareServerEnd, 0, {}, kUntouched, I},
    {D, PrepareServerEnd, 0, {}, "in=1 out=1 why=0 sent=1", D},
    // The server ended the session: an active one records it and tells the
    // plug-in; one already ending is only cleared.
    {ASR, ServerEndWith1002, 0, ServerEnd(ASR), "in=1 out=1 why=4098 sent=1", I},
    {AR, ServerEndWith1002, 0, ServerEnd(AR), "in=1 out=1 why=4098 sent=1", I},
    {IE, ServerEndWith1002, 0, {kClear}, kCleared, IE},
    {I, ServerEndWith1002, 0, {kClear}, kCleared, I},
    {D, ServerEndWith1002, 0, {kClear}, kCleared, D},
};

class SessionStateTableTest : public SessionFixture, public testing::WithParamInterface<Row> {
protected:
    void QueueOneEachWay()
    {
        ASSERT_EQ(Inbound(0, CMessageHeader::BEGIN_STREAM, "in"), 0);
        ASSERT_EQ(WriteStream("out", false), 0);
    }

    DSRESULT Run(Op op)
    {
        CMGOutputStream* stream = nullptr;
        switch (op) {
        case Receive:
            return Inbound(1, 0, "more");
        case StartStream: {
            DSRESULT result = m_Session->StartOutputStream(stream, 0, false);
            EXPECT_EQ(stream != nullptr, result == 0) << "the slot is filled exactly on success";
            return result;
        }
        case EndEmptyStream:
            return m_Session->EndOutputStream(stream);
        case Update:
            m_Session->UpdateState();
            return 0;
        case EndWith1001:
            return m_Session->MGEndSession(0x1001);
        case EndWith1E03:
            return m_Session->MGEndSession(0x1E03);
        case EndWithD09:
            return m_Session->MGEndSession(0x0D09);
        case ClientEnd:
            return m_Session->GetState()->ClientEndSession(m_Session.Get(), nullptr);
        case MarkDone:
            m_Session->Done();
            return 0;
        case ShouldSendEnd:
            return m_Session->ShouldSendEnd() ? 1 : 0;
        case Expired:
            m_Session->GetState()->SessionExpired(m_Session.Get());
            return 0;
        case Capabilities: {
            SessionCapabilities capabilities = -1;
            m_Session->GetCapabilities(capabilities);
            return capabilities;
        }
        case PrepareServerEnd:
            return m_Session->GetState()->PrepareServerEndSession(m_Session.Get());
        case ServerEndWith1002:
            return m_Session->GetState()->ProcessServerEndSession(m_Session.Get(), 0x1002);
        }
        return -1;
    }
};

TEST_P(SessionStateTableTest, Transition)
{
    const Row& row = GetParam();
    QueueOneEachWay();
    m_Session->SetState(row.from);
    m_Events.clear();

    EXPECT_EQ(Run(row.op), row.result);
    EXPECT_EQ(m_Events, row.events);
    EXPECT_EQ(Summary(InboundCount(), OutboundCount(), m_Session->GetReasonForEnd(), m_Session->IsEndSent()),
              row.after);
    EXPECT_EQ(State(), row.to);
}

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return std::string(Name(info.param.from)) + "_" + kOpNames[info.param.op];
}

INSTANTIATE_TEST_SUITE_P(AllStates, SessionStateTableTest, testing::ValuesIn(kRows), RowName);

TEST_F(SessionFixture, EachStateAnswersItsNumberActivityAndEnd)
{
    struct Expect {
        S state;
        bool active;
        bool done;
    } const expected[] = {{ASR, true, false}, {AR, true, false}, {IE, false, false}, {I, false, false},
                          {D, false, true}};
    for (const Expect& e : expected) {
        CMGSessionState* state = CMGSessionState::GetState(e.state);
        EXPECT_EQ(state->GetState(), e.state);
        EXPECT_EQ(state->IsActive(), e.active) << Name(e.state);
        EXPECT_EQ(state->IsDone(), e.done) << Name(e.state);
        EXPECT_EQ(CMGSessionState::GetState(e.state), state) << "one instance per state";
    }
}

TEST_F(SessionFixture, SettingTheCurrentStateAgainRunsNeitherLeaveNorEnter)
{
    m_Session->SetState(ASR);
    EXPECT_TRUE(m_Events.empty());
    m_Session->SetState(AR);
    m_Session->SetState(AR);
    EXPECT_EQ(m_Events, (Events{Leave(ASR), Enter(AR)}));
}

TEST_F(SessionFixture, StatesAreRemadeAfterTheGatewayStopsAndStarts)
{
    CMGSessionState::CreateStates();
    EXPECT_NE(CMGSessionActiveSendRecvState::m_Singleton, nullptr);
    EXPECT_NE(CMGSessionDoneState::m_Singleton, nullptr);
    m_Session = nullptr;
    CMGSessionState::DeleteStates();
    EXPECT_EQ(CMGSessionActiveSendRecvState::m_Singleton, nullptr);
    EXPECT_EQ(CMGSessionInactiveState::m_Singleton, nullptr);
    m_Session = NewSession(3);
    EXPECT_EQ(State(), ASR);
}

}  // namespace
