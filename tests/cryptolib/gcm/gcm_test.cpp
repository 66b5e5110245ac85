// GCM keys and GHASH: both multiplications against the GHASH values of the
// published GCM test cases (McGrew and Viega, "The Galois/Counter Mode of
// Operation", test cases 2 to 4), the field's unit, the table layout, and
// the two flavours against each other over random blocks.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "gcm/gcm.h"

namespace {

struct Flavour {
    const char* name;
    uint32_t flavour;
    GcmMultiplyFn multiply;
};

const Flavour kFlavours[] = {
    {"plain", GCM_FLAVOUR_PLAIN, husw_GcmMultReduce},
    {"8k", GCM_FLAVOUR_8K, husw_GcmMultReduce8k},
};

class GhashTest : public CryptoContextTest {
protected:
    void TearDown() override
    {
        for (CryptoKey& k : keys_)
            EXPECT_EQ(ihusw_GcmKeyDestroy(&k, ctx()), WRX57_OK);
        CryptoContextTest::TearDown();
    }

    CryptoKey Key(const Flavour& f, const Bytes& h)
    {
        CryptoKey k = nullptr;
        EXPECT_EQ(ihusw_GcmKeyFromH(nullptr, h.data(), f.flavour, &k, ctx()), WRX57_OK);
        keys_.push_back(k);
        return k;
    }

    // GHASH over A and C, each zero-padded to whole blocks, then the block
    // of their lengths in bits.
    Bytes Ghash(const Flavour& f, CryptoKey k, const Bytes& a, const Bytes& c)
    {
        Bytes y(16);
        auto absorb = [&](const Bytes& data) {
            for (size_t off = 0; off < data.size(); off += 16) {
                for (size_t i = 0; i < 16 && off + i < data.size(); i++)
                    y[i] ^= data[off + i];
                EXPECT_EQ(f.multiply(k, y.data(), y.data(), ctx()), WRX57_OK);
            }
        };
        absorb(a);
        absorb(c);
        Bytes lengths(16);
        const uint64_t bits[2] = {8ull * a.size(), 8ull * c.size()};
        for (int half = 0; half < 2; half++)
            for (int i = 0; i < 8; i++)
                lengths[8 * half + i] = (uint8_t)(bits[half] >> (56 - 8 * i));
        absorb(lengths);
        return y;
    }

    std::vector<CryptoKey> keys_;
};

struct GhashCase {
    const char* name;
    const char* h;
    const char* a;
    const char* c;
    const char* ghash;
};

#define C3_FIRST_60                                                                                \
    "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"                             \
    "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091"
const char kC3[] = C3_FIRST_60 "473f5985";
const char kC4[] = C3_FIRST_60;

const GhashCase kCases[] = {
    {"test case 2", "66e94bd4ef8a2c3b884cfa59ca342b2e", "", "0388dace60b6a392f328c2b971b2fe78",
     "f38cbb1ad69223dcc3457ae5b6b0f885"},
    {"test case 3", "b83b533708bf535d0aa6e52980d53b78", "", kC3, "7f1b32b81b820d02614f8895ac1d4eac"},
    {"test case 4", "b83b533708bf535d0aa6e52980d53b78", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     kC4, "698e57f70e6ecc7fd9463b7260a9ae5f"},
};

TEST_F(GhashTest, BothFlavoursMatchThePublishedHashValues)
{
    for (const Flavour& f : kFlavours) {
        for (const GhashCase& c : kCases) {
            SCOPED_TRACE(std::string(f.name) + " " + c.name);
            CryptoKey k = Key(f, FromHex(c.h));
            EXPECT_EQ(Ghash(f, k, FromHex(c.a), FromHex(c.c)), FromHex(c.ghash));
        }
    }
}

TEST_F(GhashTest, TheFieldsOneLeavesTheInputAndTableZeroEntryEightIsH)
{
    Bytes one(16);
    one[0] = 0x80;
    const Bytes input = FromHex("0123456789abcdeffedcba9876543210");
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.name);
        Bytes out(16);
        EXPECT_EQ(f.multiply(Key(f, one), input.data(), out.data(), ctx()), WRX57_OK);
        EXPECT_EQ(out, input);
    }
    const Bytes h = FromHex("b83b533708bf535d0aa6e52980d53b78");
    const ihusw_GcmKey8k* k = reinterpret_cast<const ihusw_GcmKey8k*>(Key(kFlavours[1], h));
    const uint32_t expected[4] = {0xb83b5337, 0x08bf535d, 0x0aa6e529, 0x80d53b78};
    for (int w = 0; w < 4; w++)
        EXPECT_EQ(k->tables[0][8][w], expected[w]);
}

TEST_F(GhashTest, FlavoursAgreeOnRandomBlocks)
{
    std::mt19937 gen(38);
    for (int round = 0; round < 200; round++) {
        Bytes h(16), x(16), a(16), b(16);
        for (int i = 0; i < 16; i++) {
            h[i] = (uint8_t)gen();
            x[i] = (uint8_t)gen();
        }
        CryptoKey plain = Key(kFlavours[0], h);
        CryptoKey table = Key(kFlavours[1], h);
        ASSERT_EQ(husw_GcmMultReduce(plain, x.data(), a.data(), ctx()), WRX57_OK);
        ASSERT_EQ(husw_GcmMultReduce8k(table, x.data(), b.data(), ctx()), WRX57_OK);
        ASSERT_EQ(a, b) << "round " << round;
        EXPECT_EQ(ihusw_GcmKeyDestroy(&keys_.back(), ctx()), WRX57_OK);
        keys_.pop_back();
        EXPECT_EQ(ihusw_GcmKeyDestroy(&keys_.back(), ctx()), WRX57_OK);
        keys_.pop_back();
    }
}

// A key of one flavour never reaches the other's multiplication: a plain
// key is 8 KB shorter than the tables the 8k one reads.
TEST_F(GhashTest, MultiplicationsRefuseTheOtherFlavourAndOtherObjects)
{
    const Bytes h(16, 0x42);
    uint8_t block[16] = {};
    CryptoKey plain = Key(kFlavours[0], h);
    CryptoKey table = Key(kFlavours[1], h);
    EXPECT_EQ(husw_GcmMultReduce8k(plain, block, block, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(husw_GcmMultReduce(table, block, block, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(husw_GcmMultReduce(nullptr, block, block, ctx()), WRX57_E_NULL_KEY);
    uint32_t notAKey[8] = {0x6003};
    EXPECT_EQ(husw_GcmMultReduce8k(reinterpret_cast<CryptoKey>(notAKey), block, block, ctx()), WRX57_E_KEY_KIND);
    CryptoKey bogus = reinterpret_cast<CryptoKey>(notAKey);
    EXPECT_EQ(ihusw_GcmKeyDestroy(&bogus, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(bogus, reinterpret_cast<CryptoKey>(notAKey));
}

}  // namespace
