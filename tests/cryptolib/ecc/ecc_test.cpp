// ECC parameters, keys, Diffie-Hellman, MQV, ECDSA and Nyberg-Rueppel on
// every target (also under qemu-arm): published vectors (RFC 5903 section
// 8.1, RFC 6979 appendix A.2.5), both sides of every agreement, the
// refusals of bad keys and signatures, the pairwise test and the
// out-of-memory sweep. The peers OpenSSL and python3-cryptography check the
// same operations on random values in ecc_peer_test.cpp.
#include "ecc_fixture.h"

#include "ecc/ecc.h"
#include "test_rng.h"

namespace {

// Looks a curve up by name in the table all the tests share. A name that is not there gives the
// table's first curve instead of a failure, so a misspelt name would run a test on that curve
// without a word.
const EccCurve& Curve(const char* name)
{
    for (const EccCurve& c : AllCurves())
        if (std::string(c.name) == name)
            return c;
    return AllCurves()[0];
}

class EccTest : public EccFixture {
protected:
    // googletest builds a new fixture object for every test, so each test starts with a newly
    // seeded generator and its keys do not depend on which tests ran before.
    TestRng rng_{0x5eed};
};

// Reads the parameters in the module's two-step manner: a call with null buffers reports the
// lengths, and a second call with buffers of those lengths fetches the values. Null length
// pointers leave a field out, which is how the second call asks for three of them only.
TEST_F(EccTest, NewParametersWriteCompressedPointsAndReadBackTheCurve)
{
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        CryptoParams params = Params(curve);
        // Both start at 9, which is neither expected value, so the comparisons below hold only if
        // the call really wrote 0 and 4.
        uint32_t strict = 9, form = 9;
        ASSERT_EQ(0u, wrx57_ECCParamsModeGet(params, &strict, &form, ctx()));
        EXPECT_EQ(0u, strict);
        EXPECT_EQ(4u, form);

        // seedLen starts at 99 because the binary curves must report 0: a length left unwritten
        // would otherwise look like a right answer.
        uint32_t kind = 0, modLen = 0, seedLen = 99, aLen = 0, bLen = 0, baseLen = 0,
                 orderLen = 0, cofLen = 0, oidLen = 0;
        ASSERT_EQ(0u, wrx57_ECCParamsGet(params, &kind, &modLen, nullptr, &seedLen, nullptr,
                                         &aLen, nullptr, &bLen, nullptr, &baseLen, nullptr,
                                         &orderLen, nullptr, &cofLen, nullptr, &oidLen, nullptr,
                                         ctx()));
        // The cofactor serves as the test for the field type: the prime curves here have cofactor
        // 1, the Koblitz curves a larger one. The expected kind (3 or 2) and the seed length (20
        // or 0) both hang on it, so a new curve that breaks this pattern needs another test.
        const bool prime = curve.cofactor == 1;
        EXPECT_EQ(prime ? 3u : 2u, kind);
        EXPECT_EQ(curve.fieldOctets, modLen);
        EXPECT_EQ(prime ? 20u : 0u, seedLen);
        EXPECT_EQ(curve.fieldOctets, aLen);
        EXPECT_EQ(curve.fieldOctets, bLen);
        // One lead byte and x alone, as new parameters start in form 4. For secp256r1 that is 1 +
        // 32 = 33 bytes; the uncompressed point further down takes 65.
        EXPECT_EQ(curve.fieldOctets + 1, baseLen);
        EXPECT_EQ(curve.orderOctets, orderLen);
        EXPECT_EQ(curve.orderOctets, cofLen);
        EXPECT_EQ(curve.oidLength, oidLen);

        // small is one byte shorter than the object identifier, for the refusal with 0xE123 below.
        Bytes base(baseLen), cof(cofLen), oid(oidLen), small(oidLen - 1);
        ASSERT_EQ(0u, wrx57_ECCParamsGet(params, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, &baseLen, base.data(),
                                         nullptr, nullptr, &cofLen, cof.data(), &oidLen,
                                         oid.data(), ctx()));
        // A compressed point begins with 2 or 3, and which of them tells the two possible y values
        // for the same x apart.
        EXPECT_TRUE(base[0] == 2 || base[0] == 3);
        // The cofactor is written big-endian at the full width of the order, so its value sits in
        // the last byte and zeros stand before it.
        EXPECT_EQ(curve.cofactor, cof.back());
        // 0x06 is the DER tag of an object identifier: the bytes come with tag and length, not as
        // the bare contents.
        EXPECT_EQ(0x06, oid[0]);
        uint32_t smallLen = static_cast<uint32_t>(small.size());
        EXPECT_EQ(0xE123u, wrx57_ECCParamsGet(params, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, &smallLen,
                                              small.data(), ctx()));

        // A public key read back from new parameters is fl + 1 bytes.
        CryptoKey pub = nullptr;
        ASSERT_EQ(0u, Gen(Params(curve, rng_.handle()), nullptr, &pub));
    }
    CryptoParams p256 = Params(Curve("secp256r1"));
    // The uncompressed form takes 1 + 32 + 32 = 65 bytes. Length and buffer are set by hand here
    // instead of being asked for first.
    uint32_t baseLen = 65;
    Bytes base(65);
    // The form is part of the parameters' state, and ECCParamsGet writes the base point in the
    // form set at that moment. The first argument is the strict flag, the second the form.
    ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 2, p256, ctx()));
    ASSERT_EQ(0u, wrx57_ECCParamsGet(p256, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, &baseLen, base.data(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, ctx()));
    EXPECT_EQ("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
              "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
              Hex(base));
}

TEST_F(EccTest, ModeWordDecidesWhichFormsAreRead)
{
    const EccCurve& curve = Curve("secp256r1");
    CryptoParams params = Params(curve);
    // The strict flag may be 0 or 1 and the form must be a known one, so 2 as a flag and 3 or 8 as
    // a form are refused. The call with form 8 and null parameters shows the order: the mode is
    // judged first, and only a good mode gets as far as the 0xE101 for missing parameters.
    EXPECT_EQ(0xE11Eu, wrx57_ECCParamsModeSet(2, 4, params, ctx()));
    EXPECT_EQ(0xE11Eu, wrx57_ECCParamsModeSet(0, 3, params, ctx()));
    EXPECT_EQ(0xE11Eu, wrx57_ECCParamsModeSet(0, 8, nullptr, ctx()));
    EXPECT_EQ(0xE101u, wrx57_ECCParamsModeSet(0, 4, nullptr, ctx()));
    EXPECT_EQ(0xE101u, wrx57_ECCParamsModeGet(nullptr, nullptr, nullptr, ctx()));

    // G from d = 1 in all three forms.
    Bytes one(32, 0);
    // The private value is big-endian, so the last byte makes it 1, and 1 times G is G itself.
    one[31] = 1;
    CryptoKey pub = nullptr;
    ASSERT_EQ(0u, Set(params, one, {}, nullptr, &pub));
    // Written in form 4, which new parameters start with. The two mode changes below make
    // PublicBytes write the same key object in the other forms, so the form belongs to the
    // parameters and not to the key.
    const Bytes compressed = PublicBytes(params, pub);
    ASSERT_EQ(33u, compressed.size());
    ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 6, params, ctx()));
    const Bytes hybrid = PublicBytes(params, pub);
    ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 2, params, ctx()));
    const Bytes uncompressed = PublicBytes(params, pub);
    EXPECT_EQ(0x04, uncompressed[0]);
    // Hybrid points begin with 6 or 7 where compressed ones begin with 2 or 3. The low bit carries
    // the same information about y, so the two lead bytes differ by exactly 4.
    EXPECT_EQ(hybrid[0], compressed[0] + 4);

    // Not strict: every form is read. Strict: only the parameters' own.
    for (const Bytes& encoding : {compressed, hybrid, uncompressed}) {
        CryptoKey key = nullptr;
        EXPECT_EQ(0u, Set(params, {}, encoding, nullptr, &key));
        // The parameters are still in form 2, so whichever form was read, the point is written
        // back uncompressed. For the compressed input this also proves that y was recovered
        // correctly.
        EXPECT_EQ(uncompressed, PublicBytes(params, key));
    }
    ASSERT_EQ(0u, wrx57_ECCParamsModeSet(1, 2, params, ctx()));
    // Starts as a non-null value that is no key, so that the null found after the refusal must
    // have been written by the call. The same trick is used wherever a test checks that a handle
    // is cleared.
    CryptoKey refused = reinterpret_cast<CryptoKey>(&refused);
    EXPECT_EQ(0xE11Eu, Set(params, {}, compressed, nullptr, &refused));
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ(0xE11Eu, Set(params, {}, hybrid, nullptr, &refused));
    EXPECT_EQ(0u, Set(params, {}, uncompressed, nullptr, &refused));
    uint32_t strict = 0, form = 0;
    ASSERT_EQ(0u, wrx57_ECCParamsModeGet(params, &strict, &form, ctx()));
    EXPECT_EQ(1u, strict);
    EXPECT_EQ(2u, form);
}

// RFC 5903, section 8.1 (256-bit random ECP group).
TEST_F(EccTest, Rfc5903P256AgreementAndPublicKeys)
{
    const Bytes i = FromHex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
    const Bytes r = FromHex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
    // The point as 04, x and y, 65 bytes in all. The mode set to form 2 below makes PublicBytes
    // give the same layout; with the starting form 4 the comparison would see 33 bytes.
    const std::string gi = "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
                           "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3";
    const std::string gr = "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
                           "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab";
    const std::string z = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";
    CryptoParams params = Params(Curve("secp256r1"));
    ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 2, params, ctx()));
    CryptoKey iPriv = nullptr, iPub = nullptr, rPriv = nullptr, rPub = nullptr;
    ASSERT_EQ(0u, Set(params, i, {}, &iPriv, &iPub));
    ASSERT_EQ(0u, Set(params, r, {}, &rPriv, &rPub));
    EXPECT_EQ(gi, Hex(PublicBytes(params, iPub)));
    EXPECT_EQ(gr, Hex(PublicBytes(params, rPub)));
    // The peer's key is read from the published bytes and not taken from rPub, so each side's
    // result rests on decoding as well as on the multiplication. The secret is the x coordinate
    // alone, 32 bytes.
    EXPECT_EQ(z, Hex(Ecdh(params, iPriv, Public(params, FromHex(gr)))));
    EXPECT_EQ(z, Hex(Ecdh(params, rPriv, Public(params, FromHex(gi)))));
    // With cofactor 1 the cofactor form is the plain one.
    EXPECT_EQ(z, Hex(Ecdh(params, rPriv, iPub, true)));
}

// RFC 6979, appendix A.2.5 (P-256, SHA-256): the key pair, and the two
// signatures re-made bit for bit by a generator that returns their nonce.
TEST_F(EccTest, Rfc6979P256SignaturesVerifyAndAreRemadeFromTheirNonce)
{
    const Bytes x = FromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    const std::string u = "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                          "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
    // The values stay hex strings because the signature is compared as text, which makes a
    // mismatch readable in the test's output.
    struct Vector {
        const char* digest;  // SHA-256 of "sample", of "test"
        const char* k;
        const char* r;
        const char* s;
    };
    const Vector vectors[] = {
        {"af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf",
         "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
         "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
         "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
    for (const Vector& v : vectors) {
        // Key generation reads twice the order's length and reduces it: the
        // nonce behind 32 zero bytes comes out as it stands.
        Bytes prefix(32, 0);
        const Bytes k = FromHex(v.k);
        // The stream is now 64 bytes, twice the order's 32. Read as one big-endian number it is 0
        // * 2^256 + k = k, and as k is below the order the reduction changes nothing.
        prefix.insert(prefix.end(), k.begin(), k.end());
        TestRng nonce(1, TestRng::kStream, prefix);
        // Each vector gets its own parameters because the generator is bound to them when they are
        // made and holds the nonce of one signature.
        CryptoParams params = Params(Curve("secp256r1"), nonce.handle());
        ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 2, params, ctx()));
        CryptoKey priv = nullptr, pub = nullptr;
        // Both halves of the pair are given, so no pairwise test is run on it. That matters here:
        // the test signs, and its nonce would use up the prepared bytes before Sign asks for them.
        ASSERT_EQ(0u, Set(params, x, FromHex(u), &priv, &pub));
        EXPECT_EQ(u, Hex(PublicBytes(params, pub)));
        const Bytes digest = FromHex(v.digest);
        // The published signature is verified before the module makes its own, so verification is
        // tested against values that Sign had no part in.
        EXPECT_TRUE(Valid(params, pub, digest, FromHex(v.r), FromHex(v.s)));
        const auto sig = Sign(params, priv, digest);
        EXPECT_EQ(v.r, Hex(sig.first));
        EXPECT_EQ(v.s, Hex(sig.second));

        // A digest longer than the order counts with its leading 32 bytes.
        Bytes longer = digest;
        // The digest is now 64 bytes long, and the added 0x77 bytes must not change the verdict.
        longer.insert(longer.end(), 32, 0x77);
        EXPECT_TRUE(Valid(params, pub, longer, sig.first, sig.second));
        Bytes other = digest;
        // The counterpart to the longer digest: byte 31 is the last one that counts, and a change
        // in its lowest bit must already make the signature wrong.
        other[31] ^= 1;
        EXPECT_FALSE(Valid(params, pub, other, sig.first, sig.second));
    }
}

TEST_F(EccTest, BothSidesAgreeOnEveryCurve)
{
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        CryptoParams params = Params(curve, rng_.handle());
        // Lower-case names hold private keys and upper-case names the public keys that belong to
        // them, here and in the tests below.
        CryptoKey a = nullptr, A = nullptr, b = nullptr, B = nullptr;
        ASSERT_EQ(0u, Gen(params, &a, &A));
        ASSERT_EQ(0u, Gen(params, &b, &B));
        const Bytes ab = Ecdh(params, a, B);
        // The secret is an x coordinate, so it has the length of a field element and not that of
        // the order.
        EXPECT_EQ(curve.fieldOctets, ab.size());
        EXPECT_EQ(ab, Ecdh(params, b, A));
        const Bytes cofAb = Ecdh(params, a, B, true);
        EXPECT_EQ(cofAb, Ecdh(params, b, A, true));
        // Compares two truth values, so it checks both directions. With cofactor 1 the two forms
        // must agree; with cofactor 2 or 4 the shared point is multiplied once more and must give
        // another x, which would reveal a cofactor form that skips the multiplication.
        EXPECT_EQ(curve.cofactor == 1, cofAb == ab);

        // MQV: static pairs (a, A), (b, B), ephemeral pairs (e, E), (f, F).
        CryptoKey e = nullptr, E = nullptr, f = nullptr, F = nullptr;
        ASSERT_EQ(0u, Gen(params, &e, &E));
        ASSERT_EQ(0u, Gen(params, &f, &F));
        uint32_t len = 0;
        // A null output buffer asks for the length only. The arguments are the caller's static
        // private key and its ephemeral pair, then the peer's static and ephemeral public keys.
        ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params, a, e, E, B, F, &len, nullptr, ctx()));
        ASSERT_EQ(curve.fieldOctets, len);
        Bytes one(len), two(len);
        ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params, a, e, E, B, F, &len, one.data(), ctx()));
        // The other side makes the same call with the roles exchanged: its own b, f and F come
        // first, then A and E of the peer. Swapping the last two would give a different secret.
        ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params, b, f, F, A, E, &len, two.data(), ctx()));
        EXPECT_EQ(one, two);
        // The static keys are the same as in the plain agreement, so equal secrets would mean that
        // the ephemeral keys had no effect.
        EXPECT_NE(one, ab);
    }
}

TEST_F(EccTest, SignaturesVerifyAndTamperingIsCaughtOnEveryCurve)
{
    const Bytes digest = FromHex("a9993e364706816aba3e25717850c26c9cd0d89d");
    for (const EccCurve& curve : AllCurves()) {
        for (bool ecnr : {false, true}) {
            SCOPED_TRACE(std::string(curve.name) + (ecnr ? " ECNR" : " ECDSA"));
            CryptoParams params = Params(curve, rng_.handle());
            CryptoKey priv = nullptr, pub = nullptr;
            ASSERT_EQ(0u, Gen(params, &priv, &pub));
            const auto sig = Sign(params, priv, digest, ecnr);
            // r and s have the fixed length of the order, so small values are padded and the
            // length never depends on the signature's value.
            EXPECT_EQ(curve.orderOctets, sig.first.size());
            EXPECT_EQ(curve.orderOctets, sig.second.size());
            EXPECT_TRUE(Valid(params, pub, digest, sig.first, sig.second, ecnr));
            Bytes r = sig.first, s = sig.second, d = digest;
            // The changes keep the lengths as they were, so it is the altered numbers and not a
            // length check that must make verification fail. r, s and the digest are each altered
            // alone, with the other two left good.
            r[r.size() - 1] ^= 1;
            s[s.size() - 1] ^= 2;
            // The first byte is the one to change, because a digest is cut from the right when the
            // order is shorter: the leading bits count on every curve.
            d[0] ^= 0x80;
            EXPECT_FALSE(Valid(params, pub, digest, r, sig.second, ecnr));
            EXPECT_FALSE(Valid(params, pub, digest, sig.first, s, ecnr));
            EXPECT_FALSE(Valid(params, pub, d, sig.first, sig.second, ecnr));
        }
    }
}

// On sect163k1 (163-bit order) only the leading 163 bits of a 32-byte
// digest count.
TEST_F(EccTest, LongDigestsKeepTheirLeftmostOrderBits)
{
    CryptoParams params = Params(Curve("sect163k1"), rng_.handle());
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, Gen(params, &priv, &pub));
    Bytes digest(32);
    for (size_t i = 0; i < digest.size(); i++)
        digest[i] = static_cast<uint8_t>(0x31 * i + 7);
    for (bool ecnr : {false, true}) {
        const auto sig = Sign(params, priv, digest, ecnr);
        Bytes tail = digest, cutAway = digest, counted = digest;
        // 163 bits are 20 whole bytes and 3 bits more. Of byte 20 only the bits 0x80, 0x40 and
        // 0x20 count, so 0x20 is the last one that counts and 0x10 the first that is dropped.
        // Flipping these two neighbours catches a cut that is off by one bit, and also a cut at a
        // whole byte.
        tail[25] ^= 0xFF;      // beyond the first 21 bytes
        cutAway[20] ^= 0x10;   // bit 164 from the left
        counted[20] ^= 0x20;   // bit 163 from the left, the last one that counts
        EXPECT_TRUE(Valid(params, pub, tail, sig.first, sig.second, ecnr));
        EXPECT_TRUE(Valid(params, pub, cutAway, sig.first, sig.second, ecnr));
        EXPECT_FALSE(Valid(params, pub, counted, sig.first, sig.second, ecnr));
    }
}

TEST_F(EccTest, BadPublicKeysAreRefused)
{
    for (const char* name : {"secp256r1", "sect163k1"}) {
        SCOPED_TRACE(name);
        const EccCurve& curve = Curve(name);
        CryptoParams params = Params(curve, rng_.handle());
        // The same key is written twice, uncompressed and compressed, because the cases spoil both
        // forms. The mode stays not strict, so the parameters still read either form and a refusal
        // below comes from the encoding itself.
        ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 2, params, ctx()));
        CryptoKey pub = nullptr;
        ASSERT_EQ(0u, Gen(params, nullptr, &pub));
        const Bytes good = PublicBytes(params, pub);
        ASSERT_EQ(0u, wrx57_ECCParamsModeSet(0, 4, params, ctx()));
        const Bytes goodCompressed = PublicBytes(params, pub);

        // Every bad encoding starts as a copy of a good one and is spoilt in one way. In the
        // compressed copy the last byte of x has the index fieldOctets, as the lead byte takes
        // index 0: on sect163k1 that is byte 21 of 0 to 21.
        Bytes offCurve = good, badLead = good, longer = good, shorter = good, xIsP = good,
              badX = goodCompressed;
        offCurve.back() ^= 1;
        badLead[0] = 0x05;
        longer.push_back(0);
        shorter.pop_back();
        // Binary curve: x + 1 changes x's trace, which puts it outside the
        // subgroup. Prime curve: x equal to the prime.
        badX[curve.fieldOctets] ^= 1;
        // This prime belongs to secp256r1, and only that curve's case uses xIsP. The copy below
        // runs for both curves and stays inside the buffer: the uncompressed point of sect163k1
        // has 43 bytes, and 1 + 32 = 33 are touched.
        const Bytes p = FromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
        std::copy(p.begin(), p.end(), xIsP.begin() + 1);
        struct Case {
            const char* what;
            Bytes encoding;
            CryptoStatus code;
        };
        // Wrong lengths have their own code, 0xE118; everything that is wrong with the contents
        // gives 0xE11E. The point at infinity is a single byte, yet it is refused with 0xE11E, so
        // it is not treated as merely too short.
        std::vector<Case> cases = {
            {"off the curve", offCurve, 0xE11E},
            {"unknown first byte", badLead, 0xE11E},
            {"point at infinity", Bytes{0x00}, 0xE11E},
            {"one byte long", longer, 0xE118},
            {"one byte short", shorter, 0xE118},
        };
        // A coordinate must be below the prime. Equal to it, x would be a second way to write 0,
        // so it has to be refused before any reduction could hide it.
        if (curve.cofactor == 1)
            cases.push_back({"x equal to the prime", xIsP, 0xE11E});
        else
            cases.push_back({"compressed x outside the subgroup", badX, 0xE11E});
        if (curve.cofactor != 1) {
            // (0, 1) lies on both Koblitz curves and has order two.
            Bytes orderTwo(2 * curve.fieldOctets + 1, 0);
            // The encoding is 04, 21 zero bytes for x, then 20 zero bytes and 01 for y. It
            // satisfies y^2 + xy = x^3 + ax^2 + 1, as both sides are 1, so the curve equation
            // alone would let it pass and only a check of the subgroup refuses it.
            orderTwo[0] = 0x04;
            orderTwo.back() = 1;
            cases.push_back({"point of order two", orderTwo, 0xE11E});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Set anew for each case, as the call before has left null in it.
            CryptoKey key = reinterpret_cast<CryptoKey>(&key);
            EXPECT_EQ(c.code, Set(params, {}, c.encoding, nullptr, &key));
            EXPECT_EQ(nullptr, key);
        }
    }
}

TEST_F(EccTest, BadPrivateValuesAreRefused)
{
    CryptoParams params = Params(Curve("secp256r1"), rng_.handle());
    const Bytes n = Order(params);
    // short31 holds a value in range, so its 0xE114 can only come from the length. The other
    // values have the right length and are refused for their size: a private value must lie
    // between 1 and n - 1.
    Bytes nPlusOne = n, short31(31, 1), zero(32, 0);
    // No carry is needed, as the last byte of the P-256 order is 0x51 and becomes 0x52.
    nPlusOne.back() += 1;
    CryptoKey priv = reinterpret_cast<CryptoKey>(&priv), pub = nullptr;
    EXPECT_EQ(0xE114u, Set(params, short31, {}, &priv, &pub));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(0xF006u, Set(params, zero, {}, &priv, &pub));
    EXPECT_EQ(0xF006u, Set(params, n, {}, &priv, &pub));
    EXPECT_EQ(0xF006u, Set(params, nPlusOne, {}, &priv, &pub));
    // Without any input the code tells which input was missed: 0xE113 when the private key is
    // wanted, 0xE117 when only the public one is. A length of 32 with a null pointer counts as no
    // private value, so the third call ends like the second.
    EXPECT_EQ(0xE113u, wrx57_ECCKeySet(params, 0, nullptr, 0, nullptr, &priv, nullptr, ctx()));
    EXPECT_EQ(0xE117u, wrx57_ECCKeySet(params, 0, nullptr, 0, nullptr, nullptr, &pub, ctx()));
    EXPECT_EQ(0xE117u, wrx57_ECCKeySet(params, 32, nullptr, 0, nullptr, nullptr, &pub, ctx()));
    EXPECT_EQ(0xE113u, husw_ECCKeyCreate(params, 32, nullptr, 0, nullptr, &priv, &pub, ctx()));
    EXPECT_EQ(0xE117u, husw_ECCKeyCreate(params, 0, nullptr, 65, nullptr, &priv, &pub, ctx()));

    // Key generation without a generator.
    CryptoParams bare = Params(Curve("secp256r1"));
    // These parameters are made without a generator, so there is nothing to draw a private value
    // from, and the public handle must come back null.
    EXPECT_EQ(0xE108u, wrx57_ECCKeyGen(bare, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, pub);
}

// Keys remember their curve: another curve's parameters read them as keys
// of the wrong kind instead of reading their values on the wrong curve.
TEST_F(EccTest, KeysOfAnotherCurveAreRefused)
{
    CryptoParams p256 = Params(Curve("secp256r1"), rng_.handle());
    CryptoParams k163 = Params(Curve("sect163k1"), rng_.handle());
    CryptoKey priv256 = nullptr, pub256 = nullptr, priv163 = nullptr, pub163 = nullptr;
    ASSERT_EQ(0u, Gen(p256, &priv256, &pub256));
    ASSERT_EQ(0u, Gen(k163, &priv163, &pub163));
    // 64 bytes are more than either curve needs, so the buffer's size cannot be the reason for a
    // refusal here.
    uint32_t len = 64, valid = 0;
    // The signature parts have 21 bytes, the right length for the order of sect163k1, which leaves
    // the key from the other curve as the only thing wrong.
    Bytes out(64), digest(20, 1), sig(21, 1);
    // A foreign public key gives 0xE116 and a foreign private key 0xE112, the same codes as for a
    // private key passed as a public one and the reverse (see
    // AgreementArgumentsAreCheckedInOrder).
    EXPECT_EQ(0xE116u, wrx57_ECDHRawSharedGen(k163, priv163, pub256, &len, out.data(), ctx()));
    EXPECT_EQ(0xE112u, wrx57_ECDHRawSharedGen(k163, priv256, pub163, &len, out.data(), ctx()));
    EXPECT_EQ(0xE116u, wrx57_ECDSANoHashVerify(k163, pub256, 20, digest.data(), 21, sig.data(), 21,
                                               sig.data(), &valid, ctx()));
    EXPECT_EQ(0xE112u, wrx57_ECDSANoHashSign(k163, priv256, 20, digest.data(), &len, out.data(),
                                             &len, out.data(), ctx()));
    EXPECT_EQ(0xE116u,
              wrx57_ECCKeyGet(k163, nullptr, pub256, nullptr, nullptr, &len, out.data(), ctx()));
    EXPECT_EQ(0xE116u, wrx57_ECCKeyExpand(k163, 0, pub256, ctx()));
    // A key passed where parameters belong is recognised as the wrong kind of object and gets
    // 0xE103, not the 0xE101 of missing parameters.
    EXPECT_EQ(0xE103u, wrx57_ECDHRawSharedGen(reinterpret_cast<CryptoParams>(pub163), priv163,
                                              pub163, &len, out.data(), ctx()));
}

TEST_F(EccTest, SignaturesOutOfRangeOrOfTheWrongLengthAreRefused)
{
    CryptoParams params = Params(Curve("secp256r1"), rng_.handle());
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, Gen(params, &priv, &pub));
    const Bytes digest(32, 0x42);
    const auto sig = Sign(params, priv, digest);
    const Bytes n = Order(params), zero(32, 0);
    struct Case {
        const char* what;
        Bytes r, s;
        CryptoStatus code;
    };
    // Each case spoils r or s and leaves the other as signed. Both must lie between 1 and n - 1,
    // and 0 and n are the nearest values outside. Wrong lengths have a code of their own for each
    // part: 0xE307 for s and 0xE30A for r.
    const Case cases[] = {
        {"r = 0", zero, sig.second, 0xF503}, {"s = 0", sig.first, zero, 0xF503},
        {"r = n", n, sig.second, 0xF503},    {"s = n", sig.first, n, 0xF503},
        {"s one byte short", sig.first, Bytes(sig.second.begin() + 1, sig.second.end()), 0xE307},
        {"r one byte short", Bytes(sig.first.begin() + 1, sig.first.end()), sig.second, 0xE30A},
    };
    for (bool ecnr : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            uint32_t valid = 0;
            EXPECT_EQ(c.code, Verify(params, pub, digest, c.r, c.s, &valid, ecnr));
            // A refused signature must not leave a verdict: 0xDEAD is neither the 1 of a valid
            // signature nor a 0 that a caller could take for an ordinary mismatch.
            EXPECT_EQ(0xDEADu, valid);
        }
    }
    // Argument checks in their order.
    uint32_t valid = 0, sLen = 32, rLen = 32;
    Bytes s(32), r(32);
    // Each call mends the argument that stopped the one before, so the codes show the order of the
    // checks: digest pointer, digest length, verdict pointer, r, s and then the public key. The
    // parameters are null until the last call and are not complained about before that.
    EXPECT_EQ(0xE11Cu, wrx57_ECDSANoHashVerify(nullptr, nullptr, 32, nullptr, 0, nullptr, 0,
                                               nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE11Du, wrx57_ECDSANoHashVerify(nullptr, nullptr, 0, digest.data(), 0, nullptr, 0,
                                               nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE11Fu, wrx57_ECDSANoHashVerify(nullptr, nullptr, 32, digest.data(), 0, nullptr,
                                               0, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE308u, wrx57_ECDSANoHashVerify(nullptr, nullptr, 32, digest.data(), 0, nullptr,
                                               0, nullptr, &valid, ctx()));
    EXPECT_EQ(0xE305u, wrx57_ECDSANoHashVerify(nullptr, nullptr, 32, digest.data(), 0, nullptr,
                                               0, r.data(), &valid, ctx()));
    EXPECT_EQ(0xE115u, wrx57_ECDSANoHashVerify(params, nullptr, 32, digest.data(), 32, s.data(),
                                               32, r.data(), &valid, ctx()));
    // Signing writes its lengths back, so a missing length pointer is an error even with a buffer
    // present, with a separate code for each part. The two calls after these pass lengths of 31,
    // one byte short.
    EXPECT_EQ(0xE309u, wrx57_ECDSANoHashSign(params, priv, 32, digest.data(), &sLen, s.data(),
                                             nullptr, r.data(), ctx()));
    EXPECT_EQ(0xE306u, wrx57_ECDSANoHashSign(params, priv, 32, digest.data(), nullptr, s.data(),
                                             &rLen, r.data(), ctx()));
    sLen = 31;
    EXPECT_EQ(0xE307u, wrx57_ECDSANoHashSign(params, priv, 32, digest.data(), &sLen, s.data(),
                                             &rLen, r.data(), ctx()));
    sLen = 32;
    rLen = 31;
    EXPECT_EQ(0xE30Au, wrx57_ECDSANoHashSign(params, priv, 32, digest.data(), &sLen, s.data(),
                                             &rLen, r.data(), ctx()));
    // With null buffers the lengths that come in do not matter: both start at 0 and come back as
    // 32, the length of the order.
    sLen = rLen = 0;
    EXPECT_EQ(0u, wrx57_ECDSANoHashSign(params, priv, 32, digest.data(), &sLen, nullptr, &rLen,
                                        nullptr, ctx()));
    EXPECT_EQ(32u, sLen);
    EXPECT_EQ(32u, rLen);
    CryptoParams bare = Params(Curve("secp256r1"));
    CryptoKey barePriv = nullptr;
    // Setting a private key works without a generator; signing does not, since it needs a fresh
    // nonce. The lengths are 32 again from the query above, so the buffers are not the cause of
    // the refusal.
    ASSERT_EQ(0u, Set(bare, Bytes(32, 3), {}, &barePriv, nullptr));
    EXPECT_EQ(0xE108u, wrx57_ECDSANoHashSign(bare, barePriv, 32, digest.data(), &sLen, s.data(),
                                             &rLen, r.data(), ctx()));
}

TEST_F(EccTest, AgreementArgumentsAreCheckedInOrder)
{
    CryptoParams params = Params(Curve("sect163k1"), rng_.handle());
    CryptoKey a = nullptr, A = nullptr;
    ASSERT_EQ(0u, Gen(params, &a, &A));
    uint32_t len = 0;
    Bytes out(21, 0xA5);
    EXPECT_EQ(0xE101u, wrx57_ECDHRawSharedGen(nullptr, nullptr, nullptr, nullptr, nullptr, ctx()));
    // Each further argument that is given moves the refusal on by one: private key, public key,
    // length pointer. Only then are the kinds of the keys checked, and this happens even when a
    // null buffer asks for the length alone.
    EXPECT_EQ(0xE111u, wrx57_ECDHRawSharedGen(params, nullptr, nullptr, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE115u, wrx57_ECDHRawSharedGen(params, a, nullptr, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE122u, wrx57_ECDHRawSharedGen(params, a, A, nullptr, nullptr, ctx()));
    EXPECT_EQ(0xE112u, wrx57_ECDHRawSharedGen(params, A, A, &len, nullptr, ctx()));
    EXPECT_EQ(0xE116u, wrx57_ECDHRawSharedGen(params, a, a, &len, nullptr, ctx()));
    // One byte less than the 21 that a field element of sect163k1 takes. The buffer must still
    // hold its 0xA5 filling afterwards, so not even a part of the secret is written.
    len = 20;
    EXPECT_EQ(0xE123u, wrx57_ECDHRawSharedGen(params, a, A, &len, out.data(), ctx()));
    EXPECT_EQ(Bytes(21, 0xA5), out);

    // MQV: own static private a, ephemeral pair (a, A) reused for brevity.
    struct Case {
        // The members stand in the order in which the call takes them.
        CryptoKey d, e, E, Q, R;
        uint32_t* len;
        CryptoStatus code;
    };
    // The good call would be (a, a, A, A, A, &len), and each row departs from it in one place, so
    // its code can only belong to that argument. Each key has two codes, one for a missing key and
    // one for the wrong kind: the second argument gives 0xE201 when null and 0xE202 when it is a
    // public key.
    const Case cases[] = {
        {a, a, A, A, A, nullptr, 0xE122}, {a, a, A, A, nullptr, &len, 0xE205},
        {a, a, A, nullptr, A, &len, 0xE207}, {a, a, nullptr, A, A, &len, 0xE203},
        {a, nullptr, A, A, A, &len, 0xE201}, {nullptr, a, A, A, A, &len, 0xE111},
        {A, a, A, A, A, &len, 0xE112}, {a, A, A, A, A, &len, 0xE202},
        {a, a, a, A, A, &len, 0xE204}, {a, a, A, a, A, &len, 0xE208},
        {a, a, A, A, a, &len, 0xE206},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code,
                  wrx57_ECMQVRawSharedGen(params, c.d, c.e, c.E, c.Q, c.R, c.len, nullptr, ctx()));
}

TEST_F(EccTest, KeysReadBackAndDestroyOnce)
{
    CryptoParams params = Params(Curve("secp384r1"), rng_.handle());
    const Bytes d = FromHex("099f3c7034d4a2c699884d73a375a67f7624ef7c6b3c0f160647b67414dce655"
                            "e35b538041e649ee3faef896783ab194");
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_ECCKeySet(params, 48, d.data(), 0, nullptr, &priv, &pub, ctx()));
    uint32_t privLen = 0, pubLen = 0;
    // Asking for neither key is an error of its own, 0xE119. Below, a key passed without the
    // pointer for its length is refused with 0xE10F.
    EXPECT_EQ(0xE119u, wrx57_ECCKeyGet(params, nullptr, nullptr, &privLen, nullptr, &pubLen,
                                       nullptr, ctx()));
    EXPECT_EQ(0xE10Fu, wrx57_ECCKeyGet(params, priv, pub, nullptr, nullptr, &pubLen, nullptr, ctx()));
    ASSERT_EQ(0u, wrx57_ECCKeyGet(params, priv, pub, &privLen, nullptr, &pubLen, nullptr, ctx()));
    EXPECT_EQ(48u, privLen);
    // The parameters are in their starting form, so the public key is compressed: 1 + 48 bytes.
    EXPECT_EQ(49u, pubLen);
    Bytes privOut(48), pubOut(49);
    // One byte too few for each key in turn. The codes are those of a wrong key length, 0xE114 and
    // 0xE118, and not the 0xE123 that a short buffer gets from the agreement calls.
    privLen = 47;
    EXPECT_EQ(0xE114u, wrx57_ECCKeyGet(params, priv, nullptr, &privLen, privOut.data(), nullptr,
                                       nullptr, ctx()));
    pubLen = 48;
    EXPECT_EQ(0xE118u, wrx57_ECCKeyGet(params, nullptr, pub, nullptr, nullptr, &pubLen,
                                       pubOut.data(), ctx()));
    privLen = 48;
    pubLen = 49;
    ASSERT_EQ(0u, wrx57_ECCKeyGet(params, priv, pub, &privLen, privOut.data(), &pubLen,
                                  pubOut.data(), ctx()));
    EXPECT_EQ(d, privOut);
    // The public key alone from the private bytes is the same point.
    CryptoKey pubOnly = nullptr;
    // Only the public half is asked for, so the private bytes serve as input for the
    // multiplication and no private key object is handed out.
    ASSERT_EQ(0u, Set(params, d, {}, nullptr, &pubOnly));
    EXPECT_EQ(pubOut, PublicBytes(params, pubOnly));

    // The call takes the addresses of the handles and sets them to null, which turns a second call
    // into a refusal in place of a second release. With both handles null the code is the public
    // key's; when the public key is not passed at all, it is the private key's.
    EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
    EXPECT_EQ(0xE115u, wrx57_ECCKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(0xE111u, wrx57_ECCKeyDestroy(params, &priv, nullptr, ctx()));
}

TEST_F(EccTest, ExpandedPublicKeysGiveTheSameResults)
{
    for (const char* name : {"secp256r1", "sect163k1"}) {
        SCOPED_TRACE(name);
        CryptoParams params = Params(Curve(name), rng_.handle());
        CryptoKey a = nullptr, A = nullptr, b = nullptr, B = nullptr;
        ASSERT_EQ(0u, Gen(params, &a, &A));
        ASSERT_EQ(0u, Gen(params, &b, &B));
        const Bytes digest(20, 0x17);
        // The signature and the secret are made before the expansion, so the comparisons below set
        // results with the expanded key against results without it.
        const auto sig = Sign(params, a, digest);
        const Bytes secret = Ecdh(params, b, A);
        // The allocation count shows what cannot be seen in the results: the first expansion must
        // allocate, and the second must leave the count alone, as a key that is already expanded
        // is not expanded again.
        const size_t before = allocator().Allocations();
        ASSERT_EQ(0u, wrx57_ECCKeyExpand(params, 0, A, ctx()));
        const size_t once = allocator().Allocations();
        EXPECT_GT(once, before);
        ASSERT_EQ(0u, wrx57_ECCKeyExpand(params, 0, A, ctx()));
        EXPECT_EQ(once, allocator().Allocations());
        EXPECT_EQ(secret, Ecdh(params, b, A));
        EXPECT_TRUE(Valid(params, A, digest, sig.first, sig.second));
        EXPECT_EQ(0xE115u, wrx57_ECCKeyExpand(params, 0, nullptr, ctx()));
    }
}

// A broken linear combination makes every verification fail: generation and
// setting from a private value alone then refuse the pair and disable the
// module; a pair given whole is taken as it is.
CryptoStatus BrokenLinearCombination(const EcaParams*, const uint32_t*, const EcaPoint*,
                                     const uint32_t*, const EcaPoint*, uint32_t* x,
                                     CryptoGlobalContext*)
{
    // Fills the whole slot with 0x1234567, 0x1234568 and so on, whatever the inputs are. The
    // status is still 0, so the fault shows only where verification compares the result with r.
    for (uint32_t i = 0; i < ECA_SLOT_WORDS; i++)
        x[i] = 0x1234567u + i;
    return 0;
}

TEST_F(EccTest, PairwiseTestGuardsNewKeyPairs)
{
    CryptoParams params = Params(Curve("secp256r1"));
    const Bytes d(32, 0x21);
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, Set(params, d, {}, &priv, &pub));  // a generator is lent for the test
    // The encoding is taken from a good pair while the multiplication still works. The whole pair
    // set below needs it.
    const Bytes encoding = PublicBytes(params, pub);
    // The cast hides a wrong signature from the compiler: if the type of the linear combination
    // changes, this function has to be changed by hand.
    ctx()->hooks.pointMultiplyLinear = reinterpret_cast<CryptoSlotFn>(BrokenLinearCombination);

    CryptoKey priv2 = nullptr, pub2 = nullptr;
    EXPECT_EQ(0u, Set(params, d, encoding, &priv2, &pub2));
    EXPECT_EQ(WRX57_MODULE_ENABLED, ModuleState());

    // The handles of the accepted pair are cleared so that they are not mistaken for the result of
    // the next call, which must give none.
    priv2 = pub2 = nullptr;
    EXPECT_EQ(0xF002u, wrx57_ECCKeySet(params, 32, d.data(), 0, nullptr, &priv2, &pub2, ctx()));
    EXPECT_EQ(nullptr, priv2);
    EXPECT_EQ(nullptr, pub2);
    EXPECT_EQ(WRX57_MODULE_DISABLED, ModuleState());
    // The hook is taken out so that the module is enabled again with the working multiplication,
    // and is put back for the second half. Each refusal disables the module, so without enabling
    // it here the key generation below would not start from an enabled state.
    ctx()->hooks.pointMultiplyLinear = nullptr;
    EnableModule();
    ctx()->hooks.pointMultiplyLinear = reinterpret_cast<CryptoSlotFn>(BrokenLinearCombination);
    TestRng rng(3);
    // Generation needs a generator of its own, unlike the settings above; without one it would end
    // in 0xE108 before the pairwise test.
    CryptoParams withRng = Params(Curve("secp256r1"), rng.handle());
    EXPECT_EQ(0xF002u, wrx57_ECCKeyGen(withRng, &priv2, &pub2, ctx()));
    EXPECT_EQ(nullptr, pub2);
    EXPECT_EQ(WRX57_MODULE_DISABLED, ModuleState());
    ctx()->hooks.pointMultiplyLinear = nullptr;
}

// Every scalar a point is multiplied by while the multiplication is hooked.
struct ScalarLog {
    // A hook is a plain function pointer with no room for an object, so the place to write to is
    // static. The test points it at another list before each key.
    static std::vector<std::vector<uint32_t>>* log;
    static CryptoStatus Multiply(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                                 EcaPoint* R, CryptoGlobalContext* ctx)
    {
        // Copies the words, as many as the order has, so that the record outlives the caller's
        // scalar.
        log->push_back(std::vector<uint32_t>(k, k + curve->order->words));
        // Passes the call on to the point's own function, so the results are right and key setting
        // runs through to the end.
        return P->multiply(curve, k, P, R, ctx);
    }
};
std::vector<std::vector<uint32_t>>* ScalarLog::log = nullptr;

// Without a generator of the params, the pairwise test's signature must not
// come from a nonce anyone can repeat: two new pairs share no scalar (the
// same nonce would multiply G by it for both).
TEST_F(EccTest, PairwiseNonceIsNotTheSameForEveryKey)
{
    for (const char* name : {"secp256r1", "sect163k1"}) {
        SCOPED_TRACE(name);
        const EccCurve& curve = Curve(name);
        CryptoParams params = Params(curve);
        std::vector<std::vector<uint32_t>> scalars[2];
        ctx()->hooks.pointMultiply = reinterpret_cast<CryptoSlotFn>(ScalarLog::Multiply);
        for (int i = 0; i < 2; i++) {
            ScalarLog::log = &scalars[i];
            // The private values are 0x21 and 0x22. They have to differ, because the private value
            // itself multiplies G to give the public key, and two equal ones would show up as a
            // shared scalar.
            Bytes d(curve.orderOctets, 0);
            d.back() = static_cast<uint8_t>(0x21 + i);
            CryptoKey priv = nullptr, pub = nullptr;
            // Only the private value is given, which is the case that makes the public key and
            // then runs the pairwise test with a nonce from a lent generator.
            ASSERT_EQ(0u, Set(params, d, {}, &priv, &pub));
        }
        ctx()->hooks.pointMultiply = nullptr;
        // Without a single recorded scalar the loops below would compare nothing and pass.
        ASSERT_FALSE(scalars[0].empty());
        for (const std::vector<uint32_t>& k : scalars[0])
            for (const std::vector<uint32_t>& l : scalars[1])
                EXPECT_NE(k, l);
    }
}

TEST_F(EccTest, PowerUpTestPasses)
{
    EXPECT_EQ(0u, wx_ECDSAPCT(ctx()));
}

TEST_F(EccTest, OutOfMemoryLeavesNothingBehind)
{
    for (const char* name : {"secp256r1", "sect163k1"}) {
        SCOPED_TRACE(name);
        CryptoParams params = nullptr;
        CryptoKey a = nullptr, A = nullptr, b = nullptr, B = nullptr;
        const EccCurve& curve = Curve(name);
        // The parameters are made by the curve's own function, so this test also has to destroy
        // them itself at the end. Resetting the generator inside the lambda gives every run the
        // same random bytes.
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
            rng_.Reset();
            return curve.create(rng_.handle(), nullptr, &params, ctx());
        }));
        auto keyGen = [&](CryptoKey* priv, CryptoKey* pub) {
            // The second function demands null handles: a generation that ran out of memory must
            // not hand out half of a pair.
            return RunOutOfMemorySweep([&] { return wrx57_ECCKeyGen(params, priv, pub, ctx()); },
                                       [&] {
                                           EXPECT_EQ(nullptr, *priv);
                                           EXPECT_EQ(nullptr, *pub);
                                       });
        };
        ASSERT_EQ(0u, keyGen(&a, &A));
        ASSERT_EQ(0u, keyGen(&b, &B));
        uint32_t len = curve.fieldOctets;
        Bytes secret(len), r(curve.orderOctets), s(curve.orderOctets);
        EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
            return wrx57_ECDHCofacRawSharedGen(params, a, B, &len, secret.data(), ctx());
        }));
        EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
            // The pair (b, B) stands in for the ephemeral keys on both sides. Only the status
            // counts here; BothSidesAgreeOnEveryCurve checks the values.
            return wrx57_ECMQVRawSharedGen(params, a, b, B, A, B, &len, secret.data(), ctx());
        }));
        uint32_t sLen = curve.orderOctets, rLen = curve.orderOctets, valid = 0;
        const Bytes digest(20, 9);
        EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
            // The lengths are read and written by the call. They come back as the order's length,
            // so a repeated run still finds the right sizes.
            return wrx57_ECDSANoHashSign(params, a, 20, digest.data(), &sLen, s.data(), &rLen,
                                         r.data(), ctx());
        }));
        EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
            return wrx57_ECDSANoHashVerify(params, A, 20, digest.data(), sLen, s.data(), rLen,
                                           r.data(), &valid, ctx());
        }));
        // r and s come from the signing sweep above, so a verdict of 1 also shows that the
        // signature made there is complete.
        EXPECT_EQ(1u, valid);
        EXPECT_EQ(0u, RunOutOfMemorySweep([&] { return wrx57_ECCKeyExpand(params, 0, A, ctx()); }));
        // Keys are destroyed through their parameters, so the parameters have to go last.
        EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &a, &A, ctx()));
        EXPECT_EQ(0u, wrx57_ECCKeyDestroy(params, &b, &B, ctx()));
        EXPECT_EQ(0u, wrx57_ECCParamsDestroy(&params, ctx()));
    }
}

TEST_F(EccTest, DerivedKeysAgreeAndFollowTheirFunctionsRules)
{
    const Bytes info = {'s', 'h', 'a', 'r', 'e', 'd'};
    for (const char* name : {"sect163k1", "secp256r1"}) {
        SCOPED_TRACE(name);
        CryptoParams params = Params(Curve(name), rng_.handle());
        CryptoKey a = nullptr, A = nullptr, b = nullptr, B = nullptr, e = nullptr, E = nullptr,
                  f = nullptr, F = nullptr;
        ASSERT_EQ(0u, Gen(params, &a, &A));
        ASSERT_EQ(0u, Gen(params, &b, &B));
        ASSERT_EQ(0u, Gen(params, &e, &E));
        ASSERT_EQ(0u, Gen(params, &f, &F));
        Bytes one(37), two(37);
        // The two functions take the same arguments, so one loop serves both. Only the two sides
        // of one function are compared, since on sect163k1 the cofactor form starts from another
        // secret.
        for (auto fn : {wrx57_ECDHSharedGen, wrx57_ECDHCofacSharedGen}) {
            ASSERT_EQ(0u, fn(params, a, B, 6, info.data(), 37, one.data(), ctx()));
            ASSERT_EQ(0u, fn(params, b, A, 6, info.data(), 37, two.data(), ctx()));
            EXPECT_EQ(one, two);
        }
        // A length of 0 with a null pointer is a proper way to pass no shared information. Further
        // down, a length of 6 with a null pointer is refused.
        ASSERT_EQ(0u, wrx57_ECMQVSharedGen(params, a, e, E, B, F, 0, nullptr, 37, one.data(), ctx()));
        ASSERT_EQ(0u, wrx57_ECMQVSharedGen(params, b, f, F, A, E, 0, nullptr, 37, two.data(), ctx()));
        EXPECT_EQ(one, two);
        Bytes ieee(20), ieee2(20);
        // This derivation is asked for 20 bytes, and 16 are refused with 0xE123 below, whereas the
        // functions above filled 37.
        ASSERT_EQ(0u, wrx57_ECDHKDFIEEESharedGen(params, a, B, 6, info.data(), 20, ieee.data(), ctx()));
        ASSERT_EQ(0u, wrx57_ECDHKDFIEEESharedGen(params, b, A, 6, info.data(), 20, ieee2.data(), ctx()));
        EXPECT_EQ(ieee, ieee2);
        // The derivation's own refusals come through unchanged.
        EXPECT_EQ(0xE123u, wrx57_ECDHKDFIEEESharedGen(params, a, B, 0, nullptr, 16, ieee.data(), ctx()));
        EXPECT_EQ(0xE124u, wrx57_ECDHSharedGen(params, a, B, 6, nullptr, 20, ieee.data(), ctx()));
        // A private key in place of the peer's public key is refused with the code the raw
        // agreement gives, 0xE116.
        EXPECT_EQ(0xE116u, wrx57_ECDHSharedGen(params, a, a, 0, nullptr, 20, ieee.data(), ctx()));
    }
}

class EciesTest : public EccTest {
protected:
    // Asks for the length with a null output first and then encrypts into a buffer of that size. A
    // failure is reported with EXPECT, since googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    Bytes Encrypt(CryptoParams params, CryptoKey pub, const Bytes& message, const Bytes& info1 = {},
                  const Bytes& info2 = {})
    {
        uint32_t len = 0;
        EXPECT_EQ(0u, wrx57_ECIESEncrypt(params, pub, static_cast<uint32_t>(info1.size()),
                                         info1.data(), static_cast<uint32_t>(info2.size()),
                                         info2.data(), static_cast<uint32_t>(message.size()),
                                         message.data(), &len, nullptr, ctx()));
        Bytes out(len);
        EXPECT_EQ(0u, wrx57_ECIESEncrypt(params, pub, static_cast<uint32_t>(info1.size()),
                                         info1.data(), static_cast<uint32_t>(info2.size()),
                                         info2.data(), static_cast<uint32_t>(message.size()),
                                         message.data(), &len, out.data(), ctx()));
        return out;
    }
    // The status; *message holds what was written (0xA5 where nothing was).
    CryptoStatus Decrypt(CryptoParams params, CryptoKey priv, const Bytes& input, Bytes* message,
                         const Bytes& info1 = {}, const Bytes& info2 = {})
    {
        // The buffer is as long as the input, which is more than any message in it. After a
        // refusal it keeps that size, so a test can compare it with a run of 0xA5 and see that
        // nothing was written; after success it is cut to the message.
        message->assign(input.size(), 0xA5);
        uint32_t len = static_cast<uint32_t>(message->size());
        const CryptoStatus status = wrx57_ECIESDecrypt(
            params, priv, static_cast<uint32_t>(info1.size()), info1.data(),
            static_cast<uint32_t>(info2.size()), info2.data(), static_cast<uint32_t>(input.size()),
            input.data(), &len, message->data(), ctx());
        if (status == 0)
            message->resize(len);
        return status;
    }
};

TEST_F(EciesTest, RoundTripsAndRefusesTamperedInput)
{
    const Bytes message = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'o', 'n', 'e'};
    const Bytes info1 = {1, 2, 3}, info2 = {4, 5};
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        CryptoParams params = Params(curve, rng_.handle());
        CryptoKey priv = nullptr, pub = nullptr;
        ASSERT_EQ(0u, Gen(params, &priv, &pub));
        const Bytes plain = Encrypt(params, pub, message);
        // The length of the compressed ephemeral point that opens the output. The encrypted
        // message follows at its own length and then a tag of 20 bytes: on sect163k1 22 + 11 + 20
        // = 53.
        const uint32_t pl = curve.fieldOctets + 1;
        EXPECT_EQ(pl + message.size() + 20, plain.size());
        Bytes out;
        ASSERT_EQ(0u, Decrypt(params, priv, plain, &out));
        EXPECT_EQ(message, out);

        const Bytes withInfo = Encrypt(params, pub, message, info1, info2);
        ASSERT_EQ(0u, Decrypt(params, priv, withInfo, &out, info1, info2));
        EXPECT_EQ(message, out);
        // Only the second shared information is wrong here, so the refusal shows that the tag
        // covers it. The output still holds its filling, so no decrypted byte gets out when the
        // tag does not match.
        EXPECT_EQ(0xF501u, Decrypt(params, priv, withInfo, &out, info1, info1));
        EXPECT_EQ(Bytes(withInfo.size(), 0xA5), out);
        // Another key stream under other first shared information: the tag's
        // key differs too.
        EXPECT_EQ(0xF501u, Decrypt(params, priv, withInfo, &out, info2, info2));

        // The first and the last byte of the encrypted message and the last byte of the tag; on
        // sect163k1 these are the bytes 22, 32 and 52.
        for (size_t at : {size_t(pl), size_t(pl + message.size() - 1), plain.size() - 1}) {
            Bytes tampered = plain;
            tampered[at] ^= 0x40;
            EXPECT_EQ(0xF501u, Decrypt(params, priv, tampered, &out)) << at;
            EXPECT_EQ(Bytes(tampered.size(), 0xA5), out);
        }
        // No room for a message byte: refused before any arithmetic.
        EXPECT_EQ(0xE11Du, Decrypt(params, priv, Bytes(plain.begin(), plain.begin() + pl + 20), &out));
        // This input ends inside the message and the next one inside the point, after its lead
        // byte. Both are cases where subtracting the fixed parts from the length would go below
        // zero.
        EXPECT_EQ(0xE11Du, Decrypt(params, priv, Bytes(plain.begin(), plain.begin() + pl + 1), &out));
        EXPECT_EQ(0xE11Du, Decrypt(params, priv, Bytes(plain.begin(), plain.begin() + 1), &out));
        // A null output asks for the message length: the input's length less the point and the
        // tag, 53 - 22 - 20 = 11 on sect163k1.
        uint32_t len = 0;
        EXPECT_EQ(0u, wrx57_ECIESDecrypt(params, priv, 0, nullptr, 0, nullptr,
                                         static_cast<uint32_t>(plain.size()), plain.data(), &len,
                                         nullptr, ctx()));
        EXPECT_EQ(message.size(), len);
    }
}

TEST_F(EciesTest, ArgumentsAreCheckedInOrder)
{
    const EccCurve& curve = Curve("sect163k1");
    CryptoParams params = Params(curve, rng_.handle());
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, Gen(params, &priv, &pub));
    const Bytes m(5, 7);
    uint32_t len = 100;
    Bytes out(100);
    EXPECT_EQ(0xE121u, wrx57_ECIESEncrypt(params, pub, 0, nullptr, 0, nullptr, 5, m.data(),
                                          nullptr, out.data(), ctx()));
    EXPECT_EQ(0xE11Du, wrx57_ECIESEncrypt(params, pub, 0, nullptr, 0, nullptr, 0, m.data(), &len,
                                          out.data(), ctx()));
    EXPECT_EQ(0xE11Cu, wrx57_ECIESEncrypt(params, pub, 0, nullptr, 0, nullptr, 5, nullptr, &len,
                                          out.data(), ctx()));
    EXPECT_EQ(0xE115u, wrx57_ECIESEncrypt(params, nullptr, 0, nullptr, 0, nullptr, 5, m.data(),
                                          &len, out.data(), ctx()));
    EXPECT_EQ(0xE116u, wrx57_ECIESEncrypt(params, priv, 0, nullptr, 0, nullptr, 5, m.data(), &len,
                                          out.data(), ctx()));
    // One byte less than the 22 + 5 + 20 = 47 that a message of 5 bytes needs.
    len = 22 + 5 + 19;
    EXPECT_EQ(0xE123u, wrx57_ECIESEncrypt(params, pub, 0, nullptr, 0, nullptr, 5, m.data(), &len,
                                          out.data(), ctx()));
    // The input of 5 bytes is far too short to be decrypted, yet the codes name the key: the key
    // is checked before the input's length.
    EXPECT_EQ(0xE112u, wrx57_ECIESDecrypt(params, pub, 0, nullptr, 0, nullptr, 5, m.data(), &len,
                                          out.data(), ctx()));
    EXPECT_EQ(0xE111u, wrx57_ECIESDecrypt(params, nullptr, 0, nullptr, 0, nullptr, 5, m.data(),
                                          &len, out.data(), ctx()));
    CryptoParams bare = Params(curve);
    // The key is carried over as bytes to parameters that have no generator. Encryption makes an
    // ephemeral pair for each message, so it must fail with 0xE108; len goes back to 100 so that
    // the size is not the cause.
    CryptoKey barePub = Public(bare, PublicBytes(params, pub));
    len = 100;
    EXPECT_EQ(0xE108u, wrx57_ECIESEncrypt(bare, barePub, 0, nullptr, 0, nullptr, 5, m.data(),
                                          &len, out.data(), ctx()));
    // Strict uncompressed parameters refuse a compressed R.
    const Bytes c = Encrypt(params, pub, m);
    // The mode is changed only after c was made, so c still begins with a compressed point.
    // Decryption reads that point by the rules of the parameters at the time of the call.
    ASSERT_EQ(0u, wrx57_ECCParamsModeSet(1, 2, params, ctx()));
    Bytes plain;
    EXPECT_EQ(0xE11Eu, Decrypt(params, priv, c, &plain));
}

TEST_F(EciesTest, OutOfMemoryLeavesNothingBehind)
{
    CryptoParams params = Params(Curve("sect163k1"), rng_.handle());
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, Gen(params, &priv, &pub));
    const Bytes m(9, 3);
    // Exactly the size of the output: the point, 9 message bytes and the tag, 51 in all.
    Bytes c(22 + 9 + 20), out(9);
    uint32_t len = static_cast<uint32_t>(c.size());
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
        return wrx57_ECIESEncrypt(params, pub, 0, nullptr, 0, nullptr, 9, m.data(), &len, c.data(),
                                  ctx());
    }));
    uint32_t outLen = 9;
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
        // The input is what the encryption sweep left in c, so the comparison with m below checks
        // the results of both sweeps.
        return wrx57_ECIESDecrypt(params, priv, 0, nullptr, 0, nullptr, len, c.data(), &outLen,
                                  out.data(), ctx());
    }));
    EXPECT_EQ(m, out);
    Bytes key(30);
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
        return wrx57_ECDHSharedGen(params, priv, pub, 0, nullptr, 30, key.data(), ctx());
    }));
}

}  // namespace
