// Copying an RSA key pair from one global context into another. Each side
// is reached only through its own context's provider slots, so the two
// contexts may carry different providers.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_copy.h"
#include "pkutil/pkutil.h"

namespace {

typedef CryptoStatus (*ParamsGetFn)(CryptoParams, uint32_t*, CryptoGlobalContext*);
typedef CryptoStatus (*ParamsCreateFn)(uint32_t, CustomRng, uintptr_t, CryptoParams*,
                                       CryptoGlobalContext*);
typedef CryptoStatus (*KeyGetV2Fn)(CryptoParams, CryptoKey, CryptoKey, uint32_t*, uint8_t*,
                                   uint32_t*, uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*,
                                   uint32_t*, uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*,
                                   uint32_t*, uint8_t*, CryptoGlobalContext*);
typedef CryptoStatus (*KeySetFn)(CryptoParams, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                 const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                 const uint8_t*, uint32_t, const uint8_t*, CryptoKey*, CryptoKey*,
                                 CryptoGlobalContext*);

// e, n, d, p, q, dP, dQ, qInv.
const int kComponents = 8;

// Sizes a component buffer: allocates only a nonzero size; 0xF001 into
// *status when memory runs out.
void Alloc(const uint32_t* size, uint8_t** buffer, CryptoStatus* status, CryptoGlobalContext* ctx)
{
    *buffer = nullptr;
    if (*size == 0)
        return;
    *buffer = static_cast<uint8_t*>(husw_malloc(*size, ctx));
    if (*buffer == nullptr)
        *status = WRX57_E_OUT_OF_MEMORY;
}

// The buffers hold private key bytes: cleared before they are freed.
void Free(uint8_t** buffer, uint32_t size, CryptoGlobalContext* ctx)
{
    if (*buffer) {
        husw_memset(*buffer, 0, size, ctx);
        husw_free(*buffer, ctx);
        *buffer = nullptr;
    }
}

// The components of one key, read from the source and set in the
// destination as a key of the same kind.
CryptoStatus CopyKey(CryptoGlobalContext* srcCtx, CryptoParams srcParams, CryptoKey srcKey,
                     bool isPrivate, CryptoGlobalContext* dstCtx, CryptoParams dstParams,
                     CryptoKey* dstKey)
{
    const KeyGetV2Fn keyGet = reinterpret_cast<KeyGetV2Fn>(srcCtx->providers.rsa.KeyGetV2);
    const KeySetFn keySet = reinterpret_cast<KeySetFn>(dstCtx->providers.rsa.KeySet);
    CryptoKey priv = isPrivate ? srcKey : nullptr;
    CryptoKey pub = isPrivate ? nullptr : srcKey;

    uint32_t len[kComponents] = {};
    CryptoStatus status =
        keyGet(srcParams, priv, pub, &len[0], nullptr, &len[1], nullptr, &len[2], nullptr,
               &len[3], nullptr, &len[4], nullptr, &len[5], nullptr, &len[6], nullptr, &len[7],
               nullptr, srcCtx);
    if (status != WRX57_OK)
        return status;
    uint8_t* buf[kComponents] = {};
    uint32_t size[kComponents] = {};
    for (int i = 0; i < kComponents; ++i) {
        size[i] = len[i];
        Alloc(&size[i], &buf[i], &status, srcCtx);
    }
    if (status == WRX57_OK)
        status = keyGet(srcParams, priv, pub, &len[0], buf[0], &len[1], buf[1], &len[2], buf[2],
                        &len[3], buf[3], &len[4], buf[4], &len[5], buf[5], &len[6], buf[6],
                        &len[7], buf[7], srcCtx);
    if (status == WRX57_OK) {
        if (isPrivate)
            status = keySet(dstParams, len[0], buf[0], len[1], buf[1], len[2], buf[2], len[3],
                            buf[3], len[4], buf[4], len[5], buf[5], len[6], buf[6], len[7], buf[7],
                            dstKey, nullptr, dstCtx);
        else
            status = keySet(dstParams, len[0], buf[0], len[1], buf[1], 0, nullptr, 0, nullptr, 0,
                            nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, dstKey, dstCtx);
    }
    for (int i = 0; i < kComponents; ++i)
        Free(&buf[i], size[i], srcCtx);
    return status;
}

}  // namespace

CryptoStatus hu_UtilRSAKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                   CryptoKey srcPrivate, CryptoKey srcPublic,
                                   CryptoGlobalContext* dstCtx, CustomRng rng,
                                   uintptr_t callerValue, CryptoParams* dstParams,
                                   CryptoKey* dstPrivate, CryptoKey* dstPublic)
{
    const CryptoStatus checked = pk_KeyPairCopyCheck(srcCtx, dstCtx, srcParams, srcPrivate,
                                                     srcPublic, dstParams, dstPrivate, dstPublic);
    if (checked != WRX57_OK)
        return checked;
    const CryptoRsaSlots& src = srcCtx->providers.rsa;
    const CryptoRsaSlots& dst = dstCtx->providers.rsa;
    if (!src.ParamsGet || !src.KeyGetV2 || !dst.ParamsCreate || !dst.ParamsDestroy ||
        !dst.KeySet || !dst.KeyDestroy)
        return WRX57_E_RSA_SLOT_EMPTY;

    uint32_t bits = 0;
    CryptoStatus status = reinterpret_cast<ParamsGetFn>(src.ParamsGet)(srcParams, &bits, srcCtx);
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    if (status == WRX57_OK)
        status = reinterpret_cast<ParamsCreateFn>(dst.ParamsCreate)(bits, rng, callerValue, &params,
                                                                    dstCtx);
    if (status == WRX57_OK && dstPrivate)
        status = CopyKey(srcCtx, srcParams, srcPrivate, true, dstCtx, params, &priv);
    if (status == WRX57_OK && dstPublic)
        status = CopyKey(srcCtx, srcParams, srcPublic, false, dstCtx, params, &pub);

    return pk_KeyPairCopyFinish(status, dst.KeyDestroy, dst.ParamsDestroy, params, priv, pub,
                                dstParams, dstPrivate, dstPublic, dstCtx);
}
