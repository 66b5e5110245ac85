// Integer layer against OpenSSL's BIGNUM: random operands of 1 to 128 words
// mixed with edge values, for every operation (native builds only).
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <string.h>

#include <algorithm>

#include "CryptoTestContext.h"
#include "z/z.h"
#include "z/z_core.h"
#include "z_peer.h"

namespace {

const uint32_t kMaxWords = 128;  // 4096 bits

class ZDiff : public CryptoContextTest {
protected:
    ZDiff() : ops_(TestSeed()) {}

    // a mod 2^(32 len)
    Bn Truncate(const BIGNUM* a, uint32_t len)
    {
        Bn r(BN_dup(a));
        BN_mask_bits(r.get(), (int)(32 * len));
        return r;
    }

    Operands ops_;
    BnCtx bnCtx_{BN_CTX_new()};
};

TEST_F(ZDiff, AddAndSubtract)
{
    for (int i = 0; i < 3000; ++i) {
        uint32_t lenA = ops_.Length(kMaxWords), lenB = 1 + ops_.Below(lenA);
        Words a = ops_.Value(lenA), b = ops_.Value(lenB);
        Bn ba = ToBn(a), bb = ToBn(b), sum = NewBn(), diff = NewBn();
        BN_add(sum.get(), ba.get(), bb.get());
        Words c(lenA);
        uint32_t carry = z_add(lenA, a.data(), lenB, b.data(), c.data());
        ASSERT_EQ(BnHex(Truncate(sum.get(), lenA).get()), WordsHex(c)) << i;
        ASSERT_EQ(BN_num_bits(sum.get()) > (int)(32 * lenA) ? 1u : 0u, carry) << i;

        // a - b, or 2^(32 lenA) + a - b with a borrow; in place over a.
        Words inPlace = a;
        uint32_t borrow = z_subtract(lenA, inPlace.data(), lenB, b.data(), inPlace.data());
        BN_sub(diff.get(), ba.get(), bb.get());
        ASSERT_EQ(BN_is_negative(diff.get()) ? 1u : 0u, borrow) << i;
        if (borrow) {
            Bn power = NewBn();
            BN_set_bit(power.get(), (int)(32 * lenA));
            BN_add(diff.get(), diff.get(), power.get());
        }
        ASSERT_EQ(BnHex(diff.get()), WordsHex(inPlace)) << i;
    }
}

TEST_F(ZDiff, ScaleAccumulate)
{
    for (int i = 0; i < 3000; ++i) {
        uint32_t n = ops_.Length(kMaxWords);
        Words a = ops_.Value(n), c = ops_.Value(n + 1);
        uint32_t s = ops_.Below(4) == 0 ? 0xFFFFFFFF : ops_.Word();
        Bn expect = ToBn(a);
        BN_mul_word(expect.get(), s);
        Bn bc = ToBn(c);
        BN_add(expect.get(), expect.get(), bc.get());
        uint32_t carry = z_scaleAccum(n, a.data(), s, c.data());
        ASSERT_EQ(BnHex(Truncate(expect.get(), n + 1).get()), WordsHex(c)) << i;
        ASSERT_EQ(BN_num_bits(expect.get()) > (int)(32 * (n + 1)) ? 1u : 0u, carry) << i;
    }
}

template <class L>
void CheckCores(const Words& a, const Words& b, const std::string& product, const std::string& sq,
                int i)
{
    uint32_t n = (uint32_t)a.size();
    Words c(2 * n);
    zcore::mul<L>(a.data(), b.data(), n / L::kWords, c.data());
    ASSERT_EQ(product, WordsHex(c)) << i;
    zcore::sqr<L>(a.data(), n / L::kWords, c.data());
    ASSERT_EQ(sq, WordsHex(c)) << i;
}

TEST_F(ZDiff, ProductsAndSquares)
{
    for (int i = 0; i < 2000; ++i) {
        uint32_t lenA = ops_.Length(kMaxWords), lenB = ops_.Length(kMaxWords);
        Words a = ops_.Value(lenA), b = ops_.Value(lenB);
        Bn ba = ToBn(a), bb = ToBn(b), prod = NewBn(), sq = NewBn();
        BN_mul(prod.get(), ba.get(), bb.get(), bnCtx_.get());

        // Truncated to any size, into fresh words or over an operand.
        uint32_t sizeC = 1 + ops_.Below(lenA + lenB + 2);
        std::string expect = BnHex(Truncate(prod.get(), sizeC).get());
        Words c(sizeC);
        ASSERT_EQ(0u, z_multiply(lenA, a.data(), lenB, b.data(), sizeC, c.data(), ctx()));
        ASSERT_EQ(expect, WordsHex(c)) << i;
        Words over = a;
        over.resize(sizeC > lenA ? sizeC : lenA);
        ASSERT_EQ(0u, z_multiply(lenA, over.data(), lenB, b.data(), sizeC, over.data(), ctx()));
        ASSERT_EQ(expect, WordsHex(over.data(), sizeC)) << i;

        // Same-size routines, on a and b cut or padded to n words.
        uint32_t n = lenA;
        b.resize(n, 0);
        bb = ToBn(b);
        BN_mul(prod.get(), ba.get(), bb.get(), bnCtx_.get());
        BN_sqr(sq.get(), ba.get(), bnCtx_.get());
        std::string full = BnHex(prod.get()), square = BnHex(sq.get());
        uint32_t cut = 1 + ops_.Below(2 * n + 1);
        c.assign(2 * n + 1, 0xAAAAAAAA);
        z_multSameSize(n, a.data(), b.data(), cut, c.data());
        ASSERT_EQ(BnHex(Truncate(prod.get(), cut).get()), WordsHex(c.data(), cut)) << i;
        z_square(n, a.data(), cut, c.data());
        ASSERT_EQ(BnHex(Truncate(sq.get(), cut).get()), WordsHex(c.data(), cut)) << i;
        if (n % 2 != 0)
            continue;
        z_multUnrolled(n, a.data(), b.data(), 0, c.data());
        ASSERT_EQ(full, WordsHex(c.data(), 2 * n)) << i;
        z_squareUnrolled(n, a.data(), 0, c.data());
        ASSERT_EQ(square, WordsHex(c.data(), 2 * n)) << i;
        z_multUnrolledHalf1(n, a.data(), b.data(), 0, c.data());
        ASSERT_EQ(BnHex(Truncate(prod.get(), n).get()), WordsHex(c.data(), n)) << i;
        CheckCores<zcore::Limb32>(a, b, full, square, i);
        CheckCores<zcore::FastLimb>(a, b, full, square, i);
    }
}

TEST_F(ZDiff, Shifts)
{
    for (int i = 0; i < 3000; ++i) {
        uint32_t n = ops_.Length(kMaxWords), bits = ops_.Below(40);
        Words a = ops_.Value(n), left = a, right = a;
        cmn_shiftLeft(n, bits, left.data());
        cmn_shiftRight(n, bits, right.data());
        if (bits == 0 || bits >= 32) {
            ASSERT_EQ(a, left);
            ASSERT_EQ(a, right);
            continue;
        }
        Bn ba = ToBn(a), r = NewBn();
        BN_lshift(r.get(), ba.get(), (int)bits);
        ASSERT_EQ(BnHex(Truncate(r.get(), n).get()), WordsHex(left)) << i;
        BN_rshift(r.get(), ba.get(), (int)bits);
        ASSERT_EQ(BnHex(r.get()), WordsHex(right)) << i;
    }
}

TEST_F(ZDiff, ExactDivision)
{
    for (int i = 0; i < 2000; ++i) {
        uint32_t lenB = ops_.Length(kMaxWords / 2);
        uint32_t lenA = lenB + ops_.Below(kMaxWords / 2 + 1);
        Words b = ops_.Nonzero(lenB), a;
        if (ops_.Below(3) == 0) {
            // A multiple of b, so the division is exact.
            Words f = ops_.Value(lenA - lenB + 1);
            a.resize(lenA + 1);
            z_multiply(lenB, b.data(), (uint32_t)f.size(), f.data(), lenA + 1, a.data(),
                       ctx());
            lenA += 1;
        } else {
            a = ops_.Value(lenA);
        }
        Bn ba = ToBn(a), bb = ToBn(b), q = NewBn(), rem = NewBn();
        BN_div(q.get(), rem.get(), ba.get(), bb.get(), bnCtx_.get());
        Words quotient(lenA, 0xAAAAAAAA);
        CryptoStatus status = z_divide(lenA, a.data(), lenB, b.data(), lenA, quotient.data(),
                                       nullptr, ctx());
        CryptoStatus expect = (BN_is_zero(rem.get()) && BN_cmp(ba.get(), bb.get()) >= 0) ? 0 : 0xE11E;
        if (BN_num_bits(ba.get()) < BN_num_bits(bb.get()))
            expect = 0xE11E;
        ASSERT_EQ(expect, status) << i << " a=" << WordsHex(a) << " b=" << WordsHex(b);
        ASSERT_EQ(BnHex(q.get()), WordsHex(quotient)) << i;
    }
}

// The reduction by a secret or even modulus: moduli longer and shorter
// than the dividend, odd and even, one word to many; in place half the time.
TEST_F(ZDiff, ReductionByAnyModulus)
{
    for (int i = 0; i < 1500; ++i) {
        uint32_t lenX = ops_.Length(kMaxWords / 2), lenM = ops_.Length(kMaxWords / 2);
        Words x = ops_.Value(lenX), m = ops_.Nonzero(lenM);
        if (ops_.Below(3) == 0)
            m[0] &= ~1u;
        Bn bx = ToBn(x), bm = ToBn(m), rem = NewBn();
        if (BN_is_zero(bm.get())) {
            m[0] = 2;
            bm = ToBn(m);
        }
        BN_mod(rem.get(), bx.get(), bm.get(), bnCtx_.get());
        // The bound on m's length: exact, or anything below.
        const uint32_t mBits = 1 + ops_.Below((uint32_t)BN_num_bits(bm.get()));
        const uint32_t bound = ops_.Below(2) ? (uint32_t)BN_num_bits(bm.get()) : mBits;
        Words out(lenM, 0xAAAAAAAA);
        if (lenX >= lenM && ops_.Below(2) == 0) {
            Words inPlace = x;
            ASSERT_EQ(0u, z_ctReduce(lenX, inPlace.data(), lenM, m.data(), bound, inPlace.data(),
                                     ctx()));
            std::copy(inPlace.begin(), inPlace.begin() + lenM, out.begin());
        } else {
            ASSERT_EQ(0u, z_ctReduce(lenX, x.data(), lenM, m.data(), bound, out.data(), ctx()));
        }
        ASSERT_EQ(BnHex(rem.get()), WordsHex(out)) << i << " x=" << WordsHex(x)
                                                   << " m=" << WordsHex(m) << " bound=" << bound;
    }
}

// The masked division's quotient and remainder beside the peer's, with the
// length bound exact or below; the masked gcd of x below an odd m, a large
// common factor planted a third of the time.
TEST_F(ZDiff, DivisionAndGcdBySecretOperands)
{
    for (int i = 0; i < 1000; ++i) {
        uint32_t lenX = ops_.Length(kMaxWords / 2), lenM = ops_.Length(kMaxWords / 2);
        Words x = ops_.Value(lenX), m = ops_.Nonzero(lenM);
        m[0] |= 1;
        Bn bx = ToBn(x), bm = ToBn(m), q = NewBn(), rem = NewBn();
        BN_div(q.get(), rem.get(), bx.get(), bm.get(), bnCtx_.get());
        const uint32_t bound = 1 + ops_.Below((uint32_t)BN_num_bits(bm.get()));
        Words quotient(lenX, 0xAAAAAAAA), out(lenM, 0xAAAAAAAA);
        ASSERT_EQ(0u, z_ctDivide(lenX, x.data(), lenM, m.data(), bound, quotient.data(),
                                 out.data(), ctx()));
        ASSERT_EQ(BnHex(q.get()), WordsHex(quotient)) << i << " x=" << WordsHex(x)
                                                     << " m=" << WordsHex(m) << " bound=" << bound;
        ASSERT_EQ(BnHex(rem.get()), WordsHex(out)) << i;

        // The gcd's operands: a below the odd g, in g's words.
        Words a = ops_.Value(lenM), g = m, t(lenM);
        if (lenM > 1 && ops_.Below(3) == 0) {
            const uint32_t lenF = 1 + ops_.Below(lenM - 1), lenU = lenM - lenF;
            Words f = ops_.Nonzero(lenF), u = ops_.Nonzero(lenU), v = ops_.Value(lenU);
            f[0] |= 1;
            u[0] |= 1;
            z_multiply(lenF, f.data(), lenU, u.data(), lenM, g.data(), ctx());
            z_multiply(lenF, f.data(), lenU, v.data(), lenM, a.data(), ctx());
        }
        z_ctReduce(lenM, a.data(), lenM, g.data(), 1, a.data(), ctx());
        Bn ba = ToBn(a), bg = ToBn(g), gcd = NewBn();
        BN_gcd(gcd.get(), ba.get(), bg.get(), bnCtx_.get());
        z_ctGcdOdd(lenM, a.data(), g.data(), t.data(), 32 * lenM);
        ASSERT_EQ(BnHex(gcd.get()), WordsHex(g)) << i;
    }
}

TEST_F(ZDiff, GreatestCommonDivisor)
{
    for (int i = 0; i < 1500; ++i) {
        uint32_t lenA = ops_.Length(kMaxWords), lenB = ops_.Length(kMaxWords);
        Words a = ops_.Value(lenA), b = ops_.Value(lenB);
        if (ops_.Below(3) == 0) {
            // A large common factor, with its own power of two.
            uint32_t lenG = 1 + ops_.Below(lenA < lenB ? lenA : lenB);
            Words g = ops_.Nonzero(lenG);
            Words x = a, y = b;
            z_multiply(lenG, g.data(), lenA, x.data(), lenA, a.data(), ctx());
            z_multiply(lenG, g.data(), lenB, y.data(), lenB, b.data(), ctx());
        }
        Bn ba = ToBn(a), bb = ToBn(b), g = NewBn();
        BN_gcd(g.get(), ba.get(), bb.get(), bnCtx_.get());
        uint32_t lenG = lenA > lenB ? lenA : lenB;
        Words out(lenG, 0xAAAAAAAA);
        ASSERT_EQ(0u, z_gcd(lenA, a.data(), lenB, b.data(), lenG, out.data(), nullptr, ctx()))
            << i;
        ASSERT_EQ(BnHex(g.get()), WordsHex(out)) << i;
        ASSERT_EQ(BN_is_one(g.get()) ? 0u : 0xE123u,
                  z_gcd(lenA, a.data(), lenB, b.data(), 0, nullptr, nullptr, ctx()))
            << i;
    }
}

TEST_F(ZDiff, ShortReductionAndInverse)
{
    for (int i = 0; i < 3000; ++i) {
        uint32_t n = ops_.Length(kMaxWords);
        Words a = ops_.Value(n);
        uint32_t d = ops_.Below(4) == 0 ? 2 + ops_.Below(0xFFFFFFFE) : 2 + ops_.Below(0xFFFE);
        if (ops_.Below(8) == 0)
            d = 0xFFFF;
        Bn ba = ToBn(a);
        uint32_t out = 0;
        ASSERT_EQ(0u, z_reduceShort(n, a.data(), d, &out, nullptr));
        ASSERT_EQ((uint32_t)BN_mod_word(ba.get(), d), out) << i << " d=" << d;

        uint32_t x = ops_.Word(), m = ops_.Below(2) ? 2 + ops_.Below(0xFFFFFFFE) : 2 + ops_.Below(1000);
        Bn bx = NewBn(), bm = NewBn(), inv = NewBn();
        BN_set_word(bx.get(), x);
        BN_set_word(bm.get(), m);
        ERR_clear_error();
        bool has = BN_mod_inverse(inv.get(), bx.get(), bm.get(), bnCtx_.get()) != nullptr;
        ASSERT_EQ(has ? 0u : 0xFB02u, z_invertShort(x, m, &out)) << x << " " << m;
        ASSERT_EQ(has ? (uint32_t)BN_get_word(inv.get()) : 0u, out);
    }
}

TEST_F(ZDiff, InverseModuloPowerOfTwo)
{
    for (int i = 0; i < 2000; ++i) {
        uint32_t n = ops_.Length(kMaxWords);
        Words a = ops_.Value(n);
        a[0] |= 1;
        uint32_t t = 1 + ops_.Below(32 * n);
        uint32_t words = (t + 31) / 32;
        Bn ba = ToBn(a), power = NewBn(), inv = NewBn();
        BN_set_bit(power.get(), (int)t);
        BN_nnmod(ba.get(), ba.get(), power.get(), bnCtx_.get());
        ASSERT_NE(nullptr, BN_mod_inverse(inv.get(), ba.get(), power.get(), bnCtx_.get()));
        Words out(words, 0xAAAAAAAA);
        Words scratch(2 * words + 1);
        ASSERT_EQ(0u, z_inv2pow(a.data(), t, ops_.Below(2) ? scratch.data() : nullptr, out.data(),
                                ctx()));
        ASSERT_EQ(BnHex(inv.get()), WordsHex(out)) << i;
    }
}

TEST_F(ZDiff, OctetsMatchBigEndianBytes)
{
    for (int i = 0; i < 2000; ++i) {
        uint32_t n = ops_.Length(kMaxWords);
        Words a = ops_.Value(n);
        Bn ba = ToBn(a);
        std::string bytes(BN_num_bytes(ba.get()), '\0');
        BN_bn2bin(ba.get(), (unsigned char*)&bytes[0]);
        std::string out(4 * n + 4, '\x55');
        uint32_t written = wxword2octet(0, n, a.data(), 4 * n + 4, (uint8_t*)&out[0]);
        if (bytes.empty()) {
            ASSERT_EQ(1u, written);
            ASSERT_EQ('\0', out[0]);
        } else {
            ASSERT_EQ(bytes, out.substr(0, written)) << i;
        }
        Words back(n, 0xAAAAAAAA);
        ASSERT_EQ(0u, octet2wxword(written, (const uint8_t*)out.data(), n, back.data()));
        ASSERT_EQ(a, back);
    }
}

template <class L>
void CheckMontReduce(uint32_t k, const Words& m, const Words& mInv, const Words& t,
                     const std::string& expect, int i)
{
    Words work = t, r(k, 0xAAAAAAAA);
    zcore::montReduce<L>(k, work.data(), m.data(), mInv.data(), r.data());
    ASSERT_EQ(expect, WordsHex(r)) << i << " k=" << k;
}

TEST_F(ZDiff, MontgomeryReduction)
{
    for (int i = 0; i < 1500; ++i) {
        uint32_t k = 2 + ops_.Below(kMaxWords - 1);
        Words m = ops_.Nonzero(k);
        switch (ops_.Below(4)) {
        case 0:
            m.assign(k, 0xFFFFFFFF);  // the largest odd k-word modulus
            break;
        case 1:
            m[k - 1] = 0xFFFFFFFF;  // top word all ones
            break;
        default:
            m[k - 1] |= ops_.Below(2) ? 0x80000000u : 1u;
            break;
        }
        m[0] |= 1;
        m.push_back(0);  // the zero word above an odd count
        Bn bm = ToBn(m), power = NewBn(), minv = NewBn();
        BN_set_bit(power.get(), 64);
        BN_mod_inverse(minv.get(), bm.get(), power.get(), bnCtx_.get());
        BN_sub(minv.get(), power.get(), minv.get());
        Words mInv = FromBn(minv.get(), 2);

        // t = a b with a, b below m; m - 1 as an operand reaches the top of the range.
        Words a = ops_.Value(k), b = ops_.Value(k);
        for (Words* x : {&a, &b}) {
            if (ops_.Below(3) == 0) {
                z_copy(k, m.data(), x->data());
                z_dec(k, x->data());
            }
        }
        Bn ba = ToBn(a), bb = ToBn(b), t = NewBn();
        BN_nnmod(ba.get(), ba.get(), bm.get(), bnCtx_.get());
        BN_nnmod(bb.get(), bb.get(), bm.get(), bnCtx_.get());
        BN_mul(t.get(), ba.get(), bb.get(), bnCtx_.get());
        Words tw = FromBn(t.get(), 2 * k + 2);

        // Expected: t * 2^(-32k) mod m.
        Bn rinv = NewBn(), r = NewBn(), bigR = NewBn();
        BN_set_bit(bigR.get(), (int)(32 * k));
        BN_mod_inverse(rinv.get(), bigR.get(), bm.get(), bnCtx_.get());
        BN_mod_mul(r.get(), t.get(), rinv.get(), bm.get(), bnCtx_.get());
        std::string expect = BnHex(r.get());
        CheckMontReduce<zcore::Limb32>(k, m, mInv, tw, expect, i);
        CheckMontReduce<zcore::FastLimb>(k, m, mInv, tw, expect, i);
        Words work = tw, out(k);
        z_montReduce(k, work.data(), m.data(), mInv.data(), out.data());
        ASSERT_EQ(expect, WordsHex(out)) << i;
    }
}

}  // namespace
