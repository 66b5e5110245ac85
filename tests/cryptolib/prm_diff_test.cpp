// Primality and prime generation against OpenSSL's BN_check_prime (native
// builds only): random odd numbers, primes and products of primes of many
// sizes get the same verdict, and generated primes pass OpenSSL's test.
// Seed-based parameters are re-derived from their seed and counter by a
// verifier in Python, written from the X9.30 / FIPS 186-2 description.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstdio>
#include <string>

#include "CryptoTestContext.h"
#include "prm/prm.h"
#include "test_rng.h"
#include "z_peer.h"

namespace {

class PrmDiff : public CryptoContextTest {
protected:
    PrmDiff() : ops_(TestSeed()), rng_(TestSeed()) {}

    // OpenSSL's verdict: 1 prime, 0 composite.
    int Peer(const BIGNUM* n) { return BN_check_prime(n, bnCtx_.get(), nullptr); }

    uint32_t Ours(const Words& n)
    {
        uint32_t verdict = 7;
        EXPECT_EQ(0u, prmRobustPrimalityTest(32 * (uint32_t)n.size(), n.data(), &verdict,
                                              rng_.handle(), nullptr, ctx()));
        return verdict;
    }

    // An OpenSSL prime of the given size.
    Bn PeerPrime(int bits)
    {
        Bn p = NewBn();
        EXPECT_EQ(1, BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr));
        return p;
    }

    Words ToWords(const BIGNUM* b) { return FromBn(b, (BN_num_bits(b) + 31) / 32 + 1); }

    Operands ops_;
    TestRng rng_;
    BnCtx bnCtx_{BN_CTX_new()};
};

TEST_F(PrmDiff, RandomOddNumbersGetOpenSslsVerdict)
{
    int primes = 0;
    for (int i = 0; i < 4000; ++i) {
        // Mostly small and medium sizes so that primes are frequent.
        const uint32_t bits = 3 + ops_.Below(i % 4 == 0 ? 600 : 160);
        Words n = ops_.Value((bits + 31) / 32);
        cmn_bitlengthSet((uint32_t)n.size(), bits, n.data());
        n[0] |= 1;
        Bn b = ToBn(n);
        const int peer = Peer(b.get());
        ASSERT_EQ((uint32_t)peer, Ours(n)) << BnHex(b.get());
        primes += peer;
    }
    EXPECT_GT(primes, 100);
}

TEST_F(PrmDiff, PrimesAndProductsOfPrimes)
{
    for (int i = 0; i < 60; ++i) {
        const int bits = 64 + (int)ops_.Below(700);
        Bn p = PeerPrime(bits);
        EXPECT_EQ(1u, Ours(ToWords(p.get()))) << BnHex(p.get());
        Bn q = PeerPrime(16 + (int)ops_.Below(200));
        Bn pq = NewBn();
        BN_mul(pq.get(), p.get(), q.get(), bnCtx_.get());
        EXPECT_EQ(0u, Ours(ToWords(pq.get()))) << BnHex(pq.get());
        // p * (2p - 1) style values: 2(p-1)+1 shares structure with p - 1.
        Bn twoPm1 = NewBn();
        BN_lshift1(twoPm1.get(), p.get());
        BN_sub_word(twoPm1.get(), 1);
        if (Peer(twoPm1.get()) == 1) {
            BN_mul(pq.get(), p.get(), twoPm1.get(), bnCtx_.get());
            EXPECT_EQ(0u, Ours(ToWords(pq.get()))) << BnHex(pq.get());
        }
    }
}

TEST_F(PrmDiff, GeneratedRsaAndDiscreteLogPrimesPassOpenSsl)
{
    for (uint32_t bits : {512u, 1024u, 1536u, 2048u}) {
        Words n(bits / 32), p(bits / 64 + 1), q(bits / 64 + 1);
        uint32_t pBits = 32 * (uint32_t)p.size(), qBits = pBits;
        ASSERT_EQ(0u, prmRSAPrimeGen(0, nullptr, bits, n.data(), &pBits, p.data(), &qBits,
                                     q.data(), rng_.handle(), nullptr, ctx()));
        Bn bp = ToBn(p), bq = ToBn(q), bn = ToBn(n), product = NewBn();
        EXPECT_EQ(1, Peer(bp.get())) << bits;
        EXPECT_EQ(1, Peer(bq.get())) << bits;
        BN_mul(product.get(), bp.get(), bq.get(), bnCtx_.get());
        EXPECT_EQ(0, BN_cmp(product.get(), bn.get()));
        EXPECT_EQ((int)bits, BN_num_bits(bn.get()));
    }
    for (uint32_t bits : {512u, 1024u}) {
        Words p(bits / 32), q(5), g(bits / 32);
        ASSERT_EQ(0u, prmIDLCPrimeGen(bits, p.data(), 160, q.data(), rng_.handle(), nullptr,
                                      ctx()));
        ASSERT_EQ(0u, prmGeneratorFind(bits, p.data(), 160, q.data(), g.data(), nullptr, ctx()));
        Bn bp = ToBn(p), bq = ToBn(q), bg = ToBn(g), r = NewBn(), two = NewBn();
        EXPECT_EQ(1, Peer(bp.get()));
        EXPECT_EQ(1, Peer(bq.get()));
        BN_sub_word(bp.get(), 1);
        BN_div(r.get(), nullptr, bp.get(), bq.get(), bnCtx_.get());  // r = (p-1)/q
        BN_add_word(bp.get(), 1);
        BN_set_word(two.get(), 2);
        Bn expected = NewBn();
        BN_mod_exp(expected.get(), two.get(), r.get(), bp.get(), bnCtx_.get());
        EXPECT_EQ(0, BN_cmp(expected.get(), bg.get())) << "g = 2^((p-1)/q) mod p";
    }
}

// Prints q and p (hex, one per line) as derived from seed and counter.
const char* const kSeedVerifier = R"(
import hashlib, sys
L, N, g, seed, counter = (int(a, 16) for a in sys.argv[1:])
size = (g + 7) // 8
def H(x):
    return int.from_bytes(hashlib.sha1((x % (1 << g)).to_bytes(size, 'big')).digest(), 'big')
m = (N + 159) // 160
U = sum((H(seed + i) ^ H(seed + m + i)) << (160 * i) for i in range(m))
q = U % (1 << N) | 1 << (N - 1) | 1
offset, n = 2 * m, (L - 1) // 160
for c in range(counter + 1):
    W = sum(H(seed + offset + k) << (160 * k) for k in range(n + 1))
    offset += n + 1
X = W % (1 << (L - 1)) + (1 << (L - 1))
p = X - X % (2 * q) + 1
print('%x' % q)
print('%x' % p)
)";

std::string RunVerifier(uint32_t primeBits, uint32_t subprimeBits, uint32_t seedBits,
                        const std::string& seedHex, uint32_t counter)
{
    char args[128];
    std::snprintf(args, sizeof args, " %x %x %x %s %x", primeBits, subprimeBits, seedBits,
                  seedHex.c_str(), counter);
    std::string command = std::string(CORVANE_PYTHON) + " -c \"" + kSeedVerifier + "\"" + args;
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

TEST_F(PrmDiff, SeedBasedParametersFollowFromTheirSeed)
{
    struct Case {
        decltype(&prmANSIPrimeGen) method;
        uint32_t primeBits, subprimeBits, seedBits;
    } cases[] = {
        {prmANSIPrimeGen, 2048, 256, 256},
        {prmANSIPrimeGen, 1536, 224, 300},
        {prmANSIPrimeGen, 1100, 161, 161},
        {prmFIPSPrimeGen, 1024, 160, 160},
        {prmFIPSPrimeGen, 576, 160, 200},
    };
    for (const Case& c : cases) {
        Words p((c.primeBits + 31) / 32), q((c.subprimeBits + 31) / 32),
            seed((c.seedBits + 31) / 32);
        uint32_t counter = 0;
        ASSERT_EQ(0u, c.method(c.primeBits, p.data(), c.subprimeBits, q.data(), c.seedBits,
                               seed.data(), &counter, rng_.handle(), nullptr, ctx()));
        EXPECT_EQ(WordsHex(q) + "\n" + WordsHex(p) + "\n",
                  RunVerifier(c.primeBits, c.subprimeBits, c.seedBits, WordsHex(seed), counter))
            << c.primeBits << "/" << c.subprimeBits << "/" << c.seedBits;
        EXPECT_EQ(c.seedBits, cmn_bitlengthGet((uint32_t)seed.size(), seed.data(), nullptr));
        EXPECT_EQ(1, Peer(ToBn(p).get()));
        EXPECT_EQ(1, Peer(ToBn(q).get()));
    }
}

}  // namespace
