// Plain and Montgomery products modulo the record's modulus.
#include "zmod/zmod.h"
#include "zmod/zmod_arith.h"
#include "zmod/zmod_hooks.h"

namespace {

// Runs op with the caller's scratch, or with one allocated for the call.
template <class Op>
CryptoStatus WithScratch(uint32_t* scratch, uint32_t words, CryptoGlobalContext* ctx, Op op)
{
    if (scratch)
        return op(scratch);
    uint32_t* owned = z_allocWords(words, ctx);
    if (!owned)
        return WRX57_E_OUT_OF_MEMORY;
    CryptoStatus status = op(owned);
    z_freeWords(owned, words, ctx);
    return status;
}

// The 2k'-word product in t is reduced in place and its k' low words copied.
void ReduceProduct(const ZmodParams* p, uint32_t* t, uint32_t* result, CryptoGlobalContext* ctx)
{
    uint32_t kk = zmod_words(p);
    zmod_sw_reduce(p, 2 * kk, t, nullptr, ctx);
    z_copy(kk, t, result);
}

// The 2k'-word product in t (2k'+2 words, the two above cleared here) is
// Montgomery-reduced into result.
void MontReduceProduct(const ZmodParams* p, uint32_t* t, uint32_t* result)
{
    uint32_t kk = zmod_words(p);
    t[2 * kk] = 0;
    t[2 * kk + 1] = 0;
    z_montReduce(p->k, t, p->modulus, p->mPrime, result);
    if (kk != p->k)
        result[p->k] = 0;
}

// The 2k'-word product in t (montScratchWords) taken to a b mod m with two
// Montgomery products: a b / R, below R even for unreduced a and b, then
// times R^2 / R, fully reduced. Constant-time.
void MontTimesRSquared(const ZmodParams* p, uint32_t* t, uint32_t* result)
{
    uint32_t kk = zmod_words(p);
    MontReduceProduct(p, t, result);
    p->multiply(kk, result, p->rSquared, 2 * kk, t);
    MontReduceProduct(p, t, result);
}

}  // namespace

CryptoStatus zmod_multiply(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                           uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx)
{
    if (auto hook = ZMOD_HOOK(ctx, ZmodMultiplyHook, zmodMultiply))
        return hook(p, a, b, result, scratch, ctx);
    return zmod_sw_multiply(p, a, b, result, scratch, ctx);
}

CryptoStatus zmod_sw_multiply(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                              uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx)
{
    uint32_t kk = zmod_words(p);
    if (p->mPrime) {
        return zmod_withWork(zmod_montScratchWords(p), ctx, [&](uint32_t* t) {
            p->multiply(kk, a, b, 2 * kk, t);
            MontTimesRSquared(p, t, result);
            return WRX57_OK;
        });
    }
    return WithScratch(scratch, 2 * kk, ctx, [&](uint32_t* t) {
        p->multiply(kk, a, b, 2 * kk, t);
        ReduceProduct(p, t, result, ctx);
        return WRX57_OK;
    });
}

// A square is offered to the multiply hook as the product of a with itself.
CryptoStatus zmod_square(const ZmodParams* p, const uint32_t* a, uint32_t* result,
                         uint32_t* scratch, CryptoGlobalContext* ctx)
{
    if (auto hook = ZMOD_HOOK(ctx, ZmodMultiplyHook, zmodMultiply))
        return hook(p, a, a, result, scratch, ctx);
    uint32_t kk = zmod_words(p);
    if (p->mPrime) {
        return zmod_withWork(zmod_montScratchWords(p), ctx, [&](uint32_t* t) {
            p->square(kk, a, 2 * kk, t);
            MontTimesRSquared(p, t, result);
            return WRX57_OK;
        });
    }
    return WithScratch(scratch, 2 * kk, ctx, [&](uint32_t* t) {
        p->square(kk, a, 2 * kk, t);
        ReduceProduct(p, t, result, ctx);
        return WRX57_OK;
    });
}

// The Montgomery products never go to the context's multiply hook: that hook
// receives the arguments of a plain product, which would be the same as a
// Montgomery product's, and could not return the right value for both.
CryptoStatus zmod_multiplyMont(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                               uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx)
{
    return zmod_sw_multiplyMont(p, a, b, result, scratch, ctx);
}

// Constant-time: a full product, then Montgomery reduction with one masked
// final subtraction (z_montReduce).
CryptoStatus zmod_sw_multiplyMont(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                                  uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx)
{
    if (!p->mPrime)
        return WRX57_E_NO_INVERSE;
    uint32_t kk = zmod_words(p);
    return WithScratch(scratch, zmod_montScratchWords(p), ctx, [&](uint32_t* t) {
        p->multiply(kk, a, b, 2 * kk, t);
        MontReduceProduct(p, t, result);
        return WRX57_OK;
    });
}

CryptoStatus zmod_squareMont(const ZmodParams* p, const uint32_t* a, uint32_t* result,
                             uint32_t* scratch, CryptoGlobalContext* ctx)
{
    if (!p->mPrime)
        return WRX57_E_NO_INVERSE;
    uint32_t kk = zmod_words(p);
    return WithScratch(scratch, zmod_montScratchWords(p), ctx, [&](uint32_t* t) {
        p->square(kk, a, 2 * kk, t);
        MontReduceProduct(p, t, result);
        return WRX57_OK;
    });
}
