// The key-derivation exports: each checks the context and the module state,
// then runs its husw_ provider.
#include <wrx57/wrx57_kdf.h>

#include "common/module.h"
#include "kdf/kdf.h"

#define WRX57_SECRET_KDF_EXPORT(NAME)                                                                      \
    WRX57_EXPORT(NAME,                                                                                     \
                 (uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen, const uint8_t* sharedInfo, \
                  uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx),                                \
                 (secretLen, secret, sharedInfoLen, sharedInfo, keyLen, key, ctx))

WRX57_SECRET_KDF_EXPORT(KDFANSISHA1Derive)
WRX57_SECRET_KDF_EXPORT(KDFANSISHA224Derive)
WRX57_SECRET_KDF_EXPORT(KDFANSISHA256Derive)
WRX57_SECRET_KDF_EXPORT(KDFANSISHA384Derive)
WRX57_SECRET_KDF_EXPORT(KDFANSISHA512Derive)
WRX57_SECRET_KDF_EXPORT(KDFIEEEDerive)

#define WRX57_PKCS5_KDF_EXPORT(NAME)                                                                        \
    WRX57_EXPORT(NAME,                                                                                      \
                 (uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,     \
                  uint32_t iterations, uint32_t outLen, uint8_t* out, uintptr_t reserved,                   \
                  CryptoGlobalContext* ctx),                                                                \
                 (passwordLen, password, saltLen, salt, iterations, outLen, out, reserved, ctx))

WRX57_PKCS5_KDF_EXPORT(Pkcs5Kdf1Md2)
WRX57_PKCS5_KDF_EXPORT(Pkcs5Kdf1Md5)
WRX57_PKCS5_KDF_EXPORT(Pkcs5Kdf1Sha1)
WRX57_PKCS5_KDF_EXPORT(Pkcs5Kdf2Sha1)
WRX57_PKCS5_KDF_EXPORT(Pkcs5Kdf2Sha256)

#define WRX57_PKCS12_KDF_EXPORT(NAME)                                                                       \
    WRX57_EXPORT(NAME,                                                                                      \
                 (uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,             \
                  const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out, uintptr_t reserved, \
                  CryptoGlobalContext* ctx),                                                                \
                 (id, passwordLen, password, saltLen, salt, iterations, outLen, out, reserved, ctx))

WRX57_PKCS12_KDF_EXPORT(Pkcs12KdfSha1)
WRX57_PKCS12_KDF_EXPORT(Pkcs12KdfSha256)
