/* Elliptic curves: parameters of the named curves secp256r1, secp384r1,
 * sect163k1 and sect283k1, key pairs, Diffie-Hellman and MQV key agreement,
 * ECDSA and Nyberg-Rueppel signatures over a given digest, ECIES.
 *
 * Lengths: fl = (field bits + 7) / 8, ol = L = (order bits + 7) / 8.
 * Private keys are ol big-endian octets; public keys are encoded points.
 *
 * Parameters carry a mode word: bits 1-2 the point form written (2
 * uncompressed 0x04, 4 compressed 0x02/0x03 (the default), 6 hybrid
 * 0x06/0x07), bit 0 strict (only that form is read; otherwise any form is).
 *
 *   <curve>_2ParamsCreate(rng or null, yield record or null, out params)
 *   ParamsModeSet(strict 0 or 1, form 2, 4 or 6, params)
 *   ParamsModeGet(params, out strict or null, out form or null)
 *   ParamsGet(params, out field kind (3 prime, 2 binary), then length pointer
 *             and buffer for: field modulus, seed, a, b, base point, order,
 *             cofactor, object identifier (DER))
 *   KeyGen(params, out private key or null, out public key or null)
 *   KeySet(params, private length and bytes, public length and bytes, out
 *          private key, out public key): a public key from its encoding or
 *          from the private bytes. 0 < d < n.
 *   KeyGet(params, private key or null, public key or null, private length
 *          pointer and buffer, public length pointer and buffer)
 *   KeyExpand(params, ignored, public key): precomputes the public point's
 *          multiplication table.
 *   KeyDestroy(params, private key handle or null, public key handle or null)
 *
 * A key belongs to the curve of the parameters it was made with; other
 * curves' parameters refuse it as a key of the wrong kind.
 *
 * KeyGen and KeySet (from a private value alone) check every new pair by
 * signing and verifying; a pair that fails disables the module (0xF002).
 *
 *   ECDHRawSharedGen / ECDHCofacRawSharedGen(params, private key, peer public
 *          key, in/out secret length, secret or null): x(d Q), or x(h d Q),
 *          in fl octets.
 *   ECMQVRawSharedGen(params, static private, ephemeral private, ephemeral
 *          public, peer static public, peer ephemeral public, in/out secret
 *          length, secret or null)
 *   ECDSANoHashSign / ECNRNoHashSign(params, private key, digest length,
 *          digest, in/out s length, s, in/out r length, r): L octets each;
 *          null buffers ask for the lengths.
 *   ECDSANoHashVerify / ECNRNoHashVerify(params, public key, digest length,
 *          digest, s length, s, r length, r, out result): result 1 valid,
 *          0 not; values outside 1 ... n-1 give 0xF503.
 * A digest longer than the order keeps its leftmost order-bits bits.
 *
 *   ECDHSharedGen / ECDHCofacSharedGen / ECMQVSharedGen(the raw operation's
 *          keys, shared-info length, shared info, key length, key): the ANSI
 *          X9.63 SHA-1 derivation over the raw secret; ECDHKDFIEEESharedGen
 *          the IEEE 1363 one (20-byte keys).
 *   ECIESEncrypt(params, peer public key, shared info 1 length and bytes,
 *          shared info 2 length and bytes, message length, message, in/out
 *          output length, output or null): R || C || T, R the ephemeral point
 *          in the parameters' form, C the message XOR the derived key
 *          stream, T the 20-byte HMAC-SHA1 of C || shared info 2.
 *   ECIESDecrypt(params, private key, the same shared information, input
 *          length, input, in/out output length, output or null): a wrong tag
 *          gives 0xF501 and writes nothing. */
#ifndef WRX57_ECC_H
#define WRX57_ECC_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_ECCsecp256r1_2ParamsCreate(CustomRng rng,
                                                        const CryptoYieldContext* yield,
                                                        CryptoParams* out,
                                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCsecp384r1_2ParamsCreate(CustomRng rng,
                                                        const CryptoYieldContext* yield,
                                                        CryptoParams* out,
                                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCsect163k1_2ParamsCreate(CustomRng rng,
                                                        const CryptoYieldContext* yield,
                                                        CryptoParams* out,
                                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCsect283k1_2ParamsCreate(CustomRng rng,
                                                        const CryptoYieldContext* yield,
                                                        CryptoParams* out,
                                                        CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCParamsModeSet(uint32_t strict, uint32_t form, CryptoParams params,
                                              CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCParamsModeGet(CryptoParams params, uint32_t* strict,
                                              uint32_t* form, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCParamsGet(CryptoParams params, uint32_t* fieldKind,
                                          uint32_t* modulusLen, uint8_t* modulus,
                                          uint32_t* seedLen, uint8_t* seed, uint32_t* aLen,
                                          uint8_t* a, uint32_t* bLen, uint8_t* b,
                                          uint32_t* baseLen, uint8_t* base, uint32_t* orderLen,
                                          uint8_t* order, uint32_t* cofactorLen,
                                          uint8_t* cofactor, uint32_t* oidLen, uint8_t* oid,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeyGen(CryptoParams params, CryptoKey* privateKey,
                                       CryptoKey* publicKey, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeySet(CryptoParams params, uint32_t privateLen,
                                       const uint8_t* privateBytes, uint32_t publicLen,
                                       const uint8_t* publicBytes, CryptoKey* privateKey,
                                       CryptoKey* publicKey, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeyGet(CryptoParams params, CryptoKey privateKey,
                                       CryptoKey publicKey, uint32_t* privateLen,
                                       uint8_t* privateBytes, uint32_t* publicLen,
                                       uint8_t* publicBytes, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeyExpand(CryptoParams params, uintptr_t ignored,
                                          CryptoKey publicKey, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeyDestroy(CryptoParams params, CryptoKey* privateKey,
                                           CryptoKey* publicKey, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_ECDHRawSharedGen(CryptoParams params, CryptoKey privateKey,
                                              CryptoKey publicKey, uint32_t* secretLen,
                                              uint8_t* secret, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECDHCofacRawSharedGen(CryptoParams params, CryptoKey privateKey,
                                                   CryptoKey publicKey, uint32_t* secretLen,
                                                   uint8_t* secret, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECMQVRawSharedGen(CryptoParams params, CryptoKey staticPrivate,
                                               CryptoKey ephemeralPrivate,
                                               CryptoKey ephemeralPublic,
                                               CryptoKey peerStaticPublic,
                                               CryptoKey peerEphemeralPublic, uint32_t* secretLen,
                                               uint8_t* secret, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_ECDHSharedGen(CryptoParams params, CryptoKey privateKey,
                                           CryptoKey publicKey, uint32_t sharedInfoLen,
                                           const uint8_t* sharedInfo, uint32_t keyLen,
                                           uint8_t* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECDHCofacSharedGen(CryptoParams params, CryptoKey privateKey,
                                                CryptoKey publicKey, uint32_t sharedInfoLen,
                                                const uint8_t* sharedInfo, uint32_t keyLen,
                                                uint8_t* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECDHKDFIEEESharedGen(CryptoParams params, CryptoKey privateKey,
                                                  CryptoKey publicKey, uint32_t sharedInfoLen,
                                                  const uint8_t* sharedInfo, uint32_t keyLen,
                                                  uint8_t* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECMQVSharedGen(CryptoParams params, CryptoKey staticPrivate,
                                            CryptoKey ephemeralPrivate, CryptoKey ephemeralPublic,
                                            CryptoKey peerStaticPublic,
                                            CryptoKey peerEphemeralPublic, uint32_t sharedInfoLen,
                                            const uint8_t* sharedInfo, uint32_t keyLen,
                                            uint8_t* key, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_ECIESEncrypt(CryptoParams params, CryptoKey publicKey,
                                          uint32_t sharedInfo1Len, const uint8_t* sharedInfo1,
                                          uint32_t sharedInfo2Len, const uint8_t* sharedInfo2,
                                          uint32_t messageLen, const uint8_t* message,
                                          uint32_t* outputLen, uint8_t* output,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECIESDecrypt(CryptoParams params, CryptoKey privateKey,
                                          uint32_t sharedInfo1Len, const uint8_t* sharedInfo1,
                                          uint32_t sharedInfo2Len, const uint8_t* sharedInfo2,
                                          uint32_t inputLen, const uint8_t* input,
                                          uint32_t* outputLen, uint8_t* output,
                                          CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_ECDSANoHashSign(CryptoParams params, CryptoKey privateKey,
                                             uint32_t digestLen, const uint8_t* digest,
                                             uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                                             uint8_t* r, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECDSANoHashVerify(CryptoParams params, CryptoKey publicKey,
                                               uint32_t digestLen, const uint8_t* digest,
                                               uint32_t sLen, const uint8_t* s, uint32_t rLen,
                                               const uint8_t* r, uint32_t* result,
                                               CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECNRNoHashSign(CryptoParams params, CryptoKey privateKey,
                                            uint32_t digestLen, const uint8_t* digest,
                                            uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                                            uint8_t* r, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECNRNoHashVerify(CryptoParams params, CryptoKey publicKey,
                                              uint32_t digestLen, const uint8_t* digest,
                                              uint32_t sLen, const uint8_t* s, uint32_t rLen,
                                              const uint8_t* r, uint32_t* result,
                                              CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
