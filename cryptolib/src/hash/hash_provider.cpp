// The seven operations of every hash, written once over the algorithm
// records; each algorithm's husw_ functions bind them to its record.
#include "hash/hash.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "hash/hash_core.h"
#include "hash/wordio.h"

namespace {

uint32_t TagOf(CryptoAlgContext hc)
{
    return *reinterpret_cast<const uint32_t*>(hc);
}

CryptoStatus Begin(const ihusw_HashAlgo& a, uint32_t digestLen, CryptoAlgContext* out,
                   CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (digestLen != a.digestLen)
        return WRX57_E_DIGEST_LENGTH;
    void* hc = ihusw_ObjectAlloc(a.ctxSize, a.tag, ctx);
    if (hc == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    a.init(hc);
    *out = static_cast<CryptoAlgContext>(hc);
    return WRX57_OK;
}

CryptoStatus Hash(const ihusw_HashAlgo& a, CryptoAlgContext hc, uint32_t length, const uint8_t* data)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (length == 0)
        return WRX57_OK;
    if (data == nullptr)
        return WRX57_E_NULL_INPUT;
    if (TagOf(hc) != a.tag)
        return WRX57_E_ALGCTX_KIND;
    a.update(hc, data, length);
    return WRX57_OK;
}

CryptoStatus End(const ihusw_HashAlgo& a, CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (TagOf(*hc) != a.tag)
        return WRX57_E_ALGCTX_KIND;
    if (digest != nullptr)
        a.finish(*hc, digest);
    ihusw_ObjectFree(*hc, a.ctxSize, ctx);
    *hc = nullptr;
    return digest != nullptr ? WRX57_OK : WRX57_E_NULL_OUTPUT;
}

// The end step runs on a copy, so the stream goes on as if nothing was read.
CryptoStatus DigestGet(const ihusw_HashAlgo& a, CryptoAlgContext hc, uint8_t* digest)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (digest == nullptr)
        return WRX57_E_NULL_OUTPUT;
    if (TagOf(hc) != a.tag)
        return WRX57_E_ALGCTX_KIND;
    ihusw_AnyHashCtx work;
    memcpy(&work, hc, a.ctxSize);
    a.finish(&work, digest);
    ihusw_Wipe(&work, a.ctxSize);
    return WRX57_OK;
}

CryptoStatus CtxReset(const ihusw_HashAlgo& a, CryptoAlgContext hc, CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (TagOf(hc) != a.tag)
        return WRX57_E_ALGCTX_KIND;
    husw_memset(hc, 0, a.ctxSize, ctx);
    *reinterpret_cast<uint32_t*>(hc) = a.tag;
    a.init(hc);
    return WRX57_OK;
}

CryptoStatus CtxDuplicate(const ihusw_HashAlgo& a, CryptoAlgContext hc, CryptoAlgContext* out,
                          CryptoGlobalContext* ctx)
{
    if (hc == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (TagOf(hc) != a.tag)
        return WRX57_E_ALGCTX_KIND;
    void* copy = husw_malloc(a.ctxSize, ctx);
    if (copy == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    husw_memcpy(copy, hc, a.ctxSize, ctx);
    *out = static_cast<CryptoAlgContext>(copy);
    return WRX57_OK;
}

}  // namespace

CryptoStatus hu_UtilDigestMsg(HashBeginFn begin, HashHashFn hash, HashEndFn end, uint32_t digestLen,
                              uint32_t reserved, uint32_t length, const uint8_t* data, uint8_t* digest,
                              CryptoGlobalContext* ctx)
{
    CryptoAlgContext hc = nullptr;
    CryptoStatus status = begin(digestLen, reserved, &hc, ctx);
    if (status != WRX57_OK)
        return status;
    status = hash(hc, length, data, ctx);
    if (status == WRX57_OK)
        status = end(&hc, digest, ctx);
    // Releases the context when Hash failed; answers 0xE104 otherwise.
    end(&hc, nullptr, ctx);
    return status;
}

// The lengths are literals so the descriptors stay constant data.
#define IHUSW_DEFINE_HASH(NAME, DIGEST, BLOCK)                                                                 \
    CryptoStatus husw_##NAME##Begin(uint32_t digestLen, uint32_t, CryptoAlgContext* out,              \
                                    CryptoGlobalContext* ctx)                                          \
    {                                                                                                  \
        return Begin(ihusw_##NAME##Algo, digestLen, out, ctx);                                         \
    }                                                                                                  \
    CryptoStatus husw_##NAME##Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,          \
                                   CryptoGlobalContext*)                                               \
    {                                                                                                  \
        return Hash(ihusw_##NAME##Algo, hc, length, data);                                             \
    }                                                                                                  \
    CryptoStatus husw_##NAME##End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx)     \
    {                                                                                                  \
        return End(ihusw_##NAME##Algo, hc, digest, ctx);                                               \
    }                                                                                                  \
    CryptoStatus husw_##NAME##DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext*)    \
    {                                                                                                  \
        return DigestGet(ihusw_##NAME##Algo, hc, digest);                                              \
    }                                                                                                  \
    CryptoStatus husw_##NAME##CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx)                  \
    {                                                                                                  \
        return CtxReset(ihusw_##NAME##Algo, hc, ctx);                                                  \
    }                                                                                                  \
    CryptoStatus husw_##NAME##CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,                 \
                                           CryptoGlobalContext* ctx)                                   \
    {                                                                                                  \
        return CtxDuplicate(ihusw_##NAME##Algo, hc, out, ctx);                                         \
    }                                                                                                  \
    CryptoStatus husw_##NAME##Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,              \
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx)      \
    {                                                                                                  \
        return hu_UtilDigestMsg(husw_##NAME##Begin, husw_##NAME##Hash, husw_##NAME##End, digestLen,    \
                                reserved, length, data, digest, ctx);                                  \
    }                                                                                                  \
    const HashDescriptor ihusw_##NAME##Descriptor = {                                                  \
        DIGEST,                       husw_##NAME##Begin,     husw_##NAME##Hash,                       \
        husw_##NAME##End,             husw_##NAME##CtxReset,  husw_##NAME##DigestGet,                  \
        husw_##NAME##CtxDuplicate,    husw_##NAME##Msg,       BLOCK};

IHUSW_DEFINE_HASH(MD2, 16, 16)
IHUSW_DEFINE_HASH(MD4, 16, 64)
IHUSW_DEFINE_HASH(MD5, 16, 64)
IHUSW_DEFINE_HASH(SHA1, 20, 64)
IHUSW_DEFINE_HASH(SHA224, 28, 64)
IHUSW_DEFINE_HASH(SHA256, 32, 64)
IHUSW_DEFINE_HASH(SHA384, 48, 128)
IHUSW_DEFINE_HASH(SHA512, 64, 128)
