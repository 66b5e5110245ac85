// OpenSSL's BIGNUM as the independent peer of the integer tests (native
// builds only), and operands that mix random values with the edge values
// that break multi-precision code.
#ifndef CORVANE_TESTS_CRYPTOLIB_Z_PEER_H
#define CORVANE_TESTS_CRYPTOLIB_Z_PEER_H

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>

#include "z_words.h"

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
typedef std::unique_ptr<BN_CTX, CtxFree> BnCtx;

inline Bn ToBn(const uint32_t* w, size_t len)
{
    std::string le(len * 4, '\0');
    for (size_t i = 0; i < len * 4; ++i)
        le[i] = (char)(w[i / 4] >> (8 * (i % 4)));
    return Bn(BN_lebin2bn((const unsigned char*)le.data(), (int)le.size(), nullptr));
}

inline Bn ToBn(const Words& w)
{
    return ToBn(w.data(), w.size());
}

inline Bn NewBn()
{
    return Bn(BN_new());
}

// The value as len words; the value must fit.
inline Words FromBn(const BIGNUM* b, size_t len)
{
    std::string le(len * 4, '\0');
    if (BN_bn2lebinpad(b, (unsigned char*)&le[0], (int)le.size()) < 0)
        return Words();
    Words w(len, 0);
    for (size_t i = 0; i < len * 4; ++i)
        w[i / 4] |= (uint32_t)(unsigned char)le[i] << (8 * (i % 4));
    return w;
}

inline std::string BnHex(const BIGNUM* b)
{
    char* s = BN_bn2hex(b);
    std::string r = s;
    OPENSSL_free(s);
    for (char& c : r)
        c = (char)tolower((unsigned char)c);
    size_t nz = r.find_first_not_of('0');
    return nz == std::string::npos ? "0" : r.substr(nz);
}

// A seed of its own for every test, from the test's name, so a failure
// repeats on the next run.
inline uint32_t TestSeed()
{
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    uint32_t h = 2166136261u;
    for (; *name; ++name)
        h = (h ^ (uint8_t)*name) * 16777619u;
    return h;
}

// Operands of a given word count: uniformly random most of the time, else
// one of the values that break carries, normalisation and loop ends.
class Operands {
public:
    explicit Operands(uint32_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    uint32_t Word() { return (uint32_t)rng_(); }

    // A word count from 1 to max, biased toward small and exact sizes.
    uint32_t Length(uint32_t max)
    {
        static const uint32_t common[] = {1, 2, 3, 4, 5, 8, 16, 32, 64, 128};
        for (int tries = 0; Below(3) == 0 && tries < 10; ++tries) {
            uint32_t c = common[Below(sizeof common / sizeof common[0])];
            if (c <= max)
                return c;
        }
        return 1 + Below(max);
    }

    Words Value(uint32_t len)
    {
        Words w(len);
        for (uint32_t& x : w)
            x = Word();
        if (len == 0)
            return w;
        switch (Below(12)) {
        case 0:  // zero
            w.assign(len, 0);
            break;
        case 1:  // one
            w.assign(len, 0);
            w[0] = 1;
            break;
        case 2:  // all ones
            w.assign(len, 0xFFFFFFFF);
            break;
        case 3: {  // one below or above a power of two
            uint32_t bit = Below(32 * len);
            w.assign(len, 0);
            w[bit / 32] = 1u << (bit % 32);
            if (Below(2) == 0) {
                for (uint32_t i = 0; i < len; ++i) {
                    w[i] = w[i] - 1;
                    if (w[i] != 0xFFFFFFFF)
                        break;
                }
            } else if (bit != 0) {
                w[0] |= 1;
            }
            break;
        }
        case 4:  // top bit set
            w[len - 1] |= 0x80000000u;
            break;
        case 5:  // words of all zeros or all ones
            for (uint32_t& x : w)
                x = Below(2) ? 0xFFFFFFFF : 0;
            break;
        case 6:  // leading zero words
            for (uint32_t i = Below(len) + 1; i < len; ++i)
                w[i] = 0;
            break;
        default:
            break;
        }
        return w;
    }

    Words Nonzero(uint32_t len)
    {
        Words w = Value(len);
        bool zero = true;
        for (uint32_t x : w)
            zero = zero && x == 0;
        if (zero)
            w[Below(len)] = 1 + Below(0xFFFFFFFE);
        return w;
    }

private:
    std::mt19937 rng_;
};

#endif
