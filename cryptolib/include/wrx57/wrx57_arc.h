/* RC2 (RFC 2268; 64-bit blocks) and the RC4 stream cipher.
 *
 * RC2 parameters carry a mode (0 none, 1 ECB, 2 CBC, 3 CFB with 64-bit
 * feedback, 4 OFB) and the effective key length in bits (1 to 1024). Keys
 * are 1 to 128 bytes, expanded under the parameters' effective length at
 * KeySet or KeyGen. Begin with mode 0 takes the parameters' mode; every mode
 * but ECB needs an 8-byte IV. Encrypt and Decrypt take whole blocks.
 *
 * RC4 keys are 1 to 256 bytes; Encrypt and Decrypt are the same operation and
 * the key stream runs on across calls on one context.
 *
 * Key lengths are in bytes. KeyGen draws the key bytes from the parameters'
 * generator (none: 0xE108). */
#ifndef WRX57_ARC_H
#define WRX57_ARC_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_ARC2ParamsCreate(uint32_t mode, uint32_t effectiveBits, CustomRng rng,
                                              uintptr_t reserved, CryptoParams* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2ParamsGetV2(CryptoParams params, uint32_t* mode, uint32_t* effectiveBits,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes,
                                        CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out,
                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2KeyGet(CryptoParams params, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2Begin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                       CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2BeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                                         const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                                         uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                                         uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2End(CryptoAlgContext* ac, CryptoGlobalContext* ctx);
/* Begin (the parameters' mode), one Encrypt or Decrypt, End. */
WRX57_API CryptoStatus wrx57_ARC2EncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                            uint32_t length, const uint8_t* input, uint8_t* output,
                                            CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC2DecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                            uint32_t length, const uint8_t* input, uint8_t* output,
                                            CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_ARC4ParamsCreate(CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                              CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4ParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4KeySet(CryptoParams params, uint32_t keyLen, const uint8_t* keyBytes,
                                        CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4KeyGen(CryptoParams params, uint32_t keyLen, CryptoKey* out,
                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4KeyGet(CryptoParams params, CryptoKey key, uint32_t* keyLen, uint8_t* keyBytes,
                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4KeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
/* The parameters are not examined. */
WRX57_API CryptoStatus wrx57_ARC4Begin(CryptoParams params, CryptoKey key, CryptoAlgContext* out,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                                         uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                                         uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4End(CryptoAlgContext* ac, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4EncryptMsg(CryptoParams params, CryptoKey key, uint32_t length,
                                            const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ARC4DecryptMsg(CryptoParams params, CryptoKey key, uint32_t length,
                                            const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
