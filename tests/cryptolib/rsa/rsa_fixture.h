// A test context with the module enabled and helpers over the RSA exports:
// parameters and keys made through it are destroyed at the end of the test,
// before the allocator checks that nothing is left.
#ifndef CORVANE_TESTS_CRYPTOLIB_RSA_FIXTURE_H
#define CORVANE_TESTS_CRYPTOLIB_RSA_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CryptoTestContext.h"
#include "rsa_test_keys.h"

// The hex of k bytes of 0xA5: what the raw operations leave in an output
// buffer they did not write.
inline std::string RsaUntouched(size_t k)
{
    std::string s;
    for (size_t i = 0; i < k; ++i)
        s += "a5";
    return s;
}

// Components as big-endian bytes; an empty one is not given.
struct RsaParts {
    std::vector<uint8_t> e, n, d, p, q, dP, dQ, qInv;
};

class RsaFixture : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        for (auto& key : keys_) {
            CryptoKey* priv = key.second.first ? &key.second.first : nullptr;
            CryptoKey* pub = key.second.second ? &key.second.second : nullptr;
            if (priv || pub) {
                EXPECT_EQ(0u, wrx57_RSAKeyDestroy(key.first, priv, pub, ctx()));
            }
        }
        for (CryptoParams& params : params_) {
            if (params) {
                EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));
            }
        }
        CryptoModuleTest::TearDown();
    }

    CryptoParams Params(uint32_t bits, CustomRng rng = nullptr, bool blinding = false)
    {
        CryptoParams params = nullptr;
        EXPECT_EQ(0u, blinding ? wrx57_RSABlindingParamsCreate(bits, rng, 0, &params, ctx())
                               : wrx57_RSAParamsCreate(bits, rng, 0, &params, ctx()));
        params_.push_back(params);
        return params;
    }

    // Keeps the keys for destruction at the end of the test.
    void Own(CryptoParams params, CryptoKey priv, CryptoKey pub)
    {
        keys_.push_back({params, {priv, pub}});
    }

    static RsaParts AllParts(const RsaTestKey& k)
    {
        RsaParts parts;
        parts.e = {1, 0, 1};
        parts.n = RsaHexBytes(k.n);
        parts.d = RsaHexBytes(k.d);
        parts.p = RsaHexBytes(k.p);
        parts.q = RsaHexBytes(k.q);
        parts.dP = RsaHexBytes(k.dP);
        parts.dQ = RsaHexBytes(k.dQ);
        parts.qInv = RsaHexBytes(k.qInv);
        return parts;
    }

    static const uint8_t* Ptr(const std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

    CryptoStatus Set(CryptoParams params, const RsaParts& s, CryptoKey* priv, CryptoKey* pub)
    {
        return wrx57_RSAKeySet(params, (uint32_t)s.e.size(), Ptr(s.e), (uint32_t)s.n.size(),
                               Ptr(s.n), (uint32_t)s.d.size(), Ptr(s.d), (uint32_t)s.p.size(),
                               Ptr(s.p), (uint32_t)s.q.size(), Ptr(s.q), (uint32_t)s.dP.size(),
                               Ptr(s.dP), (uint32_t)s.dQ.size(), Ptr(s.dQ),
                               (uint32_t)s.qInv.size(), Ptr(s.qInv), priv, pub, ctx());
    }

    // Sets and keeps a key pair; either handle may be unwanted.
    CryptoStatus SetOwned(CryptoParams params, const RsaParts& s, CryptoKey* priv, CryptoKey* pub)
    {
        const CryptoStatus status = Set(params, s, priv, pub);
        Own(params, priv ? *priv : nullptr, pub ? *pub : nullptr);
        return status;
    }

    // Every component as hex (no leading zeros) with its length, "-" when
    // its length is 0.
    std::map<std::string, std::string> Get(CryptoParams params, CryptoKey priv, CryptoKey pub,
                                           std::map<std::string, uint32_t>* lengths = nullptr)
    {
        static const char* const kNames[8] = {"e", "n", "d", "p", "q", "dP", "dQ", "qInv"};
        uint32_t len[8] = {};
        EXPECT_EQ(0u, wrx57_RSAKeyGetV2(params, priv, pub, &len[0], nullptr, &len[1], nullptr,
                                        &len[2], nullptr, &len[3], nullptr, &len[4], nullptr,
                                        &len[5], nullptr, &len[6], nullptr, &len[7], nullptr,
                                        ctx()));
        std::vector<uint8_t> buf[8];
        for (int i = 0; i < 8; ++i)
            buf[i].resize(len[i] + 1);
        EXPECT_EQ(0u, wrx57_RSAKeyGetV2(params, priv, pub, &len[0], buf[0].data(), &len[1],
                                        buf[1].data(), &len[2], buf[2].data(), &len[3],
                                        buf[3].data(), &len[4], buf[4].data(), &len[5],
                                        buf[5].data(), &len[6], buf[6].data(), &len[7],
                                        buf[7].data(), ctx()));
        std::map<std::string, std::string> out;
        for (int i = 0; i < 8; ++i) {
            out[kNames[i]] = len[i] ? RsaBytesHex(buf[i].data(), len[i]) : "-";
            if (lengths)
                (*lengths)[kNames[i]] = len[i];
        }
        return out;
    }

    // The raw operations on hex; the status goes to *status.
    std::string Private(CryptoParams params, CryptoKey key, const std::string& in, uint32_t bits,
                        CryptoStatus* status = nullptr)
    {
        const size_t k = (bits + 7) / 8;
        std::vector<uint8_t> x = RsaHexBytes(in, k), y(k, 0xA5);
        const CryptoStatus s = wrx57_RSAPrivateEncrypt(params, key, x.data(), y.data(), ctx());
        if (status)
            *status = s;
        else
            EXPECT_EQ(0u, s);
        return RsaBytesHex(y.data(), k);
    }
    std::string Public(CryptoParams params, CryptoKey key, const std::string& in, uint32_t bits,
                       CryptoStatus* status = nullptr)
    {
        const size_t k = (bits + 7) / 8;
        std::vector<uint8_t> x = RsaHexBytes(in, k), y(k, 0xA5);
        const CryptoStatus s = wrx57_RSAPublicDecrypt(params, key, x.data(), y.data(), ctx());
        if (status)
            *status = s;
        else
            EXPECT_EQ(0u, s);
        return RsaBytesHex(y.data(), k);
    }

private:
    std::vector<CryptoParams> params_;
    std::vector<std::pair<CryptoParams, std::pair<CryptoKey, CryptoKey>>> keys_;
};

#endif
