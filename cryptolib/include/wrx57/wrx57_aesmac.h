/* AES-CMAC (NIST SP 800-38B; 128-, 192- and 256-bit keys) and AES-XCBC-MAC
 * (RFC 3566; 128-bit keys), in the key-object form.
 *
 *   AESCMACKeySet(key length in bytes (16, 24, 32), key, out)
 *   AES128CMACKeyGen / AES192CMACKeyGen / AES256CMACKeyGen(RNG, out)
 *   AESXCBCMACKeySet(16, key, out), AESXCBCMACKeyGen(RNG, out)
 *   KeyGet(key, out algorithm identifier or null, in/out length in bytes,
 *          out key bytes or null)   identifiers: 0x0104 AES-XCBC-MAC,
 *          0x0204, 0x0209, 0x020A AES-128, -192, -256 CMAC
 *   KeyDestroy(in/out key)   also destroys the AES objects the key owns
 *   BeginV2(key, out context), UpdateV2(context, data, length)
 *   EndV2(in/out context, in/out tag length, tag)
 *   MsgV2(key, data, length, in/out tag length, tag)
 *
 * Tags are 8 to 16 bytes (0xE123 below 8; a longer request is cut to 16
 * and the length written back). EndV2 with a length and no tag reports 16
 * and keeps the context; with neither it only releases the context. */
#ifndef WRX57_AESMAC_H
#define WRX57_AESMAC_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_AESCMACKeySet(uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCMACKeyGet(CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t*
    keyBytes, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCMACKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCMACBeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCMACUpdateV2(CryptoAlgContext ac, const uint8_t* data, uint32_t length,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCMACEndV2(CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCMACMsgV2(CryptoKey key, const uint8_t* data, uint32_t length, uint32_t*
    tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AES128CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AES192CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AES256CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_AESXCBCMACKeySet(uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACKeyGet(CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t*
    keyBytes, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACBeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext*
    ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACUpdateV2(CryptoAlgContext ac, const uint8_t* data, uint32_t length,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACEndV2(CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESXCBCMACMsgV2(CryptoKey key, const uint8_t* data, uint32_t length, uint32_t*
    tagLen, uint8_t* tag, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
