// Modular layer against OpenSSL's BIGNUM: random odd and even moduli of 128
// to 4096 bits, random and edge operands, every operation and every
// exponentiation method (native builds only).
#include <gtest/gtest.h>

#include <openssl/err.h>

#include "CryptoTestContext.h"
#include "z_peer.h"
#include "zmod/zmod.h"

namespace {

class ZmodDiff : public CryptoContextTest {
protected:
    ZmodDiff() : ops_(TestSeed()) {}
    void TearDown() override
    {
        Drop();
        CryptoContextTest::TearDown();
    }

    // A new modulus of k words (at least 128 bits), odd unless asked, in one
    // of the shapes that stress reduction: random top bits, top word all
    // ones, all ones, a lone top bit, a short top word.
    void NewModulus(uint32_t k, bool odd)
    {
        Drop();
        m_ = ops_.Value(k);
        switch (ops_.Below(5)) {
        case 0:
            m_[k - 1] = 0xFFFFFFFF;
            break;
        case 1:
            m_.assign(k, 0xFFFFFFFF);
            break;
        case 2:
            m_.assign(k, 0);
            m_[k - 1] = 0x80000000;
            break;
        case 3:
            m_[k - 1] = (m_[k - 1] >> ops_.Below(32)) | 1;
            break;
        default:
            m_[k - 1] |= 0x80000000;
            break;
        }
        if (k == 4)
            m_[3] |= 0x80000000;  // 128 bits at least
        if (odd)
            m_[0] |= 1;
        else if (k > 4 && ops_.Below(4) == 0)
            m_[0] = m_[1] = 0, m_[2] |= 1;  // 2^64 times an odd number
        else
            m_[0] &= ~((1u << (1 + ops_.Below(31))) - 1);
        ASSERT_EQ(0u, (odd ? zmod_paramsCreateOdd : zmod_paramsCreateGen)(32 * k, m_.data(), &p_,
                                                                         ctx()));
        bm_ = ToBn(m_);
        kk_ = zmod_words(p_);
    }

    void Drop()
    {
        if (p_)
            zmod_paramsDestroy(&p_, ctx());
    }

    // A value below m in k' words: random, 0, 1 or m - 1.
    Words Residue()
    {
        Words w;
        switch (ops_.Below(6)) {
        case 0:
            w.assign(kk_, 0);
            break;
        case 1:
            w.assign(kk_, 0);
            w[0] = 1;
            break;
        case 2:
            w = m_;
            w.resize(kk_, 0);
            z_dec(kk_, w.data());
            break;
        default: {
            Bn r = ToBn(ops_.Value(kk_));
            BN_nnmod(r.get(), r.get(), bm_.get(), bnCtx_.get());
            w = FromBn(r.get(), kk_);
            break;
        }
        }
        return w;
    }

    std::string Mod(const BIGNUM* x)
    {
        Bn r = NewBn();
        BN_nnmod(r.get(), x, bm_.get(), bnCtx_.get());
        return BnHex(r.get());
    }

    std::string PowMod(const BIGNUM* b, const BIGNUM* e)
    {
        Bn r = NewBn();
        BN_mod_exp(r.get(), b, e, bm_.get(), bnCtx_.get());
        return BnHex(r.get());
    }

    Operands ops_;
    BnCtx bnCtx_{BN_CTX_new()};
    Words m_;
    Bn bm_;
    ZmodParams* p_ = nullptr;
    uint32_t kk_ = 0;
};

TEST_F(ZmodDiff, Reduction)
{
    for (int i = 0; i < 1500; ++i) {
        uint32_t k = 4 + ops_.Below(125);
        NewModulus(k, ops_.Below(3) != 0);
        uint32_t len = 1 + ops_.Below(3 * k + 3);
        Words x = ops_.Value(len);
        Bn bx = ToBn(x);
        std::string expect = Mod(bx.get());
        ASSERT_EQ(0u, zmod_reduce(p_, len, x.data(), nullptr, ctx()));
        ASSERT_EQ(expect, WordsHex(x)) << i << " k=" << k << " len=" << len;

        Words y = ops_.Value(k + 1);
        bx = ToBn(y);
        expect = Mod(bx.get());
        ASSERT_EQ(0u, husw_ZmodWordReduce(p_, k + 1, y.data(), nullptr, ctx()));
        ASSERT_EQ(expect, WordsHex(y)) << i;
    }
}

TEST_F(ZmodDiff, PlainAndMontgomeryProducts)
{
    for (int i = 0; i < 1500; ++i) {
        uint32_t k = 4 + ops_.Below(125);
        bool odd = ops_.Below(4) != 0;
        NewModulus(k, odd);
        Words a = Residue(), b = Residue(), out(kk_), scratch(zmod_montScratchWords(p_));
        Bn ba = ToBn(a), bb = ToBn(b), prod = NewBn(), sq = NewBn();
        BN_mul(prod.get(), ba.get(), bb.get(), bnCtx_.get());
        BN_sqr(sq.get(), ba.get(), bnCtx_.get());
        ASSERT_EQ(0u, zmod_multiply(p_, a.data(), b.data(), out.data(), scratch.data(), ctx()));
        ASSERT_EQ(Mod(prod.get()), WordsHex(out)) << i;
        ASSERT_EQ(0u, zmod_square(p_, a.data(), out.data(), nullptr, ctx()));
        ASSERT_EQ(Mod(sq.get()), WordsHex(out)) << i;
        if (!odd)
            continue;
        // a b R^-1 with R = 2^(32k)
        Bn rinv = NewBn(), power = NewBn();
        BN_set_bit(power.get(), (int)(32 * k));
        ASSERT_NE(nullptr, BN_mod_inverse(rinv.get(), power.get(), bm_.get(), bnCtx_.get()));
        BN_mul(prod.get(), prod.get(), rinv.get(), bnCtx_.get());
        BN_mul(sq.get(), sq.get(), rinv.get(), bnCtx_.get());
        ASSERT_EQ(0u, zmod_multiplyMont(p_, a.data(), b.data(), out.data(), scratch.data(), ctx()));
        ASSERT_EQ(Mod(prod.get()), WordsHex(out)) << i;
        ASSERT_EQ(0u, zmod_squareMont(p_, a.data(), out.data(), scratch.data(), ctx()));
        ASSERT_EQ(Mod(sq.get()), WordsHex(out)) << i;
    }
}

// The largest operands against moduli whose top word is all ones, at every
// word count from 4 to 128: the final subtraction of the Montgomery product
// is needed most here.
TEST_F(ZmodDiff, MontgomeryAtTheTopOfTheRange)
{
    for (uint32_t k = 4; k <= 128; ++k) {
        for (int round = 0; round < 4; ++round) {
            Drop();
            m_ = ops_.Value(k);
            m_[k - 1] = 0xFFFFFFFF;
            m_[0] |= 1;
            ASSERT_EQ(0u, zmod_paramsCreateOdd(32 * k, m_.data(), &p_, ctx()));
            bm_ = ToBn(m_);
            kk_ = zmod_words(p_);
            Words a = m_, out(kk_);
            a.resize(kk_, 0);
            z_dec(kk_, a.data());
            Words b = round == 0 ? a : Residue();
            Bn ba = ToBn(a), bb = ToBn(b), prod = NewBn(), rinv = NewBn(), power = NewBn();
            BN_set_bit(power.get(), (int)(32 * k));
            BN_mod_inverse(rinv.get(), power.get(), bm_.get(), bnCtx_.get());
            BN_mul(prod.get(), ba.get(), bb.get(), bnCtx_.get());
            BN_mul(prod.get(), prod.get(), rinv.get(), bnCtx_.get());
            ASSERT_EQ(0u, zmod_multiplyMont(p_, a.data(), b.data(), out.data(), nullptr, ctx()));
            ASSERT_EQ(Mod(prod.get()), WordsHex(out)) << k;
        }
    }
}

TEST_F(ZmodDiff, Inversion)
{
    for (int i = 0; i < 1000; ++i) {
        uint32_t k = 4 + ops_.Below(125);
        bool odd = ops_.Below(2) != 0;
        NewModulus(k, odd);
        uint32_t lenA = 1 + ops_.Below(k + 1);
        Words a = ops_.Value(lenA), out(kk_, 0xAAAAAAAA);
        if (ops_.Below(4) == 0) {
            // Share a factor with m: no inverse.
            Words f(1, 3 + 2 * ops_.Below(1000));
            a.resize(k + 1);
            z_multiply(k, m_.data(), 1, f.data(), k + 1, a.data(), ctx());
            lenA = k + 1;
        }
        Bn ba = ToBn(a), inv = NewBn();
        ERR_clear_error();
        bool has = BN_mod_inverse(inv.get(), ba.get(), bm_.get(), bnCtx_.get()) != nullptr;
        ERR_clear_error();
        CryptoStatus status = zmod_invert(p_, lenA, a.data(), out.data(), nullptr, ctx());
        ASSERT_EQ(has ? 0u : 0xFB02u, status) << i << " odd=" << odd;
        ASSERT_EQ(has ? BnHex(inv.get()) : "0", WordsHex(out)) << i;
    }
}

TEST_F(ZmodDiff, InverseOf65537)
{
    for (int i = 0; i < 1000; ++i) {
        uint32_t k = 4 + ops_.Below(125);
        NewModulus(k, ops_.Below(2) != 0);
        if (k > 4 && ops_.Below(4) == 0) {
            // A multiple of 65537.
            Drop();
            Words q = ops_.Nonzero(k - 1), f(1, 65537);
            q[k - 2] |= 0x80000000;
            m_.assign(k, 0);
            z_multiply(k - 1, q.data(), 1, f.data(), k, m_.data(), ctx());
            ASSERT_EQ(0u, zmod_paramsCreateGen(32 * k, m_.data(), &p_, ctx()));
            bm_ = ToBn(m_);
            kk_ = zmod_words(p_);
        }
        Bn e = NewBn(), inv = NewBn();
        BN_set_word(e.get(), 65537);
        ERR_clear_error();
        bool has = BN_mod_inverse(inv.get(), e.get(), bm_.get(), bnCtx_.get()) != nullptr;
        ERR_clear_error();
        Words out(kk_, 0xAAAAAAAA);
        ASSERT_EQ(has ? 0u : 0xFB02u, zmod_F4Inverse(p_, out.data(), ctx())) << i;
        ASSERT_EQ(has ? BnHex(inv.get()) : "0", WordsHex(out)) << i;
    }
}

// Exponents 0, 1, one word, full size and random sizes.
Words Exponent(Operands& ops, uint32_t k)
{
    switch (ops.Below(6)) {
    case 0:
        return Words(1 + ops.Below(3), 0);
    case 1: {
        Words e(1 + ops.Below(3), 0);
        e[0] = 1;
        return e;
    }
    case 2:
        return Words(1, ops.Word());
    case 3: {
        Words e = ops.Value(k);
        e[k - 1] |= 0x80000000;
        return e;
    }
    default:
        return ops.Value(1 + ops.Below(k + 1));
    }
}

TEST_F(ZmodDiff, Exponentiation)
{
    for (int i = 0; i < 300; ++i) {
        uint32_t k = 4 + ops_.Below(i % 30 == 0 ? 125 : 61);
        NewModulus(k, ops_.Below(5) != 0);
        uint32_t baseLen = 1 + ops_.Below(2 * kk_);
        Words base = ops_.Value(baseLen), e = Exponent(ops_, k), out(kk_, 0xAAAAAAAA);
        Bn bb = ToBn(base), be = ToBn(e);
        std::string expect = PowMod(bb.get(), be.get());
        ASSERT_EQ(0u, zmod_expoMont(p_, baseLen, base.data(), (uint32_t)e.size(), e.data(),
                                    out.data(), nullptr, ctx()));
        ASSERT_EQ(expect, WordsHex(out)) << i << " k=" << k;

        Bn two = NewBn();
        BN_set_word(two.get(), 2);
        out.assign(kk_, 0xAAAAAAAA);
        ASSERT_EQ(0u, zmod_expoBase2(p_, (uint32_t)e.size(), e.data(), out.data(), nullptr,
                                     ctx()));
        ASSERT_EQ(PowMod(two.get(), be.get()), WordsHex(out)) << i;

        uint32_t small = ops_.Word() >> ops_.Below(32);
        Bn bs = NewBn();
        BN_set_word(bs.get(), small);
        ASSERT_EQ(0u, zmod_expoShort(p_, baseLen, base.data(), small, out.data(), ctx()));
        ASSERT_EQ(PowMod(bb.get(), bs.get()), WordsHex(out)) << i;
    }
}

TEST_F(ZmodDiff, CombExponentiation)
{
    for (int i = 0; i < 200; ++i) {
        uint32_t k = 4 + ops_.Below(i % 20 == 0 ? 125 : 61);
        NewModulus(k, ops_.Below(6) != 0);
        Words g = Residue();
        uint32_t t = 1 + ops_.Below(32 * k);
        Words table(zmod_combTableWords(p_)), table2D(zmod_comb2DTableWords(p_));
        ASSERT_EQ(0u, zmod_combTableSet(p_, kk_, g.data(), t, table.data(), nullptr, ctx()));
        ASSERT_EQ(0u, zmod_comb2DTableSet(p_, kk_, g.data(), t, table2D.data(), nullptr, ctx()));
        ASSERT_EQ(t + (t & 1), table[0]);
        ASSERT_EQ((t + 3) / 4 * 4, table2D[0]);
        Bn bg = ToBn(g);
        for (int j = 0; j < 4; ++j) {
            // Mostly within the capacity, sometimes just above it.
            uint32_t bits = j == 0 ? t + 1 + ops_.Below(40) : ops_.Below(t + 1);
            Words e((bits + 31) / 32 + ops_.Below(2), 0);
            if (e.empty())
                e.push_back(0);
            for (uint32_t b = 0; b + 1 < bits; ++b)
                e[b / 32] |= (ops_.Word() & 1) << (b % 32);
            if (bits)
                e[(bits - 1) / 32] |= 1u << ((bits - 1) % 32);
            Bn be = ToBn(e);
            std::string expect = PowMod(bg.get(), be.get());
            Words out(kk_, 0xAAAAAAAA);
            ASSERT_EQ(0u, zmod_expoComb(p_, table.data(), kk_, g.data(), (uint32_t)e.size(),
                                        e.data(), out.data(), nullptr, ctx()));
            ASSERT_EQ(expect, WordsHex(out)) << i << " t=" << t << " bits=" << bits;
            out.assign(kk_, 0xAAAAAAAA);
            ASSERT_EQ(0u, zmod_expoComb2D(p_, table2D.data(), kk_, g.data(), (uint32_t)e.size(),
                                          e.data(), out.data(), nullptr, ctx()));
            ASSERT_EQ(expect, WordsHex(out)) << i << " t=" << t << " bits=" << bits;
            // The secret variants: every round, or the full-length windows
            // when the words outrun the table.
            out.assign(kk_, 0xAAAAAAAA);
            ASSERT_EQ(0u, zmod_expoCombSecret(p_, table.data(), kk_, g.data(), (uint32_t)e.size(),
                                              e.data(), out.data(), nullptr, ctx()));
            ASSERT_EQ(expect, WordsHex(out)) << i << " t=" << t << " bits=" << bits;
            out.assign(kk_, 0xAAAAAAAA);
            ASSERT_EQ(0u, zmod_expoComb2DSecret(p_, table2D.data(), kk_, g.data(),
                                                (uint32_t)e.size(), e.data(), out.data(), nullptr,
                                                ctx()));
            ASSERT_EQ(expect, WordsHex(out)) << i << " t=" << t << " bits=" << bits;
        }
    }
}

}  // namespace
