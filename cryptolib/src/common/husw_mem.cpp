#include "common/husw_mem.h"

#include "common/ct.h"

namespace {

// The context whose callbacks and user data serve ctx, after at most `links`
// delegation links.
const CryptoGlobalContext* Serving(const CryptoGlobalContext* ctx, int links)
{
    while (ctx != nullptr && ctx->delegation != 0 && links-- > 0)
        ctx = static_cast<const CryptoGlobalContext*>(ctx->userData);
    return ctx;
}

// A misbuilt context (a delegation flag without a parent, a missing callback)
// must not crash the library nor leave data unwritten: allocation fails
// cleanly and the byte operations fall back to plain loops.

void* Malloc(size_t size, CryptoGlobalContext* ctx, int links)
{
    const CryptoGlobalContext* src = Serving(ctx, links);
    if (src == nullptr || src->allocFn == nullptr)
        return nullptr;
    return src->allocFn(size, src->userData, ctx);
}

void Free(void* p, CryptoGlobalContext* ctx, int links)
{
    const CryptoGlobalContext* src = Serving(ctx, links);
    if (p == nullptr || src == nullptr || src->freeFn == nullptr)
        return;
    src->freeFn(p, src->userData, ctx);
}

// Constant time in the contents: the fallback serves tag and MAC checks too.
int Memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx, int links)
{
    const CryptoGlobalContext* src = Serving(ctx, links);
    if (src != nullptr && src->compareFn != nullptr)
        return src->compareFn(a, b, n, src->userData);
    return static_cast<int>(ct_not(ct_memeq(a, b, n)));
}

void Memcpy(void* d, const void* s, size_t n, CryptoGlobalContext* ctx, int links)
{
    const CryptoGlobalContext* src = Serving(ctx, links);
    if (src != nullptr && src->copyFn != nullptr) {
        src->copyFn(d, s, n, src->userData);
        return;
    }
    unsigned char* out = static_cast<unsigned char*>(d);
    const unsigned char* in = static_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n; i++)
        out[i] = in[i];
}

void Memset(void* d, int v, size_t n, CryptoGlobalContext* ctx, int links)
{
    const CryptoGlobalContext* src = Serving(ctx, links);
    if (src != nullptr && src->fillFn != nullptr) {
        src->fillFn(d, v, n, src->userData);
        return;
    }
    // volatile: clearing a block that is freed next must not be dropped.
    volatile unsigned char* out = static_cast<volatile unsigned char*>(d);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<unsigned char>(v);
}

const int kProviderLinks = 2;
const int kDispatchLinks = 1;

}  // namespace

void* husw_malloc(size_t size, CryptoGlobalContext* ctx) { return Malloc(size, ctx, kProviderLinks); }
void husw_free(void* p, CryptoGlobalContext* ctx) { Free(p, ctx, kProviderLinks); }
int husw_memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx) { return Memcmp(a, b, n, ctx, kProviderLinks); }
void husw_memcpy(void* d, const void* s, size_t n, CryptoGlobalContext* ctx) { Memcpy(d, s, n, ctx, kProviderLinks); }
void husw_memset(void* d, int v, size_t n, CryptoGlobalContext* ctx) { Memset(d, v, n, ctx, kProviderLinks); }

void* wx_malloc(size_t size, CryptoGlobalContext* ctx) { return Malloc(size, ctx, kDispatchLinks); }
void wx_free(void* p, CryptoGlobalContext* ctx) { Free(p, ctx, kDispatchLinks); }
int wx_memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx) { return Memcmp(a, b, n, ctx, kDispatchLinks); }
void wx_memcpy(void* d, const void* s, size_t n, CryptoGlobalContext* ctx) { Memcpy(d, s, n, ctx, kDispatchLinks); }
void wx_memset(void* d, int v, size_t n, CryptoGlobalContext* ctx) { Memset(d, v, n, ctx, kDispatchLinks); }

uint32_t wx_time(CryptoGlobalContext* ctx, uint32_t a, uint32_t b)
{
    const CryptoGlobalContext* src = Serving(ctx, kDispatchLinks);
    if (src == nullptr || src->timeFn == nullptr)
        return 0;
    return src->timeFn(src->userData, a, b, ctx);
}
