// The refusals of the AES operations, each code at its place in the order of
// checks; parameters and keys read back; generated keys; out of memory.
#include "CryptoTestContext.h"
#include "aes_test_support.h"
#include "../test_rng.h"

#include <wrx57/wrx57_aes.h>

namespace {

const char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const uint32_t kEcb = 1, kCbc = 2, kCfb = 3, kOfb = 4, kWrap = 5, kCtr = 7;

class AesRulesTest : public CryptoModuleTest {};

TEST_F(AesRulesTest, ParametersTakeTheModesAndBlockSizesOfTheFamilyOnly)
{
    struct Case {
        uint32_t mode, blockBits;
        CryptoStatus status;
    };
    const Case cases[] = {
        {0, 128, WRX57_OK},
        {kEcb, 128, WRX57_OK},
        {kCfb, 128, WRX57_OK},
        {kWrap, 64, WRX57_OK},
        {kWrap, 128, WRX57_E_BLOCK_SIZE},
        {kCbc, 64, WRX57_E_BLOCK_SIZE},
        {kCbc, 256, WRX57_E_BLOCK_SIZE},
        {6, 128, WRX57_E_MODE},
        {8, 128, WRX57_E_MODE},
        {0xFF, 128, WRX57_E_MODE},
        {kCtr | (1 << 8), 128, WRX57_OK},
        {kCtr | (128 << 8), 128, WRX57_OK},
        {kCtr | (129 << 8), 128, WRX57_E_MODE},
        {kCtr, 128, WRX57_E_MODE},  // a counter of no bits repeats the keystream
        {kCtr | 0xFFFFFF00u, 128, WRX57_E_MODE},
    };
    for (const Case& c : cases) {
        CryptoParams p = reinterpret_cast<CryptoParams>(1);
        EXPECT_EQ(wrx57_AESParamsCreate(c.mode, c.blockBits, nullptr, 7, &p, ctx()), c.status)
            << std::hex << c.mode << "/" << std::dec << c.blockBits;
        if (c.status != WRX57_OK) {
            if (c.status != WRX57_E_BLOCK_SIZE) {
                EXPECT_EQ(p, nullptr);
            }
            continue;
        }
        uint32_t mode = 99, bits = 99;
        EXPECT_EQ(wrx57_AESParamsGet(p, &mode, &bits, ctx()), WRX57_OK);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(bits, c.blockBits);
        EXPECT_EQ(wrx57_AESParamsGet(p, nullptr, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
        EXPECT_EQ(wrx57_AESParamsDestroy(&p, ctx()), WRX57_OK);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(wrx57_AESParamsDestroy(&p, ctx()), WRX57_E_NULL_PARAMS);
    }
    EXPECT_EQ(wrx57_AESParamsCreate(kCbc, 128, nullptr, 0, nullptr, ctx()), WRX57_E_NULL_PARAMS_PTR);
    EXPECT_EQ(wrx57_AESParamsDestroy(nullptr, ctx()), WRX57_E_NULL_PARAMS_PTR);
    EXPECT_EQ(wrx57_AESParamsGet(nullptr, nullptr, nullptr, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_AESParamsCreate(kCbc, 128, nullptr, 0, nullptr, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
}

TEST_F(AesRulesTest, KeysTakeThreeSizesAndReadBack)
{
    AesObjects o(ctx(), kCbc, FromHex(kKey));
    const Bytes key = FromHex(kKey);
    CryptoKey k = reinterpret_cast<CryptoKey>(1);
    for (uint32_t bits : {0u, 64u, 127u, 129u, 512u}) {
        EXPECT_EQ(wrx57_AESKeySet(o.params(), bits, key.data(), &k, ctx()), WRX57_E_KEY_LENGTH) << bits;
        EXPECT_EQ(k, nullptr);
    }
    EXPECT_EQ(wrx57_AESKeySet(o.params(), 128, nullptr, &k, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESEncryptKeySet(nullptr, 128, nullptr, &k, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESDecryptKeySet(nullptr, 128, key.data(), &k, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_AESKeySet(o.params(), 128, key.data(), nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(wrx57_AESKeySet(reinterpret_cast<CryptoParams>(o.key()), 128, key.data(), &k, ctx()),
              WRX57_E_PARAMS_KIND);

    for (uint32_t bits : {128u, 192u, 256u}) {
        ASSERT_EQ(wrx57_AESDecryptKeySet(o.params(), bits, key.data(), &k, ctx()), WRX57_OK);
        uint32_t len = 0;
        EXPECT_EQ(wrx57_AESKeyGet(nullptr, k, &len, nullptr, ctx()), WRX57_OK);
        EXPECT_EQ(len, bits);
        Bytes got(32, 0xEE);
        len = bits - 28;
        EXPECT_EQ(wrx57_AESKeyGet(nullptr, k, &len, got.data(), ctx()), WRX57_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, bits);
        EXPECT_EQ(got, Bytes(32, 0xEE));
        len = 256;
        EXPECT_EQ(wrx57_AESKeyGet(nullptr, k, &len, got.data(), ctx()), WRX57_OK);
        EXPECT_EQ(len, bits);
        EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + bits / 8)), Hex(Bytes(key.begin(), key.begin() + bits / 8)));
        EXPECT_EQ(wrx57_AESKeyGet(nullptr, k, nullptr, got.data(), ctx()), WRX57_E_NULL_KEY_LENGTH_PTR);
        EXPECT_EQ(wrx57_AESKeyGet(nullptr, reinterpret_cast<CryptoKey>(o.params()), &len, got.data(), ctx()),
                  WRX57_E_KEY_KIND);
        EXPECT_EQ(wrx57_AESKeyGet(nullptr, nullptr, &len, got.data(), ctx()), WRX57_E_NULL_KEY);

        EXPECT_EQ(wrx57_AESKeyDestroy(nullptr, &k, ctx()), WRX57_E_NULL_PARAMS);
        EXPECT_EQ(wrx57_AESKeyDestroy(o.params(), nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
        EXPECT_EQ(wrx57_AESKeyDestroy(reinterpret_cast<CryptoParams>(k), &k, ctx()), WRX57_E_PARAMS_KIND);
        EXPECT_EQ(wrx57_AESKeyDestroy(o.params(), &k, ctx()), WRX57_OK);
        EXPECT_EQ(k, nullptr);
        EXPECT_EQ(wrx57_AESKeyDestroy(o.params(), &k, ctx()), WRX57_E_NULL_KEY);
    }
}

TEST_F(AesRulesTest, GeneratedKeysComeFromTheParametersGenerator)
{
    TestRng rng(11);
    CryptoParams p = nullptr;
    ASSERT_EQ(wrx57_AESParamsCreate(kEcb, 128, rng.handle(), 0, &p, ctx()), WRX57_OK);
    CryptoKey k = nullptr, e = nullptr;
    ASSERT_EQ(wrx57_AESKeyGen(p, 192, &k, ctx()), WRX57_OK);
    EXPECT_EQ(rng.BytesDrawn(), 24u);
    ASSERT_EQ(wrx57_AESEncryptKeyGen(p, 256, &e, ctx()), WRX57_OK);
    EXPECT_EQ(rng.BytesDrawn(), 56u);

    // The generated bytes are the key: a key set from them encrypts alike.
    Bytes bytes(32);
    uint32_t len = 256;
    ASSERT_EQ(wrx57_AESKeyGet(p, e, &len, bytes.data(), ctx()), WRX57_OK);
    CryptoKey same = nullptr;
    ASSERT_EQ(wrx57_AESKeySet(p, 256, bytes.data(), &same, ctx()), WRX57_OK);
    uint8_t a[16] = {1}, b[16] = {1};
    EXPECT_EQ(wrx57_AESEncryptMsg(p, e, 0, nullptr, 16, a, a, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESEncryptMsg(p, same, 0, nullptr, 16, b, b, ctx()), WRX57_OK);
    EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));

    EXPECT_EQ(wrx57_AESKeyDestroy(p, &same, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESKeyDestroy(p, &e, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESKeyDestroy(p, &k, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESParamsDestroy(&p, ctx()), WRX57_OK);

    ASSERT_EQ(wrx57_AESParamsCreate(kEcb, 128, nullptr, 0, &p, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESKeyGen(p, 128, &k, ctx()), WRX57_E_NO_RNG);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(wrx57_AESParamsDestroy(&p, ctx()), WRX57_OK);
    TestRng failing(1, TestRng::kFailing);
    ASSERT_EQ(wrx57_AESParamsCreate(kEcb, 128, failing.handle(), 0, &p, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESEncryptKeyGen(p, 128, &k, ctx()), TestRng::kFailure);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(wrx57_AESParamsDestroy(&p, ctx()), WRX57_OK);
}

TEST_F(AesRulesTest, BeginChecksInItsOrder)
{
    AesObjects none(ctx(), 0, FromHex(kKey));
    AesObjects cbc(ctx(), kCbc, FromHex(kKey));
    const Bytes iv(16, 0x11);
    CryptoParams p = cbc.params();
    CryptoKey k = cbc.key();
    struct Case {
        const char* what;
        CryptoParams params;
        CryptoKey key;
        uint32_t mode, ivLen;
        const uint8_t* iv;
        bool nullOut;
        CryptoStatus status;
    };
    const Case cases[] = {
        {"null parameters", nullptr, k, 0, 16, iv.data(), false, WRX57_E_NULL_PARAMS},
        {"null key", p, nullptr, 0, 16, iv.data(), false, WRX57_E_NULL_KEY},
        {"null out", p, k, 0, 16, iv.data(), true, WRX57_E_NULL_ALGCTX_PTR},
        {"key as parameters", reinterpret_cast<CryptoParams>(k), k, 0, 16, iv.data(), false, WRX57_E_PARAMS_KIND},
        {"no mode anywhere", none.params(), k, 0, 16, iv.data(), false, WRX57_E_NO_MODE},
        {"mode given at Begin", none.params(), k, kCbc, 16, iv.data(), false, WRX57_OK},
        {"mode 6", p, k, 6, 16, iv.data(), false, WRX57_E_MODE},
        {"mode 9", p, k, 9, 16, iv.data(), false, WRX57_E_MODE},
        {"counter of 129 bits", p, k, kCtr | (129 << 8), 16, iv.data(), false, WRX57_E_MODE},
        {"counter of no bits", p, k, kCtr, 16, iv.data(), false, WRX57_E_MODE},
        {"parameters as key", p, reinterpret_cast<CryptoKey>(p), 0, 16, iv.data(), false, WRX57_E_KEY_KIND},
        {"null IV", p, k, 0, 16, nullptr, false, WRX57_E_IV_MISSING},
        {"short IV", p, k, 0, 8, iv.data(), false, WRX57_E_IV_LENGTH},
        {"long IV", p, k, kOfb, 17, iv.data(), false, WRX57_E_IV_LENGTH},
        {"ECB ignores the IV", p, k, kEcb, 3, nullptr, false, WRX57_OK},
    };
    for (const Case& c : cases) {
        CryptoAlgContext a = reinterpret_cast<CryptoAlgContext>(1);
        EXPECT_EQ(wrx57_AESBeginV2(c.params, c.key, c.mode, c.ivLen, c.iv, c.nullOut ? nullptr : &a, ctx()),
                  c.status)
            << c.what;
        if (c.status == WRX57_OK) {
            EXPECT_EQ(wrx57_AESEnd(&a, ctx()), WRX57_OK);
        } else if (!c.nullOut && c.status != WRX57_E_NULL_PARAMS && c.status != WRX57_E_NULL_KEY) {
            EXPECT_EQ(a, nullptr) << c.what;
        }
    }
}

TEST_F(AesRulesTest, StreamsCheckTheirInputAndTheKeysDirection)
{
    const Bytes key = FromHex(kKey), iv(16, 0x22);
    AesObjects enc(ctx(), kCbc, key, AesObjects::kEncryptOnly);
    AesObjects dec(ctx(), kCbc, key, AesObjects::kDecryptOnly);
    AesObjects wrap(ctx(), kWrap, key, AesObjects::kBoth, 64);
    uint8_t buf[48] = {0};
    CryptoAlgContext e = nullptr, d = nullptr, w = nullptr, hash = nullptr;
    ASSERT_EQ(wrx57_AESBegin(enc.params(), enc.key(), 16, iv.data(), &e, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_AESBegin(dec.params(), dec.key(), 16, iv.data(), &d, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_AESBegin(wrap.params(), wrap.key(), 16, iv.data(), &w, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_SHA1Begin(20, 0, &hash, ctx()), WRX57_OK);

    EXPECT_EQ(wrx57_AESEncrypt(nullptr, 16, buf, buf, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(wrx57_AESEncrypt(e, 0, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESEncrypt(e, 16, nullptr, buf, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESEncrypt(e, 16, buf, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(wrx57_AESEncrypt(hash, 16, buf, buf, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(wrx57_AESEncrypt(d, 16, buf, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_AESEncrypt(e, 17, buf, buf, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_AESEncrypt(e, 8, buf, buf, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_AESEncrypt(w, 16, buf, buf, ctx()), WRX57_E_MODE);

    EXPECT_EQ(wrx57_AESDecrypt(nullptr, 16, buf, buf, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(wrx57_AESDecrypt(d, 16, nullptr, buf, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_AESDecrypt(d, 16, buf, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(wrx57_AESDecrypt(hash, 0, nullptr, nullptr, ctx()), WRX57_E_ALGCTX_KIND);
    EXPECT_EQ(wrx57_AESDecrypt(e, 16, buf, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_AESDecrypt(d, 0, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESDecrypt(d, 33, buf, buf, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_AESDecrypt(w, 16, buf, buf, ctx()), WRX57_E_MODE);

    EXPECT_EQ(wrx57_AESEnd(nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(wrx57_AESEnd(&hash, ctx()), WRX57_E_ALGCTX_KIND);
    for (CryptoAlgContext* c : {&e, &d, &w}) {
        EXPECT_EQ(wrx57_AESEnd(c, ctx()), WRX57_OK);
        EXPECT_EQ(*c, nullptr);
        EXPECT_EQ(wrx57_AESEnd(c, ctx()), WRX57_E_NULL_ALGCTX);
    }
    uint8_t digest[20];
    EXPECT_EQ(wrx57_SHA1End(&hash, digest, ctx()), WRX57_OK);

    // One-shot forms report Begin's refusals and the update's.
    EXPECT_EQ(wrx57_AESEncryptMsg(enc.params(), enc.key(), 16, nullptr, 16, buf, buf, ctx()), WRX57_E_IV_MISSING);
    EXPECT_EQ(wrx57_AESDecryptMsg(enc.params(), enc.key(), 16, iv.data(), 16, buf, buf, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_AESEncryptMsg(enc.params(), enc.key(), 16, iv.data(), 15, buf, buf, ctx()), WRX57_E_LENGTH);
}

TEST_F(AesRulesTest, OutOfMemoryLeavesNothingBehind)
{
    const Bytes key = FromHex(kKey), iv(16, 0x33);
    CryptoParams p = nullptr;
    CryptoKey k = nullptr;
    CryptoAlgContext c = nullptr;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_AESParamsCreate(kCbc, 128, nullptr, 0, &p, ctx()); },
                                  [&] { EXPECT_EQ(p, nullptr); }),
              WRX57_OK);
    for (auto set : {wrx57_AESKeySet, wrx57_AESDecryptKeySet, wrx57_AESEncryptKeySet}) {
        EXPECT_EQ(RunOutOfMemorySweep([&] { return set(p, 256, key.data(), &k, ctx()); },
                                      [&] { EXPECT_EQ(k, nullptr); }),
                  WRX57_OK);
        if (set == wrx57_AESEncryptKeySet)
            continue;  // keeps an encrypt-only key for the stream below
        EXPECT_EQ(wrx57_AESKeyDestroy(p, &k, ctx()), WRX57_OK);
    }
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_AESBegin(p, k, 16, iv.data(), &c, ctx()); },
                                  [&] { EXPECT_EQ(c, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(wrx57_AESEnd(&c, ctx()), WRX57_OK);
    uint8_t buf[32] = {0};
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_AESEncryptMsg(p, k, 16, iv.data(), 32, buf, buf, ctx()); }),
              WRX57_OK);
    EXPECT_EQ(wrx57_AESKeyDestroy(p, &k, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_AESParamsDestroy(&p, ctx()), WRX57_OK);
}

}  // namespace
