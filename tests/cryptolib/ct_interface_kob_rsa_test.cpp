// The Koblitz-curve agreements and the RSA private operation, driven through
// the library's exports with the private key marked secret at the point
// where a caller hands it over (the key bytes given to ECCKeySet and
// RSAKeySet). Under valgrind's memcheck (the ctest entry of this file), any
// branch or memory address inside the library that depends on those bytes
// is reported and fails the run; the library itself marks public only what
// it hands back (results, statuses, and the few values named where they
// become public). Run on its own, the file checks the results only.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <wrx57/wrx57.h>

#include "CryptoTestContext.h"
#include "eca/eca_f2m.h"
#include "rsa/rsa.h"
#include "z/z.h"
#include "HexBytes.h"
#include "SecretMarks.h"
#include "test_rng.h"

namespace {

class SecretAtTheInterface : public CryptoModuleTest {};

struct KoblitzCurve {
    const char* name;
    CryptoStatus (*create)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                           CryptoGlobalContext*);
    uint32_t octets;  // order and field octets alike on both curves
};

const KoblitzCurve kKoblitz[] = {
    {"sect163k1", wrx57_ECCsect163k1_2ParamsCreate, 21},
    {"sect283k1", wrx57_ECCsect283k1_2ParamsCreate, 36},
};

// Private scalars of every shape that used to change the work: short,
// sparse, dense, one below the order's top, odd and even.
std::vector<Bytes> Scalars(uint32_t octets)
{
    std::vector<Bytes> scalars;
    Bytes small(octets, 0);
    small[octets - 1] = 3;
    scalars.push_back(small);
    Bytes sparse(octets, 0);
    sparse[1] = 0x80;
    sparse[octets - 1] = 0x40;
    scalars.push_back(sparse);
    Bytes dense(octets, 0xFF);
    dense[0] = 0x00;
    scalars.push_back(dense);
    Bytes mixed(octets);
    for (uint32_t i = 0; i < octets; i++)
        mixed[i] = static_cast<uint8_t>(0x5A ^ (37 * i));
    mixed[0] = 0x00;
    scalars.push_back(mixed);
    return scalars;
}

// d Q on both curves for scalars marked secret as ECCKeySet receives them;
// the answer must be the one the peer's own key gives with the public half
// of d.
TEST_F(SecretAtTheInterface, KoblitzAgreement)
{
    for (const KoblitzCurve& curve : kKoblitz) {
        SCOPED_TRACE(curve.name);
        TestRng rng(0xC0FFEE);
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, curve.create(rng.handle(), nullptr, &params, ctx()));
        CryptoKey peer = nullptr, peerPublic = nullptr;
        ASSERT_EQ(0u, wrx57_ECCKeyGen(params, &peer, &peerPublic, ctx()));
        for (Bytes scalar : Scalars(curve.octets)) {
            Bytes plain = scalar;
            Secret(scalar);
            CryptoKey own = nullptr;
            ASSERT_EQ(0u, wrx57_ECCKeySet(params, curve.octets, scalar.data(), 0, nullptr, &own,
                                          nullptr, ctx()));
            uint32_t len = curve.octets;
            Bytes shared(curve.octets);
            ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params, own, peerPublic, &len, shared.data(),
                                                 ctx()));
            Public(shared);
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &own, nullptr, ctx()));

            // The other side, from d's public point (nothing secret here).
            CryptoKey ownPublic = nullptr;
            ASSERT_EQ(0u, wrx57_ECCKeySet(params, curve.octets, plain.data(), 0, nullptr,
                                          nullptr, &ownPublic, ctx()));
            Bytes expected(curve.octets);
            len = curve.octets;
            ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params, peer, ownPublic, &len, expected.data(),
                                                 ctx()));
            EXPECT_EQ(Hex(expected), Hex(shared));
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, nullptr, &ownPublic, ctx()));
        }
        EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &peer, &peerPublic, ctx()));
        EXPECT_EQ(0u, wrx57_ECCParamsDestroy(&params, ctx()));
    }
}

// Both halves from marked scalars over parameters without a generator: the
// pairwise test signs with one it lends, seeded from the private value, so
// the nonce of that discarded signature is as secret as the key.
TEST_F(SecretAtTheInterface, KoblitzKeySetUpWithoutAGenerator)
{
    for (const KoblitzCurve& curve : kKoblitz) {
        SCOPED_TRACE(curve.name);
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, curve.create(nullptr, nullptr, &params, ctx()));
        for (Bytes scalar : Scalars(curve.octets)) {
            Secret(scalar);
            CryptoKey own = nullptr, ownPublic = nullptr;
            ASSERT_EQ(0u, wrx57_ECCKeySet(params, curve.octets, scalar.data(), 0, nullptr, &own,
                                          &ownPublic, ctx()));
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &own, &ownPublic, ctx()));
        }
        EXPECT_EQ(0u, wrx57_ECCParamsDestroy(&params, ctx()));
    }
}

// A private key from bytes marked secret, with its public key.
void SetSecretKey(CryptoParams params, Bytes bytes, CryptoKey* priv, CryptoKey* pub,
                  CryptoGlobalContext* ctx)
{
    Secret(bytes);
    ASSERT_EQ(0u, wrx57_ECCKeySet(params, static_cast<uint32_t>(bytes.size()), bytes.data(), 0,
                                  nullptr, priv, pub, ctx));
}

// The x both sides agree on with a (d, Q) pair and a peer's: d's own way
// and the peer's way to d's public key, unmarked for the comparison.
void ExpectSameAgreement(CryptoParams params, CryptoKey priv, CryptoKey pub, uint32_t octets,
                         CryptoGlobalContext* ctx)
{
    CryptoKey peer = nullptr, peerPublic = nullptr;
    ASSERT_EQ(0u, wrx57_ECCKeyGen(params, &peer, &peerPublic, ctx));
    Bytes mine(octets), theirs(octets);
    uint32_t mineLen = octets, theirsLen = octets;
    ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params, priv, peerPublic, &mineLen, mine.data(), ctx));
    ASSERT_EQ(0u, wrx57_ECDHRawSharedGen(params, peer, pub, &theirsLen, theirs.data(), ctx));
    Public(mine);
    EXPECT_EQ(Hex(theirs), Hex(mine));
    EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &peer, &peerPublic, ctx));
}

// ECMQV on both Koblitz curves from secret static and ephemeral keys: both
// sides agree.
TEST_F(SecretAtTheInterface, KoblitzMqv)
{
    for (const KoblitzCurve& curve : kKoblitz) {
        SCOPED_TRACE(curve.name);
        TestRng rng(0xBEEF);
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, curve.create(rng.handle(), nullptr, &params, ctx()));
        const std::vector<Bytes> scalars = Scalars(curve.octets);
        CryptoKey priv[4] = {}, pub[4] = {};
        for (int i = 0; i < 4; i++)
            SetSecretKey(params, scalars[i], &priv[i], &pub[i], ctx());
        // Side A: static 0, ephemeral 1; side B: static 2, ephemeral 3; then
        // the roles the other way round.
        for (int flip = 0; flip < 2; flip++) {
            const int a = flip ? 2 : 0, b = flip ? 0 : 2;
            Bytes x(curve.octets), y(curve.octets);
            uint32_t xLen = curve.octets, yLen = curve.octets;
            ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params, priv[a], priv[a + 1], pub[a + 1],
                                                  pub[b], pub[b + 1], &xLen, x.data(), ctx()));
            ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params, priv[b], priv[b + 1], pub[b + 1],
                                                  pub[a], pub[a + 1], &yLen, y.data(), ctx()));
            Public(x);
            Public(y);
            EXPECT_EQ(Hex(x), Hex(y));
        }
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &priv[i], &pub[i], ctx()));
        EXPECT_EQ(0u, wrx57_ECCParamsDestroy(&params, ctx()));
    }
}

// ECQV from secret keys on a prime and the Koblitz curves: the authority's
// r from its secret dCA and k, the requester's check of r and its dU from
// its secret kU. dU must belong to the public key anyone converts from PU.
TEST_F(SecretAtTheInterface, ImplicitCertificate)
{
    std::vector<KoblitzCurve> curves(std::begin(kKoblitz), std::end(kKoblitz));
    curves.push_back({"secp256r1", wrx57_ECCsecp256r1_2ParamsCreate, 32});
    const Bytes hash = FromHex("9c6f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7");
    for (const KoblitzCurve& curve : curves) {
        SCOPED_TRACE(curve.name);
        TestRng rng(0xCE47);
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, curve.create(rng.handle(), nullptr, &params, ctx()));
        const std::vector<Bytes> scalars = Scalars(curve.octets);
        CryptoKey kU = nullptr, RU = nullptr, dCA = nullptr, QCA = nullptr, k = nullptr,
                  kG = nullptr;
        SetSecretKey(params, scalars[3], &kU, &RU, ctx());
        SetSecretKey(params, scalars[2], &dCA, &QCA, ctx());
        SetSecretKey(params, scalars[1], &k, &kG, ctx());
        CryptoKey PU = nullptr, r = nullptr, dU = nullptr, QU = nullptr;
        ASSERT_EQ(0u, wrx57_ECQVPubKeyReconstGen(params, RU, kG, &PU, ctx()));
        ASSERT_EQ(0u, wrx57_ECQVPriKeyReconstGen(params, dCA, k, static_cast<uint32_t>(hash.size()),
                                                 hash.data(), &r, ctx()));
        uint32_t valid = 0;
        ASSERT_EQ(0u, wrx57_ECQVPriKeyValidate(params, r, PU, RU, QCA,
                                               static_cast<uint32_t>(hash.size()), hash.data(),
                                               &valid, ctx()));
        EXPECT_EQ(1u, valid);
        ASSERT_EQ(0u, wrx57_ECQVPriKeyDerive(params, kU, r, static_cast<uint32_t>(hash.size()),
                                             hash.data(), &dU, ctx()));
        ASSERT_EQ(0u, wrx57_ECQVPubKeyConv(params, PU, QCA, static_cast<uint32_t>(hash.size()),
                                           hash.data(), &QU, ctx()));
        ExpectSameAgreement(params, dU, QU, curve.octets, ctx());
        for (CryptoKey* priv : {&kU, &dCA, &k, &r, &dU})
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, priv, nullptr, ctx()));
        for (CryptoKey* pub : {&RU, &QCA, &kG, &PU, &QU})
            EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, nullptr, pub, ctx()));
        EXPECT_EQ(0u, wrx57_ECCParamsDestroy(&params, ctx()));
    }
}

// d G through the comb of the base point, the key generation's product,
// with d marked secret as the multiplication receives it (a key generator
// draws d inside the library, so there is no caller's hand-over to mark):
// the same point as the general multiplication of G by the unmarked d.
TEST_F(SecretAtTheInterface, KoblitzBasePointComb)
{
    typedef CryptoStatus (*Create)(const CryptoYieldContext*, EcaParams**, CryptoGlobalContext*);
    for (Create create : {static_cast<Create>(wx_ECAsect163k1_2ParamsCreate),
                          static_cast<Create>(wx_ECAsect283k1_2ParamsCreate)}) {
        EcaParams* curve = nullptr;
        ASSERT_EQ(0u, create(nullptr, &curve, ctx()));
        const uint32_t W = curve->order->words;
        for (Bytes bytes : Scalars((curve->order->bits + 7) / 8)) {
            uint32_t d[FF_MAX_WORDS] = {0};
            ASSERT_EQ(0u, octet2wxword(static_cast<uint32_t>(bytes.size()), bytes.data(), W, d));
            uint32_t marked[FF_MAX_WORDS];
            for (uint32_t i = 0; i < W; i++)
                marked[i] = d[i];
            Secret(marked, W);
            EcaPoint* comb = nullptr;
            EcaPoint* general = nullptr;
            ASSERT_EQ(0u, husw_EcaPointCreate(curve, &comb, ctx()));
            ASSERT_EQ(0u, husw_EcaPointCreate(curve, &general, ctx()));
            EXPECT_EQ(0u, husw_EcaMultiply(curve, marked, curve->G, comb, ctx()));
            Public(comb, 1);
            EXPECT_EQ(0u, eca_f2mkobprojMult(curve, d, curve->G, general, ctx()));
            const uint32_t words = curve->field->words;
            EXPECT_EQ(std::vector<uint32_t>(general->x, general->x + words),
                      std::vector<uint32_t>(comb->x, comb->x + words));
            EXPECT_EQ(std::vector<uint32_t>(general->y, general->y + words),
                      std::vector<uint32_t>(comb->y, comb->y + words));
            husw_EcaPointDestroy(curve, &comb, ctx());
            husw_EcaPointDestroy(curve, &general, ctx());
        }
        wx_ECAParamsDestroy(&curve, ctx());
    }
}

// A 2048-bit key made with `openssl genrsa`, components read out with
// python3-cryptography (p the larger factor).
const char* const kRsa2048[] = {
    // n
    "ae1ad9807d44722059a6faab9f30f7f681206a385331d516b250d8a2d47075a5"
    "8c8866004eb802e176cc2b91fa460af06cc0042523d45a7d47094a3de26bc53b"
    "04255c2302fb3ea003f04560cd336db9d1cebec91fe903dc5b6ea4ed5f7a0a89"
    "e8ce121651b5e37742c48651ea112e671b15093a3024fe723a357fabcb3bc9ed"
    "320b9f281ba661d403e242860dd9305665fa0f9a23f5f5f87f7314e83764f920"
    "5ee4705204624837867975d80b170238141d45b81412d7d4e2fe8d1fbcec6e48"
    "12a73dfbc3c2bf51decf7a6751926fc00b44cdcfbc4f8bfafa6b36104ed3ebbe"
    "fc23668697d72572a659404c83eb92a0939250f407cebda8d0573f427ca2267b",
    // d
    "16c8c3baf969ba27baa3cbfd26ad915dac8351f3420becef75f17790438dde0f"
    "86a718f6245717656b170802a8067f8afc285ac28380584139c920f29d4d6e37"
    "ad70b8308ac4d76ab8693aa312e78e8df9437d9b33765a7f7d65aae6b78e708f"
    "a0ac4b18a9a3cc7b407d1878e2d151c9c3750aca971f583f199803b7b7368153"
    "b5fe4389a283cd011dc15f0025f00c18312ff80f5810eafef6d3d85b0fd46ba8"
    "6d582c9e74767e78687e20e551a65a76992c7c5873874feae1516bd7442a0587"
    "4bca957039a661abaf97ca6ef3199f09b02ba93f2492db8f2efead27bb5d2e63"
    "e6adb5bb4dd1b73b9e02b030d446fc467ac566a64dc4ba9488e408f1e7e23dfd",
    // p
    "ef544027026bf60c2fb72e43260bca1fc027907b6bc6047ea89ff0fbda434e17"
    "21a9c27ec1095777d56cafc82c8436e3a33ce2f88ad891b73c337c0b44671af6"
    "73ada998ed86a7419c1c2f1cb42ffad5433367ae2dcf3fc4fdfe9baed14cd902"
    "55452e1104c138c682a57c663718699cb6f948854ede1d9548c4b4da8c87097f",
    // q
    "ba3b830155f53afeaefa0f375ee4dfe2c37cc3492937b7928791011f44076e63"
    "3067f234992660d1dee96bbd8f36f5ddba32b56e8b661433da2784eeebab6fd8"
    "51ec5d55d5c10458a2f2fdb8bddf8519d8e0a0ce1e7e250495956ac63ebe2ab7"
    "d815f3899a0a350bdba3390e72adcd781f48b62d6e1f57f03443034bd7168905",
    // dP
    "202fe688d88c8884cf0e05ccc61b23cded5be4d49484072ab9a6f9140620b329"
    "ed3f15875292dd0ea2c781449ca81371be0c7c420cfa5f6e934c214caaa06b41"
    "e600df24501da1f4f2f7df662edd9d107d7f365c7890bcf4d36c20a7fc422795"
    "66be6d19a0d813b8aeed6eb3988951fadfa8db1602ab60b3291c3b6e8123d025",
    // dQ
    "1b233ceddee6c358058b6ed834bdc95a33fe643eaf00ed812ebc149bc7c00577"
    "f2bfd2ed933ba27432b574fbc478cfcf25a8ea0357d0e234c41f6a219eb9f6ac"
    "6113be6e199decd235bc8ef872c2b59494a3f70ad22ab39e3d65ee8f40e95934"
    "3d0ac5d85158176ec8ecba0dbeec50baa6646417aeaa66981c257fbf77725339",
    // qInv
    "0b058caf76770e2ac6f2c62b084ad16749349769d93cb33fc474f1a7c991019a"
    "af7d12a1cd082dfe47c6a95aa22764e4784e07c09aef11dad4504ef193fb2aea"
    "20fb179954f5c6673a37510fddeb00d42a5ba238d649ece01814c844ad2baa89"
    "47fde8979cb8f44942a09d66fa9b2cf0cd48cb6bc2cd05dd3eadc0e6a2f51381",
};

enum { kN, kD, kP, kQ, kDP, kDQ, kQInv };

enum class Blinding { kNone, kDerived, kRandom, kSecretRandom };

// A generator whose seed is marked secret: everything it hands the library
// is secret too.
CustomRng SecretGenerator(CryptoGlobalContext* ctx, uint8_t start)
{
    Bytes seed(20);
    for (uint32_t i = 0; i < seed.size(); i++)
        seed[i] = static_cast<uint8_t>(start + 29 * i);
    Secret(seed);
    CustomRng rng = nullptr;
    EXPECT_EQ(0u, wrx57_ANSIRngCreate(static_cast<uint32_t>(seed.size()), seed.data(), nullptr,
                                      nullptr, 0, &rng, ctx));
    return rng;
}

// x, y = x^d under the private key, and y mapped back under the public one
// for a few inputs x.
void PrivateMapsBack(CryptoParams params, CryptoKey priv, CryptoKey pub, uint32_t k,
                     CryptoGlobalContext* ctx)
{
    for (uint8_t seed : {0x00, 0x3C, 0x7F}) {
        Bytes x(k);
        for (uint32_t i = 0; i < k; i++)
            x[i] = static_cast<uint8_t>(seed + 131 * i);
        x[0] &= 0x7F;
        Bytes y(k), back(k);
        ASSERT_EQ(0u, wrx57_RSAPrivateEncrypt(params, priv, x.data(), y.data(), ctx));
        Public(y);
        ASSERT_EQ(0u, wrx57_RSAPublicDecrypt(params, pub, y.data(), back.data(), ctx));
        EXPECT_EQ(Hex(x), Hex(back));
    }
}

// The raw private operation on x, with d, p, q, dP, dQ and qInv marked
// secret as RSAKeySet receives them, under the ways of running it: no
// blinding, the blinding derived from the input, and a random blinding
// pair drawn from the parameters' generator (a test one, and one whose seed
// is secret). The key is set with its CRT values and from d, p and q alone,
// when the key derives them. The result must map back to x under the
// public key.
TEST_F(SecretAtTheInterface, Rsa2048PrivateOperation)
{
    const uint32_t k = 256;
    std::vector<Bytes> parts;
    for (const char* hex : kRsa2048)
        parts.push_back(FromHex(hex));
    const Bytes e = {1, 0, 1};
    for (Blinding blinding :
         {Blinding::kNone, Blinding::kDerived, Blinding::kRandom, Blinding::kSecretRandom}) {
        for (bool crtGiven : {true, false}) {
            SCOPED_TRACE(static_cast<int>(blinding));
            SCOPED_TRACE(crtGiven);
            TestRng rng(0x5EED);
            CustomRng secretRng = nullptr;
            CustomRng source = nullptr;
            if (blinding == Blinding::kRandom)
                source = rng.handle();
            if (blinding == Blinding::kSecretRandom)
                source = secretRng = SecretGenerator(ctx(), 0x61);
            CryptoParams params = nullptr;
            ASSERT_EQ(0u, blinding == Blinding::kDerived
                              ? wrx57_RSABlindingParamsCreate(2048, source, 0, &params, ctx())
                              : wrx57_RSAParamsCreate(2048, source, 0, &params, ctx()));
            std::vector<Bytes> secret = parts;
            if (!crtGiven) {
                for (int i : {kDP, kDQ, kQInv})
                    secret[i].clear();
            }
            for (int i : {kD, kP, kQ, kDP, kDQ, kQInv})
                Secret(secret[i]);
            auto size = [&](int i) { return static_cast<uint32_t>(secret[i].size()); };
            auto data = [&](int i) { return secret[i].empty() ? nullptr : secret[i].data(); };
            CryptoKey priv = nullptr, pub = nullptr;
            ASSERT_EQ(0u, wrx57_RSAKeySet(params, 3, e.data(), size(kN), data(kN), size(kD),
                                          data(kD), size(kP), data(kP), size(kQ), data(kQ),
                                          size(kDP), data(kDP), size(kDQ), data(kDQ),
                                          size(kQInv), data(kQInv), &priv, nullptr, ctx()));
            ASSERT_EQ(0u, wrx57_RSAKeySet(params, 3, e.data(), size(kN), parts[kN].data(), 0,
                                          nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                          nullptr, 0, nullptr, nullptr, &pub, ctx()));
            PrivateMapsBack(params, priv, pub, k, ctx());
            EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()));
            EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));
            if (secretRng != nullptr) {
                EXPECT_EQ(0u, wrx57_ANSIRngDestroy(&secretRng, ctx()));
            }
        }
    }
}

// The key set from n, e and d alone, d marked secret: the set-up factors n
// through d and derives p, q and the CRT values from what it finds, none of
// which may steer a branch or an address. Which base found the factors is
// public, a failed base telling nothing of them.
TEST_F(SecretAtTheInterface, Rsa2048PrivateOperationFromExponents)
{
    Bytes n = FromHex(kRsa2048[kN]), d = FromHex(kRsa2048[kD]);
    const Bytes e = {1, 0, 1};
    Secret(d);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, wrx57_RSAParamsCreate(2048, nullptr, 0, &params, ctx()));
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_RSAKeySet(params, 3, e.data(), 256, n.data(), 256, d.data(), 0, nullptr,
                                  0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &priv, nullptr,
                                  ctx()));
    ASSERT_EQ(0u, wrx57_RSAKeySet(params, 3, e.data(), 256, n.data(), 0, nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, &pub,
                                  ctx()));
    PrivateMapsBack(params, priv, pub, 256, ctx());
    EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));
}

// Key generation once the primes are drawn: p and q marked secret where
// the prime search hands them over, d, the CRT values and the records made
// from them, the multiplier of the inversion drawn from a secret seed. The
// CRT values must be the peer's, and the key's private operation maps back
// under its public key.
TEST_F(SecretAtTheInterface, RsaKeyGenerationFromSecretPrimes)
{
    const uint32_t bits = 2048, nw = 64;
    std::vector<Bytes> parts;
    for (const char* hex : kRsa2048)
        parts.push_back(FromHex(hex));
    const Bytes e = {1, 0, 1};
    CustomRng rng = SecretGenerator(ctx(), 0x2B);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, wrx57_RSAParamsCreate(bits, rng, 0, &params, ctx()));
    RsaPrivateKey* key = irsa_PrivateKeyNew(bits, 1024, 1024, 3, ctx());
    ASSERT_NE(nullptr, key);
    ASSERT_EQ(0u, octet2wxword(256, parts[kN].data(), nw, key->n));
    ASSERT_EQ(0u, octet2wxword(3, e.data(), key->eWords, key->e));
    Bytes p = parts[kP], q = parts[kQ];
    Secret(p);
    Secret(q);
    ASSERT_EQ(0u, octet2wxword(128, p.data(), 32, key->p));
    ASSERT_EQ(0u, octet2wxword(128, q.data(), 32, key->q));
    ASSERT_EQ(0u, irsa_KeyFromPrimes(key, bits, rng, true, ctx()));
    Public(key->dP, 32);
    Public(key->dQ, 32);
    Public(key->qInv, 32);
    for (auto check : {std::make_pair(kDP, key->dP), std::make_pair(kDQ, key->dQ),
                       std::make_pair(kQInv, key->qInv)}) {
        Bytes got(128);
        wxword2octet(1, 32, check.second, 128, got.data());
        EXPECT_EQ(Hex(parts[check.first]), Hex(got)) << check.first;
    }
    CryptoKey priv = reinterpret_cast<CryptoKey>(key), pub = nullptr;
    ASSERT_EQ(0u, wrx57_RSAKeySet(params, 3, e.data(), 256, parts[kN].data(), 0, nullptr, 0,
                                  nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                  &pub, ctx()));
    PrivateMapsBack(params, priv, pub, bits / 8, ctx());
    EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));
    EXPECT_EQ(0u, wrx57_ANSIRngDestroy(&rng, ctx()));
}

// The whole key generation from a generator whose seed is secret: every
// start, sieve survivor, primality base and prime is secret, and only what
// the search decides per candidate (kept or dropped) and the modulus become
// public, at the library's own decision points. The default e, e = 3 and an
// e of more than one word (each with its own gcd path). The key's private
// operation maps back under its public key.
TEST_F(SecretAtTheInterface, Rsa1024KeyGenerationFromASecretSeed)
{
    const uint32_t bits = 1024;
    const Bytes exponents[] = {{}, {3}, {1, 0, 0, 0, 0, 0, 0, 0, 0x0d}};
    CustomRng rng = SecretGenerator(ctx(), 0x47);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, wrx57_RSAParamsCreate(bits, rng, 0, &params, ctx()));
    for (const Bytes& e : exponents) {
        SCOPED_TRACE(Hex(e));
        CryptoKey priv = nullptr, pub = nullptr;
        ASSERT_EQ(0u, wrx57_RSAKeyGen(params, static_cast<uint32_t>(e.size()),
                                      e.empty() ? nullptr : e.data(), &priv, &pub, ctx()));
        PrivateMapsBack(params, priv, pub, bits / 8, ctx());
        EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()));
    }
    EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));
    EXPECT_EQ(0u, wrx57_ANSIRngDestroy(&rng, ctx()));
}

}  // namespace
