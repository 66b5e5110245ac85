// The daemon's elliptic-curve operations through the exports beside
// OpenSSL with its CPU extensions off (OPENSSL_ia32cap=0), in the same run:
// the ECDH shared secret on secp256r1, sect163k1 and sect283k1, and ECDSA
// P-256 signing and verification of a 32-byte digest (the convention of
// BenchRatio.h).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "CryptoBench.h"
#include "PeerKeys.h"

#include <wrx57/wrx57.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// BenchCompare is given kOpsPerPass as the operations in a pass, so each timed loop below must run
// exactly that many.
const int kOpsPerPass = 50, kPasses = 10;

// One key pair held twice: as the library's handles under params, and as OpenSSL's key with the
// same private value. The members are raw handles with no destructor, so a Side goes to Release
// once, and a copy of it must not be released as well.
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
    BenchCheck(create(rng, nullptr, &s.params, ctx) == WRX57_OK, "params");
    BenchCheck(wrx57_ECCKeyGen(s.params, &s.priv, &s.pub, ctx) == WRX57_OK, "key pair");
    uint32_t dLen = 0, qLen = 0;
    // The key is read in two steps: null buffers first, to learn both lengths, then the bytes
    // themselves into buffers of that size.
    BenchCheck(wrx57_ECCKeyGet(s.params, s.priv, s.pub, &dLen, nullptr, &qLen, nullptr, ctx) == 0,
          "lengths");
    std::vector<uint8_t> d(dLen);
    s.encoding.resize(qLen);
    BenchCheck(wrx57_ECCKeyGet(s.params, s.priv, s.pub, &dLen, d.data(), &qLen, s.encoding.data(),
                          ctx) == WRX57_OK,
          "key bytes");
    // Only the private value crosses over; OpenSSL computes its own public point from it.
    s.key = BenchPeerEcKey(nid, d.data(), d.size());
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
    // Both pairs draw on the same generator, a first and then b.
    Side a = MakeSide(ctx, rng, create, nid), b = MakeSide(ctx, rng, create, nid);
    // Room for the longest secret here: a sect283k1 coordinate takes 36 bytes, a P-256 one 32.
    uint8_t ours[64], theirs[64];
    uint32_t len = sizeof ours;
    // OpenSSL's own copy of b's public point, while our call takes b.pub. Equal secrets therefore
    // also show that both libraries derived matching public keys. The pointer belongs to b.key and
    // lives only as long as it.
    const EC_POINT* bq = EC_KEY_get0_public_key(b.key);
    // len enters as the buffer's capacity and comes back as the secret's length; && makes sure
    // that happens before OpenSSL gets it as its output size. Without a derivation function,
    // ECDH_compute_key copies out the raw x coordinate and returns the bytes written.
    BenchCheck(wrx57_ECDHRawSharedGen(a.params, a.priv, b.pub, &len, ours, ctx) == WRX57_OK
                   && ECDH_compute_key(theirs, len, bq, a.key, nullptr) == (int)len
                   && std::memcmp(ours, theirs, len) == 0,
               "agreement with OpenSSL");
    BenchCompare(name, kPasses, kOpsPerPass,
           [&] {
               for (int i = 0; i < kOpsPerPass; i++) {
                   // The previous call left the secret's length here, so the capacity is set
                   // again.
                   len = sizeof ours;
                   wrx57_ECDHRawSharedGen(a.params, a.priv, b.pub, &len, ours, ctx);
               }
           },
           [&] {
               for (int i = 0; i < kOpsPerPass; i++)
                   ECDH_compute_key(theirs, len, bq, a.key, nullptr);
           });
    Release(ctx, a);
    Release(ctx, b);
}

void Ecdsa(CryptoGlobalContext* ctx, CustomRng rng)
{
    Side s = MakeSide(ctx, rng, wrx57_ECCsecp256r1_2ParamsCreate, NID_X9_62_prime256v1);
    uint8_t digest[32];
    // A fixed pattern stands in for a hash, reduced to a byte: 11, 48, 85 and so on, with i = 7
    // giving 270 - 256 = 14.
    for (int i = 0; i < 32; i++)
        digest[i] = (uint8_t)(i * 37 + 11);
    uint8_t r[32], sv[32];
    uint32_t rLen = 32, sLen = 32, valid = 0;
    // Each side's signature passes the other's verification.
    BenchCheck(wrx57_ECDSANoHashSign(s.params, s.priv, 32, digest, &sLen, sv, &rLen, r, ctx) == WRX57_OK,
               "signature");
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them too. rLen
    // and sLen are by now the lengths that signing returned.
    ECDSA_SIG_set0(sig, BN_bin2bn(r, (int)rLen, nullptr), BN_bin2bn(sv, (int)sLen, nullptr));
    BenchCheck(ECDSA_do_verify(digest, 32, sig, s.key) == 1, "OpenSSL verification of ours");
    ECDSA_SIG_free(sig);
    // From here sig holds OpenSSL's own signature, which the verification timing needs later.
    sig = ECDSA_do_sign(digest, 32, s.key);
    {
        uint8_t pr[32], ps[32];
        // The padded conversion keeps r and s at 32 bytes: a value that fits in 31 gets one
        // leading zero byte instead of shifting the rest.
        BenchCheck(BN_bn2binpad(ECDSA_SIG_get0_r(sig), pr, 32) == 32
                       && BN_bn2binpad(ECDSA_SIG_get0_s(sig), ps, 32) == 32
                       && wrx57_ECDSANoHashVerify(s.params, s.pub, 32, digest, 32, ps, 32, pr, &valid, ctx)
                              == WRX57_OK
                       && valid == 1,
                   "our verification of OpenSSL's");
    }
    BenchCompare("ECDSA P-256 sign", kPasses, kOpsPerPass,
           [&] {
               for (int i = 0; i < kOpsPerPass; i++) {
                   // Both are capacities on entry and were overwritten by the previous signature.
                   rLen = sLen = 32;
                   wrx57_ECDSANoHashSign(s.params, s.priv, 32, digest, &sLen, sv, &rLen, r, ctx);
               }
           },
           [&] {
               for (int i = 0; i < kOpsPerPass; i++) {
                   // Each signature is a new allocation, so the old one is freed first. The last
                   // one stays alive for the verification below.
                   ECDSA_SIG_free(sig);
                   sig = ECDSA_do_sign(digest, 32, s.key);
               }
           });
    int theirValid = 0;
    // valid is still 1 from the agreement check; clearing it makes the check after the timing
    // depend on the timed calls. Each side verifies the last signature it made itself.
    valid = 0;
    BenchCompare("ECDSA P-256 verify", kPasses, kOpsPerPass,
           [&] {
               for (int i = 0; i < kOpsPerPass; i++)
                   wrx57_ECDSANoHashVerify(s.params, s.pub, 32, digest, sLen, sv, rLen, r, &valid,
                                           ctx);
           },
           [&] {
               for (int i = 0; i < kOpsPerPass; i++)
                   theirValid = ECDSA_do_verify(digest, 32, sig, s.key);
           });
    BenchCheck(valid == 1 && theirValid == 1, "verification");
    ECDSA_SIG_free(sig);
    Release(ctx, s);
}

}  // namespace

int main(int, char** argv)
{
    // OpenSSL reads OPENSSL_ia32cap when it starts up, so this comes before any other work.
    BenchUseBaselineOpenSsl(argv);
    CryptoGlobalContext* ctx = BenchContext();
    static const uint8_t seed[] = "benchmark generator seed, fixed";
    CustomRng rng = nullptr;
    // sizeof counts the terminating zero, so the seed is 31 characters plus one, 32 bytes.
    BenchCheck(wrx57_FIPS140ANSIRngCreate(sizeof seed, seed, 0, 0, 0, &rng, ctx) == WRX57_OK, "rng");
    std::printf("per operation\n");
    Ecdh(ctx, rng, "ECDH secp256r1", wrx57_ECCsecp256r1_2ParamsCreate, NID_X9_62_prime256v1);
    Ecdh(ctx, rng, "ECDH sect163k1", wrx57_ECCsect163k1_2ParamsCreate, NID_sect163k1);
    Ecdh(ctx, rng, "ECDH sect283k1", wrx57_ECCsect283k1_2ParamsCreate, NID_sect283k1);
    Ecdsa(ctx, rng);
    // The generator goes last, after the parameters created with it have been released.
    wrx57_FIPS140ANSIRngDestroy(&rng, ctx);
    return 0;
}
