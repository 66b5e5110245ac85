// The RSA scheme exports: each checks the context and the module state,
// then runs its husw_ provider.
#include <wrx57/wrx57_rsaschemes.h>

#include "common/module.h"
#include "rsaschemes/rsaschemes.h"

WRX57_EXPORT(RSAPKCS1v15Enc,
             (CryptoParams params, CryptoKey publicKey, uint32_t msgLen, const uint8_t* msg,
              uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx),
             (params, publicKey, msgLen, msg, outLen, output, ctx))
WRX57_EXPORT(RSAPKCS1v15Dec,
             (CryptoParams params, CryptoKey privateKey, uint32_t inLen, const uint8_t* input,
              uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx),
             (params, privateKey, inLen, input, outLen, output, ctx))
WRX57_EXPORT(RSAPKCS1v15NoHashSign,
             (CryptoParams params, CryptoKey privateKey, uint32_t digestId, uint32_t digestLen,
              const uint8_t* digest, uint32_t* sigLen, uint8_t* sig, CryptoGlobalContext* ctx),
             (params, privateKey, digestId, digestLen, digest, sigLen, sig, ctx))
WRX57_EXPORT(RSAPKCS1v15NoHashVerify,
             (CryptoParams params, CryptoKey publicKey, uint32_t digestId, uint32_t digestLen,
              const uint8_t* digest, uint32_t sigLen, const uint8_t* sig, uint32_t* result,
              CryptoGlobalContext* ctx),
             (params, publicKey, digestId, digestLen, digest, sigLen, sig, result, ctx))
WRX57_EXPORT(RSAPKCS1v15SigPadExponent,
             (CryptoParams params, CryptoKey privateKey, uint32_t length, const uint8_t* data,
              uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx),
             (params, privateKey, length, data, outLen, output, ctx))
WRX57_EXPORT(RSAPKCS1v15VerPadExponent,
             (CryptoParams params, CryptoKey publicKey, uint32_t sigLen, const uint8_t* sig,
              uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx),
             (params, publicKey, sigLen, sig, outLen, output, ctx))

#define WRX57_PSS_EXPORTS(NAME)                                                                 \
    WRX57_EXPORT(RSAPSS##NAME##NoHashSign,                                                      \
                 (CryptoParams params, CryptoKey privateKey, const uint8_t* digest,             \
                  uint32_t saltLen, uint32_t* sigLen, uint8_t* sig, CryptoGlobalContext* ctx),  \
                 (params, privateKey, digest, saltLen, sigLen, sig, ctx))                       \
    WRX57_EXPORT(RSAPSS##NAME##NoHashVerify,                                                    \
                 (CryptoParams params, CryptoKey publicKey, const uint8_t* digest,              \
                  uint32_t saltLen, uint32_t sigLen, const uint8_t* sig, uint32_t* result,      \
                  CryptoGlobalContext* ctx),                                                    \
                 (params, publicKey, digest, saltLen, sigLen, sig, result, ctx))
WRX57_PSS_EXPORTS(Sha1)
WRX57_PSS_EXPORTS(Sha224)
WRX57_PSS_EXPORTS(Sha256)
WRX57_PSS_EXPORTS(Sha384)
WRX57_PSS_EXPORTS(Sha512)

WRX57_EXPORT(RSAPKCS1v21SHA1Encrypt,
             (CryptoParams params, CryptoKey publicKey, uint32_t labelLen, const uint8_t* label,
              uint32_t msgLen, const uint8_t* msg, uint32_t* outLen, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, publicKey, labelLen, label, msgLen, msg, outLen, output, ctx))
WRX57_EXPORT(RSAPKCS1v21SHA1Decrypt,
             (CryptoParams params, CryptoKey privateKey, uint32_t labelLen, const uint8_t* label,
              uint32_t inLen, const uint8_t* input, uint32_t* outLen, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, privateKey, labelLen, label, inLen, input, outLen, output, ctx))
WRX57_EXPORT(RSAKeyPairCopy,
             (CryptoGlobalContext* srcCtx, CryptoParams srcParams, CryptoKey srcPrivate,
              CryptoKey srcPublic, CustomRng rng, uintptr_t callerValue, CryptoParams* dstParams,
              CryptoKey* dstPrivate, CryptoKey* dstPublic, CryptoGlobalContext* ctx),
             (srcCtx, srcParams, srcPrivate, srcPublic, rng, callerValue, dstParams, dstPrivate,
              dstPublic, ctx))
WRX57_EXPORT(RSAKeyPairExportData,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey, uint32_t* blobLen,
              uint8_t* blob, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, blobLen, blob, ctx))
WRX57_EXPORT(RSAKeyPairImportData,
             (uint32_t blobLen, const uint8_t* blob, CustomRng rng, uintptr_t callerValue,
              CryptoParams* params, CryptoKey* privateKey, CryptoKey* publicKey,
              CryptoGlobalContext* ctx),
             (blobLen, blob, rng, callerValue, params, privateKey, publicKey, ctx))
