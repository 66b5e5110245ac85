// RSA parameter objects.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "rsa/rsa.h"

namespace {

CryptoStatus Create(uint32_t bits, uint32_t blinding, CustomRng rng, uintptr_t callerValue,
                    CryptoParams* out, CryptoGlobalContext* ctx)
{
    // The upper bound keeps every buffer size well inside 32 bits and the
    // prime search within its tables.
    if (bits < RSA_MIN_BITS || bits > RSA_MAX_BITS)
        return WRX57_E_VALUE;
    if (!out)
        return WRX57_E_NULL_PARAMS_PTR;
    *out = nullptr;
    RsaParams* params = ihusw_New<RsaParams>(WRX57_TAG_RSA_PARAMS, ctx);
    if (!params)
        return WRX57_E_OUT_OF_MEMORY;
    params->bits = bits;
    params->blinding = blinding;
    params->rng = rng;
    params->yield = nullptr;
    params->callerValue = callerValue;
    *out = reinterpret_cast<CryptoParams>(params);
    return WRX57_OK;
}

}  // namespace

CryptoStatus irsa_Params(CryptoParams handle, RsaParams** out)
{
    if (!handle)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(handle) != WRX57_TAG_RSA_PARAMS)
        return WRX57_E_PARAMS_KIND;
    *out = reinterpret_cast<RsaParams*>(handle);
    return WRX57_OK;
}

CryptoStatus husw_RSAParamsCreate(uint32_t bits, CustomRng rng, uintptr_t callerValue,
                                  CryptoParams* out, CryptoGlobalContext* ctx)
{
    return Create(bits, 0, rng, callerValue, out, ctx);
}

CryptoStatus husw_RSABlindingParamsCreate(uint32_t bits, CustomRng rng, uintptr_t callerValue,
                                          CryptoParams* out, CryptoGlobalContext* ctx)
{
    return Create(bits, 1, rng, callerValue, out, ctx);
}

CryptoStatus husw_RSAParamsDestroy(CryptoParams* handle, CryptoGlobalContext* ctx)
{
    if (!handle)
        return WRX57_E_NULL_PARAMS_PTR;
    RsaParams* params = nullptr;
    const CryptoStatus status = irsa_Params(*handle, &params);
    if (status != WRX57_OK)
        return status;
    ihusw_Delete(&params, ctx);
    *handle = nullptr;
    return WRX57_OK;
}

CryptoStatus husw_RSAParamsGet(CryptoParams handle, uint32_t* bits, CryptoGlobalContext*)
{
    if (!handle)
        return WRX57_E_NULL_PARAMS;
    if (!bits)
        return WRX57_E_NULL_VERIFY_RESULT;
    RsaParams* params = nullptr;
    const CryptoStatus status = irsa_Params(handle, &params);
    if (status == WRX57_OK)
        *bits = params->bits;
    return status;
}

CryptoStatus husw_RSAParamsGetRng(CryptoParams handle, CustomRng* rng, CryptoGlobalContext*)
{
    if (!handle)
        return WRX57_E_NULL_PARAMS;
    if (!rng)
        return WRX57_E_NULL_VERIFY_RESULT;
    RsaParams* params = nullptr;
    const CryptoStatus status = irsa_Params(handle, &params);
    if (status == WRX57_OK)
        *rng = params->rng;
    return status;
}
