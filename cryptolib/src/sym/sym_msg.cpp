// One-shot routines: a whole message through a family's Begin, one update
// and End, with the context always released.
#include "sym/sym.h"

#include <wrx57/wrx57_status.h>

CryptoStatus hu_UtilBlockMsg(SymBeginFn begin, SymUpdateFn update, SymEndFn end, CryptoParams params,
                             CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length, const uint8_t* in,
                             uint8_t* out, CryptoGlobalContext* ctx)
{
    CryptoAlgContext algCtx = nullptr;
    const CryptoStatus status = begin(params, key, ivLen, iv, &algCtx, ctx);
    if (status != WRX57_OK)
        return status;
    const CryptoStatus result = update(algCtx, length, in, out, ctx);
    end(&algCtx, ctx);
    return result;
}

CryptoStatus hu_UtilStreamMsg(SymStreamBeginFn begin, SymUpdateFn update, SymEndFn end, CryptoParams params,
                              CryptoKey key, uint32_t length, const uint8_t* in, uint8_t* out,
                              CryptoGlobalContext* ctx)
{
    CryptoAlgContext algCtx = nullptr;
    const CryptoStatus status = begin(params, key, &algCtx, ctx);
    if (status != WRX57_OK)
        return status;
    const CryptoStatus result = update(algCtx, length, in, out, ctx);
    end(&algCtx, ctx);
    return result;
}
