// The FIPS 186-2 generator state: its key, the pending seed and, for the
// FIPS-140 generator, the previous block of the continuous test.
#include "rng/rng.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "hash/wordio.h"
#include "rng/fips186_gen.h"

namespace {

ihusw_RngState* StateOf(void* state)
{
    ihusw_RngState* s = static_cast<ihusw_RngState*>(state);
    if (s == nullptr || (s->tag != WRX57_TAG_RNG_ANSI_STATE && s->tag != WRX57_TAG_RNG_FIPS140_STATE))
        return nullptr;
    return s;
}

bool IsFips(const ihusw_RngState* s)
{
    return s->tag == WRX57_TAG_RNG_FIPS140_STATE;
}

// XSEED must differ from XKEY. The seed is compared as the 160-bit number
// the generator adds to XKEY (right-aligned), so a short seed is judged by
// its value, never by its leading bytes against the key's.
bool SeedEqualsKey(const ihusw_RngState* s, const uint8_t* seed, uint32_t seedLen)
{
    uint8_t value[IHUSW_RNG_BLOCK] = {};
    if (seedLen != 0)
        memcpy(value + IHUSW_RNG_BLOCK - seedLen, seed, seedLen);
    const bool equal = ct_memeq(value, s->xkey, IHUSW_RNG_BLOCK) != 0;
    ihusw_Wipe(value, sizeof value);
    return equal;
}

uint32_t Min20(uint32_t n)
{
    return n < IHUSW_RNG_BLOCK ? n : (uint32_t)IHUSW_RNG_BLOCK;
}

}  // namespace

CryptoStatus ihusw_RngStateCreate(uint32_t tag, const ihusw_RngInit& init, void** state,
                                  CryptoGlobalContext* ctx)
{
    ihusw_RngState* s = ihusw_New<ihusw_RngState>(tag, ctx);
    if (s == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    s->entropy = init.entropy;
    s->entropyArg = init.entropyArg;
    s->extra = init.extra;
    if (init.seed != nullptr && init.seedLen != 0)
        husw_memcpy(s->xkey, init.seed, Min20(init.seedLen), ctx);
    if (tag == WRX57_TAG_RNG_FIPS140_STATE) {
        // The first block only primes the continuous test.
        uint8_t scratch[IHUSW_RNG_BLOCK];
        const CryptoStatus status = ihusw_RngStateGetBytes(s, 0, nullptr, sizeof scratch, scratch, ctx);
        ihusw_Wipe(scratch, sizeof scratch);
        if (status != WRX57_OK) {
            ihusw_Delete(&s, ctx);
            return status;
        }
    }
    *state = s;
    return WRX57_OK;
}

CryptoStatus ihusw_RngStateGetBytes(void* state, uint32_t seedLen, const uint8_t* seed, uint32_t count,
                                    uint8_t* out, CryptoGlobalContext* ctx)
{
    ihusw_RngState* s = StateOf(state);
    if (s == nullptr)
        return WRX57_E_ALGCTX_KIND;
    if (out == nullptr && count != 0)
        return WRX57_E_NULL_OUTPUT;

    if (seed != nullptr) {
        seedLen = Min20(seedLen);
    } else {
        if (s->entropy != nullptr) {
            s->pendingLen = IHUSW_RNG_BLOCK;
            const CryptoStatus status = s->entropy(s->entropyArg, IHUSW_RNG_BLOCK, s->pending, ctx);
            if (status != WRX57_OK)
                return status;
        }
        seedLen = s->pendingLen;
        seed = seedLen != 0 ? s->pending : nullptr;
    }
    if (IsFips(s) && seedLen != 0 && SeedEqualsKey(s, seed, seedLen))
        return WRX57_E_VALUE;

    const bool fresh =
        ihusw_Fips186Generate(s->xkey, IsFips(s) ? s->previous : nullptr, seed, seedLen, out, count);
    if (s->pendingLen != 0) {
        s->pendingLen = 0;
        husw_memset(s->pending, 0, sizeof s->pending, ctx);
    }
    if (!fresh) {
        // Nothing of a run that failed the continuous test goes out.
        husw_memset(out, 0, count, ctx);
        return WRX57_E_RNG_REPEATED_BLOCK;
    }
    return WRX57_OK;
}

CryptoStatus ihusw_RngStateReseed(void* state, uint32_t seedLen, const uint8_t* seed, CryptoGlobalContext* ctx)
{
    ihusw_RngState* s = StateOf(state);
    if (s == nullptr)
        return WRX57_E_ALGCTX_KIND;
    seedLen = Min20(seedLen);
    if (seed == nullptr && seedLen != 0)
        return WRX57_E_NULL_INPUT;
    if (IsFips(s) && SeedEqualsKey(s, seed, seedLen))
        return WRX57_E_VALUE;
    s->pendingLen = seedLen;
    if (seedLen != 0)
        husw_memcpy(s->pending, seed, seedLen, ctx);
    return WRX57_OK;
}

CryptoStatus ihusw_RngStateDestroy(void** state, CryptoGlobalContext* ctx)
{
    ihusw_RngState* s = StateOf(*state);
    if (s == nullptr)
        return WRX57_E_ALGCTX_KIND;
    ihusw_Delete(&s, ctx);
    *state = nullptr;
    return WRX57_OK;
}
