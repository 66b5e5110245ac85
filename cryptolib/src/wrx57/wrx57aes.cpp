// The AES exports: each checks the context and the module state, then runs
// its husw_ provider.
#include <wrx57/wrx57_aes.h>

#include "aes/aes.h"
#include "common/module.h"

WRX57_EXPORT(AESParamsCreate,
             (uint32_t mode, uint32_t blockBits, CustomRng rng, uint32_t callerValue, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (mode, blockBits, rng, callerValue, out, ctx))
WRX57_EXPORT(AESParamsGet, (CryptoParams params, uint32_t* mode, uint32_t* blockBits, CryptoGlobalContext* ctx),
             (params, mode, blockBits, ctx))
WRX57_EXPORT(AESParamsDestroy, (CryptoParams* params, CryptoGlobalContext* ctx), (params, ctx))
WRX57_EXPORT(AESKeySet,
             (CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
              CryptoGlobalContext* ctx),
             (params, keyBits, keyBytes, out, ctx))
WRX57_EXPORT(AESKeyGen, (CryptoParams params, uint32_t keyBits, CryptoKey* out, CryptoGlobalContext* ctx),
             (params, keyBits, out, ctx))
WRX57_EXPORT(AESEncryptKeySet,
             (CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
              CryptoGlobalContext* ctx),
             (params, keyBits, keyBytes, out, ctx))
WRX57_EXPORT(AESEncryptKeyGen, (CryptoParams params, uint32_t keyBits, CryptoKey* out, CryptoGlobalContext* ctx),
             (params, keyBits, out, ctx))
WRX57_EXPORT(AESDecryptKeySet,
             (CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
              CryptoGlobalContext* ctx),
             (params, keyBits, keyBytes, out, ctx))
WRX57_EXPORT(AESKeyGet,
             (CryptoParams params, CryptoKey key, uint32_t* keyBits, uint8_t* keyBytes, CryptoGlobalContext* ctx),
             (params, key, keyBits, keyBytes, ctx))
WRX57_EXPORT(AESKeyDestroy, (CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx), (params, key, ctx))
WRX57_EXPORT(AESBegin,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, CryptoAlgContext* out,
              CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, out, ctx))
WRX57_EXPORT(AESBeginV2,
             (CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen, const uint8_t* iv,
              CryptoAlgContext* out, CryptoGlobalContext* ctx),
             (params, key, mode, ivLen, iv, out, ctx))
WRX57_EXPORT(AESEncrypt,
             (CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (algCtx, length, in, out, ctx))
WRX57_EXPORT(AESDecrypt,
             (CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (algCtx, length, in, out, ctx))
WRX57_EXPORT(AESEnd, (CryptoAlgContext* algCtx, CryptoGlobalContext* ctx), (algCtx, ctx))
WRX57_EXPORT(AESEncryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length,
              const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, length, in, out, ctx))
WRX57_EXPORT(AESDecryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length,
              const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, length, in, out, ctx))
WRX57_EXPORT(AESKeyWrap,
             (CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in, uint32_t* outLen, uint8_t* out,
              CryptoGlobalContext* ctx),
             (params, key, inLen, in, outLen, out, ctx))
WRX57_EXPORT(AESKeyUnwrap,
             (CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in, uint32_t* outLen, uint8_t* out,
              CryptoGlobalContext* ctx),
             (params, key, inLen, in, outLen, out, ctx))
