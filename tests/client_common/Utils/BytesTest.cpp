#include "Bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string.h>

namespace {

const unsigned char kKey[] = {0x00, 0x11, 0x22, 0x33, 0xFE};

bool Holds(const CBytes& bytes, const unsigned char* expected, long size)
{
    return bytes.GetSize() == size && bytes.GetData() != nullptr && memcmp(bytes.GetData(), expected, size) == 0;
}

TEST(BytesTest, EmptyCopiesAsEmptyWithoutArray)
{
    CBytes empty;
    CBytes copy(empty);
    EXPECT_EQ(copy.GetData(), nullptr);
    EXPECT_EQ(copy.GetSize(), 0);
    EXPECT_EQ(copy.Copy(), nullptr);
}

TEST(BytesTest, CopiesAreDeep)
{
    unsigned char source[sizeof kKey];
    memcpy(source, kKey, sizeof kKey);
    CBytes bytes(source, sizeof source);
    source[0] = 0x99;
    ASSERT_TRUE(Holds(bytes, kKey, sizeof kKey));

    CBytes copy(bytes);
    EXPECT_NE(copy.GetData(), bytes.GetData());
    EXPECT_TRUE(Holds(copy, kKey, sizeof kKey));

    CBytes assigned;
    assigned = bytes;
    bytes.GetData()[1] = 0x77;
    EXPECT_TRUE(Holds(assigned, kKey, sizeof kKey));
    EXPECT_TRUE(Holds(copy, kKey, sizeof kKey));

    assigned = assigned;
    EXPECT_TRUE(Holds(assigned, kKey, sizeof kKey));

    unsigned char* handedOut = copy.Copy();
    EXPECT_NE(handedOut, copy.GetData());
    EXPECT_EQ(memcmp(handedOut, kKey, sizeof kKey), 0);
    delete[] handedOut;
}

TEST(BytesTest, SetOfZeroBytesKeepsAnEmptyArrayUntilCleared)
{
    CBytes bytes(kKey, sizeof kKey);
    bytes.Set(0, kKey);
    EXPECT_EQ(bytes.GetSize(), 0);
    EXPECT_NE(bytes.GetData(), nullptr);
    bytes.Clear();
    EXPECT_EQ(bytes.GetData(), nullptr);
    EXPECT_EQ(bytes.GetSize(), 0);

    CBytes zeroLength(kKey, 0);
    EXPECT_NE(zeroLength.GetData(), nullptr);
}

TEST(BytesTest, SetFromItsOwnBytesReadsThemBeforeFreeing)
{
    CBytes bytes(kKey, sizeof kKey);
    bytes.Set(3, bytes.GetData() + 2);
    const unsigned char tail[] = {0x22, 0x33, 0xFE};
    EXPECT_TRUE(Holds(bytes, tail, sizeof tail));
}

TEST(BytesTest, AdoptAndDetachHandOverOwnership)
{
    CBytes bytes(kKey, sizeof kKey);
    unsigned char* array = new unsigned char[2]{0xAB, 0xCD};
    bytes.Adopt(2, array);  // the old array is freed (the leak check proves it)
    EXPECT_EQ(bytes.GetData(), array);
    EXPECT_EQ(bytes.GetSize(), 2);

    bytes.Adopt(2, array);  // adopting its own array again must not free it
    EXPECT_EQ(bytes.GetData()[1], 0xCD);

    {
        CBytes owner;
        owner.Adopt(2, bytes.Detach());
        EXPECT_EQ(bytes.GetData(), nullptr);
        EXPECT_EQ(bytes.GetSize(), 2);
        EXPECT_EQ(bytes.Copy(), nullptr);
        EXPECT_EQ(owner.GetData(), array);
    }  // owner frees the array; bytes must not free it again

    CBytes source(kKey, sizeof kKey);
    long size = source.GetSize();
    unsigned char* detached = source.Detach();
    EXPECT_EQ(memcmp(detached, kKey, size), 0);
    delete[] detached;
}

TEST(BytesTest, RefusesImpossibleSizesAndKeepsItsBytes)
{
    CBytes bytes(kKey, sizeof kKey);
    EXPECT_THROW(bytes.Set(-1, kKey), std::length_error);
    EXPECT_THROW(bytes.Set(sizeof kKey, nullptr), std::invalid_argument);
    EXPECT_THROW(bytes.Adopt(-5, nullptr), std::length_error);
    EXPECT_TRUE(Holds(bytes, kKey, sizeof kKey));
    EXPECT_THROW(CBytes(nullptr, 4), std::invalid_argument);
    if (sizeof(long) > 4) {
        // Not a constant: with a 32-bit long the sum would not compile clean.
        long largest = INT32_MAX;
        EXPECT_THROW(bytes.Set(largest + 1, kKey), std::length_error);
    }
}

}  // namespace
