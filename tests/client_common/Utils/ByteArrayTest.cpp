#include "ByteArray.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ByteArrayVector.h"
#include "ChildProcess.h"
#include "HandleGrowthBudget.h"
#include "StringPtr.h"

namespace {

std::vector<unsigned char> BytesOf(const CByteArray& array)
{
    const unsigned char* data = array.GetData();
    return data ? std::vector<unsigned char>(data, data + array.GetLength()) : std::vector<unsigned char>();
}

std::vector<unsigned char> BytesOf(const char* text)
{
    return std::vector<unsigned char>(text, text + strlen(text));
}

CByteArray* NewArray(const char* text)
{
    CByteArray* array = new CByteArray();
    array->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
    return array;
}

// A view on "cdef" inside the buffer "abcdefgh": a byte read or written
// outside the view shows in the neighbours.
class ByteArrayViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_Whole.reset(NewArray("abcdefgh"));
        ASSERT_EQ(m_View.AssignRange(*m_Whole, 2, 4), 0);
    }
    std::unique_ptr<CByteArray> m_Whole;
    CByteArray m_View;
};

TEST(ByteArrayTest, NewArraysAreEmptyWithOrWithoutBuffer)
{
    CByteArray plain, sized(0L);
    CByteArray overEmptyHandle(new CMGHandle<unsigned char>(), -1);
    CByteArray copiedNothing(nullptr, 5, true);
    for (const CByteArray* array : {&plain, &sized, &overEmptyHandle, &copiedNothing}) {
        EXPECT_EQ(array->GetLength(), 0);
        EXPECT_TRUE(array->IsEmpty());
        EXPECT_EQ(array->GetAt(0), 0);
    }
    CByteArray zeroed(4L);
    EXPECT_EQ(BytesOf(zeroed), std::vector<unsigned char>(4, 0));
}

TEST(ByteArrayTest, CopiesShareUntilOneIsWritten)
{
    unsigned char source[] = {1, 2, 3};
    CByteArray a(source, 3, true);
    source[0] = 9;
    CByteArray b(a);
    EXPECT_EQ(a.GetData(), b.GetData());

    EXPECT_EQ(b.SetAt(0, 7), 1);
    EXPECT_EQ(BytesOf(a), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(BytesOf(b), (std::vector<unsigned char>{7, 2, 3}));

    // Held once, an array is written in place.
    const unsigned char* before = b.GetData();
    b.SetAt(1, 8);
    EXPECT_EQ(b.GetData(), before);

    unsigned char* adopted = new unsigned char[2]{5, 6};
    CByteArray owner(adopted, 2, false);
    EXPECT_EQ(owner.GetData(), adopted);
}

TEST_F(ByteArrayViewTest, WritingAViewKeepsItsLengthAndTheOtherHolder)
{
    CByteArray shared(m_View);
    EXPECT_EQ(shared.SetAt(0, 'X'), 'c');
    EXPECT_EQ(BytesOf(shared), BytesOf("Xdef"));
    EXPECT_EQ(BytesOf(m_View), BytesOf("cdef"));
    EXPECT_EQ(BytesOf(*m_Whole), BytesOf("abcdefgh"));

    // Once the view holds the buffer alone it still covers only its bytes.
    CByteArray tail;
    ASSERT_EQ(tail.AssignRange(*m_Whole, 5, 3), 0);
    m_Whole.reset();
    shared.Clear();
    ASSERT_EQ(tail.Trim(2), 0);
    tail.SetAt(0, 'Y');
    EXPECT_EQ(BytesOf(tail), BytesOf("Yg"));
    m_View.XorWithKey(reinterpret_cast<const unsigned char*>(" "), 1);
    EXPECT_EQ(BytesOf(m_View), BytesOf("CDEF"));
}

TEST_F(ByteArrayViewTest, RangesOutsideTheArrayAreRefused)
{
    const long kHuge = INT32_MAX;
    for (long index : {-1L, 4L, 5L, -kHuge, kHuge}) {
        EXPECT_EQ(m_View.GetAt(index), 0) << index;
        EXPECT_EQ(m_View.SetAt(index, 'Z'), 255) << index;
    }
    const unsigned char* probe = reinterpret_cast<const unsigned char*>("cdefgh");
    EXPECT_TRUE(m_View.Equals(probe, 0, 4));
    EXPECT_TRUE(m_View.Equals(probe + 2, 2, 2));
    EXPECT_TRUE(m_View.Equals(nullptr, 4, 0));

    struct Range {
        long start, length;
    } bad[] = {{-1, 1}, {0, 5}, {4, 1}, {5, 0}, {2, -1}, {1, kHuge}, {kHuge, kHuge}};
    for (const Range& range : bad) {
        EXPECT_FALSE(m_View.Equals(probe, range.start, range.length)) << range.start << "," << range.length;
        CByteArray sub;
        EXPECT_EQ(sub.AssignRange(m_View, range.start, range.length), SYSTEM_INDEXOUTOFRANGE);
        EXPECT_EQ(sub.GetLength(), 0);
        CByteArray scratch(m_View);
        EXPECT_EQ(scratch.MoveBytes(range.start, 0, 1) == 0, range.start >= 0 && range.start <= 4);
    }
    EXPECT_EQ(m_View.MoveBytes(0, 5, 1), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(m_View.MoveBytes(0, 1, -1), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(m_View.Trim(5), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(m_View.GetLength(), 4);
    // The buffer around the view never changed.
    EXPECT_EQ(BytesOf(*m_Whole), BytesOf("abcdefgh"));

    CByteArray sub;
    ASSERT_EQ(sub.AssignRange(m_View, 1, 2), 0);
    EXPECT_EQ(BytesOf(sub), BytesOf("de"));
    ASSERT_EQ(sub.AssignRange(sub, 1, 1), 0);
    EXPECT_EQ(BytesOf(sub), BytesOf("e"));
}

TEST(ByteArrayTest, MoveBytesMovesAndZeroesWhatItLeft)
{
    struct Case {
        long destination, source, n;
    } cases[] = {{0, 2, 3}, {2, 0, 3}, {1, 5, 9}, {5, 1, 9}, {0, 4, 2}, {4, 0, 2}, {3, 3, 2}, {6, 0, 0}};
    for (const Case& c : cases) {
        std::vector<unsigned char> model = BytesOf("012345");
        long n = std::min({c.n, 6 - c.source, 6 - c.destination});
        if (c.destination != c.source) {
            std::vector<unsigned char> moved(model.begin() + c.source, model.begin() + c.source + n);
            for (long i = 0; i < n; ++i)
                model[c.source + i] = 0;
            std::copy(moved.begin(), moved.end(), model.begin() + c.destination);
        }
        std::unique_ptr<CByteArray> array(NewArray("012345"));
        CByteArray other(*array);
        EXPECT_EQ(array->MoveBytes(c.destination, c.source, c.n), 0);
        EXPECT_EQ(BytesOf(*array), model) << c.destination << "," << c.source << "," << c.n;
        EXPECT_EQ(BytesOf(other), BytesOf("012345"));
    }
}

TEST(ByteArrayTest, TrimAndSetSize)
{
    std::unique_ptr<CByteArray> array(NewArray("abcdef"));
    EXPECT_EQ(array->Trim(6), 0);
    EXPECT_EQ(array->GetLength(), 6);
    EXPECT_EQ(array->Trim(0), 0);
    EXPECT_EQ(array->GetData(), nullptr);

    CByteArray none;
    EXPECT_FALSE(none.SetSize(0, false));
    EXPECT_FALSE(none.SetSize(-1, false));
    EXPECT_TRUE(none.SetSize(3, false));
    EXPECT_EQ(none.GetLength(), 3);

    array.reset(NewArray("abcdef"));
    CByteArray shared(*array);
    // Growth keeps the bytes; the added ones are left as they come.
    ASSERT_TRUE(shared.SetSize(8, false));
    EXPECT_EQ(shared.GetLength(), 8);
    EXPECT_TRUE(shared.Equals(BytesOf("abcdef").data(), 0, 6));
    ASSERT_TRUE(shared.SetSize(2, false));
    EXPECT_EQ(BytesOf(shared), BytesOf("ab"));
    ASSERT_TRUE(shared.SetSize(4, false));
    EXPECT_EQ(shared.GetLength(), 4);
    EXPECT_TRUE(shared.Equals(BytesOf("ab").data(), 0, 2));
    ASSERT_TRUE(shared.SetSize(3, true));
    EXPECT_EQ(BytesOf(shared), std::vector<unsigned char>(3, 0));
    EXPECT_EQ(BytesOf(*array), BytesOf("abcdef"));
}

// Growth is asked for by sizes from the network: memory that is not there
// is answered with false, never thrown, and the bytes stay as they were.
TEST(ByteArrayTest, GrowthWithoutMemoryIsRefusedAndKeepsTheBytes)
{
    std::unique_ptr<CByteArray> array(NewArray("abc"));
    CByteArray shared(*array);
    CByteArray none;
    {
        CHandleGrowthBudget budget(4);
        EXPECT_FALSE(shared.SetSize(1 << 20, false));
        EXPECT_FALSE(none.SetSize(16, true));
        EXPECT_TRUE(shared.SetSize(4, false));
        EXPECT_EQ(budget.Largest(), size_t(1) << 20);
    }
    EXPECT_TRUE(shared.Equals(BytesOf("abc").data(), 0, 3));
    EXPECT_EQ(none.GetLength(), 0);
    EXPECT_EQ(BytesOf(*array), BytesOf("abc"));
}

TEST(ByteArrayTest, NegativeLengthsEndTheProcess)
{
    EXPECT_NE(ExitStatusOf([] { CByteArray array(-1L); }), 0);
    EXPECT_NE(ExitStatusOf([] { CByteArray array(nullptr, -2, true); }), 0);
    EXPECT_NE(ExitStatusOf([] {
                  CByteArray array(3L);
                  array.Trim(-1);
              }),
              0);
}

TEST(ByteArrayTest, ToInteger)
{
    struct Case {
        std::vector<unsigned char> bytes;
        long value;
    } cases[] = {
        {{'1', '2', 0, 'x'}, 12}, {{'1', 'x'}, -1}, {{'0', '7'}, 7},           {{}, 0},
        {BytesOf("2147483647"), 2147483647},        {BytesOf("2147483648"), -1}, {{'-', '1'}, -1},
    };
    for (const Case& c : cases) {
        CByteArray array;
        array.ReplaceAndCopyBytes(c.bytes.data(), static_cast<long>(c.bytes.size()));
        EXPECT_EQ(array.ToInteger(), c.value);
    }
}

TEST(ByteArrayTest, MultiByteIntegers)
{
    struct Case {
        uint32_t value;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {0x3FFF, {0xFF, 0x7F}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        long used = 0;
        std::unique_ptr<unsigned char[]> bytes(CByteArray::EncodeMultiByteInteger(c.value, used));
        EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + used), c.bytes) << c.value;
    }
}

TEST(ByteArrayTest, HexTextXorAndCopyOut)
{
    std::unique_ptr<CByteArray> bytes(CByteArray::FromHexText("a0ff", 4));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(BytesOf(*bytes), (std::vector<unsigned char>{0xA0, 0xFF}));
    for (const char* bad : {"a0f", "g0", "0 "})
        EXPECT_EQ(CByteArray::FromHexText(bad, static_cast<long>(strlen(bad))), nullptr) << bad;
    EXPECT_EQ(CByteArray::FromHexText(nullptr, 2), nullptr);
    std::unique_ptr<CByteArray> none(CByteArray::FromHexText("", 0));
    EXPECT_TRUE(none->IsEmpty());

    const unsigned char key[] = {0x01, 0x10};
    bytes->XorWithKey(key, 2);
    bytes->XorWithKey(key, 0);
    EXPECT_EQ(BytesOf(*bytes), (std::vector<unsigned char>{0xA1, 0xEF}));

    unsigned char* copy = nullptr;
    long size = -1;
    EXPECT_EQ(bytes->CopyOut(copy, size), 0);
    EXPECT_EQ(std::vector<unsigned char>(copy, copy + size), BytesOf(*bytes));
    delete[] copy;
    EXPECT_EQ(none->CopyOut(copy, size), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ByteArrayTest, StringsAndByteArrays)
{
    const unsigned char withNul[] = {'a', 0, 'b'};
    CByteArray array;
    array.ReplaceAndCopyBytes(withNul, 3);
    std::unique_ptr<CMGString<char>> text(array.ToString());
    EXPECT_TRUE(text->Equals("a"));
    std::unique_ptr<CMGString<char>> nothing(CMGString<char>::FromByteArray(nullptr));
    EXPECT_TRUE(nothing->IsNull());

    CMGString<char> abc("abc");
    std::unique_ptr<CByteArray> bytes(abc.ToByteArray());
    EXPECT_EQ(BytesOf(*bytes), BytesOf("abc"));
    bytes.reset(CMGString<char>().ToByteArray());
    EXPECT_TRUE(bytes->IsEmpty());

    CByteArray whole(&abc, -1);
    EXPECT_EQ(BytesOf(whole), (std::vector<unsigned char>{'a', 'b', 'c', 0}));
    CByteArray firstTwo(&abc, 2);
    EXPECT_EQ(BytesOf(firstTwo), BytesOf("ab"));
    CByteArray cut(&abc, 10);
    EXPECT_EQ(cut.GetLength(), 4);
    firstTwo.SetAt(0, 'x');
    EXPECT_TRUE(abc.Equals("abc"));
}

class ByteArrayVectorTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_First.Add(NewArray("abc"));
        m_First.Add(NewArray("defg"));
    }
    std::vector<std::string> Pieces(const CByteArrayVector& vector)
    {
        std::vector<std::string> pieces;
        for (uint32_t i = 0; i < vector.GetCount(); ++i) {
            CByteArray* array = nullptr;
            vector.GetAt(i, array);
            std::vector<unsigned char> bytes = BytesOf(*array);
            pieces.emplace_back(bytes.begin(), bytes.end());
        }
        return pieces;
    }
    CByteArrayVector m_First, m_Second;
};

TEST_F(ByteArrayVectorTest, SplitInsideAnArray)
{
    m_First.SplitAt(5, m_Second);
    EXPECT_EQ(Pieces(m_First), (std::vector<std::string>{"abc", "de"}));
    EXPECT_EQ(Pieces(m_Second), (std::vector<std::string>{"fg"}));
    // The split shares the buffer: writing one half leaves the other alone.
    CByteArray* tail = nullptr;
    m_Second.GetAt(0, tail);
    tail->SetAt(0, 'F');
    EXPECT_EQ(Pieces(m_First), (std::vector<std::string>{"abc", "de"}));
}

TEST_F(ByteArrayVectorTest, SplitAtABoundaryAndOutside)
{
    m_First.SplitAt(3, m_Second);
    EXPECT_EQ(Pieces(m_First), (std::vector<std::string>{"abc", ""}));
    EXPECT_EQ(Pieces(m_Second), (std::vector<std::string>{"defg"}));

    CByteArrayVector rest;
    m_Second.SplitAt(100, rest);
    EXPECT_EQ(rest.GetCount(), 0u);
    m_Second.SplitAt(-1, rest);
    EXPECT_EQ(m_Second.GetCount(), 0u);
    EXPECT_EQ(Pieces(rest), (std::vector<std::string>{"defg"}));
}

TEST_F(ByteArrayVectorTest, SizesInsertsAndDeletes)
{
    EXPECT_EQ(m_First.GetTotalSize(-1), 7);
    EXPECT_EQ(m_First.GetTotalSize(1), 3);
    EXPECT_EQ(m_First.GetTotalSize(9), 7);
    EXPECT_EQ(m_First.GetTotalSize(0), 0);
    EXPECT_EQ(m_First.GetTotalSize(-2), 0);
    EXPECT_EQ(m_Second.GetTotalSize(-1), 0);

    std::unique_ptr<CByteArray> refused(NewArray("x"));
    EXPECT_EQ(m_First.InsertAt(refused.get(), 3), 0);
    EXPECT_EQ(m_First.Insert(NewArray("x"), 0), 1);
    EXPECT_EQ(Pieces(m_First), (std::vector<std::string>{"x", "abc", "defg"}));
    CByteArray* out = nullptr;
    EXPECT_EQ(m_First.GetAt(3, out), SYSTEM_INDEXOUTOFRANGE);

    m_First.DeleteAllFromEnd();
    EXPECT_EQ(m_First.GetCount(), 0u);
}

}  // namespace
