// The elliptic-curve provider: parameters of the four named curves with
// their point-form mode word, private and public keys, and the schemes over
// them (Diffie-Hellman, MQV, ECDSA, Nyberg-Rueppel, ECIES).
//
// Every key remembers the curve it was made on, and every operation refuses
// a key of another curve with the key-kind code: a point read on the wrong
// curve is the door of an invalid-curve attack.
//
// Timing: the curve arithmetic below is not constant-time; the schemes only
// keep the ECDSA nonce inversion independent of the nonce (blinded).
#ifndef WRX57_ECC_ECC_H
#define WRX57_ECC_ECC_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "eca/eca.h"

enum : uint32_t {
    // Mode word: bits 1-2 the point form this library writes, bit 0 strict
    // (only that form is read).
    ECC_MODE_STRICT = 1,
    ECC_MODE_UNCOMPRESSED = 2,
    ECC_MODE_COMPRESSED = 4,
    ECC_MODE_HYBRID = 6,
    ECC_MODE_FORM_MASK = 6,
    // Curve identifiers of the four named curves.
    ECC_CURVE_SECT163K1 = 1,
    ECC_CURVE_SECT283K1 = 6,
    ECC_CURVE_SECP256R1 = 15,
    ECC_CURVE_SECP384R1 = 16,
};

// The key-argument codes of MQV and the signature-part codes.
enum : CryptoStatus {
    ECC_E_NULL_EPHEMERAL_PRIVATE = 0xE201,
    ECC_E_EPHEMERAL_PRIVATE_KIND = 0xE202,
    ECC_E_NULL_EPHEMERAL_PUBLIC = 0xE203,
    ECC_E_EPHEMERAL_PUBLIC_KIND = 0xE204,
    ECC_E_NULL_PEER_EPHEMERAL = 0xE205,
    ECC_E_PEER_EPHEMERAL_KIND = 0xE206,
    ECC_E_NULL_PEER_STATIC = 0xE207,
    ECC_E_PEER_STATIC_KIND = 0xE208,
    ECC_E_NULL_S = 0xE305,
    ECC_E_NULL_S_LENGTH = 0xE306,
    ECC_E_S_LENGTH = 0xE307,
    ECC_E_NULL_R = 0xE308,
    ECC_E_NULL_R_LENGTH = 0xE309,
    ECC_E_R_LENGTH = 0xE30A,
};

struct EccParams {
    uint32_t tag;  // WRX57_TAG_ECC_PARAMS
    uint32_t mode;
    EcaParams* curve;  // owned
    CustomRng rng;     // the caller's; may be null
    uint32_t curveId;
};

struct EccPrivateKey {
    uint32_t tag;  // WRX57_TAG_ECC_PRIVATE_KEY
    uint32_t bytes;    // size of the scalar buffer: order words * 4
    uint32_t* scalar;  // order words, below the order
    uint32_t curveId;
};

struct EccPublicKey {
    uint32_t tag;  // WRX57_TAG_ECC_PUBLIC_KEY
    EcaPoint* point;
    uint32_t curveId;
};

// ---- Provider operations (behind the wrx57_ exports) ----------------------------

CryptoStatus husw_ECCsecp256r1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCsecp384r1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCsect163k1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCsect283k1_2ParamsCreate(CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCParamsModeSet(uint32_t strict, uint32_t form, CryptoParams params,
                                   CryptoGlobalContext* ctx);
CryptoStatus husw_ECCParamsModeGet(CryptoParams params, uint32_t* strict, uint32_t* form,
                                   CryptoGlobalContext* ctx);
CryptoStatus husw_ECCParamsGet(CryptoParams params, uint32_t* fieldKind, uint32_t* modulusLen,
                               uint8_t* modulus, uint32_t* seedLen, uint8_t* seed, uint32_t* aLen,
                               uint8_t* a, uint32_t* bLen, uint8_t* b, uint32_t* baseLen,
                               uint8_t* base, uint32_t* orderLen, uint8_t* order,
                               uint32_t* cofactorLen, uint8_t* cofactor, uint32_t* oidLen,
                               uint8_t* oid, CryptoGlobalContext* ctx);

CryptoStatus husw_ECCKeyCreate(CryptoParams params, uint32_t privateLen, const uint8_t* privateBytes,
                               uint32_t publicLen, const uint8_t* publicBytes,
                               CryptoKey* privateKey, CryptoKey* publicKey,
                               CryptoGlobalContext* ctx);
CryptoStatus husw_ECCKeyGen(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                            CryptoGlobalContext* ctx);
CryptoStatus husw_ECCKeySet(CryptoParams params, uint32_t privateLen, const uint8_t* privateBytes,
                            uint32_t publicLen, const uint8_t* publicBytes, CryptoKey* privateKey,
                            CryptoKey* publicKey, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                            uint32_t* privateLen, uint8_t* privateBytes, uint32_t* publicLen,
                            uint8_t* publicBytes, CryptoGlobalContext* ctx);
CryptoStatus husw_ECCKeyExpand(CryptoParams params, uintptr_t ignored, CryptoKey publicKey,
                               CryptoGlobalContext* ctx);
CryptoStatus husw_ECCKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                                CryptoGlobalContext* ctx);

CryptoStatus husw_ECDHRawSharedGen(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                                   uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx);
CryptoStatus husw_ECDHCofacRawSharedGen(CryptoParams params, CryptoKey privateKey,
                                        CryptoKey publicKey, uint32_t* secretLen, uint8_t* secret,
                                        CryptoGlobalContext* ctx);
CryptoStatus husw_ECMQVRawSharedGen(CryptoParams params, CryptoKey staticPrivate,
                                    CryptoKey ephemeralPrivate, CryptoKey ephemeralPublic,
                                    CryptoKey peerStaticPublic, CryptoKey peerEphemeralPublic,
                                    uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx);

// With the ANSI SHA-1 (or, for KDFIEEE, the IEEE) key derivation over the
// raw secret: the raw operation's keys, then shared-info length, shared
// info, key length and key buffer.
CryptoStatus husw_ECDHSharedGen(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                                uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t keyLen,
                                uint8_t* key, CryptoGlobalContext* ctx);
CryptoStatus husw_ECDHCofacSharedGen(CryptoParams params, CryptoKey privateKey,
                                     CryptoKey publicKey, uint32_t sharedInfoLen,
                                     const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                                     CryptoGlobalContext* ctx);
CryptoStatus husw_ECDHKDFIEEESharedGen(CryptoParams params, CryptoKey privateKey,
                                       CryptoKey publicKey, uint32_t sharedInfoLen,
                                       const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                                       CryptoGlobalContext* ctx);
CryptoStatus husw_ECMQVSharedGen(CryptoParams params, CryptoKey staticPrivate,
                                 CryptoKey ephemeralPrivate, CryptoKey ephemeralPublic,
                                 CryptoKey peerStaticPublic, CryptoKey peerEphemeralPublic,
                                 uint32_t sharedInfoLen, const uint8_t* sharedInfo,
                                 uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx);

// ECIES: output R || C || T (point in the parameters' form, the message's
// length, 20-byte tag). Decryption refuses an input without room for one
// message byte (0xE11D) and a wrong tag (0xF501, nothing written).
CryptoStatus husw_ECIESEncrypt(CryptoParams params, CryptoKey publicKey, uint32_t sharedInfo1Len,
                               const uint8_t* sharedInfo1, uint32_t sharedInfo2Len,
                               const uint8_t* sharedInfo2, uint32_t messageLen,
                               const uint8_t* message, uint32_t* outputLen, uint8_t* output,
                               CryptoGlobalContext* ctx);
CryptoStatus husw_ECIESDecrypt(CryptoParams params, CryptoKey privateKey, uint32_t sharedInfo1Len,
                               const uint8_t* sharedInfo1, uint32_t sharedInfo2Len,
                               const uint8_t* sharedInfo2, uint32_t inputLen,
                               const uint8_t* input, uint32_t* outputLen, uint8_t* output,
                               CryptoGlobalContext* ctx);

CryptoStatus husw_ECDSANoHashSign(CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
                                  const uint8_t* digest, uint32_t* sLen, uint8_t* s,
                                  uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx);
CryptoStatus husw_ECDSANoHashVerify(CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
                                    const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                                    uint32_t rLen, const uint8_t* r, uint32_t* result,
                                    CryptoGlobalContext* ctx);
CryptoStatus husw_ECNRNoHashSign(CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
                                 const uint8_t* digest, uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                                 uint8_t* r, CryptoGlobalContext* ctx);
CryptoStatus husw_ECNRNoHashVerify(CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
                                   const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                                   uint32_t rLen, const uint8_t* r, uint32_t* result,
                                   CryptoGlobalContext* ctx);

// The pairwise consistency test of a new key pair: the private key signs a
// fixed digest with ECDSA and the public key verifies it. The parameters
// lend a temporary generator when they have none. An inconsistent pair
// disables the module (0xF002); on any failure both keys are destroyed.
CryptoStatus iwx_ECCPairwiseTest(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                                 CryptoGlobalContext* ctx);
// Power-up test: a generated secp256r1 key pair signs and verifies a fixed
// digest. 0 or a failure code.
CryptoStatus wx_ECDSAPCT(CryptoGlobalContext* ctx);

// ---- Point forms of the parameters' mode word -------------------------------------

// Form (ECA_FORM_*) and encoded length of the parameters' own form; an
// unknown mode leaves both untouched. Returns 0.
CryptoStatus ecc_ecaModeAndOctetLenGet(const EccParams* params, uint32_t* form, uint32_t* length);
// Form and length that an encoding beginning with `octet` has, under the
// strict flag: 0xE11E for an unknown octet or a form the parameters refuse.
CryptoStatus ecc_signByte2ModeAndOctetLen(const EccParams* params, uint8_t octet, uint32_t* form,
                                          uint32_t* length);

// ---- Shared within the layer ------------------------------------------------------

// The objects behind handles after the null and tag checks: parameters
// (0xE101, 0xE103 and 0xE103 for missing curve parameters), keys (the given
// null and kind codes; a key of another curve than the parameters' is of the
// wrong kind).
CryptoStatus iecc_Params(CryptoParams handle, EccParams** out);
CryptoStatus iecc_PrivateKey(const EccParams* params, CryptoKey handle, CryptoStatus nullCode,
                             CryptoStatus kindCode, EccPrivateKey** out);
CryptoStatus iecc_PublicKey(const EccParams* params, CryptoKey handle, CryptoStatus nullCode,
                            CryptoStatus kindCode, EccPublicKey** out);
// The parameters and one key with the usual codes (0xE111 and 0xE112 for a
// private key, 0xE115 and 0xE116 for a public one).
CryptoStatus iecc_ParamsAndPrivateKey(CryptoParams handle, CryptoKey privateKey,
                                      EccParams** params, EccPrivateKey** priv);
CryptoStatus iecc_ParamsAndPublicKey(CryptoParams handle, CryptoKey publicKey,
                                     EccParams** params, EccPublicKey** pub);
// A new private key of the parameters' curve holding `scalar` (order
// words, already checked by the caller); 0xF001 when memory runs out.
CryptoStatus iecc_NewPrivateKey(const EccParams* params, const uint32_t* scalar,
                                EccPrivateKey** out, CryptoGlobalContext* ctx);

// Lengths in octets: the field (fl) and the order (ol).
inline uint32_t iecc_FieldOctets(const EccParams* params)
{
    return (params->curve->field->bits + 7) / 8;
}
inline uint32_t iecc_OrderOctets(const EccParams* params)
{
    return (params->curve->order->bits + 7) / 8;
}

// r = a mod n for a value of `words` words (at most twice the order's).
// Fixed-length conversion, constant-time in the values: words to exactly
// `length` octets, left-padded with zeros.
void iecc_WordsToOctets(uint32_t words, const uint32_t* a, uint32_t length, uint8_t* out);
void iecc_ReduceToOrder(const FieldParams* order, uint32_t words, const uint32_t* a, uint32_t* r);
// An x coordinate (any redundant form) reduced modulo n.
void iecc_XToOrder(const EccParams* params, const uint32_t* x, uint32_t* r);
// A uniformly drawn nonzero scalar below n from the generator.
CryptoStatus iecc_RandomScalar(const EccParams* params, CustomRng rng, uint32_t* scalar,
                               CryptoGlobalContext* ctx);
// The digest as a number modulo n: its leftmost order-bits bits.
void iecc_DigestToOrder(const FieldParams* order, uint32_t digestLen, const uint8_t* digest,
                        uint32_t* e);
// An order-field value as exactly `length` big-endian octets.
void iecc_WriteOrderElement(const FieldParams* order, const uint32_t* a, uint32_t length,
                            uint8_t* out);
// An x coordinate as fl big-endian octets.
void iecc_WriteX(const EccParams* params, const uint32_t* x, uint8_t* out);

#endif
