// Key derivation: the ANSI X9.63 function over any hash (also the mask
// generation of OAEP), IEEE 1363 KDF1 over SHA-1, and the password-based
// derivations PBKDF1 and PBKDF2 of PKCS #5 and the derivation of PKCS #12.
// Each derivation body takes the hash's (or HMAC's) entry points, so one
// body serves every hash; the husw_ providers bind them.
#ifndef WRX57_KDF_KDF_H
#define WRX57_KDF_KDF_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "hash/hash.h"
#include "hmac/hmac.h"

// outLen bytes of Hash(secret || counter || sharedInfo) for counter =
// counterStart, counterStart + 1, ... (4 bytes big-endian). Checks no
// argument; every hash call is checked, and on a failure the output is
// cleared and the first failure returned.
CryptoStatus ANSIKDFCore(const HashDescriptor* hash, uint32_t secretLen, const uint8_t* secret,
                         uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t counterStart, uint32_t outLen,
                         uint8_t* out, CryptoGlobalContext* ctx);

// PBKDF1 (RFC 8018, 5.1). The plain form makes a fresh hash context for each
// step; the v2 form reuses one through CtxReset and DigestGet.
CryptoStatus hu_UtilPkcs5Kdf1(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,
                              uint32_t iterations, uint32_t outLen, uint8_t* out, uint32_t digestLen,
                              HashBeginFn begin, HashHashFn hash, HashEndFn end, CryptoGlobalContext* ctx);
CryptoStatus hu_Utilv2_Pkcs5Kdf1(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                 const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                 uint32_t digestLen, HashBeginFn begin, HashHashFn hash, HashEndFn end,
                                 HashCtxResetFn ctxReset, HashDigestGetFn digestGet, CryptoGlobalContext* ctx);

// PBKDF2 (RFC 8018, 5.2) with HMAC as the pseudo-random function: Begin
// keyed with the password, Hash, End, and optionally CtxReset (restart under
// the password) with TagGet (the tag so far), which let one HMAC context
// serve every step. An output longer than the work buffer the block count
// needs can be allocated for is refused with 0xE11D.
CryptoStatus hu_UtilPkcs5Kdf2(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,
                              uint32_t iterations, uint32_t outLen, uint8_t* out, uint32_t digestLen,
                              HmacBeginFn begin, HmacHashFn hash, HmacEndFn end, HmacCtxResetFn ctxReset,
                              HmacTagGetFn tagGet, CryptoGlobalContext* ctx);

// The PKCS #12 derivation (RFC 7292, B.2) with a 64-byte block; `id` is 1
// for key material, 2 for an IV, 3 for MAC keys. The password bytes are
// taken as characters and made a big-endian two-byte string with a
// terminating zero pair; an empty password stays empty.
CryptoStatus hu_UtilPkcs12Kdf(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                              const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                              uint32_t digestLen, HashBeginFn begin, HashHashFn hash, HashEndFn end,
                              CryptoGlobalContext* ctx);
CryptoStatus hu_Utilv2_Pkcs12Kdf(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                 const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                 uint32_t digestLen, HashBeginFn begin, HashHashFn hash, HashEndFn end,
                                 HashCtxResetFn ctxReset, HashDigestGetFn digestGet, CryptoGlobalContext* ctx);

// ---- Providers ----

#define IHUSW_DECLARE_ANSI_KDF(NAME)                                                                       \
    CryptoStatus husw_KDFANSI##NAME##Derive(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen, \
                                            const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,       \
                                            CryptoGlobalContext* ctx);
IHUSW_DECLARE_ANSI_KDF(SHA1)
IHUSW_DECLARE_ANSI_KDF(SHA224)
IHUSW_DECLARE_ANSI_KDF(SHA256)
IHUSW_DECLARE_ANSI_KDF(SHA384)
IHUSW_DECLARE_ANSI_KDF(SHA512)
#undef IHUSW_DECLARE_ANSI_KDF

CryptoStatus husw_KDFIEEEDerive(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen,
                                const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx);

// The password-based providers; the word before the context is reserved
// and not read.
#define IHUSW_DECLARE_PKCS5_KDF(NAME)                                                                          \
    CryptoStatus husw_##NAME(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt, \
                             uint32_t iterations, uint32_t outLen, uint8_t* out, uintptr_t reserved,           \
                             CryptoGlobalContext* ctx);
IHUSW_DECLARE_PKCS5_KDF(Pkcs5Kdf1Md2)
IHUSW_DECLARE_PKCS5_KDF(Pkcs5Kdf1Md5)
IHUSW_DECLARE_PKCS5_KDF(Pkcs5Kdf1Sha1)
IHUSW_DECLARE_PKCS5_KDF(Pkcs5Kdf2Sha1)
IHUSW_DECLARE_PKCS5_KDF(Pkcs5Kdf2Sha256)
#undef IHUSW_DECLARE_PKCS5_KDF

CryptoStatus husw_Pkcs12KdfSha1(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                uintptr_t reserved, CryptoGlobalContext* ctx);
CryptoStatus husw_Pkcs12KdfSha256(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                  const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                  uintptr_t reserved, CryptoGlobalContext* ctx);

#endif
