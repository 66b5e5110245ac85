// The AES providers: parameters, keys, streams and one-shot messages.
#include "aes/aes.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"

namespace {

const uint32_t kModeWrap = 5;

inline uint32_t ModeNumber(uint32_t mode) { return mode & 0xFFu; }
inline uint32_t CounterWidth(uint32_t mode) { return mode >> 8; }

// Modes a stream or the parameters accept: ECB, CBC, CFB, OFB, key wrap, and
// counter mode with a counter of 1 to 128 bits (a counter of no bits would
// reuse one keystream block for the whole message).
bool ModeAllowed(uint32_t mode)
{
    const uint32_t number = ModeNumber(mode);
    if (number >= SYM_MODE_ECB && number <= kModeWrap)
        return true;
    if (number == SYM_MODE_CTR) {
        const int32_t width = static_cast<int32_t>(mode) >> 8;
        return width >= 1 && width <= 128;
    }
    return false;
}

AesParamsObject* Params(CryptoParams p) { return reinterpret_cast<AesParamsObject*>(p); }
AesKeyObject* Key(CryptoKey k) { return reinterpret_cast<AesKeyObject*>(k); }
AesContextObject* Context(CryptoAlgContext c) { return reinterpret_cast<AesContextObject*>(c); }

// The key tags: encryption only, decryption only, both.
const uint32_t kFirstKeyTag = WRX57_TAG_AES_KEY_ENCRYPT;
const uint32_t kLastKeyTag = WRX57_TAG_AES_KEY_BOTH;

bool IsKeyTag(uint32_t tag) { return tag >= kFirstKeyTag && tag <= kLastKeyTag; }

void FreeKey(AesKeyObject* key, CryptoGlobalContext* ctx)
{
    if (key->buffer != nullptr)
        ihusw_ObjectFree(key->buffer, key->bufferLen, ctx);
    ihusw_ObjectFree(key, sizeof(*key), ctx);
}

// Every key form: `keyBytes` given, or drawn from the parameters' generator
// when null. The schedules are all made here (see AesKeyObject).
CryptoStatus MakeKey(uint32_t tag, CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
                     CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return WRX57_E_KEY_LENGTH;
    if (hu_ParamsTag(params) != WRX57_TAG_AES_PARAMS)
        return WRX57_E_PARAMS_KIND;

    AesKeyObject* key = ihusw_New<AesKeyObject>(tag, ctx);
    if (key == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    key->bits = keyBits;
    key->bytes = keyBits / 8;
    key->rounds = key->bytes / 4 + 6;
    key->scheduleWords = 4 * (key->rounds + 1);
    const uint32_t schedules = tag == WRX57_TAG_AES_KEY_ENCRYPT ? 1 : 2;
    key->bufferLen = key->bytes + schedules * key->scheduleWords * 4;
    key->buffer = static_cast<uint8_t*>(ihusw_ObjectAlloc(key->bufferLen, 0, ctx));
    if (key->buffer == nullptr) {
        FreeKey(key, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    const CryptoStatus status = hu_SymKeyBytes(Params(params)->rng, keyBytes, key->bytes, key->buffer, ctx);
    if (status != WRX57_OK) {
        FreeKey(key, ctx);
        return status;
    }
    // Key bytes are 16, 24 or 32, so the words after them stay aligned.
    uint32_t* enc = reinterpret_cast<uint32_t*>(key->buffer + key->bytes);
    ihusw_AESExpandKey(key->buffer, key->bytes, enc);
    key->encSchedule = enc;
    if (schedules == 2) {
        uint32_t* dec = enc + key->scheduleWords;
        ihusw_AESEnc2DecKeySchedule(enc, key->rounds, dec);
        key->decSchedule = dec;
    }
    *out = reinterpret_cast<CryptoKey>(key);
    return WRX57_OK;
}

SymBlockCipher CipherOf(const AesKeyObject* key)
{
    return {ihusw_AESBlockEncrypt, key, ihusw_AESBlockDecrypt, key};
}

// What Encrypt and Decrypt share after their null checks.
CryptoStatus CheckStream(AesContextObject* c, uint32_t length, uint32_t keyTag1, uint32_t keyTag2)
{
    if (c->tag != WRX57_TAG_AES_CTX)
        return WRX57_E_ALGCTX_KIND;
    const uint32_t keyTag = c->key->tag;
    if (keyTag != keyTag1 && keyTag != keyTag2)
        return WRX57_E_KEY_KIND;
    if (length == 0)
        return WRX57_OK;
    if (hu_SymModeNeedsWholeBlocks(&c->state) && length % 16 != 0)
        return WRX57_E_LENGTH;
    // A key-wrap stream has nothing to encrypt: saying so beats reporting
    // success with nothing written.
    if (ModeNumber(c->mode) == kModeWrap)
        return WRX57_E_MODE;
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_AESParamsCreate(uint32_t mode, uint32_t blockBits, CustomRng rng, uint32_t callerValue,
                                  CryptoParams* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (blockBits != (mode == kModeWrap ? 64u : 128u))
        return WRX57_E_BLOCK_SIZE;
    *out = nullptr;
    if (ModeNumber(mode) != 0 && !ModeAllowed(mode))
        return WRX57_E_MODE;
    AesParamsObject* p = ihusw_New<AesParamsObject>(WRX57_TAG_AES_PARAMS, ctx);
    if (p == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    p->rng = rng;
    p->callerValue = callerValue;
    p->mode = ModeNumber(mode) == 0 ? 0 : mode;
    p->blockBits = blockBits;
    p->blockWords = blockBits / 32;
    *out = reinterpret_cast<CryptoParams>(p);
    return WRX57_OK;
}

CryptoStatus husw_AESParamsGet(CryptoParams params, uint32_t* mode, uint32_t* blockBits, CryptoGlobalContext*)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (mode == nullptr && blockBits == nullptr)
        return WRX57_E_NULL_OUTPUT;
    if (hu_ParamsTag(params) != WRX57_TAG_AES_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (mode != nullptr)
        *mode = Params(params)->mode;
    if (blockBits != nullptr)
        *blockBits = Params(params)->blockBits;
    return WRX57_OK;
}

CryptoStatus husw_AESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    return hu_SymParamsDestroy(params, WRX57_TAG_AES_PARAMS, sizeof(AesParamsObject), ctx);
}

CryptoStatus husw_AESKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
                            CryptoGlobalContext* ctx)
{
    if (keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    return MakeKey(WRX57_TAG_AES_KEY_BOTH, params, keyBits, keyBytes, out, ctx);
}

CryptoStatus husw_AESKeyGen(CryptoParams params, uint32_t keyBits, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return MakeKey(WRX57_TAG_AES_KEY_BOTH, params, keyBits, nullptr, out, ctx);
}

CryptoStatus husw_AESEncryptKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                   CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    return MakeKey(WRX57_TAG_AES_KEY_ENCRYPT, params, keyBits, keyBytes, out, ctx);
}

CryptoStatus husw_AESEncryptKeyGen(CryptoParams params, uint32_t keyBits, CryptoKey* out,
                                   CryptoGlobalContext* ctx)
{
    return MakeKey(WRX57_TAG_AES_KEY_ENCRYPT, params, keyBits, nullptr, out, ctx);
}

CryptoStatus husw_AESDecryptKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                   CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    return MakeKey(WRX57_TAG_AES_KEY_DECRYPT, params, keyBits, keyBytes, out, ctx);
}

CryptoStatus husw_AESKeyGet(CryptoParams, CryptoKey key, uint32_t* keyBits, uint8_t* keyBytes,
                            CryptoGlobalContext* ctx)
{
    const CryptoStatus status = hu_SymKeyGetCheck(key, keyBits, kFirstKeyTag, kLastKeyTag);
    if (status != WRX57_OK)
        return status;
    const AesKeyObject* k = Key(key);
    return hu_SymKeyCopyOut(k->bits, k->buffer, k->bytes, keyBits, keyBytes, ctx);
}

CryptoStatus husw_AESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = hu_SymKeyDestroyCheck(params, key, WRX57_TAG_AES_PARAMS, kFirstKeyTag, kLastKeyTag);
    if (status != WRX57_OK)
        return status;
    FreeKey(Key(*key), ctx);
    *key = nullptr;
    return WRX57_OK;
}

CryptoStatus husw_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                           CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    return husw_AESBeginV2(params, key, 0, ivLen, iv, out, ctx);
}

CryptoStatus husw_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                             const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    CryptoStatus status = hu_SymBeginCheck(params, key, out, WRX57_TAG_AES_PARAMS);
    if (status != WRX57_OK)
        return status;
    if (ModeNumber(mode) == 0) {
        mode = Params(params)->mode;
        if (ModeNumber(mode) == 0)
            return WRX57_E_NO_MODE;
    }
    if (!ModeAllowed(mode))
        return WRX57_E_MODE;
    if (!IsKeyTag(hu_KeyTag(key)))
        return WRX57_E_KEY_KIND;
    if (ModeNumber(mode) != SYM_MODE_ECB) {
        status = hu_SymIvCheck(ivLen, iv, 16);
        if (status != WRX57_OK)
            return status;
    }
    AesContextObject* c = ihusw_New<AesContextObject>(WRX57_TAG_AES_CTX, ctx);
    if (c == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    c->params = Params(params);
    c->key = Key(key);
    c->mode = mode;
    const uint32_t number = ModeNumber(mode);
    hu_SymModeStart(&c->state, number, 16, number == SYM_MODE_CTR ? CounterWidth(mode) : 0,
                    number == SYM_MODE_ECB ? nullptr : iv);
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus husw_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext*)
{
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (length == 0)
        return WRX57_OK;
    CryptoStatus status = hu_SymDataCheck(length, in, out);
    if (status != WRX57_OK)
        return status;
    AesContextObject* c = Context(algCtx);
    status = CheckStream(c, length, WRX57_TAG_AES_KEY_ENCRYPT, WRX57_TAG_AES_KEY_BOTH);
    if (status != WRX57_OK)
        return status;
    const SymBlockCipher cipher = CipherOf(c->key);
    hu_SymModeEncrypt(&c->state, &cipher, length, in, out);
    return WRX57_OK;
}

CryptoStatus husw_AESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext*)
{
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    CryptoStatus status = hu_SymDataCheck(length, in, out);
    if (status != WRX57_OK)
        return status;
    AesContextObject* c = Context(algCtx);
    status = CheckStream(c, length, WRX57_TAG_AES_KEY_DECRYPT, WRX57_TAG_AES_KEY_BOTH);
    if (status != WRX57_OK || length == 0)
        return status;
    const SymBlockCipher cipher = CipherOf(c->key);
    hu_SymModeDecrypt(&c->state, &cipher, length, in, out);
    return WRX57_OK;
}

CryptoStatus husw_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx)
{
    return hu_SymContextDestroy(algCtx, WRX57_TAG_AES_CTX, sizeof(AesContextObject), ctx);
}

CryptoStatus husw_AESEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return hu_UtilBlockMsg(husw_AESBegin, husw_AESEncrypt, husw_AESEnd, params, key, ivLen, iv, length, in, out,
                           ctx);
}

CryptoStatus husw_AESDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return hu_UtilBlockMsg(husw_AESBegin, husw_AESDecrypt, husw_AESEnd, params, key, ivLen, iv, length, in, out,
                           ctx);
}
