// Inverse modulo a power of two.
#include "z/z.h"

namespace {

// a^-1 mod 2^32 for odd a: four correct bits found one by one, then the
// error term y = 1 - a x (a multiple of 16) is cancelled by
// (1 + y)(1 + y^2)(1 + y^4), since y^8 vanishes modulo 2^32.
uint32_t InverseWord(uint32_t a)
{
    uint32_t x = 1;
    for (uint32_t bit = 1; bit < 4; ++bit) {
        if (((1u - a * x) >> bit) & 1)
            x |= 1u << bit;
    }
    uint32_t y = 1u - a * x;
    return x * (1u + y) * (1u + y * y) * (1u + y * y * y * y);
}

void ClearAbove(uint32_t t, uint32_t n, uint32_t* out)
{
    if (t % 32 != 0)
        out[n - 1] &= (1u << (t % 32)) - 1;
}

}  // namespace

CryptoStatus z_inv2pow(const uint32_t* a, uint32_t t, uint32_t* scratch, uint32_t* out,
                       CryptoGlobalContext* ctx)
{
    uint32_t n = (t + 31) / 32;
    if (n == 0)
        return (a[0] & 1) ? WRX57_OK : WRX57_E_NO_INVERSE;
    if ((a[0] & 1) == 0) {
        z_setToZero(n, out);
        return WRX57_E_NO_INVERSE;
    }
    uint32_t x0 = InverseWord(a[0]);
    if (n == 1) {
        out[0] = x0;
        ClearAbove(t, n, out);
        return WRX57_OK;
    }

    uint32_t* owned = nullptr;
    if (!scratch) {
        owned = z_allocWords(2 * n + 1, ctx);
        if (!owned)
            return WRX57_E_OUT_OF_MEMORY;
        scratch = owned;
    }
    // w = 1 - a x0 modulo 2^(32n); each round out *= 1 + w, w = w^2 doubles
    // the number of correct low bits of out.
    uint32_t* w = scratch;           // n + 1 words
    uint32_t* square = scratch + n;  // n words, after w's spare word is no longer needed
    z_setToZero(n + 1, w);
    z_scaleAccum(n, a, x0, w);
    z_negate(n, w);
    z_inc(n, w);
    z_setToZero(n, out);
    out[0] = x0;
    CryptoStatus status = WRX57_OK;
    while (!z_isZero(n, w)) {
        z_inc(n, w);
        status = z_multiply(n, out, n, w, n, out, ctx);
        if (status != WRX57_OK)
            break;
        z_dec(n, w);
        z_square(n, w, n, square);
        z_copy(n, square, w);
    }
    z_freeWords(owned, 2 * n + 1, ctx);
    if (status != WRX57_OK) {
        z_setToZero(n, out);
        return status;
    }
    ClearAbove(t, n, out);
    return WRX57_OK;
}
