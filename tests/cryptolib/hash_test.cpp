// Message digests against the published test suites of their standards, the
// streaming operations (pieces, read-out, reset, duplicate) and their refusals,
// out of memory, and natively against OpenSSL's libcrypto over random messages
// fed in random pieces. Every table runs through the exports and through the
// providers' HashDescriptor.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_hash.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hash/hash.h"

#ifdef CORVANE_TEST_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

// One algorithm: its exports in a HashDescriptor (their signatures are the
// providers'), and the providers' own descriptor.
struct Algo {
    const char* name;
    HashDescriptor exports;
    const HashDescriptor* providers;
    uint32_t tag;
};

#define ALGO(NAME, DIGEST, BLOCK, TAG)                                                             \
    {                                                                                              \
        #NAME,                                                                                     \
            {DIGEST, wrx57_##NAME##Begin, wrx57_##NAME##Hash, wrx57_##NAME##End,                   \
             wrx57_##NAME##CtxReset, wrx57_##NAME##DigestGet, wrx57_##NAME##CtxDuplicate,          \
             wrx57_##NAME##Msg, BLOCK},                                                            \
            &ihusw_##NAME##Descriptor, TAG                                                         \
    }

const Algo kAlgos[] = {
    ALGO(MD2, 16, 16, WRX57_TAG_MD2_CTX),          ALGO(MD4, 16, 64, WRX57_TAG_MD4_CTX),
    ALGO(MD5, 16, 64, WRX57_TAG_MD5_CTX),          ALGO(SHA1, 20, 64, WRX57_TAG_SHA1_CTX),
    ALGO(SHA224, 28, 64, WRX57_TAG_SHA224_CTX),    ALGO(SHA256, 32, 64, WRX57_TAG_SHA256_CTX),
    ALGO(SHA384, 48, 128, WRX57_TAG_SHA384_CTX),   ALGO(SHA512, 64, 128, WRX57_TAG_SHA512_CTX),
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

// The ways of computing one digest that every table runs through.
enum Way { kExportMsg, kExportStream, kProviderStream };
const Way kWays[] = {kExportMsg, kExportStream, kProviderStream};

const char* WayName(Way w)
{
    return w == kExportMsg ? "ExportMsg" : w == kExportStream ? "ExportStream" : "ProviderStream";
}

// Digest of a message, in one call or streamed in the given pieces (lengths
// summing to its size). The streamed forms read the digest with DigestGet
// before End, and both must agree.
Bytes Digest(const Algo& a, Way way, const Bytes& msg, const std::vector<size_t>& pieces,
             CryptoGlobalContext* ctx)
{
    const HashDescriptor& d = way == kProviderStream ? *a.providers : a.exports;
    Bytes out(d.digestLen);
    if (way == kExportMsg) {
        EXPECT_EQ(d.Msg(d.digestLen, 0, (uint32_t)msg.size(), msg.data(), out.data(), ctx), WRX57_OK);
        return out;
    }
    CryptoAlgContext hc = nullptr;
    EXPECT_EQ(d.Begin(d.digestLen, 0, &hc, ctx), WRX57_OK);
    size_t at = 0;
    for (size_t n : pieces) {
        EXPECT_EQ(d.Hash(hc, (uint32_t)n, msg.data() + at, ctx), WRX57_OK);
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    Bytes read(d.digestLen);
    EXPECT_EQ(d.DigestGet(hc, read.data(), ctx), WRX57_OK);
    EXPECT_EQ(d.End(&hc, out.data(), ctx), WRX57_OK);
    EXPECT_EQ(hc, nullptr);
    EXPECT_EQ(read, out);
    return out;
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

class HashVectorTest : public CryptoModuleTest, public testing::WithParamInterface<Vector> {};

// Whole, and in pieces of 1, 2, ... 7 bytes, which cross every block
// boundary with bytes waiting in the context.
TEST_P(HashVectorTest, EveryWayGivesThePublishedDigest)
{
    const Vector& v = GetParam();
    const Algo& a = AlgoByName(v.algo);
    Bytes msg = Message(v);
    std::vector<size_t> small;
    for (size_t at = 0, n = 1; at < msg.size(); at += n, n = n % 7 + 1)
        small.push_back(std::min(n, msg.size() - at));
    for (Way way : kWays) {
        EXPECT_EQ(Hex(Digest(a, way, msg, {msg.size()}, ctx())), v.digest) << WayName(way);
        if (way != kExportMsg) {
            EXPECT_EQ(Hex(Digest(a, way, msg, small, ctx())), v.digest) << WayName(way) << " in pieces";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Published, HashVectorTest, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& info) {
                             return std::string(info.param.algo) + "_" + std::to_string(info.index);
                         });

class HashAlgoTest : public CryptoModuleTest, public testing::WithParamInterface<Algo> {};

// A read-out in the middle leaves the stream as it was; a duplicate and its
// source go on independently; a reset starts over from Begin's state.
TEST_P(HashAlgoTest, ReadOutDuplicateAndReset)
{
    const Algo& a = GetParam();
    for (const HashDescriptor* d : {&a.exports, a.providers}) {
        const Bytes prefix(77, 'p'), suffixA(50, 'a'), suffixB(131, 'b');
        Bytes whole = prefix;
        whole.insert(whole.end(), suffixA.begin(), suffixA.end());
        Bytes other = prefix;
        other.insert(other.end(), suffixB.begin(), suffixB.end());

        CryptoAlgContext hc = nullptr, copy = nullptr;
        ASSERT_EQ(d->Begin(d->digestLen, 0, &hc, ctx()), WRX57_OK);
        ASSERT_EQ(d->Hash(hc, (uint32_t)prefix.size(), prefix.data(), ctx()), WRX57_OK);
        Bytes read(d->digestLen);
        ASSERT_EQ(d->DigestGet(hc, read.data(), ctx()), WRX57_OK);
        EXPECT_EQ(read, Digest(a, kExportMsg, prefix, {}, ctx()));

        ASSERT_EQ(d->CtxDuplicate(hc, &copy, ctx()), WRX57_OK);
        ASSERT_EQ(d->Hash(hc, (uint32_t)suffixA.size(), suffixA.data(), ctx()), WRX57_OK);
        ASSERT_EQ(d->Hash(copy, (uint32_t)suffixB.size(), suffixB.data(), ctx()), WRX57_OK);
        Bytes outA(d->digestLen), outB(d->digestLen);
        ASSERT_EQ(d->End(&copy, outB.data(), ctx()), WRX57_OK);
        ASSERT_EQ(d->DigestGet(hc, outA.data(), ctx()), WRX57_OK);
        EXPECT_EQ(outA, Digest(a, kExportMsg, whole, {}, ctx()));
        EXPECT_EQ(outB, Digest(a, kExportMsg, other, {}, ctx()));

        ASSERT_EQ(d->CtxReset(hc, ctx()), WRX57_OK);
        ASSERT_EQ(d->Hash(hc, (uint32_t)suffixB.size(), suffixB.data(), ctx()), WRX57_OK);
        ASSERT_EQ(d->End(&hc, outA.data(), ctx()), WRX57_OK);
        EXPECT_EQ(outA, Digest(a, kExportMsg, suffixB, {}, ctx()));
    }
}

// The refusals of every operation, in the order the operations check them.
TEST_P(HashAlgoTest, Refusals)
{
    const Algo& a = GetParam();
    const HashDescriptor& d = a.exports;
    const uint8_t data[1] = {0};
    uint8_t digest[64];
    // A context of another algorithm of the same size class.
    const Algo& other = AlgoByName(a.tag == WRX57_TAG_SHA256_CTX ? "SHA224" : "SHA256");
    CryptoAlgContext foreign = nullptr, hc = nullptr, out = reinterpret_cast<CryptoAlgContext>(&hc);
    ASSERT_EQ(other.exports.Begin(other.exports.digestLen, 0, &foreign, ctx()), WRX57_OK);
    ASSERT_EQ(d.Begin(d.digestLen, 0, &hc, ctx()), WRX57_OK);

    EXPECT_EQ(d.Begin(d.digestLen, 0, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(d.Begin(d.digestLen + 1, 0, &out, ctx()), WRX57_E_DIGEST_LENGTH);
    EXPECT_EQ(out, nullptr) << "a refused Begin hands out nothing";

    EXPECT_EQ(d.Hash(nullptr, 1, data, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(d.Hash(hc, 0, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(d.Hash(hc, 1, nullptr, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(d.Hash(foreign, 1, data, ctx()), WRX57_E_ALGCTX_KIND);

    EXPECT_EQ(d.DigestGet(nullptr, digest, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(d.DigestGet(hc, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(d.CtxReset(nullptr, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(d.CtxDuplicate(nullptr, &out, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(d.CtxDuplicate(hc, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(d.End(nullptr, digest, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    CryptoAlgContext none = nullptr;
    EXPECT_EQ(d.End(&none, digest, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(d.DigestGet(foreign, digest, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(d.CtxReset(foreign, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(d.CtxDuplicate(foreign, &out, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(d.End(&foreign, digest, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_NE(foreign, nullptr) << "a context of another kind is left alone";

    // End without an output still releases the stream.
    EXPECT_EQ(d.End(&hc, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(hc, nullptr);
    EXPECT_EQ(d.Msg(d.digestLen, 0, 1, data, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(d.Msg(d.digestLen, 0, 1, nullptr, digest, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(d.Msg(d.digestLen - 1, 0, 1, data, digest, ctx()), WRX57_E_DIGEST_LENGTH);
    EXPECT_EQ(other.exports.End(&foreign, digest, ctx()), WRX57_OK);
}

// Every allocating operation fails cleanly at each of its allocations.
TEST_P(HashAlgoTest, OutOfMemory)
{
    const HashDescriptor& d = GetParam().exports;
    const Bytes msg(200, 'm');
    Bytes digest(d.digestLen), expected(d.digestLen);
    ASSERT_EQ(d.Msg(d.digestLen, 0, (uint32_t)msg.size(), msg.data(), expected.data(), ctx()), WRX57_OK);

    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] { return d.Msg(d.digestLen, 0, (uint32_t)msg.size(), msg.data(), digest.data(), ctx()); }),
              WRX57_OK);
    EXPECT_EQ(digest, expected);

    CryptoAlgContext hc = reinterpret_cast<CryptoAlgContext>(&digest);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return d.Begin(d.digestLen, 0, &hc, ctx()); },
                                  [&] { EXPECT_EQ(hc, nullptr); }),
              WRX57_OK);
    ASSERT_EQ(d.Hash(hc, (uint32_t)msg.size(), msg.data(), ctx()), WRX57_OK);
    CryptoAlgContext copy = hc;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return d.CtxDuplicate(hc, &copy, ctx()); },
                                  [&] { EXPECT_EQ(copy, nullptr); }),
              WRX57_OK);
    ASSERT_EQ(d.End(&copy, digest.data(), ctx()), WRX57_OK);
    EXPECT_EQ(digest, expected);
    ASSERT_EQ(d.End(&hc, digest.data(), ctx()), WRX57_OK);
    EXPECT_EQ(digest, expected);
}

// Exports refuse before the module is enabled and after it is disabled.
TEST_P(HashAlgoTest, ExportsFollowTheModuleState)
{
    const HashDescriptor& d = GetParam().exports;
    uint8_t digest[64];
    DisableModule();
    EXPECT_EQ(d.Msg(d.digestLen, 0, 0, nullptr, digest, ctx()), WRX57_E_MODULE_DISABLED);
    ASSERT_EQ(wrx57_FIPS140Deinitialize(ctx()), WRX57_OK);
    EXPECT_EQ(d.Msg(d.digestLen, 0, 0, nullptr, digest, ctx()), WRX57_E_NOT_INITIALIZED);
    EXPECT_EQ(d.Msg(d.digestLen, 0, 0, nullptr, digest, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
}

#ifdef CORVANE_TEST_OPENSSL

// MD4 lives in OpenSSL's legacy provider; Debian's OpenSSL is built without
// MD2, so MD2 is checked against the RFC 1319 suite only.
class HashOpenSslTest : public HashAlgoTest {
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

// Random cut of n bytes into pieces, some of them empty.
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
    std::mt19937 rng(0x5EED ^ a.tag);
    for (size_t len = 0; len <= 300; ++len) {
        Bytes msg(len);
        for (uint8_t& b : msg)
            b = (uint8_t)rng();
        const std::string expected = Hex(OpenSslDigest(a.name, msg));
        for (Way way : kWays)
            ASSERT_EQ(Hex(Digest(a, way, msg, RandomPieces(len, rng), ctx())), expected)
                << WayName(way) << ", length " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(OpenSsl, HashOpenSslTest, testing::ValuesIn(kAlgos + 1, std::end(kAlgos)),
                         [](const testing::TestParamInfo<Algo>& info) { return std::string(info.param.name); });

#endif

INSTANTIATE_TEST_SUITE_P(Algorithms, HashAlgoTest, testing::ValuesIn(kAlgos),
                         [](const testing::TestParamInfo<Algo>& info) { return std::string(info.param.name); });

}  // namespace
