// Koblitz curves y^2 + xy = x^3 + ax^2 + 1 over F(2^m): the affine
// operations and the method table of the family.
#ifndef CORVANE_CRYPTOLIB_ECA_ECA_F2M_H
#define CORVANE_CRYPTOLIB_ECA_ECA_F2M_H

#include "eca/eca.h"

// Fills the record's method slots for a Koblitz curve.
void eca_f2mkobSetMethods(EcaParams* curve);

// Affine operations; R may be P or Q. Each forgets R's comb table.
CryptoStatus eca_f2mAdd(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, EcaPoint* R,
                        CryptoGlobalContext* ctx);
CryptoStatus eca_f2mDouble(const EcaParams* curve, const EcaPoint* P, EcaPoint* R,
                           CryptoGlobalContext* ctx);
// R = (x, x + y).
void eca_f2mNegate(const EcaParams* curve, const EcaPoint* P, EcaPoint* R);
// Any point with x = 0.
int eca_f2mIsPointAtInfinity(const EcaParams* curve, const EcaPoint* P);



// ---- Koblitz arithmetic -------------------------------------------------------------

// Lopez-Dahab doubling (R may be P) and the addition of an affine A to a
// projective P (R may be P).
void eca_f2mprojDouble(const EcaParams* curve, const EcaProjective* P, EcaProjective* R);
void eca_f2mprojAdd(const EcaParams* curve, const EcaProjective* P, const EcaPoint* A,
                    EcaProjective* R);

// Signed integers of the tau-adic recodings: two's complement over a fixed
// width that holds every intermediate of both curves.
enum : uint32_t { ECA_KOB_SIGNED_WORDS = 20 };
struct EcaKobInt {
    uint32_t w[ECA_KOB_SIGNED_WORDS];
};

// rho = r0 + r1 tau, congruent to k (order word count) modulo
// (tau^m - 1) / (tau - 1): the scalar shortened to about m tau-adic digits.
// Constant-time in k.
void eca_f2mkobAlphaTruncate(const EcaParams* curve, const uint32_t* k, EcaKobInt* r0,
                             EcaKobInt* r1);

// x and y (y may be null) of P + Q for two affine points of secret value of
// the prime-order subgroup, either of them (0, 0), without a branch: (0, 0)
// for infinity. The status is the field inversion's.
CryptoStatus eca_f2mkobAddMasked(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q,
                                 uint32_t* x, uint32_t* y);

// Capacity of the expansions in digits. The longest seen over 60000 random
// scalars and the extremes (0, 1, n - 1, n, n + 1, all ones): TNAF 166 and
// 0/1 167 digits on sect163k1, 285 and 285 on sect283k1. The arrays hold
// m + 16, and a longer expansion is refused (0xE11E) rather than written
// past the end.
uint32_t eca_f2mkobDigitCapacity(const EcaParams* curve);
inline uint32_t eca_f2mkobTnafWords(const EcaParams* curve)
{
    return (2 * eca_f2mkobDigitCapacity(curve) + 31) / 32;
}
inline uint32_t eca_f2mkobBitWords(const EcaParams* curve)
{
    return (eca_f2mkobDigitCapacity(curve) + 31) / 32;
}

// TNAF of k (2 bits a digit as the NAF arrays, digit i for tau^i) into a
// cleared array of eca_f2mkobTnafWords words. VT: for public scalars only
// (the general multiplication uses the regular expansion, the comb the 0/1
// one).
CryptoStatus eca_f2mkobwxword2taunaf(const EcaParams* curve, const uint32_t* k, uint32_t* tnaf,
                                     CryptoGlobalContext* ctx);
// 0/1 tau-adic expansion of k into a cleared array of eca_f2mkobBitWords
// words. Constant-time in k: a fixed number of steps.
CryptoStatus eca_f2mkobCombwxword201F(const EcaParams* curve, const uint32_t* k, uint32_t* bits,
                                      CryptoGlobalContext* ctx);
// Comb columns of a 0/1 expansion: a = (t + 7) / w + 1 columns; 0xE11E when
// the expansion has a digit beyond the w a the columns hold.
CryptoStatus eca_f2mkobComb01F2ExpArray(const EcaParams* curve, const uint32_t* bits,
                                        uint32_t teeth, EcaExponentArray* out);

// Regular tau-adic expansion of k: eca_f2mkobRegularDigitCount digits, digit
// i for tau^(4 i), each an h of 0 .. 15 that stands for the odd digit
// u = 2 h - 15 (worth alpha(u), u's least-norm class member modulo tau^5).
// No digit is zero and the top one is +-1. Constant-time in k; 0xE11E
// should anything be left over.
uint32_t eca_f2mkobRegularDigitCount(const EcaParams* curve);
CryptoStatus eca_f2mkobRegularTnaf(const EcaParams* curve, const uint32_t* k, uint32_t* digits);

// R = kP for P of the prime-order subgroup (as decoded points are).
// Constant-time in k: one addition for every digit of the regular
// expansion, of an entry of P's eight multiples read by a masked scan and
// negated by mask; only whether kP is at infinity becomes public.
CryptoStatus eca_f2mkobprojMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                EcaPoint* R, CryptoGlobalContext* ctx);
CryptoStatus eca_f2mkobCombTableSize(const EcaParams* curve, uint32_t type, uint32_t* size);
// Fills the table the point owns (types 1 and 2); others are left alone.
CryptoStatus eca_f2mkobCombTableCreate(const EcaParams* curve, uint32_t type, EcaPoint* P,
                                       CryptoGlobalContext* ctx);
// R = kP with P's table: every column adds through the masked addition
// (a zero column adds nothing) and entries are read by a masked scan of the
// table. Constant-time in k.
CryptoStatus eca_f2mkobprojCombMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                    EcaPoint* R, CryptoGlobalContext* ctx);

#endif
