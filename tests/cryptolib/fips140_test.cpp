// The module-state exports: which state each is allowed from, what it
// refuses with, and where it leaves the module.
#include "CryptoTestContext.h"

#include <ostream>

namespace {

struct StateCase {
    const char* exportName;
    CryptoStatus (*call)(CryptoGlobalContext*);
    uint32_t from;
    CryptoStatus expected;
    uint32_t after;
};

std::ostream& operator<<(std::ostream& os, const StateCase& c)
{
    return os << c.exportName << " from state " << c.from;
}

const uint32_t S0 = WRX57_MODULE_NOT_INITIALIZED;
const uint32_t S1 = WRX57_MODULE_ENABLED;
const uint32_t S2 = WRX57_MODULE_DISABLED;

const StateCase kStateCases[] = {
    {"Initialize", wrx57_FIPS140Initialize, S0, WRX57_OK, S1},
    {"Initialize", wrx57_FIPS140Initialize, S1, WRX57_E_ALREADY_INITIALIZED, S1},
    {"Initialize", wrx57_FIPS140Initialize, S2, WRX57_E_MODULE_DISABLED, S2},
    {"RunTest", wrx57_FIPS140RunTest, S0, WRX57_E_NOT_INITIALIZED, S0},
    {"RunTest", wrx57_FIPS140RunTest, S1, WRX57_OK, S1},
    {"RunTest", wrx57_FIPS140RunTest, S2, WRX57_E_MODULE_DISABLED, S2},
    {"Disable", wrx57_FIPS140Disable, S0, WRX57_E_NOT_INITIALIZED, S0},
    {"Disable", wrx57_FIPS140Disable, S1, WRX57_OK, S2},
    {"Disable", wrx57_FIPS140Disable, S2, WRX57_E_NOT_INITIALIZED, S2},
    {"Deinitialize", wrx57_FIPS140Deinitialize, S0, WRX57_E_NOT_INITIALIZED, S0},
    {"Deinitialize", wrx57_FIPS140Deinitialize, S1, WRX57_OK, S0},
    {"Deinitialize", wrx57_FIPS140Deinitialize, S2, WRX57_OK, S0},
};

class ModuleStateTest : public CryptoContextTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ModuleStateTest, AllowedFromItsStatesOnly)
{
    const StateCase& c = GetParam();
    if (c.from == S1)
        EnableModule();
    else if (c.from == S2)
        DisableModule();
    ASSERT_EQ(ModuleState(), c.from);

    EXPECT_EQ(c.call(ctx()), c.expected);
    EXPECT_EQ(ModuleState(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, ModuleStateTest, ::testing::ValuesIn(kStateCases));

using Fips140Test = CryptoContextTest;

// Back from disabled only through a new initialization.
TEST_F(Fips140Test, DisabledModuleComesBackThroughDeinitializeAndInitialize)
{
    DisableModule();
    EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), WRX57_E_MODULE_DISABLED);
    EXPECT_EQ(wrx57_FIPS140Deinitialize(ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_FIPS140Initialize(ctx()), WRX57_OK);
    EXPECT_EQ(ModuleState(), S1);
}

TEST_F(Fips140Test, GetStateRefusesNullOutput)
{
    EnableModule();
    EXPECT_EQ(wrx57_FIPS140GetState(nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    // The context check still comes first.
    EXPECT_EQ(wrx57_FIPS140GetState(nullptr, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
}

TEST_F(Fips140Test, NullContextLeavesStateAlone)
{
    EnableModule();
    EXPECT_EQ(wrx57_FIPS140Disable(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(wrx57_FIPS140Deinitialize(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(ModuleState(), S1);
}

}  // namespace
