// Key pairs between contexts: the RSA family's entry to the utility layer.
#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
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

CryptoStatus husw_RSAKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                       CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                       CryptoGlobalContext* ctx)
{
    return hu_UtilRSAKeyPairExportData(husw_RSAParamsGet, husw_RSAKeyGetV2, params, privateKey,
                                       publicKey, blobLen, blob, ctx);
}

CryptoStatus husw_RSAKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                       uintptr_t callerValue, CryptoParams* params,
                                       CryptoKey* privateKey, CryptoKey* publicKey,
                                       CryptoGlobalContext* ctx)
{
    return hu_UtilRSAKeyPairImportData(husw_RSAParamsCreate, husw_RSAParamsDestroy, husw_RSAKeySet,
                                       blobLen, blob, rng, callerValue, params, privateKey,
                                       publicKey, ctx);
}
