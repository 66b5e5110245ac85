// Lim-Lee comb tables of prime-curve points and the comb multiplications.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ct.h"
#include "eca/eca_fp.h"

namespace {

typedef uint32_t Element[ECA_SLOT_WORDS];

struct CombShape {
    uint32_t teeth;      // w
    uint32_t subtables;  // v
};

// Unknown types give a shape of zeros.
CombShape ShapeOf(uint32_t type)
{
    if (type == ECA_COMB_SMALL)
        return {3, 3};
    if (type == ECA_COMB_LARGE)
        return {6, 8};
    return {0, 0};
}

uint32_t PointsPerSubtable(const CombShape& shape)
{
    return (1u << shape.teeth) - 1;
}

uint32_t Columns(const EcaParams* curve, uint32_t teeth)
{
    return (curve->order->bits - 1) / teeth + 1;
}

const uint32_t* Entry(const EcaParams* curve, const uint32_t* table, uint32_t e)
{
    return table + 1 + 2 * curve->field->words * e;
}

void LoadEntry(const FieldParams* f, const uint32_t* entry, EcaPoint* T)
{
    f->ops.Copy(f, entry, T->x);
    f->ops.Copy(f, entry + f->words, T->y);
}

void StoreEntry(const FieldParams* f, EcaPoint* T, uint32_t* entry)
{
    f->ops.FinalRed(f, T->x);
    f->ops.FinalRed(f, T->y);
    f->ops.Copy(f, T->x, entry);
    f->ops.Copy(f, T->y, entry + f->words);
}

// Doubles T in place `times` times through the generic addition.
CryptoStatus DoubleTimes(const EcaParams* curve, EcaPoint* T, uint32_t times,
                         CryptoGlobalContext* ctx)
{
    for (uint32_t i = 0; i < times; i++) {
        const CryptoStatus status = husw_EcaAdd(curve, T, T, T, ctx);
        if (status != WRX57_OK)
            return status;
        eca_yield(curve);
    }
    return WRX57_OK;
}

CryptoStatus BuildTable(const EcaParams* curve, const CombShape& shape, const EcaPoint* P,
                        uint32_t* table, EcaPoint* T1, EcaPoint* T2, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const uint32_t w = shape.teeth, v = shape.subtables, per = PointsPerSubtable(shape);
    const uint32_t a = Columns(curve, w);
    const uint32_t b = (a - 1) / v + 1;
    auto entry = [&](uint32_t e) { return const_cast<uint32_t*>(Entry(curve, table, e)); };
    // Entry 2^u - 1 of sub-table 0 holds 2^(u a) P.
    f->ops.Copy(f, P->x, T1->x);
    f->ops.Copy(f, P->y, T1->y);
    StoreEntry(f, T1, entry(0));
    CryptoStatus status;
    for (uint32_t u = 1; u < w; u++) {
        LoadEntry(f, entry((1u << (u - 1)) - 1), T1);
        if ((status = DoubleTimes(curve, T1, a, ctx)) != WRX57_OK)
            return status;
        StoreEntry(f, T1, entry((1u << u) - 1));
    }
    // Sub-table s is sub-table s - 1 times 2^b.
    for (uint32_t s = 1; s < v; s++) {
        for (uint32_t u = 0; u < w; u++) {
            LoadEntry(f, entry((s - 1) * per + (1u << u) - 1), T1);
            if ((status = DoubleTimes(curve, T1, b, ctx)) != WRX57_OK)
                return status;
            StoreEntry(f, T1, entry(s * per + (1u << u) - 1));
            eca_yield(curve);
        }
    }
    // The other column values as sums of a power of two and the rest.
    for (uint32_t s = 0; s < v; s++) {
        for (uint32_t c = 3; c <= per; c++) {
            if ((c & (c - 1)) == 0)
                continue;
            const uint32_t m = c & (0u - c);
            LoadEntry(f, entry(s * per + m - 1), T1);
            LoadEntry(f, entry(s * per + c - m - 1), T2);
            if ((status = husw_EcaAdd(curve, T1, T2, T1, ctx)) != WRX57_OK)
                return status;
            StoreEntry(f, T1, entry(s * per + c - 1));
            eca_yield(curve);
        }
    }
    return WRX57_OK;
}

}  // namespace

CryptoStatus eca_combTableSize(const EcaParams* curve, uint32_t type, uint32_t* size)
{
    if (curve == nullptr)
        return WRX57_E_NULL_PARAMS;
    const CombShape shape = ShapeOf(type);
    const uint32_t points = shape.subtables * PointsPerSubtable(shape);
    *size = points == 0 ? 0 : (2 * curve->field->words * points + 1) * 4;
    return WRX57_OK;
}

// Only a table the point owns is written: the base point's table is
// read-only static data.
CryptoStatus eca_combTableCreate(const EcaParams* curve, uint32_t type, EcaPoint* P,
                                 CryptoGlobalContext* ctx)
{
    if (curve == nullptr || P == nullptr)
        return WRX57_E_NULL_PARAMS;
    const CombShape shape = ShapeOf(type);
    if (P->table == nullptr || P->tableOwned == 0 || shape.teeth == 0)
        return WRX57_OK;
    uint32_t* table = const_cast<uint32_t*>(P->table);
    table[0] = type;
    EcaPoint* T1 = nullptr;
    EcaPoint* T2 = nullptr;
    CryptoStatus status = husw_EcaPointCreate(curve, &T1, ctx);
    if (status == WRX57_OK)
        status = husw_EcaPointCreate(curve, &T2, ctx);
    if (status == WRX57_OK)
        status = BuildTable(curve, shape, P, table, T1, T2, ctx);
    if (T2 != nullptr)
        husw_EcaPointDestroy(curve, &T2, ctx);
    if (T1 != nullptr)
        husw_EcaPointDestroy(curve, &T1, ctx);
    return status;
}

// The point forgets the table as well, so that destroying the point later
// does not release it a second time; a table the point does not own (the
// base point's static one) is left alone.
CryptoStatus eca_combTableDestroy(const EcaParams* curve, EcaPoint* P, CryptoGlobalContext* ctx)
{
    if (curve == nullptr || P == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (P->table != nullptr && P->tableOwned != 0)
        eca_pointDropTable(curve, P, ctx);
    return WRX57_OK;
}

// Constant-time in the value of k apart from whether it is zero.
CryptoStatus eca_combwxword2ExponentArray(const EcaParams* curve, const uint32_t* k,
                                          uint32_t teeth, EcaExponentArray* out,
                                          CryptoGlobalContext*)
{
    const uint32_t t = curve->order->bits;
    const uint32_t words = curve->order->words;
    out->teeth = 0;
    out->count = 0;
    uint32_t any = 0;
    for (uint32_t i = 0; i < t; i++)
        any |= fpNthBit(k, words, i);
    if (t == 0 || teeth == 0 || any == 0)
        return WRX57_OK;
    const uint32_t a = (t - 1) / teeth + 1;
    out->teeth = teeth;
    out->count = a;
    for (uint32_t r = 0; r < teeth; r++) {
        for (uint32_t j = 0; j < a; j++)
            out->columns[j] |= fpNthBit(k, words, r * a + j) << r;
    }
    return WRX57_OK;
}

namespace {

// R = (x, y) of the accumulator, or (0, 0) at infinity.
CryptoStatus Finish(const EcaParams* curve, const EcaProjective* acc, EcaPoint* R,
                    CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    Element x, y, z, t;
    op.Copy(f, acc->Z, t);
    if (op.IsZero(f, t)) {
        op.SetToZero(f, x);
        op.SetToZero(f, y);
    } else {
        CryptoStatus status = op.Inv(f, acc->Z, z);
        if (status != WRX57_OK)
            return status;
        op.Mul(f, acc->Y, z, y);
        op.Sqr(f, z, z);
        op.Mul(f, acc->X, z, x);
        op.Mul(f, y, z, y);
        op.FinalRed(f, x);
        op.FinalRed(f, y);
    }
    eca_pointDropTable(curve, R, ctx);
    op.Copy(f, x, R->x);
    op.Copy(f, y, R->y);
    return WRX57_OK;
}

// The masked scan of one coordinate (`offset` words into each entry) of one
// sub-table for the fields' own word counts, 8 and 12 (other fields take the
// library's masked table read). The fixed count unrolls the word loop, so
// the accumulators of one coordinate stay in registers (32-bit ARM has room
// for eight, not for both coordinates' sixteen) or in vector registers.
#if UINTPTR_MAX > 0xFFFFFFFFu
// On 64-bit hosts the words move two at a time, with half the instructions;
// bytes keep their places, so the word order is untouched.
template <uint32_t Fixed>
void ScanCoordinate(const uint32_t* entries, uint32_t per, uint32_t c, uint32_t offset,
                    uint32_t* out)
{
    uint64_t acc[Fixed / 2] = {0};
    for (uint32_t e = 0; e < per; e++) {
        const uint64_t mask = static_cast<uint64_t>(ct_mask(ct_eq(e + 1, c))) * 0x100000001ull;
        const uint32_t* entry = entries + 2 * Fixed * e + offset;
#pragma GCC unroll 6
        for (uint32_t i = 0; i < Fixed / 2; i++) {
            uint64_t v;
            std::memcpy(&v, entry + 2 * i, sizeof v);
            acc[i] |= v & mask;
        }
    }
    std::memcpy(out, acc, sizeof acc);
}
#else
template <uint32_t Fixed>
void ScanCoordinate(const uint32_t* entries, uint32_t per, uint32_t c, uint32_t offset,
                    uint32_t* out)
{
    uint32_t acc[Fixed] = {0};
    for (uint32_t e = 0; e < per; e++) {
        const uint32_t mask = ct_mask(ct_eq(e + 1, c));
        const uint32_t* entry = entries + 2 * Fixed * e + offset;
#pragma GCC unroll 12
        for (uint32_t i = 0; i < Fixed; i++)
            acc[i] |= entry[i] & mask;
    }
#pragma GCC unroll 12
    for (uint32_t i = 0; i < Fixed; i++)
        out[i] = acc[i];
}
#endif

template <uint32_t Fixed>
void ScanEntries(const uint32_t* entries, uint32_t per, uint32_t c, uint32_t* x, uint32_t* y)
{
    ScanCoordinate<Fixed>(entries, per, c, 0, x);
    ScanCoordinate<Fixed>(entries, per, c, Fixed, y);
}

}  // namespace

void eca_combReadEntryMasked(const EcaParams* curve, const uint32_t* table, uint32_t per,
                             uint32_t s, uint32_t c, EcaProjective* A)
{
    const uint32_t* entries = Entry(curve, table, s * per);
    const uint32_t W = curve->field->words;
#if defined(__SSE2__)
    // Both coordinates of a P-256 entry in four vector registers, one pass.
    if (W == 8) {
        __m128i x0 = _mm_setzero_si128(), x1 = x0, y0 = x0, y1 = x0;
        const uint32_t* entry = entries;
        for (uint32_t e = 1; e <= per; e++, entry += 16) {
            const __m128i mask = _mm_set1_epi32(static_cast<int>(ct_mask(ct_eq(e, c))));
            const __m128i* v = reinterpret_cast<const __m128i*>(entry);
            x0 = _mm_or_si128(x0, _mm_and_si128(_mm_loadu_si128(v), mask));
            x1 = _mm_or_si128(x1, _mm_and_si128(_mm_loadu_si128(v + 1), mask));
            y0 = _mm_or_si128(y0, _mm_and_si128(_mm_loadu_si128(v + 2), mask));
            y1 = _mm_or_si128(y1, _mm_and_si128(_mm_loadu_si128(v + 3), mask));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(A->X), x0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(A->X + 4), x1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(A->Y), y0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(A->Y + 4), y1);
        return;
    }
#endif
    if (W == 8) {
        ScanEntries<8>(entries, per, c, A->X, A->Y);
    } else if (W == 12) {
        ScanEntries<12>(entries, per, c, A->X, A->Y);
    } else {
        // Column c is entry c - 1; a zero column matches none.
        ct_table_read_words(entries, per, 2 * W, W, c - 1, A->X);
        ct_table_read_words(entries + W, per, 2 * W, W, c - 1, A->Y);
    }
}

namespace {

// All a columns of k, zero or not: positions are public, bits are moved by
// shifts and masks only.
void ColumnsMasked(const EcaParams* curve, const uint32_t* k, uint32_t teeth, uint32_t a,
                   uint32_t* columns)
{
    const uint32_t words = curve->order->words;
    for (uint32_t j = 0; j < a; j++) {
        uint32_t c = 0;
        for (uint32_t r = 0; r < teeth; r++)
            c |= fpNthBit(k, words, r * a + j) << r;
        columns[j] = c;
    }
}

}  // namespace

// Constant-time in k. k is first reduced modulo n (masked), so every column
// of the recoding is a set of bits of one number below n: the accumulator
// and the entry added to it are then sums of disjoint sets of those bits
// (counted from the current doubling), never equal and never opposite
// unless both are zero. So the masked mixed addition needs no doubling
// case; an accumulator at infinity takes the entry by its mask, and a zero
// column keeps the accumulator by another.
CryptoStatus eca_fpCombMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                            EcaPoint* R, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldParams* order = curve->order;
    const CombShape shape = ShapeOf(P->table != nullptr ? P->table[0] : 0);
    if (shape.teeth == 0)
        return WRX57_E_PARAMS_KIND;
    const uint32_t a = Columns(curve, shape.teeth);
    uint32_t* columns = static_cast<uint32_t*>(eca_alloc(a * 4, ctx));
    if (columns == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    EcaProjective* work = static_cast<EcaProjective*>(eca_alloc(3 * sizeof(EcaProjective), ctx));
    if (work == nullptr) {
        eca_free(columns, a * 4, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    uint32_t reduced[ECA_SLOT_WORDS] = {0};
    order->ops.Copy(order, k, reduced);
    order->ops.FinalRed(order, reduced);
    ColumnsMasked(curve, reduced, shape.teeth, a, columns);
    EcaProjective* lifted = work;
    EcaProjective* acc = work + 1;
    EcaProjective* sum = work + 2;
    f->ops.SetToUnity(f, lifted->Z);
    const uint32_t per = PointsPerSubtable(shape);
    const uint32_t b = (a - 1) / shape.subtables + 1;
    for (uint32_t i = b; i-- > 0;) {
        // The accumulator is still at infinity before the first round.
        if (i + 1 != b)
            curve->doubleJacobian(curve, acc, acc);
        for (uint32_t s = shape.subtables; s-- > 0;) {
            const uint32_t j = i + s * b;
            if (j >= a)
                continue;
            const uint32_t c = columns[j];
            eca_combReadEntryMasked(curve, P->table, per, s, c, lifted);
            eca_fpAddJacobianSpecialMasked(curve, lifted, acc, sum);
            eca_selectProjective(ct_neq0(c), f->words, sum, acc);
        }
        eca_yield(curve);
    }
    // Infinity when k = 0 mod n.
    const CryptoStatus status = eca_fpFinishMasked(curve, acc, R, ctx);
    for (uint32_t i = 0; i < ECA_SLOT_WORDS; i++)
        reduced[i] = 0;
    eca_free(work, 3 * sizeof(EcaProjective), ctx);
    eca_free(columns, a * 4, ctx);
    return status;
}

CryptoStatus eca_fpCombLinMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                               const uint32_t* l, const EcaPoint* Q, EcaPoint* R,
                               CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const CombShape shape = ShapeOf(P->table != nullptr ? P->table[0] : 0);
    if (shape.teeth == 0 || Q->table == nullptr || Q->table[0] != P->table[0])
        return WRX57_E_PARAMS_KIND;
    const uint32_t a = Columns(curve, shape.teeth);
    uint32_t* columns = static_cast<uint32_t*>(eca_alloc(2 * a * 4, ctx));
    if (columns == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    EcaExponentArray expK = {0, 0, columns};
    EcaExponentArray expL = {0, 0, columns + a};
    eca_combwxword2ExponentArray(curve, k, shape.teeth, &expK, ctx);
    eca_combwxword2ExponentArray(curve, l, shape.teeth, &expL, ctx);
    const uint32_t n = expK.count != 0 ? expK.count : expL.count;
    EcaProjective* work = static_cast<EcaProjective*>(eca_alloc(3 * sizeof(EcaProjective), ctx));
    if (work == nullptr) {
        eca_free(columns, 2 * a * 4, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    EcaProjective* liftedP = work;
    EcaProjective* liftedQ = work + 1;
    EcaProjective* acc = work + 2;
    f->ops.SetToUnity(f, liftedP->Z);
    f->ops.SetToUnity(f, liftedQ->Z);
    const uint32_t per = PointsPerSubtable(shape);
    const uint32_t W = f->words;
    if (n != 0) {
        const uint32_t b = (n - 1) / shape.subtables + 1;
        for (uint32_t i = b; i-- > 0;) {
            curve->doubleJacobian(curve, acc, acc);
            for (uint32_t s = shape.subtables; s-- > 0;) {
                const uint32_t j = i + s * b;
                if (j >= n)
                    continue;
                if (expK.columns[j] != 0) {
                    const uint32_t* e = Entry(curve, P->table, s * per + expK.columns[j] - 1);
                    f->ops.Copy(f, e, liftedP->X);
                    f->ops.Copy(f, e + W, liftedP->Y);
                    eca_fpAddJacobianSpecial(curve, liftedP, acc, acc);
                }
                if (expL.columns[j] != 0) {
                    const uint32_t* e = Entry(curve, Q->table, s * per + expL.columns[j] - 1);
                    f->ops.Copy(f, e, liftedQ->X);
                    f->ops.Copy(f, e + W, liftedQ->Y);
                    eca_fpAddJacobianSpecial(curve, liftedQ, acc, acc);
                }
            }
            eca_yield(curve);
        }
    }
    const CryptoStatus status = Finish(curve, acc, R, ctx);
    eca_free(work, 3 * sizeof(EcaProjective), ctx);
    eca_free(columns, 2 * a * 4, ctx);
    return status;
}
