// The gateway's command read from a copy of its message, at once or a slice
// per turn: messages come from the protocol's own writer, and every way a
// read ends leaves nothing behind (the sanitizers see the reading stack's
// objects end).
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "ByteVectorStreams.h"
#include "CFhCommandReader.h"
#include "CFhResponseTimer.h"
#include "Change.h"
#include "Compression.h"
#include "DevicePath.h"
#include "ErrorResponse.h"
#include "FHCommand.h"
#include "MessageInputStream.h"
#include "PlatformClock.h"
#include "QXMEvent.h"
#include "QueueTestSupport.h"
#include "ReceiveChangesResponse.h"
#include "StringPtr.h"
#include "TextFile.h"

namespace {

// Marked every few kilobytes, so that a slice read twice or skipped shows.
std::string Text(size_t bytes)
{
    std::string text(bytes, 'a');
    for (size_t i = 0; i < bytes; i += 4099)
        text[i] = static_cast<char>('b' + i % 23);
    return text;
}

// An error response whose display text is textBytes long, its last cut
// bytes left off.
std::string Message(size_t textBytes, size_t cut = 0)
{
    ErrorResponse error;
    error.setErrorCode(-7);
    error.setDisplayMessage(Text(textBytes));
    error.setDebugMessage("log");
    CByteVectorOutputStream out;
    WriteFHCommand(out, error);
    std::string bytes = out.Text();
    bytes.resize(bytes.size() - cut);
    return bytes;
}

struct ReadCase {
    const char* name;
    size_t textBytes;
    bool sliced;
    size_t cut;
    CFhCommandReader::Outcome outcome;
    // Turns after the start; at least this many.
    size_t turns;
};

class CommandReaderTest : public testing::TestWithParam<ReadCase> {};

TEST_P(CommandReaderTest, ReadsTheCommandInTheTurnsItsSizeAsks)
{
    const ReadCase& c = GetParam();
    const std::string bytes = Message(c.textBytes, c.cut);
    CFhCommandReader reader;
    CFhCommandReader::Outcome outcome = CFhCommandReader::kReading;
    size_t turns = 0;
    {
        // The gateway's stream is gone once the start has returned.
        CByteVectorInputStream in(bytes, 1000);
        outcome = reader.Start(in, c.sliced);
    }
    for (; outcome == CFhCommandReader::kReading && turns < 100000; ++turns) {
        EXPECT_TRUE(reader.IsReading());
        outcome = reader.Continue();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_GE(turns, c.turns);
    if (c.turns == 0) {
        EXPECT_EQ(turns, 0u);
    }
    EXPECT_FALSE(reader.IsReading());
    std::unique_ptr<FHCommand> command = reader.TakeCommand();
    if (c.outcome == CFhCommandReader::kRead) {
        const ErrorResponse* error = dynamic_cast<const ErrorResponse*>(command.get());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getErrorCode(), -7);
        EXPECT_TRUE(error->getDisplayMessage() == Text(c.textBytes));
        EXPECT_EQ(error->getDebugMessage(), "log");
    } else {
        EXPECT_EQ(command, nullptr);
        EXPECT_FALSE(reader.Failure().empty());
    }
}

constexpr size_t kSlice = CFhCommandReader::kSliceBytes;

INSTANTIATE_TEST_SUITE_P(
    Sizes, CommandReaderTest,
    testing::Values(ReadCase{"SmallAtOnce", 1000, true, 0, CFhCommandReader::kRead, 0},
                    ReadCase{"LargeUnslicedAtOnce", 4 * kSlice, false, 0, CFhCommandReader::kRead, 0},
                    ReadCase{"LargeSlicedOverTurns", 4 * kSlice, true, 0, CFhCommandReader::kRead, 4},
                    ReadCase{"TruncatedFailsAtItsEnd", 4 * kSlice, true, 10, CFhCommandReader::kFailed, 4},
                    ReadCase{"TruncatedSmallFailsAtOnce", 1000, true, 10, CFhCommandReader::kFailed, 0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct BadMessageCase {
    const char* name;
    std::string bytes;
    CFhCommandReader::Outcome outcome;
};

class CommandReaderBadInputTest : public testing::TestWithParam<BadMessageCase> {};

// What no command reads from ends the read with a result, sliced or not,
// and leaves no command.
TEST_P(CommandReaderBadInputTest, EndsWithAResultAndNoCommand)
{
    const BadMessageCase& c = GetParam();
    for (int sliced = 0; sliced < 2; ++sliced) {
        CFhCommandReader reader;
        CByteVectorInputStream in(c.bytes);
        CFhCommandReader::Outcome outcome = reader.Start(in, sliced != 0);
        for (size_t turns = 0; outcome == CFhCommandReader::kReading && turns < 100000; ++turns)
            outcome = reader.Continue();
        EXPECT_EQ(outcome, c.outcome) << "sliced " << sliced;
        EXPECT_EQ(reader.TakeCommand(), nullptr);
    }
}

// The last row puts a count of 2^32 - 1 where the error response's text
// begins, then a megabyte of bytes that cannot back it: the read fails with
// a result, not by reserving what the count claims.
INSTANTIATE_TEST_SUITE_P(
    Messages, CommandReaderBadInputTest,
    testing::Values(BadMessageCase{"Empty", "", CFhCommandReader::kFailed},
                    BadMessageCase{"HalfAnIdentifier", std::string(8, '\x11'), CFhCommandReader::kFailed},
                    BadMessageCase{"UnknownIdentifier", std::string(16, '\xFF'), CFhCommandReader::kRead},
                    BadMessageCase{"ErrorResponseWithNoBody", Message(0).substr(0, 16), CFhCommandReader::kFailed},
                    BadMessageCase{"ClaimedHugeText",
                                   Message(0).substr(0, 18) + std::string("\xFF\xFF\xFF\xFF", 4) +
                                       std::string(4 * CFhCommandReader::kSliceBytes, 'a'),
                                   CFhCommandReader::kFailed}),
    [](const testing::TestParamInfo<BadMessageCase>& info) { return std::string(info.param.name); });

// A read dropped half way, or left to the reader's end, ends there; the
// reader then reads the next message as if none had come before.
TEST(CommandReaderEndsTest, ADroppedReadLeavesTheNextReadWhole)
{
    const std::string large = Message(8 * kSlice);
    for (int drop = 0; drop < 2; ++drop) {
        std::unique_ptr<CFhCommandReader> reader(new CFhCommandReader());
        CByteVectorInputStream in(large);
        ASSERT_EQ(reader->Start(in, true), CFhCommandReader::kReading);
        ASSERT_EQ(reader->Continue(), CFhCommandReader::kReading);
        if (drop == 0) {
            reader.reset();
            continue;
        }
        reader->Drop();
        EXPECT_FALSE(reader->IsReading());
        EXPECT_EQ(reader->TakeCommand(), nullptr);
        CByteVectorInputStream next(Message(10));
        EXPECT_EQ(reader->Start(next, true), CFhCommandReader::kRead);
        EXPECT_NE(reader->TakeCommand(), nullptr);
    }
}

// Inside other waiting work (the setup wizard's) no second stack can be
// had: the read runs at once.
TEST(CommandReaderEndsTest, InsideOtherWaitingWorkALargeReadRunsAtOnce)
{
    const std::string large = Message(4 * kSlice);
    CFhCommandReader reader;
    CFhCommandReader::Outcome outcome = CFhCommandReader::kFailed;
    CQXMWaitingWork other;
    ASSERT_TRUE(other.Start([&]() {
        CByteVectorInputStream in(large);
        outcome = reader.Start(in, true);
    }));
    EXPECT_FALSE(other.IsWaiting());
    EXPECT_EQ(outcome, CFhCommandReader::kRead);
    EXPECT_NE(reader.TakeCommand(), nullptr);
}

// Cargo that is not encrypted: the messages below carry none.
class PlainCargo : public CCryptableMG {
public:
    DSRESULT EncryptMG(const CByteArray*, CByteArray*& out, int32_t&) override { return Refuse(out); }
    DSRESULT EncryptMG(const CByteArray*, CByteArray*& out) override { return Refuse(out); }
    DSRESULT DecryptMG(const CByteArray*, CByteArray*& out, int32_t) override { return Refuse(out); }
    DSRESULT DecryptMG(const CByteArray*, CByteArray*& out, int32_t*) override { return Refuse(out); }
    DSRESULT DecryptMG(const CByteArray*, CByteArray*& out) override { return Refuse(out); }

private:
    static DSRESULT Refuse(CByteArray*& out)
    {
        out = nullptr;
        return SYSTEM_NOT_IMPLEMENTED;
    }
};

// A gateway session's inbound side receiving one command's message in
// pieces of kPiece bytes, the way the gateway sends a long reply.
class ArrivingMessage {
public:
    static constexpr size_t kPiece = 100 * 1024;

    // memory: what the session's queue may hold before its cargo goes to
    // records.
    explicit ArrivingMessage(const std::string& bytes, uint32_t memory = 1u << 20) : m_Memory(memory), m_Bytes(bytes)
    {
        EXPECT_TRUE(MakeDaemonHome());
        EXPECT_EQ(m_Session->Init(), 0);
        m_Queue = CMGStringPtr<char>(m_Session->GetInbound()->GetName()).GetPointer();
    }
    size_t Pieces() const { return (m_Bytes.size() + kPiece - 1) / kPiece; }
    // The next piece comes in.
    void Arrive()
    {
        const size_t at = m_Next * kPiece;
        const size_t length = std::min(kPiece, m_Bytes.size() - at);
        CMessageHeader* header = new CMessageHeader();
        header->m_Sequence = static_cast<SequenceNum>(m_Next);
        header->m_SequenceFlags = (m_Next == 0 ? CMessageHeader::BEGIN_STREAM : 0) |
                                  (m_Next + 1 == Pieces() ? CMessageHeader::END_STREAM : 0);
        header->m_CargoSize = static_cast<uint32_t>(length);
        std::string piece = m_Bytes.substr(at, length);
        CMessageCargo* cargo = new CMessageCargo(
            new CByteArray(reinterpret_cast<unsigned char*>(&piece[0]), static_cast<long>(length), true));
        CMessage* msg = new CMessage(header, cargo);
        EXPECT_EQ(m_Session->AddInbound(msg), 0);
        ++m_Next;
    }
    bool AllArrived() const { return m_Next == Pieces(); }
    // The session's stream, as the session hands it to the plug-in.
    std::unique_ptr<CMessageInputStream> Stream()
    {
        std::unique_ptr<CMessageInputStream> stream(
            new CMessageInputStream(m_Session.get(), &m_Cargo, &m_Inflater, CMessageInputStream::kWholeStream));
        EXPECT_EQ(stream->Open(), 0);
        return stream;
    }
    void EndSession() { m_Session.reset(); }
    // The records of the session's inbound queue, taken with it when a read
    // takes the rest of the message.
    long Records() const { return RecordCount(m_Queue.c_str()); }

private:
    TestMemoryLimit m_Memory;
    std::string m_Bytes;
    size_t m_Next = 0;
    PlainCargo m_Cargo;
    CNullCompression m_Inflater;
    std::unique_ptr<CMessageStore> m_Session{new CMessageStore()};
    std::string m_Queue;
};

// A whole reply queued in records is taken off the queue a slice a turn:
// the turn that starts the read removes no more of its records than any
// later turn, and none removes more than the messages its slice read (a
// reply of thousands of messages once left the queue in the starting turn,
// each record read back, deleted and written again).
TEST(CommandReaderArrivingTest, AQueuedReplyLeavesItsRecordsASliceATurn)
{
    ArrivingMessage message(Message(12 * kSlice), 0);
    while (!message.AllArrived())
        message.Arrive();
    const long queued = message.Records();
    ASSERT_EQ(queued, static_cast<long>(message.Pieces()));
    // A slice ends inside a message: the next turn finishes that one.
    const long perTurn = static_cast<long>(kSlice / ArrivingMessage::kPiece) + 2;
    CFhCommandReader reader;
    CFhCommandReader::Outcome outcome;
    {
        std::unique_ptr<CMessageInputStream> stream = message.Stream();
        outcome = reader.Start(*stream, true);
    }
    long left = message.Records();
    EXPECT_LE(queued - left, perTurn) << "the starting turn";
    size_t turns = 0;
    for (; outcome == CFhCommandReader::kReading && turns < 100000; ++turns) {
        outcome = reader.Continue();
        const long now = message.Records();
        EXPECT_LE(left - now, perTurn) << "turn " << turns;
        left = now;
    }
    ASSERT_EQ(outcome, CFhCommandReader::kRead) << reader.Failure();
    EXPECT_EQ(left, 0);
    EXPECT_GE(turns, 10u);
    std::unique_ptr<FHCommand> command = reader.TakeCommand();
    EXPECT_NE(dynamic_cast<const ErrorResponse*>(command.get()), nullptr);
}

// A command handed over before its message is whole (one too long to hold)
// is read as it arrives: the reader waits between turns while it has caught
// up, and reads the command whole once the rest is there.
TEST(CommandReaderArrivingTest, AMessageStillArrivingIsReadAsItComes)
{
    const std::string bytes = Message(6 * kSlice);
    ArrivingMessage message(bytes);
    ASSERT_GT(message.Pieces(), 4u);
    message.Arrive();
    message.Arrive();
    CFhCommandReader reader;
    CFhCommandReader::Outcome outcome = CFhCommandReader::kFailed;
    {
        std::unique_ptr<CMessageInputStream> stream = message.Stream();
        // A push is read at once when whole, but this one is not.
        outcome = reader.Start(*stream, false);
    }
    EXPECT_EQ(outcome, CFhCommandReader::kAwaiting);
    size_t awaited = 0;
    for (size_t turns = 0; outcome != CFhCommandReader::kRead && outcome != CFhCommandReader::kFailed &&
                           turns < 100000;
         ++turns) {
        if (outcome == CFhCommandReader::kAwaiting) {
            ++awaited;
            ASSERT_FALSE(message.AllArrived());
            message.Arrive();
        }
        outcome = reader.Continue();
    }
    ASSERT_EQ(outcome, CFhCommandReader::kRead) << reader.Failure();
    EXPECT_GE(awaited, message.Pieces() - 2);
    std::unique_ptr<FHCommand> command = reader.TakeCommand();
    const ErrorResponse* error = dynamic_cast<const ErrorResponse*>(command.get());
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->getDisplayMessage() == Text(6 * kSlice));
}

struct StopCase {
    const char* name;
    // Ends the message's arrival: its session ends, or time passes.
    std::function<void(ArrivingMessage&)> stop;
    const char* failure;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CommandReaderStopTest : public testing::TestWithParam<StopCase> {
protected:
    void TearDown() override { CPlatformClock::ClearTestTime(); }
};

// A message that stops arriving part way fails its read with the reason:
// its session gone, or nothing more for as long as an answer may take.
TEST_P(CommandReaderStopTest, AMessageThatStopsArrivingFailsItsReadSayingWhy)
{
    PLATFORMTIME start = {1700000000, 0};
    CPlatformClock::SetTestTime(start);
    ArrivingMessage message(Message(6 * kSlice));
    message.Arrive();
    CFhCommandReader reader;
    CFhCommandReader::Outcome outcome;
    {
        std::unique_ptr<CMessageInputStream> stream = message.Stream();
        outcome = reader.Start(*stream, true);
    }
    ASSERT_EQ(outcome, CFhCommandReader::kAwaiting);
    CPlatformClock::AdvanceTestTime(1000);
    EXPECT_EQ(reader.Continue(), CFhCommandReader::kAwaiting) << "a second is no reason to give up";
    GetParam().stop(message);
    outcome = reader.Continue();
    EXPECT_EQ(outcome, CFhCommandReader::kFailed);
    EXPECT_NE(reader.Failure().find(GetParam().failure), std::string::npos) << reader.Failure();
    EXPECT_EQ(reader.TakeCommand(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CommandReaderStopTest,
    testing::Values(StopCase{"SessionEnds", [](ArrivingMessage& m) { m.EndSession(); }, "short of its end"},
                    StopCase{"GatewayFallsSilent",
                             [](ArrivingMessage&) {
                                 CPlatformClock::AdvanceTestTime(CFhResponseTimer::AnswerWaitSeconds() * 1000);
                             },
                             "no more of the reply came"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

struct BoundCase {
    const char* name;
    size_t records;
    size_t bodyBytes;
    CFhCommandReader::Outcome outcome;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

// A reply of records, each with a body of bodyBytes.
std::string Records(size_t records, size_t bodyBytes)
{
    LiteArray<Change> changes(2);
    for (size_t i = 0; i < records; ++i) {
        std::unique_ptr<Record> record(new Record());
        record->setKey(std::to_string(i));
        record->setField(7, std::unique_ptr<CVariant>(new CStringVariant(Text(bodyBytes), 0)));
        Change change;
        change.setOperationType(Change::RECORD);
        change.setRecord(std::move(record));
        changes.add(std::move(change));
    }
    ReceiveChangesResponse reply;
    reply.setChanges(changes);
    CByteVectorOutputStream out;
    WriteFHCommand(out, reply);
    return out.Text();
}

class CommandReaderBoundTest : public testing::TestWithParam<BoundCase> {};

constexpr uint64_t kBound = 1u << 20;

// What one command takes in beside its spill files is bounded: a gateway that
// keeps sending small records in one reply is refused in words once they pass
// the bound, while long texts, which go to files as they arrive, do not count.
TEST_P(CommandReaderBoundTest, RefusesACommandPastTheBoundOfBytesNotSpilled)
{
    const BoundCase& c = GetParam();
    ASSERT_TRUE(MakeDaemonHome());
    ASSERT_EQ(g_mkdir_with_parents(DevicePath("/var/tmp").c_str(), 0700), 0);
    const std::string bytes = Records(c.records, c.bodyBytes);
    if (c.records * c.bodyBytes > kBound) {
        ASSERT_GT(bytes.size(), 2 * kBound);
    }
    CFhCommandReader reader;
    reader.SetMemoryBound(kBound);
    CFhCommandReader::Outcome outcome;
    {
        CByteVectorInputStream in(bytes);
        outcome = reader.Start(in, true);
    }
    for (size_t turns = 0; outcome == CFhCommandReader::kReading && turns < 100000; ++turns)
        outcome = reader.Continue();
    ASSERT_EQ(outcome, c.outcome) << reader.Failure();
    EXPECT_FALSE(reader.IsReading());
    std::unique_ptr<FHCommand> command = reader.TakeCommand();
    if (c.outcome == CFhCommandReader::kFailed) {
        EXPECT_EQ(command, nullptr);
        EXPECT_NE(reader.Failure().find("SYSTEM_MEMORYLOW"), std::string::npos) << reader.Failure();
        EXPECT_NE(reader.Failure().find("not spilled"), std::string::npos) << reader.Failure();
        return;
    }
    const ReceiveChangesResponse* reply = dynamic_cast<const ReceiveChangesResponse*>(command.get());
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->getChanges().size(), c.records);
    for (size_t i = 0; i < c.records; ++i) {
        const Record* record = reply->getChanges()[i].getRecord();
        ASSERT_NE(record, nullptr);
        const CStringVariant* body = dynamic_cast<const CStringVariant*>(record->getField(7));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->getFile() != nullptr, c.bodyBytes > CTextFile::kSpillChars) << "record " << i;
        EXPECT_TRUE(body->getString() == Text(c.bodyBytes)) << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CommandReaderBoundTest,
    testing::Values(BoundCase{"SmallRecordsWithinTheBound", 500, 1000, CFhCommandReader::kRead},
                    BoundCase{"SmallRecordsPastTheBound", 3000, 1000, CFhCommandReader::kFailed},
                    BoundCase{"LongTextsPastTheBound", 8, 300 * 1024, CFhCommandReader::kRead}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

}  // namespace
