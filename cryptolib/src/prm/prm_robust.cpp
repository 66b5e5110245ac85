// The robust primality test: a base-2 Fermat test, then Miller-Rabin rounds
// with random bases.
#include "prm/prm.h"

#include <initializer_list>

#include "common/ct.h"
#include "zmod/zmod.h"

namespace {

// Rounds by the candidate's size: enough for an error probability below
// 2^-80 on random candidates of that size.
uint32_t Rounds(uint32_t bits)
{
    static const uint8_t kRounds[15] = {27, 18, 15, 12, 9, 8, 7, 6, 6, 5, 5, 4, 4, 4, 4};
    if (bits < 100)
        return 27;
    uint32_t i = bits / 50 - 2;
    return i < 15 ? kRounds[i] : 3;
}

// Draws for a usable base before the generator is taken to be broken: a
// working one fails this often with a probability below 2^-70 even for
// n = 5, where three values in five are unusable.
const uint32_t kBaseDraws = 100;

// 1 when the words are equal, looking at all of them.
uint32_t CtEqual(uint32_t words, const uint32_t* a, const uint32_t* b)
{
    return ct_memeq(a, b, 4 * (size_t)words);
}

// A base in [2, n-2] into b (words words): k random words reduced modulo n
// by reduce(b), drawn again when they land on 0, 1 or n-1. Whether a draw
// was unusable is public; nothing else of b or n steers a branch.
template <class Reduce>
CryptoStatus DrawBase(uint32_t k, uint32_t words, const uint32_t* nm1, uint32_t* b,
                      Reduce reduce, CustomRng rng, CryptoGlobalContext* ctx)
{
    CryptoStatus status = WRX57_OK;
    bool usable = false;
    for (uint32_t draw = 0; !usable && draw < kBaseDraws && status == WRX57_OK; ++draw) {
        z_setToZero(words, b);
        status = iprmRandomWords(k, b, rng, ctx);
        if (status == WRX57_OK)
            status = reduce(b);
        if (status == WRX57_OK) {
            const uint32_t low = ct_eq0(b[0] >> 1) & ct_words_zero(b + 1, words - 1);
            usable = ct_declassify_word(ct_not(low) & ct_not(CtEqual(words, b, nm1))) != 0;
        }
    }
    return status == WRX57_OK && !usable ? WRX57_E_SEARCH_EXHAUSTED : status;
}

// Arithmetic modulo a candidate of 128 bits or more: the modular layer.
class LargeRing {
public:
    LargeRing(const CryptoYieldContext* yield, CryptoGlobalContext* ctx) : yield_(yield), ctx_(ctx) {}
    ~LargeRing()
    {
        if (p_)
            zmod_paramsDestroy(&p_, ctx_);
        if (scratch_)
            z_freeWords(scratch_, 2 * words_, ctx_);
    }

    CryptoStatus Init(uint32_t bits, const uint32_t* n)
    {
        CryptoStatus status = zmod_paramsCreateOdd(bits, n, &p_, ctx_);
        if (status != WRX57_OK)
            return status;
        words_ = zmod_words(p_);
        scratch_ = z_allocWords(2 * words_, ctx_);
        return scratch_ ? WRX57_OK : WRX57_E_OUT_OF_MEMORY;
    }
    uint32_t Words() const { return words_; }
    CryptoStatus Reduce(uint32_t* x) { return zmod_reduce(p_, words_, x, nullptr, ctx_); }
    CryptoStatus PowerOf2(const uint32_t* exp, uint32_t* r)
    {
        return zmod_expoBase2(p_, words_, exp, r, yield_, ctx_);
    }
    CryptoStatus Power(const uint32_t* base, const uint32_t* exp, uint32_t* r)
    {
        return zmod_expoMont(p_, words_, base, words_, exp, r, yield_, ctx_);
    }
    CryptoStatus Square(uint32_t* x) { return zmod_square(p_, x, x, scratch_, ctx_); }

private:
    const CryptoYieldContext* yield_;
    CryptoGlobalContext* ctx_;
    ZmodParams* p_ = nullptr;
    uint32_t words_ = 0;
    uint32_t* scratch_ = nullptr;
};

// Arithmetic modulo a candidate below 2^128, which the modular layer does
// not take: schoolbook products in four words and remainders by shifting
// and subtracting one bit at a time.
class SmallRing {
public:
    enum : uint32_t { kWords = 4 };

    CryptoStatus Init(uint32_t bits, const uint32_t* n)
    {
        z_setToZero(kWords, n_);
        z_copy((bits + 31) / 32, n, n_);
        return WRX57_OK;
    }
    uint32_t Words() const { return kWords; }
    CryptoStatus Reduce(uint32_t* x)
    {
        Remainder(kWords, x, x);
        return WRX57_OK;
    }
    CryptoStatus PowerOf2(const uint32_t* exp, uint32_t* r)
    {
        uint32_t two[kWords] = {2, 0, 0, 0};
        return Power(two, exp, r);
    }
    CryptoStatus Power(const uint32_t* base, const uint32_t* exp, uint32_t* r)
    {
        uint32_t b[kWords], acc[kWords] = {1, 0, 0, 0};
        z_copy(kWords, base, b);
        Remainder(kWords, b, b);
        for (uint32_t bit = cmn_bitlengthGet(kWords, exp, nullptr); bit-- > 0;) {
            Multiply(acc, acc, acc);
            if ((exp[bit / 32] >> (bit % 32)) & 1)
                Multiply(acc, b, acc);
        }
        z_copy(kWords, acc, r);
        return WRX57_OK;
    }
    CryptoStatus Square(uint32_t* x)
    {
        Multiply(x, x, x);
        return WRX57_OK;
    }

private:
    void Multiply(const uint32_t* a, const uint32_t* b, uint32_t* r)
    {
        uint32_t t[2 * kWords];
        z_multSameSize(kWords, a, b, 2 * kWords, t);
        Remainder(2 * kWords, t, r);
    }
    // r (four words) = x mod n; r may be x.
    void Remainder(uint32_t len, const uint32_t* x, uint32_t* r)
    {
        uint32_t acc[kWords + 1] = {0, 0, 0, 0, 0};
        for (uint32_t bit = 32 * len; bit-- > 0;) {
            cmn_shiftLeft(kWords + 1, 1, acc);
            acc[0] |= (x[bit / 32] >> (bit % 32)) & 1;
            if (husw_ZCompare(kWords + 1, acc, kWords, n_) >= 0)
                z_subtract(kWords + 1, acc, kWords, n_, acc);
        }
        z_copy(kWords, acc, r);
    }

    uint32_t n_[kWords];
};

template <class Ring>
CryptoStatus MillerRabin(Ring& ring, uint32_t bits, const uint32_t* n, uint32_t* verdict,
                         CustomRng rng, const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
{
    CryptoStatus status = ring.Init(bits, n);
    if (status != WRX57_OK)
        return status;
    const uint32_t words = ring.Words();
    const uint32_t k = (bits + 31) / 32;
    // n - 1, its odd part m, the running value y and the base b.
    uint32_t* work = z_allocWords(4 * words, ctx);
    if (!work)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* nm1 = work;
    uint32_t* m = nm1 + words;
    uint32_t* y = m + words;
    uint32_t* b = y + words;

    z_copy(k, n, nm1);
    z_dec(words, nm1);
    status = ring.PowerOf2(nm1, y);
    bool prime = status == WRX57_OK && z_isUnity(words, y);

    const uint32_t a = cmn_trailingZeros(words, nm1);
    z_copy(words, nm1, m);
    cmn_shiftRightBits(words, a, m);
    for (uint32_t round = Rounds(bits); prime && round > 0; --round) {
        status = DrawBase(k, words, nm1, b, [&](uint32_t* x) { return ring.Reduce(x); }, rng, ctx);
        if (status == WRX57_OK)
            status = ring.Power(b, m, y);
        if (status != WRX57_OK)
            break;
        if (z_isUnity(words, y) || husw_ZCompare(words, y, words, nm1) == 0)
            continue;
        prime = false;
        for (uint32_t i = 1; i < a && status == WRX57_OK; ++i) {
            status = ring.Square(y);
            if (husw_ZCompare(words, y, words, nm1) == 0) {
                prime = true;
                break;
            }
            if (z_isUnity(words, y))
                break;
        }
        z_yield(yield);
    }
    z_freeWords(work, 4 * words, ctx);
    if (status == WRX57_OK)
        *verdict = prime ? 1 : 0;
    return status;
}

}  // namespace

CryptoStatus prmRobustPrimalityTest(uint32_t bits, const uint32_t* candidate, uint32_t* verdict,
                                    CustomRng rng, const CryptoYieldContext* yield,
                                    CryptoGlobalContext* ctx)
{
    const uint32_t trueBits = cmn_bitlengthGet((bits + 31) / 32, candidate, nullptr);
    *verdict = 0;
    if (trueBits <= 2) {  // 0, 1, 2, 3
        *verdict = trueBits == 2 ? 1 : 0;
        return WRX57_OK;
    }
    if ((candidate[0] & 1) == 0)
        return WRX57_OK;
    if (trueBits < 128) {
        SmallRing ring;
        return MillerRabin(ring, trueBits, candidate, verdict, rng, yield, ctx);
    }
    LargeRing ring(yield, ctx);
    return MillerRabin(ring, trueBits, candidate, verdict, rng, yield, ctx);
}

namespace {

// The work of the secret test: its record and every value derived from the
// candidate, freed and cleared together.
class SecretTest {
public:
    SecretTest(const CryptoYieldContext* yield, CryptoGlobalContext* ctx) : yield_(yield), ctx_(ctx)
    {
    }
    ~SecretTest()
    {
        if (p_)
            zmod_paramsDestroy(&p_, ctx_);
        if (work_) {
            z_setToZero(kAreas * words_ + scratchWords_, work_);
            z_freeWords(work_, kAreas * words_ + scratchWords_, ctx_);
        }
    }

    CryptoStatus Run(uint32_t bits, const uint32_t* n, uint32_t* verdict, CustomRng rng);

private:
    enum : uint32_t { kAreas = 7 };
    // The base-2 test, then m = (n - 1) / 2^a with a the count of n - 1's
    // low zeros, by masks.
    CryptoStatus Prepare(uint32_t bits, const uint32_t* n, uint32_t* passed);
    // One round on base b: 1 when b^m is 1, or when b^(m 2^i) is -1 for some
    // i below a.
    CryptoStatus Round(uint32_t bits, uint32_t* passed);

    const CryptoYieldContext* yield_;
    CryptoGlobalContext* ctx_;
    ZmodParams* p_ = nullptr;
    uint32_t words_ = 0, scratchWords_ = 0;
    uint32_t* work_ = nullptr;
    // n - 1, m, the running value, the base, R and -R mod n (1 and -1 in
    // Montgomery form), the small operands 2 and 1, then the products'
    // scratch; a counts the low zeros of n - 1.
    uint32_t *nm1_ = nullptr, *m_ = nullptr, *y_ = nullptr, *b_ = nullptr, *one_ = nullptr,
             *minusOne_ = nullptr, *t_ = nullptr, *scratch_ = nullptr;
    uint32_t a_ = 0;
};

CryptoStatus SecretTest::Prepare(uint32_t bits, const uint32_t* n, uint32_t* passed)
{
    const uint32_t k = (bits + 31) / 32, w = words_;
    z_setToZero(w, nm1_);
    z_copy(k, n, nm1_);
    z_dec(w, nm1_);
    z_setToZero(w, t_);
    t_[0] = 2;
    CryptoStatus status = zmod_expoMontSecret(p_, w, t_, w, nm1_, y_, yield_, ctx_);
    if (status != WRX57_OK)
        return status;
    z_setToZero(w, t_);
    t_[0] = 1;
    // The base-2 test's verdict: public.
    *passed = ct_declassify_word(CtEqual(w, y_, t_));
    if (!*passed)
        return WRX57_OK;

    // a: every bit of n - 1 looked at; m: shifted by a through the binary
    // digits of a, each shift taken or not by a mask.
    uint32_t seen = 0;
    a_ = 0;
    for (uint32_t i = 0; i < 32 * w; ++i) {
        seen |= (nm1_[i / 32] >> (i % 32)) & 1;
        a_ += ct_not(seen);
    }
    z_copy(w, nm1_, m_);
    for (uint32_t s = 1; s < 32 * w; s <<= 1) {
        z_copy(w, m_, y_);
        cmn_shiftRightBits(w, s, y_);
        ct_cond_copy_words(ct_neq0(a_ & s), m_, y_, w);
    }
    // 1 and -1 in Montgomery form.
    status = zmod_multiplyMont(p_, t_, p_->rSquared, one_, scratch_, ctx_);
    if (status == WRX57_OK)
        z_subtract(w, p_->modulus, w, one_, minusOne_);
    return status;
}

CryptoStatus SecretTest::Round(uint32_t bits, uint32_t* passed)
{
    const uint32_t w = words_;
    CryptoStatus status = zmod_expoMontSecret(p_, w, b_, w, m_, y_, yield_, ctx_);
    if (status == WRX57_OK)
        status = zmod_multiplyMont(p_, y_, p_->rSquared, y_, scratch_, ctx_);
    if (status != WRX57_OK)
        return status;
    uint32_t pass = CtEqual(w, y_, one_) | CtEqual(w, y_, minusOne_);
    uint32_t done = pass;
    // a is at most bits - 1: the squarings cover every i below it.
    for (uint32_t i = 1; i + 1 < bits; ++i) {
        status = zmod_squareMont(p_, y_, y_, scratch_, ctx_);
        if (status != WRX57_OK)
            return status;
        const uint32_t live = ct_lt(i, a_) & ct_not(done);
        const uint32_t minusOne = CtEqual(w, y_, minusOne_);
        pass |= live & minusOne;
        done |= live & (minusOne | CtEqual(w, y_, one_));
    }
    *passed = pass;
    return WRX57_OK;
}

CryptoStatus SecretTest::Run(uint32_t bits, const uint32_t* n, uint32_t* verdict, CustomRng rng)
{
    CryptoStatus status = zmod_paramsCreateOdd(bits, n, &p_, ctx_);
    if (status != WRX57_OK)
        return status;
    words_ = zmod_words(p_);
    scratchWords_ = zmod_montScratchWords(p_);
    work_ = z_allocWords(kAreas * words_ + scratchWords_, ctx_);
    if (!work_)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* area = work_;
    for (uint32_t** v : {&nm1_, &m_, &y_, &b_, &one_, &minusOne_, &t_}) {
        *v = area;
        area += words_;
    }
    scratch_ = area;

    const uint32_t k = (bits + 31) / 32, w = words_;
    uint32_t prime = 0;
    status = Prepare(bits, n, &prime);
    for (uint32_t round = Rounds(bits); status == WRX57_OK && prime && round > 0; --round) {
        status = DrawBase(
            k, w, nm1_, b_, [&](uint32_t* x) { return zmod_reduce(p_, w, x, nullptr, ctx_); }, rng,
            ctx_);
        uint32_t passed = 0;
        if (status == WRX57_OK)
            status = Round(bits, &passed);
        // Each round's verdict: public.
        prime = ct_declassify_word(passed);
        z_yield(yield_);
    }
    if (status == WRX57_OK)
        *verdict = prime;
    return status;
}

}  // namespace

CryptoStatus prmSecretPrimalityTest(uint32_t bits, const uint32_t* candidate, uint32_t* verdict,
                                    CustomRng rng, const CryptoYieldContext* yield,
                                    CryptoGlobalContext* ctx)
{
    *verdict = 0;
    SecretTest test(yield, ctx);
    return test.Run(bits, candidate, verdict, rng);
}
