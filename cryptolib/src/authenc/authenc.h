// Authenticated encryption: the entry points every kind (CCM, CCM*, GCM)
// offers, the key dispatcher that reaches a kind through the context's
// provider slots, and the one-shot routines written once over the entry
// points.
#ifndef WRX57_AUTHENC_AUTHENC_H
#define WRX57_AUTHENC_AUTHENC_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

typedef CryptoStatus (*AuthEncKeySetFn)(CryptoParams params, CryptoKey cipherKey, CryptoKey* out,
                                        CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncKeyDestroyFn)(CryptoKey* key, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncBeginFn)(CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce,
                                       uint32_t adLen, uint32_t dataLen, uint32_t tagLen, CryptoAlgContext* out,
                                       CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncAuthenticateFn)(CryptoAlgContext ac, uint32_t length, const uint8_t* data,
                                              CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncUpdateFn)(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                                        uint8_t* output, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncEncryptEndFn)(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
                                            CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncDecryptEndFn)(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
                                            CryptoGlobalContext* ctx);

// Kinds of hu_AuthEncKeySet.
enum : uint32_t {
    AUTHENC_KIND_CCM = 1,
    AUTHENC_KIND_CCMSTAR = 2,
    AUTHENC_KIND_GCM = 3,
};

// A key of the given kind over a cipher key, through that kind's KeySet
// slot: 0xEF01, 0xE10D, 0xE101, 0xE10C, unknown kind 0xE801, empty slot
// 0x3037, else the slot's result.
CryptoStatus hu_AuthEncKeySet(CryptoParams params, CryptoKey cipherKey, uint32_t kind, CryptoKey* out,
                              CryptoGlobalContext* ctx);
// Destroys a key of any kind through the KeyDestroy slot its tag names.
CryptoStatus hu_AuthEncKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);

// Begin, Authenticate over the additional data, Encrypt, EncryptEnd writing
// the tag; the first failure is the result. A context that was begun is
// always ended.
CryptoStatus hu_UtilAuthEncEncryptMsg(AuthEncBeginFn begin, AuthEncAuthenticateFn authenticate,
                                      AuthEncUpdateFn encrypt, AuthEncEncryptEndFn end, CryptoParams params,
                                      CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,
                                      const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
                                      uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
// The same for decryption into a private buffer: the plaintext reaches the
// caller's output only when the tag matched, so a forged message releases
// nothing.
CryptoStatus hu_UtilAuthEncDecryptMsg(AuthEncBeginFn begin, AuthEncAuthenticateFn authenticate,
                                      AuthEncUpdateFn decrypt, AuthEncDecryptEndFn end, CryptoParams params,
                                      CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,
                                      const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
                                      uint32_t tagLen, const uint8_t* tag, CryptoGlobalContext* ctx);

#endif
