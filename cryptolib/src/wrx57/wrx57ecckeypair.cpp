// The key-pair exports of the elliptic-curve family: copy between contexts
// and the blob.
#include <wrx57/wrx57_ecckeypair.h>

#include "common/module.h"
#include "kpb/kpb.h"

WRX57_EXPORT(ECCKeyPairCopy,
             (CryptoGlobalContext* srcCtx, CryptoParams srcParams, CryptoKey srcPrivate,
              CryptoKey srcPublic, CustomRng rng, const CryptoYieldContext* yield,
              CryptoParams* dstParams, CryptoKey* dstPrivate, CryptoKey* dstPublic,
              CryptoGlobalContext* ctx),
             (srcCtx, srcParams, srcPrivate, srcPublic, rng, yield, dstParams, dstPrivate,
              dstPublic, ctx))
WRX57_EXPORT(ECCKeyPairExportData,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey, uint32_t* blobLen,
              uint8_t* blob, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, blobLen, blob, ctx))
WRX57_EXPORT(ECCKeyPairImportData,
             (uint32_t blobLen, const uint8_t* blob, CustomRng rng,
              const CryptoYieldContext* yield, CryptoParams* params, CryptoKey* privateKey,
              CryptoKey* publicKey, CryptoGlobalContext* ctx),
             (blobLen, blob, rng, yield, params, privateKey, publicKey, ctx))
