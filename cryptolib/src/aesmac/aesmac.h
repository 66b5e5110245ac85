// AES-CMAC (NIST SP 800-38B) and AES-XCBC-MAC (RFC 3566): one CBC-MAC engine
// that differs only in how the final-block keys are derived and which AES
// key runs the chain, and MAC key objects that own an AES parameters object
// and an AES key.
#ifndef WRX57_AESMAC_AESMAC_H
#define WRX57_AESMAC_AESMAC_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

// Algorithm identifiers kept in the key objects.
enum : uint32_t {
    AESMAC_ID_XCBC = 0x0104,
    AESMAC_ID_CMAC128 = 0x0204,
    AESMAC_ID_CMAC192 = 0x0209,
    AESMAC_ID_CMAC256 = 0x020A,
};

typedef CryptoStatus (*AesParamsCreateFn)(uint32_t mode, uint32_t blockBits, CustomRng rng, uint32_t callerValue,
                                          CryptoParams* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesParamsDestroyFn)(CryptoParams* params, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeySetFn)(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes, CryptoKey* out,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeyGenFn)(CryptoParams params, uint32_t keyBits, CryptoKey* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeyGetFn)(CryptoParams params, CryptoKey key, uint32_t* keyBits, uint8_t* keyBytes,
                                    CryptoGlobalContext* ctx);
typedef CryptoStatus (*AesKeyDestroyFn)(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);

// The AES operations the engine is handed by a family.
struct AesMacOps {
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

// The MAC key (0x4C00 XCBC, 0x4C02 CMAC).
struct ihusw_AesMacKey {
    uint32_t tag;
    uint32_t algorithm;
    uint32_t ownsAes;
    CryptoParams aesParams;
    CryptoKey aesKey;
};

// The CBC-MAC context (0x4C01 XCBC, 0x4C03 CMAC).
struct ihusw_CbcMacContext {
    uint32_t tag;
    CryptoParams aesParams;  // CBC parameters made by Begin
    CryptoKey aesKey;  // the context's own chain key (XCBC's K1), else null
    CryptoAlgContext aesCtx;  // CBC from a zero IV
    uint32_t buffered;
    uint8_t block[16];  // the bytes not yet chained; the last block always waits here
    uint8_t completeKey[16];  // XORed into a whole last block
    uint8_t paddedKey[16];  // XORed into a padded last block
};

CryptoStatus hu_UtilAESMACKeySet(uint32_t tag, const AesMacOps& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESMACKeyGen(uint32_t tag, const AesMacOps& aes, uint32_t algorithm, uint32_t mode,
                                 uint32_t keyBits, CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESMACKeyGet(uint32_t tag, const AesMacOps& aes, CryptoKey key, uint32_t* algorithm,
                                 uint32_t* keyLen, uint8_t* keyBytes, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESMACKeyDestroy(uint32_t tag, const AesMacOps& aes, CryptoKey* key, CryptoGlobalContext* ctx);

// Begin: subkeys from the MAC key's AES key, then a CBC stream from a zero IV.
CryptoStatus hu_UtilAESCMACBegin(const AesMacOps& aes, CryptoKey key, CryptoAlgContext* out,
                                 CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESXCBCMACBegin(const AesMacOps& aes, CryptoKey key, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
// Update: whole blocks are chained while more data follows, so the last
// block (whole or not) always waits for End.
CryptoStatus hu_UtilAESCBCMACUpdate(const AesMacOps& aes, CryptoAlgContext ac, uint32_t length, const uint8_t* data,
                                    CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESCMACUpdate(const AesMacOps& aes, CryptoAlgContext ac, uint32_t length, const uint8_t* data,
                                  CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESXCBCMACUpdate(const AesMacOps& aes, CryptoAlgContext ac, uint32_t length,
                                     const uint8_t* data, CryptoGlobalContext* ctx);
// End: the tag (8 to 16 bytes; longer requests are cut to 16). A length
// pointer without a buffer asks for the size and keeps the context; no
// length and no buffer only releases it. Every other outcome releases it.
CryptoStatus hu_UtilAESCBCMACEnd(const AesMacOps& aes, CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
                                 CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESCMACEnd(const AesMacOps& aes, CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_UtilAESXCBCMACEnd(const AesMacOps& aes, CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
                                  CryptoGlobalContext* ctx);

#define IHUSW_DECLARE_AESMAC(NAME)                                                                          \
    CryptoStatus husw_##NAME##KeySet(uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,              \
                                     CryptoGlobalContext* ctx);                                             \
    CryptoStatus husw_##NAME##KeyGet(CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t* keyBytes, \
                                     CryptoGlobalContext* ctx);                                             \
    CryptoStatus husw_##NAME##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);                         \
    CryptoStatus husw_##NAME##BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);      \
    CryptoStatus husw_##NAME##UpdateV2(CryptoAlgContext ac, const uint8_t* data, uint32_t length,           \
                                       CryptoGlobalContext* ctx);                                           \
    CryptoStatus husw_##NAME##EndV2(CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,                   \
                                    CryptoGlobalContext* ctx);                                              \
    CryptoStatus husw_##NAME##MsgV2(CryptoKey key, const uint8_t* data, uint32_t length, uint32_t* tagLen,  \
                                    uint8_t* tag, CryptoGlobalContext* ctx);

IHUSW_DECLARE_AESMAC(AESCMAC)
IHUSW_DECLARE_AESMAC(AESXCBCMAC)

#undef IHUSW_DECLARE_AESMAC

CryptoStatus husw_AES128CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AES192CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AES256CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESXCBCMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);

#endif
