// The hash providers (husw_<Algo><Operation>, behind the wrx57_ exports) and
// the HashDescriptor through which HMAC, the key-derivation functions and the
// public-key schemes call one hash without knowing which.
#ifndef WRX57_HASH_HASH_H
#define WRX57_HASH_HASH_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

typedef CryptoStatus (*HashBeginFn)(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*HashHashFn)(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
typedef CryptoStatus (*HashEndFn)(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
typedef CryptoStatus (*HashCtxResetFn)(CryptoAlgContext hc, CryptoGlobalContext* ctx);
typedef CryptoStatus (*HashDigestGetFn)(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
typedef CryptoStatus (*HashCtxDuplicateFn)(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
typedef CryptoStatus (*HashMsgFn)(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

struct HashDescriptor {
    uint32_t digestLen;
    HashBeginFn Begin;
    HashHashFn Hash;
    HashEndFn End;
    HashCtxResetFn CtxReset;
    HashDigestGetFn DigestGet;
    HashCtxDuplicateFn CtxDuplicate;
    HashMsgFn Msg;
    // The block the hash consumes, in bytes (HMAC pads its key to it).
    uint32_t blockLen;
};

// Begin, Hash, End and a last End without output that makes sure the
// context is gone; the first failure is the result.
CryptoStatus hu_UtilDigestMsg(HashBeginFn begin, HashHashFn hash, HashEndFn end, uint32_t digestLen,
                              uint32_t reserved, uint32_t length, const uint8_t* data, uint8_t* digest,
                              CryptoGlobalContext* ctx);

#define IHUSW_DECLARE_HASH(NAME)                                                                   \
    CryptoStatus husw_##NAME##Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,  \
                                    CryptoGlobalContext* ctx);                                     \
    CryptoStatus husw_##NAME##Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,      \
                                   CryptoGlobalContext* ctx);                                      \
    CryptoStatus husw_##NAME##End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx); \
    CryptoStatus husw_##NAME##DigestGet(CryptoAlgContext hc, uint8_t* digest,                      \
                                        CryptoGlobalContext* ctx);                                 \
    CryptoStatus husw_##NAME##CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);             \
    CryptoStatus husw_##NAME##CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,             \
                                           CryptoGlobalContext* ctx);                              \
    CryptoStatus husw_##NAME##Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,          \
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx); \
    extern const HashDescriptor ihusw_##NAME##Descriptor;

IHUSW_DECLARE_HASH(MD2)
IHUSW_DECLARE_HASH(MD4)
IHUSW_DECLARE_HASH(MD5)
IHUSW_DECLARE_HASH(SHA1)
IHUSW_DECLARE_HASH(SHA224)
IHUSW_DECLARE_HASH(SHA256)
IHUSW_DECLARE_HASH(SHA384)
IHUSW_DECLARE_HASH(SHA512)

#undef IHUSW_DECLARE_HASH

#endif
