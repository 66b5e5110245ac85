// RSA parameters, keys and the raw operations on fixed keys and small
// generated ones: runs on every target, including 32-bit ARM. The fixed keys
// and their expected results come from OpenSSL and Python (rsa_test_keys.h).
#include <gtest/gtest.h>

#include "rsa/rsa.h"
#include "rsa_fixture.h"
#include "test_rng.h"

namespace {

class RsaTest : public RsaFixture {
protected:
    TestRng rng_{7};
};

const RsaTestKey* const kKeys[] = {&kRsaKey512, &kRsaKey1024};

TEST_F(RsaTest, ParamsCreateGetAndDestroy)
{
    CryptoParams params = nullptr;
    EXPECT_EQ(0xE11Eu, wrx57_RSAParamsCreate(511, nullptr, 0, &params, ctx()));
    EXPECT_EQ(0xE11Eu, wrx57_RSAParamsCreate(RSA_MAX_BITS + 1, nullptr, 0, &params, ctx()));
    EXPECT_EQ(0xE102u, wrx57_RSAParamsCreate(512, nullptr, 0, nullptr, ctx()));
    ASSERT_EQ(0u, wrx57_RSABlindingParamsCreate(513, rng_.handle(), 99, &params, ctx()));
    uint32_t bits = 0;
    EXPECT_EQ(0u, wrx57_RSAParamsGet(params, &bits, ctx()));
    EXPECT_EQ(513u, bits);
    EXPECT_EQ(0xE11Fu, wrx57_RSAParamsGet(params, nullptr, ctx()));
    EXPECT_EQ(0xE101u, wrx57_RSAParamsGet(nullptr, &bits, ctx()));
    CustomRng rng = nullptr;
    EXPECT_EQ(0u, husw_RSAParamsGetRng(params, &rng, ctx()));
    EXPECT_EQ(rng_.handle(), rng);

    // A key where parameters belong, then the double destroy.
    CryptoKey pub = nullptr;
    RsaParts parts = AllParts(kRsaKey512);
    CryptoParams p512 = Params(512);
    ASSERT_EQ(0u, SetOwned(p512, parts, nullptr, &pub));
    EXPECT_EQ(0xE103u, wrx57_RSAParamsGet(reinterpret_cast<CryptoParams>(pub), &bits, ctx()));
    EXPECT_EQ(0xE102u, wrx57_RSAParamsDestroy(nullptr, ctx()));
    EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));
    EXPECT_EQ(nullptr, params);
    EXPECT_EQ(0xE101u, wrx57_RSAParamsDestroy(&params, ctx()));
}

// Every blinding choice gives the published result: none, the fixed value
// of parameters without a generator, and a random one from a generator.
TEST_F(RsaTest, FixedKeysGiveTheReferenceResults)
{
    for (const RsaTestKey* k : kKeys) {
        SCOPED_TRACE(k->bits);
        CryptoParams plain = Params(k->bits), blinded = Params(k->bits, nullptr, true),
                     random = Params(k->bits, rng_.handle()),
                     randomBlinded = Params(k->bits, rng_.handle(), true);
        for (CryptoParams params : {plain, blinded, random, randomBlinded}) {
            CryptoKey priv = nullptr, pub = nullptr;
            ASSERT_EQ(0u, SetOwned(params, AllParts(*k), &priv, &pub));
            EXPECT_EQ(k->xd, Private(params, priv, k->x, k->bits));
            EXPECT_EQ(k->xe, Public(params, pub, k->x, k->bits));
            EXPECT_EQ(k->x, Public(params, pub, k->xd, k->bits));
            // Zero and one map to themselves; n - 1 to itself as e and d are odd.
            EXPECT_EQ("0", Private(params, priv, "0", k->bits));
            EXPECT_EQ("1", Private(params, priv, "1", k->bits));
        }
    }
}

// The blinding pair is squared from one operation to the next and drawn
// afresh after a while; every use gives the same result.
TEST_F(RsaTest, BlindingPairRenewsWithoutChangingResults)
{
    CryptoParams params = Params(512, rng_.handle());
    CryptoKey priv = nullptr;
    ASSERT_EQ(0u, SetOwned(params, AllParts(kRsaKey512), &priv, nullptr));
    const uint64_t before = rng_.BytesDrawn();
    for (uint32_t i = 0; i < 2 * RSA_BLINDING_USES + 1; ++i)
        ASSERT_EQ(kRsaKey512.xd, Private(params, priv, kRsaKey512.x, 512)) << i;
    // Three pairs drawn, each of two modulus worths of bytes: r and the
    // multiplier that keeps r out of the inversion.
    EXPECT_EQ(3u * 2u * 64u, rng_.BytesDrawn() - before);
}

struct CompleteCase {
    const char* what;
    bool n, d, p, q, dP, dQ, qInv;
};

// A private key from each sufficient set of components reads back as the
// full key; values that were not given are computed.
TEST_F(RsaTest, KeysCompleteFromTheirComponents)
{
    const CompleteCase kCases[] = {
        {"p, q and d", false, true, true, true, false, false, false},
        {"p, q, dP and dQ", false, false, true, true, true, true, false},
        {"n and d: factored", true, true, false, false, false, false, false},
        {"n, d and the CRT values", true, true, false, false, true, true, true},
        {"everything", true, true, true, true, true, true, true},
        {"p, q, d and qInv", false, true, true, true, false, false, true},
    };
    for (const RsaTestKey* k : kKeys) {
        CryptoParams params = Params(k->bits);
        const RsaParts all = AllParts(*k);
        for (const CompleteCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(k->bits));
            RsaParts s;
            s.n = c.n ? all.n : s.n;
            s.d = c.d ? all.d : s.d;
            s.p = c.p ? all.p : s.p;
            s.q = c.q ? all.q : s.q;
            s.dP = c.dP ? all.dP : s.dP;
            s.dQ = c.dQ ? all.dQ : s.dQ;
            s.qInv = c.qInv ? all.qInv : s.qInv;
            CryptoKey priv = nullptr;
            ASSERT_EQ(0u, SetOwned(params, s, &priv, nullptr));
            std::map<std::string, uint32_t> lengths;
            auto got = Get(params, priv, nullptr, &lengths);
            EXPECT_EQ("10001", got["e"]);
            EXPECT_EQ(3u, lengths["e"]);
            EXPECT_EQ(k->n, got["n"]);
            EXPECT_EQ(c.d ? k->d : "-", got["d"]);
            EXPECT_EQ(k->p, got["p"]);
            EXPECT_EQ(k->q, got["q"]);
            EXPECT_EQ(k->dP, got["dP"]);
            EXPECT_EQ(k->dQ, got["dQ"]);
            EXPECT_EQ(k->qInv, got["qInv"]);
            EXPECT_EQ(k->bits / 8, lengths["n"]);
            EXPECT_EQ(k->bits / 16, lengths["p"]);
            EXPECT_EQ(k->bits / 16, lengths["qInv"]);
            EXPECT_EQ(k->xd, Private(params, priv, k->x, k->bits));
        }
    }
}

TEST_F(RsaTest, PublicKeyNeedsNAndAnExplicitExponentNeedsNToo)
{
    CryptoParams params = Params(512);
    RsaParts s = AllParts(kRsaKey512);
    s.n.clear();
    s.dP.clear();
    s.dQ.clear();
    s.qInv.clear();
    CryptoKey priv = reinterpret_cast<CryptoKey>(1), pub = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(0xE706u, Set(params, s, &priv, nullptr));  // e = 010001 given, no n
    EXPECT_EQ(nullptr, priv);
    s.e.clear();
    EXPECT_EQ(0xE11Eu, Set(params, s, &priv, &pub));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
    ASSERT_EQ(0u, SetOwned(params, s, &priv, nullptr));
    EXPECT_EQ(kRsaKey512.n, Get(params, priv, nullptr)["n"]);
}

struct BadKeyCase {
    const char* what;
    void (*change)(RsaParts& s);
    uint32_t bits;
    CryptoStatus expected;
};

std::vector<uint8_t> Plus(std::vector<uint8_t> v, int delta)
{
    for (size_t i = v.size(); i-- > 0 && delta != 0;) {
        int sum = v[i] + delta;
        v[i] = (uint8_t)(sum & 0xFF);
        delta = sum < 0 ? -1 : sum >> 8;
    }
    return v;
}

// Inconsistent or unusable components: no key, both handles null.
TEST_F(RsaTest, InconsistentComponentsAreRefused)
{
    const BadKeyCase kCases[] = {
        {"n is not p q", [](RsaParts& s) { s.n = Plus(s.n, 2); }, 512, 0xE11E},
        {"p equals q", [](RsaParts& s) { s.q = s.p; s.n.clear(); s.e.clear(); }, 512, 0xE11E},
        {"qInv wrong", [](RsaParts& s) { s.qInv = Plus(s.qInv, 1); }, 512, 0xE11E},
        {"even n", [](RsaParts& s) { s.n = Plus(s.n, 1); s.p.clear(); }, 512, 0xE11E},
        {"n longer than the modulus", [](RsaParts& s) { s.n.insert(s.n.begin(), 1); s.p.clear(); },
         512, 0xE11E},
        {"factor sizes do not add up", [](RsaParts& s) { s.n.clear(); s.e.clear(); }, 1024, 0xE11E},
        {"e of one", [](RsaParts& s) { s.e = {1}; }, 512, 0xE706},
        {"even e", [](RsaParts& s) { s.e = {1, 0, 0}; }, 512, 0xE706},
        {"e longer than n", [](RsaParts& s) { s.e.assign(s.n.size() + 1, 1); }, 512, 0xE706},
        {"d not matching e: no root found",
         [](RsaParts& s) { s.d = Plus(s.d, 2); s.p.clear(); s.q.clear(); }, 512, 0xFC01},
        {"p and q without d or dQ",
         [](RsaParts& s) { s.d.clear(); s.dQ.clear(); }, 512, 0xE11E},
        {"only n", [](RsaParts& s) { s.d.clear(); s.p.clear(); }, 512, 0xE11E},
        {"even factors",
         [](RsaParts& s) { s.p = Plus(s.p, 1); s.q = Plus(s.q, -1); s.n.clear(); s.e.clear(); s.qInv.clear(); },
         512, 0xE11E},
        {"d longer than the modulus", [](RsaParts& s) { s.d.insert(s.d.begin(), 1); }, 512, 0xE11E},
    };
    for (const BadKeyCase& c : kCases) {
        SCOPED_TRACE(c.what);
        CryptoParams params = Params(c.bits);
        RsaParts s = AllParts(kRsaKey512);
        c.change(s);
        CryptoKey priv = reinterpret_cast<CryptoKey>(1), pub = reinterpret_cast<CryptoKey>(1);
        EXPECT_EQ(c.expected, Set(params, s, &priv, s.n.empty() ? nullptr : &pub));
        EXPECT_EQ(nullptr, priv);
    }
}

// A peer's public key may have any odd e of at least 3.
TEST_F(RsaTest, PublicKeyWithSmallOddExponent)
{
    CryptoParams params = Params(512);
    RsaParts s;
    s.n = RsaHexBytes(kRsaKey512.n);
    s.e = {3};
    CryptoKey pub = nullptr;
    ASSERT_EQ(0u, SetOwned(params, s, nullptr, &pub));
    std::map<std::string, uint32_t> lengths;
    auto got = Get(params, nullptr, pub, &lengths);
    EXPECT_EQ("3", got["e"]);
    EXPECT_EQ(1u, lengths["e"]);
    EXPECT_EQ("-", got["p"]);
    EXPECT_EQ("8", Public(params, pub, "2", 512));
}

TEST_F(RsaTest, RawOperationsRefuseBadArguments)
{
    CryptoParams params = Params(512), other = Params(1024);
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, SetOwned(params, AllParts(kRsaKey512), &priv, &pub));
    CryptoStatus status = 0;
    // n itself, n + 1 and the largest 64-byte input: no output, no twin.
    const std::string n = kRsaKey512.n, n1 = RsaBytesHex(Plus(RsaHexBytes(n), 1).data(), 64);
    for (const std::string& in : {n, n1, std::string(128, 'f')}) {
        EXPECT_EQ(RsaUntouched(64), Private(params, priv, in, 512, &status));
        EXPECT_EQ(0xE11Eu, status);
        EXPECT_EQ(RsaUntouched(64), Public(params, pub, in, 512, &status));
        EXPECT_EQ(0xE11Eu, status);
    }
    uint8_t buf[64] = {};
    EXPECT_EQ(0xE101u, wrx57_RSAPrivateEncrypt(nullptr, priv, buf, buf, ctx()));
    EXPECT_EQ(0xE111u, wrx57_RSAPrivateEncrypt(params, nullptr, buf, buf, ctx()));
    EXPECT_EQ(0xE11Cu, wrx57_RSAPrivateEncrypt(params, priv, nullptr, buf, ctx()));
    EXPECT_EQ(0xE120u, wrx57_RSAPrivateEncrypt(params, priv, buf, nullptr, ctx()));
    EXPECT_EQ(0xE103u, wrx57_RSAPrivateEncrypt(reinterpret_cast<CryptoParams>(priv), priv, buf,
                                               buf, ctx()));
    EXPECT_EQ(0xE112u, wrx57_RSAPrivateEncrypt(params, pub, buf, buf, ctx()));
    EXPECT_EQ(0xE112u, wrx57_RSAPrivateEncrypt(other, priv, buf, buf, ctx()));
    EXPECT_EQ(0xE101u, wrx57_RSAPublicDecrypt(nullptr, pub, buf, buf, ctx()));
    EXPECT_EQ(0xE115u, wrx57_RSAPublicDecrypt(params, nullptr, buf, buf, ctx()));
    EXPECT_EQ(0xE11Cu, wrx57_RSAPublicDecrypt(params, pub, nullptr, buf, ctx()));
    EXPECT_EQ(0xE120u, wrx57_RSAPublicDecrypt(params, pub, buf, nullptr, ctx()));
    EXPECT_EQ(0xE116u, wrx57_RSAPublicDecrypt(params, priv, buf, buf, ctx()));
    EXPECT_EQ(0xE116u, wrx57_RSAPublicDecrypt(other, pub, buf, buf, ctx()));
}

// A wrong CRT value would make a result whose difference from the right one
// shares a factor with n: the check with e keeps it from leaving.
TEST_F(RsaTest, FaultyHalfWritesNothing)
{
    CryptoParams params = Params(512);
    RsaParts s = AllParts(kRsaKey512);
    s.d.clear();
    s.n.clear();
    s.e.clear();  // an explicit e needs n
    s.qInv.clear();
    s.dQ = Plus(s.dQ, 2);
    CryptoKey priv = nullptr;
    ASSERT_EQ(0u, SetOwned(params, s, &priv, nullptr));
    CryptoStatus status = 0;
    EXPECT_EQ(RsaUntouched(64), Private(params, priv, kRsaKey512.x, 512, &status));
    EXPECT_EQ(0xE706u, status);
}

TEST_F(RsaTest, KeyGetSizesAndShortBuffers)
{
    CryptoParams params = Params(512);
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, SetOwned(params, AllParts(kRsaKey512), &priv, &pub));
    uint32_t nLen = 63, pLen = 32, eLen = 3;
    uint8_t n[64], p[32], e[3];
    EXPECT_EQ(0xE123u, wrx57_RSAKeyGetV2(params, priv, nullptr, &eLen, e, &nLen, n, nullptr,
                                         nullptr, &pLen, p, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, ctx()));
    EXPECT_EQ(64u, nLen);
    EXPECT_EQ(32u, pLen);
    EXPECT_EQ(kRsaKey512.p, RsaBytesHex(p, 32));
    EXPECT_EQ(0xE119u, wrx57_RSAKeyGetV2(params, nullptr, nullptr, &eLen, e, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         ctx()));
    EXPECT_EQ(0xE101u, wrx57_RSAKeyGetV2(nullptr, priv, pub, &eLen, e, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE112u, wrx57_RSAKeyGetV2(params, pub, nullptr, &eLen, e, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         ctx()));
    EXPECT_EQ(0xE116u, wrx57_RSAKeyGetV2(params, nullptr, priv, &eLen, e, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         ctx()));
    // The buffers-only form trusts the caller's sizes.
    uint8_t q[32], qInv[32];
    EXPECT_EQ(0u, husw_RSAKeyGet(params, priv, nullptr, &eLen, e, n, nullptr, nullptr, q, nullptr,
                                 nullptr, qInv, ctx()));
    EXPECT_EQ(kRsaKey512.n, RsaBytesHex(n, 64));
    EXPECT_EQ(kRsaKey512.qInv, RsaBytesHex(qInv, 32));
}

TEST_F(RsaTest, KeyDestroyChecksEverythingFirst)
{
    CryptoParams params = Params(512);
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, Set(params, AllParts(kRsaKey512), &priv, &pub));
    CryptoKey none = nullptr;
    EXPECT_EQ(0xE101u, wrx57_RSAKeyDestroy(nullptr, &priv, &pub, ctx()));
    EXPECT_EQ(0xE103u,
              wrx57_RSAKeyDestroy(reinterpret_cast<CryptoParams>(pub), &priv, &pub, ctx()));
    EXPECT_EQ(0xE115u, wrx57_RSAKeyDestroy(params, &priv, &none, ctx()));
    EXPECT_EQ(0xE111u, wrx57_RSAKeyDestroy(params, &none, &pub, ctx()));
    EXPECT_EQ(0xE116u, wrx57_RSAKeyDestroy(params, &priv, &priv, ctx()));
    EXPECT_EQ(0xE112u, wrx57_RSAKeyDestroy(params, &pub, &pub, ctx()));
    ASSERT_NE(nullptr, priv);  // nothing freed by a refused call
    EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
    EXPECT_EQ(0xE111u, wrx57_RSAKeyDestroy(params, &priv, nullptr, ctx()));
}

struct HookCall {
    int calls = 0;
    CryptoParams params = nullptr;
    CryptoKey key = nullptr;
    const uint8_t* input = nullptr;
    uint8_t* output = nullptr;
};
HookCall g_hook;

CryptoStatus PrivateHook(CryptoParams params, CryptoKey key, const uint8_t* input,
                         uint8_t* output, CryptoGlobalContext*)
{
    ++g_hook.calls;
    g_hook.params = params;
    g_hook.key = key;
    g_hook.input = input;
    g_hook.output = output;
    return 0x1234;
}

TEST_F(RsaTest, PrivateOperationHookGetsTheCallAsItIs)
{
    CryptoParams params = Params(512);
    CryptoKey priv = nullptr;
    ASSERT_EQ(0u, SetOwned(params, AllParts(kRsaKey512), &priv, nullptr));
    g_hook = HookCall();
    ctx()->hooks.rsaPrivate = reinterpret_cast<CryptoSlotFn>(&PrivateHook);
    uint8_t in[64] = {1}, out[64];
    EXPECT_EQ(0x1234u, wrx57_RSAPrivateEncrypt(params, priv, in, out, ctx()));
    ctx()->hooks.rsaPrivate = nullptr;
    EXPECT_EQ(1, g_hook.calls);
    EXPECT_EQ(params, g_hook.params);
    EXPECT_EQ(priv, g_hook.key);
    EXPECT_EQ(in, g_hook.input);
    EXPECT_EQ(out, g_hook.output);
}

// Small generated keys: default and given exponents, and the refusals.
TEST_F(RsaTest, GeneratedKeysWork)
{
    CryptoParams params = Params(512, rng_.handle());
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_RSAKeyGen(params, 0, nullptr, &priv, &pub, ctx()));
    Own(params, priv, pub);
    std::map<std::string, uint32_t> lengths;
    auto got = Get(params, priv, pub, &lengths);
    EXPECT_EQ("10001", got["e"]);
    EXPECT_EQ(3u, lengths["e"]);
    EXPECT_EQ(64u, lengths["n"]);
    EXPECT_EQ(128u, got["n"].size());  // full 512 bits
    EXPECT_GT(got["p"], got["q"]);    // same length: compares as numbers
    const std::string x = "123456789abcdef";
    EXPECT_EQ(x, Public(params, pub, Private(params, priv, x, 512), 512));

    // Odd sizes give p the extra bit; e = 3 needs p - 1 and q - 1 prime to 3.
    CryptoParams odd = Params(521, rng_.handle());
    const uint8_t three[1] = {3};
    ASSERT_EQ(0u, wrx57_RSAKeyGen(odd, 1, three, &priv, &pub, ctx()));
    Own(odd, priv, pub);
    got = Get(odd, priv, pub, &lengths);
    EXPECT_EQ("3", got["e"]);
    EXPECT_EQ(33u, lengths["p"]);
    EXPECT_EQ(33u, lengths["q"]);  // 260 bits
    EXPECT_EQ(x, Public(odd, pub, Private(odd, priv, x, 521), 521));

    // Public key only.
    CryptoKey pubOnly = nullptr;
    ASSERT_EQ(0u, wrx57_RSAKeyGen(params, 0, nullptr, nullptr, &pubOnly, ctx()));
    Own(params, nullptr, pubOnly);

    const uint8_t one[1] = {1}, two[1] = {2}, f4[3] = {1, 0, 1};
    std::vector<uint8_t> longE(65, 1);
    priv = pub = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(0xE706u, wrx57_RSAKeyGen(params, 1, one, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
    EXPECT_EQ(0xE706u, wrx57_RSAKeyGen(params, 1, two, &priv, &pub, ctx()));
    EXPECT_EQ(0xE706u, wrx57_RSAKeyGen(params, 65, longE.data(), &priv, &pub, ctx()));
    EXPECT_EQ(0xE11Fu, wrx57_RSAKeyGen(params, 3, f4, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE101u, wrx57_RSAKeyGen(nullptr, 3, f4, &priv, &pub, ctx()));
    EXPECT_EQ(0xE108u, wrx57_RSAKeyGen(Params(512), 3, f4, &priv, &pub, ctx()));
    TestRng failing(1, TestRng::kFailing);
    priv = pub = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(TestRng::kFailure,
              wrx57_RSAKeyGen(Params(512, failing.handle()), 3, f4, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
}

TEST_F(RsaTest, OutOfMemoryLeavesNothingBehind)
{
    CryptoParams params = Params(512), random = Params(512, rng_.handle()),
                 blinded = Params(512, nullptr, true);
    CryptoKey priv = nullptr, pub = nullptr;
    auto nulled = [&] {
        EXPECT_EQ(nullptr, priv);
        EXPECT_EQ(nullptr, pub);
    };
    RsaParts all = AllParts(kRsaKey512), factored = all;
    factored.p.clear();
    factored.q.clear();
    factored.dP.clear();
    factored.dQ.clear();
    factored.qInv.clear();
    for (const RsaParts* s : {&all, &factored}) {
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] { return Set(params, *s, &priv, &pub); }, nulled));
        Own(params, priv, pub);
    }
    for (CryptoParams p : {params, random, blinded}) {
        std::string out;
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                      rng_.Reset();
                      CryptoStatus status = 0;
                      out = Private(p, priv, kRsaKey512.x, 512, &status);
                      return status;
                  }));
        EXPECT_EQ(kRsaKey512.xd, out);
    }
    ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                  CryptoStatus status = 0;
                  Public(params, pub, kRsaKey512.x, 512, &status);
                  return status;
              }));
    ASSERT_EQ(0u, RunOutOfMemorySweep(
                      [&] {
                          rng_.Reset();
                          return wrx57_RSAKeyGen(random, 0, nullptr, &priv, &pub, ctx());
                      },
                      nulled));
    Own(random, priv, pub);
    CryptoParams made = nullptr;
    ASSERT_EQ(0u, RunOutOfMemorySweep(
                      [&] { return wrx57_RSAParamsCreate(512, nullptr, 0, &made, ctx()); },
                      [&] { EXPECT_EQ(nullptr, made); }));
    EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&made, ctx()));
}

}  // namespace
