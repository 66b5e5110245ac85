// Pipe streams over a pipe whose connection is in memory: one exchange per
// write, reads bounded by the announced content length.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PipeStreams.h"
#include "PipeTestSupport.h"

namespace {

using Log = std::vector<std::string>;

// The factory must be in place before Open and Connect, so that the pipe gets a FakeConnection.
// Connecting logs a "connect" line, and clearing the log last lets each test's expected log start
// with its own first call.
class PipeStreamsTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        CPipe::SetConnectionFactory(&FakeConnection::Make);
        m_Destination = Open("tcp://127.0.0.1:4000");
        ASSERT_EQ(CTransport::Connect(m_Destination), 0);
        FakeWire::s_Log.clear();
    }

    CMGString<char> m_Destination;
};

TEST_F(PipeStreamsTest, EveryWriteIsOneWholeExchange)
{
    // The 5 given here is what both exchanges announce: the second writes a single byte and still
    // logs "begin write 5".
    CPipeOutputStream out(m_Destination, 5);
    EXPECT_EQ(out.Write("hello", 5), 0);
    EXPECT_EQ(out.Write(static_cast<unsigned char>('!')), 0);
    EXPECT_EQ(FakeWire::s_Log, (Log{"begin write 5", "write hello", "end write", "begin write 5", "write !",
                                    "end write"}));
}

TEST_F(PipeStreamsTest, NothingToWriteTouchesNoPipe)
{
    // No bytes is a success and a null buffer with a length is an error, and both are settled
    // before the write begins, so the log stays empty.
    CPipeOutputStream out(m_Destination, 5);
    EXPECT_EQ(out.Write(static_cast<const void*>("x"), 0), 0);
    EXPECT_EQ(out.Write(static_cast<const void*>(nullptr), 3), SYSTEM_NULLPOINTER);
    EXPECT_TRUE(FakeWire::s_Log.empty());
}

TEST_F(PipeStreamsTest, AFailedWriteStillEndsTheExchange)
{
    // The fake logs the write and then returns this code, so the stream has to pass it on and
    // still end the exchange.
    FakeWire::s_WriteResult = SOCKET_CANNOTWRITE;
    CPipeOutputStream out(m_Destination, 2);
    EXPECT_EQ(out.Write("ab", 2), SOCKET_CANNOTWRITE);
    EXPECT_EQ(FakeWire::s_Log.back(), "end write");
    // The pipe is not left inside a write.
    FakeWire::s_WriteResult = 0;
    EXPECT_EQ(out.Write("ab", 2), 0);
}

TEST_F(PipeStreamsTest, AnUnknownDestinationPassesTheTransportsCode)
{
    // No pipe was opened for this destination. The constructors have no result to return, so the
    // code shows at the first write or read.
    CPipeOutputStream out(CMGString<char>("tcp://nowhere"), 1);
    EXPECT_EQ(out.Write("a", 1), SOCKET_NOTCONNECTED);
    CPipeInputStream in(CMGString<char>("tcp://nowhere"));
    long byte = 0;
    EXPECT_EQ(in.ReadByte(&byte), SOCKET_NOTCONNECTED);
}

TEST_F(PipeStreamsTest, ReadsStopAtTheContentLength)
{
    FakeWire::s_ContentLength = 4;
    FakeWire::s_Incoming = "abcdEXTRA";
    {
        // The block ends the stream's life before the log is compared, since "end read" is logged
        // when the stream goes.
        CPipeInputStream in(m_Destination);
        unsigned char buffer[10] = {};
        long got = 0;
        // The request for 10 is cut to the announced 4 before it reaches the connection. Passed on
        // whole it would fail, as the fake holds only 9 bytes.
        ASSERT_EQ(in.Read(buffer, 10, &got), 0);
        EXPECT_EQ(got, 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
        EXPECT_TRUE(in.IsAtEnd());
        // Starts at a value no read can leave, so the 0 below must have been written by the call.
        long available = -5;
        EXPECT_EQ(in.Available(&available), 0);
        EXPECT_EQ(available, 0);
        long byte = 0;
        // The end of the content is no failure: the result is 0 and the byte is -1.
        EXPECT_EQ(in.ReadByte(&byte), 0);
        EXPECT_EQ(byte, -1);
    }
    EXPECT_EQ(FakeWire::s_Log, (Log{"begin read", "read 4", "read 0", "end read"}));
    EXPECT_EQ(FakeWire::s_Incoming, "EXTRA");
}

TEST_F(PipeStreamsTest, ReadsCountDownWhetherOrNotTheCountIsAsked)
{
    FakeWire::s_ContentLength = 3;
    FakeWire::s_Incoming = "wxyz";
    CPipeInputStream in(m_Destination);
    unsigned char skipped = 0;
    // A null count is allowed, and the byte still counts against the length: 3 less the skipped
    // one and two more leaves 0, so the third ReadByte gives -1 although 'z' is waiting.
    EXPECT_EQ(in.Read(&skipped, 1, nullptr), 0);
    long first = 0, second = 0, third = 0;
    EXPECT_EQ(in.ReadByte(&first), 0);
    EXPECT_EQ(in.ReadByte(&second), 0);
    EXPECT_EQ(in.ReadByte(&third), 0);
    EXPECT_EQ(skipped, 'w');
    EXPECT_EQ(first, 'x');
    EXPECT_EQ(second, 'y');
    EXPECT_EQ(third, -1);
}

TEST_F(PipeStreamsTest, AReadOfNothingOnlyBeginsTheRead)
{
    FakeWire::s_ContentLength = 3;
    FakeWire::s_Incoming = "abc";
    CPipeInputStream in(m_Destination);
    long got = 9;
    unsigned char buffer[1];
    // Asking for no bytes still begins the read, which is how Available can tell 3 afterwards with
    // nothing taken from the wire.
    EXPECT_EQ(in.Read(buffer, 0, &got), 0);
    EXPECT_EQ(got, 0);
    long available = 0;
    in.Available(&available);
    EXPECT_EQ(available, 3);
    EXPECT_EQ(FakeWire::s_Incoming, "abc");
    EXPECT_EQ(FakeWire::s_Log.front(), "begin read");
}

TEST_F(PipeStreamsTest, AStreamNeverReadEndsNoRead)
{
    { CPipeInputStream in(m_Destination); }
    EXPECT_TRUE(FakeWire::s_Log.empty());
}

TEST_F(PipeStreamsTest, NoContentLengthIsAStreamError)
{
    // The length is still the -2 that Reset set, so GetContentLength returns 0 and the read has no
    // bound to work with.
    CPipeInputStream in(m_Destination);
    unsigned char buffer[4];
    long got = 0;
    EXPECT_EQ(in.Read(buffer, 4, &got), STREAM_ERROR);
}

// A length the connection cannot tell (-1, or any other negative number from
// the peer) leaves the reads unbounded.
class UnknownLengthTest : public PipeStreamsTest, public testing::WithParamInterface<int32_t> {};

TEST_P(UnknownLengthTest, LeavesReadsUnbounded)
{
    // The fake hands the length on as unsigned, -7 as 0xFFFFFFF9, and the stream must still take
    // it for negative. Available then tells -1 whichever negative number came.
    FakeWire::s_ContentLength = GetParam();
    FakeWire::s_Incoming = "abcdef";
    CPipeInputStream in(m_Destination);
    unsigned char buffer[6];
    long got = 0;
    ASSERT_EQ(in.Read(buffer, 6, &got), 0);
    EXPECT_EQ(got, 6);
    long available = 0;
    in.Available(&available);
    EXPECT_EQ(available, -1);
    EXPECT_FALSE(in.IsAtEnd());
}

// -2 is left out because FakeWire keeps it for "no length given", which ends in an error instead.
INSTANTIATE_TEST_SUITE_P(Lengths, UnknownLengthTest, testing::Values(-1, -7, INT32_MIN));

}  // namespace
