// The CCM and CCM* providers: the shared engine under each variant's tags.
#include "ccm/ccm.h"
#include "sym/sym.h"

#define IHUSW_DEFINE_CCM(NAME, VARIANT)                                                                      \
    CryptoStatus husw_AuthEnc##NAME##KeySet(CryptoParams, CryptoKey cipherKey, CryptoKey* out,              \
                                            CryptoGlobalContext* ctx)                                       \
    {                                                                                                        \
        return ihusw_CcmKeySet(VARIANT, cipherKey, out, ctx);                                                \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx)                   \
    {                                                                                                        \
        return ihusw_CcmKeyDestroy(VARIANT, key, ctx);                                                       \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##Begin(CryptoParams params, CryptoKey key, uint32_t nonceLen,           \
                                           const uint8_t* nonce, uint32_t adLen, uint32_t payloadLen,       \
                                           uint32_t tagLen, CryptoAlgContext* out, CryptoGlobalContext* ctx) \
    {                                                                                                        \
        return ihusw_CcmBegin(VARIANT, params, key, nonceLen, nonce, adLen, payloadLen, tagLen, out, ctx);   \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##Authenticate(CryptoAlgContext ac, uint32_t length, const uint8_t* data, \
                                                  CryptoGlobalContext* ctx)                                 \
    {                                                                                                        \
        return ihusw_CcmAuthenticate(VARIANT, ac, length, data, ctx);                                        \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,    \
                                             uint8_t* output, CryptoGlobalContext* ctx)                     \
    {                                                                                                        \
        return ihusw_CcmEncrypt(VARIANT, ac, length, input, output, ctx);                                    \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,    \
                                             uint8_t* output, CryptoGlobalContext* ctx)                     \
    {                                                                                                        \
        return ihusw_CcmDecrypt(VARIANT, ac, length, input, output, ctx);                                    \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##EncryptEnd(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,        \
                                                CryptoGlobalContext* ctx)                                   \
    {                                                                                                        \
        return ihusw_CcmEncryptEnd(VARIANT, ac, tagLen, tag, ctx);                                           \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##DecryptEnd(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,  \
                                                CryptoGlobalContext* ctx)                                   \
    {                                                                                                        \
        return ihusw_CcmDecryptEnd(VARIANT, ac, tagLen, tag, ctx);                                           \
    }                                                                                                        \
    const AuthEncEntryPoints ihusw_##NAME##EntryPoints = {                                                   \
        husw_AuthEnc##NAME##Begin,   husw_AuthEnc##NAME##Authenticate, husw_AuthEnc##NAME##Encrypt,          \
        husw_AuthEnc##NAME##Decrypt, husw_AuthEnc##NAME##EncryptEnd,   husw_AuthEnc##NAME##DecryptEnd,       \
    };                                                                                                       \
    CryptoStatus husw_AuthEnc##NAME##EncryptMsg(                                                            \
        CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,        \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,         \
        uint8_t* tag, uint32_t, CryptoGlobalContext* ctx)                                                   \
    {                                                                                                        \
        return hu_UtilAuthEncEncryptMsg(ihusw_##NAME##EntryPoints, params, key, nonceLen, nonce, adLen, ad,   \
                                        length, input, output, tagLen, tag, ctx);                           \
    }                                                                                                        \
    CryptoStatus husw_AuthEnc##NAME##DecryptMsg(                                                            \
        CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,        \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,         \
        const uint8_t* tag, uint32_t, CryptoGlobalContext* ctx)                                             \
    {                                                                                                        \
        return hu_UtilAuthEncDecryptMsg(ihusw_##NAME##EntryPoints, params, key, nonceLen, nonce, adLen, ad,   \
                                        length, input, output, tagLen, tag, ctx);                           \
    }

IHUSW_DEFINE_CCM(Ccm, ihusw_CcmPlain)
IHUSW_DEFINE_CCM(CcmStar, ihusw_CcmStar)
