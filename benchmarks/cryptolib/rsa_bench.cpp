// RSA-2048 beside OpenSSL running its portable code (OPENSSL_ia32cap=0), in
// the same run: the raw private operation (CRT, with and without a
// generator for blinding; OpenSSL blinds by default), the raw public
// operation (e = 65537), a key set from e, n, d, p and q (its CRT values
// computed) and key generation, also at 1024 bits (the convention of BenchRatio.h; key
// generation gives the mean of its passes).
#include "CryptoBench.h"
#include "PeerKeys.h"

#include <wrx57/wrx57.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// 2048 / 8 = 256 bytes, the size of the modulus and of each raw input and output.
const uint32_t kBits = 2048, kBytes = kBits / 8;

// Mean pass of each, by turns: key generation's time depends on where the
// primes fall, so its best pass says little.
void Mean(const char* name, int passes, const std::function<void()>& ours,
          const std::function<void()>& theirs)
{
    BenchBest sum = {0, 0};
    for (int i = 0; i < passes; ++i) {
        // One pass per call, so that every pass enters the sum; the printing then gets the number
        // of passes to divide by.
        const BenchBest one = BenchByTurns(1, ours, theirs);
        sum.ours += one.ours;
        sum.theirs += one.theirs;
    }
    BenchPrintRatio(name, sum, passes);
}

// OpenSSL's key with the first `count` of the components (e, n, d, p, q,
// then the CRT values).
EVP_PKEY* PeerKeyFrom(const RsaComponents& c, int count)
{
    // The order must match BenchRsaComponents, since index i pairs a name with a value. A count of
    // 5 stops after the two primes, 8 adds the three CRT values.
    static const char* const kNames[8] = {
        OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to the numbers pushed, so they must live until
    // OSSL_PARAM_BLD_to_param has copied them; they are freed at the end.
    std::vector<BIGNUM*> bns;
    for (int i = 0; i < count; ++i) {
        bns.push_back(BN_bin2bn(c.value[i].data(), (int)c.value[i].size(), nullptr));
        OSSL_PARAM_BLD_push_BN(bld, kNames[i], bns.back());
    }
    OSSL_PARAM* ps = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    BenchCheck(EVP_PKEY_fromdata_init(pctx) == 1 &&
              EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, ps) == 1,
          "OpenSSL key");
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(ps);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : bns)
        BN_free(b);
    return key;
}

// OpenSSL's key with our key's components.
EVP_PKEY* PeerKey(CryptoGlobalContext* ctx, CryptoParams params, CryptoKey priv)
{
    return PeerKeyFrom(BenchRsaComponents(ctx, params, priv, kBytes), 8);
}

}  // namespace

int main(int, char** argv)
{
    BenchUseBaselineOpenSsl(argv);
    CryptoGlobalContext* ctx = BenchContext();

    const uint8_t seed[20] = {0x52, 0x53, 0x41, 0x20, 0x62, 0x65, 0x6e, 0x63, 0x68, 1,
                              2,    3,    4,    5,    6,    7,    8,    9,    10,   11};
    CustomRng rng = nullptr;
    BenchCheck(wrx57_FIPS140ANSIRngCreate(sizeof seed, seed, 0, 0, 0, &rng, ctx) == WRX57_OK,
          "generator");
    // Two parameter sets of the same size that differ only in the generator. The one in blinded is
    // also used by every key generation below.
    CryptoParams blinded = nullptr, plain = nullptr;
    BenchCheck(wrx57_RSAParamsCreate(kBits, rng, 0, &blinded, ctx) == WRX57_OK &&
              wrx57_RSAParamsCreate(kBits, nullptr, 0, &plain, ctx) == WRX57_OK,
          "parameters");

    CryptoKey priv = nullptr, pub = nullptr, plainPriv = nullptr;
    BenchCheck(wrx57_RSAKeyGen(blinded, 0, nullptr, &priv, &pub, ctx) == WRX57_OK, "key generation");
    EVP_PKEY* peer = PeerKey(ctx, blinded, priv);
    // The same key under the parameters without a generator.
    {
        std::vector<uint8_t> n(kBytes), d(kBytes);
        uint32_t nLen = kBytes, dLen = kBytes;
        // Each component is a length and buffer pair, and null pairs are not read out. Only n and
        // d cross over; RSAKeySet gets length 0 and null for the rest, so plainPriv is the same
        // key without its primes being supplied.
        BenchCheck(wrx57_RSAKeyGetV2(blinded, priv, nullptr, nullptr, nullptr, &nLen, n.data(), &dLen,
                                d.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, ctx) == WRX57_OK &&
                  wrx57_RSAKeySet(plain, 0, nullptr, nLen, n.data(), dLen, d.data(), 0, nullptr,
                                  0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &plainPriv,
                                  nullptr, ctx) == WRX57_OK,
              "key set from n and d");
    }

    std::vector<uint8_t> in(kBytes), out(kBytes), peerOut(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i)
        in[i] = (uint8_t)(i * 37 + 11);
    // A raw RSA input must be below the modulus. Clearing the top two bits keeps it under 2^2046,
    // while a 2048-bit modulus is at least 2^2047. The pattern already puts 11 in this byte, which
    // the mask leaves alone; it holds the bound should the pattern change.
    in[0] &= 0x3f;
    EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr);
    // Without padding, decryption is the bare private operation and its result always fills 256
    // bytes, so it can be compared with out byte for byte.
    BenchCheck(EVP_PKEY_decrypt_init(dec) == 1 && EVP_PKEY_CTX_set_rsa_padding(dec, RSA_NO_PADDING) == 1,
          "OpenSSL decryption context");
    auto theirs = [&] {
        // EVP_PKEY_decrypt takes the capacity here and overwrites it with the length, hence a new
        // variable for each call.
        size_t outLen = kBytes;
        EVP_PKEY_decrypt(dec, peerOut.data(), &outLen, in.data(), kBytes);
    };
    // The comma runs OpenSSL's operation first and then compares, and && lets that happen only
    // after ours has succeeded. Blinding cannot change the result: the random factor is divided
    // out again, (m r^e)^d / r = m^d mod n.
    BenchCheck(wrx57_RSAPrivateEncrypt(blinded, priv, in.data(), out.data(), ctx) == WRX57_OK
                   && (theirs(), out == peerOut),
               "blinded private operation agreement with OpenSSL");
    BenchCompare("RSA-2048 private operation, blinded", 20, 1,
                 [&] { wrx57_RSAPrivateEncrypt(blinded, priv, in.data(), out.data(), ctx); }, theirs);
    BenchCheck(wrx57_RSAPrivateEncrypt(plain, plainPriv, in.data(), out.data(), ctx) == WRX57_OK
                   && (theirs(), out == peerOut),
               "private operation agreement with OpenSSL");
    // OpenSSL's side is the same closure as in the blinded comparison, so the two ratios can be
    // set against each other.
    BenchCompare("RSA-2048 private operation, no generator", 20, 1,
                 [&] { wrx57_RSAPrivateEncrypt(plain, plainPriv, in.data(), out.data(), ctx); }, theirs);

    // The public operation, 100 to a pass.
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr);
    // The counterpart of the decryption context: unpadded encryption is in^e mod n, using only the
    // public half of the same key.
    BenchCheck(EVP_PKEY_encrypt_init(enc) == 1 && EVP_PKEY_CTX_set_rsa_padding(enc, RSA_NO_PADDING) == 1,
               "OpenSSL encryption context");
    auto theirsPublic = [&] {
        size_t outLen = kBytes;
        EVP_PKEY_encrypt(enc, peerOut.data(), &outLen, in.data(), kBytes);
    };
    BenchCheck(wrx57_RSAPublicDecrypt(blinded, pub, in.data(), out.data(), ctx) == WRX57_OK
                   && (theirsPublic(), out == peerOut),
               "public operation agreement with OpenSSL");
    // With e = 65537 = 2^16 + 1, one operation takes about 16 squarings and one multiplication,
    // far less than a private one, so many make up a pass.
    const int kPublicOps = 100;
    BenchCompare("RSA-2048 public operation, e = 65537", 20, kPublicOps,
                 [&] {
                     for (int i = 0; i < kPublicOps; ++i)
                         wrx57_RSAPublicDecrypt(blinded, pub, in.data(), out.data(), ctx);
                 },
                 [&] {
                     for (int i = 0; i < kPublicOps; ++i)
                         theirsPublic();
                 });
    EVP_PKEY_CTX_free(enc);

    // A key set from e, n, d, p and q completes its CRT values.
    {
        // Read out once, outside the timing. The closures use c, v and size by reference, so c has
        // to outlive the comparison.
        const RsaComponents c = BenchRsaComponents(ctx, blinded, priv, kBytes);
        const std::vector<uint8_t>* v = c.value;
        auto size = [&](int i) { return (uint32_t)v[i].size(); };
        BenchCompare("RSA-2048 key set from e, n, d, p, q", 20, 1,
                     [&] {
                         CryptoKey k = nullptr;
                         // The pairs run e, n, d, p, q as indices 0 to 4; the three empty ones are
                         // the CRT values, left for the library to compute. The null after &k
                         // means that no public key is asked for.
                         wrx57_RSAKeySet(blinded, size(0), v[0].data(), size(1), v[1].data(),
                                         size(2), v[2].data(), size(3), v[3].data(), size(4),
                                         v[4].data(), 0, nullptr, 0, nullptr, 0, nullptr, &k,
                                         nullptr, ctx);
                         // Destroying the key is part of the timed pass, as freeing it is on
                         // OpenSSL's side.
                         wrx57_RSAKeyDestroy(blinded, &k, nullptr, ctx);
                     },
                     [&] { EVP_PKEY_free(PeerKeyFrom(c, 5)); });
    }

    // Each pass generates and frees one key on either side. EVP_PKEY_Q_keygen is variadic and
    // reads the RSA size as a size_t, so the cast on kBits is required: no conversion happens on
    // its own there.
    Mean("RSA-2048 key generation (mean of 8)", 8,
         [&] {
             CryptoKey k = nullptr;
             wrx57_RSAKeyGen(blinded, 0, nullptr, &k, nullptr, ctx);
             wrx57_RSAKeyDestroy(blinded, &k, nullptr, ctx);
         },
         [&] { EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)kBits)); });

    {
        // The key size belongs to the parameters, so 1024 bits needs its own set. It shares rng
        // and is destroyed before it.
        CryptoParams small = nullptr;
        BenchCheck(wrx57_RSAParamsCreate(1024, rng, 0, &small, ctx) == WRX57_OK, "parameters");
        Mean("RSA-1024 key generation (mean of 24)", 24,
             [&] {
                 CryptoKey k = nullptr;
                 wrx57_RSAKeyGen(small, 0, nullptr, &k, nullptr, ctx);
                 wrx57_RSAKeyDestroy(small, &k, nullptr, ctx);
             },
             [&] { EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)1024)); });
        wrx57_RSAParamsDestroy(&small, ctx);
    }

    EVP_PKEY_CTX_free(dec);
    EVP_PKEY_free(peer);
    // Keys go before the parameters they were made under, because destroying them takes those
    // parameters, and rng goes after the sets created with it.
    wrx57_RSAKeyDestroy(blinded, &priv, &pub, ctx);
    wrx57_RSAKeyDestroy(plain, &plainPriv, nullptr, ctx);
    wrx57_RSAParamsDestroy(&blinded, ctx);
    wrx57_RSAParamsDestroy(&plain, ctx);
    wrx57_FIPS140ANSIRngDestroy(&rng, ctx);
    return 0;
}
