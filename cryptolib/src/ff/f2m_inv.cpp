// Inversion in a binary field by exponentiation: a^-1 = a^(2^m - 2), formed
// as (a^(2^(m-1) - 1))^2 with the Itoh-Tsujii chain
// a^(2^(2k) - 1) = (a^(2^k - 1))^(2^k) * a^(2^k - 1). About m squarings and
// a dozen multiplications; the sequence of operations depends only on m, so
// it is constant-time when Mul and Sqr are. Zero runs the same chain (its
// power is zero); only whether the argument was zero becomes public.
#include "common/ct.h"
#include "ff/f2m.h"
#include "z/z.h"

CryptoStatus f2m_InvertGen(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    const FieldOps& op = field->ops;
    uint32_t base[FF_MAX_WORDS], beta[FF_MAX_WORDS], t[FF_MAX_WORDS];
    op.Copy(field, a, base);
    op.FinalRed(field, base);
    uint32_t any = 0;
    for (uint32_t i = 0; i < field->words; i++)
        any |= base[i];

    // beta = base^(2^k - 1), k running through the leading bits of m - 1.
    const uint32_t n = field->bits - 1;
    unsigned top = 31;
    while (!((n >> top) & 1u))
        top--;
    uint32_t k = 1;
    op.Copy(field, base, beta);
    for (unsigned bit = top; bit-- > 0;) {
        op.Copy(field, beta, t);
        for (uint32_t i = 0; i < k; i++)
            op.Sqr(field, t, t);
        op.Mul(field, beta, t, beta);
        k *= 2;
        if ((n >> bit) & 1u) {
            op.Sqr(field, beta, beta);
            op.Mul(field, beta, base, beta);
            k += 1;
        }
    }
    if (ct_declassify_word(ct_eq0(any)))
        return WRX57_E_DIVIDE_BY_ZERO;
    op.Sqr(field, beta, r);
    return WRX57_OK;
}
