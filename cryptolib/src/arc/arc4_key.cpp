// RC4 parameters and keys.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "arc/arc.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "rng/rng.h"

namespace {

// draw: the bytes come from the parameters' generator, else from keyBytes.
CryptoStatus MakeKey(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, bool draw, CryptoKey* out,
                     CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (keyLen < 1 || keyLen > ARC4_MAX_KEY_LEN)
        return WRX57_E_KEY_LENGTH;
    if (hu_ParamsTag(params) != WRX57_TAG_RC4_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (!draw && keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    const ihusw_Arc4Params* p = reinterpret_cast<const ihusw_Arc4Params*>(params);
    ihusw_Arc4Key* k = ihusw_New<ihusw_Arc4Key>(WRX57_TAG_RC4_KEY, ctx);
    if (k == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    if (!draw) {
        husw_memcpy(k->keyBytes, keyBytes, keyLen, ctx);
    } else {
        const CryptoStatus status =
            p->rng == nullptr ? WRX57_E_NO_RNG : hu_RngGetBytes(p->rng, keyLen, k->keyBytes, ctx);
        if (status != WRX57_OK) {
            ihusw_Delete(&k, ctx);
            return status;
        }
    }
    k->keyLen = keyLen;
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_ARC4ParamsCreate(CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                   CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *out = nullptr;
    ihusw_Arc4Params* p = ihusw_New<ihusw_Arc4Params>(WRX57_TAG_RC4_PARAMS, ctx);
    if (p == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    p->rng = rng;
    p->reserved = reserved;
    *out = reinterpret_cast<CryptoParams>(p);
    return WRX57_OK;
}

CryptoStatus husw_ARC4ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (*params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(*params) != WRX57_TAG_RC4_PARAMS)
        return WRX57_E_PARAMS_KIND;
    ihusw_ObjectFree(*params, sizeof(ihusw_Arc4Params), ctx);
    *params = nullptr;
    return WRX57_OK;
}

CryptoStatus husw_ARC4KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                             CryptoGlobalContext* ctx)
{
    return MakeKey(params, keyLen, keyBytes, false, out, ctx);
}

CryptoStatus husw_ARC4KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return MakeKey(params, keyLen, nullptr, true, out, ctx);
}

CryptoStatus husw_ARC4KeyGet(CryptoParams, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                             CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (keyLen == nullptr)
        return WRX57_E_NULL_KEY_LENGTH_PTR;
    if (hu_KeyTag(key) != WRX57_TAG_RC4_KEY)
        return WRX57_E_KEY_KIND;
    const ihusw_Arc4Key* k = reinterpret_cast<const ihusw_Arc4Key*>(key);
    if (keyBytes != nullptr) {
        if (*keyLen < k->keyLen) {
            *keyLen = k->keyLen;
            return WRX57_E_BUFFER_TOO_SMALL;
        }
        husw_memcpy(keyBytes, k->keyBytes, k->keyLen, ctx);
    }
    *keyLen = k->keyLen;
    return WRX57_OK;
}

CryptoStatus husw_ARC4KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_ParamsTag(params) != WRX57_TAG_RC4_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (hu_KeyTag(*key) != WRX57_TAG_RC4_KEY)
        return WRX57_E_KEY_KIND;
    ihusw_ObjectFree(*key, sizeof(ihusw_Arc4Key), ctx);
    *key = nullptr;
    return WRX57_OK;
}
