// Discrete-log key pairs as blobs: p, g, q and the two keys, written and read
// through the family's accessors.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "idlc/idlc.h"
#include "kpb/kpb.h"

namespace {

enum { kP, kG, kQ, kPrivate, kPublic, kFields };
const uint32_t kIdlcHeader = 2 + 2 + 2;  // version, prime bits, subprime bits

// A working copy of the fields, cleared before it is given back: it holds the
// private value.
struct FieldBuffer {
    CryptoGlobalContext* ctx;
    uint32_t size;
    uint8_t* bytes;
    ~FieldBuffer()
    {
        if (bytes != nullptr) {
            husw_memset(bytes, 0, size, ctx);
            husw_free(bytes, ctx);
        }
    }
};

}  // namespace

CryptoStatus hu_UtilIDLCKeyPairExportData(KpbIdlcParamsGetFn paramsGet, KpbIdlcKeyGetFn keyGet,
                                          uint32_t versionNoQ, uint32_t versionQ,
                                          CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                                          uint32_t* blobLen, uint8_t* blob,
                                          CryptoGlobalContext* ctx)
{
    if (paramsGet == nullptr || keyGet == nullptr)
        return WRX57_E_NO_ENTRY;
    if (blobLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t primeBits = 0, subprimeBits = 0;
    uint32_t len[kFields] = {};
    CryptoStatus status = paramsGet(params, &primeBits, &subprimeBits, &len[kP], nullptr,
                                    &len[kG], nullptr, &len[kQ], nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    status = keyGet(params, privKey, pubKey, &len[kPrivate], nullptr, &len[kPublic], nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    // The header words are 16 bits wide, like every field length.
    if (primeBits > KPB_MAX_FIELD || subprimeBits > KPB_MAX_FIELD)
        return WRX57_E_LENGTH;
    uint32_t total = kIdlcHeader, fieldBytes = 0;
    for (uint32_t n : len) {
        if (n > KPB_MAX_FIELD)
            return WRX57_E_LENGTH;
        total += kpb_FieldSize(n);
        fieldBytes += n;
    }
    if (blob == nullptr) {
        *blobLen = total;
        return WRX57_OK;
    }
    if (*blobLen < total) {
        *blobLen = total;
        return WRX57_E_BUFFER_TOO_SMALL;
    }
    FieldBuffer parts = {ctx, fieldBytes, nullptr};
    if (fieldBytes != 0) {
        parts.bytes = static_cast<uint8_t*>(husw_malloc(fieldBytes, ctx));
        if (parts.bytes == nullptr)
            return WRX57_E_OUT_OF_MEMORY;
    }
    uint8_t* at[kFields];
    uint8_t* next = parts.bytes;
    for (int i = 0; i < kFields; ++i) {
        at[i] = len[i] != 0 ? next : nullptr;
        next += len[i];
    }
    status = paramsGet(params, nullptr, nullptr, &len[kP], at[kP], &len[kG], at[kG], &len[kQ],
                       at[kQ], ctx);
    if (status == WRX57_OK)
        status = keyGet(params, privKey, pubKey, &len[kPrivate], at[kPrivate], &len[kPublic],
                        at[kPublic], ctx);
    if (status != WRX57_OK)
        return status;
    KpbWriter w = {blob};
    kpb_PutU16(&w, len[kQ] != 0 ? versionQ : versionNoQ);
    kpb_PutU16(&w, primeBits);
    kpb_PutU16(&w, subprimeBits);
    for (int i = 0; i < kFields; ++i)
        kpb_PutField(&w, len[i], at[i], ctx);
    *blobLen = total;
    return WRX57_OK;
}

CryptoStatus hu_UtilIDLCKeyPairImportData(KpbIdlcParamsSetFn setNoQ, KpbIdlcParamsSetFn setQ,
                                          KpbKeySetFn keySet, KpbIdlcParamsDestroyFn destroy,
                                          uint32_t versionNoQ, uint32_t versionQ,
                                          uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                          const CryptoYieldContext* yield, CryptoParams* params,
                                          CryptoKey* privKey, CryptoKey* pubKey,
                                          CryptoGlobalContext* ctx)
{
    if (setNoQ == nullptr || setQ == nullptr || keySet == nullptr || destroy == nullptr)
        return WRX57_E_NO_ENTRY;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *params = nullptr;
    if (privKey != nullptr)
        *privKey = nullptr;
    if (pubKey != nullptr)
        *pubKey = nullptr;
    KpbReader r;
    CryptoStatus status = kpb_Open(&r, blobLen, blob, versionQ);
    KpbIdlcParamsSetFn set = setQ;
    if (status == WRX57_E_BLOB_VERSION && versionNoQ != versionQ) {
        status = kpb_Open(&r, blobLen, blob, versionNoQ);
        set = setNoQ;
    }
    if (status != WRX57_OK)
        return status;
    const uint32_t primeBits = kpb_GetU16(&r);
    const uint32_t subprimeBits = kpb_GetU16(&r);
    uint32_t len[kFields] = {};
    const uint8_t* at[kFields] = {};
    for (int i = 0; i < kFields; ++i) {
        status = kpb_GetField(&r, &len[i], &at[i]);
        if (status != WRX57_OK)
            return status;
    }
    CryptoParams made = nullptr;
    status = set(primeBits, subprimeBits, len[kP], at[kP], len[kG], at[kG], len[kQ], at[kQ], rng,
                 yield, &made, ctx);
    if (status != WRX57_OK)
        return status;
    status = keySet(made, len[kPrivate], at[kPrivate], len[kPublic], at[kPublic], privKey, pubKey,
                    ctx);
    if (status != WRX57_OK) {
        // Nothing half-made stays with the caller: the key setter has already
        // dropped its keys, the parameters go too.
        destroy(&made, ctx);
        return status;
    }
    *params = made;
    return WRX57_OK;
}

CryptoStatus husw_IDLCKeyPairExportData(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                                        uint32_t* blobLen, uint8_t* blob,
                                        CryptoGlobalContext* ctx)
{
    return hu_UtilIDLCKeyPairExportData(husw_IDLCParamsGet, husw_IDLCKeyGet, KPB_VERSION_IDLC,
                                        KPB_VERSION_IDLC, params, privKey, pubKey, blobLen, blob,
                                        ctx);
}

CryptoStatus husw_IDLCKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                        const CryptoYieldContext* yield, CryptoParams* params,
                                        CryptoKey* privKey, CryptoKey* pubKey,
                                        CryptoGlobalContext* ctx)
{
    return hu_UtilIDLCKeyPairImportData(husw_IDLC_0ParamsCreate, husw_IDLC_0ParamsCreate,
                                        husw_IDLCKeySet, husw_IDLCParamsDestroy, KPB_VERSION_IDLC,
                                        KPB_VERSION_IDLC, blobLen, blob, rng, yield, params,
                                        privKey, pubKey, ctx);
}
