#include "common/module.h"

// The library's only global: zero (not initialized) when it is loaded.
uint32_t wrx57State;

uint32_t iwx_FIPS140GetState()
{
    return wrx57State;
}

void iwx_FIPS140SetState(uint32_t state)
{
    wrx57State = state;
}

CryptoStatus iwx_FIPS140EnableLibrary(CryptoGlobalContext*)
{
    iwx_FIPS140SetState(WRX57_MODULE_ENABLED);
    return WRX57_OK;
}

CryptoStatus iwx_FIPS140DisableLibrary(CryptoGlobalContext*)
{
    iwx_FIPS140SetState(WRX57_MODULE_DISABLED);
    return WRX57_OK;
}

CryptoStatus iwx_FIPS140DeinitLibrary(CryptoGlobalContext*)
{
    iwx_FIPS140SetState(WRX57_MODULE_NOT_INITIALIZED);
    return WRX57_OK;
}

CryptoStatus iwx_FIPS140CondTestFailure(CryptoGlobalContext* ctx)
{
    return iwx_FIPS140DisableLibrary(ctx);
}

CryptoStatus iwx_FIPS140CheckCtx(const CryptoGlobalContext* ctx)
{
    return ctx == nullptr ? WRX57_E_NULL_GLOBAL_CONTEXT : WRX57_OK;
}

CryptoStatus iwx_FIPS140CheckEnabled(const CryptoGlobalContext*)
{
    switch (iwx_FIPS140GetState()) {
    case WRX57_MODULE_ENABLED:
        return WRX57_OK;
    case WRX57_MODULE_NOT_INITIALIZED:
        return WRX57_E_NOT_INITIALIZED;
    default:
        return WRX57_E_MODULE_DISABLED;
    }
}
