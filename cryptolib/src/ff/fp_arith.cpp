// Prime-field addition, subtraction, negation, scaling, multiplication and
// squaring. Each leaves the reduction to its field's table entries, so the
// same code serves the fast fields and the generic ones. Constant-time for
// the library's six prime fields.
#include "ff/fp.h"
#include "z/z.h"

// The carry or borrow is folded back under its mask, never by a branch.
void fp_AddGen(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    ifp_SettleCarry(field, r, z_add(field->words, a, field->words, b, r));
}

void fp_SubGen(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    ifp_SettleBorrow(field, r, z_subtract(field->words, a, field->words, b, r));
}

void fp_NegGen(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    static const uint32_t kZero[FF_MAX_WORDS] = {0};
    field->ops.Sub(field, kZero, a, r);
}

void fp_Neg8(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    fp_NegGen(field, a, r);
}

void fp_Neg12(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    fp_NegGen(field, a, r);
}

void ifp_SclGen(const uint32_t* a, uint32_t k, uint32_t* out, uint32_t count)
{
    for (uint32_t i = 0; i <= count; i++)
        out[i] = 0;
    z_scaleAccum(count, a, k, out);
}

void fp_SclGen(const FieldParams* field, const uint32_t* a, uint32_t k, uint32_t* r)
{
    uint32_t t[FF_MAX_WORDS + 1];
    ifp_SclGen(a, k, t, field->words);
    field->ops.WordRed(field, t);
    for (uint32_t i = 0; i < field->words; i++)
        r[i] = t[i];
}

void fp_MulGen(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t product[2 * FF_MAX_WORDS];
    iwx_z_multselect(field->words)(field->words, a, b, 2 * field->words, product);
    field->ops.SizeRed(field, product, r);
}

void fp_SqrGen(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    uint32_t product[2 * FF_MAX_WORDS];
    iwx_z_sqrselect(field->words)(field->words, a, 2 * field->words, product);
    field->ops.SizeRed(field, product, r);
}
