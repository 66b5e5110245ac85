// The hash exports: each checks the context and the module state, then runs
// its husw_ provider.
#include <wrx57/wrx57_hash.h>

#include "common/module.h"
#include "hash/hash.h"

#define WRX57_HASH_EXPORTS(NAME)                                                                   \
    WRX57_EXPORT(NAME##Begin,                                                                      \
                 (uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out, CryptoGlobalContext* ctx), \
                 (digestLen, reserved, out, ctx))                                                  \
    WRX57_EXPORT(NAME##Hash,                                                                       \
                 (CryptoAlgContext hc, uint32_t length, const uint8_t* data, CryptoGlobalContext* ctx), \
                 (hc, length, data, ctx))                                                          \
    WRX57_EXPORT(NAME##End, (CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx),     \
                 (hc, digest, ctx))                                                                \
    WRX57_EXPORT(NAME##DigestGet, (CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx), \
                 (hc, digest, ctx))                                                                \
    WRX57_EXPORT(NAME##CtxReset, (CryptoAlgContext hc, CryptoGlobalContext* ctx), (hc, ctx))       \
    WRX57_EXPORT(NAME##CtxDuplicate, (CryptoAlgContext hc, CryptoAlgContext* out, CryptoGlobalContext* ctx), \
                 (hc, out, ctx))                                                                   \
    WRX57_EXPORT(NAME##Msg,                                                                        \
                 (uint32_t digestLen, uint32_t reserved, uint32_t length, const uint8_t* data,     \
                  uint8_t* digest, CryptoGlobalContext* ctx),                                      \
                 (digestLen, reserved, length, data, digest, ctx))

WRX57_HASH_EXPORTS(MD2)
WRX57_HASH_EXPORTS(MD4)
WRX57_HASH_EXPORTS(MD5)
WRX57_HASH_EXPORTS(SHA1)
WRX57_HASH_EXPORTS(SHA224)
WRX57_HASH_EXPORTS(SHA256)
WRX57_HASH_EXPORTS(SHA384)
WRX57_HASH_EXPORTS(SHA512)
