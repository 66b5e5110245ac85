#include "CryptoTestContext.h"

#include "ProviderSlots.h"

#include <wrx57/wrx57_context.h>

CryptoStatus RunOutOfMemorySweep(CountingAllocator& allocator,
                                 const std::function<CryptoStatus()>& op,
                                 const std::function<void()>& afterFailure)
{
    // Far above any operation's allocation count; stops a runaway loop.
    const size_t kMaxRuns = 100000;
    for (size_t n = 1; n <= kMaxRuns; n++) {
        const size_t liveBefore = allocator.LiveBlocks();
        allocator.FailAllocation(n);
        const CryptoStatus status = op();
        const bool injected = allocator.FailureInjected();
        allocator.FailAllocation(0);
        if (!injected)
            return status;

        bool broken = false;
        if (status != WRX57_E_OUT_OF_MEMORY) {
            ADD_FAILURE() << "with allocation " << n << " failing: status 0x" << std::hex << status
                          << std::dec << ", not 0xF001";
            broken = true;
        }
        if (allocator.LiveBlocks() != liveBefore) {
            ADD_FAILURE() << "with allocation " << n << " failing: " << allocator.LiveBlocks()
                          << " blocks live after the call, " << liveBefore << " before";
            broken = true;
        }
        if (afterFailure)
            afterFailure();
        if (broken)
            return status;
    }
    ADD_FAILURE() << "operation still allocating after " << kMaxRuns << " runs";
    return WRX57_E_OUT_OF_MEMORY;
}

void CryptoContextTest::SetUp()
{
    ASSERT_EQ(allocator_.CreateContext(&ctx_), WRX57_OK);
    FillProviderSlots(ctx_);
    // The module state outlives a test when several run in one process.
    wrx57_FIPS140Deinitialize(ctx_);
    ASSERT_EQ(ModuleState(), WRX57_MODULE_NOT_INITIALIZED);
}

void CryptoContextTest::TearDown()
{
    if (ctx_ != nullptr) {
        wrx57_FIPS140Deinitialize(ctx_);
        EXPECT_EQ(CryptoContextDestroy(&ctx_), WRX57_OK);
    }
    allocator_.ExpectNoLiveBlocks();
}

void CryptoContextTest::EnableModule()
{
    if (ModuleState() != WRX57_MODULE_NOT_INITIALIZED) {
        ASSERT_EQ(wrx57_FIPS140Deinitialize(ctx_), WRX57_OK);
    }
    ASSERT_EQ(wrx57_FIPS140Initialize(ctx_), WRX57_OK);
    ASSERT_EQ(ModuleState(), WRX57_MODULE_ENABLED);
}

void CryptoContextTest::DisableModule()
{
    EnableModule();
    ASSERT_EQ(wrx57_FIPS140Disable(ctx_), WRX57_OK);
    ASSERT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
}

uint32_t CryptoContextTest::ModuleState()
{
    uint32_t state = 0xFFFFFFFFu;
    EXPECT_EQ(wrx57_FIPS140GetState(&state, ctx_), WRX57_OK);
    return state;
}

void CryptoModuleTest::SetUp()
{
    CryptoContextTest::SetUp();
    if (!HasFatalFailure())
        EnableModule();
}
