// Every listed export against the rule: a null context is refused before
// anything else, and a module that is not enabled serves no cryptographic
// call. The calls pass null or zero for every other argument, which the
// checks must reject before a provider could look at them.
#include "CryptoTestContext.h"
#include "ExportTable.h"
#include "ProviderSlots.h"

#include <set>
#include <string>

namespace {

// They make no check at all and pass even a null context to their provider.
bool MakesNoCheck(const std::string& name)
{
    static const std::set<std::string> kNoCheck = {
        "wrx57_IDLCFIPS_0ParamsGen", "wrx57_IDLCFIPS_1ParamsGen", "wrx57_IDLCFIPS_2ParamsGen",
        "wrx57_IDLCANSI_0ParamsGen", "wrx57_IDLCANSI_1ParamsGen", "wrx57_IDLCANSI_2ParamsGen",
    };
    return kNoCheck.count(name) != 0;
}

// The module-state exports check the state their own way.
bool ManagesModuleState(const std::string& name)
{
    static const std::set<std::string> kModule = {
        "wrx57_FIPS140Initialize", "wrx57_FIPS140RunTest", "wrx57_FIPS140Disable",
        "wrx57_FIPS140Deinitialize", "wrx57_FIPS140GetState",
    };
    return kModule.count(name) != 0;
}

using ExportRuleTest = CryptoContextTest;

TEST_F(ExportRuleTest, NullContextIsRefusedFirst)
{
    // Not initialized: the context check must win over the state check.
    for (const ExportEntry& e : AllExports()) {
        if (!MakesNoCheck(e.name)) {
            EXPECT_EQ(e.callWithNullArgs(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT) << e.name;
        }
    }
}

TEST_F(ExportRuleTest, NotInitializedModuleServesNothing)
{
    for (const ExportEntry& e : AllExports()) {
        if (!MakesNoCheck(e.name) && !ManagesModuleState(e.name)) {
            EXPECT_EQ(e.callWithNullArgs(ctx()), WRX57_E_NOT_INITIALIZED) << e.name;
        }
    }
}

TEST_F(ExportRuleTest, DisabledModuleServesNothing)
{
    DisableModule();
    for (const ExportEntry& e : AllExports()) {
        if (!MakesNoCheck(e.name) && !ManagesModuleState(e.name)) {
            EXPECT_EQ(e.callWithNullArgs(ctx()), WRX57_E_MODULE_DISABLED) << e.name;
        }
    }
    EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
}

// The fixture's slot table is hand-written against the context layout; a
// slip there would hand a family the wrong function.
TEST(ProviderSlotTable, EverySlotIsOneWordOfTheLayoutOnce)
{
    std::set<size_t> offsets;
    for (const ProviderSlot& slot : AllProviderSlots()) {
        EXPECT_EQ(slot.offset % sizeof(void*), 0u) << slot.name;
        EXPECT_LT(slot.offset, sizeof(CryptoProviderSlots)) << slot.name;
        EXPECT_TRUE(offsets.insert(slot.offset).second) << slot.name << " shares its slot";
    }
}

}  // namespace
