// RC2 (RFC 2268) and RC4: object records, the block and stream cores and the
// husw_ providers of the ARC2 and ARC4 exports.
#ifndef WRX57_ARC_ARC_H
#define WRX57_ARC_ARC_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

// ---- RC2 ----

// Interface mode numbers; the parameters and contexts keep the stored form,
// a bit set in which 16 marks the feedback modes, 8 CFB and 4 OFB.
enum : uint32_t {
    ARC2_MODE_NONE = 0,
    ARC2_MODE_ECB = 1,
    ARC2_MODE_CBC = 2,
    ARC2_MODE_CFB = 3,
    ARC2_MODE_OFB = 4,
    ARC2_STORED_CFB = 24,
    ARC2_STORED_OFB = 20,
};

enum : uint32_t {
    ARC2_BLOCK_LEN = 8,
    ARC2_MAX_KEY_LEN = 128,
    ARC2_MAX_EFFECTIVE_BITS = 1024,
};

struct ihusw_Arc2Params {
    uint32_t tag;  // 0x3300
    uint32_t mode;  // stored form
    uint32_t effectiveBits;
    CustomRng rng;
};

struct ihusw_Arc2Key {
    uint32_t tag;  // 0x3301
    uint32_t keyLen;  // bytes
    uint8_t keyBytes[ARC2_MAX_KEY_LEN];
    uint16_t expanded[64];
};

struct ihusw_Arc2Context {
    uint32_t tag;  // 0x3302
    ihusw_Arc2Params* params;
    ihusw_Arc2Key* key;
    uint32_t mode;  // stored form
    SymModeState state;  // the chaining of the shared block-mode engine
};

// The 256-byte permutation of the key expansion.
extern const uint8_t arc2_PiTable[256];

// Expands keyLen (1 to 128) key bytes under an effective key length of
// effectiveBits (1 to 1024) into the 64 words of the expanded key.
// Constant-time in the key bytes: every table read scans the whole table.
void ihusw_ARC2ExpandKey(const uint8_t* keyBytes, uint32_t keyLen, uint32_t effectiveBits,
                         uint16_t expanded[64]);

// One block as four little-endian 16-bit words, in place. Constant-time: the
// key word picked by the mashing rounds is read by scanning all 64.
void ARC2CoreEncrypt(const uint16_t expanded[64], uint16_t block[4]);
void ARC2CoreDecrypt(const uint16_t expanded[64], uint16_t block[4]);
// The same over 8 bytes (four little-endian words) under an ihusw_Arc2Key,
// as the block-mode engine calls them; in and out may be the same.
void ihusw_ARC2BlockEncrypt(const void* key, const uint8_t* in, uint8_t* out);
void ihusw_ARC2BlockDecrypt(const void* key, const uint8_t* in, uint8_t* out);

CryptoStatus husw_ARC2ParamsCreate(uint32_t mode, uint32_t effectiveBits, CustomRng rng, uintptr_t reserved,
                                   CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2ParamsGetV2(CryptoParams params, uint32_t* mode, uint32_t* effectiveBits,
                                  CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2KeyGet(CryptoParams params, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2BeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                              const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2Begin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                            CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2End(CryptoAlgContext* ac, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2EncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                 uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC2DecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                 uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx);

// ---- RC4 ----

enum : uint32_t { ARC4_MAX_KEY_LEN = 256 };

struct ihusw_Arc4Params {
    uint32_t tag;  // 0x3A00
    CustomRng rng;
    uintptr_t reserved;
};

struct ihusw_Arc4Key {
    uint32_t tag;  // 0x3A01
    uint32_t keyLen;  // bytes
    uint8_t keyBytes[ARC4_MAX_KEY_LEN];
};

struct ihusw_Arc4Context {
    uint32_t tag;  // 0x3A02
    uint8_t s[256];
    uint32_t i;
    uint32_t j;
};

// The key schedule over keyLen (1 to 256) bytes; i = j = 0.
void arc4_coreSetKey(ihusw_Arc4Context* state, const uint8_t* keyBytes, uint32_t keyLen);
// XORs the next length bytes of key stream into input, writing output (which
// may be input); i and j are kept, so a message may come in pieces. Not
// constant-time: RC4's state is read at secret indices by design.
void arc4_coreCrypto(ihusw_Arc4Context* state, uint32_t length, const uint8_t* input, uint8_t* output);

CryptoStatus husw_ARC4ParamsCreate(CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                   CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4KeyGet(CryptoParams params, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4Begin(CryptoParams params, CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
                              CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4End(CryptoAlgContext* ac, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4EncryptMsg(CryptoParams params, CryptoKey key, uint32_t length, const uint8_t* input,
                                 uint8_t* output, CryptoGlobalContext* ctx);
CryptoStatus husw_ARC4DecryptMsg(CryptoParams params, CryptoKey key, uint32_t length, const uint8_t* input,
                                 uint8_t* output, CryptoGlobalContext* ctx);

#endif
