// Triple DES for notifications against the gateway simulator: keys drawn
// from session keys of several lengths, both ways, and the pad table.
#include <gtest/gtest.h>

#include <memory>

#include <wrx57/wrx57_status.h>

#include "GatewayPeer.h"
#include "HalvernFactory.h"
#include "PadTable.h"

namespace {

Bytes Message(size_t length)
{
    // The values run from 0x30 to 0x61 and start over after 50 bytes.
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(0x30 + i % 50);
    return b;
}

// A decryptor whose session key is set directly.
std::unique_ptr<CHalvernDES> WithKey(const Bytes& key)
{
    // Without a key source the object starts with an empty session key, which is then set as
    // given, with no digest taken. A null result is passed on for the caller to assert.
    std::unique_ptr<CHalvernDES> des(CreateNFYDecryptor(nullptr, 0));
    if (des)
        des->SetSessionKey(key.data(), key.size());
    return des;
}

struct DesCase {
    // The session key from which the cipher keys are drawn, not a finished triple DES key.
    const char* key;  // hexadecimal
    size_t length;
};

void PrintTo(const DesCase& c, std::ostream* os)
{
    *os << c.key << ", " << c.length << " bytes";
}

class HalvernDESTest : public testing::TestWithParam<DesCase> {};

TEST_P(HalvernDESTest, BothWaysWithThePeer)
{
    const Bytes key = FromHex(GetParam().key);
    const Bytes plain = Message(GetParam().length);
    std::unique_ptr<CHalvernDES> des = WithKey(key);
    ASSERT_NE(des, nullptr);

    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(des->Encrypt(plain.data(), plain.size(), out, outLen, false), 0);
    const Bytes ours = Adopt(out, outLen);
    // As padding is added in every case, the output is the whole 8-byte blocks plus one: 0 and 7
    // bytes give 8, 8 give 16, 61 give 64.
    EXPECT_EQ(ours.size(), plain.size() / 8 * 8 + 8);
    GatewayPeer decrypted("des-decrypt",
                          "{" + HexField("key", key) + ", " + HexField("data", ours) + "}");
    ASSERT_TRUE(decrypted.Ok()) << decrypted.Reply();
    EXPECT_EQ(decrypted.Field("data"), plain);

    GatewayPeer encrypted("des-encrypt",
                          "{" + HexField("key", key) + ", " + HexField("data", plain) + "}");
    ASSERT_TRUE(encrypted.Ok()) << encrypted.Reply();
    const Bytes theirs = encrypted.Field("data");
    // Nothing random enters the encryption, so equal output shows that both sides draw the same
    // keys and IV from the session key.
    EXPECT_EQ(theirs, ours);
    // `out` can be used again because Adopt has already freed the buffer it held.
    ASSERT_EQ(des->Decrypt(theirs.data(), theirs.size(), out, outLen, false), 0);
    EXPECT_EQ(Adopt(out, outLen), plain);
}

// The session keys have 20, 8 and 12 bytes. Two 8-byte keys taken from 12 bytes have to share at
// least 4 of them.
INSTANTIATE_TEST_SUITE_P(
    Keys, HalvernDESTest,
    testing::Values(DesCase{"a9993e364706816aba3e25717850c26c9cd0d89d", 0},
                    DesCase{"a9993e364706816aba3e25717850c26c9cd0d89d", 7},
                    DesCase{"a9993e364706816aba3e25717850c26c9cd0d89d", 8},
                    DesCase{"a9993e364706816aba3e25717850c26c9cd0d89d", 61},
                    DesCase{"1f2e3d4c5b6a7988", 9},            // one 8-byte key twice
                    DesCase{"1f2e3d4c5b6a79880f1e2d3c", 16}));  // overlapping halves

TEST(HalvernDESKeyTest, KeySourceDigestBecomesTheSessionKey)
{
    // The length 3 leaves out the string's terminating zero. The 20-byte digest is the key that
    // most cases of the suite above use.
    std::unique_ptr<CHalvernDES> des(
        CreateNFYDecryptor(reinterpret_cast<const unsigned char*>("abc"), 3));
    ASSERT_NE(des, nullptr);
    // FIPS 180-2, appendix A.1: SHA-1("abc").
    EXPECT_EQ(ToBytes(des->GetSessionKey()), FromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));

    std::unique_ptr<CHalvernDES> empty(CreateNFYDecryptor(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    // No key source means no key at all, not the digest of an empty input.
    EXPECT_EQ(empty->GetSessionKey().GetSize(), 0);
}

TEST(HalvernDESKeyTest, ShortOrWeakKeysAreRefused)
{
    const Bytes plain = Message(8);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    // Seven bytes, one short of a single DES key. It is refused for its length, with the same code
    // as having no key.
    std::unique_ptr<CHalvernDES> des = WithKey(FromHex("01020304050607"));
    ASSERT_NE(des, nullptr);
    EXPECT_EQ(des->Encrypt(plain.data(), plain.size(), out, outLen, false), WRX57_E_NULL_KEY);
    EXPECT_EQ(des->Decrypt(plain.data(), plain.size(), out, outLen, false), WRX57_E_NULL_KEY);
    // Setting a null key drops the earlier one, and the cipher behaves as if none had been set.
    des->SetSessionKey(nullptr, 0);
    EXPECT_EQ(des->Decrypt(plain.data(), plain.size(), out, outLen, false), WRX57_E_NULL_KEY);
    EXPECT_EQ(out, nullptr);
    // A weak first key, refused by the library's weak-key check.
    des = WithKey(FromHex("0101010101010101"));
    // Eight bytes pass the length check, so the refusal comes from the key's value and has its own
    // code.
    EXPECT_EQ(des->Encrypt(plain.data(), plain.size(), out, outLen, false), WRX57_E_DES_WEAK_KEY);
    EXPECT_EQ(out, nullptr);
}

class DesPadTest : public testing::TestWithParam<PadCase> {};

TEST_P(DesPadTest, OnlyWellFormedPadsAreTaken)
{
    const PadCase& c = GetParam();
    const Bytes key = FromHex("a9993e364706816aba3e25717850c26c9cd0d89d");
    // Filler used directly as ciphertext when the case has no plaintext builder.
    Bytes cipher(c.rawLength, 0x5A), plain;
    if (c.plain != nullptr) {
        // The same pad table as for AES, built here for 8-byte blocks. The peer adds no padding,
        // so the pad under test stays the last thing in the plaintext.
        plain = c.plain(8);
        GatewayPeer peer("des-encrypt", "{\"pad\": false, " + HexField("key", key) + ", " +
                                            HexField("data", plain) + "}");
        ASSERT_TRUE(peer.Ok()) << peer.Reply();
        cipher = peer.Field("data");
    }
    std::unique_ptr<CHalvernDES> des = WithKey(key);
    ASSERT_NE(des, nullptr);
    // A heap copy of the exact size lets a memory checker notice a read past the ciphertext.
    std::unique_ptr<unsigned char[]> input(new unsigned char[cipher.size()]);
    std::copy(cipher.begin(), cipher.end(), input.get());
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    // The case of no ciphertext is passed as a null pointer with length 0.
    const int32_t status = des->Decrypt(cipher.empty() ? nullptr : input.get(), cipher.size(),
                                        out, outLen, false);
    if (!c.accepted) {
        // The code is the one the AES test expects, so callers can treat a bad pad alike for both
        // ciphers.
        EXPECT_EQ(status, static_cast<int32_t>(WRX57_E_PKCS1_PADDING));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLen, 0u);
        return;
    }
    ASSERT_EQ(status, 0);
    // The last byte counts the pad: 8 bytes ending in 2 leave 6, and a full block of pad leaves
    // nothing of that block.
    EXPECT_EQ(Adopt(out, outLen), Bytes(plain.begin(), plain.end() - plain.back()));
}

INSTANTIATE_TEST_SUITE_P(Pads, DesPadTest, testing::ValuesIn(pad_table),
                         [](const testing::TestParamInfo<PadCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
