// GCM through the exports of both flavours: the published test cases
// (McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 1 to
// 6 and 13 to 18: 128- and 256-bit keys, 8-, 12- and 60-byte IVs), data fed
// in pieces, tag checks, declared lengths, the flavour rule, the key
// dispatcher and out-of-memory behaviour.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_gcm.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "sym/sym.h"
#include "gcm/gcm.h"

namespace {

const uint8_t* Ptr(const Bytes& b) { return b.empty() ? nullptr : b.data(); }

// One flavour's exports.
struct Gcm {
    const char* name;
    decltype(&wrx57_AuthEncGcmKeySet) KeySet;
    decltype(&wrx57_AuthEncGcmKeyDestroy) KeyDestroy;
    decltype(&wrx57_AuthEncGcmBegin) Begin;
    decltype(&wrx57_AuthEncGcmAuthenticate) Authenticate;
    decltype(&wrx57_AuthEncGcmEncrypt) Encrypt;
    decltype(&wrx57_AuthEncGcmDecrypt) Decrypt;
    decltype(&wrx57_AuthEncGcmEncryptEnd) EncryptEnd;
    decltype(&wrx57_AuthEncGcmDecryptEnd) DecryptEnd;
    decltype(&wrx57_AuthEncGcmEncryptMsg) EncryptMsg;
    decltype(&wrx57_AuthEncGcmDecryptMsg) DecryptMsg;
};

#define GCM_FLAVOUR(NAME, S)                                                                                 \
    {                                                                                                        \
        NAME, wrx57_AuthEncGcmKeySet##S, wrx57_AuthEncGcmKeyDestroy##S, wrx57_AuthEncGcmBegin##S,            \
            wrx57_AuthEncGcmAuthenticate##S, wrx57_AuthEncGcmEncrypt##S, wrx57_AuthEncGcmDecrypt##S,         \
            wrx57_AuthEncGcmEncryptEnd##S, wrx57_AuthEncGcmDecryptEnd##S, wrx57_AuthEncGcmEncryptMsg##S,     \
            wrx57_AuthEncGcmDecryptMsg##S                                                                    \
    }

const Gcm kGcms[] = {GCM_FLAVOUR("plain", ), GCM_FLAVOUR("8k", 8k)};

struct Vector {
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* ad;
    const char* cipher;
    const char* tag;
};

#define K1 "feffe9928665731c6d6a8f9467308308"
#define P60                                                                                                  \
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"       \
    "b16aedf5aa0de657ba637b39"
#define AD20 "feedfacedeadbeeffeedfacedeadbeefabaddad2"
#define IV60                                                                                                 \
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b5254"       \
    "16aedbf5a0de6a57a637b39b"

const Vector kVectors[] = {
    {"case 1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"case 2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
     "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case 3", K1, "cafebabefacedbaddecaf888", P60 "1aafd255", "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case 4", K1, "cafebabefacedbaddecaf888", P60, AD20,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case 5 (8-byte IV)", K1, "cafebabefacedbad", P60, AD20,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
     "4989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"case 6 (60-byte IV)", K1, IV60, P60, AD20,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
     "d62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15", K1 K1, "cafebabefacedbaddecaf888", P60 "1aafd255", "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case 16", K1 K1, "cafebabefacedbaddecaf888", P60, AD20,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"case 17 (8-byte IV)", K1 K1, "cafebabefacedbad", P60, AD20,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f78"
     "62ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"case 18 (60-byte IV)", K1 K1, IV60, P60, AD20,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cde"
     "a2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

class GcmStreamTest : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        Release();
        CryptoModuleTest::TearDown();
    }

    void Release()
    {
        if (gcmKey_ != nullptr) {
            EXPECT_EQ(wrx57_AuthEncGcmKeyDestroy(&gcmKey_, ctx()), WRX57_OK);
        }
        if (aesKey_ != nullptr) {
            EXPECT_EQ(wrx57_AESKeyDestroy(params_, &aesKey_, ctx()), WRX57_OK);
        }
        if (params_ != nullptr) {
            EXPECT_EQ(wrx57_AESParamsDestroy(&params_, ctx()), WRX57_OK);
        }
    }

    void MakeKey(const Gcm& g, const Bytes& key)
    {
        ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params_, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_AESKeySet(params_, (uint32_t)key.size() * 8, key.data(), &aesKey_, ctx()), WRX57_OK);
        ASSERT_EQ(g.KeySet(params_, aesKey_, &gcmKey_, ctx()), WRX57_OK);
    }

    // Encrypts in pieces of the given size (0: one call each).
    void Encrypt(const Gcm& g, const Bytes& iv, const Bytes& ad, const Bytes& plain, uint32_t tagLen, size_t piece,
                 Bytes& cipher, Bytes& tag)
    {
        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(g.Begin(params_, gcmKey_, (uint32_t)iv.size(), iv.data(), (uint32_t)ad.size(),
                          (uint32_t)plain.size(), tagLen, &ac, ctx()),
                  WRX57_OK);
        for (size_t off = 0; off < ad.size() || (off == 0 && ad.empty());) {
            const size_t n = piece == 0 ? ad.size() : std::min(piece, ad.size() - off);
            ASSERT_EQ(g.Authenticate(ac, (uint32_t)n, Ptr(ad) + off, ctx()), WRX57_OK);
            off += n;
            if (n == 0)
                break;
        }
        cipher.assign(plain.size(), 0);
        for (size_t off = 0; off < plain.size();) {
            const size_t n = piece == 0 ? plain.size() : std::min(piece, plain.size() - off);
            ASSERT_EQ(g.Encrypt(ac, (uint32_t)n, plain.data() + off, cipher.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        tag.assign(tagLen, 0);
        ASSERT_EQ(g.EncryptEnd(&ac, tagLen, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(ac, nullptr);
    }

    CryptoParams params_ = nullptr;
    CryptoKey aesKey_ = nullptr;
    CryptoKey gcmKey_ = nullptr;
};

TEST_F(GcmStreamTest, PublishedTestCasesInOneCallAndInPieces)
{
    for (const Gcm& g : kGcms) {
        for (const Vector& v : kVectors) {
            SCOPED_TRACE(std::string(g.name) + " " + v.name);
            MakeKey(g, FromHex(v.key));
            const Bytes iv = FromHex(v.iv), ad = FromHex(v.ad), plain = FromHex(v.plain);
            for (size_t piece : {0, 1, 15, 17}) {
                Bytes cipher, tag;
                Encrypt(g, iv, ad, plain, 16, piece, cipher, tag);
                EXPECT_EQ(cipher, FromHex(v.cipher)) << "piece " << piece;
                EXPECT_EQ(tag, FromHex(v.tag)) << "piece " << piece;
            }
            Bytes back(plain.size()), tag(16);
            EXPECT_EQ(g.EncryptMsg(params_, gcmKey_, (uint32_t)iv.size(), iv.data(), (uint32_t)ad.size(), Ptr(ad),
                                   (uint32_t)plain.size(), Ptr(plain), back.data(), 16, tag.data(), 0, ctx()),
                      WRX57_OK);
            EXPECT_EQ(back, FromHex(v.cipher));
            EXPECT_EQ(tag, FromHex(v.tag));
            const Bytes cipher = FromHex(v.cipher);
            EXPECT_EQ(g.DecryptMsg(params_, gcmKey_, (uint32_t)iv.size(), iv.data(), (uint32_t)ad.size(), Ptr(ad),
                                   (uint32_t)cipher.size(), Ptr(cipher), back.data(), 16, tag.data(), 0, ctx()),
                      WRX57_OK);
            EXPECT_EQ(back, plain);
            Release();
        }
    }
}

// A short tag is the leading bytes of the full one; a wrong tag gives 0xE80E
// and the one-shot form leaves the output as it was.
TEST_F(GcmStreamTest, ShortTagsAndTagMismatch)
{
    const Vector& v = kVectors[3];
    const Bytes iv = FromHex(v.iv), ad = FromHex(v.ad), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
    const Bytes full = FromHex(v.tag);
    for (const Gcm& g : kGcms) {
        SCOPED_TRACE(g.name);
        MakeKey(g, FromHex(v.key));
        Bytes c, tag;
        Encrypt(g, iv, ad, plain, 8, 0, c, tag);
        EXPECT_EQ(tag, Bytes(full.begin(), full.begin() + 8));

        Bytes out(plain.size(), 0xEE);
        const Bytes untouched = out;
        for (size_t flip : {size_t(0), size_t(7)}) {
            Bytes bad = tag;
            bad[flip] ^= 1;
            EXPECT_EQ(g.DecryptMsg(params_, gcmKey_, 12, iv.data(), (uint32_t)ad.size(), ad.data(),
                                   (uint32_t)cipher.size(), cipher.data(), out.data(), 8, bad.data(), 0, ctx()),
                      WRX57_E_TAG_MISMATCH);
            EXPECT_EQ(out, untouched);
        }
        Bytes badCipher = cipher;
        badCipher[59] ^= 0x80;
        EXPECT_EQ(g.DecryptMsg(params_, gcmKey_, 12, iv.data(), (uint32_t)ad.size(), ad.data(),
                               (uint32_t)cipher.size(), badCipher.data(), out.data(), 8, tag.data(), 0, ctx()),
                  WRX57_E_TAG_MISMATCH);
        EXPECT_EQ(out, untouched);

        // The streaming form: the context is released on a mismatch.
        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(g.Begin(params_, gcmKey_, 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_OK);
        ASSERT_EQ(g.Authenticate(ac, (uint32_t)ad.size(), ad.data(), ctx()), WRX57_OK);
        ASSERT_EQ(g.Decrypt(ac, (uint32_t)cipher.size(), cipher.data(), out.data(), ctx()), WRX57_OK);
        Bytes bad = full;
        bad[15] ^= 0x01;
        EXPECT_EQ(g.DecryptEnd(&ac, 16, bad.data(), ctx()), WRX57_E_TAG_MISMATCH);
        EXPECT_EQ(ac, nullptr);
        Release();
    }
}

TEST_F(GcmStreamTest, Refusals)
{
    const Gcm& g = kGcms[0];
    MakeKey(g, Bytes(16, 1));
    const Bytes iv(16, 2);
    uint8_t buf[32] = {};
    CryptoAlgContext ac = reinterpret_cast<CryptoAlgContext>(buf);
    struct BeginCase {
        uint32_t ivLen;
        const uint8_t* iv;
        uint32_t tagLen;
        CryptoStatus expected;
    } const begins[] = {
        {0, iv.data(), 16, WRX57_E_LENGTH},
        {12, nullptr, 16, WRX57_E_NULL_INPUT},
        {12, iv.data(), 7, WRX57_E_LENGTH_NOT_IN_SET},
        {12, iv.data(), 17, WRX57_E_LENGTH_NOT_IN_SET},
        {16, iv.data(), 12, WRX57_E_LENGTH_NOT_IN_SET},
        {8, iv.data(), 15, WRX57_E_LENGTH_NOT_IN_SET},
    };
    for (const BeginCase& c : begins) {
        EXPECT_EQ(g.Begin(params_, gcmKey_, c.ivLen, c.iv, 0, 0, c.tagLen, &ac, ctx()), c.expected)
            << c.ivLen << " " << c.tagLen;
        EXPECT_EQ(ac, nullptr);
    }
    EXPECT_EQ(g.Begin(params_, aesKey_, 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(g.Begin(params_, nullptr, 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(g.Begin(params_, gcmKey_, 12, iv.data(), 0, 0, 16, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);

    // A 12-byte IV with an 8-byte tag is allowed; the declared lengths are
    // held against what came.
    ASSERT_EQ(g.Begin(params_, gcmKey_, 12, iv.data(), 5, 10, 8, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(g.Authenticate(ac, 1, nullptr, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(g.Authenticate(ac, 5, buf, ctx()), WRX57_OK);
    EXPECT_EQ(g.Encrypt(ac, 9, nullptr, buf, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(g.Encrypt(ac, 9, buf, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(g.Encrypt(ac, 9, buf, buf, ctx()), WRX57_OK);
    // Additional data after the payload would be hashed as payload.
    EXPECT_EQ(g.Authenticate(ac, 1, buf, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(g.Encrypt(reinterpret_cast<CryptoAlgContext>(gcmKey_), 1, buf, buf, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(g.EncryptEnd(&ac, 8, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    EXPECT_EQ(ac, nullptr);
    EXPECT_EQ(g.EncryptEnd(&ac, 8, buf, ctx()), WRX57_E_NULL_ALGCTX);

    // End's own refusals still release the context.
    struct EndCase {
        bool decrypt;
        uint32_t tagLen;
        const uint8_t* tag;
        CryptoStatus expected;
    } const ends[] = {
        {false, 12, buf, WRX57_E_BUFFER_TOO_SMALL},
        {false, 16, nullptr, WRX57_E_NULL_OUTPUT},
        {true, 12, buf, WRX57_E_LENGTH},
        {true, 16, nullptr, WRX57_E_NULL_INPUT},
    };
    for (const EndCase& c : ends) {
        ASSERT_EQ(g.Begin(params_, gcmKey_, 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_OK);
        EXPECT_EQ(c.decrypt ? g.DecryptEnd(&ac, c.tagLen, c.tag, ctx())
                            : g.EncryptEnd(&ac, c.tagLen, const_cast<uint8_t*>(c.tag), ctx()),
                  c.expected);
        EXPECT_EQ(ac, nullptr);
    }
}

// The flavours give identical results, and a key or context of one never
// reaches the other's multiplication.
TEST_F(GcmStreamTest, FlavoursAgreeAndRefuseEachOthersKeys)
{
    const Bytes iv(12, 3), ad(33, 4), plain(70, 5);
    Bytes c[2], t[2];
    CryptoKey keys[2] = {};
    MakeKey(kGcms[0], Bytes(32, 6));
    ASSERT_EQ(kGcms[1].KeySet(params_, aesKey_, &keys[1], ctx()), WRX57_OK);
    keys[0] = gcmKey_;
    for (int f = 0; f < 2; f++) {
        gcmKey_ = keys[f];
        Encrypt(kGcms[f], iv, ad, plain, 16, 7, c[f], t[f]);
    }
    gcmKey_ = keys[0];
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(t[0], t[1]);

    CryptoAlgContext ac = nullptr;
    EXPECT_EQ(kGcms[1].Begin(params_, keys[0], 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(kGcms[0].Begin(params_, keys[1], 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_E_KEY_KIND);
    ASSERT_EQ(kGcms[0].Begin(params_, keys[0], 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_OK);
    uint8_t buf[16] = {};
    EXPECT_EQ(kGcms[1].Authenticate(ac, 16, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(kGcms[1].Encrypt(ac, 16, buf, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(kGcms[1].EncryptEnd(&ac, 16, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(kGcms[0].EncryptEnd(&ac, 16, buf, ctx()), WRX57_OK);
    // Either KeyDestroy takes either flavour's key.
    EXPECT_EQ(kGcms[0].KeyDestroy(&keys[1], ctx()), WRX57_OK);
    EXPECT_EQ(kGcms[0].KeyDestroy(&keys[1], ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(kGcms[1].KeyDestroy(nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(kGcms[1].KeyDestroy(&aesKey_, ctx()), WRX57_E_KEY_KIND);
}

// The key dispatcher reaches GCM through the context's slots; the key it
// makes is the plain flavour's.
TEST_F(GcmStreamTest, KeyDispatcherMakesAndDestroysGcmKeys)
{
    MakeKey(kGcms[0], Bytes(16, 9));
    CryptoKey k = nullptr;
    ASSERT_EQ(hu_AuthEncKeySet(params_, aesKey_, SYM_AUTHENC_GCM, &k, ctx()), WRX57_OK);
    const Bytes iv(12, 1);
    uint8_t a[16], b[16];
    ASSERT_EQ(wrx57_AuthEncGcmEncryptMsg(params_, k, 12, iv.data(), 0, nullptr, 0, nullptr, nullptr, 16, a, 0, ctx()),
              WRX57_OK);
    ASSERT_EQ(wrx57_AuthEncGcmEncryptMsg(params_, gcmKey_, 12, iv.data(), 0, nullptr, 0, nullptr, nullptr, 16, b, 0,
                                         ctx()),
              WRX57_OK);
    EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
    EXPECT_EQ(hu_AuthEncKeyDestroy(&k, ctx()), WRX57_OK);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(hu_AuthEncKeySet(params_, aesKey_, 4, &k, ctx()), WRX57_E_MODE);
    EXPECT_EQ(hu_AuthEncKeySet(params_, aesKey_, SYM_AUTHENC_GCM, &k, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(hu_AuthEncKeySet(params_, nullptr, SYM_AUTHENC_GCM, &k, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(hu_AuthEncKeyDestroy(&k, ctx()), WRX57_E_NULL_KEY);
    ctx()->providers.gcm.KeySet = nullptr;
    EXPECT_EQ(hu_AuthEncKeySet(params_, aesKey_, SYM_AUTHENC_GCM, &k, ctx()), WRX57_E_AUTHENC_SLOT_EMPTY);
}

TEST_F(GcmStreamTest, OutOfMemoryLeavesNothingBehind)
{
    const Vector& v = kVectors[5];
    const Bytes iv = FromHex(v.iv), ad = FromHex(v.ad), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
    for (const Gcm& g : kGcms) {
        SCOPED_TRACE(g.name);
        ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params_, ctx()), WRX57_OK);
        const Bytes key = FromHex(v.key);
        ASSERT_EQ(wrx57_AESKeySet(params_, 128, key.data(), &aesKey_, ctx()), WRX57_OK);
        EXPECT_EQ(RunOutOfMemorySweep([&] { return g.KeySet(params_, aesKey_, &gcmKey_, ctx()); },
                                      [&] { EXPECT_EQ(gcmKey_, nullptr); }),
                  WRX57_OK);
        Bytes out(plain.size()), tag(16);
        EXPECT_EQ(RunOutOfMemorySweep([&] {
                      return g.EncryptMsg(params_, gcmKey_, (uint32_t)iv.size(), iv.data(), (uint32_t)ad.size(),
                                          ad.data(), (uint32_t)plain.size(), plain.data(), out.data(), 16,
                                          tag.data(), 0, ctx());
                  }),
                  WRX57_OK);
        EXPECT_EQ(tag, FromHex(v.tag));
        EXPECT_EQ(RunOutOfMemorySweep([&] {
                      return g.DecryptMsg(params_, gcmKey_, (uint32_t)iv.size(), iv.data(), (uint32_t)ad.size(),
                                          ad.data(), (uint32_t)cipher.size(), cipher.data(), out.data(), 16,
                                          tag.data(), 0, ctx());
                  }),
                  WRX57_OK);
        EXPECT_EQ(out, plain);
        Release();
    }
}

// The length block holds 64-bit bit counts: 2^29 bytes of additional data
// are 2^32 bits, which a 32-bit count would turn into 0. The payload stops
// at GCM's limit of 2^36 - 32 bytes, where the 32-bit counter would come
// round again. The byte counts are set directly; feeding gigabytes would
// only make the test slow.
TEST_F(GcmStreamTest, LengthsBeyondThirtyTwoBitsOfBits)
{
    const Gcm& g = kGcms[0];
    MakeKey(g, Bytes(16, 7));
    const Bytes iv(12, 8);
    CryptoAlgContext ac = nullptr;
    ASSERT_EQ(g.Begin(params_, gcmKey_, 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_OK);
    GcmContextObject* c = reinterpret_cast<GcmContextObject*>(ac);
    c->aadBytes = UINT64_C(1) << 29;
    Bytes lengths(16), expected(16), tag(16);
    lengths[3] = 1;  // 2^32 big-endian in bytes 0-7
    ASSERT_EQ(husw_GcmMultReduce(gcmKey_, lengths.data(), expected.data(), ctx()), WRX57_OK);
    for (int i = 0; i < 16; i++)
        expected[i] ^= c->ekj0[i];
    ASSERT_EQ(g.EncryptEnd(&ac, 16, tag.data(), ctx()), WRX57_OK);
    EXPECT_EQ(tag, expected);

    ASSERT_EQ(g.Begin(params_, gcmKey_, 12, iv.data(), 0, 0, 16, &ac, ctx()), WRX57_OK);
    reinterpret_cast<GcmContextObject*>(ac)->dataBytes = SYM_GCM_MAX_DATA_BYTES - 1;
    uint8_t buf[2] = {};
    EXPECT_EQ(g.Encrypt(ac, 2, buf, buf, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(g.Encrypt(ac, 1, buf, buf, ctx()), WRX57_OK);
    EXPECT_EQ(g.Decrypt(ac, 1, buf, buf, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(g.EncryptEnd(&ac, 16, tag.data(), ctx()), WRX57_OK);
}

}  // namespace
