// The export macro and the module-state checks behind it, on an export made
// here with a provider that records how it was called.
#include "CryptoTestContext.h"

#include "common/module.h"

namespace {

struct ProviderCall {
    int calls = 0;
    uint32_t a = 0;
    const void* b = nullptr;
    CryptoGlobalContext* ctx = nullptr;
} g_call;

const CryptoStatus kProviderResult = 0xE11D;

CryptoStatus husw_TestProbe(uint32_t a, const void* b, CryptoGlobalContext* ctx)
{
    g_call.calls++;
    g_call.a = a;
    g_call.b = b;
    g_call.ctx = ctx;
    return kProviderResult;
}

}  // namespace

WRX57_EXPORT(TestProbe, (uint32_t a, const void* b, CryptoGlobalContext* ctx), (a, b, ctx))
WRX57_EXPORT_AS(TestProbeRenamed, husw_TestProbe, (uint32_t a, const void* b, CryptoGlobalContext* ctx),
                (a, b, ctx))

namespace {

class ExportMacroTest : public CryptoContextTest {
protected:
    void SetUp() override
    {
        CryptoContextTest::SetUp();
        g_call = ProviderCall();
    }
};

TEST_F(ExportMacroTest, EnabledModuleForwardsArgumentsUnchanged)
{
    iwx_FIPS140EnableLibrary(ctx());
    const int data = 0;
    EXPECT_EQ(wrx57_TestProbe(0xA5A5F00Fu, &data, ctx()), kProviderResult);
    EXPECT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.a, 0xA5A5F00Fu);
    EXPECT_EQ(g_call.b, &data);
    EXPECT_EQ(g_call.ctx, ctx());

    EXPECT_EQ(wrx57_TestProbeRenamed(7, nullptr, ctx()), kProviderResult);
    EXPECT_EQ(g_call.calls, 2);
    EXPECT_EQ(g_call.a, 7u);
}

TEST_F(ExportMacroTest, RefusalsNeverReachTheProvider)
{
    struct Case {
        uint32_t state;
        CryptoGlobalContext* ctx;
        CryptoStatus expected;
    };
    const Case cases[] = {
        {WRX57_MODULE_NOT_INITIALIZED, nullptr, WRX57_E_NULL_GLOBAL_CONTEXT},
        {WRX57_MODULE_ENABLED, nullptr, WRX57_E_NULL_GLOBAL_CONTEXT},
        {WRX57_MODULE_DISABLED, nullptr, WRX57_E_NULL_GLOBAL_CONTEXT},
        {WRX57_MODULE_NOT_INITIALIZED, ctx(), WRX57_E_NOT_INITIALIZED},
        {WRX57_MODULE_DISABLED, ctx(), WRX57_E_MODULE_DISABLED},
    };
    for (const Case& c : cases) {
        iwx_FIPS140SetState(c.state);
        EXPECT_EQ(wrx57_TestProbe(1, nullptr, c.ctx), c.expected) << "state " << c.state;
        EXPECT_EQ(wrx57_TestProbeRenamed(1, nullptr, c.ctx), c.expected) << "state " << c.state;
    }
    EXPECT_EQ(g_call.calls, 0);
}

// A failed conditional test shuts every export off until the module is
// initialized again.
TEST_F(ExportMacroTest, ConditionalTestFailureDisablesTheModule)
{
    EnableModule();
    EXPECT_EQ(iwx_FIPS140CondTestFailure(ctx()), WRX57_OK);
    EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
    EXPECT_EQ(wrx57_TestProbe(1, nullptr, ctx()), WRX57_E_MODULE_DISABLED);
    EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), WRX57_E_MODULE_DISABLED);

    EnableModule();
    EXPECT_EQ(wrx57_TestProbe(1, nullptr, ctx()), kProviderResult);
}

}  // namespace
