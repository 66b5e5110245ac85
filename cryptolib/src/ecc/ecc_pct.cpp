// The checks of ECC key pairs: the pairwise test every new pair passes
// before the caller gets it, and the power-up test of the signing path.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/module.h"
#include "ecc/ecc.h"
#include "rng/rng.h"

namespace {

// Seeds, folded with the new private value, the generator lent to
// parameters that have none of their own: a seed anyone could repeat would
// give a nonce anyone could know, and with it the private value from the
// discarded signature.
const char kPairwiseSeed[] = "Every new key pair signs and then verifies.";
static_assert(sizeof(kPairwiseSeed) == 44, "the pairwise seed is 44 bytes with its zero");

// The digest both tests sign.
const uint8_t kDigest[20] = {0x5a, 0x1f, 0x3c, 0x88, 0x07, 0xe2, 0x91, 0x4b, 0x6d, 0xa0,
                             0x33, 0xc5, 0x7e, 0x19, 0xf4, 0x62, 0x0b, 0xd8, 0x25, 0x9e};

// Seeds the power-up test's generator.
const uint8_t kPowerUpSeed[32] = {0x3e, 0x71, 0xa9, 0x0c, 0x55, 0xd2, 0x18, 0x8f,
                                  0xc4, 0x29, 0x6b, 0xf0, 0x93, 0x47, 0x1d, 0xe6,
                                  0x82, 0x5c, 0x0a, 0xb7, 0x6e, 0x34, 0xf9, 0x21,
                                  0xcd, 0x98, 0x13, 0x7a, 0x4f, 0xe8, 0x06, 0xb5};

// Signs kDigest with the private key and verifies it with the public key;
// *result is the verification's answer when status is 0.
CryptoStatus SignAndVerify(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                           uint32_t* result, CryptoGlobalContext* ctx)
{
    uint32_t sLen = 0, rLen = 0;
    CryptoStatus status = husw_ECDSANoHashSign(params, privateKey, sizeof(kDigest), kDigest, &sLen,
                                               nullptr, &rLen, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t* s = static_cast<uint8_t*>(husw_malloc(sLen, ctx));
    uint8_t* r = static_cast<uint8_t*>(husw_malloc(rLen, ctx));
    if (s == nullptr || r == nullptr)
        status = WRX57_E_OUT_OF_MEMORY;
    if (status == WRX57_OK)
        status = husw_ECDSANoHashSign(params, privateKey, sizeof(kDigest), kDigest, &sLen, s,
                                      &rLen, r, ctx);
    if (status == WRX57_OK)
        status = husw_ECDSANoHashVerify(params, publicKey, sizeof(kDigest), kDigest, sLen, s,
                                        rLen, r, result, ctx);
    if (s != nullptr) {
        husw_memset(s, 0, sLen, ctx);
        husw_free(s, ctx);
    }
    if (r != nullptr) {
        husw_memset(r, 0, rLen, ctx);
        husw_free(r, ctx);
    }
    return status;
}

}  // namespace

CryptoStatus iwx_ECCPairwiseTest(CryptoParams handle, CryptoKey* privateKey, CryptoKey* publicKey,
                                 CryptoGlobalContext* ctx)
{
    EccParams* params = nullptr;
    CryptoStatus status = iecc_Params(handle, &params);
    if (status != WRX57_OK)
        return status;
    CustomRng lent = nullptr;
    if (params->rng == nullptr) {
        EccPrivateKey* d = nullptr;
        status = iecc_PrivateKey(params, *privateKey, WRX57_E_NULL_PRIVATE_KEY,
                                 WRX57_E_PRIVATE_KEY_KIND, &d);
        if (status == WRX57_OK)
            status = husw_PairwiseRngCreate(sizeof(kPairwiseSeed) - 1, kPairwiseSeed,
                                            d->bytes / 4, d->scalar, &lent, ctx);
        if (status == WRX57_OK)
            params->rng = lent;
    }
    uint32_t result = 0;
    if (status == WRX57_OK) {
        status = SignAndVerify(handle, *privateKey, *publicKey, &result, ctx);
        if (status == WRX57_OK && result != 1) {
            iwx_FIPS140CondTestFailure(ctx);
            status = WRX57_E_PAIRWISE_TEST;
        }
    }
    if (lent != nullptr) {
        params->rng = nullptr;
        husw_FIPS140ANSIRngDestroy(&lent, ctx);
    }
    if (status != WRX57_OK)
        husw_ECCKeyDestroy(handle, privateKey, publicKey, ctx);
    return status;
}

CryptoStatus wx_ECDSAPCT(CryptoGlobalContext* ctx)
{
    CustomRng rng = nullptr;
    CryptoParams params = nullptr;
    CryptoKey privateKey = nullptr;
    CryptoKey publicKey = nullptr;
    CryptoStatus status =
        husw_ANSIRngCreate(sizeof(kPowerUpSeed), kPowerUpSeed, nullptr, nullptr, 0, &rng, ctx);
    if (status == WRX57_OK)
        status = husw_ECCsecp256r1_2ParamsCreate(rng, nullptr, &params, ctx);
    if (status == WRX57_OK)
        status = husw_ECCKeyGen(params, &privateKey, &publicKey, ctx);
    uint32_t result = 0;
    if (status == WRX57_OK)
        status = SignAndVerify(params, privateKey, publicKey, &result, ctx);
    if (status == WRX57_OK && result != 1)
        status = WRX57_E_SELF_TEST;
    if (privateKey != nullptr || publicKey != nullptr)
        husw_ECCKeyDestroy(params, privateKey != nullptr ? &privateKey : nullptr,
                           publicKey != nullptr ? &publicKey : nullptr, ctx);
    if (params != nullptr)
        husw_ECCParamsDestroy(&params, ctx);
    if (rng != nullptr)
        husw_ANSIRngDestroy(&rng, ctx);
    return status;
}
