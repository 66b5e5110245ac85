// Prime search and primality tests: fixed cases that run on every target,
// including 32-bit ARM. Composites and primes were checked with Python's
// integers; the RFC 3526 primes are the published group primes.
#include <gtest/gtest.h>

#include "CryptoTestContext.h"
#include "HexBytes.h"
#include "prm/prm.h"
#include "test_rng.h"
#include "z_words.h"
#include "zmod/zmod.h"

namespace {

class PrmTest : public CryptoContextTest {
protected:
    // The verdict of the robust test on a hex value.
    uint32_t Verdict(const std::string& hex)
    {
        Words n = HexWords(hex);
        uint32_t verdict = 7;
        EXPECT_EQ(0u, prmRobustPrimalityTest(32 * (uint32_t)n.size(), n.data(), &verdict,
                                              rng_.handle(), nullptr, ctx()))
            << hex;
        return verdict;
    }

    // x mod a one-word d.
    static uint32_t Mod(const Words& x, uint32_t d)
    {
        uint32_t r = 0;
        z_reduceShort((uint32_t)x.size(), x.data(), d, &r, nullptr);
        return r;
    }

    // g = a^e mod m through the modular layer (m odd, 128 bits or more).
    Words PowMod(const Words& a, const Words& e, const Words& m)
    {
        ZmodParams* p = nullptr;
        EXPECT_EQ(0u, zmod_paramsCreateOdd(32 * (uint32_t)m.size(), m.data(), &p, ctx()));
        Words r(zmod_words(p));
        EXPECT_EQ(0u, zmod_expoMont(p, (uint32_t)a.size(), a.data(), (uint32_t)e.size(),
                                    e.data(), r.data(), nullptr, ctx()));
        zmod_paramsDestroy(&p, ctx());
        r.resize(m.size());
        return r;
    }

    bool IsProbablePrime(const Words& n)
    {
        uint32_t verdict = 0;
        EXPECT_EQ(0u, prmRobustPrimalityTest(32 * (uint32_t)n.size(), n.data(), &verdict,
                                              rng_.handle(), nullptr, ctx()));
        return verdict == 1;
    }

    TestRng rng_{1};
};

const char* const kRfc3526Group5 =  // 1536-bit MODP group, RFC 3526 section 2
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e"
    "3404ddef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff"
    "5cb6f406b7edee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf0598da48361c55d3"
    "9a69163fa8fd24cf5f83655d23dca3ad961c62f356208552bb9ed529077096966d670c354e4abc9804f1746c08"
    "ca237327ffffffffffffffff";
const char* const kRfc3526Group14 =  // 2048-bit MODP group, RFC 3526 section 3
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e"
    "3404ddef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff"
    "5cb6f406b7edee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf0598da48361c55d3"
    "9a69163fa8fd24cf5f83655d23dca3ad961c62f356208552bb9ed529077096966d670c354e4abc9804f1746c08"
    "ca18217c32905e462e36ce3be39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf69558171839"
    "95497cea956ae515d2261898fa051015728e5a8aacaa68ffffffffffffffff";

TEST_F(PrmTest, SmallPrimesTableHoldsTheFirst2048Primes)
{
    uint32_t expected = 2;
    for (uint32_t i = 0; i < PRM_SMALL_PRIMES; ++i, ++expected) {
        for (;; ++expected) {
            bool prime = true;
            for (uint32_t d = 2; d * d <= expected && prime; ++d)
                prime = expected % d != 0;
            if (prime)
                break;
        }
        ASSERT_EQ(expected, prm_SmallPrimesTable.prime[i]) << "entry " << i;
    }
    EXPECT_EQ(17863u, prm_SmallPrimesTable.prime[PRM_SMALL_PRIMES - 1]);
}

struct Known {
    const char* hex;
    uint32_t prime;
    const char* what;
};

const Known kKnown[] = {
    {"0", 0, "zero"},
    {"1", 0, "one"},
    {"2", 1, "two"},
    {"3", 1, "three"},
    {"4", 0, "four"},
    {"5", 1, "five: two usable bases only"},
    {"7", 1, "seven"},
    {"9", 0, "nine"},
    {"231", 0, "561, Carmichael"},
    {"451", 0, "1105, Carmichael"},
    {"6c1", 0, "1729, Carmichael"},
    {"a051", 0, "41041, Carmichael"},
    {"c97b1", 0, "825265, Carmichael"},
    {"13251481", 0, "321197185, Carmichael"},
    {"7ff", 0, "2047, strong pseudoprime to base 2"},
    {"14f5d5", 0, "1373653, strong pseudoprime to bases 2, 3"},
    {"bfa17dc7", 0, "3215031751, strong pseudoprime to bases 2 to 7"},
    {"351591274f9af9fb", 0, "3825123056546413051, strong pseudoprime to bases 2 to 23"},
    {"437ae92817f9fc85b7e5", 0, "318665857834031151167461, strong pseudoprime to bases 2 to 37"},
    {"2be6951adc5b22410a5fd", 0, "3317044064679887385961981, strong pseudoprime to bases 2 to 41"},
    {"7fffffffffffffffffffffffffffffff", 1, "2^127 - 1"},
    {"1fffffffffffffffffffffffffffffff", 0, "2^125 - 1"},
    {"fffffffffffffffffffffffffffffff61", 0, "2^132 - 159, composite"},
    {"ffffffffffffffffffffffffffffff61", 1, "2^128 - 159"},
    {"600000000000000000000000000000000000000000000001", 1, "3 2^189 + 1: 189 low zeros in n - 1"},
    {"1440000000000002ad6ec0000000001e35a0a500000000719dc3a339", 0,
     "221-bit Carmichael (6k+1)(12k+1)(18k+1)"},
    {"14400000000000000000000000000dcff6ec000000000000000000000323f371a4a50000000000000000003cee0"
     "936e449b39",
     0, "401-bit Carmichael (6k+1)(12k+1)(18k+1)"},
    {"1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffff",
     1, "2^521 - 1"},
    {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffff",
     0, "2^523 - 1"},
    {kRfc3526Group5, 1, "RFC 3526 1536-bit prime"},
    {kRfc3526Group14, 1, "RFC 3526 2048-bit prime"},
};

TEST_F(PrmTest, RobustTestOnKnownPrimesAndComposites)
{
    for (const Known& k : kKnown)
        EXPECT_EQ(k.prime, Verdict(k.hex)) << k.what;
}

// The constant-time test gives the same verdicts on the values of 128 bits
// or more, and draws as many bytes from the same generator: the same bases.
TEST_F(PrmTest, SecretTestAgreesWithTheRobustTest)
{
    for (const Known& k : kKnown) {
        Words n = HexWords(k.hex);
        const uint32_t bits = cmn_bitlengthGet((uint32_t)n.size(), n.data(), nullptr);
        if (bits < 128)
            continue;
        n.resize((bits + 31) / 32);
        TestRng robust(3), secret(3);
        uint32_t expected = 7, verdict = 7;
        ASSERT_EQ(0u, prmRobustPrimalityTest(bits, n.data(), &expected, robust.handle(), nullptr,
                                              ctx()));
        ASSERT_EQ(0u, prmSecretPrimalityTest(bits, n.data(), &verdict, secret.handle(), nullptr,
                                              ctx()))
            << k.what;
        EXPECT_EQ(k.prime, verdict) << k.what;
        EXPECT_EQ(robust.BytesDrawn(), secret.BytesDrawn()) << k.what;
    }
    Words n = HexWords("ffffffffffffffffffffffffffffff61");
    uint32_t verdict = 7;
    TestRng zeros(1, TestRng::kZeros), failing(1, TestRng::kFailing);
    EXPECT_EQ(0xFC01u, prmSecretPrimalityTest(128, n.data(), &verdict, zeros.handle(), nullptr,
                                              ctx()));
    EXPECT_EQ(TestRng::kFailure, prmSecretPrimalityTest(128, n.data(), &verdict,
                                                        failing.handle(), nullptr, ctx()));
}

TEST_F(PrmTest, RobustTestNeedsAWorkingGenerator)
{
    Words n = HexWords("ffffffffffffffffffffffffffffff61");
    uint32_t verdict = 7;
    TestRng failing(1, TestRng::kFailing);
    EXPECT_EQ(TestRng::kFailure,
              prmRobustPrimalityTest(128, n.data(), &verdict, failing.handle(), nullptr, ctx()));
    EXPECT_EQ(0xE104u, prmRobustPrimalityTest(128, n.data(), &verdict, nullptr, nullptr, ctx()));
    // Zero bytes reduce to the unusable base 0, draw after draw.
    TestRng zeros(1, TestRng::kZeros);
    EXPECT_EQ(0xFC01u,
              prmRobustPrimalityTest(128, n.data(), &verdict, zeros.handle(), nullptr, ctx()));
    // A composite that the base-2 test already rejects needs no generator.
    Words composite = HexWords("fffffffffffffffffffffffffffffff61");
    EXPECT_EQ(0u, prmRobustPrimalityTest(132, composite.data(), &verdict, nullptr, nullptr, ctx()));
    EXPECT_EQ(0u, verdict);
}

TEST_F(PrmTest, SmallPrimesTestCountDependsOnSize)
{
    // Below 1025 bits only the first 2 bits - 1 odd table primes are tried:
    // 17863 (the last) divides this 142-bit value unseen, until the size
    // given is above 1024 bits.
    Words m127 = HexWords("7fffffffffffffffffffffffffffffff", 35);
    Words n(35, 0);
    z_scaleAccum(34, m127.data(), 17863, n.data());
    EXPECT_EQ(0u, prmSmallPrimesTest(142, n.data(), nullptr));
    EXPECT_EQ(1u, prmSmallPrimesTest(1100, n.data(), nullptr));
    Words times3(35, 0);
    z_scaleAccum(34, m127.data(), 3, times3.data());
    EXPECT_EQ(1u, prmSmallPrimesTest(129, times3.data(), nullptr));
    EXPECT_EQ(0u, prmSmallPrimesTest(127, m127.data(), nullptr));
    Words prime = HexWords(kRfc3526Group14);
    EXPECT_EQ(0u, prmSmallPrimesTest(2048, prime.data(), nullptr));
}

// Every unmarked candidate of a window has no odd table prime as a factor,
// every marked one has, and the walk visits the unmarked ones in order.
TEST_F(PrmTest, SieveWindowMarksExactlyTheMultiplesOfTablePrimes)
{
    Words start(8);
    ASSERT_EQ(0u, iprmRandomOdd(256, start.data(), rng_.handle(), ctx()));
    PrmOddWindow window;
    iprmOddWindowSieve(&window, 8, start.data(), 1000, nullptr);
    Words c(8), expected(8);
    uint32_t next = 0, walked = 0;
    while (iprmOddWindowNext(&window, c.data())) {
        for (;; ++next) {
            ASSERT_LT(next, 1000u);
            const uint32_t offset = 2 * next;
            z_add(8, start.data(), 1, &offset, expected.data());
            bool composite = false;
            for (uint32_t i = 1; i < PRM_SMALL_PRIMES && !composite; ++i)
                composite = Mod(expected, prm_SmallPrimesTable.prime[i]) == 0;
            if (!composite)
                break;
        }
        ASSERT_EQ(WordsHex(expected), WordsHex(c));
        ++next;
        ++walked;
    }
    // No unmarked candidate was skipped at the end of the window either.
    for (; next < 1000; ++next) {
        const uint32_t offset = 2 * next;
        z_add(8, start.data(), 1, &offset, expected.data());
        bool composite = false;
        for (uint32_t i = 1; i < PRM_SMALL_PRIMES && !composite; ++i)
            composite = Mod(expected, prm_SmallPrimesTable.prime[i]) == 0;
        EXPECT_TRUE(composite) << next;
    }
    EXPECT_GT(walked, 50u);
}

TEST_F(PrmTest, SieveMarksAcrossWordEndsAndResidueZero)
{
    uint32_t bitmap[3] = {0, 0, 0};
    // start = 3 (mod 3): offsets 0, 6, 12 ... are bits 0, 3, 6 ...
    iprmNumberSieve(96, bitmap, 0, 3);
    for (uint32_t i = 0; i < 96; ++i)
        EXPECT_EQ(i % 3 == 0, ((bitmap[i / 32] >> (i % 32)) & 1) != 0) << i;
    uint32_t position = 0, found = 0;
    while (iprmGetSieveOffset(96, bitmap, &position)) {
        EXPECT_NE(0u, position % 3);
        ++found;
    }
    EXPECT_EQ(64u, found);
    EXPECT_EQ(0u, iprmGetSieveOffset(96, bitmap, &position));
}

struct RsaSize {
    uint32_t bits;
    const char* e;  // hex, empty for the default
};

class PrmRsa : public PrmTest, public ::testing::WithParamInterface<RsaSize> {};

TEST_P(PrmRsa, PrimesOfAFullSizeModulus)
{
    const RsaSize size = GetParam();
    const uint32_t pb = size.bits - size.bits / 2, qb = size.bits / 2;
    Words e = HexWords(*size.e ? size.e : "10001");
    Words n((size.bits + 31) / 32), p((pb + 31) / 32), q((qb + 31) / 32);
    uint32_t pBits = 32 * (uint32_t)p.size(), qBits = 32 * (uint32_t)q.size();
    ASSERT_EQ(0u, prmRSAPrimeGen(*size.e ? (uint32_t)e.size() : 0, e.data(), size.bits, n.data(),
                                 &pBits, p.data(), &qBits, q.data(), rng_.handle(), nullptr, ctx()));
    EXPECT_EQ(pb, pBits);
    EXPECT_EQ(qb, qBits);
    EXPECT_EQ(size.bits, cmn_bitlengthGet((uint32_t)n.size(), n.data(), nullptr));
    EXPECT_EQ(pb, cmn_bitlengthGet((uint32_t)p.size(), p.data(), nullptr));
    EXPECT_EQ(qb, cmn_bitlengthGet((uint32_t)q.size(), q.data(), nullptr));
    EXPECT_GT(husw_ZCompare((uint32_t)p.size(), p.data(), (uint32_t)q.size(), q.data()), 0);
    Words product(n.size());
    ASSERT_EQ(0u, z_multiply((uint32_t)p.size(), p.data(), (uint32_t)q.size(), q.data(),
                             (uint32_t)product.size(), product.data(), ctx()));
    EXPECT_EQ(WordsHex(n), WordsHex(product));
    for (Words* f : {&p, &q}) {
        EXPECT_TRUE(IsProbablePrime(*f));
        Words fm1 = *f;
        z_dec((uint32_t)fm1.size(), fm1.data());
        EXPECT_EQ(0u, z_gcd((uint32_t)fm1.size(), fm1.data(), (uint32_t)e.size(), e.data(), 0,
                            nullptr, nullptr, ctx()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PrmRsa,
                         ::testing::Values(RsaSize{512, ""}, RsaSize{1024, ""}, RsaSize{1025, ""},
                                           RsaSize{768, "3"}, RsaSize{640, "1000000000000000d"}),
                         [](const ::testing::TestParamInfo<RsaSize>& info) {
                             return "Bits" + std::to_string(info.param.bits) +
                                    (*info.param.e ? std::string("E") + info.param.e : "");
                         });

TEST_F(PrmTest, RsaPrimeSizesAndFailures)
{
    Words n(33), p(17), q(17);
    uint32_t pBits = 512, qBits = 512;
    EXPECT_EQ(0xE129u, prmRSAPrimeGen(0, nullptr, 127, n.data(), &pBits, p.data(), &qBits,
                                      q.data(), rng_.handle(), nullptr, ctx()));
    qBits = 511;
    EXPECT_EQ(0xE129u, prmRSAPrimeGen(0, nullptr, 1024, n.data(), &pBits, p.data(), &qBits,
                                      q.data(), rng_.handle(), nullptr, ctx()));
    pBits = qBits = 512;
    EXPECT_EQ(0xE129u, prmRSAPrimeGen(0, nullptr, 1025, n.data(), &pBits, p.data(), &qBits,
                                      q.data(), rng_.handle(), nullptr, ctx()));

    // All-zero bytes: every start is 2^(size-1) + 1, whose product is one
    // bit short, so no start is ever accepted.
    TestRng zeros(1, TestRng::kZeros);
    EXPECT_EQ(0xFE01u, prmRSAPrimeGen(0, nullptr, 1024, n.data(), &pBits, p.data(), &qBits,
                                      q.data(), zeros.handle(), nullptr, ctx()));
    TestRng failing(1, TestRng::kFailing);
    EXPECT_EQ(TestRng::kFailure, prmRSAPrimeGen(0, nullptr, 1024, n.data(), &pBits, p.data(),
                                                &qBits, q.data(), failing.handle(), nullptr, ctx()));
    // An even exponent has no inverse modulo an even p - 1: every window is
    // walked in vain.
    const uint32_t two = 2;
    EXPECT_EQ(0xFE01u, prmRSAPrimeGen(1, &two, 256, n.data(), &pBits, p.data(), &qBits, q.data(),
                                      rng_.handle(), nullptr, ctx()));
    for (const Words* w : {&n, &p, &q})
        EXPECT_TRUE(z_isZero((uint32_t)w->size(), w->data())) << "left behind after a failure";
}

// The primes a fixed generator gives, as the search has always found them:
// a search that keeps its secrets out of its branches must still walk the
// same candidates, drop the same ones and draw the same bases. Sizes with
// p longer than q, a short modulus under the VT primality test, e = 3 and
// an e of three words.
struct FixedSeed {
    uint32_t bits;
    const char* e;  // hex, empty for the default
    uint32_t seed;
    const char* n;
};

const FixedSeed kFixedSeeds[] = {
    {512, "", 7,
         "d8f67d520e98e47b16aec58b4caf8b5b107c13e98fa456680f29c8eb76cac017"
         "1ce344a1bb4a80b2603da482e7cbbc6ad09497185f07fd318599c20cfafc7dc3"},
    {521, "", 8,
         "1530674e3d67192fe78bb4d4046a769a09163dc3417c581fea6a14c810ee5b75"
         "74bf4209aaad944a6601ed0cbb7283baa414805f2db49ab95446dbeb3e53b383"
         "045"},
    {200, "", 9,
         "c3a0bf529dc64dae51a1e70e90c96f53d9649eee2ef64bbf25"},
    {768, "3", 10,
         "daca2ef12b02ba26ac9f3c0e6d8ed0b1100655e4421fb21c186ecce7c740d7af"
         "affeb14e86a07f4cc1db8245a4a311d82be7d5fa8c7a8e00b0ae7817e6bc180f"
         "fca49799017fb1f974257594851ffa0725fd8a896aabac857479f195a8a4ec8d"},
    {640, "1000000000000000d", 11,
         "a16ff528d3d615fe25559c8b48db69833d78acc420171804ff0daa54899ac2f8"
         "81dfb197124804b19c185d089d78d425ba89ea1d27bd93ec8efb31cc0b493332"
         "1933a7b3e4fea4a7540d78eacb203c0b"},
};

TEST_F(PrmTest, RsaPrimesOfAFixedSeedAreKept)
{
    for (const FixedSeed& c : kFixedSeeds) {
        SCOPED_TRACE(c.bits);
        TestRng rng(c.seed);
        const uint32_t pb = c.bits - c.bits / 2, qb = c.bits / 2;
        Words e = HexWords(*c.e ? c.e : "10001");
        Words n((c.bits + 31) / 32), p((pb + 31) / 32), q((qb + 31) / 32);
        uint32_t pBits = 32 * (uint32_t)p.size(), qBits = 32 * (uint32_t)q.size();
        ASSERT_EQ(0u, prmRSAPrimeGen(*c.e ? (uint32_t)e.size() : 0, e.data(), c.bits, n.data(),
                                     &pBits, p.data(), &qBits, q.data(), rng.handle(), nullptr,
                                     ctx()));
        EXPECT_EQ(c.n, WordsHex(n));
    }
}

struct DlSize {
    uint32_t primeBits, subprimeBits;
};

class PrmIdlc : public PrmTest, public ::testing::WithParamInterface<DlSize> {};

TEST_P(PrmIdlc, SubprimeDividesPrimeMinusOneAndGeneratorHasItsOrder)
{
    const DlSize size = GetParam();
    Words p((size.primeBits + 31) / 32), q((size.subprimeBits + 31) / 32), g(p.size());
    ASSERT_EQ(0u, prmIDLCPrimeGen(size.primeBits, p.data(), size.subprimeBits, q.data(),
                                  rng_.handle(), nullptr, ctx()));
    EXPECT_EQ(size.primeBits, cmn_bitlengthGet((uint32_t)p.size(), p.data(), nullptr));
    EXPECT_EQ(size.subprimeBits, cmn_bitlengthGet((uint32_t)q.size(), q.data(), nullptr));
    EXPECT_TRUE(IsProbablePrime(p));
    EXPECT_TRUE(IsProbablePrime(q));
    Words pm1 = p, cofactor(p.size());
    z_dec((uint32_t)pm1.size(), pm1.data());
    EXPECT_EQ(0u, z_divide((uint32_t)pm1.size(), pm1.data(), (uint32_t)q.size(), q.data(),
                           (uint32_t)cofactor.size(), cofactor.data(), nullptr, ctx()));

    ASSERT_EQ(0u, prmGeneratorFind(size.primeBits, p.data(), size.subprimeBits, q.data(),
                                   g.data(), nullptr, ctx()));
    EXPECT_FALSE(z_isUnity((uint32_t)g.size(), g.data()));
    EXPECT_TRUE(z_isUnity((uint32_t)g.size(), PowMod(g, q, p).data()));
    // The first small prime that is not a q-th power residue: 2 here.
    Words two(1, 2);
    EXPECT_EQ(WordsHex(PowMod(two, cofactor, p)), WordsHex(g));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PrmIdlc,
                         ::testing::Values(DlSize{512, 160}, DlSize{1024, 160}, DlSize{180, 160},
                                           DlSize{161, 160}, DlSize{2048, 256}),
                         [](const ::testing::TestParamInfo<DlSize>& info) {
                             return "P" + std::to_string(info.param.primeBits) + "Q" +
                                    std::to_string(info.param.subprimeBits);
                         });

TEST_F(PrmTest, IdlcAndGeneratorRefuseBadSizes)
{
    Words p(64), q(8), g(64);
    EXPECT_EQ(0xE129u, prmIDLCPrimeGen(512, p.data(), 63, q.data(), rng_.handle(), nullptr, ctx()));
    EXPECT_EQ(0xE129u, prmIDLCPrimeGen(160, p.data(), 160, q.data(), rng_.handle(), nullptr, ctx()));
    EXPECT_EQ(0xE129u, prmGeneratorFind(160, p.data(), 160, q.data(), g.data(), nullptr, ctx()));
    TestRng failing(1, TestRng::kFailing);
    EXPECT_EQ(TestRng::kFailure,
              prmIDLCPrimeGen(512, p.data(), 160, q.data(), failing.handle(), nullptr, ctx()));

    // q = 2^127 - 1 does not divide p - 1 for the 1536-bit group prime.
    Words prime = HexWords(kRfc3526Group5);
    Words m127 = HexWords("7fffffffffffffffffffffffffffffff");
    EXPECT_EQ(0xE11Eu, prmGeneratorFind(1536, prime.data(), 127, m127.data(), g.data(), nullptr,
                                        ctx()));
    // For the safe prime p = 2q + 1, q = (p - 1) / 2: g = 2^2 = 4.
    Words half = prime;
    cmn_shiftRight((uint32_t)half.size(), 1, half.data());
    Words g48(48);
    ASSERT_EQ(0u, prmGeneratorFind(1536, prime.data(), 1535, half.data(), g48.data(), nullptr,
                                   ctx()));
    EXPECT_EQ("4", WordsHex(g48));
}

// FIPS 186-2, Appendix 5: the example parameters, made from this seed with
// the counter at 105; g from h = 2.
const char* const kFipsSeed = "d5014e4b60ef2ba8b6211b4062ba3224e0427dd3";
const char* const kFipsP =
    "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac"
    "32ab7aac49693dfbf83724c2ec0736ee31c80291";
const char* const kFipsQ = "c773218c737ec8ee993b4f2ded30f48edace915f";
const char* const kFipsG =
    "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b795"
    "21925c9cc42e9f6f464b088cc572af53e6d78802";

// Both seed methods agree with the published example when the generator
// hands out its seed: for 160-bit subprimes and primes up to 1024 bits the
// ANSI method is the FIPS one.
TEST_F(PrmTest, SeedMethodsReproduceTheFips186Example)
{
    for (auto* method : {prmFIPSPrimeGen, prmANSIPrimeGen}) {
        TestRng seeded(1, TestRng::kStream, FromHex(kFipsSeed));
        Words p(16), q(5), seed(5), g(16);
        uint32_t counter = 0;
        ASSERT_EQ(0u, method(512, p.data(), 160, q.data(), 160, seed.data(), &counter,
                             seeded.handle(), nullptr, ctx()));
        EXPECT_EQ(kFipsP, WordsHex(p));
        EXPECT_EQ(kFipsQ, WordsHex(q));
        EXPECT_EQ(kFipsSeed, WordsHex(seed));
        EXPECT_EQ(105u, counter);
        ASSERT_EQ(0u, prmGeneratorFind(512, p.data(), 160, q.data(), g.data(), nullptr, ctx()));
        EXPECT_EQ(kFipsG, WordsHex(g));
    }
}

TEST_F(PrmTest, SeedMethodSizes)
{
    Words p(131), q(131), seed(131);
    uint32_t counter = 0;
    struct Case {
        decltype(&prmFIPSPrimeGen) method;
        uint32_t primeBits, subprimeBits, seedBits;
    } refused[] = {
        {prmFIPSPrimeGen, 1088, 160, 160}, {prmFIPSPrimeGen, 448, 160, 160},
        {prmFIPSPrimeGen, 1024, 192, 192}, {prmFIPSPrimeGen, 1024, 160, 159},
        {prmANSIPrimeGen, 4224, 256, 256}, {prmANSIPrimeGen, 2048, 159, 160},
        {prmANSIPrimeGen, 2048, 256, 255}, {prmANSIPrimeGen, 512, 512, 512},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(0xE129u, c.method(c.primeBits, p.data(), c.subprimeBits, q.data(), c.seedBits,
                                    seed.data(), &counter, rng_.handle(), nullptr, ctx()))
            << c.primeBits << "/" << c.subprimeBits << "/" << c.seedBits;
    }
    TestRng failing(1, TestRng::kFailing);
    EXPECT_EQ(TestRng::kFailure, prmFIPSPrimeGen(512, p.data(), 160, q.data(), 160, seed.data(),
                                                 &counter, failing.handle(), nullptr, ctx()));
}

struct YieldCounter {
    static int Count(void* user)
    {
        ++*(int*)user;
        return 0;
    }
    int calls = 0;
    CryptoYieldContext record{0xE000, &calls, Count};
};

TEST_F(PrmTest, LongSearchesYield)
{
    YieldCounter counter;
    Words n(16), p(8), q(8);
    uint32_t pBits = 256, qBits = 256;
    ASSERT_EQ(0u, prmRSAPrimeGen(0, nullptr, 512, n.data(), &pBits, p.data(), &qBits, q.data(),
                                 rng_.handle(), &counter.record, ctx()));
    // At least once per small prime of each sieve.
    EXPECT_GT(counter.calls, 2 * 2047);
}

TEST_F(PrmTest, OutOfMemoryLeavesNothingBehind)
{
    Words n(16), p(8), q(8);
    uint32_t pBits = 256, qBits = 256;
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  rng_.Reset();
                  pBits = qBits = 256;
                  return prmRSAPrimeGen(0, nullptr, 512, n.data(), &pBits, p.data(), &qBits,
                                        q.data(), rng_.handle(), nullptr, ctx());
              }));
    Words dp(6), dq(5), g(6);
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  rng_.Reset();
                  return prmIDLCPrimeGen(192, dp.data(), 160, dq.data(), rng_.handle(), nullptr,
                                         ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return prmGeneratorFind(192, dp.data(), 160, dq.data(), g.data(), nullptr, ctx());
              }));
    Words fp(16), fq(5), seed(5);
    uint32_t counter = 0;
    TestRng seeded(1, TestRng::kStream, FromHex(kFipsSeed));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  seeded.Reset();
                  return prmFIPSPrimeGen(512, fp.data(), 160, fq.data(), 160, seed.data(),
                                         &counter, seeded.handle(), nullptr, ctx());
              }));
    EXPECT_EQ(kFipsP, WordsHex(fp));
    Words small = HexWords("7fffffffffffffffffffffffffffffff");
    Words large = HexWords(kRfc3526Group5);
    uint32_t verdict = 0;
    for (Words* w : {&small, &large}) {
        EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                      rng_.Reset();
                      return prmRobustPrimalityTest(32 * (uint32_t)w->size(), w->data(), &verdict,
                                                    rng_.handle(), nullptr, ctx());
                  }));
        EXPECT_EQ(1u, verdict);
    }
}

}  // namespace
