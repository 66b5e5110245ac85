// The factories: seeds given or drawn from the kernel, and no object at all
// once the crypto module has failed its self-tests.
#include <gtest/gtest.h>

#include <memory>

#include <wrx57/wrx57.h>

#include "CryptoDispatch.h"
#include "FreshCryptoModule.h"
#include "GatewayPeer.h"
#include "HalvernFactory.h"
#include "HalvernGlobalContext.h"

namespace {

const Bytes kSeed = FromHex("00112233445566778899aabbccddeeff0123456789abcdef");

// The module a case disables is the process's: no later case may find it so.
class HalvernFactoryTest : public testing::Test {
protected:
    void TearDown() override { ForgetCryptoContext(); }
};

TEST_F(HalvernFactoryTest, GivenSeedsServeLikeKernelSeeds)
{
    std::unique_ptr<CHalvernAES> seeded(CreateKeyExchange(kSeed.data(), kSeed.size()));
    ASSERT_NE(seeded, nullptr);
    std::unique_ptr<CHalvernAES> fresh(CreateKeyExchange());
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(seeded->GenerateKeyPair(true), 0);
    ASSERT_EQ(fresh->GenerateKeyPair(true), 0);
    EXPECT_NE(ToBytes(seeded->GetPrivateKey()), ToBytes(fresh->GetPrivateKey()));

    // One seed, one key pair.
    std::unique_ptr<CHalvernAES> again(CreateKeyExchange(kSeed.data(), kSeed.size()));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->GenerateKeyPair(true), 0);
    EXPECT_EQ(ToBytes(again->GetPrivateKey()), ToBytes(seeded->GetPrivateKey()));

    std::unique_ptr<CHalvernRSA> rsa(CreateRSA(kSeed.data(), kSeed.size()));
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->GetN().GetSize(), 256);
    std::unique_ptr<CHalvernDES> des(
        CreateNFYDecryptor(kSeed.data(), kSeed.size(), kSeed.data(), kSeed.size()));
    ASSERT_NE(des, nullptr);
    EXPECT_EQ(des->GetSessionKey().GetSize(), 20);
}

// A module that failed its self-tests is disabled for good: nothing can be
// set up, which the message security reports as a library failure.
TEST_F(HalvernFactoryTest, NothingIsMadeAfterAFailedSelfTest)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    ASSERT_EQ(hu_FIPS140Disable(ctx), WRX57_OK);
    EXPECT_EQ(CreateKeyExchange(), nullptr);
    EXPECT_EQ(CreateKeyExchange(kSeed.data(), kSeed.size()), nullptr);
    EXPECT_EQ(CreateRSA(), nullptr);
    EXPECT_EQ(CreateNFYDecryptor(kSeed.data(), kSeed.size()), nullptr);
    EXPECT_EQ(CreateNFYDecryptor(kSeed.data(), kSeed.size(), kSeed.data(), kSeed.size()), nullptr);
}

}  // namespace
