// AES (FIPS 197): the block function, key schedules, the objects of the AES
// family and its husw_ providers. CCM, GCM and the AES MACs reach AES through
// the providers below or the dispatcher (sym/sym.h).
//
// The block function is the classic table form: one 1 KB column table per
// direction, rotated for the other columns, and the S-boxes for the last
// round. Its memory accesses depend on key and data (it is not constant-time
// against a cache-timing observer on the same machine); the single-block
// chaining of CBC, the daemon's mode, rules out the bitsliced forms at the
// speed the library must reach.
#ifndef WRX57_AES_AES_H
#define WRX57_AES_AES_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

extern const uint32_t aes_Enc0[256];
extern const uint32_t aes_Dec0[256];
extern const uint8_t aes_Enc4[256];
extern const uint8_t aes_Dec4[256];

#define AES_MAX_ROUNDS 14u
#define AES_MAX_SCHEDULE_WORDS (4u * (AES_MAX_ROUNDS + 1u))

// Expands a 16-, 24- or 32-byte key into (rounds + 1) x 4 big-endian words;
// returns the number of rounds (10, 12, 14).
uint32_t ihusw_AESExpandKey(const uint8_t* key, uint32_t keyBytes, uint32_t* schedule);
// The decryption schedule of the equivalent inverse cipher: round keys in
// reverse order, the inner ones through InvMixColumns.
void ihusw_AESEnc2DecKeySchedule(const uint32_t* enc, uint32_t rounds, uint32_t* dec);
// One block; in and out may be the same.
void ihusw_AESCoreEncrypt(const uint32_t* schedule, uint32_t rounds, const uint8_t* in, uint8_t* out);
void ihusw_AESCoreDecrypt(const uint32_t* schedule, uint32_t rounds, const uint8_t* in, uint8_t* out);

// Parameters (0x3200).
struct AesParamsObject {
    uint32_t tag;
    CustomRng rng;
    uint32_t callerValue;
    uint32_t mode;  // low byte the mode, bits 8 and up the counter width of mode 7
    uint32_t blockBits;
    uint32_t blockWords;
};

// Key (0x3201 encrypt only, 0x3202 decrypt only, 0x3203 both). Every
// schedule the key can need is made when the key is made, and the object is
// never written afterwards, so any number of streams in any modes can share
// it: a key that decrypts holds the forward schedule (for CFB, OFB and
// counter mode) and the inverse one (ECB, CBC, unwrap).
struct AesKeyObject {
    uint32_t tag;
    uint32_t bits;
    uint32_t bytes;
    uint8_t* buffer;  // key bytes, then the schedules
    uint32_t bufferLen;
    uint32_t rounds;
    uint32_t scheduleWords;
    const uint32_t* encSchedule;
    const uint32_t* decSchedule;  // null for an encrypt-only key
};

// Streaming context (0x3204).
struct AesContextObject {
    uint32_t tag;
    AesParamsObject* params;
    uint32_t reserved;
    const AesKeyObject* key;
    uint32_t mode;  // the mode word this stream runs
    SymModeState state;
};

// SymBlockFn forms over a key object.
void ihusw_AESBlockEncrypt(const void* key, const uint8_t* in, uint8_t* out);
void ihusw_AESBlockDecrypt(const void* key, const uint8_t* in, uint8_t* out);

CryptoStatus husw_AESParamsCreate(uint32_t mode, uint32_t blockBits, CustomRng rng, uint32_t callerValue,
                                  CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESParamsGet(CryptoParams params, uint32_t* mode, uint32_t* blockBits,
                               CryptoGlobalContext* ctx);
CryptoStatus husw_AESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
CryptoStatus husw_AESKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
                            CryptoGlobalContext* ctx);
CryptoStatus husw_AESKeyGen(CryptoParams params, uint32_t keyBits, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESEncryptKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                   CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESEncryptKeyGen(CryptoParams params, uint32_t keyBits, CryptoKey* out,
                                   CryptoGlobalContext* ctx);
CryptoStatus husw_AESDecryptKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                   CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESKeyGet(CryptoParams params, CryptoKey key, uint32_t* keyBits, uint8_t* keyBytes,
                            CryptoGlobalContext* ctx);
CryptoStatus husw_AESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus husw_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                           CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                             const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_AESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);
CryptoStatus husw_AESEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                uint32_t length, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESKeyWrap(CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in,
                             uint32_t* outLen, uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESKeyUnwrap(CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in,
                               uint32_t* outLen, uint8_t* out, CryptoGlobalContext* ctx);

// Power-up known-answer test: 0 or 0xF00A.
CryptoStatus wx_AESKAT(CryptoGlobalContext* ctx);

#endif
