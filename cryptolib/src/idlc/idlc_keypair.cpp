// Discrete-log key pairs between contexts and as one byte string: the
// family's accessors handed to the utility layer.
#include <wrx57/wrx57_status.h>

#include "idlc/idlc.h"
#include "pkutil/pkutil.h"

CryptoStatus husw_IDLCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                  CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                  const CryptoYieldContext* yield, CryptoParams* dstParams,
                                  CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                  CryptoGlobalContext* ctx)
{
    return hu_UtilIDLCKeyPairCopy(srcCtx, srcParams, srcPrivate, srcPublic, ctx, rng, yield,
                                  dstParams, dstPrivate, dstPublic);
}

CryptoStatus husw_IDLCKeyPairExportData(CryptoParams params, CryptoKey privateKey,
                                        CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                        CryptoGlobalContext* ctx)
{
    return hu_UtilIDLCKeyPairExportData(husw_IDLCParamsGet, husw_IDLCKeyGet, PK_IDLC_BLOB_VERSION,
                                        PK_IDLC_BLOB_VERSION, params, privateKey, publicKey,
                                        blobLen, blob, ctx);
}

CryptoStatus husw_IDLCKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                        const CryptoYieldContext* yield, CryptoParams* params,
                                        CryptoKey* privateKey, CryptoKey* publicKey,
                                        CryptoGlobalContext* ctx)
{
    return hu_UtilIDLCKeyPairImportData(husw_IDLC_2ParamsCreateNoGen, husw_IDLC_2ParamsCreateNoGen,
                                        husw_IDLCParamsDestroy, husw_IDLCKeySet,
                                        PK_IDLC_BLOB_VERSION, PK_IDLC_BLOB_VERSION, blobLen, blob,
                                        rng, yield, params, privateKey, publicKey, ctx);
}
