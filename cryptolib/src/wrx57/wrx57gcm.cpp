// The GCM exports of both flavours: each checks the context and the module
// state, then runs its husw_ provider. The two multiplications follow the
// same rule without being exported.
#include <wrx57/wrx57_gcm.h>

#include "common/module.h"
#include "gcm/gcm.h"

WRX57_EXPORT(AuthEncGcmKeySet, (CryptoParams params, CryptoKey cipherKey, CryptoKey* out, CryptoGlobalContext*
             ctx), (params, cipherKey, out, ctx))
WRX57_EXPORT(AuthEncGcmKeyDestroy, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))
WRX57_EXPORT(AuthEncGcmBegin, (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv, uint32_t
             adLen, uint32_t dataLen, uint32_t tagLen, CryptoAlgContext* out, CryptoGlobalContext* ctx),
             (params, key, ivLen, iv, adLen, dataLen, tagLen, out, ctx))
WRX57_EXPORT(AuthEncGcmAuthenticate, (CryptoAlgContext ac, uint32_t length, const uint8_t* data,
             CryptoGlobalContext* ctx), (ac, length, data, ctx))
WRX57_EXPORT(AuthEncGcmEncrypt, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
             CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncGcmDecrypt, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t* output,
             CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncGcmEncryptEnd, (CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext*
             ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncGcmDecryptEnd, (CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
             CryptoGlobalContext* ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncGcmEncryptMsg, (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
             uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key, ivLen,
             iv, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AuthEncGcmDecryptMsg, (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
             uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key,
             ivLen, iv, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AuthEncGcmKeySet8k, (CryptoParams params, CryptoKey cipherKey, CryptoKey* out,
             CryptoGlobalContext* ctx), (params, cipherKey, out, ctx))
WRX57_EXPORT(AuthEncGcmKeyDestroy8k, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))
WRX57_EXPORT(AuthEncGcmBegin8k, (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
             uint32_t adLen, uint32_t dataLen, uint32_t tagLen, CryptoAlgContext* out, CryptoGlobalContext*
             ctx), (params, key, ivLen, iv, adLen, dataLen, tagLen, out, ctx))
WRX57_EXPORT(AuthEncGcmAuthenticate8k, (CryptoAlgContext ac, uint32_t length, const uint8_t* data,
             CryptoGlobalContext* ctx), (ac, length, data, ctx))
WRX57_EXPORT(AuthEncGcmEncrypt8k, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t*
             output, CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncGcmDecrypt8k, (CryptoAlgContext ac, uint32_t length, const uint8_t* input, uint8_t*
             output, CryptoGlobalContext* ctx), (ac, length, input, output, ctx))
WRX57_EXPORT(AuthEncGcmEncryptEnd8k, (CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
             CryptoGlobalContext* ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncGcmDecryptEnd8k, (CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,
             CryptoGlobalContext* ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AuthEncGcmEncryptMsg8k, (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
             uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key, ivLen,
             iv, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))
WRX57_EXPORT(AuthEncGcmDecryptMsg8k, (CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
             uint32_t adLen, const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output,
             uint32_t tagLen, const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx), (params, key,
             ivLen, iv, adLen, ad, length, input, output, tagLen, tag, reserved, ctx))

WRX57_EXPORT_AS(GcmMultReduce, husw_GcmMultReduce,
                (CryptoKey gcmKey, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
                (gcmKey, input, output, ctx))
WRX57_EXPORT_AS(GcmMultReduce8k, husw_GcmMultReduce8k,
                (CryptoKey gcmKey, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx),
                (gcmKey, input, output, ctx))
