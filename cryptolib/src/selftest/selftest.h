// Power-up self-tests of the module.
#ifndef WRX57_SELFTEST_SELFTEST_H
#define WRX57_SELFTEST_SELFTEST_H

#include <wrx57/wrx57_types.h>

// Runs every power-up test in its fixed order, each whatever the earlier ones
// returned: 0 when all passed, 0xF00A when any failed.
CryptoStatus iwx_FIPS140RunTest(CryptoGlobalContext* ctx);

#endif
