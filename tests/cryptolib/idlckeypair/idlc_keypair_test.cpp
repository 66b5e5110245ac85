// Discrete-log key pairs moved between two contexts and through the byte
// string: the copy holds the same numbers and signs what the original
// verifies; malformed strings are refused; running out of memory on either
// side leaves nothing behind.
#include "CryptoTestContext.h"
#include "DlExample.h"
#include "HexBytes.h"
#include "ProviderSlots.h"
#include "test_rng.h"

#include <wrx57/wrx57_context.h>

#include <string>
#include <vector>

namespace {

// The digest the example signs.
const Bytes kDigest = FromHex("a9993e364706816aba3e25717850c26c9cd0d89d");

class IdlcKeyPairTest : public CryptoModuleTest {
protected:
    void SetUp() override
    {
        CryptoModuleTest::SetUp();
        const Bytes p = FromHex(kP), q = FromHex(kQ), g = FromHex(kG), x = FromHex(kX),
                    y = FromHex(kY);
        ASSERT_EQ(0u, wrx57_IDLC_2ParamsCreateNoGen(512, 160, 64, p.data(), 64, g.data(), 20,
                                                    q.data(), rng_.handle(), nullptr, &params_,
                                                    ctx()));
        ASSERT_EQ(0u, wrx57_IDLCKeySet(params_, 20, x.data(), 64, y.data(), &priv_, &pub_, ctx()));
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
            EXPECT_EQ(0u, wrx57_IDLCKeyDestroy(*params, *priv ? priv : nullptr,
                                               *pub ? pub : nullptr, c));
        }
        if (*params) {
            EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(params, c));
        }
    }
    CryptoStatus Copy()
    {
        Release(&copyParams_, &copyPriv_, &copyPub_, other_);
        return wrx57_IDLCKeyPairCopy(ctx(), params_, priv_, pub_, rng_.handle(), nullptr,
                                     &copyParams_, &copyPriv_, &copyPub_, other_);
    }
    // p, g, q, x, y as hex.
    static std::string Numbers(CryptoParams params, CryptoKey priv, CryptoKey pub,
                               CryptoGlobalContext* c)
    {
        Bytes p(64), g(64), q(20), x(20), y(64);
        uint32_t pl = 64, gl = 64, ql = 20, xl = 20, yl = 64, bits = 0, qbits = 0;
        EXPECT_EQ(0u, wrx57_IDLCParamsGet(params, &bits, &qbits, &pl, p.data(), &gl, g.data(), &ql,
                                          q.data(), c));
        EXPECT_EQ(0u, wrx57_IDLCKeyGet(params, priv, pub, &xl, x.data(), &yl, y.data(), c));
        return std::to_string(bits) + "/" + std::to_string(qbits) + " " + Hex(p) + " " + Hex(g) +
               " " + Hex(q) + " " + Hex(x) + " " + Hex(y);
    }
    // The copy's signature checked with the original public key.
    void ExpectSignsForTheOriginal(CryptoParams params, CryptoKey priv, CryptoGlobalContext* c)
    {
        Bytes r(20), s(20);
        uint32_t rl = 20, sl = 20, result = 2;
        ASSERT_EQ(0u, wrx57_IDLCDSANoHashSign(params, priv, 20, kDigest.data(), &sl, s.data(), &rl,
                                              r.data(), c));
        ASSERT_EQ(0u, wrx57_IDLCDSANoHashVerify(params_, pub_, 20, kDigest.data(), sl, s.data(), rl,
                                                r.data(), &result, ctx()));
        EXPECT_EQ(result, 1u);
    }

    TestRng rng_{9};
    CryptoParams params_ = nullptr;
    CryptoKey priv_ = nullptr, pub_ = nullptr;
    CountingAllocator allocator2_;
    CryptoGlobalContext* other_ = nullptr;
    CryptoParams copyParams_ = nullptr;
    CryptoKey copyPriv_ = nullptr, copyPub_ = nullptr;
};

TEST_F(IdlcKeyPairTest, CopyHoldsTheSameNumbersAndSigns)
{
    ASSERT_EQ(0u, Copy());
    EXPECT_EQ(Numbers(copyParams_, copyPriv_, copyPub_, other_),
              Numbers(params_, priv_, pub_, ctx()));
    ExpectSignsForTheOriginal(copyParams_, copyPriv_, other_);
}

TEST_F(IdlcKeyPairTest, CopyRefusalsAndEmptySlots)
{
    EXPECT_EQ(wrx57_IDLCKeyPairCopy(ctx(), params_, nullptr, pub_, nullptr, nullptr, &copyParams_,
                                    &copyPriv_, nullptr, other_),
              WRX57_E_NULL_PRIVATE_KEY);
    EXPECT_EQ(wrx57_IDLCKeyPairCopy(ctx(), params_, priv_, pub_, nullptr, nullptr, nullptr,
                                    &copyPriv_, nullptr, other_),
              WRX57_E_NULL_PARAMS_PTR);
    other_->providers.idlc.ParamsCreateNoGen = nullptr;
    EXPECT_EQ(Copy(), WRX57_E_IDLC_SLOT_EMPTY);
    EXPECT_EQ(copyParams_, nullptr);
}

TEST_F(IdlcKeyPairTest, CopyOutOfMemoryOnEitherSide)
{
    EXPECT_EQ(0u, ::RunOutOfMemorySweep(allocator2_, [&] { return Copy(); }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] { return Copy(); }));
    EXPECT_EQ(Numbers(copyParams_, copyPriv_, copyPub_, other_),
              Numbers(params_, priv_, pub_, ctx()));
}

TEST_F(IdlcKeyPairTest, BlobRoundTrips)
{
    uint32_t len = 0;
    ASSERT_EQ(0u, wrx57_IDLCKeyPairExportData(params_, priv_, pub_, &len, nullptr, ctx()));
    EXPECT_EQ(len, 16u + 64 + 64 + 20 + 20 + 64);
    Bytes blob(len);
    uint32_t shortLen = len - 1;
    EXPECT_EQ(wrx57_IDLCKeyPairExportData(params_, priv_, pub_, &shortLen, blob.data(), ctx()),
              WRX57_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(0u, wrx57_IDLCKeyPairExportData(params_, priv_, pub_, &len, blob.data(), ctx()));
    EXPECT_EQ(Hex(Bytes(blob.begin(), blob.begin() + 8)), "0103020000a00040");
    // Bytes after the last field are not the key's and are passed over.
    blob.push_back(0xA5);
    ASSERT_EQ(0u, wrx57_IDLCKeyPairImportData(len + 1, blob.data(), rng_.handle(), nullptr,
                                              &copyParams_, &copyPriv_, &copyPub_, other_));
    EXPECT_EQ(Numbers(copyParams_, copyPriv_, copyPub_, other_),
              Numbers(params_, priv_, pub_, ctx()));
    ExpectSignsForTheOriginal(copyParams_, copyPriv_, other_);
}

TEST_F(IdlcKeyPairTest, MalformedBlobsAreRefused)
{
    uint32_t len = 0;
    ASSERT_EQ(0u, wrx57_IDLCKeyPairExportData(params_, nullptr, pub_, &len, nullptr, ctx()));
    Bytes blob(len);
    ASSERT_EQ(0u, wrx57_IDLCKeyPairExportData(params_, nullptr, pub_, &len, blob.data(), ctx()));
    struct Case {
        const char* what;
        Bytes blob;
        CryptoStatus expected;
    } cases[] = {
        {"five bytes", Bytes(blob.begin(), blob.begin() + 5), WRX57_E_INPUT_TOO_SHORT},
        {"the RSA version", [&] { Bytes b = blob; b[1] = 1; return b; }(), WRX57_E_BLOB_VERSION},
        {"last field cut", Bytes(blob.begin(), blob.end() - 1), WRX57_E_VALUE},
        {"a length past the end", [&] { Bytes b = blob; b[6] = 0xFF; return b; }(), WRX57_E_VALUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrx57_IDLCKeyPairImportData((uint32_t)c.blob.size(), c.blob.data(), nullptr,
                                              nullptr, &copyParams_, nullptr, &copyPub_, other_),
                  c.expected)
            << c.what;
        EXPECT_EQ(copyParams_, nullptr);
        EXPECT_EQ(copyPub_, nullptr);
    }
}

}  // namespace
