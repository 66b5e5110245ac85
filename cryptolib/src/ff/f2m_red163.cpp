// Reduction in F(2^163) by f(x) = x^163 + x^7 + x^6 + x^3 + 1.
// x^192 = x^36 + x^35 + x^32 + x^29 (mod f), so a word w at position k >= 6
// folds into words k - 6, k - 5 and k - 4. Constant-time.
#include "ff/f2m.h"

static inline void Fold163(uint32_t* a, unsigned k)
{
    uint32_t w = a[k];
    a[k - 6] ^= w << 29;
    a[k - 5] ^= (w >> 3) ^ w ^ (w << 3) ^ (w << 4);
    a[k - 4] ^= (w >> 29) ^ (w >> 28);
}

// Word 6 is folded into words 0 to 2 and itself left as it was.
void f2m_WordRed163a(const FieldParams*, uint32_t* a)
{
    Fold163(a, 6);
}

// From the top down, since each fold changes words folded later.
static inline void Reduce163(uint32_t* a, uint32_t* r)
{
#pragma GCC unroll 12
    for (unsigned k = 11; k >= 6; k--)
        Fold163(a, k);
    // Unrolled, so that the copy out of a squaring's local words stays in
    // line instead of becoming a library call.
#pragma GCC unroll 6
    for (unsigned i = 0; i < 6; i++)
        r[i] = a[i];
}

void f2m_SizeRed163a(const FieldParams*, uint32_t* a, uint32_t* r)
{
    Reduce163(a, r);
}

void f2m_Sqr163a(const FieldParams*, const uint32_t* a, uint32_t* r)
{
    uint32_t spread[12];
    f2m_Spread<6>(a, spread);
    Reduce163(spread, r);
}

// Folds the terms x^163 .. x^191 of word 5 by x^163 = x^7 + x^6 + x^3 + 1.
void f2m_FinalRed163a(const FieldParams*, uint32_t* a)
{
    uint32_t t = a[5] >> 3;
    a[0] ^= t ^ (t << 3) ^ (t << 6) ^ (t << 7);
    a[1] ^= (t >> 26) ^ (t >> 25);
    a[5] &= 0x7;
}

// The trace of x^i is nonzero only for i = 0 and i = 157 (bit 29 of word 4).
uint32_t f2m_Trace163a(const FieldParams* field, uint32_t* a)
{
    f2m_FinalRed163a(field, a);
    return (a[0] ^ (a[4] >> 29)) & 1u;
}
