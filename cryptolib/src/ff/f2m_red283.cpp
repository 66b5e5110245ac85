// Reduction in F(2^283) by f(x) = x^283 + x^12 + x^7 + x^5 + 1.
// x^288 = x^17 + x^12 + x^10 + x^5 (mod f), so a word w at position k >= 9
// folds into words k - 9 and k - 8. Constant-time.
#include "ff/f2m.h"

static inline void Fold283(uint32_t* a, unsigned k)
{
    uint32_t w = a[k];
    a[k - 9] ^= (w << 5) ^ (w << 10) ^ (w << 12) ^ (w << 17);
    a[k - 8] ^= (w >> 27) ^ (w >> 22) ^ (w >> 20) ^ (w >> 15);
}

// Word 9 is folded into words 0 and 1 and itself left as it was.
void f2m_WordRed283a(const FieldParams*, uint32_t* a)
{
    Fold283(a, 9);
}

static inline void Reduce283(uint32_t* a, uint32_t* r)
{
#pragma GCC unroll 12
    for (unsigned k = 17; k >= 9; k--)
        Fold283(a, k);
    // Unrolled, so that the copy out of a squaring's local words stays in
    // line instead of becoming a library call.
#pragma GCC unroll 9
    for (unsigned i = 0; i < 9; i++)
        r[i] = a[i];
}

void f2m_SizeRed283a(const FieldParams*, uint32_t* a, uint32_t* r)
{
    Reduce283(a, r);
}

void f2m_Sqr283a(const FieldParams*, const uint32_t* a, uint32_t* r)
{
    uint32_t spread[18];
    f2m_Spread<9>(a, spread);
    Reduce283(spread, r);
}

// Folds the terms x^283 .. x^287 (bits 27 to 31 of word 8).
void f2m_FinalRed283a(const FieldParams*, uint32_t* a)
{
    uint32_t t = a[8] >> 27;
    a[0] ^= t ^ (t << 5) ^ (t << 7) ^ (t << 12);
    a[8] &= 0x07FFFFFF;
}

// The trace of x^i is nonzero only for i = 0 and i = 271 (bit 15 of word 8).
uint32_t f2m_Trace283a(const FieldParams* field, uint32_t* a)
{
    f2m_FinalRed283a(field, a);
    return (a[0] ^ (a[8] >> 15)) & 1u;
}
