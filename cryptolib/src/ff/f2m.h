// Binary fields F(2^163) and F(2^283): bit i of an element is the
// coefficient of x^i. Elements are 6 or 9 words and may carry terms up to
// degree 191 or 287 until FinalRed.
#ifndef CORVANE_CRYPTOLIB_FF_F2M_H
#define CORVANE_CRYPTOLIB_FF_F2M_H

#include "ff/ff.h"

// Carry-less products of word arrays (constant-time).
void polyconv1x1(uint32_t a, uint32_t b, uint32_t* r);  // r: 2 words
void polyconv3x3(const uint32_t* a, const uint32_t* b, uint32_t* r);  // r: 6 words
void polyconv6x6(const uint32_t* a, const uint32_t* b, uint32_t* r);  // r: 12 words
void polyconv9x9(const uint32_t* a, const uint32_t* b, uint32_t* r);  // r: 18 words

void f2m_Add6(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void f2m_Add9(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void f2m_Mul6(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void f2m_Mul9(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);

// Squaring: the square of a polynomial spreads its bits apart (bit i becomes
// bit 2i), by shifts and masks with no table, so nothing about the operand
// reaches the cache. The N words of a spread into the 2N words of s.
template <unsigned N>
inline void f2m_Spread(const uint32_t* a, uint32_t* s)
{
#pragma GCC unroll 9
    for (unsigned i = 0; i < N; i++) {
        if (sizeof(void*) >= 8) {
            // All 32 bits at once, where 64-bit words are native.
            uint64_t v = a[i];
            v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
            v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
            v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
            v = (v | (v << 2)) & 0x3333333333333333ull;
            v = (v | (v << 1)) & 0x5555555555555555ull;
            s[2 * i] = static_cast<uint32_t>(v);
            s[2 * i + 1] = static_cast<uint32_t>(v >> 32);
        } else {
            for (unsigned half = 0; half < 2; half++) {
                uint32_t x = (a[i] >> (16 * half)) & 0xFFFF;
                x = (x | (x << 8)) & 0x00FF00FFu;
                x = (x | (x << 4)) & 0x0F0F0F0Fu;
                x = (x | (x << 2)) & 0x33333333u;
                x = (x | (x << 1)) & 0x55555555u;
                s[2 * i + half] = x;
            }
        }
    }
}

// Reductions by the two pentanomials, and the squarings that end in them
// (constant-time).
void f2m_WordRed163a(const FieldParams* field, uint32_t* a);
void f2m_SizeRed163a(const FieldParams* field, uint32_t* a, uint32_t* r);
void f2m_Sqr163a(const FieldParams* field, const uint32_t* a, uint32_t* r);
void f2m_FinalRed163a(const FieldParams* field, uint32_t* a);
uint32_t f2m_Trace163a(const FieldParams* field, uint32_t* a);
void f2m_WordRed283a(const FieldParams* field, uint32_t* a);
void f2m_SizeRed283a(const FieldParams* field, uint32_t* a, uint32_t* r);
void f2m_Sqr283a(const FieldParams* field, const uint32_t* a, uint32_t* r);
void f2m_FinalRed283a(const FieldParams* field, uint32_t* a);
uint32_t f2m_Trace283a(const FieldParams* field, uint32_t* a);

// No carries or borrows exist in characteristic 2: nothing to do.
void f2m_NoCarry(const FieldParams* field, uint32_t* a);
// -a = a.
void f2m_Neg(const FieldParams* field, const uint32_t* a, uint32_t* r);
// k * a, where only the parity of k counts.
void f2m_Scl(const FieldParams* field, const uint32_t* a, uint32_t k, uint32_t* r);

// r = a^-1; 0xFB01 for zero (r not written).
CryptoStatus f2m_InvertGen(const FieldParams* field, const uint32_t* a, uint32_t* r);
// h = c + c^4 + c^16 + ... + c^(4^((m-1)/2)); scratch is one element.
void f2m_HalfTraceGen(const FieldParams* field, const uint32_t* c, uint32_t* h,
                      uint32_t* scratch, const CryptoYieldContext* yield);
// z with z^2 + z = c: 0, 0xFC01 when c has trace 1, 0xFFFE for even m.
CryptoStatus f2m_SolveQuadGen(const FieldParams* field, const uint32_t* c, uint32_t* z,
                              const CryptoYieldContext* yield);

#endif
