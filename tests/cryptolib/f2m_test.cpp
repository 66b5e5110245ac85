// Binary-field arithmetic in F(2^163) and F(2^283).
#include <gtest/gtest.h>

#include "ff/f2m.h"
#include "ff_test_support.h"

using namespace fftest;

namespace {

typedef std::vector<uint32_t> Element;

struct BinaryField {
    const char* name;
    const FieldParams* field;
    uint32_t halfTraceSteps;
};

const BinaryField kBinaryFields[] = {
    {"f163", &ff_f2m163aField, 81},
    {"f283", &ff_f2m283aField, 141},
};

void PrintTo(const BinaryField& field, std::ostream* os)
{
    *os << field.name;
}

class BinaryFieldTest : public testing::TestWithParam<BinaryField> {
protected:
    const FieldParams* f = GetParam().field;
    const uint32_t w = f->words;

    Element Small(uint32_t v) const
    {
        Element e(w, 0);
        e[0] = v;
        return e;
    }
    Element Monomial(uint32_t degree) const
    {
        Element e(w, 0);
        e[degree / 32] = 1u << (degree % 32);
        return e;
    }
};

#ifdef CORVANE_NATIVE_PEERS
// Every operation against a GF(2)[x] reference in Python, on random values,
// on redundant forms (all 32 * words bits set, the polynomial itself) and on
// all-ones words.
TEST_P(BinaryFieldTest, AgreesWithPythonPolynomials)
{
    ExpectReferenceAgreement(f, "binary " + ModulusHex(f) + " " + std::to_string(w) + " 2833 60");
}
#endif

TEST_P(BinaryFieldTest, TraceAndQuadraticOfOne)
{
    Element one = Small(1), z(w);
    EXPECT_EQ(1u, f->ops.Trace(f, one.data()));
    EXPECT_EQ(0xFC01u, f->ops.SqrRoot(f, one.data(), z.data(), nullptr));
}

TEST_P(BinaryFieldTest, SolveQuadFindsARootOfAConstructedEquation)
{
    Element z0 = Words("2e3d4c5b6a7988796a5b4c3d2e1f00112233445566778899", w);
    f->ops.FinalRed(f, z0.data());
    Element c(w), z(w);
    f->ops.Sqr(f, z0.data(), c.data());
    f->ops.Add(f, c.data(), z0.data(), c.data());
    ASSERT_EQ(0u, f->ops.SqrRoot(f, c.data(), z.data(), nullptr));
    Element other = z;
    other[0] ^= 1;
    std::string got = Canonical(f, z), alt = Canonical(f, other);
    EXPECT_TRUE(got == Hex(z0) || alt == Hex(z0)) << got;
}

TEST_P(BinaryFieldTest, InverseIdentities)
{
    Element r(w, 0x5A5A5A5A);
    Element zero = Small(0);
    Element poly(f->modulus, f->modulus + w);  // a redundant zero
    EXPECT_EQ(0xFB01u, f->ops.Inv(f, zero.data(), r.data()));
    EXPECT_EQ(0xFB01u, f->ops.Inv(f, poly.data(), r.data()));
    EXPECT_EQ(Element(w, 0x5A5A5A5A), r);

    Element one = Small(1);
    ASSERT_EQ(0u, f->ops.Inv(f, one.data(), r.data()));
    EXPECT_EQ(Hex(one), Canonical(f, r));

    for (const Element& a : {Small(2), Element(w, 0xFFFFFFFF), Monomial(f->bits - 1)}) {
        Element inv(w);
        ASSERT_EQ(0u, f->ops.Inv(f, a.data(), inv.data()));
        f->ops.Mul(f, inv.data(), a.data(), inv.data());
        EXPECT_TRUE(f->ops.IsUnity(f, inv.data())) << Hex(a);
    }
}

TEST_P(BinaryFieldTest, HalfTraceYieldCounts)
{
    for (uint32_t tag : {0xE000u, 0xE001u}) {
        YieldCounter counter(tag);
        Element c = Small(6), h(w), scratch(w), z(w);
        f2m_HalfTraceGen(f, c.data(), h.data(), scratch.data(), &counter.record);
        EXPECT_EQ(tag == 0xE000 ? GetParam().halfTraceSteps : 0, counter.Calls());

        YieldCounter again(tag);
        f->ops.SqrRoot(f, c.data(), z.data(), &again.record);
        EXPECT_EQ(tag == 0xE000 ? GetParam().halfTraceSteps : 0, again.Calls());
    }
}

TEST_P(BinaryFieldTest, EvenDegreeIsRefused)
{
    FieldParams even = *f;
    even.bits = f->bits - 1;
    Element c = Small(6), z(w);
    EXPECT_EQ(0xFFFEu, f2m_SolveQuadGen(&even, c.data(), z.data(), nullptr));
}

INSTANTIATE_TEST_SUITE_P(Fields, BinaryFieldTest, testing::ValuesIn(kBinaryFields),
                         [](const testing::TestParamInfo<BinaryField>& info) {
                             return std::string(info.param.name);
                         });

TEST(F2mProducts, AllOnesWordSquaresToAlternateBits)
{
    uint32_t r[2];
    polyconv1x1(0xFFFFFFFF, 0xFFFFFFFF, r);
    EXPECT_EQ(0x55555555u, r[0]);
    EXPECT_EQ(0x55555555u, r[1]);
    polyconv1x1(0x80000000, 0x80000000, r);
    EXPECT_EQ(0u, r[0]);
    EXPECT_EQ(0x40000000u, r[1]);
}

// The word product from integer multiplications against the plain
// shift-and-add definition, on the words that fill every bit class's
// columns (all ones: eight terms a column), single bits, class patterns
// and random words; and the squares against the products.
TEST(F2mProducts, WordProductMatchesShiftAndAdd)
{
    auto reference = [](uint32_t a, uint32_t b) {
        uint64_t r = 0;
        for (int i = 0; i < 32; i++)
            if ((b >> i) & 1)
                r ^= (uint64_t)a << i;
        return r;
    };
    std::vector<uint32_t> words = {0, 1, 2, 3, 0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF, 0x80000000,
                                   0x80000001, 0x11111111, 0x22222222, 0x44444444, 0x88888888,
                                   0x55555555, 0xAAAAAAAA, 0x0000FFFF, 0xFFFF0000};
    uint32_t state = 0x9E3779B9;
    for (int i = 0; i < 200; i++) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        words.push_back(state);
    }
    for (uint32_t a : words) {
        for (uint32_t b : words) {
            uint32_t r[2];
            polyconv1x1(a, b, r);
            ASSERT_EQ(((uint64_t)r[1] << 32) | r[0], reference(a, b)) << std::hex << a << " " << b;
        }
    }
    for (const BinaryField& bf : kBinaryFields) {
        const FieldParams* f = bf.field;
        std::vector<uint32_t> a(f->words), product(f->words), square(f->words);
        for (size_t i = 0; i < 50; i++) {
            for (uint32_t& w : a)
                w = words[(i * 7 + (&w - a.data()) * 13) % words.size()];
            f->ops.Mul(f, a.data(), a.data(), product.data());
            f->ops.Sqr(f, a.data(), square.data());
            EXPECT_EQ(Canonical(f, product), Canonical(f, square)) << bf.name << " " << Hex(a);
        }
    }
}

TEST(F2m163, ProductReachingTheDegreeFoldsToThePentanomial)
{
    const FieldParams* f = &ff_f2m163aField;
    Element a(6, 0), x(6, 0), r(6);
    a[162 / 32] = 1u << (162 % 32);
    x[0] = 2;
    f->ops.Mul(f, a.data(), x.data(), r.data());
    f->ops.FinalRed(f, r.data());
    Element folded(6, 0);
    folded[0] = 0xC9;  // x^7 + x^6 + x^3 + 1
    EXPECT_EQ(folded, r);
}

TEST(F2m283, SquareAboveTheDegreeStaysRedundantUntilFinalRed)
{
    const FieldParams* f = &ff_f2m283aField;
    Element a(9, 0), r(9);
    a[142 / 32] = 1u << (142 % 32);
    f->ops.Sqr(f, a.data(), r.data());
    Element redundant(9, 0);
    redundant[8] = 1u << 28;  // x^284
    EXPECT_EQ(redundant, r);
    f->ops.FinalRed(f, r.data());
    Element folded(9, 0);
    folded[0] = 0x2142;  // x^13 + x^8 + x^6 + x
    EXPECT_EQ(folded, r);
}

// SEC 2 domain parameters of the Koblitz curves y^2 + xy = x^3 + a x^2 + 1:
// the generator satisfies the equation, and y/x solves
// z^2 + z = x + a + 1/x^2, as point decompression needs.
TEST(F2mCurves, GeneratorSatisfiesTheCurveAndDecompresses)
{
    struct Curve {
        const char* name;
        const FieldParams* field;
        uint32_t a;
        const char* gx;
        const char* gy;
    };
    const Curve curves[] = {
        {"sect163k1", &ff_f2m163aField, 1, "02fe13c0537bbc11acaa07d793de4e6d5e5c94eee8",
         "0289070fb05d38ff58321f2e800536d538ccdaa3d9"},
        {"sect283k1", &ff_f2m283aField, 0,
         "0503213f78ca44883f1a3b8162f188e553cd265f23c1567a16876913b0c2ac2458492836",
         "01ccda380f1c9e318d90f95d07e5426fe87e45c0e8184698e45962364e34116177dd2259"},
    };
    for (const Curve& c : curves) {
        const FieldParams* f = c.field;
        const FieldOps& op = f->ops;
        const uint32_t w = f->words;
        Element x = Words(c.gx, w), y = Words(c.gy, w), a(w, 0), one(w, 0);
        a[0] = c.a;
        one[0] = 1;

        Element lhs(w), t(w), rhs(w);
        op.Sqr(f, y.data(), lhs.data());
        op.Mul(f, x.data(), y.data(), t.data());
        op.Add(f, lhs.data(), t.data(), lhs.data());
        op.Sqr(f, x.data(), t.data());
        op.Mul(f, t.data(), x.data(), rhs.data());
        op.Mul(f, t.data(), a.data(), t.data());
        op.Add(f, rhs.data(), t.data(), rhs.data());
        op.Add(f, rhs.data(), one.data(), rhs.data());
        EXPECT_TRUE(op.IsEqual(f, lhs.data(), rhs.data())) << c.name;

        Element c2(w), xinv(w), z(w), expected(w);
        ASSERT_EQ(0u, op.Inv(f, x.data(), xinv.data()));
        op.Sqr(f, xinv.data(), c2.data());
        op.Add(f, c2.data(), x.data(), c2.data());
        op.Add(f, c2.data(), a.data(), c2.data());
        ASSERT_EQ(0u, op.SqrRoot(f, c2.data(), z.data(), nullptr)) << c.name;
        op.Mul(f, y.data(), xinv.data(), expected.data());
        Element other = z;
        other[0] ^= 1;
        EXPECT_TRUE(op.IsEqual(f, z.data(), expected.data()) ||
                    op.IsEqual(f, other.data(), expected.data()))
            << c.name;
    }
}

}  // namespace
