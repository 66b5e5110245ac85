#include "selftest/selftest.h"

#include <wrx57/wrx57_status.h>

#include "aes/aes.h"
#include "des/des.h"
#include "ecc/ecc.h"
#include "hmac/hmac.h"
#include "idlc/idlc.h"
#include "rng/rng.h"

namespace {

using PowerUpTest = CryptoStatus (*)(CryptoGlobalContext* ctx);

// The power-up tests in the order they run. A family's known-answer test is
// declared in its layer's header, included above, and takes its place here:
//   wx_FIPS140ANSIRNGKAT, wx_HMACSHA1KAT, wx_HMACSHA224KAT, wx_HMACSHA256KAT,
//   wx_HMACSHA384KAT, wx_HMACSHA512KAT, wx_AESKAT, wx_DESKAT,
//   wx_PKCS1v15SigKAT, wx_ECDSAPCT, wx_DSAPCT.
// The list ends with a null entry.
const PowerUpTest kPowerUpTests[] = {
    wx_FIPS140ANSIRNGKAT,
    wx_HMACSHA1KAT,
    wx_HMACSHA224KAT,
    wx_HMACSHA256KAT,
    wx_HMACSHA384KAT,
    wx_HMACSHA512KAT,
    wx_AESKAT,
    wx_DESKAT,
    wx_ECDSAPCT,
    wx_DSAPCT,
    nullptr,
};

}  // namespace

CryptoStatus iwx_FIPS140RunTest(CryptoGlobalContext* ctx)
{
    bool failed = false;
    for (const PowerUpTest* test = kPowerUpTests; *test != nullptr; ++test) {
        // A test's own code (out of memory, a provider failure) counts as a
        // failed test like a wrong answer does.
        if ((*test)(ctx) != WRX57_OK)
            failed = true;
    }
    return failed ? WRX57_E_SELF_TEST : WRX57_OK;
}
