// Modular exponentiation beside OpenSSL's constant-time Montgomery
// exponentiation running its portable code (OPENSSL_ia32cap=0), in the same
// run: a 2048-bit modulus and a 2048-bit secret exponent, as in an RSA
// private operation without CRT or a large Diffie-Hellman exponent. Each
// case reports the best of several passes, ours and OpenSSL's by turns; the
// ratio is our time over OpenSSL's (below 1: faster).
#include "zmod/zmod.h"

#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include <openssl/bn.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

void* Alloc(size_t size, void*, CryptoGlobalContext*) { return std::malloc(size); }
void Free(void* p, void*, CryptoGlobalContext*) { std::free(p); }
int Compare(const void* a, const void* b, size_t n, void*) { return std::memcmp(a, b, n); }
void Copy(void* d, const void* s, size_t n, void*) { std::memmove(d, s, n); }
void Fill(void* d, int v, size_t n, void*) { std::memset(d, v, n); }
uint32_t Time(void*, uint32_t, uint32_t, CryptoGlobalContext*) { return 0; }

double Seconds(const std::function<void()>& op)
{
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `ours` and `theirs` by turns and keeps the fastest pass of each, so a
// slow stretch of the machine falls on both alike.
void Compare(const char* name, int passes, const std::function<void()>& ours,
             const std::function<void()>& theirs)
{
    double bestOurs = 1e9, bestTheirs = 1e9;
    for (int i = 0; i < passes; ++i) {
        bestOurs = std::min(bestOurs, Seconds(ours));
        bestTheirs = std::min(bestTheirs, Seconds(theirs));
    }
    std::printf("%-40s %8.3f ms   OpenSSL %8.3f ms   ratio %.2f\n", name, bestOurs * 1e3,
                bestTheirs * 1e3, bestOurs / bestTheirs);
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "cryptolib_zmod_bench: %s failed\n", what);
        std::exit(1);
    }
}

BIGNUM* ToBn(const std::vector<uint32_t>& w)
{
    std::vector<unsigned char> le(w.size() * 4);
    for (size_t i = 0; i < le.size(); ++i)
        le[i] = (unsigned char)(w[i / 4] >> (8 * (i % 4)));
    return BN_lebin2bn(le.data(), (int)le.size(), nullptr);
}

void ModExp(CryptoGlobalContext* ctx, uint32_t bits)
{
    const uint32_t k = bits / 32;
    std::mt19937 rng(bits);
    std::vector<uint32_t> m(k), base(k), exp(k), result(k);
    for (uint32_t i = 0; i < k; ++i) {
        m[i] = rng();
        base[i] = rng();
        exp[i] = rng();
    }
    m[0] |= 1;
    m[k - 1] |= 0x80000000u;
    base[k - 1] &= 0x7FFFFFFFu;
    exp[k - 1] |= 0x80000000u;

    ZmodParams* p = nullptr;
    Check(zmod_paramsCreateOdd(bits, m.data(), &p, ctx) == WRX57_OK, "modulus record");
    BIGNUM *bm = ToBn(m), *bb = ToBn(base), *be = ToBn(exp), *br = BN_new();
    BN_CTX* bnCtx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    Check(BN_MONT_CTX_set(mont, bm, bnCtx) == 1, "OpenSSL Montgomery context");

    char name[64];
    std::snprintf(name, sizeof name, "mod exp %u-bit modulus, %u-bit exponent", bits, bits);
    Compare(name, 30,
            [&] {
                zmod_expoMont(p, k, base.data(), k, exp.data(), result.data(), nullptr, ctx);
            },
            [&] { BN_mod_exp_mont_consttime(br, bb, be, bm, bnCtx, mont); });
    BIGNUM* ours = ToBn(result);
    Check(BN_cmp(ours, br) == 0, "agreement with OpenSSL");

    BN_free(ours);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(bnCtx);
    BN_free(bm);
    BN_free(bb);
    BN_free(be);
    BN_free(br);
    zmod_paramsDestroy(&p, ctx);
}

}  // namespace

int main(int argc, char** argv)
{
    // OpenSSL reads its capability mask once, when it is loaded: run again
    // with the mask in the environment.
    if (std::getenv("OPENSSL_ia32cap") == nullptr) {
        setenv("OPENSSL_ia32cap", "0", 1);
        execv("/proc/self/exe", argv);
        std::perror("cryptolib_zmod_bench: re-exec");
        return 1;
    }
    (void)argc;
    CryptoGlobalContext* ctx = nullptr;
    Check(CryptoContextCreate(Alloc, Free, Copy, Compare, Fill, Time, nullptr, &ctx) == WRX57_OK,
          "context");
    std::printf("OPENSSL_ia32cap=%s\n", std::getenv("OPENSSL_ia32cap"));
    ModExp(ctx, 1024);
    ModExp(ctx, 2048);
    CryptoContextDestroy(&ctx);
    return 0;
}
