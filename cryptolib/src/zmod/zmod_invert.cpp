// Modular inversion: the almost inverse for odd moduli, the Chinese
// remainder split for even ones, and the inverse of 65537.
#include "zmod/zmod.h"
#include "zmod/zmod_hooks.h"

namespace {

void Swap(uint32_t*& x, uint32_t*& y)
{
    uint32_t* t = x;
    x = y;
    y = t;
}

// -m^-1 mod 2^32 for odd m.
uint32_t NegInverseWord(const uint32_t* m)
{
    uint32_t inv = 0;
    z_inv2pow(m, 32, nullptr, &inv, nullptr);
    return 0u - inv;
}

}  // namespace

// Binary almost inverse with the invariants a S = V 2^j and a R = -U 2^j
// (mod m), and U S + V R = m, which keeps S and R within k words. V and U,
// S and R trade places when V falls to or below U; the sign flips with each
// trade, hence m - S at the end after an odd number.
int32_t izmod_invCore(uint32_t k, uint32_t* v, const uint32_t* m, uint32_t* s,
                      const CryptoYieldContext* yield)
{
    uint32_t *V = v, *S = s, *R = s + k, *U = s + 2 * k;
    z_setToUnity(k, S);
    z_setToZero(k, R);
    z_copy(k, m, U);
    uint32_t n = k;
    uint32_t j = 0;
    bool traded = false;
    for (;;) {
        if (z_isZero(n, V))
            return -1;  // gcd(a, m) > 1: V met U
        uint32_t zeros = cmn_trailingZeros(n, V);
        cmn_shiftRightBits(n, zeros, V);
        cmn_shiftLeftBits(k, zeros, R);
        j += zeros;
        if (z_isUnity(n, V))
            break;
        if (husw_ZCompare(n, V, n, U) > 0) {
            z_subtract(n, V, n, U, V);
            z_add(k, S, k, R, S);
        } else {
            z_subtract(n, U, n, V, U);
            z_add(k, R, k, S, R);
            Swap(V, U);
            Swap(S, R);
            traded = !traded;
        }
        while (n > 1 && V[n - 1] == 0 && U[n - 1] == 0) {
            --n;
            z_yield(yield);
        }
    }
    if (traded)
        z_subtract(k, m, k, S, v);
    else
        z_copy(k, S, v);
    return (int32_t)j;
}

CryptoStatus izmod_invWrapper(uint32_t lenA, const uint32_t* a, uint32_t k, const uint32_t* m,
                              uint32_t* result, uint32_t* scratch,
                              const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    uint32_t* owned = nullptr;
    if (!scratch) {
        owned = scratch = z_allocWords(4 * k + 2, ctx);
        if (!owned)
            return WRX57_E_OUT_OF_MEMORY;
    }
    uint32_t* r = scratch;  // k + 2 words
    z_setToZero(k + 2, r);
    z_copy(lenA < k ? lenA : k, a, r);
    int32_t j = izmod_invCore(k, r, m, scratch + k + 2, yield);
    CryptoStatus status = WRX57_OK;
    if (j < 0) {
        z_setToZero(k, result);
        status = WRX57_E_NO_INVERSE;
    } else {
        // r = a^-1 2^j mod m; take 2^j out up to 32 bits at a time by adding
        // the multiple of m that clears the low bits (r stays below 2m).
        uint32_t m0 = NegInverseWord(m);
        for (uint32_t left = (uint32_t)j; left > 0;) {
            uint32_t step = left < 32 ? left : 32;
            uint32_t u = r[0] * m0;
            if (step < 32)
                u &= (1u << step) - 1;
            r[k + 1] += z_scaleAccum(k, m, u, r);
            if (step == 32)
                cmn_shiftRightBits(k + 2, 32, r);
            else
                cmn_shiftRight(k + 2, step, r);
            left -= step;
        }
        if (husw_ZCompare(k + 2, r, k, m) >= 0)
            z_subtract(k + 2, r, k, m, r);
        z_copy(k, r, result);
        z_yield(yield);
    }
    z_freeWords(owned, 4 * k + 2, ctx);
    return status;
}

CryptoStatus zmod_invert(const ZmodParams* p, uint32_t lenA, const uint32_t* a,
                         uint32_t* result, const CryptoYieldContext* yield,
                         CryptoGlobalContext* ctx)
{
    if (auto hook = ZMOD_HOOK(ctx, ZmodInvertHook, zmodInvert))
        return hook(p, lenA, a, result, yield, ctx);
    return zmod_sw_invert(p, lenA, a, result, yield, ctx);
}

CryptoStatus zmod_sw_invert(const ZmodParams* p, uint32_t lenA, const uint32_t* a,
                            uint32_t* result, const CryptoYieldContext* yield,
                            CryptoGlobalContext* ctx)
{
    const uint32_t k = p->k, kk = zmod_words(p);
    const uint32_t* m = p->modulus;
    uint32_t lenX = lenA > k + 1 ? lenA : k + 1;
    bool even = (m[0] & 1) == 0;
    uint32_t e = even ? cmn_trailingZeros(k, m) : 0;
    uint32_t ne = (e + 31) / 32;

    // x (a mod m), the wrapper's scratch, then for even moduli m1, y1, y2,
    // d, t, h, and the scratch of the power-of-two inverse.
    uint32_t total = lenX + 4 * k + 2 + (even ? 2 * k + 4 * ne + 2 * ne + 1 : 0);
    uint32_t* work = z_allocWords(total, ctx);
    if (!work)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* x = work;
    uint32_t* wrapScratch = x + lenX;
    z_copy(lenA, a, x);
    zmod_sw_reduce(p, lenX, x, nullptr, ctx);

    CryptoStatus status = WRX57_OK;
    z_setToZero(kk, result);
    if (z_isZero(k, x) || (even && (x[0] & 1) == 0)) {
        status = WRX57_E_NO_INVERSE;
    } else if (!even) {
        status = izmod_invWrapper(k, x, k, m, result, wrapScratch, yield, ctx);
    } else {
        // m = 2^e m1 with m1 odd: y1 = a^-1 mod m1, y2 = a^-1 mod 2^e, and
        // the result is y1 + m1 ((y2 - y1) m1^-1 mod 2^e), below m.
        uint32_t* m1 = wrapScratch + 4 * k + 2;
        uint32_t* y1 = m1 + k;
        uint32_t* y2 = y1 + k;
        uint32_t* d = y2 + ne;
        uint32_t* t = d + ne;
        uint32_t* h = t + ne;
        uint32_t* powScratch = h + ne;
        z_copy(k, m, m1);
        cmn_shiftRightBits(k, e, m1);
        if (!z_isUnity(k, m1))
            status = izmod_invWrapper(k, x, k, m1, y1, wrapScratch, yield, ctx);
        uint32_t mask = e % 32 ? (1u << (e % 32)) - 1 : 0xFFFFFFFF;
        if (status == WRX57_OK)
            status = z_inv2pow(x, e, powScratch, y2, ctx);
        if (status == WRX57_OK) {
            z_subtract(ne, y2, ne, y1, d);
            d[ne - 1] &= mask;
            status = z_inv2pow(m1, e, powScratch, t, ctx);
        }
        if (status == WRX57_OK) {
            z_multSameSize(ne, d, t, ne, h);
            h[ne - 1] &= mask;
            status = z_multiply(k, m1, ne, h, k, result, ctx);
        }
        if (status == WRX57_OK)
            z_add(k, result, k, y1, result);
        else
            z_setToZero(kk, result);
    }
    z_freeWords(work, total, ctx);
    return status;
}

// 65537^-1 mod m = (1 + t m) / 65537 with t = -m^-1 mod 65537: the
// numerator is a multiple of 65537 and the quotient is below m.
CryptoStatus zmod_F4Inverse(const ZmodParams* p, uint32_t* result, CryptoGlobalContext* ctx)
{
    const uint32_t f4 = 65537;
    const uint32_t k = p->k;
    z_setToZero(zmod_words(p), result);
    uint32_t r = 0, inv = 0;
    z_reduceShort(k, p->modulus, f4, &r, nullptr);
    if (z_invertShort(r, f4, &inv) != WRX57_OK)
        return WRX57_E_NO_INVERSE;
    uint32_t t = (f4 - inv) % f4;

    uint32_t* x = z_allocWords(k + 1, ctx);
    if (!x)
        return WRX57_E_OUT_OF_MEMORY;
    z_scaleAccum(k, p->modulus, t, x);
    z_inc(k + 1, x);
    uint64_t rem = 0;
    for (uint32_t i = k + 1; i-- > 0;) {
        uint64_t cur = (rem << 32) | x[i];
        x[i] = (uint32_t)(cur / f4);
        rem = cur % f4;
    }
    z_copy(k, x, result);
    z_freeWords(x, k + 1, ctx);
    return WRX57_OK;
}
