// The authenticated-encryption key dispatcher.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "authenc/authenc.h"
#include "common/object.h"

namespace {

const CryptoAuthEncSlots* SlotsOfKind(const CryptoGlobalContext* ctx, uint32_t kind)
{
    switch (kind) {
    case AUTHENC_KIND_CCM:
        return &ctx->providers.ccm;
    case AUTHENC_KIND_CCMSTAR:
        return &ctx->providers.ccmStar;
    case AUTHENC_KIND_GCM:
        return &ctx->providers.gcm;
    default:
        return nullptr;
    }
}

}  // namespace

CryptoStatus hu_AuthEncKeySet(CryptoParams params, CryptoKey cipherKey, uint32_t kind, CryptoKey* out,
                              CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (cipherKey == nullptr)
        return WRX57_E_NULL_KEY;
    const CryptoAuthEncSlots* slots = SlotsOfKind(ctx, kind);
    if (slots == nullptr)
        return WRX57_E_MODE;
    if (slots->KeySet == nullptr)
        return WRX57_E_AUTHENC_SLOT_EMPTY;
    return reinterpret_cast<AuthEncKeySetFn>(slots->KeySet)(params, cipherKey, out, ctx);
}

CryptoStatus hu_AuthEncKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    // Bits 0-3 of the key tag: 0 CCM, 1 CCM*, 2 GCM, the kinds' order.
    const CryptoAuthEncSlots* slots = SlotsOfKind(ctx, (hu_KeyTag(*key) & WRX57_TAG_AUTHENC_KIND_MASK) + 1);
    if (slots == nullptr)
        return WRX57_E_MODE;
    if (slots->KeyDestroy == nullptr)
        return WRX57_E_AUTHENC_SLOT_EMPTY;
    return reinterpret_cast<AuthEncKeyDestroyFn>(slots->KeyDestroy)(key, ctx);
}
