// The symmetric utility layer: what every block and stream cipher family
// shares, so each family writes only its block function and its object
// checks.
//
// How a new block cipher plugs in (DES, RC2, ...):
//  1. Write the block function(s) as SymBlockFn: one block of the cipher's
//     size from `in` to `out` (which may be the same buffer) under the key
//     material the family passes as `key`.
//  2. Keep a SymModeState in the family's streaming context. At Begin, after
//     the family's own checks (mode, IV, key kind), call hu_SymModeStart
//     with the mode (SYM_MODE_*), the block length (8 or 16), the counter
//     width (counter mode only) and the IV.
//  3. Encrypt and Decrypt check their arguments with the family's codes (a
//     mode that needs whole blocks: hu_SymModeNeedsWholeBlocks), then call
//     hu_SymModeEncrypt / hu_SymModeDecrypt with a SymBlockCipher naming
//     the forward and inverse functions and their keys. The engine works in
//     place and keeps partial keystream between calls (OFB, counter mode).
//  4. The family's exports go into the context's provider slots as usual;
//     hu_SymCipher* then route to them by bits 8-11 of the object tags, and
//     hu_UtilBlockMsg / hu_UtilStreamMsg give the family its one-shot forms.
#ifndef WRX57_SYM_SYM_H
#define WRX57_SYM_SYM_H

#include <stddef.h>
#include <stdint.h>

#include <wrx57/wrx57_types.h>

// ---------------------------------------------------------------------------
// Block modes over any block function.

// Mode numbers of the engine (the AES family's own numbering).
#define SYM_MODE_ECB 1u
#define SYM_MODE_CBC 2u
#define SYM_MODE_CFB 3u  // feedback of a whole block
#define SYM_MODE_OFB 4u
#define SYM_MODE_CTR 7u

#define SYM_MAX_BLOCK 16u

// One block from in to out (in == out allowed). Not constant-time unless the
// family's block function is.
typedef void (*SymBlockFn)(const void* key, const uint8_t* in, uint8_t* out);

// The cipher a stream runs: the forward direction (every mode) and the
// inverse one (ECB and CBC decryption; may be null for streams that never
// decrypt in those modes).
struct SymBlockCipher {
    SymBlockFn encrypt;
    const void* encryptKey;
    SymBlockFn decrypt;
    const void* decryptKey;
};

// The chaining state of one stream; lives inside the family's context and is
// cleared with it.
struct SymModeState {
    uint32_t mode;         // SYM_MODE_*
    uint32_t blockLen;     // bytes, at most SYM_MAX_BLOCK
    uint32_t counterBits;  // counter mode: how many low bits of the block count
    uint32_t unused;       // OFB, counter mode: keystream bytes still unused
    uint8_t chain[SYM_MAX_BLOCK];      // IV; last ciphertext (CBC, CFB); last output (OFB); counter
    uint8_t keystream[SYM_MAX_BLOCK];  // its last `unused` bytes are still to be used
};

// Starts a stream; `iv` (blockLen bytes) may be null for ECB. The family has
// already checked mode, block length and counter width (1 to 8 x blockLen).
void hu_SymModeStart(SymModeState* st, uint32_t mode, uint32_t blockLen, uint32_t counterBits,
                     const uint8_t* iv);

// Whether every call must carry whole blocks (ECB, CBC, CFB).
bool hu_SymModeNeedsWholeBlocks(const SymModeState* st);

// Runs `length` bytes; in and out may be the same buffer. Modes that need
// whole blocks handle only the whole blocks of `length` (the family refuses
// other lengths first).
void hu_SymModeEncrypt(SymModeState* st, const SymBlockCipher* cipher, uint32_t length, const uint8_t* in,
                       uint8_t* out);
void hu_SymModeDecrypt(SymModeState* st, const SymBlockCipher* cipher, uint32_t length, const uint8_t* in,
                       uint8_t* out);

// Adds one to the low `bits` bits of the big-endian block of `blockLen`
// bytes, modulo 2^bits; the bits above never change.
void hu_SymCounterIncrement(uint8_t* block, uint32_t blockLen, uint32_t bits);

// ---------------------------------------------------------------------------
// Entry points of a symmetric family, as its exports and providers have them
// (inputs const, outputs writable).

typedef CryptoStatus (*SymBeginFn)(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                   CryptoAlgContext* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*SymBeginV2Fn)(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                                     const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*SymStreamBeginFn)(CryptoParams params, CryptoKey key, CryptoAlgContext* out,
                                         CryptoGlobalContext* ctx);
typedef CryptoStatus (*SymUpdateFn)(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*SymEndFn)(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);

// ---------------------------------------------------------------------------
// The symmetric-cipher dispatcher: the family is bits 8-11 of the object's
// tag (DES, AES, RC2, RC4); it calls that family's provider slot in the
// context. An empty slot gives the family's slot code (0x3033, 0x3032,
// 0x3034, 0x3035); an object of no symmetric family gives 0xE103.

CryptoStatus hu_SymCipherBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                               CryptoAlgContext* out, CryptoGlobalContext* ctx);
// AES modes 5 and 6 are renumbered 4 and 3 on the way.
CryptoStatus hu_SymCipherBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                                 const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_SymCipherEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                                 CryptoGlobalContext* ctx);
CryptoStatus hu_SymCipherDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                                 CryptoGlobalContext* ctx);
CryptoStatus hu_SymCipherEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);

// The AES slots alone (for the MAC and authenticated-encryption engines):
// null context 0xEF01, empty slot 0x3032, else the slot's result.
CryptoStatus hu_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                         CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen, const uint8_t* iv,
                           CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                           CryptoGlobalContext* ctx);
CryptoStatus hu_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);

// ---------------------------------------------------------------------------
// One-shot routines: Begin, one update over the whole input, End. The result
// is Begin's failure, else the update's (End only releases).

CryptoStatus hu_UtilBlockMsg(SymBeginFn begin, SymUpdateFn update, SymEndFn end, CryptoParams params,
                             CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t length, const uint8_t* in,
                             uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilStreamMsg(SymStreamBeginFn begin, SymUpdateFn update, SymEndFn end, CryptoParams params,
                              CryptoKey key, uint32_t length, const uint8_t* in, uint8_t* out,
                              CryptoGlobalContext* ctx);

#endif
