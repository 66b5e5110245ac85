// The provider slots of a context, filled the way the daemon fills them:
// every slot holds the address of the export of the same name.
#ifndef CORVANE_TESTS_CRYPTOLIB_PROVIDERSLOTS_H
#define CORVANE_TESTS_CRYPTOLIB_PROVIDERSLOTS_H

#include <wrx57/wrx57_types.h>

#include <cstddef>
#include <vector>

struct ProviderSlot {
    size_t offset;     // within CryptoProviderSlots
    const char* name;  // the export it holds
};

// Every slot of the layout that names a library export.
const std::vector<ProviderSlot>& AllProviderSlots();

// Fills each slot whose export the library has; the others stay null.
void FillProviderSlots(CryptoGlobalContext* ctx);

#endif
