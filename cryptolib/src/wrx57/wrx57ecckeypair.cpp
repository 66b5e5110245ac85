// The key-pair blob exports of the elliptic-curve family.
#include <wrx57/wrx57_ecckeypair.h>

#include "common/module.h"
#include "kpb/kpb.h"

WRX57_EXPORT(ECCKeyPairExportData,
             (CryptoParams params, CryptoKey privateKey, CryptoKey publicKey, uint32_t* blobLen,
              uint8_t* blob, CryptoGlobalContext* ctx),
             (params, privateKey, publicKey, blobLen, blob, ctx))
WRX57_EXPORT(ECCKeyPairImportData,
             (uint32_t blobLen, const uint8_t* blob, CustomRng rng,
              const CryptoYieldContext* yield, CryptoParams* params, CryptoKey* privateKey,
              CryptoKey* publicKey, CryptoGlobalContext* ctx),
             (blobLen, blob, rng, yield, params, privateKey, publicKey, ctx))
