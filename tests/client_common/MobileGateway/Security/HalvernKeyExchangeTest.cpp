// Elliptic-curve key agreement with the gateway simulator: key pairs the peer
// takes, one shared secret on both sides, the secret transformation, and
// peer keys that must be refused without touching the session key.
#include <gtest/gtest.h>

#include <memory>

#include "GatewayPeer.h"
#include "HalvernFactory.h"

namespace {

// The parameterised tests start with an exchange object that already holds its own key pair, feed
// it public keys made by GatewayPeer and check what derivation leaves in the session key. That
// session key is the state the steps share: DeriveSharedSecret sets it, TransformSecret replaces
// it in place, and a refused peer key has to leave it alone. Both curves run through the same test
// bodies, with CurveCase supplying the lengths that differ.
struct CurveCase {
    bool strong;
    // In bytes. An uncompressed point is one format byte and two coordinates: 1 + 2 * 21 = 43 for
    // the 163-bit field and 1 + 2 * 32 = 65 for the 256-bit one. The raw secret is as long as one
    // coordinate.
    uint32_t publicLength, secretLength, transformedLength;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << (c.strong ? "secp256r1" : "sect163k1"); }

// Gives a bare JSON member without braces, so that callers can join further fields to it before
// closing the object.
std::string Strong(bool strong)
{
    return std::string("\"strong\": ") + (strong ? "true" : "false");
}

class KeyExchangeTest : public testing::TestWithParam<CurveCase> {
protected:
    void SetUp() override
    {
        exchange_.reset(CreateKeyExchange());
        // A fatal failure in SetUp keeps the test body from running, so the tests use exchange_
        // without checking it again.
        ASSERT_NE(exchange_, nullptr);
        ASSERT_EQ(exchange_->GenerateKeyPair(GetParam().strong), 0);
    }

    // A key pair of the peer: (private, public).
    std::pair<Bytes, Bytes> PeerKeyPair()
    {
        GatewayPeer peer("ecdh-keypair", "{" + Strong(GetParam().strong) + "}");
        // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(peer.Ok()) << peer.Reply();
        return {peer.Field("private"), peer.Field("public")};
    }

    std::unique_ptr<CHalvernAES> exchange_;
};

TEST_P(KeyExchangeTest, BothSidesDeriveOneSecret)
{
    const CurveCase& c = GetParam();
    const Bytes own = ToBytes(exchange_->GetPublicKey());
    ASSERT_EQ(own.size(), c.publicLength);
    EXPECT_EQ(own[0], 0x04) << "uncompressed point";

    const auto peerKeys = PeerKeyPair();
    exchange_->SetPeerPublicKey(peerKeys.second.data(), peerKeys.second.size());
    ASSERT_EQ(exchange_->DeriveSharedSecret(c.strong), 0);
    const Bytes secret = ToBytes(exchange_->GetSessionKey());
    EXPECT_EQ(secret.size(), c.secretLength);

    GatewayPeer peer("ecdh-derive", "{" + Strong(c.strong) + ", " +
                                        HexField("private", peerKeys.first) + ", " +
                                        HexField("peer", own) + "}");
    ASSERT_TRUE(peer.Ok()) << peer.Reply();
    EXPECT_EQ(peer.Field("secret"), secret);
}

TEST_P(KeyExchangeTest, TransformedSecretMatchesThePeer)
{
    const CurveCase& c = GetParam();
    const auto peerKeys = PeerKeyPair();
    exchange_->SetPeerPublicKey(peerKeys.second.data(), peerKeys.second.size());
    ASSERT_EQ(exchange_->DeriveSharedSecret(c.strong), 0);
    // Copied before the next step, because TransformSecret overwrites the session key and the peer
    // needs the untransformed secret as its input.
    const Bytes secret = ToBytes(exchange_->GetSessionKey());

    // Of these 14 bytes the one at index 11 is zero, so a transformation that stopped at a
    // terminator instead of using the length would disagree with the peer.
    const Bytes passPhrase = FromHex("70617373207068726173650001ff");
    ASSERT_EQ(exchange_->TransformSecret(passPhrase.data(), passPhrase.size(), c.strong), 0);
    const Bytes key = ToBytes(exchange_->GetSessionKey());
    EXPECT_EQ(key.size(), c.transformedLength);

    GatewayPeer peer("transform", "{" + Strong(c.strong) + ", " + HexField("secret", secret) +
                                      ", " + HexField("input", passPhrase) + "}");
    ASSERT_TRUE(peer.Ok()) << peer.Reply();
    EXPECT_EQ(peer.Field("key"), key);
}

// Ways a peer key can be wrong, made from a good one.
struct BadKey {
    const char* name;
    Bytes (*make)(const Bytes& good);
};

const BadKey kBadKeys[] = {
    {"OneByteShort", [](const Bytes& g) { return Bytes(g.begin(), g.end() - 1); }},
    {"OneByteLong", [](const Bytes& g) { Bytes b = g; b.push_back(0); return b; }},
    {"Compressed",
     [](const Bytes& g) {
         // Keeps the format byte and the first coordinate: 33 bytes out of 65, or 22 out of 43.
         Bytes b(g.begin(), g.begin() + 1 + (g.size() - 1) / 2);
         b[0] = 0x02 | (g.back() & 1);
         return b;
     }},
    {"OffTheCurve", [](const Bytes& g) { Bytes b = g; b.back() ^= 0x01; return b; }},
    {"AtInfinity", [](const Bytes&) { return Bytes{0x00}; }},
    {"AllZeroPoint", [](const Bytes& g) { Bytes b(g.size(), 0); b[0] = 0x04; return b; }},
    {"Empty", [](const Bytes&) { return Bytes(); }},
};

TEST_P(KeyExchangeTest, BadPeerKeysLeaveTheSessionKey)
{
    const CurveCase& c = GetParam();
    const Bytes marker = FromHex("5e5510f1ce");
    const Bytes good = PeerKeyPair().second;
    for (const BadKey& bad : kBadKeys) {
        // Set again for each bad key, so one failure cannot hide behind the last. Five bytes is no
        // length a derived secret has here (21 or 32).
        exchange_->SetSessionKey(marker.data(), marker.size());
        const Bytes key = bad.make(good);
        exchange_->SetPeerPublicKey(key.data(), key.size());
        EXPECT_NE(exchange_->DeriveSharedSecret(c.strong), 0) << bad.name;
        EXPECT_EQ(ToBytes(exchange_->GetSessionKey()), marker) << bad.name;
    }
}

TEST_P(KeyExchangeTest, PeerKeyOfTheOtherCurveIsRefused)
{
    const CurveCase& c = GetParam();
    GatewayPeer peer("ecdh-keypair", "{" + Strong(!c.strong) + "}");
    ASSERT_TRUE(peer.Ok());
    const Bytes other = peer.Field("public");
    exchange_->SetPeerPublicKey(other.data(), other.size());
    EXPECT_NE(exchange_->DeriveSharedSecret(c.strong), 0);
    // Nothing was derived since SetUp, so an empty session key shows that the refused key stored
    // nothing.
    EXPECT_EQ(exchange_->GetSessionKey().GetSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Curves, KeyExchangeTest,
                         testing::Values(CurveCase{false, 43, 21, 20}, CurveCase{true, 65, 32, 32}),
                         [](const testing::TestParamInfo<CurveCase>& info) {
                             return std::string(info.param.strong ? "Strong" : "Standard");
                         });

TEST(KeyExchangeWithoutKeysTest, DerivationNeedsBothKeys)
{
    std::unique_ptr<CHalvernAES> exchange(CreateKeyExchange());
    ASSERT_NE(exchange, nullptr);
    // Neither key is there at first; after GenerateKeyPair only the peer's is missing, and that
    // alone must still stop the derivation.
    EXPECT_NE(exchange->DeriveSharedSecret(false), 0);
    ASSERT_EQ(exchange->GenerateKeyPair(false), 0);
    EXPECT_NE(exchange->DeriveSharedSecret(false), 0);
    EXPECT_EQ(exchange->GetSessionKey().GetSize(), 0);
}

}  // namespace
