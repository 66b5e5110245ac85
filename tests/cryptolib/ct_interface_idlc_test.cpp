// Discrete-log key set-up, Diffie-Hellman and DSA signing, driven through
// the exports with the secrets marked where a caller hands them over (the
// private value given to IDLCKeySet, the seed of the generator that draws
// the signing nonce). Under valgrind's memcheck (the ctest entry of this
// file) any branch or address inside the library that depends on them is
// reported and fails the run; what the library hands out (public values,
// signatures, the agreed secret once compared) is unmarked by the test
// before it looks at it. Run on its own, the file checks the results only.
#include <gtest/gtest.h>

#include <wrx57/wrx57.h>

#include <vector>

#include "CryptoTestContext.h"
#include "DlExample.h"
#include "HexBytes.h"
#include "SecretMarks.h"

namespace {


typedef CryptoStatus (*Creator)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                                const uint8_t*, uint32_t, const uint8_t*, CustomRng,
                                const CryptoYieldContext*, CryptoParams*, CryptoGlobalContext*);

// The published example group (small enough for memcheck, with every path
// the longer groups take): without a table for g, with the comb, with the
// two-dimensional comb.
const Creator kForms[] = {wrx57_IDLC_0ParamsCreateNoGen, wrx57_IDLC_1ParamsCreateNoGen,
                          wrx57_IDLC_2ParamsCreateNoGen};

Bytes Pattern(size_t n, uint8_t start, uint8_t step)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(start + step * i);
    return b;
}

// Private values of each shape the exponentiations used to treat apart:
// ordinary, the top quarter zero, one word, and q - 1 (the top of the range).
std::vector<Bytes> PrivateValues()
{
    std::vector<Bytes> values;
    values.push_back(Pattern(20, 0x3d, 0x47));
    Bytes shortTop = Pattern(20, 0x91, 0x2b);
    for (int i = 0; i < 5; i++)
        shortTop[i] = 0;
    values.push_back(shortTop);
    Bytes tiny(20, 0);
    tiny[19] = 6;
    values.push_back(tiny);
    Bytes top = FromHex(kQ);
    top[19] -= 1;
    values.push_back(top);
    return values;
}

class IdlcSecrets : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        if (params_ != nullptr)
            wrx57_IDLCParamsDestroy(&params_, ctx());
        if (rng_ != nullptr)
            wrx57_ANSIRngDestroy(&rng_, ctx());
        CryptoModuleTest::TearDown();
    }

    // Parameters of the given form that draw from a generator whose seed is
    // marked secret, or that have no generator; with q, or without it (for
    // Diffie-Hellman alone).
    void MakeParams(Creator create, bool withGenerator, bool withQ = true)
    {
        const Bytes p = FromHex(kP), q = FromHex(kQ), g = FromHex(kG);
        if (withGenerator) {
            Bytes seed = Pattern(32, 0x11, 0x05);
            Secret(seed);
            ASSERT_EQ(0u, wrx57_ANSIRngCreate(static_cast<uint32_t>(seed.size()), seed.data(),
                                              nullptr, nullptr, 0, &rng_, ctx()));
        }
        ASSERT_EQ(0u, create(512, 160, 64, p.data(), 64, g.data(), withQ ? 20 : 0,
                             withQ ? q.data() : nullptr, rng_, nullptr, &params_, ctx()));
    }

    // Both halves from private bytes marked secret (the public value made
    // by the library, and the pairwise test run on the pair); the public
    // value is read back and unmarked.
    void SetKey(Bytes priv, CryptoKey* privateKey, CryptoKey* publicKey, Bytes* y)
    {
        Secret(priv);
        ASSERT_EQ(0u, wrx57_IDLCKeySet(params_, static_cast<uint32_t>(priv.size()), priv.data(),
                                       0, nullptr, privateKey, publicKey, ctx()));
        uint32_t len = 64;
        y->assign(len, 0);
        ASSERT_EQ(0u, wrx57_IDLCKeyGet(params_, nullptr, *publicKey, nullptr, nullptr, &len,
                                       y->data(), ctx()));
        Public(*y);
    }

    CustomRng rng_ = nullptr;
    CryptoParams params_ = nullptr;
};

// The agreed secret of each shape of key, in every form, with and without a
// generator (the pairwise test then lends one): both sides agree.
TEST_F(IdlcSecrets, KeySetUpAndSharedSecret)
{
    for (Creator create : kForms) {
        for (bool withGenerator : {true, false}) {
            SCOPED_TRACE(withGenerator);
            MakeParams(create, withGenerator);
            const Bytes peerX = Pattern(20, 0x52, 0x61);
            CryptoKey peerPriv = nullptr, peerPub = nullptr;
            ASSERT_EQ(0u, wrx57_IDLCKeySet(params_, 20, peerX.data(), 0, nullptr, &peerPriv,
                                           &peerPub, ctx()));
            for (const Bytes& x : PrivateValues()) {
                CryptoKey priv = nullptr, pub = nullptr;
                Bytes y;
                SetKey(x, &priv, &pub, &y);
                uint8_t ours[64], theirs[64];
                uint32_t oursLen = sizeof ours, theirsLen = sizeof theirs;
                ASSERT_EQ(0u, wrx57_IDLCDHRawSharedGen(params_, priv, peerPub, &oursLen, ours,
                                                       ctx()));
                Public(ours, sizeof ours);
                ASSERT_EQ(0u, wrx57_IDLCDHRawSharedGen(params_, peerPriv, pub, &theirsLen, theirs,
                                                       ctx()));
                EXPECT_EQ(Hex(Bytes(theirs, theirs + theirsLen)), Hex(Bytes(ours, ours + oursLen)));
                wrx57_IDLCKeyDestroy(params_, &priv, &pub, ctx());
            }
            wrx57_IDLCKeyDestroy(params_, &peerPriv, &peerPub, ctx());
            wrx57_IDLCParamsDestroy(&params_, ctx());
            if (rng_ != nullptr)
                wrx57_ANSIRngDestroy(&rng_, ctx());
        }
    }
}

// Without q the private values are of the subprime size, and the agreement
// is all there is (no pairwise signature).
TEST_F(IdlcSecrets, SharedSecretWithoutASubprime)
{
    for (Creator create : kForms) {
        MakeParams(create, false, false);
        CryptoKey priv[2] = {}, pub[2] = {};
        Bytes y[2];
        const std::vector<Bytes> values = PrivateValues();
        for (int i = 0; i < 2; i++)
            SetKey(values[i + 1], &priv[i], &pub[i], &y[i]);
        uint8_t ab[64], ba[64];
        uint32_t abLen = sizeof ab, baLen = sizeof ba;
        ASSERT_EQ(0u, wrx57_IDLCDHRawSharedGen(params_, priv[0], pub[1], &abLen, ab, ctx()));
        ASSERT_EQ(0u, wrx57_IDLCDHRawSharedGen(params_, priv[1], pub[0], &baLen, ba, ctx()));
        Public(ab, sizeof ab);
        Public(ba, sizeof ba);
        EXPECT_EQ(Hex(Bytes(ab, ab + abLen)), Hex(Bytes(ba, ba + baLen)));
        for (int i = 0; i < 2; i++)
            wrx57_IDLCKeyDestroy(params_, &priv[i], &pub[i], ctx());
        wrx57_IDLCParamsDestroy(&params_, ctx());
    }
}

// The nonce from the marked seed, x from marked bytes: the signature is
// public once made and verifies.
TEST_F(IdlcSecrets, SignatureWithASecretNonce)
{
    const Bytes digest = Pattern(20, 0xc4, 0x3b);
    for (Creator create : kForms) {
        MakeParams(create, true);
        for (const Bytes& x : PrivateValues()) {
            CryptoKey priv = nullptr, pub = nullptr;
            Bytes y;
            SetKey(x, &priv, &pub, &y);
            for (int round = 0; round < 2; round++) {
                uint8_t r[20], s[20];
                uint32_t rLen = sizeof r, sLen = sizeof s, valid = 0;
                ASSERT_EQ(0u, wrx57_IDLCDSANoHashSign(params_, priv, 20, digest.data(), &sLen, s,
                                                      &rLen, r, ctx()));
                Public(r, sizeof r);
                Public(s, sizeof s);
                ASSERT_EQ(0u, wrx57_IDLCDSANoHashVerify(params_, pub, 20, digest.data(), sLen, s,
                                                        rLen, r, &valid, ctx()));
                EXPECT_EQ(1u, valid);
            }
            wrx57_IDLCKeyDestroy(params_, &priv, &pub, ctx());
        }
        wrx57_IDLCParamsDestroy(&params_, ctx());
        wrx57_ANSIRngDestroy(&rng_, ctx());
    }
}

// A private value outside 1 <= x < q is refused; only the verdict shows.
TEST_F(IdlcSecrets, RangeCheckOfAGivenValue)
{
    MakeParams(wrx57_IDLC_0ParamsCreateNoGen, true);
    const Bytes q = FromHex(kQ);
    Bytes above = q;
    above[19] += 1;
    for (Bytes x : {Bytes(20, 0), q, above, Bytes(20, 0xff)}) {
        Secret(x);
        CryptoKey priv = nullptr, pub = nullptr;
        EXPECT_NE(0u, wrx57_IDLCKeySet(params_, 20, x.data(), 0, nullptr, &priv, &pub, ctx()));
    }
}

}  // namespace
