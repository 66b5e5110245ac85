// Inversion modulo the P-256 prime by the constant-time gcd of Bernstein
// and Yang: a fixed number of division steps (f, g) -> (g, (g - f) / 2) or
// (f, (g + (g mod 2) f) / 2), taken thirty at a time on the low bits only
// and then applied to the full values as a matrix, while d and e follow
// f = d a and g = e a modulo p. Every step is formed by masks: no branch,
// no loop count and no address depends on a.
#include "ff/fp.h"
#include "ff/fp256.h"

namespace {

// Values as nine signed 30-bit limbs (270 bits), least significant first:
// the low eight in [0, 2^30), the top one carrying the sign.
const uint32_t kLimbs = 9;
const uint32_t kLimbBits = 30;
const int32_t kLimbMask = (1 << kLimbBits) - 1;
typedef int32_t Limbs[kLimbs];

// p in limbs. p = -1 modulo 2^96, so p^-1 = -1 modulo 2^30.
const Limbs kP = {0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, 0x0000003F, 0x00000000,
                  0x00000000, 0x00001000, 0x3FFFC000, 0x0000FFFF};

// For f, g below 2^256 the gcd's steps end within 741 (Bernstein and Yang,
// theorem 11.2); 25 rounds of 30 take 750.
const uint32_t kStepsPerRound = 30;
const uint32_t kRounds = 25;

struct Transition {
    int32_t u, v, q, r;
};

// Thirty division steps on the low 32 bits of f (odd) and g: returns the
// new delta and the matrix with 2^30 (f', g') = (u f + v g, q f + r g).
int32_t Divsteps(int32_t delta, uint32_t f, uint32_t g, Transition* t)
{
    uint32_t u = 1, v = 0, q = 0, r = 1;
    for (uint32_t i = 0; i < kStepsPerRound; i++) {
        // delta > 0 and g odd: (f, g) = (g, -f) and delta = -delta first,
        // so that the common step below gives (g - f) / 2.
        const uint32_t swap = 0u - ((static_cast<uint32_t>(-delta) >> 31) & g & 1u);
        uint32_t x = swap & (f ^ g);
        f ^= x;
        g ^= x;
        g = (g ^ swap) - swap;
        x = swap & (u ^ q);
        u ^= x;
        q ^= x;
        q = (q ^ swap) - swap;
        x = swap & (v ^ r);
        v ^= x;
        r ^= x;
        r = (r ^ swap) - swap;
        delta = (delta ^ static_cast<int32_t>(swap)) - static_cast<int32_t>(swap);
        // g odd: g + f, then halve g (the other row doubles instead).
        const uint32_t odd = 0u - (g & 1u);
        g += f & odd;
        q += u & odd;
        r += v & odd;
        g >>= 1;
        u <<= 1;
        v <<= 1;
        delta += 1;
    }
    t->u = static_cast<int32_t>(u);
    t->v = static_cast<int32_t>(v);
    t->q = static_cast<int32_t>(q);
    t->r = static_cast<int32_t>(r);
    return delta;
}

uint32_t Low32(const Limbs a)
{
    return static_cast<uint32_t>(a[0]) | (static_cast<uint32_t>(a[1]) << kLimbBits);
}

// (f, g) = (u f + v g, q f + r g) / 2^30, exact by construction.
void UpdateFG(Limbs f, Limbs g, const Transition& t)
{
    int64_t cf = static_cast<int64_t>(t.u) * f[0] + static_cast<int64_t>(t.v) * g[0];
    int64_t cg = static_cast<int64_t>(t.q) * f[0] + static_cast<int64_t>(t.r) * g[0];
    cf >>= kLimbBits;
    cg >>= kLimbBits;
    for (uint32_t i = 1; i < kLimbs; i++) {
        cf += static_cast<int64_t>(t.u) * f[i] + static_cast<int64_t>(t.v) * g[i];
        cg += static_cast<int64_t>(t.q) * f[i] + static_cast<int64_t>(t.r) * g[i];
        f[i - 1] = static_cast<int32_t>(cf & kLimbMask);
        g[i - 1] = static_cast<int32_t>(cg & kLimbMask);
        cf >>= kLimbBits;
        cg >>= kLimbBits;
    }
    f[kLimbs - 1] = static_cast<int32_t>(cf);
    g[kLimbs - 1] = static_cast<int32_t>(cg);
}

// (d, e) = (u d + v e, q d + r e) / 2^30 modulo p, d and e in (-2p, p)
// before and after: a negative one counts as itself plus p, and the
// multiple of p that makes each sum divisible by 2^30 is below 2^30.
void UpdateDE(Limbs d, Limbs e, const Transition& t)
{
    const int32_t dNegative = d[kLimbs - 1] >> 31, eNegative = e[kLimbs - 1] >> 31;
    int32_t md = (t.u & dNegative) + (t.v & eNegative);
    int32_t me = (t.q & dNegative) + (t.r & eNegative);
    int64_t cd = static_cast<int64_t>(t.u) * d[0] + static_cast<int64_t>(t.v) * e[0];
    int64_t ce = static_cast<int64_t>(t.q) * d[0] + static_cast<int64_t>(t.r) * e[0];
    // p^-1 = -1 modulo 2^30: taking (md - cd) mod 2^30 off md leaves
    // md = cd, so that cd + md p is a multiple of 2^30.
    md -= static_cast<int32_t>((static_cast<uint32_t>(md) - static_cast<uint32_t>(cd)) & kLimbMask);
    me -= static_cast<int32_t>((static_cast<uint32_t>(me) - static_cast<uint32_t>(ce)) & kLimbMask);
    cd += static_cast<int64_t>(kP[0]) * md;
    ce += static_cast<int64_t>(kP[0]) * me;
    cd >>= kLimbBits;
    ce >>= kLimbBits;
    for (uint32_t i = 1; i < kLimbs; i++) {
        cd += static_cast<int64_t>(t.u) * d[i] + static_cast<int64_t>(t.v) * e[i] +
              static_cast<int64_t>(kP[i]) * md;
        ce += static_cast<int64_t>(t.q) * d[i] + static_cast<int64_t>(t.r) * e[i] +
              static_cast<int64_t>(kP[i]) * me;
        d[i - 1] = static_cast<int32_t>(cd & kLimbMask);
        e[i - 1] = static_cast<int32_t>(ce & kLimbMask);
        cd >>= kLimbBits;
        ce >>= kLimbBits;
    }
    d[kLimbs - 1] = static_cast<int32_t>(cd);
    e[kLimbs - 1] = static_cast<int32_t>(ce);
}

// a = (a ^ mask) - mask limb by limb, then carried: -a when mask is all ones.
void CondNegate(Limbs a, int32_t mask)
{
    int64_t c = 0;
    for (uint32_t i = 0; i < kLimbs; i++) {
        c += static_cast<int64_t>((a[i] ^ mask) - mask);
        if (i + 1 < kLimbs) {
            a[i] = static_cast<int32_t>(c & kLimbMask);
            c >>= kLimbBits;
        } else {
            a[i] = static_cast<int32_t>(c);
        }
    }
}

// a += p when mask is all ones (a - p when sign is -1 and mask all ones).
void AddP(Limbs a, int32_t mask, int32_t sign)
{
    int64_t c = 0;
    for (uint32_t i = 0; i < kLimbs; i++) {
        c += static_cast<int64_t>(a[i]) + static_cast<int64_t>((kP[i] & mask) * sign);
        if (i + 1 < kLimbs) {
            a[i] = static_cast<int32_t>(c & kLimbMask);
            c >>= kLimbBits;
        } else {
            a[i] = static_cast<int32_t>(c);
        }
    }
}

void FromWords(const uint32_t* w, Limbs a)
{
    for (uint32_t i = 0; i < kLimbs; i++) {
        const uint32_t bit = kLimbBits * i, word = bit / 32, shift = bit % 32;
        uint64_t v = w[word] >> shift;
        if (word + 1 < 8)
            v |= static_cast<uint64_t>(w[word + 1]) << (32 - shift);
        a[i] = static_cast<int32_t>(v & kLimbMask);
    }
}

// a in [0, 2^256).
void ToWords(const Limbs a, uint32_t* w)
{
    for (uint32_t i = 0; i < 8; i++)
        w[i] = 0;
    for (uint32_t i = 0; i < kLimbs; i++) {
        const uint32_t bit = kLimbBits * i, word = bit / 32, shift = bit % 32;
        const uint64_t v = static_cast<uint64_t>(static_cast<uint32_t>(a[i])) << shift;
        w[word] |= static_cast<uint32_t>(v);
        if (word + 1 < 8)
            w[word + 1] |= static_cast<uint32_t>(v >> 32);
    }
}

}  // namespace

// a^-1 modulo p, canonical; 0 for 0 (either form). Constant-time in a.
void fp256_InvSafegcd(const uint32_t* a, uint32_t* r)
{
    uint32_t x[8];
    for (uint32_t i = 0; i < 8; i++)
        x[i] = a[i];
    fp_FinalRed256a(&ff_fp256aField, x);
    Limbs f, g, d = {0}, e = {1};
    for (uint32_t i = 0; i < kLimbs; i++)
        f[i] = kP[i];
    FromWords(x, g);
    int32_t delta = 1;
    for (uint32_t round = 0; round < kRounds; round++) {
        Transition t;
        delta = Divsteps(delta, Low32(f), Low32(g), &t);
        UpdateFG(f, g, t);
        UpdateDE(d, e, t);
    }
    // g = 0 and f = +-1 (or f = p and d = 0 for a = 0): a^-1 = f d.
    CondNegate(d, f[kLimbs - 1] >> 31);
    // d in (-2p, 2p): into [0, p).
    AddP(d, d[kLimbs - 1] >> 31, 1);
    AddP(d, d[kLimbs - 1] >> 31, 1);
    AddP(d, -1, -1);
    AddP(d, d[kLimbs - 1] >> 31, 1);
    ToWords(d, r);
}
