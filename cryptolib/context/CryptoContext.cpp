#include <wrx57/wrx57_context.h>
#include <wrx57/wrx57_status.h>

CryptoStatus CryptoContextCreate(CryptoAllocFn allocFn, CryptoFreeFn freeFn,
                                 CryptoCopyFn copyFn, CryptoCompareFn compareFn,
                                 CryptoFillFn fillFn, CryptoTimeFn timeFn,
                                 void* userData, CryptoGlobalContext** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (allocFn == nullptr || freeFn == nullptr || copyFn == nullptr || compareFn == nullptr ||
        fillFn == nullptr || timeFn == nullptr)
        return WRX57_E_NULL_POINTER;
    if (out == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT_PTR;

    void* block = allocFn(sizeof(CryptoGlobalContext), userData, nullptr);
    if (block == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    // Every slot no one fills must read as empty.
    fillFn(block, 0, sizeof(CryptoGlobalContext), userData);
    CryptoGlobalContext* ctx = static_cast<CryptoGlobalContext*>(block);
    ctx->delegation = 0;
    ctx->allocFn = allocFn;
    ctx->freeFn = freeFn;
    ctx->compareFn = compareFn;
    ctx->copyFn = copyFn;
    ctx->fillFn = fillFn;
    ctx->timeFn = timeFn;
    ctx->userData = userData;
    *out = ctx;
    return WRX57_OK;
}

CryptoStatus CryptoContextDestroy(CryptoGlobalContext** handle)
{
    if (handle == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT_PTR;
    CryptoGlobalContext* ctx = *handle;
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;

    CryptoCleanupFn cleanup = ctx->cleanupFn;
    ctx->cleanupFn = nullptr;
    if (cleanup != nullptr)
        cleanup(ctx);

    // The block's own callbacks are wiped with it.
    CryptoFillFn fillFn = ctx->fillFn;
    CryptoFreeFn freeFn = ctx->freeFn;
    void* userData = ctx->userData;
    fillFn(ctx, 0, sizeof(CryptoGlobalContext), userData);
    freeFn(ctx, userData, nullptr);
    *handle = nullptr;
    return WRX57_OK;
}
