// Streaming DES: a context binds parameters, key, mode and the chaining
// block; Encrypt and Decrypt take whole 8-byte blocks, in place or not.
#include "des/des.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/object.h"

namespace {

const uint32_t kKeyTagOfKind[] = {WRX57_TAG_DES_KEY_1, WRX57_TAG_DES_KEY_2, WRX57_TAG_DES_KEY_3};

uint32_t Load(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void Store(uint32_t v, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

CryptoStatus Crypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out, bool encrypt)
{
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (length % 8 != 0)
        return WRX57_E_LENGTH;
    if (length != 0) {
        if (in == nullptr)
            return WRX57_E_NULL_INPUT;
        if (out == nullptr)
            return WRX57_E_NULL_OUTPUT;
    }
    if (hu_ContextTag(algCtx) != WRX57_TAG_DES_CTX)
        return WRX57_E_ALGCTX_KIND;
    DesContextObject* c = reinterpret_cast<DesContextObject*>(algCtx);
    const DesKeyObject* key = c->key;
    for (uint32_t at = 0; at < length; at += 8) {
        // Both input words are read before any output byte is written, so
        // the output may be the input.
        const uint32_t input[2] = {Load(in + at), Load(in + at + 4)};
        uint32_t block[2];
        switch (c->mode) {
        case kDesModeEcb:
            block[0] = input[0];
            block[1] = input[1];
            if (encrypt)
                des_blockEncrypt(key, block);
            else
                des_blockDecrypt(key, block);
            break;
        case kDesModeCbc:
            if (encrypt) {
                block[0] = input[0] ^ c->chain[0];
                block[1] = input[1] ^ c->chain[1];
                des_blockEncrypt(key, block);
                c->chain[0] = block[0];
                c->chain[1] = block[1];
            } else {
                block[0] = input[0];
                block[1] = input[1];
                des_blockDecrypt(key, block);
                block[0] ^= c->chain[0];
                block[1] ^= c->chain[1];
                c->chain[0] = input[0];
                c->chain[1] = input[1];
            }
            break;
        case kDesModeCfb:
            block[0] = c->chain[0];
            block[1] = c->chain[1];
            des_blockEncrypt(key, block);
            block[0] ^= input[0];
            block[1] ^= input[1];
            // The ciphertext feeds back in both directions.
            c->chain[0] = encrypt ? block[0] : input[0];
            c->chain[1] = encrypt ? block[1] : input[1];
            break;
        default:  // OFB
            des_blockEncrypt(key, c->chain);
            block[0] = input[0] ^ c->chain[0];
            block[1] = input[1] ^ c->chain[1];
            break;
        }
        Store(block[0], out + at);
        Store(block[1], out + at + 4);
    }
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_DESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                             const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (hu_ParamsTag(params) != WRX57_TAG_DES_PARAMS)
        return WRX57_E_PARAMS_KIND;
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
        if (iv == nullptr)
            return WRX57_E_IV_MISSING;
        if (ivLen != 8)
            return WRX57_E_IV_LENGTH;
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
    if (stored != kDesModeEcb) {
        c->chain[0] = Load(iv);
        c->chain[1] = Load(iv + 4);
    }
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
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*algCtx) != WRX57_TAG_DES_CTX)
        return WRX57_E_ALGCTX_KIND;
    DesContextObject* c = reinterpret_cast<DesContextObject*>(*algCtx);
    ihusw_Delete(&c, ctx);
    *algCtx = nullptr;
    return WRX57_OK;
}
