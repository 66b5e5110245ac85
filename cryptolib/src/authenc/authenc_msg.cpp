// One-shot authenticated encryption and decryption over any kind's entry
// points.
#include <wrx57/wrx57_status.h>

#include "authenc/authenc.h"
#include "common/husw_mem.h"

CryptoStatus hu_UtilAuthEncEncryptMsg(AuthEncBeginFn begin, AuthEncAuthenticateFn authenticate,
                                      AuthEncUpdateFn encrypt, AuthEncEncryptEndFn end, CryptoParams params,
                                      CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,
                                      const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
                                      uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx)
{
    CryptoAlgContext ac = nullptr;
    CryptoStatus status = begin(params, key, nonceLen, nonce, adLen, length, tagLen, &ac, ctx);
    if (status != WRX57_OK)
        return status;
    status = authenticate(ac, adLen, ad, ctx);
    if (status == WRX57_OK)
        status = encrypt(ac, length, input, output, ctx);
    if (status == WRX57_OK)
        return end(&ac, tagLen, tag, ctx);
    // Ending without a tag only releases the context.
    end(&ac, tagLen, nullptr, ctx);
    return status;
}

CryptoStatus hu_UtilAuthEncDecryptMsg(AuthEncBeginFn begin, AuthEncAuthenticateFn authenticate,
                                      AuthEncUpdateFn decrypt, AuthEncDecryptEndFn end, CryptoParams params,
                                      CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,
                                      const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
                                      uint32_t tagLen, const uint8_t* tag, CryptoGlobalContext* ctx)
{
    if (output == nullptr && length != 0)
        return WRX57_E_NULL_OUTPUT;
    uint8_t* plain = nullptr;
    if (length != 0) {
        plain = static_cast<uint8_t*>(husw_malloc(length, ctx));
        if (plain == nullptr)
            return WRX57_E_OUT_OF_MEMORY;
        husw_memset(plain, 0, length, ctx);
    }
    CryptoAlgContext ac = nullptr;
    CryptoStatus status = begin(params, key, nonceLen, nonce, adLen, length, tagLen, &ac, ctx);
    if (status == WRX57_OK) {
        status = authenticate(ac, adLen, ad, ctx);
        if (status == WRX57_OK)
            status = decrypt(ac, length, input, plain, ctx);
        if (status == WRX57_OK) {
            status = end(&ac, tagLen, tag, ctx);
        } else {
            end(&ac, tagLen, nullptr, ctx);
        }
        if (status == WRX57_OK && length != 0)
            husw_memcpy(output, plain, length, ctx);
    }
    if (plain != nullptr) {
        husw_memset(plain, 0, length, ctx);
        husw_free(plain, ctx);
    }
    return status;
}
