// AES through its exports: the examples of FIPS 197 and NIST SP 800-38A in
// every mode and key size, run in one call, streamed in pieces and in place,
// with each kind of key; counter widths against the block function; keys
// shared by streams of different modes.
#include "CryptoTestContext.h"
#include "aes_test_support.h"

#include <wrx57/wrx57_aes.h>

#include <ostream>

namespace {

const uint32_t kEcb = 1, kCbc = 2, kCfb = 3, kOfb = 4, kCtr = 7;

uint32_t CounterMode(uint32_t width) { return kCtr | (width << 8); }

class AesTest : public CryptoModuleTest {
protected:
    void SetUp() override { CryptoModuleTest::SetUp(); }

    // Runs `in` through a stream begun on the given objects, fed in the
    // given pieces (the last piece takes the rest).
    Bytes Run(const AesObjects& o, bool encrypt, uint32_t mode, const Bytes& iv, const Bytes& in,
              const std::vector<size_t>& pieces = {})
    {
        CryptoAlgContext c = nullptr;
        EXPECT_EQ(wrx57_AESBeginV2(o.params(), o.key(), mode, (uint32_t)iv.size(), iv.empty() ? nullptr : iv.data(),
                                   &c, ctx()),
                  WRX57_OK);
        Bytes out(in.size());
        size_t at = 0;
        for (size_t i = 0; at < in.size(); i++) {
            size_t n = i < pieces.size() ? std::min(pieces[i], in.size() - at) : in.size() - at;
            auto fn = encrypt ? wrx57_AESEncrypt : wrx57_AESDecrypt;
            EXPECT_EQ(fn(c, (uint32_t)n, in.data() + at, out.data() + at, ctx()), WRX57_OK);
            at += n;
        }
        EXPECT_EQ(wrx57_AESEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(c, nullptr);
        return out;
    }
};

struct ModeVector {
    const char* source;
    uint32_t mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

void PrintTo(const ModeVector& v, std::ostream* os)
{
    *os << v.source;
}

const char kSpPlain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kSpKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kSpKey192[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kSpKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kSpIv[] = "000102030405060708090a0b0c0d0e0f";
const char kSpCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";

const ModeVector kVectors[] = {
    // FIPS 197 appendix C.1 to C.3.
    {"FIPS197 C.1", kEcb, "000102030405060708090a0b0c0d0e0f", "", kFipsPlain, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS197 C.2", kEcb, "000102030405060708090a0b0c0d0e0f1011121314151617", "", kFipsPlain,
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS197 C.3", kEcb, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", kFipsPlain,
     "8ea2b7ca516745bfeafc49904b496089"},
    // NIST SP 800-38A appendix F.1 to F.5 (CFB128; counter mode with a
    // 128-bit counter, which the examples never carry out of the last word).
    {"SP800-38A F.1.1 ECB-AES128", kEcb, kSpKey128, "", kSpPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"SP800-38A F.1.3 ECB-AES192", kEcb, kSpKey192, "", kSpPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"SP800-38A F.1.5 ECB-AES256", kEcb, kSpKey256, "", kSpPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"SP800-38A F.2.1 CBC-AES128", kCbc, kSpKey128, kSpIv, kSpPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"SP800-38A F.2.3 CBC-AES192", kCbc, kSpKey192, kSpIv, kSpPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"SP800-38A F.2.5 CBC-AES256", kCbc, kSpKey256, kSpIv, kSpPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"SP800-38A F.3.13 CFB128-AES128", kCfb, kSpKey128, kSpIv, kSpPlain,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"SP800-38A F.3.15 CFB128-AES192", kCfb, kSpKey192, kSpIv, kSpPlain,
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {"SP800-38A F.3.17 CFB128-AES256", kCfb, kSpKey256, kSpIv, kSpPlain,
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {"SP800-38A F.4.1 OFB-AES128", kOfb, kSpKey128, kSpIv, kSpPlain,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {"SP800-38A F.4.3 OFB-AES192", kOfb, kSpKey192, kSpIv, kSpPlain,
     "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
    {"SP800-38A F.4.5 OFB-AES256", kOfb, kSpKey256, kSpIv, kSpPlain,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    {"SP800-38A F.5.1 CTR-AES128", kCtr | (128 << 8), kSpKey128, kSpCounter, kSpPlain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"SP800-38A F.5.3 CTR-AES192", kCtr | (128 << 8), kSpKey192, kSpCounter, kSpPlain,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"SP800-38A F.5.5 CTR-AES256", kCtr | (128 << 8), kSpKey256, kSpCounter, kSpPlain,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

class AesVectorTest : public AesTest, public ::testing::WithParamInterface<ModeVector> {};

TEST_P(AesVectorTest, EncryptsAndDecryptsInEveryFormAndWithEveryKeyKind)
{
    const ModeVector& v = GetParam();
    const Bytes key = FromHex(v.key), iv = FromHex(v.iv), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
    const bool stream = (v.mode & 0xFF) == kOfb || (v.mode & 0xFF) == kCtr;
    // Whole blocks for the block modes, odd pieces where the mode allows.
    const std::vector<size_t> pieces = stream ? std::vector<size_t>{1, 15, 17, 31} : std::vector<size_t>{16, 32};
    {
        AesObjects both(ctx(), v.mode, key);
        EXPECT_EQ(Hex(Run(both, true, 0, iv, plain)), Hex(cipher));
        EXPECT_EQ(Hex(Run(both, true, 0, iv, plain, pieces)), Hex(cipher));
        EXPECT_EQ(Hex(Run(both, false, 0, iv, cipher)), Hex(plain));
        EXPECT_EQ(Hex(Run(both, false, 0, iv, cipher, pieces)), Hex(plain));

        // One-shot messages, and in place.
        Bytes buf = plain;
        EXPECT_EQ(wrx57_AESEncryptMsg(both.params(), both.key(), (uint32_t)iv.size(), iv.data(),
                                      (uint32_t)buf.size(), buf.data(), buf.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(Hex(buf), Hex(cipher));
        EXPECT_EQ(wrx57_AESDecryptMsg(both.params(), both.key(), (uint32_t)iv.size(), iv.data(),
                                      (uint32_t)buf.size(), buf.data(), buf.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(Hex(buf), Hex(plain));
    }
    {
        AesObjects enc(ctx(), v.mode, key, AesObjects::kEncryptOnly);
        EXPECT_EQ(Hex(Run(enc, true, 0, iv, plain)), Hex(cipher));
        AesObjects dec(ctx(), v.mode, key, AesObjects::kDecryptOnly);
        EXPECT_EQ(Hex(Run(dec, false, 0, iv, cipher)), Hex(plain));
    }
}

INSTANTIATE_TEST_SUITE_P(Published, AesVectorTest, ::testing::ValuesIn(kVectors));

// A key serves any number of streams in any order of modes: the schedules are
// made with the key, never rewritten by a Begin.
TEST_F(AesTest, OneKeyServesStreamsOfEveryModeInAnyOrder)
{
    const Bytes key = FromHex(kSpKey128), iv = FromHex(kSpIv), plain = FromHex(kSpPlain);
    for (AesObjects::KeyKind kind : {AesObjects::kBoth, AesObjects::kDecryptOnly}) {
        AesObjects o(ctx(), 0, key, kind);
        AesObjects both(ctx(), 0, key);
        for (int round = 0; round < 2; round++) {
            for (uint32_t mode : {kCbc, kCfb, kEcb, kOfb, CounterMode(32), kCbc}) {
                const Bytes cipher = Run(both, true, mode, iv, plain);
                EXPECT_EQ(Hex(Run(o, false, mode, iv, cipher)), Hex(plain)) << "mode " << mode;
            }
        }
    }
}

// Counter widths: the low w bits count modulo 2^w, the bits above stay. Each
// keystream block must be the block function of the counter block the width
// predicts.
TEST_F(AesTest, CounterWidthsWrapWithinTheirBits)
{
    struct Case {
        uint32_t width;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {8, "000102030405060708090a0b0c0d0eff", "000102030405060708090a0b0c0d0e00"},
        {12, "000102030405060708090a0b0c0d0fff", "000102030405060708090a0b0c0d0000"},
        {12, "00010203040506070809ffffffff1fff", "00010203040506070809ffffffff1000"},
        {16, "0001020304050607ffffffffffffffff", "0001020304050607ffffffffffff0000"},
        {32, "000102030405060708090a0bffffffff", "000102030405060708090a0b00000000"},
        {33, "000102030405060708090a0effffffff", "000102030405060708090a0f00000000"},
        {33, "000102030405060708090a0fffffffff", "000102030405060708090a0e00000000"},
        {128, "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {64, "0102030405060708090a0b0c0d0e0f10", "0102030405060708090a0b0c0d0e0f11"},
    };
    const Bytes key = FromHex(kSpKey256);
    AesObjects o(ctx(), 0, key);
    for (const Case& c : cases) {
        const Bytes first = FromHex(c.first), second = FromHex(c.second);
        const Bytes zeros(32, 0);
        const Bytes stream = Run(o, true, CounterMode(c.width), first, zeros);
        Bytes blocks = first;
        blocks.insert(blocks.end(), second.begin(), second.end());
        EXPECT_EQ(Hex(stream), Hex(Run(o, true, kEcb, {}, blocks))) << "width " << c.width << " from " << c.first;
    }
}

}  // namespace
