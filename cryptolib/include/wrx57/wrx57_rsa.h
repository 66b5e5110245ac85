/* RSA parameters, keys and the raw RSA operations.
 *
 * Numbers cross the interface as big-endian octet strings; k is the modulus
 * size in octets, (bits + 7) / 8.
 *
 *   ParamsCreate(bits, rng, caller value, out params)    bits 512 to 16384
 *   BlindingParamsCreate(same)                           the same, blinded
 *   ParamsGet(params, out bits)
 *   KeyGen(params, e length, e or null, out private key, out public key)
 *       e defaults to 65537; either output may be null, not both.
 *   KeySet(params, e, n, d, p, q, dP, dQ, qInv as length and bytes each,
 *          out private key, out public key)
 *       a private key from p and q (with d or dP and dQ) or from n and d; a
 *       public key needs n. Missing CRT values are computed.
 *   KeyGetV2(params, private key, public key, then length pointer and
 *            buffer for e, n, d, p, q, dP, dQ, qInv)
 *   KeyDestroy(params, private key handle or null, public key handle or null)
 *   PublicDecrypt(params, public key, k octets in, k octets out)   x^e mod n
 *   PrivateEncrypt(params, private key, k octets in, k octets out) x^d mod n
 *       input not below n: 0xE11E.
 *
 * Whenever the parameters carry a generator, the private operation blinds
 * its input with a random value from it. The result of every private
 * operation is checked with the public exponent before it is written. */
#ifndef WRX57_RSA_H
#define WRX57_RSA_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_RSAParamsCreate(uint32_t bits, CustomRng rng, uintptr_t callerValue,
                                             CryptoParams* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSABlindingParamsCreate(uint32_t bits, CustomRng rng,
                                                     uintptr_t callerValue, CryptoParams* out,
                                                     CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAParamsGet(CryptoParams params, uint32_t* bits,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeyGen(CryptoParams params, uint32_t eLen, const uint8_t* e,
                                       CryptoKey* privateKey, CryptoKey* publicKey,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeySet(CryptoParams params, uint32_t eLen, const uint8_t* e,
                                       uint32_t nLen, const uint8_t* n, uint32_t dLen,
                                       const uint8_t* d, uint32_t pLen, const uint8_t* p,
                                       uint32_t qLen, const uint8_t* q, uint32_t dPLen,
                                       const uint8_t* dP, uint32_t dQLen, const uint8_t* dQ,
                                       uint32_t qInvLen, const uint8_t* qInv,
                                       CryptoKey* privateKey, CryptoKey* publicKey,
                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeyGetV2(CryptoParams params, CryptoKey privateKey,
                                         CryptoKey publicKey, uint32_t* eLen, uint8_t* e,
                                         uint32_t* nLen, uint8_t* n, uint32_t* dLen, uint8_t* d,
                                         uint32_t* pLen, uint8_t* p, uint32_t* qLen, uint8_t* q,
                                         uint32_t* dPLen, uint8_t* dP, uint32_t* dQLen,
                                         uint8_t* dQ, uint32_t* qInvLen, uint8_t* qInv,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeyDestroy(CryptoParams params, CryptoKey* privateKey,
                                           CryptoKey* publicKey, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPublicDecrypt(CryptoParams params, CryptoKey publicKey,
                                              const uint8_t* input, uint8_t* output,
                                              CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPrivateEncrypt(CryptoParams params, CryptoKey privateKey,
                                               const uint8_t* input, uint8_t* output,
                                               CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
