// The generator exports. A generator made here carries callbacks that make
// the export checks on every use, so a generator outliving the module's
// enabled state stops serving; a repeated block from the FIPS-140 generator
// disables the module.
#include <wrx57/wrx57_rng.h>
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/module.h"
#include "rng/rng.h"

namespace {

CryptoStatus kvt57_fips_rng_init(void* initArg, void** state, CryptoGlobalContext* ctx)
{
    return ihusw_RngStateCreate(WRX57_TAG_RNG_FIPS140_STATE, *static_cast<const ihusw_RngInit*>(initArg),
                                state, ctx);
}

CryptoStatus kvt57_ansi_rng_init(void* initArg, void** state, CryptoGlobalContext* ctx)
{
    return ihusw_RngStateCreate(WRX57_TAG_RNG_ANSI_STATE, *static_cast<const ihusw_RngInit*>(initArg), state,
                                ctx);
}

// One set of use callbacks serves both generators: the state's tag tells
// them apart, and only the FIPS-140 one can answer 0xFA01.
CryptoStatus kvt57_rng_getbytes(void* state, uint32_t seedLen, const uint8_t* seed, uint32_t count,
                                uint8_t* out, CryptoGlobalContext* ctx)
{
    CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    if (status != WRX57_OK)
        return status;
    status = ihusw_RngStateGetBytes(state, seedLen, seed, count, out, ctx);
    if (status == WRX57_E_RNG_REPEATED_BLOCK)
        iwx_FIPS140CondTestFailure(ctx);
    return status;
}

CryptoStatus kvt57_rng_reseed(void* state, uint32_t seedLen, const uint8_t* seed, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    return status != WRX57_OK ? status : ihusw_RngStateReseed(state, seedLen, seed, ctx);
}

CryptoStatus kvt57_rng_end(void** state, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    return status != WRX57_OK ? status : ihusw_RngStateDestroy(state, ctx);
}

// A generator without a seed would start from a zero key and give every
// such generator the same public stream, so a seed is required.
CryptoStatus Create(RngInitFn init, uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                    void* entropyArg, uintptr_t extra, CustomRng* out, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    if (status != WRX57_OK)
        return status;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    if (seed == nullptr || seedLen == 0)
        return WRX57_E_VALUE;
    ihusw_RngInit record = {entropy, entropyArg, seedLen, seed, extra};
    return hu_CustomRngCreate(&record, init, kvt57_rng_end, kvt57_rng_getbytes, kvt57_rng_reseed, 0, out,
                              ctx);
}

CryptoStatus Destroy(CustomRng* rng, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = iwx_FIPS140CheckExport(ctx);
    return status != WRX57_OK ? status : hu_CustomRngDestroy(rng, ctx);
}

}  // namespace

extern "C" WRX57_API CryptoStatus wrx57_FIPS140ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, uintptr_t,
                                                             uintptr_t, uintptr_t extra, CustomRng* out,
                                                             CryptoGlobalContext* ctx)
{
    return Create(kvt57_fips_rng_init, seedLen, seed, nullptr, nullptr, extra, out, ctx);
}

extern "C" WRX57_API CryptoStatus wrx57_ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                                                      void* entropyArg, uintptr_t extra, CustomRng* out,
                                                      CryptoGlobalContext* ctx)
{
    return Create(kvt57_ansi_rng_init, seedLen, seed, entropy, entropyArg, extra, out, ctx);
}

extern "C" WRX57_API CryptoStatus wrx57_FIPS140ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx)
{
    return Destroy(rng, ctx);
}

extern "C" WRX57_API CryptoStatus wrx57_ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx)
{
    return Destroy(rng, ctx);
}
