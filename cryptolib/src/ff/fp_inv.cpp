// Prime-field inversion: a binary extended Euclid yields a^-1 2^k, and the
// two field kinds differ in how they remove the 2^k. Not constant-time: the
// steps follow the bits of the value being inverted.
#include "ff/fp.h"
#include "ff/fp256.h"
#include "z/z.h"

uint32_t inv2m(uint32_t x, uint32_t k)
{
    uint32_t result = 0;
    uint32_t target = 1;
    for (uint32_t i = 0; i < k; i++) {
        if ((target >> i) & 1u) {
            result |= 1u << i;
            target -= x << i;
        }
    }
    return result;
}

namespace {

int IsOne(uint32_t w, const uint32_t* a)
{
    uint32_t any = a[0] ^ 1u;
    for (uint32_t i = 1; i < w; i++)
        any |= a[i];
    return any == 0;
}

int IsZeroWords(uint32_t w, const uint32_t* a)
{
    uint32_t any = 0;
    for (uint32_t i = 0; i < w; i++)
        any |= a[i];
    return any == 0;
}

template <typename T>
void Exchange(T& a, T& b)
{
    T t = a;
    a = b;
    b = t;
}

// The word loops of the inverse core, written here so that a fixed word
// count (P-256's eight) unrolls them in place of a call a step.

// a >>= bits and a <<= bits, 1 <= bits <= 31.
inline void ShiftRight(uint32_t w, uint32_t bits, uint32_t* a)
{
    for (uint32_t i = 0; i + 1 < w; i++)
        a[i] = (a[i] >> bits) | (a[i + 1] << (32 - bits));
    a[w - 1] >>= bits;
}

inline void ShiftLeft(uint32_t w, uint32_t bits, uint32_t* a)
{
    for (uint32_t i = w - 1; i > 0; i--)
        a[i] = (a[i] << bits) | (a[i - 1] >> (32 - bits));
    a[0] <<= bits;
}

// a < b, from the borrow of a - b.
inline bool Below(uint32_t w, const uint32_t* a, const uint32_t* b)
{
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < w; i++)
        borrow = ((uint64_t)a[i] - b[i] - borrow) >> 63;
    return borrow != 0;
}

// a -= b (a >= b) and a += b (no carry out).
inline void SubtractFrom(uint32_t w, uint32_t* a, const uint32_t* b)
{
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < w; i++) {
        const uint64_t d = (uint64_t)a[i] - b[i] - borrow;
        a[i] = (uint32_t)d;
        borrow = d >> 63;
    }
}

inline void AddTo(uint32_t w, uint32_t* a, const uint32_t* b)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < w; i++) {
        carry += (uint64_t)a[i] + b[i];
        a[i] = (uint32_t)carry;
        carry >>= 32;
    }
}

// Invariants: u c_v + v c_u = p, and x c_u = s u 2^k, x c_v = -s v 2^k
// (mod p) with s = +1 or -1 flipping at every exchange of roles. Both
// cofactors stay at most p, so they fit in `words` words.
template <uint32_t Fixed>
uint32_t InvCore(const FieldParams* field, uint32_t* x)
{
    const uint32_t w = Fixed != 0 ? Fixed : field->words;
    uint32_t v[FF_MAX_WORDS], cu[FF_MAX_WORDS], cv[FF_MAX_WORDS];
    for (uint32_t i = 0; i < w; i++) {
        v[i] = field->modulus[i];
        cu[i] = 0;
        cv[i] = 0;
    }
    cu[0] = 1;

    uint32_t* pu = x;
    uint32_t* pv = v;
    uint32_t* pcu = cu;
    uint32_t* pcv = cv;
    uint32_t exchanges = 0;
    uint32_t k = 0;
    // A zero u (only from a caller breaking the precondition) ends the loop
    // instead of spinning on it.
    while (!IsZeroWords(w, pu)) {
        // All the low zero bits of a word at once (31 for a zero word):
        // the same values and count as one bit a step, in fewer passes.
        while ((pu[0] & 1u) == 0) {
            const uint32_t bits = pu[0] != 0 ? (uint32_t)__builtin_ctz(pu[0]) : 31;
            ShiftRight(w, bits, pu);
            ShiftLeft(w, bits, pcv);
            k += bits;
        }
        if (IsOne(w, pu))
            break;
        if (Below(w, pu, pv)) {
            Exchange(pu, pv);
            Exchange(pcu, pcv);
            exchanges++;
        }
        SubtractFrom(w, pu, pv);
        AddTo(w, pcu, pcv);
    }

    if (exchanges & 1u)
        z_subtract(w, field->modulus, w, pcu, x);
    else
        for (uint32_t i = 0; i < w; i++)
            x[i] = pcu[i];
    x[w] = 0;
    return k;
}

}  // namespace

uint32_t ifp_invcore(const FieldParams* field, uint32_t* x)
{
    return field->words == 8 ? InvCore<8>(field, x) : InvCore<0>(field, x);
}

// Removes 2^k by Montgomery halvings with m' = -p^-1 mod 2^32: x + p q is a
// multiple of 2^32 (or 2^k) and below p 2^32, so each step leaves x below p.
CryptoStatus fp_InvGen(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    const uint32_t w = field->words;
    const uint32_t* p = field->modulus;
    uint32_t x[FF_MAX_WORDS + 1], t[FF_MAX_WORDS + 1];
    field->ops.Copy(field, a, x);
    if (field->ops.IsZero(field, x))
        return WRX57_E_DIVIDE_BY_ZERO;
    x[w] = 0;
    uint32_t k = ifp_invcore(field, x);

    const uint32_t mprime = 0u - inv2m(p[0], 32);
    for (; k > 31; k -= 32) {
        ifp_SclGen(p, x[0] * mprime, t, w);
        z_add(w + 1, x, w + 1, t, x);
        for (uint32_t i = 0; i < w; i++)
            x[i] = x[i + 1];
        x[w] = 0;
    }
    if (k > 0) {
        ifp_SclGen(p, (x[0] * mprime) & ((1u << k) - 1u), t, w);
        z_add(w + 1, x, w + 1, t, x);
        cmn_shiftRight(w + 1, k, x);
    }
    field->ops.Copy(field, x, r);
    return WRX57_OK;
}

// For P-256 and P-384: the input is first scaled by 2^(64 words) so that the
// inverse core leaves a^-1 2^(k - 64 words) with k < 64 words, and the
// missing power of two is multiplied back with shifts and the fast
// reductions, never dividing.
CryptoStatus fp_invSpecific(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    const uint32_t w = field->words;
    const FieldOps& op = field->ops;
    uint32_t y[FF_MAX_WORDS + 1], wide[2 * FF_MAX_WORDS];
    op.Copy(field, a, y);
    if (op.IsZero(field, y))
        return WRX57_E_DIVIDE_BY_ZERO;

    for (unsigned round = 0; round < 2; round++) {
        for (uint32_t i = 0; i < w; i++) {
            wide[i] = 0;
            wide[w + i] = y[i];
        }
        op.SizeRed(field, wide, y);
    }
    y[w] = 0;
    uint32_t e = 64 * w - ifp_invcore(field, y);

    const uint32_t h = (w + 1) / 2;
    while (e > 31) {
        if (32 * h < e) {
            for (uint32_t i = 0; i < 2 * w; i++)
                wide[i] = (i >= h && i < h + w) ? y[i - h] : 0;
            op.SizeRed(field, wide, y);
            e -= 32 * h;
        } else {
            for (uint32_t i = w; i > 0; i--)
                y[i] = y[i - 1];
            y[0] = 0;
            op.WordRed(field, y);
            e -= 32;
        }
        y[w] = 0;
    }
    cmn_shiftLeft(w + 1, e, y);
    op.WordRed(field, y);
    op.Copy(field, y, r);
    return WRX57_OK;
}

// A fixed 4-bit window over the public exponent p - 2: the same squarings
// and products whatever a is, and no table read steered by a. P-256 takes
// the constant-time gcd, under half the exponentiation's time.
void fp_InvConstTime(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    if (field->words == 8 && ff_Compare(8, field->modulus, ff_p256) == 0) {
        fp256_InvSafegcd(a, r);
        return;
    }
    const uint32_t w = field->words;
    const FieldOps& op = field->ops;
    static const uint32_t kTwo[1] = {2};
    uint32_t e[FF_MAX_WORDS];
    z_subtract(w, field->modulus, 1, kTwo, e);
    uint32_t powers[16][FF_MAX_WORDS];
    op.SetToUnity(field, powers[0]);
    op.Copy(field, a, powers[1]);
    for (uint32_t i = 2; i < 16; i++)
        op.Mul(field, powers[i - 1], powers[1], powers[i]);
    uint32_t x[FF_MAX_WORDS];
    bool started = false;
    for (uint32_t nibble = 8 * w; nibble-- > 0;) {
        const uint32_t d = (e[nibble / 8] >> (4 * (nibble % 8))) & 15u;
        if (!started) {
            if (d == 0)
                continue;
            op.Copy(field, powers[d], x);
            started = true;
            continue;
        }
        for (int s = 0; s < 4; s++)
            op.Sqr(field, x, x);
        if (d != 0)
            op.Mul(field, x, powers[d], x);
    }
    op.Copy(field, x, r);
}
