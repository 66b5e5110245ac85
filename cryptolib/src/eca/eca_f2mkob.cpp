// Koblitz curves: Lopez-Dahab doubling and mixed addition, the general
// multiplication over the TNAF with signed windows, and the one-level comb
// of points that carry a table. tau(x, y) = (x^2, y^2) stands in for the
// doublings.
#include "common/ct.h"
#include "eca/eca_f2m.h"
#include "eca/eca_fp.h"
#include "eca/eca_window.h"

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

// (x, y) = (X / Z, Y / Z^2), canonical; (0, 0) when X is zero.
CryptoStatus ToAffine(const FieldParams* f, const EcaProjective* P, EcaPoint* R)
{
    const FieldOps& op = f->ops;
    if (IsZeroCopy(f, P->X)) {
        op.SetToZero(f, R->x);
        op.SetToZero(f, R->y);
        return WRX57_OK;
    }
    Element z;
    const CryptoStatus status = op.Inv(f, P->Z, z);
    if (status != WRX57_OK)
        return status;
    op.Mul(f, P->X, z, R->x);
    op.Sqr(f, z, z);
    op.Mul(f, P->Y, z, R->y);
    op.FinalRed(f, R->x);
    op.FinalRed(f, R->y);
    return WRX57_OK;
}

}  // namespace

void eca_f2mprojDouble(const EcaParams* curve, const EcaProjective* P, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (IsZeroCopy(f, P->X)) {
        op.SetToZero(f, R->X);
        return;
    }
    // Z3 = X1^2 Z1^2; X3 = X1^4 + b Z1^4; Y3 = b Z1^4 Z3 + X3 (a Z3 + Y1^2 + b Z1^4).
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
    // A' = C + Y1; B' = B + X1; C' = B' Z1; Z3 = C'^2; D = B'^2 (a Z1^2 + C');
    // E = A' C'; X3 = A'^2 + D + E; F = X3 + x2 Z3; G = (x2 + y2) Z3^2;
    // Y3 = (E + Z3) F + G.
    Element a1, b1, c1, z3, d, e, x3, t;
    op.Add(f, C, P->Y, a1);
    op.Add(f, B, P->X, b1);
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
    op.Mul(f, t, z3, t);
    op.Mul(f, t, z3, t);  // G
    op.Add(f, e, t, R->Y);
    op.Copy(f, x3, R->X);
    op.Copy(f, z3, R->Z);
}

namespace {

enum : uint32_t { kTableEntries = 16 };

uint32_t Slot(int v)
{
    return static_cast<uint32_t>((v + 9) - ((v + 9) / 3 + 1) / 2);
}

int Digit(const uint32_t* tnaf, uint32_t i)
{
    const uint32_t code = (tnaf[i / 16] >> (2 * (i % 16))) & 3u;
    return code == 0 ? 0 : (code == 1 ? 1 : -1);
}

// Window values stand for tau-adic multiples: +-1 P, +-2 tau(P), +-4
// tau^2(P), +-3 tau^2(P) - P, +-5 tau^2(P) + P. A window spans at most
// three digit positions (the TNAF is non-adjacent).
using Window = EcaSignedWindow<3>;

// The affine table of P; the two sums share one inversion.
CryptoStatus BuildTable(const EcaParams* curve, const EcaPoint* P, EcaPoint* table)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    EcaPoint* one = &table[Slot(1)];
    op.Copy(f, P->x, one->x);
    op.Copy(f, P->y, one->y);
    eca_f2mNegate(curve, one, &table[Slot(-1)]);
    EcaPoint* tau = &table[Slot(2)];
    op.Sqr(f, one->x, tau->x);
    op.Sqr(f, one->y, tau->y);
    EcaPoint* tau2 = &table[Slot(4)];
    op.Sqr(f, tau->x, tau2->x);
    op.Sqr(f, tau->y, tau2->y);
    EcaProjective minus, plus, lifted;
    Lift(f, tau2, &lifted);
    eca_f2mprojAdd(curve, &lifted, &table[Slot(-1)], &minus);
    eca_f2mprojAdd(curve, &lifted, one, &plus);
    // Z^-1 of both from the inverse of their product.
    Element prod, inv, zMinus, zPlus;
    op.Mul(f, minus.Z, plus.Z, prod);
    const CryptoStatus status = op.Inv(f, prod, inv);
    if (status != WRX57_OK)
        return status;
    op.Mul(f, inv, plus.Z, zMinus);
    op.Mul(f, inv, minus.Z, zPlus);
    struct {
        const EcaProjective* p;
        const uint32_t* zInv;
        EcaPoint* out;
    } sums[] = {{&minus, zMinus, &table[Slot(3)]}, {&plus, zPlus, &table[Slot(5)]}};
    for (auto& s : sums) {
        Element z2;
        op.Mul(f, s.p->X, s.zInv, s.out->x);
        op.Sqr(f, s.zInv, z2);
        op.Mul(f, s.p->Y, z2, s.out->y);
        op.FinalRed(f, s.out->x);
        op.FinalRed(f, s.out->y);
    }
    const int positive[] = {2, 3, 4, 5};
    for (int v : positive)
        eca_f2mNegate(curve, &table[Slot(v)], &table[Slot(-v)]);
    return WRX57_OK;
}

}  // namespace

CryptoStatus eca_f2mkobprojMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                EcaPoint* R, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const uint32_t tnafWords = eca_f2mkobTnafWords(curve);
    uint32_t* tnaf = static_cast<uint32_t*>(eca_alloc(tnafWords * 4, ctx));
    if (tnaf == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    CryptoStatus status = eca_f2mkobwxword2taunaf(curve, k, tnaf, ctx);
    int32_t top = -1;
    for (uint32_t i = 16 * tnafWords; status == WRX57_OK && i-- > 0;) {
        if (Digit(tnaf, i) != 0) {
            top = static_cast<int32_t>(i);
            break;
        }
    }
    EcaPoint* table = nullptr;
    EcaProjective* acc = nullptr;
    const size_t tableBytes = kTableEntries * sizeof(EcaPoint);
    if (status == WRX57_OK && (top < 0 || eca_f2mIsPointAtInfinity(curve, P))) {
        eca_pointDropTable(curve, R, ctx);
        f->ops.SetToZero(f, R->x);
        f->ops.SetToZero(f, R->y);
        status = WRX57_S_POINT_AT_INFINITY;
    } else if (status == WRX57_OK) {
        table = static_cast<EcaPoint*>(eca_alloc(tableBytes, ctx));
        acc = static_cast<EcaProjective*>(eca_alloc(sizeof(EcaProjective), ctx));
        if (table == nullptr || acc == nullptr)
            status = WRX57_E_OUT_OF_MEMORY;
        if (status == WRX57_OK)
            status = BuildTable(curve, P, table);
        if (status == WRX57_OK) {
            f->ops.SetToUnity(f, acc->Z);
            Window window;
            for (int32_t pos = top; pos >= 0; pos--) {
                Frobenius(f, acc);
                const int v = window.Step(Digit(tnaf, static_cast<uint32_t>(pos)));
                if (v != 0)
                    eca_f2mprojAdd(curve, acc, &table[Slot(v)], acc);
                if (pos % 16 == 0)
                    eca_yield(curve);
            }
            if (window.c != 0)
                eca_f2mprojAdd(curve, acc, &table[Slot(window.Close())], acc);
            eca_pointDropTable(curve, R, ctx);
            status = ToAffine(f, acc, R);
            if (status == WRX57_OK && eca_f2mIsPointAtInfinity(curve, R))
                status = WRX57_S_POINT_AT_INFINITY;
            eca_yield(curve);
        }
    }
    eca_free(acc, sizeof(EcaProjective), ctx);
    eca_free(table, tableBytes, ctx);
    eca_free(tnaf, tnafWords * 4, ctx);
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
            for (uint32_t i = 0; i < W; i++) {
                entry->x[i] = 0;
                entry->y[i] = 0;
            }
            for (uint32_t e = 0; e < per; e++) {
                const uint32_t mask = ct_mask(ct_eq(e + 1, c));
                const uint32_t* src = EntryOf(f, P->table, e);
                for (uint32_t i = 0; i < W; i++) {
                    entry->x[i] |= src[i] & mask;
                    entry->y[i] |= src[W + i] & mask;
                }
            }
            eca_f2mprojAdd(curve, acc, entry, sum);
            const uint32_t take = ct_mask(ct_neq0(c));
            for (uint32_t i = 0; i < W; i++) {
                acc->X[i] ^= take & (acc->X[i] ^ sum->X[i]);
                acc->Y[i] ^= take & (acc->Y[i] ^ sum->Y[i]);
                acc->Z[i] ^= take & (acc->Z[i] ^ sum->Z[i]);
            }
            eca_yield(curve);
        }
        eca_pointDropTable(curve, R, ctx);
        status = ToAffine(f, acc, R);
        if (status == WRX57_OK && eca_f2mIsPointAtInfinity(curve, R))
            status = WRX57_S_POINT_AT_INFINITY;
    }
    if (entry != nullptr)
        husw_EcaPointDestroy(curve, &entry, ctx);
    eca_free(work, 2 * sizeof(EcaProjective), ctx);
    eca_free(columns, a * 4, ctx);
    return status;
}
