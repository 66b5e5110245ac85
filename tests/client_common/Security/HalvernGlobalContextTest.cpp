// The process's crypto context: made once with the daemon's callbacks, its
// module enabled, and a module whose self-tests failed reported in the log.
#include <gtest/gtest.h>

#include <string.h>

#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include "CountingAllocator.h"
#include "FreshCryptoModule.h"
#include "HalvernGlobalContext.h"
#include "LogCapture.h"
#include "ProviderSlots.h"

namespace {

// Each case meets the context and the module as a process's first use does.
class HalvernGlobalContextTest : public LoggedTest {
protected:
    void SetUp() override
    {
        ForgetCryptoContext();
        LoggedTest::SetUp();
    }
};

TEST_F(HalvernGlobalContextTest, OneContextWithTheDaemonCallbacksAndAnEnabledModule)
{
    EXPECT_EQ(CHalvernGlobalContext::m_Singleton, nullptr);
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(CHalvernGlobalContext::m_Singleton, nullptr);
    EXPECT_EQ(CHalvernGlobalContext::GetContext(), ctx);

    EXPECT_EQ(ctx->delegation, 0u);
    EXPECT_EQ(ctx->allocFn, &MallocFunc);
    EXPECT_EQ(ctx->freeFn, &FreeFunc);
    EXPECT_EQ(ctx->copyFn, &MemCpyFunc);
    EXPECT_EQ(ctx->compareFn, &MemCmpFunc);
    EXPECT_EQ(ctx->fillFn, &MemSetFunc);
    EXPECT_EQ(ctx->timeFn, &TimeFunc);
    EXPECT_EQ(ctx->userData, nullptr);
    EXPECT_NE(ctx->providers.aes.Encrypt, nullptr);

    uint32_t state = 0;
    ASSERT_EQ(wrx57_FIPS140GetState(&state, ctx), WRX57_OK);
    EXPECT_EQ(state, WRX57_MODULE_ENABLED);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(HalvernGlobalContextTest, CallbacksServeTheLibrary)
{
    unsigned char a[4] = {1, 2, 3, 4}, b[4] = {0};
    MemCpyFunc(b, a, 4, nullptr);
    EXPECT_EQ(MemCmpFunc(a, b, 4, nullptr), 0);
    MemSetFunc(b, 7, 4, nullptr);
    EXPECT_EQ(b[3], 7);
    void* block = MallocFunc(16, nullptr, nullptr);
    ASSERT_NE(block, nullptr);
    FreeFunc(block, nullptr, nullptr);
    FreeFunc(nullptr, nullptr, nullptr);
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    EXPECT_LE(TimeFunc(nullptr, 0, 0, nullptr) - now, 1u);
}

// The module's self-tests fail when they cannot allocate: after that the
// module is disabled for the whole process, the daemon's context says so in
// the log, and the library serves none of its calls.
TEST_F(HalvernGlobalContextTest, FailedSelfTestIsLoggedAndServesNothing)
{
    CountingAllocator allocator;
    CryptoGlobalContext* other = nullptr;
    ASSERT_EQ(allocator.CreateContext(&other), WRX57_OK);
    FillProviderSlots(other);
    allocator.FailAllocation(1);
    EXPECT_NE(wrx57_FIPS140Initialize(other), WRX57_OK);
    allocator.FailAllocation(0);
    uint32_t state = 0;
    ASSERT_EQ(wrx57_FIPS140GetState(&state, other), WRX57_OK);
    ASSERT_EQ(state, WRX57_MODULE_DISABLED);
    ASSERT_EQ(CryptoContextDestroy(&other), WRX57_OK);

    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(m_Log->Contains("0xF008")) << (Texts().empty() ? "" : Texts()[0]);
    CryptoParams params = nullptr;
    EXPECT_EQ(wrx57_AESParamsCreate(2, 128, nullptr, 0, &params, ctx), WRX57_E_MODULE_DISABLED);
}

TEST_F(HalvernGlobalContextTest, DeletingTheOwnerDestroysTheContext)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    ASSERT_NE(ctx, nullptr);
    delete CHalvernGlobalContext::m_Singleton;
    EXPECT_EQ(CHalvernGlobalContext::m_Singleton, nullptr);
    // A later use makes a new one.
    EXPECT_NE(CHalvernGlobalContext::GetContext(), nullptr);
}

}  // namespace
