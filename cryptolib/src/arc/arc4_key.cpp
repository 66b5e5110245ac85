// RC4 parameters and keys.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "arc/arc.h"
#include "arc/arc_key.h"

CryptoStatus husw_ARC4ParamsCreate(CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                   CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *out = nullptr;
    ihusw_Arc4Params* p = ihusw_New<ihusw_Arc4Params>(WRX57_TAG_RC4_PARAMS, ctx);
    if (p == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    p->rng = rng;
    p->reserved = reserved;
    *out = reinterpret_cast<CryptoParams>(p);
    return WRX57_OK;
}

CryptoStatus husw_ARC4ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    return hu_SymParamsDestroy(params, WRX57_TAG_RC4_PARAMS, sizeof(ihusw_Arc4Params), ctx);
}

CryptoStatus husw_ARC4KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                             CryptoGlobalContext* ctx)
{
    return arc_MakeKey<ihusw_Arc4Key, ihusw_Arc4Params>(WRX57_TAG_RC4_PARAMS, WRX57_TAG_RC4_KEY, ARC4_MAX_KEY_LEN,
                                                        params, keyLen, keyBytes, false, out, ctx);
}

CryptoStatus husw_ARC4KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return arc_MakeKey<ihusw_Arc4Key, ihusw_Arc4Params>(WRX57_TAG_RC4_PARAMS, WRX57_TAG_RC4_KEY, ARC4_MAX_KEY_LEN,
                                                        params, keyLen, nullptr, true, out, ctx);
}

CryptoStatus husw_ARC4KeyGet(CryptoParams, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                             CryptoGlobalContext* ctx)
{
    return arc_KeyGet<ihusw_Arc4Key>(WRX57_TAG_RC4_KEY, key, keyLen, keyBytes, ctx);
}

CryptoStatus husw_ARC4KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    return arc_KeyDestroy<ihusw_Arc4Key>(WRX57_TAG_RC4_PARAMS, WRX57_TAG_RC4_KEY, params, key, ctx);
}
