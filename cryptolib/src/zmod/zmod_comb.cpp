// Fixed-base comb exponentiation: tables of powers of g built once per
// parameter set, then g^x in half (comb) or a quarter (two-dimensional comb)
// of the squarings.
#include "zmod/zmod.h"
#include "zmod/zmod_arith.h"

namespace {

uint32_t Bit(uint32_t len, const uint32_t* x, uint32_t i)
{
    return i < 32 * len ? (x[i / 32] >> (i % 32)) & 1 : 0;
}

// Working memory of one table build or comb exponentiation: `values`
// k'-word values, the working-form scratch and the base reduction's room.
class CombWork {
public:
    CombWork(const ZmodParams* p, uint32_t values, uint32_t baseLen, CryptoGlobalContext* ctx)
        : kk_(zmod_words(p)),
          total_(values * kk_ + ZmodArith::ScratchWords(p) + zmod_reduceTmpWords(p, baseLen)),
          words_(z_allocWords(total_, ctx)),
          ctx_(ctx)
    {
    }
    ~CombWork() { z_freeWords(words_, total_, ctx_); }

    bool Ok() const { return words_ != nullptr; }
    uint32_t* Value(uint32_t i) { return words_ + i * kk_; }
    uint32_t* ArithScratch(uint32_t values) { return Value(values); }
    uint32_t* ReduceTmp(const ZmodParams* p, uint32_t values)
    {
        return Value(values) + ZmodArith::ScratchWords(p);
    }

private:
    uint32_t kk_;
    uint32_t total_;
    uint32_t* words_;
    CryptoGlobalContext* ctx_;
};

// x = x^(2^count) in working form.
CryptoStatus SquareTimes(ZmodArith& arith, uint32_t* x, uint32_t count,
                         const CryptoYieldContext* yield)
{
    CryptoStatus status = WRX57_OK;
    for (uint32_t i = 0; i < count && status == WRX57_OK; ++i) {
        status = arith.Sqr(x, x);
        z_yield(yield);
    }
    return status;
}

// Falls back to the variable-base method where the comb does not pay or
// does not reach: exponents longer than the table covers, and exponents of
// no more significant words than half the capacity needs. *handled is set
// when the fallback ran.
CryptoStatus Fallback(const ZmodParams* p, uint32_t capacity, uint32_t baseLen, const uint32_t* g,
                      uint32_t expLen, const uint32_t* exp, uint32_t* result,
                      const CryptoYieldContext* yield, CryptoGlobalContext* ctx, bool* handled)
{
    uint32_t bits = cmn_bitlengthGet(expLen, exp, nullptr);
    *handled = true;
    if (bits > capacity)
        return zmod_expoMont(p, baseLen, g, expLen, exp, result, yield, ctx);
    uint32_t words = (bits + 31) / 32;
    if (words <= (capacity / 2 + 31) / 32)
        return zmod_expoMont(p, baseLen, g, words, exp, result, yield, ctx);
    *handled = false;
    return WRX57_OK;
}

}  // namespace

CryptoStatus zmod_combTableSet(const ZmodParams* p, uint32_t baseLen, const uint32_t* g,
                               uint32_t t, uint32_t* table, const CryptoYieldContext* yield,
                               CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t capacity = t + (t & 1), h = capacity / 2;
    CombWork work(p, 2, baseLen, ctx);
    if (!work.Ok())
        return WRX57_E_OUT_OF_MEMORY;
    ZmodArith arith(p, work.ArithScratch(2), ctx);
    uint32_t *base = work.Value(0), *e0 = work.Value(1);

    z_setToZero(zmod_combTableWords(p), table);
    table[0] = capacity;
    zmod_reduceInto(p, baseLen, g, base, work.ReduceTmp(p, 2), ctx);
    CryptoStatus status = arith.ToWork(base, base);
    if (status == WRX57_OK) {
        z_copy(kk, base, e0);
        status = SquareTimes(arith, e0, h, yield);  // g^(2^h)
    }
    if (status == WRX57_OK)
        status = arith.FromWork(e0, table + 1);
    if (status == WRX57_OK)
        status = arith.Mul(e0, base, e0);
    if (status == WRX57_OK)
        status = arith.FromWork(e0, table + 1 + kk);
    return status;
}

CryptoStatus zmod_comb2DTableSet(const ZmodParams* p, uint32_t baseLen, const uint32_t* g,
                                 uint32_t t, uint32_t* table, const CryptoYieldContext* yield,
                                 CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t capacity = (t + 3) / 4 * 4, q = capacity / 4;
    CombWork work(p, 4, baseLen, ctx);
    if (!work.Ok())
        return WRX57_E_OUT_OF_MEMORY;
    ZmodArith arith(p, work.ArithScratch(4), ctx);
    uint32_t *base = work.Value(0), *x = work.Value(1), *e2 = work.Value(2), *prod = work.Value(3);
    uint32_t* entries = table + 1;  // E0 .. E4

    z_setToZero(zmod_comb2DTableWords(p), table);
    table[0] = capacity;
    zmod_reduceInto(p, baseLen, g, base, work.ReduceTmp(p, 4), ctx);
    CryptoStatus status = arith.ToWork(base, base);
    if (status == WRX57_OK) {
        z_copy(kk, base, x);
        status = SquareTimes(arith, x, q, yield);  // g^(2^q)
    }
    if (status == WRX57_OK) {
        z_copy(kk, x, e2);
        status = arith.FromWork(e2, entries + 2 * kk);
    }
    if (status == WRX57_OK)
        status = SquareTimes(arith, x, q, yield);  // g^(2^2q)
    if (status == WRX57_OK)
        status = arith.FromWork(x, entries);
    if (status == WRX57_OK)
        status = arith.Mul(x, base, prod);
    if (status == WRX57_OK)
        status = arith.FromWork(prod, entries + kk);
    if (status == WRX57_OK)
        status = SquareTimes(arith, x, q, yield);  // g^(2^3q)
    if (status == WRX57_OK)
        status = arith.FromWork(x, entries + 3 * kk);
    if (status == WRX57_OK)
        status = arith.Mul(e2, x, prod);
    if (status == WRX57_OK)
        status = arith.FromWork(prod, entries + 4 * kk);
    return status;
}

// The exponent is secret (private keys): each round squares once and
// multiplies once by one of {1, g, E0, E1}, the entry read in constant time
// (zmod_ctRead) by the two exponent bits it stands for.
CryptoStatus zmod_expoComb(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                           const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                           uint32_t* result, const CryptoYieldContext* yield,
                           CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t capacity = table[0], h = capacity / 2;
    bool handled = false;
    CryptoStatus status =
        Fallback(p, capacity, baseLen, g, expLen, exp, result, yield, ctx, &handled);
    if (handled)
        return status;

    CombWork work(p, 6, baseLen, ctx);
    if (!work.Ok())
        return WRX57_E_OUT_OF_MEMORY;
    ZmodArith arith(p, work.ArithScratch(6), ctx);
    uint32_t *entries = work.Value(0), *acc = work.Value(4), *pick = work.Value(5);

    zmod_reduceInto(p, baseLen, g, entries + kk, work.ReduceTmp(p, 6), ctx);
    status = arith.One(entries);
    if (status == WRX57_OK)
        status = arith.ToWork(entries + kk, entries + kk);
    if (status == WRX57_OK)
        status = arith.ToWork(table + 1, entries + 2 * kk);
    if (status == WRX57_OK)
        status = arith.ToWork(table + 1 + kk, entries + 3 * kk);
    if (status == WRX57_OK)
        status = arith.One(acc);
    for (uint32_t i = h; i-- > 0 && status == WRX57_OK;) {
        status = arith.Sqr(acc, acc);
        z_yield(yield);
        uint32_t index = 2 * Bit(expLen, exp, i + h) + Bit(expLen, exp, i);
        zmod_ctRead(entries, 4, kk, index, pick);
        if (status == WRX57_OK)
            status = arith.Mul(acc, pick, acc);
        z_yield(yield);
    }
    if (status == WRX57_OK)
        status = arith.FromWork(acc, result);
    return status;
}

// As zmod_expoComb, with two constant-time reads per round: from {1, g, E0,
// E1} by the bits at i + 2q and i, from {1, E2, E3, E4} by those at i + 3q
// and i + q.
CryptoStatus zmod_expoComb2D(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                             const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                             uint32_t* result, const CryptoYieldContext* yield,
                             CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t capacity = table[0], q = capacity / 4;
    bool handled = false;
    CryptoStatus status =
        Fallback(p, capacity, baseLen, g, expLen, exp, result, yield, ctx, &handled);
    if (handled)
        return status;

    CombWork work(p, 10, baseLen, ctx);
    if (!work.Ok())
        return WRX57_E_OUT_OF_MEMORY;
    ZmodArith arith(p, work.ArithScratch(10), ctx);
    uint32_t *low = work.Value(0), *high = work.Value(4), *acc = work.Value(8),
             *pick = work.Value(9);
    const uint32_t* stored = table + 1;  // E0 .. E4

    zmod_reduceInto(p, baseLen, g, low + kk, work.ReduceTmp(p, 10), ctx);
    status = arith.One(low);
    if (status == WRX57_OK)
        status = arith.One(high);
    if (status == WRX57_OK)
        status = arith.ToWork(low + kk, low + kk);
    for (uint32_t i = 0; i < 2 && status == WRX57_OK; ++i)
        status = arith.ToWork(stored + i * kk, low + (2 + i) * kk);
    for (uint32_t i = 0; i < 3 && status == WRX57_OK; ++i)
        status = arith.ToWork(stored + (2 + i) * kk, high + (1 + i) * kk);
    if (status == WRX57_OK)
        status = arith.One(acc);
    for (uint32_t i = q; i-- > 0 && status == WRX57_OK;) {
        status = arith.Sqr(acc, acc);
        z_yield(yield);
        uint32_t first = 2 * Bit(expLen, exp, i + 2 * q) + Bit(expLen, exp, i);
        uint32_t second = 2 * Bit(expLen, exp, i + 3 * q) + Bit(expLen, exp, i + q);
        zmod_ctRead(low, 4, kk, first, pick);
        if (status == WRX57_OK)
            status = arith.Mul(acc, pick, acc);
        zmod_ctRead(high, 4, kk, second, pick);
        if (status == WRX57_OK)
            status = arith.Mul(acc, pick, acc);
        z_yield(yield);
    }
    if (status == WRX57_OK)
        status = arith.FromWork(acc, result);
    return status;
}
