// Random bytes for the prime and key generators.
#include "prm/prm.h"

namespace {

// The generator object as the generator layer lays it out: its tag, then the
// end, get-bytes and reseed callbacks, the lock flag and the state.
// TEMPORARY: read here directly until the generator layer's hu_RngGetBytes
// is in the library; then this file forwards to it.
struct GeneratorObject {
    uint32_t tag;
    void* end;
    CryptoStatus (*getBytes)(void* state, uint32_t seedLen, const uint8_t* seed, uint32_t count,
                             uint8_t* out, CryptoGlobalContext* ctx);
    void* reseed;
    uint32_t lockFlag;
    void* state;
    void* handle;
};

}  // namespace

CryptoStatus prm_rngGetBytes(CustomRng rng, uint32_t count, uint8_t* out,
                             CryptoGlobalContext* ctx)
{
    if (!rng)
        return WRX57_E_NO_RNG;
    GeneratorObject* g = reinterpret_cast<GeneratorObject*>(rng);
    if (g->tag != 0x5000u || !g->getBytes)
        return WRX57_E_ALGCTX_KIND;
    return g->getBytes(g->lockFlag ? g->handle : g->state, 0, nullptr, count, out, ctx);
}
