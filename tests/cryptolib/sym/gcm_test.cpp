// The GCM engine and the authenticated-encryption utilities: the test cases
// of McGrew and Viega's GCM paper streamed in pieces and through
// the one-shot routines, the IV and tag rules, declared lengths, the tag
// check, out of memory, and the key dispatcher's routing. The GHASH
// multiplication is the test's own bit-by-bit one from NIST SP 800-38D.
#include "CryptoTestContext.h"
#include "../aes/aes_test_support.h"

#include <wrx57/wrx57_aes.h>

#include "sym/sym.h"

#include <ostream>
#include <random>

#ifdef CORVANE_TEST_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// SP 800-38D algorithm 1: Z = X x Y, bits taken from the most significant
// of byte 0; R = 11100001 || 0^120.
CryptoStatus Multiply(CryptoKey key, const uint8_t* in, uint8_t* out, CryptoGlobalContext*)
{
    const uint8_t* h = reinterpret_cast<const GcmKeyObject*>(key)->h;
    uint8_t z[16] = {0}, v[16];
    memcpy(v, in, 16);
    for (int i = 0; i < 128; i++) {
        if ((h[i / 8] >> (7 - i % 8)) & 1)
            for (int j = 0; j < 16; j++)
                z[j] ^= v[j];
        const bool lsb = v[15] & 1;
        for (int j = 15; j > 0; j--)
            v[j] = (uint8_t)((v[j] >> 1) | (v[j - 1] << 7));
        v[0] >>= 1;
        if (lsb)
            v[0] ^= 0xE1;
    }
    memcpy(out, z, 16);
    return WRX57_OK;
}

CryptoStatus Begin(CryptoParams p, CryptoKey k, uint32_t ivLen, const uint8_t* iv, uint32_t aadLen, uint32_t dataLen,
                   uint32_t tagLen, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    return hu_UtilAuthEncGcmBegin(Multiply, p, k, ivLen, iv, aadLen, dataLen, tagLen, out, ctx);
}
CryptoStatus Authenticate(CryptoAlgContext c, uint32_t n, const uint8_t* d, CryptoGlobalContext* ctx)
{
    return hu_UtilAuthEncGcmAuthenticate(Multiply, c, n, d, ctx);
}
CryptoStatus Encrypt(CryptoAlgContext c, uint32_t n, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return hu_UtilAuthEncGcmEncrypt(Multiply, c, n, in, out, ctx);
}
CryptoStatus Decrypt(CryptoAlgContext c, uint32_t n, const uint8_t* in, uint8_t* out, CryptoGlobalContext* ctx)
{
    return hu_UtilAuthEncGcmDecrypt(Multiply, c, n, in, out, ctx);
}
CryptoStatus EncryptEnd(CryptoAlgContext* c, uint32_t n, uint8_t* tag, CryptoGlobalContext* ctx)
{
    return hu_UtilAuthEncGcmEncryptEnd(Multiply, c, n, tag, ctx);
}
CryptoStatus DecryptEnd(CryptoAlgContext* c, uint32_t n, const uint8_t* tag, CryptoGlobalContext* ctx)
{
    return hu_UtilAuthEncGcmDecryptEnd(Multiply, c, n, tag, ctx);
}

const AuthEncEntryPoints kGcm = {Begin, Authenticate, Encrypt, Decrypt, EncryptEnd, DecryptEnd};

struct GcmVector {
    const char* source;
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
};

void PrintTo(const GcmVector& v, std::ostream* os)
{
    *os << v.source;
}

const char kK3[] = "feffe9928665731c6d6a8f9467308308";
const char kK15[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char kP3[] = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                   "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char kP4[] = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                   "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
const char kA4[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char kIv6[] = "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
                    "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b";

// Test cases 1 to 6, 14, 16 and 18 of "The Galois/Counter Mode of Operation
// (GCM)", appendix B.
const GcmVector kVectors[] = {
    {"GCM TC1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"GCM TC2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
     "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"GCM TC3", kK3, "cafebabefacedbaddecaf888", kP3, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58"
     "e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"GCM TC4", kK3, "cafebabefacedbaddecaf888", kP4, kA4,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58"
     "e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"GCM TC5", kK3, "cafebabefacedbad", kP4, kA4,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f"
     "4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"GCM TC6", kK3, kIv6, kP4, kA4,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34"
     "aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"GCM TC14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"GCM TC16", kK15, "cafebabefacedbaddecaf888", kP4, kA4,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9"
     "f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"GCM TC18", kK15, kIv6, kP4, kA4,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae"
     "7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

class GcmTest : public CryptoModuleTest {
protected:
    // An AES key and a GCM key over it as the GCM family makes one.
    struct Keys {
        explicit Keys(GcmTest* t, const Bytes& key) : aes(t->ctx(), 1, key)
        {
            gcm.tag = WRX57_TAG_GCM_KEY;
            gcm.cipherKey = aes.key();
            memset(gcm.h, 0, 16);
            EXPECT_EQ(wrx57_AESEncryptMsg(aes.params(), aes.key(), 0, nullptr, 16, gcm.h, gcm.h, t->ctx()), WRX57_OK);
        }
        CryptoKey key() { return reinterpret_cast<CryptoKey>(&gcm); }
        AesObjects aes;
        GcmKeyObject gcm;
    };
};

class GcmVectorTest : public GcmTest, public ::testing::WithParamInterface<GcmVector> {};

TEST_P(GcmVectorTest, StreamsAndMessagesGiveThePublishedResult)
{
    const GcmVector& v = GetParam();
    Keys keys(this, FromHex(v.key));
    const Bytes iv = FromHex(v.iv), plain = FromHex(v.plain), aad = FromHex(v.aad), cipher = FromHex(v.cipher),
                tag = FromHex(v.tag);
    const CryptoParams p = keys.aes.params();

    for (size_t piece : {size_t(1000), size_t(1), size_t(7), size_t(16), size_t(17)}) {
        CryptoAlgContext c = nullptr;
        ASSERT_EQ(Begin(p, keys.key(), (uint32_t)iv.size(), iv.data(), 0, 0, 16, &c, ctx()), WRX57_OK);
        for (size_t at = 0; at < aad.size(); at += piece)
            ASSERT_EQ(Authenticate(c, (uint32_t)std::min(piece, aad.size() - at), aad.data() + at, ctx()), WRX57_OK);
        Bytes out = plain;
        for (size_t at = 0; at < out.size(); at += piece) {
            const uint32_t n = (uint32_t)std::min(piece, out.size() - at);
            ASSERT_EQ(Encrypt(c, n, out.data() + at, out.data() + at, ctx()), WRX57_OK);
        }
        Bytes got(16);
        ASSERT_EQ(EncryptEnd(&c, 16, got.data(), ctx()), WRX57_OK);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(Hex(out), v.cipher) << "pieces of " << piece;
        EXPECT_EQ(Hex(got), v.tag) << "pieces of " << piece;

        ASSERT_EQ(Begin(p, keys.key(), (uint32_t)iv.size(), iv.data(), (uint32_t)aad.size(), (uint32_t)plain.size(), 16,
                        &c, ctx()),
                  WRX57_OK);
        ASSERT_EQ(Authenticate(c, (uint32_t)aad.size(), aad.data(), ctx()), WRX57_OK);
        for (size_t at = 0; at < out.size(); at += piece) {
            const uint32_t n = (uint32_t)std::min(piece, out.size() - at);
            ASSERT_EQ(Decrypt(c, n, out.data() + at, out.data() + at, ctx()), WRX57_OK);
        }
        EXPECT_EQ(DecryptEnd(&c, 16, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(out, plain);
    }

    Bytes out(plain.size()), got(16);
    EXPECT_EQ(hu_UtilAuthEncEncryptMsg(kGcm, p, keys.key(), (uint32_t)iv.size(), iv.data(), (uint32_t)aad.size(),
                                       aad.data(), (uint32_t)plain.size(), plain.data(), out.data(), 16, got.data(),
                                       ctx()),
              WRX57_OK);
    EXPECT_EQ(Hex(out), v.cipher);
    EXPECT_EQ(Hex(got), v.tag);
    Bytes back(plain.size());
    EXPECT_EQ(hu_UtilAuthEncDecryptMsg(kGcm, p, keys.key(), (uint32_t)iv.size(), iv.data(), (uint32_t)aad.size(),
                                       aad.data(), (uint32_t)cipher.size(), cipher.data(), back.data(), 16, tag.data(),
                                       ctx()),
              WRX57_OK);
    EXPECT_EQ(back, plain);

    // A wrong tag: 0xE80E, and the caller's output stays as it was.
    Bytes bad = tag;
    bad[15] ^= 1;
    Bytes untouched(plain.size(), 0xEE);
    EXPECT_EQ(hu_UtilAuthEncDecryptMsg(kGcm, p, keys.key(), (uint32_t)iv.size(), iv.data(), (uint32_t)aad.size(),
                                       aad.data(), (uint32_t)cipher.size(), cipher.data(), untouched.data(), 16,
                                       bad.data(), ctx()),
              WRX57_E_TAG_MISMATCH);
    EXPECT_EQ(untouched, Bytes(plain.size(), 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Published, GcmVectorTest, ::testing::ValuesIn(kVectors));

TEST_F(GcmTest, IvTagAndLengthRules)
{
    Keys keys(this, FromHex(kK3));
    const CryptoParams p = keys.aes.params();
    const Bytes iv(16, 0x42), data(40, 0x17);
    uint8_t tag[16];
    CryptoAlgContext c = nullptr;
    struct Case {
        uint32_t ivLen, tagLen;
        CryptoStatus status;
    };
    for (const Case& k : {Case{12, 8, WRX57_OK}, Case{12, 16, WRX57_OK}, Case{16, 16, WRX57_OK},
                          Case{16, 12, WRX57_E_LENGTH_NOT_IN_SET}, Case{12, 7, WRX57_E_LENGTH_NOT_IN_SET},
                          Case{12, 17, WRX57_E_LENGTH_NOT_IN_SET}, Case{0, 16, WRX57_E_LENGTH}}) {
        EXPECT_EQ(Begin(p, keys.key(), k.ivLen, iv.data(), 0, 0, k.tagLen, &c, ctx()), k.status)
            << k.ivLen << "/" << k.tagLen;
        if (k.status == WRX57_OK) {
            EXPECT_EQ(EncryptEnd(&c, k.tagLen, tag, ctx()), WRX57_OK);
        } else {
            EXPECT_EQ(c, nullptr);
        }
    }
    EXPECT_EQ(Begin(p, keys.key(), 12, nullptr, 0, 0, 16, &c, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(Begin(p, keys.aes.key(), 12, iv.data(), 0, 0, 16, &c, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(Begin(p, nullptr, 12, iv.data(), 0, 0, 16, &c, ctx()), WRX57_E_NULL_KEY);

    // Declared lengths the stream does not match fail at End.
    for (uint32_t aadLen : {0u, 5u}) {
        ASSERT_EQ(Begin(p, keys.key(), 12, iv.data(), aadLen, 41, 16, &c, ctx()), WRX57_OK);
        ASSERT_EQ(Authenticate(c, 5, data.data(), ctx()), WRX57_OK);
        Bytes out(40);
        ASSERT_EQ(Encrypt(c, 40, data.data(), out.data(), ctx()), WRX57_OK);
        EXPECT_EQ(Authenticate(c, 5, data.data(), ctx()), WRX57_E_ALGCTX_KIND);
        EXPECT_EQ(EncryptEnd(&c, 16, tag, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
        EXPECT_EQ(c, nullptr);
    }

    // End's own checks still release the stream.
    ASSERT_EQ(Begin(p, keys.key(), 12, iv.data(), 0, 0, 12, &c, ctx()), WRX57_OK);
    EXPECT_EQ(Encrypt(c, 3, nullptr, tag, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(Encrypt(c, 3, tag, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(EncryptEnd(&c, 16, tag, ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(Begin(p, keys.key(), 12, iv.data(), 0, 0, 12, &c, ctx()), WRX57_OK);
    EXPECT_EQ(DecryptEnd(&c, 16, tag, ctx()), WRX57_E_LENGTH);
    ASSERT_EQ(Begin(p, keys.key(), 12, iv.data(), 0, 0, 12, &c, ctx()), WRX57_OK);
    EXPECT_EQ(DecryptEnd(&c, 12, nullptr, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(DecryptEnd(&c, 12, tag, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(DecryptEnd(nullptr, 12, tag, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(hu_UtilAuthEncDecryptMsg(kGcm, p, keys.key(), 12, iv.data(), 0, nullptr, 4, data.data(), nullptr, 16,
                                       tag, ctx()),
              WRX57_E_NULL_OUTPUT);

    uint8_t block[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF};
    hu_UtilGcmIncrement(block);
    EXPECT_EQ(Hex(Bytes(block, block + 16)), "00000000000000000000000700000000");
}

TEST_F(GcmTest, OutOfMemoryLeavesNothingBehind)
{
    Keys keys(this, FromHex(kK3));
    const CryptoParams p = keys.aes.params();
    const Bytes iv = FromHex(kIv6), data = FromHex(kP4), aad = FromHex(kA4);
    Bytes out(data.size()), tag(16), back(data.size());
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return hu_UtilAuthEncEncryptMsg(kGcm, p, keys.key(), (uint32_t)iv.size(), iv.data(),
                                                  (uint32_t)aad.size(), aad.data(), (uint32_t)data.size(), data.data(),
                                                  out.data(), 16, tag.data(), ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return hu_UtilAuthEncDecryptMsg(kGcm, p, keys.key(), (uint32_t)iv.size(), iv.data(),
                                                  (uint32_t)aad.size(), aad.data(), (uint32_t)out.size(), out.data(),
                                                  back.data(), 16, tag.data(), ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(back, data);
}

// Key dispatch: the kind picks the slot on the way in, bits 0-3 of the key's
// tag on the way out.
uint32_t gCalledKind = 0;
template <uint32_t Kind>
CryptoStatus FakeKeySet(CryptoParams, CryptoKey, CryptoKey* out, CryptoGlobalContext*)
{
    gCalledKind = Kind;
    *out = nullptr;
    return 0x1234;
}
template <uint32_t Kind>
CryptoStatus FakeKeyDestroy(CryptoKey*, CryptoGlobalContext*)
{
    gCalledKind = Kind;
    return 0x4321;
}

TEST_F(GcmTest, AuthEncKeyDispatchRoutesByKindAndTag)
{
    CryptoProviderSlots& s = ctx()->providers;
    const CryptoProviderSlots saved = s;
    s.ccm.KeySet = reinterpret_cast<CryptoSlotFn>(FakeKeySet<1>);
    s.ccmStar.KeySet = reinterpret_cast<CryptoSlotFn>(FakeKeySet<2>);
    s.gcm.KeySet = nullptr;
    s.ccm.KeyDestroy = reinterpret_cast<CryptoSlotFn>(FakeKeyDestroy<1>);
    s.ccmStar.KeyDestroy = reinterpret_cast<CryptoSlotFn>(FakeKeyDestroy<2>);
    s.gcm.KeyDestroy = reinterpret_cast<CryptoSlotFn>(FakeKeyDestroy<3>);
    AesObjects aes(ctx(), 1, FromHex(kK3));
    CryptoKey k = nullptr;
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), aes.key(), SYM_AUTHENC_CCM, &k, ctx()), 0x1234u);
    EXPECT_EQ(gCalledKind, 1u);
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), aes.key(), SYM_AUTHENC_CCMSTAR, &k, ctx()), 0x1234u);
    EXPECT_EQ(gCalledKind, 2u);
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), aes.key(), SYM_AUTHENC_GCM, &k, ctx()), WRX57_E_AUTHENC_SLOT_EMPTY);
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), aes.key(), 4, &k, ctx()), WRX57_E_MODE);
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), aes.key(), 1, nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(hu_AuthEncKeySet(nullptr, aes.key(), 1, &k, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), nullptr, 1, &k, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(hu_AuthEncKeySet(aes.params(), aes.key(), 1, &k, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);

    for (uint32_t tag : {WRX57_TAG_CCM_KEY, WRX57_TAG_CCMSTAR_KEY, WRX57_TAG_GCM_KEY}) {
        uint32_t object[4] = {tag};
        CryptoKey handle = reinterpret_cast<CryptoKey>(object);
        EXPECT_EQ(hu_AuthEncKeyDestroy(&handle, ctx()), 0x4321u);
        EXPECT_EQ(gCalledKind, (tag & 0xF) + 1);
    }
    uint32_t other[4] = {0x6003};
    CryptoKey handle = reinterpret_cast<CryptoKey>(other);
    EXPECT_EQ(hu_AuthEncKeyDestroy(&handle, ctx()), WRX57_E_MODE);
    handle = aes.key();
    EXPECT_EQ(hu_AuthEncKeyDestroy(&handle, ctx()), WRX57_E_KEY_KIND);
    handle = nullptr;
    EXPECT_EQ(hu_AuthEncKeyDestroy(&handle, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(hu_AuthEncKeyDestroy(nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    s = saved;
}

#ifdef CORVANE_TEST_OPENSSL
// Random keys, IVs (12 bytes, or any length with a full tag), associated
// data and payloads fed in random pieces, against OpenSSL's EVP GCM.
TEST_F(GcmTest, AgreesWithOpenSslOnRandomStreams)
{
    std::mt19937 gen(6005);
    for (int round = 0; round < 60; round++) {
        const size_t keyLen = 16 + 8 * (gen() % 3);
        Bytes key(keyLen), iv(gen() % 2 ? 12 : 1 + gen() % 40), aad(gen() % 70), plain(gen() % 300);
        for (Bytes* b : {&key, &iv, &aad, &plain})
            for (auto& v : *b)
                v = (uint8_t)gen();
        const uint32_t tagLen = iv.size() == 12 ? 8 + gen() % 9 : 16;

        EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
        const EVP_CIPHER* cipher = keyLen == 16 ? EVP_aes_128_gcm() : keyLen == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
        ASSERT_EQ(EVP_EncryptInit_ex(e, cipher, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_SET_IVLEN, (int)iv.size(), nullptr), 1);
        ASSERT_EQ(EVP_EncryptInit_ex(e, nullptr, nullptr, key.data(), iv.data()), 1);
        int n = 0;
        if (!aad.empty()) {
            ASSERT_EQ(EVP_EncryptUpdate(e, nullptr, &n, aad.data(), (int)aad.size()), 1);
        }
        Bytes peer(plain.size() + 16);
        int len = 0;
        if (!plain.empty()) {
            ASSERT_EQ(EVP_EncryptUpdate(e, peer.data(), &len, plain.data(), (int)plain.size()), 1);
        }
        ASSERT_EQ(EVP_EncryptFinal_ex(e, peer.data() + len, &n), 1);
        peer.resize(plain.size());
        Bytes peerTag(16);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, peerTag.data()), 1);
        EVP_CIPHER_CTX_free(e);
        peerTag.resize(tagLen);

        Keys keys(this, key);
        CryptoAlgContext c = nullptr;
        ASSERT_EQ(Begin(keys.aes.params(), keys.key(), (uint32_t)iv.size(), iv.data(), 0, (uint32_t)plain.size(),
                        tagLen, &c, ctx()),
                  WRX57_OK);
        for (size_t at = 0; at < aad.size();) {
            const size_t take = std::min<size_t>(aad.size() - at, gen() % 40);
            ASSERT_EQ(Authenticate(c, (uint32_t)take, aad.data() + at, ctx()), WRX57_OK);
            at += take;
        }
        Bytes out = plain;
        for (size_t at = 0; at < out.size();) {
            const size_t take = std::min<size_t>(out.size() - at, gen() % 60);
            ASSERT_EQ(Encrypt(c, (uint32_t)take, out.data() + at, out.data() + at, ctx()), WRX57_OK);
            at += take;
        }
        Bytes tag(tagLen);
        ASSERT_EQ(EncryptEnd(&c, tagLen, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(Hex(out), Hex(peer)) << "round " << round;
        EXPECT_EQ(Hex(tag), Hex(peerTag)) << "round " << round;
    }
}
#endif

}  // namespace
