// The small primes and trial division by them.
#include "prm/prm.h"

namespace {

// Trial division by the primes already found; evaluated by the compiler, so
// the table is constant data.
constexpr PrmSmallPrimes MakeTable()
{
    PrmSmallPrimes t{};
    uint32_t count = 0;
    for (uint32_t c = 2; count < PRM_SMALL_PRIMES; ++c) {
        bool prime = true;
        for (uint32_t i = 0; i < count && t.prime[i] * t.prime[i] <= c; ++i) {
            if (c % t.prime[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime)
            t.prime[count++] = c;
    }
    return t;
}

}  // namespace

constexpr PrmSmallPrimes prm_SmallPrimesTable = MakeTable();
static_assert(prm_SmallPrimesTable.prime[PRM_SMALL_PRIMES - 1] == 17863, "the 2048th prime");

uint32_t prmSmallPrimesTest(uint32_t bits, const uint32_t* candidate,
                            const CryptoYieldContext* yield)
{
    const uint32_t words = (bits + 31) / 32;
    uint32_t count = bits < 1025 ? 2 * bits - 1 : PRM_SMALL_PRIMES - 1;
    if (count > PRM_SMALL_PRIMES - 1)
        count = PRM_SMALL_PRIMES - 1;
    for (uint32_t i = 1; i <= count; ++i) {
        uint32_t r = 0;
        z_reduceShort(words, candidate, prm_SmallPrimesTable.prime[i], &r, nullptr);
        if (r == 0)
            return 1;
    }
    z_yield(yield);
    return 0;
}
