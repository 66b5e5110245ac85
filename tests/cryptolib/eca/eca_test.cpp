// Curve records, point encodings and their validation, prime-curve and comb
// arithmetic: fixed vectors and identities that run on every build (also
// under qemu-arm); OpenSSL agreement is in eca_openssl_test.cpp.
#include "eca_test_support.h"

#include "eca/eca_f2m.h"

using namespace ecatest;

namespace {

// ---- All four curves --------------------------------------------------------------

class NamedCurveTest : public CurveFixture {};

INSTANTIATE_TEST_SUITE_P(Curves, NamedCurveTest,
                         testing::Values(kSecp256r1, kSecp384r1, kSect163k1, kSect283k1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

TEST_P(NamedCurveTest, RecordHoldsTheCurveData)
{
    EXPECT_EQ(ECA_PARAMS_TAG, curve->tag);
    EXPECT_EQ(ECA_COMB_LARGE, curve->combType);
    uint32_t kind = 0;
    FieldParams* f = nullptr;
    FieldParams* order = nullptr;
    husw_EcaParamsGet(curve, &kind, nullptr, nullptr, nullptr, &f, &order);
    EXPECT_EQ(GetParam().prime ? 3u : 2u, kind);
    EXPECT_EQ(curve->field, f);
    EXPECT_EQ(curve->order, order);
    EXPECT_EQ(W == 8 ? 10u : 7u, curve->oidLength);
    EXPECT_EQ(0x06, curve->oid[0]);
    EXPECT_EQ(curve->oidLength - 2, curve->oid[1]);
    EXPECT_EQ(GetParam().prime, curve->seed != nullptr);
    EXPECT_EQ(GetParam().prime, curve->koblitz == nullptr);
    EXPECT_EQ(0u, curve->G->tableOwned);
    EXPECT_FALSE(husw_EcaIsInfinity(curve, curve->G));
}

TEST_P(NamedCurveTest, CreationOutOfMemoryReleasesEverything)
{
    EcaParams* made = nullptr;
    const CryptoStatus status = RunOutOfMemorySweep(
        [&] { return GetParam().create(nullptr, &made, ctx()); },
        [&] { EXPECT_EQ(nullptr, made); });
    ASSERT_EQ(0u, status);
    EXPECT_EQ(0u, wx_ECAParamsDestroy(&made, ctx()));
    EXPECT_EQ(nullptr, made);
    EXPECT_EQ(WRX57_E_NULL_PARAMS, wx_ECAParamsDestroy(&made, ctx()));
    EXPECT_EQ(WRX57_E_NULL_PARAMS_PTR, GetParam().create(nullptr, nullptr, ctx()));
}

TEST_P(NamedCurveTest, BasePointRoundTripsInEveryForm)
{
    for (uint32_t form : {ECA_FORM_UNCOMPRESSED, ECA_FORM_COMPRESSED, ECA_FORM_HYBRID}) {
        SCOPED_TRACE(form);
        const Octets enc = Encode(curve->G, form);
        EcaPoint* p = NewPoint();
        ASSERT_EQ(0u, eca_octet2Point(curve, static_cast<uint32_t>(enc.size()), enc.data(), p,
                                      ctx()));
        EXPECT_EQ(Coordinates(curve->G), Coordinates(p));
    }
}

TEST_P(NamedCurveTest, EncodingRefusesInfinityAndShortBuffers)
{
    EcaPoint* inf = NewPoint();
    Octets buf(2 * L + 1);
    EXPECT_EQ(WRX57_E_VALUE, eca_point2Octet(curve, inf, ECA_FORM_UNCOMPRESSED,
                                             static_cast<uint32_t>(buf.size()), buf.data(), ctx()));
    EXPECT_EQ(WRX57_E_NULL_POINT_OUTPUT,
              eca_point2Octet(curve, curve->G, ECA_FORM_UNCOMPRESSED, 100, nullptr, ctx()));
    // Exactly 1 + L octets hold the compressed form, not the uncompressed one.
    EXPECT_EQ(0u, eca_point2Octet(curve, curve->G, ECA_FORM_COMPRESSED, L + 1, buf.data(), ctx()));
    EXPECT_EQ(WRX57_E_LENGTH_NOT_IN_SET,
              eca_point2Octet(curve, curve->G, ECA_FORM_UNCOMPRESSED, L + 1, buf.data(), ctx()));
    EXPECT_EQ(WRX57_E_LENGTH_NOT_IN_SET,
              eca_point2Octet(curve, curve->G, ECA_FORM_HYBRID, 2 * L, buf.data(), ctx()));
}

// Invalid encodings built from G's own: each must be refused with its code
// and leave the caller's point as it was.
TEST_P(NamedCurveTest, DecodingRefusesInvalidEncodings)
{
    const Octets unc = Encode(curve->G, ECA_FORM_UNCOMPRESSED);
    const Octets cmp = Encode(curve->G, ECA_FORM_COMPRESSED);
    const Octets hyb = Encode(curve->G, ECA_FORM_HYBRID);
    struct Case {
        std::string what;
        Octets octets;
        CryptoStatus status;
    };
    std::vector<Case> cases;
    for (uint8_t first : {0x00, 0x01, 0x05, 0x08, 0xFF}) {
        Octets o = unc;
        o[0] = first;
        cases.push_back({"first octet " + std::to_string(first), o, WRX57_E_VALUE});
    }
    for (const Octets* enc : {&unc, &cmp, &hyb}) {
        Octets shorter(enc->begin(), enc->end() - 1), longer = *enc;
        longer.push_back(0);
        cases.push_back({"truncated " + std::to_string((*enc)[0]), shorter,
                         WRX57_E_LENGTH_NOT_IN_SET});
        cases.push_back({"over-long " + std::to_string((*enc)[0]), longer,
                         WRX57_E_LENGTH_NOT_IN_SET});
    }
    cases.push_back({"first octet only", Octets(1, 0x04), WRX57_E_LENGTH_NOT_IN_SET});
    Octets zero(2 * L + 1, 0);
    zero[0] = 0x04;
    cases.push_back({"(0, 0)", zero, WRX57_E_VALUE});
    Octets offCurve = unc;
    offCurve.back() ^= 1;
    cases.push_back({"y flipped", offCurve, WRX57_E_VALUE});
    Octets wrongSign = hyb;
    wrongSign[0] ^= 1;
    cases.push_back({"hybrid sign", wrongSign, WRX57_E_VALUE});
    if (GetParam().prime) {
        Octets xp = unc, yp = unc;
        const uint32_t pad = 1;
        Words p(field->modulus, field->modulus + W);
        wxword2octet(pad, W, p.data(), L, xp.data() + 1);
        wxword2octet(pad, W, p.data(), L, yp.data() + 1 + L);
        cases.push_back({"x = p", xp, WRX57_E_VALUE});
        cases.push_back({"y = p", yp, WRX57_E_VALUE});
        // x^3 - 3x + b has no square root for x = 1 on both curves.
        Octets noRoot(L + 1, 0);
        noRoot[0] = 0x02;
        noRoot[L] = 1;
        cases.push_back({"no root", noRoot, WRX57_E_VALUE});
    } else {
        // Bit m of x lies in the unused top of the first octet.
        Octets top = unc;
        top[1] |= static_cast<uint8_t>(1u << (field->bits % 8));
        cases.push_back({"unused top bit", top, WRX57_E_VALUE});
    }
    EcaPoint* p = NewPoint();
    husw_EcaPointSet(curve, p, curve->G->x, curve->G->y);
    const std::string before = Coordinates(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, eca_octet2Point(curve, static_cast<uint32_t>(c.octets.size()),
                                            c.octets.data(), p, ctx()));
        EXPECT_EQ(before, Coordinates(p));
    }
}

// ---- Binary curves: the subgroup conditions ---------------------------------------

class KoblitzCurveTest : public CurveFixture {
protected:
    Octets Uncompressed(const Words& x, const Words& y)
    {
        Octets o(2 * L + 1);
        o[0] = 0x04;
        wxword2octet(1, W, x.data(), L, o.data() + 1);
        wxword2octet(1, W, y.data(), L, o.data() + 1 + L);
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(Curves, KoblitzCurveTest, testing::Values(kSect163k1, kSect283k1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

// sect163k1 (cofactor 2) needs trace(x) = 1; sect283k1 (cofactor 4) refuses
// the points of order 2, (0, 1), and 4, (1, 0) and (1, 1), in every form.
TEST_P(KoblitzCurveTest, PointsOutsideTheSubgroupAreRefused)
{
    std::vector<std::pair<Words, Words>> points;
    if (curve->cofactor[0] == 2) {
        // Any x of trace 0 is refused, whatever y; the OpenSSL test checks
        // points on the curve against n P = O.
        for (uint32_t v = 1; points.size() < 3 && v < 64; v++) {
            Words x(W, 0);
            x[0] = v;
            Words t = x;
            if (field->ops.Trace(field, t.data()) == 0)
                points.push_back({x, Words(W, 0)});
        }
    } else {
        Words zero(W, 0), one(W, 0);
        one[0] = 1;
        points = {{zero, one}, {one, zero}, {one, one}};
    }
    ASSERT_FALSE(points.empty());
    EcaPoint* p = NewPoint();
    for (const auto& xy : points) {
        SCOPED_TRACE(fftest::Hex(xy.first));
        Octets unc = Uncompressed(xy.first, xy.second);
        EXPECT_EQ(WRX57_E_VALUE, eca_octet2Point(curve, 2 * L + 1, unc.data(), p, ctx()));
        for (uint8_t first : {0x02, 0x03}) {
            Octets cmp(unc.begin(), unc.begin() + L + 1);
            cmp[0] = first;
            EXPECT_EQ(WRX57_E_VALUE, eca_octet2Point(curve, L + 1, cmp.data(), p, ctx()));
        }
    }
}

TEST_P(KoblitzCurveTest, AffineAdditionSpecialCases)
{
    EcaPoint* g = PlainG();
    EcaPoint* minus = NewPoint();
    eca_f2mNegate(curve, g, minus);
    // -G = (x, x + y).
    Words xy(W);
    field->ops.Add(field, g->x, g->y, xy.data());
    EXPECT_EQ(fftest::Canonical(field, xy),
              fftest::Canonical(field, Words(minus->y, minus->y + W)));
    EcaPoint* r = NewPoint();
    ASSERT_EQ(0u, husw_EcaAdd(curve, g, minus, r, ctx()));
    EXPECT_TRUE(husw_EcaIsInfinity(curve, r));
    EcaPoint* twice = NewPoint();
    ASSERT_EQ(0u, husw_EcaAdd(curve, g, g, twice, ctx()));
    EcaPoint* doubled = NewPoint();
    ASSERT_EQ(0u, eca_f2mDouble(curve, g, doubled, ctx()));
    EXPECT_EQ(Coordinates(doubled), Coordinates(twice));
    // 2G + (-G) = G, and O + G = G.
    ASSERT_EQ(0u, husw_EcaAdd(curve, twice, minus, r, ctx()));
    EXPECT_EQ(Coordinates(g), Coordinates(r));
    EcaPoint* inf = NewPoint();
    ASSERT_EQ(0u, husw_EcaAdd(curve, inf, g, r, ctx()));
    EXPECT_EQ(Coordinates(g), Coordinates(r));
    ASSERT_EQ(0u, eca_f2mDouble(curve, inf, r, ctx()));
    EXPECT_TRUE(husw_EcaIsInfinity(curve, r));
    // The sum decodes as a point of the subgroup.
    const Octets enc = Encode(twice, ECA_FORM_COMPRESSED);
    EXPECT_EQ(0u, eca_octet2Point(curve, L + 1, enc.data(), r, ctx()));
}

// ---- Koblitz arithmetic --------------------------------------------------------------

class KoblitzArithmeticTest : public KoblitzCurveTest {
protected:
    int Mu() const { return (curve->a[0] & 1u) ? 1 : -1; }
    // sum of d_i tau^i as x + y tau, with tau^2 = mu tau - 2.
    std::pair<int64_t, int64_t> Evaluate(const std::vector<int>& digits) const
    {
        int64_t x = 0, y = 0, px = 1, py = 0;
        for (int d : digits) {
            x += d * px;
            y += d * py;
            const int64_t nx = -2 * py, ny = px + Mu() * py;
            px = nx;
            py = ny;
        }
        return {x, y};
    }
    std::vector<int> Tnaf(const Words& k)
    {
        Words tnaf(eca_f2mkobTnafWords(curve), 0);
        EXPECT_EQ(0u, eca_f2mkobwxword2taunaf(curve, k.data(), tnaf.data(), ctx()));
        std::vector<int> d;
        for (uint32_t i = 0; i < 16 * tnaf.size(); i++) {
            const uint32_t code = (tnaf[i / 16] >> (2 * (i % 16))) & 3u;
            EXPECT_NE(2u, code);
            d.push_back(code == 0 ? 0 : (code == 1 ? 1 : -1));
        }
        while (!d.empty() && d.back() == 0)
            d.pop_back();
        return d;
    }
    std::vector<int> ZeroOne(const Words& k)
    {
        Words bits(eca_f2mkobBitWords(curve), 0);
        EXPECT_EQ(0u, eca_f2mkobCombwxword201F(curve, k.data(), bits.data(), ctx()));
        std::vector<int> d;
        for (uint32_t i = 0; i < 32 * bits.size(); i++)
            d.push_back((bits[i / 32] >> (i % 32)) & 1);
        while (!d.empty() && d.back() == 0)
            d.pop_back();
        return d;
    }
    std::string Multiply(const Words& k, const EcaPoint* P, CryptoStatus expect = 0)
    {
        EcaPoint* r = NewPoint();
        EXPECT_EQ(expect, husw_EcaMultiply(curve, k.data(), P, r, ctx()));
        return Coordinates(r);
    }
    EcaPoint* WithTable(const EcaPoint* P, uint32_t type)
    {
        EcaPoint* t = NewPoint();
        husw_EcaPointSet(curve, t, P->x, P->y);
        uint32_t size = 0;
        EXPECT_EQ(0u, curve->combTableSize(curve, type, &size));
        t->table = static_cast<uint32_t*>(eca_alloc(size, ctx()));
        t->tableOwned = 1;
        t->multiply = curve->combMult;
        EXPECT_EQ(0u, curve->combTableCreate(curve, type, t, ctx()));
        return t;
    }
};

INSTANTIATE_TEST_SUITE_P(Curves, KoblitzArithmeticTest, testing::Values(kSect163k1, kSect283k1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

// Small scalars are their own partial reduction: both expansions must give
// back k exactly in Z[tau], the TNAF with no two adjacent nonzero digits.
TEST_P(KoblitzArithmeticTest, ExpansionsOfSmallScalars)
{
    for (uint32_t k = 0; k <= 300; k++) {
        SCOPED_TRACE(k);
        const std::vector<int> t = Tnaf(Small(k));
        EXPECT_EQ(std::make_pair(int64_t(k), int64_t(0)), Evaluate(t));
        for (size_t i = 1; i < t.size(); i++) {
            EXPECT_FALSE(t[i] != 0 && t[i - 1] != 0) << "digits " << i - 1 << " and " << i;
        }
        EXPECT_EQ(std::make_pair(int64_t(k), int64_t(0)), Evaluate(ZeroOne(Small(k))));
    }
    // The digit of a negative r0 comes from its non-negative residue mod 4:
    // 2 = -tau - tau^3 when mu = 1, 2 = tau + tau^3 when mu = -1.
    const std::vector<int> two = Tnaf(Small(2));
    EXPECT_EQ((std::vector<int>{0, -Mu(), 0, -Mu()}), two);
}

// Over random scalars and the extremes the expansions stay below t + 8
// digits, all the comb columns consider (the arrays hold m + 16).
TEST_P(KoblitzArithmeticTest, ExpansionLengths)
{
    std::vector<Words> scalars = {Small(0), Small(1), OrderPlus(-1), Order(), OrderPlus(1),
                                  Words(N, 0xFFFFFFFFu)};
    for (int i = 0; i < 200; i++) {
        Words k(N);
        for (uint32_t& w : k)
            w = rng();
        scalars.push_back(k);
    }
    size_t longest = 0;
    for (const Words& k : scalars) {
        longest = std::max(longest, Tnaf(k).size());
        longest = std::max(longest, ZeroOne(k).size());
    }
    EXPECT_LT(longest, curve->order->bits + 8);
    EXPECT_GE(longest, field->bits);
}

// The least-norm x + y tau congruent to u modulo tau^5, found by search:
// tau^5 divides x + y tau when five divisions by tau leave integers.
std::pair<int64_t, int64_t> LeastNormClassMember(int mu, int u)
{
    auto divisibleByTau5 = [mu](int64_t x, int64_t y) {
        for (int i = 0; i < 5; i++) {
            if (x % 2 != 0)
                return false;
            const int64_t h = x / 2;
            x = y + mu * h;
            y = -h;
        }
        return true;
    };
    std::pair<int64_t, int64_t> best{0, 0};
    int64_t bestNorm = -1;
    for (int64_t x = -12; x <= 12; x++) {
        for (int64_t y = -12; y <= 12; y++) {
            const int64_t norm = x * x + mu * x * y + 2 * y * y;
            if (divisibleByTau5(x - u, y) && (bestNorm < 0 || norm < bestNorm)) {
                bestNorm = norm;
                best = {x, y};
            }
        }
    }
    return best;
}

// The regular expansion: every digit odd and nonzero, the top one +-1, and
// sum alpha(u_i) tau^(4 i) gives back an odd small scalar (its own partial
// reduction) exactly, here modulo 2^64 in each coordinate, which the
// identity in Z[tau] implies. Extremes and random scalars recode in full.
TEST_P(KoblitzArithmeticTest, RegularExpansion)
{
    const uint32_t count = eca_f2mkobRegularDigitCount(curve);
    auto recode = [&](const Words& k) {
        std::vector<uint32_t> digits(count, 99);
        EXPECT_EQ(0u, eca_f2mkobRegularTnaf(curve, k.data(), digits.data()));
        std::vector<int> u;
        for (uint32_t h : digits) {
            EXPECT_LT(h, 16u);
            u.push_back(2 * static_cast<int>(h) - 15);
        }
        EXPECT_EQ(1, std::abs(u.back()));
        return u;
    };
    for (uint32_t k = 1; k < 300; k += 2) {
        SCOPED_TRACE(k);
        uint64_t x = 0, y = 0, px = 1, py = 0;
        for (int u : recode(Small(k))) {
            const std::pair<int64_t, int64_t> alpha = LeastNormClassMember(Mu(), u);
            const uint64_t ax = static_cast<uint64_t>(alpha.first);
            const uint64_t ay = static_cast<uint64_t>(alpha.second);
            // (ax + ay tau)(px + py tau), tau^2 = mu tau - 2.
            x += ax * px - 2 * ay * py;
            y += ax * py + ay * px + static_cast<uint64_t>(Mu()) * ay * py;
            for (int i = 0; i < 4; i++) {
                const uint64_t nx = 0 - 2 * py, ny = px + static_cast<uint64_t>(Mu()) * py;
                px = nx;
                py = ny;
            }
        }
        EXPECT_EQ(k, x);
        EXPECT_EQ(0u, y);
    }
    std::vector<Words> scalars = {Small(0), Small(2), OrderPlus(-1), Order(), OrderPlus(1),
                                  Words(N, 0xFFFFFFFFu)};
    for (int i = 0; i < 200; i++) {
        Words k(N);
        for (uint32_t& w : k)
            w = rng();
        scalars.push_back(k);
    }
    for (const Words& k : scalars) {
        SCOPED_TRACE(fftest::Hex(k));
        recode(k);
    }
}

TEST_P(KoblitzArithmeticTest, EdgeScalarsOnBothMultiplications)
{
    EcaPoint* plain = PlainG();
    EcaPoint* twice = NewPoint();
    ASSERT_EQ(0u, eca_f2mDouble(curve, plain, twice, ctx()));
    EcaPoint* minus = NewPoint();
    eca_f2mNegate(curve, plain, minus);
    const std::string infinity = Coordinates(NewPoint());
    const EcaPoint* both[] = {curve->G, plain};
    for (const EcaPoint* P : both) {
        SCOPED_TRACE(P == curve->G ? "comb" : "general");
        EXPECT_EQ(infinity, Multiply(Small(0), P, WRX57_S_POINT_AT_INFINITY));
        EXPECT_EQ(infinity, Multiply(Order(), P, WRX57_S_POINT_AT_INFINITY));
        EXPECT_EQ(Coordinates(plain), Multiply(Small(1), P));
        EXPECT_EQ(Coordinates(twice), Multiply(Small(2), P));
        EXPECT_EQ(Coordinates(minus), Multiply(OrderPlus(-1), P));
        EXPECT_EQ(Coordinates(plain), Multiply(OrderPlus(1), P));
    }
    EXPECT_EQ(infinity, Multiply(Small(7), NewPoint(), WRX57_S_POINT_AT_INFINITY));
}

// Every small scalar against repeated affine additions.
TEST_P(KoblitzArithmeticTest, SmallScalarsMatchRepeatedAdditions)
{
    EcaPoint* plain = PlainG();
    EcaPoint* acc = NewPoint();
    for (uint32_t k = 1; k <= 40; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(0u, husw_EcaAdd(curve, acc, plain, acc, ctx()));
        EXPECT_EQ(Coordinates(acc), Multiply(Small(k), plain));
        EXPECT_EQ(Coordinates(acc), Multiply(Small(k), curve->G));
    }
}

TEST_P(KoblitzArithmeticTest, CombEqualsGeneralMultiplication)
{
    EcaPoint* plain = PlainG();
    for (int i = 0; i < 4; i++) {
        const Words k = RandomScalar();
        SCOPED_TRACE(fftest::Hex(k));
        EXPECT_EQ(Multiply(k, plain), Multiply(k, curve->G));
    }
    EcaPoint* P = NewPoint();
    ASSERT_EQ(0u, husw_EcaMultiply(curve, RandomScalar().data(), curve->G, P, ctx()));
    for (uint32_t type : {ECA_COMB_SMALL, ECA_COMB_LARGE}) {
        EcaPoint* withTable = WithTable(P, type);
        const Words k = RandomScalar();
        EXPECT_EQ(Multiply(k, P), Multiply(k, withTable));
    }
    // Linear combination through two products and an addition.
    const Words k = RandomScalar(), l = RandomScalar();
    EcaPoint* a = NewPoint();
    EcaPoint* b = NewPoint();
    husw_EcaMultiply(curve, k.data(), curve->G, a, ctx());
    husw_EcaMultiply(curve, l.data(), P, b, ctx());
    ASSERT_EQ(0u, husw_EcaAdd(curve, a, b, a, ctx()));
    Words x(W);
    ASSERT_EQ(0u, husw_EcaMultiplyLinearX(curve, k.data(), curve->G, l.data(), P, x.data(), ctx()));
    EXPECT_EQ(fftest::Canonical(field, Words(a->x, a->x + W)), fftest::Hex(x));
}

TEST_P(KoblitzArithmeticTest, StaticTableEqualsRunTimeRebuild)
{
    EcaPoint* rebuilt = WithTable(curve->G, ECA_COMB_LARGE);
    uint32_t size = 0;
    ASSERT_EQ(0u, curve->combTableSize(curve, ECA_COMB_LARGE, &size));
    EXPECT_EQ((W * 510 + 1) * 4, size);
    const std::vector<uint32_t> want(curve->G->table, curve->G->table + size / 4);
    const std::vector<uint32_t> got(rebuilt->table, rebuilt->table + size / 4);
    EXPECT_TRUE(want == got);
}

TEST_P(KoblitzArithmeticTest, MultiplicationsOutOfMemory)
{
    const Words k = RandomScalar();
    EcaPoint* g = PlainG();
    EcaPoint* r = NewPoint();
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] { return husw_EcaMultiply(curve, k.data(), g, r, ctx()); }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return husw_EcaMultiply(curve, k.data(), curve->G, r, ctx());
              }));
    Words x(W);
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return eca_linMultX(curve, k.data(), g, k.data(), curve->G, x.data(), ctx());
              }));
}

// ---- Prime curves -------------------------------------------------------------------

class PrimeCurveTest : public CurveFixture {
protected:
    // R = k P by repeated affine additions: the oracle for small k.
    std::string ByAdditions(const EcaPoint* P, uint32_t k)
    {
        EcaPoint* acc = NewPoint();
        for (uint32_t i = 0; i < k; i++)
            EXPECT_EQ(0u, husw_EcaAdd(curve, acc, P, acc, ctx()));
        return Coordinates(acc);
    }
    std::string Multiply(const Words& k, const EcaPoint* P, CryptoStatus expect = 0)
    {
        EcaPoint* r = NewPoint();
        EXPECT_EQ(expect, husw_EcaMultiply(curve, k.data(), P, r, ctx()));
        return Coordinates(r);
    }
    std::string Infinity() { return Coordinates(NewPoint()); }
    std::string Negated(const EcaPoint* P)
    {
        EcaPoint* r = NewPoint();
        eca_fpNegate(curve, P, r);
        return Coordinates(r);
    }
    // A point with an owned table of the given type.
    EcaPoint* WithTable(const EcaPoint* P, uint32_t type)
    {
        EcaPoint* t = NewPoint();
        husw_EcaPointSet(curve, t, P->x, P->y);
        uint32_t size = 0;
        EXPECT_EQ(0u, eca_combTableSize(curve, type, &size));
        t->table = static_cast<uint32_t*>(eca_alloc(size, ctx()));
        t->tableOwned = 1;
        t->multiply = curve->combMult;
        EXPECT_EQ(0u, eca_combTableCreate(curve, type, t, ctx()));
        return t;
    }
    std::string XOf(const EcaPoint* p) const
    {
        return fftest::Canonical(field, Words(p->x, p->x + W));
    }
};

INSTANTIATE_TEST_SUITE_P(Curves, PrimeCurveTest, testing::Values(kSecp256r1, kSecp384r1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

// RFC 6979, appendix A.2.5 (P-256) and A.2.6 (P-384): private key x and
// public key U = xG.
TEST_P(PrimeCurveTest, PublishedKeyPairs)
{
    std::string k, ux, uy;
    if (W == 8) {
        k = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
        ux = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
        uy = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
    } else {
        k = "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D8"
            "96D5724E4C70A825F872C9EA60D2EDF5";
        ux = "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64"
             "DEF8F0EA9055866064A254515480BC13";
        uy = "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1"
             "288B231C3AE0D4FE7344FD2533264720";
    }
    const Words scalar = fftest::Words(k, N);
    const std::string expect =
        fftest::Hex(fftest::Words(ux, W)) + "," + fftest::Hex(fftest::Words(uy, W));
    EXPECT_EQ(expect, Multiply(scalar, curve->G));  // comb, static table
    EXPECT_EQ(expect, Multiply(scalar, PlainG()));  // NAF windows
}

TEST_P(PrimeCurveTest, EdgeScalarsOnBothMultiplications)
{
    EcaPoint* plain = PlainG();
    EcaPoint* twice = NewPoint();
    ASSERT_EQ(0u, eca_fpDouble(curve, plain, twice, ctx()));
    const EcaPoint* both[] = {curve->G, plain};
    for (const EcaPoint* P : both) {
        SCOPED_TRACE(P == curve->G ? "comb" : "general");
        EXPECT_EQ(Infinity(), Multiply(Small(0), P, WRX57_S_POINT_AT_INFINITY));
        EXPECT_EQ(Infinity(), Multiply(Order(), P, WRX57_S_POINT_AT_INFINITY));
        EXPECT_EQ(Coordinates(plain), Multiply(Small(1), P));
        EXPECT_EQ(Coordinates(twice), Multiply(Small(2), P));
        EXPECT_EQ(Negated(plain), Multiply(OrderPlus(-1), P));
        EXPECT_EQ(Coordinates(plain), Multiply(OrderPlus(1), P));
    }
    // k O = O.
    EXPECT_EQ(Infinity(), Multiply(Small(5), NewPoint(), WRX57_S_POINT_AT_INFINITY));
}

// Every small scalar, so that every way a signed window opens and closes
// (by length, by a second digit, at the end) meets the addition oracle.
TEST_P(PrimeCurveTest, SmallScalarsMatchRepeatedAdditions)
{
    EcaPoint* plain = PlainG();
    EcaPoint* acc = NewPoint();
    for (uint32_t k = 1; k <= 40; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(0u, husw_EcaAdd(curve, acc, plain, acc, ctx()));
        EXPECT_EQ(Coordinates(acc), Multiply(Small(k), plain));
        EXPECT_EQ(Coordinates(acc), Multiply(Small(k), curve->G));
    }
}

TEST_P(PrimeCurveTest, AdditionSpecialCases)
{
    EcaPoint* g = PlainG();
    EcaPoint* minus = NewPoint();
    eca_fpNegate(curve, g, minus);
    EcaPoint* r = NewPoint();
    ASSERT_EQ(0u, husw_EcaAdd(curve, g, minus, r, ctx()));
    EXPECT_EQ(Infinity(), Coordinates(r));
    ASSERT_EQ(0u, husw_EcaAdd(curve, g, g, r, ctx()));
    EcaPoint* d = NewPoint();
    ASSERT_EQ(0u, eca_fpDouble(curve, g, d, ctx()));
    EXPECT_EQ(Coordinates(d), Coordinates(r));
    EcaPoint* inf = NewPoint();
    ASSERT_EQ(0u, husw_EcaAdd(curve, inf, g, r, ctx()));
    EXPECT_EQ(Coordinates(g), Coordinates(r));
    ASSERT_EQ(0u, husw_EcaAdd(curve, g, inf, r, ctx()));
    EXPECT_EQ(Coordinates(g), Coordinates(r));
    // The Jacobian forms agree with the affine ones, including their own
    // special cases (P + P through the addition, P + (-P), O + P).
    EcaProjective a{}, b{}, c{};
    field->ops.Copy(field, g->x, a.X);
    field->ops.Copy(field, g->y, a.Y);
    field->ops.SetToUnity(field, a.Z);
    b = a;
    eca_fpAddJacobian(curve, &a, &b, &c);
    EcaPoint* fromJ = NewPoint();
    auto affine = [&](const EcaProjective& j) {
        Words z(W), zi(W), t(W);
        field->ops.Copy(field, j.Z, z.data());
        if (field->ops.IsZero(field, z.data()))
            return Infinity();
        EXPECT_EQ(0u, field->ops.Inv(field, j.Z, zi.data()));
        field->ops.Sqr(field, zi.data(), t.data());
        field->ops.Mul(field, j.X, t.data(), fromJ->x);
        field->ops.Mul(field, t.data(), zi.data(), t.data());
        field->ops.Mul(field, j.Y, t.data(), fromJ->y);
        return Coordinates(fromJ);
    };
    EXPECT_EQ(Coordinates(d), affine(c));
    eca_fpAddJacobianSpecial(curve, &a, &b, &c);
    EXPECT_EQ(Coordinates(d), affine(c));
    field->ops.Neg(field, a.Y, b.Y);
    eca_fpAddJacobian(curve, &a, &b, &c);
    EXPECT_EQ(Infinity(), affine(c));
    eca_fpAddJacobianSpecial(curve, &a, &b, &c);
    EXPECT_EQ(Infinity(), affine(c));
    EcaProjective o{};
    eca_fpAddJacobian(curve, &o, &a, &c);
    EXPECT_EQ(Coordinates(g), affine(c));
    eca_fpAddJacobianSpecial(curve, &a, &o, &c);
    EXPECT_EQ(Coordinates(g), affine(c));
    eca_fppm3DoubleJacobian(curve, &o, &c);
    EXPECT_EQ(Infinity(), affine(c));
}

TEST_P(PrimeCurveTest, CombEqualsGeneralMultiplication)
{
    EcaPoint* plain = PlainG();
    for (int i = 0; i < 4; i++) {
        const Words k = RandomScalar();
        SCOPED_TRACE(fftest::Hex(k));
        EXPECT_EQ(Multiply(k, plain), Multiply(k, curve->G));
    }
    // A table built at run time for another point, of either type.
    EcaPoint* P = NewPoint();
    ASSERT_EQ(0u, husw_EcaMultiply(curve, RandomScalar().data(), curve->G, P, ctx()));
    for (uint32_t type : {ECA_COMB_SMALL, ECA_COMB_LARGE}) {
        EcaPoint* withTable = WithTable(P, type);
        const Words k = RandomScalar();
        EXPECT_EQ(Multiply(k, P), Multiply(k, withTable));
        EXPECT_EQ(Coordinates(P), Multiply(Small(1), withTable));
        EXPECT_EQ(Infinity(), Multiply(Small(0), withTable, WRX57_S_POINT_AT_INFINITY));
    }
}

TEST_P(PrimeCurveTest, StaticTableEqualsRunTimeRebuild)
{
    EcaPoint* rebuilt = WithTable(curve->G, ECA_COMB_LARGE);
    uint32_t size = 0;
    ASSERT_EQ(0u, eca_combTableSize(curve, ECA_COMB_LARGE, &size));
    EXPECT_EQ((W * 1008 + 1) * 4, size);
    const std::vector<uint32_t> want(curve->G->table, curve->G->table + size / 4);
    const std::vector<uint32_t> got(rebuilt->table, rebuilt->table + size / 4);
    EXPECT_TRUE(want == got);
    for (size_t i = 0, shown = 0; i < want.size() && shown < 3; i++) {
        if (want[i] != got[i]) {
            ADD_FAILURE() << "word " << i << ": static " << want[i] << ", rebuilt " << got[i];
            shown++;
        }
    }
}

TEST_P(PrimeCurveTest, TableDestroyForgetsTheTable)
{
    EcaPoint* P = WithTable(curve->G, ECA_COMB_SMALL);
    ASSERT_EQ(0u, eca_combTableDestroy(curve, P, ctx()));
    EXPECT_EQ(nullptr, P->table);
    EXPECT_EQ(0u, P->tableOwned);
    // Still multiplies (general method); destroying the point frees nothing twice.
    EXPECT_EQ(Multiply(Small(3), PlainG()), Multiply(Small(3), P));
    // The base point's static table is not the point's to release.
    ASSERT_EQ(0u, eca_combTableDestroy(curve, curve->G, ctx()));
    EXPECT_NE(nullptr, curve->G->table);
    EXPECT_EQ(WRX57_E_NULL_PARAMS, eca_combTableDestroy(nullptr, P, ctx()));
}

TEST_P(PrimeCurveTest, LinearCombinationEqualsSumOfProducts)
{
    EcaPoint* g = PlainG();
    EcaPoint* Q = NewPoint();
    ASSERT_EQ(0u, husw_EcaMultiply(curve, RandomScalar().data(), curve->G, Q, ctx()));
    auto sumX = [&](const Words& k, const Words& l) {
        EcaPoint* a = NewPoint();
        EcaPoint* b = NewPoint();
        husw_EcaMultiply(curve, k.data(), g, a, ctx());
        husw_EcaMultiply(curve, l.data(), Q, b, ctx());
        EXPECT_EQ(0u, husw_EcaAdd(curve, a, b, a, ctx()));
        return XOf(a);
    };
    auto linX = [&](const Words& k, const EcaPoint* P, const Words& l, const EcaPoint* R,
                    CryptoStatus expect = 0) {
        Words x(W, 0xEEEEEEEE);
        EXPECT_EQ(expect,
                  husw_EcaMultiplyLinearX(curve, k.data(), P, l.data(), R, x.data(), ctx()));
        return fftest::Hex(x);
    };
    EcaPoint* gSmall = WithTable(g, ECA_COMB_SMALL);
    EcaPoint* qSmall = WithTable(Q, ECA_COMB_SMALL);
    EcaPoint* qLarge = WithTable(Q, ECA_COMB_LARGE);
    for (int i = 0; i < 3; i++) {
        const Words k = RandomScalar(), l = RandomScalar();
        const std::string want = sumX(k, l);
        EXPECT_EQ(want, linX(k, g, l, Q));                  // interleaved NAF windows
        EXPECT_EQ(want, linX(k, gSmall, l, qSmall));        // comb, type 1 tables
        EXPECT_EQ(want, linX(k, curve->G, l, qLarge));      // comb, static and built tables
        EXPECT_EQ(want, linX(k, curve->G, l, qSmall));      // mixed types: NAF windows
    }
    const Words k = RandomScalar();
    EXPECT_EQ(XOf(g), linX(Small(1), g, Small(0), Q));
    EXPECT_EQ(sumX(k, Small(0)), linX(k, g, Small(0), Q));
    EXPECT_EQ(sumX(Small(0), k), linX(Small(0), g, k, Q));
    // kP + k(-P) = O.
    EcaPoint* minus = NewPoint();
    eca_fpNegate(curve, g, minus);
    const std::string zero = fftest::Hex(Words(W, 0));
    EXPECT_EQ(zero, linX(k, g, k, minus, WRX57_S_POINT_AT_INFINITY));
    EcaPoint* minusSmall = WithTable(minus, ECA_COMB_SMALL);
    EXPECT_EQ(zero, linX(k, gSmall, k, minusSmall, WRX57_S_POINT_AT_INFINITY));
    EXPECT_EQ(zero, linX(Small(0), g, Small(0), Q, WRX57_S_POINT_AT_INFINITY));
}

TEST_P(PrimeCurveTest, NafDigits)
{
    auto digits = [&](const Words& k) {
        std::vector<int> d;
        Words naf(2 * N + 1, 0);
        eca_fpwxword2nafnum(N, k.data(), naf.data(), ctx());
        for (uint32_t i = 0; i <= 32 * N; i++) {
            const uint32_t code = (naf[i / 16] >> (2 * (i % 16))) & 3u;
            EXPECT_NE(2u, code);
            d.push_back(code == 0 ? 0 : (code == 1 ? 1 : -1));
        }
        while (!d.empty() && d.back() == 0)
            d.pop_back();
        return d;
    };
    EXPECT_EQ((std::vector<int>{-1, 0, 0, 1}), digits(Small(7)));
    EXPECT_EQ((std::vector<int>{-1, 0, 1}), digits(Small(3)));
    EXPECT_TRUE(digits(Small(0)).empty());
    // Non-adjacent, and the value is kept: all ones gives 2^(32N) - 1.
    for (const Words& k : {RandomScalar(), Words(N, 0xFFFFFFFFu), OrderPlus(-1)}) {
        const std::vector<int> d = digits(k);
        Words pos(N + 1, 0), neg(N + 1, 0);
        for (size_t i = 0; i < d.size(); i++) {
            if (i > 0) {
                EXPECT_FALSE(d[i] != 0 && d[i - 1] != 0) << "digits " << i - 1 << " and " << i;
            }
            if (d[i] != 0)
                (d[i] > 0 ? pos : neg)[i / 32] |= 1u << (i % 32);
        }
        z_subtract(N + 1, pos.data(), N + 1, neg.data(), pos.data());
        EXPECT_EQ(fftest::Hex(k), fftest::Hex(Words(pos.begin(), pos.begin() + N)));
        EXPECT_EQ(0u, pos[N]);
    }
}

TEST_P(PrimeCurveTest, MultiplicationsOutOfMemory)
{
    const Words k = RandomScalar(), l = RandomScalar();
    EcaPoint* g = PlainG();
    EcaPoint* r = NewPoint();
    Words x(W);
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] { return eca_fpMult(curve, k.data(), g, r, ctx()); }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return eca_fpCombMult(curve, k.data(), curve->G, r, ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return eca_linMultX(curve, k.data(), g, l.data(), curve->G, x.data(), ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return eca_linMultX(curve, k.data(), curve->G, l.data(), curve->G, x.data(),
                                      ctx());
              }));
}

// The yield record is called during long operations, and a record with
// another tag is not.
TEST_P(PrimeCurveTest, YieldCallbackRuns)
{
    fftest::YieldCounter good(WRX57_YIELD_TAG), bad(0xE001);
    for (fftest::YieldCounter* counter : {&good, &bad}) {
        EcaParams* c = nullptr;
        ASSERT_EQ(0u, GetParam().create(&counter->record, &c, ctx()));
        EcaPoint* r = nullptr;
        ASSERT_EQ(0u, husw_EcaPointCreate(c, &r, ctx()));
        const Words k = RandomScalar();
        EXPECT_EQ(0u, husw_EcaMultiply(c, k.data(), c->G, r, ctx()));
        EXPECT_EQ(0u, eca_fpMult(c, k.data(), c->G, r, ctx()));
        husw_EcaPointDestroy(c, &r, ctx());
        wx_ECAParamsDestroy(&c, ctx());
    }
    EXPECT_GT(good.Calls(), 10u);
    EXPECT_EQ(0u, bad.Calls());
}

// A point hook receives the entry point's own arguments; its status comes
// back unchanged.
struct HookCall {
    const EcaParams* curve;
    const uint32_t* k;
    const EcaPoint* P;
    EcaPoint* R;
};
HookCall lastHookCall;
CryptoStatus MultiplyHook(const EcaParams* curve, const uint32_t* k, const EcaPoint* P, EcaPoint* R,
                          CryptoGlobalContext*)
{
    lastHookCall = {curve, k, P, R};
    return 0x1234;
}

TEST_P(PrimeCurveTest, MultiplyHookReplacesTheRoutine)
{
    const Words k = Small(3);
    EcaPoint* r = NewPoint();
    ctx()->hooks.pointMultiply = reinterpret_cast<CryptoSlotFn>(MultiplyHook);
    EXPECT_EQ(0x1234u, husw_EcaMultiply(curve, k.data(), curve->G, r, ctx()));
    ctx()->hooks.pointMultiply = nullptr;
    EXPECT_EQ(curve, lastHookCall.curve);
    EXPECT_EQ(k.data(), lastHookCall.k);
    EXPECT_EQ(curve->G, lastHookCall.P);
    EXPECT_EQ(r, lastHookCall.R);
}

TEST(EcaRandElement, LinearFeedbackSequence)
{
    uint32_t state = 0, out[3];
    cmn_randElement(3, out, &state);
    EXPECT_EQ(0xFFFFFF3Bu, out[0]);  // all ones shifted left, xor 0xC5
    EXPECT_EQ(0xFFFFFEB3u, out[1]);
    EXPECT_EQ(out[2], state);
    state = 1;
    cmn_randElement(1, out, &state);
    EXPECT_EQ(2u, out[0]);
}

}  // namespace
