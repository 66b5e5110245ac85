// The written-out P-256 field against the generic prime-field code (the
// same modulus through the generic reductions) everywhere, and against
// OpenSSL's BIGNUM on native builds, over edge and random operands.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ff/fp.h"
#include "ff/fp256.h"
#include "ff_test_support.h"

#ifdef CORVANE_TEST_OPENSSL
#include "z_peer.h"
#endif

using namespace fftest;

namespace {

typedef std::vector<uint32_t> Element;

// The generic routines on the P-256 modulus.
FieldParams GenericP256()
{
    FieldParams f = ff_fp256r1OrderField;
    f.modulus = ff_p256;
    return f;
}

// Values that break carries and reductions: small values, the modulus and
// its neighbours, 2^256 - 1 and the values just under it, single powers
// of two at the modulus's word seams, and patterns that carry or borrow in
// every word.
std::vector<Element> EdgeOperands()
{
    std::vector<Element> v;
    const Element p(ff_p256, ff_p256 + 8);
    auto plus = [](Element e, int64_t d) {
        int64_t c = d;
        for (uint32_t& w : e) {
            c += w;
            w = (uint32_t)c;
            c >>= 32;
        }
        return e;
    };
    for (int64_t d : {0, 1, 2, 3})
        v.push_back(plus(Element(8, 0), d));
    for (int64_t d : {-2, -1, 0, 1, 2})
        v.push_back(plus(p, d));
    for (int64_t d : {-1, -2, -3})
        v.push_back(plus(Element(8, 0), d));  // 2^256 - 1, - 2, - 3
    for (int bit : {31, 32, 95, 96, 191, 192, 223, 224, 255}) {
        Element e(8, 0);
        e[bit / 32] = 1u << (bit % 32);
        v.push_back(e);
        v.push_back(plus(e, -1));
    }
    for (int zero = 0; zero < 8; zero++) {
        Element e(8, 0xFFFFFFFF);
        e[zero] = 0;
        v.push_back(e);
    }
    v.push_back(Element(8, 0x80000000u));
    v.push_back({0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0});
    v.push_back({0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF});
    return v;
}

std::vector<Element> Operands()
{
    std::vector<Element> v = EdgeOperands();
    std::mt19937 rng(256);
    for (int i = 0; i < 60; i++) {
        Element e(8);
        for (uint32_t& w : e)
            w = rng();
        v.push_back(e);
    }
    return v;
}

std::string Binary(const FieldParams* f, int op, const Element& a,
                   const Element& b)
{
    Element r(8);
    switch (op) {
    case 0:
        f->ops.Add(f, a.data(), b.data(), r.data());
        break;
    case 1:
        f->ops.Sub(f, a.data(), b.data(), r.data());
        break;
    case 2:
        f->ops.Mul(f, a.data(), b.data(), r.data());
        break;
    default:
        f->ops.Sqr(f, a.data(), r.data());
        break;
    }
    return Canonical(f, r);
}

const char* const kOpNames[] = {"add", "sub", "mul", "sqr"};

// Every operation on every pair of operands agrees with the generic code;
// results stay in eight words whatever the inputs (redundant inputs up to
// 2^256 - 1 included), and results may share an input's array.
TEST(Fp256, AgreesWithTheGenericFieldCode)
{
    const FieldParams* fast = &ff_fp256aField;
    const FieldParams generic = GenericP256();
    const std::vector<Element> operands = Operands();
    int failures = 0;
    for (const Element& a : operands) {
        for (const Element& b : operands) {
            for (int op = 0; op < 4 && failures < 10; op++) {
                const std::string ours = Binary(fast, op, a, b);
                const std::string theirs = Binary(&generic, op, a, b);
                if (ours != theirs) {
                    ADD_FAILURE() << kOpNames[op] << " " << Hex(a) << " " << Hex(b) << ": " << ours
                                  << " != " << theirs;
                    failures++;
                }
            }
        }
    }
    // In place: r shares the first input.
    for (const Element& a : operands) {
        Element r = a, expected(8);
        fast->ops.Mul(fast, r.data(), operands[5].data(), r.data());
        generic.ops.Mul(&generic, a.data(), operands[5].data(), expected.data());
        EXPECT_EQ(Canonical(fast, r), Canonical(&generic, expected)) << Hex(a);
    }
    // One array for every operand and the result, called directly so the
    // compiler sees the three pointers are the same (the point formulas
    // double and take differences that way).
    for (const Element& a : operands) {
        Element twice = a, zero = a, expected(8);
        fp256_Add(twice.data(), twice.data(), twice.data());
        fp256_Sub(zero.data(), zero.data(), zero.data());
        generic.ops.Add(&generic, a.data(), a.data(), expected.data());
        EXPECT_EQ(Canonical(fast, twice), Canonical(&generic, expected)) << Hex(a);
        EXPECT_EQ(Canonical(fast, zero), Canonical(fast, Element(8, 0))) << Hex(a);
    }
}

// The reduction of full 512-bit products, extremes included.
TEST(Fp256, ReductionAgreesWithTheGenericReduction)
{
    const FieldParams generic = GenericP256();
    std::mt19937 rng(512);
    std::vector<Element> inputs = {Element(16, 0xFFFFFFFF), Element(16, 0), Element(16, 0x80000000u)};
    for (int i = 0; i < 8; i++) {
        Element upperOnly(16, 0);
        upperOnly[8 + i] = 0xFFFFFFFF;
        inputs.push_back(upperOnly);
    }
    for (int i = 0; i < 200; i++) {
        Element t(16);
        for (uint32_t& w : t)
            w = rng() & (i % 3 == 0 ? 0xFFFFFFFF : rng());
        inputs.push_back(t);
    }
    for (const Element& t : inputs) {
        Element ours(8), theirs(8), work = t;
        fp256_Reduce(t.data(), ours.data());
        generic.ops.SizeRed(&generic, work.data(), theirs.data());
        EXPECT_EQ(Canonical(&ff_fp256aField, ours), Canonical(&generic, theirs)) << Hex(t);
    }
}

#ifdef CORVANE_TEST_OPENSSL
// The same operations against OpenSSL's modular arithmetic.
TEST(Fp256, AgreesWithOpenSsl)
{
    const FieldParams* f = &ff_fp256aField;
    BnCtx ctx(BN_CTX_new());
    Bn p = ToBn(ff_p256, 8);
    const std::vector<Element> operands = Operands();
    for (size_t i = 0; i < operands.size(); i++) {
        for (size_t j = i; j < operands.size(); j += 7) {
            const Element& a = operands[i];
            const Element& b = operands[j];
            Bn ba = ToBn(a), bb = ToBn(b), r = NewBn();
            for (int op = 0; op < 4; op++) {
                switch (op) {
                case 0:
                    BN_mod_add(r.get(), ba.get(), bb.get(), p.get(), ctx.get());
                    break;
                case 1:
                    BN_mod_sub(r.get(), ba.get(), bb.get(), p.get(), ctx.get());
                    break;
                case 2:
                    BN_mod_mul(r.get(), ba.get(), bb.get(), p.get(), ctx.get());
                    break;
                default:
                    BN_mod_sqr(r.get(), ba.get(), p.get(), ctx.get());
                    break;
                }
                ASSERT_EQ(Binary(f, op, a, b), fftest::Hex(FromBn(r.get(), 8)))
                    << kOpNames[op] << " " << Hex(a) << " " << Hex(b);
            }
        }
    }
}
#endif

}  // namespace
