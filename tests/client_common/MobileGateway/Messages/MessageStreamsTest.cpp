// Message streams: chunking, flags and allocation of the output stream; the
// input stream's reads across messages, its end marks and what hostile cargo
// does to it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "Compression.h"
#include "MessageInputStream.h"
#include "MessageOutputStream.h"
#include "QueueTestSupport.h"
#include "StringPtr.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The i / 251 term keeps the bytes from repeating every 256, so a chunk that is swapped or shifted
// shows. With seed 0, byte 0 is 0 and byte 256 is 1, where i * 7 alone would give 0 for both.
Bytes Pattern(size_t length, unsigned char seed = 0)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<unsigned char>(seed + i * 7 + i / 251);
    return b;
}

// A null array and an array without data both give an empty vector. The bytes are copied, so the
// result outlives the array.
Bytes Vec(const CByteArray* a)
{
    return a == nullptr || a->GetData() == nullptr ? Bytes()
                                                   : Bytes(a->GetData(), a->GetData() + a->GetLength());
}

// XOR with the same mask undoes itself, so one loop serves for both masking and unmasking.
const unsigned char kMask = 0x5A;

// A cipher double: bytes XORed with a mask, numbers counting from 1, and
// decryption that checks the expected number's mark in the first byte.
class MaskCipher : public CCryptableMG {
public:
    // The number goes in front of the masked bytes, so the result is one byte longer than the
    // plain text: 4096 bytes become 4097. Numbers are used up by each call, whether or not the
    // chunk is then sent.
    DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out, int32_t& number) override
    {
        number = m_Next++;
        Bytes b = Vec(plain);
        for (auto& c : b)
            c ^= kMask;
        b.insert(b.begin(), static_cast<unsigned char>(number));
        out = new CByteArray(b.data(), static_cast<long>(b.size()), true);
        return 0;
    }
    // Uses up a number like the other overload and drops it.
    DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out) override
    {
        int32_t number = 0;
        return EncryptMG(plain, out, number);
    }
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t expected) override
    {
        out = nullptr;
        Bytes b = Vec(cipher);
        // Only the low byte of the expected number is compared, so 10 and 266 would both match a
        // first byte of 10. The output was set to null above, so a failed call leaves the caller
        // nothing to free.
        if (m_Fail || b.empty() || b[0] != static_cast<unsigned char>(expected))
            return SECURITY_NONCEERROR;
        b.erase(b.begin());
        for (auto& c : b)
            c ^= kMask;
        out = new CByteArray(b.data(), static_cast<long>(b.size()), true);
        return 0;
    }
    // Decryption without an expected number is refused here and in the overload below, so a stream
    // that took one of these ways would get an error instead of unchecked bytes.
    DSRESULT DecryptMG(const CByteArray*, CByteArray*& out, int32_t*) override
    {
        out = nullptr;
        return SYSTEM_NOT_IMPLEMENTED;
    }
    DSRESULT DecryptMG(const CByteArray*, CByteArray*& out) override
    {
        out = nullptr;
        return SYSTEM_NOT_IMPLEMENTED;
    }

    // The number the next encryption will get. A value still at 1 shows that nothing was
    // encrypted.
    int32_t m_Next = 1;
    // Makes each numbered decryption fail, whatever the cargo holds.
    bool m_Fail = false;
};

// hasBytes tells a null chunk from an array without bytes, since the copied bytes are empty in
// both cases.
struct SentChunk {
    int32_t tag;
    bool hasBytes;
    Bytes bytes;
    int32_t compression;
    int32_t number;
    bool first;
    bool last;
};

class RecordingSendable : public CSendable {
public:
    // A successful send takes the chunk: it is copied into the record, deleted, and the caller's
    // pointer is set to null. The copy has to come before the delete.
    DSRESULT Send(int32_t ownerTag, CByteArray*& chunk, int32_t compression,
                  int32_t securityNumber, bool first, bool last) override
    {
        // A refused send leaves the chunk and the pointer untouched, so the chunk still belongs to
        // the caller, and nothing is recorded.
        if (m_FailNext > 0) {
            --m_FailNext;
            return MESSAGE_NOTREADY;
        }
        m_Sent.push_back({ownerTag, chunk != nullptr, Vec(chunk), compression, securityNumber,
                          first, last});
        delete chunk;
        chunk = nullptr;
        return 0;
    }
    bool CanSend() override { return true; }

    std::vector<SentChunk> m_Sent;
    int m_FailNext = 0;
};

// Gives the same bytes MaskCipher makes of b under this number. The tests use it both as the
// expected output and as encrypted cargo for the input stream.
Bytes Masked(const Bytes& b, int32_t number)
{
    Bytes out(b);
    for (auto& c : out)
        c ^= kMask;
    out.insert(out.begin(), static_cast<unsigned char>(number));
    return out;
}

class OutputStreamTest : public testing::Test {
protected:
    // The buffer has to be allocated before the first write, and a stream without one would make
    // the tests below pointless.
    void SetUp() override { ASSERT_EQ(m_Stream.AllocateBuffer(), 0); }

    RecordingSendable m_Sink;
    MaskCipher m_Cipher;
    CNullCompression m_Compressor;
    // Declared last because it points at the three members above: it is built after them and
    // destroyed before them.
    CMessageOutputStream m_Stream{&m_Sink, 77, &m_Cipher, &m_Compressor, 4096};
};

// The 4096th byte fills the buffer, so the chunk leaves during the write, before the stream knows
// that it was the last. Close then has no bytes but still has to mark the end, so it sends a null
// chunk with number -1, which no encryption gave.
TEST_F(OutputStreamTest, AFullBufferGoesAtOnceAndCloseSendsAnEmptyLastChunk)
{
    const Bytes data = Pattern(4096);
    ASSERT_EQ(m_Stream.Write(data.data(), 4096), 0);
    ASSERT_EQ(m_Sink.m_Sent.size(), 1u);
    // A reference into the vector, good only until the next send, which may move its elements. It
    // is not used after Close.
    const SentChunk& first = m_Sink.m_Sent[0];
    EXPECT_EQ(first.tag, 77);
    EXPECT_EQ(first.bytes, Masked(data, 1));
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.compression, 0);
    EXPECT_TRUE(first.first);
    EXPECT_FALSE(first.last);

    ASSERT_EQ(m_Stream.Close(), 0);
    ASSERT_EQ(m_Sink.m_Sent.size(), 2u);
    const SentChunk& last = m_Sink.m_Sent[1];
    EXPECT_FALSE(last.hasBytes);
    EXPECT_EQ(last.number, -1);
    EXPECT_FALSE(last.first);
    EXPECT_TRUE(last.last);
    // A closed stream refuses both writing and closing again, and neither attempt reaches the
    // sink.
    EXPECT_EQ(m_Stream.Write('x'), STREAM_STREAMCLOSED);
    EXPECT_EQ(m_Stream.Close(), STREAM_STREAMCLOSED);
    EXPECT_EQ(m_Sink.m_Sent.size(), 2u);
}

// With 4095 of 4096 bytes the buffer is not full, so nothing is sent until Close, which puts the
// first and the last mark on one chunk.
TEST_F(OutputStreamTest, OneByteShortWaitsForClose)
{
    const Bytes data = Pattern(4095);
    ASSERT_EQ(m_Stream.Write(data.data(), 4095), 0);
    EXPECT_TRUE(m_Sink.m_Sent.empty());
    ASSERT_EQ(m_Stream.Close(), 0);
    ASSERT_EQ(m_Sink.m_Sent.size(), 1u);
    EXPECT_EQ(m_Sink.m_Sent[0].bytes, Masked(data, 1));
    EXPECT_TRUE(m_Sink.m_Sent[0].first);
    EXPECT_TRUE(m_Sink.m_Sent[0].last);
}

// The receiver needs a message even for an empty stream, so Close sends one that is both first and
// last and carries a null chunk.
TEST_F(OutputStreamTest, ClosingAnEmptyStreamSendsOneMessageWithoutCargo)
{
    ASSERT_EQ(m_Stream.Close(), 0);
    ASSERT_EQ(m_Sink.m_Sent.size(), 1u);
    EXPECT_FALSE(m_Sink.m_Sent[0].hasBytes);
    EXPECT_EQ(m_Sink.m_Sent[0].number, -1);
    EXPECT_TRUE(m_Sink.m_Sent[0].first);
    EXPECT_TRUE(m_Sink.m_Sent[0].last);
    EXPECT_EQ(m_Cipher.m_Next, 1) << "nothing was encrypted";
}

TEST_F(OutputStreamTest, LongWritesCutIntoChunksAndAFailedSendKeepsTheBuffer)
{
    const Bytes data = Pattern(10000);
    // The first write fills the buffer and its send is refused, which uses up number 1. The second
    // write sends the kept 4096 bytes as number 2 and the next 4096 as number 3. That leaves 10000
    // - 8192 = 1808 bytes in the buffer, since this test does not close the stream.
    m_Sink.m_FailNext = 1;
    EXPECT_EQ(m_Stream.Write(data.data(), 4096), MESSAGE_NOTREADY);
    EXPECT_TRUE(m_Sink.m_Sent.empty());
    // The next write sends the kept bytes first.
    ASSERT_EQ(m_Stream.Write(data.data() + 4096, 10000 - 4096), 0);
    ASSERT_EQ(m_Sink.m_Sent.size(), 2u);
    Bytes joined;
    for (const SentChunk& c : m_Sink.m_Sent) {
        // Skips the number in front, which is not part of the data.
        Bytes plain(c.bytes.begin() + 1, c.bytes.end());
        for (auto& b : plain)
            b ^= kMask;
        joined.insert(joined.end(), plain.begin(), plain.end());
    }
    EXPECT_EQ(joined, Bytes(data.begin(), data.begin() + 8192));
    // The first mark goes with the first chunk that was accepted, not with the attempt that
    // failed.
    EXPECT_TRUE(m_Sink.m_Sent[0].first);
    EXPECT_FALSE(m_Sink.m_Sent[1].first);
    EXPECT_EQ(m_Sink.m_Sent[1].number, 3) << "the failed attempt used number 1";
}

// Allocations fail above a size.
class ScarceMemoryStream : public CMessageOutputStream {
public:
    ScarceMemoryStream(CSendable* sink, CCryptableMG* cipher, CCompressable* compressor,
                       long requested, long largestGiven)
        : CMessageOutputStream(sink, 1, cipher, compressor, requested), m_Largest(largestGiven)
    {
    }
    // The sizes asked for, in order, the refused ones included.
    std::vector<long> m_Tried;

protected:
    // Returns null for a block above the limit instead of throwing, which is how the stream learns
    // that it has to ask for less.
    unsigned char* AllocateChunk(long size) override
    {
        m_Tried.push_back(size);
        return size <= m_Largest ? new unsigned char[size] : nullptr;
    }

private:
    long m_Largest;
};

// A refused size is halved as long as it is above 2048: 10000, 5000, 2500, 1250. The last is below
// that, so its refusal ends the search. With 2500 allowed the third try succeeds and becomes the
// buffer size, and a request for 0 bytes is refused outright.
TEST(OutputStreamAllocationTest, HalvesWhileAbove2048)
{
    RecordingSendable sink;
    MaskCipher cipher;
    CNullCompression compressor;
    ScarceMemoryStream none(&sink, &cipher, &compressor, 10000, 0);
    EXPECT_EQ(none.AllocateBuffer(), SYSTEM_OUTOFMEMORY);
    EXPECT_EQ(none.m_Tried, (std::vector<long>{10000, 5000, 2500, 1250}));

    ScarceMemoryStream some(&sink, &cipher, &compressor, 10000, 2500);
    ASSERT_EQ(some.AllocateBuffer(), 0);
    EXPECT_EQ(some.GetBufferSize(), 2500);
    EXPECT_EQ(some.m_Tried, (std::vector<long>{10000, 5000, 2500}));

    CMessageOutputStream empty(&sink, 1, &cipher, &compressor, 0);
    EXPECT_EQ(empty.AllocateBuffer(), SYSTEM_INDEXOUTOFRANGE);
}

TEST(OutputStreamAllocationTest, ABlockThatCannotGrowBecomesTheChunkSize)
{
    RecordingSendable sink;
    MaskCipher cipher;
    CNullCompression compressor;
    // Asks for chunks of 100000 where no block above 20000 is given. The first block is smaller
    // than the chunk and is had at once, but growing it fails, so the stream goes on with chunks
    // of the first block's size and loses no bytes.
    ScarceMemoryStream stream(&sink, &cipher, &compressor, 100000, 20000);
    ASSERT_EQ(stream.AllocateBuffer(), 0);
    const Bytes data = Pattern(40000);
    ASSERT_EQ(stream.Write(data.data(), 40000), 0);
    ASSERT_EQ(stream.Close(), 0);
    EXPECT_EQ(stream.GetBufferSize(), CMessageOutputStream::kFirstBuffer);
    Bytes joined;
    for (const SentChunk& c : sink.m_Sent) {
        // One byte of each chunk is the cipher's number. The size is unsigned, so an empty chunk
        // would wrap to a huge value and fail here.
        EXPECT_LE(c.bytes.size() - 1, static_cast<size_t>(CMessageOutputStream::kFirstBuffer));
        for (size_t i = 1; i < c.bytes.size(); ++i)
            joined.push_back(static_cast<unsigned char>(c.bytes[i] ^ kMask));
    }
    EXPECT_EQ(joined, data);
}

// The daemon's chunk size is the whole compression budget; the allocator
// maps every block past 128 KiB afresh and unmaps it when freed.
const long kBudgetChunk = 282656;

TEST(OutputStreamAllocationTest, AShortRequestNeverHoldsABlockOfTheWholeChunkSize)
{
    RecordingSendable sink;
    MaskCipher cipher;
    CCompression compressor(16 * 1024);
    const Bytes request = Pattern(700);
    size_t largest = 0;
    {
        // The watch covers the stream from its construction to Close. Its answer is read inside
        // the block, while the watch still exists.
        AllocationWatch watch;
        CMessageOutputStream stream(&sink, 1, &cipher, &compressor, kBudgetChunk);
        ASSERT_EQ(stream.AllocateBuffer(), 0);
        // Ten writes of 70 bytes make up the 700.
        for (size_t at = 0; at < request.size(); at += 70)
            ASSERT_EQ(stream.Write(request.data() + at, 70), 0);
        ASSERT_EQ(stream.Close(), 0);
        largest = AllocationWatch::Largest();
    }
    ASSERT_EQ(sink.m_Sent.size(), 1u);
    // 128 KiB is 131072 bytes, less than half of the chunk size of 282656, so a buffer of the full
    // size would fail this check.
    EXPECT_LT(largest, 128u * 1024);
}

// However the bytes are written, a long stream is cut where a buffer of the
// whole chunk size would cut it: every chunk but the last holds exactly the
// chunk size, in order.
TEST(OutputStreamAllocationTest, ALongStreamIsCutAtTheChunkSizeHoweverItIsWritten)
{
    // 2 * 282656 + 12345 = 577657 bytes, which must leave as two full chunks and one of 12345.
    const long total = 2 * kBudgetChunk + 12345;
    const Bytes data = Pattern(static_cast<size_t>(total));
    // The pieces run from single bytes through lengths that do not divide the chunk size up to the
    // whole stream in one write.
    for (long piece : {1L, 999L, 16384L, 70001L, total}) {
        RecordingSendable sink;
        MaskCipher cipher;
        CNullCompression compressor;
        CMessageOutputStream stream(&sink, 5, &cipher, &compressor, kBudgetChunk);
        ASSERT_EQ(stream.AllocateBuffer(), 0);
        // The last piece is cut to what is left. With pieces of 70001, eight make 560008 and the
        // ninth is 17649 bytes.
        for (long at = 0; at < total; at += piece)
            ASSERT_EQ(stream.Write(data.data() + at, piece < total - at ? piece : total - at), 0) << piece;
        ASSERT_EQ(stream.Close(), 0);
        ASSERT_EQ(sink.m_Sent.size(), 3u) << piece;
        for (size_t i = 0; i < 3; ++i) {
            // Chunk 1 runs from 282656 to 565312 and chunk 2 from there to the end. Each chunk is
            // encrypted once, so chunk i carries number i + 1.
            const long from = static_cast<long>(i) * kBudgetChunk;
            const long to = i < 2 ? from + kBudgetChunk : total;
            EXPECT_EQ(sink.m_Sent[i].bytes, Masked(Bytes(data.begin() + from, data.begin() + to),
                                                   static_cast<int32_t>(i + 1)))
                << piece << " chunk " << i;
            EXPECT_EQ(sink.m_Sent[i].first, i == 0) << piece;
            EXPECT_EQ(sink.m_Sent[i].last, i == 2) << piece;
        }
    }
}

// Input: a session's message store with inbound messages.
class InputStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MakeDaemonHome());
        ASSERT_EQ(m_Store.Init(), 0);
    }

    // Encrypted cargo gets a security number 10 above the message's sequence, so a stream that
    // passed the wrong one of the two to the cipher would fail. The header's size is taken after
    // masking: 20 plain bytes are announced as 21. Empty cargo is passed as a null array.
    void Inbound(SequenceNum sequence, uint32_t flags, const Bytes& plain, bool encrypt = false)
    {
        CMessageHeader* header = new CMessageHeader();
        header->m_Sequence = sequence;
        header->m_SequenceFlags = flags;
        Bytes cargo = plain;
        if (encrypt) {
            header->m_Encryption = 1;
            header->m_SecuritySequence = sequence + 10;
            cargo = Masked(plain, sequence + 10);
        }
        header->m_CargoSize = static_cast<uint32_t>(cargo.size());
        CByteArray* bytes =
            cargo.empty() ? nullptr
                          : new CByteArray(cargo.data(), static_cast<long>(cargo.size()), true);
        CMessageCargo* messageCargo = new CMessageCargo(bytes);
        CMessage* msg = new CMessage(header, messageCargo);
        ASSERT_EQ(m_Store.AddInbound(msg), 0);
    }

    // Each call makes a new stream over the same store and does not open it. Mode -1 starts with
    // whatever message comes first, mode -2 only with the beginning of a stream.
    std::unique_ptr<CMessageInputStream> Stream(int32_t startMode = -1)
    {
        return std::unique_ptr<CMessageInputStream>(
            new CMessageInputStream(&m_Store, &m_Cipher, &m_Inflater, startMode));
    }

    // Set before the store is built and lifted after it is destroyed, as the order of the members
    // decides.
    TestMemoryLimit m_Limit{1 << 20};
    CMessageStore m_Store;
    MaskCipher m_Cipher;
    CNullCompression m_Inflater;
};

const uint32_t kBegin = CMessageHeader::BEGIN_STREAM;
const uint32_t kEnd = CMessageHeader::END_STREAM;

TEST_F(InputStreamTest, OpenNeedsAMessageAndInWholeStreamModeItsBeginning)
{
    EXPECT_EQ(Stream()->Open(), MESSAGE_NOTREADY);
    Inbound(0, 0, Pattern(5));
    // Message 0 has no BEGIN_STREAM flag, so mode -2 refuses it and leaves it in the queue, where
    // the stream in mode -1 then finds it.
    EXPECT_EQ(Stream(-2)->Open(), MESSAGE_NOTREADY);
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 1u) << "the message stays queued";
    auto stream = Stream(-1);
    ASSERT_EQ(stream->Open(), 0);
    EXPECT_EQ(stream->GetStartMode(), -1);
    EXPECT_EQ(stream->PeekByte(), Pattern(5)[0]);
}

TEST_F(InputStreamTest, ReadsCrossIntoTheNextMessageAndStopWhereItIsMissing)
{
    const Bytes a = Pattern(14, 1), b = Pattern(20, 2);
    Inbound(0, kBegin, a);
    // Encrypted, so crossing into it also has to decrypt it with the number from its own header.
    Inbound(1, 0, b, true);
    auto stream = Stream(-2);
    ASSERT_EQ(stream->Open(), 0);
    unsigned char buffer[32];
    long got = 0;
    ASSERT_EQ(stream->Read(buffer, 10, &got), 0);
    ASSERT_EQ(got, 10);
    // Takes the last 4 bytes of a and the first 6 of b in one call.
    ASSERT_EQ(stream->Read(buffer, 10, &got), 0);
    ASSERT_EQ(got, 10);
    Bytes expected(a.begin() + 10, a.end());
    expected.insert(expected.end(), b.begin(), b.begin() + 6);
    EXPECT_EQ(Bytes(buffer, buffer + 10), expected);
    // Message 1 is still being read, so the last one finished is message 0.
    EXPECT_EQ(m_Store.GetLastRead(), 0);

    // The rest of b, then nothing: the stream ends without its END_STREAM.
    ASSERT_EQ(stream->Read(buffer, 32, &got), 0);
    // Of b's 20 bytes 6 were read, so 14 are left. Message 2 is missing, which ends the stream,
    // but without END_STREAM it does not count as complete.
    EXPECT_EQ(got, 14);
    EXPECT_TRUE(stream->HasEnded());
    EXPECT_FALSE(stream->IsComplete());
    EXPECT_TRUE(stream->AtEnd());
    EXPECT_EQ(stream->PeekByte(), -1);
    EXPECT_EQ(stream->ReadNextByte(), -1);
}

TEST_F(InputStreamTest, PointerReadsStayInTheirMessageAndArraysShareWhenTheyCan)
{
    const Bytes a = Pattern(14, 1), b = Pattern(20, 2);
    Inbound(0, kBegin, a);
    Inbound(1, kEnd, b);
    auto stream = Stream(-2);
    ASSERT_EQ(stream->Open(), 0);
    const unsigned char* p = nullptr;
    long got = 0;
    // The pointer leads into the message's own bytes, which is what the sharing check below
    // compares against.
    ASSERT_EQ(stream->ReadPtr(&p, 5, &got), 0);
    ASSERT_EQ(got, 5);
    EXPECT_EQ(Bytes(p, p + 5), Bytes(a.begin(), a.begin() + 5));

    CByteArray shared;
    ASSERT_EQ(stream->Read(&shared, 4, &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(shared.GetData(), p + 5) << "inside one message the bytes are shared";
    EXPECT_EQ(Vec(&shared), Bytes(a.begin() + 5, a.begin() + 9));

    ASSERT_EQ(stream->ReadPtr(&p, 10, &got), 0);
    // Of a's 14 bytes, 5 and then 4 have been read, so 5 are left and the request for 10 gets no
    // more than those.
    EXPECT_EQ(got, 5) << "a pointer read never crosses";
    EXPECT_EQ(Bytes(p, p + 5), Bytes(a.begin() + 9, a.end()));

    // At the end of a message the next one is taken first.
    EXPECT_EQ(stream->PeekByte(), b[0]);
    EXPECT_EQ(stream->ReadNextByte(), b[0]);
    CByteArray copied;
    ASSERT_EQ(stream->Read(&copied, 1000, &got), 0);
    // One of b's 20 bytes was taken by ReadNextByte. The request for 1000 ends at the end of the
    // stream and is not an error.
    EXPECT_EQ(got, 19);
    EXPECT_EQ(Vec(&copied), Bytes(b.begin() + 1, b.end()));
    EXPECT_TRUE(stream->IsComplete());
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 0u);
}

TEST_F(InputStreamTest, ReadingTheEndOfTheStreamCompletesIt)
{
    // The end marks show once the message that carries them has been taken: this one at Open, the
    // one of message 1 when the read crosses into it.
    Inbound(0, kBegin | CMessageHeader::END_SESSION, Pattern(8));
    Inbound(1, kEnd | CMessageHeader::END_GLOBALSESSION, Pattern(8, 3));
    Inbound(2, kBegin | kEnd, Pattern(3));  // the next stream stays
    auto stream = Stream(-2);
    EXPECT_EQ(stream->ReadNextByte(), -1) << "not open yet";
    EXPECT_EQ(stream->PeekByte(), -1);
    ASSERT_EQ(stream->Open(), 0);
    EXPECT_TRUE(stream->SawEndOfSession());
    EXPECT_FALSE(stream->SawEndOfGlobalSession());
    unsigned char buffer[16];
    long got = 0;
    // The buffer holds exactly the 8 + 8 bytes of the stream. Completion must show without another
    // read returning 0, because a caller that got what it asked for may not read again.
    ASSERT_EQ(stream->Read(buffer, 16, &got), 0);
    EXPECT_EQ(got, 16);
    EXPECT_TRUE(stream->SawEndOfGlobalSession());
    EXPECT_TRUE(stream->IsComplete()) << "no further read needed";
    // What is left is message 2, the start of the next stream, which must not be taken along.
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 1u);
    EXPECT_EQ(m_Store.GetLastRead(), 1);
}

TEST_F(InputStreamTest, DrainRemovesWhatIsLeftOfTheStream)
{
    Inbound(0, kBegin, Pattern(8));
    Inbound(1, 0, Pattern(8), true);
    Inbound(2, kEnd, Pattern(8));
    Inbound(3, kBegin | kEnd, Pattern(3));
    auto stream = Stream(-2);
    ASSERT_EQ(stream->Open(), 0);
    // Leaves the stream in the middle of message 0, so draining has to drop a message partly read
    // as well as those still queued.
    EXPECT_EQ(stream->ReadNextByte(), Pattern(8)[0]);
    // Draining decodes nothing, so a cipher that would fail does not matter.
    m_Cipher.m_Fail = true;
    ASSERT_EQ(stream->Drain(), 0);
    EXPECT_TRUE(stream->IsComplete());
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 1u);
    // Draining moves the last read sequence to the END_STREAM message and stops there, so message
    // 3 stays.
    EXPECT_EQ(m_Store.GetLastRead(), 2);
}

// A stream message of the session's store, as InputStreamTest makes them.
void AddInbound(CMessageStore& store, SequenceNum sequence, uint32_t flags, const Bytes& plain, bool encrypt)
{
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = sequence;
    header->m_SequenceFlags = flags;
    Bytes cargo = encrypt ? Masked(plain, sequence + 10) : plain;
    if (encrypt) {
        header->m_Encryption = 1;
        header->m_SecuritySequence = sequence + 10;
    }
    header->m_CargoSize = static_cast<uint32_t>(cargo.size());
    CMessageCargo* messageCargo = new CMessageCargo(new CByteArray(cargo.data(), static_cast<long>(cargo.size()), true));
    CMessage* msg = new CMessage(header, messageCargo);
    ASSERT_EQ(store.AddInbound(msg), 0);
}

// The rest of a stream taken for a read over later turns: its messages
// leave the session's store as they came (a cargo in the queue's records
// too, which go with it), the session sees the ends they carry at once and
// has nothing left to drain, the next stream stays deliverable, and the rest
// reads whole, decrypted a message at a time, after the session's store is
// gone.
TEST(TakeRestTest, TheRestReadsWholeAfterItsSessionIsGone)
{
    ASSERT_TRUE(MakeDaemonHome());
    const Bytes a = Pattern(30, 1), b = Pattern(40, 2), c = Pattern(25, 3);
    // The second round allows no memory, so the cargo lies in the queue's records and the rest has
    // to read it from there after the session is gone.
    for (uint32_t limit : {1u << 20, 0u}) {
        TestMemoryLimit memory(limit);
        // The cipher and the inflater are declared ahead of the rest and outlive it, since
        // messages 1 and 2 are decrypted only when the rest is read.
        MaskCipher cipher;
        CNullCompression inflater;
        // Held by pointer so that the session can be destroyed while the rest lives on.
        std::unique_ptr<CMessageStore> session(new CMessageStore());
        ASSERT_EQ(session->Init(), 0);
        AddInbound(*session, 0, kBegin | CMessageHeader::END_SESSION, a, false);
        AddInbound(*session, 1, 0, b, true);
        AddInbound(*session, 2, kEnd | CMessageHeader::END_GLOBALSESSION, c, true);
        AddInbound(*session, 3, kBegin | kEnd, Pattern(3), false);
        std::unique_ptr<CMGInputStream> rest;
        {
            CMessageInputStream stream(session.get(), &cipher, &inflater, -2);
            ASSERT_EQ(stream.Open(), 0);
            unsigned char head[10];
            long got = 0;
            ASSERT_EQ(stream.Read(head, 10, &got), 0);
            ASSERT_EQ(got, 10);
            // Taken in the middle of message 0, whose remaining 20 bytes must go along with the
            // messages behind it.
            rest = stream.TakeRest();
            ASSERT_NE(rest, nullptr) << limit;
            EXPECT_TRUE(stream.HasEnded());
            EXPECT_TRUE(stream.IsComplete());
            EXPECT_TRUE(stream.SawEndOfSession());
            EXPECT_TRUE(stream.SawEndOfGlobalSession());
            EXPECT_EQ(stream.ReadNextByte(), -1);
            EXPECT_EQ(stream.Drain(), 0);
        }
        EXPECT_EQ(session->GetInbound()->GetCount(), 1u) << limit;
        // Counts cargo bytes, not messages: message 3 brought 3.
        EXPECT_EQ(session->GetInbound()->GetQueued(), 3u) << limit;
        EXPECT_EQ(session->GetLastRead(), 2) << limit;
        bool ready = false;
        int32_t compression = 0;
        ASSERT_EQ(session->IsInboundReady(-2, &ready, &compression), 0);
        EXPECT_TRUE(ready) << "the next stream is whole";
        session.reset();

        Bytes expected(a.begin() + 10, a.end());
        expected.insert(expected.end(), b.begin(), b.end());
        expected.insert(expected.end(), c.begin(), c.end());
        // The rest is 20 + 40 + 25 = 85 bytes. The 8 spare ones would show it if bytes of the next
        // stream came along.
        Bytes read(expected.size() + 8);
        long got = 0;
        ASSERT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), 0);
        read.resize(static_cast<size_t>(got > 0 ? got : 0));
        EXPECT_EQ(read, expected) << limit;
        EXPECT_TRUE(rest->IsComplete()) << limit;
    }
}

// The rest of a stream taken while it still arrives: a read that catches up
// answers MESSAGE_NOTREADY with what there was, the session hands each later
// message of the stream on (a repeat of one read already is not read again),
// the ends they carry reach the session, and what comes after the stream
// stays the session's and is deliverable.
TEST(TakeRestTest, TheRestOfAStreamStillArrivingFollowsItsMessages)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit memory(1u << 20);
    MaskCipher cipher;
    CNullCompression inflater;
    CMessageStore session;
    ASSERT_EQ(session.Init(), 0);
    const Bytes a = Pattern(30, 1), b = Pattern(40, 2), c = Pattern(25, 3), d = Pattern(12, 4);
    AddInbound(session, 0, kBegin, a, false);
    AddInbound(session, 1, 0, b, true);
    std::unique_ptr<CMGInputStream> rest;
    {
        CMessageInputStream stream(&session, &cipher, &inflater, -2);
        ASSERT_EQ(stream.Open(), 0);
        // No message with END_STREAM has come yet, so the rest is taken from a stream whose length
        // nobody knows.
        EXPECT_FALSE(stream.IsWhole());
        rest = stream.TakeRest();
        ASSERT_NE(rest, nullptr);
        EXPECT_TRUE(stream.HasEnded());
        // Ended for this object, which has given its messages away, but the end of the stream was
        // not seen.
        EXPECT_FALSE(stream.IsComplete());
        EXPECT_FALSE(stream.SawEndOfSession());
    }
    Bytes read(200);
    long got = 0;
    // The 30 + 40 = 70 bytes there were are delivered together with the code, so a caller has to
    // use the count even when the result is not 0.
    EXPECT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), MESSAGE_NOTREADY);
    Bytes expected(a);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), expected);
    // Waiting for more is not an end: the same object reads on once messages arrive.
    EXPECT_FALSE(rest->HasEnded());
    EXPECT_EQ(session.GetInbound()->GetCount(), 0u);

    // The repeat is accepted without error but must not show up in the next read, which expects c
    // and d alone.
    AddInbound(session, 1, 0, b, true);
    AddInbound(session, 2, 0, c, true);
    AddInbound(session, 3, kEnd | CMessageHeader::END_SESSION, d, false);
    AddInbound(session, 4, kBegin | kEnd, Pattern(3), false);
    EXPECT_EQ(session.GetInbound()->GetCount(), 1u) << "only the next stream is the session's";
    bool endOfSession = false, endOfGlobalSession = false;
    // The input stream is gone by now, so the session itself has to be asked for the end marks
    // that came with messages it passed on.
    session.TakeEndsHandedOn(endOfSession, endOfGlobalSession);
    EXPECT_TRUE(endOfSession);
    EXPECT_FALSE(endOfGlobalSession);
    bool ready = false;
    int32_t compression = 0;
    ASSERT_EQ(session.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_TRUE(ready) << "the next stream is whole";

    // Reads the 25 + 12 = 37 bytes that came since, and this time returns 0 because message 3
    // ended the stream.
    ASSERT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), 0);
    expected = c;
    expected.insert(expected.end(), d.begin(), d.end());
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), expected);
    EXPECT_TRUE(rest->IsComplete());
}

// A stream whose end came before a message in its middle: the end goes
// with the rest (the session sees the end of session it carries), the
// missing message follows, and the session's next stream stays its own.
TEST(TakeRestTest, AStreamWhoseEndCameBeforeAGapIsFollowedUpToItsEnd)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit memory(1u << 20);
    MaskCipher cipher;
    CNullCompression inflater;
    CMessageStore session;
    ASSERT_EQ(session.Init(), 0);
    const Bytes a = Pattern(30, 1), b = Pattern(40, 2), c = Pattern(25, 3);
    AddInbound(session, 0, kBegin, a, false);
    // Arrives ahead of message 1 and carries both the end of the stream and the end of the
    // session.
    AddInbound(session, 2, kEnd | CMessageHeader::END_SESSION, c, false);
    std::unique_ptr<CMGInputStream> rest;
    {
        CMessageInputStream stream(&session, &cipher, &inflater, -2);
        ASSERT_EQ(stream.Open(), 0);
        EXPECT_FALSE(stream.IsWhole());
        rest = stream.TakeRest();
        ASSERT_NE(rest, nullptr);
        // The mark is known as soon as the rest is taken, although message 1 is missing and
        // message 2 cannot be read yet.
        EXPECT_TRUE(stream.SawEndOfSession());
    }
    // Belongs to the stream handed over and so goes to the rest. Message 3 comes after the known
    // end and stays with the session.
    AddInbound(session, 1, 0, b, false);
    AddInbound(session, 3, kBegin | kEnd, Pattern(3), false);
    EXPECT_EQ(session.GetInbound()->GetCount(), 1u);
    bool ready = false;
    int32_t compression = 0;
    ASSERT_EQ(session.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_TRUE(ready);
    Bytes read(200);
    long got = 0;
    // One read returns 30 + 40 + 25 = 95 bytes in the order of the sequences, not of arrival.
    ASSERT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), 0);
    Bytes expected(a);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), expected);
    EXPECT_TRUE(rest->IsComplete());
}

// What ends a followed stream early: its session gone, the rest ends short
// of its end; its reader gone, the session drops the stream's later
// messages as they come and keeps the next stream.
TEST(TakeRestTest, AFollowedStreamEndsWithItsSessionAndGoesWithItsReader)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit memory(1u << 20);
    MaskCipher cipher;
    CNullCompression inflater;
    for (const bool sessionGoes : {true, false}) {
        std::unique_ptr<CMessageStore> session(new CMessageStore());
        ASSERT_EQ(session->Init(), 0);
        AddInbound(*session, 0, kBegin, Pattern(20), false);
        std::unique_ptr<CMGInputStream> rest;
        {
            CMessageInputStream stream(session.get(), &cipher, &inflater, -2);
            ASSERT_EQ(stream.Open(), 0);
            rest = stream.TakeRest();
        }
        ASSERT_NE(rest, nullptr);
        Bytes read(50);
        long got = 0;
        // Uses up the 20 bytes there are, so in both rounds what follows concerns only messages
        // still to come.
        ASSERT_EQ(rest->Read(read.data(), 50, &got), MESSAGE_NOTREADY);
        EXPECT_EQ(got, 20);
        if (sessionGoes) {
            session.reset();
            // With the session gone no message can follow, so the answer changes from
            // MESSAGE_NOTREADY to 0 with no bytes. A caller tells this from a proper end by
            // IsComplete being false.
            EXPECT_EQ(rest->Read(read.data(), 50, &got), 0);
            EXPECT_EQ(got, 0);
            EXPECT_TRUE(rest->HasEnded());
            EXPECT_FALSE(rest->IsComplete());
            continue;
        }
        // Gives up the reader while the stream is still arriving. The session must go on
        // recognizing messages 1 and 2 as part of that stream, up to its END_STREAM, so as to drop
        // them.
        rest.reset();
        AddInbound(*session, 1, 0, Pattern(20), false);
        AddInbound(*session, 2, kEnd, Pattern(20), false);
        AddInbound(*session, 3, kBegin | kEnd, Pattern(5), false);
        EXPECT_EQ(session->GetInbound()->GetCount(), 1u);
        // Five cargo bytes, those of message 3. Messages 1 and 2 left nothing of their 40 behind.
        EXPECT_EQ(session->GetInbound()->GetQueued(), 5u);
        bool ready = false;
        int32_t compression = 0;
        ASSERT_EQ(session->IsInboundReady(-2, &ready, &compression), 0);
        EXPECT_TRUE(ready);
    }
}

// The session's inbound queue changes hands whole: no record of it is read,
// written or deleted then (a reply of thousands of messages held the loop
// while each one's record was read back, deleted and written again), and
// the rest reads each from the records it came into.
TEST(TakeRestTest, TheRestTakesTheQueueWithoutTouchingItsRecords)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit memory(0);
    MaskCipher cipher;
    CNullCompression inflater;
    CMessageStore session;
    ASSERT_EQ(session.Init(), 0);
    FlakyStorage* files = new FlakyStorage();
    ASSERT_EQ(files->Open(CMGStringPtr<char>(session.GetInbound()->GetName()).GetPointer()), 0);
    // Swapped in before the first message, so the four records below are written through the
    // storage that can be made to fail.
    session.GetInbound()->SetStorage(new CObjectPersistentStorage(files));
    Bytes expected;
    for (SequenceNum s = 0; s < 4; ++s) {
        const Bytes part = Pattern(30, static_cast<unsigned char>(s));
        AddInbound(session, s, (s == 0 ? kBegin : 0) | (s == 3 ? kEnd : 0), part, false);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    const long records = RecordCount(CMGStringPtr<char>(session.GetInbound()->GetName()).GetPointer());
    // With no memory allowed, each of the four messages has its record on disk before the queue
    // changes hands.
    EXPECT_EQ(records, 4);
    std::unique_ptr<CMGInputStream> rest;
    {
        CMessageInputStream stream(&session, &cipher, &inflater, -2);
        ASSERT_EQ(stream.Open(), 0);
        // Writing and deleting fail from here until the rest has been taken, so a handover that
        // moved the records one by one could not succeed.
        files->m_FailDelete = true;
        files->m_FailWrite = true;
        rest = stream.TakeRest();
        ASSERT_NE(rest, nullptr);
        EXPECT_TRUE(stream.IsComplete());
    }
    // The storage went along with the queue, so the pointer is good only while the rest lives.
    // Failures are lifted before reading, which may delete records again.
    files->m_FailDelete = false;
    files->m_FailWrite = false;
    Bytes read(200);
    long got = 0;
    ASSERT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), 0);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), expected);
    EXPECT_TRUE(rest->IsComplete());
}

// A later message of a followed stream that its queue cannot take (no room
// on the disk for its record): what came before it, the message being read
// among them, still reads, and the read then fails naming the refusal.
TEST(TakeRestTest, AFollowedStreamWhoseQueueRefusesAMessageFailsAtIt)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit memory(0);
    // Starts with unlimited room, so the first two messages get their records.
    TestSpillLimits limits(UINT64_MAX);
    MaskCipher cipher;
    CNullCompression inflater;
    CMessageStore session;
    ASSERT_EQ(session.Init(), 0);
    const Bytes a = Pattern(30, 1), b = Pattern(40, 2);
    AddInbound(session, 0, kBegin, a, false);
    AddInbound(session, 1, 0, b, false);
    std::unique_ptr<CMGInputStream> rest;
    {
        CMessageInputStream stream(&session, &cipher, &inflater, -2);
        ASSERT_EQ(stream.Open(), 0);
        rest = stream.TakeRest();
    }
    ASSERT_NE(rest, nullptr);
    Bytes read(200);
    long got = 0;
    // Leaves message 0 half read, so the refusal below comes while a message is in use.
    ASSERT_EQ(rest->Read(read.data(), 10, &got), 0);
    ASSERT_EQ(got, 10);

    limits.SetRoom(0);
    Bytes c = Pattern(25, 3);
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = 2;
    header->m_CargoSize = static_cast<uint32_t>(c.size());
    CMessageCargo* cargo = new CMessageCargo(new CByteArray(c.data(), static_cast<long>(c.size()), true));
    CMessage* refused = new CMessage(header, cargo);
    EXPECT_EQ(session.AddInbound(refused), STORAGE_DISKFULL);
    // The refused message was not taken over, so it is still the test's to delete.
    delete refused;
    // Room is back before message 3, which is accepted. It must not be read all the same, since
    // message 2 before it is lost.
    limits.SetRoom(UINT64_MAX);
    AddInbound(session, 3, kEnd, Pattern(5), false);

    // Delivers the 20 bytes left of a and the 40 of b, then returns the code that refused message
    // 2. The bytes and the error come from one call, so the count has to be looked at first.
    const DSRESULT result = rest->Read(read.data(), static_cast<long>(read.size()), &got);
    Bytes expected(a.begin() + 10, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), expected);
    EXPECT_EQ(result, STORAGE_DISKFULL);
    EXPECT_TRUE(rest->HasEnded());
    EXPECT_FALSE(rest->IsComplete());
}

// A message of a followed stream that has come only in part is read once
// its last part has come: read in part, its later parts would be taken for
// repeats of a message read already, and the reply would read short.
TEST(TakeRestTest, AFollowedStreamReadsAMessageInPartsOnceItIsWhole)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit memory(1u << 20);
    MaskCipher cipher;
    CNullCompression inflater;
    CMessageStore session;
    ASSERT_EQ(session.Init(), 0);
    const Bytes a = Pattern(30, 1);
    AddInbound(session, 0, kBegin, a, false);
    // Each part announces the message's full 40 bytes and brings some of them at its offset: 15 at
    // 0, then 25 at 15.
    const auto part = [&session](uint32_t offset, long length, uint32_t flags) {
        CMessage* msg = MakePart(1, offset, 40, length);
        msg->GetHeader()->m_SequenceFlags = flags;
        ASSERT_EQ(session.AddInbound(msg), 0);
    };
    part(0, 15, kEnd);
    std::unique_ptr<CMGInputStream> rest;
    {
        CMessageInputStream stream(&session, &cipher, &inflater, -2);
        ASSERT_EQ(stream.Open(), 0);
        // The end mark has come with the first part, but message 1 lacks 25 of its bytes, so the
        // stream is not whole.
        EXPECT_FALSE(stream.IsWhole());
        rest = stream.TakeRest();
    }
    ASSERT_NE(rest, nullptr);
    Bytes read(200);
    long got = 0;
    // Returns the 30 bytes of message 0 only. The 15 bytes of message 1 that are there are held
    // back.
    EXPECT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), MESSAGE_NOTREADY);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), a);

    part(15, 25, kEnd);
    ASSERT_EQ(rest->Read(read.data(), static_cast<long>(read.size()), &got), 0);
    // Built in one piece with the same sequence and size, to give the bytes that the two parts
    // must add up to. They are copied before the message is deleted, because the reference points
    // into it.
    CMessage* whole = MakePart(1, 0, 40, 40);
    const CByteArray& bytes = *whole->GetCargo()->GetBytes();
    const Bytes expected(bytes.GetData(), bytes.GetData() + bytes.GetLength());
    delete whole;
    EXPECT_EQ(Bytes(read.begin(), read.begin() + (got > 0 ? got : 0)), expected);
    EXPECT_TRUE(rest->IsComplete());
}

// A stream that is not open, or whose message did not decode, gives no rest.
TEST_F(InputStreamTest, NoRestOfAStreamNotReadable)
{
    // This stream was never opened, so it has no message to give away.
    EXPECT_EQ(Stream(-2)->TakeRest(), nullptr);
    Inbound(0, kBegin | kEnd, Pattern(8), true);
    m_Cipher.m_Fail = true;
    auto stream = Stream(-2);
    // Message 0 is decrypted during Open, so the failure shows there. Drain then still removes the
    // message, and a broken stream does not block the queue.
    EXPECT_NE(stream->Open(), 0);
    EXPECT_EQ(stream->TakeRest(), nullptr);
    EXPECT_EQ(stream->Drain(), 0);
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 0u);
}

// A file that cannot be opened gives an empty vector, which HostileCargoTest stops at before it
// uses the cargo.
Bytes Fixture(const char* name)
{
    std::ifstream f(std::string(CORVANE_MESSAGE_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct HostileCase {
    const char* name;
    // A function, so the cargo is made when its test runs and not while the table is set up before
    // main.
    std::function<Bytes()> cargo;
    bool encrypt;
    // The error expected from Open and again from each later read.
    DSRESULT code;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

Bytes Deflated(const Bytes& plain)
{
    CCompression compression(256);
    CByteArray* out = nullptr;
    // Compress is given a pointer to bytes it could change, so it gets a copy rather than the
    // const input.
    Bytes copy(plain);
    EXPECT_EQ(compression.Compress(copy.data(), static_cast<long>(copy.size()), out), 0);
    Bytes b = Vec(out);
    // The array goes back to the compressor that made it, after its bytes have been copied out.
    compression.FreeCompressed(out);
    return b;
}

const HostileCase kHostile[] = {
    {"corrupt_deflate",
     [] {
         Bytes b = Deflated(Pattern(3000));
         // Changes bytes 2, 5, 8 and so on and leaves the first two as they are, so the damage
         // lies behind the start of the data.
         for (size_t i = 2; i < b.size(); i += 3)
             b[i] ^= 0xA5;
         return b;
     },
     false, COMPRESSION_FAILURE},
    {"truncated_deflate",
     [] {
         Bytes b = Deflated(Pattern(3000));
         return Bytes(b.begin(), b.begin() + b.size() / 2);
     },
     false, COMPRESSION_FAILURE},
    {"decryption_failure", [] { return Deflated(Pattern(100)); }, true, SECURITY_NONCEERROR},
    {"bomb_1m_to_1g", [] { return Fixture("bomb_1m_to_1g"); }, false, COMPRESSION_FAILURE},
};

// Takes the store and the cipher from InputStreamTest, whose SetUp runs anew for each case.
class HostileCargoTest : public InputStreamTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCargoTest, EndsTheStreamWithItsError)
{
    const HostileCase& c = GetParam();
    const Bytes cargo = c.cargo();
    ASSERT_FALSE(cargo.empty());
    CCompression inflater(256);
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = 0;
    header->m_SequenceFlags = kBegin | kEnd;
    // Marks the cargo as compressed, so the stream runs it through the inflater made here, not
    // through the fixture's null compressor.
    header->m_Compression = 1;
    header->m_CargoSize = static_cast<uint32_t>(cargo.size());
    if (c.encrypt) {
        header->m_Encryption = 1;
        header->m_SecuritySequence = 4;
        // Decryption comes before inflating, so this case must end with the cipher's error
        // although its cargo is sound compressed data.
        m_Cipher.m_Fail = true;
    }
    CMessageCargo* messageCargo =
        new CMessageCargo(new CByteArray(const_cast<unsigned char*>(cargo.data()),
                                         static_cast<long>(cargo.size()), true));
    CMessage* msg = new CMessage(header, messageCargo);
    ASSERT_EQ(m_Store.AddInbound(msg), 0);

    CMessageInputStream stream(&m_Store, &m_Cipher, &inflater, -2);
    EXPECT_EQ(stream.Open(), c.code);
    unsigned char buffer[8];
    // Set to 5 so that the check for 0 proves that a failed read writes the count.
    long got = 5;
    // The error from Open is kept and given again, so a caller that ignored it does not take the
    // stream for an empty one.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, &got), c.code);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream.PeekByte(), -1);
    EXPECT_FALSE(stream.IsComplete());
    // Succeeds although the cargo could not be decoded, and takes the message out of the queue so
    // the session can go on.
    ASSERT_EQ(stream.Drain(), 0);
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cargo, HostileCargoTest, testing::ValuesIn(kHostile));

}  // namespace
