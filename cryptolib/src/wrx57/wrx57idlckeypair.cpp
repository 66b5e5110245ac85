// The discrete-log key-pair exports: each checks the context and the module
// state, then runs its husw_ provider.
#include <wrx57/wrx57_idlckeypair.h>

#include "common/module.h"
#include "idlc/idlc.h"

WRX57_EXPORT(IDLCKeyPairCopy,
             (CryptoGlobalContext* srcCtx, CryptoParams srcParams, CryptoKey srcPrivate,
              CryptoKey srcPublic, CustomRng rng, const CryptoYieldContext* yield,
              CryptoParams* dstParams, CryptoKey* dstPrivate, CryptoKey* dstPublic,
              CryptoGlobalContext* ctx),
             (srcCtx, srcParams, srcPrivate, srcPublic, rng, yield, dstParams, dstPrivate,
              dstPublic, ctx))
WRX57_EXPORT(IDLCKeyPairExportData,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey, uint32_t* blobLen,
              uint8_t* blob, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, blobLen, blob, ctx))
WRX57_EXPORT(IDLCKeyPairImportData,
             (uint32_t blobLen, const uint8_t* blob, CustomRng rng, const CryptoYieldContext* yield,
              CryptoParams* params, CryptoKey* privateKey, CryptoKey* publicKey,
              CryptoGlobalContext* ctx),
             (blobLen, blob, rng, yield, params, privateKey, publicKey, ctx))
