// Elliptic-curve key pairs copied into a second context: same curve, same
// point form, same keys, and the copy signs what the original verifies;
// destinations without mode slots or without the curve's slot; running out
// of memory on either side.
#include "CryptoTestContext.h"
#include "ProviderSlots.h"
#include "test_rng.h"

#include <wrx57/wrx57_context.h>

#include "kpb/kpb.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

typedef CryptoStatus (*CurveCreate)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                    CryptoGlobalContext*);

struct CurveCase {
    const char* name;
    CurveCreate create;
    uint32_t curveId;
};

std::ostream& operator<<(std::ostream& os, const CurveCase& c)
{
    return os << c.name;
}

const CurveCase kCurves[] = {
    {"secp256r1", wrx57_ECCsecp256r1_2ParamsCreate, 15},
    {"sect163k1", wrx57_ECCsect163k1_2ParamsCreate, 1},
};

const uint8_t kDigest[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

class EccKeyPairTest : public CryptoModuleTest, public ::testing::WithParamInterface<CurveCase> {
protected:
    void SetUp() override
    {
        CryptoModuleTest::SetUp();
        ASSERT_EQ(0u, GetParam().create(rng_.handle(), nullptr, &params_, ctx()));
        // A form other than the default must travel with the copy.
        ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 4, params_, ctx()));
        ASSERT_EQ(0u, wrx57_ECCKeyGen(params_, &priv_, &pub_, ctx()));
        ASSERT_EQ(0u, allocator2_.CreateContext(&other_));
        FillProviderSlots(other_);
    }
    void TearDown() override
    {
        Release(&copyParams_, &copyPriv_, &copyPub_, other_);
        Release(&params_, &priv_, &pub_, ctx());
        EXPECT_EQ(0u, CryptoContextDestroy(&other_));
        allocator2_.ExpectNoLiveBlocks();
        CryptoModuleTest::TearDown();
    }
    static void Release(CryptoParams* params, CryptoKey* priv, CryptoKey* pub,
                        CryptoGlobalContext* c)
    {
        if (*priv || *pub) {
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(*params, *priv ? priv : nullptr, *pub ? pub : nullptr,
                                              c));
        }
        if (*params) {
            EXPECT_EQ(0u, wrx57_ECCParamsDestroy(params, c));
        }
    }
    CryptoStatus Copy()
    {
        Release(&copyParams_, &copyPriv_, &copyPub_, other_);
        return wrx57_ECCKeyPairCopy(ctx(), params_, priv_, pub_, rng_.handle(), nullptr,
                                    &copyParams_, &copyPriv_, &copyPub_, other_);
    }
    static Bytes Keys(CryptoParams params, CryptoKey priv, CryptoKey pub, CryptoGlobalContext* c)
    {
        uint32_t privLen = 0, pubLen = 0;
        EXPECT_EQ(0u, wrx57_ECCKeyGet(params, priv, pub, &privLen, nullptr, &pubLen, nullptr, c));
        Bytes priv_(privLen), pub_(pubLen);
        EXPECT_EQ(0u, wrx57_ECCKeyGet(params, priv, pub, &privLen, priv_.data(), &pubLen,
                                      pub_.data(), c));
        priv_.insert(priv_.end(), pub_.begin(), pub_.end());
        return priv_;
    }
    void ExpectCopySignsForTheOriginal()
    {
        uint32_t sLen = 0, rLen = 0, result = 2;
        ASSERT_EQ(0u, wrx57_ECDSANoHashSign(copyParams_, copyPriv_, 20, kDigest, &sLen, nullptr,
                                            &rLen, nullptr, other_));
        Bytes s(sLen), r(rLen);
        ASSERT_EQ(0u, wrx57_ECDSANoHashSign(copyParams_, copyPriv_, 20, kDigest, &sLen, s.data(),
                                            &rLen, r.data(), other_));
        ASSERT_EQ(0u, wrx57_ECDSANoHashVerify(params_, pub_, 20, kDigest, sLen, s.data(), rLen,
                                              r.data(), &result, ctx()));
        EXPECT_EQ(result, 1u);
    }

    TestRng rng_{77};
    CryptoParams params_ = nullptr;
    CryptoKey priv_ = nullptr, pub_ = nullptr;
    CountingAllocator allocator2_;
    CryptoGlobalContext* other_ = nullptr;
    CryptoParams copyParams_ = nullptr;
    CryptoKey copyPriv_ = nullptr, copyPub_ = nullptr;
};

TEST_P(EccKeyPairTest, CopyHasTheCurveTheFormAndTheKeys)
{
    ASSERT_EQ(0u, Copy());
    uint32_t curveId = 0, strict = 9, form = 9;
    EXPECT_EQ(0u, hu_ECCParamsInfo(copyParams_, &curveId, other_));
    EXPECT_EQ(curveId, GetParam().curveId);
    EXPECT_EQ(0u, wrx57_ECCParamsModeGet(copyParams_, &strict, &form, other_));
    EXPECT_EQ(form, 4u);
    EXPECT_EQ(Keys(copyParams_, copyPriv_, copyPub_, other_), Keys(params_, priv_, pub_, ctx()));
    ExpectCopySignsForTheOriginal();
}

TEST_P(EccKeyPairTest, DestinationWithoutModeSlotsStillCopies)
{
    other_->providers.ecc.ParamsModeGet = nullptr;
    other_->providers.ecc.ParamsModeSet = nullptr;
    ASSERT_EQ(0u, Copy());
    ExpectCopySignsForTheOriginal();
}

TEST_P(EccKeyPairTest, DestinationWithoutTheCurveIsRefused)
{
    other_->providers.ecc.curves.slot[GetParam().curveId - 1] = nullptr;
    EXPECT_EQ(Copy(), WRX57_E_CURVE_SLOT_EMPTY(GetParam().curveId));
    EXPECT_EQ(copyParams_, nullptr);
    EXPECT_EQ(copyPriv_, nullptr);
}

TEST_P(EccKeyPairTest, OutOfMemoryOnEitherSide)
{
    EXPECT_EQ(0u, ::RunOutOfMemorySweep(allocator2_, [&] { return Copy(); }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] { return Copy(); }));
    EXPECT_EQ(Keys(copyParams_, copyPriv_, copyPub_, other_), Keys(params_, priv_, pub_, ctx()));
}

INSTANTIATE_TEST_SUITE_P(Curves, EccKeyPairTest, ::testing::ValuesIn(kCurves));

}  // namespace
