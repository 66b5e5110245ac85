/* Key derivation.
 *
 * KDFANSI<hash>Derive: ANSI X9.63 over SHA-1, SHA-224, SHA-256, SHA-384 or
 * SHA-512: keyLen bytes of Hash(secret || counter || sharedInfo), the 32-bit
 * big-endian counter starting at 1. The shared info may be null when its
 * length is 0.
 * KDFIEEEDerive: IEEE 1363 KDF1 over SHA-1: SHA-1(secret || sharedInfo),
 * keyLen must be 20.
 *
 * Pkcs5Kdf1<hash>: PBKDF1 of PKCS #5 (output at most the digest length).
 * Pkcs5Kdf2<hash>: PBKDF2 of PKCS #5 with HMAC over the hash.
 * Pkcs12Kdf<hash>: the derivation of PKCS #12; id 1 key material, 2 IV,
 * 3 MAC key. The password bytes are taken as characters (each becomes a
 * big-endian two-byte character, with a terminating zero character); an
 * empty password stays empty.
 * An iteration count below 1 (read as a signed word) is refused with 0xE806.
 * The word before the context of the password-based calls is reserved and
 * not read. */
#ifndef WRX57_KDF_H
#define WRX57_KDF_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WRX57_DECLARE_SECRET_KDF(NAME)                                                                     \
    WRX57_API CryptoStatus wrx57_##NAME(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen, \
                                        const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,          \
                                        CryptoGlobalContext* ctx);
WRX57_DECLARE_SECRET_KDF(KDFANSISHA1Derive)
WRX57_DECLARE_SECRET_KDF(KDFANSISHA224Derive)
WRX57_DECLARE_SECRET_KDF(KDFANSISHA256Derive)
WRX57_DECLARE_SECRET_KDF(KDFANSISHA384Derive)
WRX57_DECLARE_SECRET_KDF(KDFANSISHA512Derive)
WRX57_DECLARE_SECRET_KDF(KDFIEEEDerive)
#undef WRX57_DECLARE_SECRET_KDF

#define WRX57_DECLARE_PKCS5_KDF(NAME)                                                                         \
    WRX57_API CryptoStatus wrx57_##NAME(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,       \
                                        const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out, \
                                        uintptr_t reserved, CryptoGlobalContext* ctx);
WRX57_DECLARE_PKCS5_KDF(Pkcs5Kdf1Md2)
WRX57_DECLARE_PKCS5_KDF(Pkcs5Kdf1Md5)
WRX57_DECLARE_PKCS5_KDF(Pkcs5Kdf1Sha1)
WRX57_DECLARE_PKCS5_KDF(Pkcs5Kdf2Sha1)
WRX57_DECLARE_PKCS5_KDF(Pkcs5Kdf2Sha256)
#undef WRX57_DECLARE_PKCS5_KDF

#define WRX57_DECLARE_PKCS12_KDF(NAME)                                                                    \
    WRX57_API CryptoStatus wrx57_##NAME(uint32_t id, uint32_t passwordLen, const uint8_t* password,       \
                                        uint32_t saltLen, const uint8_t* salt, uint32_t iterations,       \
                                        uint32_t outLen, uint8_t* out, uintptr_t reserved,                \
                                        CryptoGlobalContext* ctx);
WRX57_DECLARE_PKCS12_KDF(Pkcs12KdfSha1)
WRX57_DECLARE_PKCS12_KDF(Pkcs12KdfSha256)
#undef WRX57_DECLARE_PKCS12_KDF

#ifdef __cplusplus
}
#endif

#endif
