// Elliptic-curve key pairs between contexts: the family's entry to the
// utility layer.
#include "ecc/ecc.h"
#include "pkutil/pkutil.h"

CryptoStatus husw_ECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                 CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                 const CryptoYieldContext* yield, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                 CryptoGlobalContext* ctx)
{
    return hu_UtilECCKeyPairCopy(srcCtx, srcParams, srcPrivate, srcPublic, ctx, rng, yield,
                                 dstParams, dstPrivate, dstPublic);
}
