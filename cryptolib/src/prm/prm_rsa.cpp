// The primes of an RSA modulus.
#include "prm/prm.h"

#include "common/ct.h"
#include "hash/wordio.h"

namespace {

// Starting points and sieve windows tried before the search gives up.
const uint32_t kDraws = 20;
const uint32_t kAttempts = 20;
const uint32_t kWindow = 2496;

// Whether gcd(c - 1, e) = 1, so that e has an inverse modulo c - 1: through
// (c - 1) mod e, by masks.
CryptoStatus CoprimeToE(uint32_t words, const uint32_t* c, uint32_t eWords, const uint32_t* e,
                        bool* coprime, CryptoGlobalContext* ctx)
{
    const uint32_t eBits = cmn_bitlengthGet(eWords, e, nullptr);
    const uint32_t eLen = (eBits + 31) / 32;
    // An even e shares the factor 2 with every p - 1.
    *coprime = false;
    if ((e[0] & 1) == 0)
        return WRX57_OK;
    uint32_t* cm1 = z_allocWords(words + 3 * eLen, ctx);
    if (!cm1)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* x = cm1 + words;
    uint32_t* g = x + eLen;
    uint32_t* t = g + eLen;
    z_copy(words, c, cm1);
    z_dec(words, cm1);
    CryptoStatus status = z_ctReduce(words, cm1, eLen, e, eBits, x, ctx);
    if (status == WRX57_OK) {
        z_copy(eLen, e, g);
        // The verdict on this candidate: public.
        z_ctGcdOdd(eLen, x, g, t, eBits);
        g[0] ^= 1;
        *coprime = ct_declassify_word(ct_words_zero(g, eLen)) != 0;
    }
    z_setToZero(words + 3 * eLen, cm1);
    z_freeWords(cm1, words + 3 * eLen, ctx);
    return status;
}

// Replaces the start x (bits bits) by the first probable prime of its
// window with gcd(x - 1, e) = 1: *found 1, or 0 when the window has none.
// Each candidate's verdict (sieved out, not coprime to e, composite) is
// made public where it is decided; a dropped candidate is discarded and
// tells nothing of the prime kept, and nothing else of a candidate steers
// a branch or an address. Below 128 bits (moduli below 256 bits, which the
// key generation never asks for) the primality test is the VT one.
CryptoStatus SearchWindow(uint32_t bits, uint32_t* x, uint32_t* candidate, uint32_t eWords,
                          const uint32_t* e, uint32_t* found, CustomRng rng,
                          const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    const uint32_t words = (bits + 31) / 32;
    PrmSecretWindow window;
    iprmSecretWindowStart(&window, words, x, kWindow, yield);
    *found = 0;
    CryptoStatus status = WRX57_OK;
    while (status == WRX57_OK && !*found && iprmSecretWindowNext(&window, candidate)) {
        bool coprime = false;
        status = CoprimeToE(words, candidate, eWords, e, &coprime, ctx);
        if (status == WRX57_OK && coprime)
            status = bits >= 128
                         ? prmSecretPrimalityTest(bits, candidate, found, rng, yield, ctx)
                         : prmRobustPrimalityTest(bits, candidate, found, rng, yield, ctx);
    }
    if (*found)
        z_copy(words, candidate, x);
    // The residues say where the prime lies.
    ihusw_Wipe(window.residue, sizeof window.residue);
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
            // n is below 2^modulusBits, so its top bit decides whether the
            // starts are kept or drawn again: public, as the length of the
            // modulus the kept ones lead to is.
            const uint32_t top = modulusBits - 1;
            fullSize = ct_declassify_word((n[top / 32] >> (top % 32)) & 1) != 0;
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
        // Equal factors would make a modulus that its square root breaks:
        // whether they are equal is public (such a pair is dropped), which
        // one is larger is not. q in p's words for the comparison.
        uint32_t equal = 1, below = 0;
        if (found) {
            z_setToZero(pw, candidate);
            z_copy(qw, q, candidate);
            below = z_subtract(pw, p, pw, candidate, candidate);
            equal = ct_declassify_word(ct_words_zero(candidate, pw));
        }
        if (equal) {
            status = WRX57_E_PRIME_GEN_EXHAUSTED;
            z_yield(yield);
            continue;
        }
        if (pw == qw)  // p is longer otherwise, and larger
            ct_cond_swap(below, p, q, pw);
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
