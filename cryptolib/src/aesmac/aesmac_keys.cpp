// MAC key objects over an AES parameters object and an AES key they own.
#include <wrx57/wrx57_status.h>

#include "aesmac/aesmac.h"
#include "common/object.h"

namespace {

// Wraps the AES objects in a MAC key; on failure they are destroyed.
CryptoStatus Wrap(uint32_t tag, const AesMacOps& aes, uint32_t algorithm, CryptoParams params, CryptoKey aesKey,
                  CryptoKey* out, CryptoGlobalContext* ctx)
{
    ihusw_AesMacKey* k = ihusw_New<ihusw_AesMacKey>(tag, ctx);
    if (k == nullptr) {
        aes.KeyDestroy(params, &aesKey, ctx);
        aes.ParamsDestroy(&params, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    k->algorithm = algorithm;
    k->ownsAes = 1;
    k->aesParams = params;
    k->aesKey = aesKey;
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

// keyBytes null: the key is drawn from rng.
CryptoStatus Make(uint32_t tag, const AesMacOps& aes, uint32_t algorithm, uint32_t mode, uint32_t keyBits,
                  const uint8_t* keyBytes, CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    CryptoParams params = nullptr;
    CryptoStatus status = aes.ParamsCreate(mode, 128, rng, 0, &params, ctx);
    if (status != WRX57_OK)
        return status;
    CryptoKey aesKey = nullptr;
    status = keyBytes != nullptr ? aes.KeySet(params, keyBits, keyBytes, &aesKey, ctx)
                                 : aes.KeyGen(params, keyBits, &aesKey, ctx);
    if (status != WRX57_OK) {
        aes.ParamsDestroy(&params, ctx);
        return status;
    }
    return Wrap(tag, aes, algorithm, params, aesKey, out, ctx);
}

}  // namespace

CryptoStatus hu_UtilAESMACKeySet(uint32_t tag, const AesMacOps& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (out != nullptr && keyBytes == nullptr) {
        *out = nullptr;
        return WRX57_E_NULL_INPUT;
    }
    return Make(tag, aes, algorithm, mode, keyLen * 8, keyBytes, nullptr, out, ctx);
}

CryptoStatus hu_UtilAESMACKeyGen(uint32_t tag, const AesMacOps& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyBits, CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (out != nullptr && rng == nullptr) {
        *out = nullptr;
        return WRX57_E_NO_RNG;
    }
    return Make(tag, aes, algorithm, mode, keyBits, nullptr, rng, out, ctx);
}

CryptoStatus hu_UtilAESMACKeyGet(uint32_t tag, const AesMacOps& aes, CryptoKey key, uint32_t* algorithm,
                                 uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != tag)
        return WRX57_E_KEY_KIND;
    const ihusw_AesMacKey* k = reinterpret_cast<const ihusw_AesMacKey*>(key);
    if (algorithm != nullptr)
        *algorithm = k->algorithm;
    if (keyLen == nullptr && keyBytes == nullptr)
        return WRX57_OK;
    if (keyLen == nullptr)
        return WRX57_E_NULL_KEY_LENGTH_PTR;
    uint32_t bits = *keyLen * 8;
    const CryptoStatus status = aes.KeyGet(k->aesParams, k->aesKey, &bits, keyBytes, ctx);
    *keyLen = bits / 8;
    return status;
}

CryptoStatus hu_UtilAESMACKeyDestroy(uint32_t tag, const AesMacOps& aes, CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(*key) != tag)
        return WRX57_E_KEY_KIND;
    ihusw_AesMacKey* k = reinterpret_cast<ihusw_AesMacKey*>(*key);
    if (k->ownsAes) {
        CryptoStatus status = WRX57_OK;
        if (k->aesKey != nullptr)
            status = aes.KeyDestroy(k->aesParams, &k->aesKey, ctx);
        if (status == WRX57_OK && k->aesParams != nullptr)
            status = aes.ParamsDestroy(&k->aesParams, ctx);
        if (status != WRX57_OK)
            return status;
    }
    ihusw_ObjectFree(k, sizeof(ihusw_AesMacKey), ctx);
    *key = nullptr;
    return WRX57_OK;
}
