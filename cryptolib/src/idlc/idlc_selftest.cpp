// The discrete-log family's conditional and power-up tests: every new key
// pair signs and verifies before it is handed out, and a fixed pair does so
// at power-up.
#include "idlc/idlc.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/module.h"
#include "rng/rng.h"

namespace {

// The generator a pairwise test borrows when the parameters hold none is
// seeded with this text folded with the new private value: a seed that
// anyone could repeat would give a nonce anyone could know, and with it the
// private value from the discarded signature.
const char kPairwiseSeed[] = "Pairwise consistency of a new DSA key pair.";
static_assert(sizeof kPairwiseSeed == 44, "the seed is 43 characters and the terminating zero");

// The digest every test signs: SHA-1 of "abc" (FIPS 180-2, appendix A.1).
const uint8_t kDigest[20] = {
    0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e, 0x25, 0x71,
    0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d,
};

// The power-up key pair over the parameters of the FIPS 186-2 appendix 5
// example (512-bit p, 160-bit q), with the example's x and y.
const uint8_t kP[64] = {
    0x8d, 0xf2, 0xa4, 0x94, 0x49, 0x22, 0x76, 0xaa, 0x3d, 0x25, 0x75, 0x9b,
    0xb0, 0x68, 0x69, 0xcb, 0xea, 0xc0, 0xd8, 0x3a, 0xfb, 0x8d, 0x0c, 0xf7,
    0xcb, 0xb8, 0x32, 0x4f, 0x0d, 0x78, 0x82, 0xe5, 0xd0, 0x76, 0x2f, 0xc5,
    0xb7, 0x21, 0x0e, 0xaf, 0xc2, 0xe9, 0xad, 0xac, 0x32, 0xab, 0x7a, 0xac,
    0x49, 0x69, 0x3d, 0xfb, 0xf8, 0x37, 0x24, 0xc2, 0xec, 0x07, 0x36, 0xee,
    0x31, 0xc8, 0x02, 0x91,
};
const uint8_t kQ[20] = {
    0xc7, 0x73, 0x21, 0x8c, 0x73, 0x7e, 0xc8, 0xee, 0x99, 0x3b, 0x4f, 0x2d,
    0xed, 0x30, 0xf4, 0x8e, 0xda, 0xce, 0x91, 0x5f,
};
const uint8_t kG[64] = {
    0x62, 0x6d, 0x02, 0x78, 0x39, 0xea, 0x0a, 0x13, 0x41, 0x31, 0x63, 0xa5,
    0x5b, 0x4c, 0xb5, 0x00, 0x29, 0x9d, 0x55, 0x22, 0x95, 0x6c, 0xef, 0xcb,
    0x3b, 0xff, 0x10, 0xf3, 0x99, 0xce, 0x2c, 0x2e, 0x71, 0xcb, 0x9d, 0xe5,
    0xfa, 0x24, 0xba, 0xbf, 0x58, 0xe5, 0xb7, 0x95, 0x21, 0x92, 0x5c, 0x9c,
    0xc4, 0x2e, 0x9f, 0x6f, 0x46, 0x4b, 0x08, 0x8c, 0xc5, 0x72, 0xaf, 0x53,
    0xe6, 0xd7, 0x88, 0x02,
};
const uint8_t kX[20] = {
    0x20, 0x70, 0xb3, 0x22, 0x3d, 0xba, 0x37, 0x2f, 0xde, 0x1c, 0x0f, 0xfc,
    0x7b, 0x2e, 0x3b, 0x49, 0x8b, 0x26, 0x06, 0x14,
};
const uint8_t kY[64] = {
    0x19, 0x13, 0x18, 0x71, 0xd7, 0x5b, 0x16, 0x12, 0xa8, 0x19, 0xf2, 0x9d,
    0x78, 0xd1, 0xb0, 0xd7, 0x34, 0x6f, 0x7a, 0xa7, 0x7b, 0xb6, 0x2a, 0x85,
    0x9b, 0xfd, 0x6c, 0x56, 0x75, 0xda, 0x9d, 0x21, 0x2d, 0x3a, 0x36, 0xef,
    0x16, 0x72, 0xef, 0x66, 0x0b, 0x8c, 0x7c, 0x25, 0x5c, 0xc0, 0xec, 0x74,
    0x85, 0x8f, 0xba, 0x33, 0xf4, 0x4c, 0x06, 0x69, 0x96, 0x30, 0xa7, 0x6b,
    0x03, 0x0e, 0xe3, 0x33,
};
const char kPowerUpSeed[] = "power-up DSA test generator seed";
static_assert(sizeof kPowerUpSeed == 33, "32 seed bytes and the terminating zero");

// Signs kDigest with the private key and verifies it with the public one:
// *valid 1 when the signature holds.
CryptoStatus SignAndVerify(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                           uint32_t* valid, CryptoGlobalContext* ctx)
{
    uint32_t sLen = 0, rLen = 0;
    CryptoStatus status = husw_IDLCDSANoHashSign(params, privKey, sizeof kDigest, kDigest, &sLen,
                                                 nullptr, &rLen, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t* s = static_cast<uint8_t*>(husw_malloc(sLen, ctx));
    uint8_t* r = static_cast<uint8_t*>(husw_malloc(rLen, ctx));
    if (s == nullptr || r == nullptr)
        status = WRX57_E_OUT_OF_MEMORY;
    if (status == WRX57_OK)
        status = husw_IDLCDSANoHashSign(params, privKey, sizeof kDigest, kDigest, &sLen, s, &rLen,
                                        r, ctx);
    if (status == WRX57_OK)
        status = husw_IDLCDSANoHashVerify(params, pubKey, sizeof kDigest, kDigest, sLen, s, rLen,
                                          r, valid, ctx);
    if (s)
        husw_memset(s, 0, sLen, ctx);
    if (r)
        husw_memset(r, 0, rLen, ctx);
    husw_free(s, ctx);
    husw_free(r, ctx);
    return status;
}

}  // namespace

CryptoStatus ihusw_IDLCPairwiseTest(CryptoStatus status, CryptoParams params, uint32_t publicGiven,
                                    CryptoKey* privKey, CryptoKey* pubKey,
                                    CryptoGlobalContext* ctx)
{
    if (status != WRX57_OK || privKey == nullptr || pubKey == nullptr || publicGiven)
        return status;
    uint32_t qLen = 0;
    status = husw_IDLCParamsGet(params, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &qLen,
                                nullptr, ctx);
    // Parameters without q serve Diffie-Hellman only: nothing to sign with.
    if (status == WRX57_OK && qLen == 0)
        return WRX57_OK;

    IdlcParams* pr = ihusw_IDLCParams(params);
    CustomRng borrowed = nullptr;
    if (status == WRX57_OK && pr->rng == nullptr) {
        const IdlcKey* x = ihusw_IDLCKey(*privKey, WRX57_TAG_IDLC_PRIVATE_KEY);
        status = x == nullptr ? WRX57_E_PRIVATE_KEY_KIND
                              : husw_PairwiseRngCreate(sizeof kPairwiseSeed - 1, kPairwiseSeed,
                                                       x->words, x->value, &borrowed, ctx);
        pr->rng = borrowed;
    }
    uint32_t valid = 0;
    if (status == WRX57_OK)
        status = SignAndVerify(params, *privKey, *pubKey, &valid, ctx);
    if (status == WRX57_OK && !valid) {
        iwx_FIPS140CondTestFailure(ctx);
        status = WRX57_E_PAIRWISE_TEST;
    }
    if (borrowed) {
        pr->rng = nullptr;
        husw_FIPS140ANSIRngDestroy(&borrowed, ctx);
    }
    if (status != WRX57_OK)
        husw_IDLCKeyDestroy(params, privKey, pubKey, ctx);
    return status;
}

CryptoStatus wx_DSAPCT(CryptoGlobalContext* ctx)
{
    CustomRng rng = nullptr;
    CryptoParams params = nullptr;
    CryptoKey privKey = nullptr, pubKey = nullptr;
    CryptoStatus status = husw_ANSIRngCreate(32, reinterpret_cast<const uint8_t*>(kPowerUpSeed),
                                             nullptr, nullptr, 0, &rng, ctx);
    if (status == WRX57_OK)
        status = husw_IDLC_2ParamsCreateNoGen(512, 160, sizeof kP, kP, sizeof kG, kG, sizeof kQ,
                                              kQ, rng, nullptr, &params, ctx);
    if (status == WRX57_OK)
        status = husw_IDLCKeySet(params, sizeof kX, kX, sizeof kY, kY, &privKey, &pubKey, ctx);
    uint32_t valid = 0;
    if (status == WRX57_OK)
        status = SignAndVerify(params, privKey, pubKey, &valid, ctx);
    if (status == WRX57_OK && !valid)
        status = WRX57_E_SELF_TEST;
    if (privKey || pubKey)
        husw_IDLCKeyDestroy(params, privKey ? &privKey : nullptr, pubKey ? &pubKey : nullptr, ctx);
    if (params)
        husw_IDLCParamsDestroy(&params, ctx);
    if (rng)
        husw_ANSIRngDestroy(&rng, ctx);
    return status;
}
