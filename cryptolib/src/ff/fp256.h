// The P-256 field written out: p = 2^256 - 2^224 + 2^192 + 2^96 - 1 over
// eight 32-bit words. Elements are redundant like every field element here
// (any value below 2^256 until FinalRed).
//
// Constant-time: every routine of this header runs the same instructions
// and touches the same addresses whatever the values; carries out of the
// top word are folded back by masks, never by branches.
#ifndef CORVANE_CRYPTOLIB_FF_FP256_H
#define CORVANE_CRYPTOLIB_FF_FP256_H

#include "ff/ff.h"

// 2^256 - p = 2^224 - 2^192 - 2^96 + 1, least significant word first.
inline constexpr uint32_t kFp256Fold[8] = {1, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0};

// r += mask & (2^256 - p), modulo 2^256; returns the carry out of the top.
inline uint32_t fp256_FoldUp(uint32_t* r, uint32_t mask)
{
    uint64_t c = 0;
    for (int i = 0; i < 8; i++) {
        c += (uint64_t)r[i] + (kFp256Fold[i] & mask);
        r[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

// r -= mask & (2^256 - p), modulo 2^256; returns the borrow out of the top.
inline uint32_t fp256_FoldDown(uint32_t* r, uint32_t mask)
{
    uint64_t b = 0;
    for (int i = 0; i < 8; i++) {
        const uint64_t d = (uint64_t)r[i] - (kFp256Fold[i] & mask) - b;
        r[i] = (uint32_t)d;
        b = d >> 63;
    }
    return (uint32_t)b;
}

// r = a + b: a carry out of the top is 2^256 = 2^256 - p (mod p), added
// back; that can carry once more, never twice. r may be a or b.
inline void fp256_Add(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint64_t c = 0;
    for (int i = 0; i < 8; i++) {
        c += (uint64_t)a[i] + b[i];
        r[i] = (uint32_t)c;
        c >>= 32;
    }
    const uint32_t again = fp256_FoldUp(r, 0u - (uint32_t)c);
    fp256_FoldUp(r, 0u - again);
}

// r = a - b: a borrow is taken back by subtracting 2^256 - p, which can
// borrow once more, never twice. r may be a or b.
inline void fp256_Sub(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint64_t borrow = 0;
    for (int i = 0; i < 8; i++) {
        const uint64_t d = (uint64_t)a[i] - b[i] - borrow;
        r[i] = (uint32_t)d;
        borrow = d >> 63;
    }
    const uint32_t again = fp256_FoldDown(r, 0u - (uint32_t)borrow);
    fp256_FoldDown(r, 0u - again);
}

// r = 16 words of a product, reduced to 8 (Solinas); r may be t.
void fp256_Reduce(const uint32_t* t, uint32_t* r);
// r = a b and r = a^2; r may be an input.
void fp256_Mul(const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp256_Sqr(const uint32_t* a, uint32_t* r);

// The table's entries of the P-256 field.
void fp_Add256a(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Sub256a(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Mul256a(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Sqr256a(const FieldParams* field, const uint32_t* a, uint32_t* r);

#endif
