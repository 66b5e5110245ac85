// AES-CBC under the session key against the gateway simulator: both ways in
// both strengths, the padding, and ciphertexts that must be refused.
#include <gtest/gtest.h>

#include <memory>

#include <wrx57/wrx57_status.h>

#include "GatewayPeer.h"
#include "HalvernFactory.h"
#include "PadTable.h"

namespace {

// A standard key is the 20-byte transformed secret; AES-128 uses its first 16.
const Bytes kStandardKey = FromHex("000102030405060708090a0b0c0d0e0f10111213");
// 32 bytes, exactly the length of an AES-256 key.
const Bytes kStrongKey =
    FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff");

std::string Strong(bool strong)
{
    // A JSON member without braces or comma; the callers put those round it.
    return std::string("\"strong\": ") + (strong ? "true" : "false");
}

Bytes Message(size_t length)
{
    // The steps of 7 give 1, 8, 15 and so on, and no value repeats within 256 bytes, so a swapped
    // or shifted block cannot pass unnoticed.
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

struct AesCase {
    bool strong;
    size_t length;
};

// GoogleTest uses this to describe the case in its output.
void PrintTo(const AesCase& c, std::ostream* os)
{
    *os << (c.strong ? "AES-256 " : "AES-128 ") << c.length << " bytes";
}

class HalvernAESTest : public testing::TestWithParam<AesCase> {
protected:
    void SetUp() override
    {
        // Every test gets a new object, so no cipher state passes from one case to the next.
        aes_.reset(CreateKeyExchange());
        ASSERT_NE(aes_, nullptr);
        const Bytes& key = GetParam().strong ? kStrongKey : kStandardKey;
        aes_->SetSessionKey(key.data(), key.size());
    }
    const Bytes& Key() const { return GetParam().strong ? kStrongKey : kStandardKey; }

    std::unique_ptr<CHalvernAES> aes_;
};

TEST_P(HalvernAESTest, PeerDecryptsWhatWeEncrypt)
{
    const Bytes plain = Message(GetParam().length);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(aes_->Encrypt(plain.data(), plain.size(), out, outLen, GetParam().strong), 0);
    const Bytes cipher = Adopt(out, outLen);
    // Padding is added in every case, a whole block of it when the length is a multiple of 16: 0
    // and 15 bytes give 16, 16 and 17 give 32, 33 give 48.
    EXPECT_EQ(cipher.size(), plain.size() / 16 * 16 + 16);

    // The peer receives all 20 bytes of the standard key and has to cut it to 16 by itself, so the
    // cut is compared as well.
    GatewayPeer peer("aes-decrypt", "{" + Strong(GetParam().strong) + ", " +
                                        HexField("key", Key()) + ", " +
                                        HexField("data", cipher) + "}");
    // Field returns empty bytes for a missing field, which would equal the plaintext of the
    // zero-length case. Only this check tells the two apart.
    ASSERT_TRUE(peer.Ok()) << peer.Reply();
    EXPECT_EQ(peer.Field("data"), plain);
}

TEST_P(HalvernAESTest, WeDecryptWhatThePeerEncrypts)
{
    const Bytes plain = Message(GetParam().length);
    GatewayPeer peer("aes-encrypt", "{" + Strong(GetParam().strong) + ", " +
                                        HexField("key", Key()) + ", " +
                                        HexField("data", plain) + "}");
    ASSERT_TRUE(peer.Ok()) << peer.Reply();
    const Bytes cipher = peer.Field("data");
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(aes_->Decrypt(cipher.data(), cipher.size(), out, outLen, GetParam().strong), 0);
    EXPECT_EQ(Adopt(out, outLen), plain);
}

// The lengths sit on both sides of the 16-byte block border, where the amount of padding jumps
// from 1 to 16.
INSTANTIATE_TEST_SUITE_P(Lengths, HalvernAESTest,
                         testing::Values(AesCase{false, 0}, AesCase{false, 15}, AesCase{false, 16},
                                         AesCase{false, 17}, AesCase{false, 100},
                                         AesCase{true, 1}, AesCase{true, 15}, AesCase{true, 16},
                                         AesCase{true, 33}));

// The IV comes from the key alone, so one key encrypts one message alike.
TEST(HalvernAESKeyTest, SameKeySameOutput)
{
    std::unique_ptr<CHalvernAES> aes(CreateKeyExchange());
    ASSERT_NE(aes, nullptr);
    aes->SetSessionKey(kStandardKey.data(), kStandardKey.size());
    const Bytes plain = Message(15);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(aes->Encrypt(plain.data(), plain.size(), out, outLen, false), 0);
    const Bytes first = Adopt(out, outLen);
    // The same object encrypts again, so the first call must not leave a chaining value behind
    // that changes the second.
    ASSERT_EQ(aes->Encrypt(plain.data(), plain.size(), out, outLen, false), 0);
    EXPECT_EQ(Adopt(out, outLen), first);
    EXPECT_EQ(first.size(), 16u);
}

TEST(HalvernAESKeyTest, SessionKeyShorterThanTheCipherKeyIsRefused)
{
    std::unique_ptr<CHalvernAES> aes(CreateKeyExchange());
    ASSERT_NE(aes, nullptr);
    const Bytes plain = Message(5);
    // Both outputs start with values no refusal would give, so the checks below show that Encrypt
    // itself resets them. The pointer is never read or freed.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    uint32_t outLen = 9;
    EXPECT_EQ(aes->Encrypt(plain.data(), plain.size(), out, outLen, false), WRX57_E_NULL_KEY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 0u);

    // One byte short of what AES-128 needs.
    aes->SetSessionKey(kStandardKey.data(), 15);
    EXPECT_EQ(aes->Encrypt(plain.data(), plain.size(), out, outLen, false), WRX57_E_NULL_KEY);
    EXPECT_EQ(aes->Decrypt(plain.data(), 16, out, outLen, false), WRX57_E_NULL_KEY);
    // 20 bytes serve AES-128 but not AES-256.
    aes->SetSessionKey(kStandardKey.data(), kStandardKey.size());
    EXPECT_EQ(aes->Encrypt(plain.data(), plain.size(), out, outLen, true), WRX57_E_NULL_KEY);
    EXPECT_EQ(out, nullptr);
}

class AesPadTest : public testing::TestWithParam<PadCase> {};

TEST_P(AesPadTest, OnlyWellFormedPadsAreTaken)
{
    const PadCase& c = GetParam();
    // A case without a plaintext builder feeds these filler bytes to Decrypt as they are, which
    // allows lengths that are not whole blocks. Otherwise the peer's ciphertext replaces them.
    Bytes cipher(c.rawLength, 0x5A), plain;
    if (c.plain != nullptr) {
        // The table serves both ciphers, so the builder is told the block size. The peer then
        // encrypts without padding of its own, which leaves the built pad, good or bad, at the
        // end.
        plain = c.plain(16);
        GatewayPeer peer("aes-encrypt", "{\"pad\": false, " + HexField("key", kStandardKey) +
                                            ", " + HexField("data", plain) + "}");
        ASSERT_TRUE(peer.Ok()) << peer.Reply();
        cipher = peer.Field("data");
    }
    std::unique_ptr<CHalvernAES> aes(CreateKeyExchange());
    ASSERT_NE(aes, nullptr);
    aes->SetSessionKey(kStandardKey.data(), kStandardKey.size());
    // An exact copy on the heap, so that any read past it is caught.
    std::unique_ptr<unsigned char[]> input(new unsigned char[cipher.size()]);
    std::copy(cipher.begin(), cipher.end(), input.get());
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    const int32_t status = aes->Decrypt(cipher.empty() ? nullptr : input.get(), cipher.size(),
                                        out, outLen, false);
    if (!c.accepted) {
        // Bad pads and unusable lengths end in the same code, with no output to free.
        EXPECT_EQ(status, static_cast<int32_t>(WRX57_E_PKCS1_PADDING));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLen, 0u);
        return;
    }
    ASSERT_EQ(status, 0);
    // The last byte is the number of pad bytes: 16 bytes ending in 3 leave 13. Accepted cases need
    // a builder, since back() requires a plaintext that is not empty.
    EXPECT_EQ(Adopt(out, outLen), Bytes(plain.begin(), plain.end() - plain.back()));
}

INSTANTIATE_TEST_SUITE_P(Pads, AesPadTest, testing::ValuesIn(pad_table),
                         [](const testing::TestParamInfo<PadCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only characters GoogleTest allows.
                             return std::string(info.param.name);
                         });

}  // namespace
