/* AES (FIPS 197) in ECB, CBC, CFB (128-bit feedback), OFB and counter mode,
 * and AES key wrap (RFC 3394).
 *
 *   ParamsCreate(mode word, block bits, RNG or null, caller value, out)
 *     mode word: low byte the mode (0 none: Begin must give one, 1 ECB,
 *     2 CBC, 3 CFB, 4 OFB, 5 key wrap, 7 counter mode), bits 8 and up the
 *     counter width in bits for counter mode (1 to 128); block bits 64 for
 *     key wrap, else 128.
 *   KeySet / EncryptKeySet / DecryptKeySet(params, key bits, key bytes, out)
 *   KeyGen / EncryptKeyGen(params, key bits, out)   bytes from the RNG
 *     128, 192 or 256 bits; an encrypt-only key cannot decrypt, a
 *     decrypt-only key cannot encrypt, in any mode.
 *   Begin(params, key, IV length, IV, out), BeginV2(... mode word ...)
 *     a 16-byte IV in every mode but ECB (counter mode: the first counter
 *     block).
 *   Encrypt / Decrypt(context, length, in, out)   in == out allowed;
 *     ECB, CBC and CFB take whole 16-byte blocks, OFB and counter mode any
 *     length, keeping unused keystream for the next call.
 *   End(in/out context)
 *   KeyWrap / KeyUnwrap(params of mode 5, key, in length, in, in/out out
 *     length, out or null for the size)
 */
#ifndef WRX57_AES_H
#define WRX57_AES_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_AESParamsCreate(uint32_t mode, uint32_t blockBits, CustomRng rng,
                                             uint32_t callerValue, CryptoParams* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESParamsGet(CryptoParams params, uint32_t* mode, uint32_t* blockBits,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                       CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESKeyGen(CryptoParams params, uint32_t keyBits, CryptoKey* out,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESEncryptKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                              CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESEncryptKeyGen(CryptoParams params, uint32_t keyBits, CryptoKey* out,
                                              CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESDecryptKeySet(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                                              CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESKeyGet(CryptoParams params, CryptoKey key, uint32_t* keyBits, uint8_t* keyBytes,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                      CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                                        const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                                        uint8_t* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                                        uint8_t* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                           uint32_t length, const uint8_t* in, uint8_t* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                           uint32_t length, const uint8_t* in, uint8_t* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESKeyWrap(CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in,
                                        uint32_t* outLen, uint8_t* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESKeyUnwrap(CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in,
                                          uint32_t* outLen, uint8_t* out, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
