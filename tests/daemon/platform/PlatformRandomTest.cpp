/*
 * Checks that random byte buffers differ and reach both ends of the byte range without disturbing
 * rand(), and that the seeded generator starts over only on a nonzero seed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>

#include "PlatformRandom.h"

namespace {

TEST(PlatformRandomTest, BytesCoverTheWholeRangeAndDiffer)
{
    const size_t n = 4096;
    std::unique_ptr<unsigned char[]> first(CPlatformRandom::GetBytes(n));
    std::unique_ptr<unsigned char[]> second(CPlatformRandom::GetBytes(n));
    ASSERT_TRUE(first && second);
    EXPECT_NE(memcmp(first.get(), second.get(), n), 0);
    std::set<unsigned char> seen(first.get(), first.get() + n);
    seen.insert(second.get(), second.get() + n);
    // 8192 draws miss a given value with probability about 1e-14.
    EXPECT_TRUE(seen.count(255));
    EXPECT_TRUE(seen.count(0));
}

TEST(PlatformRandomTest, BytesLeaveTheLibraryGeneratorAlone)
{
    srand(42);
    int expected = rand();
    // The same seed is set again, so a rand() or srand() call inside GetBytes would shift the next
    // value.
    srand(42);
    delete[] CPlatformRandom::GetBytes(16);
    EXPECT_EQ(rand(), expected);
}

TEST(PlatformRandomTest, RandReseedsOnlyWithASeed)
{
    int a = CPlatformRandom::Rand(7);
    int b = CPlatformRandom::Rand(0);
    // Seed 7 restarts the sequence, so the following call with 0 must repeat b.
    EXPECT_EQ(CPlatformRandom::Rand(7), a);
    EXPECT_EQ(CPlatformRandom::Rand(0), b);
    EXPECT_NE(CPlatformRandom::GetSeed(), 0u);
}

}  // namespace
