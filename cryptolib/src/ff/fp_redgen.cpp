// Generic reduction for the group-order fields, and the masked carry and
// borrow handling of every prime field.
//
// The order fields hold scalars, nonces and signature values, so their
// reductions are constant-time: a product is reduced by two Montgomery
// reductions around a multiplication by 2^(64 words) mod n, a pending carry
// or borrow is folded back as 2^(32 words) mod n under a mask, and the final
// reduction subtracts shifted copies of n under masks. The constants come
// from a table of the library's moduli; a record whose modulus is not in
// it (none of the library's own) falls back to bit-by-bit long division,
// which is not constant-time.
#include "common/ct.h"
#include "ff/fp.h"
#include "ff/fp256.h"
#include "z/z.h"

namespace {

// 2^(32 words) - p for P-384.
const uint32_t kFp384Fold[12] = {1, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// 2^(32 words) mod n, 2^(64 words) mod n and -n^-1 mod 2^32 of each order.
const uint32_t k163Rmod[6] = {0xD9F8A5EF, 0x3C62A291, 0xD749CE05, 0xFFFF7FBD, 0xFFFFFFFF,
                              0x00000003};
const uint32_t k163R2[6] = {0xAA63410E, 0x089C83FB, 0x3B1368AE, 0x6A34F505, 0x719E20D1,
                            0x00000001};
const uint32_t k256Rmod[8] = {0x039CDAAF, 0x0C46353D, 0x58E8617B, 0x43190552,
                              0x00000000, 0x00000000, 0xFFFFFFFF, 0x00000000};
const uint32_t k256R2[8] = {0xBE79EEA2, 0x83244C95, 0x49BD6FA6, 0x4699799C,
                            0x2B6BEC59, 0x2845B239, 0xF3D95620, 0x66E12D94};
const uint32_t k283Rmod[9] = {0xF4E1CF80, 0xDD70FCF0, 0xD1004035, 0x97C5446C, 0x000B28E8,
                              0x00000000, 0x00000000, 0x00000000, 0x00000000};
const uint32_t k283R2[9] = {0xE8927BDB, 0x7E41B7CA, 0x85989275, 0x33C6C133, 0xB1AC177F,
                            0xEBA11AE2, 0x297831F5, 0xF6424B4B, 0x00868DB4};
const uint32_t k384Rmod[12] = {0x333AD68D, 0x1313E695, 0xB74F5885, 0xA7E5F24D,
                               0x0BC8D220, 0x389CB27E, 0, 0, 0, 0, 0, 0};
const uint32_t k384R2[12] = {0x19B409A9, 0x2D319B24, 0xDF1AA419, 0xFF3D81E5,
                             0xFCB82947, 0xBC3E483A, 0x4AAB1CC5, 0xD40D4917,
                             0x28266895, 0x3FB05B7A, 0x2B39BF21, 0x0C84EE01};

struct PrimeConstants {
    const uint32_t* modulus;
    uint32_t words;
    const uint32_t* rmod;  // 2^(32 words) mod p; twice it stays below 2^(32 words)
    const uint32_t* r2;    // order fields only
    uint32_t n0;           // order fields only
};

const PrimeConstants kConstants[] = {
    {ff_p256, 8, kFp256Fold, nullptr, 0},
    {ff_p384, 12, kFp384Fold, nullptr, 0},
    {ff_secp256r1Order, 8, k256Rmod, k256R2, 0xEE00BC4F},
    {ff_sect163k1Order, 6, k163Rmod, k163R2, 0x972AD6F1},
    {ff_sect283k1Order, 9, k283Rmod, k283R2, 0x5BA6985F},
    {ff_secp384r1Order, 12, k384Rmod, k384R2, 0xE88FDC45},
};

// The modulus is public: looking it up may branch.
const PrimeConstants* ConstantsOf(const FieldParams* field)
{
    for (const PrimeConstants& c : kConstants) {
        if (c.modulus == field->modulus && c.words == field->words)
            return &c;
    }
    for (const PrimeConstants& c : kConstants) {
        if (c.words == field->words && ff_Compare(c.words, c.modulus, field->modulus) == 0)
            return &c;
    }
    return nullptr;
}

// a +/- (b & mask) over n words; returns the carry or borrow.
uint32_t AddMasked(uint32_t n, uint32_t* a, const uint32_t* b, uint32_t mask)
{
    uint64_t c = 0;
    for (uint32_t i = 0; i < n; i++) {
        c += (uint64_t)a[i] + (b[i] & mask);
        a[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t SubMasked(uint32_t n, uint32_t* a, const uint32_t* b, uint32_t mask)
{
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t d = (uint64_t)a[i] - (b[i] & mask) - borrow;
        a[i] = (uint32_t)d;
        borrow = d >> 63;
    }
    return (uint32_t)borrow;
}

// t (2 words words) times 2^-(32 words) mod n into r (words words, below
// 2^(32 words), congruent). t is overwritten. With t below 2^(64 words) the
// quotient is below 2^(32 words) + n: the one carry left is taken back by a
// masked subtraction of n.
void MontgomeryReduce(const PrimeConstants& c, uint32_t* t, uint32_t* r)
{
    const uint32_t w = c.words;
    const uint32_t* n = c.modulus;
    uint32_t pending = 0;
    for (uint32_t i = 0; i < w; i++) {
        const uint32_t m = t[i] * c.n0;
        uint64_t carry = 0;
        for (uint32_t j = 0; j < w; j++) {
            carry += (uint64_t)m * n[j] + t[i + j];
            t[i + j] = (uint32_t)carry;
            carry >>= 32;
        }
        const uint64_t top = (uint64_t)t[i + w] + carry + pending;
        t[i + w] = (uint32_t)top;
        pending = (uint32_t)(top >> 32);
    }
    for (uint32_t i = 0; i < w; i++)
        r[i] = t[w + i];
    SubMasked(w, r, n, ct_mask(pending));
}

// 2 words words to a congruent value below 2^(32 words): a R^-1, times R^2,
// times R^-1 again.
void SizeReduce(const PrimeConstants& c, uint32_t* a, uint32_t* r)
{
    const uint32_t w = c.words;
    uint32_t x[FF_MAX_WORDS], t[2 * FF_MAX_WORDS];
    MontgomeryReduce(c, a, x);
    iwx_z_multselect(w)(w, x, c.r2, 2 * w, t);
    MontgomeryReduce(c, t, r);
}

// ---- Long division, for a modulus outside the table (not constant-time) ----

// M: the modulus shifted left until its top bit is bit 31 of the top word.
// M is a multiple of the modulus and at least 2^(32 words - 1).
void AlignedModulus(const FieldParams* field, uint32_t* m)
{
    const uint32_t w = field->words;
    for (uint32_t i = 0; i < w; i++)
        m[i] = field->modulus[i];
    const uint32_t s = field->bits % 32;
    if (s != 0)
        cmn_shiftLeft(w, 32 - s, m);
}

// Clears the top word of a (words + 1 words) by subtracting M 2^32 shifted
// right one bit at a time. a stays below twice the divisor, so the divisor
// never drops below the modulus itself and every step subtracts a multiple
// of it.
void ClearTopWord(const FieldParams* field, const uint32_t* m, uint32_t* a)
{
    const uint32_t w = field->words;
    if (a[w] == 0)
        return;
    uint32_t divisor[FF_MAX_WORDS + 1];
    divisor[0] = 0;
    for (uint32_t i = 0; i < w; i++)
        divisor[i + 1] = m[i];
    while (a[w] != 0) {
        if (ff_Compare(w + 1, divisor, a) > 0)
            cmn_shiftRight(w + 1, 1, divisor);
        else
            z_subtract(w + 1, a, w + 1, divisor, a);
    }
}

}  // namespace

// A carry of one unit out of the top is 2^(32 words) = rmod (mod p): added
// back under the carry's mask, and once more under the mask of the carry
// that addition may make; the second cannot carry, as twice rmod stays
// below 2^(32 words).
void ifp_SettleCarry(const FieldParams* field, uint32_t* a, uint32_t carry)
{
    const PrimeConstants* c = ConstantsOf(field);
    if (c == nullptr) {
        if (carry != 0)
            field->ops.CarryRed(field, a);
        return;
    }
    const uint32_t again = AddMasked(c->words, a, c->rmod, ct_mask(carry));
    AddMasked(c->words, a, c->rmod, ct_mask(again));
}

// The mirror for a borrow: rmod taken away under masks.
void ifp_SettleBorrow(const FieldParams* field, uint32_t* a, uint32_t borrow)
{
    const PrimeConstants* c = ConstantsOf(field);
    if (c == nullptr) {
        if (borrow != 0)
            field->ops.BorrowRed(field, a);
        return;
    }
    const uint32_t again = SubMasked(c->words, a, c->rmod, ct_mask(borrow));
    SubMasked(c->words, a, c->rmod, ct_mask(again));
}

// For a value below 2^(32 words) < 2p: p subtracted, and the difference
// kept unless it borrowed.
void ifp_FinalRedOnce(const FieldParams* field, uint32_t* a)
{
    const uint32_t w = field->words;
    uint32_t t[FF_MAX_WORDS];
    for (uint32_t i = 0; i < w; i++)
        t[i] = a[i];
    const uint32_t borrow = SubMasked(w, t, field->modulus, 0xFFFFFFFFu);
    ct_cond_copy_words(ct_not(borrow), a, t, w);
}

void fp_CarryRedGen(const FieldParams* field, uint32_t* a)
{
    const PrimeConstants* c = ConstantsOf(field);
    if (c != nullptr) {
        ifp_SettleCarry(field, a, 1);
        return;
    }
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    while (z_subtract(field->words, a, field->words, m, a) == 0) {
    }
}

void fp_BorrowRedGen(const FieldParams* field, uint32_t* a)
{
    const PrimeConstants* c = ConstantsOf(field);
    if (c != nullptr) {
        ifp_SettleBorrow(field, a, 1);
        return;
    }
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    while (z_add(field->words, a, field->words, m, a) == 0) {
    }
}

// The words + 1 words as a double-length value with zeros above.
void fp_WordRedGen(const FieldParams* field, uint32_t* a)
{
    const uint32_t w = field->words;
    const PrimeConstants* c = ConstantsOf(field);
    if (c != nullptr && c->r2 != nullptr) {
        uint32_t wide[2 * FF_MAX_WORDS] = {0};
        for (uint32_t i = 0; i <= w; i++)
            wide[i] = a[i];
        SizeReduce(*c, wide, a);
        return;
    }
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    ClearTopWord(field, m, a);
}

void fp_SizeRedGen(const FieldParams* field, uint32_t* a, uint32_t* r)
{
    const uint32_t w = field->words;
    const PrimeConstants* c = ConstantsOf(field);
    if (c != nullptr && c->r2 != nullptr) {
        SizeReduce(*c, a, r);
        return;
    }
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    for (uint32_t top = 2 * w - 1; top >= w; top--)
        ClearTopWord(field, m, a + top - w);
    for (uint32_t i = 0; i < w; i++)
        r[i] = a[i];
}

// n 2^s for s from 32 words - bits down to 0, each subtracted under the
// mask of its own borrow: the value lies below 2 n 2^s before each step and
// below n 2^s after it.
void fp_FinalRedGen(const FieldParams* field, uint32_t* a)
{
    const uint32_t w = field->words;
    const uint32_t* n = field->modulus;
    const uint32_t spare = 32 * w - field->bits;
    for (uint32_t s = spare + 1; s-- > 0;) {
        uint32_t shifted[FF_MAX_WORDS], t[FF_MAX_WORDS];
        for (uint32_t i = 0; i < w; i++) {
            shifted[i] = n[i];
            t[i] = a[i];
        }
        cmn_shiftLeftBits(w, s, shifted);
        const uint32_t borrow = SubMasked(w, t, shifted, 0xFFFFFFFFu);
        ct_cond_copy_words(ct_not(borrow), a, t, w);
    }
}
