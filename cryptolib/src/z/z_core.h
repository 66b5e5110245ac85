// Inner loops of multiplication, squaring and Montgomery reduction, written
// once over a limb policy: a limb is one 32-bit word, or, on hosts with a
// native 64x64->128-bit product, a pair of adjacent words read as one 64-bit
// limb (low word first). The arrays stay 32-bit word arrays either way; only
// the loops step by pairs. Every routine here is constant-time: loop counts
// depend on lengths only and there are no value-dependent branches.
#ifndef CORVANE_CRYPTOLIB_Z_CORE_H
#define CORVANE_CRYPTOLIB_Z_CORE_H

#include <stdint.h>
#include <string.h>

#include "common/ct.h"

namespace zcore {

struct Limb32 {
    typedef uint32_t T;
    typedef uint64_t W;
    static const uint32_t kWords = 1;
    static const uint32_t kBits = 32;
    static T load(const uint32_t* p) { return *p; }
    static void store(uint32_t* p, T v) { *p = v; }
};

#if defined(__SIZEOF_INT128__)
#define ZCORE_HAVE_LIMB64 1
struct Limb64 {
    typedef uint64_t T;
    typedef unsigned __int128 W;
    static const uint32_t kWords = 2;
    static const uint32_t kBits = 64;
    static T load(const uint32_t* p)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        T v;
        memcpy(&v, p, sizeof v);
        return v;
#else
        return (T)p[0] | ((T)p[1] << 32);
#endif
    }
    static void store(uint32_t* p, T v)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(p, &v, sizeof v);
#else
        p[0] = (uint32_t)v;
        p[1] = (uint32_t)(v >> 32);
#endif
    }
};
typedef Limb64 FastLimb;
#else
typedef Limb32 FastLimb;
#endif

// c[0..n-1] += a[0..n-1] * s (n limbs); returns the carry limb.
template <class L>
inline typename L::T mulAdd(uint32_t* c, const uint32_t* a, uint32_t n, typename L::T s)
{
    typedef typename L::T T;
    typedef typename L::W W;
    T carry = 0;
    const uint32_t* end = a + (size_t)n * L::kWords;
#pragma GCC unroll 4
    for (; a != end; a += L::kWords, c += L::kWords) {
        W t = (W)L::load(a) * s + L::load(c) + carry;
        L::store(c, (T)t);
        carry = (T)(t >> L::kBits);
    }
    return carry;
}

// c (2n limbs) = a * b (n limbs each); c must not overlap a or b.
template <class L>
inline void mul(const uint32_t* a, const uint32_t* b, uint32_t n, uint32_t* c)
{
    memset(c, 0, (size_t)n * L::kWords * 4);
    for (uint32_t i = 0; i < n; ++i) {
        typename L::T carry = mulAdd<L>(c + i * L::kWords, b, n, L::load(a + i * L::kWords));
        L::store(c + (i + n) * L::kWords, carry);
    }
}

// c (n limbs) = a * b mod 2^(n limbs); c must not overlap a or b.
template <class L>
inline void mulLow(const uint32_t* a, const uint32_t* b, uint32_t n, uint32_t* c)
{
    memset(c, 0, (size_t)n * L::kWords * 4);
    for (uint32_t i = 0; i < n; ++i)
        mulAdd<L>(c + i * L::kWords, b, n - i, L::load(a + i * L::kWords));
}

// c (2n limbs) = a^2 (n limbs): the cross products once, doubled, then the
// squares of the limbs on the diagonal. c must not overlap a.
template <class L>
inline void sqr(const uint32_t* a, uint32_t n, uint32_t* c)
{
    typedef typename L::T T;
    typedef typename L::W W;
    memset(c, 0, (size_t)2 * n * L::kWords * 4);
    for (uint32_t i = 0; i + 1 < n; ++i) {
        T carry = mulAdd<L>(c + (2 * i + 1) * L::kWords, a + (i + 1) * L::kWords, n - i - 1,
                            L::load(a + i * L::kWords));
        L::store(c + (i + n) * L::kWords, carry);
    }
    T top = 0;
    for (uint32_t i = 0; i < 2 * n; ++i) {
        T v = L::load(c + i * L::kWords);
        L::store(c + i * L::kWords, (v << 1) | top);
        top = v >> (L::kBits - 1);
    }
    T carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        T ai = L::load(a + i * L::kWords);
        W sq = (W)ai * ai;
        W lo = (W)L::load(c + 2 * i * L::kWords) + (T)sq + carry;
        L::store(c + 2 * i * L::kWords, (T)lo);
        W hi = (W)L::load(c + (2 * i + 1) * L::kWords) + (T)(sq >> L::kBits) + (T)(lo >> L::kBits);
        L::store(c + (2 * i + 1) * L::kWords, (T)hi);
        carry = (T)(hi >> L::kBits);
    }
}

// `steps` Montgomery reduction steps on t by the modulus m of n limbs, with
// m0 = -m^-1 mod 2^(limb bits). Each step clears the lowest remaining limb
// of t; the carry out of limb steps+n-1 is returned (the caller places it at
// limb steps+n). t must hold steps+n limbs.
template <class L>
inline typename L::T redc(uint32_t* t, const uint32_t* m, uint32_t n, uint32_t steps,
                          typename L::T m0)
{
    typedef typename L::T T;
    typedef typename L::W W;
    T top = 0;
    for (uint32_t i = 0; i < steps; ++i) {
        T u = L::load(t + i * L::kWords) * m0;
        T c = mulAdd<L>(t + i * L::kWords, m, n, u);
        W s = (W)L::load(t + (i + n) * L::kWords) + c + top;
        L::store(t + (i + n) * L::kWords, (T)s);
        top = (T)(s >> L::kBits);
    }
    return top;
}

// r (k words) = t * 2^(-32k) mod m, fully reduced, for an odd modulus m of k
// words (with a zero word above it when k is odd) and mInv = -m^-1 modulo
// 2^64 (two words). t holds 2k+2 words: a value below m * 2^(32k) in the low
// 2k, zeros above; it is destroyed. r must not overlap t.
template <class L>
inline void montReduce(uint32_t k, uint32_t* t, const uint32_t* m, const uint32_t* mInv,
                       uint32_t* r)
{
    typedef typename L::T T;
    uint32_t* base = t;
    if (L::kWords == 2 && k % 2 == 1) {
        // One 32-bit step first leaves an even number of words to clear in
        // wide steps; its carry is spread over all words above.
        uint32_t top = redc<Limb32>(t, m, k, 1, mInv[0]);
        for (uint32_t i = k + 1; i <= 2 * k + 1; ++i) {
            uint64_t s = (uint64_t)t[i] + top;
            t[i] = (uint32_t)s;
            top = (uint32_t)(s >> 32);
        }
        base = t + 1;
    }
    // For odd k the modulus is read up to its zero word above.
    uint32_t limbs = (k + L::kWords - 1) / L::kWords;
    T top = redc<L>(base, m, limbs, k / L::kWords, L::load(mInv));
    // What is left is below 2m < 2^(32k+1). With a 32-bit step first the
    // final carry (which would sit above word 2k) is zero; otherwise it is
    // word 2k.
    if (base == t)
        t[2 * k] = (uint32_t)top;

    // v = t[k..2k] is below 2m: subtract m once unless that borrows.
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < k; ++i) {
        uint64_t d = (uint64_t)t[k + i] - m[i] - borrow;
        r[i] = (uint32_t)d;
        borrow = (uint32_t)(d >> 63);
    }
    uint32_t keep = (uint32_t)(((uint64_t)t[2 * k] - borrow) >> 63);
    for (uint32_t i = 0; i < k; ++i)
        r[i] = ct_mux(keep, t[k + i], r[i]);
}

}  // namespace zcore

#endif
