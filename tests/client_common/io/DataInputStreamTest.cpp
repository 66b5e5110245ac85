#include "DataInputStream.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BufferedInputStream.h"
#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "DataOutputStream.h"
#include "HandleGrowthBudget.h"
#include "MarkedInputStream.h"
#include "SourceStream.h"
#include "StringPtr.h"

namespace {

std::string Text(const CByteArray& array)
{
    return std::string(reinterpret_cast<const char*>(array.GetData()), array.GetLength());
}

CByteArray Bytes(const std::string& text)
{
    return CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<long>(text.size()),
                      true);
}

// The streams a data stream may read through, each over the given bytes.
struct Stack {
    const char* name;
    std::function<CInputStream*(const std::string&, std::vector<std::unique_ptr<CInputStream>>&)> make;
};

const Stack kStacks[] = {
    {"ByteArray",
     [](const std::string& bytes, std::vector<std::unique_ptr<CInputStream>>& keep) -> CInputStream* {
         // The stream shares the array's buffer, which outlives the local.
         CByteArray array = Bytes(bytes);
         keep.emplace_back(new CByteArrayInputStream(&array));
         return keep.back().get();
     }},
    {"MarkedOverPlain",
     [](const std::string& bytes, std::vector<std::unique_ptr<CInputStream>>& keep) -> CInputStream* {
         keep.emplace_back(new CSourceStream(bytes));
         keep.emplace_back(new CMarkedInputStream(keep.back().get()));
         // A mark held the whole time records every byte.
         keep.back()->Mark();
         return keep.back().get();
     }},
    {"BufferedOverPlain",
     [](const std::string& bytes, std::vector<std::unique_ptr<CInputStream>>& keep) -> CInputStream* {
         keep.emplace_back(new CSourceStream(bytes));
         keep.emplace_back(new CBufferedInputStream(3, keep.back().get()));
         return keep.back().get();
     }},
};

void PrintTo(const Stack& stack, std::ostream* os)
{
    *os << stack.name;
}

class DataRoundTripTest : public testing::TestWithParam<Stack> {};

TEST_P(DataRoundTripTest, ReadsBackEveryWidth)
{
    CByteArrayOutputStream bytes;
    CDataOutputStream out(&bytes);
    const long ints[] = {INT32_MIN, -1, 0, 1, 0x01020304, INT32_MAX};
    const long shorts[] = {-32768, -2, 0, 32767};
    const long ushorts[] = {0, 0x8000, 0xFFFF};
    const long signedBytes[] = {-128, -1, 0, 127};
    std::string large(70000, 'z');
    large[5] = '\0';
    CByteArray blob = Bytes(large);
    for (long v : ints)
        ASSERT_EQ(out.WriteInt(v), 0);
    for (long v : shorts)
        ASSERT_EQ(out.WriteShort(v), 0);
    for (long v : ushorts)
        ASSERT_EQ(out.WriteChar(v), 0);
    for (long v : signedBytes)
        ASSERT_EQ(out.WriteByte(v), 0);
    ASSERT_EQ(out.WriteByte(255), 0);
    ASSERT_EQ(out.WriteBool(true), 0);
    ASSERT_EQ(out.WriteBool(false), 0);
    ASSERT_EQ(out.WriteString("text"), 0);
    ASSERT_EQ(out.WriteString(static_cast<const char*>(nullptr)), 0);
    ASSERT_EQ(out.WriteString(std::string(65535, 's').c_str()), 0);
    ASSERT_EQ(out.WriteByteArray(&blob), 0);
    ASSERT_EQ(out.WriteByteArray(nullptr), 0);
    ASSERT_EQ(out.WriteInt(0x7FFFFFFF), 0);
    std::unique_ptr<CByteArray> written(bytes.ToByteArray());

    std::vector<std::unique_ptr<CInputStream>> keep;
    CDataInputStream in(GetParam().make(Text(*written), keep));
    for (long v : ints) {
        long value = 0;
        ASSERT_EQ(in.ReadInt(&value), 0);
        EXPECT_EQ(value, v);
    }
    for (long v : shorts) {
        short value = 0;
        ASSERT_EQ(in.ReadShort(&value), 0);
        EXPECT_EQ(value, v);
    }
    for (long v : ushorts) {
        long value = 0;
        ASSERT_EQ(in.ReadUnsignedShort(&value), 0);
        EXPECT_EQ(value, v);
    }
    for (long v : signedBytes) {
        char value = 0;
        ASSERT_EQ(in.ReadByte(&value), 0);
        EXPECT_EQ(value, v);
    }
    unsigned char unsignedByte = 0;
    ASSERT_EQ(in.ReadByte(&unsignedByte), 0);
    EXPECT_EQ(unsignedByte, 255);
    bool yes = false, no = true;
    ASSERT_EQ(in.ReadBool(&yes), 0);
    ASSERT_EQ(in.ReadBool(&no), 0);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    CMGString<char>* string = nullptr;
    ASSERT_EQ(in.ReadString(&string), 0);
    EXPECT_TRUE(string->Equals("text"));
    ASSERT_EQ(in.ReadString(&string, true), 0);
    ASSERT_NE(string, nullptr);
    EXPECT_TRUE(string->IsEmpty());
    char* longest = nullptr;
    long length = 0;
    ASSERT_EQ(in.ReadString(&longest, &length), 0);
    EXPECT_EQ(length, 65535);
    EXPECT_EQ(strlen(longest), 65535u);
    delete[] longest;
    CByteArray* array = nullptr;
    ASSERT_EQ(in.ReadByteArray(&array), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_TRUE(array->IsEqual(blob));
    ASSERT_EQ(in.ReadByteArray(&array), 0);
    EXPECT_EQ(array, nullptr);
    long last = 0;
    ASSERT_EQ(in.ReadInt(&last), 0);
    EXPECT_EQ(last, 0x7FFFFFFF);
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_EQ(in.ReadInt(&last), STREAM_EOF);
    ASSERT_EQ(in.ReadString(&string), STREAM_EOF);
    EXPECT_EQ(string, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Streams, DataRoundTripTest, testing::ValuesIn(kStacks),
                         [](const testing::TestParamInfo<Stack>& info) { return info.param.name; });

TEST(DataInputStreamTest, DecodesTheDocumentedBytes)
{
    CSourceStream abc(std::string("\x00\x03" "abc", 5)), none(std::string("\x00\x00", 2)),
        shortText(std::string("\x00\x05" "a", 3)), minusTwo("\xFF\xFE\xFF\xFE");
    char* text = nullptr;
    long length = 0;
    CDataInputStream a(&abc), b(&none), c(&shortText), d(&minusTwo);
    EXPECT_EQ(a.ReadString(&text, &length), 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(length, 3);
    delete[] text;
    EXPECT_EQ(b.ReadString(&text, &length), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(c.ReadString(&text, &length), STREAM_EOF);
    EXPECT_EQ(text, nullptr);
    short signedValue = 0;
    long unsignedValue = 0;
    EXPECT_EQ(d.ReadShort(&signedValue), 0);
    EXPECT_EQ(d.ReadUnsignedShort(&unsignedValue), 0);
    EXPECT_EQ(signedValue, -2);
    EXPECT_EQ(unsignedValue, 65534);
}

// Lengths from the data never reach an allocation unchecked: a claim of
// gigabytes or a negative length is refused before anything is allocated
// (the sanitizer build would stop on the allocation itself).
struct HostileArray {
    const char* name;
    std::string bytes;
    DSRESULT expected;
};

void PrintTo(const HostileArray& array, std::ostream* os)
{
    *os << array.name;
}

class HostileByteArrayTest : public testing::TestWithParam<HostileArray> {};

TEST_P(HostileByteArrayTest, IsRefusedWithItsCode)
{
    CByteArray bytes = Bytes(GetParam().bytes);
    CByteArrayInputStream source(&bytes);
    CDataInputStream in(&source);
    CByteArray* array = new CByteArray(3L);
    EXPECT_EQ(in.ReadByteArray(&array), GetParam().expected);
    EXPECT_EQ(array, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HostileByteArrayTest,
    testing::Values(HostileArray{"Negative", std::string("\xFF\xFF\xFF\xFF" "abc", 7), STREAM_ERROR},
                    HostileArray{"TopBitSet", std::string("\x80\x00\x00\x00", 4), STREAM_ERROR},
                    HostileArray{"Gigabytes", std::string("\x7F\xFF\xFF\xFF" "abc", 7), STREAM_ERROR},
                    HostileArray{"OneTooMany", std::string("\x00\x00\x00\x04" "abc", 7), STREAM_ERROR},
                    HostileArray{"TruncatedLength", std::string("\x00\x00\x01", 3), STREAM_EOF},
                    HostileArray{"Empty", std::string(), STREAM_EOF}),
    [](const testing::TestParamInfo<HostileArray>& info) { return info.param.name; });

// Nothing but single-byte reads, as a socket gives them: no count of what
// remains.
class CByteByByteStream : public CInputStream {
public:
    explicit CByteByByteStream(const std::string& bytes) : m_Bytes(bytes) {}
    DSRESULT ReadByte(long* byte) override
    {
        *byte = m_Position < m_Bytes.size() ? static_cast<unsigned char>(m_Bytes[m_Position++]) : -1;
        return 0;
    }

private:
    std::string m_Bytes;
    size_t m_Position = 0;
};

struct UncountedArray {
    const char* name;
    std::string bytes;
    long maxLength;
    DSRESULT expected;
    std::string array;  // what comes back on success
};

void PrintTo(const UncountedArray& array, std::ostream* os)
{
    *os << array.name;
}

class UncountedByteArrayTest : public testing::TestWithParam<UncountedArray> {};

// Without a count of what remains the array is read as it arrives, and a
// length that lies costs no more memory than the bytes that came.
TEST_P(UncountedByteArrayTest, GrowsWithWhatArrives)
{
    const UncountedArray& c = GetParam();
    CByteByByteStream source(c.bytes);
    CDataInputStream in(&source);
    CByteArray* array = new CByteArray(3L);
    CHandleGrowthBudget budget(SIZE_MAX);
    EXPECT_EQ(in.ReadByteArray(&array, c.maxLength), c.expected);
    if (c.expected == 0) {
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(Text(*array), c.array);
    } else {
        EXPECT_EQ(array, nullptr);
    }
    delete array;
    EXPECT_LE(budget.Largest(), 2 * c.bytes.size() + 4096);
}

const std::string kLong(10000, 'L');

INSTANTIATE_TEST_SUITE_P(
    Lengths, UncountedByteArrayTest,
    testing::Values(
        UncountedArray{"TenBytes", std::string("\x00\x00\x00\x0A" "0123456789", 14), INT32_MAX, 0, "0123456789"},
        UncountedArray{"SeveralBlocks", std::string("\x00\x00\x27\x10", 4) + kLong, INT32_MAX, 0, kLong},
        UncountedArray{"AtTheMaximum", std::string("\x00\x00\x00\x03" "abc", 7), 3, 0, "abc"},
        UncountedArray{"BeyondTheMaximum", std::string("\x00\x00\x00\x04" "abcd", 8), 3, STREAM_ERROR, ""},
        UncountedArray{"GigabytesClaimed", std::string("\x7F\xFF\xFF\xFF" "abc", 7), INT32_MAX, STREAM_EOF, ""},
        UncountedArray{"OneTooMany", std::string("\x00\x00\x27\x11", 4) + kLong, INT32_MAX, STREAM_EOF, ""},
        UncountedArray{"Negative", std::string("\xFF\xFF\xFF\xFF" "abc", 7), INT32_MAX, STREAM_ERROR, ""}),
    [](const testing::TestParamInfo<UncountedArray>& info) { return info.param.name; });

// Records the length of every block written to it.
class CChunkRecorder : public CByteArrayOutputStream {
public:
    using CByteArrayOutputStream::Write;
    DSRESULT Write(const void* data, long len) override
    {
        m_Writes.push_back(len);
        return CByteArrayOutputStream::Write(data, len);
    }
    std::vector<long> m_Writes;
};

TEST(DataOutputStreamCopyTest, CopiesWhatTheInputAnnouncesInChunks)
{
    CChunkRecorder bytes;
    CDataOutputStream out(&bytes);
    CSourceStream source(std::string(1000, 'c'));
    long size = 0, copied = 0;
    EXPECT_EQ(CDataOutputStream::GetCopySize(&source, &size), 0);
    EXPECT_EQ(size, 1004);
    EXPECT_EQ(out.CopyFrom(&source, &copied), 0);
    EXPECT_EQ(copied, 1000);
    EXPECT_EQ(bytes.m_Writes, (std::vector<long>{4, 500, 500}));
    std::unique_ptr<CByteArray> written(bytes.GetBytes());
    EXPECT_EQ(Text(*written).substr(0, 5), std::string("\x00\x00\x03\xE8" "c", 5));

    // Read back through a data input stream.
    CByteArrayInputStream back(written.get());
    CDataInputStream in(&back);
    CByteArray* array = nullptr;
    EXPECT_EQ(in.ReadByteArray(&array), 0);
    EXPECT_EQ(Text(*array), std::string(1000, 'c'));
    delete array;

    EXPECT_EQ(out.CopyFrom(nullptr, &copied), 0);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(CDataOutputStream::GetCopySize(nullptr, &size), 0);
    EXPECT_EQ(size, 4);
}

// Announces more than it delivers.
class COverAnnouncing : public CSourceStream {
public:
    using CSourceStream::CSourceStream;
    DSRESULT Available(long* count, long) override
    {
        *count = 600;
        return 0;
    }
};

TEST(DataOutputStreamCopyTest, ShortInputsAndSocketErrors)
{
    CByteArrayOutputStream bytes;
    CDataOutputStream out(&bytes);
    COverAnnouncing liar("only this");
    long copied = 0;
    EXPECT_EQ(out.CopyFrom(&liar, &copied), MESSAGE_MISMATCHEDFILTER);

    CByteArrayOutputStream more;
    CDataOutputStream socketOut(&more);
    CSourceStream socket(std::string(20, 's'), 7, SOCKET_CANNOTREAD);
    EXPECT_EQ(socketOut.CopyFrom(&socket, &copied), SOCKET_CANNOTREAD);
    EXPECT_EQ(copied, 7);
    long position = 0;
    socketOut.GetPosition(&position);
    EXPECT_EQ(position, 4 + 7);

    CSourceStream failing(std::string(20, 'f'), 3, SYSTEM_MEMORYLOW);
    EXPECT_EQ(socketOut.CopyFrom(&failing, &copied), SYSTEM_MEMORYLOW);
}

}  // namespace
