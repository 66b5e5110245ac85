// Affine arithmetic on the Koblitz curves.
#include "eca/eca_f2m.h"

#include "eca/eca_fp.h"

namespace {

// Copies x and y of P into R (R may be P).
void CopyCoordinates(const FieldParams* f, const EcaPoint* P, EcaPoint* R)
{
    f->ops.Copy(f, P->x, R->x);
    f->ops.Copy(f, P->y, R->y);
}

void SetInfinity(const FieldParams* f, EcaPoint* R)
{
    f->ops.SetToZero(f, R->x);
    f->ops.SetToZero(f, R->y);
}

}  // namespace

void eca_f2mkobSetMethods(EcaParams* curve)
{
    curve->add = eca_f2mAdd;
    curve->linMultX = eca_linMultX;
    curve->negate = eca_f2mNegate;
    curve->isInfinity = eca_f2mIsPointAtInfinity;
    curve->combTableSize = eca_f2mkobCombTableSize;
    curve->combTableCreate = eca_f2mkobCombTableCreate;
    curve->combTableDestroy = eca_combTableDestroy;
    curve->mult = eca_f2mkobprojMult;
    curve->combMult = eca_f2mkobprojCombMult;
}

int eca_f2mIsPointAtInfinity(const EcaParams* curve, const EcaPoint* P)
{
    const FieldParams* f = curve->field;
    uint32_t x[ECA_SLOT_WORDS];
    f->ops.Copy(f, P->x, x);
    return f->ops.IsZero(f, x);
}

void eca_f2mNegate(const EcaParams* curve, const EcaPoint* P, EcaPoint* R)
{
    const FieldParams* f = curve->field;
    uint32_t y[ECA_SLOT_WORDS];
    f->ops.Add(f, P->x, P->y, y);
    f->ops.Copy(f, P->x, R->x);
    f->ops.Copy(f, y, R->y);
}

CryptoStatus eca_f2mDouble(const EcaParams* curve, const EcaPoint* P, EcaPoint* R,
                           CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    eca_pointDropTable(curve, R, ctx);
    uint32_t x[ECA_SLOT_WORDS], lambda[ECA_SLOT_WORDS], t[ECA_SLOT_WORDS];
    op.Copy(f, P->x, x);
    if (op.IsZero(f, x)) {
        SetInfinity(f, R);
        return WRX57_OK;
    }
    // lambda = x + y / x; x3 = lambda^2 + lambda + a; y3 = x^2 + lambda x3 + x3.
    CryptoStatus status = op.Inv(f, x, t);
    if (status != WRX57_OK)
        return status;
    op.Mul(f, t, P->y, lambda);
    op.Add(f, lambda, x, lambda);
    uint32_t x3[ECA_SLOT_WORDS], y3[ECA_SLOT_WORDS];
    op.Sqr(f, lambda, x3);
    op.Add(f, x3, lambda, x3);
    op.Add(f, x3, curve->a, x3);
    op.Mul(f, lambda, x3, y3);
    op.Add(f, y3, x3, y3);
    op.Sqr(f, x, t);
    op.Add(f, y3, t, y3);
    op.FinalRed(f, x3);
    op.FinalRed(f, y3);
    op.Copy(f, x3, R->x);
    op.Copy(f, y3, R->y);
    return WRX57_OK;
}

CryptoStatus eca_f2mAdd(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, EcaPoint* R,
                        CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (eca_f2mIsPointAtInfinity(curve, P)) {
        eca_pointDropTable(curve, R, ctx);
        CopyCoordinates(f, Q, R);
        return WRX57_OK;
    }
    if (eca_f2mIsPointAtInfinity(curve, Q)) {
        eca_pointDropTable(curve, R, ctx);
        CopyCoordinates(f, P, R);
        return WRX57_OK;
    }
    if (op.IsEqual(f, P->x, Q->x)) {
        if (op.IsEqual(f, P->y, Q->y))
            return eca_f2mDouble(curve, P, R, ctx);
        eca_pointDropTable(curve, R, ctx);
        SetInfinity(f, R);
        return WRX57_OK;
    }
    // lambda = (y1 + y2) / (x1 + x2); x3 = lambda^2 + lambda + x1 + x2 + a;
    // y3 = lambda (x1 + x3) + x3 + y1.
    uint32_t sx[ECA_SLOT_WORDS], lambda[ECA_SLOT_WORDS], t[ECA_SLOT_WORDS];
    op.Add(f, P->x, Q->x, sx);
    CryptoStatus status = op.Inv(f, sx, t);
    if (status != WRX57_OK)
        return status;
    op.Add(f, P->y, Q->y, lambda);
    op.Mul(f, lambda, t, lambda);
    uint32_t x3[ECA_SLOT_WORDS], y3[ECA_SLOT_WORDS];
    op.Sqr(f, lambda, x3);
    op.Add(f, x3, lambda, x3);
    op.Add(f, x3, sx, x3);
    op.Add(f, x3, curve->a, x3);
    op.Add(f, P->x, x3, t);
    op.Mul(f, lambda, t, y3);
    op.Add(f, y3, x3, y3);
    op.Add(f, y3, P->y, y3);
    op.FinalRed(f, x3);
    op.FinalRed(f, y3);
    eca_pointDropTable(curve, R, ctx);
    op.Copy(f, x3, R->x);
    op.Copy(f, y3, R->y);
    return WRX57_OK;
}
