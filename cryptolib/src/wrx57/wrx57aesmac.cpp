// The AES-CMAC and AES-XCBC-MAC exports: each checks the context and the
// module state, then runs its husw_ provider.
#include <wrx57/wrx57_aesmac.h>

#include "aesmac/aesmac.h"
#include "common/module.h"

WRX57_EXPORT(AESCMACKeySet, (uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext*
             ctx), (keyLen, keyBytes, out, ctx))
WRX57_EXPORT(AESCMACKeyGet, (CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t* keyBytes,
             CryptoGlobalContext* ctx), (key, algorithm, keyLen, keyBytes, ctx))
WRX57_EXPORT(AESCMACKeyDestroy, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))
WRX57_EXPORT(AESCMACBeginV2, (CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx), (key, out,
             ctx))
WRX57_EXPORT(AESCMACUpdateV2, (CryptoAlgContext ac, const uint8_t* data, uint32_t length, CryptoGlobalContext*
             ctx), (ac, data, length, ctx))
WRX57_EXPORT(AESCMACEndV2, (CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext* ctx),
             (ac, tagLen, tag, ctx))
WRX57_EXPORT(AESCMACMsgV2, (CryptoKey key, const uint8_t* data, uint32_t length, uint32_t* tagLen, uint8_t*
             tag, CryptoGlobalContext* ctx), (key, data, length, tagLen, tag, ctx))
WRX57_EXPORT(AES128CMACKeyGen, (CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx), (rng, out, ctx))
WRX57_EXPORT(AES192CMACKeyGen, (CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx), (rng, out, ctx))
WRX57_EXPORT(AES256CMACKeyGen, (CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx), (rng, out, ctx))
WRX57_EXPORT(AESXCBCMACKeySet, (uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out, CryptoGlobalContext*
             ctx), (keyLen, keyBytes, out, ctx))
WRX57_EXPORT(AESXCBCMACKeyGen, (CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx), (rng, out, ctx))
WRX57_EXPORT(AESXCBCMACKeyGet, (CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t* keyBytes,
             CryptoGlobalContext* ctx), (key, algorithm, keyLen, keyBytes, ctx))
WRX57_EXPORT(AESXCBCMACKeyDestroy, (CryptoKey* key, CryptoGlobalContext* ctx), (key, ctx))
WRX57_EXPORT(AESXCBCMACBeginV2, (CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx), (key, out,
             ctx))
WRX57_EXPORT(AESXCBCMACUpdateV2, (CryptoAlgContext ac, const uint8_t* data, uint32_t length,
             CryptoGlobalContext* ctx), (ac, data, length, ctx))
WRX57_EXPORT(AESXCBCMACEndV2, (CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag, CryptoGlobalContext*
             ctx), (ac, tagLen, tag, ctx))
WRX57_EXPORT(AESXCBCMACMsgV2, (CryptoKey key, const uint8_t* data, uint32_t length, uint32_t* tagLen, uint8_t*
             tag, CryptoGlobalContext* ctx), (key, data, length, tagLen, tag, ctx))
