// RSA PKCS #1 v1.5 encryption and decryption.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

CryptoStatus husw_RSAPKCS1v15Enc(CryptoParams params, CryptoKey publicKey, uint32_t msgLen,
                                 const uint8_t* msg, uint32_t* outLen, uint8_t* output,
                                 CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!publicKey)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (!outLen)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (msgLen != 0 && !msg)
        return WRX57_E_NULL_INPUT;
    RsaParams* rsa = nullptr;
    CryptoStatus status = rsas_PublicKeyParams(params, publicKey, &rsa);
    if (status != WRX57_OK)
        return status;
    if (!rsa->rng)
        return WRX57_E_NO_RNG;
    const uint32_t k = rsa_bytes(rsa->bits);
    if (msgLen > k - 11)
        return WRX57_E_LENGTH;
    if (!output || *outLen < k) {
        *outLen = k;
        return output ? WRX57_E_BUFFER_TOO_SMALL : WRX57_OK;
    }
    PkBuffer block(k, ctx);
    if (!block.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = hu_UtilRSAP1v15EncPad(rsa->rng, msgLen, msg, k, block.get(), ctx);
    if (status == WRX57_OK)
        status = husw_RSAPublicDecrypt(params, publicKey, block.get(), output, ctx);
    if (status == WRX57_OK)
        *outLen = k;
    return status;
}

CryptoStatus husw_RSAPKCS1v15Dec(CryptoParams params, CryptoKey privateKey, uint32_t inLen,
                                 const uint8_t* input, uint32_t* outLen, uint8_t* output,
                                 CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (!outLen)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (inLen != 0 && !input)
        return WRX57_E_NULL_INPUT;
    RsaParams* rsa = nullptr;
    CryptoStatus status = rsas_PrivateKeyParams(params, privateKey, &rsa);
    if (status != WRX57_OK)
        return status;
    const uint32_t k = rsa_bytes(rsa->bits);
    if (inLen != k)
        return WRX57_E_LENGTH;
    if (!output) {
        *outLen = k - 11;
        return WRX57_OK;
    }
    PkBuffer block(k, ctx);
    if (!block.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = husw_RSAPrivateEncrypt(params, privateKey, input, block.get(), ctx);
    // A cipher text not below n is malformed like any other.
    if (status == WRX57_E_VALUE)
        return WRX57_E_PKCS1_PADDING;
    if (status != WRX57_OK)
        return status;
    return hu_UtilRSAP1v15DecDepad(k, block.get(), outLen, output, ctx);
}
