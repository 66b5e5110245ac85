// The CCM and CCM* exports and the one-shot AES CCM* exports: each checks
// the context and the module state, then runs its husw_ provider.
#include <wrx57/wrx57_ccm.h>

#include "ccm/ccm.h"
#include "common/module.h"

WRX57_EXPORT(AuthEncCcmKeySet, (CryptoParams reserved, CryptoKey cipherKey, CryptoKey* out,
             CryptoGlobalContext* ctx), (reserved, cipherKey, out, ctx))
WRX57_EXPORT(AuthEncCcmKeyDestroy, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))
WRX57_EXPORT(AuthEncCcmBegin, (CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce,
             uint32_t adLen, uint32_t payloadLen, uint32_t tagLen, CryptoAlgContext* out, CryptoGlobalContext*
             ctx), (params, key, nonceLen, nonce, adLen, payloadLen, tagLen, out, ctx))
WRX57_EXPORT(AuthEncCcmAuthenticate, (CryptoAlgContext ac, uint32_t length, const uint8_t* data,
             CryptoGlobalContext* ctx), (ac, length, data, ctx))
WRX57_EXPORT(AuthEncCcmEncrypt, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
             CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncCcmDecrypt, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
             CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncCcmEncryptEnd, (CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext*
             ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncCcmDecryptEnd, (CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
             CryptoGlobalContext* ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncCcmEncryptMsg, (CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t*
             nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key,
             nonceLen, nonce, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AuthEncCcmDecryptMsg, (CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t*
             nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key,
             nonceLen, nonce, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AuthEncCcmStarKeySet, (CryptoParams reserved, CryptoKey cipherKey, CryptoKey* out,
             CryptoGlobalContext* ctx), (reserved, cipherKey, out, ctx))
WRX57_EXPORT(AuthEncCcmStarKeyDestroy, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))
WRX57_EXPORT(AuthEncCcmStarBegin, (CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t*
             nonce, uint32_t adLen, uint32_t payloadLen, uint32_t tagLen, CryptoAlgContext* out,
             CryptoGlobalContext* ctx), (params, key, nonceLen, nonce, adLen, payloadLen, tagLen, out, ctx))
WRX57_EXPORT(AuthEncCcmStarAuthenticate, (CryptoAlgContext ac, uint32_t length, const uint8_t* data,
             CryptoGlobalContext* ctx), (ac, length, data, ctx))
WRX57_EXPORT(AuthEncCcmStarEncrypt, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t*
             output, CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncCcmStarDecrypt, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t*
             output, CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncCcmStarEncryptEnd, (CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
             CryptoGlobalContext* ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncCcmStarDecryptEnd, (CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
             CryptoGlobalContext* ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncCcmStarEncryptMsg, (CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t*
             nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key,
             nonceLen, nonce, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AuthEncCcmStarDecryptMsg, (CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t*
             nonce, uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key,
             nonceLen, nonce, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AESCCMStarAuthEncrypt, (CryptoParams params, const uint8_t* keyBytes, uint32_t nonceLen, const
             uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t payloadLen, const uint8_t* payload,
             uint32_t tagLen, uint8_t* output, CryptoGlobalContext* ctx), (params, keyBytes, nonceLen, nonce,
             adLen, ad, payloadLen, payload, tagLen, output, ctx))
WRX57_EXPORT(AESCCMStarAuthDecrypt, (CryptoParams params, const uint8_t* keyBytes, uint32_t nonceLen, const
             uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t inputLen, const uint8_t* input,
             uint32_t tagLen, uint8_t* output, CryptoGlobalContext* ctx), (params, keyBytes, nonceLen, nonce,
             adLen, ad, inputLen, input, tagLen, output, ctx))
