// Reduction modulo P-256 = 2^256 - 2^224 + 2^192 + 2^96 - 1, where
// 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p).
#include "ff/fp.h"
#include "ff/fp256.h"

static const FpSparseModulus kP256 = {8, 4, {{0, +1}, {3, -1}, {6, -1}, {7, +1}}};

void fp_CarryRed256a(const FieldParams*, uint32_t* a)
{
    ifp_SparseSettle(&kP256, a, 1);
}

void fp_BorrowRed256a(const FieldParams*, uint32_t* a)
{
    ifp_SparseSettle(&kP256, a, -1);
}

void fp_WordRed256a(const FieldParams*, uint32_t* a)
{
    ifp_SparseSettle(&kP256, a, a[8]);
}

void fp_SizeRed256a(const FieldParams*, uint32_t* a, uint32_t* r)
{
    fp256_Reduce(a, r);
}

// The value is below 2^256 < 2p, so one subtraction makes it canonical;
// it is always computed and kept by a mask, never chosen by a comparison.
void fp_FinalRed256a(const FieldParams* field, uint32_t* a)
{
    ifp_FinalRedOnce(field, a);
}
