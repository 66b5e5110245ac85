// The Nyberg-Rueppel signature over a given digest: r = x(k G) + e mod n,
// s = k - d r mod n; verification recovers e = r - x(s G + r Q) mod n.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "ecc/ecc_signature.h"

namespace {

// One signing round, handed to iecc_SignLoop: r comes in as x(k G) and leaves as the finished r,
// from which s is made. Setting again with status OK turns this k down. With n = 13, x = 11, e =
// 5, k = 7 and d = 4, r = 16 mod 13 = 3 and s = 7 - 12 mod 13 = 8.
CryptoStatus Step(const EccSignWork* work, const uint32_t* k, uint32_t* r, uint32_t* s,
                  bool* again, CryptoGlobalContext*)
{
    const FieldParams* order = work->params->curve->order;
    order->ops.Add(order, r, work->e, r);
    order->ops.FinalRed(order, r);
    // r and s are the signature: public once made.
    ct_declassify(r, 4 * order->words);
    // A zero r would drop d from s = k - d r and leave s = k in the open. s is not written in such
    // a round.
    if (order->ops.IsZero(order, r)) {
        *again = true;
        return WRX57_OK;
    }
    // As secret as d itself: r is public, so d follows from d r.
    uint32_t dr[FF_MAX_WORDS];
    order->ops.Mul(order, work->priv->scalar, r, dr);
    order->ops.Sub(order, k, dr, s);
    order->ops.FinalRed(order, s);
    ct_declassify(s, 4 * order->words);
    *again = order->ops.IsZero(order, s) != 0;
    for (uint32_t i = 0; i < FF_MAX_WORDS; i++)
        dr[i] = 0;
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_ECNRNoHashSign(CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
                                 const uint8_t* digest, uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                                 uint8_t* r, CryptoGlobalContext* ctx)
{
    EccSignWork work;
    const CryptoStatus status =
        iecc_SignBegin(params, privateKey, digestLen, digest, sLen, s, rLen, r, &work);
    // A size query ends here with status OK and nothing signed.
    if (status != WRX57_OK || work.sizeOnly)
        return status;
    return iecc_SignLoop(&work, Step, sLen, s, rLen, r, ctx);
}

CryptoStatus husw_ECNRNoHashVerify(CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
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
    uint32_t x[ECA_SLOT_WORDS] = {0};
    // s G + r Q = (k - d r) G + r d G = k G, so x is the signer's x again; s must go with G and r
    // with Q.
    status = husw_EcaMultiplyLinearX(curve, work.s, curve->G, work.r, work.pub->point, x, ctx);
    if (status == WRX57_S_POINT_AT_INFINITY)
        return WRX57_E_EC_VERIFY_REJECTED;
    if (status != WRX57_OK)
        return status;
    uint32_t v[FF_MAX_WORDS];
    iecc_XToOrder(work.params, x, v);
    // In the numbers above, 3 - 11 mod 13 = 5 = e. A mismatch is status OK with result 0, whereas
    // infinity was an error status.
    order->ops.Sub(order, work.r, v, v);
    *result = order->ops.IsEqual(order, v, work.e) ? 1 : 0;
    return WRX57_OK;
}
