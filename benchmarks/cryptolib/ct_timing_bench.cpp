// Does an operation's time tell anything about its secret? Measured as an
// attacker would, through the exports only, beside OpenSSL on the same
// machine in the same run: every call is timed on its own, the secret's
// class (a fixed or specially shaped secret against a random one) is drawn
// at random for each call, and Welch's t compares the two classes' times,
// over all of them and over the times below each of a series of percentile
// crops (which take away the long tail that a shared machine adds). A
// largest |t| above 4.5 says the classes can be told apart.
//
//   cryptolib_ct_timing_bench [calls per row, default 200000] [row filter]
//
// A timing figure, not a test: the machine's load moves it.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "CryptoBench.h"
#include "PeerKeys.h"

#include <wrx57/wrx57.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

std::mt19937_64& Random()
{
    static std::mt19937_64 engine(0x5eedc0ffeeULL);
    return engine;
}

Bytes RandomBytes(size_t n)
{
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(Random()());
    return b;
}

// ---- Welch's t over raw times and percentile crops ---------------------------------

struct Sample {
    uint32_t cls;
    double ns;
};

double WelchT(const std::vector<Sample>& samples, double below)
{
    double n[2] = {0, 0}, mean[2] = {0, 0}, m2[2] = {0, 0};
    for (const Sample& s : samples) {
        if (s.ns >= below)
            continue;
        const uint32_t c = s.cls;
        n[c] += 1;
        const double delta = s.ns - mean[c];
        mean[c] += delta / n[c];
        m2[c] += delta * (s.ns - mean[c]);
    }
    if (n[0] < 2 || n[1] < 2)
        return 0;
    const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
    const double se = std::sqrt(v0 / n[0] + v1 / n[1]);
    return se == 0 ? 0 : (mean[0] - mean[1]) / se;
}

struct Verdict {
    double raw;
    double largest;
    double median0, median1;
    size_t n0, n1;
};

Verdict Judge(const std::vector<Sample>& samples)
{
    std::vector<double> sorted;
    std::vector<double> byClass[2];
    for (const Sample& s : samples) {
        sorted.push_back(s.ns);
        byClass[s.cls].push_back(s.ns);
    }
    std::sort(sorted.begin(), sorted.end());
    Verdict v;
    v.raw = WelchT(samples, INFINITY);
    v.largest = std::fabs(v.raw);
    // Crops at the percentiles 1 - 0.5^(10 (i + 1) / kCrops): dense near the
    // top, where the noise is.
    const int kCrops = 40;
    for (int i = 0; i < kCrops; i++) {
        const double p = 1 - std::pow(0.5, 10.0 * (i + 1) / kCrops);
        const double threshold = sorted[static_cast<size_t>(p * (sorted.size() - 1))];
        v.largest = std::max(v.largest, std::fabs(WelchT(samples, threshold)));
    }
    for (int c = 0; c < 2; c++) {
        std::sort(byClass[c].begin(), byClass[c].end());
        const double m = byClass[c].empty() ? 0 : byClass[c][byClass[c].size() / 2];
        (c == 0 ? v.median0 : v.median1) = m;
    }
    v.n0 = byClass[0].size();
    v.n1 = byClass[1].size();
    return v;
}

// One side of a row: prepare(class) sets the input of the next call
// untimed and returns the class the call belongs to (the one asked for, or,
// where the class can only be learnt afterwards, what classify says);
// call() is the timed operation.
struct Side {
    std::function<void(uint32_t)> prepare;
    std::function<void()> call;
    std::function<uint32_t(uint32_t)> classify;  // optional: class after the call
};

std::vector<Sample> Measure(const Side& side, size_t calls)
{
    std::vector<Sample> samples;
    samples.reserve(calls);
    std::bernoulli_distribution coin(0.5);
    const size_t warmup = std::min<size_t>(calls / 100 + 10, 2000);
    for (size_t i = 0; i < calls + warmup; i++) {
        const uint32_t cls = coin(Random()) ? 1 : 0;
        side.prepare(cls);
        const auto start = std::chrono::steady_clock::now();
        side.call();
        const auto stop = std::chrono::steady_clock::now();
        const uint32_t actual = side.classify ? side.classify(cls) : cls;
        if (i >= warmup)
            samples.push_back({actual, std::chrono::duration<double, std::nano>(stop - start).count()});
    }
    return samples;
}

// Without a call on OpenSSL's side (an operation OpenSSL does not have), the
// library's side alone.
void Row(const char* name, size_t calls, const Side& ours, const Side& theirs = {})
{
    const Verdict a = Judge(Measure(ours, calls));
    std::printf("%-58s library |t| %7.2f (raw %7.2f; %zu/%zu; medians %.1f/%.1f us)", name,
                a.largest, std::fabs(a.raw), a.n0, a.n1, a.median0 / 1000, a.median1 / 1000);
    if (theirs.call) {
        const Verdict b = Judge(Measure(theirs, calls));
        std::printf("   OpenSSL |t| %6.2f (raw %6.2f; %zu/%zu)", b.largest, std::fabs(b.raw), b.n0,
                    b.n1);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// ---- Elliptic curves ---------------------------------------------------------

struct Curve {
    ParamsCreateFn create;
    int nid;
    uint32_t orderOctets;
};

const Curve kP256 = {wrx57_ECCsecp256r1_2ParamsCreate, NID_X9_62_prime256v1, 32};
const Curve kK163 = {wrx57_ECCsect163k1_2ParamsCreate, NID_sect163k1, 21};
const Curve kK283 = {wrx57_ECCsect283k1_2ParamsCreate, NID_sect283k1, 36};

// One private key on both sides.
struct KeyPair {
    CryptoKey priv = nullptr, pub = nullptr;
    EC_KEY* peer = nullptr;
};

// Private bytes below the order: random with the top bits cleared as the
// curve's order needs (a random key of the order's length).
Bytes RandomPrivate(const Curve& curve)
{
    Bytes d = RandomBytes(curve.orderOctets);
    // The orders begin 0xFF..., 0x04... and 0x01FF...: clearing these bits
    // keeps the key below them.
    if (curve.orderOctets == 32)
        d[0] &= 0x7f;
    else if (curve.orderOctets == 21)
        d[0] &= 0x03;
    else
        d[0] = 0;
    d[curve.orderOctets - 1] |= 1;
    return d;
}

struct CurveBench {
    CryptoGlobalContext* ctx;
    const Curve& curve;
    CryptoParams params = nullptr;
    CustomRng rng = nullptr;
    EC_GROUP* group = nullptr;

    CurveBench(CryptoGlobalContext* c, const Curve& cv) : ctx(c), curve(cv)
    {
        static const uint8_t seed[] = "constant-time timing benchmark seed";
        BenchCheck(wrx57_ANSIRngCreate(sizeof seed, seed, nullptr, nullptr, 0, &rng, ctx) == WRX57_OK,
                   "generator");
        BenchCheck(curve.create(rng, nullptr, &params, ctx) == WRX57_OK, "parameters");
        group = EC_GROUP_new_by_curve_name(curve.nid);
    }
    ~CurveBench()
    {
        wrx57_ECCParamsDestroy(&params, ctx);
        wrx57_ANSIRngDestroy(&rng, ctx);
        EC_GROUP_free(group);
    }

    KeyPair Make(const Bytes& d)
    {
        KeyPair k;
        BenchCheck(wrx57_ECCKeySet(params, (uint32_t)d.size(), d.data(), 0, nullptr, &k.priv,
                                   &k.pub, ctx) == WRX57_OK,
                   "key set");
        k.peer = BenchPeerEcKey(curve.nid, d.data(), d.size());
        return k;
    }
    void Release(KeyPair& k)
    {
        wrx57_ECCKeyDestroy(params, &k.priv, &k.pub, ctx);
        EC_KEY_free(k.peer);
    }
};

// kSize keys of each class, the first from special(), the second random,
// taken in turn by Choose.
struct KeyPool {
    static const size_t kSize = 64;
    CurveBench& bench;
    std::vector<KeyPair> keys[2];
    const KeyPair* chosen = nullptr;
    size_t turn = 0;

    KeyPool(CurveBench& b, const std::function<Bytes()>& special) : bench(b)
    {
        for (size_t i = 0; i < kSize; i++) {
            keys[0].push_back(bench.Make(special()));
            keys[1].push_back(bench.Make(RandomPrivate(bench.curve)));
        }
    }
    ~KeyPool()
    {
        for (int c = 0; c < 2; c++)
            for (KeyPair& k : keys[c])
                bench.Release(k);
    }
    void Choose(uint32_t cls) { chosen = &keys[cls][turn++ % kSize]; }
};

// ECDH with the own static key of one class or the other against one peer.
void EcdhRow(CryptoGlobalContext* ctx, const char* name, const Curve& curve, size_t calls,
             const std::function<Bytes()>& special)
{
    CurveBench bench(ctx, curve);
    KeyPair peer = bench.Make(RandomPrivate(curve));
    KeyPool pool(bench, special);
    uint8_t ours[64], theirs[64];
    uint32_t len = sizeof ours;
    const EC_POINT* peerPoint = EC_KEY_get0_public_key(peer.peer);
    auto prepare = [&](uint32_t cls) { pool.Choose(cls); };
    {
        const KeyPair& key = pool.keys[1][0];
        len = sizeof ours;
        BenchCheck(wrx57_ECDHRawSharedGen(bench.params, key.priv, peer.pub, &len, ours, ctx) == 0 &&
                       ECDH_compute_key(theirs, len, peerPoint, key.peer, nullptr) == (int)len &&
                       std::memcmp(ours, theirs, len) == 0,
                   "agreement with OpenSSL");
    }
    Side a{prepare,
           [&] {
               len = sizeof ours;
               wrx57_ECDHRawSharedGen(bench.params, pool.chosen->priv, peer.pub, &len, ours, ctx);
           },
           {}};
    Side b{prepare, [&] { ECDH_compute_key(theirs, len, peerPoint, pool.chosen->peer, nullptr); },
           {}};
    Row(name, calls, a, b);
    bench.Release(peer);
}

// ECMQV with the own static key of one class or the other; the own
// ephemeral pair and the peer's two public keys fixed. OpenSSL has no MQV:
// the library alone, its result checked against the peer's side once.
void MqvRow(CryptoGlobalContext* ctx, const char* name, const Curve& curve, size_t calls,
            const std::function<Bytes()>& special)
{
    CurveBench bench(ctx, curve);
    KeyPair ephemeral = bench.Make(RandomPrivate(curve)), peerStatic = bench.Make(RandomPrivate(curve)),
            peerEphemeral = bench.Make(RandomPrivate(curve));
    KeyPool pool(bench, special);
    uint8_t ours[64], theirs[64];
    uint32_t len = sizeof ours, theirsLen = sizeof theirs;
    {
        const KeyPair& key = pool.keys[0][0];
        BenchCheck(wrx57_ECMQVRawSharedGen(bench.params, key.priv, ephemeral.priv, ephemeral.pub,
                                           peerStatic.pub, peerEphemeral.pub, &len, ours, ctx) == 0 &&
                       wrx57_ECMQVRawSharedGen(bench.params, peerStatic.priv, peerEphemeral.priv,
                                               peerEphemeral.pub, key.pub, ephemeral.pub,
                                               &theirsLen, theirs, ctx) == 0 &&
                       len == theirsLen && std::memcmp(ours, theirs, len) == 0,
                   "both sides agree");
    }
    Side a{[&](uint32_t cls) { pool.Choose(cls); },
           [&] {
               len = sizeof ours;
               wrx57_ECMQVRawSharedGen(bench.params, pool.chosen->priv, ephemeral.priv,
                                       ephemeral.pub, peerStatic.pub, peerEphemeral.pub, &len,
                                       ours, ctx);
           },
           {}};
    Row(name, calls, a);
    for (KeyPair* k : {&ephemeral, &peerStatic, &peerEphemeral})
        bench.Release(*k);
}

// ECQV on P-256 with the secret key's top 64 bits zero or random: the
// requester's dU = e kU + r from its kU (r and the certificate's hash
// fixed), and the authority's r = e k + dCA from its dCA (k fixed). OpenSSL
// has no ECQV: the library alone.
void EcqvRows(CryptoGlobalContext* ctx, size_t calls)
{
    CurveBench bench(ctx, kP256);
    KeyPool pool(bench, [] {
        Bytes d = RandomPrivate(kP256);
        std::fill(d.begin(), d.begin() + 8, 0);
        return d;
    });
    KeyPair k = bench.Make(RandomPrivate(kP256)), dCA = bench.Make(RandomPrivate(kP256));
    const Bytes hash = RandomBytes(32);
    CryptoKey r = nullptr, out = nullptr;
    BenchCheck(wrx57_ECQVPriKeyReconstGen(bench.params, dCA.priv, k.priv, 32, hash.data(), &r,
                                          ctx) == WRX57_OK &&
                   wrx57_ECQVPriKeyDerive(bench.params, pool.keys[0][0].priv, r, 32, hash.data(),
                                          &out, ctx) == WRX57_OK,
               "private-key reconstruction and derivation");
    auto prepare = [&](uint32_t cls) {
        wrx57_ECCKeyDestroy(bench.params, &out, nullptr, ctx);
        pool.Choose(cls);
    };
    Side derive{prepare,
                [&] {
                    wrx57_ECQVPriKeyDerive(bench.params, pool.chosen->priv, r, 32, hash.data(),
                                           &out, ctx);
                },
                {}};
    Row("P-256 ECQV derive dU: kU's top 64 bits zero / random", calls, derive);
    Side reconstruct{prepare,
                     [&] {
                         wrx57_ECQVPriKeyReconstGen(bench.params, pool.chosen->priv, k.priv, 32,
                                                    hash.data(), &out, ctx);
                     },
                     {}};
    Row("P-256 ECQV authority's r: dCA's top 64 bits zero / random", calls, reconstruct);
    wrx57_ECCKeyDestroy(bench.params, &out, nullptr, ctx);
    wrx57_ECCKeyDestroy(bench.params, &r, nullptr, ctx);
    bench.Release(k);
    bench.Release(dCA);
}

// The comb's columns in the order the P-256 multiplication of G visits
// them (6 teeth, 43 columns, 8 sub-tables of 6): column j holds bits j,
// j + 43, ..., j + 215.
std::vector<uint32_t> CombOrder()
{
    std::vector<uint32_t> order;
    const uint32_t a = 43, v = 8, b = 6;
    for (uint32_t i = b; i-- > 0;)
        for (uint32_t s = v; s-- > 0;)
            if (i + s * b < a)
                order.push_back(i + s * b);
    return order;
}

// Bit positions of comb column j in a 256-bit number.
bool ColumnZero(const BIGNUM* k, uint32_t j)
{
    for (uint32_t r = 0; r < 6; r++)
        if (r * 43 + j < 256 && BN_is_bit_set(k, (int)(r * 43 + j)))
            return false;
    return true;
}

void ClearColumn(Bytes& d, uint32_t j)
{
    for (uint32_t r = 0; r < 6; r++) {
        const uint32_t bit = r * 43 + j;
        if (bit < 256)
            d[31 - bit / 8] &= (uint8_t)~(1u << (bit % 8));
    }
}

// Public key from private bytes: the key's leading comb columns zero or a
// random key.
void KeySetUpRow(CryptoGlobalContext* ctx, size_t calls)
{
    CurveBench bench(ctx, kP256);
    const std::vector<uint32_t> order = CombOrder();
    const size_t kPool = 64;
    std::vector<Bytes> pool[2];
    for (size_t i = 0; i < kPool; i++) {
        Bytes d = RandomPrivate(kP256);
        for (size_t c = 0; c < 14; c++)
            ClearColumn(d, order[c]);
        d[31] |= 1;
        pool[0].push_back(d);
        pool[1].push_back(RandomPrivate(kP256));
    }
    std::vector<BIGNUM*> bns[2];
    for (int c = 0; c < 2; c++)
        for (const Bytes& d : pool[c])
            bns[c].push_back(BN_bin2bn(d.data(), 32, nullptr));
    const Bytes* chosen = nullptr;
    const BIGNUM* chosenBn = nullptr;
    size_t turn = 0;
    auto prepare = [&](uint32_t cls) {
        chosen = &pool[cls][turn % kPool];
        chosenBn = bns[cls][turn % kPool];
        turn++;
    };
    CryptoKey pub = nullptr;
    EC_POINT* point = EC_POINT_new(bench.group);
    BN_CTX* bnCtx = BN_CTX_new();
    Side a{prepare,
           [&] {
               wrx57_ECCKeySet(bench.params, 32, chosen->data(), 0, nullptr, nullptr, &pub, ctx);
               wrx57_ECCKeyDestroy(bench.params, nullptr, &pub, ctx);
           },
           {}};
    Side b{prepare, [&] { EC_POINT_mul(bench.group, point, chosenBn, nullptr, nullptr, bnCtx); }, {}};
    Row("P-256 key set-up: 14 leading comb columns zero / random", calls, a, b);
    EC_POINT_free(point);
    BN_CTX_free(bnCtx);
    for (int c = 0; c < 2; c++)
        for (BIGNUM* bn : bns[c])
            BN_free(bn);
}

// k = s^-1 (e + d r) mod n: the nonce behind a signature whose halves
// have `bytes` bytes each, of a digest of `digestBytes` (no longer than n).
BIGNUM* RecoverNonce(const uint8_t* r, const uint8_t* s, const uint8_t* digest, const BIGNUM* d,
                     const BIGNUM* n, BN_CTX* bnCtx, int bytes = 32, int digestBytes = 32)
{
    BIGNUM *rb = BN_bin2bn(r, bytes, nullptr), *sb = BN_bin2bn(s, bytes, nullptr),
           *e = BN_bin2bn(digest, digestBytes, nullptr), *k = BN_new();
    BN_mod_mul(k, d, rb, n, bnCtx);
    BN_mod_add(k, k, e, n, bnCtx);
    BN_mod_inverse(sb, sb, n, bnCtx);
    BN_mod_mul(k, k, sb, n, bnCtx);
    BN_free(rb);
    BN_free(sb);
    BN_free(e);
    return k;
}

// The nonce's first comb column zero or not. This library's nonce is
// driven through the generator's seed: seeds of each class are found by
// signing once and recovering the nonce, and each timed call signs under a
// fresh generator with a seed of the class drawn. OpenSSL's nonce comes
// from its own generator: its class is recovered from each signature.
void SignRow(CryptoGlobalContext* ctx, size_t calls)
{
    CurveBench bench(ctx, kP256);
    const Bytes dBytes = RandomPrivate(kP256);
    KeyPair key = bench.Make(dBytes);
    BIGNUM* d = BN_bin2bn(dBytes.data(), 32, nullptr);
    const BIGNUM* n = EC_GROUP_get0_order(bench.group);
    BN_CTX* bnCtx = BN_CTX_new();
    const Bytes digest = RandomBytes(32);
    const uint32_t first = CombOrder()[0];
    uint8_t r[32], s[32];
    uint32_t rLen = 32, sLen = 32;

    auto signWithSeed = [&](const Bytes& seed, CustomRng* rng, CryptoParams* params) {
        wrx57_ANSIRngCreate((uint32_t)seed.size(), seed.data(), nullptr, nullptr, 0, rng, ctx);
        wrx57_ECCsecp256r1_2ParamsCreate(*rng, nullptr, params, ctx);
    };
    const size_t kPool = 64;
    std::vector<Bytes> pool[2];
    while (pool[0].size() < kPool || pool[1].size() < kPool) {
        const Bytes seed = RandomBytes(20);
        CustomRng rng = nullptr;
        CryptoParams params = nullptr;
        signWithSeed(seed, &rng, &params);
        rLen = sLen = 32;
        BenchCheck(wrx57_ECDSANoHashSign(params, key.priv, 32, digest.data(), &sLen, s, &rLen, r,
                                         ctx) == WRX57_OK,
                   "signature");
        BIGNUM* k = RecoverNonce(r, s, digest.data(), d, n, bnCtx);
        const uint32_t cls = ColumnZero(k, first) ? 0 : 1;
        if (pool[cls].size() < kPool)
            pool[cls].push_back(seed);
        BN_free(k);
        wrx57_ECCParamsDestroy(&params, ctx);
        wrx57_ANSIRngDestroy(&rng, ctx);
    }
    CustomRng rng = nullptr;
    CryptoParams params = nullptr;
    size_t turn = 0;
    Side a{[&](uint32_t cls) {
               if (params != nullptr) {
                   wrx57_ECCParamsDestroy(&params, ctx);
                   wrx57_ANSIRngDestroy(&rng, ctx);
               }
               signWithSeed(pool[cls][turn++ % kPool], &rng, &params);
               rLen = sLen = 32;
           },
           [&] { wrx57_ECDSANoHashSign(params, key.priv, 32, digest.data(), &sLen, s, &rLen, r, ctx); },
           {}};
    ECDSA_SIG* sig = nullptr;
    Side b{[&](uint32_t) {
               ECDSA_SIG_free(sig);
               sig = nullptr;
           },
           [&] { sig = ECDSA_do_sign(digest.data(), 32, key.peer); },
           [&](uint32_t) {
               uint8_t pr[32], ps[32];
               BN_bn2binpad(ECDSA_SIG_get0_r(sig), pr, 32);
               BN_bn2binpad(ECDSA_SIG_get0_s(sig), ps, 32);
               BIGNUM* k = RecoverNonce(pr, ps, digest.data(), d, n, bnCtx);
               const uint32_t cls = ColumnZero(k, first) ? 0 : 1;
               BN_free(k);
               return cls;
           }};
    Row("P-256 ECDSA sign: nonce's first comb column zero / not", calls, a, b);
    ECDSA_SIG_free(sig);
    if (params != nullptr) {
        wrx57_ECCParamsDestroy(&params, ctx);
        wrx57_ANSIRngDestroy(&rng, ctx);
    }
    BN_free(d);
    BN_CTX_free(bnCtx);
    bench.Release(key);
}

// ---- RSA -------------------------------------------------------------------------------

const uint32_t kRsaBytes = 256;

void RsaRows(CryptoGlobalContext* ctx, size_t calls)
{
    const uint8_t seed[20] = {0x52, 0x53, 0x41, 0x20, 0x74, 0x69, 0x6d, 0x65, 1, 2,
                              3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
    CustomRng rng = nullptr;
    BenchCheck(wrx57_ANSIRngCreate(sizeof seed, seed, nullptr, nullptr, 0, &rng, ctx) == WRX57_OK,
               "generator");
    CryptoParams blinded = nullptr, plain = nullptr;
    BenchCheck(wrx57_RSAParamsCreate(2048, rng, 0, &blinded, ctx) == WRX57_OK &&
                   wrx57_RSAParamsCreate(2048, nullptr, 0, &plain, ctx) == WRX57_OK,
               "parameters");
    CryptoKey priv = nullptr, pub = nullptr, plainPriv = nullptr;
    BenchCheck(wrx57_RSAKeyGen(blinded, 0, nullptr, &priv, &pub, ctx) == WRX57_OK, "key generation");
    const RsaComponents components = BenchRsaComponents(ctx, blinded, priv, kRsaBytes);
    const Bytes* c = components.value;
    uint32_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = (uint32_t)c[i].size();
    // The same CRT key under parameters without a generator: not blinded.
    BenchCheck(wrx57_RSAKeySet(plain, len[0], c[0].data(), len[1], c[1].data(), len[2], c[2].data(),
                               len[3], c[3].data(), len[4], c[4].data(), len[5], c[5].data(),
                               len[6], c[6].data(), len[7], c[7].data(), &plainPriv, nullptr,
                               ctx) == WRX57_OK,
               "CRT key set");
    // The key once more from d, p and q alone, completing its CRT values
    // itself.
    CryptoKey noCrtPriv = nullptr;
    BenchCheck(wrx57_RSAKeySet(blinded, len[0], c[0].data(), len[1], c[1].data(), len[2],
                               c[2].data(), len[3], c[3].data(), len[4], c[4].data(), 0, nullptr,
                               0, nullptr, 0, nullptr, &noCrtPriv, nullptr, ctx) == WRX57_OK,
               "key set from d, p and q");
    RSA* peer = RSA_new();
    BIGNUM* bn[8];
    for (int i = 0; i < 8; i++)
        bn[i] = BN_bin2bn(c[i].data(), (int)len[i], nullptr);
    RSA_set0_key(peer, bn[1], bn[0], bn[2]);
    RSA_set0_factors(peer, bn[3], bn[4]);
    RSA_set0_crt_params(peer, bn[5], bn[6], bn[7]);

    Bytes fixed = RandomBytes(kRsaBytes);
    fixed[0] &= 0x3f;
    const size_t kPool = 64;
    std::vector<Bytes> inputs;
    for (size_t i = 0; i < kPool; i++) {
        Bytes in = RandomBytes(kRsaBytes);
        in[0] &= 0x3f;
        inputs.push_back(in);
    }
    Bytes out(kRsaBytes), peerOut(kRsaBytes);
    const Bytes* chosen = nullptr;
    size_t turn = 0;
    auto prepare = [&](uint32_t cls) { chosen = cls == 0 ? &fixed : &inputs[turn++ % kPool]; };
    struct RsaRow {
        const char* name;
        CryptoParams params;
        CryptoKey key;
        bool blind;
    };
    const RsaRow rows[] = {
        {"RSA-2048 private (CRT), blinded: fixed input / random", blinded, priv, true},
        {"RSA-2048 private (CRT), plain: fixed input / random", plain, plainPriv, false},
        {"RSA-2048 private (key from d, p, q), blinded: fixed / random", blinded, noCrtPriv, true},
    };
    for (const RsaRow& row : rows) {
        CryptoParams params = row.params;
        CryptoKey key = row.key;
        if (row.blind)
            RSA_blinding_on(peer, nullptr);
        else
            RSA_blinding_off(peer);
        BenchCheck(wrx57_RSAPrivateEncrypt(params, key, fixed.data(), out.data(), ctx) == WRX57_OK &&
                       RSA_private_decrypt(kRsaBytes, fixed.data(), peerOut.data(), peer,
                                           RSA_NO_PADDING) == (int)kRsaBytes &&
                       out == peerOut,
                   "agreement with OpenSSL");
        Side a{prepare, [&] { wrx57_RSAPrivateEncrypt(params, key, chosen->data(), out.data(), ctx); },
               {}};
        Side b{prepare,
               [&] {
                   RSA_private_decrypt(kRsaBytes, chosen->data(), peerOut.data(), peer,
                                       RSA_NO_PADDING);
               },
               {}};
        Row(row.name, calls, a, b);
    }
    RSA_free(peer);
    wrx57_RSAKeyDestroy(blinded, &priv, &pub, ctx);
    wrx57_RSAKeyDestroy(plain, &plainPriv, nullptr, ctx);
    wrx57_RSAKeyDestroy(blinded, &noCrtPriv, nullptr, ctx);
    wrx57_RSAParamsDestroy(&blinded, ctx);
    wrx57_RSAParamsDestroy(&plain, ctx);
    wrx57_ANSIRngDestroy(&rng, ctx);
}

// ---- Discrete logarithms ---------------------------------------------------------

// The 2048-bit group with a 256-bit q that OpenSSL carries (RFC 5114), on
// both sides: the library's parameters keep the two-dimensional comb of g.
struct DlBench {
    CryptoGlobalContext* ctx;
    CryptoParams params = nullptr;
    CustomRng rng = nullptr;
    DH* group = DH_get_2048_256();
    Bytes p, q, g;

    explicit DlBench(CryptoGlobalContext* c) : ctx(c)
    {
        static const uint8_t seed[] = "discrete-log timing benchmark seed";
        const BIGNUM *bp = nullptr, *bq = nullptr, *bg = nullptr;
        DH_get0_pqg(group, &bp, &bq, &bg);
        p = Fixed(bp, 256);
        q = Fixed(bq, 32);
        g = Fixed(bg, 256);
        BenchCheck(wrx57_ANSIRngCreate(sizeof seed, seed, nullptr, nullptr, 0, &rng, ctx) == WRX57_OK &&
                       wrx57_IDLC_2ParamsCreateNoGen(2048, 256, 256, p.data(), 256, g.data(), 32,
                                                     q.data(), rng, nullptr, &params, ctx) == WRX57_OK,
                   "discrete-log parameters");
    }
    ~DlBench()
    {
        wrx57_IDLCParamsDestroy(&params, ctx);
        wrx57_ANSIRngDestroy(&rng, ctx);
        DH_free(group);
    }

    static Bytes Fixed(const BIGNUM* bn, size_t n)
    {
        Bytes b(n);
        BN_bn2binpad(bn, b.data(), (int)n);
        return b;
    }

    // A random private value below q (q begins 0x8c...).
    static Bytes RandomPrivate()
    {
        Bytes x = RandomBytes(32);
        x[0] &= 0x7f;
        x[31] |= 1;
        return x;
    }

    // The library's key pair and OpenSSL's DH and DSA keys for x.
    struct Key {
        CryptoKey priv = nullptr, pub = nullptr;
        DH* dh = nullptr;
        DSA* dsa = nullptr;
        BIGNUM* x = nullptr;
    };
    Key Make(const Bytes& x)
    {
        Key k;
        BenchCheck(wrx57_IDLCKeySet(params, (uint32_t)x.size(), x.data(), 0, nullptr, &k.priv,
                                    &k.pub, ctx) == WRX57_OK,
                   "discrete-log key set");
        Bytes y(256);
        uint32_t yLen = 256;
        BenchCheck(wrx57_IDLCKeyGet(params, nullptr, k.pub, nullptr, nullptr, &yLen, y.data(),
                                    ctx) == WRX57_OK,
                   "public value");
        const BIGNUM *bp = nullptr, *bq = nullptr, *bg = nullptr;
        DH_get0_pqg(group, &bp, &bq, &bg);
        k.x = BN_bin2bn(x.data(), (int)x.size(), nullptr);
        k.dh = DH_new();
        DH_set0_pqg(k.dh, BN_dup(bp), BN_dup(bq), BN_dup(bg));
        DH_set0_key(k.dh, BN_bin2bn(y.data(), 256, nullptr), BN_dup(k.x));
        k.dsa = DSA_new();
        DSA_set0_pqg(k.dsa, BN_dup(bp), BN_dup(bq), BN_dup(bg));
        DSA_set0_key(k.dsa, BN_bin2bn(y.data(), 256, nullptr), BN_dup(k.x));
        return k;
    }
    void Release(Key& k)
    {
        wrx57_IDLCKeyDestroy(params, &k.priv, &k.pub, ctx);
        DH_free(k.dh);
        DSA_free(k.dsa);
        BN_free(k.x);
    }
};

// DH with the own key of one class or the other against one peer value.
void DhRow(CryptoGlobalContext* ctx, size_t calls)
{
    DlBench bench(ctx);
    DlBench::Key peer = bench.Make(DlBench::RandomPrivate());
    const size_t kPool = 64;
    std::vector<DlBench::Key> pool[2];
    for (size_t i = 0; i < kPool; i++) {
        Bytes shortKey = DlBench::RandomPrivate();
        std::fill(shortKey.begin(), shortKey.begin() + 8, 0);
        pool[0].push_back(bench.Make(shortKey));
        pool[1].push_back(bench.Make(DlBench::RandomPrivate()));
    }
    const BIGNUM* peerY = nullptr;
    DH_get0_key(peer.dh, &peerY, nullptr);
    uint8_t ours[256], theirs[256];
    uint32_t len = sizeof ours;
    BenchCheck(wrx57_IDLCDHRawSharedGen(bench.params, pool[0][0].priv, peer.pub, &len, ours, ctx) == 0 &&
                   DH_compute_key_padded(theirs, peerY, pool[0][0].dh) == 256 &&
                   std::memcmp(ours, theirs, 256) == 0,
               "agreement with OpenSSL");
    const DlBench::Key* chosen = nullptr;
    size_t turn = 0;
    auto prepare = [&](uint32_t cls) { chosen = &pool[cls][turn++ % kPool]; };
    Side a{prepare,
           [&] {
               len = sizeof ours;
               wrx57_IDLCDHRawSharedGen(bench.params, chosen->priv, peer.pub, &len, ours, ctx);
           },
           {}};
    Side b{prepare, [&] { DH_compute_key_padded(theirs, peerY, chosen->dh); }, {}};
    Row("DH-2048/256: key's top quarter zero / random", calls, a, b);
    for (int c = 0; c < 2; c++)
        for (DlBench::Key& k : pool[c])
            bench.Release(k);
    bench.Release(peer);
}

// The nonce's top four bits zero or not, learnt from each signature
// (k = s^-1 (H + x r) mod q) on both sides: each side's own generator
// draws the nonces, about one call in nine of the first class.
void DsaSignRow(CryptoGlobalContext* ctx, size_t calls)
{
    DlBench bench(ctx);
    DlBench::Key key = bench.Make(DlBench::RandomPrivate());
    const Bytes digest = RandomBytes(20);
    BIGNUM* q = BN_bin2bn(bench.q.data(), 32, nullptr);
    BN_CTX* bnCtx = BN_CTX_new();
    auto nonceClass = [&](const uint8_t* r, const uint8_t* s) {
        BIGNUM* k = RecoverNonce(r, s, digest.data(), key.x, q, bnCtx, 32, 20);
        const uint32_t cls = BN_num_bits(k) <= 252 ? 0 : 1;
        BN_free(k);
        return cls;
    };
    uint8_t r[32], s[32];
    uint32_t rLen = 32, sLen = 32, valid = 0;
    BenchCheck(wrx57_IDLCDSANoHashSign(bench.params, key.priv, 20, digest.data(), &sLen, s, &rLen,
                                       r, ctx) == WRX57_OK &&
                   wrx57_IDLCDSANoHashVerify(bench.params, key.pub, 20, digest.data(), sLen, s,
                                             rLen, r, &valid, ctx) == WRX57_OK &&
                   valid == 1,
               "signature");
    {
        DSA_SIG* sig = DSA_SIG_new();
        DSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
        BenchCheck(DSA_do_verify(digest.data(), 20, sig, key.dsa) == 1, "OpenSSL verifies");
        DSA_SIG_free(sig);
    }
    Side a{[&](uint32_t) { rLen = sLen = 32; },
           [&] {
               wrx57_IDLCDSANoHashSign(bench.params, key.priv, 20, digest.data(), &sLen, s, &rLen,
                                       r, ctx);
           },
           [&](uint32_t) { return nonceClass(r, s); }};
    DSA_SIG* sig = nullptr;
    Side b{[&](uint32_t) {
               DSA_SIG_free(sig);
               sig = nullptr;
           },
           [&] { sig = DSA_do_sign(digest.data(), 20, key.dsa); },
           [&](uint32_t) {
               uint8_t pr[32], ps[32];
               const BIGNUM *br = nullptr, *bs = nullptr;
               DSA_SIG_get0(sig, &br, &bs);
               BN_bn2binpad(br, pr, 32);
               BN_bn2binpad(bs, ps, 32);
               return nonceClass(pr, ps);
           }};
    Row("DSA-2048/256 sign: nonce's top 4 bits zero / not", calls, a, b);
    DSA_SIG_free(sig);
    BN_free(q);
    BN_CTX_free(bnCtx);
    bench.Release(key);
}

}  // namespace

int main(int argc, char** argv)
{
    BenchUseBaselineOpenSsl(argv);
    CryptoGlobalContext* ctx = BenchContext();
    const size_t calls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const std::string filter = argc > 2 ? argv[2] : "";
    auto wanted = [&](const char* row) { return filter.empty() || std::string(row).find(filter) != std::string::npos; };
    std::printf("%zu calls a row, classes drawn at random per call; |t| > 4.5 tells them apart\n",
                calls);
    const Bytes fixedP256 = RandomPrivate(kP256), fixedK163 = RandomPrivate(kK163),
                fixedK283 = RandomPrivate(kK283);
    if (wanted("P-256 ECDH top"))
        EcdhRow(ctx, "P-256 ECDH: key's top 64 bits zero / random", kP256, calls, [] {
            Bytes d = RandomPrivate(kP256);
            std::fill(d.begin(), d.begin() + 8, 0);
            return d;
        });
    if (wanted("P-256 ECDH fixed"))
        EcdhRow(ctx, "P-256 ECDH: fixed key / random", kP256, calls, [&] { return fixedP256; });
    if (wanted("P-256 ECDSA"))
        SignRow(ctx, calls);
    if (wanted("P-256 key"))
        KeySetUpRow(ctx, calls);
    if (wanted("K-163"))
        EcdhRow(ctx, "K-163 ECDH: fixed key / random", kK163, calls, [&] { return fixedK163; });
    if (wanted("K-283"))
        EcdhRow(ctx, "K-283 ECDH: fixed key / random", kK283, calls, [&] { return fixedK283; });
    if (wanted("K-163 ECMQV"))
        MqvRow(ctx, "K-163 ECMQV: static key fixed / random", kK163, calls, [&] { return fixedK163; });
    if (wanted("K-283 ECMQV"))
        MqvRow(ctx, "K-283 ECMQV: static key fixed / random", kK283, calls, [&] { return fixedK283; });
    if (wanted("P-256 ECQV"))
        EcqvRows(ctx, calls);
    if (wanted("RSA"))
        RsaRows(ctx, calls);
    if (wanted("DH-2048"))
        DhRow(ctx, calls);
    if (wanted("DSA-2048"))
        DsaSignRow(ctx, calls);
    return 0;
}
