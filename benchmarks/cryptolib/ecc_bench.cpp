// The daemon's elliptic-curve operations through the exports beside
// OpenSSL with its CPU extensions off (OPENSSL_ia32cap=0), in the same run:
// the ECDH shared secret on secp256r1 and sect163k1 with a compressed peer
// key, and ECDSA P-256 signing and verification of a 32-byte digest. Each
// case reports the best of several passes, ours and OpenSSL's by turns; the
// ratio is our time over OpenSSL's (below 1: faster).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

void Report(const char* name, const std::function<void()>& ours,
            const std::function<void()>& theirs)
{
    double bestOurs = 1e9, bestTheirs = 1e9;
    for (int i = 0; i < 10; ++i) {
        bestOurs = std::min(bestOurs, Seconds(ours));
        bestTheirs = std::min(bestTheirs, Seconds(theirs));
    }
    std::printf("%-28s %8.1f us   OpenSSL %8.1f us   ratio %.2f\n", name,
                bestOurs * 1e6 / kOpsPerPass, bestTheirs * 1e6 / kOpsPerPass,
                bestOurs / bestTheirs);
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "cryptolib_ecc_bench: %s failed\n", what);
        std::exit(1);
    }
}

typedef CryptoStatus (*ParamsCreateFn)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                       CryptoGlobalContext*);

struct Side {
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    EC_KEY* key = nullptr;
    std::vector<uint8_t> encoding;
};

// A key pair made here and handed to OpenSSL by its private value.
Side MakeSide(CryptoGlobalContext* ctx, CustomRng rng, ParamsCreateFn create, int nid)
{
    Side s;
    Check(create(rng, nullptr, &s.params, ctx) == WRX57_OK, "params");
    Check(wrx57_ECCKeyGen(s.params, &s.priv, &s.pub, ctx) == WRX57_OK, "key pair");
    uint32_t dLen = 0, qLen = 0;
    Check(wrx57_ECCKeyGet(s.params, s.priv, s.pub, &dLen, nullptr, &qLen, nullptr, ctx) == 0,
          "lengths");
    std::vector<uint8_t> d(dLen);
    s.encoding.resize(qLen);
    Check(wrx57_ECCKeyGet(s.params, s.priv, s.pub, &dLen, d.data(), &qLen, s.encoding.data(),
                          ctx) == WRX57_OK,
          "key bytes");
    s.key = EC_KEY_new_by_curve_name(nid);
    BIGNUM* db = BN_bin2bn(d.data(), (int)d.size(), nullptr);
    EC_POINT* q = EC_POINT_new(EC_KEY_get0_group(s.key));
    Check(EC_POINT_oct2point(EC_KEY_get0_group(s.key), q, s.encoding.data(), s.encoding.size(),
                             nullptr) == 1,
          "OpenSSL point");
    EC_KEY_set_private_key(s.key, db);
    EC_KEY_set_public_key(s.key, q);
    EC_POINT_free(q);
    BN_clear_free(db);
    return s;
}

void Release(CryptoGlobalContext* ctx, Side& s)
{
    wrx57_ECCKeyDestroy(s.params, &s.priv, &s.pub, ctx);
    wrx57_ECCParamsDestroy(&s.params, ctx);
    EC_KEY_free(s.key);
}

void Ecdh(CryptoGlobalContext* ctx, CustomRng rng, const char* name, ParamsCreateFn create,
          int nid)
{
    Side a = MakeSide(ctx, rng, create, nid), b = MakeSide(ctx, rng, create, nid);
    uint8_t ours[64], theirs[64];
    uint32_t len = sizeof ours;
    const EC_POINT* bq = EC_KEY_get0_public_key(b.key);
    Report(name,
           [&] {
               for (int i = 0; i < kOpsPerPass; i++) {
                   len = sizeof ours;
                   wrx57_ECDHRawSharedGen(a.params, a.priv, b.pub, &len, ours, ctx);
               }
           },
           [&] {
               for (int i = 0; i < kOpsPerPass; i++)
                   ECDH_compute_key(theirs, len, bq, a.key, nullptr);
           });
    Check(std::memcmp(ours, theirs, len) == 0, "agreement with OpenSSL");
    Release(ctx, a);
    Release(ctx, b);
}

void Ecdsa(CryptoGlobalContext* ctx, CustomRng rng)
{
    Side s = MakeSide(ctx, rng, wrx57_ECCsecp256r1_2ParamsCreate, NID_X9_62_prime256v1);
    uint8_t digest[32];
    for (int i = 0; i < 32; i++)
        digest[i] = (uint8_t)(i * 37 + 11);
    uint8_t r[32], sv[32];
    uint32_t rLen = 32, sLen = 32, valid = 0;
    ECDSA_SIG* sig = nullptr;
    Report("ECDSA P-256 sign",
           [&] {
               for (int i = 0; i < kOpsPerPass; i++) {
                   rLen = sLen = 32;
                   wrx57_ECDSANoHashSign(s.params, s.priv, 32, digest, &sLen, sv, &rLen, r, ctx);
               }
           },
           [&] {
               for (int i = 0; i < kOpsPerPass; i++) {
                   ECDSA_SIG_free(sig);
                   sig = ECDSA_do_sign(digest, 32, s.key);
               }
           });
    int theirValid = 0;
    Report("ECDSA P-256 verify",
           [&] {
               for (int i = 0; i < kOpsPerPass; i++)
                   wrx57_ECDSANoHashVerify(s.params, s.pub, 32, digest, sLen, sv, rLen, r, &valid,
                                           ctx);
           },
           [&] {
               for (int i = 0; i < kOpsPerPass; i++)
                   theirValid = ECDSA_do_verify(digest, 32, sig, s.key);
           });
    Check(valid == 1 && theirValid == 1, "verification");
    ECDSA_SIG_free(sig);
    Release(ctx, s);
}

}  // namespace

int main(int, char** argv)
{
    // OpenSSL reads its capability mask once, when it is loaded: run again
    // with the mask in the environment.
    if (std::getenv("OPENSSL_ia32cap") == nullptr) {
        setenv("OPENSSL_ia32cap", "0", 1);
        execv("/proc/self/exe", argv);
        std::perror("cryptolib_ecc_bench: re-exec");
        return 1;
    }
    CryptoGlobalContext* ctx = nullptr;
    Check(CryptoContextCreate(Alloc, Free, Copy, Compare, Fill, Time, nullptr, &ctx) == WRX57_OK,
          "context");
    Check(wrx57_FIPS140Initialize(ctx) == WRX57_OK, "initialization");
    static const uint8_t seed[] = "benchmark generator seed, fixed";
    CustomRng rng = nullptr;
    Check(wrx57_FIPS140ANSIRngCreate(sizeof seed, seed, 0, 0, 0, &rng, ctx) == WRX57_OK, "rng");
    std::printf("OPENSSL_ia32cap=%s; per operation\n", std::getenv("OPENSSL_ia32cap"));
    Ecdh(ctx, rng, "ECDH secp256r1", wrx57_ECCsecp256r1_2ParamsCreate, NID_X9_62_prime256v1);
    Ecdh(ctx, rng, "ECDH sect163k1", wrx57_ECCsect163k1_2ParamsCreate, NID_sect163k1);
    Ecdsa(ctx, rng);
    wrx57_FIPS140ANSIRngDestroy(&rng, ctx);
    wrx57_FIPS140Deinitialize(ctx);
    CryptoContextDestroy(&ctx);
    return 0;
}
