// Square roots modulo P-256 and P-384. Both primes are 3 mod 4, so a
// square a has the root a^((p+1)/4), formed by fixed addition chains and
// confirmed by squaring. The chains do not depend on a.
#include "ff/fp.h"
#include "z/z.h"

namespace {

void SquareTimes(const FieldParams* field, uint32_t* t, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        field->ops.Sqr(field, t, t);
}

CryptoStatus Confirm(const FieldParams* field, const uint32_t* a, const uint32_t* root)
{
    uint32_t s[FF_MAX_WORDS];
    field->ops.Sqr(field, root, s);
    return field->ops.IsEqual(field, s, a) ? WRX57_OK : WRX57_E_SEARCH_EXHAUSTED;
}

}  // namespace

// (p+1)/4 = 2^254 - 2^222 + 2^190 + 2^94. 253 squarings, 7 products and
// 226 calls of the yield context.
CryptoStatus fp_SqrRoot256a(const FieldParams* field, const uint32_t* a, uint32_t* r,
                            const CryptoYieldContext* yield)
{
    const FieldOps& op = field->ops;
    uint32_t base[8], t[8], w[8];
    op.Copy(field, a, base);
    op.Copy(field, base, t);
    // t = a^(2^(2s) - 1) from a^(2^s - 1), up to a^(2^32 - 1).
    for (uint32_t s = 1; s <= 16; s *= 2) {
        op.Copy(field, t, w);
        SquareTimes(field, w, s);
        z_yield(yield);
        op.Mul(field, t, w, t);
    }
    static const uint32_t kRuns[3] = {32, 96, 93};
    for (unsigned run = 0; run < 3; run++) {
        for (uint32_t i = 0; i < kRuns[run]; i++) {
            z_yield(yield);
            op.Sqr(field, t, t);
        }
        if (run < 2)
            op.Mul(field, t, base, t);
    }
    op.Sqr(field, t, r);
    return Confirm(field, base, r);
}

// (p+1)/4 = 2^382 - 2^126 - 2^94 + 2^30. 381 squarings, 16 products and 74
// calls of the yield context.
CryptoStatus fp_SqrRoot384a(const FieldParams* field, const uint32_t* a, uint32_t* r,
                            const CryptoYieldContext* yield)
{
    const FieldOps& op = field->ops;
    uint32_t base[12], t[12], u[12], w[12], saved[12];
    op.Copy(field, a, base);
    op.Copy(field, base, t);
    op.Copy(field, base, u);
    // With s = 2^i: t runs through a^(2^(2s) - 1) and u through
    // a^(2^(2s-1) - 1), ending at u = a^(2^255 - 1); saved = a^(2^32 - 1).
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t s = 1u << i;
        if (i == 5)
            op.Copy(field, t, saved);
        op.Copy(field, t, w);
        SquareTimes(field, w, s - 1);
        if (s > 1)
            op.Mul(field, u, w, u);
        if (i < 7) {
            op.Sqr(field, w, w);
            op.Mul(field, t, w, t);
        }
        z_yield(yield);
    }
    SquareTimes(field, u, 33);
    op.Mul(field, saved, u, u);  // a^(2^288 - 2^32 - 1)
    z_yield(yield);
    for (uint32_t i = 0; i < 64; i++) {
        op.Sqr(field, u, u);
        z_yield(yield);
    }
    op.Mul(field, u, base, u);  // a^(2^352 - 2^96 - 2^64 + 1)
    SquareTimes(field, u, 30);
    z_yield(yield);
    op.Copy(field, u, r);
    return Confirm(field, base, r);
}
