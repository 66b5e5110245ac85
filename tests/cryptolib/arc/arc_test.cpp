// RC2 against the RFC 2268 vectors and RC4 against the RFC 6229 key streams,
// through the exports; the modes' chaining, the key stream kept across calls,
// key generation, the refusals and out-of-memory behaviour.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_arc.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "arc/arc.h"
#include "sym/sym.h"
#include "test_rng.h"

namespace {

class ArcTest : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        TearDownObjects();
        CryptoModuleTest::TearDown();
    }

    void TearDownObjects()
    {
        if (key_ != nullptr) {
            EXPECT_EQ(destroyKey_(params_, &key_, ctx()), WRX57_OK);
        }
        if (params_ != nullptr) {
            EXPECT_EQ(destroyParams_(&params_, ctx()), WRX57_OK);
        }
    }

    void MakeRc2(uint32_t mode, uint32_t effectiveBits, const Bytes& key, CustomRng rng = nullptr)
    {
        destroyKey_ = wrx57_ARC2KeyDestroy;
        destroyParams_ = wrx57_ARC2ParamsDestroy;
        ASSERT_EQ(wrx57_ARC2ParamsCreate(mode, effectiveBits, rng, 0, &params_, ctx()), WRX57_OK);
        if (!key.empty()) {
            ASSERT_EQ(wrx57_ARC2KeySet(params_, (uint32_t)key.size(), key.data(), &key_, ctx()), WRX57_OK);
        }
    }

    void MakeRc4(const Bytes& key, CustomRng rng = nullptr)
    {
        destroyKey_ = wrx57_ARC4KeyDestroy;
        destroyParams_ = wrx57_ARC4ParamsDestroy;
        ASSERT_EQ(wrx57_ARC4ParamsCreate(rng, 0, &params_, ctx()), WRX57_OK);
        if (!key.empty()) {
            ASSERT_EQ(wrx57_ARC4KeySet(params_, (uint32_t)key.size(), key.data(), &key_, ctx()), WRX57_OK);
        }
    }

    // One RC2 context over the whole input.
    Bytes Rc2(bool encrypt, uint32_t mode, const Bytes& iv, const Bytes& in)
    {
        CryptoAlgContext ac = nullptr;
        EXPECT_EQ(wrx57_ARC2BeginV2(params_, key_, mode, (uint32_t)iv.size(), iv.empty() ? nullptr : iv.data(),
                                    &ac, ctx()),
                  WRX57_OK);
        Bytes out(in.size());
        EXPECT_EQ((encrypt ? wrx57_ARC2Encrypt : wrx57_ARC2Decrypt)(ac, (uint32_t)in.size(), in.data(),
                                                                    out.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(wrx57_ARC2End(&ac, ctx()), WRX57_OK);
        EXPECT_EQ(ac, nullptr);
        return out;
    }

    CryptoParams params_ = nullptr;
    CryptoKey key_ = nullptr;
    CryptoStatus (*destroyKey_)(CryptoParams, CryptoKey*, CryptoGlobalContext*) = nullptr;
    CryptoStatus (*destroyParams_)(CryptoParams*, CryptoGlobalContext*) = nullptr;
};

// RFC 2268 section 5: all eight vectors, effective lengths 63 to 129 bits.
struct Rc2Vector {
    const char* key;
    uint32_t effectiveBits;
    const char* plain;
    const char* cipher;
};

const Rc2Vector kRfc2268[] = {
    {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
    {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
    {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
    {"88", 64, "0000000000000000", "61a8a244adacccf0"},
    {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
    {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
    {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
     "5b78d3a43dfff1f1"},
};

TEST_F(ArcTest, Rc2MatchesRfc2268)
{
    for (const Rc2Vector& v : kRfc2268) {
        SCOPED_TRACE(v.key);
        MakeRc2(ARC2_MODE_ECB, v.effectiveBits, FromHex(v.key));
        EXPECT_EQ(Rc2(true, 0, {}, FromHex(v.plain)), FromHex(v.cipher));
        EXPECT_EQ(Rc2(false, 0, {}, FromHex(v.cipher)), FromHex(v.plain));
        TearDownObjects();
    }
}

// The chaining of each mode, written out from the block function: CBC
// chains ciphertext, CFB encrypts the previous ciphertext, OFB the previous
// key-stream block.
TEST_F(ArcTest, Rc2ModesChainFromTheBlockFunction)
{
    const Bytes key = FromHex("88bca90e90875a7f0f79c384627bafb2");
    const Bytes iv = FromHex("0102030405060708");
    Bytes plain(24);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 7 + 1);
    MakeRc2(ARC2_MODE_ECB, 64, key);
    auto e = [&](const Bytes& block) { return Rc2(true, ARC2_MODE_ECB, {}, block); };
    auto x = [](Bytes a, const uint8_t* b) {
        for (size_t i = 0; i < a.size(); i++)
            a[i] ^= b[i];
        return a;
    };
    Bytes cbc, cfb, ofb;
    Bytes chainCbc = iv, chainCfb = iv, chainOfb = iv;
    for (size_t off = 0; off < plain.size(); off += 8) {
        const Bytes p(plain.begin() + off, plain.begin() + off + 8);
        chainCbc = e(x(p, chainCbc.data()));
        cbc.insert(cbc.end(), chainCbc.begin(), chainCbc.end());
        chainCfb = x(p, e(chainCfb).data());
        cfb.insert(cfb.end(), chainCfb.begin(), chainCfb.end());
        chainOfb = e(chainOfb);
        const Bytes o = x(p, chainOfb.data());
        ofb.insert(ofb.end(), o.begin(), o.end());
    }
    struct Case {
        uint32_t mode;
        const Bytes& expected;
    } cases[] = {{ARC2_MODE_CBC, cbc}, {ARC2_MODE_CFB, cfb}, {ARC2_MODE_OFB, ofb}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(Rc2(true, c.mode, iv, plain), c.expected);
        EXPECT_EQ(Rc2(false, c.mode, iv, c.expected), plain);
    }
}

// The parameters' mode serves Begin with mode 0 and is reported in the
// interface numbering; a context keeps its chain across calls and works in
// place.
TEST_F(ArcTest, Rc2ContextKeepsItsChainAndWorksInPlace)
{
    MakeRc2(ARC2_MODE_CFB, 40, FromHex("0011223344"));
    uint32_t mode = 0, bits = 0;
    EXPECT_EQ(wrx57_ARC2ParamsGetV2(params_, &mode, &bits, ctx()), WRX57_OK);
    EXPECT_EQ(mode, ARC2_MODE_CFB);
    EXPECT_EQ(bits, 40u);
    EXPECT_EQ(wrx57_ARC2ParamsGetV2(params_, nullptr, &bits, ctx()), WRX57_OK);

    const Bytes iv = FromHex("fedcba9876543210");
    Bytes plain(40, 0x5A);
    const Bytes whole = Rc2(true, 0, iv, plain);
    EXPECT_EQ(whole, Rc2(true, ARC2_MODE_CFB, iv, plain));

    CryptoAlgContext ac = nullptr;
    ASSERT_EQ(wrx57_ARC2Begin(params_, key_, 8, iv.data(), &ac, ctx()), WRX57_OK);
    Bytes buf = plain;
    EXPECT_EQ(wrx57_ARC2Encrypt(ac, 8, buf.data(), buf.data(), ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2Encrypt(ac, 0, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2Encrypt(ac, 32, buf.data() + 8, buf.data() + 8, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2End(&ac, ctx()), WRX57_OK);
    EXPECT_EQ(buf, whole);
}

TEST_F(ArcTest, Rc2Refusals)
{
    CryptoParams p = reinterpret_cast<CryptoParams>(this);
    // An effective length of 0 has no defined key expansion.
    EXPECT_EQ(wrx57_ARC2ParamsCreate(1, 0, nullptr, 0, &p, ctx()), WRX57_E_VALUE);
    EXPECT_EQ(wrx57_ARC2ParamsCreate(1, 1025, nullptr, 0, &p, ctx()), WRX57_E_VALUE);
    EXPECT_EQ(wrx57_ARC2ParamsCreate(1, 64, nullptr, 0, nullptr, ctx()), WRX57_E_NULL_PARAMS_PTR);
    EXPECT_EQ(wrx57_ARC2ParamsCreate(5, 64, nullptr, 0, &p, ctx()), WRX57_E_MODE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(wrx57_ARC2ParamsGetV2(nullptr, nullptr, nullptr, ctx()), WRX57_E_NULL_PARAMS);

    MakeRc2(ARC2_MODE_NONE, 1024, {});
    CryptoKey k = nullptr;
    uint8_t bytes[129] = {};
    EXPECT_EQ(wrx57_ARC2KeySet(params_, 0, bytes, &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(wrx57_ARC2KeySet(params_, 129, bytes, &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(wrx57_ARC2KeySet(params_, 8, nullptr, &k, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_ARC2KeySet(nullptr, 8, bytes, &k, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_ARC2KeyGen(params_, 8, &k, ctx()), WRX57_E_NO_RNG);
    ASSERT_EQ(wrx57_ARC2KeySet(params_, 128, bytes, &key_, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2KeySet(reinterpret_cast<CryptoParams>(key_), 8, bytes, &k, ctx()), WRX57_E_PARAMS_KIND);

    CryptoAlgContext ac = nullptr;
    const uint8_t iv[8] = {};
    EXPECT_EQ(wrx57_ARC2Begin(params_, key_, 8, iv, &ac, ctx()), WRX57_E_NO_MODE);
    EXPECT_EQ(wrx57_ARC2BeginV2(params_, key_, 5, 8, iv, &ac, ctx()), WRX57_E_MODE);
    EXPECT_EQ(wrx57_ARC2BeginV2(params_, key_, ARC2_MODE_CBC, 8, nullptr, &ac, ctx()), WRX57_E_IV_MISSING);
    EXPECT_EQ(wrx57_ARC2BeginV2(params_, key_, ARC2_MODE_OFB, 7, iv, &ac, ctx()), WRX57_E_IV_LENGTH);
    EXPECT_EQ(wrx57_ARC2BeginV2(params_, reinterpret_cast<CryptoKey>(params_), ARC2_MODE_ECB, 0, nullptr, &ac,
                                ctx()),
              WRX57_E_KEY_KIND);
    EXPECT_EQ(ac, nullptr);

    ASSERT_EQ(wrx57_ARC2BeginV2(params_, key_, ARC2_MODE_OFB, 8, iv, &ac, ctx()), WRX57_OK);
    uint8_t buf[16] = {};
    EXPECT_EQ(wrx57_ARC2Encrypt(ac, 12, buf, buf, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_ARC2Encrypt(ac, 8, nullptr, buf, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_ARC2Decrypt(ac, 8, buf, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(wrx57_ARC2Encrypt(nullptr, 8, buf, buf, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(wrx57_ARC2Encrypt(reinterpret_cast<CryptoAlgContext>(key_), 8, buf, buf, ctx()),
              WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(wrx57_ARC2End(&ac, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2End(&ac, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(wrx57_ARC2End(nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);

    uint32_t len = 127;
    EXPECT_EQ(wrx57_ARC2KeyGet(params_, key_, &len, bytes, ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(wrx57_ARC2KeyGet(params_, key_, nullptr, bytes, ctx()), WRX57_E_NULL_KEY_LENGTH_PTR);
    EXPECT_EQ(wrx57_ARC2KeyDestroy(params_, reinterpret_cast<CryptoKey*>(&params_), ctx()), WRX57_E_KEY_KIND);
    k = key_;
    EXPECT_EQ(wrx57_ARC2KeyDestroy(params_, &k, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2KeyDestroy(params_, &k, ctx()), WRX57_E_NULL_KEY);
    key_ = nullptr;
    p = params_;
    EXPECT_EQ(wrx57_ARC2ParamsDestroy(&p, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC2ParamsDestroy(&p, ctx()), WRX57_E_NULL_PARAMS);
    params_ = nullptr;
}

TEST_F(ArcTest, KeysDrawnFromTheParametersGeneratorReadBack)
{
    TestRng rng(7);
    TestRng same(7);
    Bytes expected(16);
    for (uint8_t& b : expected)
        same.handle()->getBytes(same.handle()->state, 0, nullptr, 1, &b, ctx());
    for (int family = 0; family < 2; family++) {
        rng.Reset();
        if (family == 0) {
            MakeRc2(ARC2_MODE_ECB, 64, {}, rng.handle());
            ASSERT_EQ(wrx57_ARC2KeyGen(params_, 16, &key_, ctx()), WRX57_OK);
        } else {
            MakeRc4({}, rng.handle());
            ASSERT_EQ(wrx57_ARC4KeyGen(params_, 16, &key_, ctx()), WRX57_OK);
        }
        Bytes got(16);
        uint32_t len = 0;
        auto get = family == 0 ? wrx57_ARC2KeyGet : wrx57_ARC4KeyGet;
        EXPECT_EQ(get(params_, key_, &len, nullptr, ctx()), WRX57_OK);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(get(params_, key_, &len, got.data(), ctx()), WRX57_OK);
        EXPECT_EQ(got, expected);
        TearDownObjects();
    }
    TestRng failing(1, TestRng::kFailing);
    MakeRc4({}, failing.handle());
    CryptoKey k = nullptr;
    EXPECT_EQ(wrx57_ARC4KeyGen(params_, 16, &k, ctx()), TestRng::kFailure);
    EXPECT_EQ(k, nullptr);
}

// RFC 6229 section 2: key-stream bytes at several offsets for a 40-bit and a
// 128-bit key.
struct Rc4Vector {
    const char* key;
    uint32_t offset;
    const char* stream;
};

const Rc4Vector kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
};

// The key stream is read in uneven pieces, so every vector also checks that
// i and j carry over between calls.
TEST_F(ArcTest, Rc4MatchesRfc6229InPieces)
{
    for (const Rc4Vector& v : kRfc6229) {
        SCOPED_TRACE(std::string(v.key) + " @" + std::to_string(v.offset));
        MakeRc4(FromHex(v.key));
        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(wrx57_ARC4Begin(nullptr, key_, &ac, ctx()), WRX57_OK);
        Bytes stream(v.offset + 16);
        size_t done = 0, piece = 1;
        while (done < stream.size()) {
            const size_t n = std::min(piece, stream.size() - done);
            ASSERT_EQ(wrx57_ARC4Encrypt(ac, (uint32_t)n, stream.data() + done, stream.data() + done, ctx()),
                      WRX57_OK);
            done += n;
            piece = piece * 3 + 1;
        }
        EXPECT_EQ(Bytes(stream.begin() + v.offset, stream.end()), FromHex(v.stream));
        EXPECT_EQ(wrx57_ARC4End(&ac, ctx()), WRX57_OK);
        TearDownObjects();
    }
}

TEST_F(ArcTest, Rc4DecryptIsEncryptAndOneByteThenTheRest)
{
    MakeRc4(FromHex("0102030405"));
    Bytes plain(100);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)i;
    Bytes whole(100), pieces(100), back(100);
    CryptoAlgContext a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(wrx57_ARC4Begin(params_, key_, &a, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_ARC4Begin(params_, key_, &b, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_ARC4Begin(params_, key_, &c, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4Encrypt(a, 100, plain.data(), whole.data(), ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4Encrypt(b, 1, plain.data(), pieces.data(), ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4Encrypt(b, 99, plain.data() + 1, pieces.data() + 1, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4Decrypt(c, 100, whole.data(), back.data(), ctx()), WRX57_OK);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(back, plain);
    for (CryptoAlgContext* x : {&a, &b, &c})
        EXPECT_EQ(wrx57_ARC4End(x, ctx()), WRX57_OK);
}

TEST_F(ArcTest, Rc4Refusals)
{
    MakeRc4({});
    uint8_t bytes[257] = {};
    CryptoKey k = nullptr;
    EXPECT_EQ(wrx57_ARC4KeySet(params_, 257, bytes, &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(wrx57_ARC4KeySet(params_, 0, bytes, &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(wrx57_ARC4KeySet(params_, 5, bytes, nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(wrx57_ARC4KeyGen(params_, 5, &k, ctx()), WRX57_E_NO_RNG);
    EXPECT_EQ(wrx57_ARC4ParamsCreate(nullptr, 0, nullptr, ctx()), WRX57_E_NULL_PARAMS_PTR);
    ASSERT_EQ(wrx57_ARC4KeySet(params_, 256, bytes, &key_, ctx()), WRX57_OK);

    CryptoAlgContext ac = nullptr;
    EXPECT_EQ(wrx57_ARC4Begin(params_, nullptr, &ac, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(wrx57_ARC4Begin(params_, key_, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(wrx57_ARC4Begin(params_, reinterpret_cast<CryptoKey>(params_), &ac, ctx()), WRX57_E_KEY_KIND);
    ASSERT_EQ(wrx57_ARC4Begin(params_, key_, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4Encrypt(nullptr, 1, bytes, bytes, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(wrx57_ARC4Encrypt(ac, 1, nullptr, bytes, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_ARC4Encrypt(ac, 1, bytes, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(wrx57_ARC4Encrypt(reinterpret_cast<CryptoAlgContext>(key_), 1, bytes, bytes, ctx()),
              WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(wrx57_ARC4End(&ac, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4End(&ac, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(wrx57_ARC4ParamsDestroy(reinterpret_cast<CryptoParams*>(&key_), ctx()), WRX57_E_PARAMS_KIND);
}

TEST_F(ArcTest, OutOfMemoryLeavesNothingBehind)
{
    const uint8_t bytes[16] = {1, 2, 3};
    const uint8_t iv[8] = {};
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ARC2ParamsCreate(2, 64, nullptr, 0, &params_, ctx()); },
                                  [&] { EXPECT_EQ(params_, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ARC2KeySet(params_, 16, bytes, &key_, ctx()); },
                                  [&] { EXPECT_EQ(key_, nullptr); }),
              WRX57_OK);
    CryptoAlgContext ac = nullptr;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ARC2Begin(params_, key_, 8, iv, &ac, ctx()); },
                                  [&] { EXPECT_EQ(ac, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(wrx57_ARC2End(&ac, ctx()), WRX57_OK);
    destroyKey_ = wrx57_ARC2KeyDestroy;
    destroyParams_ = wrx57_ARC2ParamsDestroy;
    TearDownObjects();

    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ARC4ParamsCreate(nullptr, 0, &params_, ctx()); }), WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ARC4KeySet(params_, 16, bytes, &key_, ctx()); }), WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_ARC4Begin(params_, key_, &ac, ctx()); }), WRX57_OK);
    EXPECT_EQ(wrx57_ARC4End(&ac, ctx()), WRX57_OK);
    destroyKey_ = wrx57_ARC4KeyDestroy;
    destroyParams_ = wrx57_ARC4ParamsDestroy;
}

// The one-shot forms run the parameters' mode over the whole message.
TEST_F(ArcTest, OneShotFormsMatchTheStreams)
{
    const Bytes iv = FromHex("0001020304050607");
    const Bytes plain(32, 0x3C);
    MakeRc2(ARC2_MODE_CBC, 80, FromHex("00112233445566778899"));
    Bytes out(plain.size()), back(plain.size());
    EXPECT_EQ(wrx57_ARC2EncryptMsg(params_, key_, 8, iv.data(), 32, plain.data(), out.data(), ctx()), WRX57_OK);
    EXPECT_EQ(out, Rc2(true, ARC2_MODE_CBC, iv, plain));
    EXPECT_EQ(wrx57_ARC2DecryptMsg(params_, key_, 8, iv.data(), 32, out.data(), back.data(), ctx()), WRX57_OK);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(wrx57_ARC2EncryptMsg(params_, key_, 8, iv.data(), 12, plain.data(), out.data(), ctx()), WRX57_E_LENGTH);
    TearDownObjects();

    MakeRc4(FromHex("0102030405"));
    Bytes stream(32);
    EXPECT_EQ(wrx57_ARC4EncryptMsg(params_, key_, 32, stream.data(), stream.data(), ctx()), WRX57_OK);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16), FromHex(kRfc6229[0].stream));
    EXPECT_EQ(wrx57_ARC4DecryptMsg(params_, key_, 32, stream.data(), stream.data(), ctx()), WRX57_OK);
    EXPECT_EQ(stream, Bytes(32));
}

// The symmetric-cipher dispatcher reaches both families through the
// context's slots by the tags of their objects.
TEST_F(ArcTest, DispatcherRoutesToBothFamilies)
{
    const Bytes iv = FromHex("0102030405060708");
    const Bytes plain(16, 0x11);
    MakeRc2(ARC2_MODE_NONE, 64, FromHex("88bca90e90875a"));
    CryptoAlgContext ac = nullptr;
    ASSERT_EQ(hu_SymCipherBeginV2(params_, key_, ARC2_MODE_OFB, 8, iv.data(), &ac, ctx()), WRX57_OK);
    Bytes out(16);
    EXPECT_EQ(hu_SymCipherEncrypt(ac, 16, plain.data(), out.data(), ctx()), WRX57_OK);
    EXPECT_EQ(hu_SymCipherEnd(&ac, ctx()), WRX57_OK);
    EXPECT_EQ(out, Rc2(true, ARC2_MODE_OFB, iv, plain));
    ctx()->providers.rc2.BeginV2 = nullptr;
    EXPECT_EQ(hu_SymCipherBeginV2(params_, key_, ARC2_MODE_OFB, 8, iv.data(), &ac, ctx()), WRX57_E_RC2_SLOT_EMPTY);
    TearDownObjects();

    MakeRc4(FromHex("0102030405"));
    ASSERT_EQ(hu_SymCipherBegin(params_, key_, 0, nullptr, &ac, ctx()), WRX57_OK);
    EXPECT_EQ(hu_SymCipherDecrypt(ac, 16, Bytes(16).data(), out.data(), ctx()), WRX57_OK);
    EXPECT_EQ(hu_SymCipherEnd(&ac, ctx()), WRX57_OK);
    EXPECT_EQ(out, FromHex(kRfc6229[0].stream));
}

}  // namespace
