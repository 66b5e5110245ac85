// The DES family: single DES, triple DES (encrypt-decrypt-encrypt over three
// key schedules) and DESX (DES between a pre- and a post-whitening key), in
// ECB, CBC, 64-bit CFB and OFB, with optional weak-key and parity checks.
// The husw_DES providers sit behind the wrx57_DES exports; the block cores and
// the key schedule are used by them and by the power-up known-answer test.
#ifndef WRX57_DES_DES_H
#define WRX57_DES_DES_H

#include <stdint.h>

#include <wrx57/wrx57_tags.h>
#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

// Algorithm kinds.
enum : uint32_t {
    kDesKindSingle = 1,
    kDesKindTriple = 2,
    kDesKindX = 3,
};

// Modes as the parameters and contexts store them: bit flags, CFB as 8. At
// the interface CFB is 3 (kDesModeCfbInterface).
enum : uint32_t {
    kDesModeNone = 0,
    kDesModeEcb = 1,
    kDesModeCbc = 2,
    kDesModeOfb = 4,
    kDesModeCfb = 8,
    kDesModeCfbInterface = 3,
};

// DES reads and writes its blocks and whitening keys as big-endian words.
inline uint32_t des_Load32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void des_Store32(uint32_t v, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Sixteen round keys of two words each, arranged for the round function
// (des_core.cpp).
struct DesSchedule {
    uint32_t k[32];
};

struct DesParamsObject {
    uint32_t tag;  // 0x3000
    CustomRng rng;
    uint32_t kind;
    uint32_t mode;  // stored form
    uint32_t parityCheck;
    uint32_t weakKeyCheck;
};

struct DesKeyObject {
    uint32_t tag;  // 0x3001 single, 0x3002 triple, 0x3003 DESX
    uint8_t keys[3][8];
    DesSchedule schedules[3];  // single DES and DESX use the first only
    uint32_t whitening[2][2];  // DESX: keys 2 and 3 as big-endian word pairs
};

struct DesContextObject {
    uint32_t tag;  // 0x3004
    DesParamsObject* params;
    uint32_t reserved1;
    DesKeyObject* key;
    uint32_t reserved2;
    SymModeState state;  // the chaining block: CBC and CFB last ciphertext, OFB last keystream block
    uint32_t mode;       // stored form
};

// ---- Block cores (no checks; not constant-time in the table lookups, like
// every table-driven DES) ----

// Builds the round keys of an 8-byte key (parity bits ignored).
void des_expandKey(const uint8_t key[8], DesSchedule* schedule);
// Initial permutation and its inverse over the block as two big-endian words.
void des_IP(uint32_t* left, uint32_t* right);
void des_IPInverse(uint32_t* left, uint32_t* right);
// Sixteen rounds and the final swap on permuted halves, round keys forward
// (encryption) or backward (decryption).
void des_coreEncrypt(uint32_t* left, uint32_t* right, const DesSchedule* schedule);
void des_coreDecrypt(uint32_t* left, uint32_t* right, const DesSchedule* schedule);
// One block of the key's kind in place: block[0] the first four bytes
// big-endian, block[1] the last four.
void des_blockEncrypt(const DesKeyObject* key, uint32_t block[2]);
void des_blockDecrypt(const DesKeyObject* key, uint32_t block[2]);

// ---- Key checks ----

// Whether the key, its parity bits ignored, is one of the weak and
// semi-weak patterns (des_weak.cpp).
bool des_IsWeakKey(const uint8_t key[8]);
// Whether every byte has an odd number of bits set.
bool des_HasOddParity(const uint8_t key[8]);
// Sets the low bit of every byte so that it has odd parity.
void des_SetOddParity(uint8_t key[8]);

// ---- Tables (des_tables.cpp) ----

// S-boxes merged with the P permutation: two halves of four 64-entry
// quarters; the first half serves S1, S3, S5, S7, the second S2, S4, S6, S8.
extern const uint32_t des_SPTable[512];
// Source bit (1-based, first bit the most significant) of each bit of the
// initial permutation's output.
extern const uint8_t des_IPTable[64];
// Where each round-key bit drawn from the C and the D half goes.
struct DesPc2Entry {
    uint8_t sourceBit;  // 0-based within the 28-bit half, from its top
    uint8_t word;       // 0 or 1: which word of the round key
    uint8_t bit;        // bit within that word
    uint8_t unused;
};
extern const DesPc2Entry PC2CTable[24];
extern const DesPc2Entry PC2DTable[24];
// Every byte value with its low bit set to give odd parity.
extern const uint8_t des_OddParity[256];
// Weak-key patterns, parity bits cleared: halves that are one 16-bit value
// repeated, and (first half, second half) pairs of 16-bit values repeated.
extern const uint16_t knownWeakDESQuarterKeys[6];
extern const uint16_t knownWeakDESFullKeyHalves[12][2];

// ---- Providers ----

CryptoStatus husw_DESParamsCreate(uint32_t kind, uint32_t mode, uint32_t parityCheck, uint32_t weakKeyCheck,
                                  CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                  CryptoGlobalContext* ctx);
CryptoStatus husw_DESParamsGet(CryptoParams params, uint32_t* kind, uint32_t* mode, uint32_t* parityCheck,
                               uint32_t* weakKeyCheck, CryptoGlobalContext* ctx);
CryptoStatus husw_DESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
CryptoStatus husw_DESKeySet(CryptoParams params, uint32_t len1, const uint8_t* key1, uint32_t len2,
                            const uint8_t* key2, uint32_t len3, const uint8_t* key3, CryptoKey* out,
                            CryptoGlobalContext* ctx);
CryptoStatus husw_DESKeyGen(CryptoParams params, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_DESKeyGet(CryptoParams params, CryptoKey key, uint32_t* len1, uint8_t* out1, uint32_t* len2,
                            uint8_t* out2, uint32_t* len3, uint8_t* out3, CryptoGlobalContext* ctx);
CryptoStatus husw_DESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus husw_DESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                           CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_DESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                             const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_DESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_DESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_DESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);
// Begin (with the parameters' mode), one Encrypt or Decrypt, End.
CryptoStatus husw_DESEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus husw_DESDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);

// Power-up known-answer test of single and triple DES: 0 or a failure code.
CryptoStatus wx_DESKAT(CryptoGlobalContext* ctx);

#endif
