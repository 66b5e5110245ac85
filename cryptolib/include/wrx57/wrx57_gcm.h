/* Authenticated encryption with GCM (NIST SP 800-38D) over an AES key, in
 * two flavours with the same arguments: the plain one multiplies by the hash
 * subkey bit by bit, the 8k one (names ending in 8k) keeps 8 KB of tables
 * per key. A key made by one flavour's KeySet serves only that flavour's
 * operations (0xE10E otherwise); either KeyDestroy destroys either key. The
 * GCM key names the AES key, which must outlive it.
 *
 *   KeySet(AES parameters, AES key, out GCM key)
 *   Begin(AES parameters, GCM key, IV length, IV, declared additional-data
 *         length, declared payload length (each 0: not declared), tag
 *         length, out context)
 *   Authenticate(context, length, additional data)   all before the payload
 *   Encrypt / Decrypt(context, length, input, output)   any lengths
 *   EncryptEnd(in/out context, tag length, tag)
 *   DecryptEnd(in/out context, tag length, expected tag)
 *   EncryptMsg / DecryptMsg(AES parameters, GCM key, IV length, IV,
 *         additional-data length, additional data, length, input, output,
 *         tag length, tag, reserved (pass 0))
 *
 * Tags are 8 to 16 bytes, 16 with any IV that is not 12 bytes long (0xE129).
 * The End calls release the context whatever they report. A tag that does
 * not match gives 0xE80E; DecryptMsg then leaves the output untouched. */
#ifndef WRX57_GCM_H
#define WRX57_GCM_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_AuthEncGcmKeySet(CryptoParams params, CryptoKey cipherKey, CryptoKey* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const
    uint8_t* iv, uint32_t adLen, uint32_t dataLen, uint32_t tagLen, CryptoAlgContext* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmAuthenticate(CryptoAlgContext ac, uint32_t length, const uint8_t* data,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmEncrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmDecrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmEncryptEnd(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmDecryptEnd(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmEncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const
    uint8_t* iv, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
    uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmDecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const
    uint8_t* iv, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
    uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmKeySet8k(CryptoParams params, CryptoKey cipherKey, CryptoKey* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmKeyDestroy8k(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmBegin8k(CryptoParams params, CryptoKey key, uint32_t ivLen, const
    uint8_t* iv, uint32_t adLen, uint32_t dataLen, uint32_t tagLen, CryptoAlgContext* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmAuthenticate8k(CryptoAlgContext ac, uint32_t length, const uint8_t*
    data, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmEncrypt8k(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmDecrypt8k(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmEncryptEnd8k(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmDecryptEnd8k(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmEncryptMsg8k(CryptoParams params, CryptoKey key, uint32_t ivLen, const
    uint8_t* iv, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
    uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncGcmDecryptMsg8k(CryptoParams params, CryptoKey key, uint32_t ivLen, const
    uint8_t* iv, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
    uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
