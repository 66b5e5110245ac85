// The secret-handling field and table routines run the same instructions
// and touch the same addresses whatever the secret values. Under valgrind's
// memcheck (the ctest entry of this file when valgrind is installed), the
// secrets are marked undefined: any branch on them, or any address computed
// from them, is reported and fails the run. Run on its own, the file checks
// the results only.
#include <gtest/gtest.h>

#include <vector>

#include "eca/eca_fp.h"
#include "ff/f2m.h"
#include "ff/fp256.h"
#include "z/z.h"
#include "CryptoTestContext.h"
#include "SecretMarks.h"

namespace {

// The P-256 field: addition, subtraction (both fold their carries back by
// masks), product, square and the reduction.
TEST(SecretIndependence, P256FieldOperations)
{
    uint32_t a[8], b[8], r[8], t[16];
    for (uint32_t i = 0; i < 8; i++) {
        a[i] = 0xFFFFFFFF - i;
        b[i] = 0x9E3779B9u * (i + 1);
    }
    for (uint32_t i = 0; i < 16; i++)
        t[i] = 0xFFFFFFFF;
    Secret(a, 8);
    Secret(b, 8);
    Secret(t, 16);
    fp256_Add(a, b, r);
    fp256_Sub(r, b, r);
    fp256_Mul(r, a, r);
    fp256_Sqr(r, r);
    fp256_Reduce(t, r);
    Public(r, 8);
    Public(a, 8);
    Public(b, 8);
    uint32_t zero[8] = {0};
    fp256_Sub(zero, b, r);
    fp256_Add(r, b, r);
    ff_fp256aField.ops.FinalRed(&ff_fp256aField, r);
    EXPECT_EQ(std::vector<uint32_t>(r, r + 8), std::vector<uint32_t>(8, 0));
}

// The binary fields: the word product from integer multiplications, the
// field products and squares with their reductions.
TEST(SecretIndependence, BinaryFieldOperations)
{
    for (const FieldParams* f : {&ff_f2m163aField, &ff_f2m283aField}) {
        uint32_t a[9], b[9], r[9], s[9];
        for (uint32_t i = 0; i < f->words; i++) {
            a[i] = 0x9E3779B9u * (i + 1);
            b[i] = 0x7F4A7C15u ^ (i << 7);
        }
        Secret(a, f->words);
        Secret(b, f->words);
        f->ops.Mul(f, a, b, r);
        f->ops.Sqr(f, a, s);
        Public(r, f->words);
        Public(s, f->words);
        Public(a, f->words);
        Public(b, f->words);
        uint32_t square[9];
        f->ops.Mul(f, a, a, square);
        f->ops.FinalRed(f, square);
        f->ops.FinalRed(f, s);
        EXPECT_EQ(std::vector<uint32_t>(s, s + f->words), std::vector<uint32_t>(square, square + f->words));
    }
}

// The comb's table read: every entry of the sub-table is read whatever the
// secret column value, which steers no address.
class SecretIndependenceCurve : public CryptoContextTest {};

TEST_F(SecretIndependenceCurve, CombEntriesAreReadByMaskedScans)
{
    EcaParams* curve = nullptr;
    ASSERT_EQ(0u, wx_ECAsecp256r1_2ParamsCreate(nullptr, &curve, ctx()));
    const uint32_t per = 63;
    for (uint32_t c : {0u, 1u, 37u, 63u}) {
        EcaProjective A;
        uint32_t column = c;
        Secret(&column, 1);
        eca_combReadEntryMasked(curve, curve->G->table, per, 5, column, &A);
        Public(A.X, 8);
        Public(A.Y, 8);
        const uint32_t* entry = curve->G->table + 1 + 16 * (5 * per + c - 1);
        for (uint32_t i = 0; i < 8; i++) {
            EXPECT_EQ(A.X[i], c == 0 ? 0u : entry[i]) << c;
            EXPECT_EQ(A.Y[i], c == 0 ? 0u : entry[8 + i]) << c;
        }
    }
    wx_ECAParamsDestroy(&curve, ctx());
}

// The reduction by a secret modulus, even as p - 1 is: x = q m + r with
// x and m marked gives back r, for a dividend longer than the modulus and
// one shorter.
TEST_F(SecretIndependenceCurve, ReductionByASecretModulus)
{
    struct Case {
        uint32_t quotientWords, remainderWords;
    };
    const uint32_t M = 32;
    for (const Case& c : {Case{33, M}, Case{0, 20}}) {
        std::vector<uint32_t> m(M), q(c.quotientWords + 1), r(M, 0);
        for (uint32_t i = 0; i < M; i++)
            m[i] = 0x9E3779B9u * (i + 3);
        m[0] &= ~1u;
        m[M - 1] |= 0x80000000u;
        for (uint32_t i = 0; i < c.quotientWords; i++)
            q[i] = 0x7F4A7C15u ^ (i << 9);
        for (uint32_t i = 0; i < c.remainderWords; i++)
            r[i] = m[i] ^ 0x5A5A5A5Au;
        r[M - 1] &= 0x7FFFFFFFu;  // below m
        const uint32_t X = c.quotientWords == 0 ? c.remainderWords : M + c.quotientWords + 1;
        std::vector<uint32_t> x(X + M, 0);
        ASSERT_EQ(0u, z_multiply(M, m.data(), c.quotientWords + 1, q.data(), X + M, x.data(),
                                 ctx()));
        z_add(X + M, x.data(), c.remainderWords, r.data(), x.data());
        Secret(x.data(), X);
        Secret(m.data(), M);
        std::vector<uint32_t> out(M);
        ASSERT_EQ(0u, z_ctReduce(X, x.data(), M, m.data(), 32 * M, out.data(), ctx()));
        Public(out.data(), M);
        EXPECT_EQ(r, out) << c.quotientWords;
    }
}

}  // namespace
