// Shared by the curve tests: the four named curves, a fixture that builds
// one in a counting context, and conversions of scalars, points and octets.
#ifndef CORVANE_TESTS_CRYPTOLIB_ECA_ECA_TEST_SUPPORT_H
#define CORVANE_TESTS_CRYPTOLIB_ECA_ECA_TEST_SUPPORT_H

#include "CryptoTestContext.h"
#include "HexBytes.h"
#include "eca/eca_fp.h"
#include "ff_test_support.h"
#include "z/z.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ecatest {

typedef std::vector<uint32_t> Words;
typedef std::vector<uint8_t> Octets;
typedef CryptoStatus (*CurveCreateFn)(const CryptoYieldContext*, EcaParams**,
                                      CryptoGlobalContext*);

struct NamedCurve {
    const char* name;
    CurveCreateFn create;
    bool prime;
};

inline void PrintTo(const NamedCurve& curve, std::ostream* os)
{
    *os << curve.name;
}

const NamedCurve kSecp256r1 = {"secp256r1", wx_ECAsecp256r1_2ParamsCreate, true};
const NamedCurve kSecp384r1 = {"secp384r1", wx_ECAsecp384r1_2ParamsCreate, true};
const NamedCurve kSect163k1 = {"sect163k1", wx_ECAsect163k1_2ParamsCreate, false};
const NamedCurve kSect283k1 = {"sect283k1", wx_ECAsect283k1_2ParamsCreate, false};

// A curve built in the fixture's counting context, with owned points that
// are released at the end of the test.
class CurveFixture : public CryptoContextTest, public testing::WithParamInterface<NamedCurve> {
protected:
    EcaParams* curve = nullptr;
    const FieldParams* field = nullptr;
    uint32_t W = 0;      // coordinate field words
    uint32_t N = 0;      // order words
    uint32_t L = 0;      // field octets
    std::mt19937 rng{0x5EC9u};

    void SetUp() override
    {
        CryptoContextTest::SetUp();
        ASSERT_EQ(0u, GetParam().create(nullptr, &curve, ctx()));
        field = curve->field;
        W = field->words;
        N = curve->order->words;
        L = eca_fieldOctets(curve);
    }
    void TearDown() override
    {
        for (EcaPoint*& p : points_)
            husw_EcaPointDestroy(curve, &p, ctx());
        EXPECT_EQ(0u, wx_ECAParamsDestroy(&curve, ctx()));
        CryptoContextTest::TearDown();
    }

    EcaPoint* NewPoint()
    {
        EcaPoint* p = nullptr;
        EXPECT_EQ(0u, husw_EcaPointCreate(curve, &p, ctx()));
        points_.push_back(p);
        return p;
    }
    // A copy of G's coordinates without its table (general multiply).
    EcaPoint* PlainG()
    {
        EcaPoint* p = NewPoint();
        husw_EcaPointSet(curve, p, curve->G->x, curve->G->y);
        return p;
    }

    Words Order() const { return Words(curve->order->modulus, curve->order->modulus + N); }
    Words Small(uint32_t v) const
    {
        Words k(N, 0);
        k[0] = v;
        return k;
    }
    // n + delta for a small signed delta.
    Words OrderPlus(int32_t delta) const
    {
        Words k = Order();
        uint32_t d = static_cast<uint32_t>(delta < 0 ? -delta : delta);
        if (delta < 0)
            z_subtract(N, k.data(), 1, &d, k.data());
        else
            z_add(N, k.data(), 1, &d, k.data());
        return k;
    }
    // A random scalar below 2^(t - 1), so below n.
    Words RandomScalar()
    {
        Words k(N);
        for (uint32_t& w : k)
            w = rng();
        const uint32_t t = curve->order->bits - 1;
        for (uint32_t i = t; i < 32 * N; i++)
            k[i / 32] &= ~(1u << (i % 32));
        return k;
    }

    Octets Encode(const EcaPoint* p, uint32_t form)
    {
        Octets out(2 * L + 1);
        const CryptoStatus status =
            eca_point2Octet(curve, p, form, static_cast<uint32_t>(out.size()), out.data(), ctx());
        EXPECT_EQ(0u, status);
        out.resize(form == ECA_FORM_COMPRESSED ? L + 1 : 2 * L + 1);
        return out;
    }
    // Canonical "x,y" of a point for comparisons.
    std::string Coordinates(const EcaPoint* p) const
    {
        Words x(p->x, p->x + W), y(p->y, p->y + W);
        return fftest::Canonical(field, x) + "," + fftest::Canonical(field, y);
    }

private:
    std::vector<EcaPoint*> points_;
};

}  // namespace ecatest

#endif
