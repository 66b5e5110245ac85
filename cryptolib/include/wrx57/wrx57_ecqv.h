/* Implicit certificates on elliptic-curve keys (ECQV).
 *
 * The requester holds an ephemeral pair (kU, RU); the authority, with its
 * static pair (dCA, QCA) and an ephemeral pair (k, kG), issues the public
 * reconstruction point PU = RU + kG and the private reconstruction value
 * r = e k + dCA mod n, e being the hash of the certificate (computed by the
 * caller; cut to the order's bit length minus one). The requester checks r
 * and derives its private key dU = e kU + r; anyone turns PU into the
 * requester's public key QU = e PU + QCA.
 *
 * All keys are of one set of ECC parameters; results are new key objects,
 * released with wrx57_ECCKeyDestroy. Argument codes: a null output 0xE11F, a
 * zero hash length 0xE11B, a null hash 0xE11C; per key argument a null code
 * and a kind code (all nulls are checked before any kind):
 *   dCA, r: 0xE111 / 0xE112      kG, PU: 0xE115 / 0xE116
 *   k, kU:  0xE201 / 0xE202      RU:     0xE203 / 0xE204
 *   QCA:    0xE207 / 0xE208 */
#ifndef WRX57_ECQV_H
#define WRX57_ECQV_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Authority: PU = RU + kG. */
WRX57_API CryptoStatus wrx57_ECQVPubKeyReconstGen(CryptoParams params, CryptoKey requesterPublic,
                                                  CryptoKey caEphemeralPublic,
                                                  CryptoKey* reconstPublic,
                                                  CryptoGlobalContext* ctx);
/* Authority: r = e k + dCA mod n. */
WRX57_API CryptoStatus wrx57_ECQVPriKeyReconstGen(CryptoParams params, CryptoKey caPrivate,
                                                  CryptoKey caEphemeralPrivate, uint32_t hashLen,
                                                  const uint8_t* hash, CryptoKey* reconstPrivate,
                                                  CryptoGlobalContext* ctx);
/* Requester: *result = 1 when e (RU - PU) + r G = QCA, else 0. */
WRX57_API CryptoStatus wrx57_ECQVPriKeyValidate(CryptoParams params, CryptoKey reconstPrivate,
                                                CryptoKey reconstPublic,
                                                CryptoKey requesterPublic, CryptoKey caPublic,
                                                uint32_t hashLen, const uint8_t* hash,
                                                uint32_t* result, CryptoGlobalContext* ctx);
/* Requester: dU = e kU + r mod n. */
WRX57_API CryptoStatus wrx57_ECQVPriKeyDerive(CryptoParams params, CryptoKey requesterPrivate,
                                              CryptoKey reconstPrivate, uint32_t hashLen,
                                              const uint8_t* hash, CryptoKey* privateKey,
                                              CryptoGlobalContext* ctx);
/* Anyone: QU = e PU + QCA. */
WRX57_API CryptoStatus wrx57_ECQVPubKeyConv(CryptoParams params, CryptoKey reconstPublic,
                                            CryptoKey caPublic, uint32_t hashLen,
                                            const uint8_t* hash, CryptoKey* publicKey,
                                            CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
