// The eight field records with their operation tables, and the create and
// destroy functions that hand out allocated copies of them.
#include "common/husw_mem.h"
#include "ff/f2m.h"
#include "ff/fp.h"
#include "ff/fp256.h"

// Builds constant field records, each joining a modulus and its size to a positional table of
// routines, and makes heap copies of them. The macros paste word counts, bit sizes or degrees into
// routine names, so their arguments select code as well as data. Arithmetic is reached through the
// table, and shared routines call back into it: fp_MulGen forms a double-width product, then hands
// it to the record's own SizeRed. The create functions go through CreateFrom, which marks its copy
// as allocated; ff_paramsDestroy reads that mark to decide whether to free.
#define FF_BINARY_FIELD(name, words, bits, poly, deg)                                         \
    const FieldParams name = {                                                                \
        FF_TAG_BINARY, words, bits, poly, 0,                                                  \
        {ff_ConvertToOS, f2m_NoCarry, f2m_NoCarry, f2m_WordRed##deg##a, f2m_SizeRed##deg##a,  \
         f2m_FinalRed##deg##a, f2m_SolveQuadGen, f2m_InvertGen, f2m_Add##words,               \
         f2m_Add##words, f2m_Scl, f2m_Mul##words, f2m_Neg, f2m_Sqr##deg##a, ff_IsZero##words, \
         ff_IsUnity##words, ff_SetToZero##words, ff_SetToUnity##words, ff_IsEqual##words,     \
         ff_Copy##words, f2m_Trace##deg##a},                                                  \
        0,                                                                                    \
    }

// 163 bits need 6 words: five hold only 160, and six leave 29 spare bits at the top.
FF_BINARY_FIELD(ff_f2m163aField, 6, 163, ff_f2m163Poly, 163);
FF_BINARY_FIELD(ff_f2m283aField, 9, 283, ff_f2m283Poly, 283);

// The shared Add, Sub, Scl, Mul and Sqr find their reductions in this same table, so the pasted
// entries must all belong to the given prime.
#define FF_NIST_PRIME_FIELD(name, words, bits, prime)                                         \
    const FieldParams name = {                                                                \
        FF_TAG_PRIME, words, bits, prime, 0,                                                  \
        {ff_ConvertToOS, fp_CarryRed##bits##a, fp_BorrowRed##bits##a, fp_WordRed##bits##a,    \
         fp_SizeRed##bits##a, fp_FinalRed##bits##a, fp_SqrRoot##bits##a, fp_invSpecific,      \
         fp_AddGen, fp_SubGen, fp_SclGen, fp_MulGen, fp_Neg##words, fp_SqrGen,                \
         ff_IsZero##words, ff_IsUnity##words, ff_SetToZero##words, ff_SetToUnity##words,      \
         ff_IsEqual##words, ff_Copy##words, ff_NoTrace},                                      \
        0,                                                                                    \
    }

FF_NIST_PRIME_FIELD(ff_fp384aField, 12, 384, ff_p384);

// P-256 has its arithmetic written out.
const FieldParams ff_fp256aField = {
    FF_TAG_PRIME, 8, 256, ff_p256, 0,
    {ff_ConvertToOS, fp_CarryRed256a, fp_BorrowRed256a, fp_WordRed256a, fp_SizeRed256a,
     fp_FinalRed256a, fp_SqrRoot256a, fp_invSpecific, fp_Add256a, fp_Sub256a, fp_SclGen,
     fp_Mul256a, fp_Neg8, fp_Sqr256a, ff_IsZero8, ff_IsUnity8, ff_SetToZero8, ff_SetToUnity8,
     ff_IsEqual8, ff_Copy8, ff_NoTrace},
    0,
};

// The order fields take the generic routines; they have no square root.
#define FF_ORDER_FIELD(name, words, bits, order)                                              \
    const FieldParams name = {                                                                \
        FF_TAG_PRIME, words, bits, order, 0,                                                  \
        {ff_ConvertToOS, fp_CarryRedGen, fp_BorrowRedGen, fp_WordRedGen, fp_SizeRedGen,       \
         fp_FinalRedGen, ff_NoSqrRoot, fp_InvGen, fp_AddGen, fp_SubGen, fp_SclGen, fp_MulGen, \
         fp_NegGen, fp_SqrGen, ff_IsZero##words, ff_IsUnity##words, ff_SetToZero##words,      \
         ff_SetToUnity##words, ff_IsEqual##words, ff_Copy##words, ff_NoTrace},                \
        0,                                                                                    \
    }

FF_ORDER_FIELD(ff_fp163k1OrderField, 6, 163, ff_sect163k1Order);
// Eight words alone do not identify P-256: fp_InvConstTime also compares the modulus, so this
// order takes the exponentiation instead of the gcd.
FF_ORDER_FIELD(ff_fp256r1OrderField, 8, 256, ff_secp256r1Order);
// The order has 281 bits, not the field's 283, but still needs nine words, since eight hold only
// 256.
FF_ORDER_FIELD(ff_fp283k1OrderField, 9, 281, ff_sect283k1Order);
FF_ORDER_FIELD(ff_fp384r1OrderField, 12, 384, ff_secp384r1Order);

// Writes *handle only on success, so a failure leaves the caller's pointer as it was. An earlier
// copy held there is overwritten, not released. The copy is shallow: its modulus pointer still
// refers to the static words.
static CryptoStatus CreateFrom(const FieldParams& model, FieldParams** handle,
                               CryptoGlobalContext* ctx)
{
    if (handle == nullptr)
        return WRX57_E_NULL_POINTER;
    FieldParams* field = static_cast<FieldParams*>(husw_malloc(sizeof(FieldParams), ctx));
    if (field == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    *field = model;
    // Must follow the assignment, which brings in the model's 0; with that 0 left,
    // ff_paramsDestroy would never free the copy.
    field->allocated = 1;
    *handle = field;
    return WRX57_OK;
}

CryptoStatus ff_f2m163aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_f2m163aField, handle, ctx);
}

CryptoStatus ff_f2m283aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_f2m283aField, handle, ctx);
}

// This copy's Add, Sub, Mul and Sqr ignore their field argument, so changing its modulus would not
// affect them.
CryptoStatus ff_fp256aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_fp256aField, handle, ctx);
}

CryptoStatus ff_fp384aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_fp384aField, handle, ctx);
}

CryptoStatus ff_fp163k1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_fp163k1OrderField, handle, ctx);
}

CryptoStatus ff_fp256r1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_fp256r1OrderField, handle, ctx);
}

CryptoStatus ff_fp283k1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_fp283k1OrderField, handle, ctx);
}

CryptoStatus ff_fp384r1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx)
{
    return CreateFrom(ff_fp384r1OrderField, handle, ctx);
}

// A null or already cleared handle counts as success, so a repeated call through the same handle
// does nothing. Other pointers to the freed copy are left dangling.
CryptoStatus ff_paramsDestroy(FieldParams** handle, CryptoGlobalContext* ctx)
{
    if (handle == nullptr || *handle == nullptr)
        return WRX57_OK;
    FieldParams* field = *handle;
    // A record with the mark at 0, as in the static models, is neither wiped nor freed; only the
    // handle is cleared.
    if (field->allocated) {
        // The wipe has to come before the release, while the memory still belongs to this record.
        husw_memset(field, 0, sizeof(FieldParams), ctx);
        husw_free(field, ctx);
    }
    *handle = nullptr;
    return WRX57_OK;
}
