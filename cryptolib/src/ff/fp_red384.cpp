// Reduction modulo P-384 = 2^384 - 2^128 - 2^96 + 2^32 - 1, where
// 2^384 = 2^128 + 2^96 - 2^32 + 1 (mod p).
#include "ff/fp.h"

static const FpSparseModulus kP384 = {12, 4, {{0, +1}, {1, -1}, {3, +1}, {4, +1}}};

void fp_CarryRed384a(const FieldParams*, uint32_t* a)
{
    ifp_SparseSettle(&kP384, a, 1);
}

void fp_BorrowRed384a(const FieldParams*, uint32_t* a)
{
    ifp_SparseSettle(&kP384, a, -1);
}

void fp_WordRed384a(const FieldParams*, uint32_t* a)
{
    ifp_SparseSettle(&kP384, a, a[12]);
}

void fp_SizeRed384a(const FieldParams*, uint32_t* a, uint32_t* r)
{
    ifp_SparseSizeRed(&kP384, a, r);
}

// The value is below 2^384 < 2p, so one subtraction makes it canonical;
// it is always computed and kept by a mask, never chosen by a comparison.
void fp_FinalRed384a(const FieldParams* field, uint32_t* a)
{
    ifp_FinalRedOnce(field, a);
}
