// ECIES: an ephemeral Diffie-Hellman with the recipient's key, the ANSI
// SHA-1 derivation of a key stream and a MAC key from the shared x, the
// message XOR the key stream, and an HMAC-SHA1 tag over the cipher text and
// the second shared information. Output: R || C || T.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "ecc/ecc.h"
#include "hmac/hmac.h"
#include "kdf/kdf.h"

namespace {

const uint32_t kTagLength = 20;

// x(k P) in fl octets: 0xF502 at infinity.
CryptoStatus SharedX(const EccParams* params, const uint32_t* k, const EcaPoint* P, uint8_t* z,
                     CryptoGlobalContext* ctx)
{
    const EcaParams* curve = params->curve;
    EcaPoint* S = nullptr;
    CryptoStatus status = husw_EcaPointCreate(curve, &S, ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_EcaMultiply(curve, k, P, S, ctx);
    if (status == WRX57_S_POINT_AT_INFINITY)
        status = WRX57_E_SHARED_POINT_INFINITY;
    if (status == WRX57_OK)
        iecc_WriteX(params, S->x, z);
    husw_EcaPointDestroy(curve, &S, ctx);
    return status;
}

// HMAC-SHA1 under macKey over C || sharedInfo2.
CryptoStatus Tag(const uint8_t* macKey, uint32_t cLen, const uint8_t* c, uint32_t sharedInfo2Len,
                 const uint8_t* sharedInfo2, uint8_t* tag, CryptoGlobalContext* ctx)
{
    CryptoAlgContext hc = nullptr;
    CryptoStatus status = husw_HMACSHA1Begin(kTagLength, macKey, 0, &hc, ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_HMACSHA1Hash(hc, cLen, c, ctx);
    if (status == WRX57_OK && sharedInfo2Len != 0)
        status = husw_HMACSHA1Hash(hc, sharedInfo2Len, sharedInfo2, ctx);
    const CryptoStatus end = husw_HMACSHA1End(&hc, kTagLength, status == WRX57_OK ? tag : nullptr,
                                              ctx);
    return status != WRX57_OK ? status : end;
}

}  // namespace

CryptoStatus husw_ECIESEncrypt(CryptoParams handle, CryptoKey publicKey, uint32_t sharedInfo1Len,
                               const uint8_t* sharedInfo1, uint32_t sharedInfo2Len,
                               const uint8_t* sharedInfo2, uint32_t messageLen,
                               const uint8_t* message, uint32_t* outputLen, uint8_t* output,
                               CryptoGlobalContext* ctx)
{
    if (outputLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (messageLen == 0)
        return WRX57_E_LENGTH;
    if (message == nullptr)
        return WRX57_E_NULL_INPUT;
    if (publicKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    EccParams* params = nullptr;
    EccPublicKey* pub = nullptr;
    CryptoStatus status = iecc_ParamsAndPublicKey(handle, publicKey, &params, &pub);
    if (status != WRX57_OK)
        return status;
    uint32_t form = ECA_FORM_COMPRESSED;
    uint32_t pointLen = iecc_FieldOctets(params) + 1;
    ecc_ecaModeAndOctetLenGet(params, &form, &pointLen);
    // Sizes beyond 32 bits would wrap into a short buffer.
    if (messageLen > 0xFFFFFFFFu - pointLen - kTagLength)
        return WRX57_E_LENGTH;
    const uint32_t size = pointLen + messageLen + kTagLength;
    if (output == nullptr) {
        *outputLen = size;
        return WRX57_OK;
    }
    if (*outputLen < size)
        return WRX57_E_BUFFER_TOO_SMALL;

    const EcaParams* curve = params->curve;
    const uint32_t fl = iecc_FieldOctets(params);
    uint32_t k[FF_MAX_WORDS];
    uint8_t z[4 * FF_MAX_WORDS];
    uint8_t tag[kTagLength];
    EcaPoint* R = nullptr;
    status = iecc_RandomScalar(params, params->rng, k, ctx);
    if (status == WRX57_OK)
        status = husw_EcaPointCreate(curve, &R, ctx);
    if (status == WRX57_OK) {
        status = husw_EcaMultiply(curve, k, curve->G, R, ctx);
        if (status == WRX57_S_POINT_AT_INFINITY)
            status = WRX57_E_KEY_OBJECT;
    }
    if (status == WRX57_OK)
        status = eca_point2Octet(curve, R, form, pointLen, output, ctx);
    if (status == WRX57_OK)
        status = SharedX(params, k, pub->point, z, ctx);
    uint8_t* c = output + pointLen;
    uint8_t* macKey = c + messageLen;
    if (status == WRX57_OK)
        status = husw_KDFANSISHA1Derive(fl, z, sharedInfo1Len, sharedInfo1, messageLen + kTagLength,
                                        c, ctx);
    if (status == WRX57_OK) {
        for (uint32_t i = 0; i < messageLen; i++)
            c[i] ^= message[i];
        status = Tag(macKey, messageLen, c, sharedInfo2Len, sharedInfo2, tag, ctx);
    }
    if (status == WRX57_OK) {
        husw_memcpy(macKey, tag, kTagLength, ctx);
        *outputLen = size;
    } else {
        // No key stream or half-made cipher text is left behind.
        husw_memset(output, 0, size, ctx);
    }
    if (R != nullptr)
        husw_EcaPointDestroy(curve, &R, ctx);
    husw_memset(k, 0, sizeof(k), ctx);
    husw_memset(z, 0, sizeof(z), ctx);
    return status;
}

CryptoStatus husw_ECIESDecrypt(CryptoParams handle, CryptoKey privateKey, uint32_t sharedInfo1Len,
                               const uint8_t* sharedInfo1, uint32_t sharedInfo2Len,
                               const uint8_t* sharedInfo2, uint32_t inputLen,
                               const uint8_t* input, uint32_t* outputLen, uint8_t* output,
                               CryptoGlobalContext* ctx)
{
    if (outputLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (inputLen == 0)
        return WRX57_E_LENGTH;
    if (input == nullptr)
        return WRX57_E_NULL_INPUT;
    if (privateKey == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    EccParams* params = nullptr;
    EccPrivateKey* priv = nullptr;
    CryptoStatus status = iecc_ParamsAndPrivateKey(handle, privateKey, &params, &priv);
    if (status != WRX57_OK)
        return status;
    uint32_t form = 0, pointLen = 0;
    status = ecc_signByte2ModeAndOctetLen(params, input[0], &form, &pointLen);
    if (status != WRX57_OK)
        return status;
    // Room for the point, at least one byte of message (encryption refuses
    // an empty one) and the tag, before any length is computed from it.
    if (inputLen <= pointLen + kTagLength)
        return WRX57_E_LENGTH;
    const uint32_t messageLen = inputLen - pointLen - kTagLength;
    if (output == nullptr) {
        *outputLen = messageLen;
        return WRX57_OK;
    }
    if (*outputLen < messageLen)
        return WRX57_E_BUFFER_TOO_SMALL;

    const EcaParams* curve = params->curve;
    const uint32_t fl = iecc_FieldOctets(params);
    const uint8_t* c = input + pointLen;
    const uint8_t* t = c + messageLen;
    uint8_t z[4 * FF_MAX_WORDS];
    uint8_t tag[kTagLength];
    EcaPoint* R = nullptr;
    uint8_t* k = nullptr;
    status = husw_EcaPointCreate(curve, &R, ctx);
    if (status == WRX57_OK)
        status = eca_octet2Point(curve, pointLen, input, R, ctx);
    if (status == WRX57_OK)
        status = SharedX(params, priv->scalar, R, z, ctx);
    if (status == WRX57_OK) {
        k = static_cast<uint8_t*>(husw_malloc(messageLen + kTagLength, ctx));
        if (k == nullptr)
            status = WRX57_E_OUT_OF_MEMORY;
    }
    if (status == WRX57_OK)
        status = husw_KDFANSISHA1Derive(fl, z, sharedInfo1Len, sharedInfo1,
                                        messageLen + kTagLength, k, ctx);
    if (status == WRX57_OK)
        status = Tag(k + messageLen, messageLen, c, sharedInfo2Len, sharedInfo2, tag, ctx);
    // The whole tag is compared whatever the first difference.
    if (status == WRX57_OK && !ct_memeq(tag, t, kTagLength))
        status = WRX57_E_ECIES_TAG;
    if (status == WRX57_OK) {
        for (uint32_t i = 0; i < messageLen; i++)
            output[i] = static_cast<uint8_t>(c[i] ^ k[i]);
        *outputLen = messageLen;
    }
    if (k != nullptr) {
        husw_memset(k, 0, messageLen + kTagLength, ctx);
        husw_free(k, ctx);
    }
    if (R != nullptr)
        husw_EcaPointDestroy(curve, &R, ctx);
    husw_memset(z, 0, sizeof(z), ctx);
    return status;
}
