// P-256 (and P-384) key set-up, ECDH and ECDSA signing run the same instructions and
// touch the same addresses whatever the secrets, checked at the library's
// interface: the secret is marked where a caller hands it over (the private
// key bytes given to wrx57_ECCKeySet, the seed of the generator that draws
// the key or the signing nonce), and everything the library derives from it
// stays marked. Under valgrind's memcheck (the ctest entry of this file when
// valgrind is installed) any branch on a marked value, or any address
// computed from one, is reported and fails the run. The outputs that are
// public by nature (public keys, signatures, the agreed secret once the test
// compares it) are unmarked by the test before it looks at them. Run on its
// own, the file checks the results only.
#include <gtest/gtest.h>

#include <wrx57/wrx57.h>

#include <vector>

#include "CryptoTestContext.h"
#include "SecretMarks.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Pattern(size_t n, uint8_t start, uint8_t step)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(start + step * i);
    return b;
}

// Private keys of each shape the multiplications used to treat apart:
// ordinary, with leading zero bytes, with a zero top comb column, tiny.
std::vector<Bytes> PrivateKeys()
{
    std::vector<Bytes> keys;
    keys.push_back(Pattern(32, 0x3d, 0x47));
    Bytes leading = Pattern(32, 0x91, 0x2b);
    for (int i = 0; i < 8; i++)
        leading[i] = 0;
    keys.push_back(leading);
    Bytes tiny(32, 0);
    tiny[31] = 6;
    keys.push_back(tiny);
    return keys;
}

class PrimeCurveSecrets : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        if (params_ != nullptr)
            wrx57_ECCParamsDestroy(&params_, ctx());
        if (rng_ != nullptr)
            wrx57_ANSIRngDestroy(&rng_, ctx());
        CryptoModuleTest::TearDown();
    }

    // A generator whose seed is marked secret, and P-256 parameters that
    // draw from it.
    void MakeParams(Bytes seed, bool p384 = false)
    {
        Secret(seed.data(), seed.size());
        ASSERT_EQ(0u, wrx57_ANSIRngCreate(static_cast<uint32_t>(seed.size()), seed.data(), nullptr,
                                          nullptr, 0, &rng_, ctx()));
        ASSERT_EQ(0u, (p384 ? wrx57_ECCsecp384r1_2ParamsCreate
                            : wrx57_ECCsecp256r1_2ParamsCreate)(rng_, nullptr, &params_, ctx()));
    }

    // Key objects from private bytes marked secret; the public key that the
    // library makes from them is read back and unmarked.
    void SetKey(Bytes priv, CryptoKey* privateKey, CryptoKey* publicKey, Bytes* encoded)
    {
        Secret(priv.data(), priv.size());
        ASSERT_EQ(0u, wrx57_ECCKeySet(params_, static_cast<uint32_t>(priv.size()), priv.data(), 0,
                                      nullptr, privateKey, publicKey, ctx()));
        ReadPublic(*publicKey, encoded);
    }

    void ReadPublic(CryptoKey publicKey, Bytes* encoded)
    {
        uint32_t len = 97;
        encoded->assign(len, 0);
        ASSERT_EQ(0u, wrx57_ECCKeyGet(params_, nullptr, publicKey, nullptr, nullptr, &len,
                                      encoded->data(), ctx()));
        encoded->resize(len);
        Public(encoded->data(), encoded->size());
    }

    CustomRng rng_ = nullptr;
    CryptoParams params_ = nullptr;
};

TEST_F(PrimeCurveSecrets, KeySetUpFromPrivateBytes)
{
    MakeParams(Pattern(32, 0x11, 0x05));
    for (const Bytes& priv : PrivateKeys()) {
        CryptoKey privateKey = nullptr, publicKey = nullptr;
        Bytes encoded;
        SetKey(priv, &privateKey, &publicKey, &encoded);
        EXPECT_EQ(33u, encoded.size());
        // The same key set again from unmarked bytes gives the same point.
        CryptoKey again = nullptr;
        Bytes encodedAgain;
        ASSERT_EQ(0u, wrx57_ECCKeySet(params_, 32, priv.data(), 0, nullptr, nullptr, &again,
                                      ctx()));
        ReadPublic(again, &encodedAgain);
        EXPECT_EQ(encoded, encodedAgain);
        wrx57_ECCKeyDestroy(params_, nullptr, &again, ctx());
        wrx57_ECCKeyDestroy(params_, &privateKey, &publicKey, ctx());
    }
}

// Parameters without a generator: the pairwise test lends one seeded from
// the private value, so its signature's nonce is as secret as the key.
TEST_F(PrimeCurveSecrets, KeySetUpWithoutAGenerator)
{
    ASSERT_EQ(0u, wrx57_ECCsecp256r1_2ParamsCreate(nullptr, nullptr, &params_, ctx()));
    for (const Bytes& priv : PrivateKeys()) {
        CryptoKey privateKey = nullptr, publicKey = nullptr;
        Bytes encoded;
        SetKey(priv, &privateKey, &publicKey, &encoded);
        EXPECT_EQ(33u, encoded.size());
        wrx57_ECCKeyDestroy(params_, &privateKey, &publicKey, ctx());
    }
}

TEST_F(PrimeCurveSecrets, KeyGenerationFromASecretSeed)
{
    MakeParams(Pattern(40, 0x5a, 0x0d));
    CryptoKey privateKey = nullptr, publicKey = nullptr;
    ASSERT_EQ(0u, wrx57_ECCKeyGen(params_, &privateKey, &publicKey, ctx()));
    Bytes encoded;
    ReadPublic(publicKey, &encoded);
    EXPECT_EQ(33u, encoded.size());
    wrx57_ECCKeyDestroy(params_, &privateKey, &publicKey, ctx());
}

// Both sides agree, with the peer's point as given and with the peer's point
// carrying a comb table.
TEST_F(PrimeCurveSecrets, SharedSecretOfSecretKeys)
{
    MakeParams(Pattern(32, 0x23, 0x09));
    const std::vector<Bytes> keys = PrivateKeys();
    for (size_t i = 0; i + 1 < keys.size(); i++) {
        CryptoKey privA = nullptr, pubA = nullptr, privB = nullptr, pubB = nullptr;
        Bytes encodedA, encodedB;
        SetKey(keys[i], &privA, &pubA, &encodedA);
        SetKey(keys[i + 1], &privB, &pubB, &encodedB);
        for (bool expanded : {false, true}) {
            if (expanded) {
                ASSERT_EQ(0u, wrx57_ECCKeyExpand(params_, 0, pubA, ctx()));
                ASSERT_EQ(0u, wrx57_ECCKeyExpand(params_, 0, pubB, ctx()));
            }
            uint8_t ab[32], ba[32];
            uint32_t abLen = sizeof ab, baLen = sizeof ba;
            ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params_, privA, pubB, &abLen, ab, ctx()));
            ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params_, privB, pubA, &baLen, ba, ctx()));
            Public(ab, sizeof ab);
            Public(ba, sizeof ba);
            EXPECT_EQ(Bytes(ab, ab + abLen), Bytes(ba, ba + baLen)) << i << expanded;
        }
        wrx57_ECCKeyDestroy(params_, &privA, &pubA, ctx());
        wrx57_ECCKeyDestroy(params_, &privB, &pubB, ctx());
    }
}

// The nonce comes from the marked seed, the private scalar from marked
// bytes; the signature is public once made and verifies.
TEST_F(PrimeCurveSecrets, SignatureWithASecretNonce)
{
    MakeParams(Pattern(32, 0x77, 0x13));
    const Bytes digest = Pattern(32, 0xc4, 0x3b);
    for (const Bytes& priv : PrivateKeys()) {
        CryptoKey privateKey = nullptr, publicKey = nullptr;
        Bytes encoded;
        SetKey(priv, &privateKey, &publicKey, &encoded);
        for (int round = 0; round < 2; round++) {
            uint8_t r[32], s[32];
            uint32_t rLen = sizeof r, sLen = sizeof s, valid = 0;
            ASSERT_EQ(0u, wrx57_ECDSANoHashSign(params_, privateKey, 32, digest.data(), &sLen, s,
                                                &rLen, r, ctx()));
            Public(r, sizeof r);
            Public(s, sizeof s);
            ASSERT_EQ(0u, wrx57_ECDSANoHashVerify(params_, publicKey, 32, digest.data(), sLen, s,
                                                  rLen, r, &valid, ctx()));
            EXPECT_EQ(1u, valid);
        }
        wrx57_ECCKeyDestroy(params_, &privateKey, &publicKey, ctx());
    }
}

// ECMQV from secret static and ephemeral keys: both sides agree.
TEST_F(PrimeCurveSecrets, MqvSharedSecretOfSecretKeys)
{
    MakeParams(Pattern(32, 0x45, 0x0b));
    const std::vector<Bytes> keys = PrivateKeys();
    CryptoKey priv[4] = {}, pub[4] = {};
    Bytes encoded[4];
    const Bytes extra = Pattern(32, 0x52, 0x61);
    for (int i = 0; i < 4; i++)
        SetKey(i < 3 ? keys[i] : extra, &priv[i], &pub[i], &encoded[i]);
    // Side A: static 0, ephemeral 1; side B: static 2, ephemeral 3.
    uint8_t a[32], b[32];
    uint32_t aLen = sizeof a, bLen = sizeof b;
    ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params_, priv[0], priv[1], pub[1], pub[2], pub[3], &aLen,
                                          a, ctx()));
    ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params_, priv[2], priv[3], pub[3], pub[0], pub[1], &bLen,
                                          b, ctx()));
    Public(a, sizeof a);
    Public(b, sizeof b);
    EXPECT_EQ(Bytes(a, a + aLen), Bytes(b, b + bLen));
    for (int i = 0; i < 4; i++)
        wrx57_ECCKeyDestroy(params_, &priv[i], &pub[i], ctx());
}

// P-384 shares the multiplications and the prime-field code: one
// agreement and one signature from secret keys and a secret seed.
TEST_F(PrimeCurveSecrets, P384AgreementAndSignature)
{
    MakeParams(Pattern(32, 0x31, 0x17), true);
    CryptoKey privA = nullptr, pubA = nullptr, privB = nullptr, pubB = nullptr;
    Bytes encodedA, encodedB;
    SetKey(Pattern(48, 0x1c, 0x35), &privA, &pubA, &encodedA);
    SetKey(Pattern(48, 0x6b, 0x59), &privB, &pubB, &encodedB);
    EXPECT_EQ(49u, encodedA.size());
    uint8_t ab[48], ba[48];
    uint32_t abLen = sizeof ab, baLen = sizeof ba;
    ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params_, privA, pubB, &abLen, ab, ctx()));
    ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params_, privB, pubA, &baLen, ba, ctx()));
    Public(ab, sizeof ab);
    Public(ba, sizeof ba);
    EXPECT_EQ(Bytes(ab, ab + abLen), Bytes(ba, ba + baLen));
    const Bytes digest = Pattern(48, 0x0f, 0x2d);
    uint8_t r[48], s[48];
    uint32_t rLen = sizeof r, sLen = sizeof s, valid = 0;
    ASSERT_EQ(0u, wrx57_ECDSANoHashSign(params_, privA, 48, digest.data(), &sLen, s, &rLen, r,
                                        ctx()));
    Public(r, sizeof r);
    Public(s, sizeof s);
    ASSERT_EQ(0u, wrx57_ECDSANoHashVerify(params_, pubA, 48, digest.data(), sLen, s, rLen, r,
                                          &valid, ctx()));
    EXPECT_EQ(1u, valid);
    wrx57_ECCKeyDestroy(params_, &privA, &pubA, ctx());
    wrx57_ECCKeyDestroy(params_, &privB, &pubB, ctx());
}

}  // namespace
