// Discrete-log primes by the library's plain method: a prime q, then a
// prime p = j q + 1.
#include "prm/prm.h"

namespace {

const uint32_t kStarts = 1000;
const uint32_t kSubprimeWindow = 1024;
const uint32_t kMinSubprimeBits = 64;

// The p search for one prime q: a window of candidates p0 + 2 q i, sieved
// by the odd table primes, walked through the robust test.
class PrimeSearch {
public:
    PrimeSearch(uint32_t primeBits, uint32_t subprimeBits, CustomRng rng,
                const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
        : bits_(primeBits),
          pw_((primeBits + 31) / 32 + 1),
          qw_((subprimeBits + 31) / 32 + 1),
          rng_(rng),
          yield_(yield),
          ctx_(ctx)
    {
        const uint32_t d = primeBits - subprimeBits;
        window_ = d + 1 < 32 ? 32 : d < 864 ? 2496 : 2 * d + 768;
    }
    ~PrimeSearch()
    {
        if (work_)
            z_freeWords(work_, WorkWords(), ctx_);
    }

    CryptoStatus Init()
    {
        work_ = z_allocWords(WorkWords(), ctx_);
        if (!work_)
            return WRX57_E_OUT_OF_MEMORY;
        twoQ_ = work_;
        x_ = twoQ_ + qw_;
        t_ = x_ + pw_;
        p_ = t_ + pw_;
        step_ = p_ + pw_;
        bitmap_ = step_ + qw_;
        return WRX57_OK;
    }

    // With the prime q (subprime words): p (prime words) = the first
    // probable prime of the window, *found 1; 0 when the window has none.
    CryptoStatus Run(const uint32_t* q, uint32_t* p, uint32_t* found);

private:
    uint32_t WorkWords() const { return 2 * qw_ + 3 * pw_ + iprmSieveWords(window_); }
    CryptoStatus Start();
    CryptoStatus Sieve();

    uint32_t bits_, pw_, qw_, window_ = 0;
    CustomRng rng_;
    const CryptoYieldContext* yield_;
    CryptoGlobalContext* ctx_;
    uint32_t* work_ = nullptr;
    uint32_t *twoQ_ = nullptr, *x_ = nullptr, *t_ = nullptr, *p_ = nullptr, *step_ = nullptr,
             *bitmap_ = nullptr;
};

// p0 = 2 q t + 1 for the least t that puts p0 at or above a random X of
// exactly the prime size whose second bit is clear: the window then starts
// at the full size and, but for tiny differences of size, stays within it.
CryptoStatus PrimeSearch::Start()
{
    const uint32_t xw = (bits_ + 31) / 32;
    z_setToZero(pw_, x_);
    CryptoStatus status = iprmRandomWords(xw, x_, rng_, ctx_);
    if (status != WRX57_OK)
        return status;
    cmn_bitlengthSet(xw, bits_, x_);
    x_[(bits_ - 2) / 32] &= ~(1u << ((bits_ - 2) % 32));
    z_dec(pw_, x_);
    status = z_divide(pw_, x_, qw_, twoQ_, pw_, t_, yield_, ctx_);
    if (status == WRX57_E_VALUE) {  // not exact: round up
        z_inc(pw_, t_);
        status = WRX57_OK;
    }
    if (status != WRX57_OK)
        return status;
    status = z_multiply(pw_, t_, qw_, twoQ_, pw_, p_, ctx_);
    z_inc(pw_, p_);
    return status;
}

// Candidate i is divisible by the small prime P when
// i = -p0 (2q)^-1 mod P.
CryptoStatus PrimeSearch::Sieve()
{
    z_setToZero(iprmSieveWords(window_), bitmap_);
    for (uint32_t i = 1; i < PRM_SMALL_PRIMES; ++i) {
        const uint32_t prime = prm_SmallPrimesTable.prime[i];
        uint32_t qr = 0, pr = 0, inverse = 0;
        z_reduceShort(qw_, twoQ_, prime, &qr, nullptr);
        if (z_invertShort(qr, prime, &inverse) != WRX57_OK)
            return WRX57_E_SEARCH_EXHAUSTED;  // q has a small factor
        z_reduceShort(pw_, p_, prime, &pr, nullptr);
        const uint32_t first = (uint32_t)((uint64_t)(prime - pr) * inverse % prime);
        iprmSieveMark(window_, bitmap_, first, prime);
        z_yield(yield_);
    }
    return WRX57_OK;
}

CryptoStatus PrimeSearch::Run(const uint32_t* q, uint32_t* p, uint32_t* found)
{
    *found = 0;
    z_setToZero(qw_, twoQ_);
    z_copy(qw_ - 1, q, twoQ_);
    cmn_shiftLeft(qw_, 1, twoQ_);
    CryptoStatus status = Start();
    if (status == WRX57_OK)
        status = Sieve();
    uint32_t at = 0, position = 0;
    while (status == WRX57_OK && !*found && iprmGetSieveOffset(window_, bitmap_, &position)) {
        // p += 2q (position - at)
        z_setToZero(qw_, step_);
        z_scaleAccum(qw_ - 1, twoQ_, position - at, step_);
        step_[qw_ - 1] += twoQ_[qw_ - 1] * (position - at);
        z_add(pw_, p_, qw_, step_, p_);
        at = position;
        if (cmn_bitlengthGet(pw_, p_, nullptr) > bits_)
            break;
        status = prmRobustPrimalityTest(bits_, p_, found, rng_, yield_, ctx_);
    }
    if (status == WRX57_OK && *found)
        z_copy(pw_ - 1, p_, p);
    return status;
}

}  // namespace

CryptoStatus prmIDLCPrimeGen(uint32_t primeBits, uint32_t* p, uint32_t subprimeBits, uint32_t* q,
                             CustomRng rng, const CryptoYieldContext* yield,
                             CryptoGlobalContext* ctx)
{
    if (subprimeBits < kMinSubprimeBits || primeBits <= subprimeBits || primeBits > PRM_MAX_BITS)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const uint32_t qw = (subprimeBits + 31) / 32;
    PrimeSearch search(primeBits, subprimeBits, rng, yield, ctx);
    CryptoStatus status = search.Init();
    uint32_t* work = status == WRX57_OK ? z_allocWords(2 * qw, ctx) : nullptr;
    if (status == WRX57_OK && !work)
        status = WRX57_E_OUT_OF_MEMORY;
    if (status != WRX57_OK)
        return status;
    uint32_t* start = work;
    uint32_t* candidate = start + qw;

    uint32_t found = 0;
    for (uint32_t s = 0; s < kStarts && status == WRX57_OK && !found; ++s) {
        status = iprmRandomOdd(subprimeBits, start, rng, ctx);
        PrmOddWindow window;
        if (status == WRX57_OK)
            iprmOddWindowSieve(&window, qw, start, kSubprimeWindow, yield);
        while (status == WRX57_OK && !found && iprmOddWindowNext(&window, candidate)) {
            uint32_t prime = 0;
            status = prmRobustPrimalityTest(subprimeBits, candidate, &prime, rng, yield, ctx);
            if (status == WRX57_OK && prime)
                status = search.Run(candidate, p, &found);
        }
        z_yield(yield);
    }
    if (status == WRX57_OK && found)
        z_copy(qw, candidate, q);
    else if (status == WRX57_OK)
        status = WRX57_E_PRIME_GEN_EXHAUSTED;
    z_freeWords(work, 2 * qw, ctx);
    return status;
}
