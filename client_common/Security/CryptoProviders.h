#ifndef CORVANE_SECURITY_CRYPTOPROVIDERS_H
#define CORVANE_SECURITY_CRYPTOPROVIDERS_H

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

#include "CryptoMemory.h"

// The provider records of a global context: one getter and one setter per
// record (a record is named by its member of CryptoProviderSlots), per single
// key-derivation slot and for the block's last word.

// Copies the record out. Null context: 0xEF01; null out: 0, nothing done.
template <typename Record>
CryptoStatus CryptoProviderRecordGet(CryptoGlobalContext* ctx, Record CryptoProviderSlots::*record,
                                     Record* out)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (out != nullptr)
        wx_memcpy(out, &(ctx->providers.*record), sizeof(Record), ctx);
    return WRX57_OK;
}

// Copies the record in. Null context: 0xEF01; null record: 0xE119.
template <typename Record>
CryptoStatus CryptoProviderRecordSet(CryptoGlobalContext* ctx, Record CryptoProviderSlots::*record,
                                     const Record* in)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (in == nullptr)
        return WRX57_E_NULL_POINTER;
    wx_memcpy(&(ctx->providers.*record), in, sizeof(Record), ctx);
    return WRX57_OK;
}

// A single key-derivation slot; the setter refuses a null function (0xE119).
CryptoStatus CryptoProviderKdfSlotGet(CryptoGlobalContext* ctx, CryptoSlotFn CryptoKdfSlots::*slot,
                                      CryptoSlotFn* out);
CryptoStatus CryptoProviderKdfSlotSet(CryptoGlobalContext* ctx, CryptoSlotFn CryptoKdfSlots::*slot,
                                      CryptoSlotFn fn);

// The last word of the block; the setter refuses 0 (0xE119).
CryptoStatus CryptoProviderLastWordGet(CryptoGlobalContext* ctx, uintptr_t* out);
CryptoStatus CryptoProviderLastWordSet(CryptoGlobalContext* ctx, uintptr_t value);

// Installs the library's exports (and the well-known discrete-log groups) in
// every record, one family after another. A family that cannot be installed
// is logged and its slots stay empty. Null context: 0xEF01, else 0.
CryptoStatus RegisterAllProviders(CryptoGlobalContext* ctx);

#endif
