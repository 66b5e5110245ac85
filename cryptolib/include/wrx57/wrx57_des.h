/* DES, triple DES and DESX.
 *
 * Kinds: 1 single DES, 2 triple DES (encrypt with key 1, decrypt with key 2,
 * encrypt with key 3), 3 DESX (key 2 XORed before and key 3 after DES with
 * key 1). Modes: 0 none (Begin takes the parameters' mode), 1 ECB, 2 CBC,
 * 3 CFB with 64-bit feedback, 4 OFB. Every mode works on whole 8-byte blocks
 * and every mode but ECB needs an 8-byte IV.
 *
 * With the weak-key flag, keys of the weak and semi-weak patterns are refused
 * (0xE809); with the parity flag, keys with a byte of even parity (0xE803).
 * Key generation honours both flags. Keys are 8 bytes per slot; a KeySet
 * slot whose bytes are null is generated from the parameters' generator. */
#ifndef WRX57_DES_H
#define WRX57_DES_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WRX57_DES_KIND_SINGLE 1u
#define WRX57_DES_KIND_TRIPLE 2u
#define WRX57_DES_KIND_X 3u

#define WRX57_DES_MODE_NONE 0u
#define WRX57_DES_MODE_ECB 1u
#define WRX57_DES_MODE_CBC 2u
#define WRX57_DES_MODE_CFB 3u
#define WRX57_DES_MODE_OFB 4u

/* The reserved word is not used. */
WRX57_API CryptoStatus wrx57_DESParamsCreate(uint32_t kind, uint32_t mode, uint32_t parityCheck,
                                             uint32_t weakKeyCheck, CustomRng rng, uintptr_t reserved,
                                             CryptoParams* out, CryptoGlobalContext* ctx);
/* Any output may be null, but not all four. */
WRX57_API CryptoStatus wrx57_DESParamsGet(CryptoParams params, uint32_t* kind, uint32_t* mode,
                                          uint32_t* parityCheck, uint32_t* weakKeyCheck,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);

/* Key 1 is required; keys 2 and 3 are read for triple DES and DESX only. */
WRX57_API CryptoStatus wrx57_DESKeySet(CryptoParams params, uint32_t len1, const uint8_t* key1, uint32_t len2,
                                       const uint8_t* key2, uint32_t len3, const uint8_t* key3, CryptoKey* out,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESKeyGen(CryptoParams params, CryptoKey* out, CryptoGlobalContext* ctx);
/* Per slot: a null buffer with a length pointer asks for the length (8). */
WRX57_API CryptoStatus wrx57_DESKeyGet(CryptoParams params, CryptoKey key, uint32_t* len1, uint8_t* out1,
                                       uint32_t* len2, uint8_t* out2, uint32_t* len3, uint8_t* out3,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);

/* The context refers to the parameters and the key, which must outlive it. */
WRX57_API CryptoStatus wrx57_DESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                      CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                                        const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
/* The output may be the input. */
WRX57_API CryptoStatus wrx57_DESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                                        uint8_t* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                                        uint8_t* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);

/* Begin, one Encrypt or Decrypt over the whole input, End. */
WRX57_API CryptoStatus wrx57_DESEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen,
                                           const uint8_t* iv, uint32_t length, const uint8_t* in,
                                           uint8_t* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_DESDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen,
                                           const uint8_t* iv, uint32_t length, const uint8_t* in,
                                           uint8_t* out, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
