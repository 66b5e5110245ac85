// Reduction, division and gcd with operands that may all be secret: one bit
// at a time, each conditional step done by masks.
#include "common/ct.h"
#include "z/z.h"

CryptoStatus z_ctDivide(uint32_t lenX, const uint32_t* x, uint32_t lenM, const uint32_t* m,
                        uint32_t mBits, uint32_t* quotient, uint32_t* out,
                        CryptoGlobalContext* ctx)
{
    // r < m holds between the rounds, so 2 r + 1 < 2 m needs one word more
    // than m.
    const uint32_t w = lenM + 1;
    uint32_t* r = z_allocWords(2 * w + lenX, ctx);
    if (!r)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* t = r + w;
    uint32_t* head = t + w;
    // The top mBits - 1 bits of x are below m as they stand: they start the
    // remainder, and only the bits under them take a round each.
    const uint32_t xBits = 32 * lenX, below = mBits > 0 ? mBits - 1 : 0;
    const uint32_t rounds = xBits - (below < xBits ? below : xBits);
    z_copy(lenX, x, head);
    cmn_shiftRightBits(lenX, rounds, head);
    z_copy(lenX < w ? lenX : w, head, r);
    // The head is below m: the quotient's bits from there up are 0.
    if (quotient)
        z_setToZero(lenX, quotient);
    for (uint32_t i = rounds; i-- > 0;) {
        // r = 2 r + bit and t = r - m in one pass; r = t unless that
        // borrowed.
        uint32_t carry = (x[i / 32] >> (i % 32)) & 1;
        uint32_t borrow = 0;
        for (uint32_t j = 0; j < lenM; ++j) {
            const uint32_t shifted = (r[j] << 1) | carry;
            carry = r[j] >> 31;
            r[j] = shifted;
            const uint64_t d = (uint64_t)shifted - m[j] - borrow;
            t[j] = (uint32_t)d;
            borrow = (uint32_t)(d >> 63);
        }
        const uint32_t top = (r[lenM] << 1) | carry;
        r[lenM] = top;
        const uint64_t d = (uint64_t)top - borrow;
        t[lenM] = (uint32_t)d;
        borrow = (uint32_t)(d >> 63);
        ct_cond_copy_words(ct_not(borrow), r, t, w);
        if (quotient)
            quotient[i / 32] |= ct_not(borrow) << (i % 32);
    }
    z_copy(lenM, r, out);
    z_freeWords(r, 2 * w + lenX, ctx);
    return WRX57_OK;
}

CryptoStatus z_ctReduce(uint32_t lenX, const uint32_t* x, uint32_t lenM, const uint32_t* m,
                        uint32_t mBits, uint32_t* out, CryptoGlobalContext* ctx)
{
    return z_ctDivide(lenX, x, lenM, m, mBits, nullptr, out, ctx);
}

// Each step takes the odd one of x and m's remainder off the larger or
// leaves it, and halves what is left; m stays odd, and every step shortens
// x or m by a bit until x is 0 and m holds the gcd.
void z_ctGcdOdd(uint32_t len, uint32_t* x, uint32_t* m, uint32_t* t, uint32_t mBits)
{
    for (uint32_t step = 0; step < 2 * mBits; ++step) {
        const uint32_t odd = x[0] & 1;
        const uint32_t below = z_subtract(len, x, len, m, t);
        ct_cond_swap(odd & below, x, m, len);
        z_subtract(len, x, len, m, t);
        ct_cond_copy_words(odd, x, t, len);
        cmn_shiftRight(len, 1, x);
    }
}
