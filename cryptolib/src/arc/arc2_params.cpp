// RC2 parameters: the mode and the effective key length.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "arc/arc.h"
#include "common/object.h"

CryptoStatus husw_ARC2ParamsCreate(uint32_t mode, uint32_t effectiveBits, CustomRng rng, uintptr_t,
                                   CryptoParams* out, CryptoGlobalContext* ctx)
{
    // The key expansion has no defined result for an effective length of 0
    // (it would index one byte past its 128-byte buffer), so 0 is refused
    // with the sizes it cannot take.
    if (effectiveBits > ARC2_MAX_EFFECTIVE_BITS || effectiveBits == 0)
        return WRX57_E_VALUE;
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *out = nullptr;
    ihusw_Arc2Params* p = ihusw_New<ihusw_Arc2Params>(WRX57_TAG_RC2_PARAMS, ctx);
    if (p == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    if (mode > ARC2_MODE_OFB) {
        ihusw_Delete(&p, ctx);
        return WRX57_E_MODE;
    }
    p->mode = mode == ARC2_MODE_CFB ? ARC2_STORED_CFB : mode == ARC2_MODE_OFB ? ARC2_STORED_OFB : mode;
    p->effectiveBits = effectiveBits;
    p->rng = rng;
    *out = reinterpret_cast<CryptoParams>(p);
    return WRX57_OK;
}

CryptoStatus husw_ARC2ParamsGetV2(CryptoParams params, uint32_t* mode, uint32_t* effectiveBits,
                                  CryptoGlobalContext*)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (mode == nullptr && effectiveBits == nullptr)
        return WRX57_E_NULL_OUTPUT;
    if (hu_ParamsTag(params) != WRX57_TAG_RC2_PARAMS)
        return WRX57_E_PARAMS_KIND;
    const ihusw_Arc2Params* p = reinterpret_cast<const ihusw_Arc2Params*>(params);
    if (mode != nullptr)
        *mode = p->mode == ARC2_STORED_CFB ? ARC2_MODE_CFB : p->mode == ARC2_STORED_OFB ? ARC2_MODE_OFB : p->mode;
    if (effectiveBits != nullptr)
        *effectiveBits = p->effectiveBits;
    return WRX57_OK;
}

CryptoStatus husw_ARC2ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    return hu_SymParamsDestroy(params, WRX57_TAG_RC2_PARAMS, sizeof(ihusw_Arc2Params), ctx);
}
