// Sieve bitmaps over windows of candidates.
#include "prm/prm.h"

#include <initializer_list>

#include "common/ct.h"

void iprmSieveMark(uint32_t windowBits, uint32_t* bitmap, uint32_t first, uint32_t prime)
{
    for (uint32_t i = first; i < windowBits; i += prime)
        bitmap[i / 32] |= 1u << (i % 32);
}

// start + 2i is divisible by the prime when 2i = prime - residue modulo the
// prime: the offset prime - residue, or that plus the prime when it is odd,
// halved.
void iprmNumberSieve(uint32_t windowBits, uint32_t* bitmap, uint32_t residue, uint32_t prime)
{
    uint32_t offset = residue == 0 ? 0 : prime - residue;
    if (offset & 1)
        offset += prime;
    iprmSieveMark(windowBits, bitmap, offset / 2, prime);
}

uint32_t iprmGetSieveOffset(uint32_t windowBits, uint32_t* bitmap, uint32_t* position)
{
    for (uint32_t i = *position; i < windowBits;) {
        uint32_t free = ~bitmap[i / 32] & (0xFFFFFFFFu << (i % 32));
        if (free == 0) {
            i = (i / 32 + 1) * 32;
            continue;
        }
        i = (i & ~31u) + (uint32_t)__builtin_ctz(free);
        if (i >= windowBits)
            break;
        bitmap[i / 32] |= 1u << (i % 32);
        *position = i;
        return 1;
    }
    return 0;
}

void iprmOddWindowSieve(PrmOddWindow* window, uint32_t words, const uint32_t* start,
                        uint32_t windowBits, const CryptoYieldContext* yield)
{
    window->words = words;
    window->start = start;
    window->windowBits = windowBits;
    window->position = 0;
    for (uint32_t& w : window->bitmap)
        w = 0;
    for (uint32_t i = 1; i < PRM_SMALL_PRIMES; ++i) {
        uint32_t residue = 0;
        z_reduceShort(words, start, prm_SmallPrimesTable.prime[i], &residue, nullptr);
        iprmNumberSieve(windowBits, window->bitmap, residue, prm_SmallPrimesTable.prime[i]);
        z_yield(yield);
    }
}

uint32_t iprmOddWindowNext(PrmOddWindow* window, uint32_t* c)
{
    if (!iprmGetSieveOffset(window->windowBits, window->bitmap, &window->position))
        return 0;
    const uint32_t offset = 2 * window->position;
    z_add(window->words, window->start, 1, &offset, c);
    return 1;
}

namespace {

// x mod prime for a prime below 2^16, through its reciprocal
// floor(2^32 / prime): the quotient's estimate from one product is at most
// one short for a dividend below 2^31, so one masked subtraction ends it.
uint32_t CtResidue(uint32_t words, const uint32_t* x, uint32_t prime)
{
    const uint32_t reciprocal = 0xFFFFFFFFu / prime;
    uint32_t r = 0;
    for (uint32_t i = words; i-- > 0;) {
        for (uint32_t shift : {16u, 0u}) {
            const uint32_t v = (r << 16) | ((x[i] >> shift) & 0xFFFFu);
            const uint32_t q = (uint32_t)(((uint64_t)v * reciprocal) >> 32);
            r = v - q * prime;
            r -= prime & ct_mask(ct_ge(r, prime));
        }
    }
    return r;
}

}  // namespace

void iprmSecretWindowStart(PrmSecretWindow* window, uint32_t words, const uint32_t* start,
                           uint32_t windowBits, const CryptoYieldContext* yield)
{
    window->words = words;
    window->start = start;
    window->windowBits = windowBits;
    window->position = 0;
    window->residue[0] = 0;
    for (uint32_t i = 1; i < PRM_SMALL_PRIMES; ++i) {
        window->residue[i] = CtResidue(words, start, prm_SmallPrimesTable.prime[i]);
        z_yield(yield);
    }
}

uint32_t iprmSecretWindowNext(PrmSecretWindow* window, uint32_t* c)
{
    while (window->position < window->windowBits) {
        const uint32_t position = window->position++;
        uint32_t divisible = 0;
        for (uint32_t i = 1; i < PRM_SMALL_PRIMES; ++i) {
            const uint32_t prime = prm_SmallPrimesTable.prime[i];
            uint32_t r = window->residue[i];
            divisible |= ct_eq0(r);
            r += 2;
            window->residue[i] = r - (prime & ct_mask(ct_ge(r, prime)));
        }
        // The sieve's verdict on this candidate: public.
        if (ct_declassify_word(divisible))
            continue;
        const uint32_t offset = 2 * position;
        z_add(window->words, window->start, 1, &offset, c);
        return 1;
    }
    return 0;
}
