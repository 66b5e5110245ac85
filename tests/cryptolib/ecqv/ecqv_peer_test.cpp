// Implicit certificates on keys the library generates, against the Python
// model of the published scheme run on the same numbers.
#include "ecqv/ecqv_fixture.h"
#include "RunCommand.h"
#include "test_rng.h"

#include <cstdio>
#include <sstream>

namespace {

class EcqvPeerTest : public EcqvTest {
protected:
    // A random private value of the curve, drawn by the library.
    Bytes RandomScalar(const EcqvCurve& curve, TestRng& rng)
    {
        CryptoParams p = nullptr;
        EXPECT_EQ(curve.create(rng.handle(), nullptr, &p, ctx()), 0u);
        CryptoKey priv = nullptr;
        EXPECT_EQ(wrx57_ECCKeyGen(p, &priv, nullptr, ctx()), 0u);
        const Bytes bytes = FromHex(PrivateHex(p, priv));
        wrx57_ECCKeyDestroy(p, &priv, nullptr, ctx());
        wrx57_ECCParamsDestroy(&p, ctx());
        return bytes;
    }
};

TEST_F(EcqvPeerTest, RandomKeysAgreeWithTheModel)
{
    TestRng rng(0xC0FFEE);
    for (const EcqvCurve& curve : kEcqvCurves) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(curve.name) + " round " + std::to_string(round));
            const Bytes kU = RandomScalar(curve, rng), k = RandomScalar(curve, rng),
                        dCA = RandomScalar(curve, rng);
            // Hashes shorter than, as long as and longer than the order.
            Bytes hash = RandomScalar(curve, rng);
            hash.resize(hash.size() - 12 + 12 * round, 0x5A);
            const EcqvResult got = Issue(curve, kU, k, dCA, hash);
            std::istringstream model(RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_ECQV_MODEL +
                                         " " + curve.name + " " + Hex(kU) + " " + Hex(k) + " " +
                                         Hex(dCA) + " " + Hex(hash)));
            std::string r, pu, du, qu;
            ASSERT_TRUE(model >> r >> pu >> du >> qu);
            EXPECT_EQ(got.r, r);
            EXPECT_EQ(got.pu, pu);
            EXPECT_EQ(got.du, du);
            EXPECT_EQ(got.qu, qu);
            EXPECT_EQ(got.valid, 1u);
        }
    }
}

}  // namespace
