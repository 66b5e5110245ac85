// Discrete-log primes derived from a seed with SHA-1 (the ANSI X9.30 and
// FIPS 186-2 method): q and then the candidates for p are hashes of the seed
// and its successors, so whoever holds the seed and the counter can check
// how p and q were made.
#include "hash/hash.h"
#include "prm/prm.h"
#include "zmod/zmod.h"

namespace {

const uint32_t kHashWords = 5;  // SHA-1: 160 bits
const uint32_t kHashBits = 32 * kHashWords;
// Attempts at a q with a p of its own, and seeds drawn for one q: a working
// generator needs some hundreds at most.
const uint32_t kAttempts = 2;
const uint32_t kSeedDraws = 4096;

struct Sizes {
    uint32_t primeBits, subprimeBits, seedBits, counterLimit;
};

class SeedSearch {
public:
    SeedSearch(const Sizes& sizes, CustomRng rng, const CryptoYieldContext* yield,
               CryptoGlobalContext* ctx)
        : s_(sizes),
          sw_((sizes.seedBits + 31) / 32),
          sb_((sizes.seedBits + 7) / 8),
          pw_((sizes.primeBits + 31) / 32),
          qw_((sizes.subprimeBits + 31) / 32),
          uw_(kHashWords * ((sizes.subprimeBits + kHashBits - 1) / kHashBits)),
          ww_(kHashWords * ((sizes.primeBits - 1) / kHashBits + 1)),
          rng_(rng),
          yield_(yield),
          ctx_(ctx)
    {
    }
    ~SeedSearch()
    {
        if (sha1_)
            husw_SHA1End(&sha1_, nullptr, ctx_);
        if (work_)
            z_freeWords(work_, WorkWords(), ctx_);
    }

    CryptoStatus Run(uint32_t* p, uint32_t* q, uint32_t* seed, uint32_t* counter);

private:
    uint32_t WorkWords() const
    {
        return 2 * sw_ + uw_ + ww_ + pw_ + qw_ + 1 + kHashWords + (sb_ + 3) / 4;
    }
    CryptoStatus HashNext(uint32_t* block);
    CryptoStatus FindSubprime(bool* found);
    CryptoStatus FindPrime(bool* found, uint32_t* counter);

    const Sizes s_;
    const uint32_t sw_, sb_, pw_, qw_, uw_, ww_;
    CustomRng rng_;
    const CryptoYieldContext* yield_;
    CryptoGlobalContext* ctx_;
    CryptoAlgContext sha1_ = nullptr;
    uint32_t* work_ = nullptr;
    // The running seed, the seed q was made from, U, W (also X), the p
    // candidate, 2q, one hash block and the seed's bytes.
    uint32_t *seed_ = nullptr, *origin_ = nullptr, *u_ = nullptr, *w_ = nullptr, *p_ = nullptr,
             *twoQ_ = nullptr, *block_ = nullptr;
    uint8_t* bytes_ = nullptr;
};

// block = SHA-1 of the seed as big-endian bytes, as a number; then the seed
// steps on by one modulo 2^seedBits.
CryptoStatus SeedSearch::HashNext(uint32_t* block)
{
    uint8_t digest[4 * kHashWords];
    wxword2octet(1, sw_, seed_, sb_, bytes_);
    CryptoStatus status = husw_SHA1CtxReset(sha1_, ctx_);
    if (status == WRX57_OK)
        status = husw_SHA1Hash(sha1_, sb_, bytes_, ctx_);
    if (status == WRX57_OK)
        status = husw_SHA1DigestGet(sha1_, digest, ctx_);
    if (status == WRX57_OK)
        status = octet2wxword(sizeof digest, digest, kHashWords, block);
    z_inc(sw_, seed_);
    if (s_.seedBits % 32)
        seed_[sw_ - 1] &= (1u << (s_.seedBits % 32)) - 1;
    z_yield(yield_);
    return status;
}

// q = U with its top and low bits set, U the XOR of the hashes of seeds
// 0 .. m-1 and m .. 2m-1 from the drawn seed on, the first block lowest.
CryptoStatus SeedSearch::FindSubprime(bool* found)
{
    *found = false;
    CryptoStatus status = WRX57_OK;
    for (uint32_t draw = 0; draw < kSeedDraws && status == WRX57_OK && !*found; ++draw) {
        status = iprmRandomWords(sw_, seed_, rng_, ctx_);
        if (status != WRX57_OK)
            break;
        cmn_bitlengthSet(sw_, s_.seedBits, seed_);
        z_copy(sw_, seed_, origin_);
        for (uint32_t i = 0; i < uw_ && status == WRX57_OK; i += kHashWords)
            status = HashNext(u_ + i);
        for (uint32_t i = 0; i < uw_ && status == WRX57_OK; i += kHashWords) {
            status = HashNext(block_);
            for (uint32_t j = 0; j < kHashWords; ++j)
                u_[i + j] ^= block_[j];
        }
        if (status != WRX57_OK)
            break;
        cmn_bitlengthSet(qw_, s_.subprimeBits, u_);
        u_[0] |= 1;
        if (prmSmallPrimesTest(s_.subprimeBits, u_, yield_))
            continue;
        uint32_t prime = 0;
        status = prmRobustPrimalityTest(s_.subprimeBits, u_, &prime, rng_, yield_, ctx_);
        *found = prime != 0;
    }
    return status;
}

// For each counter: X = the next hashes with exactly the prime size,
// p = X - (X mod 2q) + 1, kept when it still has the full size and passes.
CryptoStatus SeedSearch::FindPrime(bool* found, uint32_t* counter)
{
    *found = false;
    z_setToZero(qw_ + 1, twoQ_);
    z_copy(qw_, u_, twoQ_);
    cmn_shiftLeft(qw_ + 1, 1, twoQ_);
    ZmodParams* modulus = nullptr;
    CryptoStatus status = zmod_paramsCreateGen(s_.subprimeBits + 1, twoQ_, &modulus, ctx_);
    for (uint32_t c = 0; c < s_.counterLimit && status == WRX57_OK && !*found; ++c) {
        for (uint32_t i = 0; i < ww_ && status == WRX57_OK; i += kHashWords)
            status = HashNext(w_ + i);
        if (status != WRX57_OK)
            break;
        cmn_bitlengthSet(pw_, s_.primeBits, w_);  // X, in the low words of W
        z_copy(pw_, w_, p_);
        status = zmod_reduce(modulus, pw_, p_, nullptr, ctx_);  // c = X mod 2q
        z_subtract(pw_, w_, pw_, p_, p_);
        z_inc(pw_, p_);
        if (status != WRX57_OK || cmn_bitlengthGet(pw_, p_, nullptr) != s_.primeBits ||
            prmSmallPrimesTest(s_.primeBits, p_, yield_))
            continue;
        uint32_t prime = 0;
        status = prmRobustPrimalityTest(s_.primeBits, p_, &prime, rng_, yield_, ctx_);
        *found = prime != 0;
        *counter = c;
    }
    if (modulus)
        zmod_paramsDestroy(&modulus, ctx_);
    return status;
}

CryptoStatus SeedSearch::Run(uint32_t* p, uint32_t* q, uint32_t* seed, uint32_t* counter)
{
    work_ = z_allocWords(WorkWords(), ctx_);
    if (!work_)
        return WRX57_E_OUT_OF_MEMORY;
    seed_ = work_;
    origin_ = seed_ + sw_;
    u_ = origin_ + sw_;
    w_ = u_ + uw_;
    p_ = w_ + ww_;
    twoQ_ = p_ + pw_;
    block_ = twoQ_ + qw_ + 1;
    bytes_ = (uint8_t*)(block_ + kHashWords);
    CryptoStatus status = husw_SHA1Begin(4 * kHashWords, 0, &sha1_, ctx_);

    bool found = false;
    for (uint32_t attempt = 0; attempt < kAttempts && status == WRX57_OK && !found; ++attempt) {
        status = FindSubprime(&found);
        if (status == WRX57_OK && found)
            status = FindPrime(&found, counter);
    }
    if (status == WRX57_OK && !found)
        status = WRX57_E_PRIME_GEN_EXHAUSTED;
    if (status == WRX57_OK) {
        z_copy(pw_, p_, p);
        z_copy(qw_, u_, q);
        z_copy(sw_, origin_, seed);
    }
    return status;
}

CryptoStatus Generate(const Sizes& sizes, uint32_t* p, uint32_t* q, uint32_t* seed,
                      uint32_t* counter, CustomRng rng, const CryptoYieldContext* yield,
                      CryptoGlobalContext* ctx)
{
    SeedSearch search(sizes, rng, yield, ctx);
    return search.Run(p, q, seed, counter);
}

}  // namespace

CryptoStatus prmANSIPrimeGen(uint32_t primeBits, uint32_t* p, uint32_t subprimeBits, uint32_t* q,
                             uint32_t seedBits, uint32_t* seed, uint32_t* counter, CustomRng rng,
                             const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    if (primeBits < 512 || primeBits > 4160 || subprimeBits < kHashBits ||
        subprimeBits >= primeBits || seedBits < subprimeBits || seedBits > PRM_MAX_BITS)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const Sizes sizes = {primeBits, subprimeBits, seedBits, 4096 * ((primeBits + 1023) / 1024)};
    return Generate(sizes, p, q, seed, counter, rng, yield, ctx);
}

CryptoStatus prmFIPSPrimeGen(uint32_t primeBits, uint32_t* p, uint32_t subprimeBits, uint32_t* q,
                             uint32_t seedBits, uint32_t* seed, uint32_t* counter, CustomRng rng,
                             const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    if (primeBits < 512 || primeBits > 1024 || subprimeBits != kHashBits ||
        seedBits < kHashBits || seedBits > PRM_MAX_BITS)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const Sizes sizes = {primeBits, subprimeBits, seedBits, 4096};
    return Generate(sizes, p, q, seed, counter, rng, yield, ctx);
}
