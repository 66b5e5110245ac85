// RC2 operation contexts: ECB, CBC, 64-bit CFB and OFB over whole blocks,
// chained by the shared block-mode engine.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "arc/arc.h"
#include "common/object.h"

namespace {

void LoadWords(const uint8_t* b, uint16_t w[4])
{
    for (int i = 0; i < 4; i++)
        w[i] = static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

void StoreWords(const uint16_t w[4], uint8_t* b)
{
    for (int i = 0; i < 4; i++) {
        b[2 * i] = static_cast<uint8_t>(w[i]);
        b[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    }
}

// The engine's mode number of a stored mode.
uint32_t EngineMode(uint32_t stored)
{
    return stored == ARC2_STORED_CFB ? SYM_MODE_CFB : stored == ARC2_STORED_OFB ? SYM_MODE_OFB : stored;
}

CryptoStatus Process(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output, bool encrypt)
{
    const CryptoStatus status = hu_SymWholeBlockCheck(ac, WRX57_TAG_RC2_CTX, ARC2_BLOCK_LEN, length, input, output);
    if (status != WRX57_OK)
        return status;
    ihusw_Arc2Context* c = reinterpret_cast<ihusw_Arc2Context*>(ac);
    const SymBlockCipher cipher = {ihusw_ARC2BlockEncrypt, c->key, ihusw_ARC2BlockDecrypt, c->key};
    hu_SymModeRun(&c->state, &cipher, encrypt, length, input, output);
    return WRX57_OK;
}

}  // namespace

void ihusw_ARC2BlockEncrypt(const void* key, const uint8_t* in, uint8_t* out)
{
    uint16_t block[4];
    LoadWords(in, block);
    ARC2CoreEncrypt(static_cast<const ihusw_Arc2Key*>(key)->expanded, block);
    StoreWords(block, out);
}

void ihusw_ARC2BlockDecrypt(const void* key, const uint8_t* in, uint8_t* out)
{
    uint16_t block[4];
    LoadWords(in, block);
    ARC2CoreDecrypt(static_cast<const ihusw_Arc2Key*>(key)->expanded, block);
    StoreWords(block, out);
}

CryptoStatus husw_ARC2BeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                              const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    CryptoStatus status = hu_SymBeginCheck(params, key, out, WRX57_TAG_RC2_PARAMS);
    if (status != WRX57_OK)
        return status;
    if (hu_KeyTag(key) != WRX57_TAG_RC2_KEY)
        return WRX57_E_KEY_KIND;
    ihusw_Arc2Params* p = reinterpret_cast<ihusw_Arc2Params*>(params);
    uint32_t stored;
    if (mode == ARC2_MODE_NONE) {
        if (p->mode == ARC2_MODE_NONE)
            return WRX57_E_NO_MODE;
        stored = p->mode;
    } else if (mode > ARC2_MODE_OFB) {
        return WRX57_E_MODE;
    } else {
        stored = mode == ARC2_MODE_CFB ? ARC2_STORED_CFB : mode == ARC2_MODE_OFB ? ARC2_STORED_OFB : mode;
    }
    if (stored != ARC2_MODE_ECB) {
        status = hu_SymIvCheck(ivLen, iv, ARC2_BLOCK_LEN);
        if (status != WRX57_OK)
            return status;
    }
    ihusw_Arc2Context* c = ihusw_New<ihusw_Arc2Context>(WRX57_TAG_RC2_CTX, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    c->params = p;
    c->key = reinterpret_cast<ihusw_Arc2Key*>(key);
    c->mode = stored;
    hu_SymModeStart(&c->state, EngineMode(stored), ARC2_BLOCK_LEN, 0, stored != ARC2_MODE_ECB ? iv : nullptr);
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus husw_ARC2Begin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                            CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    return husw_ARC2BeginV2(params, key, ARC2_MODE_NONE, ivLen, iv, out, ctx);
}

CryptoStatus husw_ARC2Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext*)
{
    return Process(ac, length, input, output, true);
}

CryptoStatus husw_ARC2Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext*)
{
    return Process(ac, length, input, output, false);
}

CryptoStatus husw_ARC2End(CryptoAlgContext* ac, CryptoGlobalContext* ctx)
{
    return hu_SymContextDestroy(ac, WRX57_TAG_RC2_CTX, sizeof(ihusw_Arc2Context), ctx);
}
