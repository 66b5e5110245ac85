// RSA with PKCS #1 v1.5 padding against the gateway simulator, with a 512-bit
// e = 3 key and the 2048-bit deployment key: key blobs, the size limit, both
// directions, the built-in key and generated keys.
#include <gtest/gtest.h>

#include <memory>

#include <wrx57/wrx57_status.h>

#include "GatewayPeer.h"
#include "HalvernFactory.h"
#include "LogCapture.h"

namespace {

// Key material travels as blobs that the peer builds from PEM files: the tests load them into a
// CHalvernRSA object, encrypt on one side and decrypt on the other. A new object from CreateRSA
// already holds a public key, while the private half is empty until a blob or a generated pair
// supplies it. Output buffers come back through a raw pointer and a length, which Adopt turns into
// Bytes, and a refused call has to leave that pointer null.
std::string KeyFile(const char* name)
{
    return std::string(CORVANE_KEY_FIXTURES) + "/" + name;
}

// Counts down from 255, so a lost, repeated or shifted byte shows up in the comparison. Index 0
// gives 255, index 244 gives 11, and index 256 would start again at 255.
Bytes Message(size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(255 - i % 256);
    return b;
}

struct KeyCase {
    const char* file;
    // For example 0001 03 0040 reads as a one-byte e of 3 and a modulus of 0x40 = 64 bytes; the
    // modulus itself follows.
    const char* publicBlobStart;  // hexadecimal: the length of e, e, the length of n
    size_t modulusLength;
    // PKCS #1 v1.5 encryption padding takes at least 11 bytes: 64 - 11 = 53 and 256 - 11 = 245.
    size_t maxMessage;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.file; }

class HalvernRSATest : public testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override
    {
        GatewayPeer peer("rsa-blobs", "{\"key_file\": \"" + KeyFile(GetParam().file) + "\"}");
        ASSERT_TRUE(peer.Ok()) << peer.Reply();
        publicBlob_ = peer.Field("public_blob");
        privateBlob_ = peer.Field("private_blob");
        // Made anew for each test, so a key loaded by one test is not seen by the next.
        rsa_.reset(CreateRSA());
        ASSERT_NE(rsa_, nullptr);
    }

    Bytes PeerDecrypt(const Bytes& cipher)
    {
        GatewayPeer peer("rsa-decrypt", "{\"key_file\": \"" + KeyFile(GetParam().file) + "\", " +
                                            HexField("data", cipher) + "}");
        EXPECT_TRUE(peer.Ok()) << peer.Reply();
        return peer.Field("data");
    }

    Bytes publicBlob_, privateBlob_;
    std::unique_ptr<CHalvernRSA> rsa_;
};

TEST_P(HalvernRSATest, BlobsParseAndShortOnesLeaveTheKey)
{
    const KeyCase& c = GetParam();
    const Bytes start = FromHex(c.publicBlobStart);
    ASSERT_EQ(Bytes(publicBlob_.begin(), publicBlob_.begin() + start.size()), start);
    ASSERT_EQ(publicBlob_.size(), start.size() + c.modulusLength);

    // The key the factory put in, kept as the reference for the refused blobs below.
    const Bytes builtInE = ToBytes(rsa_->GetE()), builtInN = ToBytes(rsa_->GetN());
    // Cuts 1 to 8 bytes off the end. At 8 the step becomes the whole blob size, which ends the
    // loop, so the larger key does not cost hundreds of rounds.
    for (size_t cut = 1; cut <= publicBlob_.size(); cut += cut < 8 ? 1 : publicBlob_.size()) {
        EXPECT_FALSE(rsa_->SetPublicKeyBlob(publicBlob_.data(), publicBlob_.size() - cut)) << cut;
        EXPECT_EQ(ToBytes(rsa_->GetE()), builtInE);
        EXPECT_EQ(ToBytes(rsa_->GetN()), builtInN);
    }
    ASSERT_TRUE(rsa_->SetPublicKeyBlob(publicBlob_.data(), publicBlob_.size()));
    EXPECT_EQ(rsa_->GetN().GetSize(), static_cast<long>(c.modulusLength));
    EXPECT_EQ(ToBytes(rsa_->GetPublicKeyBlob()), publicBlob_);

    EXPECT_EQ(rsa_->GetPrivateKeyBlob().GetSize(), 0) << "no private key yet";
    EXPECT_FALSE(rsa_->SetPrivateKeyBlob(privateBlob_.data(), privateBlob_.size() - 1));
    // Five bytes end inside the first part of the key, whereas the cut above loses only the last
    // byte of the final part. Neither may leave a partial key, which the empty P below confirms.
    EXPECT_FALSE(rsa_->SetPrivateKeyBlob(privateBlob_.data(), 5));
    EXPECT_EQ(rsa_->GetP().GetSize(), 0);
    ASSERT_TRUE(rsa_->SetPrivateKeyBlob(privateBlob_.data(), privateBlob_.size()));
    EXPECT_EQ(ToBytes(rsa_->GetPrivateKeyBlob()), privateBlob_);
}

TEST_P(HalvernRSATest, PeerDecryptsUpToTheLimit)
{
    const KeyCase& c = GetParam();
    ASSERT_TRUE(rsa_->SetPublicKeyBlob(publicBlob_.data(), publicBlob_.size()));
    const Bytes plain = Message(c.maxMessage);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(rsa_->Encrypt(plain.data(), plain.size(), out, outLen, false), 0);
    const Bytes cipher = Adopt(out, outLen);
    EXPECT_EQ(cipher.size(), c.modulusLength);
    // PKCS #1 v1.5 encryption pads with random bytes, so the ciphertext cannot be compared with a
    // fixed value; the peer's decryption is what proves it right.
    EXPECT_EQ(PeerDecrypt(cipher), plain);

    const Bytes tooLong = Message(c.maxMessage + 1);
    // One byte over the limit, 54 or 246. The test does not reset out after the successful call,
    // so the null below has to come from the refusal itself.
    EXPECT_EQ(rsa_->Encrypt(tooLong.data(), tooLong.size(), out, outLen, false), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_P(HalvernRSATest, WeDecryptWhatThePeerEncrypts)
{
    const KeyCase& c = GetParam();
    // The holder of the private half knows its public exponent too.
    ASSERT_TRUE(rsa_->SetPublicKeyBlob(publicBlob_.data(), publicBlob_.size()));
    ASSERT_TRUE(rsa_->SetPrivateKeyBlob(privateBlob_.data(), privateBlob_.size()));
    // The shortest message, one of ordinary key size and the longest that fits. The empty one must
    // succeed with no data, not be taken for a failure.
    for (size_t length : {size_t(0), size_t(16), c.maxMessage}) {
        const Bytes plain = Message(length);
        GatewayPeer peer("rsa-encrypt",
                         "{" + HexField("public_blob", publicBlob_) + ", " + HexField("data", plain) + "}");
        ASSERT_TRUE(peer.Ok()) << peer.Reply();
        const Bytes cipher = peer.Field("data");
        unsigned char* out = nullptr;
        uint32_t outLen = 0;
        ASSERT_EQ(rsa_->Decrypt(cipher.data(), cipher.size(), out, outLen, false), 0) << length;
        EXPECT_EQ(Adopt(out, outLen), plain);
    }
}

TEST_P(HalvernRSATest, MalformedCiphertextsAreRefused)
{
    const KeyCase& c = GetParam();
    ASSERT_TRUE(rsa_->SetPublicKeyBlob(publicBlob_.data(), publicBlob_.size()));
    ASSERT_TRUE(rsa_->SetPrivateKeyBlob(privateBlob_.data(), privateBlob_.size()));
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    // 2 decrypts to no PKCS #1 block.
    Bytes two(c.modulusLength, 0);
    // The block is big-endian, so setting the last byte makes the whole number 2, at the full
    // modulus length.
    two.back() = 2;
    EXPECT_EQ(rsa_->Decrypt(two.data(), two.size(), out, outLen, false),
              static_cast<int32_t>(WRX57_E_PKCS1_PADDING));
    EXPECT_EQ(out, nullptr);
    // A ciphertext one byte shorter than the modulus. Only failure is required here, not a
    // particular code.
    EXPECT_NE(rsa_->Decrypt(two.data(), two.size() - 1, out, outLen, false), 0);
    EXPECT_EQ(out, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, HalvernRSATest,
                         testing::Values(KeyCase{"rsa_512_e3.pem", "0001030040", 64, 53},
                                         KeyCase{"server_rsa_2048.pem", "00030100010100", 256, 245}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.modulusLength == 64 ? "Rsa512" : "Rsa2048");
                         });

// What a new object encrypts with its built-in key only the holder of the
// deployment key's private half reads.
TEST(HalvernRSABuiltInKeyTest, TheGatewayDecryptsWithTheDeploymentKey)
{
    std::unique_ptr<CHalvernRSA> rsa(CreateRSA());
    ASSERT_NE(rsa, nullptr);
    const std::string keyFile = KeyFile("server_rsa_2048.pem");
    GatewayPeer blobs("rsa-blobs", "{\"key_file\": \"" + keyFile + "\"}");
    ASSERT_TRUE(blobs.Ok());
    // Ties the built-in key to the key file: if the two differed, the peer could not read the
    // ciphertext made below.
    EXPECT_EQ(ToBytes(rsa->GetPublicKeyBlob()), blobs.Field("public_blob"));

    const Bytes plain = Message(245);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(rsa->Encrypt(plain.data(), plain.size(), out, outLen, false), 0);
    GatewayPeer peer("rsa-decrypt", "{\"key_file\": \"" + keyFile + "\", " +
                                        HexField("data", Adopt(out, outLen)) + "}");
    ASSERT_TRUE(peer.Ok()) << peer.Reply();
    EXPECT_EQ(peer.Field("data"), plain);
    const Bytes tooLong = Message(246);
    EXPECT_EQ(rsa->Encrypt(tooLong.data(), tooLong.size(), out, outLen, false), -1);
}

TEST(HalvernRSAKeyTest, MissingKeyPartsGiveMinusOne)
{
    // Constructed directly instead of through CreateRSA, so it has no built-in key and both
    // directions must report -1.
    CHalvernRSA rsa;
    const Bytes plain = Message(4);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    EXPECT_EQ(rsa.Encrypt(plain.data(), plain.size(), out, outLen, false), -1);
    EXPECT_EQ(rsa.Decrypt(plain.data(), plain.size(), out, outLen, false), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rsa.GetPublicKeyBlob().GetSize(), 0);
}

TEST(HalvernRSAKeyTest, GeneratedKeyPairWorksWithThePeer)
{
    std::unique_ptr<CHalvernRSA> rsa(CreateRSA());
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(rsa->GenerateKeyPair(512), 0);
    // Generated pairs use e = 3, unlike the deployment key. 512 bits give a 64-byte modulus and a
    // 32-byte prime.
    EXPECT_EQ(ToBytes(rsa->GetE()), Bytes{3});
    EXPECT_EQ(rsa->GetN().GetSize(), 64);
    EXPECT_EQ(rsa->GetP().GetSize(), 32);

    const Bytes plain = Message(53);
    // Only the public blob goes to the peer; the private half stays in the object, so the
    // decryption below proves that the two halves belong together.
    GatewayPeer peer("rsa-encrypt", "{" + HexField("public_blob", ToBytes(rsa->GetPublicKeyBlob())) +
                                        ", " + HexField("data", plain) + "}");
    ASSERT_TRUE(peer.Ok()) << peer.Reply();
    const Bytes cipher = peer.Field("data");
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(rsa->Decrypt(cipher.data(), cipher.size(), out, outLen, false), 0);
    EXPECT_EQ(Adopt(out, outLen), plain);
}

using HalvernRSALogTest = LoggedTest;

TEST_F(HalvernRSALogTest, UnusablePrivateKeyIsLogged)
{
    std::unique_ptr<CHalvernRSA> rsa(CreateRSA());
    ASSERT_NE(rsa, nullptr);
    // Two equal factors are no key.
    Bytes blob = FromHex("0020");
    // The blob is length-prefixed parts: 0x0020 = 32 bytes, the same 32 bytes again, then 0x0040 =
    // 64 bytes.
    blob.insert(blob.end(), 32, 0xC3);
    blob.insert(blob.end(), {0x00, 0x20});
    blob.insert(blob.end(), 32, 0xC3);
    blob.insert(blob.end(), {0x00, 0x40});
    blob.insert(blob.end(), 64, 0x77);
    // Accepted because the lengths add up; the equal factors come to light only when the key is
    // used in Decrypt.
    ASSERT_TRUE(rsa->SetPrivateKeyBlob(blob.data(), blob.size()));
    const Bytes cipher(64, 1);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    // Capture has to start before Decrypt, so that the test sees whether the failure is printed to
    // standard output as well as logged.
    testing::internal::CaptureStdout();
    EXPECT_NE(rsa->Decrypt(cipher.data(), cipher.size(), out, outLen, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_Log->Contains("KeyGen failed"));
}

}  // namespace
