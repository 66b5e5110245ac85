// The key-object form of HMAC: key objects holding the key bytes (a key
// longer than the hash's block is kept as its digest) and streams over the
// first form.
#include "hmac/hmac.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "rng/rng.h"

namespace {

const HmacKeyObject* KeyOf(CryptoKey key) { return reinterpret_cast<const HmacKeyObject*>(key); }
HmacV2ContextObject* V2(CryptoAlgContext hc) { return reinterpret_cast<HmacV2ContextObject*>(hc); }

}  // namespace

CryptoStatus hu_UtilHMACKeySet(const HmacAlgo& a, uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                               CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (key == nullptr)
        return WRX57_E_NULL_INPUT;
    const HashDescriptor& h = *a.hash;
    HmacKeyObject* k = ihusw_New<HmacKeyObject>(a.keyTag, ctx);
    if (k == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    k->hashId = a.hashId;
    k->tagLen = h.digestLen;
    if (keyLen > h.blockLen) {
        const CryptoStatus status = hu_UtilDigestMsg(h.Begin, h.Hash, h.End, h.digestLen, 0, keyLen, key, k->key, ctx);
        if (status != WRX57_OK) {
            ihusw_ObjectFree(k, sizeof(*k), ctx);
            return status;
        }
        k->keyLen = h.digestLen;
    } else {
        if (keyLen > 0)
            husw_memcpy(k->key, key, keyLen, ctx);
        k->keyLen = keyLen;
    }
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

CryptoStatus hu_UtilHMACKeyGen(const HmacAlgo& a, uint32_t keyLen, CustomRng rng, CryptoKey* out,
                               CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (rng == nullptr)
        return WRX57_E_NO_RNG;
    if (keyLen == 0 || keyLen > HMAC_MAX_BLOCK)
        return WRX57_E_KEY_LENGTH;
    HmacKeyObject* k = ihusw_New<HmacKeyObject>(a.keyTag, ctx);
    if (k == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    k->hashId = a.hashId;
    k->tagLen = a.hash->digestLen;
    k->keyLen = keyLen;
    const CryptoStatus status = hu_RngGetBytes(rng, keyLen, k->key, ctx);
    if (status != WRX57_OK) {
        ihusw_ObjectFree(k, sizeof(*k), ctx);
        return status;
    }
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

CryptoStatus hu_UtilHMACKeyGet(const HmacAlgo& a, CryptoKey key, uint32_t* hashId, uint32_t* keyLen,
                               uint8_t* keyBytes, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != a.keyTag)
        return WRX57_E_KEY_KIND;
    const HmacKeyObject* k = KeyOf(key);
    if (hashId != nullptr)
        *hashId = k->hashId;
    if (keyBytes == nullptr) {
        if (keyLen != nullptr)
            *keyLen = k->keyLen;
        return WRX57_OK;
    }
    if (keyLen == nullptr)
        return WRX57_E_NULL_KEY_LENGTH_PTR;
    if (*keyLen < k->keyLen) {
        *keyLen = k->keyLen;
        return WRX57_E_BUFFER_TOO_SMALL;
    }
    if (k->keyLen > 0)
        husw_memcpy(keyBytes, k->key, k->keyLen, ctx);
    *keyLen = k->keyLen;
    return WRX57_OK;
}

CryptoStatus hu_UtilHMACKeyDestroy(const HmacAlgo& a, CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(*key) != a.keyTag)
        return WRX57_E_KEY_KIND;
    ihusw_ObjectFree(*key, sizeof(HmacKeyObject), ctx);
    *key = nullptr;
    return WRX57_OK;
}

CryptoStatus hu_UtilHMACBegin(const HmacAlgo& a, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != a.keyTag)
        return WRX57_E_KEY_KIND;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    HmacV2ContextObject* c = ihusw_New<HmacV2ContextObject>(a.ctxV2Tag, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    c->key = KeyOf(key);
    const CryptoStatus status = a.Begin(c->key->keyLen, c->key->key, 0, &c->hmac, ctx);
    if (status != WRX57_OK) {
        ihusw_ObjectFree(c, sizeof(*c), ctx);
        return status;
    }
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus hu_UtilHMACUpdate(const HmacAlgo& a, CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                               CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(hc) != a.ctxV2Tag)
        return WRX57_E_ALGCTX_KIND;
    return a.Hash(V2(hc)->hmac, length, data, ctx);
}

CryptoStatus hu_UtilHMACEnd(const HmacAlgo& a, CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                            CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*hc) != a.ctxV2Tag)
        return WRX57_E_ALGCTX_KIND;
    if (tag != nullptr && tagLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    const uint32_t full = a.hash->digestLen;
    if (tag == nullptr && tagLen != nullptr) {
        // A size query: the stream goes on.
        *tagLen = full;
        return WRX57_OK;
    }
    HmacV2ContextObject* c = V2(*hc);
    CryptoStatus status = WRX57_OK;
    uint32_t length = 0;
    if (tag != nullptr) {
        length = *tagLen > full ? full : *tagLen;
        if (length < full / 2)
            status = WRX57_E_BUFFER_TOO_SMALL;
    }
    // The first-form End always releases; without a tag it only does that.
    uint8_t scratch[HMAC_MAX_DIGEST];
    const CryptoStatus end = a.End(&c->hmac, full, status == WRX57_OK && tag != nullptr ? scratch : nullptr, ctx);
    if (status == WRX57_OK && tag != nullptr) {
        status = end;
        if (status == WRX57_OK) {
            husw_memcpy(tag, scratch, length, ctx);
            *tagLen = length;
        }
    }
    husw_memset(scratch, 0, sizeof(scratch), ctx);
    ihusw_ObjectFree(c, sizeof(*c), ctx);
    *hc = nullptr;
    return status;
}

CryptoStatus hu_UtilHMACMsgV2(const HmacAlgo& a, CryptoKey key, uint32_t length, const uint8_t* data,
                              uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != a.keyTag)
        return WRX57_E_KEY_KIND;
    if (tagLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    const uint32_t full = a.hash->digestLen;
    if (tag == nullptr) {
        *tagLen = full;
        return WRX57_OK;
    }
    if (*tagLen < full / 2)
        return WRX57_E_BUFFER_TOO_SMALL;
    const uint32_t want = *tagLen > full ? full : *tagLen;
    uint8_t scratch[HMAC_MAX_DIGEST];
    const HmacKeyObject* k = KeyOf(key);
    const CryptoStatus status = hu_UtilHMACMsg(a, k->keyLen, k->key, 0, length, data, full, scratch, ctx);
    if (status == WRX57_OK) {
        husw_memcpy(tag, scratch, want, ctx);
        *tagLen = want;
    }
    husw_memset(scratch, 0, sizeof(scratch), ctx);
    return status;
}
