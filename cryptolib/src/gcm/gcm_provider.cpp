// The GCM providers of both flavours: each hands the GCM engine its own
// multiplication, and refuses a key or context of the other flavour.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "gcm/gcm.h"
#include "sym/sym.h"

namespace {

// H = E(K, 0^128) through the dispatcher in ECB.
CryptoStatus KeySet(uint32_t flavour, CryptoParams params, CryptoKey cipherKey, CryptoKey* out,
                    CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (cipherKey == nullptr)
        return WRX57_E_NULL_KEY;
    uint8_t h[16] = {0};
    CryptoAlgContext ecb = nullptr;
    CryptoStatus status = hu_SymCipherBeginV2(params, cipherKey, 1, 0, nullptr, &ecb, ctx);
    if (status != WRX57_OK)
        return status;
    status = hu_SymCipherEncrypt(ecb, 16, h, h, ctx);
    hu_SymCipherEnd(&ecb, ctx);
    if (status == WRX57_OK)
        status = ihusw_GcmKeyFromH(cipherKey, h, flavour, out, ctx);
    husw_memset(h, 0, sizeof h, ctx);
    return status;
}

// A key of the other flavour: 0xE10E (the plain key is 8 KB shorter than
// the tables the 8k multiplication reads).
CryptoStatus CheckKeyFlavour(CryptoKey key, uint32_t flavour)
{
    if (key != nullptr && hu_KeyTag(key) == WRX57_TAG_GCM_KEY &&
        reinterpret_cast<const ihusw_GcmKey*>(key)->flavour != flavour)
        return WRX57_E_KEY_KIND;
    return WRX57_OK;
}

CryptoStatus CheckContextFlavour(CryptoAlgContext ac, uint32_t flavour)
{
    if (ac != nullptr && hu_ContextTag(ac) == WRX57_TAG_GCM_CTX)
        return CheckKeyFlavour(reinterpret_cast<const GcmContextObject*>(ac)->key, flavour);
    return WRX57_OK;
}

CryptoStatus CheckEndFlavour(CryptoAlgContext* ac, uint32_t flavour)
{
    return ac != nullptr ? CheckContextFlavour(*ac, flavour) : WRX57_OK;
}

}  // namespace

#define IHUSW_DEFINE_GCM(SUFFIX, FLAVOUR, MULTIPLY)                                                          \
    CryptoStatus husw_AuthEncGcmKeySet##SUFFIX(CryptoParams params, CryptoKey cipherKey, CryptoKey* out,     \
                                               CryptoGlobalContext* ctx)                                    \
    {                                                                                                        \
        return KeySet(FLAVOUR, params, cipherKey, out, ctx);                                                 \
    }                                                                                                        \
    /* Either flavour's key: the one KeyDestroy slot serves both. */                                         \
    CryptoStatus husw_AuthEncGcmKeyDestroy##SUFFIX(CryptoKey* key, CryptoGlobalContext* ctx)                 \
    {                                                                                                        \
        return ihusw_GcmKeyDestroy(key, ctx);                                                                \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmBegin##SUFFIX(CryptoParams params, CryptoKey key, uint32_t ivLen,            \
                                              const uint8_t* iv, uint32_t adLen, uint32_t dataLen,           \
                                              uint32_t tagLen, CryptoAlgContext* out,                        \
                                              CryptoGlobalContext* ctx)                                      \
    {                                                                                                        \
        if (out != nullptr)                                                                                  \
            *out = nullptr;                                                                                  \
        const CryptoStatus status = CheckKeyFlavour(key, FLAVOUR);                                           \
        if (status != WRX57_OK)                                                                              \
            return status;                                                                                   \
        return hu_UtilAuthEncGcmBegin(MULTIPLY, params, key, ivLen, iv, adLen, dataLen, tagLen, out, ctx);   \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmAuthenticate##SUFFIX(CryptoAlgContext ac, uint32_t length,                   \
                                                     const uint8_t* data, CryptoGlobalContext* ctx)          \
    {                                                                                                        \
        const CryptoStatus status = CheckContextFlavour(ac, FLAVOUR);                                        \
        if (status != WRX57_OK)                                                                              \
            return status;                                                                                   \
        return hu_UtilAuthEncGcmAuthenticate(MULTIPLY, ac, length, data, ctx);                               \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmEncrypt##SUFFIX(CryptoAlgContext ac, uint32_t length, const uint8_t* input,   \
                                                uint8_t* output, CryptoGlobalContext* ctx)                   \
    {                                                                                                        \
        const CryptoStatus status = CheckContextFlavour(ac, FLAVOUR);                                        \
        if (status != WRX57_OK)                                                                              \
            return status;                                                                                   \
        return hu_UtilAuthEncGcmEncrypt(MULTIPLY, ac, length, input, output, ctx);                           \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmDecrypt##SUFFIX(CryptoAlgContext ac, uint32_t length, const uint8_t* input,   \
                                                uint8_t* output, CryptoGlobalContext* ctx)                   \
    {                                                                                                        \
        const CryptoStatus status = CheckContextFlavour(ac, FLAVOUR);                                        \
        if (status != WRX57_OK)                                                                              \
            return status;                                                                                   \
        return hu_UtilAuthEncGcmDecrypt(MULTIPLY, ac, length, input, output, ctx);                           \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmEncryptEnd##SUFFIX(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,      \
                                                   CryptoGlobalContext* ctx)                                 \
    {                                                                                                        \
        const CryptoStatus status = CheckEndFlavour(ac, FLAVOUR);                                            \
        if (status != WRX57_OK)                                                                              \
            return status;                                                                                   \
        return hu_UtilAuthEncGcmEncryptEnd(MULTIPLY, ac, tagLen, tag, ctx);                                  \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmDecryptEnd##SUFFIX(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag, \
                                                   CryptoGlobalContext* ctx)                                 \
    {                                                                                                        \
        const CryptoStatus status = CheckEndFlavour(ac, FLAVOUR);                                            \
        if (status != WRX57_OK)                                                                              \
            return status;                                                                                   \
        return hu_UtilAuthEncGcmDecryptEnd(MULTIPLY, ac, tagLen, tag, ctx);                                  \
    }                                                                                                        \
    const AuthEncEntryPoints kEntryPoints##SUFFIX = {                                                        \
        husw_AuthEncGcmBegin##SUFFIX,   husw_AuthEncGcmAuthenticate##SUFFIX, husw_AuthEncGcmEncrypt##SUFFIX,  \
        husw_AuthEncGcmDecrypt##SUFFIX, husw_AuthEncGcmEncryptEnd##SUFFIX,   husw_AuthEncGcmDecryptEnd##SUFFIX, \
    };                                                                                                       \
    CryptoStatus husw_AuthEncGcmEncryptMsg##SUFFIX(                                                          \
        CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t adLen,               \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,          \
        uint8_t* tag, uint32_t, CryptoGlobalContext* ctx)                                                    \
    {                                                                                                        \
        return hu_UtilAuthEncEncryptMsg(kEntryPoints##SUFFIX, params, key, ivLen, iv, adLen, ad, length,     \
                                        input, output, tagLen, tag, ctx);                                   \
    }                                                                                                        \
    CryptoStatus husw_AuthEncGcmDecryptMsg##SUFFIX(                                                          \
        CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t adLen,               \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,          \
        const uint8_t* tag, uint32_t, CryptoGlobalContext* ctx)                                              \
    {                                                                                                        \
        return hu_UtilAuthEncDecryptMsg(kEntryPoints##SUFFIX, params, key, ivLen, iv, adLen, ad, length,     \
                                        input, output, tagLen, tag, ctx);                                   \
    }

IHUSW_DEFINE_GCM(, GCM_FLAVOUR_PLAIN, husw_GcmMultReduce)
IHUSW_DEFINE_GCM(8k, GCM_FLAVOUR_8K, husw_GcmMultReduce8k)
