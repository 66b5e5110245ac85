// The provider records after registration, checked word by word against the
// library's exports as the dynamic linker resolves them, and the record
// getters and setters.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <map>

#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include "CountingAllocator.h"
#include "CryptoProviders.h"
#include "DomainParameterSets.h"
#include "ProviderSlots.h"

namespace {

// Builds each context on a counting allocator. The context must be destroyed before the live
// blocks are checked, or its own memory would count as a leak.
class CryptoProvidersTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(allocator_.CreateContext(&ctx_), WRX57_OK); }
    void TearDown() override
    {
        EXPECT_EQ(CryptoContextDestroy(&ctx_), WRX57_OK);
        allocator_.ExpectNoLiveBlocks();
    }

    CountingAllocator allocator_;
    CryptoGlobalContext* ctx_ = nullptr;
};

// Reads one word at a byte offset. Copying it out avoids reading a function pointer through an
// integer type, which the aliasing rules forbid.
uintptr_t Word(const CryptoProviderSlots& slots, size_t offset)
{
    uintptr_t word;
    memcpy(&word, reinterpret_cast<const unsigned char*>(&slots) + offset, sizeof word);
    return word;
}

// Makes one map entry: the slot's byte offset and the address expected there.
#define GROUP(field, fn) {offsetof(CryptoProviderSlots, idlc.field), reinterpret_cast<uintptr_t>(&fn)}

// Builds a map from offset to expected address, then sweeps the whole record word by word. A
// function in the wrong slot fails twice, once where it is missing and once where it landed.
TEST_F(CryptoProvidersTest, EverySlotHoldsItsExportAndNothingElseIsFilled)
{
    ASSERT_EQ(RegisterAllProviders(ctx_), WRX57_OK);

    std::map<size_t, uintptr_t> expected;
    for (const ProviderSlot& slot : AllProviderSlots()) {
        // Looks the name up at run time, independently of the addresses the registration code was
        // linked with.
        void* address = dlsym(RTLD_DEFAULT, slot.name);
        ASSERT_NE(address, nullptr) << slot.name;
        expected[slot.offset] = reinterpret_cast<uintptr_t>(address);
    }
    // The well-known groups are the daemon's own creators.
    const std::map<size_t, uintptr_t> groups = {
        GROUP(IPSec1, hukvt57_IDLCIPSec1_2ParamsCreateNoGen),
        GROUP(IPSec2, hukvt57_IDLCIPSec2_2ParamsCreateNoGen),
        GROUP(IPSec5, hukvt57_IDLCIPSec5_2ParamsCreateNoGen),
        GROUP(IPSec14, hukvt57_IDLCIPSec14_2ParamsCreateNoGen),
        GROUP(IPSec15, hukvt57_IDLCIPSec15_2ParamsCreateNoGen),
        GROUP(IPSec16, hukvt57_IDLCIPSec16_2ParamsCreateNoGen),
        GROUP(IPSec17, hukvt57_IDLCIPSec17_2ParamsCreateNoGen),
        GROUP(IPSec18, hukvt57_IDLCIPSec18_2ParamsCreateNoGen),
        GROUP(wTLS1, hukvt57_IDLCwTLS1_2ParamsCreateNoGen),
        GROUP(wTLS2, hukvt57_IDLCwTLS2_2ParamsCreateNoGen),
    };
    // insert keeps an entry that already exists, so an offset listed in both maps would still be
    // checked against the library's export.
    expected.insert(groups.begin(), groups.end());

    for (size_t offset = 0; offset < sizeof(CryptoProviderSlots); offset += sizeof(uintptr_t)) {
        auto it = expected.find(offset);
        // An offset missing from the map must hold zero.
        EXPECT_EQ(Word(ctx_->providers, offset), it == expected.end() ? 0 : it->second)
            << "word " << offset / sizeof(uintptr_t);
    }

    // Identifiers start at 1 and slots at 0, so curve 15 is in slot[14].
    for (unsigned id = 1; id <= 18; ++id) {
        const bool installed = id == 1 || id == 6 || id == 15 || id == 16;
        EXPECT_EQ(ctx_->providers.ecc.curves.slot[id - 1] != nullptr, installed) << "curve " << id;
    }
}

TEST_F(CryptoProvidersTest, RegistrationNeedsAContext)
{
    EXPECT_EQ(RegisterAllProviders(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
}

// Copies a whole record out and in. The pattern stands for slot values: it differs from the zeros
// of an unregistered context, so a copy that did nothing would show.
TEST_F(CryptoProvidersTest, RecordGetterAndSetter)
{
    CryptoAesSlots record;
    memset(&record, 0xA5, sizeof record);
    const CryptoAesSlots untouched = record;
    EXPECT_EQ(CryptoProviderRecordGet(nullptr, &CryptoProviderSlots::aes, &record),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(memcmp(&record, &untouched, sizeof record), 0);
    // The getter accepts a null destination and reports success, whereas the setter below refuses
    // a null source.
    EXPECT_EQ(CryptoProviderRecordGet(ctx_, &CryptoProviderSlots::aes,
                                      static_cast<CryptoAesSlots*>(nullptr)),
              WRX57_OK);
    EXPECT_EQ(CryptoProviderRecordSet(nullptr, &CryptoProviderSlots::aes, &record),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(CryptoProviderRecordSet(ctx_, &CryptoProviderSlots::aes,
                                      static_cast<const CryptoAesSlots*>(nullptr)),
              WRX57_E_NULL_POINTER);
    // Neither refused call may have stored anything.
    EXPECT_EQ(ctx_->providers.aes.Encrypt, nullptr);

    ASSERT_EQ(CryptoProviderRecordSet(ctx_, &CryptoProviderSlots::aes, &record), WRX57_OK);
    CryptoAesSlots back;
    ASSERT_EQ(CryptoProviderRecordGet(ctx_, &CryptoProviderSlots::aes, &back), WRX57_OK);
    EXPECT_EQ(memcmp(&back, &record, sizeof back), 0);
    // Its neighbours stay as they were.
    EXPECT_EQ(ctx_->providers.des.KeyGet, nullptr);
    EXPECT_EQ(ctx_->providers.rc2.reserved, 0u);
}

// Covers the two narrower ways in, a single key-derivation slot and the last word, both of which
// refuse to store an empty value.
TEST_F(CryptoProvidersTest, SingleSlotAndLastWordRefuseEmptyValues)
{
    const CryptoSlotFn fn = reinterpret_cast<CryptoSlotFn>(&wrx57_KDFIEEEDerive);
    CryptoSlotFn out = fn;
    EXPECT_EQ(CryptoProviderKdfSlotGet(nullptr, &CryptoKdfSlots::KDFIEEEDerive, &out),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(CryptoProviderKdfSlotGet(ctx_, &CryptoKdfSlots::KDFIEEEDerive, nullptr), WRX57_OK);
    EXPECT_EQ(CryptoProviderKdfSlotSet(ctx_, &CryptoKdfSlots::KDFIEEEDerive, nullptr),
              WRX57_E_NULL_POINTER);
    EXPECT_EQ(CryptoProviderKdfSlotSet(nullptr, &CryptoKdfSlots::KDFIEEEDerive, fn),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    ASSERT_EQ(CryptoProviderKdfSlotSet(ctx_, &CryptoKdfSlots::KDFIEEEDerive, fn), WRX57_OK);
    // Cleared because it started out equal to fn, and the comparison below would pass even if the
    // getter wrote nothing.
    out = nullptr;
    ASSERT_EQ(CryptoProviderKdfSlotGet(ctx_, &CryptoKdfSlots::KDFIEEEDerive, &out), WRX57_OK);
    EXPECT_EQ(out, fn);
    // A slot of the same record that was not set must stay empty.
    EXPECT_EQ(ctx_->providers.kdf.KDFANSISHA1Derive, nullptr);

    uintptr_t word = 5;
    // The word is an integer, yet zero is refused with the null-pointer status.
    EXPECT_EQ(CryptoProviderLastWordSet(ctx_, 0), WRX57_E_NULL_POINTER);
    EXPECT_EQ(CryptoProviderLastWordSet(nullptr, 9), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(CryptoProviderLastWordGet(nullptr, &word), WRX57_E_NULL_GLOBAL_CONTEXT);
    // The refused read leaves the marker 5 in place.
    EXPECT_EQ(word, 5u);
    ASSERT_EQ(CryptoProviderLastWordSet(ctx_, 9), WRX57_OK);
    ASSERT_EQ(CryptoProviderLastWordGet(ctx_, &word), WRX57_OK);
    EXPECT_EQ(word, 9u);
}

}  // namespace
