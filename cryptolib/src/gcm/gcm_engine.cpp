// The GCM stream (NIST SP 800-38D) over any 128-bit block cipher reached
// through the symmetric-cipher dispatcher, with the GHASH multiplication
// handed in by the flavour.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "gcm/gcm.h"
#include "sym/sym.h"

namespace {

const uint32_t kModeEcb = 1;
// Counter mode (7) with a 32-bit counter in bits 8 and up.
const uint32_t kModeCtr32 = (32u << 8) | 7u;

ihusw_GcmContext* ContextOf(CryptoAlgContext ac)
{
    return reinterpret_cast<ihusw_GcmContext*>(ac);
}

// Releases the counter stream and the context.
void Release(CryptoAlgContext* ac, CryptoGlobalContext* ctx)
{
    ihusw_GcmContext* c = ContextOf(*ac);
    if (c->ctr != nullptr)
        hu_SymCipherEnd(&c->ctr, ctx);
    ihusw_ObjectFree(c, sizeof(ihusw_GcmContext), ctx);
    *ac = nullptr;
}

// GHASH over bytes that may not come in whole blocks: the partial block is
// filled first, whole blocks are hashed as they come, the rest waits.
CryptoStatus Absorb(GcmMultiplyFn multiply, ihusw_GcmContext* c, uint32_t length, const uint8_t* data,
                    CryptoGlobalContext* ctx)
{
    CryptoStatus status = WRX57_OK;
    if (c->partialLen != 0) {
        while (length != 0 && c->partialLen < 16) {
            c->partial[c->partialLen++] = *data++;
            length--;
        }
        if (c->partialLen < 16)
            return WRX57_OK;
        status = hu_UtilGcmHash(multiply, c->gcmKey, c->y, 16, c->partial, c->y, ctx);
        c->partialLen = 0;
        if (status != WRX57_OK)
            return status;
    }
    const uint32_t whole = length & ~15u;
    if (whole != 0) {
        status = hu_UtilGcmHash(multiply, c->gcmKey, c->y, whole, data, c->y, ctx);
        if (status != WRX57_OK)
            return status;
    }
    husw_memcpy(c->partial, data + whole, length - whole, ctx);
    c->partialLen = length - whole;
    return WRX57_OK;
}

// Hashes what waits in the partial block, zero-padded.
CryptoStatus Flush(GcmMultiplyFn multiply, ihusw_GcmContext* c, CryptoGlobalContext* ctx)
{
    if (c->partialLen == 0)
        return WRX57_OK;
    const CryptoStatus status = hu_UtilGcmHash(multiply, c->gcmKey, c->y, c->partialLen, c->partial, c->y, ctx);
    c->partialLen = 0;
    return status;
}

void PutBE64(uint8_t* out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out[i] = (uint8_t)(v >> (56 - 8 * i));
}

CryptoStatus CheckUpdate(CryptoAlgContext ac, uint32_t length, const uint8_t* input, const uint8_t* output)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(ac) != WRX57_TAG_GCM_CTX)
        return WRX57_E_ALGCTX_KIND;
    if (length != 0) {
        if (input == nullptr)
            return WRX57_E_NULL_INPUT;
        if (output == nullptr)
            return WRX57_E_NULL_OUTPUT;
    }
    if (ContextOf(ac)->dataCount + length > GCM_MAX_DATA_BYTES)
        return WRX57_E_LENGTH;
    return WRX57_OK;
}

// The first payload call closes the additional data.
CryptoStatus StartData(GcmMultiplyFn multiply, ihusw_GcmContext* c, CryptoGlobalContext* ctx)
{
    if (c->dataStarted)
        return WRX57_OK;
    c->dataStarted = 1;
    return Flush(multiply, c, ctx);
}

// The tag of a finished stream into tag[0..15].
CryptoStatus Finish(GcmMultiplyFn multiply, ihusw_GcmContext* c, uint8_t tag[16], CryptoGlobalContext* ctx)
{
    CryptoStatus status = Flush(multiply, c, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t lengths[16];
    PutBE64(lengths, c->adCount * 8);
    PutBE64(lengths + 8, c->dataCount * 8);
    status = hu_UtilGcmHash(multiply, c->gcmKey, c->y, 16, lengths, c->y, ctx);
    if (status != WRX57_OK)
        return status;
    if ((c->declaredAdLen != 0 && c->declaredAdLen != c->adCount) ||
        (c->declaredDataLen != 0 && c->declaredDataLen != c->dataCount))
        return WRX57_E_LENGTH_NOT_IN_SET;
    for (int i = 0; i < 16; i++)
        tag[i] = c->y[i] ^ c->ekj0[i];
    return WRX57_OK;
}

}  // namespace

void hu_UtilGcmIncrement(uint8_t block[16])
{
    for (int i = 15; i >= 12; i--)
        if (++block[i] != 0)
            break;
}

CryptoStatus hu_UtilGcmHash(GcmMultiplyFn multiply, CryptoKey gcmKey, const uint8_t* yIn, uint32_t length,
                            const uint8_t* data, uint8_t* yOut, CryptoGlobalContext* ctx)
{
    if (yOut != yIn)
        husw_memcpy(yOut, yIn, 16, ctx);
    for (uint32_t off = 0; off < length; off += 16) {
        const uint32_t n = length - off < 16 ? length - off : 16;
        for (uint32_t i = 0; i < n; i++)
            yOut[i] ^= data[off + i];
        const CryptoStatus status = multiply(gcmKey, yOut, yOut, ctx);
        if (status != WRX57_OK)
            return status;
    }
    return WRX57_OK;
}

CryptoStatus hu_UtilAuthEncGcmBegin(GcmMultiplyFn multiply, CryptoParams params, CryptoKey gcmKey, uint32_t ivLen,
                                    const uint8_t* iv, uint32_t adLen, uint32_t dataLen, uint32_t tagLen,
                                    CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (gcmKey == nullptr)
        return WRX57_E_NULL_KEY;
    if (hu_KeyTag(gcmKey) != WRX57_TAG_GCM_KEY)
        return WRX57_E_KEY_KIND;
    if (ivLen == 0)
        return WRX57_E_LENGTH;
    if (iv == nullptr)
        return WRX57_E_NULL_INPUT;
    if (tagLen < 8 || tagLen > 16)
        return WRX57_E_LENGTH_NOT_IN_SET;
    if (ivLen != 12 && tagLen != 16)
        return WRX57_E_LENGTH_NOT_IN_SET;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;

    CryptoAlgContext ac = static_cast<CryptoAlgContext>(
        ihusw_ObjectAlloc(sizeof(ihusw_GcmContext), WRX57_TAG_GCM_CTX, ctx));
    if (ac == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    ihusw_GcmContext* c = ContextOf(ac);
    c->params = params;
    c->gcmKey = gcmKey;
    c->declaredAdLen = adLen;
    c->declaredDataLen = dataLen;
    c->tagLen = tagLen;

    // J0: a 96-bit IV with the counter 1, any other IV through GHASH with
    // its 64-bit bit length.
    CryptoStatus status = WRX57_OK;
    uint8_t* j0 = c->counter;
    if (ivLen == 12) {
        husw_memcpy(j0, iv, 12, ctx);
        j0[15] = 1;
    } else {
        status = hu_UtilGcmHash(multiply, gcmKey, j0, ivLen, iv, j0, ctx);
        if (status == WRX57_OK) {
            uint8_t lengths[16] = {0};
            PutBE64(lengths + 8, (uint64_t)ivLen * 8);
            status = hu_UtilGcmHash(multiply, gcmKey, j0, 16, lengths, j0, ctx);
        }
    }
    const CryptoKey cipherKey = reinterpret_cast<const ihusw_GcmKey*>(gcmKey)->cipherKey;
    if (status == WRX57_OK) {
        CryptoAlgContext ecb = nullptr;
        status = hu_SymCipherBeginV2(params, cipherKey, kModeEcb, 0, nullptr, &ecb, ctx);
        if (status == WRX57_OK) {
            status = hu_SymCipherEncrypt(ecb, 16, j0, c->ekj0, ctx);
            hu_SymCipherEnd(&ecb, ctx);
        }
    }
    if (status == WRX57_OK) {
        hu_UtilGcmIncrement(c->counter);
        status = hu_SymCipherBeginV2(params, cipherKey, kModeCtr32, 16, c->counter, &c->ctr, ctx);
    }
    if (status != WRX57_OK) {
        Release(&ac, ctx);
        return status;
    }
    *out = ac;
    return WRX57_OK;
}

CryptoStatus hu_UtilAuthEncGcmAuthenticate(GcmMultiplyFn multiply, CryptoAlgContext ac, uint32_t length,
                                           const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(ac) != WRX57_TAG_GCM_CTX)
        return WRX57_E_ALGCTX_KIND;
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    ihusw_GcmContext* c = ContextOf(ac);
    // Additional data after the payload has begun would be hashed as
    // payload and give a tag no peer can reproduce.
    if (c->dataStarted && length != 0)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const CryptoStatus status = Absorb(multiply, c, length, data, ctx);
    if (status == WRX57_OK)
        c->adCount += length;
    return status;
}

CryptoStatus hu_UtilAuthEncGcmEncrypt(GcmMultiplyFn multiply, CryptoAlgContext ac, uint32_t length,
                                      const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx)
{
    CryptoStatus status = CheckUpdate(ac, length, input, output);
    if (status != WRX57_OK)
        return status;
    ihusw_GcmContext* c = ContextOf(ac);
    status = StartData(multiply, c, ctx);
    if (status == WRX57_OK && length != 0)
        status = hu_SymCipherEncrypt(c->ctr, length, input, output, ctx);
    if (status == WRX57_OK)
        status = Absorb(multiply, c, length, output, ctx);
    if (status == WRX57_OK)
        c->dataCount += length;
    return status;
}

CryptoStatus hu_UtilAuthEncGcmDecrypt(GcmMultiplyFn multiply, CryptoAlgContext ac, uint32_t length,
                                      const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx)
{
    CryptoStatus status = CheckUpdate(ac, length, input, output);
    if (status != WRX57_OK)
        return status;
    ihusw_GcmContext* c = ContextOf(ac);
    status = StartData(multiply, c, ctx);
    // The ciphertext is hashed before it is decrypted, so input and output
    // may be the same buffer.
    if (status == WRX57_OK)
        status = Absorb(multiply, c, length, input, ctx);
    if (status == WRX57_OK && length != 0)
        status = hu_SymCipherDecrypt(c->ctr, length, input, output, ctx);
    if (status == WRX57_OK)
        c->dataCount += length;
    return status;
}

CryptoStatus hu_UtilAuthEncGcmEncryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* ac, uint32_t tagLen,
                                         uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*ac) != WRX57_TAG_GCM_CTX)
        return WRX57_E_ALGCTX_KIND;
    ihusw_GcmContext* c = ContextOf(*ac);
    CryptoStatus status = WRX57_OK;
    uint8_t full[16];
    if (tagLen != c->tagLen)
        status = WRX57_E_BUFFER_TOO_SMALL;
    else if (tag == nullptr && tagLen != 0)
        status = WRX57_E_NULL_OUTPUT;
    else
        status = Finish(multiply, c, full, ctx);
    if (status == WRX57_OK)
        husw_memcpy(tag, full, tagLen, ctx);
    husw_memset(full, 0, sizeof full, ctx);
    Release(ac, ctx);
    return status;
}

CryptoStatus hu_UtilAuthEncGcmDecryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* ac, uint32_t tagLen,
                                         const uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (ac == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*ac == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*ac) != WRX57_TAG_GCM_CTX)
        return WRX57_E_ALGCTX_KIND;
    ihusw_GcmContext* c = ContextOf(*ac);
    CryptoStatus status = WRX57_OK;
    uint8_t full[16];
    if (tagLen != c->tagLen)
        status = WRX57_E_LENGTH;
    else if (tag == nullptr && tagLen != 0)
        status = WRX57_E_NULL_INPUT;
    else
        status = Finish(multiply, c, full, ctx);
    if (status == WRX57_OK && !ct_memeq(full, tag, tagLen))
        status = WRX57_E_TAG_MISMATCH;
    husw_memset(full, 0, sizeof full, ctx);
    Release(ac, ctx);
    return status;
}
