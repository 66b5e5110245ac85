// RSA PKCS #1 v1.5 signatures over a given digest or given data.
#include <wrx57/wrx57_status.h>

#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

CryptoStatus husw_RSAPKCS1v15NoHashSign(CryptoParams params, CryptoKey privateKey,
                                        uint32_t digestId, uint32_t digestLen,
                                        const uint8_t* digest, uint32_t* sigLen, uint8_t* sig,
                                        CryptoGlobalContext* ctx)
{
    return hu_UtilRSAPKCS1v15NoHashSign(husw_RSAParamsGet, husw_RSAPKCS1v15SigPadExponent, params,
                                        privateKey, digestId, digestLen, digest, sigLen, sig, ctx);
}

CryptoStatus husw_RSAPKCS1v15NoHashVerify(CryptoParams params, CryptoKey publicKey,
                                          uint32_t digestId, uint32_t digestLen,
                                          const uint8_t* digest, uint32_t sigLen,
                                          const uint8_t* sig, uint32_t* result,
                                          CryptoGlobalContext* ctx)
{
    return hu_UtilRSAPKCS1v15NoHashVerify(husw_RSAParamsGet, husw_RSAPKCS1v15VerPadExponent,
                                          params, publicKey, digestId, digestLen, digest, sigLen,
                                          sig, result, ctx);
}

CryptoStatus husw_RSAPKCS1v15SigPadExponent(CryptoParams params, CryptoKey privateKey,
                                            uint32_t length, const uint8_t* data,
                                            uint32_t* outLen, uint8_t* output,
                                            CryptoGlobalContext* ctx)
{
    return ihusw_RSAPKCS1v15SigPadExponent(params, privateKey, length, data, outLen, output, ctx);
}

CryptoStatus husw_RSAPKCS1v15VerPadExponent(CryptoParams params, CryptoKey publicKey,
                                            uint32_t sigLen, const uint8_t* sig,
                                            uint32_t* outLen, uint8_t* output,
                                            CryptoGlobalContext* ctx)
{
    return ihusw_RSAPKCS1v15VerPadExponent(params, publicKey, sigLen, sig, outLen, output, ctx);
}

CryptoStatus ihusw_RSAPKCS1v15SigPadExponent(CryptoParams params, CryptoKey privateKey,
                                             uint32_t length, const uint8_t* data,
                                             uint32_t* outLen, uint8_t* output,
                                             CryptoGlobalContext* ctx)
{
    return hu_UtilRSAPKCS1v15SigPadExponent(husw_RSAParamsGet, husw_RSAPrivateEncrypt, params,
                                            privateKey, length, data, outLen, output, ctx);
}

CryptoStatus ihusw_RSAPKCS1v15VerPadExponent(CryptoParams params, CryptoKey publicKey,
                                             uint32_t sigLen, const uint8_t* sig,
                                             uint32_t* outLen, uint8_t* output,
                                             CryptoGlobalContext* ctx)
{
    return hu_UtilRSAPKCS1v15VerPadExponent(husw_RSAParamsGet, husw_RSAPublicDecrypt, params,
                                            publicKey, sigLen, sig, outLen, output, ctx);
}
