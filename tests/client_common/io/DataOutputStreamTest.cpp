#include "DataOutputStream.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ByteArrayOutputStream.h"
#include "FileText.h"

namespace {

std::string Hex(const CByteArray& array)
{
    std::string hex;
    char digits[3];
    for (long i = 0; i < array.GetLength(); ++i) {
        snprintf(digits, sizeof digits, "%02x", array.GetAt(i));
        hex += digits;
    }
    return hex;
}

// A data stream over a byte-array stream, and what it wrote as hex.
class DataOutputStreamTest : public testing::Test {
protected:
    DataOutputStreamTest() : m_Data(&m_Bytes) {}
    std::string Written()
    {
        std::unique_ptr<CByteArray> bytes(m_Bytes.GetBytes());
        return Hex(*bytes);
    }
    CByteArrayOutputStream m_Bytes;
    CDataOutputStream m_Data;
};

// One value through one writer, with the struct format that encodes it.
struct Encoding {
    char format;       // struct format; 's' a 16-bit-length string, 'a' a 32-bit-length array
    int64_t value;
    const char* text;  // for 's'; hex digits for 'a'
};

const Encoding kEncodings[] = {
    {'b', -128, nullptr},       {'b', -1, nullptr},         {'b', 0, nullptr},
    {'b', 127, nullptr},        {'B', 128, nullptr},        {'B', 255, nullptr},
    {'?', 1, nullptr},          {'?', 0, nullptr},          {'h', -32768, nullptr},
    {'h', -2, nullptr},         {'h', 0, nullptr},          {'h', 32767, nullptr},
    {'H', 32768, nullptr},      {'H', 65535, nullptr},      {'i', INT32_MIN, nullptr},
    {'i', -2, nullptr},         {'i', 0x01020304, nullptr}, {'i', INT32_MAX, nullptr},
    {'I', 0x80000000LL, nullptr}, {'I', 0xFFFFFFFFLL, nullptr}, {'s', 0, ""},
    {'s', 0, "ab"},             {'s', 0, "with space"},     {'a', 0, ""},
    {'a', 0, "00ff7f80"},
};

DSRESULT WriteEncoding(CDataOutputStream& data, const Encoding& e, long* expectedSize)
{
    long value = static_cast<long>(e.value);
    switch (e.format) {
    case 'b':
    case 'B':
        *expectedSize = 1;
        return data.WriteByte(value);
    case '?':
        *expectedSize = 1;
        return data.WriteBool(e.value != 0);
    case 'h':
        *expectedSize = 2;
        return data.WriteShort(value);
    case 'H':
        *expectedSize = 2;
        return data.WriteChar(value);
    case 'i':
    case 'I':
        *expectedSize = 4;
        return data.WriteInt(value);
    case 's':
        *expectedSize = CDataOutputStream::GetStringSize(e.text);
        return data.WriteString(e.text);
    default: {
        std::unique_ptr<CByteArray> array(CByteArray::FromHexText(e.text, static_cast<long>(strlen(e.text))));
        *expectedSize = CDataOutputStream::GetByteArraySize(array.get());
        return data.WriteByteArray(array.get());
    }
    }
}

TEST_F(DataOutputStreamTest, EncodingsMatchPythonStructPack)
{
    std::string path = std::string(getenv("CORVANED_ROOT")) + "/encodings.txt";
    std::string cases;
    std::vector<std::string> ours;
    long total = 0;
    for (const Encoding& e : kEncodings) {
        cases += std::string(1, e.format) + " " + (e.text ? e.text : std::to_string(e.value)) + "\n";
        CByteArrayOutputStream bytes;
        CDataOutputStream data(&bytes);
        long expectedSize = 0;
        ASSERT_EQ(WriteEncoding(data, e, &expectedSize), 0);
        long position = 0;
        data.GetPosition(&position);
        EXPECT_EQ(position, expectedSize) << cases;
        total += position;
        std::unique_ptr<CByteArray> written(bytes.ToByteArray());
        ours.push_back(Hex(*written));
    }
    WriteFileText(path, cases);

    std::string command = std::string(CORVANE_PYTHON) +
                          " -c \"import struct, sys\n"
                          "for line in open(sys.argv[1]):\n"
                          "    kind, value = line.rstrip('\\n').split(' ', 1)\n"
                          "    if kind == 's':\n"
                          "        data = value.encode(); out = struct.pack('>H', len(data)) + data\n"
                          "    elif kind == 'a':\n"
                          "        data = bytes.fromhex(value); out = struct.pack('>I', len(data)) + data\n"
                          "    elif kind == '?':\n"
                          "        out = struct.pack('>?', value == '1')\n"
                          "    else:\n"
                          "        out = struct.pack('>' + kind, int(value))\n"
                          "    print(out.hex())\" " + path;
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    char line[128];
    size_t index = 0;
    while (fgets(line, sizeof line, python)) {
        ASSERT_LT(index, ours.size());
        line[strcspn(line, "\n")] = '\0';
        EXPECT_EQ(ours[index], line) << kEncodings[index].format << " " << kEncodings[index].value;
        ++index;
    }
    EXPECT_EQ(pclose(python), 0);
    EXPECT_EQ(index, ours.size());
    EXPECT_GT(total, 0);
}

TEST_F(DataOutputStreamTest, WritesAndCounts)
{
    CMGString<char> empty, ab("ab");
    EXPECT_EQ(m_Data.WriteString(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(m_Data.WriteString(&empty), 0);
    EXPECT_EQ(m_Data.WriteString(&ab), 0);
    EXPECT_EQ(m_Data.WriteByteArray(nullptr), 0);
    EXPECT_EQ(m_Data.WriteShort(0x12345), 0);
    EXPECT_EQ(m_Data.Write(static_cast<unsigned char>(0xAB)), 0);
    EXPECT_EQ(m_Data.Write("xyz", 3), 0);
    EXPECT_EQ(Written(), "0000" "0000" "00026162" "00000000" "2345" "ab" "78797a");
    long position = 0;
    m_Data.GetPosition(&position);
    EXPECT_EQ(position, 18);
    EXPECT_EQ(CDataOutputStream::GetStringSize(static_cast<const char*>(nullptr)), 2);
    EXPECT_EQ(CDataOutputStream::GetStringSize(&ab), 4);
    EXPECT_EQ(CDataOutputStream::GetByteArraySize(nullptr), 4);

    // Failed writes count nothing.
    m_Bytes.Close();
    EXPECT_EQ(m_Data.WriteInt(1), STREAM_STREAMCLOSED);
    EXPECT_EQ(m_Data.WriteByte(1), STREAM_STREAMCLOSED);
    m_Data.GetPosition(&position);
    EXPECT_EQ(position, 18);
}

TEST_F(DataOutputStreamTest, StringsBeyondSixteenBitsAreRefused)
{
    std::string longest(65535, 'x'), tooLong(65536, 'y');
    EXPECT_EQ(m_Data.WriteString(longest.c_str()), 0);
    long position = 0;
    m_Data.GetPosition(&position);
    EXPECT_EQ(position, 65537);
    EXPECT_EQ(Written().substr(0, 6), "ffff78");

    EXPECT_EQ(m_Data.WriteString(tooLong.c_str()), STREAM_ERROR);
    CMGString<char> asString(tooLong.c_str());
    EXPECT_EQ(m_Data.WriteString(&asString), STREAM_ERROR);
    m_Data.GetPosition(&position);
    EXPECT_EQ(position, 65537);
    EXPECT_EQ(m_Bytes.GetCapacity() >= 65537, true);
    long written = 0;
    m_Bytes.GetPosition(&written);
    EXPECT_EQ(written, 65537);
}

TEST(DataOutputStreamOwnershipTest, OwningFormDeletesTheWrappedStream)
{
    // ASan reports the wrapped stream as leaked if the owner does not delete it.
    CDataOutputStream owner(new CByteArrayOutputStream(), true);
    EXPECT_EQ(owner.WriteInt(5), 0);
    CDataOutputStream overNothing(nullptr);
    EXPECT_EQ(overNothing.WriteInt(5), SYSTEM_NULLPOINTER);
}

}  // namespace
