#include "ByteArrayOutputStream.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

namespace {

std::string Text(const CByteArray& array)
{
    return std::string(reinterpret_cast<const char*>(array.GetData()), array.GetLength());
}

std::string Written(const CByteArrayOutputStream& stream)
{
    std::unique_ptr<CByteArray> bytes(stream.GetBytes());
    return Text(*bytes);
}

TEST(ByteArrayOutputStreamTest, GrowsByDoublingOrToWhatIsNeeded)
{
    std::string bytes(100, 'q');
    CByteArrayOutputStream doubling;
    EXPECT_EQ(doubling.GetCapacity(), 32);
    for (int i = 0; i < 33; ++i)
        ASSERT_EQ(doubling.Write(static_cast<unsigned char>('a' + i % 26)), 0);
    EXPECT_EQ(doubling.GetCapacity(), 64);
    EXPECT_EQ(Written(doubling).substr(24, 9), "yzabcdefg");

    CByteArrayOutputStream large(10L);
    ASSERT_EQ(large.Write(bytes.data(), 100), 0);
    EXPECT_EQ(large.GetCapacity(), 100);

    CByteArrayOutputStream none(0L);
    EXPECT_EQ(none.CheckAllocated(), SYSTEM_OUTOFMEMORY);
    ASSERT_EQ(none.Write("ab", 2), 0);
    EXPECT_EQ(none.CheckAllocated(), 0);
    EXPECT_EQ(Written(none), "ab");
}

TEST(ByteArrayOutputStreamTest, AppendsToAnAdoptedArrayWithoutTouchingItsOtherHolders)
{
    CByteArray* array = new CByteArray();
    array->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>("hello"), 5);
    CByteArray other(*array);
    CByteArrayOutputStream stream(array);
    long position = 0;
    stream.GetPosition(&position);
    EXPECT_EQ(position, 5);
    ASSERT_EQ(stream.Write("!", 1), 0);
    EXPECT_EQ(Written(stream), "hello!");
    EXPECT_EQ(Text(other), "hello");

    // Not growing, and still shared: the write copies first.
    CByteArray* roomy = new CByteArray(8L);
    CByteArray holder(*roomy);
    CByteArrayOutputStream inPlace(roomy);
    inPlace.Reset();
    ASSERT_EQ(inPlace.Write("xy", 2), 0);
    EXPECT_EQ(holder.GetAt(0), 0);

    CByteArrayOutputStream fromNothing(static_cast<CByteArray*>(nullptr));
    EXPECT_EQ(fromNothing.GetCapacity(), 256);
}

TEST(ByteArrayOutputStreamTest, MarksResetsAndClose)
{
    CByteArrayOutputStream stream;
    stream.Write("abc", 3);
    stream.Mark();
    stream.Write("def", 3);
    stream.ResetToMark();
    stream.Write("XY", 2);
    EXPECT_EQ(Written(stream), "abcXY");

    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(stream.Write("z", 1), STREAM_STREAMCLOSED);
    EXPECT_EQ(stream.Write(static_cast<unsigned char>('z')), STREAM_STREAMCLOSED);
    EXPECT_EQ(Written(stream), "abcXY");

    stream.Reset();
    EXPECT_EQ(Written(stream), "");
    EXPECT_EQ(stream.Write(static_cast<const void*>(nullptr), 0), STREAM_STREAMCLOSED);
}

TEST(ByteArrayOutputStreamTest, HandsOutItsBytes)
{
    CByteArrayOutputStream stream;
    std::unique_ptr<CByteArray> first(stream.ToByteArray());
    EXPECT_TRUE(first->IsEmpty());
    EXPECT_EQ(stream.GetCapacity(), 0);

    stream.Write("one", 3);
    stream.Mark();
    stream.Close();
    first.reset(stream.ToByteArray());
    EXPECT_EQ(Text(*first), "one");
    // Open and empty again; the next write makes a new buffer.
    EXPECT_EQ(stream.Write("two", 3), 0);
    std::unique_ptr<CByteArray> second(stream.ToByteArray());
    EXPECT_EQ(Text(*second), "two");
    EXPECT_EQ(Text(*first), "one");
    // The array holds only the written bytes, also once written itself.
    first->SetAt(0, 'O');
    EXPECT_EQ(Text(*first), "One");

    stream.Write("a\0b", 3);
    std::unique_ptr<CMGString<char>> text(stream.ToString());
    EXPECT_TRUE(text->Equals("a"));
    CByteArrayOutputStream copy;
    EXPECT_EQ(stream.WriteTo(&copy), 0);
    EXPECT_EQ(Written(copy), std::string("a\0b", 3));
    EXPECT_EQ(stream.WriteTo(nullptr), SYSTEM_NULLPOINTER);
    CByteArrayOutputStream empty(0L);
    text.reset(empty.ToString());
    EXPECT_TRUE(text->IsEmpty());
    EXPECT_EQ(empty.WriteTo(&copy), 0);
}

TEST(ByteArrayOutputStreamTest, RemoveCompactsWithinTheWrittenBytes)
{
    CByteArrayOutputStream stream;
    stream.Write("0123456789", 10);
    EXPECT_EQ(stream.Remove(0, 6, 4), 0);
    EXPECT_EQ(Written(stream), "6789");
    stream.Write("ab", 2);
    EXPECT_EQ(Written(stream), "6789ab");

    EXPECT_EQ(stream.Remove(1, 4, 100), 0);
    EXPECT_EQ(Written(stream), "6ab");
    EXPECT_EQ(stream.Remove(2, 2, 5), 0);
    EXPECT_EQ(Written(stream), "6ab");
    for (long bad : {-1L, 4L, 1000L}) {
        EXPECT_EQ(stream.Remove(bad, 0, 1), SYSTEM_INDEXOUTOFRANGE);
        EXPECT_EQ(stream.Remove(0, bad, 1), SYSTEM_INDEXOUTOFRANGE);
    }
    EXPECT_EQ(Written(stream), "6ab");
}

}  // namespace
