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
// The scalar's regular tau-adic expansion (a fixed number of digits, none
// zero, whatever the scalar) is taken from the top: the accumulator starts
// at the top digit's multiple, and every further digit maps it by tau four
// times and adds alpha(u) P, read by a masked scan of the eight entries for
// |u| and negated by mask. Only P, which is public, steers the table
// construction.
//
// Before the digit i (counted from the bottom) is added, the accumulator is
// rho_(i+1) P, rho_j the recoding's odd remainders, and the sum is rho_i P.
// The plain addition fails only where rho_(i+1), rho_i or rho_i - 2 alpha is
// a nonzero multiple of the kernel of P, whose norm is at least P's order n
// (points are checked for the subgroup when they are decoded). The
// remainders shrink by 4 a step from below 4.2 sqrt(n), and
// |alpha| <= 4: from the third-lowest digit up all of them stay below
// sqrt(n) / 2 in size. Only the last two additions take the masked form,
// with the doubling formed beside them.

namespace {

enum : uint32_t { kEntries = 8 };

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

// The first steps of the mixed sum P + A, for the plain and the masked one:
// z2 = Z^2, a1 = A.y Z^2 + Y, b1 = A.x Z + X.
void MixedStart(const FieldParams* f, const EcaProjective* P, const EcaPoint* A, Element z2, Element a1,
                Element b1)
{
    const FieldOps& op = f->ops;
    Element B, C;
    op.Mul(f, A->x, P->Z, B);
    op.Sqr(f, P->Z, z2);
    op.Mul(f, A->y, z2, C);
    op.Add(f, C, P->Y, a1);
    op.Add(f, B, P->X, b1);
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
    Element z2, a1, b1;
    MixedStart(f, P, A, z2, a1, b1);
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

// How alpha(u) P, u = 3, 5, ..., 15, is formed from P and alpha(5) P =
// P + tau^2 P: s0 P + s1 tau^j B, B being P or alpha(5) P. Where mu = -1
// the entries marked flip s1 (their alpha is x - y tau there).
struct EntryRecipe {
    int s0;
    bool fromAlpha5;
    uint32_t j;
    int s1;
    bool s1FollowsMu;
};
const EntryRecipe kRecipes[kEntries - 1] = {
    {-1, false, 2, 1, false},  // 3 = -1 + tau^2
    {1, false, 2, 1, false},   // 5 = 1 + tau^2
    {-1, false, 3, -1, true},  // 7 = -1 - mu tau^3
    {1, true, 3, -1, true},    // 9 = 1 - mu tau^3 alpha(5)
    {-1, true, 2, -1, false},  // 11 = -1 - tau^2 alpha(5)
    {1, true, 2, -1, false},   // 13 = 1 - tau^2 alpha(5)
    {-1, false, 4, 1, false},  // 15 = -1 + tau^4
};

// The scratch of BuildTable: one batch's left operands, denominators and
// their prefix products.
struct TableWork {
    EcaPoint left[kEntries / 2];
    Element den[kEntries / 2];
    Element prefix[kEntries / 2];
};

// out[index[i]] = left[i] + right[i] for i < count, affine, by the chord
// formulas with one inversion shared through prefix products:
// lambda = (y1 + y2) / (x1 + x2), x3 = lambda^2 + lambda + x1 + x2 + a,
// y3 = lambda (x1 + x3) + x3 + y1. No two operands share an x: the entries
// are multiples alpha P with alpha +- 1 of small norm, never a multiple of
// P's kernel, and an x shared anyway leaves a zero to invert, which fails.
CryptoStatus AddBatch(const EcaParams* curve, TableWork* w, const EcaPoint* const* right,
                      const uint32_t* index, uint32_t count, EcaPoint* out)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    for (uint32_t i = 0; i < count; i++) {
        op.Add(f, w->left[i].x, right[i]->x, w->den[i]);
        if (i == 0)
            op.Copy(f, w->den[0], w->prefix[0]);
        else
            op.Mul(f, w->prefix[i - 1], w->den[i], w->prefix[i]);
    }
    Element inv, denInv, lambda, t;
    const CryptoStatus status = op.Inv(f, w->prefix[count - 1], inv);
    if (status != WRX57_OK)
        return status;
    for (uint32_t i = count; i-- > 0;) {
        if (i > 0) {
            op.Mul(f, inv, w->prefix[i - 1], denInv);
            op.Mul(f, inv, w->den[i], inv);
        } else {
            op.Copy(f, inv, denInv);
        }
        const EcaPoint* L = &w->left[i];
        EcaPoint* R = &out[index[i]];
        op.Add(f, L->y, right[i]->y, t);
        op.Mul(f, t, denInv, lambda);
        op.Sqr(f, lambda, t);
        op.Add(f, t, lambda, t);
        op.Add(f, t, w->den[i], t);
        op.Add(f, t, curve->a, R->x);  // x3
        op.Add(f, L->x, R->x, t);
        op.Mul(f, lambda, t, t);
        op.Add(f, t, R->x, t);
        op.Add(f, t, L->y, R->y);
        op.FinalRed(f, R->x);
        op.FinalRed(f, R->y);
    }
    return WRX57_OK;
}

// T[e] = alpha(2 e + 1) P, affine, in two batches of chord additions: the
// entries from P's own powers first, alpha(5) P among them, then those from
// the powers of alpha(5) P. P is public: this may branch.
CryptoStatus BuildTable(const EcaParams* curve, const EcaPoint* P, EcaPoint* T, TableWork* w)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    const int mu = curve->a[0] & 1u ? 1 : -1;
    EcaPoint minusP = {};
    eca_f2mNegate(curve, P, &minusP);
    op.Copy(f, P->x, T[0].x);
    op.Copy(f, P->y, T[0].y);
    for (int fromAlpha5 = 0; fromAlpha5 < 2; fromAlpha5++) {
        const EcaPoint* right[kEntries / 2];
        uint32_t index[kEntries / 2];
        uint32_t count = 0;
        for (uint32_t e = 1; e < kEntries; e++) {
            const EntryRecipe& r = kRecipes[e - 1];
            if (r.fromAlpha5 != (fromAlpha5 != 0))
                continue;
            // left = s1 tau^j B, B being P or alpha(5) P = T[2].
            EcaPoint* left = &w->left[count];
            const EcaPoint* B = r.fromAlpha5 ? &T[2] : P;
            op.Copy(f, B->x, left->x);
            op.Copy(f, B->y, left->y);
            for (uint32_t j = 0; j < r.j; j++) {
                op.Sqr(f, left->x, left->x);
                op.Sqr(f, left->y, left->y);
            }
            if ((r.s1FollowsMu ? r.s1 * mu : r.s1) < 0)
                op.Add(f, left->x, left->y, left->y);
            right[count] = r.s0 < 0 ? &minusP : P;
            index[count] = e;
            count++;
        }
        const CryptoStatus status = AddBatch(curve, w, right, index, count, T);
        if (status != WRX57_OK)
            return status;
    }
    return WRX57_OK;
}

// The work area of the multiplication: the table's scratch, then the
// accumulator.
const size_t kWorkBytes = sizeof(TableWork) > sizeof(EcaProjective) ? sizeof(TableWork)
                                                                     : sizeof(EcaProjective);

// alpha(2 h - 15) P: the entry for |u| by a masked scan of all eight, then
// negated, (x, x + y), by mask.
void ReadDigit(const FieldParams* f, const EcaPoint* table, uint32_t h, EcaPoint* out)
{
    const uint32_t negative = ct_not(h >> 3);
    const uint32_t index = (h & 7u) ^ (7u & ct_mask(negative));
    for (uint32_t i = 0; i < f->words; i++) {
        out->x[i] = 0;
        out->y[i] = 0;
    }
    for (uint32_t e = 0; e < kEntries; e++) {
        const uint32_t mask = ct_mask(ct_eq(e, index));
        for (uint32_t i = 0; i < f->words; i++) {
            out->x[i] |= table[e].x[i] & mask;
            out->y[i] |= table[e].y[i] & mask;
        }
    }
    const uint32_t negate = ct_mask(negative);
    for (uint32_t i = 0; i < f->words; i++)
        out->y[i] ^= out->x[i] & negate;
}

// R = P + A where neither is at infinity and P != +-A. R may be P.
void AddPlain(const EcaParams* curve, const EcaProjective* P, const EcaPoint* A, EcaProjective* R)
{
    Element z2, a1, b1;
    MixedStart(curve->field, P, A, z2, a1, b1);
    AddFormula(curve, P, A, z2, a1, b1, R);
}

}  // namespace

CryptoStatus eca_f2mkobAddMasked(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q,
                                 uint32_t* x, uint32_t* y)
{
    const FieldParams* f = curve->field;
    EcaProjective lifted, sum;
    Lift(f, P, &lifted);
    AddMasked(curve, &lifted, Q, true, &sum);
    EcaPoint R = {};
    CryptoStatus status = WRX57_OK;
    ToAffineMasked(f, &sum, &R, &status);
    f->ops.Copy(f, R.x, x);
    if (y != nullptr)
        f->ops.Copy(f, R.y, y);
    return status;
}

CryptoStatus eca_f2mkobprojMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                EcaPoint* R, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const uint32_t count = eca_f2mkobRegularDigitCount(curve);
    if (eca_f2mIsPointAtInfinity(curve, P)) {
        eca_pointDropTable(curve, R, ctx);
        f->ops.SetToZero(f, R->x);
        f->ops.SetToZero(f, R->y);
        return WRX57_S_POINT_AT_INFINITY;
    }
    const uint32_t digitBytes = 4 * count;
    uint32_t* digits = static_cast<uint32_t*>(eca_alloc(digitBytes, ctx));
    const size_t tableBytes = kEntries * sizeof(EcaPoint);
    EcaPoint* T = static_cast<EcaPoint*>(eca_alloc(tableBytes, ctx));
    void* work = eca_alloc(kWorkBytes, ctx);
    CryptoStatus status = WRX57_OK;
    if (digits == nullptr || T == nullptr || work == nullptr)
        status = WRX57_E_OUT_OF_MEMORY;
    if (status == WRX57_OK)
        status = eca_f2mkobRegularTnaf(curve, k, digits);
    if (status == WRX57_OK)
        status = BuildTable(curve, P, T, static_cast<TableWork*>(work));
    if (status == WRX57_OK) {
        EcaProjective* acc = static_cast<EcaProjective*>(work);  // the table is built
        EcaPoint chosen;
        ReadDigit(f, T, digits[count - 1], &chosen);
        Lift(f, &chosen, acc);
        for (uint32_t i = count - 1; i-- > 0;) {
            for (uint32_t j = 0; j < 4; j++)
                Frobenius(f, acc);
            ReadDigit(f, T, digits[i], &chosen);
            if (i < 2)
                AddMasked(curve, acc, &chosen, true, acc);
            else
                AddPlain(curve, acc, &chosen, acc);
            if (i % 4 == 0)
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
    eca_free(T, tableBytes, ctx);
    eca_free(digits, digitBytes, ctx);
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
