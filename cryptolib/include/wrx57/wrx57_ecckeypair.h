/* Elliptic-curve key pairs between contexts and as one byte string, with
 * what rebuilds their parameters (the RSA and discrete-log forms are in
 * wrx57_rsaschemes.h and wrx57_idlckeypair.h).
 *
 *   KeyPairCopy(source context, source params, source private key or null,
 *               source public key or null, generator, yield record, out
 *               params, out private key or null, out public key or null)
 *       the calling context receives parameters of the same curve (made
 *       through its curve slot) with the same point form, and the keys.
 *
 * Layout, every integer big-endian; a field is a 16-bit length and its bytes,
 * length 0 for an absent item:
 *   0x0102 (16), curve identifier (32), then the private value and the
 *   public point in the parameters' point form
 * Curve identifiers: 1 sect163k1, 6 sect283k1, 15 secp256r1, 16 secp384r1.
 *
 *   KeyPairExportData(params, private key or null, public key or null,
 *                     in/out length, buffer or null to ask for the length)
 *   KeyPairImportData(length, buffer, generator, yield record, out params,
 *                     out private key or null, out public key or null)
 * A blob under 6 bytes is 0xE11B, another family's blob 0x3011, a field
 * running past the end 0xE11E. A failed import leaves every handle null. */
#ifndef WRX57_ECCKEYPAIR_H
#define WRX57_ECCKEYPAIR_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_ECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                            CryptoKey srcPrivate, CryptoKey srcPublic,
                                            CustomRng rng, const CryptoYieldContext* yield,
                                            CryptoParams* dstParams, CryptoKey* dstPrivate,
                                            CryptoKey* dstPublic, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                                  CryptoKey publicKey, uint32_t* blobLen,
                                                  uint8_t* blob, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ECCKeyPairImportData(uint32_t blobLen, const uint8_t* blob,
                                                  CustomRng rng, const CryptoYieldContext* yield,
                                                  CryptoParams* params, CryptoKey* privateKey,
                                                  CryptoKey* publicKey, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
