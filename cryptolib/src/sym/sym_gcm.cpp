// The GCM engine: J0 from the IV, GHASH over the associated data and the
// ciphertext through the flavour's multiplication, counter-mode encryption
// through the cipher dispatcher, and the tag E(K, J0) XOR GHASH.
#include "sym/sym.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"

namespace {

const uint32_t kModeEcb = 1;
const uint32_t kModeCounter32 = 0x2007;  // counter mode, the low 32 bits count

GcmContextObject* Gcm(CryptoAlgContext c) { return reinterpret_cast<GcmContextObject*>(c); }

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void PutBe64(uint8_t* p, uint64_t v)
{
    PutBe32(p, (uint32_t)(v >> 32));
    PutBe32(p + 4, (uint32_t)v);
}

// Y = (Y XOR block) x H.
CryptoStatus Step(GcmMultiplyFn multiply, CryptoKey key, uint8_t* y, const uint8_t* block, CryptoGlobalContext* ctx)
{
    for (int i = 0; i < 16; i++)
        y[i] ^= block[i];
    return multiply(key, y, y, ctx);
}

// GHASH of a stream that arrives in pieces: whole blocks at once, the rest
// kept in the partial block.
CryptoStatus Absorb(GcmMultiplyFn multiply, GcmContextObject* c, uint32_t length, const uint8_t* data,
                    CryptoGlobalContext* ctx)
{
    CryptoStatus status = WRX57_OK;
    while (length > 0 && status == WRX57_OK) {
        if (c->partialLen == 0 && length >= 16) {
            status = Step(multiply, c->key, c->y, data, ctx);
            data += 16;
            length -= 16;
            continue;
        }
        const uint32_t take = length < 16 - c->partialLen ? length : 16 - c->partialLen;
        husw_memcpy(c->partial + c->partialLen, data, take, ctx);
        c->partialLen += take;
        data += take;
        length -= take;
        if (c->partialLen == 16) {
            status = Step(multiply, c->key, c->y, c->partial, ctx);
            c->partialLen = 0;
        }
    }
    return status;
}

// GHASHes what is buffered, zero-padded to a block.
CryptoStatus Flush(GcmMultiplyFn multiply, GcmContextObject* c, CryptoGlobalContext* ctx)
{
    if (c->partialLen == 0)
        return WRX57_OK;
    for (uint32_t i = c->partialLen; i < 16; i++)
        c->partial[i] = 0;
    c->partialLen = 0;
    return Step(multiply, c->key, c->y, c->partial, ctx);
}

void Release(GcmContextObject* c, CryptoGlobalContext* ctx)
{
    if (c->ctr != nullptr)
        hu_SymCipherEnd(&c->ctr, ctx);
    ihusw_ObjectFree(c, sizeof(*c), ctx);
}

CryptoStatus Update(bool encrypt, GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length, const uint8_t* in,
                    uint8_t* out, CryptoGlobalContext* ctx)
{
    if (gcm == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(gcm) != WRX57_TAG_GCM_CTX)
        return WRX57_E_ALGCTX_KIND;
    if (length != 0 && in == nullptr)
        return WRX57_E_NULL_INPUT;
    if (length != 0 && out == nullptr)
        return WRX57_E_NULL_OUTPUT;
    GcmContextObject* c = Gcm(gcm);
    // Beyond this the 32-bit counter would come round to J0 again.
    if (c->dataBytes + length > SYM_GCM_MAX_DATA_BYTES)
        return WRX57_E_LENGTH;
    CryptoStatus status = WRX57_OK;
    if (!c->dataStarted) {
        if ((status = Flush(multiply, c, ctx)) != WRX57_OK)
            return status;
        c->dataStarted = 1;
    }
    if (length == 0)
        return WRX57_OK;
    if (encrypt) {
        if ((status = hu_SymCipherEncrypt(c->ctr, length, in, out, ctx)) == WRX57_OK)
            status = Absorb(multiply, c, length, out, ctx);
    } else {
        // The ciphertext is hashed before it is decrypted, so in place works.
        if ((status = Absorb(multiply, c, length, in, ctx)) == WRX57_OK)
            status = hu_SymCipherDecrypt(c->ctr, length, in, out, ctx);
    }
    if (status == WRX57_OK)
        c->dataBytes += length;
    return status;
}

// The tag of the stream: the buffered block and the length block through
// GHASH, XORed with E(K, J0).
CryptoStatus Finish(GcmMultiplyFn multiply, GcmContextObject* c, uint8_t* full, CryptoGlobalContext* ctx)
{
    CryptoStatus status = Flush(multiply, c, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t lengths[16] = {0};
    PutBe64(lengths, c->aadBytes * 8);
    PutBe64(lengths + 8, c->dataBytes * 8);
    if ((status = Step(multiply, c->key, c->y, lengths, ctx)) != WRX57_OK)
        return status;
    if ((c->declaredAad != 0 && c->declaredAad != c->aadBytes)
        || (c->declaredData != 0 && c->declaredData != c->dataBytes))
        return WRX57_E_LENGTH_NOT_IN_SET;
    for (int i = 0; i < 16; i++)
        full[i] = c->y[i] ^ c->ekj0[i];
    return WRX57_OK;
}

}  // namespace

void hu_UtilGcmIncrement(uint8_t* block)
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
    CryptoStatus status = WRX57_OK;
    for (; length > 0 && status == WRX57_OK; data += length < 16 ? length : 16, length -= length < 16 ? length : 16) {
        uint8_t block[16] = {0};
        husw_memcpy(block, data, length < 16 ? length : 16, ctx);
        status = Step(multiply, gcmKey, yOut, block, ctx);
    }
    return status;
}

CryptoStatus hu_UtilAuthEncGcmBegin(GcmMultiplyFn multiply, CryptoParams params, CryptoKey gcmKey, uint32_t ivLen,
                                    const uint8_t* iv, uint32_t aadLen, uint32_t dataLen, uint32_t tagLen,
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
    if (tagLen < 8 || tagLen > 16 || (ivLen != 12 && tagLen != 16))
        return WRX57_E_LENGTH_NOT_IN_SET;
    GcmContextObject* c = ihusw_New<GcmContextObject>(WRX57_TAG_GCM_CTX, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    c->params = params;
    c->key = gcmKey;
    c->declaredAad = aadLen;
    c->declaredData = dataLen;
    c->tagLen = tagLen;

    CryptoStatus status = WRX57_OK;
    uint8_t j0[16] = {0};
    if (ivLen == 12) {
        husw_memcpy(j0, iv, 12, ctx);
        j0[15] = 1;
    } else {
        uint8_t lengths[16] = {0};
        PutBe64(lengths + 8, (uint64_t)ivLen * 8);
        if ((status = hu_UtilGcmHash(multiply, gcmKey, j0, ivLen, iv, j0, ctx)) == WRX57_OK)
            status = Step(multiply, gcmKey, j0, lengths, ctx);
    }
    const CryptoKey cipherKey = reinterpret_cast<const GcmKeyObject*>(gcmKey)->cipherKey;
    CryptoAlgContext ecb = nullptr;
    if (status == WRX57_OK
        && (status = hu_SymCipherBeginV2(params, cipherKey, kModeEcb, 0, nullptr, &ecb, ctx)) == WRX57_OK) {
        status = hu_SymCipherEncrypt(ecb, 16, j0, c->ekj0, ctx);
        hu_SymCipherEnd(&ecb, ctx);
    }
    if (status == WRX57_OK) {
        husw_memcpy(c->counter, j0, 16, ctx);
        hu_UtilGcmIncrement(c->counter);
        status = hu_SymCipherBeginV2(params, cipherKey, kModeCounter32, 16, c->counter, &c->ctr, ctx);
    }
    husw_memset(j0, 0, sizeof(j0), ctx);
    if (status != WRX57_OK) {
        Release(c, ctx);
        return status;
    }
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus hu_UtilAuthEncGcmAuthenticate(GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length,
                                           const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (gcm == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(gcm) != WRX57_TAG_GCM_CTX)
        return WRX57_E_ALGCTX_KIND;
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    GcmContextObject* c = Gcm(gcm);
    // Associated data after the payload has started would be hashed as
    // ciphertext and give a tag no peer computes.
    if (c->dataStarted)
        return WRX57_E_ALGCTX_KIND;
    const CryptoStatus status = Absorb(multiply, c, length, data, ctx);
    if (status == WRX57_OK)
        c->aadBytes += length;
    return status;
}

CryptoStatus hu_UtilAuthEncGcmEncrypt(GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length,
                                      const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return Update(true, multiply, gcm, length, in, out, ctx);
}

CryptoStatus hu_UtilAuthEncGcmDecrypt(GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length,
                                      const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return Update(false, multiply, gcm, length, in, out, ctx);
}

CryptoStatus hu_UtilAuthEncGcmEncryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* gcm, uint32_t tagLen,
                                         uint8_t* tag, CryptoGlobalContext* ctx)
{
    CryptoStatus status = hu_SymContextCheck(gcm, WRX57_TAG_GCM_CTX);
    if (status != WRX57_OK)
        return status;
    GcmContextObject* c = Gcm(*gcm);
    status = hu_AuthEncTagCheck(false, tagLen, c->tagLen, tag);
    uint8_t full[16];
    if (status == WRX57_OK && (status = Finish(multiply, c, full, ctx)) == WRX57_OK)
        husw_memcpy(tag, full, tagLen, ctx);
    husw_memset(full, 0, sizeof(full), ctx);
    Release(c, ctx);
    *gcm = nullptr;
    return status;
}

CryptoStatus hu_UtilAuthEncGcmDecryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* gcm, uint32_t tagLen,
                                         const uint8_t* tag, CryptoGlobalContext* ctx)
{
    CryptoStatus status = hu_SymContextCheck(gcm, WRX57_TAG_GCM_CTX);
    if (status != WRX57_OK)
        return status;
    GcmContextObject* c = Gcm(*gcm);
    status = hu_AuthEncTagCheck(true, tagLen, c->tagLen, tag);
    uint8_t full[16];
    if (status == WRX57_OK && (status = Finish(multiply, c, full, ctx)) == WRX57_OK && !ct_memeq(full, tag, tagLen))
        status = WRX57_E_TAG_MISMATCH;
    husw_memset(full, 0, sizeof(full), ctx);
    Release(c, ctx);
    *gcm = nullptr;
    return status;
}
