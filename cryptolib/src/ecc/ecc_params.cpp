// ECC parameter objects: the four named curves, the point-form mode word and
// reading the curve's constants back.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "ecc/ecc.h"
#include "z/z.h"

namespace {

typedef CryptoStatus (*CurveCreateFn)(const CryptoYieldContext* yield, EcaParams** handle,
                                      CryptoGlobalContext* ctx);

CryptoStatus Create(CurveCreateFn createCurve, uint32_t curveId, CustomRng rng,
                    const CryptoYieldContext* yield, CryptoParams* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *out = nullptr;
    EccParams* params = ihusw_New<EccParams>(WRX57_TAG_ECC_PARAMS, ctx);
    if (params == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    const CryptoStatus status = createCurve(yield, &params->curve, ctx);
    if (status != WRX57_OK) {
        ihusw_Delete(&params, ctx);
        return status;
    }
    params->mode = ECC_MODE_COMPRESSED;
    params->rng = rng;
    params->curveId = curveId;
    *out = reinterpret_cast<CryptoParams>(params);
    return WRX57_OK;
}

// One item of ParamsGet: skipped without a length pointer, the length only
// without a buffer, else the bytes.
CryptoStatus PutItem(uint32_t need, const uint8_t* bytes, uint32_t* length, uint8_t* buffer)
{
    if (length == nullptr)
        return WRX57_OK;
    if (buffer != nullptr) {
        if (*length < need)
            return WRX57_E_BUFFER_TOO_SMALL;
        for (uint32_t i = 0; i < need; i++)
            buffer[i] = bytes[i];
    }
    *length = need;
    return WRX57_OK;
}

// A word array as exactly `need` big-endian octets, then PutItem.
CryptoStatus PutWords(uint32_t words, const uint32_t* value, uint32_t need, uint32_t* length,
                      uint8_t* buffer)
{
    uint8_t octets[4 * ECA_SLOT_WORDS];
    wxword2octet(1, words, value, need, octets);
    return PutItem(need, octets, length, buffer);
}

}  // namespace

CryptoStatus iecc_Params(CryptoParams handle, EccParams** out)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(handle) != WRX57_TAG_ECC_PARAMS)
        return WRX57_E_PARAMS_KIND;
    EccParams* params = reinterpret_cast<EccParams*>(handle);
    if (params->curve == nullptr || params->curve->tag != ECA_PARAMS_TAG)
        return WRX57_E_PARAMS_KIND;
    *out = params;
    return WRX57_OK;
}

CryptoStatus husw_ECCsecp256r1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx)
{
    return Create(wx_ECAsecp256r1_2ParamsCreate, ECC_CURVE_SECP256R1, rng, yield, out, ctx);
}

CryptoStatus husw_ECCsecp384r1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx)
{
    return Create(wx_ECAsecp384r1_2ParamsCreate, ECC_CURVE_SECP384R1, rng, yield, out, ctx);
}

CryptoStatus husw_ECCsect163k1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx)
{
    return Create(wx_ECAsect163k1_2ParamsCreate, ECC_CURVE_SECT163K1, rng, yield, out, ctx);
}

CryptoStatus husw_ECCsect283k1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx)
{
    return Create(wx_ECAsect283k1_2ParamsCreate, ECC_CURVE_SECT283K1, rng, yield, out, ctx);
}

CryptoStatus husw_ECCParamsDestroy(CryptoParams* handle, CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (*handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(*handle) != WRX57_TAG_ECC_PARAMS)
        return WRX57_E_PARAMS_KIND;
    EccParams* params = reinterpret_cast<EccParams*>(*handle);
    if (params->curve != nullptr) {
        // A curve that cannot be released keeps the object, so nothing is
        // lost or freed twice.
        const CryptoStatus status = wx_ECAParamsDestroy(&params->curve, ctx);
        if (status != WRX57_OK)
            return status;
    }
    ihusw_Delete(&params, ctx);
    *handle = nullptr;
    return WRX57_OK;
}

CryptoStatus husw_ECCParamsModeSet(uint32_t strict, uint32_t form, CryptoParams handle,
                                   CryptoGlobalContext*)
{
    if (strict > 1 ||
        (form != ECC_MODE_UNCOMPRESSED && form != ECC_MODE_COMPRESSED && form != ECC_MODE_HYBRID))
        return WRX57_E_VALUE;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(handle) != WRX57_TAG_ECC_PARAMS)
        return WRX57_E_PARAMS_KIND;
    reinterpret_cast<EccParams*>(handle)->mode = form | strict;
    return WRX57_OK;
}

CryptoStatus husw_ECCParamsModeGet(CryptoParams handle, uint32_t* strict, uint32_t* form,
                                   CryptoGlobalContext*)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(handle) != WRX57_TAG_ECC_PARAMS)
        return WRX57_E_PARAMS_KIND;
    const uint32_t mode = reinterpret_cast<EccParams*>(handle)->mode;
    if (strict != nullptr)
        *strict = mode & ECC_MODE_STRICT;
    if (form != nullptr)
        *form = mode & ECC_MODE_FORM_MASK;
    return WRX57_OK;
}

CryptoStatus husw_ECCParamsGet(CryptoParams handle, uint32_t* fieldKind, uint32_t* modulusLen,
                               uint8_t* modulus, uint32_t* seedLen, uint8_t* seed, uint32_t* aLen,
                               uint8_t* a, uint32_t* bLen, uint8_t* b, uint32_t* baseLen,
                               uint8_t* base, uint32_t* orderLen, uint8_t* order,
                               uint32_t* cofactorLen, uint8_t* cofactor, uint32_t* oidLen,
                               uint8_t* oid, CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(handle) != WRX57_TAG_ECC_PARAMS)
        return WRX57_E_PARAMS_KIND;
    const EccParams* params = reinterpret_cast<EccParams*>(handle);
    const EcaParams* curve = params->curve;
    if (curve == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (curve->tag != ECA_PARAMS_TAG)
        return WRX57_E_PARAMS_KIND;
    const FieldParams* field = curve->field;
    const FieldParams* n = curve->order;
    const uint32_t fl = iecc_FieldOctets(params);
    const uint32_t ol = iecc_OrderOctets(params);

    if (fieldKind != nullptr)
        husw_EcaParamsGet(curve, fieldKind, nullptr, nullptr, nullptr, nullptr, nullptr);
    CryptoStatus status = PutWords(field->words, field->modulus, fl, modulusLen, modulus);
    if (status == WRX57_OK)
        status = PutItem(curve->seed != nullptr ? 20 : 0, curve->seed, seedLen, seed);
    if (status == WRX57_OK)
        status = PutWords(field->words, curve->a, fl, aLen, a);
    if (status == WRX57_OK)
        status = PutWords(field->words, curve->b, fl, bLen, b);
    if (status == WRX57_OK && baseLen != nullptr) {
        uint32_t form = ECA_FORM_COMPRESSED;
        uint32_t need = fl + 1;
        ecc_ecaModeAndOctetLenGet(params, &form, &need);
        if (base != nullptr) {
            if (*baseLen < need)
                return WRX57_E_BUFFER_TOO_SMALL;
            status = eca_point2Octet(curve, curve->G, form, need, base, ctx);
        }
        if (status == WRX57_OK)
            *baseLen = need;
    }
    if (status == WRX57_OK)
        status = PutWords(n->words, n->modulus, ol, orderLen, order);
    if (status == WRX57_OK) {
        uint32_t h[FF_MAX_WORDS] = {0};
        h[0] = curve->cofactor[0];
        status = PutWords(n->words, h, ol, cofactorLen, cofactor);
    }
    if (status == WRX57_OK)
        status = PutItem(curve->oidLength, curve->oid, oidLen, oid);
    return status;
}

CryptoStatus ecc_ecaModeAndOctetLenGet(const EccParams* params, uint32_t* form, uint32_t* length)
{
    const uint32_t L = iecc_FieldOctets(params);
    switch (params->mode & ECC_MODE_FORM_MASK) {
    case ECC_MODE_COMPRESSED:
        *form = ECA_FORM_COMPRESSED;
        *length = L + 1;
        break;
    case ECC_MODE_HYBRID:
        *form = ECA_FORM_HYBRID;
        *length = 2 * L + 1;
        break;
    case ECC_MODE_UNCOMPRESSED:
        *form = ECA_FORM_UNCOMPRESSED;
        *length = 2 * L + 1;
        break;
    default:
        break;
    }
    return WRX57_OK;
}

CryptoStatus ecc_signByte2ModeAndOctetLen(const EccParams* params, uint8_t octet, uint32_t* form,
                                          uint32_t* length)
{
    *length = 0;
    const uint32_t L = iecc_FieldOctets(params);
    const bool strict = (params->mode & ECC_MODE_STRICT) != 0;
    const uint32_t own = params->mode & ECC_MODE_FORM_MASK;
    switch (octet) {
    case 0x02:
    case 0x03:
        if (strict && own != ECC_MODE_COMPRESSED)
            return WRX57_E_VALUE;
        *form = ECA_FORM_COMPRESSED;
        *length = L + 1;
        return WRX57_OK;
    case 0x04:
        if (strict && own != ECC_MODE_UNCOMPRESSED)
            return WRX57_E_VALUE;
        *form = ECA_FORM_UNCOMPRESSED;
        *length = 2 * L + 1;
        return WRX57_OK;
    case 0x06:
    case 0x07:
        if (strict && own < ECC_MODE_HYBRID)
            return WRX57_E_VALUE;
        *form = ECA_FORM_HYBRID;
        *length = 2 * L + 1;
        return WRX57_OK;
    default:
        return WRX57_E_VALUE;
    }
}
