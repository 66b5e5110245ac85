// Message security against the gateway simulator's security module as the
// gateway: key set-up in both modes, cargo with nonces both ways, pipe data,
// wrapped keys, notifications, and what forged input from the gateway does to
// the keys.
#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "SecuritySetup.h"
#include "TestSettings.h"

namespace {

// One CSecurity object plays the device and GatewayPeer plays the gateway; most cases start from
// KeysReady and then exchange data under the keys agreed there. Two key sets live side by side:
// the message-layer key with its nonces and counter, and the pipe key. A failed read or write of
// cargo drops the first set and forces a full key exchange, while the pipe exchange and the RSA
// object remain. The helpers play the gateway's side, so the results are checked against an
// independent implementation and not only against CSecurity itself.
std::string KeyFile(const char* name)
{
    return std::string(CORVANE_KEY_FIXTURES) + "/" + name;
}

// The security object with its counter reachable.
class TestSecurity : public CSecurity {
public:
    using CSecurity::SetMessageCounter;
};

// Cargo of the gateway's, under the message-layer key.
Bytes GatewayCargo(const GatewaySide& gateway, const Bytes& serverNonce, long long number,
                   const Bytes& data)
{
    // The number is added to serverNonce on the peer's side. A test can therefore pass a number
    // the device does not expect, or a shifted nonce with number 0.
    GatewayPeer peer = Peer("mg-encrypt", Strong(gateway.strong) + ", " +
                                              HexField("key", gateway.messageKey) + ", " +
                                              HexField("server_nonce", serverNonce) +
                                              ", \"number\": " + std::to_string(number) + ", " +
                                              HexField("data", data));
    EXPECT_TRUE(peer.Ok()) << peer.Reply();
    return peer.Field("data");
}

// The gateway's reading of the device's cargo: (number, data).
std::pair<long long, Bytes> GatewayReads(const GatewaySide& gateway, const CByteArray* cargo,
                                         const Bytes& clientNonce = kClientNonce)
{
    GatewayPeer peer = Peer("mg-decrypt", Strong(gateway.strong) + ", " +
                                              HexField("key", gateway.messageKey) + ", " +
                                              HexField("client_nonce", clientNonce) + ", " +
                                              HexField("data", Vec(cargo)));
    // Not fatal, as the function returns a value; a refused cargo also fails the comparison made
    // by the caller.
    EXPECT_TRUE(peer.Ok()) << peer.Reply();
    return {peer.Number("number"), peer.Field("data")};
}

// Plain AES under a given key with no message nonce. It serves for pipe data, and for forging
// cargo that decrypts properly but lacks a valid nonce.
Bytes AesPeer(const char* op, const Bytes& key, bool strong, const Bytes& data)
{
    GatewayPeer peer =
        Peer(op, Strong(strong) + ", " + HexField("key", key) + ", " + HexField("data", data));
    EXPECT_TRUE(peer.Ok()) << peer.Reply();
    return peer.Field("data");
}

// Call this after InitKeys has succeeded and a cargo call has failed. It checks both sides of the
// rule: the message-layer state is gone, with counter -1 and no key to send or use, yet the other
// two exchanges still answer.
void ExpectMessageKeysDropped(CSecurity& security)
{
    EXPECT_TRUE(security.NeedsFullKeyExchange());
    EXPECT_EQ(security.GetMessageCounter(), -1);
    CByteArray* out = nullptr;
    EXPECT_EQ(security.GetPublicKey(out), SECURITY_NULLCRYPTOINTERFACE);
    const CByteArray plain = Array(Text("x"));
    EXPECT_EQ(security.EncryptMG(&plain, out), SECURITY_NOKEY);
    EXPECT_EQ(out, nullptr);
    // The pipe exchange and the RSA object stay.
    EXPECT_EQ(security.GetSessionPublicKey(out), 0);
    delete out;
    // Cleared after the delete, so the next call does not start with a pointer to freed memory.
    out = nullptr;
    EXPECT_EQ(security.GetRSAPublicKey(out), 0);
    delete out;
}

TEST(SecurityModeTest, SettingValuesMapToModes)
{
    const struct {
        uint32_t value;
        uint32_t mode;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 2}, {4, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CSecurity::ModeFromSetting(c.value), c.mode) << c.value;

    CTestSettings settings;
    EXPECT_EQ(CSecurity::ReadMode(&settings), CSecurity::kModeStandard) << "default 1";
    // Without a settings object the mode is the same as with the default setting.
    EXPECT_EQ(CSecurity::ReadMode(nullptr), CSecurity::kModeStandard);
    settings.SetSetting(CSecurity::kModeSetting, 3u);
    EXPECT_EQ(CSecurity::ReadMode(&settings), CSecurity::kModeStrong);
    settings.SetSetting(CSecurity::kModeSetting, 2u);
    EXPECT_EQ(CSecurity::ReadMode(&settings), CSecurity::kModeClear);
}

TEST(SecurityModeTest, FreshObjectHasNoKeys)
{
    CSecurity security;
    EXPECT_EQ(security.GetMode(), CSecurity::kModeStandard);
    // Enabled says only that the mode is not clear; it does not mean that keys exist.
    EXPECT_TRUE(security.IsEnabled());
    EXPECT_EQ(security.GetMessageCounter(), -1);
    EXPECT_TRUE(security.NeedsFullKeyExchange());
    EXPECT_FALSE(security.HasServerSessionKey());

    const CByteArray data = Array(Text("data"));
    CByteArray* out = nullptr;
    // Before InitKeys the calls that need an exchange or RSA object report a missing crypto
    // interface. EncryptPGP and DecryptMG differ, with a failed encryption and a missing key, so
    // callers cannot rely on one code.
    EXPECT_EQ(security.GetPublicKey(out), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.GetSessionPublicKey(out), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.SetServerKey(&data), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.SetServerSessionKey(&data), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.SetServerRSAKey(&data), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.EncryptPipeData(&data, out), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.DecryptPipeData(&data, out), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.EncryptPGP(&data, out), SECURITY_FAILEDENCRYPT);
    EXPECT_EQ(security.DecryptPGP(&data, out), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.GenerateRSAKeyPair(), SECURITY_NULLCRYPTOINTERFACE);
    EXPECT_EQ(security.DecryptMG(&data, out), SECURITY_NOKEY);
    EXPECT_EQ(out, nullptr);
}

TEST(SecurityModeTest, ClearModeCopiesAndLeavesTheNumber)
{
    CSecurity security;
    // InitKeys is not called in this test: clear mode has to work without any key.
    security.SetMode(CSecurity::kModeClear);
    EXPECT_FALSE(security.IsEnabled());
    EXPECT_EQ(security.Reset(), 0);
    const Bytes data = Text("plain cargo");
    const CByteArray in = Array(data);

    CByteArray* out = nullptr;
    // -1 is a value no message number would take here, so it shows that clear mode leaves the
    // caller's variable untouched in both directions.
    int32_t number = -1;
    ASSERT_EQ(security.EncryptMG(&in, out, number), 0);
    EXPECT_EQ(Vec(out), data);
    EXPECT_EQ(number, -1);
    delete out;
    // The expected number 7 matches nothing in the data; clear mode has no nonce to compare it
    // with.
    ASSERT_EQ(security.DecryptMG(&in, out, 7), 0);
    EXPECT_EQ(Vec(out), data);
    delete out;
    ASSERT_EQ(security.DecryptMG(&in, out, &number), 0);
    EXPECT_EQ(Vec(out), data);
    EXPECT_EQ(number, -1);
    delete out;
    ASSERT_EQ(security.DecryptMG(&in, out), 0);
    EXPECT_EQ(Vec(out), data);
    delete out;
    ASSERT_EQ(security.EncryptPipeData(&in, out), 0);
    EXPECT_EQ(Vec(out), data);
    delete out;
    ASSERT_EQ(security.DecryptPipeData(&in, out), 0);
    EXPECT_EQ(Vec(out), data);
    delete out;
}

TEST(SecurityNonceTest, NoncesMatchTheGatewaysModel)
{
    const struct {
        const char* base;
        int32_t number;
        const char* expected;  // null: only against the model
    } cases[] = {
        {"00000000ffffffff", 1, "0000000100000000"},
        {"ffffffffffffffff", 1, "0000000000000000"},
        {"fffffffffffffffe", INT32_MAX, nullptr},
        {"0000ffffffffffff", 0x10001, nullptr},
        {"0123456789abcdef", 0, "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        unsigned char nonce[CSecurity::kNonceLength];
        // The temporary made by FromHex lives until the end of this statement, which is long
        // enough for the call.
        CSecurity::ComputeNonce(FromHex(c.base).data(), c.number, nonce);
        const Bytes ours(nonce, nonce + sizeof nonce);
        GatewayPeer peer = Peer("nonce", HexField("base", FromHex(c.base)) +
                                             ", \"number\": " + std::to_string(c.number));
        ASSERT_TRUE(peer.Ok()) << peer.Reply();
        EXPECT_EQ(ours, peer.Field("nonce")) << c.base << " + " << c.number;
        if (c.expected != nullptr) {
            EXPECT_EQ(Hex(ours), c.expected);
        }
    }
}

class SecuritySimulatorTest : public testing::TestWithParam<uint32_t> {};

TEST_P(SecuritySimulatorTest, CargoAndPipeDataBothWays)
{
    TestSecurity security;
    GatewaySide gateway;
    ASSERT_NO_FATAL_FAILURE(KeysReady(security, GetParam(), gateway));
    // The key length depends on the mode: 32 bytes in strong mode, otherwise 20, the same lengths
    // that the transformed secret has in the key exchange tests.
    EXPECT_EQ(gateway.messageKey.size(), gateway.strong ? 32u : 20u);

    // The first message after the set-up carries client nonce + 1.
    const Bytes cargo = Text("compressed cargo of the first message");
    const CByteArray plain = Array(cargo);
    CByteArray* out = nullptr;
    int32_t number = -1;
    ASSERT_EQ(security.EncryptMG(&plain, out, number), 0);
    std::unique_ptr<CByteArray> first(out);
    EXPECT_EQ(number, 1);
    // The counter holds the number of the next message, not of the one just sent.
    EXPECT_EQ(security.GetMessageCounter(), 2);
    EXPECT_EQ(GatewayReads(gateway, first.get()), std::make_pair(1LL, cargo));
    // A null argument means an empty message, not an error. It still uses up a number, here 2.
    ASSERT_EQ(security.EncryptMG(nullptr, out), 0);
    std::unique_ptr<CByteArray> second(out);
    EXPECT_EQ(GatewayReads(gateway, second.get()), std::make_pair(2LL, Bytes()));

    // The gateway's cargo under server nonce + n, read by both forms.
    const Bytes reply = Text("the gateway's reply");
    const CByteArray fifth = Array(GatewayCargo(gateway, kServerNonce, 5, reply));
    // The caller states the number it expects, and cargo with any other number is refused.
    ASSERT_EQ(security.DecryptMG(&fifth, out, 5), 0);
    EXPECT_EQ(Vec(out), reply);
    delete out;
    const CByteArray sixth = Array(GatewayCargo(gateway, kServerNonce, 6, reply));
    // Here the number is an output, worked out from the nonce found in the cargo. The gateway's
    // numbers are independent of our own counter, which stands at 3 by now.
    ASSERT_EQ(security.DecryptMG(&sixth, out, &number), 0);
    EXPECT_EQ(number, 6);
    EXPECT_EQ(Vec(out), reply);
    delete out;

    // Pipe data under the pipe key.
    const Bytes block = Text("HDR block of the pipe");
    const CByteArray blockIn = Array(block);
    ASSERT_EQ(security.EncryptPipeData(&blockIn, out), 0);
    // The peer reads this with the key alone: pipe data carries no message number, and the counter
    // plays no part.
    EXPECT_EQ(AesPeer("aes-decrypt", gateway.pipeKey, gateway.strong, Vec(out)), block);
    delete out;
    const CByteArray fromGateway =
        Array(AesPeer("aes-encrypt", gateway.pipeKey, gateway.strong, block));
    ASSERT_EQ(security.DecryptPipeData(&fromGateway, out), 0);
    EXPECT_EQ(Vec(out), block);
    delete out;
    EXPECT_FALSE(security.NeedsFullKeyExchange());
}

TEST_P(SecuritySimulatorTest, PartialReconnectRenewsOnlyThePipeKey)
{
    TestSecurity security;
    GatewaySide gateway;
    ASSERT_NO_FATAL_FAILURE(KeysReady(security, GetParam(), gateway));
    CByteArray* out = nullptr;
    // One message moves the counter from 1 to 2, so the checks below can tell a counter that was
    // kept from one that was set back to 1.
    ASSERT_EQ(security.EncryptMG(nullptr, out), 0);
    delete out;
    ASSERT_EQ(security.GetSessionPublicKey(out), 0);
    const Bytes oldPipePublic = Vec(out);
    delete out;

    // Replaces only the pipe's key pair. The old server key goes with it, so HasServerSessionKey
    // is false until the peer's new public key is set.
    ASSERT_EQ(security.InitSessionKeys(), 0);
    EXPECT_FALSE(security.NeedsFullKeyExchange());
    EXPECT_FALSE(security.HasServerSessionKey());
    EXPECT_EQ(security.GetMessageCounter(), 2);
    ASSERT_EQ(security.GetSessionPublicKey(out), 0);
    std::unique_ptr<CByteArray> pipePublic(out);
    // A new pair must differ from the old one, or the reconnect would go on with the old pipe key.
    EXPECT_NE(Vec(out), oldPipePublic);

    GatewayPeer pipe =
        Peer("pipe-setup", Strong(gateway.strong) + ", " + HexField("peer", Vec(pipePublic.get())));
    ASSERT_TRUE(pipe.Ok()) << pipe.Reply();
    const CByteArray spk = Array(pipe.Field("public"));
    ASSERT_EQ(security.SetServerSessionKey(&spk), 0);
    const CByteArray data = Array(Text("after the reconnect"));
    ASSERT_EQ(security.EncryptPipeData(&data, out), 0);
    EXPECT_EQ(AesPeer("aes-decrypt", pipe.Field("key"), gateway.strong, Vec(out)), Vec(&data));
    delete out;

    // The message-layer key, nonces and counter went on.
    ASSERT_EQ(security.EncryptMG(&data, out), 0);
    // Number 2 under the message key of the first set-up: the peer can read it only if key, client
    // nonce and counter all survived the reconnect.
    EXPECT_EQ(GatewayReads(gateway, out), std::make_pair(2LL, Vec(&data)));
    delete out;
}

INSTANTIATE_TEST_SUITE_P(Modes, SecuritySimulatorTest,
                         testing::Values(CSecurity::kModeStandard, CSecurity::kModeStrong));

TEST(SecurityCounterTest, TheLastNumberIsNotPassed)
{
    TestSecurity security;
    GatewaySide gateway;
    ASSERT_NO_FATAL_FAILURE(KeysReady(security, CSecurity::kModeStandard, gateway,
                                      SetupOptions{false, true, true, kClientNonce, {}}));
    // Jumps straight to 2147483646, since sending that many messages is out of the question. It
    // needs TestSecurity, which makes the setter reachable.
    security.SetMessageCounter(INT32_MAX - 1);
    CByteArray* out = nullptr;
    int32_t number = -1;
    // The last message allowed. It leaves the counter at the top of the int32_t range, and that
    // number is not given out.
    ASSERT_EQ(security.EncryptMG(nullptr, out, number), 0);
    EXPECT_EQ(number, INT32_MAX - 1);
    EXPECT_EQ(GatewayReads(gateway, out).first, INT32_MAX - 1);
    delete out;
    out = nullptr;
    // Refused before the counter could overflow and repeat a nonce. The message-layer keys go too,
    // so the only way on is a full key exchange.
    EXPECT_EQ(security.EncryptMG(nullptr, out, number), SECURITY_NONCEERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(security.NeedsFullKeyExchange());
    EXPECT_EQ(security.GetMessageCounter(), -1);
}

TEST(SecurityWrappedKeyTest, BuiltInKeyWrapsAndPrivateKeyUnwraps)
{
    CSecurity security;
    // No exchange with the gateway is needed here: InitKeys sets up the RSA object, and its
    // built-in public key is enough to wrap.
    ASSERT_EQ(security.InitKeys(), 0);
    const Bytes tags = Text("DID, CPK and the other items of the packet");
    const CByteArray data = Array(tags);
    CByteArray* out = nullptr;
    ASSERT_EQ(security.EncryptPGP(&data, out), 0);
    std::unique_ptr<CByteArray> packet(out);
    GatewayPeer unwrap = Peer("pgp-unwrap", "\"key_file\": \"" + KeyFile("server_rsa_2048.pem") +
                                                "\", " + HexField("data", Vec(packet.get())));
    ASSERT_TRUE(unwrap.Ok()) << unwrap.Reply();
    EXPECT_EQ(unwrap.Field("data"), tags);
    // The packet carries its own 16-byte key, wrapped with RSA, which the peer recovers with the
    // private key file.
    EXPECT_EQ(unwrap.Field("key").size(), 16u);

    // Two packets of the same data differ in their one-off keys.
    ASSERT_EQ(security.EncryptPGP(&data, out), 0);
    // Equal packets would mean that a key was used twice.
    EXPECT_NE(Vec(out), Vec(packet.get()));
    delete out;

    GatewayPeer blobs =
        Peer("rsa-blobs", "\"key_file\": \"" + KeyFile("server_rsa_2048.pem") + "\"");
    ASSERT_TRUE(blobs.Ok()) << blobs.Reply();
    const CByteArray privateBlob = Array(blobs.Field("private_blob"));
    // Gives the device the private half that the gateway normally holds, so it can unwrap a packet
    // made for the same public key.
    ASSERT_EQ(security.SetRSAPrivateKey(&privateBlob), 0);
    GatewayPeer wrap = Peer("pgp-wrap", HexField("public_blob", blobs.Field("public_blob")) + ", " +
                                            HexField("data", tags));
    ASSERT_TRUE(wrap.Ok()) << wrap.Reply();
    const Bytes wrapped = wrap.Field("data");
    const CByteArray fromGateway = Array(wrapped);
    ASSERT_EQ(security.DecryptPGP(&fromGateway, out), 0);
    EXPECT_EQ(Vec(out), tags);
    delete out;

    // Packets cut or forged are refused.
    Bytes flipped = wrapped;
    // Index 10 lies behind the 3-byte length prefix, within the 256 bytes of the wrapped key, so
    // the key itself is damaged.
    flipped[10] ^= 1;
    // In order: nothing at all, a length prefix missing its last byte, a cut inside the wrapped
    // key (200), a cut right behind it (3 + 256 = 259) that leaves no data, and the changed key.
    // They share one error code, so the caller does not learn which step failed.
    const Bytes cuts[] = {Bytes(), Bytes{0xFF, 0x01}, Bytes(wrapped.begin(), wrapped.begin() + 200),
                          Bytes(wrapped.begin(), wrapped.begin() + 259), flipped};
    for (const Bytes& bad : cuts) {
        const CByteArray in = Array(bad);
        out = nullptr;
        EXPECT_EQ(security.DecryptPGP(&in, out), SECURITY_FAILEDDECRYPT) << bad.size();
        EXPECT_EQ(out, nullptr);
    }
}

struct PrefixCase {
    const char* keyFile;
    // Hexadecimal. Lengths below 255 fit in one byte, so 254 is fe. From 255 on, ff is followed by
    // two big-endian bytes: ff00ff for 255 and ff0100 for 256.
    const char* prefix;
    size_t wrappedLength;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.keyFile; }

class SecurityPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(SecurityPrefixTest, LengthPrefixFollowsTheModulus)
{
    const PrefixCase& c = GetParam();
    CSecurity security;
    ASSERT_EQ(security.InitKeys(), 0);
    GatewayPeer blobs = Peer("rsa-blobs", "\"key_file\": \"" + KeyFile(c.keyFile) + "\"");
    ASSERT_TRUE(blobs.Ok()) << blobs.Reply();
    const CByteArray publicBlob = Array(blobs.Field("public_blob"));
    // Replaces the built-in key, so the prefix now depends on the modulus of the key under test.
    ASSERT_EQ(security.SetServerRSAKey(&publicBlob), 0);

    const Bytes tags(20, 0x42);
    const CByteArray data = Array(tags);
    CByteArray* out = nullptr;
    ASSERT_EQ(security.EncryptPGP(&data, out), 0);
    std::unique_ptr<CByteArray> packet(out);
    const Bytes bytes = Vec(packet.get());
    const Bytes prefix = FromHex(c.prefix);
    // The 20 bytes of data pad to two 16-byte blocks, 32 in all. With the 2048-bit key the packet
    // is 3 + 256 + 32 = 291 bytes.
    ASSERT_EQ(bytes.size(), prefix.size() + c.wrappedLength + 32);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + prefix.size()), prefix);

    GatewayPeer unwrap = Peer("pgp-unwrap", "\"key_file\": \"" + KeyFile(c.keyFile) + "\", " +
                                                HexField("data", bytes));
    ASSERT_TRUE(unwrap.Ok()) << unwrap.Reply();
    // The peer reads the prefix by its own rules, so this also fails if both the prefix and its
    // expected value above were wrong in the same way.
    EXPECT_EQ(unwrap.Field("data"), tags);
}

INSTANTIATE_TEST_SUITE_P(Moduli, SecurityPrefixTest,
                         testing::Values(PrefixCase{"rsa_2032.pem", "fe", 254},
                                         PrefixCase{"rsa_2040.pem", "ff00ff", 255},
                                         PrefixCase{"server_rsa_2048.pem", "ff0100", 256}));

// Forged cargo from the gateway, each read right after a fresh set-up.
enum class Form { Expected, Number, NoNonce };

struct ForgedCase {
    const char* name;
    // Chooses the DecryptMG overload: one compares with an expected number, one returns the number
    // found, one looks for no nonce.
    Form form;
    // A function rather than fixed bytes, because most forgeries need the message key, which
    // exists only after the set-up inside the test.
    std::function<Bytes(const GatewaySide&)> cargo;
    // More than one code where the result depends on chance: a wrong key usually breaks the
    // padding, but garbage may end in valid padding and is then caught by its nonce.
    std::vector<DSRESULT> codes;  // any of them
};

void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }

// Adds to an 8-byte big-endian number, wrapping at 64 bits. For example 1122334455667788 with a
// distance of 2^32 gives 1122334555667788.
Bytes Above(const Bytes& base, uint64_t distance)
{
    uint64_t value = 0;
    for (uint8_t b : base)
        value = (value << 8) | b;
    value += distance;
    Bytes out(8);
    // Writes from the last byte to the first, taking the low eight bits each time, so the result
    // is big-endian again.
    for (int i = 7; i >= 0; --i, value >>= 8)
        out[i] = static_cast<uint8_t>(value);
    return out;
}

const Bytes kReply = Text("two blocks of cargo from the gateway");

// The Expected rows are read as message 4. An empty text encrypts to a single block of padding,
// which that form refuses as a failed decryption, whereas 7 bytes decrypt properly but cannot hold
// an 8-byte nonce and so give a nonce error. The -1 row lies just below the server nonce; taken as
// a 64-bit distance it is far beyond 32 bits.
const ForgedCase kForged[] = {
    {"random_bytes", Form::Expected, [](const GatewaySide&) { return Bytes(48, 0x5A); },
     {SECURITY_FAILEDDECRYPT, SECURITY_NONCEERROR}},
    {"flipped_bit", Form::Expected,
     [](const GatewaySide& g) {
         Bytes b = GatewayCargo(g, kServerNonce, 4, kReply);
         // Changes the front of the cargo only. The nonce error is the one code allowed, so the
         // padding at the end still has to come out valid.
         b[0] ^= 0x01;
         return b;
     },
     {SECURITY_NONCEERROR}},
    {"fifteen_bytes", Form::Expected,
     [](const GatewaySide& g) {
         Bytes b = GatewayCargo(g, kServerNonce, 4, kReply);
         // One byte less than an AES block, so there is nothing that could be decrypted.
         return Bytes(b.begin(), b.begin() + 15);
     },
     {SECURITY_FAILEDDECRYPT}},
    {"another_key", Form::Expected,
     [](const GatewaySide& g) {
         GatewaySide other = g;
         // Works on a copy: the wrong key has the right length, and the device's real key is left
         // as agreed.
         other.messageKey.assign(g.messageKey.size(), 0x33);
         return GatewayCargo(other, kServerNonce, 4, kReply);
     },
     {SECURITY_FAILEDDECRYPT, SECURITY_NONCEERROR}},
    {"earlier_number_replayed", Form::Expected,
     [](const GatewaySide& g) { return GatewayCargo(g, kServerNonce, 3, kReply); },
     {SECURITY_NONCEERROR}},
    {"nothing_but_padding", Form::Expected,
     [](const GatewaySide& g) { return AesPeer("aes-encrypt", g.messageKey, g.strong, Bytes()); },
     {SECURITY_FAILEDDECRYPT}},
    {"shorter_than_a_nonce", Form::Number,
     [](const GatewaySide& g) { return AesPeer("aes-encrypt", g.messageKey, g.strong, Bytes(7)); },
     {SECURITY_NONCEERROR}},
    {"below_the_server_nonce", Form::Number,
     [](const GatewaySide& g) { return GatewayCargo(g, kServerNonce, -1, kReply); },
     {SECURITY_NONCEERROR}},
    {"two_to_the_32_above", Form::Number,
     [](const GatewaySide& g) {
         // The smallest distance that no longer fits in 32 bits. The largest one accepted, 2^32 -
         // 1, is covered by the number form test below.
         return GatewayCargo(g, Above(kServerNonce, 1ULL << 32), 0, kReply);
     },
     {SECURITY_NONCEERROR}},
    {"value_not_whole_blocks", Form::NoNonce,
     [](const GatewaySide&) { return Bytes(17, 0x01); },
     {SECURITY_FAILEDDECRYPT}},
};

class SecurityForgedCargoTest : public testing::TestWithParam<ForgedCase> {};

TEST_P(SecurityForgedCargoTest, FailsAndDropsTheMessageLayerKeys)
{
    const ForgedCase& c = GetParam();
    TestSecurity security;
    GatewaySide gateway;
    SetupOptions options;
    // The forged cargo concerns the message layer alone, so the pipe exchange is left out to save
    // a request to the peer.
    options.pipe = false;
    ASSERT_NO_FATAL_FAILURE(KeysReady(security, CSecurity::kModeStandard, gateway, options));
    // Built after KeysReady, because the row's function encrypts with the key stored in gateway.
    const CByteArray cipher = Array(c.cargo(gateway));
    CByteArray* out = nullptr;
    int32_t number = -1;
    DSRESULT result = 0;
    switch (c.form) {
    case Form::Expected:
        // Expects message 4, so the replayed message 3 fails although its key and padding are
        // right.
        result = security.DecryptMG(&cipher, out, 4);
        break;
    case Form::Number:
        result = security.DecryptMG(&cipher, out, &number);
        break;
    case Form::NoNonce:
        result = security.DecryptMG(&cipher, out);
        break;
    }
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), result), c.codes.end())
        << std::hex << result;
    EXPECT_EQ(out, nullptr);
    // Every forgery has the same effect whatever its code: one bad cargo costs the message-layer
    // keys.
    ExpectMessageKeysDropped(security);
}

INSTANTIATE_TEST_SUITE_P(Cargo, SecurityForgedCargoTest, testing::ValuesIn(kForged));

TEST(SecurityNumberFormTest, ServerNonceItselfAndTheTopOfTheRange)
{
    TestSecurity security;
    GatewaySide gateway;
    SetupOptions options;
    options.pipe = false;
    ASSERT_NO_FATAL_FAILURE(KeysReady(security, CSecurity::kModeStrong, gateway, options));
    // The distance from the server nonce is a 32-bit value returned as int32_t. Zero is allowed,
    // 0x7FFFFFFF is the largest positive number, and 0xFFFFFFFF is accepted but comes back as -1.
    const struct {
        uint64_t distance;
        int32_t number;
    } cases[] = {{0, 0}, {0xFFFFFFFFULL, -1}, {0x7FFFFFFFULL, INT32_MAX}};
    for (const auto& c : cases) {
        const CByteArray cipher =
            Array(GatewayCargo(gateway, Above(kServerNonce, c.distance), 0, kReply));
        CByteArray* out = nullptr;
        // A start value that no row expects, so a number that was not written would be noticed.
        int32_t number = 12345;
        ASSERT_EQ(security.DecryptMG(&cipher, out, &number), 0) << c.distance;
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(Vec(out), kReply);
        delete out;
    }
    EXPECT_FALSE(security.NeedsFullKeyExchange());
}

TEST(SecurityNonceMissingTest, AbsentOrMisshapenNoncesDropTheKeys)
{
    struct Case {
        const char* name;
        bool clientNonce, serverNonce;
        // SetClientNonce accepts a value of the wrong length; the mistake shows only when the
        // nonce is used.
        Bytes replacedClientNonce;  // empty: the gateway's stays
        bool encrypt;
    };
    const Case cases[] = {
        {"no_client_nonce", false, true, {}, true},
        {"no_server_nonce", true, false, {}, false},
        {"five_byte_client_nonce", true, true, FromHex("0102030405"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSecurity security;
        GatewaySide gateway;
        // The set-up itself succeeds even with a nonce left out, so the failure below comes from
        // the cargo call.
        ASSERT_NO_FATAL_FAILURE(
            KeysReady(security, CSecurity::kModeStandard, gateway,
                      SetupOptions{false, c.clientNonce, c.serverNonce, kClientNonce, {}}));
        if (!c.replacedClientNonce.empty()) {
            // Allocated with new because SetClientNonce takes over the array.
            CByteArray* nonce = new CByteArray(Array(c.replacedClientNonce));
            ASSERT_EQ(security.SetClientNonce(nonce), 0);
        }
        CByteArray* out = nullptr;
        if (c.encrypt) {
            // A five-byte nonce gets the same code as one that was never set.
            EXPECT_EQ(security.EncryptMG(nullptr, out), SECURITY_NONCEMISSING);
        } else {
            // Proper cargo with the right key and number, so the missing server nonce is the only
            // reason to refuse it.
            const CByteArray cipher = Array(GatewayCargo(gateway, kServerNonce, 1, kReply));
            EXPECT_EQ(security.DecryptMG(&cipher, out, 1), SECURITY_NONCEMISSING);
        }
        EXPECT_EQ(out, nullptr);
        ExpectMessageKeysDropped(security);
    }
}

// A file that cannot be opened gives an empty vector rather than an error, so the caller has to
// check the size.
Bytes ReadFixture(const char* name)
{
    std::ifstream f(KeyFile(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(SecurityBadKeysTest, ServerKeysThatGiveNoSecretAreRefused)
{
    for (uint32_t mode : {CSecurity::kModeStandard, CSecurity::kModeStrong}) {
        SCOPED_TRACE(mode);
        CSecurity security;
        security.SetMode(mode);
        ASSERT_EQ(security.InitKeys(), 0);
        const CByteArray empty;
        const CByteArray oneByte = Array(Bytes{0x04});
        // A point of the other mode's curve.
        CByteArray* own = nullptr;
        // A second object in the other mode supplies a genuine point. It is refused because it
        // belongs to the wrong curve, not because it is damaged.
        CSecurity other;
        other.SetMode(mode == CSecurity::kModeStrong ? CSecurity::kModeStandard
                                                     : CSecurity::kModeStrong);
        ASSERT_EQ(other.InitKeys(), 0);
        ASSERT_EQ(other.GetPublicKey(own), 0);
        std::unique_ptr<CByteArray> otherCurve(own);

        // Null and empty count as no key, while bytes that are no usable point count as a key
        // error.
        EXPECT_EQ(security.SetServerKey(nullptr), SECURITY_NOKEY);
        EXPECT_EQ(security.SetServerKey(&empty), SECURITY_NOKEY);
        EXPECT_EQ(security.SetServerKey(&oneByte), SECURITY_KEYERROR);
        EXPECT_EQ(security.SetServerKey(otherCurve.get()), SECURITY_KEYERROR);
        // Refused keys must not finish the exchange: the message layer and, below, the pipe still
        // count as not set up.
        EXPECT_TRUE(security.NeedsFullKeyExchange());
        EXPECT_EQ(security.SetServerSessionKey(&empty), SECURITY_NOKEY);
        EXPECT_EQ(security.SetServerSessionKey(&oneByte), SECURITY_KEYERROR);
        EXPECT_EQ(security.SetServerSessionKey(otherCurve.get()), SECURITY_KEYERROR);
        EXPECT_FALSE(security.HasServerSessionKey());

        // Without a message-layer key the values of the answer cannot be read.
        CByteArray* out = nullptr;
        EXPECT_EQ(security.DecryptMG(&oneByte, out), SECURITY_NOKEY);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(SecurityBadKeysTest, UnparsableRSABlobKeepsThePreviousKey)
{
    CSecurity security;
    ASSERT_EQ(security.InitKeys(), 0);
    CByteArray* out = nullptr;
    ASSERT_EQ(security.GetRSAPublicKey(out), 0);
    const Bytes builtIn = Vec(out);
    delete out;

    const Bytes shortBlob = ReadFixture("rsa_blob_short");
    // Guards against a missing fixture: an empty blob would be refused as well, and the truncated
    // case would go untested.
    ASSERT_EQ(shortBlob.size(), 261u);
    // The second blob announces an exponent of three bytes but ends after the first of them; the
    // third is empty.
    const CByteArray blobs[] = {Array(shortBlob), Array(Bytes{0x00, 0x03, 0x01}), CByteArray()};
    const DSRESULT codes[] = {SECURITY_NOKEY, SECURITY_NOKEY, SECURITY_NOKEY};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(security.SetServerRSAKey(&blobs[i]), codes[i]) << i;
        ASSERT_EQ(security.GetRSAPublicKey(out), 0);
        // Compared after each refusal, because a blob that was read halfway could have replaced
        // the exponent and kept the modulus.
        EXPECT_EQ(Vec(out), builtIn);
        delete out;
    }
    // The same truncated bytes do not pass as a private key either, and the private half stays
    // empty.
    EXPECT_EQ(security.SetRSAPrivateKey(&blobs[0]), SECURITY_NOKEY);
    EXPECT_EQ(security.GetRSAPrivateKey(out), SECURITY_NOKEY) << "no private half yet";

    // A generated pair replaces both halves.
    ASSERT_EQ(security.GenerateRSAKeyPair(), 0);
    ASSERT_EQ(security.GetRSAPublicKey(out), 0);
    // Two length fields around a one-byte exponent, then the 64-byte modulus of a 512-bit key: 69
    // bytes.
    EXPECT_EQ(out->GetLength(), 2 + 1 + 2 + 64);
    delete out;
    ASSERT_EQ(security.GetRSAPrivateKey(out), 0);
    delete out;
}

TEST(SecurityNotificationTest, GatewayNotificationsDecode)
{
    // Neither InitKeys nor a set-up is needed: the key for a notification comes from the key
    // source passed with each call.
    CSecurity security;
    const Bytes keySource = Text("server key source of the account");
    const Bytes message = Text("<NFY>new mail in INBOX</NFY>");
    GatewayPeer nfy = Peer("nfy-encode", HexField("key_source", keySource) + ", " +
                                             HexField("data", message));
    ASSERT_TRUE(nfy.Ok()) << nfy.Reply();
    const Bytes text = Text(nfy.Text("text").c_str());
    const CByteArray source = Array(keySource);
    const CByteArray textIn = Array(text);
    CByteArray* plain = nullptr;
    ASSERT_EQ(security.DecryptNFY(&source, &textIn, plain), 0);
    EXPECT_EQ(Vec(plain), message);
    delete plain;
    // The input has to survive, as the loop below uses the same array again with another key
    // source.
    EXPECT_EQ(Vec(&textIn), text) << "the caller's text stays as it was";

    // Text that is not Base64, cut short or under another key: nothing.
    const CByteArray otherSource = Array(Text("another account"));
    const CByteArray notBase64 = Array(Text("not base64 at all!"));
    // Ten characters are not a whole number of four-character Base64 groups.
    const CByteArray cut = Array(Bytes(text.begin(), text.begin() + 10));
    const CByteArray empty;
    const struct {
        const CByteArray* source;
        const CByteArray* text;
    } bad[] = {{&source, &notBase64}, {&source, &cut}, {&otherSource, &textIn},
               {&empty, &textIn}, {&source, &empty}, {&source, nullptr}};
    for (const auto& b : bad) {
        plain = nullptr;
        // Bad input still returns 0, and only the null result tells that nothing was decoded.
        // Callers must therefore look at the pointer and not only at the code.
        EXPECT_EQ(security.DecryptNFY(b.source, b.text, plain), 0);
        EXPECT_EQ(plain, nullptr) << Hex(Vec(plain));
        delete plain;
    }
}

}  // namespace
