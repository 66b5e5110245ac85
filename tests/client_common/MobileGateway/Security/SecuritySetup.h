// A full connect of the message security against the gateway simulator,
// for the tests that need keys agreed with it.
#ifndef CORVANE_TESTS_MGSECURITY_SECURITYSETUP_H
#define CORVANE_TESTS_MGSECURITY_SECURITYSETUP_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "DeploymentValues.h"
#include "GatewayPeer.h"
#include "Security.h"

// These helpers turn byte vectors into the CByteArray arguments of CSecurity, build requests for
// the peer, and run a whole key set-up between the two. KeysReady first agrees the pipe key if
// asked, then the message-layer key, and last hands over the RSA blob and the nonces, which arrive
// encrypted and can be read only once SetServerKey has succeeded. GatewaySide keeps the peer's
// copies of both keys, so that a test can go on playing the gateway.
inline CByteArray Array(const Bytes& b)
{
    return CByteArray(const_cast<uint8_t*>(b.data()), static_cast<long>(b.size()), true);
}

// A null pointer and an array without data both become an empty vector, so tests can compare
// results without checking first.
inline Bytes Vec(const CByteArray* a)
{
    return a == nullptr || a->GetData() == nullptr ? Bytes()
                                                   : Bytes(a->GetData(), a->GetData() + a->GetLength());
}

inline Bytes Text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

inline std::string Strong(bool strong)
{
    return std::string("\"strong\": ") + (strong ? "true" : "false");
}

inline GatewayPeer Peer(const std::string& op, const std::string& fields)
{
    return GatewayPeer(op, "{" + fields + "}");
}

// The low half is all ones, so adding the first message number already carries into the upper
// half: 00000000ffffffff + 1 = 0000000100000000.
const Bytes kClientNonce = FromHex("00000000ffffffff");
const Bytes kServerNonce = FromHex("1122334455667788");

// What the gateway knows after the key set-up.
struct GatewaySide {
    bool strong = false;
    Bytes messageKey;
    Bytes pipeKey;
};

// The defaults give a complete set-up. The flags leave out the pipe or keep a nonce from being
// handed to the security object; the peer is sent both nonces regardless.
struct SetupOptions {
    bool pipe = true;
    bool clientNonce = true;
    bool serverNonce = true;
    Bytes clientNonceValue = kClientNonce;
    Bytes rsaBlob;
};

// A full connect against the simulator.
inline void KeysReady(CSecurity& security, uint32_t mode, GatewaySide& gateway,
                      const SetupOptions& options = SetupOptions())
{
    gateway.strong = mode == CSecurity::kModeStrong;
    security.SetMode(mode);
    ASSERT_EQ(security.InitKeys(), 0);
    EXPECT_EQ(security.GetMessageCounter(), 1);
    EXPECT_TRUE(security.NeedsFullKeyExchange());

    if (options.pipe) {
        CByteArray* own = nullptr;
        ASSERT_EQ(security.GetSessionPublicKey(own), 0);
        std::unique_ptr<CByteArray> ownHeld(own);
        GatewayPeer pipe =
            Peer("pipe-setup", Strong(gateway.strong) + ", " + HexField("peer", Vec(own)));
        ASSERT_TRUE(pipe.Ok()) << pipe.Reply();
        // Sending our own key is not enough: the pipe key counts as present only after
        // SetServerSessionKey.
        EXPECT_FALSE(security.HasServerSessionKey());
        const CByteArray spk = Array(pipe.Field("public"));
        ASSERT_EQ(security.SetServerSessionKey(&spk), 0);
        EXPECT_TRUE(security.HasServerSessionKey());
        gateway.pipeKey = pipe.Field("key");
    }

    CByteArray* own = nullptr;
    ASSERT_EQ(security.GetPublicKey(own), 0);
    std::unique_ptr<CByteArray> ownHeld(own);
    EXPECT_EQ(own->GetLength(), gateway.strong ? 65 : 43);
    GatewayPeer setup = Peer(
        "mg-setup", Strong(gateway.strong) + ", " + HexField("peer", Vec(own)) +
                        ", \"passphrase\": \"" + kMessageLayerPassPhrase + "\", " +
                        HexField("rsa_blob", options.rsaBlob) + ", " +
                        HexField("client_nonce", options.clientNonceValue) + ", " +
                        HexField("server_nonce", kServerNonce));
    ASSERT_TRUE(setup.Ok()) << setup.Reply();
    const CByteArray spk = Array(setup.Field("public"));
    ASSERT_EQ(security.SetServerKey(&spk), 0);
    // Already false before the nonces are set, so this state says nothing about whether they are
    // there.
    EXPECT_FALSE(security.NeedsFullKeyExchange());
    gateway.messageKey = setup.Field("key");

    // The values of the authentication answer, under the message-layer key.
    auto decipher = [&](const char* name) {
        // This form of DecryptMG checks no nonce, as there is none yet. The caller owns the array
        // returned.
        const CByteArray cipher = Array(setup.Field(name));
        CByteArray* plain = nullptr;
        EXPECT_EQ(security.DecryptMG(&cipher, plain), 0) << name;
        return plain;
    };
    if (!options.rsaBlob.empty()) {
        std::unique_ptr<CByteArray> blob(decipher("rsa"));
        EXPECT_EQ(Vec(blob.get()), options.rsaBlob);
        ASSERT_EQ(security.SetServerRSAKey(blob.get()), 0);
    }
    if (options.clientNonce) {
        CByteArray* nonce = decipher("cnce");
        EXPECT_EQ(Vec(nonce), options.clientNonceValue);
        ASSERT_EQ(security.SetClientNonce(nonce), 0);
        // SetClientNonce takes over the array and clears the caller's pointer, so nothing is
        // deleted here.
        EXPECT_EQ(nonce, nullptr);
    }
    if (options.serverNonce) {
        CByteArray* nonce = decipher("snce");
        EXPECT_EQ(Vec(nonce), kServerNonce);
        ASSERT_EQ(security.SetServerNonce(nonce), 0);
    }
}

#endif
