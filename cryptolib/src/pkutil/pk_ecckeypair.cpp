// Elliptic-curve key pairs between contexts: the curve is found by its
// object identifier and made again in the destination through its curve
// slot.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"

// 1.3.132.0.n is 06 05 2B 81 04 00 n; 1.2.840.10045.3.x.y is
// 06 08 2A 86 48 CE 3D 03 x y.
#define PK_CERTICOM_OID(n) {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, n}
#define PK_ANSI_OID(x, y) {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, x, y}

const PkKnownOid knownOidTable[] = {
    {7, PK_CERTICOM_OID(1), 1},    // sect163k1
    {7, PK_CERTICOM_OID(15), 2},   // sect163r2
    {7, PK_CERTICOM_OID(26), 3},   // sect233k1
    {7, PK_CERTICOM_OID(27), 4},   // sect233r1
    {7, PK_CERTICOM_OID(3), 5},    // sect239k1
    {7, PK_CERTICOM_OID(16), 6},   // sect283k1
    {7, PK_CERTICOM_OID(17), 7},   // sect283r1
    {7, PK_CERTICOM_OID(36), 8},   // sect409k1
    {7, PK_CERTICOM_OID(37), 9},   // sect409r1
    {7, PK_CERTICOM_OID(38), 10},  // sect571k1
    {7, PK_CERTICOM_OID(39), 11},  // sect571r1
    {7, PK_CERTICOM_OID(8), 12},   // secp160r1
    {10, PK_ANSI_OID(1, 1), 13},   // secp192r1
    {7, PK_CERTICOM_OID(33), 14},  // secp224r1
    {10, PK_ANSI_OID(1, 7), 15},   // secp256r1
    {7, PK_CERTICOM_OID(34), 16},  // secp384r1
    {7, PK_CERTICOM_OID(35), 17},  // secp521r1
    {10, PK_ANSI_OID(0, 1), 18},   // c2pnb163v1
    {0, {}, 0},
};

namespace {

const uint32_t kMaxOid = 256;
const uint32_t kFirstCurve = 1, kLastCurve = 18;

typedef CryptoStatus (*ParamsGetFn)(CryptoParams, uint32_t*, uint32_t*, uint8_t*, uint32_t*,
                                    uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*, uint32_t*,
                                    uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*, uint32_t*,
                                    uint8_t*, CryptoGlobalContext*);
typedef CryptoStatus (*CurveCreateFn)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                      CryptoGlobalContext*);
typedef CryptoStatus (*ParamsDestroyFn)(CryptoParams*, CryptoGlobalContext*);
typedef CryptoStatus (*ModeGetFn)(CryptoParams, uint32_t*, uint32_t*, CryptoGlobalContext*);
typedef CryptoStatus (*ModeSetFn)(uint32_t, uint32_t, CryptoParams, CryptoGlobalContext*);
typedef CryptoStatus (*KeyGetFn)(CryptoParams, CryptoKey, CryptoKey, uint32_t*, uint8_t*,
                                 uint32_t*, uint8_t*, CryptoGlobalContext*);
typedef CryptoStatus (*KeySetFn)(CryptoParams, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                 CryptoKey*, CryptoKey*, CryptoGlobalContext*);
typedef CryptoStatus (*KeyDestroyFn)(CryptoParams, CryptoKey*, CryptoKey*, CryptoGlobalContext*);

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

CryptoStatus hu_ECCParamsInfo(CryptoParams params, uint32_t* curveId, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    const ParamsGetFn get = reinterpret_cast<ParamsGetFn>(ctx->providers.ecc.ParamsGet);
    if (get == nullptr)
        return WRX57_E_ECC_SLOT_EMPTY;
    uint8_t oid[kMaxOid];
    uint32_t oidLen = sizeof oid;
    const CryptoStatus status = get(params, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &oidLen, oid, ctx);
    if (status != WRX57_OK)
        return status;
    for (const PkKnownOid* row = knownOidTable; row->length != 0; ++row) {
        if (row->length == oidLen && husw_memcmp(row->oid, oid, oidLen, ctx) == 0) {
            if (curveId)
                *curveId = row->curveId;
            return WRX57_OK;
        }
    }
    return WRX57_E_NO_ENTRY;
}

CryptoStatus hu_UtilECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                   CryptoKey srcPrivate, CryptoKey srcPublic,
                                   CryptoGlobalContext* dstCtx, CustomRng rng,
                                   const CryptoYieldContext* yield, CryptoParams* dstParams,
                                   CryptoKey* dstPrivate, CryptoKey* dstPublic)
{
    if (srcCtx == nullptr || dstCtx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (srcParams == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (dstParams == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *dstParams = nullptr;
    if (dstPrivate)
        *dstPrivate = nullptr;
    if (dstPublic)
        *dstPublic = nullptr;
    if (dstPrivate && srcPrivate == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (dstPublic && srcPublic == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    const CryptoEccSlots& src = srcCtx->providers.ecc;
    const CryptoEccSlots& dst = dstCtx->providers.ecc;
    if (!src.KeyGet || !dst.ParamsDestroy || !dst.KeySet || !dst.KeyDestroy)
        return WRX57_E_ECC_SLOT_EMPTY;

    uint32_t curveId = 0;
    CryptoStatus status = hu_ECCParamsInfo(srcParams, &curveId, srcCtx);
    if (status != WRX57_OK)
        return status;
    if (curveId < kFirstCurve || curveId > kLastCurve)
        return WRX57_E_CURVE_ID;
    const CurveCreateFn create = reinterpret_cast<CurveCreateFn>(dst.curves.slot[curveId - 1]);
    if (create == nullptr)
        return WRX57_E_CURVE_SLOT_EMPTY(curveId);
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    status = create(rng, yield, &params, dstCtx);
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
    if (status != WRX57_OK) {
        if (priv || pub)
            reinterpret_cast<KeyDestroyFn>(dst.KeyDestroy)(params, priv ? &priv : nullptr,
                                                           pub ? &pub : nullptr, dstCtx);
        if (params)
            reinterpret_cast<ParamsDestroyFn>(dst.ParamsDestroy)(&params, dstCtx);
        return status;
    }
    *dstParams = params;
    if (dstPrivate)
        *dstPrivate = priv;
    if (dstPublic)
        *dstPublic = pub;
    return WRX57_OK;
}
