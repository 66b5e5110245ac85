// A deterministic random source for the key and prime generators: a fixed
// prefix of bytes, then a splitmix64 stream from a seed; or all zero bytes;
// or a failing source, behind a generator object that the library draws
// from with hu_RngGetBytes. Reset() starts the same stream again, so that every
// run of an out-of-memory sweep draws the same bytes.
#ifndef CORVANE_TESTS_CRYPTOLIB_TEST_RNG_H
#define CORVANE_TESTS_CRYPTOLIB_TEST_RNG_H

#include <wrx57/wrx57_tags.h>

#include "rng/rng.h"

#include <cstdint>
#include <vector>

class TestRng {
public:
    enum Mode { kStream, kZeros, kFailing };
    // The status a failing source returns.
    static constexpr CryptoStatus kFailure = 0xFA01u;

    explicit TestRng(uint64_t seed, Mode mode = kStream, std::vector<uint8_t> prefix = {})
        : seed_(seed), mode_(mode), prefix_(std::move(prefix))
    {
        object_.tag = WRX57_TAG_RNG;
        object_.end = nullptr;
        object_.getBytes = &TestRng::GetBytes;
        object_.reseed = nullptr;
        object_.lockFlag = 0;
        object_.state = this;
        object_.handle = nullptr;
        Reset();
    }
    TestRng(const TestRng&) = delete;
    TestRng& operator=(const TestRng&) = delete;

    CustomRng handle() { return &object_; }
    void Reset()
    {
        state_ = seed_;
        used_ = 0;
        drawn_ = 0;
    }
    uint64_t BytesDrawn() const { return drawn_; }

private:
    static CryptoStatus GetBytes(void* state, uint32_t, const uint8_t*, uint32_t count,
                                 uint8_t* out, CryptoGlobalContext*)
    {
        TestRng* self = static_cast<TestRng*>(state);
        if (self->mode_ == kFailing)
            return kFailure;
        for (uint32_t i = 0; i < count; ++i, ++self->drawn_)
            out[i] = self->Next();
        return 0;
    }

    uint8_t Next()
    {
        if (mode_ == kZeros)
            return 0;
        if (drawn_ < prefix_.size())
            return prefix_[drawn_];
        if (used_ == 0) {
            uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word_ = z ^ (z >> 31);
            used_ = 8;
        }
        --used_;
        return (uint8_t)(word_ >> (8 * used_));
    }

    uint64_t seed_;
    Mode mode_;
    std::vector<uint8_t> prefix_;
    uint64_t state_ = 0, word_ = 0, drawn_ = 0;
    unsigned used_ = 0;
    // A generator object of the library's own layout, made by the test.
    CustomRngObject object_;
};

#endif
