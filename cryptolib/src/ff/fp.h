// Prime fields: P-256 and P-384 with their fast reductions, and the four
// group-order fields with generic ones. Elements may hold any value below
// 2^(32 * words) until FinalRed.
#ifndef CORVANE_CRYPTOLIB_FF_FP_H
#define CORVANE_CRYPTOLIB_FF_FP_H

#include "ff/ff.h"

// Arithmetic shared by every prime field; each reaches its field's
// reductions through the table.
void fp_AddGen(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_SubGen(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Neg8(const FieldParams* field, const uint32_t* a, uint32_t* r);
void fp_Neg12(const FieldParams* field, const uint32_t* a, uint32_t* r);
void fp_NegGen(const FieldParams* field, const uint32_t* a, uint32_t* r);
// out (count + 1 words) = a (count words) * k.
void ifp_SclGen(const uint32_t* a, uint32_t k, uint32_t* out, uint32_t count);
void fp_SclGen(const FieldParams* field, const uint32_t* a, uint32_t k, uint32_t* r);
void fp_MulGen(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_SqrGen(const FieldParams* field, const uint32_t* a, uint32_t* r);

void fp_CarryRed256a(const FieldParams* field, uint32_t* a);
void fp_BorrowRed256a(const FieldParams* field, uint32_t* a);
void fp_WordRed256a(const FieldParams* field, uint32_t* a);
void fp_SizeRed256a(const FieldParams* field, uint32_t* a, uint32_t* r);
void fp_FinalRed256a(const FieldParams* field, uint32_t* a);

void fp_CarryRed384a(const FieldParams* field, uint32_t* a);
void fp_BorrowRed384a(const FieldParams* field, uint32_t* a);
void fp_WordRed384a(const FieldParams* field, uint32_t* a);
void fp_SizeRed384a(const FieldParams* field, uint32_t* a, uint32_t* r);
void fp_FinalRed384a(const FieldParams* field, uint32_t* a);

// Constant-time for the library's own moduli: a carry (or borrow) of 0 or 1
// out of the top word folded back under its mask; a value below
// 2^(32 words) < 2p made canonical by a masked subtraction.
void ifp_SettleCarry(const FieldParams* field, uint32_t* a, uint32_t carry);
void ifp_SettleBorrow(const FieldParams* field, uint32_t* a, uint32_t borrow);
void ifp_FinalRedOnce(const FieldParams* field, uint32_t* a);

// The order fields: constant-time (Montgomery reductions, masked
// subtractions) for the library's four orders; bit-by-bit long division for
// any other modulus.
void fp_CarryRedGen(const FieldParams* field, uint32_t* a);
void fp_BorrowRedGen(const FieldParams* field, uint32_t* a);
void fp_WordRedGen(const FieldParams* field, uint32_t* a);
void fp_SizeRedGen(const FieldParams* field, uint32_t* a, uint32_t* r);
void fp_FinalRedGen(const FieldParams* field, uint32_t* a);

// A prime p with 2^(32 * words) - p = sum of sign * 2^(32 * offset): a carry
// out of the top word folds back as a few word additions.
struct FpSparseTerm {
    uint8_t offset;
    int8_t sign;
};
struct FpSparseModulus {
    uint32_t words;
    uint32_t count;
    FpSparseTerm term[4];
};
// a (words words) + pending * 2^(32 * words), brought back into words words.
void ifp_SparseSettle(const FpSparseModulus* m, uint32_t* a, int64_t pending);
// 2 * words words in a to a congruent value in r.
void ifp_SparseSizeRed(const FpSparseModulus* m, const uint32_t* a, uint32_t* r);

// x^-1 mod 2^k for odd x, 0 <= k <= 32.
uint32_t inv2m(uint32_t x, uint32_t k);
// x (words + 1 words, top word 0, x not 0 mod p) becomes x^-1 * 2^k mod p,
// canonical; returns k.
uint32_t ifp_invcore(const FieldParams* field, uint32_t* x);
// r = a^-1 mod p; 0xFB01 for a value of 0 mod p (r not written).
CryptoStatus fp_InvGen(const FieldParams* field, const uint32_t* a, uint32_t* r);
CryptoStatus fp_invSpecific(const FieldParams* field, const uint32_t* a, uint32_t* r);
// r = a^-1 mod p (0 for a value of 0 mod p, with no status): a fixed
// exponentiation through the field's product and square, or on P-256 the
// constant-time gcd; constant-time in a. For secrets; the two above follow
// the value's bits.
void fp_InvConstTime(const FieldParams* field, const uint32_t* a, uint32_t* r);

// r = a^((p+1)/4); 0 when r^2 = a, else 0xFC01 (r then holds a root of -a).
CryptoStatus fp_SqrRoot256a(const FieldParams* field, const uint32_t* a, uint32_t* r,
                            const CryptoYieldContext* yield);
CryptoStatus fp_SqrRoot384a(const FieldParams* field, const uint32_t* a, uint32_t* r,
                            const CryptoYieldContext* yield);

#endif
