// RC2 keys: the key bytes (given or drawn from the parameters' generator) and
// their expansion under the parameters' effective key length.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "arc/arc.h"
#include "arc/arc_key.h"

namespace {

CryptoStatus MakeKey(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, bool draw, CryptoKey* out,
                     CryptoGlobalContext* ctx)
{
    ihusw_Arc2Key* k = nullptr;
    const ihusw_Arc2Params* p = nullptr;
    const CryptoStatus status = arc_MakeKey(WRX57_TAG_RC2_PARAMS, WRX57_TAG_RC2_KEY, ARC2_MAX_KEY_LEN, params, keyLen,
                                            keyBytes, draw, out, ctx, &k, &p);
    if (status == WRX57_OK)
        ihusw_ARC2ExpandKey(k->keyBytes, keyLen, p->effectiveBits, k->expanded);
    return status;
}

}  // namespace

CryptoStatus husw_ARC2KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                             CryptoGlobalContext* ctx)
{
    return MakeKey(params, keyLen, keyBytes, false, out, ctx);
}

CryptoStatus husw_ARC2KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return MakeKey(params, keyLen, nullptr, true, out, ctx);
}

CryptoStatus husw_ARC2KeyGet(CryptoParams, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                             CryptoGlobalContext* ctx)
{
    return arc_KeyGet<ihusw_Arc2Key>(WRX57_TAG_RC2_KEY, key, keyLen, keyBytes, ctx);
}

CryptoStatus husw_ARC2KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    return arc_KeyDestroy<ihusw_Arc2Key>(WRX57_TAG_RC2_PARAMS, WRX57_TAG_RC2_KEY, params, key, ctx);
}
