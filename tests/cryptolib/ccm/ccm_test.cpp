// CCM and CCM* through the exports: NIST SP 800-38C appendix C, the RFC 3610
// packet vectors and the IEEE 802.15.4-2006 annex C frames, data fed in
// pieces, the one-shot AES CCM* forms, the refusals (lengths, announced
// lengths, tags) and out-of-memory behaviour.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_ccm.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

const uint8_t* Ptr(const Bytes& b) { return b.empty() ? nullptr : b.data(); }
uint8_t* Ptr(Bytes& b) { return b.empty() ? nullptr : b.data(); }

struct Ccm {
    const char* name;
    decltype(&wrx57_AuthEncCcmKeySet) KeySet;
    decltype(&wrx57_AuthEncCcmKeyDestroy) KeyDestroy;
    decltype(&wrx57_AuthEncCcmBegin) Begin;
    decltype(&wrx57_AuthEncCcmAuthenticate) Authenticate;
    decltype(&wrx57_AuthEncCcmEncrypt) Encrypt;
    decltype(&wrx57_AuthEncCcmDecrypt) Decrypt;
    decltype(&wrx57_AuthEncCcmEncryptEnd) EncryptEnd;
    decltype(&wrx57_AuthEncCcmDecryptEnd) DecryptEnd;
    decltype(&wrx57_AuthEncCcmEncryptMsg) EncryptMsg;
    decltype(&wrx57_AuthEncCcmDecryptMsg) DecryptMsg;
};

#define CCM_VARIANT(NAME)                                                                                    \
    {                                                                                                        \
        #NAME, wrx57_AuthEnc##NAME##KeySet, wrx57_AuthEnc##NAME##KeyDestroy, wrx57_AuthEnc##NAME##Begin,     \
            wrx57_AuthEnc##NAME##Authenticate, wrx57_AuthEnc##NAME##Encrypt, wrx57_AuthEnc##NAME##Decrypt,   \
            wrx57_AuthEnc##NAME##EncryptEnd, wrx57_AuthEnc##NAME##DecryptEnd,                                \
            wrx57_AuthEnc##NAME##EncryptMsg, wrx57_AuthEnc##NAME##DecryptMsg                                 \
    }

const Ccm kCcm = CCM_VARIANT(Ccm);
const Ccm kCcmStar = CCM_VARIANT(CcmStar);

struct Vector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* ad;  // null: 65536 bytes 00 01 ... ff repeated
    const char* plain;
    const char* cipherAndTag;
    uint32_t tagLen;
};

#define K38C "404142434445464748494a4b4c4d4e4f"
#define K3610 "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"

const Vector kVectors[] = {
    {"SP 800-38C C.1", K38C, "10111213141516", "0001020304050607", "20212223", "7162015b4dac255d", 4},
    {"SP 800-38C C.2", K38C, "1011121314151617", "000102030405060708090a0b0c0d0e0f",
     "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
    {"SP 800-38C C.3", K38C, "101112131415161718191a1b", "000102030405060708090a0b0c0d0e0f10111213",
     "202122232425262728292a2b2c2d2e2f3031323334353637",
     "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
    {"SP 800-38C C.4", K38C, "101112131415161718191a1b1c", nullptr,
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
     "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72b4ac6bec93e8598e7f0dadbcea5b", 14},
    {"RFC 3610 packet 1", K3610, "00000003020100a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
     "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0", 8},
    {"RFC 3610 packet 2", K3610, "00000004030201a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916", 8},
    {"RFC 3610 packet 3", K3610, "00000005040302a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     "51b1e5f44a197d1da46b0f8e2d282ae871e838bb64da8596574adaa76fbd9fb0c5", 8},
    {"RFC 3610 packet 4", K3610, "00000006050403a0a1a2a3a4a5", "000102030405060708090a0b",
     "0c0d0e0f101112131415161718191a1b1c1d1e", "a28c6865939a9a79faaa5c4c2a9d4a91cdac8c96c861b9c9e61ef1", 8},
    {"RFC 3610 packet 7", K3610, "00000009080706a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
     "0135d1b2c95f41d5d1d4fec185d166b8094e999dfed96c048c56602c97acbb7490", 10},
    // IEEE 802.15.4-2006 C.2.1: a beacon frame with an 8-byte MIC only.
    {"802.15.4 C.2.1", K3610, "acde4800000000010000000502",
     "08d0842143010000000048deac020500000055cf000051525354", "", "223bc1ec841ab553", 8},
};

Bytes LongAd()
{
    Bytes ad(65536);
    for (size_t i = 0; i < ad.size(); i++)
        ad[i] = (uint8_t)i;
    return ad;
}

class CcmTest : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        Release();
        CryptoModuleTest::TearDown();
    }

    void Release()
    {
        if (ccmKey_ != nullptr) {
            EXPECT_EQ(variant_->KeyDestroy(&ccmKey_, ctx()), WRX57_OK);
        }
        if (aesKey_ != nullptr) {
            EXPECT_EQ(wrx57_AESKeyDestroy(params_, &aesKey_, ctx()), WRX57_OK);
        }
        if (params_ != nullptr) {
            EXPECT_EQ(wrx57_AESParamsDestroy(&params_, ctx()), WRX57_OK);
        }
    }

    void MakeKey(const Ccm& v, const Bytes& key)
    {
        variant_ = &v;
        ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params_, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_AESKeySet(params_, (uint32_t)key.size() * 8, key.data(), &aesKey_, ctx()), WRX57_OK);
        ASSERT_EQ(v.KeySet(params_, aesKey_, &ccmKey_, ctx()), WRX57_OK);
    }

    // ciphertext || tag, the stream fed in pieces (0: one call each).
    Bytes Encrypt(const Bytes& nonce, const Bytes& ad, const Bytes& plain, uint32_t tagLen, size_t piece)
    {
        const Ccm& v = *variant_;
        CryptoAlgContext ac = nullptr;
        EXPECT_EQ(v.Begin(params_, ccmKey_, (uint32_t)nonce.size(), nonce.data(), (uint32_t)ad.size(),
                          (uint32_t)plain.size(), tagLen, &ac, ctx()),
                  WRX57_OK);
        for (size_t off = 0; off < ad.size();) {
            const size_t n = piece == 0 ? ad.size() : std::min(piece, ad.size() - off);
            EXPECT_EQ(v.Authenticate(ac, (uint32_t)n, ad.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        Bytes out(plain.size() + tagLen);
        for (size_t off = 0; off < plain.size();) {
            const size_t n = piece == 0 ? plain.size() : std::min(piece, plain.size() - off);
            EXPECT_EQ(v.Encrypt(ac, (uint32_t)n, plain.data() + off, out.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        EXPECT_EQ(v.EncryptEnd(&ac, tagLen, out.data() + plain.size(), ctx()), WRX57_OK);
        EXPECT_EQ(ac, nullptr);
        return out;
    }

    const Ccm* variant_ = &kCcm;
    CryptoParams params_ = nullptr;
    CryptoKey aesKey_ = nullptr;
    CryptoKey ccmKey_ = nullptr;
};

// Every vector through both variants (CCM* with a tag is CCM), in one call
// and in pieces of 1, 15, 16 and 17 bytes, and through the one-shot forms.
TEST_F(CcmTest, PublishedVectors)
{
    for (const Ccm* v : {&kCcm, &kCcmStar}) {
        for (const Vector& t : kVectors) {
            SCOPED_TRACE(std::string(v->name) + " " + t.name);
            MakeKey(*v, FromHex(t.key));
            const Bytes nonce = FromHex(t.nonce), ad = t.ad ? FromHex(t.ad) : LongAd(), plain = FromHex(t.plain);
            const Bytes expected = FromHex(t.cipherAndTag);
            for (size_t piece : {0, 1, 15, 16, 17})
                EXPECT_EQ(Encrypt(nonce, ad, plain, t.tagLen, piece), expected) << "piece " << piece;

            Bytes out(plain.size()), tag(t.tagLen);
            EXPECT_EQ(v->EncryptMsg(params_, ccmKey_, (uint32_t)nonce.size(), nonce.data(), (uint32_t)ad.size(),
                                    ad.data(), (uint32_t)plain.size(), Ptr(plain), Ptr(out), t.tagLen, tag.data(), 0,
                                    ctx()),
                      WRX57_OK);
            Bytes joined = out;
            joined.insert(joined.end(), tag.begin(), tag.end());
            EXPECT_EQ(joined, expected);
            Bytes back(plain.size());
            EXPECT_EQ(v->DecryptMsg(params_, ccmKey_, (uint32_t)nonce.size(), nonce.data(), (uint32_t)ad.size(),
                                    ad.data(), (uint32_t)out.size(), Ptr(out), Ptr(back), t.tagLen, tag.data(), 0,
                                    ctx()),
                      WRX57_OK);
            EXPECT_EQ(back, plain);
            Release();
        }
    }
}

// CCM* without a tag is counter-mode encryption from counter block 1 (IEEE
// 802.15.4-2006 C.2.2, a data frame encrypted without a MIC), takes no
// additional data, and compares nothing at the end.
TEST_F(CcmTest, CcmStarWithoutTagIsCounterModeOnly)
{
    MakeKey(kCcmStar, FromHex(K3610));
    const Bytes nonce = FromHex("acde4800000000010000000504");
    const Bytes plain = FromHex("61626364");
    EXPECT_EQ(Encrypt(nonce, {}, plain, 0, 0), FromHex("d43e022b"));

    CryptoAlgContext ac = nullptr;
    ASSERT_EQ(kCcmStar.Begin(params_, ccmKey_, 13, nonce.data(), 0, 4, 0, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(kCcmStar.Authenticate(ac, 1, plain.data(), ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(kCcmStar.Authenticate(ac, 0, nullptr, ctx()), WRX57_OK);
    Bytes back(4);
    const Bytes cipher = FromHex("d43e022b");
    EXPECT_EQ(kCcmStar.Decrypt(ac, 4, cipher.data(), back.data(), ctx()), WRX57_OK);
    EXPECT_EQ(kCcmStar.DecryptEnd(&ac, 0, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(back, plain);

    // CCM itself has no tagless form.
    Release();
    MakeKey(kCcm, FromHex(K3610));
    EXPECT_EQ(kCcm.Begin(params_, ccmKey_, 13, nonce.data(), 0, 4, 0, &ac, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
}

TEST_F(CcmTest, BeginRefusals)
{
    MakeKey(kCcm, Bytes(16, 1));
    const Bytes nonce(13, 2);
    struct Case {
        uint32_t nonceLen;
        const uint8_t* nonce;
        uint32_t payloadLen;
        uint32_t tagLen;
        CryptoStatus expected;
    } const cases[] = {
        {6, nonce.data(), 0, 8, WRX57_E_LENGTH},
        {14, nonce.data(), 0, 8, WRX57_E_LENGTH},
        {7, nullptr, 0, 8, WRX57_E_NULL_INPUT},
        {13, nonce.data(), 0, 2, WRX57_E_LENGTH_NOT_IN_SET},
        {13, nonce.data(), 0, 5, WRX57_E_LENGTH_NOT_IN_SET},
        {13, nonce.data(), 0, 18, WRX57_E_LENGTH_NOT_IN_SET},
        // A 13-byte nonce leaves two bytes for the payload length.
        {13, nonce.data(), 65536, 8, WRX57_E_LENGTH},
        {12, nonce.data(), 1u << 24, 8, WRX57_E_LENGTH},
    };
    CryptoAlgContext ac = nullptr;
    for (const Case& c : cases) {
        EXPECT_EQ(kCcm.Begin(params_, ccmKey_, c.nonceLen, c.nonce, 0, c.payloadLen, c.tagLen, &ac, ctx()), c.expected)
            << c.nonceLen << " " << c.payloadLen << " " << c.tagLen;
        EXPECT_EQ(ac, nullptr);
    }
    ASSERT_EQ(kCcm.Begin(params_, ccmKey_, 13, nonce.data(), 0, 65535, 16, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.EncryptEnd(&ac, 16, Bytes(16).data(), ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    ASSERT_EQ(kCcm.Begin(params_, ccmKey_, 12, nonce.data(), 0, (1u << 24) - 1, 4, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.EncryptEnd(&ac, 4, Bytes(4).data(), ctx()), WRX57_E_LENGTH_NOT_IN_SET);

    // Each variant takes only its own keys.
    CryptoKey starKey = nullptr;
    ASSERT_EQ(kCcmStar.KeySet(params_, aesKey_, &starKey, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Begin(params_, starKey, 13, nonce.data(), 0, 0, 8, &ac, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(kCcm.KeyDestroy(&starKey, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(kCcmStar.KeyDestroy(&starKey, ctx()), WRX57_OK);
    EXPECT_EQ(kCcmStar.KeyDestroy(&starKey, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(kCcm.Begin(params_, nullptr, 13, nonce.data(), 0, 0, 8, &ac, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(kCcm.Begin(params_, ccmKey_, 13, nonce.data(), 0, 0, 8, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
}

// The counter is sized from the announced payload length, so the stream
// refuses at once what passes an announced length; End reports what fell
// short.
TEST_F(CcmTest, AnnouncedLengthsAreHeld)
{
    MakeKey(kCcm, Bytes(16, 3));
    const Bytes nonce(7, 4);
    uint8_t buf[32] = {};
    CryptoAlgContext ac = nullptr;

    ASSERT_EQ(kCcm.Begin(params_, ccmKey_, 7, nonce.data(), 4, 10, 8, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Authenticate(ac, 5, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    EXPECT_EQ(kCcm.Authenticate(ac, 4, buf, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Encrypt(ac, 11, buf, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    EXPECT_EQ(kCcm.Encrypt(ac, 9, buf, buf, ctx()), WRX57_OK);
    // Additional data once the payload has begun would be MACed as payload.
    EXPECT_EQ(kCcm.Authenticate(ac, 0, buf, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Encrypt(ac, 2, buf, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    EXPECT_EQ(kCcm.EncryptEnd(&ac, 8, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    EXPECT_EQ(ac, nullptr);

    ASSERT_EQ(kCcm.Begin(params_, ccmKey_, 7, nonce.data(), 4, 0, 8, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Authenticate(ac, 3, buf, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.EncryptEnd(&ac, 8, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);

    ASSERT_EQ(kCcm.Begin(params_, ccmKey_, 7, nonce.data(), 2, 2, 8, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Encrypt(ac, 1, buf, buf, ctx()), WRX57_OK);
    EXPECT_EQ(kCcm.Authenticate(ac, 2, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
    EXPECT_EQ(kCcm.EncryptEnd(&ac, 8, buf, ctx()), WRX57_E_LENGTH_NOT_IN_SET);
}

// A wrong tag gives 0xE80E; the one-shot form releases no plaintext; a
// missing expected tag is refused instead of comparing nothing; End's own
// refusals release the context too.
TEST_F(CcmTest, TagChecks)
{
    for (const Ccm* v : {&kCcm, &kCcmStar}) {
        SCOPED_TRACE(v->name);
        const Vector& t = kVectors[2];
        MakeKey(*v, FromHex(t.key));
        const Bytes nonce = FromHex(t.nonce), ad = FromHex(t.ad), plain = FromHex(t.plain);
        const Bytes ct = FromHex(t.cipherAndTag);
        const Bytes cipher(ct.begin(), ct.end() - 8);
        Bytes tag(ct.end() - 8, ct.end());
        tag[7] ^= 0x40;
        Bytes out(plain.size(), 0xAB);
        const Bytes untouched = out;
        EXPECT_EQ(v->DecryptMsg(params_, ccmKey_, 12, nonce.data(), (uint32_t)ad.size(), ad.data(),
                                (uint32_t)cipher.size(), cipher.data(), out.data(), 8, tag.data(), 0, ctx()),
                  WRX57_E_TAG_MISMATCH);
        EXPECT_EQ(out, untouched);

        struct EndCase {
            bool decrypt;
            uint32_t tagLen;
            bool nullTag;
            CryptoStatus expected;
        } const ends[] = {
            {true, 8, true, WRX57_E_NULL_INPUT},
            {true, 6, false, WRX57_E_LENGTH},
            {false, 10, false, WRX57_E_BUFFER_TOO_SMALL},
            {false, 8, true, WRX57_E_NULL_OUTPUT},
            {true, 8, false, WRX57_E_TAG_MISMATCH},
        };
        for (const EndCase& e : ends) {
            CryptoAlgContext ac = nullptr;
            ASSERT_EQ(v->Begin(params_, ccmKey_, 12, nonce.data(), (uint32_t)ad.size(), (uint32_t)cipher.size(), 8, &ac,
                               ctx()),
                      WRX57_OK);
            ASSERT_EQ(v->Authenticate(ac, (uint32_t)ad.size(), ad.data(), ctx()), WRX57_OK);
            ASSERT_EQ(v->Decrypt(ac, (uint32_t)cipher.size(), cipher.data(), out.data(), ctx()), WRX57_OK);
            Bytes buf = tag;
            buf.resize(16);
            uint8_t* p = e.nullTag ? nullptr : buf.data();
            EXPECT_EQ(e.decrypt ? v->DecryptEnd(&ac, e.tagLen, p, ctx()) : v->EncryptEnd(&ac, e.tagLen, p, ctx()),
                      e.expected);
            EXPECT_EQ(ac, nullptr);
        }
        EXPECT_EQ(v->DecryptEnd(nullptr, 8, tag.data(), ctx()), WRX57_E_NULL_ALGCTX_PTR);
        CryptoAlgContext none = nullptr;
        EXPECT_EQ(v->DecryptEnd(&none, 8, tag.data(), ctx()), WRX57_E_NULL_ALGCTX);
        CryptoAlgContext wrong = reinterpret_cast<CryptoAlgContext>(ccmKey_);
        EXPECT_EQ(v->EncryptEnd(&wrong, 8, tag.data(), ctx()), WRX57_E_ALGCTX_KIND);
        EXPECT_EQ(v->Encrypt(wrong, 1, tag.data(), tag.data(), ctx()), WRX57_E_ALGCTX_KIND);
        Release();
    }
}

// Output of the one-shot AES CCM* encryption is the ciphertext followed by
// the tag; decryption takes it back whole.
TEST_F(CcmTest, AesCcmStarOneShots)
{
    ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params_, ctx()), WRX57_OK);
    const Bytes key = FromHex(K3610);
    for (const Vector& t : {kVectors[4], kVectors[9]}) {
        SCOPED_TRACE(t.name);
        const Bytes nonce = FromHex(t.nonce), ad = FromHex(t.ad), plain = FromHex(t.plain);
        const Bytes expected = FromHex(t.cipherAndTag);
        Bytes out(plain.size() + t.tagLen);
        EXPECT_EQ(wrx57_AESCCMStarAuthEncrypt(params_, key.data(), 13, nonce.data(), (uint32_t)ad.size(), ad.data(),
                                              (uint32_t)plain.size(), Ptr(plain), t.tagLen, out.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(out, expected);
        Bytes back(plain.size() + 1, 0x77);
        EXPECT_EQ(wrx57_AESCCMStarAuthDecrypt(params_, key.data(), 13, nonce.data(), (uint32_t)ad.size(), ad.data(),
                                              (uint32_t)expected.size(), expected.data(), t.tagLen, back.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(Bytes(back.begin(), back.end() - 1), plain);
        EXPECT_EQ(back.back(), 0x77);

        Bytes forged = expected;
        forged.back() ^= 1;
        Bytes untouched(plain.size() + 1, 0x55), held = untouched;
        EXPECT_EQ(wrx57_AESCCMStarAuthDecrypt(params_, key.data(), 13, nonce.data(), (uint32_t)ad.size(), ad.data(),
                                              (uint32_t)forged.size(), forged.data(), t.tagLen, held.data(), ctx()),
                  WRX57_E_TAG_MISMATCH);
        EXPECT_EQ(held, untouched);
    }
    uint8_t buf[16] = {};
    const uint8_t nonce[13] = {};
    EXPECT_EQ(wrx57_AESCCMStarAuthDecrypt(params_, key.data(), 13, nonce, 0, nullptr, 7, buf, 8, buf, ctx()),
              WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_AESCCMStarAuthDecrypt(params_, key.data(), 13, nonce, 0, nullptr, 8, nullptr, 8, buf, ctx()),
              WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESCCMStarAuthEncrypt(params_, nullptr, 13, nonce, 0, nullptr, 0, nullptr, 8, buf, ctx()),
              WRX57_E_NULL_INPUT);
    // The CCM* tag rules hold: 0 is allowed, 3 is not.
    EXPECT_EQ(wrx57_AESCCMStarAuthEncrypt(params_, key.data(), 13, nonce, 0, nullptr, 4, buf, 0, buf, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESCCMStarAuthEncrypt(params_, key.data(), 13, nonce, 0, nullptr, 4, buf, 3, buf, ctx()),
              WRX57_E_LENGTH_NOT_IN_SET);
}

TEST_F(CcmTest, OutOfMemoryLeavesNothingBehind)
{
    const Vector& t = kVectors[4];
    const Bytes key = FromHex(t.key), nonce = FromHex(t.nonce), ad = FromHex(t.ad), plain = FromHex(t.plain);
    const Bytes expected = FromHex(t.cipherAndTag);
    ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params_, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_AESKeySet(params_, 128, key.data(), &aesKey_, ctx()), WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return kCcm.KeySet(params_, aesKey_, &ccmKey_, ctx()); },
                                  [&] { EXPECT_EQ(ccmKey_, nullptr); }),
              WRX57_OK);
    Bytes out(plain.size()), tag(8);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return kCcm.EncryptMsg(params_, ccmKey_, 13, nonce.data(), 8, ad.data(), (uint32_t)plain.size(),
                                         plain.data(), out.data(), 8, tag.data(), 0, ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return kCcm.DecryptMsg(params_, ccmKey_, 13, nonce.data(), 8, ad.data(), (uint32_t)out.size(),
                                         out.data(), out.data(), 8, tag.data(), 0, ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(out, plain);
    Bytes joined(expected.size());
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return wrx57_AESCCMStarAuthEncrypt(params_, key.data(), 13, nonce.data(), 8, ad.data(),
                                                     (uint32_t)plain.size(), plain.data(), 8, joined.data(), ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return wrx57_AESCCMStarAuthDecrypt(params_, key.data(), 13, nonce.data(), 8, ad.data(),
                                                     (uint32_t)joined.size(), joined.data(), 8, out.data(), ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(out, plain);
}

}  // namespace
