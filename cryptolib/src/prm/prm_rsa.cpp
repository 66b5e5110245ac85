// The primes of an RSA modulus.
#include "prm/prm.h"

#include "common/ct.h"

namespace {

// Starting points and sieve windows tried before the search gives up.
const uint32_t kDraws = 20;
const uint32_t kAttempts = 20;
const uint32_t kWindow = 2496;

uint32_t WordGcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Whether gcd(c - 1, e) = 1, so that e has an inverse modulo c - 1.
CryptoStatus CoprimeToE(uint32_t words, const uint32_t* c, uint32_t eWords, const uint32_t* e,
                        bool* coprime, const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    const uint32_t eLen = (cmn_bitlengthGet(eWords, e, nullptr) + 31) / 32;
    if (eLen <= 1) {
        uint32_t r = 0;
        z_reduceShort(words, c, e[0], &r, nullptr);
        r = r == 0 ? e[0] - 1 : r - 1;
        *coprime = WordGcd(e[0], r) == 1;
        return WRX57_OK;
    }
    uint32_t* cm1 = z_allocWords(words, ctx);
    if (!cm1)
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(words, c, cm1);
    z_dec(words, cm1);
    CryptoStatus status = z_gcd(words, cm1, eLen, e, 0, nullptr, yield, ctx);
    z_freeWords(cm1, words, ctx);
    *coprime = status == WRX57_OK;
    return status == WRX57_E_BUFFER_TOO_SMALL ? WRX57_OK : status;
}

// Replaces the start x (bits bits) by the first probable prime of its
// window with gcd(x - 1, e) = 1: *found 1, or 0 when the window has none.
CryptoStatus SearchWindow(uint32_t bits, uint32_t* x, uint32_t* candidate, uint32_t eWords,
                          const uint32_t* e, uint32_t* found, CustomRng rng,
                          const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    const uint32_t words = (bits + 31) / 32;
    PrmOddWindow window;
    iprmOddWindowSieve(&window, words, x, kWindow, yield);
    *found = 0;
    CryptoStatus status = WRX57_OK;
    while (status == WRX57_OK && !*found && iprmOddWindowNext(&window, candidate)) {
        bool coprime = false;
        status = CoprimeToE(words, candidate, eWords, e, &coprime, yield, ctx);
        if (status == WRX57_OK && coprime)
            status = prmRobustPrimalityTest(bits, candidate, found, rng, yield, ctx);
    }
    if (*found)
        z_copy(words, candidate, x);
    return status;
}

}  // namespace

CryptoStatus prmRSAPrimeGen(uint32_t eWords, const uint32_t* e, uint32_t modulusBits, uint32_t* n,
                            uint32_t* pBits, uint32_t* p, uint32_t* qBits, uint32_t* q,
                            CustomRng rng, const CryptoYieldContext* yield,
                            CryptoGlobalContext* ctx)
{
    static const uint32_t kF4 = 65537;
    if (modulusBits < 128 || modulusBits > PRM_MAX_BITS)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const uint32_t pb = modulusBits - modulusBits / 2, qb = modulusBits / 2;
    if (pb > *pBits || qb > *qBits)
        return WRX57_E_LENGTH_NOT_IN_SET;
    *pBits = pb;
    *qBits = qb;
    if (eWords == 0 || !e) {
        e = &kF4;
        eWords = 1;
    }
    const uint32_t pw = (pb + 31) / 32, qw = (qb + 31) / 32, nw = (modulusBits + 31) / 32;
    uint32_t* candidate = z_allocWords(pw, ctx);
    if (!candidate)
        return WRX57_E_OUT_OF_MEMORY;

    CryptoStatus status = WRX57_E_PRIME_GEN_EXHAUSTED;
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        // Starting points whose product already has the full size: the
        // windows only make p and q larger, and p q stays below 2^bits.
        bool fullSize = false;
        for (uint32_t draw = 0; !fullSize && draw < kDraws; ++draw) {
            status = iprmRandomOdd(qb, q, rng, ctx);
            if (status == WRX57_OK)
                status = iprmRandomOdd(pb, p, rng, ctx);
            if (status == WRX57_OK)
                status = z_multiply(pw, p, qw, q, nw, n, ctx);
            if (status != WRX57_OK)
                break;
            fullSize = cmn_bitlengthGet(nw, n, nullptr) == modulusBits;
            if (!fullSize)
                z_yield(yield);
        }
        if (status != WRX57_OK)
            break;
        if (!fullSize) {
            status = WRX57_E_PRIME_GEN_EXHAUSTED;
            break;
        }

        uint32_t found = 0;
        status = SearchWindow(qb, q, candidate, eWords, e, &found, rng, yield, ctx);
        if (status == WRX57_OK && found)
            status = SearchWindow(pb, p, candidate, eWords, e, &found, rng, yield, ctx);
        if (status != WRX57_OK)
            break;
        // Equal factors would make a modulus that its square root breaks.
        int order = found ? husw_ZCompare(pw, p, qw, q) : 0;
        if (order == 0) {
            status = WRX57_E_PRIME_GEN_EXHAUSTED;
            z_yield(yield);
            continue;
        }
        if (order < 0)  // equal sizes, so equal word counts
            ct_cond_swap(1, p, q, pw);
        status = z_multiply(pw, p, qw, q, nw, n, ctx);
        break;
    }
    z_freeWords(candidate, pw, ctx);
    z_yield(yield);
    if (status != WRX57_OK) {
        z_setToZero(pw, p);
        z_setToZero(qw, q);
        z_setToZero(nw, n);
    }
    return status;
}
