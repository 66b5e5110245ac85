/* RSA encryption and signature schemes over the keys of wrx57_rsa.h. k is
 * the modulus size in octets. Output buffers follow one rule: a null buffer
 * asks for the size (written to the length, status 0); a buffer shorter than
 * the length needed gives 0xE123 and the length needed.
 *
 * PKCS #1 v1.5 encryption (the parameters' generator pads):
 *   PKCS1v15Enc(params, public key, message length (<= k - 11), message,
 *               in/out output length, output)                  k octets out
 *   PKCS1v15Dec(params, private key, input length (k), input,
 *               in/out output length, output)
 *       every malformed block is 0xF701, whatever was wrong with it.
 * PKCS #1 v1.5 signatures over a digest (digest identifier 0 SHA-1, 1 MD5,
 * 2 MD2, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512):
 *   PKCS1v15NoHashSign(params, private key, digest id, digest length,
 *                      digest, in/out signature length, signature)
 *   PKCS1v15NoHashVerify(params, public key, digest id, digest length,
 *                        digest, signature length, signature, out result)
 *       result 1 for a valid signature; a valid signature over another
 *       digest is result 0 with status 0.
 *   PKCS1v15SigPadExponent(params, private key, data length (<= k - 11),
 *                          data, in/out output length, output)
 *   PKCS1v15VerPadExponent(params, public key, signature length,
 *                          signature, in/out output length, output)
 * PSS with the named hash for the digest and for MGF1:
 *   PSSSha<n>NoHashSign(params, private key, digest, salt length,
 *                       in/out signature length, signature)
 *       the salt comes from the parameters' generator.
 *   PSSSha<n>NoHashVerify(params, public key, digest, salt length,
 *                         signature length, signature, out result)
 * OAEP with SHA-1:
 *   PKCS1v21SHA1Encrypt(params, public key, label length, label, message
 *                       length (<= k - 42), message, in/out output
 *                       length, output)
 *   PKCS1v21SHA1Decrypt(params, private key, label length, label, input
 *                       length (k), input, in/out output length, output)
 *       every malformed block is 0xF702.
 * Key pairs between contexts (the calling context receives the copy):
 *   KeyPairCopy(source context, source params, source private key or null,
 *               source public key or null, generator, caller value,
 *               out params, out private key or null, out public key or
 *               null)
 * Key pairs as one byte string: the version 0x0101 (16 bits), the modulus
 * bits (32 bits), then e, n, d, p, q, dP, dQ, qInv, each as a 16-bit length
 * and its bytes (length 0: absent; a public key alone gives e and n).
 *   KeyPairExportData(params, private key or null, public key or null,
 *                     in/out length, buffer)
 *   KeyPairImportData(length, buffer, generator, caller value, out params,
 *                     out private key or null, out public key or null) */
#ifndef WRX57_RSASCHEMES_H
#define WRX57_RSASCHEMES_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_RSAPKCS1v15Enc(CryptoParams params, CryptoKey publicKey,
                                            uint32_t msgLen, const uint8_t* msg, uint32_t* outLen,
                                            uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPKCS1v15Dec(CryptoParams params, CryptoKey privateKey,
                                            uint32_t inLen, const uint8_t* input, uint32_t* outLen,
                                            uint8_t* output, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPKCS1v15NoHashSign(CryptoParams params, CryptoKey privateKey,
                                                   uint32_t digestId, uint32_t digestLen,
                                                   const uint8_t* digest, uint32_t* sigLen,
                                                   uint8_t* sig, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPKCS1v15NoHashVerify(CryptoParams params, CryptoKey publicKey,
                                                     uint32_t digestId, uint32_t digestLen,
                                                     const uint8_t* digest, uint32_t sigLen,
                                                     const uint8_t* sig, uint32_t* result,
                                                     CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPKCS1v15SigPadExponent(CryptoParams params, CryptoKey privateKey,
                                                       uint32_t length, const uint8_t* data,
                                                       uint32_t* outLen, uint8_t* output,
                                                       CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPKCS1v15VerPadExponent(CryptoParams params, CryptoKey publicKey,
                                                       uint32_t sigLen, const uint8_t* sig,
                                                       uint32_t* outLen, uint8_t* output,
                                                       CryptoGlobalContext* ctx);

#define WRX57_DECLARE_PSS(NAME)                                                                 \
    WRX57_API CryptoStatus wrx57_RSAPSS##NAME##NoHashSign(                                      \
        CryptoParams params, CryptoKey privateKey, const uint8_t* digest, uint32_t saltLen,     \
        uint32_t* sigLen, uint8_t* sig, CryptoGlobalContext* ctx);                              \
    WRX57_API CryptoStatus wrx57_RSAPSS##NAME##NoHashVerify(                                    \
        CryptoParams params, CryptoKey publicKey, const uint8_t* digest, uint32_t saltLen,      \
        uint32_t sigLen, const uint8_t* sig, uint32_t* result, CryptoGlobalContext* ctx);
WRX57_DECLARE_PSS(Sha1)
WRX57_DECLARE_PSS(Sha224)
WRX57_DECLARE_PSS(Sha256)
WRX57_DECLARE_PSS(Sha384)
WRX57_DECLARE_PSS(Sha512)
#undef WRX57_DECLARE_PSS

WRX57_API CryptoStatus wrx57_RSAPKCS1v21SHA1Encrypt(CryptoParams params, CryptoKey publicKey,
                                                    uint32_t labelLen, const uint8_t* label,
                                                    uint32_t msgLen, const uint8_t* msg,
                                                    uint32_t* outLen, uint8_t* output,
                                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAPKCS1v21SHA1Decrypt(CryptoParams params, CryptoKey privateKey,
                                                    uint32_t labelLen, const uint8_t* label,
                                                    uint32_t inLen, const uint8_t* input,
                                                    uint32_t* outLen, uint8_t* output,
                                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                            CryptoKey srcPrivate, CryptoKey srcPublic,
                                            CustomRng rng, uintptr_t callerValue,
                                            CryptoParams* dstParams, CryptoKey* dstPrivate,
                                            CryptoKey* dstPublic, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                                  CryptoKey publicKey, uint32_t* blobLen,
                                                  uint8_t* blob, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_RSAKeyPairImportData(uint32_t blobLen, const uint8_t* blob,
                                                  CustomRng rng, uintptr_t callerValue,
                                                  CryptoParams* params, CryptoKey* privateKey,
                                                  CryptoKey* publicKey, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
