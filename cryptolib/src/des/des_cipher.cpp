// Streaming DES: a context binds parameters, key, mode and the chaining
// block; Encrypt and Decrypt take whole 8-byte blocks, in place or not, and
// run them through the shared block-mode engine.
#include "des/des.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "sym/sym.h"

namespace {

const uint32_t kKeyTagOfKind[] = {WRX57_TAG_DES_KEY_1, WRX57_TAG_DES_KEY_2, WRX57_TAG_DES_KEY_3};

void EncryptBlock(const void* key, const uint8_t* in, uint8_t* out)
{
    uint32_t block[2] = {des_Load32(in), des_Load32(in + 4)};
    des_blockEncrypt(static_cast<const DesKeyObject*>(key), block);
    des_Store32(block[0], out);
    des_Store32(block[1], out + 4);
}

void DecryptBlock(const void* key, const uint8_t* in, uint8_t* out)
{
    uint32_t block[2] = {des_Load32(in), des_Load32(in + 4)};
    des_blockDecrypt(static_cast<const DesKeyObject*>(key), block);
    des_Store32(block[0], out);
    des_Store32(block[1], out + 4);
}

// The engine's number for a stored mode.
uint32_t EngineMode(uint32_t stored)
{
    switch (stored) {
    case kDesModeEcb:
        return SYM_MODE_ECB;
    case kDesModeCbc:
        return SYM_MODE_CBC;
    case kDesModeCfb:
        return SYM_MODE_CFB;
    default:
        return SYM_MODE_OFB;
    }
}

// Every mode takes whole blocks only, OFB included, so no keystream is ever
// left over between calls.
CryptoStatus Crypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out, bool encrypt)
{
    const CryptoStatus status = hu_SymWholeBlockCheck(algCtx, WRX57_TAG_DES_CTX, 8, length, in, out);
    if (status != WRX57_OK || length == 0)
        return status;
    DesContextObject* c = reinterpret_cast<DesContextObject*>(algCtx);
    const SymBlockCipher cipher = {EncryptBlock, c->key, DecryptBlock, c->key};
    hu_SymModeRun(&c->state, &cipher, encrypt, length, in, out);
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_DESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                             const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    CryptoStatus status = hu_SymBeginCheck(params, key, out, WRX57_TAG_DES_PARAMS);
    if (status != WRX57_OK)
        return status;
    DesParamsObject* p = reinterpret_cast<DesParamsObject*>(params);
    uint32_t stored;
    if (mode == kDesModeNone) {
        stored = p->mode;
        if (stored == kDesModeNone)
            return WRX57_E_NO_MODE;
    } else if (mode > kDesModeOfb) {
        return WRX57_E_MODE;
    } else {
        stored = mode == kDesModeCfbInterface ? kDesModeCfb : mode;
    }
    if (stored != kDesModeEcb) {
        status = hu_SymIvCheck(ivLen, iv, 8);
        if (status != WRX57_OK)
            return status;
    }
    if (p->kind < kDesKindSingle || p->kind > kDesKindX)
        return WRX57_E_DES_KIND;
    if (hu_KeyTag(key) != kKeyTagOfKind[p->kind - 1])
        return WRX57_E_KEY_KIND;
    DesContextObject* c = ihusw_New<DesContextObject>(WRX57_TAG_DES_CTX, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    c->params = p;
    c->key = reinterpret_cast<DesKeyObject*>(key);
    c->mode = stored;
    hu_SymModeStart(&c->state, EngineMode(stored), 8, 0, stored != kDesModeEcb ? iv : nullptr);
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus husw_DESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                           CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    return husw_DESBeginV2(params, key, kDesModeNone, ivLen, iv, out, ctx);
}

CryptoStatus husw_DESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext* /*ctx*/)
{
    return Crypt(algCtx, length, in, out, true);
}

CryptoStatus husw_DESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext* /*ctx*/)
{
    return Crypt(algCtx, length, in, out, false);
}

CryptoStatus husw_DESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx)
{
    return hu_SymContextDestroy(algCtx, WRX57_TAG_DES_CTX, sizeof(DesContextObject), ctx);
}

CryptoStatus husw_DESEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return hu_UtilBlockMsg(husw_DESBegin, husw_DESEncrypt, husw_DESEnd, params, key, ivLen, iv, length, in, out,
                           ctx);
}

CryptoStatus husw_DESDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return hu_UtilBlockMsg(husw_DESBegin, husw_DESDecrypt, husw_DESEnd, params, key, ivLen, iv, length, in, out,
                           ctx);
}
