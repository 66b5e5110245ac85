// RSA PKCS #1 v1.5 signatures over a given digest or given data, on the
// family's raw operations.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"

namespace {

CryptoStatus ModulusBytes(PkRsaParamsGetFn getter, CryptoParams params, uint32_t* k,
                          CryptoGlobalContext* ctx)
{
    uint32_t bits = 0;
    const CryptoStatus status = pk_RsaModulusBits(getter, params, &bits, ctx);
    *k = (bits + 7) / 8;
    return status;
}

}  // namespace

CryptoStatus pk_RsaModulusBits(PkRsaParamsGetFn getter, CryptoParams params, uint32_t* bits,
                               CryptoGlobalContext* ctx)
{
    if (getter == nullptr)
        return WRX57_E_NULL_POINTER;
    return getter(params, bits, ctx);
}

CryptoStatus hu_UtilRSAPKCS1v15NoHashSign(PkRsaParamsGetFn getter, PkRsaPadExpFn sigPadExponent,
                                          CryptoParams params, CryptoKey privateKey,
                                          uint32_t digestId, uint32_t digestLen,
                                          const uint8_t* digest, uint32_t* sigLen, uint8_t* sig,
                                          CryptoGlobalContext* ctx)
{
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (sigLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t k = 0;
    CryptoStatus status = ModulusBytes(getter, params, &k, ctx);
    if (status != WRX57_OK)
        return status;
    if (sig == nullptr || *sigLen < k) {
        *sigLen = k;
        return sig == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    if (sigPadExponent == nullptr)
        return WRX57_E_NULL_POINTER;
    PkBuffer info(k, ctx);
    if (!info.ok())
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t infoLen = k;
    status = rsa_DerEncode(digestId, digestLen, digest, &infoLen, info.get(), ctx);
    if (status == WRX57_E_BUFFER_TOO_SMALL)
        status = WRX57_E_LENGTH;  // the modulus is too small for this hash
    if (status == WRX57_OK)
        status = sigPadExponent(params, privateKey, infoLen, info.get(), sigLen, sig, ctx);
    return status;
}

CryptoStatus hu_UtilRSAPKCS1v15NoHashVerify(PkRsaParamsGetFn getter, PkRsaPadExpFn verPadExponent,
                                            CryptoParams params, CryptoKey publicKey,
                                            uint32_t digestId, uint32_t digestLen,
                                            const uint8_t* digest, uint32_t sigLen,
                                            const uint8_t* sig, uint32_t* result,
                                            CryptoGlobalContext* ctx)
{
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (sig == nullptr)
        return WRX57_E_NULL_SIGNATURE;
    if (digestId >= PK_DIGEST_COUNT)
        return WRX57_E_DIGEST_ID;
    if (digestLen != derDigestInfo[digestId].digestLen)
        return WRX57_E_LENGTH;
    if (result == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *result = 0;
    uint32_t k = 0;
    CryptoStatus status = ModulusBytes(getter, params, &k, ctx);
    if (status != WRX57_OK)
        return status;
    if (sigLen != k)
        return WRX57_E_SIGNATURE_LENGTH;
    if (verPadExponent == nullptr)
        return WRX57_E_NULL_POINTER;
    PkBuffer info(2 * k, ctx);
    if (!info.ok())
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t infoLen = 2 * k;
    status = verPadExponent(params, publicKey, sigLen, sig, &infoLen, info.get(), ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t foundId = 0, foundLen = 0;
    uint8_t found[PK_MAX_DIGEST_LEN];
    status = rsa_DerDecode(infoLen, info.get(), &foundId, &foundLen, found, ctx);
    if (status != WRX57_OK)
        return status;
    if (foundId != digestId)
        return WRX57_E_DIGEST_ID;
    *result = (foundLen == digestLen && husw_memcmp(found, digest, digestLen, ctx) == 0) ? 1 : 0;
    return WRX57_OK;
}

CryptoStatus hu_UtilRSAPKCS1v15SigPadExponent(PkRsaParamsGetFn getter, PkRsaOpFn privateOp,
                                              CryptoParams params, CryptoKey privateKey,
                                              uint32_t length, const uint8_t* data,
                                              uint32_t* outLen, uint8_t* output,
                                              CryptoGlobalContext* ctx)
{
    if (data == nullptr)
        return WRX57_E_NULL_INPUT;
    if (outLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t k = 0;
    CryptoStatus status = ModulusBytes(getter, params, &k, ctx);
    if (status != WRX57_OK)
        return status;
    if (k < 11 || length > k - 11)
        return WRX57_E_LENGTH;
    if (output == nullptr || *outLen < k) {
        *outLen = k;
        return output == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    if (privateOp == nullptr)
        return WRX57_E_NULL_POINTER;
    PkBuffer block(k, ctx);
    if (!block.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = hu_UtilRSAP1v15SigPad(length, data, k, block.get(), ctx);
    if (status == WRX57_OK)
        status = privateOp(params, privateKey, block.get(), output, ctx);
    if (status == WRX57_OK)
        *outLen = k;
    return status;
}

CryptoStatus hu_UtilRSAPKCS1v15VerPadExponent(PkRsaParamsGetFn getter, PkRsaOpFn publicOp,
                                              CryptoParams params, CryptoKey publicKey,
                                              uint32_t sigLen, const uint8_t* sig,
                                              uint32_t* outLen, uint8_t* output,
                                              CryptoGlobalContext* ctx)
{
    if (outLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (sig == nullptr && sigLen != 0)
        return WRX57_E_NULL_INPUT;
    uint32_t k = 0;
    CryptoStatus status = ModulusBytes(getter, params, &k, ctx);
    if (status != WRX57_OK)
        return status;
    if (sigLen != k || k < 11)
        return WRX57_E_LENGTH;
    if (output == nullptr) {
        *outLen = k - 11;
        return WRX57_OK;
    }
    if (publicOp == nullptr)
        return WRX57_E_NULL_POINTER;
    PkBuffer block(k, ctx);
    if (!block.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = publicOp(params, publicKey, sig, block.get(), ctx);
    // A value not below n is no signature of this key.
    if (status == WRX57_E_VALUE)
        return WRX57_E_PKCS1_PADDING;
    if (status != WRX57_OK)
        return status;
    return hu_UtilRSAP1v15VerDepad(k, block.get(), outLen, output, ctx);
}
