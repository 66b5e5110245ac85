// Per-modulus records.
#include "common/ct.h"
#include "zmod/zmod.h"
#include "zmod/zmod_arith.h"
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

// v (k' words) = 2^e mod m for e >= bits - 1: 2^(bits-1) brought below m
// (it equals m only for a power of two), then doubled.
void PowerOfTwoMod(const ZmodParams* p, uint32_t e, uint32_t* v)
{
    z_setToZero(zmod_words(p), v);
    v[(p->bits - 1) / 32] = 1u << ((p->bits - 1) % 32);
    const uint32_t equal = (uint32_t)(husw_ZCompare(p->k, v, p->k, p->modulus) == 0);
    for (uint32_t i = 0; i < p->k; ++i)
        v[i] &= ct_mask(ct_not(equal));
    for (uint32_t i = p->bits - 1; i < e; ++i)
        zmod_addMod(p, v, v, v);
}

// R^2 mod m with R = 2^(32k): 32k = c 2^s with c small, so from
// A = 2^(32k + c) = R 2^c mod m by doubling, s Montgomery squarings
// (R 2^j)^2 / R = R 2^(2j) reach R 2^(32k). work: montScratchWords.
void RSquaredMod(const ZmodParams* p, uint32_t* v, uint32_t* work)
{
    uint32_t s = 0, c = 32 * p->k;
    while (c % 2 == 0) {
        c /= 2;
        ++s;
    }
    PowerOfTwoMod(p, 32 * p->k + c, v);
    for (uint32_t i = 0; i < s; ++i)
        zmod_squareMont(p, v, v, work, nullptr);
}

CryptoStatus Create(uint32_t bitSize, const uint32_t* m, bool requireOdd, ZmodParams** out,
                    CryptoGlobalContext* ctx)
{
    if (!out || !m)
        return WRX57_E_NULL_POINTER;
    // The modulus's length and parity size the record and are public even
    // for a secret factor.
    uint32_t bits = bitSize < kMinBits
                        ? 0
                        : ct_declassify_word(cmn_bitlengthGet((bitSize + 31) / 32, m, nullptr));
    if (bits < kMinBits)
        return WRX57_E_LENGTH_NOT_IN_SET;
    *out = nullptr;
    bool odd = ct_declassify_word(m[0] & 1) != 0;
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
    PowerOfTwoMod(p, 32 * (k + 1), p->fold);
    if (!odd) {
        *out = p;
        return WRX57_OK;
    }

    uint32_t* mPrime = p->fold + kk + 1;
    uint32_t* rSquared = mPrime + kk;
    CryptoStatus status = z_inv2pow(p->modulus, 32 * k, nullptr, mPrime, ctx);
    if (status == WRX57_OK) {
        z_negate(k, mPrime);
        p->mPrime = mPrime;
        status = zmod_withWork(zmod_montScratchWords(p), ctx, [&](uint32_t* work) {
            RSquaredMod(p, rSquared, work);
            return WRX57_OK;
        });
    }
    if (status != WRX57_OK) {
        p->mPrime = mPrime;  // sizes the record for FreeRecord
        FreeRecord(p, ctx);
        return status;
    }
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
