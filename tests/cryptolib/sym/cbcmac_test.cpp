// The CBC-MAC engine under AES-CMAC and AES-XCBC-MAC: the examples of NIST
// SP 800-38B and RFC 3566 fed whole and in pieces, tag lengths, MAC keys,
// refusals and out of memory. The engine gets the AES providers as its
// entry points, as the MAC families give them.
#include "CryptoTestContext.h"
#include "../aes/aes_test_support.h"

#include <wrx57/wrx57_aes.h>

#include "aes/aes.h"
#include "sym/sym.h"

#include <ostream>

namespace {

const AesMacEntryPoints kAes = {husw_AESParamsCreate, husw_AESParamsDestroy, husw_AESKeySet,   husw_AESKeyGen,
                                husw_AESKeyGet,       husw_AESKeyDestroy,    husw_AESBegin,    husw_AESEncrypt,
                                husw_AESEnd};

struct MacVector {
    const char* source;
    bool xcbc;
    const char* key;
    const char* message;
    const char* tag;
};

void PrintTo(const MacVector& v, std::ostream* os)
{
    *os << v.source;
}

const char kSpKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kSpKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kSpMessage[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kXcbcKey[] = "000102030405060708090a0b0c0d0e0f";
const char kCount[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021";

std::string Prefix(const char* hex, size_t bytes)
{
    return std::string(hex, 2 * bytes);
}

// SP 800-38B appendix D.1 (AES-128: examples 1 to 4) and D.3 (AES-256:
// examples 9 and 12); RFC 3566 section 4.6, test cases 1 to 6.
const MacVector kVectors[] = {
    {"SP800-38B D.1 ex1", false, kSpKey128, "", "bb1d6929e95937287fa37d129b756746"},
    {"SP800-38B D.1 ex2", false, kSpKey128, "6bc1bee22e409f96e93d7e117393172a", "070a16b46b4d4144f79bdd9dd04a287c"},
    {"SP800-38B D.1 ex3", false, kSpKey128,
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411",
     "dfa66747de9ae63030ca32611497c827"},
    {"SP800-38B D.1 ex4", false, kSpKey128, kSpMessage, "51f0bebf7e3b9d92fc49741779363cfe"},
    {"SP800-38B D.3 ex9", false, kSpKey256, "", "028962f61b7bf89efc6b551f4667d983"},
    {"SP800-38B D.3 ex12", false, kSpKey256, kSpMessage, "e1992190549f6ed5696a2c056c315410"},
    {"RFC3566 case 1", true, kXcbcKey, "", "75f0251d528ac01c4573dfd584d79f29"},
    {"RFC3566 case 2", true, kXcbcKey, "000102", "5b376580ae2f19afe7219ceef172756f"},
    {"RFC3566 case 3", true, kXcbcKey, "000102030405060708090a0b0c0d0e0f", "d2a246fa349b68a79998a4394ff7a263"},
    {"RFC3566 case 4", true, kXcbcKey, "000102030405060708090a0b0c0d0e0f10111213", "47f51b4564966215b8985c63055ed308"},
    {"RFC3566 case 5", true, kXcbcKey, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "f54f0ec8d2b9f3d36807734bd5283fd4"},
    {"RFC3566 case 6", true, kXcbcKey, kCount, "becbb3bccdb518a30677d5481fb6b4d8"},
};

class CbcMacTest : public CryptoModuleTest {
protected:
    CryptoKey MakeKey(bool xcbc, const Bytes& key)
    {
        CryptoKey k = nullptr;
        const uint32_t alg = xcbc ? SYM_MAC_ALG_XCBC : key.size() == 32 ? SYM_MAC_ALG_CMAC256 : SYM_MAC_ALG_CMAC128;
        EXPECT_EQ(hu_UtilAESMACKeySet(xcbc ? WRX57_TAG_XCBC_KEY : WRX57_TAG_CMAC_KEY, kAes, alg, 1,
                                      (uint32_t)key.size(), key.data(), &k, ctx()),
                  WRX57_OK);
        return k;
    }
    void DestroyKey(bool xcbc, CryptoKey* k)
    {
        EXPECT_EQ(hu_UtilAESMACKeyDestroy(xcbc ? WRX57_TAG_XCBC_KEY : WRX57_TAG_CMAC_KEY, kAes, k, ctx()), WRX57_OK);
    }
    Bytes Mac(bool xcbc, CryptoKey k, const Bytes& message, size_t piece, uint32_t tagLen = 16)
    {
        CryptoAlgContext c = nullptr;
        EXPECT_EQ((xcbc ? hu_UtilAESXCBCMACBegin : hu_UtilAESCMACBegin)(kAes, k, &c, ctx()), WRX57_OK);
        for (size_t at = 0; at < message.size(); at += piece) {
            const size_t n = std::min(piece, message.size() - at);
            EXPECT_EQ((xcbc ? hu_UtilAESXCBCMACUpdate : hu_UtilAESCMACUpdate)(kAes, c, (uint32_t)n,
                                                                             message.data() + at, ctx()),
                      WRX57_OK);
        }
        Bytes tag(16, 0xEE);
        uint32_t len = tagLen;
        EXPECT_EQ((xcbc ? hu_UtilAESXCBCMACEnd : hu_UtilAESCMACEnd)(kAes, &c, &len, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(c, nullptr);
        tag.resize(len);
        return tag;
    }
};

class CbcMacVectorTest : public CbcMacTest, public ::testing::WithParamInterface<MacVector> {};

TEST_P(CbcMacVectorTest, GivesThePublishedTagWholeAndInPieces)
{
    const MacVector& v = GetParam();
    const Bytes message = FromHex(v.message);
    CryptoKey k = MakeKey(v.xcbc, FromHex(v.key));
    for (size_t piece : {size_t(1000), size_t(1), size_t(5), size_t(16), size_t(17), size_t(32)})
        EXPECT_EQ(Hex(Mac(v.xcbc, k, message, piece)), v.tag) << "pieces of " << piece;
    // A shorter tag is the front of the full one; a longer request is cut.
    EXPECT_EQ(Hex(Mac(v.xcbc, k, message, 7, 12)), Prefix(v.tag, 12));
    EXPECT_EQ(Hex(Mac(v.xcbc, k, message, 7, 20)), v.tag);
    DestroyKey(v.xcbc, &k);
}

INSTANTIATE_TEST_SUITE_P(Published, CbcMacVectorTest, ::testing::ValuesIn(kVectors));

TEST_F(CbcMacTest, TagLengthsSizeQueriesAndRefusals)
{
    CryptoKey cmac = MakeKey(false, FromHex(kSpKey128));
    CryptoKey xcbc = MakeKey(true, FromHex(kXcbcKey));
    CryptoAlgContext c = nullptr, x = nullptr;
    uint8_t tag[16];
    uint32_t len = 0;

    ASSERT_EQ(hu_UtilAESCMACBegin(kAes, cmac, &c, ctx()), WRX57_OK);
    ASSERT_EQ(hu_UtilAESXCBCMACBegin(kAes, xcbc, &x, ctx()), WRX57_OK);
    EXPECT_EQ(hu_UtilAESCMACEnd(kAes, &c, &len, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(hu_UtilAESCMACUpdate(kAes, c, 3, nullptr, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(hu_UtilAESCMACUpdate(kAes, c, 0, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(hu_UtilAESCMACUpdate(kAes, nullptr, 1, tag, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(hu_UtilAESCMACUpdate(kAes, x, 1, tag, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(hu_UtilAESXCBCMACUpdate(kAes, c, 1, tag, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(hu_UtilAESCMACEnd(kAes, &x, &len, tag, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(hu_UtilAESXCBCMACEnd(kAes, &c, &len, tag, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(hu_UtilAESCMACEnd(kAes, nullptr, &len, tag, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(hu_UtilAESCMACEnd(kAes, &c, nullptr, tag, ctx()), WRX57_E_NULL_OUTPUT_LENGTH_PTR);
    // A 4-byte tag is refused, and the context still goes.
    len = 4;
    EXPECT_EQ(hu_UtilAESCMACEnd(kAes, &c, &len, tag, ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(hu_UtilAESCMACEnd(kAes, &c, &len, tag, ctx()), WRX57_E_NULL_ALGCTX);
    // No length and no buffer: ends without output.
    EXPECT_EQ(hu_UtilAESXCBCMACEnd(kAes, &x, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(x, nullptr);

    EXPECT_EQ(hu_UtilAESCMACBegin(kAes, xcbc, &c, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(hu_UtilAESXCBCMACBegin(kAes, cmac, &c, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(hu_UtilAESCMACBegin(kAes, nullptr, &c, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(hu_UtilAESCMACBegin(kAes, cmac, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);

    // MAC keys read back their identifier and bytes.
    uint32_t alg = 0, keyLen = 0;
    Bytes bytes(16);
    EXPECT_EQ(hu_UtilAESMACKeyGet(WRX57_TAG_CMAC_KEY, kAes, cmac, &alg, &keyLen, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(alg, SYM_MAC_ALG_CMAC128);
    EXPECT_EQ(keyLen, 16u);
    EXPECT_EQ(hu_UtilAESMACKeyGet(WRX57_TAG_CMAC_KEY, kAes, cmac, nullptr, &keyLen, bytes.data(), ctx()), WRX57_OK);
    EXPECT_EQ(Hex(bytes), kSpKey128);
    keyLen = 8;
    EXPECT_EQ(hu_UtilAESMACKeyGet(WRX57_TAG_CMAC_KEY, kAes, cmac, nullptr, &keyLen, bytes.data(), ctx()),
              WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(keyLen, 16u);
    EXPECT_EQ(hu_UtilAESMACKeyGet(WRX57_TAG_CMAC_KEY, kAes, xcbc, &alg, &keyLen, nullptr, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(hu_UtilAESMACKeyGet(WRX57_TAG_CMAC_KEY, kAes, nullptr, &alg, &keyLen, nullptr, ctx()),
              WRX57_E_NULL_KEY);
    EXPECT_EQ(hu_UtilAESMACKeyDestroy(WRX57_TAG_CMAC_KEY, kAes, &xcbc, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(hu_UtilAESMACKeyDestroy(WRX57_TAG_CMAC_KEY, kAes, nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    CryptoKey bad = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(hu_UtilAESMACKeySet(WRX57_TAG_CMAC_KEY, kAes, SYM_MAC_ALG_CMAC128, 1, 15, bytes.data(), &bad, ctx()),
              WRX57_E_KEY_LENGTH);
    EXPECT_EQ(bad, nullptr);

    DestroyKey(false, &cmac);
    EXPECT_EQ(cmac, nullptr);
    EXPECT_EQ(hu_UtilAESMACKeyDestroy(WRX57_TAG_CMAC_KEY, kAes, &cmac, ctx()), WRX57_E_NULL_KEY);
    DestroyKey(true, &xcbc);
}

TEST_F(CbcMacTest, OutOfMemoryLeavesNothingBehind)
{
    const Bytes key = FromHex(kSpKey128), message = FromHex(kSpMessage);
    for (bool xcbc : {false, true}) {
        CryptoKey k = nullptr;
        const uint32_t keyTag = xcbc ? WRX57_TAG_XCBC_KEY : WRX57_TAG_CMAC_KEY;
        EXPECT_EQ(RunOutOfMemorySweep(
                      [&] { return hu_UtilAESMACKeySet(keyTag, kAes, 0x0204, 1, 16, key.data(), &k, ctx()); },
                      [&] { EXPECT_EQ(k, nullptr); }),
                  WRX57_OK);
        CryptoAlgContext c = nullptr;
        EXPECT_EQ(RunOutOfMemorySweep(
                      [&] { return (xcbc ? hu_UtilAESXCBCMACBegin : hu_UtilAESCMACBegin)(kAes, k, &c, ctx()); },
                      [&] { EXPECT_EQ(c, nullptr); }),
                  WRX57_OK);
        uint32_t len = 16;
        uint8_t tag[16];
        EXPECT_EQ(hu_UtilAESCBCMACEnd(kAes, &c, &len, tag, ctx()), WRX57_OK);
        DestroyKey(xcbc, &k);
    }
}

}  // namespace
