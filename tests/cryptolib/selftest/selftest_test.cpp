// The power-up self-tests as the module sees them: a wrong known answer
// keeps the module disabled and every export refusing, until a
// deinitialization and an initialization with correct answers.
#include "CryptoTestContext.h"
#include "ExportTable.h"

#include <set>
#include <string>

// The switch of the test build of the self-test layer.
extern "C" uint32_t wrx57TestSpoilKnownAnswer;

namespace {

bool ExemptFromTheRule(const std::string& name)
{
    static const std::set<std::string> kExempt = {
        "wrx57_FIPS140Initialize",   "wrx57_FIPS140RunTest",      "wrx57_FIPS140Disable",
        "wrx57_FIPS140Deinitialize", "wrx57_FIPS140GetState",     "wrx57_IDLCFIPS_0ParamsGen",
        "wrx57_IDLCFIPS_1ParamsGen", "wrx57_IDLCFIPS_2ParamsGen", "wrx57_IDLCANSI_0ParamsGen",
        "wrx57_IDLCANSI_1ParamsGen", "wrx57_IDLCANSI_2ParamsGen",
    };
    return kExempt.count(name) != 0;
}

class PowerUpTest : public CryptoContextTest {
protected:
    void TearDown() override
    {
        wrx57TestSpoilKnownAnswer = 0;
        CryptoContextTest::TearDown();
    }
};

TEST_F(PowerUpTest, WrongKnownAnswerKeepsTheModuleDisabled)
{
    wrx57TestSpoilKnownAnswer = 1;
    EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), WRX57_E_SELF_TEST);
    EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
    for (const ExportEntry& e : AllExports()) {
        if (!ExemptFromTheRule(e.name)) {
            EXPECT_EQ(e.callWithNullArgs(ctx()), WRX57_E_MODULE_DISABLED) << e.name;
        }
    }
    // Nothing but a new start brings it back.
    EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), WRX57_E_MODULE_DISABLED);
    EXPECT_EQ(wrx57_FIPS140RunTest(ctx()), WRX57_E_MODULE_DISABLED);
    wrx57TestSpoilKnownAnswer = 0;
    EXPECT_EQ(wrx57_FIPS140Deinitialize(ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), WRX57_OK);
    EXPECT_EQ(ModuleState(), WRX57_MODULE_ENABLED);
}

TEST_F(PowerUpTest, RunTestDisablesAnEnabledModuleOnAWrongAnswer)
{
    EnableModule();
    EXPECT_EQ(wrx57_FIPS140RunTest(ctx()), WRX57_OK);
    wrx57TestSpoilKnownAnswer = 1;
    EXPECT_EQ(wrx57_FIPS140RunTest(ctx()), WRX57_E_SELF_TEST);
    EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
}

// The tests release everything they make, whether they pass or fail; a
// failure stops none of the tests after it (they allocate as much as when
// all pass); and a test that runs out of memory fails initialization like a
// wrong answer.
TEST_F(PowerUpTest, LeaveNothingBehindAndFailCleanlyOutOfMemory)
{
    size_t allocations[2] = {};
    for (uint32_t spoil : {0u, 1u}) {
        wrx57TestSpoilKnownAnswer = spoil;
        const size_t live = allocator().LiveBlocks();
        const size_t before = allocator().Allocations();
        wrx57_FIPS140Deinitialize(ctx());
        EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), spoil ? WRX57_E_SELF_TEST : WRX57_OK);
        allocations[spoil] = allocator().Allocations() - before;
        EXPECT_EQ(allocator().LiveBlocks(), live);
    }
    EXPECT_EQ(allocations[0], allocations[1]);
    wrx57TestSpoilKnownAnswer = 0;
    const size_t live = allocator().LiveBlocks();
    for (size_t n = 1;; ++n) {
        wrx57_FIPS140Deinitialize(ctx());
        allocator().FailAllocation(n);
        const CryptoStatus status = wrx57_FIPS140Initialize(ctx());
        const bool injected = allocator().FailureInjected();
        allocator().FailAllocation(0);
        EXPECT_EQ(allocator().LiveBlocks(), live) << "allocation " << n;
        if (!injected) {
            EXPECT_EQ(status, WRX57_OK);
            break;
        }
        EXPECT_EQ(status, WRX57_E_SELF_TEST) << "allocation " << n;
        EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
    }
}

}  // namespace
