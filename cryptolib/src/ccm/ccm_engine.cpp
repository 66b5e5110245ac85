// The CCM stream: a CBC-MAC over B0, the encoded additional data and the
// payload, and counter-mode encryption from A1, the tag masked with S0.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "ccm/ccm.h"
#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "sym/sym.h"

const ihusw_CcmVariant ihusw_CcmPlain = {WRX57_TAG_CCM_KEY, WRX57_TAG_CCM_CTX, false};
const ihusw_CcmVariant ihusw_CcmStar = {WRX57_TAG_CCMSTAR_KEY, WRX57_TAG_CCMSTAR_CTX, true};

namespace {

const uint32_t kModeCbc = 2;
const uint32_t kModeCtr = 7;

ihusw_CcmContext* ContextOf(CryptoAlgContext ac)
{
    return reinterpret_cast<ihusw_CcmContext*>(ac);
}

// Bytes needed to write n big-endian: 0 for 0, up to 4.
uint32_t BytesNeeded(uint32_t n)
{
    uint32_t bytes = 0;
    for (; n != 0; n >>= 8)
        bytes++;
    return bytes;
}

void Release(CryptoAlgContext* ac, CryptoGlobalContext* ctx)
{
    ihusw_CcmContext* c = ContextOf(*ac);
    if (c->mac != nullptr)
        hu_SymCipherEnd(&c->mac, ctx);
    if (c->ctr != nullptr)
        hu_SymCipherEnd(&c->ctr, ctx);
    ihusw_ObjectFree(c, sizeof(ihusw_CcmContext), ctx);
    *ac = nullptr;
}

// Runs one block through the CBC-MAC stream.
CryptoStatus MacBlock(ihusw_CcmContext* c, const uint8_t* block, CryptoGlobalContext* ctx)
{
    return hu_SymCipherEncrypt(c->mac, 16, block, c->macValue, ctx);
}

// MAC input that may not come in whole blocks: the waiting block is filled
// first, whole blocks go straight through, and the last 1 to 16 bytes always
// wait (End pads them).
CryptoStatus MacFeed(ihusw_CcmContext* c, uint32_t length, const uint8_t* data, CryptoGlobalContext* ctx)
{
    while (length != 0) {
        if (c->waiting == 16) {
            const CryptoStatus status = MacBlock(c, c->block, ctx);
            if (status != WRX57_OK)
                return status;
            c->waiting = 0;
        }
        if (c->waiting == 0 && length > 16) {
            const CryptoStatus status = MacBlock(c, data, ctx);
            if (status != WRX57_OK)
                return status;
            data += 16;
            length -= 16;
            continue;
        }
        const uint32_t take = length < 16 - c->waiting ? length : 16 - c->waiting;
        husw_memcpy(c->block + c->waiting, data, take, ctx);
        c->waiting += take;
        data += take;
        length -= take;
    }
    return WRX57_OK;
}

// Zero-pads the waiting bytes to a block and MACs it.
CryptoStatus MacFlush(ihusw_CcmContext* c, CryptoGlobalContext* ctx)
{
    if (c->waiting == 0)
        return WRX57_OK;
    husw_memset(c->block + c->waiting, 0, 16 - c->waiting, ctx);
    c->waiting = 0;
    return MacBlock(c, c->block, ctx);
}

CryptoStatus CheckContext(const ihusw_CcmVariant& v, CryptoAlgContext ac)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(ac) != v.contextTag)
        return WRX57_E_ALGCTX_KIND;
    return WRX57_OK;
}

// Checks of a payload call; the payload may not pass the length announced
// at Begin, which sized the counter.
CryptoStatus CheckPayload(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                          const uint8_t* output)
{
    CryptoStatus status = CheckContext(v, ac);
    if (status != WRX57_OK)
        return status;
    status = hu_SymDataCheck(length, input, output);
    if (status != WRX57_OK)
        return status;
    const ihusw_CcmContext* c = ContextOf(ac);
    if (length > c->payloadLen - c->payloadDone)
        return WRX57_E_LENGTH_NOT_IN_SET;
    return WRX57_OK;
}

// What both payload calls do first: the checks, then the first payload call
// closes the additional data.
CryptoStatus StartPayload(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                          const uint8_t* output, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = CheckPayload(v, ac, length, input, output);
    if (status != WRX57_OK)
        return status;
    ihusw_CcmContext* c = ContextOf(ac);
    if (c->phase == CCM_PHASE_PAYLOAD)
        return WRX57_OK;
    c->phase = CCM_PHASE_PAYLOAD;
    return c->tagLen != 0 ? MacFlush(c, ctx) : WRX57_OK;
}

// A payload call. The MAC covers the plaintext: encryption MACs its input
// before it is encrypted, so input and output may be the same buffer, and
// decryption MACs its output.
CryptoStatus Payload(bool encrypt, const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length,
                     const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx)
{
    CryptoStatus status = StartPayload(v, ac, length, input, output, ctx);
    if (status != WRX57_OK)
        return status;
    ihusw_CcmContext* c = ContextOf(ac);
    const bool mac = c->tagLen != 0;
    if (encrypt && mac)
        status = MacFeed(c, length, input, ctx);
    if (status == WRX57_OK && length != 0)
        status = encrypt ? hu_SymCipherEncrypt(c->ctr, length, input, output, ctx)
                         : hu_SymCipherDecrypt(c->ctr, length, input, output, ctx);
    if (status == WRX57_OK && !encrypt && mac)
        status = MacFeed(c, length, output, ctx);
    if (status == WRX57_OK)
        c->payloadDone += length;
    return status;
}

// The full tag of a finished stream.
CryptoStatus Finish(ihusw_CcmContext* c, uint8_t tag[16], CryptoGlobalContext* ctx)
{
    if (c->tagLen != 0) {
        const CryptoStatus status = MacFlush(c, ctx);
        if (status != WRX57_OK)
            return status;
        if (c->adFed != c->adLen)
            return WRX57_E_LENGTH_NOT_IN_SET;
        for (int i = 0; i < 16; i++)
            tag[i] = c->macValue[i] ^ c->s0[i];
    }
    if (c->payloadDone != c->payloadLen)
        return WRX57_E_LENGTH_NOT_IN_SET;
    return WRX57_OK;
}

}  // namespace

CryptoStatus ihusw_CcmKeySet(const ihusw_CcmVariant& v, CryptoKey cipherKey, CryptoKey* out,
                             CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (cipherKey == nullptr)
        return WRX57_E_NULL_KEY;
    ihusw_CcmKey* k = ihusw_New<ihusw_CcmKey>(v.keyTag, ctx);
    if (k == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    k->cipherKey = cipherKey;
    *out = reinterpret_cast<CryptoKey>(k);
    return WRX57_OK;
}

CryptoStatus ihusw_CcmKeyDestroy(const ihusw_CcmVariant& v, CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(*key) != v.keyTag)
        return WRX57_E_KEY_KIND;
    ihusw_ObjectFree(*key, sizeof(ihusw_CcmKey), ctx);
    *key = nullptr;
    return WRX57_OK;
}

CryptoStatus ihusw_CcmBegin(const ihusw_CcmVariant& v, CryptoParams params, CryptoKey key, uint32_t nonceLen,
                            const uint8_t* nonce, uint32_t adLen, uint32_t payloadLen, uint32_t tagLen,
                            CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (!v.star && tagLen == 0)
        return WRX57_E_LENGTH_NOT_IN_SET;
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(key) != v.keyTag)
        return WRX57_E_KEY_KIND;
    if (nonceLen < 7 || nonceLen > 13)
        return WRX57_E_LENGTH;
    if (nonce == nullptr)
        return WRX57_E_NULL_INPUT;
    if (tagLen != 0 && (tagLen < 4 || tagLen > 16 || tagLen % 2 != 0))
        return WRX57_E_LENGTH_NOT_IN_SET;
    const uint32_t q = 15 - nonceLen;
    if (BytesNeeded(payloadLen) > q)
        return WRX57_E_LENGTH;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;

    CryptoAlgContext ac = static_cast<CryptoAlgContext>(ihusw_ObjectAlloc(sizeof(ihusw_CcmContext), v.contextTag, ctx));
    if (ac == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    ihusw_CcmContext* c = ContextOf(ac);
    c->params = params;
    c->ccmKey = key;
    c->adLen = adLen;
    c->payloadLen = payloadLen;
    c->tagLen = tagLen;
    c->phase = CCM_PHASE_AD;
    const CryptoKey cipherKey = reinterpret_cast<const ihusw_CcmKey*>(key)->cipherKey;

    CryptoStatus status = WRX57_OK;
    uint8_t block[16] = {0};
    if (tagLen != 0) {
        // B0: flags, nonce, payload length in the last q bytes.
        block[0] = (uint8_t)((adLen != 0 ? 64 : 0) + ((tagLen - 2) / 2) * 8 + (q - 1));
        husw_memcpy(block + 1, nonce, nonceLen, ctx);
        for (uint32_t i = 0; i < q && i < 4; i++)
            block[15 - i] = (uint8_t)(payloadLen >> (8 * i));
        status = hu_SymCipherBeginV2(params, cipherKey, kModeCbc, 16, c->macValue, &c->mac, ctx);
        if (status == WRX57_OK)
            status = MacBlock(c, block, ctx);
        if (status == WRX57_OK && adLen != 0) {
            if (adLen < 0xFF00) {
                c->block[0] = (uint8_t)(adLen >> 8);
                c->block[1] = (uint8_t)adLen;
                c->waiting = 2;
            } else {
                c->block[0] = 0xFF;
                c->block[1] = 0xFE;
                for (int i = 0; i < 4; i++)
                    c->block[2 + i] = (uint8_t)(adLen >> (24 - 8 * i));
                c->waiting = 6;
            }
        }
    }
    if (status == WRX57_OK) {
        // A0: flags q - 1, the nonce, a zero counter; the counter is as wide
        // as the payload length needs, at least two bytes.
        husw_memset(block, 0, 16, ctx);
        block[0] = (uint8_t)(q - 1);
        husw_memcpy(block + 1, nonce, nonceLen, ctx);
        uint32_t width = BytesNeeded(payloadLen);
        if (width < 2)
            width = 2;
        status = hu_SymCipherBeginV2(params, cipherKey, (8 * width) << 8 | kModeCtr, 16, block, &c->ctr, ctx);
        if (status == WRX57_OK) {
            husw_memset(block, 0, 16, ctx);
            status = hu_SymCipherEncrypt(c->ctr, 16, block, c->s0, ctx);
        }
    }
    husw_memset(block, 0, 16, ctx);
    if (status != WRX57_OK) {
        Release(&ac, ctx);
        return status;
    }
    *out = ac;
    return WRX57_OK;
}

CryptoStatus ihusw_CcmAuthenticate(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length,
                                   const uint8_t* data, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = CheckContext(v, ac);
    if (status != WRX57_OK)
        return status;
    ihusw_CcmContext* c = ContextOf(ac);
    if (c->tagLen == 0)
        return length == 0 ? WRX57_OK : WRX57_E_LENGTH;
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    // Additional data after the payload began, or past its announced length,
    // would be MACed out of place.
    if (length != 0 && (c->phase != CCM_PHASE_AD || length > c->adLen - c->adFed))
        return WRX57_E_LENGTH_NOT_IN_SET;
    const CryptoStatus fed = MacFeed(c, length, data, ctx);
    if (fed == WRX57_OK)
        c->adFed += length;
    return fed;
}

CryptoStatus ihusw_CcmEncrypt(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                              uint8_t* output, CryptoGlobalContext* ctx)
{
    return Payload(true, v, ac, length, input, output, ctx);
}

CryptoStatus ihusw_CcmDecrypt(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                              uint8_t* output, CryptoGlobalContext* ctx)
{
    return Payload(false, v, ac, length, input, output, ctx);
}

CryptoStatus ihusw_CcmEncryptEnd(const ihusw_CcmVariant& v, CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
                                 CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    CryptoStatus status = CheckContext(v, *ac);
    if (status != WRX57_OK)
        return status;
    ihusw_CcmContext* c = ContextOf(*ac);
    uint8_t full[16] = {0};
    status = hu_AuthEncTagCheck(false, tagLen, c->tagLen, tag);
    if (status == WRX57_OK)
        status = Finish(c, full, ctx);
    if (status == WRX57_OK && tagLen != 0)
        husw_memcpy(tag, full, tagLen, ctx);
    husw_memset(full, 0, sizeof full, ctx);
    Release(ac, ctx);
    return status;
}

CryptoStatus ihusw_CcmDecryptEnd(const ihusw_CcmVariant& v, CryptoAlgContext* ac, uint32_t tagLen,
                                 const uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    CryptoStatus status = CheckContext(v, *ac);
    if (status != WRX57_OK)
        return status;
    ihusw_CcmContext* c = ContextOf(*ac);
    uint8_t full[16] = {0};
    // A missing expected tag would compare nothing and report success.
    status = hu_AuthEncTagCheck(true, tagLen, c->tagLen, tag);
    if (status == WRX57_OK)
        status = Finish(c, full, ctx);
    if (status == WRX57_OK && !ct_memeq(full, tag, tagLen))
        status = WRX57_E_TAG_MISMATCH;
    husw_memset(full, 0, sizeof full, ctx);
    Release(ac, ctx);
    return status;
}
