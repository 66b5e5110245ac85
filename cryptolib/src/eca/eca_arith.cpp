// The generic entry points of the curve arithmetic: the context's point
// hooks when set, else the curve's and the point's methods.
#include "eca/eca.h"

CryptoStatus husw_EcaAdd(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q,
                         EcaPoint* R, CryptoGlobalContext* ctx)
{
    if (ctx != nullptr && ctx->hooks.pointAdd != nullptr)
        return reinterpret_cast<EcaAddFn>(ctx->hooks.pointAdd)(curve, P, Q, R, ctx);
    return curve->add(curve, P, Q, R, ctx);
}

CryptoStatus husw_EcaMultiply(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                              EcaPoint* R, CryptoGlobalContext* ctx)
{
    if (ctx != nullptr && ctx->hooks.pointMultiply != nullptr)
        return reinterpret_cast<EcaMultiplyFn>(ctx->hooks.pointMultiply)(curve, k, P, R, ctx);
    if (P->multiply == nullptr)
        return WRX57_E_PARAMS_KIND;
    return P->multiply(curve, k, P, R, ctx);
}

CryptoStatus husw_EcaMultiplyLinearX(const EcaParams* curve, const uint32_t* k,
                                     const EcaPoint* P, const uint32_t* l, const EcaPoint* Q,
                                     uint32_t* x, CryptoGlobalContext* ctx)
{
    if (ctx != nullptr && ctx->hooks.pointMultiplyLinear != nullptr)
        return reinterpret_cast<EcaLinMultXFn>(ctx->hooks.pointMultiplyLinear)(curve, k, P, l, Q,
                                                                               x, ctx);
    return curve->linMultX(curve, k, P, l, Q, x, ctx);
}

CryptoStatus eca_linMultX(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                          const uint32_t* l, const EcaPoint* Q, uint32_t* x,
                          CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    EcaPoint* R = static_cast<EcaPoint*>(eca_alloc(2 * sizeof(EcaPoint), ctx));
    if (R == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    EcaPoint* R2 = R + 1;
    eca_yield(curve);
    CryptoStatus status;
    if (P->table != nullptr && Q->table != nullptr && curve->combLinMult != nullptr &&
        P->table[0] == Q->table[0]) {
        status = curve->combLinMult(curve, k, P, l, Q, R, ctx);
    } else if (curve->linMult != nullptr) {
        status = curve->linMult(curve, k, P, l, Q, R, ctx);
    } else if (P->multiply == nullptr || Q->multiply == nullptr) {
        status = WRX57_E_PARAMS_KIND;
    } else {
        status = P->multiply(curve, k, P, R, ctx);
        if (status == WRX57_OK || status == WRX57_S_POINT_AT_INFINITY) {
            eca_yield(curve);
            status = Q->multiply(curve, l, Q, R2, ctx);
        }
        if (status == WRX57_OK || status == WRX57_S_POINT_AT_INFINITY) {
            const CryptoStatus sum = husw_EcaAdd(curve, R, R2, R, ctx);
            if (sum != WRX57_OK)
                status = sum;
        }
    }
    eca_yield(curve);
    if (status == WRX57_OK || status == WRX57_S_POINT_AT_INFINITY) {
        f->ops.FinalRed(f, R->x);
        f->ops.Copy(f, R->x, x);
        status = f->ops.IsZero(f, R->x) ? WRX57_S_POINT_AT_INFINITY : WRX57_OK;
    }
    eca_free(R, 2 * sizeof(EcaPoint), ctx);
    return status;
}
