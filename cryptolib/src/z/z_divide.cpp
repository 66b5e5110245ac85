// Exact division.
#include "z/z.h"

namespace {

uint32_t SignificantWords(uint32_t len, const uint32_t* a)
{
    while (len > 0 && a[len - 1] == 0)
        --len;
    return len;
}

}  // namespace

// Long division a word of quotient at a time (the divisor normalized so its
// top bit is set, each quotient word estimated from the top two remainder
// words and corrected at most twice), with one temporary for the shifted
// remainder and divisor.
CryptoStatus z_divide(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b,
                      uint32_t lenQ, uint32_t* q, const CryptoYieldContext* yield,
                      CryptoGlobalContext* ctx)
{
    uint32_t bitsB = cmn_bitlengthGet(lenB, b, nullptr);
    if (bitsB == 0) {
        z_setToZero(lenQ, q);
        return WRX57_E_DIVIDE_BY_ZERO;
    }
    uint32_t bitsA = cmn_bitlengthGet(lenA, a, nullptr);
    if (bitsA < bitsB) {
        z_setToZero(lenQ, q);
        return WRX57_E_VALUE;
    }
    if (lenQ < (bitsA - bitsB) / 32 + 1)
        return WRX57_E_BUFFER_TOO_SMALL;

    uint32_t na = SignificantWords(lenA, a);
    uint32_t nb = SignificantWords(lenB, b);
    uint32_t shift = 31 - (bitsB - 1) % 32;

    // u: na + 1 words of the shifted dividend, then nb words of the divisor.
    uint32_t* u = z_allocWords(na + 1 + nb, ctx);
    if (!u)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* v = u + na + 1;
    z_copy(na, a, u);
    u[na] = 0;
    cmn_shiftLeft(na + 1, shift, u);
    z_copy(nb, b, v);
    cmn_shiftLeft(nb, shift, v);

    z_setToZero(lenQ, q);
    uint32_t vTop = v[nb - 1];
    uint32_t vNext = nb >= 2 ? v[nb - 2] : 0;
    for (uint32_t j = na - nb + 1; j-- > 0;) {
        uint64_t top = ((uint64_t)u[j + nb] << 32) | u[j + nb - 1];
        uint64_t qhat = top / vTop;
        uint64_t rhat = top % vTop;
        uint32_t below = nb >= 2 ? u[j + nb - 2] : 0;
        while (qhat > 0xFFFFFFFFu || qhat * vNext > ((rhat << 32) | below)) {
            --qhat;
            rhat += vTop;
            if (rhat > 0xFFFFFFFFu)
                break;
        }
        // u[j .. j+nb] -= qhat * v
        uint64_t carry = 0;
        uint32_t borrow = 0;
        for (uint32_t i = 0; i < nb; ++i) {
            uint64_t p = qhat * v[i] + carry;
            carry = p >> 32;
            uint64_t d = (uint64_t)u[j + i] - (uint32_t)p - borrow;
            u[j + i] = (uint32_t)d;
            borrow = (uint32_t)(d >> 63);
        }
        uint64_t d = (uint64_t)u[j + nb] - carry - borrow;
        u[j + nb] = (uint32_t)d;
        if (d >> 63) {
            // The estimate was one too large: add the divisor back.
            --qhat;
            u[j + nb] += z_add(nb, u + j, nb, v, u + j);
        }
        if (j < lenQ)
            q[j] = (uint32_t)qhat;
        z_yield(yield);
    }
    int exact = z_isZero(nb, u);
    z_freeWords(u, na + 1 + nb, ctx);
    return exact ? WRX57_OK : WRX57_E_VALUE;
}
