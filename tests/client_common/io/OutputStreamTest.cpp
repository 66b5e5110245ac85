#include "OutputStream.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "ByteArrayOutputStream.h"
#include "FilterOutputStream.h"

namespace {

// Takes bytes one at a time and fails from a given byte on.
class CRecordingStream : public COutputStream {
public:
    explicit CRecordingStream(size_t failAt = SIZE_MAX) : m_FailAt(failAt) {}
    using COutputStream::Write;
    DSRESULT Write(unsigned char byte) override
    {
        if (m_Bytes.size() >= m_FailAt)
            return STREAM_ERROR;
        m_Bytes.push_back(static_cast<char>(byte));
        return 0;
    }
    DSRESULT Flush() override
    {
        ++m_Flushes;
        return 0;
    }
    DSRESULT Hook(long value) override
    {
        m_Hooked = value;
        return 0;
    }
    std::string m_Bytes;
    size_t m_FailAt;
    int m_Flushes = 0;
    long m_Hooked = 0;
};

CByteArray* NewArray(const char* text)
{
    CByteArray* array = new CByteArray();
    array->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
    return array;
}

TEST(OutputStreamTest, BlockWritesGoByteByByteAndStopAtTheFirstFailure)
{
    CRecordingStream stream(3);
    EXPECT_EQ(stream.Write("abcdef", 6), STREAM_ERROR);
    EXPECT_EQ(stream.m_Bytes, "abc");
    EXPECT_EQ(stream.Write(static_cast<const void*>(nullptr), 0), SYSTEM_NULLPOINTER);
    EXPECT_EQ(stream.Write("x", -1), SYSTEM_INDEXOUTOFRANGE);

    CRecordingStream plain;
    EXPECT_EQ(plain.Write("", 0), 0);
    CMGString<char> text("hello"), none;
    EXPECT_EQ(plain.WriteString(&text), 0);
    EXPECT_EQ(plain.WriteString(&none), 0);
    EXPECT_EQ(plain.WriteString(" you"), 0);
    EXPECT_EQ(plain.WriteString(static_cast<const char*>(nullptr)), SYSTEM_NULLPOINTER);
    EXPECT_EQ(plain.m_Bytes, "hello you");
}

TEST(OutputStreamTest, ArrayRangesStayInsideTheArray)
{
    std::unique_ptr<CByteArray> array(NewArray("abcdef"));
    CRecordingStream stream;
    EXPECT_EQ(stream.Write(array.get()), 0);
    EXPECT_EQ(stream.Write(array.get(), 4, 2), 0);
    EXPECT_EQ(stream.m_Bytes, "abcdefef");

    struct Range {
        long offset, len;
    } bad[] = {{-1, 2}, {0, 7}, {5, 2}, {7, 0}, {2, -1}, {1, INT32_MAX}};
    for (const Range& range : bad)
        EXPECT_EQ(stream.Write(array.get(), range.offset, range.len), SYSTEM_INDEXOUTOFRANGE)
            << range.offset << "," << range.len;
    EXPECT_EQ(stream.Write(static_cast<CByteArray*>(nullptr), 0, 1), SYSTEM_NULLPOINTER);
    EXPECT_EQ(stream.Write(static_cast<CByteArray*>(nullptr)), 0);
    CByteArray empty;
    EXPECT_EQ(stream.Write(&empty, 3, 2), 0);
    EXPECT_EQ(stream.m_Bytes, "abcdefef");
}

TEST(OutputStreamTest, VectorWritesResumeInsideTheFirstArrayOnly)
{
    CByteArrayVector vector;
    vector.Add(NewArray("abc"));
    vector.Add(nullptr);
    vector.Add(NewArray("de"));
    vector.Add(NewArray("fgh"));

    CRecordingStream stream;
    EXPECT_EQ(stream.Write(&vector, 0, 0), 0);
    EXPECT_EQ(stream.Write(&vector, 2, 1), 0);
    EXPECT_EQ(stream.m_Bytes, "abcdefgh" "efgh");
    EXPECT_EQ(stream.m_Flushes, 2);
    EXPECT_EQ(stream.Write(&vector, 4, 0), 0);
    EXPECT_EQ(stream.Write(&vector, 5, 0), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(stream.Write(&vector, 0, 4), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(stream.Write(static_cast<CByteArrayVector*>(nullptr), 0, 0), SYSTEM_NULLPOINTER);

    CRecordingStream failing(5);
    EXPECT_EQ(failing.Write(&vector, 0, 0), STREAM_ERROR);
    EXPECT_EQ(failing.m_Bytes, "abcde");
    EXPECT_EQ(failing.m_Flushes, 0);
}

TEST(OutputStreamTest, WriteNumber)
{
    struct Case {
        long value;
        unsigned long base;
        const char* text;
    } cases[] = {
        {0, 10, "0"},          {10, 10, "10"},        {255, 16, "FF"},       {35, 36, "Z"},
        {5, 2, "101"},         {INT32_MAX, 10, "2147483647"},               {-255, 16, "-FF"},
        {-1, 10, "-1"},        {INT32_MIN, 16, "-80000000"},
    };
    for (const Case& c : cases) {
        CRecordingStream stream;
        long written = -1;
        EXPECT_EQ(stream.WriteNumber(c.value, &written, c.base), 0);
        EXPECT_EQ(stream.m_Bytes, c.text);
        EXPECT_EQ(written, static_cast<long>(strlen(c.text)));
    }
    CRecordingStream stream(1);
    long written = -1;
    EXPECT_EQ(stream.WriteNumber(12, &written, 10), STREAM_ERROR);
    EXPECT_EQ(written, 0);
    for (unsigned long base : {0UL, 1UL, 37UL})
        EXPECT_EQ(stream.WriteNumber(12, &written, base), SYSTEM_INDEXOUTOFRANGE);
}

TEST(OutputStreamTest, BaseOperationsAndCounter)
{
    CRecordingStream stream;
    long position = 0;
    EXPECT_EQ(stream.GetPosition(&position), 0);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(stream.Mark(), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(stream.ResetToMark(), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(stream.Reset(), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(stream.Reserved(), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(stream.Close(), 0);

    EXPECT_EQ(stream.GetCount(), 0);
    stream.AddToCount(3);
    stream.AddToCount(4);
    EXPECT_EQ(stream.GetCount(), 7);
    stream.Write("abc", 3);
    EXPECT_EQ(stream.GetCount(), 7);
}

TEST(FilterOutputStreamTest, PassesEverythingOn)
{
    CRecordingStream inner;
    {
        CFilterOutputStream filter(&inner);
        EXPECT_EQ(filter.Write("ab", 2), 0);
        CByteArray empty;
        EXPECT_EQ(filter.Write(&empty), 0);
        EXPECT_EQ(filter.SetFlag(true), 0);
        EXPECT_TRUE(filter.GetFlag());
        EXPECT_TRUE(inner.GetFlag());
        filter.AddToCount(5);
        EXPECT_EQ(inner.GetCount(), 5);
        EXPECT_EQ(filter.GetCount(), 0);
        EXPECT_EQ(filter.Hook(9), 0);
        EXPECT_EQ(inner.m_Hooked, 9);
        EXPECT_EQ(filter.Flush(), 0);
        EXPECT_EQ(inner.m_Flushes, 1);
        EXPECT_EQ(filter.Mark(), SYSTEM_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(inner.m_Bytes, "ab");

    // The owning form deletes the wrapped stream (ASan sees a leak otherwise).
    CFilterOutputStream owner(new CByteArrayOutputStream(), true);
    EXPECT_EQ(owner.Mark(), 0);
    CFilterOutputStream overNothing(nullptr);
    EXPECT_EQ(overNothing.Write("a", 1), SYSTEM_NULLPOINTER);
    EXPECT_EQ(overNothing.Flush(), SYSTEM_NULLPOINTER);
}

}  // namespace
