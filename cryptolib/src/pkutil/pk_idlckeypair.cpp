// Discrete-log key pairs between contexts and as one byte string.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_blob.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pk_copy.h"
#include "pkutil/pkutil.h"

namespace {

const uint32_t kHeader = 6;  // version, prime bits, subprime bits
enum { kP, kG, kQ, kPriv, kPub, kFields };

// The parameters' numbers and the keys' values in one cleared buffer.
struct IdlcParts {
    explicit IdlcParts(CryptoGlobalContext* ctx) : ctx_(ctx) {}
    IdlcParts(const IdlcParts&) = delete;
    IdlcParts& operator=(const IdlcParts&) = delete;
    ~IdlcParts()
    {
        if (buffer) {
            husw_memset(buffer, 0, total, ctx_);
            husw_free(buffer, ctx_);
        }
    }

    // Reads the sizes, then the bytes.
    CryptoStatus Read(PkIdlcParamsGetFn paramsGet, PkIdlcKeyGetFn keyGet, CryptoParams params,
                      CryptoKey priv, CryptoKey pub, CryptoGlobalContext* src)
    {
        CryptoStatus status = paramsGet(params, &primeBits, &subprimeBits, &len[kP], nullptr,
                                        &len[kG], nullptr, &len[kQ], nullptr, src);
        if (status == WRX57_OK && (priv || pub))
            status = keyGet(params, priv, pub, priv ? &len[kPriv] : nullptr, nullptr,
                            pub ? &len[kPub] : nullptr, nullptr, src);
        if (status != WRX57_OK)
            return status;
        total = 0;
        for (uint32_t l : len)
            total += l;
        buffer = total ? static_cast<uint8_t*>(husw_malloc(total, ctx_)) : nullptr;
        if (total && !buffer)
            return WRX57_E_OUT_OF_MEMORY;
        uint8_t* p = buffer;
        for (int i = 0; i < kFields; ++i) {
            at[i] = len[i] ? p : nullptr;
            p += len[i];
        }
        status = paramsGet(params, nullptr, nullptr, &len[kP], at[kP], &len[kG], at[kG], &len[kQ],
                           at[kQ], src);
        if (status == WRX57_OK && (priv || pub))
            status = keyGet(params, priv, pub, priv ? &len[kPriv] : nullptr, at[kPriv],
                            pub ? &len[kPub] : nullptr, at[kPub], src);
        return status;
    }

    uint32_t primeBits = 0, subprimeBits = 0;
    uint32_t len[kFields] = {};
    uint8_t* at[kFields] = {};
    uint8_t* buffer = nullptr;
    uint32_t total = 0;

private:
    CryptoGlobalContext* ctx_;
};

}  // namespace

CryptoStatus hu_UtilIDLCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                    CryptoKey srcPrivate, CryptoKey srcPublic,
                                    CryptoGlobalContext* dstCtx, CustomRng rng,
                                    const CryptoYieldContext* yield, CryptoParams* dstParams,
                                    CryptoKey* dstPrivate, CryptoKey* dstPublic)
{
    const CryptoStatus checked = pk_KeyPairCopyCheck(srcCtx, dstCtx, srcParams, srcPrivate,
                                                     srcPublic, dstParams, dstPrivate, dstPublic);
    if (checked != WRX57_OK)
        return checked;
    const CryptoIdlcSlots& src = srcCtx->providers.idlc;
    const CryptoIdlcSlots& dst = dstCtx->providers.idlc;
    if (!src.ParamsGet || !src.KeyGet || !dst.ParamsCreateNoGen || !dst.ParamsDestroy ||
        !dst.KeySet || !dst.KeyDestroy)
        return WRX57_E_IDLC_SLOT_EMPTY;
    const PkIdlcKeySetFn keySet = reinterpret_cast<PkIdlcKeySetFn>(dst.KeySet);

    // The source's values travel through the source's memory.
    IdlcParts parts(srcCtx);
    CryptoStatus status = parts.Read(reinterpret_cast<PkIdlcParamsGetFn>(src.ParamsGet),
                                     reinterpret_cast<PkIdlcKeyGetFn>(src.KeyGet), srcParams,
                                     dstPrivate ? srcPrivate : nullptr,
                                     dstPublic ? srcPublic : nullptr, srcCtx);
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    if (status == WRX57_OK)
        status = reinterpret_cast<PkIdlcParamsSetFn>(dst.ParamsCreateNoGen)(
            parts.primeBits, parts.subprimeBits, parts.len[kP], parts.at[kP], parts.len[kG],
            parts.at[kG], parts.len[kQ], parts.at[kQ], rng, yield, &params, dstCtx);
    if (status == WRX57_OK && dstPrivate)
        status = keySet(params, parts.len[kPriv], parts.at[kPriv], 0, nullptr, &priv, nullptr,
                        dstCtx);
    if (status == WRX57_OK && dstPublic)
        status = keySet(params, 0, nullptr, parts.len[kPub], parts.at[kPub], nullptr, &pub, dstCtx);
    return pk_KeyPairCopyFinish(status, dst.KeyDestroy, dst.ParamsDestroy, params, priv, pub,
                                dstParams, dstPrivate, dstPublic, dstCtx);
}

CryptoStatus hu_UtilIDLCKeyPairExportData(PkIdlcParamsGetFn paramsGet, PkIdlcKeyGetFn keyGet,
                                          uint32_t versionNoQ, uint32_t versionQ,
                                          CryptoParams params, CryptoKey privateKey,
                                          CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                          CryptoGlobalContext* ctx)
{
    if (paramsGet == nullptr || keyGet == nullptr)
        return WRX57_E_NO_ENTRY;
    if (blobLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    IdlcParts parts(ctx);
    // Sizes first: a size query reads no value.
    CryptoStatus status = paramsGet(params, &parts.primeBits, &parts.subprimeBits, &parts.len[kP],
                                    nullptr, &parts.len[kG], nullptr, &parts.len[kQ], nullptr, ctx);
    if (status == WRX57_OK && (privateKey || publicKey))
        status = keyGet(params, privateKey, publicKey, privateKey ? &parts.len[kPriv] : nullptr,
                        nullptr, publicKey ? &parts.len[kPub] : nullptr, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t total = kHeader;
    for (uint32_t l : parts.len) {
        // A wrapped 16-bit length would make a blob that reads back wrong.
        if (l > KPB_MAX_FIELD)
            return WRX57_E_LENGTH;
        total += kpb_FieldSize(l);
    }
    if (parts.primeBits > KPB_MAX_FIELD || parts.subprimeBits > KPB_MAX_FIELD)
        return WRX57_E_LENGTH;
    if (blob == nullptr || *blobLen < total) {
        *blobLen = total;
        return blob == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    status = parts.Read(paramsGet, keyGet, params, privateKey, publicKey, ctx);
    if (status != WRX57_OK)
        return status;
    KpbWriter out = {blob};
    kpb_PutU16(&out, parts.len[kQ] ? versionQ : versionNoQ);
    kpb_PutU16(&out, parts.primeBits);
    kpb_PutU16(&out, parts.subprimeBits);
    for (int i = 0; i < kFields; ++i)
        kpb_PutField(&out, parts.len[i], parts.at[i], ctx);
    *blobLen = total;
    return WRX57_OK;
}

CryptoStatus hu_UtilIDLCKeyPairImportData(PkIdlcParamsSetFn setterNoQ, PkIdlcParamsSetFn setterQ,
                                          PkIdlcParamsDestroyFn paramsDestroy,
                                          PkIdlcKeySetFn keySet, uint32_t versionNoQ,
                                          uint32_t versionQ, uint32_t blobLen, const uint8_t* blob,
                                          CustomRng rng, const CryptoYieldContext* yield,
                                          CryptoParams* params, CryptoKey* privateKey,
                                          CryptoKey* publicKey, CryptoGlobalContext* ctx)
{
    if (setterNoQ == nullptr || setterQ == nullptr || paramsDestroy == nullptr || keySet == nullptr)
        return WRX57_E_NO_ENTRY;
    CryptoStatus status = pk_KeyPairOutputsClear(params, privateKey, publicKey);
    if (status != WRX57_OK)
        return status;
    KpbReader in;
    status = kpb_Begin(&in, blobLen, blob);
    if (status != WRX57_OK)
        return status;
    const uint32_t version = kpb_GetU16(&in);
    PkIdlcParamsSetFn setter = nullptr;
    if (version == versionNoQ)
        setter = setterNoQ;
    else if (version == versionQ)
        setter = setterQ;
    else
        return WRX57_E_BLOB_VERSION;
    const uint32_t primeBits = kpb_GetU16(&in);
    const uint32_t subprimeBits = kpb_GetU16(&in);
    uint32_t len[kFields] = {};
    const uint8_t* at[kFields] = {};
    for (int i = 0; i < kFields; ++i) {
        status = kpb_GetField(&in, &len[i], &at[i]);
        if (status != WRX57_OK)
            return status;
    }
    CryptoParams made = nullptr;
    status = setter(primeBits, subprimeBits, len[kP], at[kP], len[kG], at[kG], len[kQ],
                                 at[kQ], rng, yield, &made, ctx);
    if (status != WRX57_OK)
        return status;
    status = keySet(made, len[kPriv], at[kPriv], len[kPub], at[kPub], privateKey, publicKey, ctx);
    if (status != WRX57_OK) {
        paramsDestroy(&made, ctx);
        return status;
    }
    *params = made;
    return WRX57_OK;
}
