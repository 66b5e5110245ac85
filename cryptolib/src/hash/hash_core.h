// Hash contexts and the streaming engine shared by every digest.
//
// A context is one flat record, so the providers can copy (duplicate, the
// digest read-out's work copy) and clear it as a block. Its first word is
// always the tag that names the algorithm. Byte counters are kept in bytes
// and turned into bit counts only in the end step.
#ifndef WRX57_HASH_CORE_H
#define WRX57_HASH_CORE_H

#include <stddef.h>
#include <stdint.h>

// MD4, MD5, SHA-1, SHA-224 and SHA-256: 64-byte blocks, 32-bit words.
struct ihusw_Md32Ctx {
    uint32_t tag;
    uint32_t state[8];
    uint64_t bytes;
    uint32_t waiting;
    uint8_t block[64];
};

// SHA-384 and SHA-512: 128-byte blocks, 64-bit words, 128-bit counter.
struct ihusw_Sha512Ctx {
    uint32_t tag;
    uint64_t state[8];
    uint64_t bytesLow;
    uint64_t bytesHigh;
    uint32_t waiting;
    uint8_t block[128];
};

struct ihusw_Md2Ctx {
    uint32_t tag;
    uint32_t waiting;
    uint8_t block[16];
    uint8_t state[16];
    uint8_t checksum[16];
};

// What the generic provider code needs to know of one algorithm. The
// functions work on a context of ctxSize bytes whose tag is already checked.
struct ihusw_HashAlgo {
    uint32_t tag;
    uint32_t digestLen;
    uint32_t ctxSize;
    // Sets the initial chaining values in a cleared context (the caller sets
    // the tag).
    void (*init)(void* hc);
    void (*update)(void* hc, const uint8_t* data, size_t len);
    // The end step: pads, runs the last blocks and writes digestLen bytes.
    // It consumes the context, which is left for the caller to clear.
    void (*finish)(void* hc, uint8_t* digest);
};

// Room for any context, for work copies on the stack.
union ihusw_AnyHashCtx {
    ihusw_Md32Ctx md32;
    ihusw_Sha512Ctx sha512;
    ihusw_Md2Ctx md2;
};

extern const ihusw_HashAlgo ihusw_MD2Algo;
extern const ihusw_HashAlgo ihusw_MD4Algo;
extern const ihusw_HashAlgo ihusw_MD5Algo;
extern const ihusw_HashAlgo ihusw_SHA1Algo;
extern const ihusw_HashAlgo ihusw_SHA224Algo;
extern const ihusw_HashAlgo ihusw_SHA256Algo;
extern const ihusw_HashAlgo ihusw_SHA384Algo;
extern const ihusw_HashAlgo ihusw_SHA512Algo;

// Engines behind the algorithm records.
typedef void (*ihusw_Md32BlocksFn)(const uint8_t* data, size_t blocks, uint32_t* state);
void ihusw_Md32Update(ihusw_Md32Ctx* c, const uint8_t* data, size_t len, ihusw_Md32BlocksFn blocks);
void ihusw_Md32Finish(ihusw_Md32Ctx* c, uint8_t* digest, unsigned digestWords, bool bigEndian,
                      ihusw_Md32BlocksFn blocks);
void ihusw_Sha512Update(ihusw_Sha512Ctx* c, const uint8_t* data, size_t len);
void ihusw_Sha512Finish(ihusw_Sha512Ctx* c, uint8_t* digest, unsigned digestWords);
void ihusw_Md2Update(ihusw_Md2Ctx* c, const uint8_t* data, size_t len);
void ihusw_Md2Finish(ihusw_Md2Ctx* c, uint8_t digest[16]);

#endif
