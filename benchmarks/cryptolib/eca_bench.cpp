// Curve multiplications beside OpenSSL's EC_POINT_mul with its CPU
// extensions off (OPENSSL_ia32cap=0), in the same run, for random scalars:
// k G (our comb with the static table, key generation) and k P (our general
// multiplication, the ECDH shared point). P-256 runs twice on OpenSSL's
// side: on its named group (its own P-256 code) and on the same curve given
// by explicit parameters (its generic prime-curve code); sect163k1 and
// sect283k1 on the named groups (OpenSSL's binary-curve code is generic).
// Each case reports the best of several passes, ours and OpenSSL's by
// turns; the ratio is our time over OpenSSL's (below 1: faster).
#include "eca/eca.h"

#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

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

const int kOpsPerPass = 50;

double Seconds(const std::function<void()>& op)
{
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* name, int passes, const std::function<void()>& ours,
            const std::function<void()>& theirs)
{
    double bestOurs = 1e9, bestTheirs = 1e9;
    for (int i = 0; i < passes; ++i) {
        bestOurs = std::min(bestOurs, Seconds(ours));
        bestTheirs = std::min(bestTheirs, Seconds(theirs));
    }
    std::printf("%-44s %8.1f us   OpenSSL %8.1f us   ratio %.2f\n", name,
                bestOurs * 1e6 / kOpsPerPass, bestTheirs * 1e6 / kOpsPerPass,
                bestOurs / bestTheirs);
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "cryptolib_eca_bench: %s failed\n", what);
        std::exit(1);
    }
}

BIGNUM* ToBn(const uint32_t* w, size_t count)
{
    std::vector<unsigned char> le(count * 4);
    for (size_t i = 0; i < le.size(); ++i)
        le[i] = (unsigned char)(w[i / 4] >> (8 * (i % 4)));
    return BN_lebin2bn(le.data(), (int)le.size(), nullptr);
}

// The named group's curve as explicit parameters: OpenSSL's generic code.
EC_GROUP* ExplicitCopy(const EC_GROUP* named, BN_CTX* bnCtx)
{
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    Check(EC_GROUP_get_curve(named, p, a, b, bnCtx) == 1, "curve parameters");
    EC_GROUP* group = EC_GROUP_new_curve_GFp(p, a, b, bnCtx);
    Check(group != nullptr, "explicit group");
    // Points belong to their group's method: G moves by its coordinates.
    BIGNUM *x = BN_new(), *y = BN_new();
    Check(EC_POINT_get_affine_coordinates(named, EC_GROUP_get0_generator(named), x, y, bnCtx) == 1,
          "generator coordinates");
    EC_POINT* g = EC_POINT_new(group);
    Check(EC_POINT_set_affine_coordinates(group, g, x, y, bnCtx) == 1, "generator point");
    Check(EC_GROUP_set_generator(group, g, EC_GROUP_get0_order(named),
                                 EC_GROUP_get0_cofactor(named)) == 1,
          "generator");
    EC_POINT_free(g);
    BN_free(x);
    BN_free(y);
    BN_free(p);
    BN_free(a);
    BN_free(b);
    return group;
}

typedef CryptoStatus (*CurveCreateFn)(const CryptoYieldContext*, EcaParams**,
                                      CryptoGlobalContext*);

void Curve(CryptoGlobalContext* ctx, const char* name, CurveCreateFn create, int nid)
{
    EcaParams* curve = nullptr;
    Check(create(nullptr, &curve, ctx) == WRX57_OK, "curve");
    const uint32_t W = curve->field->words;
    const uint32_t N = curve->order->words;
    std::mt19937 rng(curve->order->bits);
    std::vector<std::vector<uint32_t>> scalars(kOpsPerPass, std::vector<uint32_t>(N));
    for (auto& k : scalars) {
        for (uint32_t& w : k)
            w = rng();
        // Below 2^(t - 1), so below n.
        for (uint32_t i = curve->order->bits - 1; i < 32 * N; i++)
            k[i / 32] &= ~(1u << (i % 32));
    }
    EcaPoint *P = nullptr, *R = nullptr;
    Check(husw_EcaPointCreate(curve, &P, ctx) == WRX57_OK, "point");
    Check(husw_EcaPointCreate(curve, &R, ctx) == WRX57_OK, "point");
    Check(husw_EcaMultiply(curve, scalars[0].data(), curve->G, P, ctx) == WRX57_OK, "k G");

    BN_CTX* bnCtx = BN_CTX_new();
    EC_GROUP* named = EC_GROUP_new_by_curve_name(nid);
    EC_GROUP* generic = nid == NID_X9_62_prime256v1 ? ExplicitCopy(named, bnCtx) : nullptr;
    std::vector<BIGNUM*> bns;
    for (auto& k : scalars)
        bns.push_back(ToBn(k.data(), k.size()));
    for (EC_GROUP* group : {named, generic}) {
        if (group == nullptr)
            continue;
        const bool isNamed = group == named;
        char kG[64], kP[64];
        std::snprintf(kG, sizeof kG, "%s k G, OpenSSL %s", name,
                      isNamed ? "named group" : "explicit params");
        std::snprintf(kP, sizeof kP, "%s k P, OpenSSL %s", name,
                      isNamed ? "named group" : "explicit params");
        EC_POINT* r = EC_POINT_new(group);
        EC_POINT* peerP = EC_POINT_new(group);
        BIGNUM *x = ToBn(P->x, W), *y = ToBn(P->y, W);
        Check(EC_POINT_set_affine_coordinates(group, peerP, x, y, bnCtx) == 1, "OpenSSL point");
        Report(kG, 20,
               [&] {
                   for (auto& k : scalars)
                       husw_EcaMultiply(curve, k.data(), curve->G, R, ctx);
               },
               [&] {
                   for (BIGNUM* k : bns)
                       EC_POINT_mul(group, r, k, nullptr, nullptr, bnCtx);
               });
        Report(kP, 20,
               [&] {
                   for (auto& k : scalars)
                       husw_EcaMultiply(curve, k.data(), P, R, ctx);
               },
               [&] {
                   for (BIGNUM* k : bns)
                       EC_POINT_mul(group, r, nullptr, peerP, k, bnCtx);
               });
        // The last products agree.
        BIGNUM* rx = BN_new();
        Check(EC_POINT_get_affine_coordinates(group, r, rx, nullptr, bnCtx) == 1, "OpenSSL x");
        BIGNUM* ours = ToBn(R->x, W);
        Check(BN_cmp(ours, rx) == 0, "agreement with OpenSSL");
        BN_free(ours);
        BN_free(rx);
        BN_free(x);
        BN_free(y);
        EC_POINT_free(peerP);
        EC_POINT_free(r);
    }
    for (BIGNUM* k : bns)
        BN_free(k);
    if (generic != nullptr)
        EC_GROUP_free(generic);
    EC_GROUP_free(named);
    BN_CTX_free(bnCtx);
    husw_EcaPointDestroy(curve, &R, ctx);
    husw_EcaPointDestroy(curve, &P, ctx);
    wx_ECAParamsDestroy(&curve, ctx);
}

}  // namespace

int main(int, char** argv)
{
    // OpenSSL reads its capability mask once, when it is loaded: run again
    // with the mask in the environment.
    if (std::getenv("OPENSSL_ia32cap") == nullptr) {
        setenv("OPENSSL_ia32cap", "0", 1);
        execv("/proc/self/exe", argv);
        std::perror("cryptolib_eca_bench: re-exec");
        return 1;
    }
    CryptoGlobalContext* ctx = nullptr;
    Check(CryptoContextCreate(Alloc, Free, Copy, Compare, Fill, Time, nullptr, &ctx) == WRX57_OK,
          "context");
    std::printf("OPENSSL_ia32cap=%s; per multiplication\n", std::getenv("OPENSSL_ia32cap"));
    Curve(ctx, "P-256", wx_ECAsecp256r1_2ParamsCreate, NID_X9_62_prime256v1);
    Curve(ctx, "sect163k1", wx_ECAsect163k1_2ParamsCreate, NID_sect163k1);
    Curve(ctx, "sect283k1", wx_ECAsect283k1_2ParamsCreate, NID_sect283k1);
    CryptoContextDestroy(&ctx);
    return 0;
}
