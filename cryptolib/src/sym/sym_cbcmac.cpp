// The CBC-MAC engine of AES-CMAC and AES-XCBC-MAC: the message runs through
// an AES CBC stream with a zero IV; the last block, complete or padded, is
// first XORed with its own subkey, and its cipher block is the tag.
#include "sym/sym.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"

namespace {

const uint32_t kModeEcb = 1, kModeCbc = 2;

SymMacKeyObject* MacKey(CryptoKey k) { return reinterpret_cast<SymMacKeyObject*>(k); }
SymCbcMacContextObject* MacCtx(CryptoAlgContext c) { return reinterpret_cast<SymCbcMacContextObject*>(c); }

// Doubling in GF(2^128) as CMAC derives its subkeys: a shift left by one bit,
// folding the carried-out bit back in with 0x87. No branch on the key.
void Double(const uint8_t* in, uint8_t* out)
{
    const uint8_t carry = static_cast<uint8_t>(in[0] >> 7);
    for (int i = 0; i < 15; i++)
        out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
    out[15] = static_cast<uint8_t>((in[15] << 1) ^ (0x87 & (0u - carry)));
}

// Encrypts `blocks` whole blocks under the MAC key in ECB through the AES
// slots of the context.
CryptoStatus EncryptEcb(const SymMacKeyObject* key, uint32_t length, const uint8_t* in, uint8_t* out,
                        CryptoGlobalContext* ctx)
{
    CryptoAlgContext aes = nullptr;
    CryptoStatus status = hu_AESBeginV2(key->aesParams, key->aesKey, kModeEcb, 0, nullptr, &aes, ctx);
    if (status != WRX57_OK)
        return status;
    status = hu_AESEncrypt(aes, length, in, out, ctx);
    const CryptoStatus end = hu_AESEnd(&aes, ctx);
    return status != WRX57_OK ? status : end;
}

void Release(const AesMacEntryPoints& aes, SymCbcMacContextObject* c, CryptoGlobalContext* ctx)
{
    if (c->aesCtx != nullptr)
        aes.End(&c->aesCtx, ctx);
    if (c->aesKey != nullptr)
        aes.KeyDestroy(c->aesParams, &c->aesKey, ctx);
    if (c->aesParams != nullptr)
        aes.ParamsDestroy(&c->aesParams, ctx);
    ihusw_ObjectFree(c, sizeof(*c), ctx);
}

CryptoStatus Begin(bool xcbc, const AesMacEntryPoints& aes, CryptoKey key, CryptoAlgContext* out,
                   CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != (xcbc ? WRX57_TAG_XCBC_KEY : WRX57_TAG_CMAC_KEY))
        return WRX57_E_KEY_KIND;
    const SymMacKeyObject* k = MacKey(key);
    SymCbcMacContextObject* c = ihusw_New<SymCbcMacContextObject>(0, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;

    CryptoStatus status;
    uint8_t k1[16];
    if (xcbc) {
        uint8_t blocks[48];
        for (int i = 0; i < 48; i++)
            blocks[i] = static_cast<uint8_t>(1 + i / 16);
        status = EncryptEcb(k, 48, blocks, blocks, ctx);
        husw_memcpy(k1, blocks, 16, ctx);
        husw_memcpy(c->completeKey, blocks + 16, 16, ctx);
        husw_memcpy(c->paddedKey, blocks + 32, 16, ctx);
        husw_memset(blocks, 0, sizeof(blocks), ctx);
    } else {
        uint8_t l[16] = {0};
        status = EncryptEcb(k, 16, l, l, ctx);
        Double(l, c->completeKey);
        Double(c->completeKey, c->paddedKey);
        husw_memset(l, 0, sizeof(l), ctx);
    }
    if (status == WRX57_OK)
        status = aes.ParamsCreate(kModeCbc, 128, nullptr, 0, &c->aesParams, ctx);
    if (status == WRX57_OK && xcbc)
        status = aes.KeySet(c->aesParams, 128, k1, &c->aesKey, ctx);
    husw_memset(k1, 0, sizeof(k1), ctx);
    if (status == WRX57_OK) {
        const uint8_t zeroIv[16] = {0};
        status = aes.Begin(c->aesParams, xcbc ? c->aesKey : k->aesKey, 16, zeroIv, &c->aesCtx, ctx);
    }
    if (status != WRX57_OK) {
        Release(aes, c, ctx);
        return status;
    }
    c->tag = xcbc ? WRX57_TAG_XCBC_CTX : WRX57_TAG_CMAC_CTX;
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

// The end of both MAC key creators: the MAC key object owning the AES
// parameters and key just made (`status` is how making them went); on any
// failure whatever was made is destroyed.
CryptoStatus WrapMacKey(uint32_t tag, const AesMacEntryPoints& aes, uint32_t algorithm, CryptoStatus status,
                        CryptoParams params, CryptoKey aesKey, CryptoKey* out, CryptoGlobalContext* ctx)
{
    SymMacKeyObject* k = nullptr;
    if (status == WRX57_OK && (k = ihusw_New<SymMacKeyObject>(tag, ctx)) == nullptr)
        status = WRX57_E_OUT_OF_MEMORY;
    if (status != WRX57_OK) {
        if (aesKey != nullptr)
            aes.KeyDestroy(params, &aesKey, ctx);
        if (params != nullptr)
            aes.ParamsDestroy(&params, ctx);
        return status;
    }
    k->algorithm = algorithm;
    k->ownsAes = 1;
    k->aesParams = params;
    k->aesKey = aesKey;
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

}  // namespace

CryptoStatus hu_UtilAESMACKeySet(uint32_t tag, const AesMacEntryPoints& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    CryptoParams params = nullptr;
    CryptoKey aesKey = nullptr;
    CryptoStatus status = aes.ParamsCreate(mode, 128, nullptr, 0, &params, ctx);
    if (status == WRX57_OK)
        status = aes.KeySet(params, keyLen * 8, keyBytes, &aesKey, ctx);
    return WrapMacKey(tag, aes, algorithm, status, params, aesKey, out, ctx);
}

CryptoStatus hu_UtilAESMACKeyGen(uint32_t tag, const AesMacEntryPoints& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyBits, CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    CryptoParams params = nullptr;
    CryptoKey aesKey = nullptr;
    CryptoStatus status = aes.ParamsCreate(mode, 128, rng, 0, &params, ctx);
    if (status == WRX57_OK)
        status = aes.KeyGen(params, keyBits, &aesKey, ctx);
    return WrapMacKey(tag, aes, algorithm, status, params, aesKey, out, ctx);
}

CryptoStatus hu_UtilAESMACKeyGet(uint32_t tag, const AesMacEntryPoints& aes, CryptoKey key, uint32_t* algorithm,
                                 uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != tag)
        return WRX57_E_KEY_KIND;
    const SymMacKeyObject* k = MacKey(key);
    if (algorithm != nullptr)
        *algorithm = k->algorithm;
    if (keyBytes == nullptr && keyLen == nullptr)
        return WRX57_OK;
    uint32_t bits = keyLen != nullptr ? *keyLen * 8 : 0;
    const CryptoStatus status = aes.KeyGet(k->aesParams, k->aesKey, keyLen != nullptr ? &bits : nullptr, keyBytes, ctx);
    if (keyLen != nullptr)
        *keyLen = bits / 8;
    return status;
}

CryptoStatus hu_UtilAESMACKeyDestroy(uint32_t tag, const AesMacEntryPoints& aes, CryptoKey* key,
                                     CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(*key) != tag)
        return WRX57_E_KEY_KIND;
    SymMacKeyObject* k = MacKey(*key);
    if (k->ownsAes) {
        CryptoStatus status;
        if (k->aesKey != nullptr && (status = aes.KeyDestroy(k->aesParams, &k->aesKey, ctx)) != WRX57_OK)
            return status;
        if (k->aesParams != nullptr && (status = aes.ParamsDestroy(&k->aesParams, ctx)) != WRX57_OK)
            return status;
    }
    ihusw_ObjectFree(k, sizeof(*k), ctx);
    *key = nullptr;
    return WRX57_OK;
}

CryptoStatus hu_UtilAESCMACBegin(const AesMacEntryPoints& aes, CryptoKey key, CryptoAlgContext* out,
                                 CryptoGlobalContext* ctx)
{
    return Begin(false, aes, key, out, ctx);
}

CryptoStatus hu_UtilAESXCBCMACBegin(const AesMacEntryPoints& aes, CryptoKey key, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx)
{
    return Begin(true, aes, key, out, ctx);
}

CryptoStatus hu_UtilAESCBCMACUpdate(const AesMacEntryPoints& aes, CryptoAlgContext mac, uint32_t length,
                                    const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (mac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    SymCbcMacContextObject* c = MacCtx(mac);
    uint8_t scratch[16];
    CryptoStatus status = WRX57_OK;
    while (length > 0 && status == WRX57_OK) {
        if (c->buffered == 16) {
            // More data follows, so the buffered block is not the last.
            status = aes.Encrypt(c->aesCtx, 16, c->block, scratch, ctx);
            c->buffered = 0;
        } else if (c->buffered == 0 && length > 16) {
            const uint32_t whole = (length - 1) / 16 * 16;
            for (uint32_t at = 0; at < whole && status == WRX57_OK; at += 16)
                status = aes.Encrypt(c->aesCtx, 16, data + at, scratch, ctx);
            data += whole;
            length -= whole;
        } else {
            const uint32_t take = length < 16 - c->buffered ? length : 16 - c->buffered;
            husw_memcpy(c->block + c->buffered, data, take, ctx);
            c->buffered += take;
            data += take;
            length -= take;
        }
    }
    husw_memset(scratch, 0, sizeof(scratch), ctx);
    return status;
}

CryptoStatus hu_UtilAESCMACUpdate(const AesMacEntryPoints& aes, CryptoAlgContext mac, uint32_t length,
                                  const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (mac != nullptr && hu_ContextTag(mac) != WRX57_TAG_CMAC_CTX)
        return WRX57_E_KEY_KIND;
    return hu_UtilAESCBCMACUpdate(aes, mac, length, data, ctx);
}

CryptoStatus hu_UtilAESXCBCMACUpdate(const AesMacEntryPoints& aes, CryptoAlgContext mac, uint32_t length,
                                     const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (mac != nullptr && hu_ContextTag(mac) != WRX57_TAG_XCBC_CTX)
        return WRX57_E_ALGCTX_KIND;
    return hu_UtilAESCBCMACUpdate(aes, mac, length, data, ctx);
}

CryptoStatus hu_UtilAESCBCMACEnd(const AesMacEntryPoints& aes, CryptoAlgContext* mac, uint32_t* tagLen, uint8_t* tag,
                                 CryptoGlobalContext* ctx)
{
    if (mac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*mac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (tag != nullptr && tagLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (tag == nullptr && tagLen != nullptr) {
        *tagLen = 16;
        return WRX57_OK;
    }
    SymCbcMacContextObject* c = MacCtx(*mac);
    CryptoStatus status = WRX57_OK;
    uint32_t length = 0;
    if (tag != nullptr) {
        length = *tagLen > 16 ? 16 : *tagLen;
        if (length < 8)
            status = WRX57_E_BUFFER_TOO_SMALL;
    }
    if (status == WRX57_OK && tag != nullptr) {
        const uint8_t* key = c->completeKey;
        if (c->buffered < 16) {
            c->block[c->buffered] = 0x80;
            for (uint32_t i = c->buffered + 1; i < 16; i++)
                c->block[i] = 0;
            key = c->paddedKey;
        }
        for (int i = 0; i < 16; i++)
            c->block[i] ^= key[i];
        uint8_t out[16];
        status = aes.Encrypt(c->aesCtx, 16, c->block, out, ctx);
        if (status == WRX57_OK) {
            husw_memcpy(tag, out, length, ctx);
            *tagLen = length;
        }
        husw_memset(out, 0, sizeof(out), ctx);
    }
    Release(aes, c, ctx);
    *mac = nullptr;
    return status;
}

CryptoStatus hu_UtilAESCMACEnd(const AesMacEntryPoints& aes, CryptoAlgContext* mac, uint32_t* tagLen, uint8_t* tag,
                               CryptoGlobalContext* ctx)
{
    if (mac != nullptr && *mac != nullptr && hu_ContextTag(*mac) != WRX57_TAG_CMAC_CTX)
        return WRX57_E_KEY_KIND;
    return hu_UtilAESCBCMACEnd(aes, mac, tagLen, tag, ctx);
}

CryptoStatus hu_UtilAESXCBCMACEnd(const AesMacEntryPoints& aes, CryptoAlgContext* mac, uint32_t* tagLen,
                                  uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (mac != nullptr && *mac != nullptr && hu_ContextTag(*mac) != WRX57_TAG_XCBC_CTX)
        return WRX57_E_ALGCTX_KIND;
    return hu_UtilAESCBCMACEnd(aes, mac, tagLen, tag, ctx);
}
