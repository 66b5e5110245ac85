// The discrete-log exports. The ANSI and FIPS parameter generators make no
// context or module-state check: they run their provider in any state. Key
// generation and key setting put every new pair through the pairwise test.
#include <wrx57/wrx57_idlc.h>

#include "common/module.h"
#include "idlc/idlc.h"

#define WRX57_IDLC_NOGEN_EXPORT(NAME)                                                          \
    WRX57_EXPORT(NAME,                                                                         \
                 (uint32_t primeBits, uint32_t subprimeBits, uint32_t pLen, const uint8_t* p,  \
                  uint32_t gLen, const uint8_t* g, uint32_t qLen, const uint8_t* q,            \
                  CustomRng rng, const CryptoYieldContext* yield, CryptoParams* out,           \
                  CryptoGlobalContext* ctx),                                                   \
                 (primeBits, subprimeBits, pLen, p, gLen, g, qLen, q, rng, yield, out, ctx))

WRX57_IDLC_NOGEN_EXPORT(IDLC_0ParamsCreateNoGen)
WRX57_IDLC_NOGEN_EXPORT(IDLC_1ParamsCreateNoGen)
WRX57_IDLC_NOGEN_EXPORT(IDLC_2ParamsCreateNoGen)

// The generators take no numbers: the provider is given none.
#define WRX57_IDLC_GEN_EXPORT(NAME, PROVIDER)                                                  \
    WRX57_EXPORT_AS(NAME, PROVIDER,                                                            \
                    (uint32_t primeBits, uint32_t subprimeBits, CustomRng rng,                 \
                     const CryptoYieldContext* yield, CryptoParams* out,                       \
                     CryptoGlobalContext* ctx),                                                \
                    (primeBits, subprimeBits, 0, nullptr, 0, nullptr, 0, nullptr, rng, yield,  \
                     out, ctx))

WRX57_IDLC_GEN_EXPORT(IDLC_0ParamsGen, husw_IDLC_0ParamsCreate)
WRX57_IDLC_GEN_EXPORT(IDLC_1ParamsGen, husw_IDLC_1ParamsCreate)
WRX57_IDLC_GEN_EXPORT(IDLC_2ParamsGen, husw_IDLC_2ParamsCreate)

#define WRX57_IDLC_UNCHECKED_GEN_EXPORT(NAME, PROVIDER)                                        \
    extern "C" WRX57_API CryptoStatus wrx57_##NAME(uint32_t primeBits, uint32_t subprimeBits,  \
                                                   CustomRng rng,                              \
                                                   const CryptoYieldContext* yield,            \
                                                   CryptoParams* out, CryptoGlobalContext* ctx) \
    {                                                                                          \
        return PROVIDER(primeBits, subprimeBits, 0, nullptr, 0, nullptr, 0, nullptr, rng,      \
                        yield, out, ctx);                                                      \
    }

WRX57_IDLC_UNCHECKED_GEN_EXPORT(IDLCANSI_0ParamsGen, husw_IDLCANSI_0ParamsCreate)
WRX57_IDLC_UNCHECKED_GEN_EXPORT(IDLCANSI_1ParamsGen, husw_IDLCANSI_1ParamsCreate)
WRX57_IDLC_UNCHECKED_GEN_EXPORT(IDLCANSI_2ParamsGen, husw_IDLCANSI_2ParamsCreate)
WRX57_IDLC_UNCHECKED_GEN_EXPORT(IDLCFIPS_0ParamsGen, husw_IDLCFIPS_0ParamsCreate)
WRX57_IDLC_UNCHECKED_GEN_EXPORT(IDLCFIPS_1ParamsGen, husw_IDLCFIPS_1ParamsCreate)
WRX57_IDLC_UNCHECKED_GEN_EXPORT(IDLCFIPS_2ParamsGen, husw_IDLCFIPS_2ParamsCreate)

WRX57_EXPORT(IDLCParamsGet,
             (CryptoParams params, uint32_t* primeBits, uint32_t* subprimeBits, uint32_t* pLen,
              uint8_t* p, uint32_t* gLen, uint8_t* g, uint32_t* qLen, uint8_t* q,
              CryptoGlobalContext* ctx),
             (params, primeBits, subprimeBits, pLen, p, gLen, g, qLen, q, ctx))
WRX57_EXPORT(IDLCParamsDestroy, (CryptoParams* params, CryptoGlobalContext* ctx), (params, ctx))

extern "C" WRX57_API CryptoStatus wrx57_IDLCKeyGen(CryptoParams params, CryptoKey* privKey,
                                                   CryptoKey* pubKey, CryptoGlobalContext* ctx)
{
    CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_IDLCKeyGen(params, privKey, pubKey, ctx);
    return ihusw_IDLCPairwiseTest(status, params, 0, privKey, pubKey, ctx);
}

extern "C" WRX57_API CryptoStatus wrx57_IDLCKeySet(CryptoParams params, uint32_t privLen,
                                                   const uint8_t* priv, uint32_t pubLen,
                                                   const uint8_t* pub, CryptoKey* privKey,
                                                   CryptoKey* pubKey, CryptoGlobalContext* ctx)
{
    CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_IDLCKeySet(params, privLen, priv, pubLen, pub, privKey, pubKey, ctx);
    return ihusw_IDLCPairwiseTest(status, params, pubLen, privKey, pubKey, ctx);
}

WRX57_EXPORT(IDLCKeyGet,
             (CryptoParams params, CryptoKey privKey, CryptoKey pubKey, uint32_t* privLen,
              uint8_t* priv, uint32_t* pubLen, uint8_t* pub, CryptoGlobalContext* ctx),
             (params, privKey, pubKey, privLen, priv, pubLen, pub, ctx))
WRX57_EXPORT(IDLCKeyDestroy,
             (CryptoParams params, CryptoKey* privKey, CryptoKey* pubKey, CryptoGlobalContext* ctx),
             (params, privKey, pubKey, ctx))

WRX57_EXPORT(IDLCDHRawSharedGen,
             (CryptoParams params, CryptoKey privKey, CryptoKey peerKey, uint32_t* secretLen,
              uint8_t* secret, CryptoGlobalContext* ctx),
             (params, privKey, peerKey, secretLen, secret, ctx))
WRX57_EXPORT(IDLCDHSharedGen,
             (CryptoParams params, CryptoKey privKey, CryptoKey peerKey, uint32_t sharedInfoLen,
              const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx),
             (params, privKey, peerKey, sharedInfoLen, sharedInfo, keyLen, key, ctx))

WRX57_EXPORT(IDLCDSANoHashSign,
             (CryptoParams params, CryptoKey privKey, uint32_t digestLen, const uint8_t* digest,
              uint32_t* sLen, uint8_t* s, uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx),
             (params, privKey, digestLen, digest, sLen, s, rLen, r, ctx))
WRX57_EXPORT(IDLCDSANoHashVerify,
             (CryptoParams params, CryptoKey pubKey, uint32_t digestLen, const uint8_t* digest,
              uint32_t sLen, const uint8_t* s, uint32_t rLen, const uint8_t* r, uint32_t* result,
              CryptoGlobalContext* ctx),
             (params, pubKey, digestLen, digest, sLen, s, rLen, r, result, ctx))
