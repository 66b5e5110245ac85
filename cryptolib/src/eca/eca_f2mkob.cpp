// Koblitz curves: Lopez-Dahab doubling and mixed addition, the general
// multiplication over fixed windows of the 0/1 tau-adic expansion, and the
// one-level comb of points that carry a table, both constant-time in the
// scalar. tau(x, y) = (x^2, y^2) stands in for the doublings.
#include "common/ct.h"
#include "eca/eca_f2m.h"
#include "eca/eca_fp.h"
#include "z/z.h"

namespace {

typedef uint32_t Element[ECA_SLOT_WORDS];

int IsZeroCopy(const FieldParams* f, const uint32_t* a)
{
    Element t;
    f->ops.Copy(f, a, t);
    return f->ops.IsZero(f, t);
}

void Frobenius(const FieldParams* f, EcaProjective* P)
{
    f->ops.Sqr(f, P->X, P->X);
    f->ops.Sqr(f, P->Y, P->Y);
    f->ops.Sqr(f, P->Z, P->Z);
}

void Lift(const FieldParams* f, const EcaPoint* A, EcaProjective* R)
{
    f->ops.Copy(f, A->x, R->X);
    f->ops.Copy(f, A->y, R->Y);
    f->ops.SetToUnity(f, R->Z);
}

// Lopez-Dahab doubling without the test for infinity (the callers test for
// it, or discard its value there by masks): Z3 = X1^2 Z1^2;
// X3 = X1^4 + b Z1^4; Y3 = b Z1^4 Z3 + X3 (a Z3 + Y1^2 + b Z1^4).
void DoubleFormula(const EcaParams* curve, const EcaProjective* P, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    Element x2, z2, bz4, z3, x3, t;
    op.Sqr(f, P->X, x2);
    op.Sqr(f, P->Z, z2);
    op.Mul(f, x2, z2, z3);
    op.Sqr(f, z2, bz4);
    op.Mul(f, bz4, curve->b, bz4);
    op.Sqr(f, x2, x3);
    op.Add(f, x3, bz4, x3);
    op.Sqr(f, P->Y, t);
    op.Add(f, t, bz4, t);
    if (curve->a[0] & 1u)
        op.Add(f, t, z3, t);
    op.Mul(f, x3, t, t);
    op.Mul(f, bz4, z3, bz4);
    op.Add(f, bz4, t, R->Y);
    op.Copy(f, x3, R->X);
    op.Copy(f, z3, R->Z);
}

// The general mixed sum R = P + A, from z2 = Z1^2, a1 = y2 Z1^2 + Y1 and
// b1 = x2 Z1 + X1: C' = b1 Z1; Z3 = C'^2; D = b1^2 (a Z1^2 + C');
// E = a1 C'; X3 = a1^2 + D + E; F = X3 + x2 Z3; G = (x2 + y2) Z3^2;
// Y3 = (E + Z3) F + G. Wrong where either point is at infinity or P = +-A;
// the callers take those cases apart. R may be P.
void AddFormula(const EcaParams* curve, const EcaProjective* P, const EcaPoint* A,
                const uint32_t* z2, const uint32_t* a1, const uint32_t* b1, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    Element c1, z3, d, e, x3, t;
    op.Mul(f, b1, P->Z, c1);
    op.Sqr(f, c1, z3);
    if (curve->a[0] & 1u)
        op.Add(f, z2, c1, t);
    else
        op.Copy(f, c1, t);
    op.Sqr(f, b1, d);
    op.Mul(f, d, t, d);
    op.Mul(f, a1, c1, e);
    op.Sqr(f, a1, x3);
    op.Add(f, x3, d, x3);
    op.Add(f, x3, e, x3);
    op.Mul(f, A->x, z3, t);
    op.Add(f, x3, t, t);  // F
    op.Add(f, e, z3, e);
    op.Mul(f, e, t, e);
    op.Add(f, A->x, A->y, t);
    op.Sqr(f, z3, d);
    op.Mul(f, t, d, t);  // G
    op.Add(f, e, t, R->Y);
    op.Copy(f, x3, R->X);
    op.Copy(f, z3, R->Z);
}

}  // namespace

void eca_f2mprojDouble(const EcaParams* curve, const EcaProjective* P, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    if (IsZeroCopy(f, P->X)) {
        f->ops.SetToZero(f, R->X);
        return;
    }
    DoubleFormula(curve, P, R);
}

void eca_f2mprojAdd(const EcaParams* curve, const EcaProjective* P, const EcaPoint* A,
                    EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (IsZeroCopy(f, P->X)) {
        Lift(f, A, R);
        return;
    }
    if (IsZeroCopy(f, A->x)) {
        // P itself, all three coordinates.
        op.Copy(f, P->X, R->X);
        op.Copy(f, P->Y, R->Y);
        op.Copy(f, P->Z, R->Z);
        return;
    }
    Element B, C, z2;
    op.Mul(f, A->x, P->Z, B);
    op.Sqr(f, P->Z, z2);
    op.Mul(f, A->y, z2, C);
    if (op.IsEqual(f, P->X, B)) {
        if (op.IsEqual(f, P->Y, C)) {
            eca_f2mprojDouble(curve, P, R);
        } else {
            op.SetToZero(f, R->X);
            op.SetToZero(f, R->Y);
        }
        return;
    }
    Element a1, b1;
    op.Add(f, C, P->Y, a1);
    op.Add(f, B, P->X, b1);
    AddFormula(curve, P, A, z2, a1, b1, R);
}

// ---- General multiplication --------------------------------------------------------
//
// The scalar's 0/1 tau-adic expansion (a fixed number of digits whatever
// the scalar) is taken four digits at a time from the top: each window
// maps the accumulator by tau four times and adds T[v] = v(tau) P, read by
// a masked scan of the sixteen entries. Every window adds; the cases the
// plain addition cannot take (the accumulator or T[0] at infinity, equal or
// opposite points) are formed beside it and chosen by masks. Only P, which
// is public, steers the table construction.
//
// The accumulator can equal T[v] only where gamma = beta tau^4 - v(tau)
// (beta the digits above the window) is a nonzero multiple of the kernel of
// P, whose norm is at least P's order, a multiple of n (points are checked
// for the subgroup when they are decoded). With digits of at most 1 in size
// and |tau| = sqrt(2), a gamma of tau-adic length l has norm below
// 5.83 * 2^l, so that takes l >= bits(n) - 3: only in the last few windows,
// where the accumulator's doubling is formed beside the sum and chosen by
// mask.

namespace {

enum : uint32_t { kWindowDigits = 4, kEntries = 1u << kWindowDigits };

// 1 when a is zero (a canonical copy is tested; no branch on the value).
uint32_t CtIsZero(const FieldParams* f, const uint32_t* a)
{
    Element t;
    f->ops.Copy(f, a, t);
    f->ops.FinalRed(f, t);
    uint32_t any = 0;
    for (uint32_t i = 0; i < f->words; i++)
        any |= t[i];
    return ct_eq0(any);
}

// R = P + A, P projective, A = T[v] affine ((0, 0) for T[0]); withDoubling
// (public: the window's position) forms 2 P for the case P = A.
void AddMasked(const EcaParams* curve, const EcaProjective* P, const EcaPoint* A,
               bool withDoubling, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    const uint32_t accAtInfinity = CtIsZero(f, P->X);
    const uint32_t entryAtInfinity = CtIsZero(f, A->x);
    Element B, C, z2, a1, b1;
    op.Mul(f, A->x, P->Z, B);
    op.Sqr(f, P->Z, z2);
    op.Mul(f, A->y, z2, C);
    op.Add(f, C, P->Y, a1);
    op.Add(f, B, P->X, b1);
    const uint32_t sameX = CtIsZero(f, b1);
    const uint32_t sameY = CtIsZero(f, a1);
    EcaProjective sum, other;
    AddFormula(curve, P, A, z2, a1, b1, &sum);
    // P = -A: infinity.
    op.SetToZero(f, other.X);
    op.SetToUnity(f, other.Y);
    op.SetToUnity(f, other.Z);
    eca_selectProjective(sameX & ct_not(sameY), f->words, &other, &sum);
    // P = A: the doubling.
    if (withDoubling) {
        DoubleFormula(curve, P, &other);
        eca_selectProjective(sameX & sameY & ct_not(accAtInfinity), f->words, &other, &sum);
    }
    // T[0]: P itself; P at infinity: A.
    eca_selectProjective(entryAtInfinity, f->words, P, &sum);
    Lift(f, A, &other);
    eca_selectProjective(accAtInfinity, f->words, &other, &sum);
    op.Copy(f, sum.X, R->X);
    op.Copy(f, sum.Y, R->Y);
    op.Copy(f, sum.Z, R->Z);
}

// (x, y) = (X / Z, Y / Z^2), canonical, or (0, 0) when X is zero; returns 1
// for that case. Z is replaced by 1 there, so the inversion always has a
// nonzero argument.
uint32_t ToAffineMasked(const FieldParams* f, const EcaProjective* P, EcaPoint* R,
                        CryptoStatus* status)
{
    const FieldOps& op = f->ops;
    const uint32_t atInfinity = CtIsZero(f, P->X);
    Element z, one;
    op.Copy(f, P->Z, z);
    op.SetToUnity(f, one);
    ct_cond_copy_words(atInfinity, z, one, f->words);
    *status = op.Inv(f, z, z);
    op.Mul(f, P->X, z, R->x);
    op.Sqr(f, z, z);
    op.Mul(f, P->Y, z, R->y);
    op.FinalRed(f, R->x);
    op.FinalRed(f, R->y);
    for (uint32_t i = 0; i < f->words; i++) {
        R->x[i] &= ct_mask(ct_not(atInfinity));
        R->y[i] &= ct_mask(ct_not(atInfinity));
    }
    return atInfinity;
}

// T[v] = v(tau) P for v = 0 .. 15, affine, T[0] = (0, 0). The sums are
// formed projectively and brought to affine form with one shared inversion.
// P is public: this may branch.
CryptoStatus BuildTable(const EcaParams* curve, const EcaPoint* P, EcaPoint* T,
                        EcaProjective* work)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    EcaProjective* S = work;  // S[v] for odd v
    op.Copy(f, P->x, T[1].x);
    op.Copy(f, P->y, T[1].y);
    // tau maps T[v] to T[2v]: the powers of tau and every even entry are
    // squarings, and only the odd sums v = top + (v - top) take additions.
    for (uint32_t u = 2; u < kEntries; u *= 2) {
        op.Sqr(f, T[u / 2].x, T[u].x);
        op.Sqr(f, T[u / 2].y, T[u].y);
    }
    Lift(f, &T[1], &S[1]);
    for (uint32_t v = 3; v < kEntries; v += 2) {
        uint32_t top = 1;
        while (top * 2 <= v)
            top *= 2;
        eca_f2mprojAdd(curve, &S[v - top], &T[top], &S[v]);
    }
    // prefix[i] = Z_3 Z_5 ... of the first i + 1 odd sums, then one
    // inversion for all seven.
    const uint32_t count = kEntries / 2 - 1;
    auto point = [&](uint32_t i) -> EcaProjective* { return &S[2 * i + 3]; };
    Element* prefix = reinterpret_cast<Element*>(work + kEntries);
    op.Copy(f, point(0)->Z, prefix[0]);
    for (uint32_t i = 1; i < count; i++)
        op.Mul(f, prefix[i - 1], point(i)->Z, prefix[i]);
    Element inv, zInv, z2;
    const CryptoStatus status = op.Inv(f, prefix[count - 1], inv);
    if (status != WRX57_OK)
        return status;
    for (uint32_t i = count; i-- > 0;) {
        if (i > 0) {
            op.Mul(f, inv, prefix[i - 1], zInv);
            op.Mul(f, inv, point(i)->Z, inv);
        } else {
            op.Copy(f, inv, zInv);
        }
        EcaPoint* out = &T[2 * i + 3];
        op.Mul(f, point(i)->X, zInv, out->x);
        op.Sqr(f, zInv, z2);
        op.Mul(f, point(i)->Y, z2, out->y);
        op.FinalRed(f, out->x);
        op.FinalRed(f, out->y);
    }
    for (uint32_t v = 6; v < kEntries; v += 2) {
        if ((v & (v - 1)) == 0)
            continue;
        op.Sqr(f, T[v / 2].x, T[v].x);
        op.Sqr(f, T[v / 2].y, T[v].y);
    }
    return WRX57_OK;
}

// The projective work area of BuildTable: S and the prefix products.
const size_t kWorkBytes = kEntries * sizeof(EcaProjective) + kEntries * sizeof(Element);

void ReadEntry(const FieldParams* f, const EcaPoint* table, uint32_t v, EcaPoint* out)
{
    for (uint32_t i = 0; i < f->words; i++) {
        out->x[i] = 0;
        out->y[i] = 0;
    }
    for (uint32_t e = 0; e < kEntries; e++) {
        const uint32_t mask = ct_mask(ct_eq(e, v));
        for (uint32_t i = 0; i < f->words; i++) {
            out->x[i] |= table[e].x[i] & mask;
            out->y[i] |= table[e].y[i] & mask;
        }
    }
}

}  // namespace

CryptoStatus eca_f2mkobprojMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                EcaPoint* R, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const uint32_t bitWords = eca_f2mkobBitWords(curve);
    const uint32_t digits = eca_f2mkobDigitCapacity(curve);
    const uint32_t windows = (digits + kWindowDigits - 1) / kWindowDigits;
    if (eca_f2mIsPointAtInfinity(curve, P)) {
        eca_pointDropTable(curve, R, ctx);
        f->ops.SetToZero(f, R->x);
        f->ops.SetToZero(f, R->y);
        return WRX57_S_POINT_AT_INFINITY;
    }
    const uint32_t bitsAlloc = 4 * bitWords;
    uint32_t* bits = static_cast<uint32_t*>(eca_alloc(bitsAlloc, ctx));
    const size_t tableBytes = kEntries * sizeof(EcaPoint);
    EcaPoint* tables = static_cast<EcaPoint*>(eca_alloc(tableBytes, ctx));
    EcaProjective* work = static_cast<EcaProjective*>(eca_alloc(kWorkBytes, ctx));
    CryptoStatus status = WRX57_OK;
    if (bits == nullptr || tables == nullptr || work == nullptr)
        status = WRX57_E_OUT_OF_MEMORY;
    if (status == WRX57_OK)
        status = eca_f2mkobCombwxword201F(curve, k, bits, ctx);
    EcaPoint* T = tables;
    if (status == WRX57_OK)
        status = BuildTable(curve, P, T, work);
    // Windows 0 .. lastDoubling may find the accumulator equal to the entry.
    const uint32_t lastDoubling = (digits + 3 - curve->order->bits) / kWindowDigits + 1;
    if (status == WRX57_OK) {
        EcaProjective* acc = work;  // S[0], unused by the tables
        EcaPoint chosen;
        f->ops.SetToZero(f, acc->X);
        f->ops.SetToUnity(f, acc->Y);
        f->ops.SetToUnity(f, acc->Z);
        for (uint32_t w = windows; w-- > 0;) {
            for (uint32_t i = 0; i < kWindowDigits; i++)
                Frobenius(f, acc);
            const uint32_t at = w * kWindowDigits;
            const uint32_t v = (bits[at / 32] >> (at % 32)) & (kEntries - 1);
            ReadEntry(f, T, v, &chosen);
            AddMasked(curve, acc, &chosen, w <= lastDoubling, acc);
            if (w % 4 == 0)
                eca_yield(curve);
        }
        eca_pointDropTable(curve, R, ctx);
        const uint32_t atInfinity = ToAffineMasked(f, acc, R, &status);
        // Whether the product is the point at infinity is the caller's answer.
        if (status == WRX57_OK && ct_declassify_word(atInfinity))
            status = WRX57_S_POINT_AT_INFINITY;
        eca_yield(curve);
    }
    eca_free(work, kWorkBytes, ctx);
    eca_free(tables, tableBytes, ctx);
    eca_free(bits, bitsAlloc, ctx);
    return status;
}

// ---- Comb -------------------------------------------------------------------------

namespace {

uint32_t TeethOf(uint32_t type)
{
    return type == ECA_COMB_SMALL ? 6 : (type == ECA_COMB_LARGE ? 8 : 0);
}

uint32_t* EntryOf(const FieldParams* f, const uint32_t* table, uint32_t e)
{
    return const_cast<uint32_t*>(table) + 1 + 2 * f->words * e;
}

void Store(const FieldParams* f, EcaPoint* T, uint32_t* entry)
{
    f->ops.FinalRed(f, T->x);
    f->ops.FinalRed(f, T->y);
    f->ops.Copy(f, T->x, entry);
    f->ops.Copy(f, T->y, entry + f->words);
}

void Load(const FieldParams* f, const uint32_t* entry, EcaPoint* T)
{
    f->ops.Copy(f, entry, T->x);
    f->ops.Copy(f, entry + f->words, T->y);
}

}  // namespace

CryptoStatus eca_f2mkobCombTableSize(const EcaParams* curve, uint32_t type, uint32_t* size)
{
    if (curve == nullptr)
        return WRX57_E_NULL_PARAMS;
    const uint32_t teeth = TeethOf(type);
    *size = teeth == 0 ? 0 : (2 * curve->field->words * ((1u << teeth) - 1) + 1) * 4;
    return WRX57_OK;
}

// Only a table the point owns is written (the base points' are static).
CryptoStatus eca_f2mkobCombTableCreate(const EcaParams* curve, uint32_t type, EcaPoint* P,
                                       CryptoGlobalContext* ctx)
{
    if (curve == nullptr || P == nullptr)
        return WRX57_E_NULL_PARAMS;
    const uint32_t teeth = TeethOf(type);
    if (P->table == nullptr || P->tableOwned == 0 || teeth == 0)
        return WRX57_OK;
    const FieldParams* f = curve->field;
    uint32_t* table = const_cast<uint32_t*>(P->table);
    table[0] = type;
    const uint32_t a = (curve->order->bits + 7) / teeth + 1;
    EcaPoint* T1 = nullptr;
    EcaPoint* T2 = nullptr;
    CryptoStatus status = husw_EcaPointCreate(curve, &T1, ctx);
    if (status == WRX57_OK)
        status = husw_EcaPointCreate(curve, &T2, ctx);
    if (status == WRX57_OK) {
        // Entry 2^u - 1 holds tau^(u a)(P).
        f->ops.Copy(f, P->x, T1->x);
        f->ops.Copy(f, P->y, T1->y);
        Store(f, T1, EntryOf(f, table, 0));
        for (uint32_t u = 1; u < teeth; u++) {
            for (uint32_t i = 0; i < a; i++) {
                f->ops.Sqr(f, T1->x, T1->x);
                f->ops.Sqr(f, T1->y, T1->y);
            }
            Store(f, T1, EntryOf(f, table, (1u << u) - 1));
            eca_yield(curve);
        }
        for (uint32_t c = 3; status == WRX57_OK && c < (1u << teeth); c++) {
            if ((c & (c - 1)) == 0)
                continue;
            const uint32_t m = c & (0u - c);
            Load(f, EntryOf(f, table, m - 1), T1);
            Load(f, EntryOf(f, table, c - m - 1), T2);
            status = husw_EcaAdd(curve, T1, T2, T1, ctx);
            if (status == WRX57_OK)
                Store(f, T1, EntryOf(f, table, c - 1));
            eca_yield(curve);
        }
    }
    if (T2 != nullptr)
        husw_EcaPointDestroy(curve, &T2, ctx);
    if (T1 != nullptr)
        husw_EcaPointDestroy(curve, &T1, ctx);
    return status;
}

CryptoStatus eca_f2mkobprojCombMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                    EcaPoint* R, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const uint32_t teeth = TeethOf(P->table != nullptr ? P->table[0] : 0);
    if (teeth == 0)
        return WRX57_E_PARAMS_KIND;
    const uint32_t a = (curve->order->bits + 7) / teeth + 1;
    const uint32_t bitWords = eca_f2mkobBitWords(curve);
    uint32_t* columns = static_cast<uint32_t*>(eca_alloc(a * 4, ctx));
    if (columns == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* bits = static_cast<uint32_t*>(eca_alloc(bitWords * 4, ctx));
    if (bits == nullptr) {
        eca_free(columns, a * 4, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    EcaExponentArray exponent = {0, 0, columns};
    CryptoStatus status = eca_f2mkobCombwxword201F(curve, k, bits, ctx);
    if (status == WRX57_OK)
        status = eca_f2mkobComb01F2ExpArray(curve, bits, teeth, &exponent);
    eca_free(bits, bitWords * 4, ctx);
    EcaPoint* entry = nullptr;
    EcaProjective* work = nullptr;
    if (status == WRX57_OK) {
        status = husw_EcaPointCreate(curve, &entry, ctx);
        if (status == WRX57_OK) {
            work = static_cast<EcaProjective*>(eca_alloc(2 * sizeof(EcaProjective), ctx));
            if (work == nullptr)
                status = WRX57_E_OUT_OF_MEMORY;
        }
    }
    if (status == WRX57_OK) {
        EcaProjective* acc = work;
        EcaProjective* sum = work + 1;
        f->ops.SetToUnity(f, acc->Z);
        const uint32_t W = f->words;
        const uint32_t per = (1u << teeth) - 1;
        for (uint32_t j = exponent.count; j-- > 0;) {
            Frobenius(f, acc);
            const uint32_t c = columns[j];
            // Column c is entry c - 1. A zero column matches none and reads
            // (0, 0), which the masked addition passes over.
            const uint32_t* entries = EntryOf(f, P->table, 0);
            ct_table_read_words(entries, per, 2 * W, W, c - 1, entry->x);
            ct_table_read_words(entries + W, per, 2 * W, W, c - 1, entry->y);
            AddMasked(curve, acc, entry, true, sum);
            eca_selectProjective(ct_neq0(c), W, sum, acc);
            eca_yield(curve);
        }
        eca_pointDropTable(curve, R, ctx);
        const uint32_t atInfinity = ToAffineMasked(f, acc, R, &status);
        if (status == WRX57_OK && ct_declassify_word(atInfinity))
            status = WRX57_S_POINT_AT_INFINITY;
    }
    if (entry != nullptr)
        husw_EcaPointDestroy(curve, &entry, ctx);
    eca_free(work, 2 * sizeof(EcaProjective), ctx);
    eca_free(columns, a * 4, ctx);
    return status;
}
