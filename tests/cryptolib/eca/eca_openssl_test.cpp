// Points, encodings and products against OpenSSL's EC_POINT code (test
// only): the octets of G and of random points in all three forms on all
// four curves, k G (comb) and k P (general) for random and edge scalars, the
// linear combination, and on the binary curves the subgroup test of the
// decoder against n P = O.
#include "eca_test_support.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

using namespace ecatest;

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;
typedef std::unique_ptr<EC_POINT, PointFree> Point;

int NidOf(const std::string& name)
{
    if (name == "secp256r1")
        return NID_X9_62_prime256v1;
    if (name == "secp384r1")
        return NID_secp384r1;
    if (name == "sect163k1")
        return NID_sect163k1;
    return NID_sect283k1;
}

const point_conversion_form_t kForms[] = {POINT_CONVERSION_UNCOMPRESSED,
                                          POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_HYBRID};
const uint32_t kOurForms[] = {ECA_FORM_UNCOMPRESSED, ECA_FORM_COMPRESSED, ECA_FORM_HYBRID};

class PeerTest : public CurveFixture {
protected:
    std::unique_ptr<EC_GROUP, GroupFree> group;
    std::unique_ptr<BN_CTX, BnCtxFree> bnCtx{BN_CTX_new()};

    void SetUp() override
    {
        CurveFixture::SetUp();
        group.reset(EC_GROUP_new_by_curve_name(NidOf(GetParam().name)));
        ASSERT_NE(nullptr, group);
    }

    Bn ToBn(const Words& k)
    {
        Octets o(4 * k.size());
        wxword2octet(1, static_cast<uint32_t>(k.size()), k.data(), static_cast<uint32_t>(o.size()),
                     o.data());
        return Bn(BN_bin2bn(o.data(), static_cast<int>(o.size()), nullptr));
    }
    Point NewPeerPoint() { return Point(EC_POINT_new(group.get())); }
    // k P by OpenSSL (P null: k G).
    Point PeerMultiply(const Words& k, const EC_POINT* P)
    {
        Point r = NewPeerPoint();
        Bn bn = ToBn(k);
        const int ok = P == nullptr
                           ? EC_POINT_mul(group.get(), r.get(), bn.get(), nullptr, nullptr,
                                          bnCtx.get())
                           : EC_POINT_mul(group.get(), r.get(), nullptr, P, bn.get(), bnCtx.get());
        EXPECT_EQ(1, ok);
        return r;
    }
    Octets PeerOctets(const EC_POINT* p, point_conversion_form_t form)
    {
        Octets o(2 * L + 1);
        const size_t n = EC_POINT_point2oct(group.get(), p, form, o.data(), o.size(), bnCtx.get());
        o.resize(n);
        return o;
    }
    // Our point decoded from the peer's uncompressed octets.
    EcaPoint* FromPeer(const EC_POINT* p)
    {
        const Octets o = PeerOctets(p, POINT_CONVERSION_UNCOMPRESSED);
        EcaPoint* ours = NewPoint();
        EXPECT_EQ(0u, eca_octet2Point(curve, static_cast<uint32_t>(o.size()), o.data(), ours,
                                      ctx()));
        return ours;
    }
    // Uncompressed octets of our point, or "infinity".
    std::string Ours(const EcaPoint* p)
    {
        if (husw_EcaIsInfinity(curve, p))
            return "infinity";
        return Hex(Encode(p, ECA_FORM_UNCOMPRESSED));
    }
    std::string Peer(const EC_POINT* p)
    {
        if (EC_POINT_is_at_infinity(group.get(), p))
            return "infinity";
        return Hex(PeerOctets(p, POINT_CONVERSION_UNCOMPRESSED));
    }
};

class AllCurvesPeerTest : public PeerTest {};
INSTANTIATE_TEST_SUITE_P(Curves, AllCurvesPeerTest,
                         testing::Values(kSecp256r1, kSecp384r1, kSect163k1, kSect283k1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

TEST_P(AllCurvesPeerTest, EncodingsEqualOpenSSLInEveryForm)
{
    std::vector<Point> points;
    points.push_back(Point(EC_POINT_dup(EC_GROUP_get0_generator(group.get()), group.get())));
    for (int i = 0; i < 6; i++)
        points.push_back(PeerMultiply(RandomScalar(), nullptr));
    for (const Point& p : points) {
        for (size_t f = 0; f < 3; f++) {
            const Octets peer = PeerOctets(p.get(), kForms[f]);
            SCOPED_TRACE(Hex(peer));
            // Decode the peer's octets, then encode them again in every form.
            EcaPoint* ours = NewPoint();
            ASSERT_EQ(0u, eca_octet2Point(curve, static_cast<uint32_t>(peer.size()), peer.data(),
                                          ours, ctx()));
            for (size_t g = 0; g < 3; g++)
                EXPECT_EQ(Hex(PeerOctets(p.get(), kForms[g])), Hex(Encode(ours, kOurForms[g])));
        }
    }
    // G itself, from the curve record.
    const EC_POINT* g = EC_GROUP_get0_generator(group.get());
    for (size_t f = 0; f < 3; f++)
        EXPECT_EQ(Hex(PeerOctets(g, kForms[f])), Hex(Encode(curve->G, kOurForms[f])));
}

class ProductPeerTest : public PeerTest {};
INSTANTIATE_TEST_SUITE_P(Curves, ProductPeerTest,
                         testing::Values(kSecp256r1, kSecp384r1, kSect163k1, kSect283k1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

TEST_P(ProductPeerTest, ProductsEqualOpenSSL)
{
    Point P = PeerMultiply(RandomScalar(), nullptr);
    EcaPoint* ourP = FromPeer(P.get());
    std::vector<Words> scalars = {Small(0), Small(1), Small(2), OrderPlus(-1), Order(),
                                  OrderPlus(1), Words(N, 0xFFFFFFFFu)};
    for (int i = 0; i < 6; i++)
        scalars.push_back(RandomScalar());
    EcaPoint* r = NewPoint();
    for (const Words& k : scalars) {
        SCOPED_TRACE(fftest::Hex(k));
        const std::string kG = Peer(PeerMultiply(k, nullptr).get());
        const CryptoStatus expect = kG == "infinity" ? WRX57_S_POINT_AT_INFINITY : 0u;
        EXPECT_EQ(expect, husw_EcaMultiply(curve, k.data(), curve->G, r, ctx()));
        EXPECT_EQ(kG, Ours(r));
        EXPECT_EQ(expect, husw_EcaMultiply(curve, k.data(), ourP, r, ctx()));
        EXPECT_EQ(Peer(PeerMultiply(k, P.get()).get()), Ours(r));
    }
}

TEST_P(ProductPeerTest, LinearCombinationEqualsOpenSSL)
{
    Point Q = PeerMultiply(RandomScalar(), nullptr);
    EcaPoint* ourQ = FromPeer(Q.get());
    Bn peerX(BN_new());
    for (int i = 0; i < 4; i++) {
        const Words k = RandomScalar(), l = RandomScalar();
        Point sum = NewPeerPoint();
        ASSERT_EQ(1, EC_POINT_mul(group.get(), sum.get(), ToBn(k).get(), Q.get(), ToBn(l).get(),
                                  bnCtx.get()));
        ASSERT_EQ(1, EC_POINT_get_affine_coordinates(group.get(), sum.get(), peerX.get(), nullptr,
                                                     bnCtx.get()));
        Words ours(W);
        ASSERT_EQ(0u, husw_EcaMultiplyLinearX(curve, k.data(), curve->G, l.data(), ourQ,
                                              ours.data(), ctx()));
        Octets want(L), got(L);
        ASSERT_EQ(static_cast<int>(L), BN_bn2binpad(peerX.get(), want.data(), static_cast<int>(L)));
        wxword2octet(1, W, ours.data(), L, got.data());
        EXPECT_EQ(Hex(want), Hex(got));
    }
}

class BinaryPeerTest : public PeerTest {};
INSTANTIATE_TEST_SUITE_P(Curves, BinaryPeerTest, testing::Values(kSect163k1, kSect283k1),
                         [](const testing::TestParamInfo<NamedCurve>& i) { return i.param.name; });

// Random x on the curve: the decoder accepts exactly the points with
// n P = O (the prime-order subgroup), whatever the cofactor.
TEST_P(BinaryPeerTest, SubgroupTestAgreesWithOrderMultiplication)
{
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    int inside = 0, outside = 0;
    EcaPoint* ours = NewPoint();
    for (int i = 0; i < 64 && (inside < 4 || outside < 4); i++) {
        Octets enc(L + 1);
        enc[0] = 0x02;
        for (uint32_t j = 1; j <= L; j++)
            enc[j] = static_cast<uint8_t>(rng());
        enc[1] &= static_cast<uint8_t>((1u << (field->bits % 8)) - 1);
        Bn x(BN_bin2bn(enc.data() + 1, static_cast<int>(L), nullptr));
        Point p = NewPeerPoint();
        if (EC_POINT_set_compressed_coordinates(group.get(), p.get(), x.get(), 0, bnCtx.get()) != 1)
            continue;  // no point with this x
        Point np = NewPeerPoint();
        ASSERT_EQ(1, EC_POINT_mul(group.get(), np.get(), nullptr, p.get(), n, bnCtx.get()));
        const bool inSubgroup = EC_POINT_is_at_infinity(group.get(), np.get()) == 1;
        (inSubgroup ? inside : outside)++;
        SCOPED_TRACE(Hex(enc));
        EXPECT_EQ(inSubgroup ? 0u : WRX57_E_VALUE,
                  eca_octet2Point(curve, L + 1, enc.data(), ours, ctx()));
        if (inSubgroup) {
            EXPECT_EQ(Hex(PeerOctets(p.get(), POINT_CONVERSION_COMPRESSED)), Hex(enc));
        }
    }
    EXPECT_GE(inside, 4);
    EXPECT_GE(outside, 4);
}

}  // namespace
