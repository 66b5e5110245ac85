// The parties of an implicit certificate on one curve: the requester's
// ephemeral pair, the authority's ephemeral and static pairs, and the
// results of the five operations read back as bytes.
#ifndef CORVANE_TESTS_CRYPTOLIB_ECQV_FIXTURE_H
#define CORVANE_TESTS_CRYPTOLIB_ECQV_FIXTURE_H

#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57.h>

#include <string>
#include <vector>

typedef CryptoStatus (*EccCreateFn)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                    CryptoGlobalContext*);

struct EcqvCurve {
    const char* name;
    EccCreateFn create;
};

const EcqvCurve kEcqvCurves[] = {
    {"sect163k1", wrx57_ECCsect163k1_2ParamsCreate},
    {"sect283k1", wrx57_ECCsect283k1_2ParamsCreate},
    {"secp256r1", wrx57_ECCsecp256r1_2ParamsCreate},
    {"secp384r1", wrx57_ECCsecp384r1_2ParamsCreate},
};

// What an issue and its use give, in hex (points compressed).
struct EcqvResult {
    std::string r, pu, du, qu;
    uint32_t valid = 0;
};

class EcqvTest : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        for (auto& k : privates_)
            wrx57_ECCKeyDestroy(k.first, &k.second, nullptr, ctx());
        for (auto& k : publics_)
            wrx57_ECCKeyDestroy(k.first, nullptr, &k.second, ctx());
        for (CryptoParams& p : params_)
            wrx57_ECCParamsDestroy(&p, ctx());
        CryptoModuleTest::TearDown();
    }

    CryptoParams Params(const EcqvCurve& curve)
    {
        CryptoParams p = nullptr;
        EXPECT_EQ(curve.create(nullptr, nullptr, &p, ctx()), 0u);
        params_.push_back(p);
        return p;
    }

    // A pair from private bytes: the public key is computed.
    void Pair(CryptoParams p, const Bytes& priv, CryptoKey* privateKey, CryptoKey* publicKey)
    {
        ASSERT_EQ(wrx57_ECCKeySet(p, (uint32_t)priv.size(), priv.data(), 0, nullptr, privateKey,
                                  publicKey, ctx()),
                  0u);
        Keep(p, *privateKey, *publicKey);
    }

    void Keep(CryptoParams p, CryptoKey priv, CryptoKey pub)
    {
        if (priv)
            privates_.push_back({p, priv});
        if (pub)
            publics_.push_back({p, pub});
    }

    std::string PrivateHex(CryptoParams p, CryptoKey key)
    {
        uint32_t len = 0;
        EXPECT_EQ(wrx57_ECCKeyGet(p, key, nullptr, &len, nullptr, nullptr, nullptr, ctx()), 0u);
        Bytes b(len);
        EXPECT_EQ(wrx57_ECCKeyGet(p, key, nullptr, &len, b.data(), nullptr, nullptr, ctx()), 0u);
        return Hex(b);
    }

    std::string PublicHex(CryptoParams p, CryptoKey key)
    {
        uint32_t len = 0;
        EXPECT_EQ(wrx57_ECCKeyGet(p, nullptr, key, nullptr, nullptr, &len, nullptr, ctx()), 0u);
        Bytes b(len);
        EXPECT_EQ(wrx57_ECCKeyGet(p, nullptr, key, nullptr, nullptr, &len, b.data(), ctx()), 0u);
        return Hex(b);
    }

    // The whole exchange: the authority issues (PU, r) for the requester's
    // RU; the requester validates r and derives dU; QU is converted from PU.
    EcqvResult Issue(const EcqvCurve& curve, const Bytes& kU, const Bytes& k, const Bytes& dCA,
                     const Bytes& hash)
    {
        EcqvResult out;
        CryptoParams p = Params(curve);
        CryptoKey kUKey = nullptr, ru = nullptr, kKey = nullptr, kg = nullptr;
        CryptoKey dcaKey = nullptr, qca = nullptr;
        Pair(p, kU, &kUKey, &ru);
        Pair(p, k, &kKey, &kg);
        Pair(p, dCA, &dcaKey, &qca);
        const uint32_t hl = (uint32_t)hash.size();

        CryptoKey pu = nullptr, r = nullptr, du = nullptr, qu = nullptr;
        EXPECT_EQ(wrx57_ECQVPubKeyReconstGen(p, ru, kg, &pu, ctx()), 0u);
        EXPECT_EQ(wrx57_ECQVPriKeyReconstGen(p, dcaKey, kKey, hl, hash.data(), &r, ctx()), 0u);
        Keep(p, r, pu);
        if (pu == nullptr || r == nullptr)
            return out;
        EXPECT_EQ(wrx57_ECQVPriKeyValidate(p, r, pu, ru, qca, hl, hash.data(), &out.valid, ctx()),
                  0u);
        EXPECT_EQ(wrx57_ECQVPriKeyDerive(p, kUKey, r, hl, hash.data(), &du, ctx()), 0u);
        EXPECT_EQ(wrx57_ECQVPubKeyConv(p, pu, qca, hl, hash.data(), &qu, ctx()), 0u);
        Keep(p, du, qu);
        out.r = PrivateHex(p, r);
        out.pu = PublicHex(p, pu);
        if (du)
            out.du = PrivateHex(p, du);
        if (qu)
            out.qu = PublicHex(p, qu);
        return out;
    }

private:
    std::vector<CryptoParams> params_;
    std::vector<std::pair<CryptoParams, CryptoKey>> privates_, publics_;
};

#endif
