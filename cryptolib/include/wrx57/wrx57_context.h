/* Creating and destroying a global context: the caller's side of the
 * library, linked from the static library wrxkvt57_context (not part of
 * libwrxkvt57.so). */
#ifndef WRX57_CONTEXT_H
#define WRX57_CONTEXT_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates a zero-filled context through allocFn with userData, stores the
 * callbacks and the user data with the delegation flag 0 and hands it out
 * through *out. Any callback null: 0xE119; out null: 0xEF02; allocation
 * failure: 0xF001. *out is null unless the call succeeds. */
CryptoStatus CryptoContextCreate(CryptoAllocFn allocFn, CryptoFreeFn freeFn,
                                 CryptoCopyFn copyFn, CryptoCompareFn compareFn,
                                 CryptoFillFn fillFn, CryptoTimeFn timeFn,
                                 void* userData, CryptoGlobalContext** out);

/* Runs the clean-up hook once, zero-fills and frees the context and nulls
 * *ctx. ctx null: 0xEF02; *ctx null: 0xEF01. */
CryptoStatus CryptoContextDestroy(CryptoGlobalContext** ctx);

#ifdef __cplusplus
}
#endif

#endif
