// Message digests against the published test suites of their standards and,
// natively, against OpenSSL's libcrypto over random messages fed in random
// pieces.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "hash_core.h"

#ifdef CORVANE_TEST_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

typedef std::vector<uint8_t> Bytes;

std::string Hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

struct Algo {
    const char* name;
    const ihusw_HashAlgo* algo;
};

const Algo kAlgos[] = {
    {"MD2", &ihusw_MD2Algo},       {"MD4", &ihusw_MD4Algo},       {"MD5", &ihusw_MD5Algo},
    {"SHA1", &ihusw_SHA1Algo},     {"SHA224", &ihusw_SHA224Algo}, {"SHA256", &ihusw_SHA256Algo},
    {"SHA384", &ihusw_SHA384Algo}, {"SHA512", &ihusw_SHA512Algo},
};

void PrintTo(const Algo& a, std::ostream* os)
{
    *os << a.name;
}

const ihusw_HashAlgo* AlgoByName(const std::string& name)
{
    for (const Algo& a : kAlgos)
        if (name == a.name)
            return a.algo;
    return nullptr;
}

// Digest of a message fed in the given pieces (lengths summing to its size).
Bytes Digest(const ihusw_HashAlgo& algo, const Bytes& msg, const std::vector<size_t>& pieces)
{
    alignas(8) uint8_t ctx[IHUSW_HASH_CTX_MAX] = {};
    algo.init(ctx);
    size_t at = 0;
    for (size_t n : pieces) {
        algo.update(ctx, msg.data() + at, n);
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    Bytes out(algo.digestLen);
    algo.finish(ctx, out.data());
    return out;
}

Bytes Digest(const ihusw_HashAlgo& algo, const Bytes& msg)
{
    return Digest(algo, msg, {msg.size()});
}

const char kAbc448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kAbc896[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnop"
                       "qrlmnopqrsmnopqrstnopqrstu";
const char kAlpha[] = "abcdefghijklmnopqrstuvwxyz";
const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char kDigits[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

struct Vector {
    const char* algo;
    const char* message;
    size_t repeat;  // the message is this many copies of `message`
    const char* digest;
};

// Published test suites:
//  RFC 1319 appendix A.5 (MD2), RFC 1320 appendix A.5 (MD4), RFC 1321
//  appendix A.5 (MD5); FIPS 180-2 appendices A to D with its change notice
//  (SHA-1, SHA-256, SHA-384, SHA-512 examples: "abc", the multi-block
//  message, one million 'a'), and the SHA-224 examples of the change notice;
//  the empty messages of the SHA family are the Len = 0 entries of the NIST
//  CAVP SHA byte-oriented ShortMsg files.
const Vector kVectors[] = {
    {"MD2", "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {"MD2", "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"MD2", "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {"MD2", "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {"MD2", kAlpha, 1, "4e8ddff3650292ab5a4108c3aa47940b"},
    {"MD2", kAlnum, 1, "da33def2a42df13975352846c30338cd"},
    {"MD2", kDigits, 1, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {"MD4", "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"MD4", "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
    {"MD4", "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
    {"MD4", "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
    {"MD4", kAlpha, 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"MD4", kAlnum, 1, "043f8582f241db351ce627e153e7f0e4"},
    {"MD4", kDigits, 1, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {"MD5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"MD5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"MD5", kAlpha, 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"MD5", kAlnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"MD5", kDigits, 1, "57edf4a22be3c955ac49da2e2107b67a"},
    {"SHA1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA1", kAbc448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"SHA1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA224", "", 1, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"SHA224", "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"SHA224", kAbc448, 1, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"SHA224", "a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"SHA256", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA256", kAbc448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA256", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA384", "",
     1, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"SHA384", "abc",
     1, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA384", kAbc896,
     1, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {"SHA384", "a",
     1000000, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {"SHA512", "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
     "7a81a538327af927da3e"},
    {"SHA512", "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
     "e80e2a9ac94fa54ca49f"},
    {"SHA512", kAbc896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd"
     "26545e96e55b874be909"},
    {"SHA512", "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49"
     "aa2e4eadb217ad8cc09b"},
};

void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.algo << " of " << strlen(v.message) * v.repeat << " bytes";
}

Bytes Message(const Vector& v)
{
    Bytes m;
    size_t n = strlen(v.message);
    m.reserve(n * v.repeat);
    for (size_t i = 0; i < v.repeat; ++i)
        m.insert(m.end(), v.message, v.message + n);
    return m;
}

class HashVectorTest : public testing::TestWithParam<Vector> {};

TEST_P(HashVectorTest, WholeMessage)
{
    const Vector& v = GetParam();
    EXPECT_EQ(Hex(Digest(*AlgoByName(v.algo), Message(v))), v.digest);
}

// Feeding in pieces of 1, 2, ... 7 bytes crosses every block boundary with
// bytes waiting in the context.
TEST_P(HashVectorTest, SmallPieces)
{
    const Vector& v = GetParam();
    Bytes msg = Message(v);
    std::vector<size_t> pieces;
    for (size_t at = 0, n = 1; at < msg.size(); at += n, n = n % 7 + 1)
        pieces.push_back(std::min(n, msg.size() - at));
    EXPECT_EQ(Hex(Digest(*AlgoByName(v.algo), msg, pieces)), v.digest);
}

INSTANTIATE_TEST_SUITE_P(Published, HashVectorTest, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& info) {
                             return std::string(info.param.algo) + "_" + std::to_string(info.index);
                         });

// Random cut of a message of n bytes into pieces, some of them empty.
std::vector<size_t> RandomPieces(size_t n, std::mt19937& rng)
{
    std::vector<size_t> pieces;
    while (n != 0) {
        size_t take = std::uniform_int_distribution<size_t>(0, std::min<size_t>(n, 150))(rng);
        pieces.push_back(take);
        n -= take;
    }
    pieces.push_back(0);
    return pieces;
}

#ifdef CORVANE_TEST_OPENSSL

// MD4 lives in OpenSSL's legacy provider; Debian's OpenSSL is built without
// MD2, so MD2 is checked against the RFC 1319 suite only.
class HashOpenSslTest : public testing::TestWithParam<Algo> {
protected:
    static void SetUpTestSuite()
    {
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }
    static void TearDownTestSuite()
    {
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
        if (default_)
            OSSL_PROVIDER_unload(default_);
    }
    static OSSL_PROVIDER* legacy_;
    static OSSL_PROVIDER* default_;
};

OSSL_PROVIDER* HashOpenSslTest::legacy_ = nullptr;
OSSL_PROVIDER* HashOpenSslTest::default_ = nullptr;

Bytes OpenSslDigest(const char* name, const Bytes& msg)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md, nullptr) << name;
    if (md == nullptr)
        return Bytes();
    Bytes out(EVP_MD_get_size(md));
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr), 1);
    EVP_MD_free(md);
    return out;
}

TEST_P(HashOpenSslTest, RandomMessagesInRandomPieces)
{
    const Algo& a = GetParam();
    std::mt19937 rng(0x5EED ^ a.algo->tag);
    for (size_t len = 0; len <= 300; ++len) {
        Bytes msg(len);
        for (uint8_t& b : msg)
            b = (uint8_t)rng();
        Bytes expected = OpenSslDigest(a.name, msg);
        ASSERT_EQ(Hex(Digest(*a.algo, msg, RandomPieces(len, rng))), Hex(expected)) << "length " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(OpenSsl, HashOpenSslTest, testing::ValuesIn(kAlgos + 1, kAlgos + 8),
                         [](const testing::TestParamInfo<Algo>& info) { return std::string(info.param.name); });

#endif

}  // namespace
