// Inverse modulo a power of two.
#include "common/ct.h"
#include "z/z.h"

namespace {

// a^-1 mod 2^32 for odd a: a is its own inverse modulo 8, and each Newton
// step x (2 - a x) doubles the correct bits (3, 6, 12, 24, 48). No branch.
uint32_t InverseWord(uint32_t a)
{
    uint32_t x = a;
    for (uint32_t step = 0; step < 4; ++step)
        x *= 2u - a * x;
    return x;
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
    // An even a has no inverse: that answer is public, the rest is not.
    const uint32_t odd = ct_declassify_word(a[0] & 1);
    if (n == 0)
        return odd ? WRX57_OK : WRX57_E_NO_INVERSE;
    if (!odd) {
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
    // As many rounds as the length needs whatever a is: once w is zero a
    // round multiplies by one.
    CryptoStatus status = WRX57_OK;
    for (uint32_t correct = 32; correct < 32 * n; correct *= 2) {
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
