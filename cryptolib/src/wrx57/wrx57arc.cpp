// The RC2 and RC4 exports: each checks the context and the module state,
// then runs its husw_ provider.
#include <wrx57/wrx57_arc.h>

#include "arc/arc.h"
#include "common/module.h"

WRX57_EXPORT(ARC2ParamsCreate,
             (uint32_t mode, uint32_t effectiveBits, CustomRng rng, uintptr_t reserved, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (mode, effectiveBits, rng, reserved, out, ctx))
WRX57_EXPORT(ARC2ParamsGetV2,
             (CryptoParams params, uint32_t* mode, uint32_t* effectiveBits, CryptoGlobalContext* ctx),
             (params, mode, effectiveBits, ctx))
WRX57_EXPORT(ARC2ParamsDestroy, (CryptoParams* params, CryptoGlobalContext* ctx), (params, ctx))
WRX57_EXPORT(ARC2KeySet,
             (CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
              CryptoGlobalContext* ctx),
             (params, keyLen, keyBytes, out, ctx))
WRX57_EXPORT(ARC2KeyGen, (CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx),
             (params, keyLen, out, ctx))
WRX57_EXPORT(ARC2KeyGet,
             (CryptoParams params, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx),
             (params, key, keyLen, keyBytes, ctx))
WRX57_EXPORT(ARC2KeyDestroy, (CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx), (params, key, ctx))
WRX57_EXPORT(ARC2Begin,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, CryptoAlgContext* out,
              CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, out, ctx))
WRX57_EXPORT(ARC2BeginV2,
             (CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen, const uint8_t* iv,
              CryptoAlgContext* out, CryptoGlobalContext* ctx),
             (params, key, mode, ivLen, iv, out, ctx))
WRX57_EXPORT(ARC2Encrypt,
             (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
             (ac, length, input, output, ctx))
WRX57_EXPORT(ARC2Decrypt,
             (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
             (ac, length, input, output, ctx))
WRX57_EXPORT(ARC2End, (CryptoAlgContext* ac, CryptoGlobalContext* ctx), (ac, ctx))

WRX57_EXPORT(ARC4ParamsCreate, (CustomRng rng, uintptr_t reserved, CryptoParams* out, CryptoGlobalContext* ctx),
             (rng, reserved, out, ctx))
WRX57_EXPORT(ARC4ParamsDestroy, (CryptoParams* params, CryptoGlobalContext* ctx), (params, ctx))
WRX57_EXPORT(ARC4KeySet,
             (CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
              CryptoGlobalContext* ctx),
             (params, keyLen, keyBytes, out, ctx))
WRX57_EXPORT(ARC4KeyGen, (CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx),
             (params, keyLen, out, ctx))
WRX57_EXPORT(ARC4KeyGet,
             (CryptoParams params, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx),
             (params, key, keyLen, keyBytes, ctx))
WRX57_EXPORT(ARC4KeyDestroy, (CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx), (params, key, ctx))
WRX57_EXPORT(ARC4Begin, (CryptoParams params, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx),
             (params, key, out, ctx))
WRX57_EXPORT(ARC4Encrypt,
             (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
             (ac, length, input, output, ctx))
WRX57_EXPORT(ARC4Decrypt,
             (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
             (ac, length, input, output, ctx))
WRX57_EXPORT(ARC4End, (CryptoAlgContext* ac, CryptoGlobalContext* ctx), (ac, ctx))
WRX57_EXPORT(ARC2EncryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length,
              const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, length, input, output, ctx))
WRX57_EXPORT(ARC2DecryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length,
              const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, length, input, output, ctx))
WRX57_EXPORT(ARC4EncryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t length, const uint8_t* input, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, key, length, input, output, ctx))
WRX57_EXPORT(ARC4DecryptMsg,
             (CryptoParams params, CryptoKey key, uint32_t length, const uint8_t* input, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, key, length, input, output, ctx))
