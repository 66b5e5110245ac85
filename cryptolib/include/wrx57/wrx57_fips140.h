/* Module state: the library serves cryptographic calls only while it is
 * enabled, which takes a successful initialization with its power-up tests. */
#ifndef WRX57_FIPS140_H
#define WRX57_FIPS140_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Module states as wrx57_FIPS140GetState reports them. */
#define WRX57_MODULE_NOT_INITIALIZED 0u
#define WRX57_MODULE_ENABLED         1u
#define WRX57_MODULE_DISABLED        2u

WRX57_API CryptoStatus wrx57_FIPS140Initialize(CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_FIPS140RunTest(CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_FIPS140Disable(CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_FIPS140Deinitialize(CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_FIPS140GetState(uint32_t* state, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
