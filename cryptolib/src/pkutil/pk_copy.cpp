#include "pkutil/pk_copy.h"

#include <wrx57/wrx57_status.h>

namespace {

typedef CryptoStatus (*KeyDestroyFn)(CryptoParams, CryptoKey*, CryptoKey*, CryptoGlobalContext*);
typedef CryptoStatus (*ParamsDestroyFn)(CryptoParams*, CryptoGlobalContext*);

}  // namespace

CryptoStatus pk_KeyPairOutputsClear(CryptoParams* params, CryptoKey* privateKey,
                                    CryptoKey* publicKey)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *params = nullptr;
    if (privateKey)
        *privateKey = nullptr;
    if (publicKey)
        *publicKey = nullptr;
    return WRX57_OK;
}

CryptoStatus pk_KeyPairCopyCheck(CryptoGlobalContext* srcCtx, CryptoGlobalContext* dstCtx,
                                 CryptoParams srcParams, CryptoKey srcPrivate,
                                 CryptoKey srcPublic, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic)
{
    if (srcCtx == nullptr || dstCtx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (srcParams == nullptr)
        return WRX57_E_NULL_PARAMS;
    const CryptoStatus status = pk_KeyPairOutputsClear(dstParams, dstPrivate, dstPublic);
    if (status != WRX57_OK)
        return status;
    if (dstPrivate && srcPrivate == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (dstPublic && srcPublic == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    return WRX57_OK;
}

CryptoStatus pk_KeyPairCopyFinish(CryptoStatus status, CryptoSlotFn keyDestroy,
                                  CryptoSlotFn paramsDestroy, CryptoParams params,
                                  CryptoKey priv, CryptoKey pub, CryptoParams* dstParams,
                                  CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                  CryptoGlobalContext* dstCtx)
{
    if (status != WRX57_OK) {
        if (priv || pub)
            reinterpret_cast<KeyDestroyFn>(keyDestroy)(params, priv ? &priv : nullptr,
                                                       pub ? &pub : nullptr, dstCtx);
        if (params)
            reinterpret_cast<ParamsDestroyFn>(paramsDestroy)(&params, dstCtx);
        return status;
    }
    *dstParams = params;
    if (dstPrivate)
        *dstPrivate = priv;
    if (dstPublic)
        *dstPublic = pub;
    return WRX57_OK;
}
