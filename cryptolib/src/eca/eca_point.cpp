// Point objects, coordinate access, and the small helpers every part of the
// curve arithmetic shares.
#include "common/ct.h"
#include "common/husw_mem.h"
#include "eca/eca.h"
#include "z/z.h"

void eca_yield(const EcaParams* curve)
{
    z_yield(curve->yield);
}

void* eca_alloc(size_t bytes, CryptoGlobalContext* ctx)
{
    void* p = husw_malloc(bytes, ctx);
    if (p != nullptr)
        husw_memset(p, 0, bytes, ctx);
    return p;
}

void eca_free(void* p, size_t bytes, CryptoGlobalContext* ctx)
{
    if (p == nullptr)
        return;
    husw_memset(p, 0, bytes, ctx);
    husw_free(p, ctx);
}

CryptoStatus husw_EcaPointCreate(const EcaParams* curve, EcaPoint** handle,
                                 CryptoGlobalContext* ctx)
{
    if (curve == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (handle == nullptr)
        return WRX57_E_POINT_OBJECT;
    EcaPoint* point = static_cast<EcaPoint*>(eca_alloc(sizeof(EcaPoint), ctx));
    if (point == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    point->multiply = curve->mult;
    *handle = point;
    return WRX57_OK;
}

void eca_pointDropTable(const EcaParams* curve, EcaPoint* point, CryptoGlobalContext* ctx)
{
    if (point->table != nullptr && point->tableOwned != 0) {
        uint32_t size = 0;
        if (curve->combTableSize != nullptr)
            curve->combTableSize(curve, point->table[0], &size);
        eca_free(const_cast<uint32_t*>(point->table), size, ctx);
    }
    point->table = nullptr;
    point->tableOwned = 0;
    point->multiply = curve->mult;
}

void eca_selectProjective(uint32_t ctl, uint32_t words, const EcaProjective* from,
                          EcaProjective* to)
{
    ct_cond_copy_words(ctl, to->X, from->X, words);
    ct_cond_copy_words(ctl, to->Y, from->Y, words);
    ct_cond_copy_words(ctl, to->Z, from->Z, words);
}

CryptoStatus husw_EcaPointDestroy(const EcaParams* curve, EcaPoint** handle,
                                  CryptoGlobalContext* ctx)
{
    if (curve == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (handle == nullptr || *handle == nullptr)
        return WRX57_E_POINT_OBJECT;
    eca_pointDropTable(curve, *handle, ctx);
    eca_free(*handle, sizeof(EcaPoint), ctx);
    *handle = nullptr;
    return WRX57_OK;
}

CryptoStatus eca_pointSet(const FieldParams* field, const uint32_t* x, const uint32_t* y,
                          EcaPoint* point, CryptoGlobalContext*)
{
    field->ops.Copy(field, x, point->x);
    field->ops.Copy(field, y, point->y);
    return WRX57_OK;
}

void husw_EcaPointSet(const EcaParams* curve, EcaPoint* point, const uint32_t* x,
                      const uint32_t* y)
{
    const FieldParams* f = curve->field;
    if (x != nullptr)
        f->ops.Copy(f, x, point->x);
    if (y != nullptr)
        f->ops.Copy(f, y, point->y);
}

void husw_EcaPointGet(const EcaParams* curve, const EcaPoint* point, uint32_t* x, uint32_t* y)
{
    const FieldParams* f = curve->field;
    if (x != nullptr)
        f->ops.Copy(f, point->x, x);
    if (y != nullptr)
        f->ops.Copy(f, point->y, y);
}

void husw_EcaParamsGet(const EcaParams* curve, uint32_t* kind, uint32_t* a, uint32_t* b, void*,
                       FieldParams** field, FieldParams** order)
{
    const FieldParams* f = curve->field;
    if (kind != nullptr) {
        if (f->tag == FF_TAG_PRIME)
            *kind = 3;
        else if (f->tag == FF_TAG_BINARY)
            *kind = 2;
        else
            *kind = f->tag;
    }
    if (a != nullptr)
        f->ops.Copy(f, curve->a, a);
    if (b != nullptr)
        f->ops.Copy(f, curve->b, b);
    if (field != nullptr)
        *field = curve->field;
    if (order != nullptr)
        *order = curve->order;
}

int husw_EcaIsInfinity(const EcaParams* curve, const EcaPoint* point)
{
    return curve->isInfinity(curve, point);
}

void cmn_randElement(uint32_t count, uint32_t* out, uint32_t* state)
{
    uint32_t s = *state;
    if (s == 0)
        s = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; i++) {
        s = (s & 0x80000000u) ? (s << 1) ^ 0xC5u : s << 1;
        out[i] = s;
    }
    *state = s;
}
