#include "SettingsCipher.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace {

using Text = std::unique_ptr<char[]>;

uint32_t Word(const char* hex)
{
    return static_cast<uint32_t>(std::stoul(std::string(hex, 8), nullptr, 16));
}

// XTEA from Needham and Wheeler's description, written independently of the
// product: the 64 round keys are laid out first, then the Feistel rounds run
// over them.
void ReferenceEncrypt(const uint32_t in[2], uint32_t out[2], const uint32_t key[4])
{
    uint32_t roundKeys[64];
    uint32_t sum = 0;
    for (int cycle = 0; cycle < 32; ++cycle) {
        roundKeys[2 * cycle] = sum + key[sum & 3];
        sum += 0x9E3779B9u;
        roundKeys[2 * cycle + 1] = sum + key[(sum >> 11) & 3];
    }
    uint32_t half[2] = {in[0], in[1]};
    for (int round = 0; round < 64; ++round) {
        uint32_t& target = half[round % 2];
        uint32_t other = half[1 - round % 2];
        target += (((other << 4) ^ (other >> 5)) + other) ^ roundKeys[round];
    }
    out[0] = half[0];
    out[1] = half[1];
}

TEST(SettingsCipherTest, BlockPrimitiveMatchesPublishedVectors)
{
    // Widely published XTEA test vectors (key, plain text, cipher text; big-endian words).
    struct { const char* key; const char* plain; const char* cipher; } vectors[] = {
        {"000102030405060708090A0B0C0D0E0F", "4142434445464748", "497DF3D072612CB5"},
        {"000102030405060708090A0B0C0D0E0F", "4141414141414141", "E78F2D13744341D8"},
        {"000102030405060708090A0B0C0D0E0F", "5A5B6E278948D77F", "4141414141414141"},
        {"00000000000000000000000000000000", "4142434445464748", "A0390589F8B8EFA5"},
        {"00000000000000000000000000000000", "4141414141414141", "ED23375A821A8C2D"},
        {"00000000000000000000000000000000", "70E1225D6E4E7655", "4141414141414141"},
    };
    for (const auto& v : vectors) {
        uint32_t key[4] = {Word(v.key), Word(v.key + 8), Word(v.key + 16), Word(v.key + 24)};
        uint32_t plain[2] = {Word(v.plain), Word(v.plain + 8)};
        uint32_t cipher[2] = {Word(v.cipher), Word(v.cipher + 8)};
        uint32_t out[2];
        CSettingsCipher::XteaEncryptBlock(plain, out, key);
        EXPECT_EQ(out[0], cipher[0]) << v.plain;
        EXPECT_EQ(out[1], cipher[1]) << v.plain;
        CSettingsCipher::XteaDecryptBlock(cipher, out, key);
        EXPECT_EQ(out[0], plain[0]) << v.cipher;
        EXPECT_EQ(out[1], plain[1]) << v.cipher;
    }
}

uint32_t Next(std::mt19937& random)
{
    return static_cast<uint32_t>(random());
}

TEST(SettingsCipherTest, BlockPrimitiveMatchesReferenceOnRandomBlocks)
{
    std::mt19937 random(20240611);
    for (int i = 0; i < 2000; ++i) {
        uint32_t key[4] = {Next(random), Next(random), Next(random), Next(random)};
        uint32_t plain[2] = {Next(random), Next(random)};
        uint32_t expected[2], cipher[2], back[2];
        ReferenceEncrypt(plain, expected, key);
        CSettingsCipher::XteaEncryptBlock(plain, cipher, key);
        ASSERT_EQ(cipher[0], expected[0]);
        ASSERT_EQ(cipher[1], expected[1]);
        CSettingsCipher::XteaDecryptBlock(cipher, back, key);
        ASSERT_EQ(back[0], plain[0]);
        ASSERT_EQ(back[1], plain[1]);
    }
}

// Stored settings depend on the fixed key: these texts were computed once,
// outside the product, and must never change.
TEST(SettingsCipherTest, StoredTextsStayReadable)
{
    struct { const char* plain; const char* stored; } texts[] = {
        {"", "F0E409EF7CD5EC3C"},
        {"abc", "9A94F9372CAEBD48"},
        {"secret password", "004955580C20019A009B0BD2AC2CC7C0F0E409EF7CD5EC3C"},
    };
    CSettingsCipher cipher;
    for (const auto& t : texts) {
        Text stored(cipher.Encrypt(t.plain));
        EXPECT_STREQ(stored.get(), t.stored);
        Text plain(cipher.Decrypt(t.stored));
        EXPECT_STREQ(plain.get(), t.plain);
    }
}

TEST(SettingsCipherTest, PadsToWholeBlocksInUpperCaseDigits)
{
    struct { int length; size_t digits; } sizes[] = {
        {0, 16}, {3, 16}, {4, 32}, {11, 32}, {12, 48}, {19, 48}, {20, 64}, {27, 64}, {28, 80},
    };
    CSettingsCipher cipher;
    std::mt19937 random(7);
    for (const auto& s : sizes) {
        std::string data(s.length, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        Text text(cipher.Encrypt(data.data(), s.length));
        ASSERT_EQ(strlen(text.get()), s.digits) << s.length;
        EXPECT_EQ(strspn(text.get(), "0123456789ABCDEF"), s.digits) << text.get();

        int length = -1;
        Text plain(cipher.Decrypt(text.get(), &length));
        ASSERT_EQ(length, static_cast<int>(s.digits / 2));
        EXPECT_EQ(memcmp(plain.get(), data.data(), s.length), 0);
        for (int i = s.length; i <= length; ++i)
            EXPECT_EQ(plain[i], '\0') << "byte " << i << " of " << s.length;
    }
}

TEST(SettingsCipherTest, ReadsBackAsTextFollowedByZeros)
{
    CSettingsCipher cipher;
    Text text(cipher.Encrypt("abc", 3));
    int length = -1;
    Text plain(cipher.Decrypt(text.get(), static_cast<int>(strlen(text.get())), &length));
    EXPECT_EQ(length, 8);
    EXPECT_EQ(std::string(plain.get(), 9), std::string("abc\0\0\0\0\0\0", 9));

    std::string lower = text.get();
    for (char& c : lower)
        c = static_cast<char>(tolower(c));
    Text fromLower(cipher.Decrypt(lower.c_str(), &length));
    EXPECT_EQ(memcmp(fromLower.get(), plain.get(), 9), 0);
}

TEST(SettingsCipherTest, BadTextGivesNullAndLeavesTheLength)
{
    CSettingsCipher cipher;
    const char* bad[] = {nullptr, "", "A", "ABC", "F0E409EF7CD5EC3"};
    for (const char* text : bad) {
        int length = 1234;
        EXPECT_EQ(cipher.Decrypt(text, &length), nullptr) << (text ? text : "null");
        EXPECT_EQ(length, 1234);
    }
    int length = 1234;
    EXPECT_EQ(cipher.Decrypt("ABCD", -2, &length), nullptr);
    EXPECT_EQ(length, 1234);
}

// The text buffers below hold exactly the digits, with no terminating zero,
// so that any read past them is caught.
std::vector<char> Digits(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

TEST(SettingsCipherTest, DeciphersWholeBlocksOnlyAndReadsNothingBeyond)
{
    CSettingsCipher cipher;
    // 8 whole bytes of "abc" and a 4-byte tail: the tail comes back as decoded.
    std::vector<char> text = Digits("9A94F9372CAEBD48" "41424344");
    int length = -1;
    Text plain(cipher.Decrypt(text.data(), static_cast<int>(text.size()), &length));
    ASSERT_EQ(length, 12);
    EXPECT_EQ(std::string(plain.get(), 13), std::string("abc\0\0\0\0\0ABCD\0", 13));

    // Fewer bytes than a block: decoded, not deciphered.
    for (const char* shortText : {"41", "414243", "41424344454647"}) {
        std::vector<char> digits = Digits(shortText);
        Text bytes(cipher.Decrypt(digits.data(), static_cast<int>(digits.size()), &length));
        EXPECT_EQ(length, static_cast<int>(digits.size() / 2));
        EXPECT_EQ(std::string(bytes.get()), std::string("ABCDEFG", length));
    }
}

TEST(SettingsCipherTest, NonHexDigitsReadAsZero)
{
    CSettingsCipher cipher;
    int length = 0;
    Text junk(cipher.Decrypt("G0z0 0-0\xFF" "0000000", &length));
    Text zeros(cipher.Decrypt("0000000000000000"));
    ASSERT_EQ(length, 8);
    EXPECT_EQ(memcmp(junk.get(), zeros.get(), 8), 0);
}

TEST(SettingsCipherTest, HexHelpers)
{
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        int expected = 0;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        EXPECT_EQ(CSettingsCipher::HexDigitValue(ch), expected) << c;
    }
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(CSettingsCipher::HexDigit(v), "0123456789ABCDEF"[v]);

    const unsigned char bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
    Text hex(CSettingsCipher::BytesToHex(bytes, 4));
    EXPECT_STREQ(hex.get(), "009FA0FF");
    std::vector<char> digits = Digits("009fA0Ff");
    std::unique_ptr<unsigned char[]> decoded(CSettingsCipher::HexToBytes(digits.data(), 8));
    EXPECT_EQ(memcmp(decoded.get(), bytes, 4), 0);

    EXPECT_EQ(CSettingsCipher::HexToBytes(nullptr, 4), nullptr);
    EXPECT_EQ(CSettingsCipher::HexToBytes("0", 1), nullptr);
    EXPECT_EQ(CSettingsCipher::HexToBytes("000", 3), nullptr);
    EXPECT_EQ(CSettingsCipher::BytesToHex(nullptr, 2), nullptr);
    EXPECT_EQ(CSettingsCipher::BytesToHex(bytes, -1), nullptr);
    CSettingsCipher cipher;
    EXPECT_EQ(cipher.Encrypt(nullptr, 3), nullptr);
    EXPECT_EQ(cipher.Encrypt("abc", -1), nullptr);
}

}  // namespace
