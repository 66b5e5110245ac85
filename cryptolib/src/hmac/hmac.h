// HMAC (RFC 2104) over MD5, SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512:
// the first form (key bytes at Begin), the engine behind the key-object form
// (hu_UtilHMAC*), and the husw_ providers of both.
//
// Other code computes an HMAC through the first-form providers
// (husw_HMACSHA1Begin, ...Hash, ...TagGet, ...End, ...CtxReset, ...Msg) or,
// without naming the hash, through an HmacAlgo record (ihusw_HMACSHA256Algo,
// ...) whose entry points are those providers.
#ifndef WRX57_HMAC_HMAC_H
#define WRX57_HMAC_HMAC_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "hash/hash.h"

#define HMAC_MAX_BLOCK 128u
#define HMAC_MAX_DIGEST 64u

typedef CryptoStatus (*HmacBeginFn)(uint32_t keyLen, const uint8_t* key, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*HmacHashFn)(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
typedef CryptoStatus (*HmacEndFn)(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
typedef CryptoStatus (*HmacTagGetFn)(CryptoAlgContext hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
typedef CryptoStatus (*HmacCtxResetFn)(CryptoAlgContext hc, uint32_t keyLen, const uint8_t* key,
                                       CryptoGlobalContext* ctx);
typedef CryptoStatus (*HmacMsgFn)(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);

// One HMAC: its hash, the numbers and tags of both forms, and the
// first-form entry points.
struct HmacAlgo {
    const HashDescriptor* hash;
    uint32_t hashId;    // 3 MD5, 4 SHA-1, 5 SHA-224, 6 SHA-256, 7 SHA-384, 8 SHA-512
    uint32_t ctxTag;    // first form
    uint32_t keyTag;    // key object
    uint32_t ctxV2Tag;  // key-object form
    HmacBeginFn Begin;
    HmacHashFn Hash;
    HmacTagGetFn TagGet;
    HmacEndFn End;
    HmacCtxResetFn CtxReset;
    HmacMsgFn Msg;
};

// First-form context.
struct HmacContextObject {
    uint32_t tag;
    CryptoAlgContext inner;
    CryptoAlgContext outer;
    uint32_t digestLen;
    uint32_t blockLen;
    uint8_t pad[HMAC_MAX_BLOCK];  // key block XOR 0x5C, to restart the outer hash
    const HashDescriptor* hash;
};

// Key object of the key-object form.
struct HmacKeyObject {
    uint32_t tag;
    uint32_t hashId;
    uint32_t tagLen;  // the full tag: the digest length
    uint32_t keyLen;
    uint8_t key[HMAC_MAX_BLOCK];
};

// Context of the key-object form.
struct HmacV2ContextObject {
    uint32_t tag;
    const HmacKeyObject* key;
    CryptoAlgContext hmac;  // first-form context
};

// The engine of the key-object form, for any HmacAlgo.
CryptoStatus hu_UtilHMACKeySet(const HmacAlgo& a, uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACKeyGen(const HmacAlgo& a, uint32_t keyLen, CustomRng rng, CryptoKey* out,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACKeyGet(const HmacAlgo& a, CryptoKey key, uint32_t* hashId, uint32_t* keyLen,
                               uint8_t* keyBytes, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACKeyDestroy(const HmacAlgo& a, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACBegin(const HmacAlgo& a, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACUpdate(const HmacAlgo& a, CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACEnd(const HmacAlgo& a, CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                            CryptoGlobalContext* ctx);
// Begin, one update and End of the first form; the context is always
// released.
CryptoStatus hu_UtilHMACMsg(const HmacAlgo& a, uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                            uint32_t length, const uint8_t* data, uint32_t tagLen, uint8_t* tag,
                            CryptoGlobalContext* ctx);
CryptoStatus hu_UtilHMACMsgV2(const HmacAlgo& a, CryptoKey key, uint32_t length, const uint8_t* data,
                              uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext* ctx);

#define IHUSW_DECLARE_HMAC(H)                                                                                      \
    CryptoStatus husw_HMAC##H##Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved, CryptoAlgContext* out, \
                                     CryptoGlobalContext* ctx);                                                    \
    CryptoStatus husw_HMAC##H##Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,                     \
                                    CryptoGlobalContext* ctx);                                                     \
    CryptoStatus husw_HMAC##H##TagGet(CryptoAlgContext hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx); \
    CryptoStatus husw_HMAC##H##End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx); \
    CryptoStatus husw_HMAC##H##CtxReset(CryptoAlgContext hc, uint32_t keyLen, const uint8_t* key,                  \
                                        CryptoGlobalContext* ctx);                                                 \
    CryptoStatus husw_HMAC##H##Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,        \
                                   const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);  \
    CryptoStatus husw_HMAC##H##KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out, CryptoGlobalContext* ctx); \
    CryptoStatus husw_HMAC##H##KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);                    \
    CryptoStatus husw_HMAC##H##KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,        \
                                      CryptoGlobalContext* ctx);                                                   \
    CryptoStatus husw_HMAC##H##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);                               \
    CryptoStatus husw_HMAC##H##BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);            \
    CryptoStatus husw_HMAC##H##UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,                 \
                                        CryptoGlobalContext* ctx);                                                 \
    CryptoStatus husw_HMAC##H##EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext* ctx); \
    CryptoStatus husw_HMAC##H##MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,        \
                                     uint8_t* tag, CryptoGlobalContext* ctx);                                      \
    extern const HmacAlgo ihusw_HMAC##H##Algo;

IHUSW_DECLARE_HMAC(MD5)
IHUSW_DECLARE_HMAC(SHA1)
IHUSW_DECLARE_HMAC(SHA224)
IHUSW_DECLARE_HMAC(SHA256)
IHUSW_DECLARE_HMAC(SHA384)
IHUSW_DECLARE_HMAC(SHA512)

#undef IHUSW_DECLARE_HMAC

// Power-up known-answer tests: 0 or 0xF00A (or the failing call's code).
CryptoStatus wx_HMACSHA1KAT(CryptoGlobalContext* ctx);
CryptoStatus wx_HMACSHA224KAT(CryptoGlobalContext* ctx);
CryptoStatus wx_HMACSHA256KAT(CryptoGlobalContext* ctx);
CryptoStatus wx_HMACSHA384KAT(CryptoGlobalContext* ctx);
CryptoStatus wx_HMACSHA512KAT(CryptoGlobalContext* ctx);

#endif
