// RSASSA-PSS with SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512: each pair
// fixes its hash (for the message digest and for MGF1) and leaves the
// encoding to the utility layer.
#include <wrx57/wrx57_status.h>

#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

#define IHUSW_DEFINE_PSS(NAME, HASH)                                                             \
    CryptoStatus husw_RSAPSS##NAME##NoHashSign(CryptoParams params, CryptoKey privateKey,        \
                                               const uint8_t* digest, uint32_t saltLen,          \
                                               uint32_t* sigLen, uint8_t* sig,                   \
                                               CryptoGlobalContext* ctx)                         \
    {                                                                                            \
        CustomRng rng = nullptr;                                                                 \
        const CryptoStatus status = husw_RSAParamsGetRng(params, &rng, ctx);                     \
        if (status != WRX57_OK)                                                                  \
            return status;                                                                       \
        return hu_UtilRSAPSSNoHashSign(husw_RSAParamsGet, husw_RSAPrivateEncrypt, params,        \
                                       privateKey, &ihusw_##HASH##Descriptor,                    \
                                       ihusw_##HASH##Descriptor.digestLen, digest, saltLen, rng, \
                                       sigLen, sig, ctx);                                        \
    }                                                                                            \
    CryptoStatus husw_RSAPSS##NAME##NoHashVerify(CryptoParams params, CryptoKey publicKey,       \
                                                 const uint8_t* digest, uint32_t saltLen,        \
                                                 uint32_t sigLen, const uint8_t* sig,            \
                                                 uint32_t* result, CryptoGlobalContext* ctx)     \
    {                                                                                            \
        return hu_UtilRSAPSSNoHashVerify(husw_RSAParamsGet, husw_RSAPublicDecrypt, params,       \
                                         publicKey, &ihusw_##HASH##Descriptor,                   \
                                         ihusw_##HASH##Descriptor.digestLen, digest, saltLen,    \
                                         sigLen, sig, result, ctx);                              \
    }

IHUSW_DEFINE_PSS(Sha1, SHA1)
IHUSW_DEFINE_PSS(Sha224, SHA224)
IHUSW_DEFINE_PSS(Sha256, SHA256)
IHUSW_DEFINE_PSS(Sha384, SHA384)
IHUSW_DEFINE_PSS(Sha512, SHA512)
