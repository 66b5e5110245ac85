// ECC key objects: creation from bytes or from the generator, reading back,
// the public point's multiplication table, and destruction.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "ecc/ecc.h"
#include "z/z.h"

namespace {

void ClearWords(uint32_t* words, uint32_t count)
{
    volatile uint32_t* p = words;
    for (uint32_t i = 0; i < count; i++)
        p[i] = 0;
}

void FreePrivate(EccPrivateKey** key, CryptoGlobalContext* ctx)
{
    if (*key == nullptr)
        return;
    if ((*key)->scalar != nullptr) {
        husw_memset((*key)->scalar, 0, (*key)->bytes, ctx);
        husw_free((*key)->scalar, ctx);
    }
    ihusw_Delete(key, ctx);
}

void FreePublic(const EcaParams* curve, EccPublicKey** key, CryptoGlobalContext* ctx)
{
    if (*key == nullptr)
        return;
    if ((*key)->point != nullptr)
        husw_EcaPointDestroy(curve, &(*key)->point, ctx);
    ihusw_Delete(key, ctx);
}

// Private bytes as a scalar: exactly ol octets, 0 < d < n. A scalar of n or
// more would be a second name of d mod n and is refused like zero. The
// conversion and the range check look at every word; only the verdict,
// which the caller gets as the status, is made public.
CryptoStatus ScalarFromBytes(const EccParams* params, uint32_t length, const uint8_t* bytes,
                             uint32_t* scalar)
{
    const FieldParams* order = params->curve->order;
    const uint32_t W = order->words;
    if (length != iecc_OrderOctets(params))
        return WRX57_E_PRIVATE_LENGTH;
    octet2wxword(length, bytes, W, scalar);
    uint32_t t[FF_MAX_WORDS];
    const uint32_t below = z_subtract(W, scalar, W, order->modulus, t);
    const uint32_t valid = ct_not(ct_words_zero(scalar, W)) & below;
    ClearWords(t, FF_MAX_WORDS);
    if (ct_declassify_word(valid) == 0)
        return WRX57_E_KEY_OBJECT;
    return WRX57_OK;
}

// The public point from its encoding (any form the mode word allows, of
// exactly that form's length) or as d G.
CryptoStatus MakePublic(const EccParams* params, uint32_t publicLen, const uint8_t* publicBytes,
                        const uint32_t* scalar, EccPublicKey** out, CryptoGlobalContext* ctx)
{
    const EcaParams* curve = params->curve;
    EccPublicKey* key = ihusw_New<EccPublicKey>(WRX57_TAG_ECC_PUBLIC_KEY, ctx);
    if (key == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    key->curveId = params->curveId;
    CryptoStatus status = husw_EcaPointCreate(curve, &key->point, ctx);
    if (status == WRX57_OK) {
        if (publicLen != 0) {
            uint32_t form = 0, length = 0;
            status = ecc_signByte2ModeAndOctetLen(params, publicBytes[0], &form, &length);
            if (status == WRX57_OK && publicLen != length)
                status = WRX57_E_PUBLIC_LENGTH;
            if (status == WRX57_OK)
                status = eca_octet2Point(curve, publicLen, publicBytes, key->point, ctx);
        } else {
            status = husw_EcaMultiply(curve, scalar, curve->G, key->point, ctx);
            // Only a scalar that is 0 mod n lands at infinity; none gets here.
            if (status == WRX57_S_POINT_AT_INFINITY)
                status = WRX57_E_KEY_OBJECT;
            // The public key is what the caller hands out: public from here.
            ct_declassify(key->point->x, 4 * curve->field->words);
            ct_declassify(key->point->y, 4 * curve->field->words);
        }
    }
    if (status != WRX57_OK) {
        FreePublic(curve, &key, ctx);
        return status;
    }
    *out = key;
    return WRX57_OK;
}

}  // namespace

CryptoStatus iecc_NewPrivateKey(const EccParams* params, const uint32_t* scalar,
                                EccPrivateKey** out, CryptoGlobalContext* ctx)
{
    const uint32_t W = params->curve->order->words;
    EccPrivateKey* key = ihusw_New<EccPrivateKey>(WRX57_TAG_ECC_PRIVATE_KEY, ctx);
    if (key == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    key->scalar = static_cast<uint32_t*>(husw_malloc(4 * W, ctx));
    if (key->scalar == nullptr) {
        ihusw_Delete(&key, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    key->bytes = 4 * W;
    key->curveId = params->curveId;
    for (uint32_t i = 0; i < W; i++)
        key->scalar[i] = scalar[i];
    *out = key;
    return WRX57_OK;
}

CryptoStatus iecc_PrivateKey(const EccParams* params, CryptoKey handle, CryptoStatus nullCode,
                             CryptoStatus kindCode, EccPrivateKey** out)
{
    if (handle == nullptr)
        return nullCode;
    if (hu_KeyTag(handle) != WRX57_TAG_ECC_PRIVATE_KEY)
        return kindCode;
    EccPrivateKey* key = reinterpret_cast<EccPrivateKey*>(handle);
    if (key->curveId != params->curveId || key->scalar == nullptr)
        return kindCode;
    *out = key;
    return WRX57_OK;
}

CryptoStatus iecc_ParamsAndPrivateKey(CryptoParams handle, CryptoKey privateKey,
                                      EccParams** params, EccPrivateKey** priv)
{
    const CryptoStatus status = iecc_Params(handle, params);
    if (status != WRX57_OK)
        return status;
    return iecc_PrivateKey(*params, privateKey, WRX57_E_NULL_PRIVATE_KEY,
                           WRX57_E_PRIVATE_KEY_KIND, priv);
}

CryptoStatus iecc_ParamsAndPublicKey(CryptoParams handle, CryptoKey publicKey,
                                     EccParams** params, EccPublicKey** pub)
{
    const CryptoStatus status = iecc_Params(handle, params);
    if (status != WRX57_OK)
        return status;
    return iecc_PublicKey(*params, publicKey, WRX57_E_NULL_PUBLIC_KEY, WRX57_E_PUBLIC_KEY_KIND,
                          pub);
}

CryptoStatus iecc_PublicKey(const EccParams* params, CryptoKey handle, CryptoStatus nullCode,
                            CryptoStatus kindCode, EccPublicKey** out)
{
    if (handle == nullptr)
        return nullCode;
    if (hu_KeyTag(handle) != WRX57_TAG_ECC_PUBLIC_KEY)
        return kindCode;
    EccPublicKey* key = reinterpret_cast<EccPublicKey*>(handle);
    if (key->curveId != params->curveId || key->point == nullptr)
        return kindCode;
    *out = key;
    return WRX57_OK;
}

CryptoStatus husw_ECCKeyCreate(CryptoParams handle, uint32_t privateLen, const uint8_t* privateBytes,
                               uint32_t publicLen, const uint8_t* publicBytes,
                               CryptoKey* privateKey, CryptoKey* publicKey,
                               CryptoGlobalContext* ctx)
{
    if (privateKey != nullptr)
        *privateKey = nullptr;
    if (publicKey != nullptr)
        *publicKey = nullptr;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (privateLen != 0 && privateBytes == nullptr)
        return WRX57_E_PRIVATE_VALUE_MISSING;
    if (publicLen != 0 && publicBytes == nullptr)
        return WRX57_E_PUBLIC_VALUE_MISSING;
    EccParams* params = nullptr;
    CryptoStatus status = iecc_Params(handle, &params);
    if (status != WRX57_OK)
        return status;
    if (privateKey == nullptr && publicKey == nullptr)
        return WRX57_E_NULL_KEY_PTR;

    uint32_t scalar[FF_MAX_WORDS] = {0};
    const bool needScalar = privateKey != nullptr || publicLen == 0;
    if (needScalar) {
        status = privateLen != 0 ? ScalarFromBytes(params, privateLen, privateBytes, scalar)
                                 : iecc_RandomScalar(params, params->rng, scalar, ctx);
    }
    EccPrivateKey* priv = nullptr;
    EccPublicKey* pub = nullptr;
    if (status == WRX57_OK && privateKey != nullptr)
        status = iecc_NewPrivateKey(params, scalar, &priv, ctx);
    if (status == WRX57_OK && publicKey != nullptr)
        status = MakePublic(params, publicLen, publicBytes, scalar, &pub, ctx);
    ClearWords(scalar, FF_MAX_WORDS);
    if (status != WRX57_OK) {
        FreePrivate(&priv, ctx);
        FreePublic(params->curve, &pub, ctx);
        return status;
    }
    if (privateKey != nullptr)
        *privateKey = reinterpret_cast<CryptoKey>(priv);
    if (publicKey != nullptr)
        *publicKey = reinterpret_cast<CryptoKey>(pub);
    return WRX57_OK;
}

CryptoStatus husw_ECCKeyGen(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                            CryptoGlobalContext* ctx)
{
    return husw_ECCKeyCreate(params, 0, nullptr, 0, nullptr, privateKey, publicKey, ctx);
}

CryptoStatus husw_ECCKeySet(CryptoParams params, uint32_t privateLen, const uint8_t* privateBytes,
                            uint32_t publicLen, const uint8_t* publicBytes, CryptoKey* privateKey,
                            CryptoKey* publicKey, CryptoGlobalContext* ctx)
{
    if (privateKey != nullptr && (privateLen == 0 || privateBytes == nullptr))
        return WRX57_E_PRIVATE_VALUE_MISSING;
    if (publicKey != nullptr && (privateLen == 0 || privateBytes == nullptr) &&
        (publicLen == 0 || publicBytes == nullptr))
        return WRX57_E_PUBLIC_VALUE_MISSING;
    return husw_ECCKeyCreate(params, privateLen, privateBytes, publicLen, publicBytes, privateKey,
                             publicKey, ctx);
}

CryptoStatus husw_ECCKeyGet(CryptoParams handle, CryptoKey privateKey, CryptoKey publicKey,
                            uint32_t* privateLen, uint8_t* privateBytes, uint32_t* publicLen,
                            uint8_t* publicBytes, CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (privateKey == nullptr && publicKey == nullptr)
        return WRX57_E_NULL_POINTER;
    EccParams* params = nullptr;
    CryptoStatus status = iecc_Params(handle, &params);
    if (status != WRX57_OK)
        return status;
    EccPrivateKey* priv = nullptr;
    EccPublicKey* pub = nullptr;
    if (privateKey != nullptr) {
        status = iecc_PrivateKey(params, privateKey, WRX57_E_NULL_PRIVATE_KEY,
                                 WRX57_E_PRIVATE_KEY_KIND, &priv);
        if (status != WRX57_OK)
            return status;
    }
    if (publicKey != nullptr) {
        status = iecc_PublicKey(params, publicKey, WRX57_E_NULL_PUBLIC_KEY,
                                WRX57_E_PUBLIC_KEY_KIND, &pub);
        if (status != WRX57_OK)
            return status;
    }
    if (priv != nullptr) {
        if (privateLen == nullptr)
            return WRX57_E_NULL_KEY_LENGTH_PTR;
        const uint32_t ol = iecc_OrderOctets(params);
        if (privateBytes != nullptr) {
            if (*privateLen < ol)
                return WRX57_E_PRIVATE_LENGTH;
            iecc_WriteOrderElement(params->curve->order, priv->scalar, ol, privateBytes);
        }
        *privateLen = ol;
    }
    if (pub != nullptr) {
        if (publicLen == nullptr)
            return WRX57_E_NULL_KEY_LENGTH_PTR;
        uint32_t form = ECA_FORM_COMPRESSED;
        uint32_t need = iecc_FieldOctets(params) + 1;
        ecc_ecaModeAndOctetLenGet(params, &form, &need);
        if (publicBytes != nullptr) {
            if (*publicLen < need)
                return WRX57_E_PUBLIC_LENGTH;
            status = eca_point2Octet(params->curve, pub->point, form, need, publicBytes, ctx);
            if (status != WRX57_OK)
                return status;
        }
        *publicLen = need;
    }
    return WRX57_OK;
}

CryptoStatus husw_ECCKeyExpand(CryptoParams handle, uintptr_t, CryptoKey publicKey,
                               CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (publicKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    EccParams* params = nullptr;
    EccPublicKey* pub = nullptr;
    CryptoStatus status = iecc_ParamsAndPublicKey(handle, publicKey, &params, &pub);
    if (status != WRX57_OK)
        return status;
    const EcaParams* curve = params->curve;
    EcaPoint* point = pub->point;
    if (curve->combType < 1 || point->table != nullptr || curve->combTableSize == nullptr ||
        curve->combTableCreate == nullptr)
        return WRX57_OK;
    uint32_t size = 0;
    curve->combTableSize(curve, curve->combType, &size);
    if (size == 0)
        return WRX57_OK;
    uint32_t* table = static_cast<uint32_t*>(eca_alloc(size, ctx));
    if (table == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    point->table = table;
    point->tableOwned = 1;
    status = curve->combTableCreate(curve, curve->combType, point, ctx);
    if (status != WRX57_OK) {
        eca_pointDropTable(curve, point, ctx);
        return status;
    }
    point->multiply = curve->combMult;
    return WRX57_OK;
}

CryptoStatus husw_ECCKeyDestroy(CryptoParams handle, CryptoKey* privateKey, CryptoKey* publicKey,
                                CryptoGlobalContext* ctx)
{
    if (publicKey != nullptr && *publicKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (privateKey != nullptr && *privateKey == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    EccParams* params = nullptr;
    CryptoStatus status = iecc_Params(handle, &params);
    if (status != WRX57_OK)
        return status;
    EccPrivateKey* priv = nullptr;
    EccPublicKey* pub = nullptr;
    if (privateKey != nullptr) {
        status = iecc_PrivateKey(params, *privateKey, WRX57_E_NULL_PRIVATE_KEY,
                                 WRX57_E_PRIVATE_KEY_KIND, &priv);
        if (status != WRX57_OK)
            return status;
    }
    if (publicKey != nullptr) {
        // The point's table is released by the size its own curve gives, so
        // a key of another curve is refused rather than freed by guess.
        status = iecc_PublicKey(params, *publicKey, WRX57_E_NULL_PUBLIC_KEY,
                                WRX57_E_PUBLIC_KEY_KIND, &pub);
        if (status != WRX57_OK)
            return status;
    }
    if (priv != nullptr) {
        FreePrivate(&priv, ctx);
        *privateKey = nullptr;
    }
    if (pub != nullptr) {
        FreePublic(params->curve, &pub, ctx);
        *publicKey = nullptr;
    }
    return WRX57_OK;
}
