// The elliptic-curve key-pair export: it checks the context and the module
// state, then runs its husw_ provider.
#include <wrx57/wrx57_ecckeypair.h>

#include "common/module.h"
#include "ecc/ecc.h"

WRX57_EXPORT(ECCKeyPairCopy,
             (CryptoGlobalContext* srcCtx, CryptoParams srcParams, CryptoKey srcPrivate,
              CryptoKey srcPublic, CustomRng rng, const CryptoYieldContext* yield,
              CryptoParams* dstParams, CryptoKey* dstPrivate, CryptoKey* dstPublic,
              CryptoGlobalContext* ctx),
             (srcCtx, srcParams, srcPrivate, srcPublic, rng, yield, dstParams, dstPrivate,
              dstPublic, ctx))
