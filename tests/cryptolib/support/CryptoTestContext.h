// Test fixtures of the crypto library: a full global context built on the
// counting allocator, its provider slots holding the library's exports as the
// daemon fills them, and a sweep that runs an operation out of memory at each
// of its allocations in turn.
#ifndef CORVANE_TESTS_CRYPTOLIB_CRYPTOTESTCONTEXT_H
#define CORVANE_TESTS_CRYPTOLIB_CRYPTOTESTCONTEXT_H

#include "CountingAllocator.h"

#include <wrx57/wrx57.h>

#include <gtest/gtest.h>

#include <functional>

// Runs `op` with its 1st, 2nd, ... allocation failing until a run makes no
// failed allocation, and returns that run's status (the caller checks it and
// releases what the run made). Every failing run must return 0xF001 and leave
// exactly the blocks that were live before it; `afterFailure` (optional) then
// checks the caller's handles. Stops at the first run that breaks a rule.
CryptoStatus RunOutOfMemorySweep(CountingAllocator& allocator,
                                 const std::function<CryptoStatus()>& op,
                                 const std::function<void()>& afterFailure = {});

// A context with every provider slot filled, the module not initialized.
// TearDown destroys the context and fails the test on any block left live.
class CryptoContextTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CryptoGlobalContext* ctx() const { return ctx_; }
    CountingAllocator& allocator() { return allocator_; }

    // Brings the module to state 1 (enabled) or 2 (disabled).
    void EnableModule();
    void DisableModule();
    uint32_t ModuleState();

    CryptoStatus RunOutOfMemorySweep(const std::function<CryptoStatus()>& op,
                                     const std::function<void()>& afterFailure = {})
    {
        return ::RunOutOfMemorySweep(allocator_, op, afterFailure);
    }

private:
    CountingAllocator allocator_;
    CryptoGlobalContext* ctx_ = nullptr;
};

// The same context with the module enabled: what every family's tests use.
class CryptoModuleTest : public CryptoContextTest {
protected:
    void SetUp() override;
};

#endif
