// The constant-time helpers against plain C++ operators over the values
// where word arithmetic tends to go wrong.
#include "common/ct.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint32_t kEdges[] = {0u,          1u,          2u,          0x7FFFFFFEu, 0x7FFFFFFFu,
                           0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u};

TEST(ConstantTimeTest, ComparisonsMatchOperators)
{
    for (uint32_t x : kEdges) {
        EXPECT_EQ(ct_eq0(x), x == 0 ? 1u : 0u) << x;
        EXPECT_EQ(ct_neq0(x), x != 0 ? 1u : 0u) << x;
        for (uint32_t y : kEdges) {
            EXPECT_EQ(ct_eq(x, y), x == y ? 1u : 0u) << x << " " << y;
            EXPECT_EQ(ct_neq(x, y), x != y ? 1u : 0u) << x << " " << y;
            EXPECT_EQ(ct_gt(x, y), x > y ? 1u : 0u) << x << " " << y;
            EXPECT_EQ(ct_ge(x, y), x >= y ? 1u : 0u) << x << " " << y;
            EXPECT_EQ(ct_lt(x, y), x < y ? 1u : 0u) << x << " " << y;
            EXPECT_EQ(ct_le(x, y), x <= y ? 1u : 0u) << x << " " << y;
            EXPECT_EQ(ct_mux(1, x, y), x);
            EXPECT_EQ(ct_mux(0, x, y), y);
        }
    }
}

TEST(ConstantTimeTest, TableReadAndConditionalMoves)
{
    const uint32_t table[] = {10, 20, 30, 40};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(ct_table_read(table, 4, i), table[i]);
    EXPECT_EQ(ct_table_read(table, 4, 4), 0u);
    EXPECT_EQ(ct_table_read(table, 4, 0xFFFFFFFFu), 0u);

    // Two words of entries three words apart: the third word of an entry is
    // never read into the result, and an index past the end reads zeros.
    const uint32_t entries[] = {1, 2, 99, 3, 4, 99, 5, 6, 99};
    for (uint32_t i = 0; i < 4; i++) {
        uint32_t out[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
        ct_table_read_words(entries, 3, 3, 2, i, out);
        EXPECT_EQ(out[0], i < 3 ? 2 * i + 1 : 0u) << i;
        EXPECT_EQ(out[1], i < 3 ? 2 * i + 2 : 0u) << i;
    }

    unsigned char a[6] = {1, 2, 3, 4, 5, 6};
    unsigned char b[6] = {1, 2, 3, 4, 5, 7};
    EXPECT_EQ(ct_memeq(a, a, sizeof(a)), 1u);
    EXPECT_EQ(ct_memeq(a, b, sizeof(a)), 0u);
    EXPECT_EQ(ct_memeq(a, b, 0), 1u);

    unsigned char d[6] = {};
    ct_cond_copy(0, d, a, sizeof(d));
    EXPECT_EQ(ct_memeq(d, "\0\0\0\0\0\0", sizeof(d)), 1u);
    ct_cond_copy(1, d, a, sizeof(d));
    EXPECT_EQ(std::memcmp(d, a, sizeof(d)), 0);

    uint32_t x[2] = {1, 2}, y[2] = {3, 4};
    ct_cond_swap(0, x, y, 2);
    EXPECT_EQ(x[0], 1u);
    ct_cond_swap(1, x, y, 2);
    EXPECT_EQ(x[0], 3u);
    EXPECT_EQ(x[1], 4u);
    EXPECT_EQ(y[0], 1u);
    EXPECT_EQ(y[1], 2u);
}

}  // namespace
