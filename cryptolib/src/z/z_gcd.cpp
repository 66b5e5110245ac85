// Greatest common divisor.
#include "z/z.h"

namespace {

// a >>= count over len words; returns the significant word count left.
uint32_t ShiftDown(uint32_t len, uint32_t* a, uint32_t count)
{
    cmn_shiftRightBits(len, count, a);
    while (len > 0 && a[len - 1] == 0)
        --len;
    return len;
}

// Hands the gcd (u * 2^k, u of len words) to the caller as z_gcd answers.
CryptoStatus Answer(uint32_t len, const uint32_t* u, uint32_t k, uint32_t lenG, uint32_t* g)
{
    uint32_t bits = cmn_bitlengthGet(len, u, nullptr);
    if (g && bits != 0 && bits + k <= 32 * lenG) {
        z_setToZero(lenG, g);
        z_copy(len < lenG ? len : lenG, u, g);
        cmn_shiftLeftBits(lenG, k, g);
        return WRX57_OK;
    }
    if (g && bits == 0 && lenG > 0) {
        z_setToZero(lenG, g);
        return WRX57_OK;
    }
    return (k == 0 && z_isUnity(len, u)) ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
}

}  // namespace

// Binary (Stein) algorithm on copies of both operands in one temporary. A
// zero operand would never turn odd, so gcd(a, 0) = a is answered up front.
CryptoStatus z_gcd(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b,
                   uint32_t lenG, uint32_t* g, const CryptoYieldContext* yield,
                   CryptoGlobalContext* ctx)
{
    if (z_isZero(lenA, a))
        return Answer(lenB, b, 0, lenG, g);
    if (z_isZero(lenB, b))
        return Answer(lenA, a, 0, lenG, g);

    uint32_t* u = z_allocWords(lenA + lenB, ctx);
    if (!u)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* v = u + lenA;
    z_copy(lenA, a, u);
    z_copy(lenB, b, v);

    uint32_t zu = cmn_trailingZeros(lenA, u);
    uint32_t zv = cmn_trailingZeros(lenB, v);
    uint32_t k = zu < zv ? zu : zv;
    uint32_t nu = ShiftDown(lenA, u, zu);
    uint32_t nv = ShiftDown(lenB, v, zv);

    for (;;) {
        int cmp = husw_ZCompare(nu, u, nv, v);
        z_yield(yield);
        if (cmp == 0)
            break;
        if (cmp > 0) {
            z_subtract(nu, u, nv, v, u);
            nu = ShiftDown(nu, u, cmn_trailingZeros(nu, u));
        } else {
            z_subtract(nv, v, nu, u, v);
            nv = ShiftDown(nv, v, cmn_trailingZeros(nv, v));
        }
    }
    CryptoStatus status = Answer(nu, u, k, lenG, g);
    z_freeWords(u, lenA + lenB, ctx);
    return status;
}
