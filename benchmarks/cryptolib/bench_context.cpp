/*
 * Adapts the C heap and memory functions to the crypto library's callback signatures and builds
 * the one context that BenchContext hands to its callers.
 */
#include "CryptoBench.h"

#include <wrx57/wrx57_context.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* Alloc(size_t size, void*, CryptoGlobalContext*) { return std::malloc(size); }
void Free(void* p, void*, CryptoGlobalContext*) { std::free(p); }
int Compare(const void* a, const void* b, size_t n, void*) { return std::memcmp(a, b, n); }
void Copy(void* d, const void* s, size_t n, void*) { std::memmove(d, s, n); }
void Fill(void* d, int v, size_t n, void*) { std::memset(d, v, n); }
uint32_t Time(void*, uint32_t, uint32_t, CryptoGlobalContext*) { return 0; }

}  // namespace

CryptoGlobalContext* BenchContext()
{
    // The lambda runs only on the first call, even if threads race to it; later calls return the
    // same pointer. Initialization comes second because it needs the context just created.
    static CryptoGlobalContext* ctx = [] {
        CryptoGlobalContext* c = nullptr;
        BenchCheck(CryptoContextCreate(Alloc, Free, Copy, Compare, Fill, Time, nullptr, &c) == WRX57_OK
                       && wrx57_FIPS140Initialize(c) == WRX57_OK,
                   "crypto library set-up");
        return c;
    }();
    return ctx;
}
