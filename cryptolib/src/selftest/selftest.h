// Power-up self-tests of the module.
#ifndef WRX57_SELFTEST_SELFTEST_H
#define WRX57_SELFTEST_SELFTEST_H

#include <wrx57/wrx57_types.h>

// Runs every power-up test in its fixed order, each whatever the earlier ones
// returned: 0 when all passed, 0xF00A when any failed.
CryptoStatus iwx_FIPS140RunTest(CryptoGlobalContext* ctx);

// Known answer of RSA PKCS #1 v1.5 signing and verification: 0 or a failure
// code (0xF00A for a wrong answer).
CryptoStatus wx_PKCS1v15SigKAT(CryptoGlobalContext* ctx);

#endif
