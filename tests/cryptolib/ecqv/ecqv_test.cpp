// Implicit certificates on the four curves: the values a Python model of the
// published scheme (tools/ecqv_model.py, python3-cryptography's scalar
// multiplication) gives for fixed keys and a SHA-256 certificate hash; the
// requester's key pair matches the key anyone converts; the argument checks
// in their order; the cut of long hashes; out of memory.
#include "ecqv/ecqv_fixture.h"

#include <functional>
#include <string>

namespace {

struct EcqvVector {
    const EcqvCurve& curve;
    const char *kU, *k, *dCA;  // requester's and authority's ephemeral, authority's static
    const char *r, *pu, *du, *qu;
};

// SHA-256 of "implicit certificate of U".
const char* const kHash = "25a37d9f8a7f1fdc2cb56a740923461b0db0d0eb9ebaa3fd4eb5b5a9dbfe0bab";

const EcqvVector kVectors[] = {
    {kEcqvCurves[0], "03a6be6f74921a7620adffa2fcae85371575e54228",
     "00b7ecddb6230e42fcd63967c03fa7b8110af93db3", "038a61a40edef8b1cdb734377c85c8f03622679317",
     "00c732eac416b8ef64291e4f3ee5ad6c8e31372e96", "0305c7021f9cdb5fb1ccd2d05e372569df88f19dc61b",
     "03a15a5f3c63edfa0b394864d53bef658f76c4e294", "0207a01bc109b40df98452c62a294e83e578e30423d4"},
    {kEcqvCurves[1], "01a9e6af6095b597da7a47077379cda36abe6568f8d95c538a6fe6bd4a84d12d7ec9cb33",
     "0178e1aad94c74247249fa2863bfd4b1c55b83483951ca197bf5fb59745771e8c3d1bba8",
     "01dd85feb9b14bea193c5d88b74b78d769bf4d657feb56bde0f61ba728c7e98ccd322cec",
     "01582f8332118412d9451e5fec9742747e51582f40f615ac854de113523d1b621aa95294",
     "020279aeacfc0788a42633e35745da969aa1c83d9d04a420ebe2d2f412964d92ef5f5253a3",
     "0055c2be78f46acf55529fc9ce16bb93f283df2c6710777be16dd5cdc7496d624194567d",
     "0206b01ad0c80fab770560f8c4beb1dcf3eed0d88f93b4f4c0fd412ac350683a040d800008"},
    {kEcqvCurves[2], "9da33670fb252b83bbd70bf7e50d5ee24160a3137b77e5d93b916afec5d3f5e9",
     "b8c67312eaf6db0c7f25c91ade5cfc7939da5c5083f190db0648a35de730b0b1",
     "3de365097639026cb421b33377c7394465174e303327a646997e27f3579d8b58",
     "fe256b6fc1e90ddf8d04b995dc07ef2829028b0926198fb5e860d98d6322298a",
     "02079083710967dc81553dbbabc7facec241bf8a11948a184bebdec91e9e30a84a",
     "8d294087ff960432372ec7054470be07e79901c253fe66e7d56f5be7fb67968b",
     "03c05c5c7bf2f8500b727826a7f8bc01aa1fb02cffa731f9bc31ebae61fe528f93"},
    {kEcqvCurves[3],
     "d37b6f4d12fda41c03ce592e31f45af4672d60fe8f0fbd86d201821373d52ef39e0e98b670d4e7d9418bf7fab"
     "60b0c61",
     "1c70c93c1682ea17257cea866bd5b5de3f1d929d97e323825953c69b6eed3c741e82add62cadb401a2a5ea092"
     "8ae326b",
     "db2b193b5a87efad9ff51f4cc00a8cc5c10b2563e9938058cc383d94cf2c83697c2caae1c98fa2837f94dadeb"
     "ffc74d6",
     "3faef1c3912897a30ddf3bce50aa7e99b8d4927ecc0e19f1c67c4bcf07896fbd0e97ed2b6068ac8b81309dd40"
     "54c1447",
     "024f7fb6b904def071971cec6e37335c89766d8540ac86eca1d90db4fb0d6180680ab4cd38319a8c6f72399db"
     "4532f1443",
     "9232160b27c743c538a78d2a0632281ad4089212227fe18c9cb25a7ca5075f9ad00988e9b48fc1cc3ebc35c19"
     "2122536",
     "03378ca799e17ca5ea6c6a9c00b43255cb3cd2e97af05f9ab7765992248d4082c79b296b5308320be6756985b"
     "ee98e91e9"},
};

TEST_F(EcqvTest, ModelValuesOnEveryCurve)
{
    for (const EcqvVector& v : kVectors) {
        SCOPED_TRACE(v.curve.name);
        const EcqvResult got =
            Issue(v.curve, FromHex(v.kU), FromHex(v.k), FromHex(v.dCA), FromHex(kHash));
        EXPECT_EQ(got.r, v.r);
        EXPECT_EQ(got.pu, v.pu);
        EXPECT_EQ(got.valid, 1u);
        EXPECT_EQ(got.du, v.du);
        EXPECT_EQ(got.qu, v.qu);

        // The requester's private key and the converted public key are a pair.
        CryptoParams p = Params(v.curve);
        CryptoKey priv = nullptr, pub = nullptr;
        Pair(p, FromHex(got.du), &priv, &pub);
        EXPECT_EQ(PublicHex(p, pub), got.qu);
    }
}

TEST_F(EcqvTest, ChangedHashFailsValidation)
{
    const EcqvVector& v = kVectors[2];
    CryptoParams p = Params(v.curve);
    CryptoKey kU = nullptr, ru = nullptr, k = nullptr, kg = nullptr, dca = nullptr, qca = nullptr;
    Pair(p, FromHex(v.kU), &kU, &ru);
    Pair(p, FromHex(v.k), &k, &kg);
    Pair(p, FromHex(v.dCA), &dca, &qca);
    Bytes hash = FromHex(kHash);
    CryptoKey pu = nullptr, r = nullptr;
    ASSERT_EQ(wrx57_ECQVPubKeyReconstGen(p, ru, kg, &pu, ctx()), 0u);
    ASSERT_EQ(wrx57_ECQVPriKeyReconstGen(p, dca, k, 32, hash.data(), &r, ctx()), 0u);
    Keep(p, r, pu);
    for (size_t byte : {0u, 17u, 30u}) {
        Bytes other = hash;
        other[byte] ^= 0x01;
        uint32_t valid = 7;
        EXPECT_EQ(wrx57_ECQVPriKeyValidate(p, r, pu, ru, qca, 32, other.data(), &valid, ctx()), 0u);
        EXPECT_EQ(valid, 0u) << byte;
    }
    // Another authority key does not validate either.
    uint32_t valid = 7;
    EXPECT_EQ(wrx57_ECQVPriKeyValidate(p, r, pu, ru, kg, 32, hash.data(), &valid, ctx()), 0u);
    EXPECT_EQ(valid, 0u);
}

// Only the leftmost (order bits - 1) bits of the hash count.
TEST_F(EcqvTest, LongHashIsCutToTheOrderLessOneBit)
{
    const EcqvVector& v = kVectors[2];  // 256-bit order: 255 bits count
    Bytes hash = FromHex(kHash);
    Bytes lastBit = hash;
    lastBit[31] ^= 0x01;
    Bytes longer = hash;
    longer.insert(longer.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const Bytes kU = FromHex(v.kU), k = FromHex(v.k), dCA = FromHex(v.dCA);
    const EcqvResult a = Issue(v.curve, kU, k, dCA, hash);
    const EcqvResult b = Issue(v.curve, kU, k, dCA, lastBit);
    const EcqvResult c = Issue(v.curve, kU, k, dCA, longer);
    EXPECT_EQ(b.du, a.du);
    EXPECT_EQ(b.qu, a.qu);
    EXPECT_EQ(c.du, a.du);
    EXPECT_EQ(c.r, a.r);
    Bytes secondLast = hash;
    secondLast[31] ^= 0x02;
    EXPECT_NE(Issue(v.curve, kU, k, dCA, secondLast).du, a.du);
}

// Each operation's checks in their order: output, hash, parameters, then
// every key argument for null before any for its kind.
TEST_F(EcqvTest, ArgumentChecksInOrder)
{
    const EcqvVector& v = kVectors[0];
    CryptoParams p = Params(v.curve);
    CryptoParams other = Params(kEcqvCurves[2]);
    CryptoKey a = nullptr, A = nullptr, b = nullptr, B = nullptr, x = nullptr, X = nullptr;
    Pair(p, FromHex(v.kU), &a, &A);
    Pair(p, FromHex(v.k), &b, &B);
    Pair(other, FromHex(kVectors[2].kU), &x, &X);  // keys of another curve
    const Bytes hash = FromHex(kHash);
    const uint8_t* h = hash.data();
    CryptoKey out = nullptr;
    uint32_t res = 0;
    const CryptoParams wrongParams = reinterpret_cast<CryptoParams>(a);

    struct Case {
        const char* what;
        std::function<CryptoStatus()> call;
        CryptoStatus status;
    };
    const Case cases[] = {
        // Public reconstruction: RU, then kG.
        {"reconst pub: no output", [&] { return wrx57_ECQVPubKeyReconstGen(p, A, B, nullptr, ctx()); }, 0xE11F},
        {"reconst pub: no params", [&] { return wrx57_ECQVPubKeyReconstGen(nullptr, A, B, &out, ctx()); }, 0xE101},
        {"reconst pub: a key as params", [&] { return wrx57_ECQVPubKeyReconstGen(wrongParams, A, B, &out, ctx()); }, 0xE103},
        {"reconst pub: no RU", [&] { return wrx57_ECQVPubKeyReconstGen(p, nullptr, B, &out, ctx()); }, 0xE203},
        {"reconst pub: no kG", [&] { return wrx57_ECQVPubKeyReconstGen(p, A, nullptr, &out, ctx()); }, 0xE115},
        {"reconst pub: RU private", [&] { return wrx57_ECQVPubKeyReconstGen(p, a, B, &out, ctx()); }, 0xE204},
        {"reconst pub: kG private", [&] { return wrx57_ECQVPubKeyReconstGen(p, A, b, &out, ctx()); }, 0xE116},
        {"reconst pub: null before kind", [&] { return wrx57_ECQVPubKeyReconstGen(p, a, nullptr, &out, ctx()); }, 0xE115},
        {"reconst pub: RU of another curve", [&] { return wrx57_ECQVPubKeyReconstGen(p, X, B, &out, ctx()); }, 0xE204},
        // Private reconstruction: dCA, then k.
        {"reconst pri: no output", [&] { return wrx57_ECQVPriKeyReconstGen(p, a, b, 32, h, nullptr, ctx()); }, 0xE11F},
        {"reconst pri: empty hash", [&] { return wrx57_ECQVPriKeyReconstGen(p, a, b, 0, h, &out, ctx()); }, 0xE11B},
        {"reconst pri: no hash", [&] { return wrx57_ECQVPriKeyReconstGen(p, a, b, 32, nullptr, &out, ctx()); }, 0xE11C},
        {"reconst pri: hash before params", [&] { return wrx57_ECQVPriKeyReconstGen(nullptr, a, b, 0, h, &out, ctx()); }, 0xE11B},
        {"reconst pri: no params", [&] { return wrx57_ECQVPriKeyReconstGen(nullptr, a, b, 32, h, &out, ctx()); }, 0xE101},
        {"reconst pri: no dCA", [&] { return wrx57_ECQVPriKeyReconstGen(p, nullptr, b, 32, h, &out, ctx()); }, 0xE111},
        {"reconst pri: no k", [&] { return wrx57_ECQVPriKeyReconstGen(p, a, nullptr, 32, h, &out, ctx()); }, 0xE201},
        {"reconst pri: dCA public", [&] { return wrx57_ECQVPriKeyReconstGen(p, A, b, 32, h, &out, ctx()); }, 0xE112},
        {"reconst pri: k public", [&] { return wrx57_ECQVPriKeyReconstGen(p, a, B, 32, h, &out, ctx()); }, 0xE202},
        {"reconst pri: null before kind", [&] { return wrx57_ECQVPriKeyReconstGen(p, A, nullptr, 32, h, &out, ctx()); }, 0xE201},
        // Validation: r, PU, RU, QCA.
        {"validate: no result", [&] { return wrx57_ECQVPriKeyValidate(p, a, A, B, B, 32, h, nullptr, ctx()); }, 0xE11F},
        {"validate: empty hash", [&] { return wrx57_ECQVPriKeyValidate(p, a, A, B, B, 0, h, &res, ctx()); }, 0xE11B},
        {"validate: no r", [&] { return wrx57_ECQVPriKeyValidate(p, nullptr, A, B, B, 32, h, &res, ctx()); }, 0xE111},
        {"validate: no PU", [&] { return wrx57_ECQVPriKeyValidate(p, a, nullptr, B, B, 32, h, &res, ctx()); }, 0xE115},
        {"validate: no RU", [&] { return wrx57_ECQVPriKeyValidate(p, a, A, nullptr, B, 32, h, &res, ctx()); }, 0xE203},
        {"validate: no QCA", [&] { return wrx57_ECQVPriKeyValidate(p, a, A, B, nullptr, 32, h, &res, ctx()); }, 0xE207},
        {"validate: r public", [&] { return wrx57_ECQVPriKeyValidate(p, A, A, B, B, 32, h, &res, ctx()); }, 0xE112},
        {"validate: PU private", [&] { return wrx57_ECQVPriKeyValidate(p, a, a, B, B, 32, h, &res, ctx()); }, 0xE116},
        {"validate: RU private", [&] { return wrx57_ECQVPriKeyValidate(p, a, A, b, B, 32, h, &res, ctx()); }, 0xE204},
        {"validate: QCA private", [&] { return wrx57_ECQVPriKeyValidate(p, a, A, B, b, 32, h, &res, ctx()); }, 0xE208},
        {"validate: null before kind", [&] { return wrx57_ECQVPriKeyValidate(p, A, A, B, nullptr, 32, h, &res, ctx()); }, 0xE207},
        // Derivation: kU, then r.
        {"derive: no output", [&] { return wrx57_ECQVPriKeyDerive(p, a, b, 32, h, nullptr, ctx()); }, 0xE11F},
        {"derive: no hash", [&] { return wrx57_ECQVPriKeyDerive(p, a, b, 32, nullptr, &out, ctx()); }, 0xE11C},
        {"derive: no kU", [&] { return wrx57_ECQVPriKeyDerive(p, nullptr, b, 32, h, &out, ctx()); }, 0xE201},
        {"derive: no r", [&] { return wrx57_ECQVPriKeyDerive(p, a, nullptr, 32, h, &out, ctx()); }, 0xE111},
        {"derive: kU public", [&] { return wrx57_ECQVPriKeyDerive(p, A, b, 32, h, &out, ctx()); }, 0xE202},
        {"derive: r public", [&] { return wrx57_ECQVPriKeyDerive(p, a, B, 32, h, &out, ctx()); }, 0xE112},
        {"derive: r of another curve", [&] { return wrx57_ECQVPriKeyDerive(p, a, x, 32, h, &out, ctx()); }, 0xE112},
        // Conversion: PU, then QCA.
        {"convert: no output", [&] { return wrx57_ECQVPubKeyConv(p, A, B, 32, h, nullptr, ctx()); }, 0xE11F},
        {"convert: empty hash", [&] { return wrx57_ECQVPubKeyConv(p, A, B, 0, h, &out, ctx()); }, 0xE11B},
        {"convert: a key as params", [&] { return wrx57_ECQVPubKeyConv(wrongParams, A, B, 32, h, &out, ctx()); }, 0xE103},
        {"convert: no PU", [&] { return wrx57_ECQVPubKeyConv(p, nullptr, B, 32, h, &out, ctx()); }, 0xE115},
        {"convert: no QCA", [&] { return wrx57_ECQVPubKeyConv(p, A, nullptr, 32, h, &out, ctx()); }, 0xE207},
        {"convert: PU private", [&] { return wrx57_ECQVPubKeyConv(p, a, B, 32, h, &out, ctx()); }, 0xE116},
        {"convert: QCA private", [&] { return wrx57_ECQVPubKeyConv(p, A, b, 32, h, &out, ctx()); }, 0xE208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out = reinterpret_cast<CryptoKey>(&out);  // must come back null
        res = 7;
        EXPECT_EQ(c.call(), c.status);
        if (std::string(c.what).rfind("validate", 0) == 0) {
            if (c.status != 0xE11F) {
                EXPECT_EQ(res, 0u);
            }
        } else if (c.status != 0xE11F) {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(wrx57_ECQVPubKeyConv(p, A, B, 32, h, &out, nullptr), 0xEF01u);
}

TEST_F(EcqvTest, OutOfMemoryLeavesNoKey)
{
    const EcqvVector& v = kVectors[1];
    CryptoParams p = Params(v.curve);
    CryptoKey kU = nullptr, ru = nullptr, k = nullptr, kg = nullptr, dca = nullptr, qca = nullptr;
    Pair(p, FromHex(v.kU), &kU, &ru);
    Pair(p, FromHex(v.k), &k, &kg);
    Pair(p, FromHex(v.dCA), &dca, &qca);
    const Bytes hash = FromHex(kHash);
    CryptoKey pu = nullptr, r = nullptr, du = nullptr, qu = nullptr;
    uint32_t valid = 0;
    auto nulled = [](CryptoKey* key) { return [key] { EXPECT_EQ(*key, nullptr); }; };
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ECQVPubKeyReconstGen(p, ru, kg, &pu, ctx()); },
                                  nulled(&pu)),
              0u);
    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] { return wrx57_ECQVPriKeyReconstGen(p, dca, k, 32, hash.data(), &r, ctx()); },
                  nulled(&r)),
              0u);
    Keep(p, r, pu);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return wrx57_ECQVPriKeyValidate(p, r, pu, ru, qca, 32, hash.data(), &valid, ctx());
              }),
              0u);
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] { return wrx57_ECQVPriKeyDerive(p, kU, r, 32, hash.data(), &du, ctx()); },
                  nulled(&du)),
              0u);
    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] { return wrx57_ECQVPubKeyConv(p, pu, qca, 32, hash.data(), &qu, ctx()); },
                  nulled(&qu)),
              0u);
    Keep(p, du, qu);
    EXPECT_EQ(PublicHex(p, qu), v.qu);
}

}  // namespace
