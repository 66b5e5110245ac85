// RC2 keys: the key bytes (given or drawn from the parameters' generator) and
// their expansion under the parameters' effective key length.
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
    if (keyLen < 1 || keyLen > ARC2_MAX_KEY_LEN)
        return WRX57_E_KEY_LENGTH;
    if (hu_ParamsTag(params) != WRX57_TAG_RC2_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (!draw && keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    const ihusw_Arc2Params* p = reinterpret_cast<const ihusw_Arc2Params*>(params);
    ihusw_Arc2Key* k = ihusw_New<ihusw_Arc2Key>(WRX57_TAG_RC2_KEY, ctx);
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
    ihusw_ARC2ExpandKey(k->keyBytes, keyLen, p->effectiveBits, k->expanded);
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_ARC2KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                             CryptoGlobalContext* ctx)
{
    return MakeKey(params, keyLen, keyBytes, false, out, ctx);
}

CryptoStatus husw_ARC2KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return MakeKey(params, keyLen, nullptr, true, out, ctx);
}

CryptoStatus husw_ARC2KeyGet(CryptoParams, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                             CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (keyLen == nullptr)
        return WRX57_E_NULL_KEY_LENGTH_PTR;
    if (hu_KeyTag(key) != WRX57_TAG_RC2_KEY)
        return WRX57_E_KEY_KIND;
    const ihusw_Arc2Key* k = reinterpret_cast<const ihusw_Arc2Key*>(key);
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

CryptoStatus husw_ARC2KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_ParamsTag(params) != WRX57_TAG_RC2_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (hu_KeyTag(*key) != WRX57_TAG_RC2_KEY)
        return WRX57_E_KEY_KIND;
    ihusw_ObjectFree(*key, sizeof(ihusw_Arc2Key), ctx);
    *key = nullptr;
    return WRX57_OK;
}
