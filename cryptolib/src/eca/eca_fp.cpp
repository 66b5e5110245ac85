// Prime curves with a = -3: affine addition, doubling and negation, and the
// Jacobian doubling, addition and mixed addition of the multiplications.
#include "eca/eca_fp.h"

namespace {

typedef uint32_t Element[ECA_SLOT_WORDS];

void SetInfinity(const FieldParams* f, EcaPoint* R)
{
    f->ops.SetToZero(f, R->x);
    f->ops.SetToZero(f, R->y);
}

void CopyProjective(const FieldParams* f, const EcaProjective* P, EcaProjective* R)
{
    f->ops.Copy(f, P->X, R->X);
    f->ops.Copy(f, P->Y, R->Y);
    f->ops.Copy(f, P->Z, R->Z);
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

// 3 (X^2 - Z^4) written as 3 (X - Z^2)(X + Z^2) saves a multiplication when
// a = -3. The steps keep what they still need, so R may be P.
void eca_fppm3DoubleJacobian(const EcaParams* curve, const EcaProjective* P, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (IsZeroCopy(f, P->Z)) {
        op.Copy(f, P->Z, R->Z);
        return;
    }
    Element t1, t2, M, S;
    op.Sqr(f, P->Z, t2);
    op.Add(f, P->X, t2, t1);
    op.Sub(f, P->X, t2, t2);
    op.Mul(f, t2, t1, t2);
    op.Add(f, t2, t2, t1);
    op.Add(f, t1, t2, M);
    // Z3 = 2 Y1 Z1.
    op.Mul(f, P->Y, P->Z, t1);
    op.Add(f, t1, t1, R->Z);
    // S = 4 X1 Y1^2, with Y1^2 kept in R's Y.
    op.Sqr(f, P->Y, R->Y);
    op.Mul(f, P->X, R->Y, S);
    op.Add(f, S, S, S);
    op.Add(f, S, S, S);
    // X3 = M^2 - 2S.
    op.Sqr(f, M, R->X);
    op.Sub(f, R->X, S, R->X);
    op.Sub(f, R->X, S, R->X);
    // Y3 = M (S - X3) - 8 Y1^4.
    op.Sqr(f, R->Y, t1);
    op.Add(f, t1, t1, t1);
    op.Add(f, t1, t1, t1);
    op.Add(f, t1, t1, t1);
    op.Sub(f, S, R->X, t2);
    op.Mul(f, M, t2, t2);
    op.Sub(f, t2, t1, R->Y);
}

namespace {

// The common tail of both additions: with U1, S1, H, r and Z3 known,
// X3 = r^2 - H^3 - 2 U1 H^2 and Y3 = r (U1 H^2 - X3) - S1 H^3.
void FinishAddition(const FieldParams* f, const uint32_t* U1, const uint32_t* S1,
                    const uint32_t* H, const uint32_t* r, EcaProjective* R)
{
    const FieldOps& op = f->ops;
    Element H2, H3, V, t;
    op.Sqr(f, H, H2);
    op.Mul(f, H2, H, H3);
    op.Mul(f, U1, H2, V);
    op.Sqr(f, r, t);
    op.Sub(f, t, H3, t);
    op.Sub(f, t, V, t);
    op.Sub(f, t, V, R->X);
    op.Sub(f, V, R->X, t);
    op.Mul(f, r, t, t);
    op.Mul(f, S1, H3, H3);
    op.Sub(f, t, H3, R->Y);
}

}  // namespace

void eca_fpAddJacobian(const EcaParams* curve, const EcaProjective* P, const EcaProjective* Q,
                       EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (IsZeroCopy(f, P->Z)) {
        CopyProjective(f, Q, R);
        return;
    }
    if (IsZeroCopy(f, Q->Z)) {
        CopyProjective(f, P, R);
        return;
    }
    Element Z1s, Z2s, U1, U2, S1, S2, H, r;
    op.Sqr(f, Q->Z, Z2s);
    op.Mul(f, P->X, Z2s, U1);
    op.Mul(f, Z2s, Q->Z, Z2s);
    op.Mul(f, P->Y, Z2s, S1);
    op.Sqr(f, P->Z, Z1s);
    op.Mul(f, Q->X, Z1s, U2);
    op.Mul(f, Z1s, P->Z, Z1s);
    op.Mul(f, Q->Y, Z1s, S2);
    op.Sub(f, U2, U1, H);
    op.Sub(f, S2, S1, r);
    if (IsZeroCopy(f, H)) {
        if (IsZeroCopy(f, r))
            curve->doubleJacobian(curve, P, R);
        else
            op.SetToZero(f, R->Z);
        return;
    }
    Element Z3;
    op.Mul(f, P->Z, Q->Z, Z3);
    op.Mul(f, Z3, H, Z3);
    FinishAddition(f, U1, S1, H, r, R);
    op.Copy(f, Z3, R->Z);
}

void eca_fpAddJacobianSpecial(const EcaParams* curve, const EcaProjective* A,
                              const EcaProjective* Q, EcaProjective* R)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (IsZeroCopy(f, Q->Z)) {
        CopyProjective(f, A, R);
        return;
    }
    Element Z2s, U1, S1, H, r;
    op.Sqr(f, Q->Z, Z2s);
    op.Mul(f, A->X, Z2s, U1);
    op.Mul(f, Z2s, Q->Z, Z2s);
    op.Mul(f, A->Y, Z2s, S1);
    op.Sub(f, Q->Y, S1, r);
    op.Sub(f, Q->X, U1, H);
    if (IsZeroCopy(f, H)) {
        if (IsZeroCopy(f, r))
            curve->doubleJacobian(curve, A, R);
        else
            op.SetToZero(f, R->Z);
        return;
    }
    Element Z3;
    op.Mul(f, Q->Z, H, Z3);
    FinishAddition(f, U1, S1, H, r, R);
    op.Copy(f, Z3, R->Z);
}
