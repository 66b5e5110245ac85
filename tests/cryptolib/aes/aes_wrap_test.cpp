// AES key wrap against the examples of RFC 3394 section 4, its size queries
// and refusals, tampered input, and out of memory.
#include "CryptoTestContext.h"
#include "aes_test_support.h"

#include <wrx57/wrx57_aes.h>

#include <ostream>

namespace {

const uint32_t kWrap = 5;

struct WrapVector {
    const char* source;
    const char* kek;
    const char* key;
    const char* wrapped;
};

void PrintTo(const WrapVector& v, std::ostream* os)
{
    *os << v.source;
}

const char kKek[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kData[] = "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f";

// RFC 3394 sections 4.1 to 4.6: KEK and key data are prefixes of the above.
const WrapVector kVectors[] = {
    {"RFC3394 4.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
    {"RFC3394 4.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
    {"RFC3394 4.3", kKek, "00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
    {"RFC3394 4.4", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff0001020304050607",
     "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
    {"RFC3394 4.5", kKek, "00112233445566778899aabbccddeeff0001020304050607",
     "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
    {"RFC3394 4.6", kKek, kData,
     "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
};

class AesWrapTest : public CryptoModuleTest, public ::testing::WithParamInterface<WrapVector> {};

TEST_P(AesWrapTest, WrapsAndUnwrapsThePublishedExample)
{
    const WrapVector& v = GetParam();
    const Bytes kek = FromHex(v.kek), key = FromHex(v.key), wrapped = FromHex(v.wrapped);
    AesObjects enc(ctx(), kWrap, kek, AesObjects::kEncryptOnly, 64);
    AesObjects dec(ctx(), kWrap, kek, AesObjects::kDecryptOnly, 64);

    uint32_t len = 0;
    ASSERT_EQ(wrx57_AESKeyWrap(enc.params(), enc.key(), (uint32_t)key.size(), key.data(), &len, nullptr, ctx()),
              WRX57_OK);
    EXPECT_EQ(len, key.size() + 8);
    Bytes out(len + 8, 0xEE);
    len = (uint32_t)out.size();
    ASSERT_EQ(wrx57_AESKeyWrap(enc.params(), enc.key(), (uint32_t)key.size(), key.data(), &len, out.data(), ctx()),
              WRX57_OK);
    EXPECT_EQ(len, wrapped.size());
    out.resize(len);
    EXPECT_EQ(Hex(out), Hex(wrapped));

    len = 0;
    ASSERT_EQ(wrx57_AESKeyUnwrap(dec.params(), dec.key(), (uint32_t)wrapped.size(), wrapped.data(), &len, nullptr,
                                 ctx()),
              WRX57_OK);
    EXPECT_EQ(len, key.size());
    Bytes back(len);
    ASSERT_EQ(wrx57_AESKeyUnwrap(dec.params(), dec.key(), (uint32_t)wrapped.size(), wrapped.data(), &len,
                                 back.data(), ctx()),
              WRX57_OK);
    EXPECT_EQ(Hex(back), Hex(key));

    // Any changed bit is caught, and nothing is written.
    for (size_t bit : {size_t(0), size_t(63), size_t(64), wrapped.size() * 8 - 1}) {
        Bytes tampered = wrapped;
        tampered[bit / 8] ^= (uint8_t)(1u << (bit % 8));
        Bytes untouched(key.size(), 0xEE);
        len = (uint32_t)untouched.size();
        EXPECT_EQ(wrx57_AESKeyUnwrap(dec.params(), dec.key(), (uint32_t)tampered.size(), tampered.data(), &len,
                                     untouched.data(), ctx()),
                  WRX57_E_UNWRAP_INTEGRITY);
        EXPECT_EQ(untouched, Bytes(key.size(), 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(Published, AesWrapTest, ::testing::ValuesIn(kVectors));

class AesWrapRulesTest : public CryptoModuleTest {};

TEST_F(AesWrapRulesTest, RefusesBadLengthsKeysAndParameters)
{
    const Bytes kek = FromHex(kKek), data = FromHex(kData);
    AesObjects both(ctx(), kWrap, kek, AesObjects::kBoth, 64);
    AesObjects enc(ctx(), kWrap, kek, AesObjects::kEncryptOnly, 64);
    AesObjects dec(ctx(), kWrap, kek, AesObjects::kDecryptOnly, 64);
    AesObjects cbc(ctx(), 2, kek);
    uint8_t out[64];
    uint32_t len = sizeof(out);
    CryptoParams p = both.params();
    CryptoKey k = both.key();

    struct Case {
        const char* what;
        CryptoStatus wrap, unwrap;
        CryptoParams params;
        CryptoKey key;
        uint32_t inLen;
        const uint8_t* in;
        uint32_t* outLen;
        uint8_t* out;
        uint32_t outSize;
    };
    const Case cases[] = {
        {"null parameters", WRX57_E_NULL_PARAMS, WRX57_E_NULL_PARAMS, nullptr, k, 24, data.data(), &len, out, 64},
        {"null key", WRX57_E_NULL_KEY, WRX57_E_NULL_KEY, p, nullptr, 24, data.data(), &len, out, 64},
        {"null input", WRX57_E_NULL_INPUT, WRX57_E_NULL_INPUT, p, k, 24, nullptr, &len, out, 64},
        {"null length", WRX57_E_NULL_SHARED_SECRET, WRX57_E_NULL_SHARED_SECRET, p, k, 24, data.data(), nullptr, out,
         64},
        {"empty", WRX57_E_LENGTH, WRX57_E_LENGTH, p, k, 0, data.data(), &len, out, 64},
        {"not whole blocks", WRX57_E_LENGTH, WRX57_E_LENGTH, p, k, 20, data.data(), &len, out, 64},
        {"one block", WRX57_E_LENGTH, WRX57_E_LENGTH, p, k, 8, data.data(), &len, out, 64},
        {"two blocks: too short to unwrap", WRX57_OK, WRX57_E_LENGTH, p, k, 16, data.data(), &len, out, 64},
        {"output too small", WRX57_E_BUFFER_TOO_SMALL, WRX57_E_BUFFER_TOO_SMALL, p, k, 24, data.data(), &len, out,
         15},
        {"encrypt-only key unwraps", WRX57_OK, WRX57_E_KEY_KIND, enc.params(), enc.key(), 24, data.data(), &len, out,
         64},
        {"decrypt-only key wraps", WRX57_E_KEY_KIND, WRX57_E_UNWRAP_INTEGRITY, dec.params(), dec.key(), 24,
         data.data(), &len, out, 64},
        {"key as parameters", WRX57_E_PARAMS_KIND, WRX57_E_PARAMS_KIND, reinterpret_cast<CryptoParams>(k), k, 24,
         data.data(), &len, out, 64},
        {"parameters of another mode", WRX57_E_MODE, WRX57_E_MODE, cbc.params(), k, 24, data.data(), &len, out, 64},
    };
    for (const Case& c : cases) {
        len = c.outSize;
        EXPECT_EQ(wrx57_AESKeyWrap(c.params, c.key, c.inLen, c.in, c.outLen, c.out, ctx()), c.wrap) << c.what;
        len = c.outSize;
        EXPECT_EQ(wrx57_AESKeyUnwrap(c.params, c.key, c.inLen, c.in, c.outLen, c.out, ctx()), c.unwrap) << c.what;
    }
}

TEST_F(AesWrapRulesTest, OutOfMemoryLeavesNothingBehind)
{
    const Bytes kek = FromHex(kKek), data = FromHex(kData);
    AesObjects o(ctx(), kWrap, kek, AesObjects::kBoth, 64);
    uint8_t wrapped[40], back[32];
    uint32_t len = sizeof(wrapped);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  len = sizeof(wrapped);
                  return wrx57_AESKeyWrap(o.params(), o.key(), 32, data.data(), &len, wrapped, ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  len = sizeof(back);
                  return wrx57_AESKeyUnwrap(o.params(), o.key(), 40, wrapped, &len, back, ctx());
              }),
              WRX57_OK);
    EXPECT_EQ(Hex(Bytes(back, back + 32)), Hex(data));
}

}  // namespace
