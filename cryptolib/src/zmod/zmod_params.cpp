// Per-modulus records.
#include "zmod/zmod.h"
#include "zmod/zmod_hooks.h"

namespace {

const uint32_t kMinBits = 128;

uint32_t RecordWords(uint32_t kk, bool odd)
{
    // modulus k', fold k'+1, then m' and R^2 for odd moduli
    return kk + kk + 1 + (odd ? 2 * kk : 0);
}

void FreeRecord(ZmodParams* p, CryptoGlobalContext* ctx)
{
    uint32_t bytes = (uint32_t)sizeof(ZmodParams) + 4 * RecordWords(zmod_words(p), p->mPrime);
    z_freeWords((uint32_t*)p, bytes / 4, ctx);
}

// v = (all ones over len words) mod m + 1, which is 2^(32 len) mod m; len is
// k+1 for the fold constant and 2k for R^2.
void PowerOfTwoMod(const ZmodParams* p, uint32_t len, uint32_t* v, CryptoGlobalContext* ctx)
{
    for (uint32_t i = 0; i < len; ++i)
        v[i] = 0xFFFFFFFF;
    zmod_sw_reduce(p, len, v, nullptr, ctx);
    z_inc(p->k, v);
    if (husw_ZCompare(p->k, v, p->k, p->modulus) == 0)
        z_setToZero(p->k, v);
}

CryptoStatus Create(uint32_t bitSize, const uint32_t* m, bool requireOdd, ZmodParams** out,
                    CryptoGlobalContext* ctx)
{
    if (!out || !m)
        return WRX57_E_NULL_POINTER;
    uint32_t bits = bitSize < kMinBits ? 0 : cmn_bitlengthGet((bitSize + 31) / 32, m, nullptr);
    if (bits < kMinBits)
        return WRX57_E_LENGTH_NOT_IN_SET;
    *out = nullptr;
    bool odd = (m[0] & 1) != 0;
    if (requireOdd && !odd)
        return WRX57_E_NO_INVERSE;

    uint32_t k = (bits + 31) / 32;
    uint32_t kk = k + (k & 1);
    uint32_t words = (uint32_t)sizeof(ZmodParams) / 4 + RecordWords(kk, odd);
    ZmodParams* p = (ZmodParams*)z_allocWords(words, ctx);
    if (!p)
        return WRX57_E_OUT_OF_MEMORY;
    p->tag = ZMOD_PARAMS_TAG;
    p->k = k;
    p->bits = bits;
    p->modulus = (uint32_t*)(p + 1);
    p->fold = p->modulus + kk;
    z_copy(k, m, p->modulus);
    p->multiply = iwx_z_multselect(kk);
    p->square = iwx_z_sqrselect(kk);
    PowerOfTwoMod(p, k + 1, p->fold, ctx);
    if (!odd) {
        *out = p;
        return WRX57_OK;
    }

    // R^2 is formed over 2k words, in the m' and R^2 areas together, then
    // moved up to its own area before m' is computed.
    uint32_t* mPrime = p->fold + kk + 1;
    uint32_t* rSquared = mPrime + kk;
    PowerOfTwoMod(p, 2 * k, mPrime, ctx);
    z_copy(k, mPrime, rSquared);
    z_setToZero(kk, mPrime);
    CryptoStatus status = z_inv2pow(p->modulus, 32 * k, nullptr, mPrime, ctx);
    if (status != WRX57_OK) {
        p->mPrime = mPrime;  // sizes the record for FreeRecord
        FreeRecord(p, ctx);
        return status;
    }
    z_negate(k, mPrime);
    p->mPrime = mPrime;
    p->rSquared = rSquared;
    *out = p;
    return WRX57_OK;
}

}  // namespace

CryptoStatus zmod_paramsCreateOdd(uint32_t bitSize, const uint32_t* m, ZmodParams** out,
                                  CryptoGlobalContext* ctx)
{
    return Create(bitSize, m, true, out, ctx);
}

CryptoStatus zmod_paramsCreateGen(uint32_t bitSize, const uint32_t* m, ZmodParams** out,
                                  CryptoGlobalContext* ctx)
{
    CryptoStatus status = Create(bitSize, m, false, out, ctx);
    if (status != WRX57_OK)
        return status;
    if (auto created = ZMOD_HOOK(ctx, ZmodParamsCreatedHook, zmodParamsCreated)) {
        ZmodParams* p = *out;
        status = created(p, ctx);
        if (status != WRX57_OK) {
            if (auto release = ZMOD_HOOK(ctx, ZmodReleaseHook, zmodReleaseHookState))
                release(&p->hookState, ctx);
            FreeRecord(p, ctx);
            *out = nullptr;
        }
    }
    return status;
}

CryptoStatus zmod_paramsDestroy(ZmodParams** pp, CryptoGlobalContext* ctx)
{
    if (!pp || !*pp)
        return WRX57_E_NULL_PARAMS;
    ZmodParams* p = *pp;
    if (p->hookState) {
        if (auto release = ZMOD_HOOK(ctx, ZmodReleaseHook, zmodReleaseHookState))
            release(&p->hookState, ctx);
    }
    FreeRecord(p, ctx);
    *pp = nullptr;
    return WRX57_OK;
}
