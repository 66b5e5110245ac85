// Module state and the rule every export follows: check the context, check
// that the module is enabled, then run the provider of the same name.
#ifndef WRX57_COMMON_MODULE_H
#define WRX57_COMMON_MODULE_H

#include <wrx57/wrx57_fips140.h>
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

// The state word (WRX57_MODULE_*); only these two functions touch it.
uint32_t iwx_FIPS140GetState();
void iwx_FIPS140SetState(uint32_t state);

// Each returns 0.
CryptoStatus iwx_FIPS140EnableLibrary(CryptoGlobalContext* ctx);
CryptoStatus iwx_FIPS140DisableLibrary(CryptoGlobalContext* ctx);
CryptoStatus iwx_FIPS140DeinitLibrary(CryptoGlobalContext* ctx);
// What every conditional test calls when it fails: the module is disabled
// until it is deinitialized and initialized again.
CryptoStatus iwx_FIPS140CondTestFailure(CryptoGlobalContext* ctx);

// 0xEF01 for a null context, else 0.
CryptoStatus iwx_FIPS140CheckCtx(const CryptoGlobalContext* ctx);
// 0xF00E before initialization, 0xF008 once disabled, else 0.
CryptoStatus iwx_FIPS140CheckEnabled(const CryptoGlobalContext* ctx);

// Both checks in order: the first failure is the result.
inline CryptoStatus iwx_FIPS140CheckExport(const CryptoGlobalContext* ctx)
{
    const CryptoStatus status = iwx_FIPS140CheckCtx(ctx);
    return status != WRX57_OK ? status : iwx_FIPS140CheckEnabled(ctx);
}

// Defines the export wrx57_<exportName> under the rule, forwarding to
// `provider`. PARAMS is the parenthesized parameter list, whose last parameter
// is `CryptoGlobalContext* ctx`; ARGS passes them on unchanged:
//   WRX57_EXPORT(SHA1Begin, (CryptoParams p, CryptoAlgContext* out, CryptoGlobalContext* ctx),
//                (p, out, ctx))
#define WRX57_EXPORT_AS(exportName, provider, PARAMS, ARGS)                 \
    extern "C" WRX57_API CryptoStatus wrx57_##exportName PARAMS            \
    {                                                                      \
        const CryptoStatus wrx57ExportCheck = iwx_FIPS140CheckExport(ctx); \
        if (wrx57ExportCheck != WRX57_OK)                                  \
            return wrx57ExportCheck;                                       \
        return provider ARGS;                                              \
    }

// The common case: the provider is husw_<name>.
#define WRX57_EXPORT(name, PARAMS, ARGS) WRX57_EXPORT_AS(name, husw_##name, PARAMS, ARGS)

#endif
