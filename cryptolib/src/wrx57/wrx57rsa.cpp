// The RSA exports: each checks the context and the module state, then runs
// its husw_ provider.
#include <wrx57/wrx57_rsa.h>

#include "common/module.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

WRX57_EXPORT(RSAParamsCreate,
             (uint32_t bits, CustomRng rng, uintptr_t callerValue, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (bits, rng, callerValue, out, ctx))
WRX57_EXPORT(RSABlindingParamsCreate,
             (uint32_t bits, CustomRng rng, uintptr_t callerValue, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (bits, rng, callerValue, out, ctx))
WRX57_EXPORT(RSAParamsDestroy, (CryptoParams* params, CryptoGlobalContext* ctx), (params, ctx))
WRX57_EXPORT(RSAParamsGet, (CryptoParams params, uint32_t* bits, CryptoGlobalContext* ctx),
             (params, bits, ctx))
// Every new pair is checked before it is handed out.
WRX57_EXPORT_AS(RSAKeyGen, ihusw_RSAKeyGenPairwise,
             (CryptoParams params, uint32_t eLen, const uint8_t* e, CryptoKey* privateKey,
              CryptoKey* publicKey, CryptoGlobalContext* ctx),
             (params, eLen, e, privateKey, publicKey, ctx))
WRX57_EXPORT(RSAKeySet,
             (CryptoParams params, uint32_t eLen, const uint8_t* e, uint32_t nLen,
              const uint8_t* n, uint32_t dLen, const uint8_t* d, uint32_t pLen, const uint8_t* p,
              uint32_t qLen, const uint8_t* q, uint32_t dPLen, const uint8_t* dP, uint32_t dQLen,
              const uint8_t* dQ, uint32_t qInvLen, const uint8_t* qInv, CryptoKey* privateKey,
              CryptoKey* publicKey, CryptoGlobalContext* ctx),
             (params, eLen, e, nLen, n, dLen, d, pLen, p, qLen, q, dPLen, dP, dQLen, dQ, qInvLen,
              qInv, privateKey, publicKey, ctx))
WRX57_EXPORT(RSAKeyGetV2,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey, uint32_t* eLen,
              uint8_t* e, uint32_t* nLen, uint8_t* n, uint32_t* dLen, uint8_t* d, uint32_t* pLen,
              uint8_t* p, uint32_t* qLen, uint8_t* q, uint32_t* dPLen, uint8_t* dP,
              uint32_t* dQLen, uint8_t* dQ, uint32_t* qInvLen, uint8_t* qInv,
              CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, eLen, e, nLen, n, dLen, d, pLen, p, qLen, q, dPLen,
              dP, dQLen, dQ, qInvLen, qInv, ctx))
WRX57_EXPORT(RSAKeyDestroy,
             (CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
              CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, ctx))
WRX57_EXPORT(RSAPublicDecrypt,
             (CryptoParams params, CryptoKey publicKey, const uint8_t* input, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, publicKey, input, output, ctx))
WRX57_EXPORT(RSAPrivateEncrypt,
             (CryptoParams params, CryptoKey privateKey, const uint8_t* input, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, privateKey, input, output, ctx))
