// The DES exports: each checks the context and the module state, then runs
// its husw_ provider.
#include <wrx57/wrx57_des.h>

#include "common/module.h"
#include "des/des.h"

WRX57_EXPORT(DESParamsCreate,
             (uint32_t kind, uint32_t mode, uint32_t parityCheck, uint32_t weakKeyCheck, CustomRng rng,
              uintptr_t reserved, CryptoParams* out, CryptoGlobalContext* ctx),
             (kind, mode, parityCheck, weakKeyCheck, rng, reserved, out, ctx))
WRX57_EXPORT(DESParamsGet,
             (CryptoParams params, uint32_t* kind, uint32_t* mode, uint32_t* parityCheck, uint32_t* weakKeyCheck,
              CryptoGlobalContext* ctx),
             (params, kind, mode, parityCheck, weakKeyCheck, ctx))
WRX57_EXPORT(DESParamsDestroy, (CryptoParams * params, CryptoGlobalContext* ctx), (params, ctx))
WRX57_EXPORT(DESKeySet,
             (CryptoParams params, uint32_t len1, const uint8_t* key1, uint32_t len2, const uint8_t* key2,
              uint32_t len3, const uint8_t* key3, CryptoKey* out, CryptoGlobalContext* ctx),
             (params, len1, key1, len2, key2, len3, key3, out, ctx))
WRX57_EXPORT(DESKeyGen, (CryptoParams params, CryptoKey* out, CryptoGlobalContext* ctx), (params, out, ctx))
WRX57_EXPORT(DESKeyGet,
             (CryptoParams params, CryptoKey key, uint32_t* len1, uint8_t* out1, uint32_t* len2, uint8_t* out2,
              uint32_t* len3, uint8_t* out3, CryptoGlobalContext* ctx),
             (params, key, len1, out1, len2, out2, len3, out3, ctx))
WRX57_EXPORT(DESKeyDestroy, (CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx), (params, key, ctx))
WRX57_EXPORT(DESBegin,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, CryptoAlgContext* out,
              CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, out, ctx))
WRX57_EXPORT(DESBeginV2,
             (CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen, const uint8_t* iv,
              CryptoAlgContext* out, CryptoGlobalContext* ctx),
             (params, key, mode, ivLen, iv, out, ctx))
WRX57_EXPORT(DESEncrypt,
             (CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (algCtx, length, in, out, ctx))
WRX57_EXPORT(DESDecrypt,
             (CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (algCtx, length, in, out, ctx))
WRX57_EXPORT(DESEnd, (CryptoAlgContext * algCtx, CryptoGlobalContext* ctx), (algCtx, ctx))
WRX57_EXPORT(DESEncryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length,
              const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, length, in, out, ctx))
WRX57_EXPORT(DESDecryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length,
              const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, length, in, out, ctx))
