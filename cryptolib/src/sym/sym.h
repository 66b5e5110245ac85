// The symmetric utility layer: what every block and stream cipher family
// shares, so each family writes only its block function and its object
// checks. In this header, in order: the block-mode engine, the families'
// entry-point types, the object checks the families share, the cipher
// dispatcher, one-shot messages, the CBC-MAC engine of AES-CMAC and
// AES-XCBC-MAC, and authenticated encryption (key dispatch, one-shot
// messages, the GCM engine).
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
// Object checks and lifetimes the cipher families share. Each family passes
// its own tags and record sizes; a family's key tags form one range
// (firstKeyTag to lastKeyTag). The codes are those every family reports.

// ParamsDestroy: null pointer, null params, wrong kind; then clears, frees
// and nulls.
CryptoStatus hu_SymParamsDestroy(CryptoParams* params, uint32_t paramsTag, size_t size, CryptoGlobalContext* ctx);
// The checks of KeyDestroy before the family frees the key: params, key
// pointer, key, params kind, key kind.
CryptoStatus hu_SymKeyDestroyCheck(CryptoParams params, const CryptoKey* key, uint32_t paramsTag,
                                   uint32_t firstKeyTag, uint32_t lastKeyTag);
// The checks of KeyGet before the copy: key, length pointer, key kind.
CryptoStatus hu_SymKeyGetCheck(CryptoKey key, const uint32_t* length, uint32_t firstKeyTag, uint32_t lastKeyTag);
// Copies `byteCount` key bytes out and reports `reported` (the key's length
// in the family's unit) in *length. With a buffer, *length is its room in
// that unit; too little: *length = reported, BUFFER_TOO_SMALL, nothing
// written. No buffer: a size query.
CryptoStatus hu_SymKeyCopyOut(uint32_t reported, const uint8_t* bytes, uint32_t byteCount, uint32_t* length,
                              uint8_t* out, CryptoGlobalContext* ctx);
// Key bytes: `given` copied, or when null drawn from `rng` (NO_RNG without
// one, else the generator's status).
CryptoStatus hu_SymKeyBytes(CustomRng rng, const uint8_t* given, uint32_t length, uint8_t* dst,
                            CryptoGlobalContext* ctx);
// The first checks of a block family's Begin: params, key, context pointer
// (then *out is nulled), params kind.
CryptoStatus hu_SymBeginCheck(CryptoParams params, CryptoKey key, CryptoAlgContext* out, uint32_t paramsTag);
// A chaining mode's IV: present (IV_MISSING) and one block long (IV_LENGTH).
CryptoStatus hu_SymIvCheck(uint32_t ivLen, const uint8_t* iv, uint32_t blockLen);
// Input and output present when there is data.
CryptoStatus hu_SymDataCheck(uint32_t length, const uint8_t* in, const uint8_t* out);
// Encrypt and Decrypt of a family that takes whole blocks in every mode:
// context, length a multiple of blockLen, data buffers, context kind.
CryptoStatus hu_SymWholeBlockCheck(CryptoAlgContext algCtx, uint32_t ctxTag, uint32_t blockLen, uint32_t length,
                                   const uint8_t* in, const uint8_t* out);
// hu_SymModeEncrypt or hu_SymModeDecrypt.
void hu_SymModeRun(SymModeState* st, const SymBlockCipher* cipher, bool encrypt, uint32_t length,
                   const uint8_t* in, uint8_t* out);
// The checks of End: null pointer, null context, wrong kind.
CryptoStatus hu_SymContextCheck(const CryptoAlgContext* algCtx, uint32_t ctxTag);
// End: those checks; then clears, frees and nulls.
CryptoStatus hu_SymContextDestroy(CryptoAlgContext* algCtx, uint32_t ctxTag, size_t size, CryptoGlobalContext* ctx);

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

// ---------------------------------------------------------------------------
// The CBC-MAC engine behind AES-CMAC (NIST SP 800-38B) and AES-XCBC-MAC-96
// (RFC 3566). The MAC families hand in their AES entry points (the husw_AES*
// providers or the exports) and name their own tags.

typedef CryptoStatus (*AesParamsCreateFn)(uint32_t mode, uint32_t blockBits, CustomRng rng, uint32_t callerValue,
                                          CryptoParams* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesParamsDestroyFn)(CryptoParams* params, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeySetFn)(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeyGenFn)(CryptoParams params, uint32_t keyBits, CryptoKey* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeyGetFn)(CryptoParams params, CryptoKey key, uint32_t* keyBits, uint8_t* keyBytes,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeyDestroyFn)(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);

struct AesMacEntryPoints {
    AesParamsCreateFn ParamsCreate;
    AesParamsDestroyFn ParamsDestroy;
    AesKeySetFn KeySet;
    AesKeyGenFn KeyGen;
    AesKeyGetFn KeyGet;
    AesKeyDestroyFn KeyDestroy;
    SymBeginFn Begin;
    SymUpdateFn Encrypt;
    SymEndFn End;
};

// Algorithm identifiers kept in MAC key objects.
#define SYM_MAC_ALG_XCBC 0x0104u
#define SYM_MAC_ALG_CMAC128 0x0204u
#define SYM_MAC_ALG_CMAC192 0x0209u
#define SYM_MAC_ALG_CMAC256 0x020Au

// MAC key object (AES-XCBC-MAC 0x4C00, AES-CMAC 0x4C02).
struct SymMacKeyObject {
    uint32_t tag;
    uint32_t algorithm;  // SYM_MAC_ALG_*
    uint32_t ownsAes;    // the AES parameters and key go with the MAC key
    CryptoParams aesParams;
    CryptoKey aesKey;
};

// MAC context (AES-XCBC-MAC 0x4C01, AES-CMAC 0x4C03).
struct SymCbcMacContextObject {
    uint32_t tag;
    CryptoParams aesParams;  // CBC parameters made by Begin
    CryptoKey aesKey;        // XCBC: the key made from K1; CMAC: null (the MAC key's is used)
    CryptoAlgContext aesCtx; // CBC with a zero IV
    uint32_t buffered;
    uint8_t block[16];       // the last block, kept for End
    uint8_t completeKey[16]; // XORed into a complete last block
    uint8_t paddedKey[16];   // XORed into a padded last block
};

// MAC keys: AES parameters of `mode` (the families pass 1) and an AES key
// from the bytes (length in bytes) or from the RNG (length in bits).
CryptoStatus hu_UtilAESMACKeySet(uint32_t tag, const AesMacEntryPoints& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESMACKeyGen(uint32_t tag, const AesMacEntryPoints& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyBits, CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
// Length in bytes; null buffer: the length only.
CryptoStatus hu_UtilAESMACKeyGet(uint32_t tag, const AesMacEntryPoints& aes, CryptoKey key, uint32_t* algorithm,
                                 uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESMACKeyDestroy(uint32_t tag, const AesMacEntryPoints& aes, CryptoKey* key,
                                     CryptoGlobalContext* ctx);

CryptoStatus hu_UtilAESCMACBegin(const AesMacEntryPoints& aes, CryptoKey key, CryptoAlgContext* out,
                                 CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESXCBCMACBegin(const AesMacEntryPoints& aes, CryptoKey key, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
// The last block, complete or not, always stays buffered for End.
CryptoStatus hu_UtilAESCBCMACUpdate(const AesMacEntryPoints& aes, CryptoAlgContext mac, uint32_t length,
                                    const uint8_t* data, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESCMACUpdate(const AesMacEntryPoints& aes, CryptoAlgContext mac, uint32_t length,
                                  const uint8_t* data, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESXCBCMACUpdate(const AesMacEntryPoints& aes, CryptoAlgContext mac, uint32_t length,
                                     const uint8_t* data, CryptoGlobalContext* ctx);
// Tag of 8 to 16 bytes (longer requests are cut to 16; *tagLen is set to
// what was written). A length pointer without a buffer asks for the size and
// keeps the stream; otherwise the context is released whatever happens.
CryptoStatus hu_UtilAESCBCMACEnd(const AesMacEntryPoints& aes, CryptoAlgContext* mac, uint32_t* tagLen, uint8_t* tag,
                                 CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESCMACEnd(const AesMacEntryPoints& aes, CryptoAlgContext* mac, uint32_t* tagLen, uint8_t* tag,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESXCBCMACEnd(const AesMacEntryPoints& aes, CryptoAlgContext* mac, uint32_t* tagLen,
                                  uint8_t* tag, CryptoGlobalContext* ctx);

// ---------------------------------------------------------------------------
// Authenticated encryption: the key dispatcher over the context's CCM, CCM*
// and GCM slots, one-shot messages over any such family, and the GCM engine
// (NIST SP 800-38D) over a block cipher reached through the dispatcher.

typedef CryptoStatus (*AuthEncKeySetFn)(CryptoParams params, CryptoKey cipherKey, CryptoKey* out,
                                        CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncKeyDestroyFn)(CryptoKey* key, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncBeginFn)(CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce,
                                       uint32_t aadLen, uint32_t dataLen, uint32_t tagLen, CryptoAlgContext* out,
                                       CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncAuthenticateFn)(CryptoAlgContext algCtx, uint32_t length, const uint8_t* data,
                                              CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncEncryptEndFn)(CryptoAlgContext* algCtx, uint32_t tagLen, uint8_t* tag,
                                            CryptoGlobalContext* ctx);
typedef CryptoStatus (*AuthEncDecryptEndFn)(CryptoAlgContext* algCtx, uint32_t tagLen, const uint8_t* tag,
                                            CryptoGlobalContext* ctx);

// A family's streaming entry points, for the one-shot routines.
struct AuthEncEntryPoints {
    AuthEncBeginFn Begin;
    AuthEncAuthenticateFn Authenticate;
    SymUpdateFn Encrypt;
    SymUpdateFn Decrypt;
    AuthEncEncryptEndFn EncryptEnd;
    AuthEncDecryptEndFn DecryptEnd;
};

// Kinds of hu_AuthEncKeySet.
#define SYM_AUTHENC_CCM 1u
#define SYM_AUTHENC_CCMSTAR 2u
#define SYM_AUTHENC_GCM 3u

CryptoStatus hu_AuthEncKeySet(CryptoParams params, CryptoKey cipherKey, uint32_t kind, CryptoKey* out,
                              CryptoGlobalContext* ctx);
// The kind from bits 0-3 of the key's tag.
CryptoStatus hu_AuthEncKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);

// The tag arguments of EncryptEnd (length other than the stream's:
// BUFFER_TOO_SMALL; no buffer for a tag: NULL_OUTPUT) and of DecryptEnd
// (LENGTH; NULL_INPUT).
CryptoStatus hu_AuthEncTagCheck(bool decrypt, uint32_t tagLen, uint32_t streamTagLen, const uint8_t* tag);

// Begin, Authenticate over the associated data, Encrypt, EncryptEnd: the
// first failure; a context left by a failed step is ended without a tag.
CryptoStatus hu_UtilAuthEncEncryptMsg(const AuthEncEntryPoints& ae, CryptoParams params, CryptoKey key,
                                      uint32_t nonceLen, const uint8_t* nonce, uint32_t aadLen, const uint8_t* aad,
                                      uint32_t dataLen, const uint8_t* in, uint8_t* out, uint32_t tagLen,
                                      uint8_t* tag, CryptoGlobalContext* ctx);
// The same for decryption into a cleared work buffer; the caller's output
// is written only when the tag matched.
CryptoStatus hu_UtilAuthEncDecryptMsg(const AuthEncEntryPoints& ae, CryptoParams params, CryptoKey key,
                                      uint32_t nonceLen, const uint8_t* nonce, uint32_t aadLen, const uint8_t* aad,
                                      uint32_t dataLen, const uint8_t* in, uint8_t* out, uint32_t tagLen,
                                      const uint8_t* tag, CryptoGlobalContext* ctx);

// GCM key (0x6002): the block-cipher key it wraps (not owned) and the hash
// subkey H = E(K, 0^128). A flavour with multiplication tables puts them
// after this record.
struct GcmKeyObject {
    uint32_t tag;
    CryptoKey cipherKey;
    uint8_t h[16];
};

// out = in x H in GF(2^128) as GCM defines it (in == out allowed).
typedef CryptoStatus (*GcmMultiplyFn)(CryptoKey gcmKey, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);

// Longest GCM payload: 2^39 - 256 bits.
#define SYM_GCM_MAX_DATA_BYTES ((UINT64_C(1) << 36) - 32)

// GCM context (0x6005). The byte counts are 64-bit: the length block holds
// 64-bit bit counts, which 32-bit ones would get wrong from 512 MiB on.
struct GcmContextObject {
    uint32_t tag;
    CryptoParams params;
    CryptoAlgContext ctr;  // counter mode, 32-bit counter
    CryptoKey key;
    uint64_t aadBytes;
    uint64_t dataBytes;
    uint32_t dataStarted;
    uint32_t declaredAad;   // 0: not declared
    uint32_t declaredData;  // 0: not declared
    uint32_t tagLen;
    uint32_t partialLen;
    uint8_t partial[16];
    uint8_t y[16];
    uint8_t counter[16];
    uint8_t ekj0[16];
};

// Adds one to the last four bytes as a big-endian number, wrapping.
void hu_UtilGcmIncrement(uint8_t* block);
// yOut = GHASH of the data (a last partial block zero-padded) from yIn.
CryptoStatus hu_UtilGcmHash(GcmMultiplyFn multiply, CryptoKey gcmKey, const uint8_t* yIn, uint32_t length,
                            const uint8_t* data, uint8_t* yOut, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmBegin(GcmMultiplyFn multiply, CryptoParams params, CryptoKey gcmKey, uint32_t ivLen,
                                    const uint8_t* iv, uint32_t aadLen, uint32_t dataLen, uint32_t tagLen,
                                    CryptoAlgContext* out, CryptoGlobalContext* ctx);
// Every Authenticate comes before the first Encrypt or Decrypt.
CryptoStatus hu_UtilAuthEncGcmAuthenticate(GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length,
                                           const uint8_t* data, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmEncrypt(GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length,
                                      const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmDecrypt(GcmMultiplyFn multiply, CryptoAlgContext gcm, uint32_t length,
                                      const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);
// Both release the context in every case once they have found it.
CryptoStatus hu_UtilAuthEncGcmEncryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* gcm, uint32_t tagLen,
                                         uint8_t* tag, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAuthEncGcmDecryptEnd(GcmMultiplyFn multiply, CryptoAlgContext* gcm, uint32_t tagLen,
                                         const uint8_t* tag, CryptoGlobalContext* ctx);

#endif
