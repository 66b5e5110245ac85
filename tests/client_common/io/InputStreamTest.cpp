#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "BufferedInputStream.h"
#include "ByteArrayInputStream.h"
#include "MarkedInputStream.h"
#include "SourceStream.h"
#include "StringPtr.h"

namespace {

CByteArray Bytes(const std::string& text)
{
    return CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<long>(text.size()),
                      true);
}

// Reads n bytes (or to the end) byte by byte.
std::string ReadBytes(CInputStream& in, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        long byte = -1;
        EXPECT_EQ(in.ReadByte(&byte), 0);
        if (byte < 0)
            break;
        out += static_cast<char>(byte);
    }
    return out;
}

std::string Marked(CInputStream& in)
{
    CMGString<char>* text = nullptr;
    EXPECT_EQ(in.GetMarkedString(&text), 0);
    std::string out = text && !text->IsNull() ? std::string(CMGStringPtr<char>(*text).GetPointer()) : "";
    delete text;
    return out;
}

TEST(InputStreamTest, BaseReadsByteByByteAndAnswersWhatItCannotDo)
{
    CSourceStream in("abc");
    unsigned char buffer[8];
    long got = 0;
    EXPECT_EQ(in.Read(buffer, 8, &got), 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(in.Read(buffer, 8, &got), 0);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(in.Read(static_cast<unsigned char*>(nullptr), 1, &got), SYSTEM_NULLPOINTER);
    EXPECT_EQ(in.Read(buffer, -1, &got), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(in.Mark(), STREAM_MARKNOTSUPPORTED);
    EXPECT_EQ(in.Reset(), STREAM_MARKNOTSUPPORTED);
    EXPECT_EQ(in.GetMarked(buffer, 8, 0), STREAM_MARKNOTSUPPORTED);
    EXPECT_EQ(in.GetMarkedLength(&got), STREAM_MARKNOTSUPPORTED);
    EXPECT_EQ(in.Peek(&got), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(in.DropMark(), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_TRUE(in.IsAtEnd());

    // A stream-family failure after the first byte ends the read with what
    // came; another failure is returned.
    CSourceStream eof("abcdef", 2, STREAM_EOF), socket("abcdef", 2, SOCKET_CANNOTREAD);
    EXPECT_EQ(eof.Read(buffer, 6, &got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(socket.Read(buffer, 6, &got), SOCKET_CANNOTREAD);
    EXPECT_EQ(got, 2);
}

TEST(InputStreamTest, SkipGoesInChunksOf2048)
{
    CSourceStream in(std::string(6000, 'x'));
    long skipped = 0;
    EXPECT_EQ(in.Skip(5000, &skipped), 0);
    EXPECT_EQ(skipped, 5000);
    EXPECT_EQ(in.m_Reads, (std::vector<long>{2048, 2048, 904}));
    EXPECT_EQ(in.Skip(5000, &skipped), 0);
    EXPECT_EQ(skipped, 1000);
}

TEST(InputStreamTest, HelpersMatchSkipAndReadStrings)
{
    CByteArray text = Bytes(" \t\x1c\x0b" "abcxyz");
    CByteArrayInputStream in(&text);
    EXPECT_EQ(in.SkipWhitespace(), 0);
    bool matched = true;
    EXPECT_EQ(in.MatchString("abd", 3, &matched), 0);
    EXPECT_FALSE(matched);
    // The matching prefix stays consumed.
    EXPECT_EQ(ReadBytes(in, 1), "c");
    EXPECT_EQ(in.MatchString("xyz", 3, &matched), 0);
    EXPECT_TRUE(matched);
    EXPECT_EQ(in.MatchString("more", 4, &matched), 0);
    EXPECT_FALSE(matched);

    CByteArray hello = Bytes("hello");
    CByteArrayInputStream source(&hello);
    CMGString<char>* string = nullptr;
    // A huge length costs only what arrives.
    EXPECT_EQ(source.ReadString(0x7FFFFFFF, &string), 0);
    EXPECT_TRUE(string->Equals("hello"));
    delete string;
    EXPECT_EQ(source.ReadString(4, &string), 0);
    EXPECT_TRUE(string->IsEmpty());
    delete string;

    CSourceStream all("everything");
    CByteArray* array = nullptr;
    EXPECT_EQ(all.ReadAll(&array), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetLength(), 10);
    delete array;
    EXPECT_EQ(all.ReadAll(&array), 0);
    EXPECT_EQ(array, nullptr);
}

TEST(ByteArrayInputStreamTest, ReadsViewsAndEnds)
{
    CByteArray five = Bytes("12345");
    CByteArrayInputStream in(&five);
    unsigned char buffer[10];
    long got = 0;
    EXPECT_EQ(in.Read(buffer, 10, &got), 0);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(in.Read(buffer, 10, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(ReadBytes(in, 1), "");

    // A range is cut to the array; a read gives a view on the same bytes.
    CByteArrayInputStream range(&five, 3, 100);
    CByteArray view;
    EXPECT_EQ(range.Read(&view, 10, &got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(view.GetData(), five.GetData() + 3);
    EXPECT_EQ(range.Read(&view, 10, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(view.IsEmpty());
    EXPECT_EQ(range.Read(&view, -1, &got), SYSTEM_INDEXOUTOFRANGE);

    CByteArrayInputStream marked(&five);
    EXPECT_EQ(marked.Mark(), 0);
    EXPECT_EQ(ReadBytes(marked, 2), "12");
    EXPECT_EQ(marked.Mark(), 0);
    EXPECT_EQ(ReadBytes(marked, 2), "34");
    EXPECT_EQ(Marked(marked), "34");
    EXPECT_EQ(marked.Reset(), 0);
    EXPECT_EQ(Marked(marked), "12");
    EXPECT_EQ(marked.GetMarked(buffer, 3, 2), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(marked.Reset(), 0);
    EXPECT_EQ(ReadBytes(marked, 5), "12345");

    EXPECT_EQ(marked.Close(), 0);
    long byte = 0;
    EXPECT_EQ(marked.ReadByte(&byte), STREAM_STREAMCLOSED);
    EXPECT_EQ(marked.Read(buffer, 1, &got), STREAM_STREAMCLOSED);
    EXPECT_EQ(marked.Skip(1, &got), STREAM_STREAMCLOSED);
    EXPECT_EQ(marked.Available(&got), STREAM_STREAMCLOSED);
    EXPECT_EQ(marked.Peek(&byte), STREAM_STREAMCLOSED);
    EXPECT_EQ(marked.Mark(), STREAM_STREAMCLOSED);
    EXPECT_FALSE(marked.IsAtEnd());
    EXPECT_EQ(marked.GetPosition(&got), 0);
    EXPECT_EQ(got, 5);

    CByteArrayInputStream taken(&five, 1, 2);
    std::unique_ptr<CByteArray> array(taken.TakeArray());
    EXPECT_EQ(array->GetLength(), 5);
    EXPECT_EQ(taken.ReadByte(&byte), STREAM_STREAMCLOSED);
}

TEST(MarkedInputStreamTest, ResetReplaysWhatWasRead)
{
    CSourceStream source("abcdef");
    CMarkedInputStream in(&source);
    EXPECT_EQ(in.Mark(), 0);
    EXPECT_EQ(ReadBytes(in, 3), "abc");
    long length = 0;
    EXPECT_EQ(in.GetMarkedLength(&length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Marked(in), "abc");
    EXPECT_EQ(in.Reset(), 0);
    EXPECT_EQ(ReadBytes(in, 1), "a");
    long position = 0;
    EXPECT_EQ(in.GetPosition(&position), 0);
    EXPECT_EQ(position, 1);
    long available = 0;
    EXPECT_EQ(in.Available(&available), 0);
    EXPECT_EQ(available, 5);

    // Mark, read 4, Reset: a bulk read gives the 4 replayed bytes, then new ones.
    CSourceStream ten("0123456789");
    CMarkedInputStream bulk(&ten);
    bulk.Mark();
    EXPECT_EQ(ReadBytes(bulk, 4), "0123");
    bulk.Reset();
    unsigned char buffer[6];
    long got = 0;
    EXPECT_EQ(bulk.Read(buffer, 6, &got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "012345");
}

TEST(MarkedInputStreamTest, DropMarkKeepsThePendingBytes)
{
    CSourceStream source("0123456789abc");
    CMarkedInputStream in(&source);
    in.Mark();
    EXPECT_EQ(ReadBytes(in, 10), "0123456789");
    in.Reset();
    EXPECT_EQ(ReadBytes(in, 4), "0123");
    in.Mark();
    in.DropMark();
    EXPECT_EQ(ReadBytes(in, 1), "4");

    // A mark set while bytes are pending covers only what is delivered after it.
    in.Mark();
    EXPECT_EQ(ReadBytes(in, 2), "56");
    EXPECT_EQ(Marked(in), "56");
    in.Reset();
    EXPECT_EQ(ReadBytes(in, 8), "56789abc");
}

TEST(MarkedInputStreamTest, EndAndSkipAndPeekOverAPlainStream)
{
    CSourceStream source("xy");
    CMarkedInputStream in(&source);
    long byte = 0;
    // Peek works over a stream that cannot peek, and moves nothing.
    EXPECT_EQ(in.Peek(&byte), 0);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(in.Peek(&byte), 0);
    EXPECT_EQ(byte, 'x');
    long position = 0;
    in.GetPosition(&position);
    EXPECT_EQ(position, 0);
    in.Mark();
    long skipped = 0;
    // Only what was there counts as skipped.
    EXPECT_EQ(in.Skip(5, &skipped), 0);
    EXPECT_EQ(skipped, 2);
    EXPECT_EQ(ReadBytes(in, 1), "");
    long length = 0;
    in.GetMarkedLength(&length);
    EXPECT_EQ(length, 2);
    EXPECT_TRUE(in.IsAtEnd());
    in.Reset();
    EXPECT_FALSE(in.IsAtEnd());
    EXPECT_EQ(in.Skip(1, &skipped), 0);
    EXPECT_EQ(ReadBytes(in, 2), "y");
}

TEST(BufferedInputStreamTest, LargeReadsBypassTheBuffer)
{
    CSourceStream source(std::string(200, 'b') + "tail");
    CBufferedInputStream in(16, &source);
    unsigned char buffer[100];
    long got = 0;
    EXPECT_EQ(in.Read(buffer, 100, &got), 0);
    EXPECT_EQ(got, 100);
    EXPECT_EQ(source.m_Reads, (std::vector<long>{100}));

    long byte = 0, before = 0, after = 0;
    in.GetPosition(&before);
    EXPECT_EQ(in.Peek(&byte), 0);
    EXPECT_EQ(byte, 'b');
    in.GetPosition(&after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(source.m_Reads.back(), 16);
    long available = 0;
    in.Available(&available);
    EXPECT_EQ(available, 104);

    long skipped = 0;
    EXPECT_EQ(in.Skip(99, &skipped), 0);
    EXPECT_EQ(skipped, 99);
    EXPECT_EQ(in.Read(buffer, 10, &got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "btail");
    EXPECT_TRUE(in.IsAtEnd());
}

TEST(BufferedInputStreamTest, SocketErrorsKeepWhatCame)
{
    CSourceStream socket("abcdefgh", 5, SOCKET_CANNOTREAD);
    CBufferedInputStream in(4, &socket);
    unsigned char buffer[8];
    long got = 0;
    EXPECT_EQ(in.Read(buffer, 8, &got), SOCKET_CANNOTREAD);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "abcde");

    CSourceStream failing("abcdefgh", 0, SYSTEM_MEMORYLOW);
    CBufferedInputStream other(4, &failing);
    EXPECT_EQ(other.Read(buffer, 2, &got), SYSTEM_MEMORYLOW);
}

}  // namespace
