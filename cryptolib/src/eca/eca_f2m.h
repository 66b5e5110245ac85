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

#endif
