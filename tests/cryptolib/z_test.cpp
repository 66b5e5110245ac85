// Integer layer: fixed cases that run on every target, including 32-bit ARM.
// Expected values were computed with Python's integers.
#include <gtest/gtest.h>

#include <string.h>

#include "CryptoTestContext.h"

#include <functional>
#include "z/z.h"
#include "z/z_core.h"
#include "z_words.h"

namespace {

// Suites that allocate run on the counting allocator: every block must come
// back cleared, and nothing may be left live.
class ZSmall : public CryptoContextTest {};
class ZDivide : public CryptoContextTest {};
class ZGcd : public CryptoContextTest {};
class ZMultiply : public CryptoContextTest {};

TEST(ZOctets, OctetToWordsSkipsLeadingZerosAndChecksRoom)
{
    const uint8_t small[] = {0x00, 0x00, 0x01, 0x02};
    uint32_t w[2] = {0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(0u, octet2wxword(sizeof small, small, 1, w));
    EXPECT_EQ(0x00000102u, w[0]);
    EXPECT_EQ(0xDEADBEEFu, w[1]);

    const uint8_t five[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(0xE12Au, octet2wxword(sizeof five, five, 1, w));
    EXPECT_EQ(0x00000102u, w[0]) << "nothing written on failure";
    EXPECT_EQ(0u, octet2wxword(sizeof five, five, 2, w));
    EXPECT_EQ(0x02030405u, w[0]);
    EXPECT_EQ(0x01u, w[1]);

    const uint8_t zeros[] = {0, 0, 0};
    EXPECT_EQ(0u, octet2wxword(sizeof zeros, zeros, 2, w));
    EXPECT_EQ(0u, w[0] | w[1]);
    EXPECT_EQ(0u, octet2wxword(0, nullptr, 2, w));
}

TEST(ZOctets, WordsToOctetsPadsTruncatesAndWritesZero)
{
    const uint32_t v = 0x0102;
    uint8_t out[6];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(2u, wxword2octet(0, 1, &v, 4, out));
    EXPECT_EQ(0x01, out[0]);
    EXPECT_EQ(0x02, out[1]);
    EXPECT_EQ(0xAA, out[2]);

    EXPECT_EQ(4u, wxword2octet(1, 1, &v, 4, out));
    const uint8_t padded[] = {0, 0, 1, 2};
    EXPECT_EQ(0, memcmp(out, padded, 4));

    const uint32_t zero[2] = {0, 0};
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(1u, wxword2octet(0, 2, zero, 4, out));
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0u, wxword2octet(0, 2, zero, 0, out)) << "no room, nothing written";
    EXPECT_EQ(3u, wxword2octet(1, 0, zero, 3, out));

    // A short capacity keeps the most significant octets.
    const uint32_t wide[2] = {0x05060708, 0x01020304};
    EXPECT_EQ(3u, wxword2octet(0, 2, wide, 3, out));
    const uint8_t top3[] = {1, 2, 3};
    EXPECT_EQ(0, memcmp(out, top3, 3));
}

TEST(ZOctets, RoundTripOfEveryLength)
{
    for (uint32_t len = 1; len <= 40; ++len) {
        uint8_t in[40], out[40];
        for (uint32_t i = 0; i < len; ++i)
            in[i] = (uint8_t)(0x80 + 7 * i + len);
        Words w((len + 3) / 4);
        ASSERT_EQ(0u, octet2wxword(len, in, (uint32_t)w.size(), w.data()));
        ASSERT_EQ(len, wxword2octet(1, (uint32_t)w.size(), w.data(), len, out));
        EXPECT_EQ(0, memcmp(in, out, len)) << len;
        if (len % 4 != 0)
            continue;
        EXPECT_EQ(0xE12Au, octet2wxword(len, in, (uint32_t)w.size() - 1, w.data()));
    }
}

TEST(ZBits, BitLengthAndTopBits)
{
    uint32_t top = 1;
    const uint32_t zero[2] = {0, 0};
    EXPECT_EQ(0u, cmn_bitlengthGet(2, zero, &top));
    EXPECT_EQ(0u, top);
    const uint32_t w33[2] = {0, 1};
    EXPECT_EQ(33u, cmn_bitlengthGet(2, w33, &top));
    EXPECT_EQ(0x80000000u, top);
    const uint32_t mixed[3] = {0xFFFFFFFF, 0x80000001, 0x00000003};
    EXPECT_EQ(66u, cmn_bitlengthGet(3, mixed, &top));
    EXPECT_EQ(0xE0000000u, top);
    const uint32_t low = 0x00F0;
    EXPECT_EQ(8u, cmn_bitlengthGet(1, &low, &top));
    EXPECT_EQ(0xF0u, top) << "a value in word 0 stays unshifted";

    uint32_t w[2] = {0x12345678, 0xFFFF00FF};
    cmn_bitlengthSet(2, 41, w);
    EXPECT_EQ(0x1FFu, w[1]);
    EXPECT_EQ(0x12345678u, w[0]);
    cmn_bitlengthSet(2, 64, w);
    EXPECT_EQ(0x800001FFu, w[1]);
}

TEST(ZBits, Reversal)
{
    EXPECT_EQ(0x80000000u, cmn_wordReverse(1));
    EXPECT_EQ(0x1E6A2C48u, cmn_wordReverse(0x12345678));
    uint32_t w[3] = {1, 0x12345678, 0xF0000000};
    cmn_reverseBits(3, w);
    EXPECT_EQ(0x0000000Fu, w[0]);
    EXPECT_EQ(0x1E6A2C48u, w[1]);
    EXPECT_EQ(0x80000000u, w[2]);
    uint32_t two[2] = {1, 2};
    cmn_reverseBits(2, two);
    EXPECT_EQ(0x40000000u, two[0]);
    EXPECT_EQ(0x80000000u, two[1]);
}

TEST(ZBits, ShiftsIgnoreZeroAndWholeWordCounts)
{
    for (uint32_t bits : {0u, 32u, 33u, 100u}) {
        uint32_t w[2] = {0x89ABCDEF, 0x01234567};
        cmn_shiftLeft(2, bits, w);
        EXPECT_EQ(0x89ABCDEFu, w[0]);
        EXPECT_EQ(0x01234567u, w[1]);
        cmn_shiftRight(2, bits, w);
        EXPECT_EQ(0x89ABCDEFu, w[0]);
        EXPECT_EQ(0x01234567u, w[1]);
    }
    uint32_t w[2] = {0x89ABCDEF, 0x81234567};
    cmn_shiftLeft(2, 4, w);
    EXPECT_EQ(0x9ABCDEF0u, w[0]);
    EXPECT_EQ(0x12345678u, w[1]);
    cmn_shiftRight(2, 31, w);
    EXPECT_EQ(0x2468ACF1u, w[0]);
    EXPECT_EQ(0u, w[1]);
}

TEST_F(ZSmall, CompareIncrementNegate)
{
    const uint32_t a3[3] = {0, 0, 5};
    const uint32_t b2[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(1, husw_ZCompare(3, a3, 2, b2));
    EXPECT_EQ(-1, husw_ZCompare(2, b2, 3, a3));
    const uint32_t b3[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0};
    EXPECT_EQ(0, husw_ZCompare(2, b2, 3, b3));

    uint32_t ones[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(1u, z_inc(2, ones));
    EXPECT_EQ(0u, ones[0] | ones[1]);
    EXPECT_EQ(1u, z_dec(2, ones));
    EXPECT_EQ(0xFFFFFFFFu, ones[0] & ones[1]);
    EXPECT_EQ(1u, z_inc(0, ones));
    EXPECT_EQ(1u, z_dec(0, ones));
    uint32_t carry[2] = {0xFFFFFFFF, 7};
    EXPECT_EQ(0u, z_inc(2, carry));
    EXPECT_EQ(0u, carry[0]);
    EXPECT_EQ(8u, carry[1]);

    uint32_t n[2] = {1, 0};
    z_negate(2, n);
    EXPECT_EQ(0xFFFFFFFFu, n[0] & n[1]);

    const uint32_t x[2] = {0xFFFFFFFF, 1};
    const uint32_t y[2] = {0, 2};
    EXPECT_EQ(1, z_isOneLess(2, x, y));
    EXPECT_EQ(0, z_isOneLess(2, y, x));
    EXPECT_EQ(0, z_isOneLess(2, b2, n)) << "a + 1 overflowing the words";

    uint32_t u[3];
    z_setToUnity(3, u);
    EXPECT_EQ(1, z_isUnity(3, u));
    EXPECT_EQ(0, z_isZero(3, u));
    z_setToZero(3, u);
    EXPECT_EQ(1, z_isZero(3, u));
    EXPECT_EQ(1, z_isZero(0, u));
    EXPECT_EQ(0, z_isUnity(0, u));
}

TEST_F(ZSmall, ShortReductionAndInverse)
{
    const Words v = HexWords("10000000000000005");  // 2^64 + 5
    uint32_t out = 99;
    EXPECT_EQ(0u, z_reduceShort(3, v.data(), 7, &out, nullptr));
    EXPECT_EQ(0u, out);
    const Words v6 = HexWords("10000000000000006");
    EXPECT_EQ(0u, z_reduceShort(3, v6.data(), 7, &out, nullptr));
    EXPECT_EQ(1u, out);
    const Words big = HexWords("ffffffffffffffffffffffffffffffffffffffff");
    EXPECT_EQ(0u, z_reduceShort(5, big.data(), 65521, &out, nullptr));
    EXPECT_EQ(4103u, out);  // (2^160 - 1) mod 65521
    EXPECT_EQ(0u, z_reduceShort(5, big.data(), 65537, &out, nullptr));
    EXPECT_EQ(0u, out);  // 2^32 = 1 modulo 65537
    EXPECT_EQ(0xFB01u, z_reduceShort(5, big.data(), 0, &out, nullptr));

    EXPECT_EQ(0u, z_invertShort(3, 7, &out));
    EXPECT_EQ(5u, out);
    EXPECT_EQ(0u, z_invertShort(10, 7, &out));
    EXPECT_EQ(5u, out);
    EXPECT_EQ(0xFB02u, z_invertShort(6, 9, &out));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(0xFB02u, z_invertShort(14, 7, &out));
    EXPECT_EQ(0xFB02u, z_invertShort(1, 1, &out));
    EXPECT_EQ(0u, z_invertShort(2, 0xFFFFFFFB, &out));  // a prime above 2^31
    EXPECT_EQ(0x7FFFFFFEu, out);
}

TEST_F(ZSmall, InverseModuloPowerOfTwo)
{
    const uint32_t three[2] = {3, 0};
    uint32_t out[2];
    EXPECT_EQ(0u, z_inv2pow(three, 64, nullptr, out, ctx()));
    EXPECT_EQ(0xAAAAAAABu, out[0]);
    EXPECT_EQ(0xAAAAAAAAu, out[1]);
    EXPECT_EQ(0u, z_inv2pow(three, 40, nullptr, out, ctx()));
    EXPECT_EQ(0xAAAAAAABu, out[0]);
    EXPECT_EQ(0xAAu, out[1]);
    uint32_t scratch[5];
    EXPECT_EQ(0u, z_inv2pow(three, 5, scratch, out, ctx()));
    EXPECT_EQ(11u, out[0]);
    const uint32_t even[2] = {6, 1};
    out[0] = out[1] = 7;
    EXPECT_EQ(0xFB02u, z_inv2pow(even, 64, nullptr, out, ctx()));
    EXPECT_EQ(0u, out[0] | out[1]);
}

TEST_F(ZDivide, QuotientsAndStatuses)
{
    uint32_t q[2];
    const uint32_t twelve = 12, thirteen = 13, three = 3, four = 4, zero = 0;
    EXPECT_EQ(0u, z_divide(1, &twelve, 1, &four, 1, q, nullptr, ctx()));
    EXPECT_EQ(3u, q[0]);
    EXPECT_EQ(0xE11Eu, z_divide(1, &thirteen, 1, &four, 1, q, nullptr, ctx()));
    EXPECT_EQ(3u, q[0]);
    q[0] = 9;
    EXPECT_EQ(0xE11Eu, z_divide(1, &three, 1, &four, 1, q, nullptr, ctx()));
    EXPECT_EQ(0u, q[0]);
    q[0] = 9;
    EXPECT_EQ(0xFB01u, z_divide(1, &twelve, 1, &zero, 1, q, nullptr, ctx()));
    EXPECT_EQ(0u, q[0]);

    struct Case {
        const char* a;
        const char* b;
        const char* q;
        CryptoStatus status;
    } const cases[] = {
        {"3ce1d0a9b65ac758eeff7b7ad28f74ec45a7846943851eed16bf00ba56b4bd933da5a8824180a909cfe8f8ecefcc90c3952ebb843ebc736f84a",
         "e4b06ce60741c7a87ce42c8218072e8c35bf992d",
         "4427204e52db2221a58008a05a6c4647159c324c9859b810e766ec9d28663ca828dd5f4b3b2", 0},
        {"3ce1d0a9b65ac758eeff7b7ad28f74ec45a7846943851eed16bf00ba56b4bd933da5a8824180a909cfe8f8ecefcc90c3952ebb843ebc736f84f",
         "e4b06ce60741c7a87ce42c8218072e8c35bf992d",
         "4427204e52db2221a58008a05a6c4647159c324c9859b810e766ec9d28663ca828dd5f4b3b2", 0xE11E},
        {"fffffffffffffffffffffffeffffffff000000000000000000000001", "ffffffffffffffffffffffff",
         "ffffffffffffffffffffffffffffffff", 0},
    };
    for (const Case& c : cases) {
        Words a = HexWords(c.a), b = HexWords(c.b), expect = HexWords(c.q);
        Words quotient(a.size(), 0xAAAAAAAA);
        EXPECT_EQ(c.status, z_divide((uint32_t)a.size(), a.data(), (uint32_t)b.size(), b.data(),
                                     (uint32_t)quotient.size(), quotient.data(), nullptr,
                                     ctx()));
        EXPECT_EQ(c.q, WordsHex(quotient));
    }

    // The quotient must fit: floor((bits(a) - bits(b)) / 32) + 1 words.
    Words a = HexWords("100000000000000000");  // 2^68
    const uint32_t one = 1;
    EXPECT_EQ(0xE123u, z_divide(3, a.data(), 1, &one, 2, q, nullptr, ctx()));
}

TEST_F(ZGcd, ValuesAndCoprimality)
{
    const uint32_t twelve = 12, eighteen = 18, thirtyfive = 35;
    uint32_t g = 0;
    EXPECT_EQ(0u, z_gcd(1, &twelve, 1, &eighteen, 1, &g, nullptr, ctx()));
    EXPECT_EQ(6u, g);
    EXPECT_EQ(0xE123u, z_gcd(1, &twelve, 1, &eighteen, 0, nullptr, nullptr, ctx()));
    EXPECT_EQ(0u, z_gcd(1, &thirtyfive, 1, &eighteen, 0, nullptr, nullptr, ctx()));

    const Words p40 = HexWords("10000000000"), p33 = HexWords("200000000");
    Words gw(2);
    EXPECT_EQ(0u, z_gcd(2, p40.data(), 2, p33.data(), 2, gw.data(), nullptr, ctx()));
    EXPECT_EQ("200000000", WordsHex(gw));
    EXPECT_EQ(0xE123u, z_gcd(2, p40.data(), 2, p33.data(), 1, gw.data(), nullptr, ctx()))
        << "a gcd that does not fit answers the coprimality question";

    const Words a = HexWords("f83fa6751afdaed3fda709c0cb072f6991a3a106a230e63d034c8aff18adc1d549859248");
    const Words b = HexWords("e32dd799bf6e38e7d798dc2c3bc7df020ffe81c9e472e5a2786749e2f73b98");
    Words out(8, 0xFFFFFFFF);
    EXPECT_EQ(0u, z_gcd((uint32_t)a.size(), a.data(), (uint32_t)b.size(), b.data(), 8, out.data(),
                        nullptr, ctx()));
    EXPECT_EQ("6269e0d37f2a74de452e6b438", WordsHex(out));

    // A zero operand does not loop: gcd(a, 0) = a.
    const uint32_t zero[2] = {0, 0};
    EXPECT_EQ(0u, z_gcd(2, zero, 1, &twelve, 1, &g, nullptr, ctx()));
    EXPECT_EQ(12u, g);
    EXPECT_EQ(0u, z_gcd(1, &thirtyfive, 2, zero, 1, &g, nullptr, ctx()));
    EXPECT_EQ(35u, g);
    const uint32_t one = 1;
    EXPECT_EQ(0u, z_gcd(1, &one, 2, zero, 0, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE123u, z_gcd(2, zero, 2, zero, 0, nullptr, nullptr, ctx()));
}

// Every product routine, and both limb widths of the cores, on one table.
struct ProductCase {
    const char* a;
    const char* b;
    const char* product;
};
const ProductCase kProducts[] = {
    {"9e2feb89414c343c1027c4d1c386bbc4cd613e30d8f16adf91b7584a2265b1f5",
     "c9612e7696a6cecc1b78e510617311d8a3c2ce6f447ed4d57b",
     "7c6faccce6c6f4c093e91afa27ff6d4b575526cae6d8365e65df5fd0f208a56244aed92294acd66079ebea0042a7a7a53d4232241f18d159b7"},
    {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff",
     "fffffffffffffffffffffffffffffffe00000000000000000000000000000001"},
    {"9e2feb89414c343c1027c4d1c386bbc4cd613e30d8f16adf91b7584a2265b1f5",
     "9e2feb89414c343c1027c4d1c386bbc4cd613e30d8f16adf91b7584a2265b1f5",
     "61bf2fb5c1b551ee2e1cfcb50ed01ef3a02cb811143d7bf31b1247f57bfa2ff34528609a244cb1f923e0e0278a6e09cdc11a329df73c5aefc8087d4efb06b479"},
};

template <class L>
void CheckCores(const ProductCase& c)
{
    const uint32_t n = 8;
    Words a = HexWords(c.a, n), b = HexWords(c.b, n), out(2 * n);
    zcore::mul<L>(a.data(), b.data(), n / L::kWords, out.data());
    EXPECT_EQ(c.product, WordsHex(out));
    zcore::mulLow<L>(a.data(), b.data(), n / L::kWords, out.data());
    EXPECT_EQ(WordsHex(HexWords(c.product, 2 * n).data(), n), WordsHex(out.data(), n));
    if (a == b) {
        zcore::sqr<L>(a.data(), n / L::kWords, out.data());
        EXPECT_EQ(c.product, WordsHex(out));
    }
}

TEST_F(ZMultiply, EveryRoutineOnTheTable)
{
    for (const ProductCase& c : kProducts) {
        CheckCores<zcore::Limb32>(c);
        CheckCores<zcore::FastLimb>(c);
        const uint32_t n = 8;
        Words a = HexWords(c.a, n), b = HexWords(c.b, n), expect = HexWords(c.product, 2 * n);
        Words out(2 * n + 2, 0xAAAAAAAA);
        for (ZMultFn fn : {z_multUnrolled, z_multSameSize}) {
            fn(n, a.data(), b.data(), 2 * n, out.data());
            EXPECT_EQ(c.product, WordsHex(out.data(), 2 * n));
        }
        z_multSameSize(n, a.data(), b.data(), 2 * n + 2, out.data());
        EXPECT_EQ(c.product, WordsHex(out));
        z_multUnrolledHalf1(n, a.data(), b.data(), 0, out.data());
        EXPECT_EQ(WordsHex(expect.data(), n), WordsHex(out.data(), n));
        z_multiply(n, a.data(), n, b.data(), 11, out.data(), ctx());
        EXPECT_EQ(WordsHex(expect.data(), 11), WordsHex(out.data(), 11));
        // In place: the product overwrites its first operand.
        Words inPlace = a;
        inPlace.resize(2 * n);
        z_multiply(n, inPlace.data(), n, b.data(), 2 * n, inPlace.data(), ctx());
        EXPECT_EQ(c.product, WordsHex(inPlace));
        if (a == b) {
            for (ZSqrFn fn : {z_squareUnrolled, z_square}) {
                fn(n, a.data(), 2 * n, out.data());
                EXPECT_EQ(c.product, WordsHex(out.data(), 2 * n));
            }
            z_square(n, a.data(), 9, out.data());
            EXPECT_EQ(WordsHex(expect.data(), 9), WordsHex(out.data(), 9));
        }
    }
    EXPECT_EQ(&z_multUnrolled, iwx_z_multselect(4));
    EXPECT_EQ(&z_multSameSize, iwx_z_multselect(5));
    EXPECT_EQ(&z_squareUnrolled, iwx_z_sqrselect(4));
    EXPECT_EQ(&z_square, iwx_z_sqrselect(5));
}

TEST_F(ZMultiply, AddSubtractScale)
{
    const uint32_t a[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint32_t one = 1;
    uint32_t c[3];
    EXPECT_EQ(1u, z_add(3, a, 1, &one, c));
    EXPECT_EQ(0u, c[0] | c[1] | c[2]);
    EXPECT_EQ(1u, z_subtract(3, c, 1, &one, c));
    EXPECT_EQ(0xFFFFFFFFu, c[0] & c[1] & c[2]);
    uint32_t hi, lo;
    z_dmult(0xFFFFFFFF, 0xFFFFFFFF, &hi, &lo);
    EXPECT_EQ(0xFFFFFFFEu, hi);
    EXPECT_EQ(1u, lo);
    uint32_t acc[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(1u, z_scaleAccum(2, a, 0xFFFFFFFF, acc));
    // (2^96 - 1) + (2^64 - 1)(2^32 - 1) = 0x1_fffffffe_ffffffff_00000000
    EXPECT_EQ(0u, acc[0]);
    EXPECT_EQ(0xFFFFFFFFu, acc[1]);
    EXPECT_EQ(0xFFFFFFFEu, acc[2]);
}

}  // namespace

namespace {

// The integer operations that take memory from the context, with each
// allocation failing in turn: 0xF001 and nothing left behind.
class ZMemory : public CryptoContextTest {};

TEST_F(ZMemory, EveryAllocatingOperationFailsCleanly)
{
    Words a = HexWords("3ce1d0a9b65ac758eeff7b7ad28f74ec45a7846943851eed16bf00ba56b4bd933da5a8824180a909cfe8f8ecefcc90c3952ebb843ebc736f84a");
    Words b = HexWords("e4b06ce60741c7a87ce42c8218072e8c35bf992d");
    Words q(a.size()), out(4);
    // An in-place product too long for the stack temporary.
    Words big(600, 0x12345678);
    Words three(2, 3);
    struct Case {
        const char* name;
        std::function<CryptoStatus()> run;
    } const cases[] = {
        {"divide",
         [&] {
             return z_divide((uint32_t)a.size(), a.data(), (uint32_t)b.size(), b.data(),
                             (uint32_t)q.size(), q.data(), nullptr, ctx());
         }},
        {"gcd",
         [&] {
             Words g(5);
             return z_gcd((uint32_t)a.size(), a.data(), (uint32_t)b.size(), b.data(), 5, g.data(),
                          nullptr, ctx());
         }},
        {"inverse modulo 2^64", [&] { return z_inv2pow(three.data(), 64, nullptr, out.data(), ctx()); }},
        {"long in-place product",
         [&] { return z_multiply(300, big.data(), 300, big.data() + 300, 600, big.data(), ctx()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0u, RunOutOfMemorySweep(c.run));
    }
}

}  // namespace
