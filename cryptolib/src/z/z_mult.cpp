// Products and squares of word arrays, and the Montgomery reduction core.
#include <stdint.h>

#include "z/z.h"
#include "z/z_core.h"

namespace {

using zcore::FastLimb;
using zcore::Limb32;

// Products up to this many words are formed on the stack when the output
// overlaps an operand (two 8192-bit operands); longer ones borrow from the
// context.
const uint32_t kStackWords = 2 * (8192 / 32) + 2;

// c = a * b mod 2^(32 sizeC); c must not overlap a or b.
void MulTruncated(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                  uint32_t sizeC, uint32_t* c)
{
    z_setToZero(sizeC, c);
    for (uint32_t i = 0; i < sizeA && i < sizeC; ++i) {
        uint32_t len = sizeC - i < sizeB ? sizeC - i : sizeB;
        uint32_t carry = zcore::mulAdd<Limb32>(c + i, b, len, a[i]);
        if (i + sizeB < sizeC)
            c[i + sizeB] = carry;
    }
}

bool Overlaps(const uint32_t* p, uint32_t pLen, const uint32_t* q, uint32_t qLen)
{
    uintptr_t p0 = (uintptr_t)p, p1 = (uintptr_t)(p + pLen);
    uintptr_t q0 = (uintptr_t)q, q1 = (uintptr_t)(q + qLen);
    return p0 < q1 && q0 < p1;
}

}  // namespace

CryptoStatus z_multiply(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                        uint32_t sizeC, uint32_t* c, CryptoGlobalContext* ctx)
{
    if (!Overlaps(c, sizeC, a, sizeA) && !Overlaps(c, sizeC, b, sizeB)) {
        MulTruncated(sizeA, a, sizeB, b, sizeC, c);
        return WRX57_OK;
    }
    uint32_t stackBuffer[kStackWords];
    uint32_t* tmp = stackBuffer;
    if (sizeC > kStackWords) {
        tmp = z_allocWords(sizeC, ctx);
        if (!tmp)
            return WRX57_E_OUT_OF_MEMORY;
    }
    MulTruncated(sizeA, a, sizeB, b, sizeC, tmp);
    z_copy(sizeC, tmp, c);
    // The temporary held products of possibly secret values.
    if (tmp != stackBuffer)
        z_freeWords(tmp, sizeC, ctx);
    else
        z_setToZero(sizeC, tmp);
    return WRX57_OK;
}

CryptoStatus z_multSameSize(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                            uint32_t* c)
{
    MulTruncated(n, a, n, b, sizeC, c);
    return WRX57_OK;
}

CryptoStatus z_multUnrolled(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t,
                            uint32_t* c)
{
    zcore::mul<FastLimb>(a, b, n / FastLimb::kWords, c);
    return WRX57_OK;
}

CryptoStatus z_multUnrolledHalf1(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t,
                                 uint32_t* c)
{
    zcore::mulLow<FastLimb>(a, b, n / FastLimb::kWords, c);
    return WRX57_OK;
}

CryptoStatus z_square(uint32_t n, const uint32_t* a, uint32_t sizeC, uint32_t* c)
{
    if (sizeC >= 2 * n) {
        zcore::sqr<Limb32>(a, n, c);
        z_setToZero(sizeC - 2 * n, c + 2 * n);
        return WRX57_OK;
    }
    // Truncated: the cross products once, doubled, then the diagonal, all
    // cut at sizeC words.
    z_setToZero(sizeC, c);
    for (uint32_t i = 0; i + 1 < n && 2 * i + 1 < sizeC; ++i) {
        uint32_t off = 2 * i + 1;
        uint32_t len = n - i - 1;
        if (len > sizeC - off)
            len = sizeC - off;
        uint32_t carry = zcore::mulAdd<Limb32>(c + off, a + i + 1, len, a[i]);
        if (i + n < sizeC)
            c[i + n] = carry;
    }
    cmn_shiftLeft(sizeC, 1, c);
    uint32_t carry = 0;
    for (uint32_t i = 0; i < n && 2 * i < sizeC; ++i) {
        uint64_t sq = (uint64_t)a[i] * a[i];
        uint64_t lo = (uint64_t)c[2 * i] + (uint32_t)sq + carry;
        c[2 * i] = (uint32_t)lo;
        if (2 * i + 1 == sizeC)
            break;
        uint64_t hi = (uint64_t)c[2 * i + 1] + (uint32_t)(sq >> 32) + (uint32_t)(lo >> 32);
        c[2 * i + 1] = (uint32_t)hi;
        carry = (uint32_t)(hi >> 32);
    }
    return WRX57_OK;
}

CryptoStatus z_squareUnrolled(uint32_t n, const uint32_t* a, uint32_t, uint32_t* c)
{
    zcore::sqr<FastLimb>(a, n / FastLimb::kWords, c);
    return WRX57_OK;
}

ZMultFn iwx_z_multselect(uint32_t n)
{
    return n % 2 == 0 ? z_multUnrolled : z_multSameSize;
}

ZSqrFn iwx_z_sqrselect(uint32_t n)
{
    return n % 2 == 0 ? z_squareUnrolled : z_square;
}

void z_montReduce(uint32_t k, uint32_t* t, const uint32_t* m, const uint32_t* mInv, uint32_t* r)
{
    zcore::montReduce<FastLimb>(k, t, m, mInv, r);
}
