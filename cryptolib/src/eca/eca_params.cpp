// Curve records: the two family creators, the four named curves and their
// destruction.
#include "common/husw_mem.h"
#include "eca/eca.h"
#include "eca/eca_f2m.h"
#include "eca/eca_fp.h"

namespace {

struct CurveData {
    const uint32_t* a;
    const uint32_t* b;
    const uint32_t* G;
    const uint32_t* cofactor;
    const uint32_t* table;
    uint32_t oidLength;
    const uint8_t* oid;
};

void CopyElement(const FieldParams* field, const uint32_t* from, uint32_t* to)
{
    for (uint32_t i = 0; i < field->words; i++)
        to[i] = from[i];
}

// The part both families share: the record, its constants and G.
CryptoStatus CreateRecord(FieldParams* field, FieldParams* order, const CurveData& data,
                          EcaParams** handle, CryptoGlobalContext* ctx)
{
    EcaParams* curve = static_cast<EcaParams*>(eca_alloc(sizeof(EcaParams), ctx));
    if (curve == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    curve->tag = ECA_PARAMS_TAG;
    curve->oidLength = data.oidLength;
    curve->oid = data.oid;
    curve->field = field;
    curve->order = order;
    CopyElement(field, data.a, curve->a);
    CopyElement(field, data.b, curve->b);
    CopyElement(field, data.cofactor, curve->cofactor);
    *handle = curve;
    return WRX57_OK;
}

// G after the method slots are filled: it takes the comb multiply.
CryptoStatus CreateBasePoint(EcaParams* curve, const CurveData& data, CryptoGlobalContext* ctx)
{
    EcaPoint* G = nullptr;
    CryptoStatus status = husw_EcaPointCreate(curve, &G, ctx);
    if (status != WRX57_OK)
        return status;
    eca_pointSet(curve->field, data.G, data.G + curve->field->words, G, ctx);
    G->tableOwned = 0;
    G->table = data.table;
    if (data.table != nullptr && curve->combMult != nullptr)
        G->multiply = curve->combMult;
    curve->G = G;
    return WRX57_OK;
}

void ReleaseRecord(EcaParams** handle, CryptoGlobalContext* ctx)
{
    EcaParams* curve = *handle;
    if (curve == nullptr)
        return;
    if (curve->G != nullptr)
        husw_EcaPointDestroy(curve, &curve->G, ctx);
    if (curve->koblitz != nullptr)
        eca_free(curve->koblitz, sizeof(EcaKoblitzConstants), ctx);
    eca_free(curve, sizeof(EcaParams), ctx);
    *handle = nullptr;
}

}  // namespace

CryptoStatus eca_fppm3CombParamsCreate(FieldParams* field, FieldParams* order, const uint32_t* a,
                                       const uint32_t* b, const uint32_t* G,
                                       const uint32_t* cofactor, const uint32_t* table,
                                       uint32_t oidLength, const uint8_t* oid,
                                       const uint8_t* seed, EcaParams** handle,
                                       CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *handle = nullptr;
    if (field == nullptr || field->tag != FF_TAG_PRIME)
        return WRX57_E_PARAMS_KIND;
    const CurveData data = {a, b, G, cofactor, table, oidLength, oid};
    EcaParams* curve = nullptr;
    CryptoStatus status = CreateRecord(field, order, data, &curve, ctx);
    if (status != WRX57_OK)
        return status;
    curve->seed = seed;
    curve->add = eca_fpAdd;
    curve->linMultX = eca_linMultX;
    curve->negate = eca_fpNegate;
    curve->isInfinity = eca_fpIsPointAtInfinity;
    curve->combTableSize = eca_combTableSize;
    curve->combTableCreate = eca_combTableCreate;
    curve->combTableDestroy = eca_combTableDestroy;
    curve->mult = eca_fpMult;
    curve->combMult = eca_fpCombMult;
    curve->linMult = eca_fpLinMult;
    curve->combLinMult = eca_fpCombLinMult;
    curve->doubleJacobian = eca_fppm3DoubleJacobian;
    status = CreateBasePoint(curve, data, ctx);
    if (status != WRX57_OK) {
        ReleaseRecord(&curve, ctx);
        return status;
    }
    *handle = curve;
    return WRX57_OK;
}

CryptoStatus eca_f2mkobCombParamsCreate(FieldParams* field, FieldParams* order,
                                        const uint32_t* a, const uint32_t* b, const uint32_t* G,
                                        const uint32_t* cofactor, const uint32_t* table,
                                        uint32_t oidLength, const uint8_t* oid,
                                        const EcaKoblitzConstants* koblitz, EcaParams** handle,
                                        CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *handle = nullptr;
    if (field == nullptr || field->tag != FF_TAG_BINARY)
        return WRX57_E_PARAMS_KIND;
    const CurveData data = {a, b, G, cofactor, table, oidLength, oid};
    EcaParams* curve = nullptr;
    CryptoStatus status = CreateRecord(field, order, data, &curve, ctx);
    if (status != WRX57_OK)
        return status;
    curve->koblitz =
        static_cast<EcaKoblitzConstants*>(eca_alloc(sizeof(EcaKoblitzConstants), ctx));
    if (curve->koblitz == nullptr) {
        ReleaseRecord(&curve, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    *curve->koblitz = *koblitz;
    eca_f2mkobSetMethods(curve);
    status = CreateBasePoint(curve, data, ctx);
    if (status != WRX57_OK) {
        ReleaseRecord(&curve, ctx);
        return status;
    }
    *handle = curve;
    return WRX57_OK;
}

CryptoStatus eca_ParamsDestroy(EcaParams** handle, CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (*handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    if ((*handle)->tag != ECA_PARAMS_TAG)
        return WRX57_E_PARAMS_KIND;
    ReleaseRecord(handle, ctx);
    return WRX57_OK;
}

CryptoStatus wx_ECAParamsDestroy(EcaParams** handle, CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    if (*handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    FieldParams* field = (*handle)->field;
    FieldParams* order = (*handle)->order;
    CryptoStatus status = eca_ParamsDestroy(handle, ctx);
    const CryptoStatus fieldStatus = ff_paramsDestroy(&field, ctx);
    const CryptoStatus orderStatus = ff_paramsDestroy(&order, ctx);
    if (status == WRX57_OK)
        status = fieldStatus;
    if (status == WRX57_OK)
        status = orderStatus;
    return status;
}

// ---- The named curves -------------------------------------------------------------

namespace {

typedef CryptoStatus (*FieldCreateFn)(FieldParams** handle, CryptoGlobalContext* ctx);

struct NamedCurve {
    FieldCreateFn fieldCreate;
    FieldCreateFn orderCreate;
    CurveData data;
    const uint8_t* seed;                   // prime curves
    const EcaKoblitzConstants* koblitz;    // Koblitz curves
};

CryptoStatus CreateNamed(const NamedCurve& named, const CryptoYieldContext* yield,
                         EcaParams** handle, CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *handle = nullptr;
    FieldParams* field = nullptr;
    FieldParams* order = nullptr;
    CryptoStatus status = named.fieldCreate(&field, ctx);
    if (status == WRX57_OK)
        status = named.orderCreate(&order, ctx);
    EcaParams* curve = nullptr;
    if (status == WRX57_OK) {
        const CurveData& d = named.data;
        if (named.koblitz == nullptr)
            status = eca_fppm3CombParamsCreate(field, order, d.a, d.b, d.G, d.cofactor, d.table,
                                               d.oidLength, d.oid, named.seed, &curve, ctx);
        else
            status = eca_f2mkobCombParamsCreate(field, order, d.a, d.b, d.G, d.cofactor, d.table,
                                                d.oidLength, d.oid, named.koblitz, &curve, ctx);
    }
    if (status != WRX57_OK) {
        if (curve != nullptr)
            eca_ParamsDestroy(&curve, ctx);
        ff_paramsDestroy(&order, ctx);
        ff_paramsDestroy(&field, ctx);
        return status;
    }
    curve->combType = ECA_COMB_LARGE;
    curve->yield = yield;
    *handle = curve;
    return WRX57_OK;
}

const NamedCurve kSecp256r1 = {
    ff_fp256aParamsCreate,
    ff_fp256r1OrderParamsCreate,
    {SECP256R1_A, SECP256R1_B, SECP256R1_G, SECP256R1_CF, TABLE_secp256r1_2,
     sizeof(SECP256R1_OID), SECP256R1_OID},
    SECP256R1_SEED,
    nullptr,
};

const NamedCurve kSecp384r1 = {
    ff_fp384aParamsCreate,
    ff_fp384r1OrderParamsCreate,
    {SECP384R1_A, SECP384R1_B, SECP384R1_G, SECP384R1_CF, TABLE_secp384r1_2,
     sizeof(SECP384R1_OID), SECP384R1_OID},
    SECP384R1_SEED,
    nullptr,
};

const NamedCurve kSect163k1 = {
    ff_f2m163aParamsCreate,
    ff_fp163k1OrderParamsCreate,
    {SECT163K1_A, SECT163K1_B, SECT163K1_G, SECT163K1_CF, TABLE_sect163k1_2,
     sizeof(SECT163K1_OID), SECT163K1_OID},
    nullptr,
    &SECT163K1_KOBLITZ,
};

const NamedCurve kSect283k1 = {
    ff_f2m283aParamsCreate,
    ff_fp283k1OrderParamsCreate,
    {SECT283K1_A, SECT283K1_B, SECT283K1_G, SECT283K1_CF, TABLE_sect283k1_2,
     sizeof(SECT283K1_OID), SECT283K1_OID},
    nullptr,
    &SECT283K1_KOBLITZ,
};

}  // namespace

CryptoStatus wx_ECAsecp256r1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx)
{
    return CreateNamed(kSecp256r1, yield, handle, ctx);
}

CryptoStatus wx_ECAsecp384r1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx)
{
    return CreateNamed(kSecp384r1, yield, handle, ctx);
}

CryptoStatus wx_ECAsect163k1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx)
{
    return CreateNamed(kSect163k1, yield, handle, ctx);
}

CryptoStatus wx_ECAsect283k1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx)
{
    return CreateNamed(kSect283k1, yield, handle, ctx);
}
