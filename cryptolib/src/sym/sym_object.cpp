// The object checks and lifetimes every cipher family shares; the families
// keep the order of their own checks around these.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "rng/rng.h"
#include "sym/sym.h"

namespace {

bool InRange(uint32_t tag, uint32_t first, uint32_t last) { return tag >= first && tag <= last; }

}  // namespace

CryptoStatus hu_SymParamsDestroy(CryptoParams* params, uint32_t paramsTag, size_t size, CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (*params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(*params) != paramsTag)
        return WRX57_E_PARAMS_KIND;
    ihusw_ObjectFree(*params, size, ctx);
    *params = nullptr;
    return WRX57_OK;
}

CryptoStatus hu_SymKeyDestroyCheck(CryptoParams params, const CryptoKey* key, uint32_t paramsTag,
                                   uint32_t firstKeyTag, uint32_t lastKeyTag)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_ParamsTag(params) != paramsTag)
        return WRX57_E_PARAMS_KIND;
    if (!InRange(hu_KeyTag(*key), firstKeyTag, lastKeyTag))
        return WRX57_E_KEY_KIND;
    return WRX57_OK;
}

CryptoStatus hu_SymKeyGetCheck(CryptoKey key, const uint32_t* length, uint32_t firstKeyTag, uint32_t lastKeyTag)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (length == nullptr)
        return WRX57_E_NULL_KEY_LENGTH_PTR;
    if (!InRange(hu_KeyTag(key), firstKeyTag, lastKeyTag))
        return WRX57_E_KEY_KIND;
    return WRX57_OK;
}

CryptoStatus hu_SymKeyCopyOut(uint32_t reported, const uint8_t* bytes, uint32_t byteCount, uint32_t* length,
                              uint8_t* out, CryptoGlobalContext* ctx)
{
    if (out != nullptr) {
        if (*length < reported) {
            *length = reported;
            return WRX57_E_BUFFER_TOO_SMALL;
        }
        husw_memcpy(out, bytes, byteCount, ctx);
    }
    *length = reported;
    return WRX57_OK;
}

CryptoStatus hu_SymKeyBytes(CustomRng rng, const uint8_t* given, uint32_t length, uint8_t* dst,
                            CryptoGlobalContext* ctx)
{
    if (given != nullptr) {
        husw_memcpy(dst, given, length, ctx);
        return WRX57_OK;
    }
    return rng == nullptr ? WRX57_E_NO_RNG : hu_RngGetBytes(rng, length, dst, ctx);
}

CryptoStatus hu_SymBeginCheck(CryptoParams params, CryptoKey key, CryptoAlgContext* out, uint32_t paramsTag)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (hu_ParamsTag(params) != paramsTag)
        return WRX57_E_PARAMS_KIND;
    return WRX57_OK;
}

CryptoStatus hu_SymIvCheck(uint32_t ivLen, const uint8_t* iv, uint32_t blockLen)
{
    if (iv == nullptr)
        return WRX57_E_IV_MISSING;
    if (ivLen != blockLen)
        return WRX57_E_IV_LENGTH;
    return WRX57_OK;
}

CryptoStatus hu_SymDataCheck(uint32_t length, const uint8_t* in, const uint8_t* out)
{
    if (length != 0) {
        if (in == nullptr)
            return WRX57_E_NULL_INPUT;
        if (out == nullptr)
            return WRX57_E_NULL_OUTPUT;
    }
    return WRX57_OK;
}

CryptoStatus hu_SymWholeBlockCheck(CryptoAlgContext algCtx, uint32_t ctxTag, uint32_t blockLen, uint32_t length,
                                   const uint8_t* in, const uint8_t* out)
{
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (length % blockLen != 0)
        return WRX57_E_LENGTH;
    const CryptoStatus status = hu_SymDataCheck(length, in, out);
    if (status != WRX57_OK)
        return status;
    if (hu_ContextTag(algCtx) != ctxTag)
        return WRX57_E_ALGCTX_KIND;
    return WRX57_OK;
}

void hu_SymModeRun(SymModeState* st, const SymBlockCipher* cipher, bool encrypt, uint32_t length,
                   const uint8_t* in, uint8_t* out)
{
    if (encrypt)
        hu_SymModeEncrypt(st, cipher, length, in, out);
    else
        hu_SymModeDecrypt(st, cipher, length, in, out);
}

CryptoStatus hu_SymContextCheck(const CryptoAlgContext* algCtx, uint32_t ctxTag)
{
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*algCtx) != ctxTag)
        return WRX57_E_ALGCTX_KIND;
    return WRX57_OK;
}

CryptoStatus hu_SymContextDestroy(CryptoAlgContext* algCtx, uint32_t ctxTag, size_t size, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = hu_SymContextCheck(algCtx, ctxTag);
    if (status != WRX57_OK)
        return status;
    ihusw_ObjectFree(*algCtx, size, ctx);
    *algCtx = nullptr;
    return WRX57_OK;
}
