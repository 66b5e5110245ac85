// Elliptic-curve key pairs between contexts: the curve is found by its
// object identifier in the known-curve table and made again in the
// destination through its curve slot.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "kpb/kpb.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pk_copy.h"

namespace {

typedef CryptoStatus (*ModeGetFn)(CryptoParams, uint32_t*, uint32_t*, CryptoGlobalContext*);
typedef CryptoStatus (*ModeSetFn)(uint32_t, uint32_t, CryptoParams, CryptoGlobalContext*);
typedef CryptoStatus (*KeyGetFn)(CryptoParams, CryptoKey, CryptoKey, uint32_t*, uint8_t*,
                                 uint32_t*, uint8_t*, CryptoGlobalContext*);
typedef CryptoStatus (*KeySetFn)(CryptoParams, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                 CryptoKey*, CryptoKey*, CryptoGlobalContext*);

// One key's value read from the source and set in the destination.
CryptoStatus CopyKey(CryptoGlobalContext* srcCtx, CryptoParams srcParams, CryptoKey srcKey,
                     bool isPrivate, CryptoGlobalContext* dstCtx, CryptoParams dstParams,
                     CryptoKey* dstKey)
{
    const KeyGetFn keyGet = reinterpret_cast<KeyGetFn>(srcCtx->providers.ecc.KeyGet);
    const KeySetFn keySet = reinterpret_cast<KeySetFn>(dstCtx->providers.ecc.KeySet);
    CryptoKey priv = isPrivate ? srcKey : nullptr;
    CryptoKey pub = isPrivate ? nullptr : srcKey;
    uint32_t len = 0;
    CryptoStatus status = keyGet(srcParams, priv, pub, isPrivate ? &len : nullptr, nullptr,
                                 isPrivate ? nullptr : &len, nullptr, srcCtx);
    if (status != WRX57_OK)
        return status;
    PkBuffer value(len, srcCtx);
    if (!value.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = keyGet(srcParams, priv, pub, isPrivate ? &len : nullptr, isPrivate ? value.get() : nullptr,
                    isPrivate ? nullptr : &len, isPrivate ? nullptr : value.get(), srcCtx);
    if (status != WRX57_OK)
        return status;
    return isPrivate ? keySet(dstParams, len, value.get(), 0, nullptr, dstKey, nullptr, dstCtx)
                     : keySet(dstParams, 0, nullptr, len, value.get(), nullptr, dstKey, dstCtx);
}

}  // namespace

CryptoStatus hu_UtilECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                   CryptoKey srcPrivate, CryptoKey srcPublic,
                                   CryptoGlobalContext* dstCtx, CustomRng rng,
                                   const CryptoYieldContext* yield, CryptoParams* dstParams,
                                   CryptoKey* dstPrivate, CryptoKey* dstPublic)
{
    const CryptoStatus checked = pk_KeyPairCopyCheck(srcCtx, dstCtx, srcParams, srcPrivate,
                                                     srcPublic, dstParams, dstPrivate, dstPublic);
    if (checked != WRX57_OK)
        return checked;
    const CryptoEccSlots& src = srcCtx->providers.ecc;
    const CryptoEccSlots& dst = dstCtx->providers.ecc;
    if (!src.KeyGet || !dst.ParamsDestroy || !dst.KeySet || !dst.KeyDestroy)
        return WRX57_E_ECC_SLOT_EMPTY;

    uint32_t curveId = 0;
    CryptoStatus status = hu_ECCParamsInfo(srcParams, &curveId, srcCtx);
    if (status != WRX57_OK)
        return status;
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    status = hu_ECCParamsCreate(curveId, rng, yield, &params, dstCtx);
    // The point form travels too; a side without a mode slot keeps its
    // default.
    if (status == WRX57_OK && src.ParamsModeGet && dst.ParamsModeSet) {
        uint32_t strict = 0, form = 0;
        status = reinterpret_cast<ModeGetFn>(src.ParamsModeGet)(srcParams, &strict, &form, srcCtx);
        if (status == WRX57_OK)
            status = reinterpret_cast<ModeSetFn>(dst.ParamsModeSet)(strict, form, params, dstCtx);
    }
    if (status == WRX57_OK && dstPrivate)
        status = CopyKey(srcCtx, srcParams, srcPrivate, true, dstCtx, params, &priv);
    if (status == WRX57_OK && dstPublic)
        status = CopyKey(srcCtx, srcParams, srcPublic, false, dstCtx, params, &pub);
    return pk_KeyPairCopyFinish(status, dst.KeyDestroy, dst.ParamsDestroy, params, priv, pub,
                                dstParams, dstPrivate, dstPublic, dstCtx);
}

CryptoStatus husw_ECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                 CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                 const CryptoYieldContext* yield, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                 CryptoGlobalContext* ctx)
{
    return hu_UtilECCKeyPairCopy(srcCtx, srcParams, srcPrivate, srcPublic, ctx, rng, yield,
                                 dstParams, dstPrivate, dstPublic);
}
