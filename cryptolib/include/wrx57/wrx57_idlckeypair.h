/* Discrete-log key pairs between contexts and as one byte string.
 *
 *   KeyPairCopy(source context, source params, source private key or null,
 *               source public key or null, generator, yield record, out
 *               params, out private key or null, out public key or null)
 *       the calling context receives the copy.
 *   KeyPairExportData(params, private key or null, public key or null,
 *                     in/out length, buffer)
 *       version 0x0103 (16 bits), prime bits and subprime bits (16 bits
 *       each), then p, g, q, private value, public value, each as a 16-bit
 *       length and its bytes (length 0: absent).
 *   KeyPairImportData(length, buffer, generator, yield record, out params,
 *                     out private key or null, out public key or null) */
#ifndef WRX57_IDLCKEYPAIR_H
#define WRX57_IDLCKEYPAIR_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_IDLCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                             CryptoKey srcPrivate, CryptoKey srcPublic,
                                             CustomRng rng, const CryptoYieldContext* yield,
                                             CryptoParams* dstParams, CryptoKey* dstPrivate,
                                             CryptoKey* dstPublic, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                                   CryptoKey publicKey, uint32_t* blobLen,
                                                   uint8_t* blob, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_IDLCKeyPairImportData(uint32_t blobLen, const uint8_t* blob,
                                                   CustomRng rng, const CryptoYieldContext* yield,
                                                   CryptoParams* params, CryptoKey* privateKey,
                                                   CryptoKey* publicKey, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
