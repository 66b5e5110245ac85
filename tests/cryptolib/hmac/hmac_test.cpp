// HMAC over six hashes: RFC 2202 and RFC 4231 through every form (key bytes
// in one call and streamed, key objects in one call and streamed), tag
// lengths and read-outs, key handling, the refusals of both forms, out of
// memory, and natively OpenSSL's HMAC over random keys and messages fed in
// random pieces.
#include "CryptoTestContext.h"
#include "../aes/aes_test_support.h"
#include "../test_rng.h"

#include <wrx57/wrx57_hmac.h>

#include "hmac/hmac.h"

#include <ostream>
#include <random>

#ifdef CORVANE_TEST_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace {

// One hash: the exports of both forms and the providers' record.
struct Algo {
    const char* name;
    const HmacAlgo* internal;
    HmacBeginFn Begin;
    HmacHashFn Hash;
    HmacEndFn End;
    HmacMsgFn Msg;
    CryptoStatus (*KeySet)(uint32_t, const uint8_t*, CryptoKey*, CryptoGlobalContext*);
    CryptoStatus (*KeyGen)(CustomRng, CryptoKey*, CryptoGlobalContext*);
    CryptoStatus (*KeyGet)(CryptoKey, uint32_t*, uint32_t*, uint8_t*, CryptoGlobalContext*);
    CryptoStatus (*KeyDestroy)(CryptoKey*, CryptoGlobalContext*);
    CryptoStatus (*BeginV2)(CryptoKey, CryptoAlgContext*, CryptoGlobalContext*);
    CryptoStatus (*UpdateV2)(CryptoAlgContext, uint32_t, const uint8_t*, CryptoGlobalContext*);
    CryptoStatus (*EndV2)(CryptoAlgContext*, uint32_t*, uint8_t*, CryptoGlobalContext*);
    CryptoStatus (*MsgV2)(CryptoKey, uint32_t, const uint8_t*, uint32_t*, uint8_t*, CryptoGlobalContext*);
    uint32_t digestLen, blockLen, hashId;
};

#define ALGO(H, L, B, ID)                                                                                          \
    {                                                                                                              \
        #H, &ihusw_HMAC##H##Algo, wrx57_HMAC##H##Begin, wrx57_HMAC##H##Hash, wrx57_HMAC##H##End,                   \
            wrx57_HMAC##H##Msg, wrx57_HMAC##H##KeySet, wrx57_HMAC##H##KeyGen, wrx57_HMAC##H##KeyGet,               \
            wrx57_HMAC##H##KeyDestroy, wrx57_HMAC##H##BeginV2, wrx57_HMAC##H##UpdateV2, wrx57_HMAC##H##EndV2,      \
            wrx57_HMAC##H##MsgV2, L, B, ID                                                                         \
    }

const Algo kAlgos[] = {
    ALGO(MD5, 16, 64, 3),     ALGO(SHA1, 20, 64, 4),     ALGO(SHA224, 28, 64, 5),
    ALGO(SHA256, 32, 64, 6),  ALGO(SHA384, 48, 128, 7),  ALGO(SHA512, 64, 128, 8),
};

void PrintTo(const Algo& a, std::ostream* os)
{
    *os << a.name;
}

const Algo& AlgoByName(const std::string& name)
{
    for (const Algo& a : kAlgos)
        if (name == a.name)
            return a;
    abort();
}

struct Vector {
    const char* source;
    const char* algo;
    const char* key;
    const char* data;
    const char* tag;  // a prefix of the full tag where the RFC truncates
};

void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.source << " " << v.algo;
}

// RFC 2202 sections 2 (HMAC-MD5) and 3 (HMAC-SHA-1), RFC 4231 section 4
// (HMAC-SHA-224 to HMAC-SHA-512); test case 5 of each is truncated there.
const Vector kVectors[] = {
    {"RFC2202 2.1", "MD5", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"RFC2202 3.1", "SHA1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"RFC2202 2.2", "MD5", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "750c783e6ab0b503eaa86e310a5db738"},
    {"RFC2202 3.2", "SHA1", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"RFC2202 2.3", "MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "56be34521d144c88dbb8c733f0e8b3f6"},
    {"RFC2202 3.3", "SHA1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"RFC2202 2.4", "MD5", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "697eaf0aca3a3aea3a75164746ffaa79"},
    {"RFC2202 3.4", "SHA1", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"RFC2202 2.5", "MD5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "56461ef2342edc00f9bab995"},
    {"RFC2202 3.5", "SHA1", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "4c1a03424b55e07fe7f27be1"},
    {"RFC2202 2.6", "MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"RFC2202 3.6", "SHA1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"RFC2202 2.7", "MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "6f630fad67cda0ee1fb1f562db3aa53e"},
    {"RFC2202 3.7", "SHA1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"RFC4231 4.2", "SHA224", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"RFC4231 4.2", "SHA256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"RFC4231 4.2", "SHA384", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {"RFC4231 4.2", "SHA512", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"RFC4231 4.3", "SHA224", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {"RFC4231 4.3", "SHA256", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"RFC4231 4.3", "SHA384", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {"RFC4231 4.3", "SHA512", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"RFC4231 4.4", "SHA224", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {"RFC4231 4.4", "SHA256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"RFC4231 4.4", "SHA384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {"RFC4231 4.4", "SHA512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {"RFC4231 4.5", "SHA224", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {"RFC4231 4.5", "SHA256", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"RFC4231 4.5", "SHA384", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {"RFC4231 4.5", "SHA512", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {"RFC4231 4.6", "SHA224", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "0e2aea68a90c8d37c988bcdb9fca6fa8"},
    {"RFC4231 4.6", "SHA256", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "a3b6167473100ee06e0c796c2955552b"},
    {"RFC4231 4.6", "SHA384", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "3abf34c3503b2a23a46efc619baef897"},
    {"RFC4231 4.6", "SHA512", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "415fad6271580a531d4179bc891d87a6"},
    {"RFC4231 4.7", "SHA224", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {"RFC4231 4.7", "SHA256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"RFC4231 4.7", "SHA384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {"RFC4231 4.7", "SHA512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {"RFC4231 4.8", "SHA224", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {"RFC4231 4.8", "SHA256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"RFC4231 4.8", "SHA384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {"RFC4231 4.8", "SHA512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
};

class HmacTest : public CryptoModuleTest {
protected:
    // The tag in each form; every one must agree.
    Bytes FirstFormMsg(const Algo& a, const Bytes& key, const Bytes& data)
    {
        Bytes tag(a.digestLen);
        EXPECT_EQ(a.Msg((uint32_t)key.size(), key.data(), 0, (uint32_t)data.size(), data.data(), a.digestLen,
                        tag.data(), ctx()),
                  WRX57_OK);
        return tag;
    }

    Bytes FirstFormStream(const Algo& a, const Bytes& key, const Bytes& data, const std::vector<size_t>& pieces)
    {
        CryptoAlgContext hc = nullptr;
        EXPECT_EQ(a.Begin((uint32_t)key.size(), key.data(), 0, &hc, ctx()), WRX57_OK);
        size_t at = 0;
        for (size_t i = 0; at < data.size(); i++) {
            const size_t n = i < pieces.size() ? std::min(pieces[i], data.size() - at) : data.size() - at;
            EXPECT_EQ(a.Hash(hc, (uint32_t)n, data.data() + at, ctx()), WRX57_OK);
            at += n;
        }
        // A read-out on the way leaves the stream as it was.
        Bytes early(a.digestLen), tag(a.digestLen);
        EXPECT_EQ(a.internal->TagGet(hc, a.digestLen, early.data(), ctx()), WRX57_OK);
        EXPECT_EQ(a.End(&hc, a.digestLen, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(hc, nullptr);
        EXPECT_EQ(early, tag);
        return tag;
    }

    Bytes KeyObjectMsg(const Algo& a, const Bytes& key, const Bytes& data)
    {
        CryptoKey k = nullptr;
        EXPECT_EQ(a.KeySet((uint32_t)key.size(), key.data(), &k, ctx()), WRX57_OK);
        Bytes tag(a.digestLen);
        uint32_t len = a.digestLen;
        EXPECT_EQ(a.MsgV2(k, (uint32_t)data.size(), data.data(), &len, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(len, a.digestLen);
        EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);
        return tag;
    }

    Bytes KeyObjectStream(const Algo& a, const Bytes& key, const Bytes& data)
    {
        // A key object wants key bytes even when there are none.
        const uint8_t none = 0;
        CryptoKey k = nullptr;
        EXPECT_EQ(a.KeySet((uint32_t)key.size(), key.empty() ? &none : key.data(), &k, ctx()), WRX57_OK);
        CryptoAlgContext hc = nullptr;
        EXPECT_EQ(a.BeginV2(k, &hc, ctx()), WRX57_OK);
        for (size_t at = 0; at < data.size(); at += 7)
            EXPECT_EQ(a.UpdateV2(hc, (uint32_t)std::min<size_t>(7, data.size() - at), data.data() + at, ctx()),
                      WRX57_OK);
        Bytes tag(a.digestLen);
        uint32_t len = a.digestLen;
        EXPECT_EQ(a.EndV2(&hc, &len, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(hc, nullptr);
        EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);
        return tag;
    }
};

class HmacVectorTest : public HmacTest, public ::testing::WithParamInterface<Vector> {};

TEST_P(HmacVectorTest, EveryFormGivesThePublishedTag)
{
    const Vector& v = GetParam();
    const Algo& a = AlgoByName(v.algo);
    const Bytes key = FromHex(v.key), data = FromHex(v.data);
    const std::string expected = v.tag;
    EXPECT_EQ(Hex(FirstFormMsg(a, key, data)).substr(0, expected.size()), expected);
    EXPECT_EQ(Hex(FirstFormStream(a, key, data, {1, 63, 64, 2})).substr(0, expected.size()), expected);
    EXPECT_EQ(Hex(KeyObjectMsg(a, key, data)).substr(0, expected.size()), expected);
    EXPECT_EQ(Hex(KeyObjectStream(a, key, data)).substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Published, HmacVectorTest, ::testing::ValuesIn(kVectors));

class HmacAlgoTest : public HmacTest, public ::testing::WithParamInterface<Algo> {};

INSTANTIATE_TEST_SUITE_P(Hashes, HmacAlgoTest, ::testing::ValuesIn(kAlgos));

TEST_P(HmacAlgoTest, TagLengthsRunFromHalfToTheWholeDigest)
{
    const Algo& a = GetParam();
    const Bytes key(20, 0x0b), data = FromHex("4869205468657265");
    const Bytes full = FirstFormMsg(a, key, data);
    const uint32_t L = a.digestLen;

    for (uint32_t len : {L / 2, L - 1}) {
        Bytes tag(L, 0xEE);
        EXPECT_EQ(a.Msg(20, key.data(), 0, (uint32_t)data.size(), data.data(), len, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(Hex(Bytes(tag.begin(), tag.begin() + len)), Hex(Bytes(full.begin(), full.begin() + len)));
        EXPECT_EQ(tag[len], 0xEE);
    }
    Bytes tag(L + 1);
    for (uint32_t len : {L / 2 - 1, L + 1})
        EXPECT_EQ(a.Msg(20, key.data(), 0, (uint32_t)data.size(), data.data(), len, tag.data(), ctx()),
                  WRX57_E_BUFFER_TOO_SMALL);

    // First-form End refuses an out-of-range length or a null tag and still
    // releases the stream.
    for (uint8_t* out : {tag.data(), (uint8_t*)nullptr}) {
        CryptoAlgContext hc = nullptr;
        ASSERT_EQ(a.Begin(20, key.data(), 0, &hc, ctx()), WRX57_OK);
        EXPECT_EQ(a.End(&hc, out != nullptr ? L + 1 : L, out, ctx()),
                  out != nullptr ? WRX57_E_BUFFER_TOO_SMALL : WRX57_E_NULL_OUTPUT);
        EXPECT_EQ(hc, nullptr);
    }

    // Key-object form: a size query keeps the stream; a longer request is cut
    // to the digest; a shorter one than half is refused.
    CryptoKey k = nullptr;
    ASSERT_EQ(a.KeySet(20, key.data(), &k, ctx()), WRX57_OK);
    CryptoAlgContext hc = nullptr;
    ASSERT_EQ(a.BeginV2(k, &hc, ctx()), WRX57_OK);
    ASSERT_EQ(a.UpdateV2(hc, (uint32_t)data.size(), data.data(), ctx()), WRX57_OK);
    uint32_t len = 0;
    EXPECT_EQ(a.EndV2(&hc, &len, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(len, L);
    ASSERT_NE(hc, nullptr);
    len = L + 8;
    Bytes big(L + 8, 0xEE);
    EXPECT_EQ(a.EndV2(&hc, &len, big.data(), ctx()), WRX57_OK);
    EXPECT_EQ(len, L);
    EXPECT_EQ(Hex(Bytes(big.begin(), big.begin() + L)), Hex(full));
    EXPECT_EQ(big[L], 0xEE);

    len = 0;
    EXPECT_EQ(a.MsgV2(k, (uint32_t)data.size(), data.data(), &len, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(len, L);
    len = L / 2 - 1;
    EXPECT_EQ(a.MsgV2(k, (uint32_t)data.size(), data.data(), &len, big.data(), ctx()), WRX57_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(a.BeginV2(k, &hc, ctx()), WRX57_OK);
    EXPECT_EQ(a.EndV2(&hc, &len, big.data(), ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(hc, nullptr);
    ASSERT_EQ(a.BeginV2(k, &hc, ctx()), WRX57_OK);
    EXPECT_EQ(a.EndV2(&hc, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(hc, nullptr);
    EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);
}

TEST_P(HmacAlgoTest, KeysOfTheBlockLengthAreUsedAsTheyAreLongerOnesAsTheirDigest)
{
    const Algo& a = GetParam();
    const Bytes data = FromHex("616263");
    std::mt19937 gen(a.hashId);
    for (uint32_t keyLen : {a.blockLen, a.blockLen + 1, 200u}) {
        Bytes key(keyLen);
        for (auto& b : key)
            b = (uint8_t)gen();
        Bytes digest(a.digestLen);
        ASSERT_EQ(a.internal->hash->Msg(a.digestLen, 0, keyLen, key.data(), digest.data(), ctx()), WRX57_OK);
        const bool hashed = keyLen > a.blockLen;
        EXPECT_EQ(FirstFormMsg(a, key, data) == FirstFormMsg(a, digest, data), hashed) << keyLen;
        EXPECT_EQ(Hex(KeyObjectMsg(a, key, data)), Hex(FirstFormMsg(a, key, data)));

        // The key object keeps what it uses.
        CryptoKey k = nullptr;
        ASSERT_EQ(a.KeySet(keyLen, key.data(), &k, ctx()), WRX57_OK);
        uint32_t hashId = 0, len = 0;
        EXPECT_EQ(a.KeyGet(k, &hashId, &len, nullptr, ctx()), WRX57_OK);
        EXPECT_EQ(hashId, a.hashId);
        EXPECT_EQ(len, hashed ? a.digestLen : keyLen);
        Bytes got(len);
        len = len - 1;
        EXPECT_EQ(a.KeyGet(k, nullptr, &len, got.data(), ctx()), WRX57_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, (uint32_t)got.size());
        EXPECT_EQ(a.KeyGet(k, nullptr, &len, got.data(), ctx()), WRX57_OK);
        EXPECT_EQ(Hex(got), Hex(hashed ? digest : key));
        EXPECT_EQ(a.KeyGet(k, nullptr, nullptr, got.data(), ctx()), WRX57_E_NULL_KEY_LENGTH_PTR);
        EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);
        EXPECT_EQ(k, nullptr);
        EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_E_NULL_KEY);
    }
}

TEST_P(HmacAlgoTest, ReadOutsAndResetsContinueTheStream)
{
    const Algo& a = GetParam();
    const HmacAlgo& p = *a.internal;
    const Bytes key1(13, 0x21), key2(a.blockLen + 5, 0x42), part1 = FromHex("00112233"), part2 = FromHex("4455");
    Bytes whole = part1;
    whole.insert(whole.end(), part2.begin(), part2.end());

    CryptoAlgContext hc = nullptr;
    ASSERT_EQ(p.Begin(13, key1.data(), 0, &hc, ctx()), WRX57_OK);
    ASSERT_EQ(p.Hash(hc, 4, part1.data(), ctx()), WRX57_OK);
    Bytes t1(a.digestLen), t2(a.digestLen), t3(a.digestLen);
    EXPECT_EQ(p.TagGet(hc, a.digestLen, t1.data(), ctx()), WRX57_OK);
    EXPECT_EQ(p.TagGet(hc, a.digestLen, t2.data(), ctx()), WRX57_OK);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(Hex(t1), Hex(FirstFormMsg(a, key1, part1)));
    ASSERT_EQ(p.Hash(hc, 2, part2.data(), ctx()), WRX57_OK);
    EXPECT_EQ(p.TagGet(hc, a.digestLen, t3.data(), ctx()), WRX57_OK);
    EXPECT_EQ(Hex(t3), Hex(FirstFormMsg(a, key1, whole)));

    // A reset under another key is a fresh Begin with it.
    ASSERT_EQ(p.CtxReset(hc, (uint32_t)key2.size(), key2.data(), ctx()), WRX57_OK);
    ASSERT_EQ(p.Hash(hc, (uint32_t)whole.size(), whole.data(), ctx()), WRX57_OK);
    EXPECT_EQ(p.End(&hc, a.digestLen, t1.data(), ctx()), WRX57_OK);
    EXPECT_EQ(Hex(t1), Hex(FirstFormMsg(a, key2, whole)));

    // An empty key is a key.
    EXPECT_EQ(Hex(FirstFormMsg(a, Bytes(), whole)), Hex(FirstFormMsg(a, Bytes(1, 0), whole)));
}

TEST_P(HmacAlgoTest, GeneratedKeysAreAsLongAsTheDigestAndDrawnFromTheGenerator)
{
    const Algo& a = GetParam();
    TestRng rng(7);
    CryptoKey k = nullptr;
    ASSERT_EQ(a.KeyGen(rng.handle(), &k, ctx()), WRX57_OK);
    EXPECT_EQ(rng.BytesDrawn(), a.digestLen);
    uint32_t len = 0;
    EXPECT_EQ(a.KeyGet(k, nullptr, &len, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(len, a.digestLen);
    EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);

    k = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(a.KeyGen(nullptr, &k, ctx()), WRX57_E_NO_RNG);
    EXPECT_EQ(k, nullptr);
    TestRng failing(7, TestRng::kFailing);
    EXPECT_EQ(a.KeyGen(failing.handle(), &k, ctx()), TestRng::kFailure);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(a.KeyGen(rng.handle(), nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
}

TEST_P(HmacAlgoTest, RefusesMissingAndForeignObjects)
{
    const Algo& a = GetParam();
    const Algo& other = a.hashId == kAlgos[0].hashId ? kAlgos[1] : kAlgos[0];
    const Bytes key(16, 1);
    uint8_t tag[64];
    uint32_t len = a.digestLen;
    CryptoAlgContext hc = nullptr, foreign = nullptr;
    CryptoKey k = nullptr, foreignKey = nullptr;
    ASSERT_EQ(other.Begin(16, key.data(), 0, &foreign, ctx()), WRX57_OK);
    ASSERT_EQ(other.KeySet(16, key.data(), &foreignKey, ctx()), WRX57_OK);

    // First form.
    EXPECT_EQ(a.Begin(16, key.data(), 0, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(a.Begin(16, nullptr, 0, &hc, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(a.Hash(nullptr, 1, tag, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(a.Hash(foreign, 1, tag, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(a.End(nullptr, a.digestLen, tag, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(a.End(&hc, a.digestLen, tag, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(a.End(&foreign, a.digestLen, tag, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_NE(foreign, nullptr);
    EXPECT_EQ(a.internal->TagGet(foreign, a.digestLen, tag, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(a.internal->CtxReset(foreign, 16, key.data(), ctx()), WRX57_E_ALGCTX_KIND);
    ASSERT_EQ(a.Begin(16, key.data(), 0, &hc, ctx()), WRX57_OK);
    EXPECT_EQ(a.Hash(hc, 1, nullptr, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(a.Hash(hc, 0, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(a.internal->CtxReset(hc, 3, nullptr, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(a.internal->TagGet(hc, a.digestLen, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(a.End(&hc, a.digestLen, tag, ctx()), WRX57_OK);

    // Key objects.
    EXPECT_EQ(a.KeySet(16, nullptr, &k, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(k, nullptr);
    ASSERT_EQ(a.KeySet(16, key.data(), &k, ctx()), WRX57_OK);
    EXPECT_EQ(a.KeySet(16, key.data(), nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(a.KeyGet(nullptr, nullptr, &len, tag, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(a.KeyGet(foreignKey, nullptr, &len, tag, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(a.KeyDestroy(nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(a.KeyDestroy(&foreignKey, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(a.BeginV2(nullptr, &hc, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(a.BeginV2(foreignKey, &hc, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(a.BeginV2(k, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(a.UpdateV2(nullptr, 1, tag, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(a.UpdateV2(foreign, 1, tag, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(a.EndV2(nullptr, &len, tag, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(a.EndV2(&hc, &len, tag, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(a.EndV2(&foreign, &len, tag, ctx()), WRX57_E_ALGCTX_KIND);
    ASSERT_EQ(a.BeginV2(k, &hc, ctx()), WRX57_OK);
    EXPECT_EQ(a.EndV2(&hc, nullptr, tag, ctx()), WRX57_E_NULL_OUTPUT_LENGTH_PTR);
    EXPECT_EQ(a.EndV2(&hc, &len, tag, ctx()), WRX57_OK);
    EXPECT_EQ(a.MsgV2(nullptr, 1, tag, &len, tag, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(a.MsgV2(foreignKey, 1, tag, &len, tag, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(a.MsgV2(k, 1, tag, nullptr, tag, ctx()), WRX57_E_NULL_OUTPUT_LENGTH_PTR);

    // Through the exports, a null context comes first.
    EXPECT_EQ(a.Begin(16, key.data(), 0, &hc, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(a.MsgV2(k, 1, tag, &len, tag, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);

    EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);
    EXPECT_EQ(other.KeyDestroy(&foreignKey, ctx()), WRX57_OK);
    EXPECT_EQ(other.End(&foreign, other.digestLen, tag, ctx()), WRX57_OK);
}

TEST_P(HmacAlgoTest, OutOfMemoryLeavesNothingBehind)
{
    const Algo& a = GetParam();
    const Bytes key(a.blockLen + 3, 0x77), data(100, 0x55);
    const Bytes expected = FirstFormMsg(a, key, data);
    Bytes tag(a.digestLen);
    CryptoAlgContext hc = nullptr;
    CryptoKey k = nullptr;
    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] {
                      return a.Msg((uint32_t)key.size(), key.data(), 0, 100, data.data(), a.digestLen, tag.data(),
                                   ctx());
                  }),
              WRX57_OK);
    EXPECT_EQ(Hex(tag), Hex(expected));
    EXPECT_EQ(RunOutOfMemorySweep([&] { return a.Begin((uint32_t)key.size(), key.data(), 0, &hc, ctx()); },
                                  [&] { EXPECT_EQ(hc, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(a.End(&hc, a.digestLen, tag.data(), ctx()), WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return a.KeySet((uint32_t)key.size(), key.data(), &k, ctx()); },
                                  [&] { EXPECT_EQ(k, nullptr); }),
              WRX57_OK);
    uint32_t len = a.digestLen;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return a.MsgV2(k, 100, data.data(), &len, tag.data(), ctx()); }), WRX57_OK);
    EXPECT_EQ(Hex(tag), Hex(expected));
    EXPECT_EQ(RunOutOfMemorySweep([&] { return a.BeginV2(k, &hc, ctx()); }, [&] { EXPECT_EQ(hc, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(a.EndV2(&hc, &len, tag.data(), ctx()), WRX57_OK);
    EXPECT_EQ(a.KeyDestroy(&k, ctx()), WRX57_OK);
}

#ifdef CORVANE_TEST_OPENSSL
const EVP_MD* OpenSslMd(const Algo& a)
{
    switch (a.hashId) {
    case 3:
        return EVP_md5();
    case 4:
        return EVP_sha1();
    case 5:
        return EVP_sha224();
    case 6:
        return EVP_sha256();
    case 7:
        return EVP_sha384();
    default:
        return EVP_sha512();
    }
}

TEST_P(HmacAlgoTest, AgreesWithOpenSslOnRandomKeysAndMessagesInRandomPieces)
{
    const Algo& a = GetParam();
    std::mt19937 gen(1000 + a.hashId);
    for (int round = 0; round < 60; round++) {
        Bytes key(gen() % 300), data(gen() % 700);
        for (auto& b : key)
            b = (uint8_t)gen();
        for (auto& b : data)
            b = (uint8_t)gen();
        std::vector<size_t> pieces;
        for (size_t left = data.size(); left > 0;) {
            size_t n = std::min<size_t>(left, gen() % 150);
            pieces.push_back(n);
            left -= n;
        }
        Bytes peer(EVP_MAX_MD_SIZE);
        unsigned int peerLen = 0;
        ASSERT_NE(HMAC(OpenSslMd(a), key.data(), (int)key.size(), data.data(), data.size(), peer.data(), &peerLen),
                  nullptr);
        peer.resize(peerLen);
        EXPECT_EQ(Hex(FirstFormStream(a, key, data, pieces)), Hex(peer)) << "round " << round;
        EXPECT_EQ(Hex(KeyObjectStream(a, key, data)), Hex(peer)) << "round " << round;
    }
}
#endif

}  // namespace
