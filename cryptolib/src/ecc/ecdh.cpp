// Elliptic-curve Diffie-Hellman: the x coordinate of d Q, plain or with the
// cofactor folded into the scalar.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "ecc/ecc.h"

namespace {

CryptoStatus SharedGen(bool cofactor, CryptoParams handle, CryptoKey privateKey,
                       CryptoKey publicKey, uint32_t* secretLen, uint8_t* secret,
                       CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (privateKey == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (publicKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (secretLen == nullptr)
        return WRX57_E_NULL_SHARED_SECRET;
    EccParams* params = nullptr;
    EccPrivateKey* priv = nullptr;
    CryptoStatus status = iecc_ParamsAndPrivateKey(handle, privateKey, &params, &priv);
    if (status != WRX57_OK)
        return status;
    EccPublicKey* pub = nullptr;
    status = iecc_PublicKey(params, publicKey, WRX57_E_NULL_PUBLIC_KEY, WRX57_E_PUBLIC_KEY_KIND,
                            &pub);
    if (status != WRX57_OK)
        return status;
    const uint32_t fl = iecc_FieldOctets(params);
    if (secret == nullptr) {
        *secretLen = fl;
        return WRX57_OK;
    }
    if (*secretLen < fl)
        return WRX57_E_BUFFER_TOO_SMALL;

    const EcaParams* curve = params->curve;
    const FieldParams* order = curve->order;
    uint32_t scalar[FF_MAX_WORDS] = {0};
    if (cofactor) {
        uint32_t h[FF_MAX_WORDS] = {0};
        h[0] = curve->cofactor[0];
        order->ops.Mul(order, h, priv->scalar, scalar);
        order->ops.FinalRed(order, scalar);
    } else {
        order->ops.Copy(order, priv->scalar, scalar);
    }
    EcaPoint* P = nullptr;
    status = husw_EcaPointCreate(curve, &P, ctx);
    if (status == WRX57_OK) {
        status = husw_EcaMultiply(curve, scalar, pub->point, P, ctx);
        if (status == WRX57_S_POINT_AT_INFINITY)
            status = WRX57_E_SHARED_POINT_INFINITY;
        // Only a finished product is a secret; a failed one writes nothing.
        if (status == WRX57_OK) {
            iecc_WriteX(params, P->x, secret);
            *secretLen = fl;
        }
        husw_EcaPointDestroy(curve, &P, ctx);
    }
    husw_memset(scalar, 0, sizeof(scalar), ctx);
    return status;
}

}  // namespace

CryptoStatus husw_ECDHRawSharedGen(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                                   uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx)
{
    return SharedGen(false, params, privateKey, publicKey, secretLen, secret, ctx);
}

CryptoStatus husw_ECDHCofacRawSharedGen(CryptoParams params, CryptoKey privateKey,
                                        CryptoKey publicKey, uint32_t* secretLen, uint8_t* secret,
                                        CryptoGlobalContext* ctx)
{
    return SharedGen(true, params, privateKey, publicKey, secretLen, secret, ctx);
}
