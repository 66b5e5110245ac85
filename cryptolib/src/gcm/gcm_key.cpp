// GCM key objects of both flavours.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "gcm/gcm.h"

namespace {

size_t SizeOf(uint32_t flavour)
{
    return flavour == GCM_FLAVOUR_8K ? sizeof(ihusw_GcmKey8k) : sizeof(ihusw_GcmKey);
}

}  // namespace

CryptoStatus ihusw_GcmKeyFromH(CryptoKey cipherKey, const uint8_t h[16], uint32_t flavour, CryptoKey* out,
                               CryptoGlobalContext* ctx)
{
    *out = nullptr;
    ihusw_GcmKey* k = static_cast<ihusw_GcmKey*>(ihusw_ObjectAlloc(SizeOf(flavour), WRX57_TAG_GCM_KEY, ctx));
    if (k == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    k->base.cipherKey = cipherKey;
    k->flavour = flavour;
    husw_memcpy(k->base.h, h, 16, ctx);
    if (flavour == GCM_FLAVOUR_8K)
        ihusw_GcmBuildTables(reinterpret_cast<ihusw_GcmKey8k*>(k));
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

CryptoStatus ihusw_GcmKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    const ihusw_GcmKey* k = reinterpret_cast<const ihusw_GcmKey*>(*key);
    if (k->base.tag != WRX57_TAG_GCM_KEY || (k->flavour != GCM_FLAVOUR_PLAIN && k->flavour != GCM_FLAVOUR_8K))
        return WRX57_E_KEY_KIND;
    ihusw_ObjectFree(*key, SizeOf(k->flavour), ctx);
    *key = nullptr;
    return WRX57_OK;
}
