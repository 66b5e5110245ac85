// The HMAC exports: each checks the context and the module state, then runs
// its husw_ provider.
#include <wrx57/wrx57_hmac.h>

#include "common/module.h"
#include "hmac/hmac.h"

#define WRX57_HMAC_EXPORTS(H)                                                                                      \
    WRX57_EXPORT(HMAC##H##Begin,                                                                                   \
                 (uint32_t keyLen, const uint8_t* key, uint32_t reserved, CryptoAlgContext* out,                   \
                  CryptoGlobalContext* ctx),                                                                       \
                 (keyLen, key, reserved, out, ctx))                                                                \
    WRX57_EXPORT(HMAC##H##Hash, (CryptoAlgContext hc, uint32_t length, const uint8_t* data, CryptoGlobalContext* ctx), \
                 (hc, length, data, ctx))                                                                          \
    WRX57_EXPORT(HMAC##H##End, (CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx),    \
                 (hc, tagLen, tag, ctx))                                                                           \
    WRX57_EXPORT(HMAC##H##Msg,                                                                                     \
                 (uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length, const uint8_t* data,    \
                  uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx),                                        \
                 (keyLen, key, reserved, length, data, tagLen, tag, ctx))                                          \
    WRX57_EXPORT(HMAC##H##KeySet, (uint32_t keyLen, const uint8_t* key, CryptoKey* out, CryptoGlobalContext* ctx), \
                 (keyLen, key, out, ctx))                                                                          \
    WRX57_EXPORT(HMAC##H##KeyGen, (CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx), (rng, out, ctx))      \
    WRX57_EXPORT(HMAC##H##KeyGet,                                                                                  \
                 (CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx), \
                 (key, hashId, keyLen, keyBytes, ctx))                                                             \
    WRX57_EXPORT(HMAC##H##KeyDestroy, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))                      \
    WRX57_EXPORT(HMAC##H##BeginV2, (CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx),               \
                 (key, out, ctx))                                                                                  \
    WRX57_EXPORT(HMAC##H##UpdateV2,                                                                                \
                 (CryptoAlgContext hc, uint32_t length, const uint8_t* data, CryptoGlobalContext* ctx),            \
                 (hc, length, data, ctx))                                                                          \
    WRX57_EXPORT(HMAC##H##EndV2, (CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext* ctx), \
                 (hc, tagLen, tag, ctx))                                                                           \
    WRX57_EXPORT(HMAC##H##MsgV2,                                                                                   \
                 (CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen, uint8_t* tag,             \
                  CryptoGlobalContext* ctx),                                                                       \
                 (key, length, data, tagLen, tag, ctx))

WRX57_HMAC_EXPORTS(MD5)
WRX57_HMAC_EXPORTS(SHA1)
WRX57_HMAC_EXPORTS(SHA224)
WRX57_HMAC_EXPORTS(SHA256)
WRX57_HMAC_EXPORTS(SHA384)
WRX57_HMAC_EXPORTS(SHA512)
