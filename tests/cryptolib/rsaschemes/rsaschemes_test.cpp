// The RSA schemes on fixed keys, everywhere the library runs: signatures of
// every DigestInfo row against values computed with python3-cryptography,
// malformed PKCS #1 v1.5 and OAEP blocks refused with one code each, exact
// DigestInfo decoding, PSS and OAEP edge cases, the streamed signatures,
// the pairwise test of key generation, key pairs copied between contexts,
// and running out of memory.
#include "rsa_fixture.h"
#include "HexBytes.h"
#include "test_rng.h"
#include "ProviderSlots.h"

#include <wrx57/wrx57_context.h>

#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

#include <string>
#include <vector>

namespace {

const uint32_t kBits = 1024;
const uint32_t kK = 128;

// Digests of "abc": FIPS 180-2 and RFC 1321 / RFC 1319 examples.
struct DigestCase {
    uint32_t id;
    const char* name;
    const char* digest;
    const char* signature;  // python3-cryptography (MD2: pow() over the RFC 8017 prefix)
};

const DigestCase kDigestCases[] = {
    {0, "SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "266c7678b5979677fdab0aeb2164e769a8a185569202eb4e2d39c0f30d3eafb856d20f17939fc941af6dff803d77"
     "11f7da6cfe4ce1a2d01313c43d025307d6f6847afa2894907ee0e3dda0fb45299e7825764514d6e352673c65ff22"
     "841ebaccf1ef45b94613ad633641df3486302669e4c962893c039c23a1cc01ba4e9a09c1"},
    {1, "MD5", "900150983cd24fb0d6963f7d28e17f72",
     "04af135b9a37ff667292540bc2d3a7e1d72ff12868bb7aaefa0edd0744c3b18980689bca7f2f7a7e1432eaef3071"
     "7a4496e426d2ad62887794a6e11b680fb32e3b95ac213f89d670527c47a5353e2eeec7098fbcab5dbba75c108728"
     "388c22b95bde9f8ad78da4c21d44271c48fc1ba2a26d1ebfc639c3849caec7ecc4a3d8d5"},
    {2, "MD2", "da853b0d3f88d99b30283a69e6ded6bb",
     "892b9c1f8f3d494180a5cf205f9736b8a6d110fd1ea49aae4ad70d15b2db2772927238d98da5d7488e8a094dc626"
     "ddf1e67f2efeacea70c362fa0be75da657404469519404db4050aad3f9fbe6f8c50dfeee573b39d93b18141e0e1d"
     "e92ab3fc6cdea5e644c39dbb3116e3499710adc75cf2b09332b440c287bb05533176df22"},
    {3, "SHA224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "5f5730305b0af73f5c22fcd1dcfdd71716494301fc78d4e992a96b80942a12422affbb784f602342920e1764c8e9"
     "5e9b8297983ec51c441adcc49f8e9855f11c966afbabe6c46e05761efc1b6130f5696246b24cd32563032658732c"
     "a411035232d0879bf5df9f0d1561d0d820d78148ba6170462505e0082a62e4149bc36410"},
    {4, "SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "84a77be1f7a74929605c2efe81f086f4779cde1f902716bf34a76c0512f26b1fdc06a4a9ce6841cc3b3ebc50d2bb"
     "69e7bc488f4f4b307bdbe71a362c17ddc07d7135b4ebcdf6f52bcb9a9a6f1c6a8e325af436b211befca3d4b0aab2"
     "af98f0242c42c48e65a1cbeb36fa9ceaa50eda0966cc90fdf282226b3fd3df054be65a46"},
    {5, "SHA384",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "29a418b8d3200f6b8ba06c20bfa905013074f6c516a6aa7302ccc49923b7d31c99da06143b4cb36b6a6969b068c6"
     "73d61a092e8cd35578ca7c64efd5c056199c339a53083ca4905f2be072dedb97478e17e9c9599b358e8d226e6ef3"
     "35bdb4554c5db5c485b72d63ab5597e033f48faadac9549a2bdee758a1b66f70c03f62b8"},
    {6, "SHA512",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f",
     "1a58a6a4975b6641fb9db2fc58a58d9066842d0db4e8501d4b9c42faefdb281f17d7a6669e89b08ec20904057501"
     "65e14f8be3adb652ba6187ed71a31f76bf50686051cf574b6a1abc7d2c61a4d6b7e499bd137ad5a205c56c3b008f"
     "b77b5f9891160cff335d11ebb627cb60c62b299841bf0cebc58cd49cd062b61bc2641dc1"},
};

std::ostream& operator<<(std::ostream& os, const DigestCase& c)
{
    return os << c.name;
}

// The DigestInfo of SHA-1("abc"), as RFC 8017 spells its prefix.
Bytes Sha1DigestInfo()
{
    return FromHex("3021300906052b0e03021a05000414a9993e364706816aba3e25717850c26c9cd0d89d");
}

// 00 01 FF.. 00 data, or with `type` 2 and nonzero filler.
Bytes Block(uint8_t type, const Bytes& data)
{
    Bytes b(kK, type == 1 ? 0xFF : 0x5A);
    b[0] = 0x00;
    b[1] = type;
    b[kK - data.size() - 1] = 0x00;
    std::copy(data.begin(), data.end(), b.end() - data.size());
    return b;
}

class RsaSchemesTest : public RsaFixture {
protected:
    void SetUp() override
    {
        RsaFixture::SetUp();
        params_ = Params(kBits, rng_.handle());
        ASSERT_EQ(0u, SetOwned(params_, AllParts(kRsaKey1024), &priv_, &pub_));
    }

    // The raw private operation: a "signature" of any block.
    Bytes RawPrivate(const Bytes& block)
    {
        Bytes out(kK);
        EXPECT_EQ(0u, wrx57_RSAPrivateEncrypt(params_, priv_, block.data(), out.data(), ctx()));
        return out;
    }
    Bytes RawPublic(const Bytes& block)
    {
        Bytes out(kK);
        EXPECT_EQ(0u, wrx57_RSAPublicDecrypt(params_, pub_, block.data(), out.data(), ctx()));
        return out;
    }
    CryptoStatus Verify(uint32_t id, const Bytes& digest, const Bytes& sig, uint32_t* result)
    {
        return wrx57_RSAPKCS1v15NoHashVerify(params_, pub_, id, (uint32_t)digest.size(),
                                             digest.data(), (uint32_t)sig.size(), sig.data(),
                                             result, ctx());
    }
    CryptoStatus Decrypt(const Bytes& ct, Bytes* msg)
    {
        msg->assign(kK, 0);
        uint32_t len = kK;
        const CryptoStatus s = wrx57_RSAPKCS1v15Dec(params_, priv_, (uint32_t)ct.size(), ct.data(),
                                                    &len, msg->data(), ctx());
        msg->resize(s == 0 ? len : 0);
        return s;
    }

    TestRng rng_{42};
    CryptoParams params_ = nullptr;
    CryptoKey priv_ = nullptr, pub_ = nullptr;
};

// ---- Known signatures ----------------------------------------------------------

class KnownSignatureTest : public RsaSchemesTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(KnownSignatureTest, SignsAsThePeerDidAndVerifies)
{
    const DigestCase& c = GetParam();
    const Bytes digest = FromHex(c.digest);
    Bytes sig(kK);
    uint32_t len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v15NoHashSign(params_, priv_, c.id, (uint32_t)digest.size(),
                                               digest.data(), &len, sig.data(), ctx()));
    EXPECT_EQ(len, kK);
    EXPECT_EQ(RsaBytesHexPadded(sig.data(), kK), c.signature);
    uint32_t result = 2;
    EXPECT_EQ(0u, Verify(c.id, digest, FromHex(c.signature), &result));
    EXPECT_EQ(result, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryDigest, KnownSignatureTest, ::testing::ValuesIn(kDigestCases));

// ---- Malformed signatures --------------------------------------------------------

struct BadSignature {
    const char* what;
    Bytes (*block)();
    CryptoStatus expected;
};

std::ostream& operator<<(std::ostream& os, const BadSignature& c)
{
    return os << c.what;
}

const BadSignature kBadSignatures[] = {
    {"wrong first byte", [] { Bytes b = Block(1, Sha1DigestInfo()); b[0] = 0x01; return b; },
     WRX57_E_PKCS1_PADDING},
    {"type 2 block", [] { Bytes b = Block(1, Sha1DigestInfo()); b[1] = 0x02; return b; },
     WRX57_E_PKCS1_PADDING},
    {"broken FF run", [] { Bytes b = Block(1, Sha1DigestInfo()); b[40] = 0xFE; return b; },
     WRX57_E_PKCS1_PADDING},
    {"separator at index 9", [] { Bytes b = Block(1, Bytes(kK - 10, 0x33)); return b; },
     WRX57_E_PKCS1_PADDING},
    {"no separator", [] { Bytes b(kK, 0xFF); b[0] = 0; b[1] = 1; return b; },
     WRX57_E_PKCS1_PADDING},
    {"DigestInfo with a trailing byte", [] { Bytes d = Sha1DigestInfo(); d.push_back(0); return Block(1, d); },
     WRX57_E_DIGEST_ID},
    {"DigestInfo one byte short", [] { Bytes d = Sha1DigestInfo(); d.pop_back(); return Block(1, d); },
     WRX57_E_DIGEST_ID},
    {"DigestInfo of another hash",
     [] { return Block(1, FromHex("3031300d060960864801650304020105000420ba7816bf8f01cfea414140de5dae2223"
                                  "b00361a396177a9cb410ff61f20015ad")); },
     WRX57_E_DIGEST_ID},
    {"DigestInfo with a changed prefix",
     [] { Bytes d = Sha1DigestInfo(); d[1] = 0x22; return Block(1, d); }, WRX57_E_DIGEST_ID},
};

class BadSignatureTest : public RsaSchemesTest, public ::testing::WithParamInterface<BadSignature> {};

TEST_P(BadSignatureTest, IsRefused)
{
    const Bytes sig = RawPrivate(GetParam().block());
    uint32_t result = 2;
    EXPECT_EQ(Verify(0, FromHex(kDigestCases[0].digest), sig, &result), GetParam().expected);
    EXPECT_EQ(result, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadSignatureTest, ::testing::ValuesIn(kBadSignatures));

TEST_F(RsaSchemesTest, SignaturesOfTheWrongLengthOrNotBelowNAreRefused)
{
    const Bytes digest = FromHex(kDigestCases[0].digest);
    const Bytes good = FromHex(kDigestCases[0].signature);
    uint32_t result = 2;
    Bytes shorter(good.begin() + 1, good.end()), longer = good;
    longer.insert(longer.begin(), 0);
    EXPECT_EQ(Verify(0, digest, shorter, &result), WRX57_E_SIGNATURE_LENGTH);
    EXPECT_EQ(Verify(0, digest, longer, &result), WRX57_E_SIGNATURE_LENGTH);
    EXPECT_EQ(Verify(0, digest, RsaHexBytes(kRsaKey1024.n, kK), &result), WRX57_E_PKCS1_PADDING);
    EXPECT_EQ(Verify(0, digest, Bytes(kK, 0xFF), &result), WRX57_E_PKCS1_PADDING);
    EXPECT_EQ(result, 0u);
    // An identifier outside the table is refused before the signature is
    // looked at; a valid signature over another digest is a result.
    EXPECT_EQ(Verify(7, digest, Bytes(3), &result), WRX57_E_DIGEST_ID);
    Bytes other = digest;
    other[19] ^= 1;
    EXPECT_EQ(Verify(0, other, good, &result), 0u);
    EXPECT_EQ(result, 0u);
}

TEST_F(RsaSchemesTest, EightFfBytesAreEnoughForPadExponent)
{
    const Bytes data(kK - 11, 0x77);
    const Bytes sig = RawPrivate(Block(1, data));
    Bytes out(kK);
    uint32_t len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v15VerPadExponent(params_, pub_, kK, sig.data(), &len, out.data(),
                                                  ctx()));
    out.resize(len);
    EXPECT_EQ(out, data);
    // Signing the same data gives the same block back.
    Bytes again(kK);
    len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v15SigPadExponent(params_, priv_, (uint32_t)data.size(),
                                                  data.data(), &len, again.data(), ctx()));
    EXPECT_EQ(again, sig);
    len = kK;
    EXPECT_EQ(wrx57_RSAPKCS1v15SigPadExponent(params_, priv_, kK - 10, Bytes(kK).data(), &len,
                                              again.data(), ctx()),
              WRX57_E_LENGTH);
}

// ---- PKCS #1 v1.5 encryption -----------------------------------------------------

struct BadCipher {
    const char* what;
    Bytes (*block)();
};

std::ostream& operator<<(std::ostream& os, const BadCipher& c)
{
    return os << c.what;
}

const BadCipher kBadCiphers[] = {
    {"wrong first byte", [] { Bytes b = Block(2, Bytes(16, 1)); b[0] = 0x01; return b; }},
    {"type 1 block", [] { return Block(1, Bytes(16, 1)); }},
    {"separator at index 9", [] { return Block(2, Bytes(kK - 10, 1)); }},
    {"separator at index 2", [] { return Block(2, Bytes(kK - 3, 1)); }},
    {"no separator", [] { Bytes b(kK, 0x5A); b[0] = 0; b[1] = 2; return b; }},
};

class BadCipherTest : public RsaSchemesTest, public ::testing::WithParamInterface<BadCipher> {};

TEST_P(BadCipherTest, IsRefusedWithThePaddingCode)
{
    Bytes msg;
    EXPECT_EQ(Decrypt(RawPublic(GetParam().block()), &msg), WRX57_E_PKCS1_PADDING);
}

INSTANTIATE_TEST_SUITE_P(Table, BadCipherTest, ::testing::ValuesIn(kBadCiphers));

TEST_F(RsaSchemesTest, EncryptionLimitsAndSizeQueries)
{
    Bytes msg;
    // Eight filler bytes are enough.
    EXPECT_EQ(Decrypt(RawPublic(Block(2, Bytes(kK - 11, 3))), &msg), 0u);
    EXPECT_EQ(msg, Bytes(kK - 11, 3));
    EXPECT_EQ(Decrypt(RsaHexBytes(kRsaKey1024.n, kK), &msg), WRX57_E_PKCS1_PADDING);

    uint32_t len = 0;
    EXPECT_EQ(0u, wrx57_RSAPKCS1v15Enc(params_, pub_, 5, Bytes(5).data(), &len, nullptr, ctx()));
    EXPECT_EQ(len, kK);
    EXPECT_EQ(0u, wrx57_RSAPKCS1v15Dec(params_, priv_, kK, Bytes(kK).data(), &len, nullptr, ctx()));
    EXPECT_EQ(len, kK - 11);
    Bytes ct(kK);
    len = kK;
    EXPECT_EQ(wrx57_RSAPKCS1v15Enc(params_, pub_, kK - 10, Bytes(kK).data(), &len, ct.data(), ctx()),
              WRX57_E_LENGTH);
    const Bytes longest(kK - 11, 0xC3);
    ASSERT_EQ(0u, wrx57_RSAPKCS1v15Enc(params_, pub_, kK - 11, longest.data(), &len, ct.data(), ctx()));
    EXPECT_EQ(Decrypt(ct, &msg), 0u);
    EXPECT_EQ(msg, longest);
    // Too small an output: the length needed comes back.
    Bytes small(4);
    len = 4;
    EXPECT_EQ(wrx57_RSAPKCS1v15Dec(params_, priv_, kK, ct.data(), &len, small.data(), ctx()),
              WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, kK - 11);
    // Without a generator nothing is padded.
    CryptoParams bare = Params(kBits);
    len = kK;
    EXPECT_EQ(wrx57_RSAPKCS1v15Enc(bare, pub_, 1, longest.data(), &len, ct.data(), ctx()),
              WRX57_E_NO_RNG);
}

// The filler never holds a zero, however often the generator gives one.
TEST_F(RsaSchemesTest, EncryptionFillerHasNoZeroByte)
{
    TestRng zeros(7, TestRng::kStream, Bytes(200, 0));
    Bytes block(kK);
    const Bytes msg(20, 0x11);
    ASSERT_EQ(0u, hu_UtilRSAP1v15EncPad(zeros.handle(), 20, msg.data(), kK, block.data(), ctx()));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    for (uint32_t i = 2; i < kK - 21; ++i)
        EXPECT_NE(block[i], 0) << i;
    EXPECT_EQ(block[kK - 21], 0);
    EXPECT_EQ(Bytes(block.end() - 20, block.end()), msg);
    TestRng failing(1, TestRng::kFailing);
    EXPECT_EQ(hu_UtilRSAP1v15EncPad(failing.handle(), 20, msg.data(), kK, block.data(), ctx()),
              TestRng::kFailure);
}

// ---- OAEP ------------------------------------------------------------------------

TEST_F(RsaSchemesTest, OaepRoundTripsAndLimits)
{
    Bytes ct(kK), out(kK);
    uint32_t len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v21SHA1Encrypt(params_, pub_, 0, nullptr, 0, nullptr, &len,
                                               ct.data(), ctx()));
    len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, 0, nullptr, kK, ct.data(), &len,
                                               out.data(), ctx()));
    EXPECT_EQ(len, 0u);
    const Bytes longest(kK - 42, 0x9E), label = {'L'};
    len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v21SHA1Encrypt(params_, pub_, 1, label.data(), kK - 42,
                                               longest.data(), &len, ct.data(), ctx()));
    len = kK;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, 1, label.data(), kK, ct.data(), &len,
                                               out.data(), ctx()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), longest);
    // Another label is a padding failure like any other.
    len = kK;
    EXPECT_EQ(wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, 0, nullptr, kK, ct.data(), &len,
                                           out.data(), ctx()),
              WRX57_E_OAEP_PADDING);
    len = kK;
    EXPECT_EQ(wrx57_RSAPKCS1v21SHA1Encrypt(params_, pub_, 0, nullptr, kK - 41, longest.data(), &len,
                                           ct.data(), ctx()),
              WRX57_E_LENGTH);
    EXPECT_EQ(0u, wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, 0, nullptr, kK, ct.data(), &len,
                                               nullptr, ctx()));
    EXPECT_EQ(len, kK - 42);
}

// EM = Y || maskedSeed || maskedDB built by hand around a chosen DB.
Bytes OaepBlock(uint8_t y, const Bytes& db, CryptoGlobalContext* ctx)
{
    Bytes em(kK, 0);
    em[0] = y;
    Bytes seed(20, 0x42), masked = db;
    EXPECT_EQ(0u, hu_UtilMGF1Xor(&ihusw_SHA1Descriptor, seed.data(), 20, (uint32_t)masked.size(),
                                 masked.data(), ctx));
    EXPECT_EQ(0u, hu_UtilMGF1Xor(&ihusw_SHA1Descriptor, masked.data(), (uint32_t)masked.size(), 20,
                                 seed.data(), ctx));
    std::copy(seed.begin(), seed.end(), em.begin() + 1);
    std::copy(masked.begin(), masked.end(), em.begin() + 21);
    return em;
}

TEST_F(RsaSchemesTest, MalformedOaepBlocksGiveOneCode)
{
    // SHA-1 of the empty label.
    const Bytes lHash = FromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const uint32_t dbLen = kK - 21;
    auto db = [&](uint32_t separatorAt, uint8_t separator) {
        Bytes d(dbLen, 0);
        std::copy(lHash.begin(), lHash.end(), d.begin());
        d[separatorAt] = separator;
        for (uint32_t i = separatorAt + 1; i < dbLen; ++i)
            d[i] = 0x61;
        return d;
    };
    struct Case {
        const char* what;
        Bytes em;
        CryptoStatus expected;
    } cases[] = {
        {"well formed", OaepBlock(0, db(60, 0x01), ctx()), 0},
        {"first byte not zero", OaepBlock(1, db(60, 0x01), ctx()), WRX57_E_OAEP_PADDING},
        {"zero run without 01", OaepBlock(0, db(dbLen - 1, 0x00), ctx()), WRX57_E_OAEP_PADDING},
        {"02 ends the zero run", OaepBlock(0, db(60, 0x02), ctx()), WRX57_E_OAEP_PADDING},
        {"label hash wrong", OaepBlock(0, [&] { Bytes d = db(60, 1); d[3] ^= 1; return d; }(), ctx()),
         WRX57_E_OAEP_PADDING},
    };
    for (const Case& c : cases) {
        const Bytes ct = RawPublic(c.em);
        Bytes out(kK);
        uint32_t len = kK;
        EXPECT_EQ(wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, 0, nullptr, kK, ct.data(), &len,
                                               out.data(), ctx()),
                  c.expected)
            << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(dbLen - 61, 0x61));
        }
    }
}

// ---- PSS and MGF1 ----------------------------------------------------------------

TEST_F(RsaSchemesTest, Mgf1WritesWholeBlocksThenThePartOfTheLast)
{
    // MGF1-SHA-1("seed", 25), computed with hashlib.
    Bytes mask(25, 0xEE);
    const Bytes seed = {'s', 'e', 'e', 'd'};
    ASSERT_EQ(0u, hu_UtilMGF1(&ihusw_SHA1Descriptor, 20, seed.data(), 4, 25, mask.data(), ctx()));
    EXPECT_EQ(RsaBytesHexPadded(mask.data(), 25), "09d8db2214e56d4dec8f9a3099b851a46886fe3f682e3c4f6a");
}

TEST_F(RsaSchemesTest, PssSaltNeedsAGenerator)
{
    CryptoParams bare = Params(kBits);
    const Bytes digest = FromHex(kDigestCases[0].digest);
    Bytes sig(kK);
    uint32_t len = kK, result = 2;
    EXPECT_EQ(wrx57_RSAPSSSha1NoHashSign(bare, priv_, digest.data(), 20, &len, sig.data(), ctx()),
              WRX57_E_PSS_SALT_NO_RNG);
    ASSERT_EQ(0u, wrx57_RSAPSSSha1NoHashSign(bare, priv_, digest.data(), 0, &len, sig.data(), ctx()));
    EXPECT_EQ(0u, wrx57_RSAPSSSha1NoHashVerify(params_, pub_, digest.data(), 0, kK, sig.data(),
                                               &result, ctx()));
    EXPECT_EQ(result, 1u);
    // Checked with another salt length, it is no signature.
    EXPECT_EQ(0u, wrx57_RSAPSSSha1NoHashVerify(params_, pub_, digest.data(), 20, kK, sig.data(),
                                               &result, ctx()));
    EXPECT_EQ(result, 0u);
    // SHA-512 with a 64-byte salt needs more than 1023 bits.
    const Bytes d64(64, 1);
    EXPECT_EQ(wrx57_RSAPSSSha512NoHashSign(params_, priv_, d64.data(), 64, &len, sig.data(), ctx()),
              WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_RSAPSSSha1NoHashSign(params_, priv_, nullptr, 0, &len, sig.data(), ctx()),
              WRX57_E_NO_HASH_OR_RNG);
}

// ---- Streamed signatures ---------------------------------------------------------

TEST_F(RsaSchemesTest, StreamedSignatureEqualsTheDigestOne)
{
    CryptoAlgContext sc = nullptr;
    ASSERT_EQ(0u, husw_RSAPKCS1v15SignBegin(params_, priv_, 4, &sc, ctx()));
    ASSERT_EQ(0u, husw_RSAPKCS1v15Sign(sc, 1, (const uint8_t*)"a", ctx()));
    ASSERT_EQ(0u, husw_RSAPKCS1v15Sign(sc, 2, (const uint8_t*)"bc", ctx()));
    uint32_t len = 0;
    // A size query keeps the context for the real call.
    ASSERT_EQ(0u, husw_RSAPKCS1v15SignEnd(&sc, &len, nullptr, ctx()));
    EXPECT_EQ(len, kK);
    ASSERT_NE(sc, nullptr);
    Bytes sig(kK);
    ASSERT_EQ(0u, husw_RSAPKCS1v15SignEnd(&sc, &len, sig.data(), ctx()));
    EXPECT_EQ(sc, nullptr);
    EXPECT_EQ(RsaBytesHexPadded(sig.data(), kK), kDigestCases[4].signature);

    CryptoAlgContext vc = nullptr;
    uint32_t result = 2;
    ASSERT_EQ(0u, husw_RSAPKCS1v15VerifyBegin(params_, pub_, kK, sig.data(), &vc, ctx()));
    ASSERT_EQ(0u, husw_RSAPKCS1v15Verify(vc, 3, (const uint8_t*)"abd", ctx()));
    EXPECT_EQ(0u, husw_RSAPKCS1v15VerifyEnd(&vc, &result, ctx()));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(vc, nullptr);
    // A block whose DigestInfo is in no row fails at once.
    const Bytes odd = RawPrivate(Block(1, Bytes(35, 0x30)));
    EXPECT_EQ(husw_RSAPKCS1v15VerifyBegin(params_, pub_, kK, odd.data(), &vc, ctx()),
              WRX57_E_DIGEST_ID);
    EXPECT_EQ(vc, nullptr);
}

// ---- Pairwise test of key generation ---------------------------------------------

TEST_F(RsaSchemesTest, GeneratedPairsPassTheirPairwiseTest)
{
    CryptoParams small = Params(512, rng_.handle());
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_RSAKeyGen(small, 0, nullptr, &priv, &pub, ctx()));
    Own(small, priv, pub);
    EXPECT_EQ(ModuleState(), WRX57_MODULE_ENABLED);
}

// A private operation that answers wrongly, as a fault would.
CryptoStatus FaultyPrivate(CryptoParams, CryptoKey, const uint8_t*, uint8_t* output,
                           CryptoGlobalContext*)
{
    for (int i = 0; i < 64; ++i)
        output[i] = (uint8_t)(i + 1);
    return 0;
}

TEST_F(RsaSchemesTest, InconsistentNewPairDisablesTheModule)
{
    CryptoParams small = Params(512, rng_.handle());
    ctx()->hooks.rsaPrivate = reinterpret_cast<CryptoSlotFn>(FaultyPrivate);
    CryptoKey priv = reinterpret_cast<CryptoKey>(1), pub = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(wrx57_RSAKeyGen(small, 0, nullptr, &priv, &pub, ctx()), WRX57_E_PAIRWISE_TEST);
    ctx()->hooks.rsaPrivate = nullptr;
    EXPECT_EQ(priv, nullptr);
    EXPECT_EQ(pub, nullptr);
    EXPECT_EQ(ModuleState(), WRX57_MODULE_DISABLED);
    CryptoParams more = nullptr;
    EXPECT_EQ(wrx57_RSAParamsCreate(512, nullptr, 0, &more, ctx()), WRX57_E_MODULE_DISABLED);
    EnableModule();  // for the fixture's clean-up
}

// ---- Key pairs between contexts --------------------------------------------------

class KeyPairCopyTest : public RsaSchemesTest {
protected:
    void SetUp() override
    {
        RsaSchemesTest::SetUp();
        ASSERT_EQ(0u, otherAllocator_.CreateContext(&other_));
        FillProviderSlots(other_);
    }
    void TearDown() override
    {
        if (copyPriv_ || copyPub_) {
            EXPECT_EQ(0u, wrx57_RSAKeyDestroy(copyParams_, copyPriv_ ? &copyPriv_ : nullptr,
                                              copyPub_ ? &copyPub_ : nullptr, other_));
        }
        if (copyParams_) {
            EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&copyParams_, other_));
        }
        EXPECT_EQ(0u, CryptoContextDestroy(&other_));
        otherAllocator_.ExpectNoLiveBlocks();
        RsaSchemesTest::TearDown();
    }
    CryptoStatus Copy(bool priv, bool pub)
    {
        return wrx57_RSAKeyPairCopy(ctx(), params_, priv_, pub_, rng_.handle(), 0, &copyParams_,
                                    priv ? &copyPriv_ : nullptr, pub ? &copyPub_ : nullptr, other_);
    }

    CountingAllocator otherAllocator_;
    CryptoGlobalContext* other_ = nullptr;
    CryptoParams copyParams_ = nullptr;
    CryptoKey copyPriv_ = nullptr, copyPub_ = nullptr;
};

TEST_F(KeyPairCopyTest, CopiedPairWorksInTheOtherContext)
{
    ASSERT_EQ(0u, Copy(true, true));
    const Bytes digest = FromHex(kDigestCases[0].digest);
    Bytes sig(kK);
    uint32_t len = kK, result = 2;
    ASSERT_EQ(0u, wrx57_RSAPKCS1v15NoHashSign(copyParams_, copyPriv_, 0, 20, digest.data(), &len,
                                               sig.data(), other_));
    EXPECT_EQ(RsaBytesHexPadded(sig.data(), kK), kDigestCases[0].signature);
    ASSERT_EQ(0u, wrx57_RSAPKCS1v15NoHashVerify(copyParams_, copyPub_, 0, 20, digest.data(), kK,
                                                 sig.data(), &result, other_));
    EXPECT_EQ(result, 1u);
}

TEST_F(KeyPairCopyTest, RefusalsLeaveNothingInTheDestination)
{
    EXPECT_EQ(wrx57_RSAKeyPairCopy(ctx(), params_, nullptr, pub_, nullptr, 0, &copyParams_,
                                   &copyPriv_, nullptr, other_),
              WRX57_E_NULL_PRIVATE_KEY);
    EXPECT_EQ(wrx57_RSAKeyPairCopy(ctx(), nullptr, priv_, pub_, nullptr, 0, &copyParams_,
                                   &copyPriv_, nullptr, other_),
              WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_RSAKeyPairCopy(nullptr, params_, priv_, pub_, nullptr, 0, &copyParams_,
                                   &copyPriv_, nullptr, other_),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    other_->providers.rsa.KeySet = nullptr;
    EXPECT_EQ(Copy(true, false), WRX57_E_RSA_SLOT_EMPTY);
    EXPECT_EQ(copyParams_, nullptr);
    EXPECT_EQ(otherAllocator_.LiveBlocks(), 1u);  // the context itself
}

TEST_F(KeyPairCopyTest, OutOfMemoryLeavesNothingBehind)
{
    // Failures on either side: the source's buffers and the destination's
    // objects are all released.
    const CryptoStatus status = ::RunOutOfMemorySweep(otherAllocator_, [&] { return Copy(true, true); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  if (copyPriv_ || copyPub_)
                      wrx57_RSAKeyDestroy(copyParams_, &copyPriv_, &copyPub_, other_);
                  if (copyParams_)
                      wrx57_RSAParamsDestroy(&copyParams_, other_);
                  return Copy(true, true);
              }),
              0u);
}

// ---- Key-pair blobs --------------------------------------------------------------

TEST_F(RsaSchemesTest, KeyPairBlobRoundTrips)
{
    uint32_t len = 0;
    ASSERT_EQ(0u, wrx57_RSAKeyPairExportData(params_, priv_, pub_, &len, nullptr, ctx()));
    // Header, eight lengths, e (3), n and d (128 each), five CRT values (64 each).
    EXPECT_EQ(len, 6u + 16 + 3 + 128 + 128 + 5 * 64);
    Bytes blob(len);
    uint32_t shortLen = len - 1;
    EXPECT_EQ(wrx57_RSAKeyPairExportData(params_, priv_, pub_, &shortLen, blob.data(), ctx()),
              WRX57_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(0u, wrx57_RSAKeyPairExportData(params_, priv_, pub_, &len, blob.data(), ctx()));
    EXPECT_EQ(RsaBytesHexPadded(blob.data(), 11), "0101000004000003010001");

    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    // Bytes after the last field are not the key's and are passed over.
    blob.push_back(0xA5);
    ASSERT_EQ(0u, wrx57_RSAKeyPairImportData(len + 1, blob.data(), nullptr, 0, &params, &priv, &pub,
                                             ctx()));
    EXPECT_EQ(Get(params, priv, pub), Get(params_, priv_, pub_));
    EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params, ctx()));

    // A public key alone travels as e and n.
    ASSERT_EQ(0u, wrx57_RSAKeyPairExportData(params_, nullptr, pub_, &len, nullptr, ctx()));
    EXPECT_EQ(len, 6u + 16 + 3 + 128);
}

TEST_F(RsaSchemesTest, MalformedBlobsAreRefused)
{
    uint32_t len = 0;
    ASSERT_EQ(0u, wrx57_RSAKeyPairExportData(params_, nullptr, pub_, &len, nullptr, ctx()));
    Bytes blob(len);
    ASSERT_EQ(0u, wrx57_RSAKeyPairExportData(params_, nullptr, pub_, &len, blob.data(), ctx()));
    struct Case {
        const char* what;
        Bytes blob;
        CryptoStatus expected;
    } cases[] = {
        {"five bytes", Bytes(blob.begin(), blob.begin() + 5), WRX57_E_INPUT_TOO_SHORT},
        {"another version", [&] { Bytes b = blob; b[1] = 2; return b; }(), WRX57_E_BLOB_VERSION},
        {"last field cut", Bytes(blob.begin(), blob.end() - 1), WRX57_E_VALUE},
        {"a length byte missing", Bytes(blob.begin(), blob.begin() + 7), WRX57_E_VALUE},
        {"a length past the end", [&] { Bytes b = blob; b[6] = 0xFF; return b; }(), WRX57_E_VALUE},
    };
    for (const Case& c : cases) {
        CryptoParams params = reinterpret_cast<CryptoParams>(1);
        CryptoKey pub = reinterpret_cast<CryptoKey>(1);
        EXPECT_EQ(wrx57_RSAKeyPairImportData((uint32_t)c.blob.size(), c.blob.data(), nullptr, 0,
                                             &params, nullptr, &pub, ctx()),
                  c.expected)
            << c.what;
        EXPECT_EQ(params, nullptr);
        EXPECT_EQ(pub, nullptr);
    }
    // A public key's blob holds no private key.
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr;
    EXPECT_NE(0u, wrx57_RSAKeyPairImportData(len, blob.data(), nullptr, 0, &params, &priv, nullptr,
                                             ctx()));
    EXPECT_EQ(params, nullptr);
}

// A component too long for its 16-bit length is refused, not wrapped.
CryptoStatus HugeComponent(CryptoParams, CryptoKey, CryptoKey, uint32_t* eLen, uint8_t*,
                           uint32_t* nLen, uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*,
                           uint32_t*, uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint8_t*,
                           uint32_t*, uint8_t*, CryptoGlobalContext*)
{
    *eLen = 3;
    *nLen = 0x10000;
    return 0;
}

TEST_F(RsaSchemesTest, BlobFieldsLongerThanSixteenBitsAreRefused)
{
    uint32_t len = 0;
    EXPECT_EQ(hu_UtilRSAKeyPairExportData(husw_RSAParamsGet, HugeComponent, params_, nullptr, pub_,
                                          &len, nullptr, ctx()),
              WRX57_E_LENGTH);
}

// ---- Out of memory ---------------------------------------------------------------

TEST_F(RsaSchemesTest, OutOfMemoryLeavesNothingBehind)
{
    const Bytes digest = FromHex(kDigestCases[4].digest);
    Bytes sig(kK), ct(kK), out(kK);
    uint32_t len = kK, result = 0;
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  len = kK;
                  return wrx57_RSAPSSSha256NoHashSign(params_, priv_, digest.data(), 32, &len,
                                                      sig.data(), ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return wrx57_RSAPSSSha256NoHashVerify(params_, pub_, digest.data(), 32, kK,
                                                        sig.data(), &result, ctx());
              }));
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  len = kK;
                  return wrx57_RSAPKCS1v21SHA1Encrypt(params_, pub_, 0, nullptr, 5, digest.data(),
                                                      &len, ct.data(), ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  len = kK;
                  return wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, 0, nullptr, kK, ct.data(),
                                                      &len, out.data(), ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  len = kK;
                  return wrx57_RSAPKCS1v15Enc(params_, pub_, 5, digest.data(), &len, ct.data(), ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  len = kK;
                  return wrx57_RSAPKCS1v15Dec(params_, priv_, kK, ct.data(), &len, out.data(), ctx());
              }));
    EXPECT_EQ(0u, RunOutOfMemorySweep([&] {
                  return wrx57_RSAPKCS1v15NoHashVerify(params_, pub_, 4, 32, digest.data(), kK,
                                                        FromHex(kDigestCases[4].signature).data(),
                                                        &result, ctx());
              }));
    CryptoAlgContext sc = nullptr;
    EXPECT_EQ(0u, RunOutOfMemorySweep(
                      [&] {
                          CryptoStatus s = husw_RSAPKCS1v15SignBegin(params_, priv_, 0, &sc, ctx());
                          if (s == 0) {
                              len = kK;
                              s = husw_RSAPKCS1v15SignEnd(&sc, &len, sig.data(), ctx());
                          }
                          return s;
                      },
                      [&] { EXPECT_EQ(sc, nullptr); }));
}

}  // namespace
