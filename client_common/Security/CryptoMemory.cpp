/*
 * Routes allocation, copying, comparing, filling and time to the callbacks of one context, which
 * Serving picks anew on each call, so memory must go back through the context it was allocated
 * with.
 */
#include "CryptoMemory.h"

namespace {

// The context whose callbacks serve ctx.
CryptoGlobalContext* Serving(CryptoGlobalContext* ctx)
{
    // Only one step is followed: the parent's own delegation flag is not looked at, so the parent
    // must carry the callbacks itself. The cast relies on a non-zero flag meaning that userData is
    // a context.
    if (ctx != nullptr && ctx->delegation != 0)
        return static_cast<CryptoGlobalContext*>(ctx->userData);
    return ctx;
}

}  // namespace

void* wx_malloc(size_t size, CryptoGlobalContext* ctx)
{
    CryptoGlobalContext* s = Serving(ctx);
    return s != nullptr ? s->allocFn(size, s->userData, ctx) : nullptr;
}

void wx_free(void* p, CryptoGlobalContext* ctx)
{
    CryptoGlobalContext* s = Serving(ctx);
    if (s != nullptr && p != nullptr)
        s->freeFn(p, s->userData, ctx);
}

void wx_memcpy(void* dest, const void* src, size_t n, CryptoGlobalContext* ctx)
{
    if (CryptoGlobalContext* s = Serving(ctx))
        s->copyFn(dest, src, n, s->userData);
}

int wx_memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx)
{
    CryptoGlobalContext* s = Serving(ctx);
    // Without callbacks nothing is known to be equal.
    return s != nullptr ? s->compareFn(a, b, n, s->userData) : 1;
}

void wx_memset(void* dest, int value, size_t n, CryptoGlobalContext* ctx)
{
    if (CryptoGlobalContext* s = Serving(ctx))
        s->fillFn(dest, value, n, s->userData);
}

uint32_t wx_time(CryptoGlobalContext* ctx)
{
    CryptoGlobalContext* s = Serving(ctx);
    return s != nullptr ? s->timeFn(s->userData, 0, 0, ctx) : 0;
}
