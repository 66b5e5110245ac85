// Integer discrete-log schemes: parameters (p, optional q, g), keys, and
// Diffie-Hellman and DSA over them. The husw_ providers behind the wrx57_IDLC
// exports, and the helpers the schemes share.
//
// Private values (x, the DSA nonce k) enter the exponent of the secret
// Montgomery or comb exponentiation, which are constant-time in the exponent
// and its length, and the Montgomery products modulo q; k is inverted only
// once blinded by a fresh random factor.
#ifndef WRX57_IDLC_IDLC_H
#define WRX57_IDLC_IDLC_H

#include <stdint.h>

#include <wrx57/wrx57_idlc.h>
#include <wrx57/wrx57_types.h>

#include "zmod/zmod.h"

// g^exp mod p with a precomputed table (zmod_expoComb or zmod_expoComb2D).
typedef CryptoStatus (*IdlcFixedBaseFn)(const ZmodParams* p, const uint32_t* table,
                                        uint32_t baseLen, const uint32_t* g, uint32_t expLen,
                                        const uint32_t* exp, uint32_t* result,
                                        const CryptoYieldContext* yield, CryptoGlobalContext* ctx);

// The parameters object (tag 0x1002). Every number lives in one buffer, each
// area a whole even number of words (the working length of zmod).
struct IdlcParams {
    uint32_t tag;
    uint32_t primeBits;
    uint32_t subprimeBits;  // 160 when neither q nor a size was given
    uint32_t bufferBytes;
    uint32_t pWords;  // ceil(primeBits / 32); g has as many
    uint32_t* p;
    uint32_t* g;
    uint32_t qWords;  // 0 without q
    uint32_t* q;
    uint32_t seedWords;  // 0 unless a seed generator made the set
    uint32_t* seed;
    uint32_t* comb;             // forms 1 and 2: the table for g
    IdlcFixedBaseFn fixedBase;  // null in form 0
    IdlcFixedBaseFn fixedBaseSecret;  // the same table for secret exponents
    uint32_t counter;
    CustomRng rng;  // the caller's; not owned
    const CryptoYieldContext* yield;
    uint32_t ownsBuffer;
    uint32_t* buffer;
};

// A key object: private (tag 0x1003, q's word count) or public (tag 0x1004,
// p's word count). The value follows the record, zero-padded to an even
// number of words.
struct IdlcKey {
    uint32_t tag;
    uint32_t words;
    uint32_t* value;
};

inline uint32_t idlc_evenWords(uint32_t words)
{
    return words + (words & 1);
}
inline uint32_t idlc_primeBytes(const IdlcParams* params)
{
    return (params->primeBits + 7) / 8;
}
inline uint32_t idlc_subprimeBytes(const IdlcParams* params)
{
    return (params->subprimeBits + 7) / 8;
}
inline uint32_t idlc_subprimeWords(const IdlcParams* params)
{
    return (params->subprimeBits + 31) / 32;
}

// The params behind a handle when it carries the tag and a p, else null.
IdlcParams* ihusw_IDLCParams(CryptoParams params);
// The key behind a handle when it carries `tag` and a value, else null.
IdlcKey* ihusw_IDLCKey(CryptoKey key, uint32_t tag);

// Modulus records for p and q (q's only when the params hold one).
CryptoStatus ihusw_IDLCModulusP(const IdlcParams* params, ZmodParams** out,
                                CryptoGlobalContext* ctx);
CryptoStatus ihusw_IDLCModulusQ(const IdlcParams* params, ZmodParams** out,
                                CryptoGlobalContext* ctx);

// result (k' words of p) = g^exp mod p, through the params' table when they
// keep one.
CryptoStatus ihusw_IDLCPowerOfG(const IdlcParams* params, const ZmodParams* zp, uint32_t expLen,
                                const uint32_t* exp, uint32_t* result, CryptoGlobalContext* ctx);
// The same for a secret exponent (a private value, a nonce): nothing but
// expLen steers the work.
CryptoStatus ihusw_IDLCSecretPowerOfG(const IdlcParams* params, const ZmodParams* zp,
                                      uint32_t expLen, const uint32_t* exp, uint32_t* result,
                                      CryptoGlobalContext* ctx);

// A value of a public key or of a peer, y (pWords words), refused with
// 0xE11E unless 2 <= y <= p - 2 and, when the params hold q, y^q mod p = 1:
// anything else confines a shared secret to a handful of values.
CryptoStatus ihusw_IDLCPublicValueCheck(const IdlcParams* params, const ZmodParams* zp,
                                        const uint32_t* y, CryptoGlobalContext* ctx);

// A random private value 1 <= x < q (without q: nonzero, of at most the
// subprime size) in idlc_evenWords(subprime words) words, drawn from the
// params' generator. 0xE108 without one.
CryptoStatus ihusw_IDLCPrivateDraw(const IdlcParams* params, const ZmodParams* zq, uint32_t* x,
                                   CryptoGlobalContext* ctx);

// ---- Providers ---------------------------------------------------------------

#define IHUSW_IDLC_CREATOR(NAME)                                                                 \
    CryptoStatus husw_##NAME(uint32_t primeBits, uint32_t subprimeBits, uint32_t pLen,           \
                             const uint8_t* p, uint32_t gLen, const uint8_t* g, uint32_t qLen,   \
                             const uint8_t* q, CustomRng rng, const CryptoYieldContext* yield,   \
                             CryptoParams* out, CryptoGlobalContext* ctx);

IHUSW_IDLC_CREATOR(IDLC_0ParamsCreateNoGen)
IHUSW_IDLC_CREATOR(IDLC_1ParamsCreateNoGen)
IHUSW_IDLC_CREATOR(IDLC_2ParamsCreateNoGen)
IHUSW_IDLC_CREATOR(IDLC_0ParamsCreate)
IHUSW_IDLC_CREATOR(IDLC_1ParamsCreate)
IHUSW_IDLC_CREATOR(IDLC_2ParamsCreate)
IHUSW_IDLC_CREATOR(IDLCANSI_0ParamsCreate)
IHUSW_IDLC_CREATOR(IDLCANSI_1ParamsCreate)
IHUSW_IDLC_CREATOR(IDLCANSI_2ParamsCreate)
IHUSW_IDLC_CREATOR(IDLCFIPS_0ParamsCreate)
IHUSW_IDLC_CREATOR(IDLCFIPS_1ParamsCreate)
IHUSW_IDLC_CREATOR(IDLCFIPS_2ParamsCreate)

#undef IHUSW_IDLC_CREATOR

CryptoStatus husw_IDLCParamsGet(CryptoParams params, uint32_t* primeBits, uint32_t* subprimeBits,
                                uint32_t* pLen, uint8_t* p, uint32_t* gLen, uint8_t* g,
                                uint32_t* qLen, uint8_t* q, CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);

CryptoStatus husw_IDLCKeyCreate(CryptoParams params, uint32_t privLen, const uint8_t* priv,
                                uint32_t pubLen, const uint8_t* pub, CryptoKey* privKey,
                                CryptoKey* pubKey, CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCKeyGen(CryptoParams params, CryptoKey* privKey, CryptoKey* pubKey,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCKeySet(CryptoParams params, uint32_t privLen, const uint8_t* priv,
                             uint32_t pubLen, const uint8_t* pub, CryptoKey* privKey,
                             CryptoKey* pubKey, CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCKeyGet(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                             uint32_t* privLen, uint8_t* priv, uint32_t* pubLen, uint8_t* pub,
                             CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCKeyDestroy(CryptoParams params, CryptoKey* privKey, CryptoKey* pubKey,
                                 CryptoGlobalContext* ctx);

// Key pairs between contexts (the calling context receives the copy) and as
// one byte string.
CryptoStatus husw_IDLCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                  CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                  const CryptoYieldContext* yield, CryptoParams* dstParams,
                                  CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                  CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                        CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                        CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                        const CryptoYieldContext* yield, CryptoParams* params,
                                        CryptoKey* privateKey, CryptoKey* publicKey,
                                        CryptoGlobalContext* ctx);

CryptoStatus husw_IDLCDHRawSharedGen(CryptoParams params, CryptoKey privKey, CryptoKey peerKey,
                                     uint32_t* secretLen, uint8_t* secret,
                                     CryptoGlobalContext* ctx);
// The raw secret, then husw_KDFANSISHA1Derive with the shared info and the
// key output; the secret never outlives the call.
CryptoStatus husw_IDLCDHSharedGen(CryptoParams params, CryptoKey privKey, CryptoKey peerKey,
                                  uint32_t sharedInfoLen, const uint8_t* sharedInfo,
                                  uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx);

CryptoStatus husw_IDLCDSANoHashSign(CryptoParams params, CryptoKey privKey, uint32_t digestLen,
                                    const uint8_t* digest, uint32_t* sLen, uint8_t* s,
                                    uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx);
CryptoStatus husw_IDLCDSANoHashVerify(CryptoParams params, CryptoKey pubKey, uint32_t digestLen,
                                      const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                                      uint32_t rLen, const uint8_t* r, uint32_t* result,
                                      CryptoGlobalContext* ctx);

// ---- Self-tests ----------------------------------------------------------------

// The check every new key pair of the KeySet and KeyGen exports goes
// through: `status` is the provider's result; when it is 0, both handles were
// asked for and the public value was computed (`publicGiven` 0), the private
// key signs a fixed digest and the public key must verify it. An invalid
// signature disables the module (0xF002); any failure destroys the pair.
CryptoStatus ihusw_IDLCPairwiseTest(CryptoStatus status, CryptoParams params, uint32_t publicGiven,
                                    CryptoKey* privKey, CryptoKey* pubKey,
                                    CryptoGlobalContext* ctx);

// Power-up test: a fixed DSA key pair signs and verifies a fixed digest.
// 0 or a failure code (0xF00A for an invalid signature).
CryptoStatus wx_DSAPCT(CryptoGlobalContext* ctx);

#endif
