// The elliptic-curve exports: each checks the context and the module state,
// then runs its husw_ provider. Key generation and setting from a private
// value alone also check the new pair before handing it out.
#include <wrx57/wrx57_ecc.h>

#include "common/module.h"
#include "ecc/ecc.h"

WRX57_EXPORT(ECCsecp256r1_2ParamsCreate,
             (CustomRng rng, const CryptoYieldContext* yield, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (rng, yield, out, ctx))
WRX57_EXPORT(ECCsecp384r1_2ParamsCreate,
             (CustomRng rng, const CryptoYieldContext* yield, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (rng, yield, out, ctx))
WRX57_EXPORT(ECCsect163k1_2ParamsCreate,
             (CustomRng rng, const CryptoYieldContext* yield, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (rng, yield, out, ctx))
WRX57_EXPORT(ECCsect283k1_2ParamsCreate,
             (CustomRng rng, const CryptoYieldContext* yield, CryptoParams* out,
              CryptoGlobalContext* ctx),
             (rng, yield, out, ctx))
WRX57_EXPORT(ECCParamsDestroy, (CryptoParams* params, CryptoGlobalContext* ctx), (params, ctx))
WRX57_EXPORT(ECCParamsModeSet,
             (uint32_t strict, uint32_t form, CryptoParams params, CryptoGlobalContext* ctx),
             (strict, form, params, ctx))
WRX57_EXPORT(ECCParamsModeGet,
             (CryptoParams params, uint32_t* strict, uint32_t* form, CryptoGlobalContext* ctx),
             (params, strict, form, ctx))
WRX57_EXPORT(ECCParamsGet,
             (CryptoParams params, uint32_t* fieldKind, uint32_t* modulusLen, uint8_t* modulus,
              uint32_t* seedLen, uint8_t* seed, uint32_t* aLen, uint8_t* a, uint32_t* bLen,
              uint8_t* b, uint32_t* baseLen, uint8_t* base, uint32_t* orderLen, uint8_t* order,
              uint32_t* cofactorLen, uint8_t* cofactor, uint32_t* oidLen, uint8_t* oid,
              CryptoGlobalContext* ctx),
             (params, fieldKind, modulusLen, modulus, seedLen, seed, aLen, a, bLen, b, baseLen,
              base, orderLen, order, cofactorLen, cofactor, oidLen, oid, ctx))
WRX57_EXPORT(ECCKeyGet,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
              uint32_t* privateLen, uint8_t* privateBytes, uint32_t* publicLen,
              uint8_t* publicBytes, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, privateLen, privateBytes, publicLen, publicBytes,
              ctx))
WRX57_EXPORT(ECCKeyExpand,
             (CryptoParams params, uintptr_t ignored, CryptoKey publicKey,
              CryptoGlobalContext* ctx),
             (params, ignored, publicKey, ctx))
WRX57_EXPORT(ECCKeyDestroy,
             (CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
              CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, ctx))

extern "C" WRX57_API CryptoStatus wrx57_ECCKeyGen(CryptoParams params, CryptoKey* privateKey,
                                                  CryptoKey* publicKey, CryptoGlobalContext* ctx)
{
    CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_ECCKeyGen(params, privateKey, publicKey, ctx);
    if (status == WRX57_OK && privateKey != nullptr && publicKey != nullptr)
        status = iwx_ECCPairwiseTest(params, privateKey, publicKey, ctx);
    return status;
}

// A public key given beside the private value is the caller's word; only a
// computed one is checked.
extern "C" WRX57_API CryptoStatus wrx57_ECCKeySet(CryptoParams params, uint32_t privateLen,
                                                  const uint8_t* privateBytes, uint32_t publicLen,
                                                  const uint8_t* publicBytes,
                                                  CryptoKey* privateKey, CryptoKey* publicKey,
                                                  CryptoGlobalContext* ctx)
{
    CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_ECCKeySet(params, privateLen, privateBytes, publicLen, publicBytes, privateKey,
                            publicKey, ctx);
    if (status == WRX57_OK && privateKey != nullptr && publicKey != nullptr && publicLen == 0)
        status = iwx_ECCPairwiseTest(params, privateKey, publicKey, ctx);
    return status;
}

WRX57_EXPORT(ECDHRawSharedGen,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
              uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, secretLen, secret, ctx))
WRX57_EXPORT(ECDHCofacRawSharedGen,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
              uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, secretLen, secret, ctx))
WRX57_EXPORT(ECMQVRawSharedGen,
             (CryptoParams params, CryptoKey staticPrivate, CryptoKey ephemeralPrivate,
              CryptoKey ephemeralPublic, CryptoKey peerStaticPublic,
              CryptoKey peerEphemeralPublic, uint32_t* secretLen, uint8_t* secret,
              CryptoGlobalContext* ctx),
             (params, staticPrivate, ephemeralPrivate, ephemeralPublic, peerStaticPublic,
              peerEphemeralPublic, secretLen, secret, ctx))

WRX57_EXPORT(ECDSANoHashSign,
             (CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
              const uint8_t* digest, uint32_t* sLen, uint8_t* s, uint32_t* rLen, uint8_t* r,
              CryptoGlobalContext* ctx),
             (params, privateKey, digestLen, digest, sLen, s, rLen, r, ctx))
WRX57_EXPORT(ECDSANoHashVerify,
             (CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
              const uint8_t* digest, uint32_t sLen, const uint8_t* s, uint32_t rLen,
              const uint8_t* r, uint32_t* result, CryptoGlobalContext* ctx),
             (params, publicKey, digestLen, digest, sLen, s, rLen, r, result, ctx))
WRX57_EXPORT(ECNRNoHashSign,
             (CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
              const uint8_t* digest, uint32_t* sLen, uint8_t* s, uint32_t* rLen, uint8_t* r,
              CryptoGlobalContext* ctx),
             (params, privateKey, digestLen, digest, sLen, s, rLen, r, ctx))
WRX57_EXPORT(ECNRNoHashVerify,
             (CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
              const uint8_t* digest, uint32_t sLen, const uint8_t* s, uint32_t rLen,
              const uint8_t* r, uint32_t* result, CryptoGlobalContext* ctx),
             (params, publicKey, digestLen, digest, sLen, s, rLen, r, result, ctx))

WRX57_EXPORT(ECDHSharedGen,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
              uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
              CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, sharedInfoLen, sharedInfo, keyLen, key, ctx))
WRX57_EXPORT(ECDHCofacSharedGen,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
              uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
              CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, sharedInfoLen, sharedInfo, keyLen, key, ctx))
WRX57_EXPORT(ECDHKDFIEEESharedGen,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
              uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
              CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, sharedInfoLen, sharedInfo, keyLen, key, ctx))
WRX57_EXPORT(ECMQVSharedGen,
             (CryptoParams params, CryptoKey staticPrivate, CryptoKey ephemeralPrivate,
              CryptoKey ephemeralPublic, CryptoKey peerStaticPublic,
              CryptoKey peerEphemeralPublic, uint32_t sharedInfoLen, const uint8_t* sharedInfo,
              uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx),
             (params, staticPrivate, ephemeralPrivate, ephemeralPublic, peerStaticPublic,
              peerEphemeralPublic, sharedInfoLen, sharedInfo, keyLen, key, ctx))

WRX57_EXPORT(ECIESEncrypt,
             (CryptoParams params, CryptoKey publicKey, uint32_t sharedInfo1Len,
              const uint8_t* sharedInfo1, uint32_t sharedInfo2Len, const uint8_t* sharedInfo2,
              uint32_t messageLen, const uint8_t* message, uint32_t* outputLen, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, publicKey, sharedInfo1Len, sharedInfo1, sharedInfo2Len, sharedInfo2,
              messageLen, message, outputLen, output, ctx))
WRX57_EXPORT(ECIESDecrypt,
             (CryptoParams params, CryptoKey privateKey, uint32_t sharedInfo1Len,
              const uint8_t* sharedInfo1, uint32_t sharedInfo2Len, const uint8_t* sharedInfo2,
              uint32_t inputLen, const uint8_t* input, uint32_t* outputLen, uint8_t* output,
              CryptoGlobalContext* ctx),
             (params, privateKey, sharedInfo1Len, sharedInfo1, sharedInfo2Len, sharedInfo2,
              inputLen, input, outputLen, output, ctx))
