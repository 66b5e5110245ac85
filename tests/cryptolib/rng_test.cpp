// The FIPS 186-2 general-purpose generator against published values and
// against a second implementation of appendix 3.1 written here.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "fips186_gen.h"
#include "hash_blocks.h"

#ifdef CORVANE_TEST_OPENSSL
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/sha.h>
#endif

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes FromHex(const char* hex)
{
    Bytes b;
    for (; hex[0] && hex[1]; hex += 2)
        b.push_back((uint8_t)std::stoi(std::string(hex, 2), nullptr, 16));
    return b;
}

// G of the reference: natively OpenSSL's SHA-1 compression; on the device
// build the library's own block function, which GOverPaddedAbc and the
// appendix 5 value pin to the published values.
Bytes ReferenceG(const uint8_t block[64])
{
    Bytes out(20);
#ifdef CORVANE_TEST_OPENSSL
    SHA_CTX c;
    SHA1_Init(&c);
    SHA1_Transform(&c, block);
    const uint32_t words[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
#else
    uint32_t words[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    iwx_SHA1Block(block, words);
#endif
    for (int i = 0; i < 20; ++i)
        out[i] = (uint8_t)(words[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

// FIPS 186-2 appendix 3.1, step by step: XVAL = (XKEY + XSEED) mod 2^b,
// x = G(t, XVAL), XKEY = (1 + XKEY + x) mod 2^b, with b = 160. XSEED is
// added for the first block of a request only.
struct ReferenceGenerator {
    Bytes xkey = Bytes(20);

    static void Add(Bytes& a, const Bytes& b)  // b at most 20 bytes, right-aligned
    {
        unsigned carry = 0;
        for (size_t i = 0; i < 20; ++i) {
            unsigned s = a[19 - i] + carry + (i < b.size() ? b[b.size() - 1 - i] : 0);
            a[19 - i] = (uint8_t)s;
            carry = s >> 8;
        }
    }

    Bytes Block(const Bytes& xseed)
    {
        Bytes xval = xkey;
        Add(xval, xseed);
        uint8_t block[64] = {};
        memcpy(block, xval.data(), 20);
        Bytes x = ReferenceG(block);
        Add(xkey, Bytes{1});
        Add(xkey, x);
        return x;
    }

    Bytes Draw(size_t count, const Bytes& xseed)
    {
        Bytes out;
        for (bool first = true; out.size() < count; first = false) {
            Bytes x = Block(first ? xseed : Bytes());
            out.insert(out.end(), x.begin(), x.begin() + std::min<size_t>(20, count - out.size()));
        }
        return out;
    }
};

TEST(RngG, GOverPaddedAbcIsSha1OfAbc)
{
    // The one-block SHA-1 message "abc" with its padding (FIPS 180-2
    // appendix A.1): G is the bare compression function, so it yields the
    // published digest.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 0x18;
    uint8_t out[20];
    ihusw_RngG(block, out);
    EXPECT_EQ(Bytes(out, out + 20), FromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(RngG, FirstBlockOfTheAppendix5Example)
{
    // FIPS 186-2 appendix 5: XKEY = bd029bbe..., XSEED = 0 gives
    // x = 2070b322... (below q, so the reduction mod q leaves it as it is).
    Bytes xkey = FromHex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6");
    uint8_t out[20];
    ASSERT_TRUE(ihusw_Fips186Generate(xkey.data(), nullptr, nullptr, 0, out, sizeof out));
    EXPECT_EQ(Bytes(out, out + 20), FromHex("2070b3223dba372fde1c0ffc7b2e3b498b260614"));
    // XKEY = (1 + XKEY + x) mod 2^160.
    ReferenceGenerator ref;
    ref.xkey = FromHex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6");
    ref.Block(Bytes());
    EXPECT_EQ(xkey, ref.xkey);
}

TEST(RngG, MatchesTheReferenceOverRandomKeysSeedsAndCounts)
{
    std::mt19937 rng(186);
    for (int round = 0; round < 200; ++round) {
        ReferenceGenerator ref;
        for (uint8_t& b : ref.xkey)
            b = (uint8_t)rng();
        Bytes xkey = ref.xkey;
        Bytes seed(rng() % 21);
        for (uint8_t& b : seed)
            b = (uint8_t)rng();
        size_t count = 1 + rng() % 100;
        Bytes out(count);
        ASSERT_TRUE(ihusw_Fips186Generate(xkey.data(), nullptr, seed.data(), seed.size(), out.data(), count));
        EXPECT_EQ(out, ref.Draw(count, seed));
        EXPECT_EQ(xkey, ref.xkey);
    }
}

}  // namespace
