#include "CountingAllocator.h"

#include <wrx57/wrx57_context.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

CountingAllocator& Self(void* userData)
{
    return *static_cast<CountingAllocator*>(userData);
}

// New blocks hold garbage so code that forgets to initialize shows it.
const unsigned char kFreshByte = 0xA5;

}  // namespace

CountingAllocator::~CountingAllocator()
{
    for (auto& block : live_)
        std::free(block.first);
}

void* CountingAllocator::Alloc(size_t size, void* userData, CryptoGlobalContext* ctx)
{
    CountingAllocator& self = Self(userData);
    self.allocations_++;
    self.lastAllocCtx_ = ctx;
    if (self.failCountdown_ != 0 && --self.failCountdown_ == 0) {
        self.injected_ = true;
        return nullptr;
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        return nullptr;
    std::memset(block, kFreshByte, size);
    self.live_[block] = size;
    return block;
}

void CountingAllocator::Free(void* block, void* userData, CryptoGlobalContext* ctx)
{
    CountingAllocator& self = Self(userData);
    self.frees_++;
    self.lastFreeCtx_ = ctx;
    if (block == nullptr)
        return;
    auto it = self.live_.find(block);
    if (it == self.live_.end()) {
        ADD_FAILURE() << "free of a block that is not live (freed twice?) at " << block;
        return;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < it->second; i++) {
        if (bytes[i] != 0) {
            ADD_FAILURE() << "block of " << it->second << " bytes freed without clearing (byte " << i
                          << " is " << static_cast<int>(bytes[i]) << ")";
            break;
        }
    }
    self.live_.erase(it);
    std::free(block);
}

int CountingAllocator::Compare(const void* a, const void* b, size_t length, void* userData)
{
    Self(userData).compares_++;
    return length == 0 ? 0 : std::memcmp(a, b, length);
}

void CountingAllocator::Copy(void* dest, const void* src, size_t length, void* userData)
{
    Self(userData).copies_++;
    if (length != 0)
        std::memmove(dest, src, length);
}

void CountingAllocator::Fill(void* dest, int value, size_t length, void* userData)
{
    Self(userData).fills_++;
    if (length != 0)
        std::memset(dest, value, length);
}

uint32_t CountingAllocator::Time(void*, uint32_t, uint32_t, CryptoGlobalContext*)
{
    return 0;
}

CryptoStatus CountingAllocator::CreateContext(CryptoGlobalContext** out)
{
    return CryptoContextCreate(Alloc, Free, Copy, Compare, Fill, Time, this, out);
}

void CountingAllocator::FailAllocation(size_t n)
{
    failCountdown_ = n;
    injected_ = false;
}

bool CountingAllocator::ExpectNoLiveBlocks() const
{
    for (const auto& block : live_)
        ADD_FAILURE() << "leaked block of " << block.second << " bytes";
    return live_.empty();
}
