// The CBC-MAC engine behind AES-CMAC and AES-XCBC-MAC.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "aesmac/aesmac.h"
#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"

namespace {

const uint32_t kModeEcb = 1;
const uint32_t kModeCbc = 2;

ihusw_CbcMacContext* ContextOf(CryptoAlgContext ac)
{
    return reinterpret_cast<ihusw_CbcMacContext*>(ac);
}

// Doubling in GF(2^128) with CMAC's polynomial, without a branch on the
// secret top bit.
void Double(const uint8_t in[16], uint8_t out[16])
{
    const uint8_t carry = static_cast<uint8_t>(ct_mask(in[0] >> 7) & 0x87u);
    for (int i = 0; i < 15; i++)
        out[i] = static_cast<uint8_t>(in[i] << 1 | in[i + 1] >> 7);
    out[15] = static_cast<uint8_t>(in[15] << 1 ^ carry);
}

// Ends the stream and destroys every AES object the context made, then the
// context itself.
void Release(const AesMacOps& aes, CryptoAlgContext* ac, CryptoGlobalContext* ctx)
{
    ihusw_CbcMacContext* c = ContextOf(*ac);
    if (c->aesCtx != nullptr)
        aes.End(&c->aesCtx, ctx);
    if (c->aesKey != nullptr)
        aes.KeyDestroy(c->aesParams, &c->aesKey, ctx);
    if (c->aesParams != nullptr)
        aes.ParamsDestroy(&c->aesParams, ctx);
    ihusw_ObjectFree(c, sizeof(ihusw_CbcMacContext), ctx);
    *ac = nullptr;
}

// blocks = n blocks of input encrypted in ECB under the MAC key's AES key.
CryptoStatus EncryptUnderMacKey(const ihusw_AesMacKey* k, uint32_t length, const uint8_t* in, uint8_t* out,
                                CryptoGlobalContext* ctx)
{
    CryptoAlgContext ecb = nullptr;
    CryptoStatus status = hu_AESBeginV2(k->aesParams, k->aesKey, kModeEcb, 0, nullptr, &ecb, ctx);
    if (status != WRX57_OK)
        return status;
    status = hu_AESEncrypt(ecb, length, in, out, ctx);
    hu_AESEnd(&ecb, ctx);
    return status;
}

CryptoStatus Begin(bool xcbc, const AesMacOps& aes, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != (xcbc ? WRX57_TAG_XCBC_KEY : WRX57_TAG_CMAC_KEY))
        return WRX57_E_KEY_KIND;
    const ihusw_AesMacKey* k = reinterpret_cast<const ihusw_AesMacKey*>(key);
    CryptoAlgContext ac = static_cast<CryptoAlgContext>(
        ihusw_ObjectAlloc(sizeof(ihusw_CbcMacContext), xcbc ? WRX57_TAG_XCBC_CTX : WRX57_TAG_CMAC_CTX, ctx));
    if (ac == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    ihusw_CbcMacContext* c = ContextOf(ac);

    uint8_t derived[48] = {0};
    CryptoStatus status;
    if (xcbc) {
        // K1, K2, K3 = E(K, 0x01^16), E(K, 0x02^16), E(K, 0x03^16).
        for (int i = 0; i < 48; i++)
            derived[i] = static_cast<uint8_t>(1 + i / 16);
        status = EncryptUnderMacKey(k, 48, derived, derived, ctx);
        if (status == WRX57_OK) {
            husw_memcpy(c->completeKey, derived + 16, 16, ctx);
            husw_memcpy(c->paddedKey, derived + 32, 16, ctx);
        }
    } else {
        // L = E(K, 0^128); K1 = 2L, K2 = 4L.
        status = EncryptUnderMacKey(k, 16, derived, derived, ctx);
        if (status == WRX57_OK) {
            Double(derived, c->completeKey);
            Double(c->completeKey, c->paddedKey);
        }
    }
    if (status == WRX57_OK)
        status = aes.ParamsCreate(kModeCbc, 128, nullptr, 0, &c->aesParams, ctx);
    if (status == WRX57_OK && xcbc)
        status = aes.KeySet(c->aesParams, 128, derived, &c->aesKey, ctx);
    if (status == WRX57_OK) {
        const uint8_t zeroIv[16] = {0};
        status = aes.Begin(c->aesParams, xcbc ? c->aesKey : k->aesKey, 16, zeroIv, &c->aesCtx, ctx);
    }
    husw_memset(derived, 0, sizeof derived, ctx);
    if (status != WRX57_OK) {
        Release(aes, &ac, ctx);
        return status;
    }
    *out = ac;
    return WRX57_OK;
}

CryptoStatus Chain(const AesMacOps& aes, ihusw_CbcMacContext* c, const uint8_t* block, CryptoGlobalContext* ctx)
{
    uint8_t scratch[16];
    const CryptoStatus status = aes.Encrypt(c->aesCtx, 16, block, scratch, ctx);
    husw_memset(scratch, 0, sizeof scratch, ctx);
    return status;
}

}  // namespace

CryptoStatus hu_UtilAESCMACBegin(const AesMacOps& aes, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    return Begin(false, aes, key, out, ctx);
}

CryptoStatus hu_UtilAESXCBCMACBegin(const AesMacOps& aes, CryptoKey key, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx)
{
    return Begin(true, aes, key, out, ctx);
}

CryptoStatus hu_UtilAESCBCMACUpdate(const AesMacOps& aes, CryptoAlgContext ac, uint32_t length, const uint8_t* data,
                                    CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    ihusw_CbcMacContext* c = ContextOf(ac);
    while (length != 0) {
        if (c->buffered == 16) {
            const CryptoStatus status = Chain(aes, c, c->block, ctx);
            if (status != WRX57_OK)
                return status;
            c->buffered = 0;
        }
        if (c->buffered == 0 && length > 16) {
            const CryptoStatus status = Chain(aes, c, data, ctx);
            if (status != WRX57_OK)
                return status;
            data += 16;
            length -= 16;
            continue;
        }
        const uint32_t take = length < 16 - c->buffered ? length : 16 - c->buffered;
        husw_memcpy(c->block + c->buffered, data, take, ctx);
        c->buffered += take;
        data += take;
        length -= take;
    }
    return WRX57_OK;
}

CryptoStatus hu_UtilAESCMACUpdate(const AesMacOps& aes, CryptoAlgContext ac, uint32_t length, const uint8_t* data,
                                  CryptoGlobalContext* ctx)
{
    if (ac != nullptr && hu_ContextTag(ac) != WRX57_TAG_CMAC_CTX)
        return WRX57_E_KEY_KIND;
    return hu_UtilAESCBCMACUpdate(aes, ac, length, data, ctx);
}

CryptoStatus hu_UtilAESXCBCMACUpdate(const AesMacOps& aes, CryptoAlgContext ac, uint32_t length,
                                     const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (ac != nullptr && hu_ContextTag(ac) != WRX57_TAG_XCBC_CTX)
        return WRX57_E_ALGCTX_KIND;
    return hu_UtilAESCBCMACUpdate(aes, ac, length, data, ctx);
}

CryptoStatus hu_UtilAESCBCMACEnd(const AesMacOps& aes, CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
                                 CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (tag != nullptr && tagLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (tag == nullptr && tagLen != nullptr) {
        *tagLen = 16;
        return WRX57_OK;
    }
    ihusw_CbcMacContext* c = ContextOf(*ac);
    CryptoStatus status = WRX57_OK;
    if (tag != nullptr) {
        if (*tagLen < 8) {
            status = WRX57_E_BUFFER_TOO_SMALL;
        } else {
            if (*tagLen > 16)
                *tagLen = 16;
            uint8_t last[16];
            const uint8_t* key = c->completeKey;
            husw_memcpy(last, c->block, c->buffered, ctx);
            if (c->buffered < 16) {
                last[c->buffered] = 0x80;
                husw_memset(last + c->buffered + 1, 0, 15 - c->buffered, ctx);
                key = c->paddedKey;
            }
            for (int i = 0; i < 16; i++)
                last[i] ^= key[i];
            status = aes.Encrypt(c->aesCtx, 16, last, last, ctx);
            if (status == WRX57_OK)
                husw_memcpy(tag, last, *tagLen, ctx);
            husw_memset(last, 0, sizeof last, ctx);
        }
    }
    Release(aes, ac, ctx);
    return status;
}

CryptoStatus hu_UtilAESCMACEnd(const AesMacOps& aes, CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
                               CryptoGlobalContext* ctx)
{
    if (ac != nullptr && *ac != nullptr && hu_ContextTag(*ac) != WRX57_TAG_CMAC_CTX)
        return WRX57_E_KEY_KIND;
    return hu_UtilAESCBCMACEnd(aes, ac, tagLen, tag, ctx);
}

CryptoStatus hu_UtilAESXCBCMACEnd(const AesMacOps& aes, CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
                                  CryptoGlobalContext* ctx)
{
    if (ac != nullptr && *ac != nullptr && hu_ContextTag(*ac) != WRX57_TAG_XCBC_CTX)
        return WRX57_E_ALGCTX_KIND;
    return hu_UtilAESCBCMACEnd(aes, ac, tagLen, tag, ctx);
}
