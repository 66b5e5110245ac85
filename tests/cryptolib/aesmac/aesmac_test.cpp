// AES-CMAC against RFC 4493 and NIST SP 800-38B appendix D (128-, 192- and
// 256-bit keys) and AES-XCBC-MAC against RFC 3566, through the exports: one
// call and pieces, tag lengths, key objects, refusals and out of memory.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_aesmac.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "aesmac/aesmac.h"
#include "test_rng.h"

namespace {

Bytes Counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)i;
    return b;
}

struct Mac {
    const char* name;
    decltype(&wrx57_AESCMACKeySet) KeySet;
    decltype(&wrx57_AESCMACKeyGet) KeyGet;
    decltype(&wrx57_AESCMACKeyDestroy) KeyDestroy;
    decltype(&wrx57_AESCMACBeginV2) BeginV2;
    decltype(&wrx57_AESCMACUpdateV2) UpdateV2;
    decltype(&wrx57_AESCMACEndV2) EndV2;
    decltype(&wrx57_AESCMACMsgV2) MsgV2;
};

#define MAC(NAME)                                                                                            \
    {                                                                                                        \
        #NAME, wrx57_##NAME##KeySet, wrx57_##NAME##KeyGet, wrx57_##NAME##KeyDestroy, wrx57_##NAME##BeginV2,  \
            wrx57_##NAME##UpdateV2, wrx57_##NAME##EndV2, wrx57_##NAME##MsgV2                                 \
    }

const Mac kCmac = MAC(AESCMAC);
const Mac kXcbc = MAC(AESXCBCMAC);

const char kM64[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

struct Vector {
    const Mac* mac;
    const char* name;
    const char* key;
    Bytes message;
    const char* tag;
};

#define K128 "2b7e151628aed2a6abf7158809cf4f3c"
#define K192 "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"
#define K256 "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
#define KX "000102030405060708090a0b0c0d0e0f"

std::vector<Vector> Vectors()
{
    const Bytes m = FromHex(kM64);
    auto first = [&](size_t n) { return Bytes(m.begin(), m.begin() + n); };
    return {
        // RFC 4493 section 4 (= SP 800-38B D.1).
        {&kCmac, "RFC 4493 example 1", K128, {}, "bb1d6929e95937287fa37d129b756746"},
        {&kCmac, "RFC 4493 example 2", K128, first(16), "070a16b46b4d4144f79bdd9dd04a287c"},
        {&kCmac, "RFC 4493 example 3", K128, first(40), "dfa66747de9ae63030ca32611497c827"},
        {&kCmac, "RFC 4493 example 4", K128, first(64), "51f0bebf7e3b9d92fc49741779363cfe"},
        // SP 800-38B D.2 and D.3.
        {&kCmac, "SP 800-38B D.2 example 5", K192, {}, "d17ddf46adaacde531cac483de7a9367"},
        {&kCmac, "SP 800-38B D.2 example 6", K192, first(16), "9e99a7bf31e710900662f65e617c5184"},
        {&kCmac, "SP 800-38B D.2 example 7", K192, first(40), "8a1de5be2eb31aad089a82e6ee908b0e"},
        {&kCmac, "SP 800-38B D.2 example 8", K192, first(64), "a1d5df0eed790f794d77589659f39a11"},
        {&kCmac, "SP 800-38B D.3 example 9", K256, {}, "028962f61b7bf89efc6b551f4667d983"},
        {&kCmac, "SP 800-38B D.3 example 10", K256, first(16), "28a7023f452e8f82bd4bf28d8c37c35c"},
        {&kCmac, "SP 800-38B D.3 example 11", K256, first(40), "aaf3d8f1de5640c232f5b169b9c911e6"},
        {&kCmac, "SP 800-38B D.3 example 12", K256, first(64), "e1992190549f6ed5696a2c056c315410"},
        // RFC 3566 section 4.6.
        {&kXcbc, "RFC 3566 test case 1", KX, {}, "75f0251d528ac01c4573dfd584d79f29"},
        {&kXcbc, "RFC 3566 test case 2", KX, Counting(3), "5b376580ae2f19afe7219ceef172756f"},
        {&kXcbc, "RFC 3566 test case 3", KX, Counting(16), "d2a246fa349b68a79998a4394ff7a263"},
        {&kXcbc, "RFC 3566 test case 4", KX, Counting(20), "47f51b4564966215b8985c63055ed308"},
        {&kXcbc, "RFC 3566 test case 5", KX, Counting(32), "f54f0ec8d2b9f3d36807734bd5283fd4"},
        {&kXcbc, "RFC 3566 test case 6", KX, Counting(34), "becbb3bccdb518a30677d5481fb6b4d8"},
        {&kXcbc, "RFC 3566 test case 7", KX, Bytes(1000), "f0dafee895db30253761103b5d84528f"},
    };
}

class AesMacTest : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        if (key_ != nullptr) {
            EXPECT_EQ(mac_->KeyDestroy(&key_, ctx()), WRX57_OK);
        }
        CryptoModuleTest::TearDown();
    }

    void SetKey(const Mac& m, const Bytes& key)
    {
        mac_ = &m;
        ASSERT_EQ(m.KeySet((uint32_t)key.size(), key.data(), &key_, ctx()), WRX57_OK);
    }

    Bytes Pieces(const Bytes& message, size_t piece)
    {
        CryptoAlgContext ac = nullptr;
        EXPECT_EQ(mac_->BeginV2(key_, &ac, ctx()), WRX57_OK);
        for (size_t off = 0; off < message.size(); off += piece)
            EXPECT_EQ(mac_->UpdateV2(ac, message.data() + off, (uint32_t)std::min(piece, message.size() - off), ctx()),
                      WRX57_OK);
        Bytes tag(16);
        uint32_t len = 16;
        EXPECT_EQ(mac_->EndV2(&ac, &len, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(ac, nullptr);
        return tag;
    }

    const Mac* mac_ = &kCmac;
    CryptoKey key_ = nullptr;
};

TEST_F(AesMacTest, PublishedVectorsInOneCallAndInPieces)
{
    for (const Vector& v : Vectors()) {
        SCOPED_TRACE(v.name);
        SetKey(*v.mac, FromHex(v.key));
        Bytes tag(16);
        uint32_t len = 16;
        EXPECT_EQ(v.mac->MsgV2(key_, v.message.empty() ? nullptr : v.message.data(), (uint32_t)v.message.size(), &len,
                               tag.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(tag, FromHex(v.tag));
        for (size_t piece : {1, 15, 16, 17})
            EXPECT_EQ(Pieces(v.message, piece), FromHex(v.tag)) << "piece " << piece;
        EXPECT_EQ(v.mac->KeyDestroy(&key_, ctx()), WRX57_OK);
    }
}

// Tags of 8 to 16 bytes are the leading bytes of the full tag; shorter is
// refused, longer cut to 16.
TEST_F(AesMacTest, TagLengths)
{
    SetKey(kCmac, FromHex(K128));
    const Bytes m = FromHex(kM64);
    const Bytes full = FromHex("51f0bebf7e3b9d92fc49741779363cfe");
    struct Case {
        uint32_t asked;
        CryptoStatus expected;
        uint32_t written;
    } const cases[] = {{4, WRX57_E_BUFFER_TOO_SMALL, 4}, {7, WRX57_E_BUFFER_TOO_SMALL, 7}, {8, WRX57_OK, 8},
                       {12, WRX57_OK, 12},                {16, WRX57_OK, 16},                {20, WRX57_OK, 16}};
    for (const Case& c : cases) {
        Bytes tag(20, 0xCC);
        uint32_t len = c.asked;
        EXPECT_EQ(kCmac.MsgV2(key_, m.data(), 64, &len, tag.data(), ctx()), c.expected) << c.asked;
        EXPECT_EQ(len, c.written);
        if (c.expected == WRX57_OK) {
            EXPECT_EQ(Bytes(tag.begin(), tag.begin() + len), Bytes(full.begin(), full.begin() + len));
            EXPECT_EQ(tag[len], tag.size() > len ? 0xCC : tag[len]);
        }
    }
    // A size query keeps the context; ending without output releases it.
    CryptoAlgContext ac = nullptr;
    ASSERT_EQ(kCmac.BeginV2(key_, &ac, ctx()), WRX57_OK);
    uint32_t len = 0;
    EXPECT_EQ(kCmac.EndV2(&ac, &len, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_NE(ac, nullptr);
    uint8_t tag[16];
    EXPECT_EQ(kCmac.EndV2(&ac, nullptr, tag, ctx()), WRX57_E_NULL_OUTPUT_LENGTH_PTR);
    EXPECT_EQ(kCmac.EndV2(&ac, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(ac, nullptr);
    EXPECT_EQ(kCmac.EndV2(&ac, nullptr, nullptr, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(kCmac.EndV2(nullptr, nullptr, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
}

TEST_F(AesMacTest, KeyObjects)
{
    CryptoKey k = reinterpret_cast<CryptoKey>(this);
    const Bytes bytes = Counting(32);
    EXPECT_EQ(wrx57_AESCMACKeySet(20, bytes.data(), &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(wrx57_AESXCBCMACKeySet(24, bytes.data(), &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(wrx57_AESCMACKeySet(16, nullptr, &k, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESCMACKeySet(16, bytes.data(), nullptr, ctx()), WRX57_E_NULL_KEY_PTR);

    struct Case {
        uint32_t len;
        uint32_t algorithm;
    } const cmacs[] = {{16, 0x0204}, {24, 0x0209}, {32, 0x020A}};
    for (const Case& c : cmacs) {
        ASSERT_EQ(wrx57_AESCMACKeySet(c.len, bytes.data(), &k, ctx()), WRX57_OK);
        uint32_t algorithm = 0, len = 32;
        Bytes out(32);
        EXPECT_EQ(wrx57_AESCMACKeyGet(k, &algorithm, &len, out.data(), ctx()), WRX57_OK);
        EXPECT_EQ(algorithm, c.algorithm);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(bytes.begin(), bytes.begin() + len));
        EXPECT_EQ(wrx57_AESXCBCMACKeyGet(k, &algorithm, &len, out.data(), ctx()), WRX57_E_KEY_KIND);
        EXPECT_EQ(wrx57_AESXCBCMACKeyDestroy(&k, ctx()), WRX57_E_KEY_KIND);
        CryptoAlgContext ac = nullptr;
        EXPECT_EQ(wrx57_AESXCBCMACBeginV2(k, &ac, ctx()), WRX57_E_KEY_KIND);
        EXPECT_EQ(wrx57_AESCMACKeyDestroy(&k, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_AESCMACKeyDestroy(&k, ctx()), WRX57_E_NULL_KEY);
    }

    // Generated keys come from the generator and read back.
    struct Gen {
        decltype(&wrx57_AES128CMACKeyGen) gen;
        uint32_t len;
        uint32_t algorithm;
        decltype(&wrx57_AESCMACKeyGet) get;
        decltype(&wrx57_AESCMACKeyDestroy) destroy;
    } const gens[] = {
        {wrx57_AES128CMACKeyGen, 16, 0x0204, wrx57_AESCMACKeyGet, wrx57_AESCMACKeyDestroy},
        {wrx57_AES192CMACKeyGen, 24, 0x0209, wrx57_AESCMACKeyGet, wrx57_AESCMACKeyDestroy},
        {wrx57_AES256CMACKeyGen, 32, 0x020A, wrx57_AESCMACKeyGet, wrx57_AESCMACKeyDestroy},
        {wrx57_AESXCBCMACKeyGen, 16, 0x0104, wrx57_AESXCBCMACKeyGet, wrx57_AESXCBCMACKeyDestroy},
    };
    for (const Gen& g : gens) {
        TestRng rng(11, TestRng::kStream);
        ASSERT_EQ(g.gen(rng.handle(), &k, ctx()), WRX57_OK);
        uint32_t algorithm = 0, len = 0;
        EXPECT_EQ(g.get(k, &algorithm, &len, nullptr, ctx()), WRX57_OK);
        EXPECT_EQ(len, g.len);
        EXPECT_EQ(algorithm, g.algorithm);
        Bytes got(len), expected(len);
        EXPECT_EQ(g.get(k, nullptr, &len, got.data(), ctx()), WRX57_OK);
        TestRng same(11, TestRng::kStream);
        same.handle()->getBytes(same.handle()->state, 0, nullptr, len, expected.data(), ctx());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(g.destroy(&k, ctx()), WRX57_OK);
        EXPECT_EQ(g.gen(nullptr, &k, ctx()), WRX57_E_NO_RNG);
        TestRng failing(1, TestRng::kFailing);
        EXPECT_EQ(g.gen(failing.handle(), &k, ctx()), TestRng::kFailure);
        EXPECT_EQ(k, nullptr);
    }
}

TEST_F(AesMacTest, StreamRefusals)
{
    SetKey(kXcbc, FromHex(KX));
    CryptoAlgContext x = nullptr, c = nullptr;
    CryptoKey cmacKey = nullptr;
    ASSERT_EQ(wrx57_AESCMACKeySet(16, FromHex(K128).data(), &cmacKey, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_AESXCBCMACBeginV2(key_, &x, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_AESCMACBeginV2(cmacKey, &c, ctx()), WRX57_OK);
    uint8_t buf[16] = {};
    uint32_t len = 16;
    EXPECT_EQ(wrx57_AESXCBCMACUpdateV2(c, buf, 1, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(wrx57_AESCMACUpdateV2(x, buf, 1, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_AESXCBCMACEndV2(&c, &len, buf, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(wrx57_AESCMACEndV2(&x, &len, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_AESCMACUpdateV2(c, nullptr, 1, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESCMACUpdateV2(c, nullptr, 0, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESCMACUpdateV2(nullptr, buf, 1, ctx()), WRX57_E_NULL_ALGCTX);
    CryptoAlgContext other = c;
    EXPECT_EQ(wrx57_AESCMACBeginV2(nullptr, &other, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(wrx57_AESCMACBeginV2(cmacKey, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(wrx57_AESXCBCMACEndV2(&x, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESCMACEndV2(&c, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESCMACKeyDestroy(&cmacKey, ctx()), WRX57_OK);
}

TEST_F(AesMacTest, OutOfMemoryLeavesNothingBehind)
{
    for (const Mac* m : {&kCmac, &kXcbc}) {
        SCOPED_TRACE(m->name);
        mac_ = m;
        const Bytes key = FromHex(m == &kCmac ? K128 : KX);
        EXPECT_EQ(RunOutOfMemorySweep([&] { return m->KeySet(16, key.data(), &key_, ctx()); },
                                      [&] { EXPECT_EQ(key_, nullptr); }),
                  WRX57_OK);
        CryptoAlgContext ac = nullptr;
        EXPECT_EQ(RunOutOfMemorySweep([&] { return m->BeginV2(key_, &ac, ctx()); }, [&] { EXPECT_EQ(ac, nullptr); }),
                  WRX57_OK);
        EXPECT_EQ(m->EndV2(&ac, nullptr, nullptr, ctx()), WRX57_OK);
        const Bytes data = Counting(40);
        Bytes tag(16);
        uint32_t len = 16;
        EXPECT_EQ(RunOutOfMemorySweep([&] { return m->MsgV2(key_, data.data(), 40, &len, tag.data(), ctx()); }),
                  WRX57_OK);
        EXPECT_EQ(m->KeyDestroy(&key_, ctx()), WRX57_OK);
    }
    TestRng rng(5);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  rng.Reset();
                  return wrx57_AES256CMACKeyGen(rng.handle(), &key_, ctx());
              }),
              WRX57_OK);
    mac_ = &kCmac;
}

}  // namespace
