/* Integer discrete-log schemes: parameters (a prime p, an optional subprime q
 * dividing p - 1, a generator g), keys, Diffie-Hellman and DSA.
 *
 * Numbers cross the interface as big-endian octet strings. Forms 0, 1 and 2
 * of the parameter creators give the same results; forms 1 and 2 keep a
 * table of powers of g that speeds up key generation and signing.
 *
 * The ANSI and FIPS generators make no context or module-state check, so
 * they serve in any module state. */
#ifndef WRX57_IDLC_H
#define WRX57_IDLC_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters from given numbers, taken without a primality test; g must lie
 * in [2, p - 2] and, with q, have order q. Without q the subprime size is
 * subprimeBits, or 160 when that is 0. */
#define WRX57_IDLC_NOGEN_CREATOR(NAME)                                                            \
    WRX57_API CryptoStatus wrx57_##NAME(uint32_t primeBits, uint32_t subprimeBits, uint32_t pLen, \
                                        const uint8_t* p, uint32_t gLen, const uint8_t* g,        \
                                        uint32_t qLen, const uint8_t* q, CustomRng rng,           \
                                        const CryptoYieldContext* yield, CryptoParams* out,       \
                                        CryptoGlobalContext* ctx);
WRX57_IDLC_NOGEN_CREATOR(IDLC_0ParamsCreateNoGen)
WRX57_IDLC_NOGEN_CREATOR(IDLC_1ParamsCreateNoGen)
WRX57_IDLC_NOGEN_CREATOR(IDLC_2ParamsCreateNoGen)
#undef WRX57_IDLC_NOGEN_CREATOR

/* Generated parameters: the library's plain method (IDLC_), ANSI X9.30
 * (IDLCANSI_, seed of the subprime's size) or FIPS 186-2 (IDLCFIPS_, 512 to
 * 1024-bit p in steps of 64, 160-bit q). The generator is kept for key
 * generation and signing. */
#define WRX57_IDLC_GEN_CREATOR(NAME)                                                              \
    WRX57_API CryptoStatus wrx57_##NAME(uint32_t primeBits, uint32_t subprimeBits, CustomRng rng, \
                                        const CryptoYieldContext* yield, CryptoParams* out,       \
                                        CryptoGlobalContext* ctx);
WRX57_IDLC_GEN_CREATOR(IDLC_0ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLC_1ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLC_2ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLCANSI_0ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLCANSI_1ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLCANSI_2ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLCFIPS_0ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLCFIPS_1ParamsGen)
WRX57_IDLC_GEN_CREATOR(IDLCFIPS_2ParamsGen)
#undef WRX57_IDLC_GEN_CREATOR

/* p and g are written in (primeBits + 7) / 8 bytes, q in (subprimeBits + 7)
 * / 8 (length 0 without q); a null buffer asks for the length. */
WRX57_API CryptoStatus wrx57_IDLCParamsGet(CryptoParams params, uint32_t* primeBits,
                                           uint32_t* subprimeBits, uint32_t* pLen, uint8_t* p,
                                           uint32_t* gLen, uint8_t* g, uint32_t* qLen, uint8_t* q,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);

/* Keys: x with 1 <= x < q, y = g^x mod p. KeyGen draws x from the params'
 * generator; KeySet takes x, y or both (a public key from x alone is
 * computed). A new pair whose public value was computed is checked by
 * signing and verifying (parameters with q). */
WRX57_API CryptoStatus wrx57_IDLCKeyGen(CryptoParams params, CryptoKey* privKey, CryptoKey* pubKey,
                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCKeySet(CryptoParams params, uint32_t privLen, const uint8_t* priv,
                                        uint32_t pubLen, const uint8_t* pub, CryptoKey* privKey,
                                        CryptoKey* pubKey, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCKeyGet(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                                        uint32_t* privLen, uint8_t* priv, uint32_t* pubLen,
                                        uint8_t* pub, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCKeyDestroy(CryptoParams params, CryptoKey* privKey,
                                            CryptoKey* pubKey, CryptoGlobalContext* ctx);

/* The shared secret y_peer^x mod p in (primeBits + 7) / 8 bytes. */
WRX57_API CryptoStatus wrx57_IDLCDHRawSharedGen(CryptoParams params, CryptoKey privKey,
                                                CryptoKey peerKey, uint32_t* secretLen,
                                                uint8_t* secret, CryptoGlobalContext* ctx);
/* keyLen bytes derived from that secret and the shared info (which may be
 * null when its length is 0) by the ANSI X9.63 function over SHA-1. */
WRX57_API CryptoStatus wrx57_IDLCDHSharedGen(CryptoParams params, CryptoKey privKey,
                                             CryptoKey peerKey, uint32_t sharedInfoLen,
                                             const uint8_t* sharedInfo, uint32_t keyLen,
                                             uint8_t* key, CryptoGlobalContext* ctx);

/* DSA over a given digest of 1 to 20 bytes; s goes first, r second, each in
 * (subprimeBits + 7) / 8 bytes. Verification sets *result to 1 for a valid
 * signature and 0 otherwise, with status 0 either way. */
WRX57_API CryptoStatus wrx57_IDLCDSANoHashSign(CryptoParams params, CryptoKey privKey,
                                               uint32_t digestLen, const uint8_t* digest,
                                               uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                                               uint8_t* r, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCDSANoHashVerify(CryptoParams params, CryptoKey pubKey,
                                                 uint32_t digestLen, const uint8_t* digest,
                                                 uint32_t sLen, const uint8_t* s, uint32_t rLen,
                                                 const uint8_t* r, uint32_t* result,
                                                 CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
