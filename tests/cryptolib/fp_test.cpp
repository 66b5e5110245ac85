// Prime-field arithmetic, reductions, inversion and square roots.
#include <gtest/gtest.h>

#include "ff/fp.h"
#include "ff_test_support.h"
#include "z/z.h"

#include <random>

using namespace fftest;

namespace {

typedef std::vector<uint32_t> Element;

struct PrimeField {
    const char* name;
    const FieldParams* field;
    bool hasRoot;
};

const PrimeField kPrimeFields[] = {
    {"p256", &ff_fp256aField, true},
    {"p384", &ff_fp384aField, true},
    {"n163k1", &ff_fp163k1OrderField, false},
    {"n256r1", &ff_fp256r1OrderField, false},
    {"n283k1", &ff_fp283k1OrderField, false},
    {"n384r1", &ff_fp384r1OrderField, false},
};

void PrintTo(const PrimeField& field, std::ostream* os)
{
    *os << field.name;
}

class PrimeFieldTest : public testing::TestWithParam<PrimeField> {
protected:
    const FieldParams* f = GetParam().field;
    const uint32_t w = f->words;

    Element Modulus() const { return Element(f->modulus, f->modulus + w); }
    Element Small(uint32_t v) const
    {
        Element e(w, 0);
        e[0] = v;
        return e;
    }
    // p - v for a small v.
    Element MinusSmall(uint32_t v) const
    {
        Element e = Modulus();
        z_subtract(w, e.data(), 1, &v, e.data());
        return e;
    }
};

#ifdef CORVANE_NATIVE_PEERS
// Every operation and reduction against Python's integers on random values,
// on the redundant range [p, 2^(32 words)) and on all-ones extremes.
TEST_P(PrimeFieldTest, AgreesWithPythonIntegers)
{
    ExpectReferenceAgreement(f, "prime " + ModulusHex(f) + " " + std::to_string(w) + " 1601 120" +
                                    (GetParam().hasRoot ? " sqrt" : ""));
}
#endif

TEST_P(PrimeFieldTest, InverseIdentities)
{
    Element r(w), one = Small(1);
    // 1 and -1 are their own inverses; 2^-1 = (p + 1) / 2.
    ASSERT_EQ(0u, f->ops.Inv(f, one.data(), r.data()));
    EXPECT_EQ(Hex(one), Canonical(f, r));
    Element minusOne = MinusSmall(1);
    ASSERT_EQ(0u, f->ops.Inv(f, minusOne.data(), r.data()));
    EXPECT_EQ(Hex(minusOne), Canonical(f, r));
    Element half = Modulus();
    uint32_t oneWord = 1;
    z_add(w, half.data(), 1, &oneWord, half.data());
    cmn_shiftRight(w, 1, half.data());
    Element two = Small(2);
    ASSERT_EQ(0u, f->ops.Inv(f, two.data(), r.data()));
    EXPECT_EQ(Hex(half), Canonical(f, r));

    // Powers of two with zero low words take the inverse through whole
    // words of low zero bits.
    std::vector<Element> values = {Small(2), Small(3), MinusSmall(2)};
    for (uint32_t word : {1u, 3u, w - 1}) {
        Element power(w, 0);
        power[word] = 1u << word;
        values.push_back(power);
    }
    for (const Element& a : values) {
        ASSERT_EQ(0u, f->ops.Inv(f, a.data(), r.data()));
        f->ops.Mul(f, r.data(), a.data(), r.data());
        EXPECT_TRUE(f->ops.IsUnity(f, r.data())) << Hex(a);
    }
}

TEST_P(PrimeFieldTest, InverseOfZeroFailsAndLeavesResult)
{
    Element r(w, 0x5A5A5A5A);
    for (const Element& zero : {Small(0), Modulus()}) {
        EXPECT_EQ(0xFB01u, f->ops.Inv(f, zero.data(), r.data())) << Hex(zero);
        EXPECT_EQ(Element(w, 0x5A5A5A5A), r);
    }
}

// The constant-time inversion that secrets take agrees with the inversion
// by value, also on redundant forms, and takes 0 (either form) to 0
// instead of failing.
TEST_P(PrimeFieldTest, InverseByExponentiationAgreesWithInverse)
{
    std::vector<Element> values = {Small(1), Small(2), Small(3), MinusSmall(1), MinusSmall(2),
                                   Element(w, 0xFFFFFFFF)};
    Element pattern(w);
    for (uint32_t i = 0; i < w; i++)
        pattern[i] = (0x9E3779B9u * (i + 7)) ^ (i << 13);
    values.push_back(pattern);
    // Random values run the gcd's steps through their many paths.
    std::mt19937 rng(w);
    for (int i = 0; i < 200; i++) {
        Element a(w);
        for (uint32_t& word : a)
            word = rng();
        values.push_back(a);
    }
    for (const Element& a : values) {
        Element expected(w), r(w);
        ASSERT_EQ(0u, f->ops.Inv(f, a.data(), expected.data())) << Hex(a);
        fp_InvConstTime(f, a.data(), r.data());
        EXPECT_EQ(Canonical(f, expected), Canonical(f, r)) << Hex(a);
    }
    for (const Element& zero : {Small(0), Modulus()}) {
        Element r(w, 0x5A5A5A5A);
        fp_InvConstTime(f, zero.data(), r.data());
        EXPECT_EQ(Hex(Small(0)), Canonical(f, r));
    }
}

TEST_P(PrimeFieldTest, ProductOfMinusOneWithItselfIsOne)
{
    Element a = MinusSmall(1);
    f->ops.Mul(f, a.data(), a.data(), a.data());
    EXPECT_TRUE(f->ops.IsUnity(f, a.data()));
    a = MinusSmall(1);
    f->ops.Sqr(f, a.data(), a.data());
    EXPECT_TRUE(f->ops.IsUnity(f, a.data()));
}

TEST_P(PrimeFieldTest, FinalRedOfModulusIsZero)
{
    Element a = Modulus();
    f->ops.FinalRed(f, a.data());
    EXPECT_EQ(Small(0), a);
    a = MinusSmall(1);
    f->ops.FinalRed(f, a.data());
    EXPECT_EQ(MinusSmall(1), a);
}

TEST_P(PrimeFieldTest, ScalingByZeroGivesZero)
{
    Element a(w, 0xFFFFFFFF), r(w, 1);
    f->ops.Scl(f, a.data(), 0, r.data());
    EXPECT_EQ(Hex(Small(0)), Canonical(f, r));
}

INSTANTIATE_TEST_SUITE_P(Fields, PrimeFieldTest, testing::ValuesIn(kPrimeFields),
                         [](const testing::TestParamInfo<PrimeField>& info) {
                             return std::string(info.param.name);
                         });

TEST(FpP256, AddOfPMinusOneAndOneStoresPUnreduced)
{
    const FieldParams* f = &ff_fp256aField;
    Element a(ff_p256, ff_p256 + 8), one(8, 0), r(8);
    a[0] -= 1;
    one[0] = 1;
    f->ops.Add(f, a.data(), one.data(), r.data());
    EXPECT_EQ(Element(ff_p256, ff_p256 + 8), r);
    f->ops.FinalRed(f, r.data());
    EXPECT_EQ(Element(8, 0), r);
}

TEST(FpP384, SubOfZeroAndOneGivesPMinusOne)
{
    const FieldParams* f = &ff_fp384aField;
    Element zero(12, 0), one(12, 0), r(12);
    one[0] = 1;
    f->ops.Sub(f, zero.data(), one.data(), r.data());
    Element expected(ff_p384, ff_p384 + 12);
    expected[0] -= 1;
    EXPECT_EQ(expected, r);
}

// Reductions at the extremes, results from Python integers.
TEST(FpReduction, ExtremeValues)
{
    struct Case {
        const FieldParams* field;
        const char* input;  // 2 * words words for SizeRed, else words words
        uint32_t scale;     // 0: SizeRed of the input, else Scl by this word
        const char* expected;
    };
    const std::string ones32 = std::string(64, 'f');
    const std::string ones48 = std::string(96, 'f');
    const std::string zeros48 = std::string(96, '0');
    const std::string p384MinusOne =
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000"
        "fffffffe";
    const std::string upperOnes = ones48 + zeros48;
    // (2^256 - 1)^2 = 2^512 - 2^257 + 1.
    const std::string square256 = std::string(63, 'f') + "e" + std::string(63, '0') + "1";
    const Case cases[] = {
        {&ff_fp256aField, square256.c_str(), 0,
         "00000002fffffffffffffffffffffffefffffffdffffffff0000000000000002"},
        {&ff_fp384aField, upperOnes.c_str(), 0,
         "000000000000000000000000000000010000000200000000fffffffdffffffff0000000100000000ffffffff"
         "00000000"},
        {&ff_fp384aField, p384MinusOne.c_str(), 0xFFFFFFFF,
         "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff000000000000000000"
         "000000"},
    };
    for (const Case& c : cases) {
        const FieldParams* f = c.field;
        Element r(f->words);
        if (c.scale == 0) {
            Element a = Words(c.input, 2 * f->words);
            f->ops.SizeRed(f, a.data(), r.data());
        } else {
            Element a = Words(c.input, f->words);
            f->ops.Scl(f, a.data(), c.scale, r.data());
        }
        EXPECT_EQ(c.expected, Canonical(f, r)) << c.input;
    }
}

// SEC 2 domain parameters: the generator's y is a square root of
// x^3 - 3x + b, and its inverse times itself is one.
struct CurvePoint {
    const char* name;
    const FieldParams* field;
    const char* b;
    const char* gx;
    const char* gy;
};

const CurvePoint kCurves[] = {
    {"secp256r1", &ff_fp256aField, "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
    {"secp384r1", &ff_fp384aField,
     "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f"},
};

TEST(FpSqrRoot, GeneratorOrdinateIsARootOfTheCurveEquation)
{
    for (const CurvePoint& c : kCurves) {
        const FieldParams* f = c.field;
        const FieldOps& op = f->ops;
        const uint32_t w = f->words;
        Element x = Words(c.gx, w), b = Words(c.b, w), gy = Words(c.gy, w);
        Element rhs(w), t(w), root(w);
        op.Sqr(f, x.data(), rhs.data());
        op.Mul(f, rhs.data(), x.data(), rhs.data());
        op.Scl(f, x.data(), 3, t.data());
        op.Sub(f, rhs.data(), t.data(), rhs.data());
        op.Add(f, rhs.data(), b.data(), rhs.data());

        ASSERT_EQ(0u, op.SqrRoot(f, rhs.data(), root.data(), nullptr)) << c.name;
        Element minusRoot(w);
        op.Neg(f, root.data(), minusRoot.data());
        std::string r1 = Canonical(f, root), r2 = Canonical(f, minusRoot);
        EXPECT_TRUE(r1 == Hex(gy) || r2 == Hex(gy)) << c.name << " root " << r1;

        // The result may share the input's array.
        op.SqrRoot(f, rhs.data(), rhs.data(), nullptr);
        EXPECT_EQ(r1, Canonical(f, rhs)) << c.name;

        Element inv(w);
        ASSERT_EQ(0u, op.Inv(f, gy.data(), inv.data()));
        op.Mul(f, inv.data(), gy.data(), inv.data());
        EXPECT_TRUE(op.IsUnity(f, inv.data())) << c.name;
    }
}

TEST(FpSqrRoot, SmallValuesAndNonResidue)
{
    const FieldParams* f = &ff_fp256aField;
    Element four(8, 0), r(8), two(8, 0);
    four[0] = 4;
    two[0] = 2;
    ASSERT_EQ(0u, f->ops.SqrRoot(f, four.data(), r.data(), nullptr));
    Element minus(8);
    f->ops.Neg(f, r.data(), minus.data());
    EXPECT_TRUE(Canonical(f, r) == Hex(two) || Canonical(f, minus) == Hex(two));

    // -1 is not a square modulo a prime that is 3 mod 4.
    for (const FieldParams* g : {&ff_fp256aField, &ff_fp384aField}) {
        Element minusOne(g->modulus, g->modulus + g->words), out(g->words);
        minusOne[0] -= 1;
        EXPECT_EQ(0xFC01u, g->ops.SqrRoot(g, minusOne.data(), out.data(), nullptr));
    }

    const FieldParams* g = &ff_fp384aField;
    Element zero(12, 0), root(12, 1);
    EXPECT_EQ(0u, g->ops.SqrRoot(g, zero.data(), root.data(), nullptr));
    EXPECT_EQ(Element(12, 0), root);
}

TEST(FpSqrRoot, YieldCallbackCounts)
{
    struct Case {
        const FieldParams* field;
        uint32_t tag;
        uint32_t calls;
    };
    const Case cases[] = {
        {&ff_fp256aField, 0xE000, 226},
        {&ff_fp384aField, 0xE000, 74},
        {&ff_fp256aField, 0xE001, 0},
        {&ff_fp384aField, 0, 0},
    };
    for (const Case& c : cases) {
        YieldCounter counter(c.tag);
        Element a(c.field->words, 0), r(c.field->words);
        a[0] = 9;
        EXPECT_EQ(0u, c.field->ops.SqrRoot(c.field, a.data(), r.data(), &counter.record));
        EXPECT_EQ(c.calls, counter.Calls()) << c.field->bits << " tag " << c.tag;
    }
}

TEST(FpInv, InverseModuloPowersOfTwo)
{
    for (uint32_t x : {1u, 3u, 0xFFFFFFFFu, 0x12345679u, 0xFC632551u}) {
        EXPECT_EQ(1u, inv2m(x, 32) * x) << x;
        for (uint32_t k = 1; k < 32; k++)
            EXPECT_EQ(1u, (inv2m(x, k) * x) & ((1u << k) - 1u)) << x << " " << k;
        EXPECT_EQ(0u, inv2m(x, 0));
    }
}

}  // namespace
