// RSA against OpenSSL (native builds only): keys generated here pass
// OpenSSL's key check when built from their components, keys OpenSSL made
// complete here from any sufficient set of components, and the raw public
// and private operations give OpenSSL's raw (unpadded) results on random
// inputs.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <random>

#include "rsa_fixture.h"
#include "test_rng.h"
#include "z_peer.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> Pkey;
typedef std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> PkeyCtx;

Bn HexBn(const std::string& hex)
{
    BIGNUM* b = nullptr;
    EXPECT_NE(0, BN_hex2bn(&b, hex.c_str()));
    return Bn(b);
}

// An OpenSSL key pair from hex components (CRT values included).
Pkey PeerKey(const std::map<std::string, std::string>& c)
{
    static const struct {
        const char* ours;
        const char* param;
    } kNames[] = {{"n", OSSL_PKEY_PARAM_RSA_N},         {"e", OSSL_PKEY_PARAM_RSA_E},
                  {"d", OSSL_PKEY_PARAM_RSA_D},         {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
                  {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},   {"dP", OSSL_PKEY_PARAM_RSA_EXPONENT1},
                  {"dQ", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qInv", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    std::vector<Bn> values;
    for (const auto& name : kNames) {
        values.push_back(HexBn(c.at(name.ours)));
        EXPECT_EQ(1, OSSL_PARAM_BLD_push_BN(bld, name.param, values.back().get()));
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_fromdata_init(pctx.get()));
    EXPECT_EQ(1, EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_KEYPAIR, params));
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// OpenSSL's full check of a key pair: primes, exponents, CRT values.
int PeerCheck(EVP_PKEY* key)
{
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return EVP_PKEY_check(pctx.get());
}

std::vector<uint8_t> PeerRaw(EVP_PKEY* key, bool privateOp, const std::vector<uint8_t>& in)
{
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::vector<uint8_t> out(in.size());
    size_t outLen = out.size();
    if (privateOp) {
        EXPECT_EQ(1, EVP_PKEY_decrypt_init(pctx.get()));
        EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_NO_PADDING));
        EXPECT_EQ(1, EVP_PKEY_decrypt(pctx.get(), out.data(), &outLen, in.data(), in.size()));
    } else {
        EXPECT_EQ(1, EVP_PKEY_encrypt_init(pctx.get()));
        EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_NO_PADDING));
        EXPECT_EQ(1, EVP_PKEY_encrypt(pctx.get(), out.data(), &outLen, in.data(), in.size()));
    }
    EXPECT_EQ(in.size(), outLen);
    return out;
}

std::string PeerComponent(EVP_PKEY* key, const char* name)
{
    BIGNUM* b = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, name, &b));
    Bn owned(b);
    return BnHex(b);
}

class RsaDiff : public RsaFixture {
protected:
    RsaDiff() : random_(TestSeed()), rng_(TestSeed()) {}

    // Random k-byte inputs below n, with 0, 1 and n - 1 among them.
    std::vector<std::vector<uint8_t>> Inputs(const std::string& nHex, uint32_t bits, int count)
    {
        const size_t k = (bits + 7) / 8;
        Bn n = HexBn(nHex), x = NewBn(), one = NewBn();
        BN_one(one.get());
        std::vector<std::vector<uint8_t>> out;
        out.push_back(RsaHexBytes("0", k));
        out.push_back(RsaHexBytes("1", k));
        BN_sub(x.get(), n.get(), one.get());
        out.push_back(RsaHexBytes(BnHex(x.get()), k));
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> v(k);
            for (uint8_t& b : v)
                b = (uint8_t)random_();
            Bn r(BN_bin2bn(v.data(), (int)k, nullptr));
            BN_CTX* bnCtx = BN_CTX_new();
            BN_mod(x.get(), r.get(), n.get(), bnCtx);
            BN_CTX_free(bnCtx);
            out.push_back(RsaHexBytes(BnHex(x.get()), k));
        }
        return out;
    }

    // Our raw operations on the key pair against OpenSSL's on `peer`.
    void CompareRaw(CryptoParams params, CryptoKey priv, CryptoKey pub, EVP_PKEY* peer,
                    const std::string& n, uint32_t bits)
    {
        for (const auto& in : Inputs(n, bits, 8)) {
            const std::string hex = RsaBytesHex(in.data(), in.size());
            SCOPED_TRACE(hex);
            std::vector<uint8_t> want = PeerRaw(peer, true, in);
            EXPECT_EQ(RsaBytesHex(want.data(), want.size()), Private(params, priv, hex, bits));
            if (pub) {
                want = PeerRaw(peer, false, in);
                EXPECT_EQ(RsaBytesHex(want.data(), want.size()), Public(params, pub, hex, bits));
            }
        }
    }

    std::mt19937 random_;
    TestRng rng_;
};

struct GenCase {
    uint32_t bits;
    std::vector<uint8_t> e;
};

TEST_F(RsaDiff, GeneratedKeysPassOpenSslsCheckAndAgreeWithIt)
{
    const GenCase kCases[] = {{1024, {}}, {2048, {}}, {1024, {3}}, {1032, {1, 0, 0, 0, 0x3b}}};
    for (const GenCase& c : kCases) {
        SCOPED_TRACE(c.bits);
        CryptoParams params = Params(c.bits, rng_.handle());
        CryptoKey priv = nullptr, pub = nullptr;
        ASSERT_EQ(0u, wrx57_RSAKeyGen(params, (uint32_t)c.e.size(), c.e.empty() ? nullptr : c.e.data(),
                                      &priv, &pub, ctx()));
        Own(params, priv, pub);
        auto comps = Get(params, priv, pub);
        EXPECT_EQ(c.bits, (uint32_t)BN_num_bits(HexBn(comps["n"]).get()));
        Pkey peer = PeerKey(comps);
        ASSERT_TRUE(peer);
        EXPECT_EQ(1, PeerCheck(peer.get()));
        CompareRaw(params, priv, pub, peer.get(), comps["n"], c.bits);
    }
}

struct SetCase {
    const char* what;
    std::vector<const char*> given;
};

// OpenSSL's keys (its d is taken modulo lcm(p - 1, q - 1)) from each set of
// components: the completed key is OpenSSL's and computes what OpenSSL does.
TEST_F(RsaDiff, OpenSslKeysCompleteFromTheirComponents)
{
    const SetCase kCases[] = {
        {"all", {"e", "n", "d", "p", "q", "dP", "dQ", "qInv"}},
        {"no CRT values", {"e", "n", "d", "p", "q"}},
        {"n, e and d", {"e", "n", "d"}},
        {"CRT only", {"e", "n", "p", "q", "dP", "dQ"}},
    };
    for (uint32_t bits : {1024u, 1536u, 2048u}) {
        Pkey peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)bits));
        ASSERT_TRUE(peer);
        std::map<std::string, std::string> want = {
            {"n", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_N)},
            {"e", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_E)},
            {"d", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_D)},
            {"p", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)},
            {"q", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)},
            {"dP", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1)},
            {"dQ", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2)},
            {"qInv", PeerComponent(peer.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)},
        };
        CryptoParams params = Params(bits, rng_.handle());
        for (const SetCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(bits));
            RsaParts s;
            for (const char* name : c.given) {
                std::vector<uint8_t> v = RsaHexBytes(want[name]);
                std::string key = name;
                (key == "e" ? s.e : key == "n" ? s.n : key == "d" ? s.d : key == "p" ? s.p
                 : key == "q" ? s.q : key == "dP" ? s.dP : key == "dQ" ? s.dQ : s.qInv) = v;
            }
            CryptoKey priv = nullptr, pub = nullptr;
            ASSERT_EQ(0u, SetOwned(params, s, &priv, &pub));
            auto got = Get(params, priv, pub);
            // Factoring puts the larger factor first; OpenSSL may not.
            const bool swapped = got["p"] != want["p"];
            EXPECT_EQ(want["n"], got["n"]);
            EXPECT_EQ(swapped ? want["q"] : want["p"], got["p"]);
            EXPECT_EQ(swapped ? want["p"] : want["q"], got["q"]);
            if (!swapped) {
                EXPECT_EQ(want["dP"], got["dP"]);
                EXPECT_EQ(want["dQ"], got["dQ"]);
                EXPECT_EQ(want["qInv"], got["qInv"]);
            }
            if (got["d"] != "-") {
                EXPECT_EQ(1, PeerCheck(PeerKey(got).get()));
            }
            CompareRaw(params, priv, pub, peer.get(), want["n"], bits);
        }
    }
}

}  // namespace
