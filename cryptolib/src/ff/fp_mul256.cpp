// P-256 multiplication, squaring and the Solinas reduction, written out.
// Constant-time (see fp256.h).
#include "ff/fp256.h"
#include "z/z_core.h"

namespace {

// floor(v / 2^32) of a signed column sum (arithmetic shift).
inline int64_t Carry(int64_t v)
{
    return v >> 32;
}

// w (8 words) + top 2^256, with top small and signed: 2^256 = 2^224 - 2^192
// - 2^96 + 1 (mod p) adds top to words 0 and 7 and takes it from words 3
// and 6. Returns the new signed carry out of word 7.
inline int64_t Fold(uint32_t* w, int64_t top)
{
    int64_t acc = (int64_t)w[0] + top;
    w[0] = (uint32_t)acc;
    acc = Carry(acc) + w[1];
    w[1] = (uint32_t)acc;
    acc = Carry(acc) + w[2];
    w[2] = (uint32_t)acc;
    acc = Carry(acc) + w[3] - top;
    w[3] = (uint32_t)acc;
    acc = Carry(acc) + w[4];
    w[4] = (uint32_t)acc;
    acc = Carry(acc) + w[5];
    w[5] = (uint32_t)acc;
    acc = Carry(acc) + w[6] - top;
    w[6] = (uint32_t)acc;
    acc = Carry(acc) + w[7] + top;
    w[7] = (uint32_t)acc;
    return Carry(acc);
}

// The column sums s (signed, word weights) into r, reduced below 2^256.
inline void Settle(const int64_t* s, uint32_t* r)
{
    uint32_t w[8];
    int64_t acc = 0;
    for (int i = 0; i < 8; i++) {
        acc += s[i];
        w[i] = (uint32_t)acc;
        acc = Carry(acc);
    }
    Fold(w, Fold(w, acc));
    for (int i = 0; i < 8; i++)
        r[i] = w[i];
}

}  // namespace

// The columns of the standard Solinas identity for P-256 (each word of the
// upper half spread over the lower words with signs), summed in 64 bits.
// The carry left over is at most a few units either way; folding it once
// leaves a carry of at most one unit, and folding that leaves none: the
// value is then below 2^256 and congruent to t. Works on a local copy so
// the folds stay in registers.
void fp256_Reduce(const uint32_t* t, uint32_t* r)
{
    const int64_t c8 = t[8], c9 = t[9], c10 = t[10], c11 = t[11];
    const int64_t c12 = t[12], c13 = t[13], c14 = t[14], c15 = t[15];
    // The column sums do not depend on each other: only the carries chain.
    const int64_t s0 = (int64_t)t[0] + c8 + c9 - c11 - c12 - c13 - c14;
    const int64_t s1 = (int64_t)t[1] + c9 + c10 - c12 - c13 - c14 - c15;
    const int64_t s2 = (int64_t)t[2] + c10 + c11 - c13 - c14 - c15;
    const int64_t s3 = (int64_t)t[3] + 2 * (c11 + c12) + c13 - c15 - c8 - c9;
    const int64_t s4 = (int64_t)t[4] + 2 * (c12 + c13) + c14 - c9 - c10;
    const int64_t s5 = (int64_t)t[5] + 2 * (c13 + c14) + c15 - c10 - c11;
    const int64_t s6 = (int64_t)t[6] + 3 * c14 + 2 * c15 + c13 - c8 - c9;
    const int64_t s7 = (int64_t)t[7] + 3 * c15 + c8 - c10 - c11 - c12 - c13;
    const int64_t s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    Settle(s, r);
}

#if defined(__arm__) && !defined(__thumb__)

namespace {

// A column of the product: three words, summed as the column's products
// come in.
struct Column {
    uint32_t c0, c1, c2;
};

// s += a b: one multiplication and one carry chain. The 32-bit ARM profile
// without a multiply-accumulate of two addends (before ARMv6) pays for the
// row-by-row loops of the integer layer in loads, stores and a second carry
// chain per product; compilers cannot keep a three-word column sum in the
// flags, hence the assembly. No branch, no conditional instruction.
inline void MulAcc(Column& s, uint32_t a, uint32_t b)
{
    uint32_t lo, hi;
    __asm__("umull %[lo], %[hi], %[a], %[b]\n\t"
            "adds %[c0], %[c0], %[lo]\n\t"
            "adcs %[c1], %[c1], %[hi]\n\t"
            "adc %[c2], %[c2], #0"
            : [lo] "=&r"(lo), [hi] "=&r"(hi), [c0] "+r"(s.c0), [c1] "+r"(s.c1), [c2] "+r"(s.c2)
            : [a] "r"(a), [b] "r"(b)
            : "cc");
}

// Stores the finished column's low word and moves the sum down a word.
inline void NextColumn(Column& s, uint32_t* out)
{
    *out = s.c0;
    s.c0 = s.c1;
    s.c1 = s.c2;
    s.c2 = 0;
}

// t = a b by columns (product scanning): each word of t is stored once and
// nothing is read back. The fixed bounds unroll into straight code.
void MulColumns(const uint32_t* a, const uint32_t* b, uint32_t* t)
{
    Column s = {0, 0, 0};
#pragma GCC unroll 16
    for (int k = 0; k < 15; k++) {
#pragma GCC unroll 8
        for (int i = k < 8 ? 0 : k - 7; i <= (k < 8 ? k : 7); i++)
            MulAcc(s, a[i], b[k - i]);
        NextColumn(s, t + k);
    }
    t[15] = s.c0;
}

}  // namespace

void fp256_Mul(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t t[16];
    MulColumns(a, b, t);
    fp256_Reduce(t, r);
}

// The products a squaring saves do not pay for its doubling pass here.
void fp256_Sqr(const uint32_t* a, uint32_t* r)
{
    fp256_Mul(a, a, r);
}

#else

// The product through the integer layer's inner loops, which take 64-bit
// limbs where the host multiplies them natively; the length is fixed here,
// so they unroll.
void fp256_Mul(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t t[16];
    zcore::mul<zcore::FastLimb>(a, b, 8 / zcore::FastLimb::kWords, t);
    fp256_Reduce(t, r);
}

// With four 64-bit limbs the squaring loop's separate doubling and
// diagonal passes cost more than the six products they save: the plain
// product is faster there (measured); with eight 32-bit words the squaring
// loop wins.
void fp256_Sqr(const uint32_t* a, uint32_t* r)
{
    uint32_t t[16];
    if (zcore::FastLimb::kWords == 2)
        zcore::mul<zcore::FastLimb>(a, a, 4, t);
    else
        zcore::sqr<zcore::FastLimb>(a, 8 / zcore::FastLimb::kWords, t);
    fp256_Reduce(t, r);
}

#endif

void fp_Add256a(const FieldParams*, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    fp256_Add(a, b, r);
}

void fp_Sub256a(const FieldParams*, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    fp256_Sub(a, b, r);
}

void fp_Mul256a(const FieldParams*, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    fp256_Mul(a, b, r);
}

void fp_Sqr256a(const FieldParams*, const uint32_t* a, uint32_t* r)
{
    fp256_Sqr(a, r);
}
