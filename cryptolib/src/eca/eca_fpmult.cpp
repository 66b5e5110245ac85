// Prime curves: the general multiplication (constant-time in the scalar),
// and NAF recoding with the two-scalar linear combination (public scalars:
// verification) with one shared doubling chain.
#include "common/ct.h"
#include "eca/eca_fp.h"
#include "eca/eca_window.h"
#include "z/z.h"

namespace {

typedef uint32_t Element[ECA_SLOT_WORDS];

// The multiples of a window table: -9 ... -1, +1 ... +9 without +-6.
enum : uint32_t { kTableEntries = 16 };

uint32_t Slot(int v)
{
    const int s = (v + 9) - ((v + 9) / 3 + 1) / 2;
    return static_cast<uint32_t>(s);
}

// NAF digit at position i: -1, 0 or +1.
int Digit(const uint32_t* naf, uint32_t i)
{
    const uint32_t code = (naf[i / 16] >> (2 * (i % 16))) & 3u;
    return code == 0 ? 0 : (code == 1 ? 1 : -1);
}

// Position of the most significant nonzero digit, or -1.
int32_t TopDigit(const uint32_t* naf, uint32_t nafWords)
{
    for (uint32_t w = nafWords; w-- > 0;) {
        if (naf[w] != 0) {
            for (uint32_t i = 16; i-- > 0;) {
                if ((naf[w] >> (2 * i)) & 3u)
                    return static_cast<int32_t>(16 * w + i);
            }
        }
    }
    return -1;
}

// Windows span at most four digit positions and two nonzero digits.
using Window = EcaSignedWindow<4>;

void Negate(const FieldParams* f, const EcaProjective* P, EcaProjective* R)
{
    f->ops.Copy(f, P->X, R->X);
    f->ops.Neg(f, P->Y, R->Y);
    f->ops.Copy(f, P->Z, R->Z);
}

// The positive entries of P's window table (Jacobian) and -1; the other
// negative entries are made by the caller once the positive ones are final.
void BuildPositive(const EcaParams* curve, const EcaPoint* P, EcaProjective* table)
{
    const FieldParams* f = curve->field;
    EcaProjective* one = &table[Slot(1)];
    f->ops.Copy(f, P->x, one->X);
    f->ops.Copy(f, P->y, one->Y);
    f->ops.SetToUnity(f, one->Z);
    Negate(f, one, &table[Slot(-1)]);
    const EcaProjective* minusOne = &table[Slot(-1)];
    curve->doubleJacobian(curve, one, &table[Slot(2)]);
    curve->doubleJacobian(curve, &table[Slot(2)], &table[Slot(4)]);
    eca_fpAddJacobianSpecial(curve, minusOne, &table[Slot(4)], &table[Slot(3)]);
    eca_fpAddJacobianSpecial(curve, one, &table[Slot(4)], &table[Slot(5)]);
    curve->doubleJacobian(curve, &table[Slot(4)], &table[Slot(8)]);
    eca_fpAddJacobianSpecial(curve, minusOne, &table[Slot(8)], &table[Slot(7)]);
    eca_fpAddJacobianSpecial(curve, one, &table[Slot(8)], &table[Slot(9)]);
}

const int kPositive[] = {2, 3, 4, 5, 7, 8, 9};

void BuildNegative(const FieldParams* f, EcaProjective* table)
{
    for (int v : kPositive)
        Negate(f, &table[Slot(v)], &table[Slot(-v)]);
}

// Affine (x, y) of a Jacobian point with nonzero Z.
CryptoStatus ToAffine(const FieldParams* f, const EcaProjective* A, uint32_t* x, uint32_t* y)
{
    const FieldOps& op = f->ops;
    Element z, t;
    CryptoStatus status = op.Inv(f, A->Z, z);
    if (status != WRX57_OK)
        return status;
    if (y != nullptr)
        op.Mul(f, A->Y, z, t);
    op.Sqr(f, z, z);
    op.Mul(f, A->X, z, x);
    op.FinalRed(f, x);
    if (y != nullptr) {
        op.Mul(f, t, z, y);
        op.FinalRed(f, y);
    }
    return WRX57_OK;
}

int IsZeroCopy(const FieldParams* f, const uint32_t* a)
{
    Element t;
    f->ops.Copy(f, a, t);
    return f->ops.IsZero(f, t);
}

}  // namespace

uint32_t fpNthBit(const uint32_t* k, uint32_t words, uint32_t n)
{
    if (n >= 32 * words)
        return 0;
    return (k[n / 32] >> (n % 32)) & 1u;
}

// From the least significant bit up with a carry: a bit that, with the
// carry, makes an odd value emits +1 or -1 so that the next position is
// even; the digit sequence is the unique non-adjacent form.
void eca_fpwxword2nafnum(uint32_t words, const uint32_t* k, uint32_t* naf, CryptoGlobalContext*)
{
    uint32_t carry = 0;
    for (uint32_t j = 0; j <= 32 * words; j++) {
        const uint32_t sum = fpNthBit(k, words, j) + carry;
        uint32_t code = 0;
        if (sum == 1) {
            const uint32_t next = fpNthBit(k, words, j + 1);
            code = next ? 3u : 1u;
            carry = next;
        } else {
            carry = sum >> 1;
        }
        naf[j / 16] |= code << (2 * (j % 16));
    }
}

namespace {

// The variable-base multiplication: a regular signed window of 4 bits over
// a scalar of fixed length, so that every call runs the same doublings and
// additions and reads its table by masked scans.
enum : uint32_t { kWindowBits = 4, kOddMultiples = 8 };

// Of k + n and k + 2n (n odd) the odd one, in words + 1 words: the same
// point, a fixed number of digits, and an odd value, which the recoding
// below needs. Below 2^(32 words + 2).
void FixedOddScalar(const FieldParams* order, const uint32_t* k, uint32_t* m)
{
    const uint32_t W = order->words;
    uint32_t once[FF_MAX_WORDS + 1], twice[FF_MAX_WORDS + 1];
    for (uint32_t i = 0; i < W; i++)
        once[i] = k[i];
    once[W] = 0;
    z_add(W + 1, once, W, order->modulus, once);
    z_add(W + 1, once, W, order->modulus, twice);
    for (uint32_t i = 0; i <= W; i++)
        m[i] = ct_mux(once[0] & 1u, once[i], twice[i]);
    for (uint32_t i = 0; i <= W; i++) {
        once[i] = 0;
        twice[i] = 0;
    }
}

// Five bits of m from bit `pos` (a public position).
uint32_t Bits5(const uint32_t* m, uint32_t words, uint32_t pos)
{
    uint32_t v = m[pos / 32] >> (pos % 32);
    if (pos % 32 > 27 && pos / 32 + 1 < words)
        v |= m[pos / 32 + 1] << (32 - pos % 32);
    return v & 31u;
}

// Digit i of the regular recoding of an odd m: d_i = ((m >> 4i) | 1) mod 32
// - 16, every one odd in -15 ... 15 and none zero; the top one (i = digits
// - 1) is (m >> 4i) | 1, odd and positive. Sum d_i 16^i = m.
int32_t RegularDigit(const uint32_t* m, uint32_t words, uint32_t i, uint32_t digits)
{
    const uint32_t v = Bits5(m, words, kWindowBits * i) | 1u;
    if (i + 1 == digits)
        return static_cast<int32_t>(v);
    return static_cast<int32_t>(v) - 16;
}

// The affine odd multiples P, 3P, ..., 15P of a public point, in the comb
// table layout (a leading word, then x and y of each entry), for the masked
// scan. The point is public: its table may be built by branching formulas
// and one inversion by value.
CryptoStatus BuildOddTable(const EcaParams* curve, const EcaPoint* P, EcaProjective* work,
                           uint32_t* table)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    const uint32_t W = f->words;
    EcaProjective* odd = work;
    EcaProjective* two = work + kOddMultiples;
    op.Copy(f, P->x, odd[0].X);
    op.Copy(f, P->y, odd[0].Y);
    op.SetToUnity(f, odd[0].Z);
    curve->doubleJacobian(curve, &odd[0], two);
    for (uint32_t j = 1; j < kOddMultiples; j++)
        eca_fpAddJacobian(curve, &odd[j - 1], two, &odd[j]);
    // One inversion for all: running products of the Z values, the
    // inverse of the last, and each Z^-1 unwound from them.
    Element products[kOddMultiples];
    op.Copy(f, odd[0].Z, products[0]);
    for (uint32_t j = 1; j < kOddMultiples; j++)
        op.Mul(f, products[j - 1], odd[j].Z, products[j]);
    Element inverse;
    const CryptoStatus status = op.Inv(f, products[kOddMultiples - 1], inverse);
    if (status != WRX57_OK)
        return status;
    table[0] = 0;
    for (uint32_t j = kOddMultiples; j-- > 0;) {
        Element zInv, z2, t;
        if (j > 0) {
            op.Mul(f, inverse, products[j - 1], zInv);
            op.Mul(f, inverse, odd[j].Z, inverse);
        } else {
            op.Copy(f, inverse, zInv);
        }
        uint32_t* x = table + 1 + 2 * W * j;
        uint32_t* y = x + W;
        op.Sqr(f, zInv, z2);
        op.Mul(f, odd[j].X, z2, t);
        op.FinalRed(f, t);
        op.Copy(f, t, x);
        op.Mul(f, z2, zInv, z2);
        op.Mul(f, odd[j].Y, z2, t);
        op.FinalRed(f, t);
        op.Copy(f, t, y);
    }
    return WRX57_OK;
}

// The entry for an odd digit d (-15 ... 15), lifted (Z = 1): |d| read by a
// masked scan of the whole table, y negated under the sign's mask.
void ReadDigit(const EcaParams* curve, const uint32_t* table, int32_t d, EcaProjective* A)
{
    const FieldParams* f = curve->field;
    const uint32_t u = static_cast<uint32_t>(d);
    const uint32_t negative = u >> 31;
    const uint32_t magnitude = (u ^ ct_mask(negative)) + negative;
    eca_combReadEntryMasked(curve, table, kOddMultiples, 0, (magnitude + 1) >> 1, A);
    Element minus;
    f->ops.Neg(f, A->Y, minus);
    ct_cond_copy_words(negative, A->Y, minus, f->words);
}

}  // namespace

// With m the fixed odd scalar and V the multiple of P in the accumulator
// before each addition: V starts at the top digit and is at least 16 before
// every later addition (16 times a positive partial sum), and below n
// before all but the last (m < 2^(32 words + 2) and n > 2^(32 words - 1)).
// So no addition before the last meets infinity or its own operand; the
// last one meets its operand only when k = 2 d_0 (mod n), and that case
// takes the doubling by a mask.
CryptoStatus eca_fpMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P, EcaPoint* R,
                        CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const FieldParams* order = curve->order;
    const uint32_t W = f->words;
    const uint32_t OW = order->words;
    // kO = O: the lifted (0, 0) is no point of the work form. P is public.
    if (eca_fpIsPointAtInfinity(curve, P)) {
        eca_pointDropTable(curve, R, ctx);
        f->ops.SetToZero(f, R->x);
        f->ops.SetToZero(f, R->y);
        return WRX57_S_POINT_AT_INFINITY;
    }
    const size_t tableWords = 1 + 2 * ECA_SLOT_WORDS * kOddMultiples;
    const size_t workBytes = (kOddMultiples + 3) * sizeof(EcaProjective) + tableWords * 4;
    EcaProjective* work = static_cast<EcaProjective*>(eca_alloc(workBytes, ctx));
    if (work == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* table = reinterpret_cast<uint32_t*>(work + kOddMultiples + 3);
    CryptoStatus status = BuildOddTable(curve, P, work, table);
    if (status == WRX57_OK) {
        EcaProjective* acc = work;
        EcaProjective* lifted = work + 1;
        EcaProjective* doubled = work + 2;
        uint32_t m[FF_MAX_WORDS + 1];
        FixedOddScalar(order, k, m);
        const uint32_t digits = 8 * OW + 1;
        ReadDigit(curve, table, RegularDigit(m, OW + 1, digits - 1, digits), acc);
        f->ops.SetToUnity(f, acc->Z);
        f->ops.SetToUnity(f, lifted->Z);
        for (uint32_t i = digits - 1; i-- > 0;) {
            for (uint32_t s = 0; s < kWindowBits; s++)
                curve->doubleJacobian(curve, acc, acc);
            ReadDigit(curve, table, RegularDigit(m, OW + 1, i, digits), lifted);
            if (i > 0) {
                eca_fpAddJacobianSpecialMasked(curve, lifted, acc, acc);
            } else {
                curve->doubleJacobian(curve, acc, doubled);
                const uint32_t same = eca_fpAddJacobianSpecialMasked(curve, lifted, acc, acc);
                eca_selectProjective(same, W, doubled, acc);
            }
            if (i % 4 == 0)
                eca_yield(curve);
        }
        status = eca_fpFinishMasked(curve, acc, R, ctx);
        for (uint32_t i = 0; i <= OW; i++)
            m[i] = 0;
    }
    eca_free(work, workBytes, ctx);
    return status;
}

namespace {

// Makes the positive entries other than +1 of both tables affine with one
// inversion (a running product of the Z values, its inverse, and each
// entry's inverse unwound from the products). A Z of zero (a point of small
// order given from inside) makes the inversion fail, and that failure is
// the result.
CryptoStatus NormalizeTables(const FieldParams* f, EcaProjective* tableP, EcaProjective* tableQ)
{
    const FieldOps& op = f->ops;
    enum : uint32_t { kCount = 2 * (sizeof(kPositive) / sizeof(kPositive[0])) };
    EcaProjective* entries[kCount];
    uint32_t n = 0;
    for (int v : kPositive)
        entries[n++] = &tableP[Slot(v)];
    for (int v : kPositive)
        entries[n++] = &tableQ[Slot(v)];
    Element products[kCount];
    op.Copy(f, entries[0]->Z, products[0]);
    for (uint32_t i = 1; i < kCount; i++)
        op.Mul(f, products[i - 1], entries[i]->Z, products[i]);
    Element inverse;
    CryptoStatus status = op.Inv(f, products[kCount - 1], inverse);
    if (status != WRX57_OK)
        return status;
    for (uint32_t i = kCount; i-- > 0;) {
        Element zInv, z2, t;
        if (i > 0) {
            op.Mul(f, inverse, products[i - 1], zInv);
            op.Mul(f, inverse, entries[i]->Z, inverse);
        } else {
            op.Copy(f, inverse, zInv);
        }
        EcaProjective* e = entries[i];
        op.Sqr(f, zInv, z2);
        op.Mul(f, e->X, z2, e->X);
        op.Mul(f, z2, zInv, t);
        op.Mul(f, e->Y, t, e->Y);
        op.FinalRed(f, e->X);
        op.FinalRed(f, e->Y);
        op.SetToUnity(f, e->Z);
    }
    return WRX57_OK;
}

}  // namespace

CryptoStatus eca_fpLinMult(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                           const uint32_t* l, const EcaPoint* Q, EcaPoint* R,
                           CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    const uint32_t words = curve->order->words;
    const uint32_t nafWords = 2 * words + 1;
    const size_t nafBytes = words * 16 + 8;
    uint32_t* nafK = static_cast<uint32_t*>(eca_alloc(nafBytes, ctx));
    if (nafK == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    EcaPoint* spare = static_cast<EcaPoint*>(eca_alloc(2 * sizeof(EcaPoint), ctx));
    if (spare == nullptr) {
        eca_free(nafK, nafBytes, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    uint32_t* nafL = nafK + nafWords;
    eca_fpwxword2nafnum(words, k, nafK, ctx);
    eca_fpwxword2nafnum(words, l, nafL, ctx);
    const int32_t topK = TopDigit(nafK, nafWords);
    const int32_t topL = TopDigit(nafL, nafWords);
    CryptoStatus status = WRX57_OK;
    EcaProjective* work = nullptr;
    const size_t workBytes = (2 * kTableEntries + 1) * sizeof(EcaProjective);
    if (topK < 0 || eca_fpIsPointAtInfinity(curve, P) || topL < 0 ||
        eca_fpIsPointAtInfinity(curve, Q)) {
        // One of the terms vanishes: the other alone.
        const bool onlyQ = topK < 0 || eca_fpIsPointAtInfinity(curve, P);
        status = husw_EcaMultiply(curve, onlyQ ? l : k, onlyQ ? Q : P, spare, ctx);
        f->ops.Copy(f, spare->x, R->x);
    } else if ((work = static_cast<EcaProjective*>(eca_alloc(workBytes, ctx))) == nullptr) {
        status = WRX57_E_OUT_OF_MEMORY;
    } else {
        EcaProjective* tableP = work;
        EcaProjective* tableQ = work + kTableEntries;
        EcaProjective* acc = work + 2 * kTableEntries;
        BuildPositive(curve, P, tableP);
        BuildPositive(curve, Q, tableQ);
        eca_yield(curve);
        status = NormalizeTables(f, tableP, tableQ);
        if (status == WRX57_OK) {
            eca_yield(curve);
            BuildNegative(f, tableP);
            BuildNegative(f, tableQ);
            f->ops.SetToZero(f, acc->Z);
            Window windowK, windowL;
            const int32_t top = topK > topL ? topK : topL;
            for (int32_t pos = top; pos >= 0; pos--) {
                curve->doubleJacobian(curve, acc, acc);
                int v = windowK.Step(Digit(nafK, static_cast<uint32_t>(pos)));
                if (v != 0)
                    eca_fpAddJacobianSpecial(curve, &tableP[Slot(v)], acc, acc);
                v = windowL.Step(Digit(nafL, static_cast<uint32_t>(pos)));
                if (v != 0)
                    eca_fpAddJacobianSpecial(curve, &tableQ[Slot(v)], acc, acc);
                if (pos % 16 == 0)
                    eca_yield(curve);
            }
            if (windowK.c != 0)
                eca_fpAddJacobianSpecial(curve, &tableP[Slot(windowK.Close())], acc, acc);
            if (windowL.c != 0)
                eca_fpAddJacobianSpecial(curve, &tableQ[Slot(windowL.Close())], acc, acc);
            Element x;
            if (IsZeroCopy(f, acc->Z)) {
                f->ops.SetToZero(f, x);
                status = WRX57_S_POINT_AT_INFINITY;
            } else {
                status = ToAffine(f, acc, x, nullptr);
            }
            if (status == WRX57_OK || status == WRX57_S_POINT_AT_INFINITY)
                f->ops.Copy(f, x, R->x);
        }
    }
    eca_free(work, workBytes, ctx);
    eca_free(spare, 2 * sizeof(EcaPoint), ctx);
    eca_free(nafK, nafBytes, ctx);
    return status;
}
