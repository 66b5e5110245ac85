// RC4 operation contexts: one running key stream per context.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "arc/arc.h"
#include "common/object.h"

CryptoStatus husw_ARC4Begin(CryptoParams, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (hu_KeyTag(key) != WRX57_TAG_RC4_KEY)
        return WRX57_E_KEY_KIND;
    const ihusw_Arc4Key* k = reinterpret_cast<const ihusw_Arc4Key*>(key);
    ihusw_Arc4Context* c = ihusw_New<ihusw_Arc4Context>(WRX57_TAG_RC4_CTX, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    arc4_coreSetKey(c, k->keyBytes, k->keyLen);
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

// Encryption and decryption are the same XOR with the key stream.
CryptoStatus husw_ARC4Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext*)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    const CryptoStatus status = hu_SymDataCheck(length, input, output);
    if (status != WRX57_OK)
        return status;
    if (hu_ContextTag(ac) != WRX57_TAG_RC4_CTX)
        return WRX57_E_ALGCTX_KIND;
    if (length == 0)
        return WRX57_OK;
    arc4_coreCrypto(reinterpret_cast<ihusw_Arc4Context*>(ac), length, input, output);
    return WRX57_OK;
}

CryptoStatus husw_ARC4Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext* ctx)
{
    return husw_ARC4Encrypt(ac, length, input, output, ctx);
}

CryptoStatus husw_ARC4End(CryptoAlgContext* ac, CryptoGlobalContext* ctx)
{
    return hu_SymContextDestroy(ac, WRX57_TAG_RC4_CTX, sizeof(ihusw_Arc4Context), ctx);
}
