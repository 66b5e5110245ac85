// Elliptic-curve key pairs as blobs: the curve's identifier from the
// known-curve table, the private value and the public point in the
// parameters' point form.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "ecc/ecc.h"
#include "kpb/kpb.h"
#include "pkutil/pk_copy.h"

namespace {

const uint32_t kEccHeader = 2 + 4;  // version, curve identifier

}  // namespace

CryptoStatus husw_ECCKeyPairExportData(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                                       uint32_t* blobLen, uint8_t* blob, CryptoGlobalContext* ctx)
{
    if (blobLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t privLen = 0, pubLen = 0;
    CryptoStatus status =
        husw_ECCKeyGet(params, privKey, pubKey, &privLen, nullptr, &pubLen, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t curveId = 0;
    status = hu_ECCParamsInfo(params, &curveId, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t total = kEccHeader + kpb_FieldSize(privLen) + kpb_FieldSize(pubLen);
    if (blob == nullptr) {
        *blobLen = total;
        return WRX57_OK;
    }
    if (*blobLen < total) {
        *blobLen = total;
        return WRX57_E_BUFFER_TOO_SMALL;
    }
    // The values are read straight into their places after their length
    // words; a failed read leaves the buffer cleared, not half a blob.
    uint8_t* privAt = blob + kEccHeader + 2;
    uint8_t* pubAt = privAt + privLen + 2;
    status = husw_ECCKeyGet(params, privKey, pubKey, &privLen, privLen ? privAt : nullptr, &pubLen,
                            pubLen ? pubAt : nullptr, ctx);
    if (status != WRX57_OK) {
        husw_memset(blob, 0, total, ctx);
        return status;
    }
    KpbWriter w = {blob};
    kpb_PutU16(&w, KPB_VERSION_ECC);
    kpb_PutU32(&w, curveId);
    kpb_PutU16(&w, privLen);
    w.at += privLen;
    kpb_PutU16(&w, pubLen);
    *blobLen = total;
    return WRX57_OK;
}

CryptoStatus husw_ECCKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                       const CryptoYieldContext* yield, CryptoParams* params,
                                       CryptoKey* privKey, CryptoKey* pubKey,
                                       CryptoGlobalContext* ctx)
{
    CryptoStatus status = pk_KeyPairOutputsClear(params, privKey, pubKey);
    if (status != WRX57_OK)
        return status;
    KpbReader r;
    status = kpb_Open(&r, blobLen, blob, KPB_VERSION_ECC);
    if (status != WRX57_OK)
        return status;
    const uint32_t curveId = kpb_GetU32(&r);
    uint32_t privLen = 0, pubLen = 0;
    const uint8_t* priv = nullptr;
    const uint8_t* pub = nullptr;
    status = kpb_GetField(&r, &privLen, &priv);
    if (status == WRX57_OK)
        status = kpb_GetField(&r, &pubLen, &pub);
    if (status != WRX57_OK)
        return status;
    CryptoParams made = nullptr;
    status = hu_ECCParamsCreate(curveId, rng, yield, &made, ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_ECCKeySet(made, privLen, priv, pubLen, pub, privKey, pubKey, ctx);
    if (status != WRX57_OK) {
        // Nothing half-made stays with the caller.
        husw_ECCParamsDestroy(&made, ctx);
        return status;
    }
    *params = made;
    return WRX57_OK;
}
