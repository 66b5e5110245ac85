// Half-trace and the solution of z^2 + z = c in a binary field of odd degree.
#include "ff/f2m.h"
#include "z/z.h"

void f2m_HalfTraceGen(const FieldParams* field, const uint32_t* c, uint32_t* h,
                      uint32_t* scratch, const CryptoYieldContext* yield)
{
    const FieldOps& op = field->ops;
    op.Copy(field, c, scratch);
    op.Copy(field, scratch, h);
    for (uint32_t i = 2; i < field->bits; i += 2) {
        z_yield(yield);
        op.Sqr(field, scratch, scratch);
        op.Sqr(field, scratch, scratch);
        op.Add(field, h, scratch, h);
    }
}

CryptoStatus f2m_SolveQuadGen(const FieldParams* field, const uint32_t* c, uint32_t* z,
                              const CryptoYieldContext* yield)
{
    const FieldOps& op = field->ops;
    if ((field->bits & 1u) == 0)
        return WRX57_E_DL_PARAMS_REJECTED;
    uint32_t target[FF_MAX_WORDS], scratch[FF_MAX_WORDS], check[FF_MAX_WORDS];
    op.Copy(field, c, target);
    f2m_HalfTraceGen(field, target, z, scratch, yield);
    op.Sqr(field, z, check);
    op.Add(field, check, z, check);
    return op.IsEqual(field, check, target) ? WRX57_OK : WRX57_E_SEARCH_EXHAUSTED;
}
