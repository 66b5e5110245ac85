// Koblitz curves: the partial reduction of a scalar modulo
// (tau^m - 1) / (tau - 1) and its tau-adic expansions (TNAF, and the 0/1
// expansion of the comb), on signed integers in two's complement.
#include "common/ct.h"
#include "eca/eca_f2m.h"
#include "eca/eca_fp.h"
#include "z/z.h"

namespace {

const uint32_t kSW = ECA_KOB_SIGNED_WORDS;

void Clear(EcaKobInt* r)
{
    for (uint32_t i = 0; i < kSW; i++)
        r->w[i] = 0;
}

uint32_t SignOf(const EcaKobInt* a)
{
    return a->w[kSW - 1] >> 31;
}

// r = -a when ctl is 1, a when 0 (constant-time), over the low `words`.
void CondNegate(uint32_t ctl, const EcaKobInt* a, EcaKobInt* r, uint32_t words = kSW)
{
    const uint32_t mask = ct_mask(ctl);
    uint32_t carry = ctl;
    for (uint32_t i = 0; i < words; i++) {
        const uint64_t v = static_cast<uint64_t>(a->w[i] ^ mask) + carry;
        r->w[i] = static_cast<uint32_t>(v);
        carry = static_cast<uint32_t>(v >> 32);
    }
}

void FromMagnitude(const uint32_t* magnitude, uint32_t words, uint32_t sign, EcaKobInt* r)
{
    Clear(r);
    for (uint32_t i = 0; i < words; i++)
        r->w[i] = magnitude[i];
    CondNegate(sign, r, r);
}

// Sums and differences over the low `words` (two's complement there).
void Add(const EcaKobInt* a, const EcaKobInt* b, EcaKobInt* r, uint32_t words = kSW)
{
    z_add(words, a->w, words, b->w, r->w);
}

void Sub(const EcaKobInt* a, const EcaKobInt* b, EcaKobInt* r, uint32_t words = kSW)
{
    z_subtract(words, a->w, words, b->w, r->w);
}

// |a| |b| truncated to the width; both magnitudes fit in half of it.
void MulMagnitudes(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    uint32_t t[kSW] = {0};
    for (uint32_t i = 0; i < kSW; i++) {
        uint64_t carry = 0;
        for (uint32_t j = 0; i + j < kSW; j++) {
            const uint64_t v = static_cast<uint64_t>(a[i]) * b[j] + t[i + j] + carry;
            t[i + j] = static_cast<uint32_t>(v);
            carry = v >> 32;
        }
    }
    for (uint32_t i = 0; i < kSW; i++)
        r[i] = t[i];
}

void Mul(const EcaKobInt* a, const EcaKobInt* b, EcaKobInt* r)
{
    EcaKobInt ma, mb;
    const uint32_t sa = SignOf(a), sb = SignOf(b);
    CondNegate(sa, a, &ma);
    CondNegate(sb, b, &mb);
    MulMagnitudes(ma.w, mb.w, r->w);
    CondNegate(sa ^ sb, r, r);
}

// floor(k |c| / 2^(32 W)) with c's sign: the quotient estimate of the
// rounding constants (words W and up of the product).
void Estimate(const uint32_t* k, uint32_t W, const EcaSigned& c, EcaKobInt* r)
{
    EcaKobInt kk, cc, p;
    FromMagnitude(k, W, 0, &kk);
    FromMagnitude(c.magnitude, W, 0, &cc);
    MulMagnitudes(kk.w, cc.w, p.w);
    Clear(r);
    for (uint32_t i = W; i < kSW; i++)
        r->w[i - W] = p.w[i];
    CondNegate(c.sign, r, r);
}

uint32_t IsZero(const EcaKobInt* a, uint32_t words = kSW)
{
    uint32_t any = 0;
    for (uint32_t i = 0; i < words; i++)
        any |= a->w[i];
    return ct_eq0(any);
}

// a / 2 for an even a (arithmetic shift), over the low `words`.
void Half(const EcaKobInt* a, EcaKobInt* r, uint32_t words = kSW)
{
    const uint32_t sign = a->w[words - 1] >> 31;
    for (uint32_t i = 0; i + 1 < words; i++)
        r->w[i] = (a->w[i] >> 1) | (a->w[i + 1] << 31);
    r->w[words - 1] = (a->w[words - 1] >> 1) | (sign << 31);
}

// (r0, r1) = (r1 + mu r0 / 2, -r0 / 2) for an even r0: division by tau.
void DivideByTau(int mu, EcaKobInt* r0, EcaKobInt* r1, uint32_t words = kSW)
{
    EcaKobInt h;
    Half(r0, &h, words);
    if (mu > 0)
        Add(r1, &h, r0, words);
    else
        Sub(r1, &h, r0, words);
    CondNegate(1, &h, r1, words);
}

// The parts of the partial reduction are below 4.5 sqrt(n) in size, and
// the remainders of both recodings only shrink from there: this many words
// hold them with their sign, and the recodings' steps need no more.
uint32_t NarrowWords(const EcaParams* curve)
{
    return (curve->order->bits / 2 + 5) / 32 + 1;
}

// 1 when a's value fits in its low `words` (the words above repeat the sign).
uint32_t FitsIn(const EcaKobInt* a, uint32_t words)
{
    const uint32_t fill = ct_mask(a->w[words - 1] >> 31);
    uint32_t diff = 0;
    for (uint32_t i = words; i < kSW; i++)
        diff |= a->w[i] ^ fill;
    return ct_eq0(diff);
}

int Mu(const EcaParams* curve)
{
    return curve->a[0] & 1u ? 1 : -1;
}

}  // namespace

uint32_t eca_f2mkobDigitCapacity(const EcaParams* curve)
{
    return curve->field->bits + 16;
}

// rho = k - (lambdaA + lambdaB tau)(a + b tau), with tau^2 = mu tau - 2:
// r0 = k - a lambdaA + 2 b lambdaB; r1 = -(mu b lambdaB + a lambdaB + b lambdaA).
void eca_f2mkobAlphaTruncate(const EcaParams* curve, const uint32_t* k, EcaKobInt* r0,
                             EcaKobInt* r1)
{
    const uint32_t W = curve->order->words;
    const EcaKoblitzConstants& c = *curve->koblitz;
    EcaKobInt a, b, lambdaA, lambdaB, t;
    FromMagnitude(c.aValue.magnitude, W, c.aValue.sign, &a);
    FromMagnitude(c.bValue.magnitude, W, c.bValue.sign, &b);
    Estimate(k, W, c.AValue, &lambdaA);
    Estimate(k, W, c.BValue, &lambdaB);
    FromMagnitude(k, W, 0, r0);
    Mul(&a, &lambdaA, &t);
    Sub(r0, &t, r0);
    Mul(&b, &lambdaB, &t);
    Add(r0, &t, r0);
    Add(r0, &t, r0);
    // t still holds b lambdaB.
    if (Mu(curve) > 0)
        *r1 = t;
    else
        CondNegate(1, &t, r1);
    Mul(&a, &lambdaB, &t);
    Add(r1, &t, r1);
    Mul(&b, &lambdaA, &t);
    Add(r1, &t, r1);
    CondNegate(1, r1, r1);
}

// Solinas: an odd r0 gives the digit u = 2 - ((r0 - 2 r1) mod 4), the
// residue taken of the signed value (the low bits of its two's
// complement), so that the next digit is 0.
CryptoStatus eca_f2mkobwxword2taunaf(const EcaParams* curve, const uint32_t* k, uint32_t* tnaf,
                                     CryptoGlobalContext*)
{
    const int mu = Mu(curve);
    const uint32_t capacity = eca_f2mkobDigitCapacity(curve);
    EcaKobInt r0, r1, t;
    eca_f2mkobAlphaTruncate(curve, k, &r0, &r1);
    for (uint32_t i = 0; !IsZero(&r0) || !IsZero(&r1); i++) {
        if (i >= capacity)
            return WRX57_E_VALUE;
        if (r0.w[0] & 1u) {
            Sub(&r0, &r1, &t);
            Sub(&t, &r1, &t);
            const uint32_t residue = t.w[0] & 3u;  // 1 or 3
            EcaKobInt one;
            Clear(&one);
            one.w[0] = 1;
            if (residue == 1) {
                Sub(&r0, &one, &r0);  // u = +1
                tnaf[i / 16] |= 1u << (2 * (i % 16));
            } else {
                Add(&r0, &one, &r0);  // u = -1
                tnaf[i / 16] |= 3u << (2 * (i % 16));
            }
        }
        DivideByTau(mu, &r0, &r1);
        eca_yield(curve);
    }
    return WRX57_OK;
}

// The digit is r0's low bit; the loop runs the full capacity so that its
// length does not depend on k, and a value left over is refused.
CryptoStatus eca_f2mkobCombwxword201F(const EcaParams* curve, const uint32_t* k, uint32_t* bits,
                                      CryptoGlobalContext*)
{
    const int mu = Mu(curve);
    const uint32_t capacity = eca_f2mkobDigitCapacity(curve);
    const uint32_t words = NarrowWords(curve);
    EcaKobInt r0, r1;
    eca_f2mkobAlphaTruncate(curve, k, &r0, &r1);
    const uint32_t fits = FitsIn(&r0, words) & FitsIn(&r1, words);
    for (uint32_t i = 0; i < capacity; i++) {
        const uint32_t digit = r0.w[0] & 1u;
        r0.w[0] ^= digit;
        bits[i / 32] |= digit << (i % 32);
        DivideByTau(mu, &r0, &r1, words);
    }
    // A value left over would mean a longer expansion than any scalar of the
    // order's length has; the answer is public.
    const uint32_t done = fits & IsZero(&r0, words) & IsZero(&r1, words);
    return ct_declassify_word(done) ? WRX57_OK : WRX57_E_VALUE;
}

// ---- Regular tau-adic recoding ------------------------------------------------------
//
// rho, made odd, is written as sum alpha(d_i) tau^(4 i) with every digit
// odd, |d_i| <= 15, alpha(u) the element of least norm congruent to u
// modulo tau^5: each step takes the digit whose alpha leaves
// rho - alpha = tau^4 (mod tau^5), so the quotient by tau^4 is odd again
// and no digit is ever zero. Small odd values end at +-1, which the last
// digit takes exactly.

namespace {

// alpha(u) = x + y tau for u = 1, 3, ..., 15 where mu = 1; where mu = -1 it
// is x - y tau. The elements of least norm in their classes modulo tau^5.
const uint32_t kAlphaX[8] = {1, 0u - 3, 0u - 1, 1, 0u - 3, 0u - 1, 1, 1};
const uint32_t kAlphaY[8] = {0, 1, 1, 1, 2, 2, 2, 0u - 3};

// u = 2 h - 15 for h = 0 .. 15: the sign, and the index of |u| among
// 1, 3, ..., 15.
uint32_t DigitNegative(uint32_t h)
{
    return ct_not(h >> 3);
}

uint32_t DigitIndex(uint32_t h)
{
    return (h & 7u) ^ (7u & ct_mask(DigitNegative(h)));
}

// Small signed value v into the low `words` of r.
void FromSmall(uint32_t v, EcaKobInt* r, uint32_t words)
{
    const uint32_t fill = ct_mask(v >> 31);
    r->w[0] = v;
    for (uint32_t i = 1; i < words; i++)
        r->w[i] = fill;
}

// The residue of r0 + r1 tau modulo tau^5 as an integer modulo 32: tau
// stands for the root of x^2 - mu x + 2 there whose powers vanish with tau's.
uint32_t Residue32(int mu, const EcaKobInt* r0, const EcaKobInt* r1)
{
    const uint32_t tau32 = mu > 0 ? 6 : 26;
    return (r0->w[0] + r1->w[0] * tau32) & 31u;
}

// (r0, r1) -= alpha(2 h - 15), h secret: masked reads and negation.
void SubtractAlpha(int mu, uint32_t h, EcaKobInt* r0, EcaKobInt* r1, uint32_t words)
{
    const uint32_t index = DigitIndex(h);
    const uint32_t negate = ct_mask(DigitNegative(h));
    uint32_t x = ct_table_read(kAlphaX, 8, index);
    uint32_t y = ct_table_read(kAlphaY, 8, index);
    if (mu < 0)
        y = 0u - y;
    x = (x ^ negate) - negate;
    y = (y ^ negate) - negate;
    EcaKobInt t;
    FromSmall(x, &t, words);
    Sub(r0, &t, r0, words);
    FromSmall(y, &t, words);
    Sub(r1, &t, r1, words);
}

}  // namespace

// Whatever k (order word count) is, each part of the partial reduction's
// quotient estimate is off by less than 1.5, which leaves rho of norm below
// 9 n; the odd value is at most |delta| = sqrt(n) further, so below
// 4.2 sqrt(n) in size. Each step divides that by 4 give or take
// |alpha| <= 4, and from below 40 every odd value reaches +-1 in four steps
// (found by trying them all).
uint32_t eca_f2mkobRegularDigitCount(const EcaParams* curve)
{
    return (curve->order->bits - 2) / 4 + 5;
}

CryptoStatus eca_f2mkobRegularTnaf(const EcaParams* curve, const uint32_t* k, uint32_t* digits)
{
    const int mu = Mu(curve);
    const uint32_t count = eca_f2mkobRegularDigitCount(curve);
    const uint32_t W = curve->order->words;
    const EcaKoblitzConstants& c = *curve->koblitz;
    EcaKobInt r0, r1, a, b;
    eca_f2mkobAlphaTruncate(curve, k, &r0, &r1);
    // a-value + b-value tau is a multiple of delta whose a-value is odd (its
    // norm n is): added to an even rho it leaves the point's multiple as it
    // is and makes rho odd.
    FromMagnitude(c.aValue.magnitude, W, c.aValue.sign, &a);
    FromMagnitude(c.bValue.magnitude, W, c.bValue.sign, &b);
    const uint32_t even = ct_mask(ct_not(r0.w[0] & 1u));
    for (uint32_t i = 0; i < kSW; i++) {
        a.w[i] &= even;
        b.w[i] &= even;
    }
    Add(&r0, &a, &r0);
    Add(&r1, &b, &r1);
    const uint32_t words = NarrowWords(curve);
    const uint32_t fits = FitsIn(&r0, words) & FitsIn(&r1, words);
    for (uint32_t i = 0; i + 1 < count; i++) {
        const uint32_t h = Residue32(mu, &r0, &r1) >> 1;
        digits[i] = h;
        SubtractAlpha(mu, h, &r0, &r1, words);
        for (uint32_t j = 0; j < 4; j++)
            DivideByTau(mu, &r0, &r1, words);
    }
    // The last digit is the residue itself, +-1, and must leave nothing.
    const uint32_t h = (Residue32(mu, &r0, &r1) >> 1) ^ 8u;
    digits[count - 1] = h;
    SubtractAlpha(mu, h, &r0, &r1, words);
    const uint32_t done = fits & IsZero(&r0, words) & IsZero(&r1, words);
    return ct_declassify_word(done) ? WRX57_OK : WRX57_E_VALUE;
}

CryptoStatus eca_f2mkobComb01F2ExpArray(const EcaParams* curve, const uint32_t* bits,
                                        uint32_t teeth, EcaExponentArray* out)
{
    const uint32_t capacity = eca_f2mkobDigitCapacity(curve);
    const uint32_t words = (capacity + 31) / 32;
    out->teeth = 0;
    out->count = 0;
    const uint32_t a = (curve->order->bits + 7) / teeth + 1;
    uint32_t any = 0, beyond = 0;
    for (uint32_t i = 0; i < capacity; i++) {
        const uint32_t bit = fpNthBit(bits, words, i);
        any |= bit;
        if (i >= a * teeth)
            beyond |= bit;
    }
    // Whether the scalar is zero or too long is public; its digits are not.
    if (ct_declassify_word(beyond))
        return WRX57_E_VALUE;
    if (!ct_declassify_word(any))
        return WRX57_OK;
    out->teeth = teeth;
    out->count = a;
    for (uint32_t r = 0; r < teeth; r++) {
        for (uint32_t j = 0; j < a; j++)
            out->columns[j] |= fpNthBit(bits, words, r * a + j) << r;
    }
    return WRX57_OK;
}
