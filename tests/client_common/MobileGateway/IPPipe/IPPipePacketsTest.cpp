// The packets the device sends, read back by the gateway simulator's packet
// layer (written apart from the writer), with the security double's visible
// marks showing which blocks were enciphered and in which order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Device.h"
#include "FramePipe.h"
#include "IPPipeWriter.h"
#include "LogCapture.h"
#include "MarkingSecurity.h"
#include "SimulatorRun.h"
#include "TestSettings.h"

namespace {

// Stream size and compression are set in the system store, the other four in the ordinary
// settings. A value put in the wrong store would look absent to the writer.
const SettingID kEnterpriseID = 0x2200000E;
const SettingID kStreamSize = 0x0100000C;
const SettingID kChunkSize = 0x21000005;
const SettingID kCompression = 0x0100000B;
const SettingID kSendSessionID = 0x41000018;
const SettingID kSessionID = 0x42600002;

// The device facts can be taken away, which the platform never does.
class TestWriter : public CIPPipeWriter {
public:
    using CIPPipeWriter::CIPPipeWriter;
    // While a flag is set the getter below returns null, so the writer meets a missing fact;
    // otherwise the real getter answers.
    bool m_NoUniqueID = false;
    bool m_NoDeviceName = false;

protected:
    CMGString<char>* GetUniqueID() override { return m_NoUniqueID ? nullptr : CIPPipeWriter::GetUniqueID(); }
    CMGString<char>* GetDeviceName() override { return m_NoDeviceName ? nullptr : CIPPipeWriter::GetDeviceName(); }
};

enum Packet { CONNECT, AUTHENTICATE, PING, MESSAGE, TEST };

// Holds the writer and all it reads from. A test changes settings, credentials or the security
// mode first, then calls Write, and then looks at m_Pieces through Decoded or at the log through
// SendingLine.
class PacketFixture : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // The unique ID is read from the settings and the device name from the system store. Both
        // values turn up in the expected texts as DID=dev1 and NAME=Test Phone.
        SetString(m_Settings, CDevice::kUniqueIDSetting, "dev1");
        SetString(m_System, CDevice::kDeviceNameSetting, "Test Phone");
    }

    static void SetString(CSettingsInterface& settings, SettingID id, const char* text)
    {
        CMGString<char> value(text);
        ASSERT_EQ(settings.SetSetting(id, &value), 0);
    }

    // Credential lists of PART items with the given values.
    void AddCredential(std::vector<std::string> parts)
    {
        // m_Lists owns the lists, while m_Credentials, which the writer gets, holds only plain
        // pointers to them.
        m_Lists.emplace_back(new CIPPipeTagList());
        // Parts are numbered from 1, so {"a", "b"} is written as PART1=a and PART2=b.
        for (size_t i = 0; i < parts.size(); ++i)
            m_Lists.back()->Add(new CIPPipeTag(IPPIPETAG_PART, NewArray(parts[i]), static_cast<int>(i + 1)));
        m_Credentials.Add(m_Lists.back().get());
    }

    // Calls the writer method for the packet kind, with fixed contents for messages and tests. The
    // reconnect flag matters only to AUTHENTICATE, and ping only to CONNECT and PING.
    DSRESULT Write(Packet packet, bool reconnect = false, unsigned long ping = 600)
    {
        switch (packet) {
        case CONNECT:
            return m_Writer.WriteConnect(m_Pieces, ping);
        case AUTHENTICATE:
            return m_Writer.WriteAuthenticate(m_Pieces, reconnect, m_Credentials);
        case PING:
            return m_Writer.WritePing(m_Pieces, ping);
        case MESSAGE: {
            // The data is the bytes 00 FF, with the length given because of the leading zero. Both
            // arrays are freed on return, before Decoded reads m_Pieces, so the pieces must not
            // point into them.
            std::unique_ptr<CByteArray> header(NewArray("head")), data(NewArray(std::string("\0\xFF", 2)));
            return m_Writer.WriteMessage(m_Pieces, header.get(), data.get());
        }
        case TEST: {
            std::unique_ptr<CByteArray> loop(NewArray("\x01\x02"));
            CMGString<char> text("client log");
            return m_Writer.WriteTest(m_Pieces, loop.get(), &text);
        }
        }
        // Reached only with a value outside the enum.
        return -1;
    }

    // The simulator's reading of the frame written.
    std::string Decoded()
    {
        // With security on, the simulator must be told to expect enciphered blocks; it then shows
        // the layers as P(...) and S(...).
        std::string arguments = m_Security.IsEnabled() ? "packets decode --secure" : "packets decode";
        std::vector<std::string> lines = Lines(RunSimulator(arguments, ToHex(BytesOf(m_Pieces)) + "\n"));
        // Anything but exactly one line of output becomes a text that no expected packet equals,
        // so a frame the simulator cannot read fails the comparison.
        return lines.size() == 1 ? lines[0] : "(no answer)";
    }

    // Returns the first logged text that starts with the prefix, or an empty string when there is
    // none, which is how the tests notice a missing log line.
    std::string SendingLine() const
    {
        for (const std::string& text : Texts())
            if (text.rfind("Sending IP Message: ", 0) == 0)
                return text;
        return std::string();
    }

    CTestSettings m_Settings;
    CTestSettings m_System;
    CMarkingSecurity m_Security;
    CIPPipeTags m_Tags;
    // Declared after the tags, settings and security object whose addresses it takes, so it never
    // outlives them.
    TestWriter m_Writer{&m_Tags, &m_Settings, &m_System, &m_Security};
    CByteArrayVector m_Pieces;
    std::vector<std::unique_ptr<CIPPipeTagList>> m_Lists;
    CVector<CVector<CIPPipeTag*>*> m_Credentials;
};

// One packet and the settings it is written from. Fields that do not matter to the packet kind
// stay at their absent values.
struct PacketCase {
    const char* name;
    Packet packet;
    // Mode 0 is clear, 1 standard and 2 strong. The mode also picks the name of the session key
    // item in a connect packet: CPK in mode 1, CPK256 in mode 2, none in mode 0.
    int mode;
    bool reconnect;
    // A connect packet with ping 0 leaves the PNG item out altogether.
    unsigned long ping;
    // Settings; -1 or null: absent.
    const char* enterpriseID;
    // Zero stands for the platform's memory budget: STRM then carries the budget and not 0.
    long streamSize;
    // Without this setting CHNK repeats the stream size, so a stream of 4096 gives CHNK=4096. With
    // 1024 set, CHNK is 1024 whatever the stream size is.
    long chunkSize;
    long compression;
    // DTYP is the device type times 256: 15 gives 3840. Without the setting the packet carries
    // 3584, which is 14 times 256.
    long deviceType;
    // How many of the three fixed credentials are added, in order; the third has two parts.
    int credentials;
    bool sessionID;
    // Replaces dev1 where given. The cases with an ID starting with MG^ are the ones that can
    // carry NEW=1.
    const char* uniqueID;
    // The value of the reset setting: with 0 or no setting an MG^ ID is sent with NEW=1, with 1
    // the item is left out.
    long confirmed;
    // "$B" stands for the platform's memory budget.
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const PacketCase& c)
{
    return out << c.name;
}

class PacketTableTest : public PacketFixture, public ::testing::WithParamInterface<PacketCase> {};

// Puts the case's settings in place, writes the packet and compares the simulator's reading of it
// with the expected text. As the simulator does not share the writer's code, a mistake in the
// format cannot cancel itself out.
TEST_P(PacketTableTest, SimulatorReadsThePacket)
{
    const PacketCase& c = GetParam();
    m_Security.SetMode(c.mode);
    if (c.enterpriseID)
        SetString(m_Settings, kEnterpriseID, c.enterpriseID);
    if (c.streamSize >= 0)
        m_System.SetSetting(kStreamSize, static_cast<uint32_t>(c.streamSize));
    if (c.chunkSize >= 0)
        m_Settings.SetSetting(kChunkSize, static_cast<uint32_t>(c.chunkSize));
    if (c.compression >= 0)
        m_System.SetSetting(kCompression, static_cast<uint32_t>(c.compression));
    if (c.deviceType >= 0)
        m_System.SetSetting(CDevice::kDeviceTypeSetting, static_cast<uint32_t>(c.deviceType));
    const std::vector<std::vector<std::string>> credentials = {{"alice"}, {"secret"}, {"a", "b"}};
    for (int i = 0; i < c.credentials; ++i)
        AddCredential(credentials[i]);
    // The session id is sent only while its switch is on.
    SetString(m_Settings, kSessionID, "sess");
    // The session id itself is set in every case, so a packet without SID shows that the switch
    // alone keeps it out.
    m_Settings.SetSetting(kSendSessionID, static_cast<uint32_t>(c.sessionID ? 1 : 0));
    if (c.uniqueID)
        SetString(m_Settings, CDevice::kUniqueIDSetting, c.uniqueID);
    if (c.confirmed >= 0)
        m_Settings.SetSetting(CDevice::kUniqueIDResetSetting, static_cast<uint32_t>(c.confirmed));

    ASSERT_EQ(Write(c.packet, c.reconnect, c.ping), 0);
    std::string expected = c.expected;
    std::string budget = std::to_string(CPlatformDevice::GetMemoryBudget());
    // Replaces each "$B" in turn. The loop ends because the budget is written in digits and so
    // never brings in a new "$B".
    for (size_t at; (at = expected.find("$B")) != std::string::npos;)
        expected.replace(at, 2, budget);
    EXPECT_EQ(Decoded(), expected);
    EXPECT_FALSE(SendingLine().empty());
}

const char kClearAuthBlock[] = "AUTH(NAME=Test Phone,DEF())";

// In a connect packet the enterprise ID stays outside the envelope, while device ID, ping and key
// go inside. In an enciphered authentication everything goes into one DAT item, PGP inside and the
// pipe cipher outside, hence S(P(...)). A reconnect starts with RCN and carries no public key. A
// message has only its header enciphered, a test packet its whole block, and a ping nothing even
// in mode 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketTableTest,
    ::testing::Values(
        PacketCase{"ConnectOnlyDID", CONNECT, 0, false, 0, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1,
                   "CON(DID=dev1)"},
        PacketCase{"ConnectClear", CONNECT, 0, false, 600, "ent", -1, -1, -1, -1, 0, false, nullptr, -1,
                   "CON(DID=dev1,PNG=600,EID=ent)"},
        PacketCase{"ConnectStandardEIDAfterEnvelope", CONNECT, 1, false, 600, "ent", -1, -1, -1, -1, 0, false,
                   nullptr, -1, "CON(EID=ent,DAT=P(DID=dev1,PNG=600,CPK=SKEY))"},
        PacketCase{"ConnectStrongWithoutEID", CONNECT, 2, false, 60, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1,
                   "CON(DAT=P(DID=dev1,PNG=60,CPK256=SKEY))"},
        PacketCase{"AuthClearChunkFollowsStream", AUTHENTICATE, 0, false, 0, nullptr, 4096, -1, -1, -1, 0, false,
                   nullptr, -1, "AUTH(DTYP=3584,STRM=4096,CHNK=4096,RTRY=30,AUTH(NAME=Test Phone,DEF()))"},
        PacketCase{"AuthClearStreamZeroTakesBudget", AUTHENTICATE, 0, false, 0, nullptr, 0, -1, -1, 15, 0, false,
                   nullptr, -1, "AUTH(DTYP=3840,STRM=$B,CHNK=$B,RTRY=30,AUTH(NAME=Test Phone,DEF()))"},
        PacketCase{"AuthClearReconnectWithEverything", AUTHENTICATE, 0, true, 0, nullptr, 0, 1024, 1, -1, 3, true,
                   "MG^1", 0,
                   "AUTH(RCN=<00>,DTYP=3584,STRM=$B,CHNK=1024,RTRY=30,CMP=1,AUTH(NAME=Test Phone,"
                   "DEF(CRED1(PART1=alice),CRED2(PART1=secret),CRED3(PART1=a,PART2=b)),SID=sess,NEW=1))"},
        PacketCase{"AuthGeneratedIDUnconfirmedSendsNew", AUTHENTICATE, 0, false, 0, nullptr, 512, -1, -1, -1, 1,
                   false, "MG^2", -1,
                   "AUTH(DTYP=3584,STRM=512,CHNK=512,RTRY=30,AUTH(NAME=Test Phone,DEF(CRED1(PART1=alice)),NEW=1))"},
        PacketCase{"AuthConfirmedIDSendsNoNew", AUTHENTICATE, 0, false, 0, nullptr, 512, -1, -1, -1, 0, false,
                   "MG^2", 1, "AUTH(DTYP=3584,STRM=512,CHNK=512,RTRY=30,AUTH(NAME=Test Phone,DEF()))"},
        PacketCase{"AuthStandardPGPThenSG", AUTHENTICATE, 1, false, 0, nullptr, 512, -1, -1, -1, 0, false, nullptr,
                   -1, "AUTH(DAT=S(P(CPK=MKEY,DTYP=3584,STRM=512,CHNK=512,RTRY=30,AUTH(NAME=Test Phone,DEF()))))"},
        PacketCase{"AuthStrongReconnectHasNoKey", AUTHENTICATE, 2, true, 0, nullptr, 512, -1, -1, -1, 0, false,
                   nullptr, -1,
                   "AUTH(DAT=S(P(RCN=<00>,DTYP=3584,STRM=512,CHNK=512,RTRY=30,AUTH(NAME=Test Phone,DEF()))))"},
        PacketCase{"Ping", PING, 1, false, 600, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1, "PNG=600"},
        PacketCase{"MessageClear", MESSAGE, 0, false, 0, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1,
                   "MSG(HDR=head,DAT=<00FF>)"},
        PacketCase{"MessageHeaderEnciphered", MESSAGE, 1, false, 0, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1,
                   "MSG(HDR=S(head),DAT=<00FF>)"},
        PacketCase{"TestClear", TEST, 0, false, 0, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1,
                   "TST(LOOP=<0102>,LOG=client log)"},
        PacketCase{"TestEnciphered", TEST, 2, false, 0, nullptr, -1, -1, -1, -1, 0, false, nullptr, -1,
                   "TST=S(LOOP=<0102>,LOG=client log)"}),
    [](const ::testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.name); });

// The log must show the items in readable form before they are enciphered, then a note for each
// enciphering step, and last the frame as sent.
TEST_F(PacketFixture, LogShowsClearItemsBeforeTheEncipheringSteps)
{
    m_Security.SetMode(1);
    ASSERT_EQ(Write(AUTHENTICATE), 0);
    std::string line = SendingLine();
    // The key is logged in hex: 4D4B4559 is MKEY, the double's public key.
    size_t clear = line.find("CPK[4D4B4559] DTYP[3584] ");
    size_t pgp = line.find("\nPrevious Tags Encrypted with PGP\n");
    size_t sg = line.find("\nPrevious Tags Encrypted with SG\n");
    size_t frame = line.find("AUTH[ DAT[");
    EXPECT_TRUE(clear != std::string::npos && clear < pgp && pgp < sg && sg < frame) << line;
    // The security object saw the clear block, then its envelope.
    ASSERT_GE(m_Security.m_Calls.size(), 3u);
    // The order of the calls shows the nesting: the key is fetched first because it is part of the
    // clear block, PGP wraps that block, and the pipe cipher gets a value that already starts with
    // P(.
    EXPECT_EQ(m_Security.m_Calls[0], "GetPublicKey()");
    EXPECT_EQ(m_Security.m_Calls[1].rfind("EncryptPGP(", 0), 0u);
    EXPECT_EQ(m_Security.m_Calls[2].rfind("EncryptPipeData(P(", 0), 0u);
}

// A line feed in a value would otherwise break the log line in two. The backslash is escaped as
// well, as \x5C, so that a value holding the text \x0A cannot be mistaken for an escaped line
// feed.
TEST_F(PacketFixture, ControlBytesInTextValuesAreEscapedInTheLog)
{
    SetString(m_Settings, CDevice::kUniqueIDSetting, "ev\nil\x01\\");
    SetString(m_Settings, kEnterpriseID, "e\x7F");
    ASSERT_EQ(Write(CONNECT), 0);
    EXPECT_EQ(SendingLine(), "Sending IP Message: CON[ DID[ev\\x0Ail\\x01\\x5C] PNG[600] EID[e\\x7F] ] ");
}

// Failures: the code, the log line all the same, and no pieces left.
struct FailureCase {
    const char* name;
    Packet packet;
    int mode;
    bool reconnect;
    // When named, this operation of the double returns the code in failure. The three flags below
    // instead take away something the writer needs, with no operation reporting an error.
    const char* failingOperation;  // of the security double, or null
    DSRESULT failure;
    bool noUniqueID;
    bool noDeviceName;
    bool noKeys;
    DSRESULT expected;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.name;
}

class PacketFailureTest : public PacketFixture, public ::testing::WithParamInterface<FailureCase> {};

// A failed write must give the right code, leave m_Pieces empty and still log its line, so a
// caller can neither send half a packet nor lose track of the attempt.
TEST_P(PacketFailureTest, FailsWholeAndLeavesNoPieces)
{
    const FailureCase& c = GetParam();
    m_Security.SetMode(c.mode);
    if (c.failingOperation)
        m_Security.m_Failures[c.failingOperation] = c.failure;
    m_Writer.m_NoUniqueID = c.noUniqueID;
    m_Writer.m_NoDeviceName = c.noDeviceName;
    if (c.noKeys)
        m_Security.m_SessionKey = m_Security.m_PublicKey = "";
    // A piece from an earlier write is already in the vector, so the count of zero below shows
    // that the writer clears it and does not merely add nothing.
    m_Pieces.Append(NewArray("left over"));
    // Write always passes a loop and a text, so the empty test block needs a direct call with
    // neither.
    if (c.packet == TEST) {
        EXPECT_EQ(m_Writer.WriteTest(m_Pieces, nullptr, nullptr), c.expected);
    } else {
        EXPECT_EQ(Write(c.packet, c.reconnect), c.expected);
    }
    EXPECT_EQ(m_Pieces.GetCount(), 0u);
    EXPECT_FALSE(SendingLine().empty());
}

// A missing device ID, device name or key ends in IPPIPE_TAGREQUIRED, a test block with no items
// in IPPIPE_NODATA in clear and enciphered mode alike, and a code from the security object comes
// back unchanged. AuthPipeCipherFails is a reconnect, so it gets to the cipher without asking for
// a public key.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketFailureTest,
    ::testing::Values(
        FailureCase{"ConnectWithoutUniqueID", CONNECT, 0, false, nullptr, 0, true, false, false, IPPIPE_TAGREQUIRED},
        FailureCase{"ConnectWithoutSessionKey", CONNECT, 1, false, nullptr, 0, false, false, true,
                    IPPIPE_TAGREQUIRED},
        FailureCase{"ConnectSessionKeyError", CONNECT, 2, false, "GetSessionPublicKey", SECURITY_NOKEY, false, false,
                    false, SECURITY_NOKEY},
        FailureCase{"ConnectEnvelopeFails", CONNECT, 1, false, "EncryptPGP", SECURITY_FAILEDENCRYPT, false, false,
                    false, SECURITY_FAILEDENCRYPT},
        FailureCase{"AuthWithoutPublicKey", AUTHENTICATE, 1, false, nullptr, 0, false, false, true,
                    IPPIPE_TAGREQUIRED},
        FailureCase{"AuthPublicKeyErrorUnchanged", AUTHENTICATE, 1, false, "GetPublicKey", SECURITY_NULLCRYPTOINTERFACE,
                    false, false, false, SECURITY_NULLCRYPTOINTERFACE},
        FailureCase{"AuthWithoutDeviceName", AUTHENTICATE, 0, true, nullptr, 0, false, true, false,
                    IPPIPE_TAGREQUIRED},
        FailureCase{"AuthPipeCipherFails", AUTHENTICATE, 1, true, "EncryptPipeData", SECURITY_FAILEDENCRYPT, false,
                    false, false, SECURITY_FAILEDENCRYPT},
        FailureCase{"MessageHeaderCipherFails", MESSAGE, 1, false, "EncryptPipeData", SECURITY_FAILEDENCRYPT, false,
                    false, false, SECURITY_FAILEDENCRYPT},
        FailureCase{"EmptyTestBlock", TEST, 0, false, nullptr, 0, false, false, false, IPPIPE_NODATA},
        FailureCase{"EmptyTestBlockEnciphered", TEST, 1, false, nullptr, 0, false, false, false, IPPIPE_NODATA}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
