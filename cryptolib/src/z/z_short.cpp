// Reduction by and inversion modulo one-word values.
#include "z/z.h"

namespace {

// a mod d for d below 2^16 without any multi-word division: 2^64 is folded
// into c = 2^64 mod d, so each top word t at position i >= 2 becomes t * c
// added two words lower; only two words are kept in flight, so the caller's
// array is not touched.
uint32_t ReduceBelow16Bits(uint32_t len, const uint32_t* a, uint32_t d)
{
    uint32_t r32 = 0xFFFFFFFFu % d + 1;
    if (r32 == d)
        r32 = 0;
    uint32_t c = (r32 * r32) % d;  // both factors below 2^16

    uint32_t high = a[len - 1];
    uint32_t mid = a[len - 2];
    for (uint32_t i = len - 1; i >= 2; --i) {
        uint64_t low2 = ((uint64_t)mid << 32) | a[i - 2];
        uint64_t sum = low2 + (uint64_t)high * c;
        if (sum < low2)
            sum += c;  // the lost 2^64 is congruent to c; this cannot carry again
        high = (uint32_t)(sum >> 32);
        mid = (uint32_t)sum;
    }
    uint32_t word1 = high % d;
    uint32_t word0 = mid;
    uint32_t x = ((word1 << 16) | (word0 >> 16)) % d;
    return ((x << 16) | (word0 & 0xFFFF)) % d;
}

}  // namespace

CryptoStatus z_reduceShort(uint32_t len, const uint32_t* a, uint32_t d, uint32_t* out, uint32_t*)
{
    if (d == 0) {
        *out = 0;
        return WRX57_E_DIVIDE_BY_ZERO;
    }
    if (len == 0) {
        *out = 0;
    } else if (len == 1) {
        *out = a[0] % d;
    } else if (d < 0x10000) {
        *out = ReduceBelow16Bits(len, a, d);
    } else {
        // Larger divisors (never the small primes of the sieve) take the
        // plain word-by-word remainder.
        uint64_t r = 0;
        for (uint32_t i = len; i > 0; --i)
            r = ((r << 32) | a[i - 1]) % d;
        *out = (uint32_t)r;
    }
    return WRX57_OK;
}

// Extended Euclid keeping the coefficient of a only. The coefficients are
// 64-bit so that every one-word modulus works, not only those below 2^31.
CryptoStatus z_invertShort(uint32_t a, uint32_t m, uint32_t* out)
{
    *out = 0;
    if (m < 2)
        return WRX57_E_NO_INVERSE;
    uint32_t r0 = m, r1 = a % m;
    int64_t s0 = 0, s1 = 1;
    while (r1 != 0) {
        uint32_t q = r0 / r1;
        uint32_t r2 = r0 - q * r1;
        int64_t s2 = s0 - (int64_t)q * s1;
        r0 = r1;
        r1 = r2;
        s0 = s1;
        s1 = s2;
    }
    if (r0 != 1)
        return WRX57_E_NO_INVERSE;
    if (s0 < 0)
        s0 += m;
    *out = (uint32_t)s0;
    return WRX57_OK;
}
