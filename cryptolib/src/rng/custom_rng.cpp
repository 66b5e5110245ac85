// Generator objects: a tag, the callbacks of the generator behind it and its
// state, held as a pointer or, for the library's own generators, as a handle
// that a call turns into a pointer while it runs.
#include "rng/rng.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "rng/fips186_gen.h"

namespace {

// Handles and pointers are the same value in this library.
void* wx_memHandleLock(void* handle)
{
    return handle;
}

void* wx_memUnlock(void* pointer)
{
    return pointer;
}

CryptoStatus InternalCreate(uint32_t stateTag, uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                            void* entropyArg, uintptr_t extra, CustomRng* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    CustomRngObject* rng = ihusw_New<CustomRngObject>(WRX57_TAG_RNG, ctx);
    if (rng == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    rng->getBytes = ihusw_RngStateGetBytes;
    rng->reseed = ihusw_RngStateReseed;
    rng->lockFlag = 1;
    const ihusw_RngInit init = {entropy, entropyArg, seedLen, seed, extra};
    const CryptoStatus status = ihusw_RngStateCreate(stateTag, init, &rng->handle, ctx);
    if (status != WRX57_OK) {
        ihusw_Delete(&rng, ctx);
        return status;
    }
    *out = rng;
    return WRX57_OK;
}

// The generator object a destroyer was handed, or the code that refuses it.
CryptoStatus ObjectToDestroy(CustomRng* handle, CustomRngObject** rng)
{
    if (handle == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *rng = *handle;
    if (*rng == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if ((*rng)->tag != WRX57_TAG_RNG)
        return WRX57_E_ALGCTX_KIND;
    return WRX57_OK;
}

}  // namespace

CryptoStatus rng_Lock(CustomRngObject* rng)
{
    if (rng->state == nullptr) {
        rng->state = wx_memHandleLock(rng->handle);
        if (rng->state == nullptr)
            return WRX57_E_RNG_LOCK;
    }
    rng->handle = nullptr;
    return WRX57_OK;
}

CryptoStatus rng_Unlock(CustomRngObject* rng)
{
    if (rng->state != nullptr)
        rng->handle = wx_memUnlock(rng->state);
    if (rng->handle == nullptr)
        return WRX57_E_RNG_UNLOCK;
    rng->state = nullptr;
    return WRX57_OK;
}

CryptoStatus hu_CustomRngCreate(void* initArg, RngInitFn init, RngEndFn end, RngGetBytesFn getBytes,
                                RngReseedFn reseed, uintptr_t, CustomRng* out, CryptoGlobalContext* ctx)
{
    if (getBytes == nullptr)
        return WRX57_E_NULL_POINTER;
    if (out == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    CustomRngObject* rng = ihusw_New<CustomRngObject>(WRX57_TAG_RNG, ctx);
    if (rng == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    rng->end = end;
    rng->getBytes = getBytes;
    rng->reseed = reseed;
    if (init != nullptr) {
        const CryptoStatus status = init(initArg, &rng->state, ctx);
        if (status != WRX57_OK) {
            if (rng->state != nullptr && end != nullptr)
                end(&rng->state, ctx);
            ihusw_Delete(&rng, ctx);
            return status;
        }
    }
    *out = rng;
    return WRX57_OK;
}

CryptoStatus hu_CustomRngDestroy(CustomRng* handle, CryptoGlobalContext* ctx)
{
    CustomRngObject* rng = nullptr;
    const CryptoStatus refused = ObjectToDestroy(handle, &rng);
    if (refused != WRX57_OK)
        return refused;
    const CryptoStatus status = rng->end != nullptr ? rng->end(&rng->state, ctx) : WRX57_OK;
    ihusw_Delete(&rng, ctx);
    *handle = nullptr;
    return status;
}

CryptoStatus hu_RngGetBytes(CustomRng rng, uint32_t count, uint8_t* out, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (count == 0)
        return WRX57_E_BUFFER_TOO_SMALL;
    if (out == nullptr)
        return WRX57_E_NULL_OUTPUT;
    if (rng == nullptr)
        return WRX57_E_NULL_ALGCTX;
    if (rng->tag != WRX57_TAG_RNG)
        return WRX57_E_ALGCTX_KIND;
    if (rng->lockFlag) {
        const CryptoStatus status = rng_Lock(rng);
        if (status != WRX57_OK)
            return status;
    }
    CryptoStatus status = rng->getBytes(rng->state, 0, nullptr, count, out, ctx);
    if (rng->lockFlag) {
        const CryptoStatus unlocked = rng_Unlock(rng);
        if (status == WRX57_OK)
            status = unlocked;
    }
    return status;
}

CryptoStatus husw_FIPS140ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                                       void* entropyArg, uintptr_t extra, CustomRng* out,
                                       CryptoGlobalContext* ctx)
{
    return InternalCreate(WRX57_TAG_RNG_FIPS140_STATE, seedLen, seed, entropy, entropyArg, extra, out, ctx);
}

CryptoStatus husw_ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                                void* entropyArg, uintptr_t extra, CustomRng* out, CryptoGlobalContext* ctx)
{
    return InternalCreate(WRX57_TAG_RNG_ANSI_STATE, seedLen, seed, entropy, entropyArg, extra, out, ctx);
}

CryptoStatus husw_PairwiseRngCreate(uint32_t labelLen, const char* label, uint32_t words,
                                    const uint32_t* value, CustomRng* out, CryptoGlobalContext* ctx)
{
    uint8_t seed[IHUSW_RNG_BLOCK] = {};
    for (uint32_t i = 0; i < labelLen; i++)
        seed[i % sizeof seed] ^= static_cast<uint8_t>(label[i]);
    for (uint32_t i = 0; i < 4 * words; i++)
        seed[i % sizeof seed] ^= static_cast<uint8_t>(value[i / 4] >> (8 * (i % 4)));
    const CryptoStatus status =
        husw_FIPS140ANSIRngCreate(sizeof seed, seed, nullptr, nullptr, 0, out, ctx);
    husw_memset(seed, 0, sizeof seed, ctx);
    return status;
}

// Works on generators of every creator: the state is destroyed directly,
// whatever callbacks the object carries.
CryptoStatus husw_FIPS140ANSIRngDestroy(CustomRng* handle, CryptoGlobalContext* ctx)
{
    CustomRngObject* rng = nullptr;
    const CryptoStatus refused = ObjectToDestroy(handle, &rng);
    if (refused != WRX57_OK)
        return refused;
    if (rng->lockFlag) {
        const CryptoStatus status = rng_Lock(rng);
        if (status != WRX57_OK)
            return status;
    }
    const CryptoStatus status = ihusw_RngStateDestroy(&rng->state, ctx);
    if (status != WRX57_OK) {
        if (rng->lockFlag)
            rng_Unlock(rng);
        return status;
    }
    ihusw_Delete(&rng, ctx);
    *handle = nullptr;
    return WRX57_OK;
}

CryptoStatus husw_ANSIRngDestroy(CustomRng* handle, CryptoGlobalContext* ctx)
{
    return husw_FIPS140ANSIRngDestroy(handle, ctx);
}
