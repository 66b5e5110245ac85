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

#if defined(__arm__) && !defined(__thumb__)

// The 32-bit ARM forms of the addition and subtraction below: the same
// steps (the sum or difference, then two folds steered by masks), with the
// carry chains in the flags and the eight words in registers from the first
// load to the last store. Compiled C keeps a 64-bit carry word per step and
// walks the words three times through memory, which cost these routines,
// called a dozen times a point operation, as much as the products. No
// branch, no conditional instruction. The pointers a and b serve as scratch
// once read, hence early-clobbered: otherwise the compiler may give r their
// register when it knows the pointers are equal.

// One fold: MASK turns the flags into the fold's mask in b (all ones to
// fold), a takes its low bit, and 2^256 - p under the mask goes into the
// words; TOP is the chain's instruction on the top word.
#define FP256_ARM_FOLD(FIRST, NEXT, TOP, MASK) \
    MASK \
    "and %[a], %[b], #1\n\t" \
    FIRST " %[w0], %[w0], %[a]\n\t" \
    NEXT " %[w1], %[w1], #0\n\t" \
    NEXT " %[w2], %[w2], #0\n\t" \
    NEXT " %[w3], %[w3], %[b]\n\t" \
    NEXT " %[w4], %[w4], %[b]\n\t" \
    NEXT " %[w5], %[w5], %[b]\n\t" \
    NEXT " %[w6], %[w6], %[b], lsl #1\n\t" \
    TOP " %[w7], %[w7], #0\n\t"

// The routine for both: FIRST, NEXT and LAST name the chain's
// instructions, MASK as above. r may be a or b: every word is loaded before
// the first store.
#define FP256_ARM_CHAIN(FIRST, NEXT, LAST, MASK) \
    "ldr %[w0], [%[a]]\n\t" \
    "ldr %[w1], [%[b]]\n\t" \
    FIRST " %[w0], %[w0], %[w1]\n\t" \
    "ldr %[w1], [%[a], #4]\n\t" \
    "ldr %[w2], [%[b], #4]\n\t" \
    NEXT " %[w1], %[w1], %[w2]\n\t" \
    "ldr %[w2], [%[a], #8]\n\t" \
    "ldr %[w3], [%[b], #8]\n\t" \
    NEXT " %[w2], %[w2], %[w3]\n\t" \
    "ldr %[w3], [%[a], #12]\n\t" \
    "ldr %[w4], [%[b], #12]\n\t" \
    NEXT " %[w3], %[w3], %[w4]\n\t" \
    "ldr %[w4], [%[a], #16]\n\t" \
    "ldr %[w5], [%[b], #16]\n\t" \
    NEXT " %[w4], %[w4], %[w5]\n\t" \
    "ldr %[w5], [%[a], #20]\n\t" \
    "ldr %[w6], [%[b], #20]\n\t" \
    NEXT " %[w5], %[w5], %[w6]\n\t" \
    "ldr %[w6], [%[a], #24]\n\t" \
    "ldr %[w7], [%[b], #24]\n\t" \
    NEXT " %[w6], %[w6], %[w7]\n\t" \
    "ldr %[w7], [%[a], #28]\n\t" \
    "ldr %[a], [%[b], #28]\n\t" \
    NEXT " %[w7], %[w7], %[a]\n\t" \
    FP256_ARM_FOLD(FIRST, NEXT, NEXT, MASK) \
    FP256_ARM_FOLD(FIRST, NEXT, LAST, MASK) \
    "str %[w0], [%[r]]\n\t" \
    "str %[w1], [%[r], #4]\n\t" \
    "str %[w2], [%[r], #8]\n\t" \
    "str %[w3], [%[r], #12]\n\t" \
    "str %[w4], [%[r], #16]\n\t" \
    "str %[w5], [%[r], #20]\n\t" \
    "str %[w6], [%[r], #24]\n\t" \
    "str %[w7], [%[r], #28]"

#define FP256_ARM_OPERANDS                                                                     \
    : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),        \
      [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [a] "+&r"(a), [b] "+&r"(b),            \
      "=m"(*(uint32_t(*)[8])r)                                                                 \
    : [r] "r"(r), "m"(*(const uint32_t(*)[8])a), "m"(*(const uint32_t(*)[8])b)                 \
    : "cc"

// r = a + b (see below). The mask is the carry: C - 1, inverted.
inline void fp256_Add(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t w0, w1, w2, w3, w4, w5, w6, w7;
    __asm__(FP256_ARM_CHAIN("adds", "adcs", "adc",
                            "sbc %[b], %[b], %[b]\n\tmvn %[b], %[b]\n\t") FP256_ARM_OPERANDS);
}

// r = a - b (see below). The mask is the borrow: C - 1.
inline void fp256_Sub(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t w0, w1, w2, w3, w4, w5, w6, w7;
    __asm__(FP256_ARM_CHAIN("subs", "sbcs", "sbc", "sbc %[b], %[b], %[b]\n\t") FP256_ARM_OPERANDS);
}

#undef FP256_ARM_OPERANDS
#undef FP256_ARM_CHAIN
#undef FP256_ARM_FOLD

#else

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

#endif

// r = 16 words of a product, reduced to 8 (Solinas); r may be t.
void fp256_Reduce(const uint32_t* t, uint32_t* r);
// r = a b and r = a^2; r may be an input.
void fp256_Mul(const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp256_Sqr(const uint32_t* a, uint32_t* r);
// r = a^-1, canonical, by the constant-time gcd; 0 for 0 (either form).
void fp256_InvSafegcd(const uint32_t* a, uint32_t* r);

// The table's entries of the P-256 field.
void fp_Add256a(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Sub256a(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Mul256a(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r);
void fp_Sqr256a(const FieldParams* field, const uint32_t* a, uint32_t* r);

#endif
