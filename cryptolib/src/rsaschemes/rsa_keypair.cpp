// Key pairs between contexts: the RSA family's entry to the utility layer.
#include "pkutil/pkutil.h"
#include "rsaschemes/rsaschemes.h"

CryptoStatus husw_RSAKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                 CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                 uintptr_t callerValue, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                 CryptoGlobalContext* ctx)
{
    return hu_UtilRSAKeyPairCopy(srcCtx, srcParams, srcPrivate, srcPublic, ctx, rng, callerValue,
                                 dstParams, dstPrivate, dstPublic);
}
