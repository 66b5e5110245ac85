// Key-pair blobs: the elliptic-curve ones, read and written here from the
// keys themselves, and the known-curve table that names a curve in them.
// The byte format and its field helpers are in pkutil/pk_blob.h.
#ifndef WRX57_KPB_KPB_H
#define WRX57_KPB_KPB_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "pkutil/pk_blob.h"

// ---- Known curves ------------------------------------------------------------

// The curve identifier (1 to 18) under which the parameters' curve object
// identifier stands in the known-curve table; 0x3007 when it is not there.
// `curveId` may be null.
CryptoStatus hu_ECCParamsInfo(CryptoParams params, uint32_t* curveId, CryptoGlobalContext* ctx);
// Parameters of a curve identifier through the context's curve slots:
// 0x302F outside 1 to 18, 0x3015 + id for an empty slot, else the creator's
// result.
CryptoStatus hu_ECCParamsCreate(uint32_t curveId, CustomRng rng, const CryptoYieldContext* yield,
                                CryptoParams* out, CryptoGlobalContext* ctx);

// ---- Elliptic-curve key pairs ---------------------------------------------------

// Copy from srcCtx into dstCtx, each side through its own context's ECC
// slots: parameters of the same curve (hu_ECCParamsCreate in the
// destination) with the same point form (an empty mode slot on either side
// is accepted), and each key as its one value. A failure destroys whatever
// was made in the destination.
CryptoStatus hu_UtilECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                   CryptoKey srcPrivate, CryptoKey srcPublic,
                                   CryptoGlobalContext* dstCtx, CustomRng rng,
                                   const CryptoYieldContext* yield, CryptoParams* dstParams,
                                   CryptoKey* dstPrivate, CryptoKey* dstPublic);
// The same with the calling context as the destination.
CryptoStatus husw_ECCKeyPairCopy(CryptoGlobalContext* srcCtx, CryptoParams srcParams,
                                 CryptoKey srcPrivate, CryptoKey srcPublic, CustomRng rng,
                                 const CryptoYieldContext* yield, CryptoParams* dstParams,
                                 CryptoKey* dstPrivate, CryptoKey* dstPublic,
                                 CryptoGlobalContext* ctx);

// Export: 0xE121 without a length pointer; the key reader's codes; 0x3007
// for a curve outside the known-curve table. A null blob asks for the size;
// a smaller buffer gets 0xE123 with the size written back and nothing else
// written.

CryptoStatus husw_ECCKeyPairExportData(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                                       uint32_t* blobLen, uint8_t* blob, CryptoGlobalContext* ctx);
// Import: the reader's codes, then the curve dispatcher's (0x302F, 0x3015 +
// id) and the key setter's. A failure destroys whatever was made and leaves
// every handle null.
CryptoStatus husw_ECCKeyPairImportData(uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                       const CryptoYieldContext* yield, CryptoParams* params,
                                       CryptoKey* privKey, CryptoKey* pubKey,
                                       CryptoGlobalContext* ctx);

#endif
