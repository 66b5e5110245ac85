// Prime curves y^2 = x^3 + ax + b with a = -3: affine, Jacobian and mixed
// formulas, NAF recoding, general multiplication and the linear
// combination; and the Lim-Lee comb of points that carry a table.
#ifndef CORVANE_CRYPTOLIB_ECA_ECA_FP_H
#define CORVANE_CRYPTOLIB_ECA_ECA_FP_H

#include "eca/eca.h"

// Affine operations; R may be P or Q. Each forgets R's comb table.
CryptoStatus eca_fpAdd(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, EcaPoint* R,
                       CryptoGlobalContext* ctx);
CryptoStatus eca_fpDouble(const EcaParams* curve, const EcaPoint* P, EcaPoint* R,
                          CryptoGlobalContext* ctx);
void eca_fpNegate(const EcaParams* curve, const EcaPoint* P, EcaPoint* R);
int eca_fpIsPointAtInfinity(const EcaParams* curve, const EcaPoint* P);

// Jacobian work form (Z = 0 is infinity). R may be P (doubling) or Q
// (additions).
void eca_fppm3DoubleJacobian(const EcaParams* curve, const EcaProjective* P, EcaProjective* R);
void eca_fpAddJacobian(const EcaParams* curve, const EcaProjective* P, const EcaProjective* Q,
                       EcaProjective* R);
// A lifted affine point (Z = 1) plus a Jacobian point.
void eca_fpAddJacobianSpecial(const EcaParams* curve, const EcaProjective* A,
                              const EcaProjective* Q, EcaProjective* R);

// Constant-time forms for secret accumulators. The mixed addition runs the
// whole formula and settles Q at infinity by a masked copy of A; it returns
// 1 (without acting on it) when A = Q, the case the formula gets wrong. The
// affine conversion inverts Z by a fixed exponentiation: Z = 0 gives
// (0, 0). IsZero answers 1 or 0 by masks.
uint32_t eca_fpAddJacobianSpecialMasked(const EcaParams* curve, const EcaProjective* A,
                                        const EcaProjective* Q, EcaProjective* R);
void eca_fpToAffineMasked(const EcaParams* curve, const EcaProjective* P, uint32_t* x,
                          uint32_t* y);
uint32_t eca_fpIsZeroMasked(const EcaParams* curve, const uint32_t* a);
// The end of a multiplication by a secret scalar: R (its table dropped) =
// the accumulator in affine form, (0, 0) at infinity, with only whether it
// is infinity made public, as the status.
CryptoStatus eca_fpFinishMasked(const EcaParams* curve, const EcaProjective* acc, EcaPoint* R,
                                CryptoGlobalContext* ctx);
// x and y (y may be null) of P + Q for two affine points of secret value,
// either of them (0, 0), without a branch: (0, 0) for infinity.
void eca_fpAddMasked(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, uint32_t* x,
                     uint32_t* y);

// NAF of a scalar of `words` words into a cleared array of 2 * words + 1
// words: 2 bits a digit, 00 = 0, 01 = +1, 11 = -1.
void eca_fpwxword2nafnum(uint32_t words, const uint32_t* k, uint32_t* naf,
                         CryptoGlobalContext* ctx);
uint32_t fpNthBit(const uint32_t* k, uint32_t words, uint32_t n);

// R = kP. Constant-time in k: the scalar brought to a fixed length, a
// regular signed window of 4 bits (no zero digit), masked table reads,
// masked additions and a fixed-exponentiation inversion. P is public.
CryptoStatus eca_fpMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P, EcaPoint* R,
                        CryptoGlobalContext* ctx);
// Only R's x is written.
CryptoStatus eca_fpLinMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                           const uint32_t* l, const EcaPoint* Q, EcaPoint* R,
                           CryptoGlobalContext* ctx);

// ---- Comb tables -----------------------------------------------------------------

// Size in bytes of a table of the type (0 for an unknown type).
CryptoStatus eca_combTableSize(const EcaParams* curve, uint32_t type, uint32_t* size);
// Fills the table the point owns; a point without one is left alone.
CryptoStatus eca_combTableCreate(const EcaParams* curve, uint32_t type, EcaPoint* P,
                                 CryptoGlobalContext* ctx);
// Releases an owned table and clears the point's table pointer and flag.
CryptoStatus eca_combTableDestroy(const EcaParams* curve, EcaPoint* P, CryptoGlobalContext* ctx);
CryptoStatus eca_combwxword2ExponentArray(const EcaParams* curve, const uint32_t* k,
                                          uint32_t teeth, EcaExponentArray* out,
                                          CryptoGlobalContext* ctx);
// The lifted entry (X, Y; Z untouched) for column value c of sub-table s of
// a table with `per` entries a sub-table, read by a masked scan of the whole
// sub-table; c = 0 reads (0, 0). Constant-time in c.
void eca_combReadEntryMasked(const EcaParams* curve, const uint32_t* table, uint32_t per,
                             uint32_t s, uint32_t c, EcaProjective* A);
// R = kP for a point with a table. Constant-time in k: k reduced modulo n
// by masks, every column read by a masked scan of its sub-table and added
// by the masked mixed addition (a discarded sum for a zero column), Z
// inverted by a fixed exponentiation.
CryptoStatus eca_fpCombMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                            EcaPoint* R, CryptoGlobalContext* ctx);
// R = kP + lQ for two points whose tables have the same type; public
// scalars (verification).
CryptoStatus eca_fpCombLinMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                               const uint32_t* l, const EcaPoint* Q, EcaPoint* R,
                               CryptoGlobalContext* ctx);

#endif
