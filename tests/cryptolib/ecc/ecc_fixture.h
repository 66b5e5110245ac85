// Shared by the ECC tests: the four curves, hex helpers, and a fixture with
// the module enabled that makes parameters and keys and releases them at
// the end of each test.
#ifndef CORVANE_TESTS_CRYPTOLIB_ECC_ECC_FIXTURE_H
#define CORVANE_TESTS_CRYPTOLIB_ECC_ECC_FIXTURE_H

#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57.h>

#include "ecc/ecc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef CryptoStatus (*EccParamsCreateFn)(CustomRng rng, const CryptoYieldContext* yield,
                                          CryptoParams* out, CryptoGlobalContext* ctx);

struct EccCurve {
    const char* name;  // as OpenSSL and python3-cryptography call it
    EccParamsCreateFn create;
    uint32_t fieldOctets;
    uint32_t orderOctets;
    uint32_t cofactor;
    uint32_t oidLength;
};

inline const std::vector<EccCurve>& AllCurves()
{
    static const std::vector<EccCurve> curves = {
        {"sect163k1", wrx57_ECCsect163k1_2ParamsCreate, 21, 21, 2, 7},
        {"sect283k1", wrx57_ECCsect283k1_2ParamsCreate, 36, 36, 4, 7},
        {"secp256r1", wrx57_ECCsecp256r1_2ParamsCreate, 32, 32, 1, 10},
        {"secp384r1", wrx57_ECCsecp384r1_2ParamsCreate, 48, 48, 1, 7},
    };
    return curves;
}

class EccFixture : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        // The providers, so that a test may leave the module disabled.
        for (auto& k : keys_)
            husw_ECCKeyDestroy(k.first, k.second.first ? &k.second.first : nullptr,
                               k.second.second ? &k.second.second : nullptr, ctx());
        for (CryptoParams& p : params_)
            husw_ECCParamsDestroy(&p, ctx());
        CryptoModuleTest::TearDown();
    }

    CryptoParams Params(const EccCurve& curve, CustomRng rng = nullptr)
    {
        CryptoParams params = nullptr;
        EXPECT_EQ(0u, curve.create(rng, nullptr, &params, ctx()));
        params_.push_back(params);
        return params;
    }

    // The group order n, big-endian in ol octets.
    Bytes Order(CryptoParams params)
    {
        uint32_t len = 0;
        EXPECT_EQ(0u, wrx57_ECCParamsGet(params, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &len,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, ctx()));
        Bytes n(len);
        EXPECT_EQ(0u, wrx57_ECCParamsGet(params, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &len,
                                         n.data(), nullptr, nullptr, nullptr, nullptr, ctx()));
        return n;
    }

    // Keys released with the fixture. Either output may be skipped.
    CryptoStatus Set(CryptoParams params, const Bytes& priv, const Bytes& pub, CryptoKey* privOut,
                     CryptoKey* pubOut)
    {
        const CryptoStatus status = wrx57_ECCKeySet(
            params, static_cast<uint32_t>(priv.size()), priv.empty() ? nullptr : priv.data(),
            static_cast<uint32_t>(pub.size()), pub.empty() ? nullptr : pub.data(), privOut,
            pubOut, ctx());
        if (status == 0)
            keys_.push_back({params, {privOut ? *privOut : nullptr, pubOut ? *pubOut : nullptr}});
        return status;
    }
    CryptoStatus Gen(CryptoParams params, CryptoKey* privOut, CryptoKey* pubOut)
    {
        const CryptoStatus status = wrx57_ECCKeyGen(params, privOut, pubOut, ctx());
        if (status == 0)
            keys_.push_back({params, {privOut ? *privOut : nullptr, pubOut ? *pubOut : nullptr}});
        return status;
    }
    CryptoKey Public(CryptoParams params, const Bytes& pub)
    {
        CryptoKey key = nullptr;
        EXPECT_EQ(0u, Set(params, {}, pub, nullptr, &key));
        return key;
    }
    // The key's encoding in the parameters' form.
    Bytes PublicBytes(CryptoParams params, CryptoKey pub)
    {
        uint32_t len = 0;
        EXPECT_EQ(0u, wrx57_ECCKeyGet(params, nullptr, pub, nullptr, nullptr, &len, nullptr, ctx()));
        Bytes out(len);
        EXPECT_EQ(0u, wrx57_ECCKeyGet(params, nullptr, pub, nullptr, nullptr, &len, out.data(), ctx()));
        out.resize(len);
        return out;
    }
    Bytes Ecdh(CryptoParams params, CryptoKey priv, CryptoKey pub, bool cofactor = false,
               CryptoStatus expect = 0)
    {
        uint32_t len = 0;
        auto fn = cofactor ? wrx57_ECDHCofacRawSharedGen : wrx57_ECDHRawSharedGen;
        EXPECT_EQ(0u, fn(params, priv, pub, &len, nullptr, ctx()));
        Bytes out(len, 0xA5);
        EXPECT_EQ(expect, fn(params, priv, pub, &len, out.data(), ctx()));
        return out;
    }
    // (r, s) of a signature; the library writes s first.
    std::pair<Bytes, Bytes> Sign(CryptoParams params, CryptoKey priv, const Bytes& digest,
                                 bool ecnr = false)
    {
        auto fn = ecnr ? wrx57_ECNRNoHashSign : wrx57_ECDSANoHashSign;
        uint32_t sLen = 0, rLen = 0;
        EXPECT_EQ(0u, fn(params, priv, static_cast<uint32_t>(digest.size()), digest.data(), &sLen,
                         nullptr, &rLen, nullptr, ctx()));
        Bytes r(rLen), s(sLen);
        EXPECT_EQ(0u, fn(params, priv, static_cast<uint32_t>(digest.size()), digest.data(), &sLen,
                         s.data(), &rLen, r.data(), ctx()));
        return {r, s};
    }
    // The status; *valid gets the result when the status is 0.
    CryptoStatus Verify(CryptoParams params, CryptoKey pub, const Bytes& digest, const Bytes& r,
                        const Bytes& s, uint32_t* valid, bool ecnr = false)
    {
        auto fn = ecnr ? wrx57_ECNRNoHashVerify : wrx57_ECDSANoHashVerify;
        *valid = 0xDEAD;
        return fn(params, pub, static_cast<uint32_t>(digest.size()), digest.data(),
                  static_cast<uint32_t>(s.size()), s.data(), static_cast<uint32_t>(r.size()),
                  r.data(), valid, ctx());
    }
    bool Valid(CryptoParams params, CryptoKey pub, const Bytes& digest, const Bytes& r,
               const Bytes& s, bool ecnr = false)
    {
        uint32_t valid = 0;
        const CryptoStatus status = Verify(params, pub, digest, r, s, &valid, ecnr);
        EXPECT_EQ(0u, status);
        return status == 0 && valid == 1;
    }

private:
    std::vector<CryptoParams> params_;
    std::vector<std::pair<CryptoParams, std::pair<CryptoKey, CryptoKey>>> keys_;
};

#endif
