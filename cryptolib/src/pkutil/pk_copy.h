// The frame every key-pair copy between two contexts shares, whatever the
// family: the opening checks and the hand-over (or clean-up) at the end; and
// the clearing of the handles a copy or an import gives back.
#ifndef WRX57_PKUTIL_PK_COPY_H
#define WRX57_PKUTIL_PK_COPY_H

#include <wrx57/wrx57_types.h>

// 0xE102 for a null parameter pointer; else the parameters and every key
// handle given are set null, so a failure leaves nothing to free.
CryptoStatus pk_KeyPairOutputsClear(CryptoParams* params, CryptoKey* privateKey,
                                    CryptoKey* publicKey);

// In this order: 0xEF01 for either context null, 0xE101 for null source
// parameters, 0xE102 for a null destination parameter pointer; then every
// destination handle given is set null; then 0xE111 / 0xE115 for a
// destination key asked for whose source key is null. The family checks its slots after this.
CryptoStatus pk_KeyPairCopyCheck(CryptoGlobalContext* srcCtx, CryptoGlobalContext* dstCtx,
                                 CryptoParams srcParams, CryptoKey srcPrivate,
                                 CryptoKey srcPublic, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic);

// A failed copy destroys, through the destination's key and parameter
// destroyers, whatever it made there and returns `status`; a good one hands
// the parameters and the keys asked for to the caller.
CryptoStatus pk_KeyPairCopyFinish(CryptoStatus status, CryptoSlotFn keyDestroy,
                                  CryptoSlotFn paramsDestroy, CryptoParams params,
                                  CryptoKey priv, CryptoKey pub, CryptoParams* dstParams,
                                  CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                  CryptoGlobalContext* dstCtx);

#endif
