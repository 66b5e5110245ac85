// Authenticated encryption shared by CCM, CCM* and GCM: the key dispatcher
// over the context's slots and the one-shot message routines.
#include "sym/sym.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"

namespace {

const CryptoAuthEncSlots* SlotsOfKind(uint32_t kind, const CryptoGlobalContext* ctx)
{
    switch (kind) {
    case SYM_AUTHENC_CCM:
        return &ctx->providers.ccm;
    case SYM_AUTHENC_CCMSTAR:
        return &ctx->providers.ccmStar;
    case SYM_AUTHENC_GCM:
        return &ctx->providers.gcm;
    default:
        return nullptr;
    }
}

}  // namespace

CryptoStatus hu_AuthEncKeySet(CryptoParams params, CryptoKey cipherKey, uint32_t kind, CryptoKey* out,
                              CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (cipherKey == nullptr)
        return WRX57_E_NULL_KEY;
    const CryptoAuthEncSlots* slots = SlotsOfKind(kind, ctx);
    if (slots == nullptr)
        return WRX57_E_MODE;
    if (slots->KeySet == nullptr)
        return WRX57_E_AUTHENC_SLOT_EMPTY;
    return reinterpret_cast<AuthEncKeySetFn>(slots->KeySet)(params, cipherKey, out, ctx);
}

CryptoStatus hu_AuthEncKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (key == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (*key == nullptr)
        return WRX57_E_NULL_KEY;
    const uint32_t tag = hu_KeyTag(*key);
    // Authenticated-encryption keys carry 0x600n tags; anything else is
    // not theirs to destroy.
    if ((tag & ~WRX57_TAG_AUTHENC_KIND_MASK) != 0x6000u)
        return WRX57_E_KEY_KIND;
    const CryptoAuthEncSlots* slots = SlotsOfKind((tag & WRX57_TAG_AUTHENC_KIND_MASK) + 1, ctx);
    if (slots == nullptr)
        return WRX57_E_MODE;
    if (slots->KeyDestroy == nullptr)
        return WRX57_E_AUTHENC_SLOT_EMPTY;
    return reinterpret_cast<AuthEncKeyDestroyFn>(slots->KeyDestroy)(key, ctx);
}

CryptoStatus hu_UtilAuthEncEncryptMsg(const AuthEncEntryPoints& ae, CryptoParams params, CryptoKey key,
                                      uint32_t nonceLen, const uint8_t* nonce, uint32_t aadLen, const uint8_t* aad,
                                      uint32_t dataLen, const uint8_t* in, uint8_t* out, uint32_t tagLen,
                                      uint8_t* tag, CryptoGlobalContext* ctx)
{
    CryptoAlgContext c = nullptr;
    CryptoStatus status = ae.Begin(params, key, nonceLen, nonce, aadLen, dataLen, tagLen, &c, ctx);
    if (status != WRX57_OK)
        return status;
    if (aadLen != 0)
        status = ae.Authenticate(c, aadLen, aad, ctx);
    if (status == WRX57_OK && dataLen != 0)
        status = ae.Encrypt(c, dataLen, in, out, ctx);
    if (status == WRX57_OK)
        return ae.EncryptEnd(&c, tagLen, tag, ctx);
    ae.EncryptEnd(&c, tagLen, nullptr, ctx);
    return status;
}

CryptoStatus hu_UtilAuthEncDecryptMsg(const AuthEncEntryPoints& ae, CryptoParams params, CryptoKey key,
                                      uint32_t nonceLen, const uint8_t* nonce, uint32_t aadLen, const uint8_t* aad,
                                      uint32_t dataLen, const uint8_t* in, uint8_t* out, uint32_t tagLen,
                                      const uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (out == nullptr && dataLen != 0)
        return WRX57_E_NULL_OUTPUT;
    // The plaintext stays here until the tag has been checked.
    uint8_t* work = nullptr;
    if (dataLen != 0) {
        work = static_cast<uint8_t*>(husw_malloc(dataLen, ctx));
        if (work == nullptr)
            return WRX57_E_OUT_OF_MEMORY;
        husw_memset(work, 0, dataLen, ctx);
    }
    CryptoAlgContext c = nullptr;
    CryptoStatus status = ae.Begin(params, key, nonceLen, nonce, aadLen, dataLen, tagLen, &c, ctx);
    if (status == WRX57_OK) {
        if (aadLen != 0)
            status = ae.Authenticate(c, aadLen, aad, ctx);
        if (status == WRX57_OK && dataLen != 0)
            status = ae.Decrypt(c, dataLen, in, work, ctx);
        if (status == WRX57_OK)
            status = ae.DecryptEnd(&c, tagLen, tag, ctx);
        else
            ae.DecryptEnd(&c, tagLen, nullptr, ctx);
    }
    if (status == WRX57_OK && dataLen != 0)
        husw_memcpy(out, work, dataLen, ctx);
    if (work != nullptr) {
        husw_memset(work, 0, dataLen, ctx);
        husw_free(work, ctx);
    }
    return status;
}

CryptoStatus hu_AuthEncTagCheck(bool decrypt, uint32_t tagLen, uint32_t streamTagLen, const uint8_t* tag)
{
    if (tagLen != streamTagLen)
        return decrypt ? WRX57_E_LENGTH : WRX57_E_BUFFER_TOO_SMALL;
    if (tag == nullptr && tagLen != 0)
        return decrypt ? WRX57_E_NULL_INPUT : WRX57_E_NULL_OUTPUT;
    return WRX57_OK;
}
