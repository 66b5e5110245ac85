// Modular exponentiation beside OpenSSL's constant-time Montgomery
// exponentiation running its portable code (OPENSSL_ia32cap=0), in the same
// run: a 2048-bit modulus and a 2048-bit secret exponent, as in an RSA
// private operation without CRT or a large Diffie-Hellman exponent (the
// convention of BenchRatio.h).
#include "zmod/zmod.h"

#include "CryptoBench.h"

#include <wrx57/wrx57.h>

#include <openssl/bn.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// Bytes are taken from each word by shifts, lowest first, so the result doesn't depend on the
// host's byte order: 0x01020304 gives 04 03 02 01. The caller frees the BIGNUM.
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
    // Seeding with the size gives the same operands in every run.
    std::mt19937 rng(bits);
    std::vector<uint32_t> m(k), base(k), exp(k), result(k);
    for (uint32_t i = 0; i < k; ++i) {
        m[i] = rng();
        base[i] = rng();
        exp[i] = rng();
    }
    // Montgomery reduction needs an odd modulus; the top bit gives it its full length.
    m[0] |= 1;
    m[k - 1] |= 0x80000000u;
    // With its top bit clear the base is below 2^(bits-1), hence below the modulus, and needs no
    // reduction first.
    base[k - 1] &= 0x7FFFFFFFu;
    exp[k - 1] |= 0x80000000u;

    ZmodParams* p = nullptr;
    BenchCheck(zmod_paramsCreateOdd(bits, m.data(), &p, ctx) == WRX57_OK, "modulus record");
    BIGNUM *bm = ToBn(m), *bb = ToBn(base), *be = ToBn(exp), *br = BN_new();
    BN_CTX* bnCtx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BenchCheck(BN_MONT_CTX_set(mont, bm, bnCtx) == 1, "OpenSSL Montgomery context");

    char name[64];
    std::snprintf(name, sizeof name, "mod exp %u-bit modulus, %u-bit exponent", bits, bits);
    // One untimed call of each side fills result and br for the comparison; the timed calls then
    // repeat the same work on the same operands.
    zmod_expoMont(p, k, base.data(), k, exp.data(), result.data(), nullptr, ctx);
    BN_mod_exp_mont_consttime(br, bb, be, bm, bnCtx, mont);
    BIGNUM* ours = ToBn(result);
    BenchCheck(BN_cmp(ours, br) == 0, "agreement with OpenSSL");
    BenchCompare(name, 30, 1,
            [&] {
                zmod_expoMont(p, k, base.data(), k, exp.data(), result.data(), nullptr, ctx);
            },
            [&] { BN_mod_exp_mont_consttime(br, bb, be, bm, bnCtx, mont); });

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

int main(int, char** argv)
{
    // Comes first because it may replace the process, and work done before it would be done twice.
    BenchUseBaselineOpenSsl(argv);
    CryptoGlobalContext* ctx = BenchContext();
    ModExp(ctx, 1024);
    ModExp(ctx, 2048);
    return 0;
}
