// Reduction by a modulus that may itself be secret, or even: one bit of the
// dividend at a time, the conditional subtraction done by masks.
#include "common/ct.h"
#include "z/z.h"

CryptoStatus z_ctReduce(uint32_t lenX, const uint32_t* x, uint32_t lenM, const uint32_t* m,
                        uint32_t* out, CryptoGlobalContext* ctx)
{
    // r < m holds between the rounds, so 2 r + 1 < 2 m needs one word more
    // than m.
    const uint32_t w = lenM + 1;
    uint32_t* r = z_allocWords(2 * w, ctx);
    if (!r)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* t = r + w;
    for (uint32_t i = 32 * lenX; i-- > 0;) {
        uint32_t carry = (x[i / 32] >> (i % 32)) & 1;
        for (uint32_t j = 0; j < w; ++j) {
            const uint32_t next = r[j] >> 31;
            r[j] = (r[j] << 1) | carry;
            carry = next;
        }
        const uint32_t borrow = z_subtract(w, r, lenM, m, t);
        ct_cond_copy_words(ct_not(borrow), r, t, w);
    }
    z_copy(lenM, r, out);
    z_freeWords(r, 2 * w, ctx);
    return WRX57_OK;
}
