// Prime curves with a = -3: affine addition, doubling and negation, and the
// Jacobian doubling, addition and mixed addition of the multiplications,
// written once over the field operations: through the field's table, or on
// P-256 its written-out routines called directly.
#include "common/ct.h"
#include "eca/eca_fp.h"
#include "ff/fp.h"
#include "ff/fp256.h"

namespace {

typedef uint32_t Element[ECA_SLOT_WORDS];

void SetInfinity(const FieldParams* f, EcaPoint* R)
{
    f->ops.SetToZero(f, R->x);
    f->ops.SetToZero(f, R->y);
}

// IsZero canonicalises its argument: test a copy of a value that is read on.
int IsZeroCopy(const FieldParams* f, const uint32_t* a)
{
    Element t;
    f->ops.Copy(f, a, t);
    return f->ops.IsZero(f, t);
}

}  // namespace

int eca_fpIsPointAtInfinity(const EcaParams* curve, const EcaPoint* P)
{
    const FieldParams* f = curve->field;
    return IsZeroCopy(f, P->x) && IsZeroCopy(f, P->y);
}

void eca_fpNegate(const EcaParams* curve, const EcaPoint* P, EcaPoint* R)
{
    const FieldParams* f = curve->field;
    f->ops.Copy(f, P->x, R->x);
    f->ops.Neg(f, P->y, R->y);
}

CryptoStatus eca_fpDouble(const EcaParams* curve, const EcaPoint* P, EcaPoint* R,
                          CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    Element x, y;
    op.Copy(f, P->x, x);
    op.Copy(f, P->y, y);
    eca_pointDropTable(curve, R, ctx);
    if (IsZeroCopy(f, y)) {
        SetInfinity(f, R);
        return WRX57_OK;
    }
    // lambda = (3x^2 + a) / (2y); x3 = lambda^2 - 2x; y3 = lambda (x - x3) - y.
    Element t, u, lambda;
    op.Add(f, y, y, t);
    CryptoStatus status = op.Inv(f, t, u);
    if (status != WRX57_OK)
        return status;
    op.Sqr(f, x, t);
    op.Scl(f, t, 3, t);
    op.Add(f, t, curve->a, t);
    op.Mul(f, t, u, lambda);
    Element x3, y3;
    op.Sqr(f, lambda, x3);
    op.Sub(f, x3, x, x3);
    op.Sub(f, x3, x, x3);
    op.Sub(f, x, x3, t);
    op.Mul(f, lambda, t, y3);
    op.Sub(f, y3, y, y3);
    op.FinalRed(f, x3);
    op.FinalRed(f, y3);
    op.Copy(f, x3, R->x);
    op.Copy(f, y3, R->y);
    return WRX57_OK;
}

CryptoStatus eca_fpAdd(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, EcaPoint* R,
                       CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (eca_fpIsPointAtInfinity(curve, P) || eca_fpIsPointAtInfinity(curve, Q)) {
        const EcaPoint* other = eca_fpIsPointAtInfinity(curve, P) ? Q : P;
        Element x, y;
        op.Copy(f, other->x, x);
        op.Copy(f, other->y, y);
        eca_pointDropTable(curve, R, ctx);
        op.Copy(f, x, R->x);
        op.Copy(f, y, R->y);
        return WRX57_OK;
    }
    if (op.IsEqual(f, P->x, Q->x)) {
        if (op.IsEqual(f, P->y, Q->y))
            return eca_fpDouble(curve, P, R, ctx);
        eca_pointDropTable(curve, R, ctx);
        SetInfinity(f, R);
        return WRX57_OK;
    }
    // lambda = (y2 - y1) / (x2 - x1); x3 = lambda^2 - x1 - x2;
    // y3 = lambda (x1 - x3) - y1.
    Element t, u, lambda;
    op.Sub(f, Q->x, P->x, t);
    CryptoStatus status = op.Inv(f, t, u);
    if (status != WRX57_OK)
        return status;
    op.Sub(f, Q->y, P->y, t);
    op.Mul(f, t, u, lambda);
    Element x3, y3;
    op.Sqr(f, lambda, x3);
    op.Sub(f, x3, P->x, x3);
    op.Sub(f, x3, Q->x, x3);
    op.Sub(f, P->x, x3, t);
    op.Mul(f, lambda, t, y3);
    op.Sub(f, y3, P->y, y3);
    op.FinalRed(f, x3);
    op.FinalRed(f, y3);
    eca_pointDropTable(curve, R, ctx);
    op.Copy(f, x3, R->x);
    op.Copy(f, y3, R->y);
    return WRX57_OK;
}

namespace {

// The field operations of the Jacobian formulas: through the field's table,
// or, on P-256, the written-out routines called directly.
struct TableOps {
    const FieldParams* f;
    void Add(const uint32_t* a, const uint32_t* b, uint32_t* r) const { f->ops.Add(f, a, b, r); }
    void Sub(const uint32_t* a, const uint32_t* b, uint32_t* r) const { f->ops.Sub(f, a, b, r); }
    void Mul(const uint32_t* a, const uint32_t* b, uint32_t* r) const { f->ops.Mul(f, a, b, r); }
    void Sqr(const uint32_t* a, uint32_t* r) const { f->ops.Sqr(f, a, r); }
    void Copy(const uint32_t* a, uint32_t* r) const { f->ops.Copy(f, a, r); }
    void SetToZero(uint32_t* r) const { f->ops.SetToZero(f, r); }
    bool IsZero(const uint32_t* a) const { return IsZeroCopy(f, a) != 0; }
    uint32_t Words() const { return f->words; }
    // 1 for a zero element, without a branch (the final reductions of the
    // library's prime fields are masked).
    uint32_t ZeroBit(const uint32_t* a) const
    {
        Element t;
        f->ops.Copy(f, a, t);
        f->ops.FinalRed(f, t);
        return ct_words_zero(t, f->words);
    }
    void InvConstTime(const uint32_t* a, uint32_t* r) const { fp_InvConstTime(f, a, r); }
    void FinalRed(uint32_t* a) const { f->ops.FinalRed(f, a); }
};

struct P256Ops {
    void Add(const uint32_t* a, const uint32_t* b, uint32_t* r) const { fp256_Add(a, b, r); }
    void Sub(const uint32_t* a, const uint32_t* b, uint32_t* r) const { fp256_Sub(a, b, r); }
    void Mul(const uint32_t* a, const uint32_t* b, uint32_t* r) const { fp256_Mul(a, b, r); }
    void Sqr(const uint32_t* a, uint32_t* r) const { fp256_Sqr(a, r); }
    void Copy(const uint32_t* a, uint32_t* r) const
    {
        for (int i = 0; i < 8; i++)
            r[i] = a[i];
    }
    void SetToZero(uint32_t* r) const
    {
        for (int i = 0; i < 8; i++)
            r[i] = 0;
    }
    // 0 and p are the two forms of zero below 2^256.
    uint32_t ZeroBit(const uint32_t* a) const
    {
        uint32_t zero = 0, modulus = 0;
        for (int i = 0; i < 8; i++) {
            zero |= a[i];
            modulus |= a[i] ^ ff_p256[i];
        }
        return ct_eq0(zero) | ct_eq0(modulus);
    }
    bool IsZero(const uint32_t* a) const { return ZeroBit(a) != 0; }
    uint32_t Words() const { return 8; }
    void InvConstTime(const uint32_t* a, uint32_t* r) const { fp_InvConstTime(&ff_fp256aField, a, r); }
    void FinalRed(uint32_t* a) const { ifp_FinalRedOnce(&ff_fp256aField, a); }
};

bool IsP256(const FieldParams* f)
{
    return f->ops.Mul == fp_Mul256a;
}

template <class Ops>
void CopyProjective(const Ops& op, const EcaProjective* P, EcaProjective* R)
{
    op.Copy(P->X, R->X);
    op.Copy(P->Y, R->Y);
    op.Copy(P->Z, R->Z);
}

// 3 (X^2 - Z^4) written as 3 (X - Z^2)(X + Z^2) saves a multiplication when
// a = -3. The steps keep what they still need, so R may be P. No branch: the
// point at infinity (Z = 0) doubles to Z3 = 2 Y1 Z1 = 0, infinity again.
template <class Ops>
void DoubleJacobian(const Ops& op, const EcaProjective* P, EcaProjective* R)
{
    Element t1, t2, M, S;
    op.Sqr(P->Z, t2);
    op.Add(P->X, t2, t1);
    op.Sub(P->X, t2, t2);
    op.Mul(t2, t1, t2);
    op.Add(t2, t2, t1);
    op.Add(t1, t2, M);
    // Z3 = 2 Y1 Z1.
    op.Mul(P->Y, P->Z, t1);
    op.Add(t1, t1, R->Z);
    // S = 4 X1 Y1^2, with Y1^2 kept in R's Y.
    op.Sqr(P->Y, R->Y);
    op.Mul(P->X, R->Y, S);
    op.Add(S, S, S);
    op.Add(S, S, S);
    // X3 = M^2 - 2S.
    op.Sqr(M, R->X);
    op.Sub(R->X, S, R->X);
    op.Sub(R->X, S, R->X);
    // Y3 = M (S - X3) - 8 Y1^4.
    op.Sqr(R->Y, t1);
    op.Add(t1, t1, t1);
    op.Add(t1, t1, t1);
    op.Add(t1, t1, t1);
    op.Sub(S, R->X, t2);
    op.Mul(M, t2, t2);
    op.Sub(t2, t1, R->Y);
}

// The common tail of both additions: with U1, S1, H, r and Z3 known,
// X3 = r^2 - H^3 - 2 U1 H^2 and Y3 = r (U1 H^2 - X3) - S1 H^3.
template <class Ops>
void FinishAddition(const Ops& op, const uint32_t* U1, const uint32_t* S1, const uint32_t* H,
                    const uint32_t* r, EcaProjective* R)
{
    Element H2, H3, V, t;
    op.Sqr(H, H2);
    op.Mul(H2, H, H3);
    op.Mul(U1, H2, V);
    op.Sqr(r, t);
    op.Sub(t, H3, t);
    op.Sub(t, V, t);
    op.Sub(t, V, R->X);
    op.Sub(V, R->X, t);
    op.Mul(r, t, t);
    op.Mul(S1, H3, H3);
    op.Sub(t, H3, R->Y);
}

// The start of both mixed additions of a lifted A (Z = 1) to Q:
// U1 = x_A Z2^2, S1 = y_A Z2^3, H = X2 - U1 and r = Y2 - S1.
template <class Ops>
void MixedPrelude(const Ops& op, const EcaProjective* A, const EcaProjective* Q, uint32_t* U1,
                  uint32_t* S1, uint32_t* H, uint32_t* r)
{
    Element Z2s;
    op.Sqr(Q->Z, Z2s);
    op.Mul(A->X, Z2s, U1);
    op.Mul(Z2s, Q->Z, Z2s);
    op.Mul(A->Y, Z2s, S1);
    op.Sub(Q->Y, S1, r);
    op.Sub(Q->X, U1, H);
}

template <class Ops>
void AddJacobian(const Ops& op, const EcaParams* curve, const EcaProjective* P,
                 const EcaProjective* Q, EcaProjective* R)
{
    if (op.IsZero(P->Z)) {
        CopyProjective(op, Q, R);
        return;
    }
    if (op.IsZero(Q->Z)) {
        CopyProjective(op, P, R);
        return;
    }
    Element Z1s, Z2s, U1, U2, S1, S2, H, r;
    op.Sqr(Q->Z, Z2s);
    op.Mul(P->X, Z2s, U1);
    op.Mul(Z2s, Q->Z, Z2s);
    op.Mul(P->Y, Z2s, S1);
    op.Sqr(P->Z, Z1s);
    op.Mul(Q->X, Z1s, U2);
    op.Mul(Z1s, P->Z, Z1s);
    op.Mul(Q->Y, Z1s, S2);
    op.Sub(U2, U1, H);
    op.Sub(S2, S1, r);
    if (op.IsZero(H)) {
        if (op.IsZero(r))
            curve->doubleJacobian(curve, P, R);
        else
            op.SetToZero(R->Z);
        return;
    }
    Element Z3;
    op.Mul(P->Z, Q->Z, Z3);
    op.Mul(Z3, H, Z3);
    FinishAddition(op, U1, S1, H, r, R);
    op.Copy(Z3, R->Z);
}

template <class Ops>
void AddJacobianSpecial(const Ops& op, const EcaParams* curve, const EcaProjective* A,
                        const EcaProjective* Q, EcaProjective* R)
{
    if (op.IsZero(Q->Z)) {
        CopyProjective(op, A, R);
        return;
    }
    Element U1, S1, H, r;
    MixedPrelude(op, A, Q, U1, S1, H, r);
    if (op.IsZero(H)) {
        if (op.IsZero(r))
            curve->doubleJacobian(curve, A, R);
        else
            op.SetToZero(R->Z);
        return;
    }
    Element Z3;
    op.Mul(Q->Z, H, Z3);
    FinishAddition(op, U1, S1, H, r, R);
    op.Copy(Z3, R->Z);
}

// The mixed addition without a branch: the formula always runs, an
// accumulator at infinity (Z2 = 0) gives A by a masked copy, and the one
// case the formula gets wrong, A = Q (H = r = 0), is reported for the
// caller to settle by masks; A = -Q gives Z3 = 0, infinity, as it should.
template <class Ops>
uint32_t AddJacobianSpecialMasked(const Ops& op, const EcaProjective* A, const EcaProjective* Q,
                                  EcaProjective* R)
{
    const uint32_t W = op.Words();
    Element U1, S1, H, r;
    MixedPrelude(op, A, Q, U1, S1, H, r);
    const uint32_t qInfinity = op.ZeroBit(Q->Z);
    const uint32_t doubling = op.ZeroBit(H) & op.ZeroBit(r) & ct_not(qInfinity);
    EcaProjective S;
    op.Mul(Q->Z, H, S.Z);
    FinishAddition(op, U1, S1, H, r, &S);
    eca_selectProjective(qInfinity, W, A, &S);
    CopyProjective(op, &S, R);
    return doubling;
}

// x = X / Z^2, y = Y / Z^3 (y optional), canonical; Z^-1 by Fermat, so the
// point at infinity comes out as (0, 0) with no branch.
template <class Ops>
void ToAffineMasked(const Ops& op, const EcaProjective* P, uint32_t* x, uint32_t* y)
{
    Element z, z2, t;
    op.InvConstTime(P->Z, z);
    op.Sqr(z, z2);
    op.Mul(P->X, z2, x);
    op.FinalRed(x);
    if (y != nullptr) {
        op.Mul(z2, z, t);
        op.Mul(P->Y, t, y);
        op.FinalRed(y);
    }
}

}  // namespace

uint32_t eca_fpAddJacobianSpecialMasked(const EcaParams* curve, const EcaProjective* A,
                                        const EcaProjective* Q, EcaProjective* R)
{
    if (IsP256(curve->field))
        return AddJacobianSpecialMasked(P256Ops(), A, Q, R);
    return AddJacobianSpecialMasked(TableOps{curve->field}, A, Q, R);
}

void eca_fpToAffineMasked(const EcaParams* curve, const EcaProjective* P, uint32_t* x,
                          uint32_t* y)
{
    if (IsP256(curve->field))
        ToAffineMasked(P256Ops(), P, x, y);
    else
        ToAffineMasked(TableOps{curve->field}, P, x, y);
}

CryptoStatus eca_fpFinishMasked(const EcaParams* curve, const EcaProjective* acc, EcaPoint* R,
                                CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    Element x, y;
    eca_fpToAffineMasked(curve, acc, x, y);
    // Whether kP is infinity is the status the caller gets.
    const uint32_t infinity = ct_declassify_word(eca_fpIsZeroMasked(curve, acc->Z));
    eca_pointDropTable(curve, R, ctx);
    f->ops.Copy(f, x, R->x);
    f->ops.Copy(f, y, R->y);
    return infinity ? WRX57_S_POINT_AT_INFINITY : WRX57_OK;
}

namespace {

// P + Q of two affine points, either of which may be the point at infinity
// (0, 0): the masked mixed addition of P lifted to Q lifted, with the
// infinity cases and P = Q settled by masks.
template <class Ops>
void AddAffineMasked(const Ops& op, const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q,
                     uint32_t* x, uint32_t* y)
{
    const uint32_t W = op.Words();
    EcaProjective A, B, S, D;
    op.Copy(P->x, A.X);
    op.Copy(P->y, A.Y);
    op.Copy(Q->x, B.X);
    op.Copy(Q->y, B.Y);
    const uint32_t pInfinity = op.ZeroBit(P->x) & op.ZeroBit(P->y);
    const uint32_t qInfinity = op.ZeroBit(Q->x) & op.ZeroBit(Q->y);
    op.SetToZero(A.Z);
    op.SetToZero(B.Z);
    A.Z[0] = 1;
    B.Z[0] = ct_not(qInfinity);
    const uint32_t same = AddJacobianSpecialMasked(op, &A, &B, &S);
    DoubleJacobian(op, &B, &D);
    eca_selectProjective(same, W, &D, &S);
    // P at infinity: Q itself (whose Z is 0 when it is at infinity too).
    eca_selectProjective(pInfinity, W, &B, &S);
    ToAffineMasked(op, &S, x, y);
    (void)curve;
}

}  // namespace

void eca_fpAddMasked(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, uint32_t* x,
                     uint32_t* y)
{
    if (IsP256(curve->field))
        AddAffineMasked(P256Ops(), curve, P, Q, x, y);
    else
        AddAffineMasked(TableOps{curve->field}, curve, P, Q, x, y);
}

uint32_t eca_fpIsZeroMasked(const EcaParams* curve, const uint32_t* a)
{
    if (IsP256(curve->field))
        return P256Ops().ZeroBit(a);
    return TableOps{curve->field}.ZeroBit(a);
}

void eca_fppm3DoubleJacobian(const EcaParams* curve, const EcaProjective* P, EcaProjective* R)
{
    if (IsP256(curve->field))
        DoubleJacobian(P256Ops(), P, R);
    else
        DoubleJacobian(TableOps{curve->field}, P, R);
}

void eca_fpAddJacobian(const EcaParams* curve, const EcaProjective* P, const EcaProjective* Q,
                       EcaProjective* R)
{
    if (IsP256(curve->field))
        AddJacobian(P256Ops(), curve, P, Q, R);
    else
        AddJacobian(TableOps{curve->field}, curve, P, Q, R);
}

void eca_fpAddJacobianSpecial(const EcaParams* curve, const EcaProjective* A,
                              const EcaProjective* Q, EcaProjective* R)
{
    if (IsP256(curve->field))
        AddJacobianSpecial(P256Ops(), curve, A, Q, R);
    else
        AddJacobianSpecial(TableOps{curve->field}, curve, A, Q, R);
}
