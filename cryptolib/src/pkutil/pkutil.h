// The public-key utility layer (hu_Util): encodings and key moves that the
// public-key families share. The family's operations come in as callbacks,
// so one body serves every caller.
#ifndef WRX57_PKUTIL_PKUTIL_H
#define WRX57_PKUTIL_PKUTIL_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "hash/hash.h"

// Digest identifiers of the DigestInfo table.
enum : uint32_t {
    PK_DIGEST_SHA1 = 0,
    PK_DIGEST_MD5 = 1,
    PK_DIGEST_MD2 = 2,
    PK_DIGEST_SHA224 = 3,
    PK_DIGEST_SHA256 = 4,
    PK_DIGEST_SHA384 = 5,
    PK_DIGEST_SHA512 = 6,
    PK_DIGEST_COUNT = 7,
    PK_MAX_DIGEST_LEN = 64,
};

// One row of the DigestInfo table: the DER prefix of a DigestInfo with NULL
// algorithm parameters, then the digest. A row of length 0 ends the table.
struct PkDigestInfoRow {
    uint8_t prefixLen;
    uint8_t prefix[19];
    uint8_t digestLen;
    uint8_t id;
    uint8_t pad[10];
};
static_assert(sizeof(PkDigestInfoRow) == 32, "rows are 32 bytes");

extern const PkDigestInfoRow derDigestInfo[PK_DIGEST_COUNT + 1];

// ---- The family's entry points ----------------------------------------------

// Modulus size in bits.
typedef CryptoStatus (*PkRsaParamsGetFn)(CryptoParams params, uint32_t* bits,
                                         CryptoGlobalContext* ctx);
// The modulus size through the family's getter: 0xE119 for a null getter,
// else the getter's result.
CryptoStatus pk_RsaModulusBits(PkRsaParamsGetFn getter, CryptoParams params, uint32_t* bits,
                               CryptoGlobalContext* ctx);
// Raw operation on k octets.
typedef CryptoStatus (*PkRsaOpFn)(CryptoParams params, CryptoKey key, const uint8_t* input,
                                  uint8_t* output, CryptoGlobalContext* ctx);
// Padding with an exponent (sign: pad then private; verify: public then
// unpad).
typedef CryptoStatus (*PkRsaPadExpFn)(CryptoParams params, CryptoKey key, uint32_t length,
                                      const uint8_t* data, uint32_t* outLen, uint8_t* output,
                                      CryptoGlobalContext* ctx);

// ---- PKCS #1 v1.5 blocks ------------------------------------------------------

// Type 2: 00 02, k - length - 3 nonzero random bytes, 00, message. The
// caller makes sure length <= k - 11 (0xE11D otherwise).
CryptoStatus hu_UtilRSAP1v15EncPad(CustomRng rng, uint32_t length, const uint8_t* message,
                                   uint32_t k, uint8_t* block, CryptoGlobalContext* ctx);
// Removes type 2 padding. Constant time in the block's contents up to the
// one decision: every malformed block is 0xF701, whatever was wrong.
CryptoStatus hu_UtilRSAP1v15DecDepad(uint32_t k, const uint8_t* block, uint32_t* outLen,
                                     uint8_t* output, CryptoGlobalContext* ctx);
// Type 1: 00 01, k - length - 3 bytes FF, 00, data (length <= k - 11).
CryptoStatus hu_UtilRSAP1v15SigPad(uint32_t length, const uint8_t* data, uint32_t k, uint8_t* block,
                                   CryptoGlobalContext* ctx);
// Removes type 1 padding; 0xF701 for any malformed block.
CryptoStatus hu_UtilRSAP1v15VerDepad(uint32_t k, const uint8_t* block, uint32_t* outLen,
                                     uint8_t* output, CryptoGlobalContext* ctx);

// ---- DigestInfo ---------------------------------------------------------------

CryptoStatus rsa_DerEncode(uint32_t digestId, uint32_t digestLen, const uint8_t* digest,
                           uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx);
// The row whose prefix and digest length make up exactly `length` bytes and
// whose prefix matches; 0xE30B when none does.
CryptoStatus rsa_DerDecode(uint32_t length, const uint8_t* data, uint32_t* digestId,
                           uint32_t* digestLen, uint8_t* digest, CryptoGlobalContext* ctx);

// ---- RSA signatures over a given digest ---------------------------------------

CryptoStatus hu_UtilRSAPKCS1v15NoHashSign(PkRsaParamsGetFn getter, PkRsaPadExpFn sigPadExponent,
                                          CryptoParams params, CryptoKey privateKey,
                                          uint32_t digestId, uint32_t digestLen,
                                          const uint8_t* digest, uint32_t* sigLen, uint8_t* sig,
                                          CryptoGlobalContext* ctx);
CryptoStatus hu_UtilRSAPKCS1v15NoHashVerify(PkRsaParamsGetFn getter, PkRsaPadExpFn verPadExponent,
                                            CryptoParams params, CryptoKey publicKey,
                                            uint32_t digestId, uint32_t digestLen,
                                            const uint8_t* digest, uint32_t sigLen,
                                            const uint8_t* sig, uint32_t* result,
                                            CryptoGlobalContext* ctx);
CryptoStatus hu_UtilRSAPKCS1v15SigPadExponent(PkRsaParamsGetFn getter, PkRsaOpFn privateOp,
                                              CryptoParams params, CryptoKey privateKey,
                                              uint32_t length, const uint8_t* data,
                                              uint32_t* outLen, uint8_t* output,
                                              CryptoGlobalContext* ctx);
// A signature value not below n is refused like a malformed block (0xF701).
CryptoStatus hu_UtilRSAPKCS1v15VerPadExponent(PkRsaParamsGetFn getter, PkRsaOpFn publicOp,
                                              CryptoParams params, CryptoKey publicKey,
                                              uint32_t sigLen, const uint8_t* sig,
                                              uint32_t* outLen, uint8_t* output,
                                              CryptoGlobalContext* ctx);

// ---- MGF1 and PSS -------------------------------------------------------------

// Writes (not XORs) maskLen bytes of MGF1(seed) to output.
CryptoStatus hu_UtilMGF1(const HashDescriptor* hash, uint32_t digestLen, const uint8_t* seed,
                         uint32_t seedLen, uint32_t maskLen, uint8_t* output,
                         CryptoGlobalContext* ctx);
// out ^= MGF1(seed) over length bytes.
CryptoStatus hu_UtilMGF1Xor(const HashDescriptor* hash, const uint8_t* seed, uint32_t seedLen,
                            uint32_t length, uint8_t* out, CryptoGlobalContext* ctx);
// Begin, Hash over each piece (null pieces skipped), End into digest.
CryptoStatus hu_UtilHashPieces(const HashDescriptor* hash, const uint8_t* const* pieces,
                               const uint32_t* lengths, uint32_t count, uint8_t* digest,
                               CryptoGlobalContext* ctx);

CryptoStatus hu_UtilRSAPSSNoHashSign(PkRsaParamsGetFn getter, PkRsaOpFn privateOp,
                                     CryptoParams params, CryptoKey privateKey,
                                     const HashDescriptor* hash, uint32_t digestLen,
                                     const uint8_t* digest, uint32_t saltLen, CustomRng rng,
                                     uint32_t* sigLen, uint8_t* sig, CryptoGlobalContext* ctx);
CryptoStatus hu_UtilRSAPSSNoHashVerify(PkRsaParamsGetFn getter, PkRsaOpFn publicOp,
                                       CryptoParams params, CryptoKey publicKey,
                                       const HashDescriptor* hash, uint32_t digestLen,
                                       const uint8_t* digest, uint32_t saltLen, uint32_t sigLen,
                                       const uint8_t* sig, uint32_t* result,
                                       CryptoGlobalContext* ctx);

// ---- RSA key pairs between contexts -------------------------------------------

// Parameters and keys are made in the destination through its provider
// slots (0x3030 for an empty one); the components travel through buffers
// that are cleared before they are freed.
CryptoStatus hu_UtilRSAKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                   CryptoKey srcPrivate, CryptoKey srcPublic,
                                   CryptoGlobalContext* dstCtx, CustomRng rng,
                                   uintptr_t callerValue, CryptoParams* dstParams,
                                   CryptoKey* dstPrivate, CryptoKey* dstPublic);

// ---- RSA key-pair blobs ---------------------------------------------------------

// The RSA accessors the blob routines work through.
typedef CryptoStatus (*PkRsaKeyGetFn)(CryptoParams, CryptoKey, CryptoKey, uint32_t*, uint8_t*,
                                      uint32_t*, uint8_t*, uint32_t*, uint8_t*, uint32_t*,
                                      uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*,
                                      uint32_t*, uint8_t*, uint32_t*, uint8_t*,
                                      CryptoGlobalContext*);
typedef CryptoStatus (*PkRsaParamsCreateFn)(uint32_t bits, CustomRng rng, uintptr_t callerValue,
                                            CryptoParams* out, CryptoGlobalContext* ctx);
typedef CryptoStatus (*PkRsaParamsDestroyFn)(CryptoParams* params, CryptoGlobalContext* ctx);
typedef CryptoStatus (*PkRsaKeySetFn)(CryptoParams, uint32_t, const uint8_t*, uint32_t,
                                      const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                      const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                      const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                      const uint8_t*, CryptoKey*, CryptoKey*,
                                      CryptoGlobalContext*);

enum : uint32_t { PK_RSA_BLOB_VERSION = 0x0101 };

// Version 0x0101 (16 bits), modulus bits (32 bits), then e, n, d, p, q, dP,
// dQ, qInv, each a 16-bit big-endian length and its bytes (length 0: absent).
// A field longer than 65535 bytes cannot be written: 0xE11D.
CryptoStatus hu_UtilRSAKeyPairExportData(PkRsaParamsGetFn paramsGet, PkRsaKeyGetFn keyGet,
                                         CryptoParams params, CryptoKey privateKey,
                                         CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                         CryptoGlobalContext* ctx);
// Under 6 bytes: 0xE11B; another version: 0x3011; a field running past the
// end, or bytes after the last field: 0xE11E.
CryptoStatus hu_UtilRSAKeyPairImportData(PkRsaParamsCreateFn paramsCreate,
                                         PkRsaParamsDestroyFn paramsDestroy, PkRsaKeySetFn keySet,
                                         uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                         uintptr_t callerValue, CryptoParams* params,
                                         CryptoKey* privateKey, CryptoKey* publicKey,
                                         CryptoGlobalContext* ctx);

// ---- Discrete-log key pairs ------------------------------------------------------

typedef CryptoStatus (*PkIdlcParamsGetFn)(CryptoParams, uint32_t* primeBits, uint32_t* subprimeBits,
                                          uint32_t* pLen, uint8_t* p, uint32_t* gLen, uint8_t* g,
                                          uint32_t* qLen, uint8_t* q, CryptoGlobalContext*);
typedef CryptoStatus (*PkIdlcParamsSetFn)(uint32_t primeBits, uint32_t subprimeBits, uint32_t pLen,
                                          const uint8_t* p, uint32_t gLen, const uint8_t* g,
                                          uint32_t qLen, const uint8_t* q, CustomRng rng,
                                          const CryptoYieldContext* yield, CryptoParams* out,
                                          CryptoGlobalContext*);
typedef CryptoStatus (*PkIdlcParamsDestroyFn)(CryptoParams*, CryptoGlobalContext*);
typedef CryptoStatus (*PkIdlcKeyGetFn)(CryptoParams, CryptoKey, CryptoKey, uint32_t* privLen,
                                       uint8_t* priv, uint32_t* pubLen, uint8_t* pub,
                                       CryptoGlobalContext*);
typedef CryptoStatus (*PkIdlcKeySetFn)(CryptoParams, uint32_t privLen, const uint8_t* priv,
                                       uint32_t pubLen, const uint8_t* pub, CryptoKey*, CryptoKey*,
                                       CryptoGlobalContext*);

enum : uint32_t { PK_IDLC_BLOB_VERSION = 0x0103 };

// As the RSA copy, through the contexts' discrete-log slots (0x3031 for an
// empty one): p, g and q travel to the destination's parameter setter, each
// key as its one value.
CryptoStatus hu_UtilIDLCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                    CryptoKey srcPrivate, CryptoKey srcPublic,
                                    CryptoGlobalContext* dstCtx, CustomRng rng,
                                    const CryptoYieldContext* yield, CryptoParams* dstParams,
                                    CryptoKey* dstPrivate, CryptoKey* dstPublic);
// Version (16 bits, chosen by the presence of q), prime bits and subprime
// bits (16 bits each), then p, g, q, private value, public value as 16-bit
// lengths and bytes. Either getter null: 0x3007.
CryptoStatus hu_UtilIDLCKeyPairExportData(PkIdlcParamsGetFn paramsGet, PkIdlcKeyGetFn keyGet,
                                          uint32_t versionNoQ, uint32_t versionQ,
                                          CryptoParams params, CryptoKey privateKey,
                                          CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                          CryptoGlobalContext* ctx);
// The parameters through the setter of the blob's version (the first when
// both versions are the same).
CryptoStatus hu_UtilIDLCKeyPairImportData(PkIdlcParamsSetFn setterNoQ, PkIdlcParamsSetFn setterQ,
                                          PkIdlcParamsDestroyFn paramsDestroy,
                                          PkIdlcKeySetFn keySet, uint32_t versionNoQ,
                                          uint32_t versionQ, uint32_t blobLen, const uint8_t* blob,
                                          CustomRng rng, const CryptoYieldContext* yield,
                                          CryptoParams* params, CryptoKey* privateKey,
                                          CryptoKey* publicKey, CryptoGlobalContext* ctx);

#endif
