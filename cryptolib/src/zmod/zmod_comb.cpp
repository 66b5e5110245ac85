// Fixed-base comb exponentiation: tables of powers of g built once per
// parameter set, then g^x in half (comb) or a quarter (two-dimensional comb)
// of the squarings.
#include "common/ct.h"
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

// The comb exponentiation shared by both methods. Exponents where the comb
// does not pay or does not reach go to the variable-base method: longer
// than the table's capacity, or of no more significant words than half the
// capacity needs. Otherwise the exponent is secret (private keys): each
// round squares once and, for each of the `groups` tables {1, x1, x2, x3},
// multiplies once by the entry that two exponent bits name, read in
// constant time (ct_table_read_words), so neither a branch nor an address depends
// on the bits. sources[j] names x1..x3 of table j in normal form; a null
// entry stands for the base g. index(i, j) gives round i's index into
// table j. A secret exponent (`secret`) is secret down to its length: it
// always takes every round, and only its word count, when more words than
// the table covers, sends it to the full-length variable-base method.
template <class Index>
CryptoStatus CombRounds(const ZmodParams* p, uint32_t capacity, uint32_t baseLen,
                        const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                        const uint32_t* const (*sources)[3], uint32_t groups, uint32_t rounds,
                        Index index, bool secret, uint32_t* result,
                        const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    if (secret) {
        if (expLen > capacity / 32)
            return zmod_expoMontSecret(p, baseLen, g, expLen, exp, result, yield, ctx);
    } else {
        uint32_t bits = cmn_bitlengthGet(expLen, exp, nullptr);
        if (bits > capacity)
            return zmod_expoMont(p, baseLen, g, expLen, exp, result, yield, ctx);
        uint32_t words = (bits + 31) / 32;
        if (words <= (capacity / 2 + 31) / 32)
            return zmod_expoMont(p, baseLen, g, words, exp, result, yield, ctx);
    }

    const uint32_t kk = zmod_words(p);
    const uint32_t values = 4 * groups + 3;
    CombWork work(p, values, baseLen, ctx);
    if (!work.Ok())
        return WRX57_E_OUT_OF_MEMORY;
    ZmodArith arith(p, work.ArithScratch(values), ctx);
    uint32_t *tables = work.Value(0), *base = work.Value(4 * groups),
             *acc = work.Value(4 * groups + 1), *pick = work.Value(4 * groups + 2);

    zmod_reduceInto(p, baseLen, g, base, work.ReduceTmp(p, values), ctx);
    CryptoStatus status = arith.One(acc);
    for (uint32_t j = 0; j < groups && status == WRX57_OK; ++j) {
        uint32_t* table = tables + 4 * j * kk;
        status = arith.One(table);
        for (uint32_t s = 0; s < 3 && status == WRX57_OK; ++s)
            status = arith.ToWork(sources[j][s] ? sources[j][s] : base, table + (1 + s) * kk);
    }
    for (uint32_t i = rounds; i-- > 0 && status == WRX57_OK;) {
        status = arith.Sqr(acc, acc);
        z_yield(yield);
        for (uint32_t j = 0; j < groups && status == WRX57_OK; ++j) {
            ct_table_read_words(tables + 4 * j * kk, 4, kk, kk, index(i, j), pick);
            status = arith.Mul(acc, pick, acc);
        }
        z_yield(yield);
    }
    if (status == WRX57_OK)
        status = arith.FromWork(acc, result);
    return status;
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

namespace {

// Rounds i = h-1 .. 0 over {1, g, E0, E1} by the bits at i + h and i.
CryptoStatus Comb(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                  const uint32_t* g, uint32_t expLen, const uint32_t* exp, bool secret,
                  uint32_t* result, const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t h = table[0] / 2;
    const uint32_t* const sources[1][3] = {{nullptr, table + 1, table + 1 + kk}};
    return CombRounds(
        p, table[0], baseLen, g, expLen, exp, sources, 1, h,
        [&](uint32_t i, uint32_t) {
            return 2 * Bit(expLen, exp, i + h) + Bit(expLen, exp, i);
        },
        secret, result, yield, ctx);
}

// Rounds i = q-1 .. 0 over {1, g, E0, E1} by the bits at i + 2q and i, and
// over {1, E2, E3, E4} by those at i + 3q and i + q.
CryptoStatus Comb2D(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                    const uint32_t* g, uint32_t expLen, const uint32_t* exp, bool secret,
                    uint32_t* result, const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    const uint32_t kk = zmod_words(p);
    const uint32_t q = table[0] / 4;
    const uint32_t* e = table + 1;  // E0 .. E4
    const uint32_t* const sources[2][3] = {{nullptr, e, e + kk},
                                           {e + 2 * kk, e + 3 * kk, e + 4 * kk}};
    return CombRounds(
        p, table[0], baseLen, g, expLen, exp, sources, 2, q,
        [&](uint32_t i, uint32_t group) {
            uint32_t low = i + group * q;  // i, or i + q
            return 2 * Bit(expLen, exp, low + 2 * q) + Bit(expLen, exp, low);
        },
        secret, result, yield, ctx);
}

}  // namespace

CryptoStatus zmod_expoComb(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                           const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                           uint32_t* result, const CryptoYieldContext* yield,
                           CryptoGlobalContext* ctx)
{
    return Comb(p, table, baseLen, g, expLen, exp, false, result, yield, ctx);
}

CryptoStatus zmod_expoCombSecret(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                                 const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                                 uint32_t* result, const CryptoYieldContext* yield,
                                 CryptoGlobalContext* ctx)
{
    return Comb(p, table, baseLen, g, expLen, exp, true, result, yield, ctx);
}

CryptoStatus zmod_expoComb2D(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                             const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                             uint32_t* result, const CryptoYieldContext* yield,
                             CryptoGlobalContext* ctx)
{
    return Comb2D(p, table, baseLen, g, expLen, exp, false, result, yield, ctx);
}

CryptoStatus zmod_expoComb2DSecret(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                                   const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                                   uint32_t* result, const CryptoYieldContext* yield,
                                   CryptoGlobalContext* ctx)
{
    return Comb2D(p, table, baseLen, g, expLen, exp, true, result, yield, ctx);
}
