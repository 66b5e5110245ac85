/* Elliptic-curve key pairs between contexts.
 *
 *   KeyPairCopy(source context, source params, source private key or null,
 *               source public key or null, generator, yield record, out
 *               params, out private key or null, out public key or null)
 *       the calling context receives parameters of the same curve (made
 *       through its curve slot) with the same point form, and the keys. */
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

#ifdef __cplusplus
}
#endif

#endif
