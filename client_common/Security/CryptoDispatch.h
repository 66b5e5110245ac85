#ifndef CORVANE_SECURITY_CRYPTODISPATCH_H
#define CORVANE_SECURITY_CRYPTODISPATCH_H

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

// The daemon's calls into the crypto library: each dispatcher finds its
// function in the provider records of the context and calls it with the same
// arguments and the context last, returning its status unchanged. A null
// context gives 0xEF01 and an empty slot the family's not-supported status
// below; in both cases no argument is touched.

#define HU_E_HASH_SLOT_EMPTY(index) (0x3040u + (index)) /* MD2 0, MD4 1, MD5 2, SHA-1 3, ... SHA-512 7 */

#ifdef __cplusplus
extern "C" {
#endif

// The octets of each RSA component for a modulus of `bits` bits, as
// hu_RSAKeySetSized passes them: n and d, then p (with dModP and qInv), then
// q (with dModQ).
static inline uint32_t hu_RSAModulusOctets(uint32_t bits) { return (bits + 7) / 8; }
static inline uint32_t hu_RSAFirstFactorOctets(uint32_t bits) { return ((bits + 1) / 2 + 7) / 8; }
static inline uint32_t hu_RSASecondFactorOctets(uint32_t bits) { return (bits / 2 + 7) / 8; }

CryptoStatus hu_AESParamsCreate(uint32_t mode, uint32_t blockBits, CustomRng rng,
                                uint32_t callerValue, CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
// AESKeySet when key bytes are given, else AESKeyGen.
CryptoStatus hu_AESKeySetOrGen(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                               CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus hu_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                         CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                           const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus hu_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);

CryptoStatus hu_DESParamsCreate(uint32_t kind, uint32_t mode, uint32_t parityCheck,
                                uint32_t weakKeyCheck, CustomRng rng, uintptr_t reserved,
                                CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus hu_DESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
// DESKeySet when the first key is given, else DESKeyGen (params, out key).
CryptoStatus hu_DESKeySetOrGen(CryptoParams params, uint32_t len1, const uint8_t* key1,
                               uint32_t len2, const uint8_t* key2, uint32_t len3,
                               const uint8_t* key3, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus hu_DESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus hu_DESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                         CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_DESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                           const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus hu_DESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus hu_DESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx);
CryptoStatus hu_DESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);

// The curve slot of curveId (1 to 18): outside that range 0x302F, an empty
// slot 0x3015 + curveId.
CryptoStatus hu_ECCParamsCreate(uint32_t curveId, CustomRng rng, const CryptoYieldContext* reserved,
                                CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus hu_ECCParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
// The point form the params write (2 uncompressed, 4 compressed, 6 hybrid)
// and, when strict is 1, the only form they read.
CryptoStatus hu_ECCParamsModeSet(uint32_t strict, uint32_t form, CryptoParams params,
                                 CryptoGlobalContext* ctx);
// ECCKeySet when private or public key bytes are given, else ECCKeyGen.
CryptoStatus hu_ECCKeySetOrGen(CryptoParams params, uint32_t privateLen, const uint8_t* privateBytes,
                               uint32_t publicLen, const uint8_t* publicBytes,
                               CryptoKey* privateKey, CryptoKey* publicKey,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_ECCKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                          uint32_t* privateLen, uint8_t* privateBytes, uint32_t* publicLen,
                          uint8_t* publicBytes, CryptoGlobalContext* ctx);
CryptoStatus hu_ECCKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                              CryptoGlobalContext* ctx);
CryptoStatus hu_ECDHRawSharedGen(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                                 uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx);

CryptoStatus hu_RSAParamsCreate(uint32_t bits, CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                CryptoGlobalContext* ctx);
CryptoStatus hu_RSAParamsGet(CryptoParams params, uint32_t* bits, CryptoGlobalContext* ctx);
CryptoStatus hu_RSAParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
// The components' lengths come from the params' modulus bits (see the
// octet counts above). Any component may be null.
CryptoStatus hu_RSAKeySetSized(CryptoParams params, uint32_t eLen, const uint8_t* e, const uint8_t* n,
                               const uint8_t* d, const uint8_t* p, const uint8_t* q,
                               const uint8_t* dModP, const uint8_t* dModQ, const uint8_t* qInv,
                               CryptoKey* privateKey, CryptoKey* publicKey, CryptoGlobalContext* ctx);
// hu_RSAKeySetSized when n, d, p and q are all given, else RSAKeyGen with the
// exponent.
CryptoStatus hu_RSAKeySetOrGen(CryptoParams params, uint32_t eLen, const uint8_t* e, const uint8_t* n,
                               const uint8_t* d, const uint8_t* p, const uint8_t* q,
                               const uint8_t* dModP, const uint8_t* dModQ, const uint8_t* qInv,
                               CryptoKey* privateKey, CryptoKey* publicKey, CryptoGlobalContext* ctx);
CryptoStatus hu_RSAKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                          uint32_t* eLen, uint8_t* e, uint32_t* nLen, uint8_t* n, uint32_t* dLen,
                          uint8_t* d, uint32_t* pLen, uint8_t* p, uint32_t* qLen, uint8_t* q,
                          uint32_t* dModPLen, uint8_t* dModP, uint32_t* dModQLen, uint8_t* dModQ,
                          uint32_t* qInvLen, uint8_t* qInv, CryptoGlobalContext* ctx);
CryptoStatus hu_RSAKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                              CryptoGlobalContext* ctx);
CryptoStatus hu_RSAPKCS1v15Enc(CryptoParams params, CryptoKey publicKey, uint32_t inLen,
                               const uint8_t* in, uint32_t* outLen, uint8_t* out,
                               CryptoGlobalContext* ctx);
CryptoStatus hu_RSAPKCS1v15Dec(CryptoParams params, CryptoKey privateKey, uint32_t inLen,
                               const uint8_t* in, uint32_t* outLen, uint8_t* out,
                               CryptoGlobalContext* ctx);

CryptoStatus hu_SHA1Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                          CryptoGlobalContext* ctx);
CryptoStatus hu_SHA1Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                         CryptoGlobalContext* ctx);
CryptoStatus hu_SHA1End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);

CryptoStatus hu_FIPS140ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, uintptr_t reserved1,
                                     uintptr_t reserved2, uintptr_t reserved3, CustomRng* out,
                                     CryptoGlobalContext* ctx);
CryptoStatus hu_FIPS140ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx);

// The Begin slot of each hash record; the first argument is not used.
#define HU_NATIVE_HASH_BEGIN(H)                                                              \
    CryptoStatus hu_Util##H##BeginNativeGet(uintptr_t unused, uint32_t digestLen,            \
                                            uint32_t reserved, CryptoAlgContext* out,        \
                                            CryptoGlobalContext* ctx);
HU_NATIVE_HASH_BEGIN(MD2)
HU_NATIVE_HASH_BEGIN(MD4)
HU_NATIVE_HASH_BEGIN(MD5)
HU_NATIVE_HASH_BEGIN(SHA1)
HU_NATIVE_HASH_BEGIN(SHA224)
HU_NATIVE_HASH_BEGIN(SHA256)
HU_NATIVE_HASH_BEGIN(SHA384)
HU_NATIVE_HASH_BEGIN(SHA512)
#undef HU_NATIVE_HASH_BEGIN

// The library's module-state calls behind the null-context check.
CryptoStatus hu_FIPS140Disable(CryptoGlobalContext* ctx);
CryptoStatus hu_FIPS140Deinitialize(CryptoGlobalContext* ctx);
CryptoStatus hu_FIPS140GetState(uint32_t* state, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
