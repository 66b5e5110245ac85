// GCM keys and the GHASH multiplication by H in GF(2^128) (GCM's bit order:
// the most significant bit of byte 0 is the coefficient of x^0), in two
// flavours: the plain one works from the 16 bytes of H, the 8k one from 32
// tables of 16 multiples of H built when the key is made.
#ifndef WRX57_GCM_GCM_H
#define WRX57_GCM_GCM_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

// Both flavours share the key tag 0x6002; the flavour field tells them apart
// so that a plain key never reaches the table multiplication (which would
// read 8 KB past it).
enum : uint32_t {
    GCM_FLAVOUR_PLAIN = 1,
    GCM_FLAVOUR_8K = 2,
};

struct ihusw_GcmKey {
    uint32_t tag;  // 0x6002
    CryptoKey cipherKey;  // not owned
    uint32_t flavour;
    uint8_t h[16];
};

// The 8k flavour's object: the plain record followed by its tables, each
// entry four big-endian-order words, most significant first.
struct ihusw_GcmKey8k {
    ihusw_GcmKey base;
    uint32_t tables[32][16][4];
};

typedef CryptoStatus (*GcmMultiplyFn)(CryptoKey gcmKey, const uint8_t* input, uint8_t* output,
                                      CryptoGlobalContext* ctx);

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

// ---- The GCM engine ----

// The stream's context (0x6005). Byte counts are 64-bit: GCM's length block
// carries 64-bit bit counts, and data beyond GCM's limit is refused.
struct ihusw_GcmContext {
    uint32_t tag;  // 0x6005
    CryptoParams params;
    CryptoAlgContext ctr;  // counter-mode stream from inc32(J0)
    CryptoKey gcmKey;
    uint64_t adCount;
    uint64_t dataCount;
    uint32_t dataStarted;
    uint32_t declaredAdLen;  // 0: not declared
    uint32_t declaredDataLen;  // 0: not declared
    uint32_t tagLen;
    uint32_t partialLen;
    uint8_t partial[16];
    uint8_t y[16];
    uint8_t counter[16];
    uint8_t ekj0[16];
};

// Largest plaintext of one GCM message: 2^39 - 256 bits.
#define GCM_MAX_DATA_BYTES ((UINT64_C(1) << 36) - 32)

// Adds 1 to the last four bytes as a 32-bit big-endian number, wrapping.
void hu_UtilGcmIncrement(uint8_t block[16]);
// yOut = GHASH of the data (last block zero-padded) from yIn; yIn and yOut
// may be the same block. Stops at the first failure of multiply.
CryptoStatus hu_UtilGcmHash(GcmMultiplyFn multiply, CryptoKey gcmKey, const uint8_t* yIn, uint32_t length,
                            const uint8_t* data, uint8_t* yOut, CryptoGlobalContext* ctx);

CryptoStatus hu_UtilAuthEncGcmBegin(GcmMultiplyFn multiply, CryptoParams params, CryptoKey gcmKey, uint32_t ivLen,
                                    const uint8_t* iv, uint32_t adLen, uint32_t dataLen, uint32_t tagLen,
                                    CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmAuthenticate(GcmMultiplyFn multiply, CryptoAlgContext ac, uint32_t length,
                                           const uint8_t* data, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmEncrypt(GcmMultiplyFn multiply, CryptoAlgContext ac, uint32_t length,
                                      const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmDecrypt(GcmMultiplyFn multiply, CryptoAlgContext ac, uint32_t length,
                                      const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx);
// Both End forms release the context whenever it is a GCM context, whatever
// else they report; the tag comparison is constant-time.
CryptoStatus hu_UtilAuthEncGcmEncryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* ac, uint32_t tagLen,
                                         uint8_t* tag, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmDecryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* ac, uint32_t tagLen,
                                         const uint8_t* tag, CryptoGlobalContext* ctx);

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
