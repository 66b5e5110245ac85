#include "Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "../Utils/LogCapture.h"
#include "HandleGrowthBudget.h"
#include "PlatformLargeMemoryImpl.h"
#include "ZlibPeer.h"

namespace {

std::string Text(const CByteArray* array)
{
    if (array == nullptr || array->GetLength() == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(array->GetData()),
                       static_cast<size_t>(array->GetLength()));
}

CByteArray* Array(const std::string& bytes)
{
    return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                          static_cast<long>(bytes.size()), true);
}

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Text with few distinct words: compresses well.
std::string WordyBytes(size_t n, unsigned seed)
{
    static const char* words[] = {"Subject: ", "folder ", "sync ", "\r\n", "message ", "body "};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < n)
        text += words[generator() % 6];
    text.resize(n);
    return text;
}

std::string CompressText(CCompression& compression, const std::string& input)
{
    CByteArray* out = nullptr;
    EXPECT_EQ(compression.Compress(reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())),
                                   static_cast<long>(input.size()), out),
              0);
    std::string result = Text(out);
    compression.FreeCompressed(out);
    return result;
}

// The result code and the decompressed text (or "<none>" when no array came).
std::pair<DSRESULT, std::string> DecompressText(CCompression& compression, const std::string& input)
{
    CByteArray* src = Array(input);
    CByteArray* out = reinterpret_cast<CByteArray*>(1);
    DSRESULT result = compression.Decompress(src, out);
    std::string text = out ? Text(out) : "<none>";
    compression.FreeDecompressed(out);
    delete src;
    return {result, text};
}

struct PeerInput {
    const char* name;
    std::string bytes;
};

std::vector<PeerInput> PeerInputs()
{
    return {
        {"empty", ""},
        {"one", "x"},
        {"ten_random", RandomBytes(10, 1)},
        {"text", WordyBytes(1000, 2)},
        {"compressible_100k", WordyBytes(100000, 3)},
        {"zeros_100k", std::string(100000, '\0')},
        {"random_64k", RandomBytes(65536, 4)},
        {"random_1m", RandomBytes(1 << 20, 5)},
        {"compressible_1m", WordyBytes(1 << 20, 6)},
    };
}

TEST(CompressionTest, StreamHasSmallWindowHeaderSyncPointAndAdlerTrailer)
{
    CCompression compression(0);
    std::string input = WordyBytes(5000, 7);
    std::string z = CompressText(compression, input);
    ASSERT_GT(z.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x38);
    EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x11);
    EXPECT_NE(z.find(std::string("\x00\x00\xFF\xFF", 4)), std::string::npos);
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(input.data()),
                          static_cast<uInt>(input.size()));
    std::string trailer = z.substr(z.size() - 4);
    uLong stored = (uLong(static_cast<unsigned char>(trailer[0])) << 24) |
                   (uLong(static_cast<unsigned char>(trailer[1])) << 16) |
                   (uLong(static_cast<unsigned char>(trailer[2])) << 8) |
                   uLong(static_cast<unsigned char>(trailer[3]));
    EXPECT_EQ(stored, adler);
    EXPECT_EQ(DecompressText(compression, z), std::make_pair(DSRESULT(0), input));
}

TEST(CompressionTest, PythonReadsWhatCompressWrote)
{
    std::string dir = MakeScratchDirectory();
    ASSERT_FALSE(dir.empty());
    CCompression compression(256);
    std::vector<PeerInput> inputs = PeerInputs();
    std::string names;
    for (const auto& input : inputs) {
        WriteFileText(dir + "/" + input.name + ".in", input.bytes);
        WriteFileText(dir + "/" + input.name + ".z", CompressText(compression, input.bytes));
        names += std::string(input.name) + "\n";
    }
    WriteFileText(dir + "/names", names);
    // Whole, with the 2 KB window named explicitly, and fed in small pieces
    // as a streaming reader would; a stream must end exactly at its trailer.
    const char* script = R"(
import sys, zlib
d = sys.argv[1]
for name in open(d + "/names").read().split():
    raw = open(d + "/" + name + ".in", "rb").read()
    z = open(d + "/" + name + ".z", "rb").read()
    ok = zlib.decompress(z) == raw and zlib.decompress(z, 11) == raw
    o = zlib.decompressobj()
    out = b"".join(o.decompress(z[i:i + 7]) for i in range(0, len(z), 7)) + o.flush()
    ok = ok and out == raw and o.eof and o.unused_data == b""
    print(name, "ok" if ok else "MISMATCH")
)";
    int status = 0;
    std::string output = RunPython(script, dir, &status);
    EXPECT_EQ(status, 0);
    for (const auto& input : inputs)
        EXPECT_NE(output.find(std::string(input.name) + " ok"), std::string::npos) << output;
}

TEST(CompressionTest, DecompressReadsWhatPythonWrote)
{
    std::string dir = MakeScratchDirectory();
    ASSERT_FALSE(dir.empty());
    std::vector<PeerInput> inputs = PeerInputs();
    std::string names;
    for (const auto& input : inputs) {
        WriteFileText(dir + "/" + input.name + ".in", input.bytes);
        names += std::string(input.name) + "\n";
    }
    WriteFileText(dir + "/names", names);
    // Several levels and windows, and one stream written in pieces with sync
    // and full flush points between them, as a streaming writer makes it.
    const char* script = R"(
import sys, zlib
d = sys.argv[1]
for name in open(d + "/names").read().split():
    raw = open(d + "/" + name + ".in", "rb").read()
    for level in (0, 1, 6, 9):
        for wbits in (9, 11, 15):
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            open("%s/%s.%d.%d.z" % (d, name, level, wbits), "wb").write(c.compress(raw) + c.flush())
    c = zlib.compressobj(6)
    parts = []
    for i in range(0, len(raw), 1000):
        parts.append(c.compress(raw[i:i + 1000]))
        parts.append(c.flush(zlib.Z_SYNC_FLUSH if i % 2000 == 0 else zlib.Z_FULL_FLUSH))
    parts.append(c.flush())
    open("%s/%s.pieces.z" % (d, name), "wb").write(b"".join(parts))
print("done")
)";
    int status = 0;
    std::string output = RunPython(script, dir, &status);
    ASSERT_EQ(status, 0) << output;

    CCompression small(0), large(1 << 16);
    for (const auto& input : inputs) {
        std::vector<std::string> files = {std::string(input.name) + ".pieces.z"};
        for (int level : {0, 1, 6, 9})
            for (int wbits : {9, 11, 15})
                files.push_back(std::string(input.name) + "." + std::to_string(level) + "." +
                                std::to_string(wbits) + ".z");
        for (const auto& file : files) {
            std::string z = ReadFileText(dir + "/" + file);
            ASSERT_FALSE(z.empty()) << file;
            EXPECT_EQ(DecompressText(small, z), std::make_pair(DSRESULT(0), input.bytes)) << file;
            EXPECT_EQ(DecompressText(large, z), std::make_pair(DSRESULT(0), input.bytes)) << file;
        }
    }
}

// Input from the network: anything but a whole, sound stream fails cleanly,
// and the same object goes on working afterwards.
TEST(CompressionTest, DamagedStreamsFailWithoutArray)
{
    std::string dir = MakeScratchDirectory();
    ASSERT_FALSE(dir.empty());
    const char* script = R"(
import sys, zlib
d = sys.argv[1]
raw = b"The quick brown fox jumps over the lazy dog. " * 20
open(d + "/raw", "wb").write(raw)
open(d + "/good.z", "wb").write(zlib.compress(raw, 6))
c = zlib.compressobj(zdict=b"quick brown fox")
open(d + "/dict.z", "wb").write(c.compress(raw) + c.flush())
)";
    int status = 0;
    RunPython(script, dir, &status);
    ASSERT_EQ(status, 0);
    std::string raw = ReadFileText(dir + "/raw");
    std::string good = ReadFileText(dir + "/good.z");
    ASSERT_FALSE(good.empty());

    CCompression compression(64);
    const std::pair<DSRESULT, std::string> failed(COMPRESSION_FAILURE, "<none>");
    for (size_t cut = 1; cut < good.size(); ++cut)
        EXPECT_EQ(DecompressText(compression, good.substr(0, cut)), failed) << "cut at " << cut;
    for (size_t i = 0; i < good.size(); ++i) {
        std::string damaged = good;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_EQ(DecompressText(compression, damaged), failed) << "bit flipped at " << i;
    }
    // A stream that asks for a preset dictionary must not loop for more room.
    EXPECT_EQ(DecompressText(compression, ReadFileText(dir + "/dict.z")), failed);
    EXPECT_EQ(DecompressText(compression, RandomBytes(300, 9)), failed);
    EXPECT_EQ(DecompressText(compression, ""), failed);
    CByteArray* out = reinterpret_cast<CByteArray*>(1);
    EXPECT_EQ(compression.Decompress(nullptr, out), COMPRESSION_FAILURE);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(DecompressText(compression, good), std::make_pair(DSRESULT(0), raw));
}

// A valid zlib stream of about `compressedBytes` bytes that inflates to
// about a thousand times as many zeros: one flushed segment of a megabyte of
// zeros, repeated, then the final block and the Adler-32 of all the zeros.
std::string ZeroBomb(size_t compressedBytes)
{
    const uLong kSegment = 1 << 20;
    std::vector<unsigned char> zeros(kSegment, 0), buffer(kSegment);
    z_stream stream = {};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    auto deflateSegment = [&](int flush, uInt inputLength) {
        stream.next_in = zeros.data();
        stream.avail_in = inputLength;
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        deflate(&stream, flush);
        return std::string(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    };
    std::string bomb = deflateSegment(Z_FULL_FLUSH, kSegment);
    // After a full flush nothing refers back: the next segment repeats as is.
    const std::string segment = deflateSegment(Z_FULL_FLUSH, kSegment);
    uLong segments = 1;
    const uLong zeroAdler = adler32(adler32(0, nullptr, 0), zeros.data(), kSegment);
    uLong adler = zeroAdler;
    while (bomb.size() + segment.size() < compressedBytes) {
        bomb += segment;
        adler = adler32_combine(adler, zeroAdler, kSegment);
        ++segments;
    }
    std::string end = deflateSegment(Z_FINISH, 0);
    deflateEnd(&stream);
    // The trailer deflate wrote covers what it saw, not the repeats.
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end += static_cast<char>((adler >> shift) & 0xFF);
    EXPECT_GE(segments * kSegment, 1000 * compressedBytes) << "not a bomb";
    return bomb + end;
}

// A megabyte that inflates to a gigabyte stops at the limit, having asked
// for little more memory than the limit.
TEST(CompressionTest, InflationStopsAtTheLimit)
{
    const std::string bomb = ZeroBomb(1 << 20);
    CCompression compression(4096);
    CHandleGrowthBudget budget(SIZE_MAX);
    EXPECT_EQ(DecompressText(compression, bomb).first, COMPRESSION_FAILURE);
    EXPECT_LE(budget.Largest(), size_t(kMaxDecompressedSize) + 1);
    EXPECT_LE(budget.Total(), 3 * size_t(kMaxDecompressedSize));

    // A caller that knows the size allows exactly that much.
    const std::string input = WordyBytes(5000, 11);
    const std::string z = CompressText(compression, input);
    for (long maxSize : {5000L, 4999L, 0L}) {
        CByteArray* src = Array(z);
        CByteArray* out = reinterpret_cast<CByteArray*>(1);
        DSRESULT result = compression.Decompress(src, out, maxSize);
        EXPECT_EQ(result, maxSize == 5000 ? 0 : COMPRESSION_FAILURE) << maxSize;
        EXPECT_EQ(out ? Text(out) : "<none>", maxSize == 5000 ? input : "<none>") << maxSize;
        compression.FreeDecompressed(out);
        delete src;
    }
    CNullCompression none;
    CByteArray* src = Array(input);
    CByteArray* out = reinterpret_cast<CByteArray*>(1);
    EXPECT_EQ(none.Decompress(src, out, 4999), COMPRESSION_FAILURE);
    EXPECT_EQ(out, nullptr);
    delete src;
}

// A body that exactly fills the result needs no further doubling; a body
// whose size the caller knows takes one block of that size, and a false
// announcement takes no more than the input can inflate to.
TEST(CompressionTest, ResultGrowsOnlyWhenTheBodyNeedsIt)
{
    struct Case {
        const char* name;
        long initialSize;
        size_t bodySize;
        long maxSize;
        size_t largest;  // the largest block asked for
        size_t total;    // every byte asked for
    };
    const Case cases[] = {
        {"exact fill of the first block", 4096, 4096, kMaxDecompressedSize, 4096, 4096},
        {"exact fill after doublings", 4096, 65536, kMaxDecompressedSize, 65536, 4096 * 31},
        {"one byte over doubles", 4096, 4097, kMaxDecompressedSize, 8192, 4096 + 8192},
        {"known size", 16, 100000, 100000, 100000, 100000},
        {"known size at a smaller guess", 0, 5000, 5000, 5000, 5000},
    };
    for (const Case& c : cases) {
        CCompression compression(c.initialSize);
        const std::string input = WordyBytes(c.bodySize, 13);
        const std::string z = CompressText(compression, input);
        CByteArray* src = Array(z);
        CByteArray* out = nullptr;
        CHandleGrowthBudget budget(SIZE_MAX);
        EXPECT_EQ(compression.Decompress(src, out, c.maxSize), 0) << c.name;
        EXPECT_EQ(budget.Largest(), c.largest) << c.name;
        EXPECT_EQ(budget.Total(), c.total) << c.name;
        EXPECT_EQ(Text(out), input) << c.name;
        compression.FreeDecompressed(out);
        delete src;
    }

    // An announced megabyte in a few bytes of input is not taken at once.
    CCompression compression(0);
    const std::string z = CompressText(compression, "short");
    CByteArray* src = Array(z);
    CByteArray* out = nullptr;
    CHandleGrowthBudget budget(SIZE_MAX);
    EXPECT_EQ(compression.Decompress(src, out, 1 << 20), 0);
    EXPECT_LE(budget.Largest(), 1032 * z.size() + 128);
    EXPECT_EQ(Text(out), "short");
    compression.FreeDecompressed(out);
    delete src;
}

// Memory that is not there ends the body with its own code, not the process.
TEST(CompressionTest, MissingMemoryIsAMemoryFailure)
{
    CCompression compression(0);
    const std::string input = WordyBytes(100000, 12);
    const std::string z = CompressText(compression, input);
    {
        CHandleGrowthBudget budget(16 * 1024);
        EXPECT_EQ(DecompressText(compression, z), std::make_pair(COMPRESSION_MEMORYFAILURE, std::string("<none>")));
    }
    EXPECT_EQ(DecompressText(compression, z), std::make_pair(DSRESULT(0), input));
}

class CompressionLogTest : public LoggedTest {};

// zlib's own code goes to the log before the failure is reported by name.
TEST_F(CompressionLogTest, FailureLogsZlibCodeThenName)
{
    CCompression compression(0);
    std::string z = CompressText(compression, "some text to lose");
    z[z.size() - 1] = static_cast<char>(z[z.size() - 1] ^ 0xFF);  // Adler-32 no longer matches
    EXPECT_EQ(DecompressText(compression, z).first, COMPRESSION_FAILURE);
    ASSERT_GE(Texts().size(), 2u);
    EXPECT_NE(Texts()[0].find(" error = "), std::string::npos) << Texts()[0];
    EXPECT_NE(Texts()[0].find("FFFFFFFD"), std::string::npos) << Texts()[0];  // Z_DATA_ERROR
    EXPECT_TRUE(m_Log->Contains("COMPRESSION_FAILURE"));
}

TEST(CompressionTest, OneObjectServesManyMessages)
{
    CCompression compression(16);
    for (unsigned i = 0; i < 20; ++i) {
        std::string input = i % 2 ? RandomBytes(i * 97 + 1, i) : WordyBytes(i * 1013 + 1, i);
        EXPECT_EQ(DecompressText(compression, CompressText(compression, input)),
                  std::make_pair(DSRESULT(0), input));
    }
    // The array form compresses the array's own bytes, not its whole buffer.
    CByteArray whole(reinterpret_cast<unsigned char*>(const_cast<char*>("..abcdef..")), 10, true);
    CByteArray view;
    ASSERT_EQ(view.AssignRange(whole, 2, 6), 0);
    CByteArray* z = nullptr;
    ASSERT_EQ(compression.Compress(&view, z), 0);
    EXPECT_EQ(DecompressText(compression, Text(z)), std::make_pair(DSRESULT(0), std::string("abcdef")));
    compression.FreeCompressed(z);
    EXPECT_EQ(z, nullptr);
    EXPECT_TRUE(compression.IsCompressing());
}

TEST(CompressionTest, NullCompressionHandsBackTheSameBytes)
{
    CNullCompression none;
    EXPECT_FALSE(none.IsCompressing());
    CByteArray* src = Array("plain bytes");
    CByteArray* out = nullptr;
    ASSERT_EQ(none.Compress(src, out), 0);
    EXPECT_EQ(Text(out), "plain bytes");
    EXPECT_EQ(out->GetData(), src->GetData());  // shares the storage
    none.FreeCompressed(out);
    ASSERT_EQ(none.Decompress(src, out), 0);
    EXPECT_EQ(Text(out), "plain bytes");
    none.FreeDecompressed(out);
    unsigned char bytes[] = {1, 2, 3};
    ASSERT_EQ(none.Compress(bytes, 3, out), 0);
    EXPECT_EQ(Text(out), std::string("\x01\x02\x03"));
    EXPECT_NE(out->GetData(), bytes);
    none.FreeCompressed(out);
    EXPECT_EQ(out, nullptr);
    delete src;
}

TEST(LargeMemoryTest, BlockChecksNullsAndMovesOverlappingRanges)
{
    CPlatformLargeMemoryImpl block;
    char buffer[8] = {};
    EXPECT_EQ(block.Read(0, buffer, 1), SYSTEM_NULLPOINTER);
    EXPECT_EQ(block.Write(0, "x", 1), SYSTEM_NULLPOINTER);
    EXPECT_EQ(block.Write(0, nullptr, 0), 0);
    ASSERT_EQ(block.Allocate(16), 0);
    EXPECT_EQ(block.Write(0, nullptr, 1), SYSTEM_NULLPOINTER);
    EXPECT_EQ(block.Read(0, nullptr, 1), SYSTEM_NULLPOINTER);
    ASSERT_EQ(block.Write(0, "abcdefgh", 8), 0);
    ASSERT_EQ(block.Move(2, 0, 6), 0);
    ASSERT_EQ(block.Read(0, buffer, 8), 0);
    EXPECT_EQ(std::string(buffer, 8), "ababcdef");
    CLargeMemoryImpl* made = CreateLargeMemoryImpl();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPointer(), nullptr);
    DeleteLargeMemoryImpl(made);
}

}  // namespace
