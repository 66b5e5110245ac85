// The key objects of RC2 and RC4 are alike: the key bytes as given or drawn
// from the parameters' generator (RC2 adds its expansion). These templates
// are the one copy of their creation, KeyGet and KeyDestroy; `Key` has
// tag, keyLen and keyBytes, `Params` has rng.
#ifndef WRX57_ARC_ARC_KEY_H
#define WRX57_ARC_ARC_KEY_H

#include <wrx57/wrx57_status.h>

#include "arc/arc.h"
#include "common/object.h"

// draw: the bytes come from the parameters' generator, else from keyBytes.
// On success the new key is in *out, and in *made and its parameters in
// *madeParams where asked for.
template <typename Key, typename Params>
CryptoStatus arc_MakeKey(uint32_t paramsTag, uint32_t keyTag, uint32_t maxKeyLen, CryptoParams params,
                         uint32_t keyLen, const uint8_t* keyBytes, bool draw, CryptoKey* out,
                         CryptoGlobalContext* ctx, Key** made = nullptr, const Params** madeParams = nullptr)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (keyLen < 1 || keyLen > maxKeyLen)
        return WRX57_E_KEY_LENGTH;
    if (hu_ParamsTag(params) != paramsTag)
        return WRX57_E_PARAMS_KIND;
    if (!draw && keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    const Params* p = reinterpret_cast<const Params*>(params);
    Key* k = ihusw_New<Key>(keyTag, ctx);
    if (k == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    const CryptoStatus status = hu_SymKeyBytes(p->rng, draw ? nullptr : keyBytes, keyLen, k->keyBytes, ctx);
    if (status != WRX57_OK) {
        ihusw_Delete(&k, ctx);
        return status;
    }
    k->keyLen = keyLen;
    if (made != nullptr)
        *made = k;
    if (madeParams != nullptr)
        *madeParams = p;
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

template <typename Key>
CryptoStatus arc_KeyGet(uint32_t keyTag, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                        CryptoGlobalContext* ctx)
{
    const CryptoStatus status = hu_SymKeyGetCheck(key, keyLen, keyTag, keyTag);
    if (status != WRX57_OK)
        return status;
    const Key* k = reinterpret_cast<const Key*>(key);
    return hu_SymKeyCopyOut(k->keyLen, k->keyBytes, k->keyLen, keyLen, keyBytes, ctx);
}

template <typename Key>
CryptoStatus arc_KeyDestroy(uint32_t paramsTag, uint32_t keyTag, CryptoParams params, CryptoKey* key,
                            CryptoGlobalContext* ctx)
{
    const CryptoStatus status = hu_SymKeyDestroyCheck(params, key, paramsTag, keyTag, keyTag);
    if (status != WRX57_OK)
        return status;
    ihusw_ObjectFree(*key, sizeof(Key), ctx);
    *key = nullptr;
    return WRX57_OK;
}

#endif
