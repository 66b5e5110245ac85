// Curve multiplications beside OpenSSL's EC_POINT_mul with its CPU
// extensions off (OPENSSL_ia32cap=0), in the same run, for random scalars:
// k G (our comb with the static table, key generation) and k P (our general
// multiplication, the ECDH shared point). P-256 runs twice on OpenSSL's
// side: on its named group (its own P-256 code) and on the same curve given
// by explicit parameters (its generic prime-curve code); sect163k1 and
// sect283k1 on the named groups (OpenSSL's binary-curve code is generic).
// The convention of BenchRatio.h: the last products agree before timing.
#include "eca/eca.h"

#include "CryptoBench.h"

#include <wrx57/wrx57.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

const int kOpsPerPass = 50, kPasses = 20;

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
    BenchCheck(EC_GROUP_get_curve(named, p, a, b, bnCtx) == 1, "curve parameters");
    EC_GROUP* group = EC_GROUP_new_curve_GFp(p, a, b, bnCtx);
    BenchCheck(group != nullptr, "explicit group");
    // Points belong to their group's method: G moves by its coordinates.
    BIGNUM *x = BN_new(), *y = BN_new();
    BenchCheck(EC_POINT_get_affine_coordinates(named, EC_GROUP_get0_generator(named), x, y, bnCtx) == 1,
          "generator coordinates");
    EC_POINT* g = EC_POINT_new(group);
    BenchCheck(EC_POINT_set_affine_coordinates(group, g, x, y, bnCtx) == 1, "generator point");
    BenchCheck(EC_GROUP_set_generator(group, g, EC_GROUP_get0_order(named),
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
    BenchCheck(create(nullptr, &curve, ctx) == WRX57_OK, "curve");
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
    BenchCheck(husw_EcaPointCreate(curve, &P, ctx) == WRX57_OK, "point");
    BenchCheck(husw_EcaPointCreate(curve, &R, ctx) == WRX57_OK, "point");
    BenchCheck(husw_EcaMultiply(curve, scalars[0].data(), curve->G, P, ctx) == WRX57_OK, "k G");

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
        BenchCheck(EC_POINT_set_affine_coordinates(group, peerP, x, y, bnCtx) == 1, "OpenSSL point");
        // The products agree before anything is timed.
        auto agree = [&](const char* what) {
            BIGNUM* rx = BN_new();
            BIGNUM* ours = ToBn(R->x, W);
            BenchCheck(EC_POINT_get_affine_coordinates(group, r, rx, nullptr, bnCtx) == 1
                           && BN_cmp(ours, rx) == 0,
                       what);
            BN_free(ours);
            BN_free(rx);
        };
        husw_EcaMultiply(curve, scalars[1].data(), curve->G, R, ctx);
        EC_POINT_mul(group, r, bns[1], nullptr, nullptr, bnCtx);
        agree("k G agreement with OpenSSL");
        husw_EcaMultiply(curve, scalars[1].data(), P, R, ctx);
        EC_POINT_mul(group, r, nullptr, peerP, bns[1], bnCtx);
        agree("k P agreement with OpenSSL");
        BenchCompare(kG, kPasses, kOpsPerPass,
               [&] {
                   for (auto& k : scalars)
                       husw_EcaMultiply(curve, k.data(), curve->G, R, ctx);
               },
               [&] {
                   for (BIGNUM* k : bns)
                       EC_POINT_mul(group, r, k, nullptr, nullptr, bnCtx);
               });
        BenchCompare(kP, kPasses, kOpsPerPass,
               [&] {
                   for (auto& k : scalars)
                       husw_EcaMultiply(curve, k.data(), P, R, ctx);
               },
               [&] {
                   for (BIGNUM* k : bns)
                       EC_POINT_mul(group, r, nullptr, peerP, k, bnCtx);
               });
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
    BenchUseBaselineOpenSsl(argv);
    CryptoGlobalContext* ctx = BenchContext();
    std::printf("per multiplication\n");
    Curve(ctx, "P-256", wx_ECAsecp256r1_2ParamsCreate, NID_X9_62_prime256v1);
    Curve(ctx, "sect163k1", wx_ECAsect163k1_2ParamsCreate, NID_sect163k1);
    Curve(ctx, "sect283k1", wx_ECAsect283k1_2ParamsCreate, NID_sect283k1);
    return 0;
}
