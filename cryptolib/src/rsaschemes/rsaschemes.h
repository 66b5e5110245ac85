// The RSA schemes: providers behind the wrx57_RSA scheme exports, on the raw
// operations of the RSA layer and the encodings of the public-key utility
// layer. k is the modulus length in octets.
#ifndef WRX57_RSASCHEMES_RSASCHEMES_H
#define WRX57_RSASCHEMES_RSASCHEMES_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "hash/hash.h"

struct RsaParams;

// ---- Shared by the schemes --------------------------------------------------------

// The RSA parameters behind `params` for an operation with a key of one
// kind: the parameter lookup's codes, then 0xE116 (public) or 0xE112
// (private) when the key is of another kind.
CryptoStatus rsas_PublicKeyParams(CryptoParams params, CryptoKey publicKey, RsaParams** rsa);
CryptoStatus rsas_PrivateKeyParams(CryptoParams params, CryptoKey privateKey, RsaParams** rsa);

// ---- PKCS #1 v1.5 encryption ------------------------------------------------------

CryptoStatus husw_RSAPKCS1v15Enc(CryptoParams params, CryptoKey publicKey, uint32_t msgLen,
                                 const uint8_t* msg, uint32_t* outLen, uint8_t* output,
                                 CryptoGlobalContext* ctx);
// Every malformed block, and a cipher text not below n, is 0xF701.
CryptoStatus husw_RSAPKCS1v15Dec(CryptoParams params, CryptoKey privateKey, uint32_t inLen,
                                 const uint8_t* input, uint32_t* outLen, uint8_t* output,
                                 CryptoGlobalContext* ctx);

// ---- PKCS #1 v1.5 signatures --------------------------------------------------------

CryptoStatus husw_RSAPKCS1v15NoHashSign(CryptoParams params, CryptoKey privateKey,
                                        uint32_t digestId, uint32_t digestLen,
                                        const uint8_t* digest, uint32_t* sigLen, uint8_t* sig,
                                        CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15NoHashVerify(CryptoParams params, CryptoKey publicKey,
                                          uint32_t digestId, uint32_t digestLen,
                                          const uint8_t* digest, uint32_t sigLen,
                                          const uint8_t* sig, uint32_t* result,
                                          CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15SigPadExponent(CryptoParams params, CryptoKey privateKey,
                                            uint32_t length, const uint8_t* data,
                                            uint32_t* outLen, uint8_t* output,
                                            CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15VerPadExponent(CryptoParams params, CryptoKey publicKey,
                                            uint32_t sigLen, const uint8_t* sig,
                                            uint32_t* outLen, uint8_t* output,
                                            CryptoGlobalContext* ctx);
// The same after the argument checks of the utility layer.
CryptoStatus ihusw_RSAPKCS1v15SigPadExponent(CryptoParams params, CryptoKey privateKey,
                                             uint32_t length, const uint8_t* data,
                                             uint32_t* outLen, uint8_t* output,
                                             CryptoGlobalContext* ctx);
CryptoStatus ihusw_RSAPKCS1v15VerPadExponent(CryptoParams params, CryptoKey publicKey,
                                             uint32_t sigLen, const uint8_t* sig,
                                             uint32_t* outLen, uint8_t* output,
                                             CryptoGlobalContext* ctx);

// Streamed: Begin with a digest identifier, updates, End.
CryptoStatus husw_RSAPKCS1v15SignBegin(CryptoParams params, CryptoKey privateKey,
                                       uint32_t digestId, CryptoAlgContext* out,
                                       CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15Sign(CryptoAlgContext sc, uint32_t length, const uint8_t* data,
                                  CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15SignEnd(CryptoAlgContext* sc, uint32_t* sigLen, uint8_t* sig,
                                     CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15VerifyBegin(CryptoParams params, CryptoKey publicKey,
                                         uint32_t sigLen, const uint8_t* sig,
                                         CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15Verify(CryptoAlgContext vc, uint32_t length, const uint8_t* data,
                                    CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v15VerifyEnd(CryptoAlgContext* vc, uint32_t* result,
                                       CryptoGlobalContext* ctx);

// ---- PSS --------------------------------------------------------------------------

#define IHUSW_DECLARE_PSS(NAME)                                                                  \
    CryptoStatus husw_RSAPSS##NAME##NoHashSign(CryptoParams params, CryptoKey privateKey,        \
                                               const uint8_t* digest, uint32_t saltLen,          \
                                               uint32_t* sigLen, uint8_t* sig,                   \
                                               CryptoGlobalContext* ctx);                        \
    CryptoStatus husw_RSAPSS##NAME##NoHashVerify(CryptoParams params, CryptoKey publicKey,       \
                                                 const uint8_t* digest, uint32_t saltLen,        \
                                                 uint32_t sigLen, const uint8_t* sig,            \
                                                 uint32_t* result, CryptoGlobalContext* ctx);
IHUSW_DECLARE_PSS(Sha1)
IHUSW_DECLARE_PSS(Sha224)
IHUSW_DECLARE_PSS(Sha256)
IHUSW_DECLARE_PSS(Sha384)
IHUSW_DECLARE_PSS(Sha512)
#undef IHUSW_DECLARE_PSS

// ---- OAEP -------------------------------------------------------------------------

CryptoStatus iwx_RSAPKCS1v21Encrypt(CryptoParams params, CryptoKey publicKey,
                                    const HashDescriptor* hash, uint32_t labelLen,
                                    const uint8_t* label, uint32_t msgLen, const uint8_t* msg,
                                    uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx);
// Every failure of the block (first byte, label hash, separator) and a cipher
// text not below n are one 0xF702, decided once after a full scan.
CryptoStatus iwx_RSAPKCS1v21Decrypt(CryptoParams params, CryptoKey privateKey,
                                    const HashDescriptor* hash, uint32_t labelLen,
                                    const uint8_t* label, uint32_t inLen, const uint8_t* input,
                                    uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v21SHA1Encrypt(CryptoParams params, CryptoKey publicKey,
                                         uint32_t labelLen, const uint8_t* label, uint32_t msgLen,
                                         const uint8_t* msg, uint32_t* outLen, uint8_t* output,
                                         CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPKCS1v21SHA1Decrypt(CryptoParams params, CryptoKey privateKey,
                                         uint32_t labelLen, const uint8_t* label, uint32_t inLen,
                                         const uint8_t* input, uint32_t* outLen, uint8_t* output,
                                         CryptoGlobalContext* ctx);

// ---- Key pairs ----------------------------------------------------------------------

// The destination is the calling context: parameters and keys are made in
// ctx from those of srcCtx.
CryptoStatus husw_RSAKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                 CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                 uintptr_t callerValue, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                 CryptoGlobalContext* ctx);

// The key pair as one byte string and back (see the utility layer for the
// layout).
CryptoStatus husw_RSAKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                       CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                       CryptoGlobalContext* ctx);
CryptoStatus husw_RSAKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                       uintptr_t callerValue, CryptoParams* params,
                                       CryptoKey* privateKey, CryptoKey* publicKey,
                                       CryptoGlobalContext* ctx);

// Key generation followed by the pairwise test: the new private key signs a
// fixed digest and the public key must verify it. A pair that does not
// verify disables the module (0xF002); any failure after generation
// destroys the pair.
CryptoStatus ihusw_RSAKeyGenPairwise(CryptoParams params, uint32_t eLen, const uint8_t* e,
                                     CryptoKey* privateKey, CryptoKey* publicKey,
                                     CryptoGlobalContext* ctx);

#endif
