// RSAES-OAEP of PKCS #1 v2 for any hash (MGF1 over the same hash), and its
// SHA-1 form.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"
#include "rng/rng.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

namespace {

CryptoStatus LabelHash(const HashDescriptor* hash, uint32_t labelLen, const uint8_t* label,
                       uint8_t* lHash, CryptoGlobalContext* ctx)
{
    const uint8_t* pieces[1] = {label};
    const uint32_t lengths[1] = {labelLen};
    return hu_UtilHashPieces(hash, pieces, lengths, 1, lHash, ctx);
}

}  // namespace

CryptoStatus iwx_RSAPKCS1v21Encrypt(CryptoParams params, CryptoKey publicKey,
                                    const HashDescriptor* hash, uint32_t labelLen,
                                    const uint8_t* label, uint32_t msgLen, const uint8_t* msg,
                                    uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!publicKey)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (!hash)
        return WRX57_E_NO_HASH_OR_RNG;
    if (labelLen != 0 && !label)
        return WRX57_E_KDF_ADDITIONAL_INPUT;
    if (msgLen != 0 && !msg)
        return WRX57_E_NULL_INPUT;
    if (!outLen)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    RsaParams* rsa = nullptr;
    CryptoStatus status = rsas_PublicKeyParams(params, publicKey, &rsa);
    if (status != WRX57_OK)
        return status;
    if (!rsa->rng)
        return WRX57_E_NO_RNG;
    const uint32_t k = rsa_bytes(rsa->bits);
    const uint32_t hLen = hash->digestLen;
    if (k < 2 * hLen + 2 || msgLen > k - 2 * hLen - 2)
        return WRX57_E_LENGTH;
    if (!output || *outLen < k) {
        *outLen = k;
        return output ? WRX57_E_BUFFER_TOO_SMALL : WRX57_OK;
    }

    PkBuffer em(k, ctx);
    if (!em.ok())
        return WRX57_E_OUT_OF_MEMORY;
    husw_memset(em.get(), 0, k, ctx);
    uint8_t* seed = em.get() + 1;
    uint8_t* db = seed + hLen;
    const uint32_t dbLen = k - hLen - 1;
    // DB = lHash || zeros || 01 || M.
    status = LabelHash(hash, labelLen, label, db, ctx);
    if (status != WRX57_OK)
        return status;
    db[dbLen - msgLen - 1] = 0x01;
    if (msgLen != 0)
        husw_memcpy(db + dbLen - msgLen, msg, msgLen, ctx);
    status = hu_RngGetBytes(rsa->rng, hLen, seed, ctx);
    if (status == WRX57_OK)
        status = hu_UtilMGF1Xor(hash, seed, hLen, dbLen, db, ctx);
    if (status == WRX57_OK)
        status = hu_UtilMGF1Xor(hash, db, dbLen, hLen, seed, ctx);
    if (status == WRX57_OK)
        status = husw_RSAPublicDecrypt(params, publicKey, em.get(), output, ctx);
    if (status == WRX57_OK)
        *outLen = k;
    return status;
}

// Promise: after the private operation, the work and the memory touched
// depend on k, hLen and the one final verdict only; where the block went
// wrong is never visible.
CryptoStatus iwx_RSAPKCS1v21Decrypt(CryptoParams params, CryptoKey privateKey,
                                    const HashDescriptor* hash, uint32_t labelLen,
                                    const uint8_t* label, uint32_t inLen, const uint8_t* input,
                                    uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (!hash)
        return WRX57_E_NO_HASH_OR_RNG;
    if (labelLen != 0 && !label)
        return WRX57_E_KDF_ADDITIONAL_INPUT;
    if (!input)
        return WRX57_E_NULL_INPUT;
    if (!outLen)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    RsaParams* rsa = nullptr;
    CryptoStatus status = rsas_PrivateKeyParams(params, privateKey, &rsa);
    if (status != WRX57_OK)
        return status;
    const uint32_t k = rsa_bytes(rsa->bits);
    const uint32_t hLen = hash->digestLen;
    if (inLen != k || k < 2 * hLen + 2)
        return WRX57_E_LENGTH;
    if (!output) {
        *outLen = k - 2 * hLen - 2;
        return WRX57_OK;
    }

    PkBuffer em(k, ctx), lHash(hLen, ctx);
    if (!em.ok() || !lHash.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = husw_RSAPrivateEncrypt(params, privateKey, input, em.get(), ctx);
    if (status == WRX57_E_VALUE)
        return WRX57_E_OAEP_PADDING;
    if (status != WRX57_OK)
        return status;
    uint8_t* seed = em.get() + 1;
    uint8_t* db = seed + hLen;
    const uint32_t dbLen = k - hLen - 1;
    status = hu_UtilMGF1Xor(hash, db, dbLen, hLen, seed, ctx);
    if (status == WRX57_OK)
        status = hu_UtilMGF1Xor(hash, seed, hLen, dbLen, db, ctx);
    if (status == WRX57_OK)
        status = LabelHash(hash, labelLen, label, lHash.get(), ctx);
    if (status != WRX57_OK)
        return status;

    uint32_t good = ct_eq0(em.get()[0]) & ct_memeq(db, lHash.get(), hLen);
    // After lHash: zeros, then 01, then the message.
    uint32_t inZeros = 1, found = 0, bad = 0, separator = 0;
    for (uint32_t i = hLen; i < dbLen; ++i) {
        const uint32_t b = db[i];
        const uint32_t isZero = ct_eq0(b);
        const uint32_t isOne = ct_eq(b, 1);
        const uint32_t hit = inZeros & isOne;
        separator = ct_mux(hit, i, separator);
        found |= hit;
        bad |= inZeros & ct_not(isZero) & ct_not(isOne);
        inZeros &= isZero;
    }
    good &= found & ct_not(bad);
    if (!good)
        return WRX57_E_OAEP_PADDING;

    const uint32_t msgLen = dbLen - separator - 1;
    if (*outLen < msgLen) {
        *outLen = msgLen;
        return WRX57_E_BUFFER_TOO_SMALL;
    }
    if (msgLen != 0)
        husw_memcpy(output, db + separator + 1, msgLen, ctx);
    *outLen = msgLen;
    return WRX57_OK;
}

CryptoStatus husw_RSAPKCS1v21SHA1Encrypt(CryptoParams params, CryptoKey publicKey,
                                         uint32_t labelLen, const uint8_t* label, uint32_t msgLen,
                                         const uint8_t* msg, uint32_t* outLen, uint8_t* output,
                                         CryptoGlobalContext* ctx)
{
    return iwx_RSAPKCS1v21Encrypt(params, publicKey, &ihusw_SHA1Descriptor, labelLen, label,
                                  msgLen, msg, outLen, output, ctx);
}

CryptoStatus husw_RSAPKCS1v21SHA1Decrypt(CryptoParams params, CryptoKey privateKey,
                                         uint32_t labelLen, const uint8_t* label, uint32_t inLen,
                                         const uint8_t* input, uint32_t* outLen, uint8_t* output,
                                         CryptoGlobalContext* ctx)
{
    return iwx_RSAPKCS1v21Decrypt(params, privateKey, &ihusw_SHA1Descriptor, labelLen, label,
                                  inLen, input, outLen, output, ctx);
}
