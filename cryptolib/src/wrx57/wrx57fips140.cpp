// The module-state exports. They make their own state checks instead of the
// export rule: each is allowed only from the states listed beside it.
#include <wrx57/wrx57_fips140.h>
#include <wrx57/wrx57_status.h>

#include "common/module.h"
#include "selftest/selftest.h"

namespace {

// From the states in which the power-up tests may run: runs them, and on a
// failure leaves the module disabled.
CryptoStatus RunPowerUpTests(CryptoGlobalContext* ctx)
{
    const CryptoStatus status = iwx_FIPS140RunTest(ctx);
    if (status != WRX57_OK) {
        iwx_FIPS140DisableLibrary(ctx);
        return status;
    }
    return iwx_FIPS140EnableLibrary(ctx);
}

}  // namespace

// Allowed from state 0.
extern "C" WRX57_API CryptoStatus wrx57_FIPS140Initialize(CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    switch (iwx_FIPS140GetState()) {
    case WRX57_MODULE_NOT_INITIALIZED:
        return RunPowerUpTests(ctx);
    case WRX57_MODULE_ENABLED:
        return WRX57_E_ALREADY_INITIALIZED;
    default:
        return WRX57_E_MODULE_DISABLED;
    }
}

// Allowed from state 1.
extern "C" WRX57_API CryptoStatus wrx57_FIPS140RunTest(CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    switch (iwx_FIPS140GetState()) {
    case WRX57_MODULE_ENABLED:
        return RunPowerUpTests(ctx);
    case WRX57_MODULE_NOT_INITIALIZED:
        return WRX57_E_NOT_INITIALIZED;
    default:
        return WRX57_E_MODULE_DISABLED;
    }
}

// Allowed from state 1.
extern "C" WRX57_API CryptoStatus wrx57_FIPS140Disable(CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (iwx_FIPS140GetState() != WRX57_MODULE_ENABLED)
        return WRX57_E_NOT_INITIALIZED;
    return iwx_FIPS140DisableLibrary(ctx);
}

// Allowed from states 1 and 2.
extern "C" WRX57_API CryptoStatus wrx57_FIPS140Deinitialize(CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (iwx_FIPS140GetState() == WRX57_MODULE_NOT_INITIALIZED)
        return WRX57_E_NOT_INITIALIZED;
    return iwx_FIPS140DeinitLibrary(ctx);
}

// Allowed in every state.
extern "C" WRX57_API CryptoStatus wrx57_FIPS140GetState(uint32_t* state, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (state == nullptr)
        return WRX57_E_NULL_OUTPUT;
    *state = iwx_FIPS140GetState();
    return WRX57_OK;
}
