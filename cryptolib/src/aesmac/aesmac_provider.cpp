// The AES-CMAC and AES-XCBC-MAC providers: the MAC utilities with the AES
// providers and each family's constants.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "aes/aes.h"
#include "aesmac/aesmac.h"

namespace {

const uint32_t kKeyMode = 1;  // ECB

const AesMacEntryPoints kAes = {
    husw_AESParamsCreate, husw_AESParamsDestroy, husw_AESKeySet, husw_AESKeyGen, husw_AESKeyGet,
    husw_AESKeyDestroy,   husw_AESBegin,         husw_AESEncrypt, husw_AESEnd,
};

struct Family {
    uint32_t keyTag;
    CryptoStatus (*begin)(const AesMacEntryPoints&, CryptoKey, CryptoAlgContext*, CryptoGlobalContext*);
    CryptoStatus (*update)(const AesMacEntryPoints&, CryptoAlgContext, uint32_t, const uint8_t*, CryptoGlobalContext*);
    CryptoStatus (*end)(const AesMacEntryPoints&, CryptoAlgContext*, uint32_t*, uint8_t*, CryptoGlobalContext*);
};

const Family kCmac = {WRX57_TAG_CMAC_KEY, hu_UtilAESCMACBegin, hu_UtilAESCMACUpdate, hu_UtilAESCMACEnd};
const Family kXcbc = {WRX57_TAG_XCBC_KEY, hu_UtilAESXCBCMACBegin, hu_UtilAESXCBCMACUpdate, hu_UtilAESXCBCMACEnd};

// BeginV2, UpdateV2, EndV2 with the caller's tag, and a last EndV2 without
// output whenever the context is still there.
CryptoStatus Msg(const Family& f, CryptoKey key, const uint8_t* data, uint32_t length, uint32_t* tagLen, uint8_t* tag,
                 CryptoGlobalContext* ctx)
{
    CryptoAlgContext ac = nullptr;
    CryptoStatus status = f.begin(kAes, key, &ac, ctx);
    if (status != WRX57_OK)
        return status;
    status = f.update(kAes, ac, length, data, ctx);
    if (status == WRX57_OK)
        status = f.end(kAes, &ac, tagLen, tag, ctx);
    if (ac != nullptr)
        f.end(kAes, &ac, nullptr, nullptr, ctx);
    return status;
}

CryptoStatus CmacKeyGen(uint32_t algorithm, uint32_t bits, CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return hu_UtilAESMACKeyGen(WRX57_TAG_CMAC_KEY, kAes, algorithm, kKeyMode, bits, rng, out, ctx);
}

}  // namespace

CryptoStatus husw_AESCMACKeySet(uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext* ctx)
{
    uint32_t algorithm;
    switch (keyLen) {
    case 16:
        algorithm = SYM_MAC_ALG_CMAC128;
        break;
    case 24:
        algorithm = SYM_MAC_ALG_CMAC192;
        break;
    case 32:
        algorithm = SYM_MAC_ALG_CMAC256;
        break;
    default:
        if (out != nullptr)
            *out = nullptr;
        return WRX57_E_KEY_LENGTH;
    }
    return hu_UtilAESMACKeySet(WRX57_TAG_CMAC_KEY, kAes, algorithm, kKeyMode, keyLen, keyBytes, out, ctx);
}

// RFC 3566 defines the MAC for 128-bit keys only.
CryptoStatus husw_AESXCBCMACKeySet(uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                                   CryptoGlobalContext* ctx)
{
    if (keyLen != 16) {
        if (out != nullptr)
            *out = nullptr;
        return WRX57_E_KEY_LENGTH;
    }
    return hu_UtilAESMACKeySet(WRX57_TAG_XCBC_KEY, kAes, SYM_MAC_ALG_XCBC, kKeyMode, keyLen, keyBytes, out, ctx);
}

CryptoStatus husw_AES128CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return CmacKeyGen(SYM_MAC_ALG_CMAC128, 128, rng, out, ctx);
}

CryptoStatus husw_AES192CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return CmacKeyGen(SYM_MAC_ALG_CMAC192, 192, rng, out, ctx);
}

CryptoStatus husw_AES256CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return CmacKeyGen(SYM_MAC_ALG_CMAC256, 256, rng, out, ctx);
}

CryptoStatus husw_AESXCBCMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx)
{
    return hu_UtilAESMACKeyGen(WRX57_TAG_XCBC_KEY, kAes, SYM_MAC_ALG_XCBC, kKeyMode, 128, rng, out, ctx);
}

#define IHUSW_DEFINE_AESMAC(NAME, FAMILY)                                                                    \
    CryptoStatus husw_##NAME##KeyGet(CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t* keyBytes, \
                                     CryptoGlobalContext* ctx)                                              \
    {                                                                                                        \
        return hu_UtilAESMACKeyGet(FAMILY.keyTag, kAes, key, algorithm, keyLen, keyBytes, ctx);              \
    }                                                                                                        \
    CryptoStatus husw_##NAME##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx)                          \
    {                                                                                                        \
        return hu_UtilAESMACKeyDestroy(FAMILY.keyTag, kAes, key, ctx);                                       \
    }                                                                                                        \
    CryptoStatus husw_##NAME##BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx)       \
    {                                                                                                        \
        return FAMILY.begin(kAes, key, out, ctx);                                                            \
    }                                                                                                        \
    CryptoStatus husw_##NAME##UpdateV2(CryptoAlgContext ac, const uint8_t* data, uint32_t length,           \
                                       CryptoGlobalContext* ctx)                                            \
    {                                                                                                        \
        return FAMILY.update(kAes, ac, length, data, ctx);                                                   \
    }                                                                                                        \
    CryptoStatus husw_##NAME##EndV2(CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,                   \
                                    CryptoGlobalContext* ctx)                                               \
    {                                                                                                        \
        return FAMILY.end(kAes, ac, tagLen, tag, ctx);                                                       \
    }                                                                                                        \
    CryptoStatus husw_##NAME##MsgV2(CryptoKey key, const uint8_t* data, uint32_t length, uint32_t* tagLen,  \
                                    uint8_t* tag, CryptoGlobalContext* ctx)                                 \
    {                                                                                                        \
        return Msg(FAMILY, key, data, length, tagLen, tag, ctx);                                             \
    }

IHUSW_DEFINE_AESMAC(AESCMAC, kCmac)
IHUSW_DEFINE_AESMAC(AESXCBCMAC, kXcbc)
