// RSA key pairs as one byte string: the version, the modulus size and the
// eight components as length-prefixed fields.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_blob.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pk_copy.h"
#include "pkutil/pkutil.h"

namespace {

const int kFields = 8;  // e, n, d, p, q, dP, dQ, qInv
const uint32_t kHeader = 6;

}  // namespace

CryptoStatus hu_UtilRSAKeyPairExportData(PkRsaParamsGetFn paramsGet, PkRsaKeyGetFn keyGet,
                                         CryptoParams params, CryptoKey privateKey,
                                         CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                         CryptoGlobalContext* ctx)
{
    if (paramsGet == nullptr || keyGet == nullptr)
        return WRX57_E_NO_ENTRY;
    if (blobLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t bits = 0;
    CryptoStatus status = paramsGet(params, &bits, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t len[kFields] = {};
    status = keyGet(params, privateKey, publicKey, &len[0], nullptr, &len[1], nullptr, &len[2],
                    nullptr, &len[3], nullptr, &len[4], nullptr, &len[5], nullptr, &len[6], nullptr,
                    &len[7], nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t total = kHeader, fieldBytes = 0;
    for (int i = 0; i < kFields; ++i) {
        // A wrapped 16-bit length would make a blob that reads back wrong.
        if (len[i] > KPB_MAX_FIELD)
            return WRX57_E_LENGTH;
        total += kpb_FieldSize(len[i]);
        fieldBytes += len[i];
    }
    if (blob == nullptr || *blobLen < total) {
        *blobLen = total;
        return blob == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    // The components are read into one buffer, cleared when it goes.
    PkBuffer parts(fieldBytes, ctx);
    if (!parts.ok())
        return WRX57_E_OUT_OF_MEMORY;
    uint8_t* at[kFields];
    uint8_t* p = parts.get();
    for (int i = 0; i < kFields; ++i) {
        at[i] = len[i] ? p : nullptr;
        p += len[i];
    }
    status = keyGet(params, privateKey, publicKey, &len[0], at[0], &len[1], at[1], &len[2], at[2],
                    &len[3], at[3], &len[4], at[4], &len[5], at[5], &len[6], at[6], &len[7], at[7],
                    ctx);
    if (status != WRX57_OK)
        return status;
    KpbWriter out = {blob};
    kpb_PutU16(&out, PK_RSA_BLOB_VERSION);
    kpb_PutU32(&out, bits);
    for (int i = 0; i < kFields; ++i)
        kpb_PutField(&out, len[i], at[i], ctx);
    *blobLen = total;
    return WRX57_OK;
}

CryptoStatus hu_UtilRSAKeyPairImportData(PkRsaParamsCreateFn paramsCreate,
                                         PkRsaParamsDestroyFn paramsDestroy, PkRsaKeySetFn keySet,
                                         uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                         uintptr_t callerValue, CryptoParams* params,
                                         CryptoKey* privateKey, CryptoKey* publicKey,
                                         CryptoGlobalContext* ctx)
{
    if (paramsCreate == nullptr || paramsDestroy == nullptr || keySet == nullptr)
        return WRX57_E_NO_ENTRY;
    CryptoStatus status = pk_KeyPairOutputsClear(params, privateKey, publicKey);
    if (status != WRX57_OK)
        return status;
    KpbReader in;
    status = kpb_Open(&in, blobLen, blob, PK_RSA_BLOB_VERSION);
    if (status != WRX57_OK)
        return status;
    const uint32_t bits = kpb_GetU32(&in);
    uint32_t len[kFields] = {};
    const uint8_t* at[kFields] = {};
    for (int i = 0; i < kFields; ++i) {
        status = kpb_GetField(&in, &len[i], &at[i]);
        if (status != WRX57_OK)
            return status;
    }
    CryptoParams made = nullptr;
    status = paramsCreate(bits, rng, callerValue, &made, ctx);
    if (status != WRX57_OK)
        return status;
    status = keySet(made, len[0], at[0], len[1], at[1], len[2], at[2], len[3], at[3], len[4], at[4],
                    len[5], at[5], len[6], at[6], len[7], at[7], privateKey, publicKey, ctx);
    if (status != WRX57_OK) {
        paramsDestroy(&made, ctx);
        return status;
    }
    *params = made;
    return WRX57_OK;
}
