// GCM keys and the GHASH multiplication by H in GF(2^128) (GCM's bit order:
// the most significant bit of byte 0 is the coefficient of x^0), in two
// flavours: the plain one works from the 16 bytes of H, the 8k one from 32
// tables of 16 multiples of H built when the key is made.
#ifndef WRX57_GCM_GCM_H
#define WRX57_GCM_GCM_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

// Both flavours share the key tag 0x6002 and the engine's key record; the
// flavour field after it tells them apart so that a plain key never reaches
// the table multiplication (which would read 8 KB past it).
enum : uint32_t {
    GCM_FLAVOUR_PLAIN = 1,
    GCM_FLAVOUR_8K = 2,
};

struct ihusw_GcmKey {
    GcmKeyObject base;  // tag, cipher key (not owned), H
    uint32_t flavour;
};

// The 8k flavour's object: the plain record followed by its tables, each
// entry four words, most significant first.
struct ihusw_GcmKey8k {
    ihusw_GcmKey key;
    uint32_t tables[32][16][4];
};

// output = input x H. Null key 0xE10C; a key that is not a GCM key of the
// function's own flavour 0xE10E. input and output may be the same block.
// The plain flavour is constant-time (masks, no branch or index on data or
// H). The 8k flavour reads its tables at indices taken from the input, the
// cache-timing cost that its speed is bought with.
CryptoStatus husw_GcmMultReduce(CryptoKey gcmKey, const uint8_t* input, uint8_t* output,
                                CryptoGlobalContext* ctx);
CryptoStatus husw_GcmMultReduce8k(CryptoKey gcmKey, const uint8_t* input, uint8_t* output,
                                  CryptoGlobalContext* ctx);

// The 128-bit value held as four words (most significant first) times x^n.
void sredWord_memcpy(uint32_t out[4], const uint32_t in[4], unsigned n);

// Fills the 8k flavour's tables from its H.
void ihusw_GcmBuildTables(ihusw_GcmKey8k* k);

// A GCM key of the given flavour over a known H (tables built for 8k); the
// caller's cipher key is only named. 0xF001 when out of memory.
CryptoStatus ihusw_GcmKeyFromH(CryptoKey cipherKey, const uint8_t h[16], uint32_t flavour, CryptoKey* out,
                               CryptoGlobalContext* ctx);
// Clears and frees a key made by either flavour; 0xE10D, 0xE10C, 0xE10E.
CryptoStatus ihusw_GcmKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);

// ---- The providers of both flavours ----

#define IHUSW_DECLARE_GCM(SUFFIX)                                                                           \
    CryptoStatus husw_AuthEncGcmKeySet##SUFFIX(CryptoParams params, CryptoKey cipherKey, CryptoKey* out,    \
                                               CryptoGlobalContext* ctx);                                   \
    CryptoStatus husw_AuthEncGcmKeyDestroy##SUFFIX(CryptoKey* key, CryptoGlobalContext* ctx);               \
    CryptoStatus husw_AuthEncGcmBegin##SUFFIX(CryptoParams params, CryptoKey key, uint32_t ivLen,           \
                                              const uint8_t* iv, uint32_t adLen, uint32_t dataLen,          \
                                              uint32_t tagLen, CryptoAlgContext* out,                       \
                                              CryptoGlobalContext* ctx);                                    \
    CryptoStatus husw_AuthEncGcmAuthenticate##SUFFIX(CryptoAlgContext ac, uint32_t length,                  \
                                                     const uint8_t* data, CryptoGlobalContext* ctx);        \
    CryptoStatus husw_AuthEncGcmEncrypt##SUFFIX(CryptoAlgContext ac, uint32_t length, const uint8_t* input,  \
                                                uint8_t* output, CryptoGlobalContext* ctx);                 \
    CryptoStatus husw_AuthEncGcmDecrypt##SUFFIX(CryptoAlgContext ac, uint32_t length, const uint8_t* input,  \
                                                uint8_t* output, CryptoGlobalContext* ctx);                 \
    CryptoStatus husw_AuthEncGcmEncryptEnd##SUFFIX(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,     \
                                                   CryptoGlobalContext* ctx);                               \
    CryptoStatus husw_AuthEncGcmDecryptEnd##SUFFIX(CryptoAlgContext* ac, uint32_t tagLen,                   \
                                                   const uint8_t* tag, CryptoGlobalContext* ctx);           \
    CryptoStatus husw_AuthEncGcmEncryptMsg##SUFFIX(                                                         \
        CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t adLen,              \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,         \
        uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);                                         \
    CryptoStatus husw_AuthEncGcmDecryptMsg##SUFFIX(                                                         \
        CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t adLen,              \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,         \
        const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);

IHUSW_DECLARE_GCM()
IHUSW_DECLARE_GCM(8k)

#undef IHUSW_DECLARE_GCM

#endif
