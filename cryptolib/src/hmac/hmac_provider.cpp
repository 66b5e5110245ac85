// The first form of HMAC, written once over a hash descriptor: the key
// block XOR 0x36 is hashed into the inner context and XOR 0x5C into the
// outer one; a tag is read out by finishing copies of both, so the stream
// can go on and be read again.
#include "hmac/hmac.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"

namespace {

HmacContextObject* Context(CryptoAlgContext hc) { return reinterpret_cast<HmacContextObject*>(hc); }

bool TagLengthAllowed(const HmacAlgo& a, uint32_t tagLen)
{
    const uint32_t full = a.hash->digestLen;
    return tagLen >= full / 2 && tagLen <= full;
}

// Loads the pads of `key` into both hash contexts; the pad buffer keeps the
// key block XOR 0x5C for later restarts of the outer hash.
CryptoStatus ResetWithKey(HmacContextObject* c, uint32_t keyLen, const uint8_t* key, CryptoGlobalContext* ctx)
{
    const HashDescriptor& h = *c->hash;
    husw_memset(c->pad, 0, sizeof(c->pad), ctx);
    CryptoStatus status;
    if (keyLen > c->blockLen) {
        if ((status = h.CtxReset(c->inner, ctx)) != WRX57_OK || (status = h.Hash(c->inner, keyLen, key, ctx)) != WRX57_OK
            || (status = h.DigestGet(c->inner, c->pad, ctx)) != WRX57_OK)
            return status;
    } else if (keyLen > 0) {
        husw_memcpy(c->pad, key, keyLen, ctx);
    }
    for (uint32_t i = 0; i < c->blockLen; i++)
        c->pad[i] ^= 0x36;
    if ((status = h.CtxReset(c->inner, ctx)) != WRX57_OK
        || (status = h.Hash(c->inner, c->blockLen, c->pad, ctx)) != WRX57_OK)
        return status;
    for (uint32_t i = 0; i < c->blockLen; i++)
        c->pad[i] ^= 0x36 ^ 0x5C;
    if ((status = h.CtxReset(c->outer, ctx)) != WRX57_OK)
        return status;
    return h.Hash(c->outer, c->blockLen, c->pad, ctx);
}

void Release(HmacContextObject* c, CryptoGlobalContext* ctx)
{
    uint8_t scratch[HMAC_MAX_DIGEST];
    // Ending with a digest buffer keeps the hash from reporting a missing
    // output; the bytes are thrown away.
    if (c->inner != nullptr)
        c->hash->End(&c->inner, scratch, ctx);
    if (c->outer != nullptr)
        c->hash->End(&c->outer, scratch, ctx);
    husw_memset(scratch, 0, sizeof(scratch), ctx);
    ihusw_ObjectFree(c, sizeof(*c), ctx);
}

CryptoStatus ReadOut(HmacContextObject* c, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx)
{
    const HashDescriptor& h = *c->hash;
    uint8_t work[HMAC_MAX_DIGEST];
    CryptoStatus status;
    if ((status = h.DigestGet(c->inner, work, ctx)) == WRX57_OK
        && (status = h.Hash(c->outer, c->digestLen, work, ctx)) == WRX57_OK
        && (status = h.DigestGet(c->outer, work, ctx)) == WRX57_OK) {
        husw_memcpy(tag, work, tagLen, ctx);
        // The next read-out starts again from the outer pad.
        if ((status = h.CtxReset(c->outer, ctx)) == WRX57_OK)
            status = h.Hash(c->outer, c->blockLen, c->pad, ctx);
    }
    husw_memset(work, 0, sizeof(work), ctx);
    return status;
}

CryptoStatus Begin(const HmacAlgo& a, uint32_t keyLen, const uint8_t* key, uint32_t reserved, CryptoAlgContext* out,
                   CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (key == nullptr && keyLen != 0)
        return WRX57_E_NULL_INPUT;
    HmacContextObject* c = ihusw_New<HmacContextObject>(a.ctxTag, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    c->hash = a.hash;
    c->digestLen = a.hash->digestLen;
    c->blockLen = a.hash->blockLen;
    CryptoStatus status;
    if ((status = a.hash->Begin(c->digestLen, reserved, &c->inner, ctx)) != WRX57_OK
        || (status = a.hash->Begin(c->digestLen, reserved, &c->outer, ctx)) != WRX57_OK
        || (status = ResetWithKey(c, keyLen, key, ctx)) != WRX57_OK) {
        Release(c, ctx);
        return status;
    }
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus Hash(const HmacAlgo& a, CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                  CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    if (hu_ContextTag(hc) != a.ctxTag)
        return WRX57_E_ALGCTX_KIND;
    return a.hash->Hash(Context(hc)->inner, length, data, ctx);
}

CryptoStatus TagGet(const HmacAlgo& a, CryptoAlgContext hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (tag != nullptr && !TagLengthAllowed(a, tagLen))
        return WRX57_E_BUFFER_TOO_SMALL;
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(hc) != a.ctxTag)
        return WRX57_E_ALGCTX_KIND;
    if (tag == nullptr)
        return WRX57_E_NULL_OUTPUT;
    return ReadOut(Context(hc), tagLen, tag, ctx);
}

// Releases the context whatever the read-out gives, so a caller that ends a
// stream never leaks it.
CryptoStatus End(const HmacAlgo& a, CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx)
{
    CryptoStatus status = WRX57_OK;
    if (tag != nullptr && !TagLengthAllowed(a, tagLen))
        status = WRX57_E_BUFFER_TOO_SMALL;
    if (hc == nullptr)
        return status != WRX57_OK ? status : WRX57_E_NULL_ALGCTX_PTR;
    if (*hc == nullptr)
        return status != WRX57_OK ? status : WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*hc) != a.ctxTag)
        return status != WRX57_OK ? status : WRX57_E_ALGCTX_KIND;
    if (status == WRX57_OK)
        status = tag == nullptr ? WRX57_E_NULL_OUTPUT : ReadOut(Context(*hc), tagLen, tag, ctx);
    Release(Context(*hc), ctx);
    *hc = nullptr;
    return status;
}

CryptoStatus CtxReset(const HmacAlgo& a, CryptoAlgContext hc, uint32_t keyLen, const uint8_t* key,
                      CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (key == nullptr && keyLen != 0)
        return WRX57_E_NULL_INPUT;
    if (hu_ContextTag(hc) != a.ctxTag)
        return WRX57_E_ALGCTX_KIND;
    return ResetWithKey(Context(hc), keyLen, key, ctx);
}

}  // namespace

CryptoStatus hu_UtilHMACMsg(const HmacAlgo& a, uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                            uint32_t length, const uint8_t* data, uint32_t tagLen, uint8_t* tag,
                            CryptoGlobalContext* ctx)
{
    CryptoAlgContext hc = nullptr;
    CryptoStatus status = a.Begin(keyLen, key, reserved, &hc, ctx);
    if (status != WRX57_OK)
        return status;
    status = a.Hash(hc, length, data, ctx);
    const CryptoStatus end = a.End(&hc, tagLen, status == WRX57_OK ? tag : nullptr, ctx);
    return status != WRX57_OK ? status : end;
}

#define IHUSW_DEFINE_HMAC(H, HASH_ID)                                                                              \
    CryptoStatus husw_HMAC##H##Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved, CryptoAlgContext* out, \
                                     CryptoGlobalContext* ctx)                                                     \
    {                                                                                                              \
        return Begin(ihusw_HMAC##H##Algo, keyLen, key, reserved, out, ctx);                                        \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,                     \
                                    CryptoGlobalContext* ctx)                                                      \
    {                                                                                                              \
        return Hash(ihusw_HMAC##H##Algo, hc, length, data, ctx);                                                   \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##TagGet(CryptoAlgContext hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx) \
    {                                                                                                              \
        return TagGet(ihusw_HMAC##H##Algo, hc, tagLen, tag, ctx);                                                  \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx)  \
    {                                                                                                              \
        return End(ihusw_HMAC##H##Algo, hc, tagLen, tag, ctx);                                                     \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##CtxReset(CryptoAlgContext hc, uint32_t keyLen, const uint8_t* key,                  \
                                        CryptoGlobalContext* ctx)                                                  \
    {                                                                                                              \
        return CtxReset(ihusw_HMAC##H##Algo, hc, keyLen, key, ctx);                                                \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,        \
                                   const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx)   \
    {                                                                                                              \
        return hu_UtilHMACMsg(ihusw_HMAC##H##Algo, keyLen, key, reserved, length, data, tagLen, tag, ctx);         \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out, CryptoGlobalContext* ctx) \
    {                                                                                                              \
        return hu_UtilHMACKeySet(ihusw_HMAC##H##Algo, keyLen, key, out, ctx);                                      \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)                     \
    {                                                                                                              \
        return hu_UtilHMACKeyGen(ihusw_HMAC##H##Algo, ihusw_##H##Descriptor.digestLen, rng, out, ctx);             \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,        \
                                      CryptoGlobalContext* ctx)                                                    \
    {                                                                                                              \
        return hu_UtilHMACKeyGet(ihusw_HMAC##H##Algo, key, hashId, keyLen, keyBytes, ctx);                         \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx)                                \
    {                                                                                                              \
        return hu_UtilHMACKeyDestroy(ihusw_HMAC##H##Algo, key, ctx);                                               \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx)             \
    {                                                                                                              \
        return hu_UtilHMACBegin(ihusw_HMAC##H##Algo, key, out, ctx);                                               \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,                 \
                                        CryptoGlobalContext* ctx)                                                  \
    {                                                                                                              \
        return hu_UtilHMACUpdate(ihusw_HMAC##H##Algo, hc, length, data, ctx);                                      \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext* ctx) \
    {                                                                                                              \
        return hu_UtilHMACEnd(ihusw_HMAC##H##Algo, hc, tagLen, tag, ctx);                                          \
    }                                                                                                              \
    CryptoStatus husw_HMAC##H##MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,        \
                                     uint8_t* tag, CryptoGlobalContext* ctx)                                       \
    {                                                                                                              \
        return hu_UtilHMACMsgV2(ihusw_HMAC##H##Algo, key, length, data, tagLen, tag, ctx);                         \
    }                                                                                                              \
    const HmacAlgo ihusw_HMAC##H##Algo = {                                                                         \
        &ihusw_##H##Descriptor,  HASH_ID,                      WRX57_TAG_HMAC_##H##_CTX,                           \
        WRX57_TAG_HMACV2_##H##_KEY, WRX57_TAG_HMACV2_##H##_CTX, husw_HMAC##H##Begin,                               \
        husw_HMAC##H##Hash,      husw_HMAC##H##TagGet,         husw_HMAC##H##End,                                  \
        husw_HMAC##H##CtxReset,  husw_HMAC##H##Msg};

IHUSW_DEFINE_HMAC(MD5, 3)
IHUSW_DEFINE_HMAC(SHA1, 4)
IHUSW_DEFINE_HMAC(SHA224, 5)
IHUSW_DEFINE_HMAC(SHA256, 6)
IHUSW_DEFINE_HMAC(SHA384, 7)
IHUSW_DEFINE_HMAC(SHA512, 8)
