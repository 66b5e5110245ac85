// ECDSA over a given digest: r = x(k G) mod n, s = k^-1 (e + d r) mod n.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "ecc/ecc_signature.h"

namespace {

// k^-1 as b (k b)^-1 with a fresh random b: k b is uniform whatever k is,
// so it may be made public and inverted by the field's inversion, whose
// steps follow the value; the products are constant-time.
CryptoStatus BlindedInverse(const EccParams* params, const uint32_t* k, uint32_t* kInv,
                            CryptoGlobalContext* ctx)
{
    const FieldParams* order = params->curve->order;
    uint32_t b[FF_MAX_WORDS], kb[FF_MAX_WORDS];
    CryptoStatus status = iecc_RandomScalar(params, params->rng, b, ctx);
    if (status == WRX57_OK) {
        order->ops.Mul(order, k, b, kb);
        order->ops.FinalRed(order, kb);
        ct_declassify(kb, 4 * order->words);
        status = order->ops.Inv(order, kb, kb);
    }
    if (status == WRX57_OK) {
        order->ops.Mul(order, b, kb, kInv);
        order->ops.FinalRed(order, kInv);
    }
    husw_memset(b, 0, sizeof(b), ctx);
    husw_memset(kb, 0, sizeof(kb), ctx);
    return status;
}

CryptoStatus Step(const EccSignWork* work, const uint32_t* k, uint32_t* r, uint32_t* s,
                  bool* again, CryptoGlobalContext* ctx)
{
    const FieldParams* order = work->params->curve->order;
    // r and s are the signature: public once made.
    ct_declassify(r, 4 * order->words);
    if (order->ops.IsZero(order, r)) {
        *again = true;
        return WRX57_OK;
    }
    uint32_t kInv[FF_MAX_WORDS];
    const CryptoStatus status = BlindedInverse(work->params, k, kInv, ctx);
    if (status != WRX57_OK)
        return status;
    order->ops.Mul(order, work->priv->scalar, r, s);
    order->ops.Add(order, s, work->e, s);
    order->ops.Mul(order, kInv, s, s);
    husw_memset(kInv, 0, sizeof(kInv), ctx);
    order->ops.FinalRed(order, s);
    ct_declassify(s, 4 * order->words);
    *again = order->ops.IsZero(order, s) != 0;
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_ECDSANoHashSign(CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
                                  const uint8_t* digest, uint32_t* sLen, uint8_t* s,
                                  uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx)
{
    EccSignWork work;
    const CryptoStatus status =
        iecc_SignBegin(params, privateKey, digestLen, digest, sLen, s, rLen, r, &work);
    if (status != WRX57_OK || work.sizeOnly)
        return status;
    return iecc_SignLoop(&work, Step, sLen, s, rLen, r, ctx);
}

CryptoStatus husw_ECDSANoHashVerify(CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
                                    const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                                    uint32_t rLen, const uint8_t* r, uint32_t* result,
                                    CryptoGlobalContext* ctx)
{
    EccVerifyWork work;
    CryptoStatus status = iecc_VerifyBegin(params, publicKey, digestLen, digest, sLen, s, rLen, r,
                                           result, &work);
    if (status != WRX57_OK)
        return status;
    const EcaParams* curve = work.params->curve;
    const FieldParams* order = curve->order;
    uint32_t w[FF_MAX_WORDS], u1[FF_MAX_WORDS], u2[FF_MAX_WORDS];
    status = order->ops.Inv(order, work.s, w);
    if (status != WRX57_OK)
        return WRX57_E_EC_VERIFY_REJECTED;
    order->ops.Mul(order, work.e, w, u1);
    order->ops.FinalRed(order, u1);
    order->ops.Mul(order, work.r, w, u2);
    order->ops.FinalRed(order, u2);
    uint32_t x[ECA_SLOT_WORDS] = {0};
    status = husw_EcaMultiplyLinearX(curve, u1, curve->G, u2, work.pub->point, x, ctx);
    if (status == WRX57_S_POINT_AT_INFINITY)
        return WRX57_E_EC_VERIFY_REJECTED;
    if (status != WRX57_OK)
        return status;
    uint32_t v[FF_MAX_WORDS];
    iecc_XToOrder(work.params, x, v);
    *result = ff_Compare(order->words, v, work.r) == 0 ? 1 : 0;
    return WRX57_OK;
}
