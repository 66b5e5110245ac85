// Generic reduction for the group-order fields: bit-by-bit long division by
// the modulus shifted so that its top bit is the top bit of a word. Slow,
// but it serves any modulus. Not constant-time.
#include "ff/fp.h"
#include "z/z.h"

namespace {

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

// a + 2^(32 words): M >= 2^(32 words - 1), so at most two subtractions of M
// reach the borrow that cancels the pending unit.
void fp_CarryRedGen(const FieldParams* field, uint32_t* a)
{
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    while (z_subtract(field->words, a, field->words, m, a) == 0) {
    }
}

void fp_BorrowRedGen(const FieldParams* field, uint32_t* a)
{
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    while (z_add(field->words, a, field->words, m, a) == 0) {
    }
}

void fp_WordRedGen(const FieldParams* field, uint32_t* a)
{
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    ClearTopWord(field, m, a);
}

// Clears the upper words one window of words + 1 words at a time, from the
// top down.
void fp_SizeRedGen(const FieldParams* field, uint32_t* a, uint32_t* r)
{
    const uint32_t w = field->words;
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    for (uint32_t top = 2 * w - 1; top >= w; top--)
        ClearTopWord(field, m, a + top - w);
    for (uint32_t i = 0; i < w; i++)
        r[i] = a[i];
}

void fp_FinalRedGen(const FieldParams* field, uint32_t* a)
{
    const uint32_t w = field->words;
    const uint32_t* n = field->modulus;
    if (ff_Compare(w, n, a) > 0)
        return;
    uint32_t m[FF_MAX_WORDS];
    AlignedModulus(field, m);
    while (ff_Compare(w, m, n) >= 0) {
        if (ff_Compare(w, m, a) > 0)
            cmn_shiftRight(w, 1, m);
        else
            z_subtract(w, a, w, m, a);
    }
}
