// The FIPS 186-2 general-purpose generator against published values and
// against a second implementation of appendix 3.1 written here; generator
// objects, the continuous test, the seed check and their refusals.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_rng.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "hash/hash.h"
#include "hash/hash_blocks.h"
#include "rng/fips186_gen.h"
#include "rng/rng.h"

#ifdef CORVANE_TEST_OPENSSL
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/sha.h>
#endif

namespace {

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

// The key a generator starts from: the seed's first 20 bytes, zero-padded.
Bytes KeyFromSeed(const Bytes& seed)
{
    Bytes key(20);
    std::copy(seed.begin(), seed.begin() + std::min<size_t>(seed.size(), 20), key.begin());
    return key;
}

Bytes Draw(CustomRng rng, size_t count, CryptoGlobalContext* ctx)
{
    Bytes out(count);
    EXPECT_EQ(hu_RngGetBytes(rng, (uint32_t)count, out.data(), ctx), WRX57_OK);
    return out;
}

// The four creators; `fips` tells whether the first block is spent on the
// continuous test.
struct Creator {
    const char* name;
    bool fips;
    bool exported;
    CryptoStatus (*create)(const Bytes& seed, CryptoEntropyFn entropy, void* arg, CustomRng* out,
                           CryptoGlobalContext* ctx);
};

void PrintTo(const Creator& c, std::ostream* os)
{
    *os << c.name;
}

const Creator kCreators[] = {
    {"ExportedFips140", true, true,
     [](const Bytes& seed, CryptoEntropyFn entropy, void* arg, CustomRng* out, CryptoGlobalContext* ctx) {
         // The third and fourth arguments are ignored: no entropy is installed.
         return wrx57_FIPS140ANSIRngCreate((uint32_t)seed.size(), seed.data(), (uintptr_t)entropy,
                                           (uintptr_t)arg, 7, out, ctx);
     }},
    {"ExportedAnsi", false, true,
     [](const Bytes& seed, CryptoEntropyFn entropy, void* arg, CustomRng* out, CryptoGlobalContext* ctx) {
         return wrx57_ANSIRngCreate((uint32_t)seed.size(), seed.data(), entropy, arg, 7, out, ctx);
     }},
    {"InternalFips140", true, false,
     [](const Bytes& seed, CryptoEntropyFn entropy, void* arg, CustomRng* out, CryptoGlobalContext* ctx) {
         return husw_FIPS140ANSIRngCreate((uint32_t)seed.size(), seed.data(), entropy, arg, 7, out, ctx);
     }},
    {"InternalAnsi", false, false,
     [](const Bytes& seed, CryptoEntropyFn entropy, void* arg, CustomRng* out, CryptoGlobalContext* ctx) {
         return husw_ANSIRngCreate((uint32_t)seed.size(), seed.data(), entropy, arg, 7, out, ctx);
     }},
};

CryptoStatus DestroyAny(CustomRng* rng, CryptoGlobalContext* ctx, const Creator& c)
{
    return c.exported ? wrx57_FIPS140ANSIRngDestroy(rng, ctx) : husw_FIPS140ANSIRngDestroy(rng, ctx);
}

// Entropy from a list of 20-byte seeds, one per request; an empty entry
// makes the callback fail.
struct EntropySource {
    std::vector<Bytes> seeds;
    size_t next = 0;
    static CryptoStatus Fill(void* arg, uint32_t length, uint8_t* buffer, CryptoGlobalContext*)
    {
        EntropySource* self = static_cast<EntropySource*>(arg);
        EXPECT_EQ(length, 20u);
        const Bytes& seed = self->seeds.at(self->next++);
        if (seed.empty())
            return 0xE001;
        memcpy(buffer, seed.data(), 20);
        return WRX57_OK;
    }
};

// (a - b) mod 2^160: the seed that brings XVAL from key b back to key a.
Bytes Minus(const Bytes& a, const Bytes& b)
{
    Bytes r(20);
    int borrow = 0;
    for (int i = 19; i >= 0; --i) {
        int d = a[i] - b[i] - borrow;
        borrow = d < 0;
        r[i] = (uint8_t)(d + 256 * borrow);
    }
    return r;
}

class RngCreatorTest : public CryptoModuleTest, public testing::WithParamInterface<Creator> {};

// Seeds of every length (longer ones cut to 20 bytes), requests of every
// size (a final partial block keeps the leading bytes of its block).
TEST_P(RngCreatorTest, StreamMatchesTheReference)
{
    const Creator& c = GetParam();
    std::mt19937 rng(c.fips * 2 + c.exported);
    for (size_t seedLen = 1; seedLen <= 30; ++seedLen) {
        Bytes seed(seedLen);
        for (uint8_t& b : seed)
            b = (uint8_t)rng();
        ReferenceGenerator ref;
        ref.xkey = KeyFromSeed(seed);
        if (c.fips)
            ref.Block(Bytes());
        CustomRng gen = nullptr;
        ASSERT_EQ(c.create(seed, nullptr, nullptr, &gen, ctx()), WRX57_OK);
        for (size_t count : {41, 1, 20, 19, 60, 7}) {
            EXPECT_EQ(Draw(gen, count, ctx()), ref.Draw(count, Bytes())) << "seed length " << seedLen;
        }
        EXPECT_EQ(DestroyAny(&gen, ctx(), c), WRX57_OK);
        EXPECT_EQ(gen, nullptr);
    }
}

TEST_P(RngCreatorTest, OutOfMemory)
{
    const Creator& c = GetParam();
    const Bytes seed(20, 0x5A);
    CustomRng gen = reinterpret_cast<CustomRng>(&gen);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return c.create(seed, nullptr, nullptr, &gen, ctx()); },
                                  [&] { EXPECT_EQ(gen, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(DestroyAny(&gen, ctx(), c), WRX57_OK);
}

// Destroying twice finds the handle null; either destroyer serves.
TEST_P(RngCreatorTest, DestroyRefusals)
{
    const Creator& c = GetParam();
    CustomRng gen = nullptr;
    ASSERT_EQ(c.create(Bytes(20, 1), nullptr, nullptr, &gen, ctx()), WRX57_OK);
    CryptoStatus (*const other)(CustomRng*, CryptoGlobalContext*) =
        c.exported ? wrx57_ANSIRngDestroy : husw_ANSIRngDestroy;
    EXPECT_EQ(other(&gen, ctx()), WRX57_OK);
    EXPECT_EQ(other(&gen, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(other(nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
}

INSTANTIATE_TEST_SUITE_P(Creators, RngCreatorTest, testing::ValuesIn(kCreators),
                         [](const testing::TestParamInfo<Creator>& info) { return std::string(info.param.name); });

class RngTest : public CryptoModuleTest {};

// A request takes its seed from the entropy callback and adds it to the key
// for its first block only; a failing callback fails the request and the next
// one asks again.
TEST_F(RngTest, EntropyCallbackSeedsEachRequest)
{
    const Bytes seed(20, 0x42);
    std::mt19937 rng(7);
    EntropySource source;
    for (int i = 0; i < 3; ++i) {
        Bytes s(20);
        for (uint8_t& b : s)
            b = (uint8_t)rng();
        source.seeds.push_back(s);
        if (i == 1)
            source.seeds.push_back(Bytes());  // the third request's callback fails
    }
    CustomRng gen = nullptr;
    ASSERT_EQ(wrx57_ANSIRngCreate(20, seed.data(), EntropySource::Fill, &source, 0, &gen, ctx()), WRX57_OK);
    ReferenceGenerator ref;
    ref.xkey = seed;
    EXPECT_EQ(Draw(gen, 45, ctx()), ref.Draw(45, source.seeds[0]));
    EXPECT_EQ(Draw(gen, 20, ctx()), ref.Draw(20, source.seeds[1]));
    uint8_t out[10];
    EXPECT_EQ(hu_RngGetBytes(gen, sizeof out, out, ctx()), 0xE001u);
    EXPECT_EQ(Draw(gen, 33, ctx()), ref.Draw(33, source.seeds[3]));
    EXPECT_EQ(source.next, 4u);
    EXPECT_EQ(wrx57_ANSIRngDestroy(&gen, ctx()), WRX57_OK);
}

// A reseed is the seed of the next request only.
TEST_F(RngTest, ReseedFeedsTheNextRequestOnly)
{
    for (uint32_t stateTag : {WRX57_TAG_RNG_ANSI_STATE, WRX57_TAG_RNG_FIPS140_STATE}) {
        const Bytes seed = FromHex("0123456789abcdef0123456789abcdef01234567");
        const Bytes reseed = FromHex("feedfacecafe");
        CustomRng gen = nullptr;
        ASSERT_EQ((stateTag == WRX57_TAG_RNG_ANSI_STATE ? husw_ANSIRngCreate : husw_FIPS140ANSIRngCreate)(
                      20, seed.data(), nullptr, nullptr, 0, &gen, ctx()),
                  WRX57_OK);
        ReferenceGenerator ref;
        ref.xkey = seed;
        if (stateTag == WRX57_TAG_RNG_FIPS140_STATE)
            ref.Block(Bytes());
        ASSERT_EQ(rng_Lock(gen), WRX57_OK);
        EXPECT_EQ(gen->reseed(gen->state, (uint32_t)reseed.size(), reseed.data(), ctx()), WRX57_OK);
        ASSERT_EQ(rng_Unlock(gen), WRX57_OK);
        EXPECT_EQ(Draw(gen, 30, ctx()), ref.Draw(30, reseed));
        EXPECT_EQ(Draw(gen, 30, ctx()), ref.Draw(30, Bytes()));
        EXPECT_EQ(husw_FIPS140ANSIRngDestroy(&gen, ctx()), WRX57_OK);
    }
}

// The FIPS-140 generator refuses a seed whose value equals its key and
// leaves its state as it was. A short seed counts by the value it adds to
// the key, not by its leading bytes against the key's.
TEST_F(RngTest, Fips140SeedEqualToTheKeyIsRefused)
{
    CustomRng gen = nullptr;
    ASSERT_EQ(husw_FIPS140ANSIRngCreate(20, Bytes(20, 0x11).data(), nullptr, nullptr, 0, &gen, ctx()), WRX57_OK);
    ASSERT_EQ(rng_Lock(gen), WRX57_OK);
    ihusw_RngState* state = static_cast<ihusw_RngState*>(gen->state);
    // A key whose leading ten bytes are zero.
    const Bytes key = FromHex("00000000000000000000a1a2a3a4a5a6a7a8a9aa");
    memcpy(state->xkey, key.data(), 20);
    uint8_t out[20];
    EXPECT_EQ(gen->getBytes(gen->state, 20, key.data(), sizeof out, out, ctx()), WRX57_E_VALUE);
    EXPECT_EQ(gen->reseed(gen->state, 20, key.data(), ctx()), WRX57_E_VALUE);
    const Bytes low(key.begin() + 10, key.end());
    EXPECT_EQ(gen->getBytes(gen->state, 10, low.data(), sizeof out, out, ctx()), WRX57_E_VALUE);
    EXPECT_EQ(gen->reseed(gen->state, 10, low.data(), ctx()), WRX57_E_VALUE);
    EXPECT_EQ(Bytes(state->xkey, state->xkey + 20), key);

    ReferenceGenerator ref;
    ref.xkey = key;
    const Bytes other = FromHex("0102030405060708090a");
    EXPECT_EQ(gen->getBytes(gen->state, 10, other.data(), sizeof out, out, ctx()), WRX57_OK);
    EXPECT_EQ(Bytes(out, out + 20), ref.Draw(20, other));
    ASSERT_EQ(rng_Unlock(gen), WRX57_OK);
    EXPECT_EQ(husw_FIPS140ANSIRngDestroy(&gen, ctx()), WRX57_OK);
}

// Entropy that makes a block repeat the one before it: the continuous test
// stops the request with 0xFA01 and clears the whole output. The seed that
// does it is the one that brings XVAL back to the key of the previous block.
TEST_F(RngTest, RepeatedBlockFailsTheContinuousTest)
{
    const Bytes seed(20, 0x33);
    ReferenceGenerator ref;
    ref.xkey = seed;
    const Bytes zero(20);
    ref.Block(zero);  // creation's discarded block, seeded with zero entropy
    const Bytes back = Minus(seed, ref.xkey);
    EntropySource source;
    source.seeds = {zero, back};
    CustomRng gen = nullptr;
    ASSERT_EQ(husw_FIPS140ANSIRngCreate(20, seed.data(), EntropySource::Fill, &source, 0, &gen, ctx()),
              WRX57_OK);
    Bytes out(45, 0xAA);
    EXPECT_EQ(hu_RngGetBytes(gen, (uint32_t)out.size(), out.data(), ctx()), WRX57_E_RNG_REPEATED_BLOCK);
    EXPECT_EQ(out, Bytes(45, 0));
    // The library's own generators leave the module state alone.
    EXPECT_EQ(ModuleState(), WRX57_MODULE_ENABLED);
    EXPECT_EQ(husw_FIPS140ANSIRngDestroy(&gen, ctx()), WRX57_OK);
}

// Through an exported generator the repeat disables the module: every
// export refuses until the module is initialized again.
TEST_F(RngTest, RepeatedBlockOfAnExportedGeneratorDisablesTheModule)
{
    const Bytes seed(20, 0x77);
    CustomRng gen = nullptr;
    ASSERT_EQ(wrx57_FIPS140ANSIRngCreate(20, seed.data(), 0, 0, 0, &gen, ctx()), WRX57_OK);
    ReferenceGenerator ref;
    ref.xkey = seed;
    ref.Block(Bytes());
    const Bytes back = Minus(seed, ref.xkey);
    Bytes out(20, 0xAA);
    EXPECT_EQ(gen->getBytes(gen->state, 20, back.data(), 20, out.data(), ctx()), WRX57_E_RNG_REPEATED_BLOCK);
    EXPECT_EQ(out, Bytes(20, 0));
    EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
    EXPECT_EQ(hu_RngGetBytes(gen, 20, out.data(), ctx()), WRX57_E_MODULE_DISABLED);
    EXPECT_EQ(wrx57_FIPS140ANSIRngDestroy(&gen, ctx()), WRX57_E_MODULE_DISABLED);
    uint8_t digest[20];
    EXPECT_EQ(wrx57_SHA1Msg(20, 0, 0, nullptr, digest, ctx()), WRX57_E_MODULE_DISABLED);

    EnableModule();
    EXPECT_EQ(wrx57_FIPS140ANSIRngDestroy(&gen, ctx()), WRX57_OK);
}

TEST_F(RngTest, CreatorRefusals)
{
    const uint8_t seed[1] = {1};
    CustomRng gen = reinterpret_cast<CustomRng>(&gen);
    // A generator without a seed would give everyone the same stream.
    EXPECT_EQ(wrx57_FIPS140ANSIRngCreate(0, seed, 0, 0, 0, &gen, ctx()), WRX57_E_VALUE);
    EXPECT_EQ(gen, nullptr);
    gen = reinterpret_cast<CustomRng>(&gen);
    EXPECT_EQ(wrx57_ANSIRngCreate(20, nullptr, nullptr, nullptr, 0, &gen, ctx()), WRX57_E_VALUE);
    EXPECT_EQ(gen, nullptr);
    EXPECT_EQ(wrx57_ANSIRngCreate(1, seed, nullptr, nullptr, 0, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(husw_ANSIRngCreate(1, seed, nullptr, nullptr, 0, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(wrx57_ANSIRngCreate(1, seed, nullptr, nullptr, 0, &gen, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    DisableModule();
    EXPECT_EQ(wrx57_FIPS140ANSIRngCreate(1, seed, 0, 0, 0, &gen, ctx()), WRX57_E_MODULE_DISABLED);
}

TEST_F(RngTest, GetBytesRefusals)
{
    CustomRng gen = nullptr;
    ASSERT_EQ(wrx57_ANSIRngCreate(20, Bytes(20, 9).data(), nullptr, nullptr, 0, &gen, ctx()), WRX57_OK);
    CryptoAlgContext hash = nullptr;
    ASSERT_EQ(wrx57_SHA1Begin(20, 0, &hash, ctx()), WRX57_OK);
    uint8_t out[4];
    struct Case {
        CustomRng rng;
        uint32_t count;
        uint8_t* out;
        CryptoGlobalContext* ctx;
        CryptoStatus expected;
    };
    const Case cases[] = {
        {gen, 4, out, nullptr, WRX57_E_NULL_GLOBAL_CONTEXT},
        {nullptr, 0, nullptr, ctx(), WRX57_E_BUFFER_TOO_SMALL},  // count before anything else
        {gen, 4, nullptr, ctx(), WRX57_E_NULL_OUTPUT},
        {nullptr, 4, out, ctx(), WRX57_E_NULL_ALGCTX},
        {reinterpret_cast<CustomRng>(hash), 4, out, ctx(), WRX57_E_ALGCTX_KIND},
        {gen, 4, out, ctx(), WRX57_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hu_RngGetBytes(c.rng, c.count, c.out, c.ctx), c.expected) << "count " << c.count;
    EXPECT_EQ(wrx57_SHA1End(&hash, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(wrx57_ANSIRngDestroy(&gen, ctx()), WRX57_OK);
}

// The power-up test draws 40 bytes from a FIPS-140 generator seeded with 41
// ASCII bytes; its stored answer is the reference's.
TEST_F(RngTest, PowerUpKnownAnswer)
{
    const char* text = "FIPS 186-2 general-purpose generator test";
    const Bytes seed(text, text + 41);
    ReferenceGenerator ref;
    ref.xkey = KeyFromSeed(seed);
    ref.Block(Bytes());
    CustomRng gen = nullptr;
    ASSERT_EQ(husw_FIPS140ANSIRngCreate(41, seed.data(), nullptr, nullptr, 0, &gen, ctx()), WRX57_OK);
    EXPECT_EQ(Draw(gen, 40, ctx()), ref.Draw(40, Bytes()));
    EXPECT_EQ(husw_FIPS140ANSIRngDestroy(&gen, ctx()), WRX57_OK);
    EXPECT_EQ(wx_FIPS140ANSIRNGKAT(ctx()), WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wx_FIPS140ANSIRNGKAT(ctx()); }), WRX57_OK);
}

}  // namespace
