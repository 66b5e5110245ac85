// DES parameters: the algorithm kind, a default mode, the key-check flags and
// the generator that key generation draws from.
#include "des/des.h"

#include <wrx57/wrx57_status.h>

#include "common/object.h"

CryptoStatus husw_DESParamsCreate(uint32_t kind, uint32_t mode, uint32_t parityCheck, uint32_t weakKeyCheck,
                                  CustomRng rng, uintptr_t /*reserved*/, CryptoParams* out,
                                  CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *out = nullptr;
    if (kind < kDesKindSingle || kind > kDesKindX)
        return WRX57_E_DES_KIND;
    if (mode > kDesModeOfb)
        return WRX57_E_MODE;
    DesParamsObject* p = ihusw_New<DesParamsObject>(WRX57_TAG_DES_PARAMS, ctx);
    if (p == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    p->rng = rng;
    p->kind = kind;
    p->mode = mode == kDesModeCfbInterface ? kDesModeCfb : mode;
    p->parityCheck = parityCheck != 0 ? 1 : 0;
    p->weakKeyCheck = weakKeyCheck != 0 ? 1 : 0;
    *out = reinterpret_cast<CryptoParams>(p);
    return WRX57_OK;
}

CryptoStatus husw_DESParamsGet(CryptoParams params, uint32_t* kind, uint32_t* mode, uint32_t* parityCheck,
                               uint32_t* weakKeyCheck, CryptoGlobalContext* /*ctx*/)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (kind == nullptr && mode == nullptr && parityCheck == nullptr && weakKeyCheck == nullptr)
        return WRX57_E_NULL_OUTPUT;
    if (hu_ParamsTag(params) != WRX57_TAG_DES_PARAMS)
        return WRX57_E_PARAMS_KIND;
    const DesParamsObject* p = reinterpret_cast<const DesParamsObject*>(params);
    if (kind != nullptr)
        *kind = p->kind;
    if (mode != nullptr)
        *mode = p->mode == kDesModeCfb ? kDesModeCfbInterface : p->mode;
    if (parityCheck != nullptr)
        *parityCheck = p->parityCheck;
    if (weakKeyCheck != nullptr)
        *weakKeyCheck = p->weakKeyCheck;
    return WRX57_OK;
}

CryptoStatus husw_DESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    return hu_SymParamsDestroy(params, WRX57_TAG_DES_PARAMS, sizeof(DesParamsObject), ctx);
}
