// Carry-less polynomial products with a Karatsuba split over a word
// product from integer multiplications, and the field additions and
// multiplications built on them. Constant-time: no branch or table index
// depends on the operands.
#include "ff/f2m.h"

// The operands split into four classes of bits four apart (bit i in class
// i mod 4); an integer product of two classes has at most eight terms in
// any column, so columns 4 apart never carry into each other and the
// lowest bit of each column is its carry-less sum. The sixteen products
// are combined by the class of the columns they fill, and the bits between
// are masked away. No table and no branch: constant-time on every host
// whose 32x32 multiplier takes the same time for every operand.
void polyconv1x1(uint32_t a, uint32_t b, uint32_t* r)
{
    auto mul = [](uint32_t x, uint32_t y) { return (uint64_t)x * y; };
    if (sizeof(void*) >= 8) {
        // Native 64-bit words: each class's sum is masked whole.
        const uint32_t a0 = a & 0x11111111u, a1 = a & 0x22222222u, a2 = a & 0x44444444u,
                       a3 = a & 0x88888888u;
        const uint32_t b0 = b & 0x11111111u, b1 = b & 0x22222222u, b2 = b & 0x44444444u,
                       b3 = b & 0x88888888u;
        const uint64_t z0 = mul(a0, b0) ^ mul(a1, b3) ^ mul(a2, b2) ^ mul(a3, b1);
        const uint64_t z1 = mul(a0, b1) ^ mul(a1, b0) ^ mul(a2, b3) ^ mul(a3, b2);
        const uint64_t z2 = mul(a0, b2) ^ mul(a1, b1) ^ mul(a2, b0) ^ mul(a3, b3);
        const uint64_t z3 = mul(a0, b3) ^ mul(a1, b2) ^ mul(a2, b1) ^ mul(a3, b0);
        const uint64_t z = (z0 & 0x1111111111111111ull) | (z1 & 0x2222222222222222ull) |
                           (z2 & 0x4444444444444444ull) | (z3 & 0x8888888888888888ull);
        r[0] = (uint32_t)z;
        r[1] = (uint32_t)(z >> 32);
        return;
    }
    // 32-bit words: one class's sum at a time, so fewer values are live, and
    // the class mask held in a register and shifted for the other classes.
    // On 32-bit ARM none of the four masks is an immediate, and rebuilding
    // each one where it is used, or spilling, costs more than the products.
    uint32_t m = 0x11111111u;
    __asm__("" : "+r"(m));
    const uint32_t a0 = a & m, a1 = a & (m << 1), a2 = a & (m << 2), a3 = a & (m << 3);
    const uint32_t b0 = b & m, b1 = b & (m << 1), b2 = b & (m << 2), b3 = b & (m << 3);
    uint64_t z = mul(a0, b0) ^ mul(a1, b3) ^ mul(a2, b2) ^ mul(a3, b1);
    uint32_t lo = (uint32_t)z & m, hi = (uint32_t)(z >> 32) & m;
    z = mul(a0, b1) ^ mul(a1, b0) ^ mul(a2, b3) ^ mul(a3, b2);
    lo |= (uint32_t)z & (m << 1);
    hi |= (uint32_t)(z >> 32) & (m << 1);
    z = mul(a0, b2) ^ mul(a1, b1) ^ mul(a2, b0) ^ mul(a3, b3);
    lo |= (uint32_t)z & (m << 2);
    hi |= (uint32_t)(z >> 32) & (m << 2);
    z = mul(a0, b3) ^ mul(a1, b2) ^ mul(a2, b1) ^ mul(a3, b0);
    lo |= (uint32_t)z & (m << 3);
    hi |= (uint32_t)(z >> 32) & (m << 3);
    r[0] = lo;
    r[1] = hi;
}

// (a0 + a1 X + a2 X^2)(b0 + b1 X + b2 X^2) with X = x^32 from six word products.
void polyconv3x3(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t d0[2], d1[2], d2[2], p01[2], p02[2], p12[2];
    polyconv1x1(a[0], b[0], d0);
    polyconv1x1(a[1], b[1], d1);
    polyconv1x1(a[2], b[2], d2);
    polyconv1x1(a[0] ^ a[1], b[0] ^ b[1], p01);
    polyconv1x1(a[0] ^ a[2], b[0] ^ b[2], p02);
    polyconv1x1(a[1] ^ a[2], b[1] ^ b[2], p12);

    uint32_t m1[2] = {p01[0] ^ d0[0] ^ d1[0], p01[1] ^ d0[1] ^ d1[1]};
    uint32_t m2[2] = {p02[0] ^ d0[0] ^ d1[0] ^ d2[0], p02[1] ^ d0[1] ^ d1[1] ^ d2[1]};
    uint32_t m3[2] = {p12[0] ^ d1[0] ^ d2[0], p12[1] ^ d1[1] ^ d2[1]};

    r[0] = d0[0];
    r[1] = d0[1] ^ m1[0];
    r[2] = m1[1] ^ m2[0];
    r[3] = m2[1] ^ m3[0];
    r[4] = m3[1] ^ d2[0];
    r[5] = d2[1];
}

// Two halves of three words: L + x^96 (M + L + H) + x^192 H.
void polyconv6x6(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t sa[3], sb[3], m[6];
    for (unsigned i = 0; i < 3; i++) {
        sa[i] = a[i] ^ a[i + 3];
        sb[i] = b[i] ^ b[i + 3];
    }
    polyconv3x3(a, b, r);
    polyconv3x3(a + 3, b + 3, r + 6);
    polyconv3x3(sa, sb, m);
    for (unsigned i = 0; i < 6; i++)
        m[i] ^= r[i] ^ r[i + 6];
    for (unsigned i = 0; i < 6; i++)
        r[i + 3] ^= m[i];
}

// Three thirds of three words, the same three-term split as polyconv3x3 with
// X = x^96: D0 + X (P01 + D0 + D1) + X^2 (P02 + D0 + D1 + D2)
// + X^3 (P12 + D1 + D2) + X^4 D2. The six products are formed first and
// each word of the result is written once, from the halves that reach it.
void polyconv9x9(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    static const unsigned kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    uint32_t d[3][6], p[3][6];
    for (unsigned i = 0; i < 3; i++)
        polyconv3x3(a + 3 * i, b + 3 * i, d[i]);
    for (unsigned k = 0; k < 3; k++) {
        const unsigned i = kPairs[k][0], j = kPairs[k][1];
        uint32_t sa[3], sb[3];
        for (unsigned w = 0; w < 3; w++) {
            sa[w] = a[3 * i + w] ^ a[3 * j + w];
            sb[w] = b[3 * i + w] ^ b[3 * j + w];
        }
        polyconv3x3(sa, sb, p[k]);
    }
    for (unsigned w = 0; w < 3; w++) {
        const uint32_t lo01 = d[0][w] ^ d[1][w], hi01 = d[0][w + 3] ^ d[1][w + 3];
        const uint32_t lo12 = d[1][w] ^ d[2][w], hi12 = d[1][w + 3] ^ d[2][w + 3];
        r[w] = d[0][w];
        r[3 + w] = d[0][w + 3] ^ p[0][w] ^ lo01;
        r[6 + w] = p[0][w + 3] ^ hi01 ^ p[1][w] ^ lo01 ^ d[2][w];
        r[9 + w] = p[1][w + 3] ^ hi01 ^ d[2][w + 3] ^ p[2][w] ^ lo12;
        r[12 + w] = p[2][w + 3] ^ hi12 ^ d[2][w];
        r[15 + w] = d[2][w + 3];
    }
}

template <unsigned N>
static void AddN(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    for (unsigned i = 0; i < N; i++)
        r[i] = a[i] ^ b[i];
}

void f2m_Add6(const FieldParams*, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    AddN<6>(a, b, r);
}

void f2m_Add9(const FieldParams*, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    AddN<9>(a, b, r);
}

void f2m_Mul6(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t product[12];
    polyconv6x6(a, b, product);
    field->ops.SizeRed(field, product, r);
}

void f2m_Mul9(const FieldParams* field, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t product[18];
    polyconv9x9(a, b, product);
    field->ops.SizeRed(field, product, r);
}

void f2m_NoCarry(const FieldParams*, uint32_t*)
{
}

void f2m_Neg(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    field->ops.Copy(field, a, r);
}

void f2m_Scl(const FieldParams* field, const uint32_t* a, uint32_t k, uint32_t* r)
{
    uint32_t mask = 0u - (k & 1u);
    for (uint32_t i = 0; i < field->words; i++)
        r[i] = a[i] & mask;
}
