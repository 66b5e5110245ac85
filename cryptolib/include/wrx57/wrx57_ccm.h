/* Authenticated encryption with CCM (NIST SP 800-38C) and CCM*, which also
 * allows a tag length of 0 (counter-mode encryption only), over a 128-bit
 * block cipher key (AES). The CCM or CCM* key names the cipher key, which
 * must outlive it.
 *
 *   KeySet(reserved (pass the cipher parameters or null), cipher key, out)
 *   Begin(cipher parameters, key, nonce length (7 to 13), nonce, announced
 *         additional-data length, announced payload length, tag length
 *         (4, 6, ..., 16; CCM* also 0), out context)
 *   Authenticate(context, length, additional data)   before the payload
 *   Encrypt / Decrypt(context, length, input, output)   any lengths
 *   EncryptEnd(in/out context, tag length, tag)
 *   DecryptEnd(in/out context, tag length, expected tag)
 *   EncryptMsg / DecryptMsg(cipher parameters, key, nonce length, nonce,
 *         additional-data length, additional data, length, input, output,
 *         tag length, tag, reserved (pass 0))
 *
 * The payload length must fit in 15 - nonce length bytes (0xE11D). Feeding
 * more additional data or payload than announced is refused at once, and
 * less is reported by End (0xE129). The End calls release the context
 * whatever they report; a tag that does not match gives 0xE80E, and
 * DecryptMsg then leaves the output untouched.
 *
 * AESCCMStarAuthEncrypt / AESCCMStarAuthDecrypt take 16 raw AES key bytes:
 * the encryption output is the ciphertext followed by the tag (payload
 * length + tag length bytes); decryption takes that form as its input and
 * writes the payload only when the tag matches. */
#ifndef WRX57_CCM_H
#define WRX57_CCM_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_AuthEncCcmKeySet(CryptoParams reserved, CryptoKey cipherKey, CryptoKey* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmBegin(CryptoParams params, CryptoKey key, uint32_t nonceLen, const
    uint8_t* nonce, uint32_t adLen, uint32_t payloadLen, uint32_t tagLen, CryptoAlgContext* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmAuthenticate(CryptoAlgContext ac, uint32_t length, const uint8_t* data,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmEncrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmDecrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmEncryptEnd(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmDecryptEnd(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmEncryptMsg(CryptoParams params, CryptoKey key, uint32_t nonceLen, const
    uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
    uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmDecryptMsg(CryptoParams params, CryptoKey key, uint32_t nonceLen, const
    uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
    uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_AuthEncCcmStarKeySet(CryptoParams reserved, CryptoKey cipherKey, CryptoKey* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarKeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarBegin(CryptoParams params, CryptoKey key, uint32_t nonceLen, const
    uint8_t* nonce, uint32_t adLen, uint32_t payloadLen, uint32_t tagLen, CryptoAlgContext* out,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarAuthenticate(CryptoAlgContext ac, uint32_t length, const uint8_t*
    data, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarEncrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarDecrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,
    uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarEncryptEnd(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarDecryptEnd(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t*
    tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarEncryptMsg(CryptoParams params, CryptoKey key, uint32_t nonceLen,
    const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t*
    output, uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AuthEncCcmStarDecryptMsg(CryptoParams params, CryptoKey key, uint32_t nonceLen,
    const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t*
    output, uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_AESCCMStarAuthEncrypt(CryptoParams params, const uint8_t* keyBytes, uint32_t
    nonceLen, const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t payloadLen, const uint8_t*
    payload, uint32_t tagLen, uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_AESCCMStarAuthDecrypt(CryptoParams params, const uint8_t* keyBytes, uint32_t
    nonceLen, const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t inputLen, const uint8_t*
    input, uint32_t tagLen, uint8_t* output, CryptoGlobalContext* ctx);
#ifdef __cplusplus
}
#endif

#endif
