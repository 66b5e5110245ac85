// Modular exponentiation of a variable base: fixed windows for long
// exponents, square and multiply for one-word exponents, doubling for base 2.
#include "common/ct.h"
#include "zmod/zmod.h"
#include "zmod/zmod_arith.h"
#include "zmod/zmod_hooks.h"

namespace {

const uint32_t kWindowBits = 4;
const uint32_t kTableEntries = 1u << kWindowBits;

uint32_t Window(const uint32_t* exp, uint32_t index)
{
    uint32_t bit = index * kWindowBits;
    return (exp[bit / 32] >> (bit % 32)) & (kTableEntries - 1);
}

// The fixed-window method over the exponent's low `words` words: every
// 4-bit window costs four squarings and one multiplication by a table entry
// read in constant time (ct_table_read_words), and the products are Montgomery
// products with a masked final subtraction, so no branch and no memory
// address depends on the exponent's bits.
CryptoStatus FixedWindows(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                          uint32_t words, const uint32_t* exp, uint32_t* result,
                          const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t tmpWords = zmod_reduceTmpWords(p, baseLen);
    const uint32_t total = (kTableEntries + 2) * kk + ZmodArith::ScratchWords(p) + tmpWords;
    uint32_t* work = z_allocWords(total, ctx);
    if (!work)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* table = work;
    uint32_t* acc = table + kTableEntries * kk;
    uint32_t* entry = acc + kk;
    uint32_t* arithScratch = entry + kk;
    uint32_t* tmp = arithScratch + ZmodArith::ScratchWords(p);
    ZmodArith arith(p, arithScratch, ctx);

    zmod_reduceInto(p, baseLen, base, acc, tmp, ctx);
    CryptoStatus status = arith.One(table);
    if (status == WRX57_OK)
        status = arith.ToWork(acc, table + kk);
    for (uint32_t i = 2; i < kTableEntries && status == WRX57_OK; ++i) {
        if (i % 2 == 0)
            status = arith.Sqr(table + (i / 2) * kk, table + i * kk);
        else
            status = arith.Mul(table + (i - 1) * kk, table + kk, table + i * kk);
        z_yield(yield);
    }

    uint32_t windows = words * (32 / kWindowBits);
    ct_table_read_words(table, kTableEntries, kk, kk, Window(exp, windows - 1), acc);
    for (uint32_t w = windows - 1; w-- > 0 && status == WRX57_OK;) {
        for (uint32_t s = 0; s < kWindowBits && status == WRX57_OK; ++s) {
            status = arith.Sqr(acc, acc);
            z_yield(yield);
        }
        ct_table_read_words(table, kTableEntries, kk, kk, Window(exp, w), entry);
        if (status == WRX57_OK)
            status = arith.Mul(acc, entry, acc);
        z_yield(yield);
    }
    if (status == WRX57_OK)
        status = arith.FromWork(acc, result);
    z_freeWords(work, total, ctx);
    return status;
}

}  // namespace

CryptoStatus zmod_expoMont(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                           uint32_t expLen, const uint32_t* exp, uint32_t* result,
                           const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    if (auto hook = ZMOD_HOOK(ctx, ZmodExpMontHook, zmodExpMont))
        return hook(p, baseLen, base, expLen, exp, result, yield, ctx);
    return zmod_sw_expoMont(p, baseLen, base, expLen, exp, result, yield, ctx);
}

// Only the number of significant words shows, as the loop count, and
// whether the exponent fits one word.
CryptoStatus zmod_sw_expoMont(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                              uint32_t expLen, const uint32_t* exp, uint32_t* result,
                              const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    uint32_t bits = cmn_bitlengthGet(expLen, exp, nullptr);
    if (bits <= 32)
        return zmod_expoShort(p, baseLen, base, bits ? exp[0] : 0, result, ctx);
    return FixedWindows(p, baseLen, base, (bits + 31) / 32, exp, result, yield, ctx);
}

CryptoStatus zmod_expoMontSecret(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                                 uint32_t expLen, const uint32_t* exp, uint32_t* result,
                                 const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    if (auto hook = ZMOD_HOOK(ctx, ZmodExpMontHook, zmodExpMont))
        return hook(p, baseLen, base, expLen, exp, result, yield, ctx);
    if (expLen == 0) {
        z_setToUnity(zmod_words(p), result);
        return WRX57_OK;
    }
    return FixedWindows(p, baseLen, base, expLen, exp, result, yield, ctx);
}

// Left-to-right square and multiply; meant for public exponents such as an
// RSA public exponent (VT in e). The products are Montgomery products when
// the record has the constants (an odd modulus): one conversion each way
// costs less than a division-based reduction after every product.
CryptoStatus zmod_expoShort(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                            uint32_t e, uint32_t* result, CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    if (e == 0) {
        z_setToUnity(kk, result);
        return WRX57_OK;
    }
    const uint32_t tmpWords = zmod_reduceTmpWords(p, baseLen);
    const uint32_t total = 2 * kk + ZmodArith::ScratchWords(p) + tmpWords;
    uint32_t* work = z_allocWords(total, ctx);
    if (!work)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* b = work;
    uint32_t* acc = b + kk;
    uint32_t* arithScratch = acc + kk;
    ZmodArith arith(p, arithScratch, ctx);
    zmod_reduceInto(p, baseLen, base, b, arithScratch + ZmodArith::ScratchWords(p), ctx);
    CryptoStatus status = arith.ToWork(b, b);
    if (status == WRX57_OK)
        z_copy(kk, b, acc);
    for (uint32_t bit = 31 - (uint32_t)__builtin_clz(e); bit-- > 0 && status == WRX57_OK;) {
        status = arith.Sqr(acc, acc);
        if (status == WRX57_OK && ((e >> bit) & 1))
            status = arith.Mul(acc, b, acc);
    }
    if (status == WRX57_OK)
        status = arith.FromWork(acc, result);
    z_freeWords(work, total, ctx);
    return status;
}

// Doubling replaces the multiplications: 2v is v shifted left, brought back
// below 2^(32k) by one subtraction of m when the top bit falls off (the lost
// 2^(32k) and the wrap of the subtraction cancel).
CryptoStatus zmod_expoBase2(const ZmodParams* p, uint32_t expLen, const uint32_t* exp,
                            uint32_t* result, const CryptoYieldContext* yield,
                            CryptoGlobalContext* ctx)
{
    const uint32_t k = p->k, kk = zmod_words(p);
    uint32_t bits = cmn_bitlengthGet(expLen, exp, nullptr);
    z_setToUnity(kk, result);
    if (bits == 0)
        return WRX57_OK;
    uint32_t* scratch = z_allocWords(2 * kk, ctx);
    if (!scratch)
        return WRX57_E_OUT_OF_MEMORY;
    result[0] = 2;
    CryptoStatus status = WRX57_OK;
    for (uint32_t bit = bits - 1; bit-- > 0 && status == WRX57_OK;) {
        status = zmod_square(p, result, result, scratch, ctx);
        z_yield(yield);
        if (status != WRX57_OK || ((exp[bit / 32] >> (bit % 32)) & 1) == 0)
            continue;
        uint32_t topBit = result[k - 1] >> 31;
        cmn_shiftLeft(k, 1, result);
        if (topBit)
            z_subtract(k, result, k, p->modulus, result);
    }
    if (status == WRX57_OK)
        husw_ZmodWordReduce(p, k, result, nullptr, ctx);
    z_freeWords(scratch, 2 * kk, ctx);
    return status;
}
