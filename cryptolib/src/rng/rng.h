// Generator objects (CustomRng) and the FIPS 186-2 generator state behind
// them. Every random byte of the library is drawn with hu_RngGetBytes.
#ifndef WRX57_RNG_RNG_H
#define WRX57_RNG_RNG_H

#include <stdint.h>

#include <wrx57/wrx57_rng.h>
#include <wrx57/wrx57_types.h>

typedef CryptoStatus (*RngInitFn)(void* initArg, void** state, CryptoGlobalContext* ctx);
typedef CryptoStatus (*RngEndFn)(void** state, CryptoGlobalContext* ctx);
typedef CryptoStatus (*RngGetBytesFn)(void* state, uint32_t seedLen, const uint8_t* seed, uint32_t count,
                                      uint8_t* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*RngReseedFn)(void* state, uint32_t seedLen, const uint8_t* seed,
                                    CryptoGlobalContext* ctx);

// The generator object. With lockFlag 0 the state lives in `state`; with 1
// it is kept in `handle` between calls and moved to `state` while one runs.
struct CustomRngObject {
    uint32_t tag;  // 0x5000
    RngEndFn end;
    RngGetBytesFn getBytes;
    RngReseedFn reseed;  // kept; nothing calls it through the object
    uint32_t lockFlag;
    void* state;
    void* handle;
};

// Generator object over the caller's callbacks; init (optional) makes the
// state. Null getBytes: 0xE119.
CryptoStatus hu_CustomRngCreate(void* initArg, RngInitFn init, RngEndFn end, RngGetBytesFn getBytes,
                                RngReseedFn reseed, uintptr_t unused, CustomRng* out,
                                CryptoGlobalContext* ctx);
// Runs the end callback, clears and frees the object; the end callback's
// result.
CryptoStatus hu_CustomRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx);
// Draws count (> 0) bytes.
CryptoStatus hu_RngGetBytes(CustomRng rng, uint32_t count, uint8_t* out, CryptoGlobalContext* ctx);

CryptoStatus rng_Lock(CustomRngObject* rng);
CryptoStatus rng_Unlock(CustomRngObject* rng);

// Generators for the library's own use (self-tests, pairwise tests): no
// module checks, an optional entropy callback, the state held by handle.
CryptoStatus husw_FIPS140ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                                       void* entropyArg, uintptr_t extra, CustomRng* out,
                                       CryptoGlobalContext* ctx);
CryptoStatus husw_ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                                void* entropyArg, uintptr_t extra, CustomRng* out, CryptoGlobalContext* ctx);
// The FIPS-140 generator a pairwise test lends to parameters that hold
// none: seeded with the caller's label folded with every byte of the new
// private value (`words` words), so that the discarded signature's nonce is
// known to no one who does not know the key already. The value chooses no
// branch or address here.
CryptoStatus husw_PairwiseRngCreate(uint32_t labelLen, const char* label, uint32_t words,
                                    const uint32_t* value, CustomRng* out, CryptoGlobalContext* ctx);
// Destroy a generator from any creator.
CryptoStatus husw_FIPS140ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx);
CryptoStatus husw_ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx);

// What a generator state is made from.
struct ihusw_RngInit {
    CryptoEntropyFn entropy;
    void* entropyArg;
    uint32_t seedLen;
    const uint8_t* seed;
    uintptr_t extra;
};

// The generator state (tag 0x5001 ANSI, 0x5002 FIPS-140) and its
// operations; each checks the tag (0xE106).
struct ihusw_RngState {
    uint32_t tag;
    uint8_t xkey[20];
    uint8_t previous[20];  // FIPS-140: the last block, for the continuous test
    uint32_t pendingLen;
    uint8_t pending[20];  // seed for the next request (reseed, entropy)
    CryptoEntropyFn entropy;
    void* entropyArg;
    uintptr_t extra;
};

CryptoStatus ihusw_RngStateCreate(uint32_t tag, const ihusw_RngInit& init, void** state,
                                  CryptoGlobalContext* ctx);
CryptoStatus ihusw_RngStateGetBytes(void* state, uint32_t seedLen, const uint8_t* seed, uint32_t count,
                                    uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus ihusw_RngStateReseed(void* state, uint32_t seedLen, const uint8_t* seed,
                                  CryptoGlobalContext* ctx);
CryptoStatus ihusw_RngStateDestroy(void** state, CryptoGlobalContext* ctx);

// Power-up known-answer test of the FIPS-140 generator: 0 or 0xF00A.
CryptoStatus wx_FIPS140ANSIRNGKAT(CryptoGlobalContext* ctx);

#endif
