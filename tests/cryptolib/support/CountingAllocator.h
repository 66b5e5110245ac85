// The memory callbacks of a test context. The allocator keeps every live
// block, fails the test when a block is freed twice, freed without being
// cleared first, or never freed, and can make one chosen allocation fail.
#ifndef CORVANE_TESTS_CRYPTOLIB_COUNTINGALLOCATOR_H
#define CORVANE_TESTS_CRYPTOLIB_COUNTINGALLOCATOR_H

#include <wrx57/wrx57_types.h>

#include <cstddef>
#include <map>

class CountingAllocator {
public:
    CountingAllocator() = default;
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    // Releases what is still live (the test has already failed for it).
    ~CountingAllocator();

    // The callbacks; the user data is the allocator.
    static void* Alloc(size_t size, void* userData, CryptoGlobalContext* ctx);
    static void Free(void* block, void* userData, CryptoGlobalContext* ctx);
    static int Compare(const void* a, const void* b, size_t length, void* userData);
    static void Copy(void* dest, const void* src, size_t length, void* userData);
    static void Fill(void* dest, int value, size_t length, void* userData);
    static uint32_t Time(void* userData, uint32_t a, uint32_t b, CryptoGlobalContext* ctx);

    // CryptoContextCreate with these callbacks and this allocator as user data.
    CryptoStatus CreateContext(CryptoGlobalContext** out);

    // Makes the n-th allocation from now on fail (1: the next one); 0 disarms.
    void FailAllocation(size_t n);
    // Whether the armed failure has happened.
    bool FailureInjected() const { return injected_; }

    size_t LiveBlocks() const { return live_.size(); }
    size_t Allocations() const { return allocations_; }
    size_t Frees() const { return frees_; }
    // Adds a test failure for every block still live; true when none is.
    bool ExpectNoLiveBlocks() const;

    // The context handed to the last allocate and free callbacks.
    CryptoGlobalContext* LastAllocContext() const { return lastAllocCtx_; }
    CryptoGlobalContext* LastFreeContext() const { return lastFreeCtx_; }
    size_t Fills() const { return fills_; }
    size_t Copies() const { return copies_; }
    size_t Compares() const { return compares_; }

private:
    std::map<void*, size_t> live_;
    size_t allocations_ = 0;
    size_t frees_ = 0;
    size_t fills_ = 0;
    size_t copies_ = 0;
    size_t compares_ = 0;
    size_t failCountdown_ = 0;
    bool injected_ = false;
    CryptoGlobalContext* lastAllocCtx_ = nullptr;
    CryptoGlobalContext* lastFreeCtx_ = nullptr;
};

#endif
