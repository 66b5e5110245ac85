// The received-frame interpreter: the record it fills for every packet kind
// from answers the gateway simulator builds, what reaches the security
// object and the settings, and what it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FramePipe.h"
#include "IPPipeImplementor.h"
#include "IPPipeParser.h"
#include "LogCapture.h"
#include "MarkingSecurity.h"
#include "SimulatorRun.h"
#include "StringPtr.h"
#include "TestSettings.h"

namespace {

// Hand-made frames for what the simulator would never send.
std::string Length(size_t n)
{
    // Below 0xFFFF a length is two bytes, high byte first; from 0xFFFF up it is FF FF and then
    // four bytes. So 3 becomes 00 03 and 70000 becomes FF FF 00 01 11 70. The value 0xFFFF itself
    // must take the long form, because its two bytes would read as the escape.
    std::string field;
    if (n < 0xFFFF)
        return std::string{static_cast<char>(n >> 8), static_cast<char>(n)};
    field = "\xFF\xFF";
    for (int shift = 24; shift >= 0; shift -= 8)
        field += static_cast<char>(n >> shift);
    return field;
}

// An item is a name and a value, each behind its own length: Item("PNG", "5") is 00 03 P N G 00 01
// 5. Items nest by passing one item's bytes as the value of another.
std::string Item(const std::string& name, const std::string& value)
{
    return Length(name.size()) + name + Length(value.size()) + value;
}

// A frame is the four-character marker, the length of the body in the same encoding as an item's,
// and the body.
std::string Frame(const std::string& body)
{
    return "<:)>" + Length(body.size()) + body;
}

// A null pointer reads as "(null)" and an empty text as "", so a test can tell a value that never
// came from one that came empty.
std::string Text(const CMGString<char>* text)
{
    if (text == nullptr)
        return "(null)";
    CMGStringPtr<char> chars(*text);
    return chars.GetPointer() ? chars.GetPointer() : "";
}

std::string Text(const CByteArray* bytes)
{
    return bytes ? BytesOf(bytes) : "(null)";
}

// Copies the definition into plain vectors so that it can be compared in one step. A null
// definition gives no lists, the same as one with a count of zero.
std::vector<std::vector<int>> Lists(const CIPPipeCredentialDefinition* definition)
{
    std::vector<std::vector<int>> lists;
    for (uint32_t i = 0; definition && i < definition->GetCount(); ++i) {
        CVector<int>* codes = nullptr;
        definition->GetAt(i, codes);
        lists.emplace_back();
        for (uint32_t j = 0; j < codes->GetCount(); ++j) {
            int code = 0;
            codes->GetAt(j, code);
            lists.back().push_back(code);
        }
    }
    return lists;
}

// One implementor serves all the frames a test parses, so a later frame shows whether anything of
// an earlier one is left in the record.
class ImplementorTest : public LoggedTest {
protected:
    // Runs one frame through the real parser, which hands the items to m_Implementor; afterwards
    // the record is read through Msg(), Con() and Auth(). The log is cleared first, so it holds
    // the lines of the last frame only.
    DSRESULT Parse(const std::string& frame)
    {
        m_Log.Clear();
        CFramePipe pipe(frame);
        CIPPipeInputStream in(&pipe);
        return CIPPipeParser::Parse(in, m_Implementor, &m_Log);
    }

    // Answer frames built by the simulator, one per JSON description.
    std::vector<std::string> Answers(const std::vector<std::string>& answers)
    {
        std::string input;
        // Taken by value because the line breaks are replaced in the copy. Only real line breaks
        // of the raw literals are touched; a backslash followed by n inside a JSON string stays
        // and still means a newline in the value.
        for (std::string answer : answers) {
            // One description a line.
            for (char& c : answer)
                if (c == '\n')
                    c = ' ';
            input += answer + "\n";
        }
        std::vector<std::string> frames;
        for (const std::string& line : Lines(RunSimulator("packets answer", input)))
            frames.push_back(FromHex(line));
        // A wrong count fails the test without stopping it, and the resize then fills up with
        // empty frames so that callers can index the result without running past its end.
        EXPECT_EQ(frames.size(), answers.size());
        frames.resize(answers.size());
        return frames;
    }

    // The array handed out belongs to the caller, so the holder frees it once its bytes are
    // copied. When no array is handed out the result is "(null)".
    std::string Setting(SettingID id)
    {
        CByteArray* value = nullptr;
        m_Settings.GetSettingAsByteArray(id, value);
        std::unique_ptr<CByteArray> holder(value);
        return Text(value);
    }

    // These shortcuts return references into the implementor's record, so the next Parse changes
    // what they show.
    const IPPipeReceivedMessage& Msg() const { return m_Implementor.m_Msg; }
    const IPPipeReceivedMessage::ConMsgData& Con() const { return Msg().m_msgdata.m_ConMsg; }
    const IPPipeReceivedMessage::AuthMsgData& Auth() const { return Msg().m_msgdata.m_AuthMsg; }

    CIPPipeTags m_Tags;
    CMarkingSecurity m_Security;
    CTestSettings m_Settings;
    CTestSettings m_System;
    // Declared after the objects it is given pointers to, so it is built after them and destroyed
    // before them.
    CIPPipeImplementor m_Implementor{&m_Tags, &m_Security, &m_Settings, &m_System};
    CStringBuffer<char> m_Log;
};

TEST_F(ImplementorTest, ConnectAnswerFillsTheRecordAndTheSettings)
{
    // The first answer fills every field checked here; the second leaves most of them out, to show
    // that they do not carry over.
    std::vector<std::string> frames = Answers(
        {R"({"kind": "CON", "status": 0, "ping": 600, "ping_increment": 60, "ping_decrement": 30,
             "ping_maximum": 1800, "ping_minimum": 300, "server": "gw.test:4430", "sgv": "5.1", "mgv": "6.2",
             "credentials": "2, USR.PWD ,IMEI", "spk": {"hex": "04AB"}})",
         R"({"kind": "CON", "status": 2, "spk256": "K256"})"});
    ASSERT_EQ(Parse(frames[0]), 0) << m_Log.GetPointer();
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_CON);
    EXPECT_EQ(Con().m_status, 0u);
    EXPECT_EQ(Con().m_pingInterval, 600u);
    EXPECT_EQ(Con().m_pingIncrement, 60u);
    EXPECT_EQ(Con().m_pingDecrement, 30u);
    EXPECT_EQ(Con().m_pingMaximum, 1800u);
    EXPECT_EQ(Con().m_pingMinimum, 300u);
    EXPECT_EQ(Text(Con().m_redirectServer), "gw.test:4430");
    // The text is a count and then comma-separated lists whose names are joined by dots, with
    // blanks around a list ignored. "2, USR.PWD ,IMEI" gives two lists: USR and PWD are codes 1
    // and 2, IMEI is code 5.
    EXPECT_EQ(Lists(Con().m_authcredentials), (std::vector<std::vector<int>>{{1, 2}, {5}}));
    // The sgv and mgv values do not go into the record but straight into the settings, under these
    // two numbers.
    EXPECT_EQ(Setting(0x22000006), "5.1");
    EXPECT_EQ(Setting(0x22000007), "6.2");
    // A key in a connect answer goes to SetServerSessionKey, as the raw bytes 04 AB and not as
    // their hex text.
    EXPECT_EQ(m_Security.m_Calls, std::vector<std::string>{"SetServerSessionKey(\x04\xAB)"});
    // Numbers are logged as eight hex digits: 600 is 0x00000258.
    EXPECT_NE(std::string(m_Log.GetPointer()).find("PNG[0x00000258]"), std::string::npos) << m_Log.GetPointer();

    ASSERT_EQ(Parse(frames[1]), 0);
    EXPECT_EQ(Con().m_status, 2u);
    // The second answer names no server and no credentials, so both pointers must be null again
    // and not still hold the first answer's values.
    EXPECT_EQ(Con().m_redirectServer, nullptr);
    EXPECT_EQ(Con().m_authcredentials, nullptr);
    EXPECT_EQ(m_Security.m_Calls.back(), "SetServerSessionKey(K256)");
}

TEST_F(ImplementorTest, ClearAuthenticationAnswer)
{
    std::vector<std::string> frames =
        Answers({R"({"kind": "AUTH", "status": 0, "type": 3, "error": 12, "description": "bad\npass",
                     "credentials": {"CRED": "c1", "CRED3": {"hex": "C3"}, "CRED10": "c10"}, "spk": "K"})",
                 R"({"kind": "AUTH", "status": 1, "error": 0})"});
    ASSERT_EQ(Parse(frames[0]), 0) << m_Log.GetPointer();
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_AUTH);
    // STAT has two meanings in an authentication answer: in the outer block it is the status, in
    // the inner AUTH block it is the type. Hence status 0 and type 3 from one frame.
    EXPECT_EQ(Auth().m_status, 0u);
    EXPECT_EQ(Auth().m_type, 3u);
    EXPECT_EQ(Auth().m_error, 12u);
    EXPECT_EQ(Text(Auth().m_resultsdescription), "bad\npass");
    // The mark for being inside the inner block must be down again after the frame, or the next
    // frame's STAT would be taken for a type.
    EXPECT_FALSE(Msg().m_inner);
    // The n-th credential is stored at 0x480000A0 + n - 1, with a bare CRED counting as the first:
    // CRED3 goes to A2 and CRED10 to A9.
    EXPECT_EQ(Setting(0x480000A0), "c1");
    EXPECT_EQ(Setting(0x480000A2), "\xC3");
    EXPECT_EQ(Setting(0x480000A9), "c10");
    // The same SPK item that set the session key in a connect answer sets the server key in an
    // authentication answer.
    EXPECT_EQ(m_Security.m_Calls, std::vector<std::string>{"SetServerKey(K)"});
    // Texts from the gateway stay on one log line.
    EXPECT_NE(std::string(m_Log.GetPointer()).find("DESC[bad\\x0Apass]"), std::string::npos) << m_Log.GetPointer();

    // An inner block without STAT leaves the type the answer started with.
    ASSERT_EQ(Parse(frames[1]), 0);
    // The type is 1 here although the frame before left 3, so the starting value is set anew for
    // each answer.
    EXPECT_EQ(Auth().m_status, 1u);
    EXPECT_EQ(Auth().m_type, 1u);
}

TEST_F(ImplementorTest, SecureAuthenticationAnswerReachesTheSecurityInOrder)
{
    // Mode 2 goes with the 256 names, so the key comes as SPK256. In the double's marks S(...) is
    // the pipe layer and N(...) the message layer.
    m_Security.SetMode(2);
    std::vector<std::string> frames = Answers({R"({"kind": "AUTH", "secure": true, "status": 0, "type": 4,
        "rsa": "R", "cnce": "C", "snce": "S", "spk256": "K", "credentials": {"CRED2": "x"}})"});
    ASSERT_EQ(Parse(frames[0]), 0) << m_Log.GetPointer();
    // The order matters: the pipe layer opens DAT, which yields the server key, and only then are
    // the RSA key and the two nonces deciphered at the message layer, each handed over before the
    // next is opened.
    std::vector<std::string> expected = {
        "DecryptPipeData(S(" + Item("SPK256", "K") + "))",
        "SetServerKey(K)",
        "DecryptMG(N(R))",
        "SetServerRSAKey(R)",
        "DecryptMG(N(C))",
        "SetClientNonce(C)",
        "DecryptMG(N(S))",
        "SetServerNonce(S)",
    };
    // One more call than listed is needed, because the inner block is deciphered last; only the
    // start of that ninth call is compared.
    ASSERT_GE(m_Security.m_Calls.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(m_Security.m_Calls[i], expected[i]) << i;
    EXPECT_EQ(m_Security.m_Calls[expected.size()].rfind("DecryptMG(N(", 0), 0u);
    EXPECT_EQ(Auth().m_type, 4u);
    EXPECT_EQ(Setting(0x480000A1), "x");
    // The enciphered values are kept in the record until the key is known. Once used they must be
    // gone, so that a later frame cannot use them again.
    EXPECT_EQ(Auth().m_serverRSAKey, nullptr);
    EXPECT_EQ(Auth().m_clientNonce, nullptr);
    EXPECT_EQ(Auth().m_serverNonce, nullptr);
    EXPECT_EQ(Auth().m_innerBlock, nullptr);
    EXPECT_FALSE(Msg().m_inner);
}

TEST_F(ImplementorTest, RepeatedKeptValuesReplaceTheirCopies)
{
    m_Security.SetMode(1);
    // DAT is put last in the body, so all the other values arrive before there is a key and have
    // to be kept. Each comes twice, and the second copy must take the place of the first.
    std::string dat = Item("DAT", "S(" + Item("SPK", "K") + ")");
    std::string inner1 = Item("AUTH", "N(" + Item("STAT", "5") + ")");
    std::string inner2 = Item("AUTH", "N(" + Item("STAT", "6") + ")");
    std::string body = Item("RSA", "N(R1)") + Item("RSA", "N(R2)") + Item("CNCE", "N(C1)") + Item("CNCE", "N(C2)") +
                       Item("SNCE", "N(S1)") + Item("SNCE", "N(S2)") + inner1 + inner2 + dat;
    ASSERT_EQ(Parse(Frame(Item("AUTH", body))), 0) << m_Log.GetPointer();
    // Calls 0 and 1 open DAT and set the key. After that each kept value takes two calls,
    // DecryptMG and its setter, which puts the setters at 3, 5 and 7. A first copy deciphered as
    // well would shift these positions.
    EXPECT_EQ(m_Security.m_Calls[3], "SetServerRSAKey(R2)");
    EXPECT_EQ(m_Security.m_Calls[5], "SetClientNonce(C2)");
    EXPECT_EQ(m_Security.m_Calls[7], "SetServerNonce(S2)");
    EXPECT_EQ(Auth().m_type, 6u);
}

TEST_F(ImplementorTest, EveryOtherPacketKind)
{
    std::vector<std::string> frames = Answers({
        R"({"kind": "MSG", "header": "head", "data": {"hex": "00FF01"}})",
        R"({"kind": "PNG", "interval": 900})",
        R"({"kind": "NFY", "text": "new mail"})",
        R"({"kind": "RCN"})",
        R"({"kind": "TST", "ping": 30, "command": 2, "loop": {"hex": "0102"}})",
    });
    ASSERT_EQ(Parse(frames[0]), 0);
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_MSG);
    EXPECT_EQ(Text(Msg().m_msgdata.m_Message.m_header), "head");
    // The length is given because the data holds a zero byte, at which a plain literal would end.
    EXPECT_EQ(Text(Msg().m_msgdata.m_Message.m_data), std::string("\x00\xFF\x01", 3));
    EXPECT_EQ(Msg().m_msgdata.m_Message.m_dataLength, 3u);
    ASSERT_EQ(Parse(frames[1]), 0);
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_PNG);
    EXPECT_EQ(Msg().m_msgdata.m_Ping.m_interval, 900u);
    // The header of the message parsed just before must be gone once a frame of another kind has
    // been read.
    EXPECT_EQ(Msg().m_msgdata.m_Message.m_header, nullptr);
    ASSERT_EQ(Parse(frames[2]), 0);
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_NFY);
    EXPECT_EQ(Text(Msg().m_msgdata.m_Notification.m_text), "new mail");
    ASSERT_EQ(Parse(frames[3]), 0);
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_RCN);
    ASSERT_EQ(Parse(frames[4]), 0);
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_TST);
    EXPECT_EQ(Msg().m_msgdata.m_Test.m_ping, 30u);
    EXPECT_EQ(Msg().m_msgdata.m_Test.m_command, 2u);
    EXPECT_EQ(Text(Msg().m_msgdata.m_Test.m_loop), "\x01\x02");
    // With the security object left in its starting mode, none of these five kinds calls on it.
    EXPECT_TRUE(m_Security.m_Calls.empty());
}

TEST_F(ImplementorTest, EncipheredMessageAndTestBlocks)
{
    // In a message only the header is enciphered and the data travels clear; in a test packet the
    // whole block is enciphered and its items appear once it is opened. The two calls compared at
    // the end show both.
    m_Security.SetMode(1);
    std::vector<std::string> frames = Answers({
        R"({"kind": "MSG", "secure": true, "header": "head", "data": "body"})",
        R"({"kind": "TST", "secure": true, "command": 7, "loop": "lo"})",
    });
    ASSERT_EQ(Parse(frames[0]), 0);
    EXPECT_EQ(Text(Msg().m_msgdata.m_Message.m_header), "head");
    EXPECT_EQ(Text(Msg().m_msgdata.m_Message.m_data), "body");
    ASSERT_EQ(Parse(frames[1]), 0);
    EXPECT_EQ(Msg().m_msgdata.m_Test.m_command, 7u);
    EXPECT_EQ(Text(Msg().m_msgdata.m_Test.m_loop), "lo");
    EXPECT_EQ(m_Security.m_Calls, (std::vector<std::string>{"DecryptPipeData(S(head))",
                                                            "DecryptPipeData(S(" + Item("CMD", "7") +
                                                                Item("LOOP", "lo") + "))"}));
}

TEST_F(ImplementorTest, SecondHeaderReplacesTheFirst)
{
    // A repeated header is not an error: the last one counts. A second packet kind in one frame is
    // refused, as the table below shows.
    ASSERT_EQ(Parse(Frame(Item("MSG", Item("HDR", "one") + Item("HDR", "two") + Item("DAT", "d")))), 0);
    EXPECT_EQ(Text(Msg().m_msgdata.m_Message.m_header), "two");
}

TEST_F(ImplementorTest, UnknownNamesAreSkippedAndLogged)
{
    // An item with an unknown name is passed over and parsing still succeeds. Names are
    // case-sensitive, so png is not PNG. The log shows the value in hex, "1" as 31 and "2" as 32.
    ASSERT_EQ(Parse(Frame(Item("CON", Item("STAT", "0") + Item("XYZ", "1") + Item("png", "2")))), 0);
    EXPECT_EQ(Msg().m_kind, IPPIPETAG_CON);
    std::string log = m_Log.GetPointer();
    EXPECT_NE(log.find("XYZ[not handled:31]"), std::string::npos) << log;
    EXPECT_NE(log.find("png[not handled:32]"), std::string::npos) << log;
}

TEST_F(ImplementorTest, SixteenCredentialsAreTheMost)
{
    // Sixteen lists of four names each, with a count that agrees. One more list is refused, which
    // SeventeenCredentials in the table below covers.
    std::string definition = "16";
    for (int i = 0; i < 16; ++i)
        definition += ",MDN.IMSI.IP.OTHER";
    ASSERT_EQ(Parse(Frame(Item("CON", Item("AUTH", definition)))), 0);
    std::vector<std::vector<int>> lists = Lists(Con().m_authcredentials);
    ASSERT_EQ(lists.size(), 16u);
    // The last list is checked to show that the limit cuts nothing off. MDN, IMSI and IP are codes
    // 4, 6 and 3, and OTHER comes out as 0.
    EXPECT_EQ(lists[15], (std::vector<int>{4, 6, 3, 0}));
}

TEST_F(ImplementorTest, TruncatedMessageDataNeverSurfaces)
{
    // This test calls HandleTag itself, without stream or parser, because it needs an item that is
    // handed over before all its bytes are there.
    CByteArray empty;
    std::string block = Item("HDR", "h");
    std::unique_ptr<CByteArray> msg(NewArray(block));
    // The MSG block has to be opened first: an item with no packet kind before it is refused for
    // that reason instead.
    ASSERT_EQ(m_Implementor.HandleTag("MSG", msg.get(), msg->GetLength(), msg->GetLength(), nullptr), 0);
    std::unique_ptr<CByteArray> part(NewArray("dat"));
    // Ten bytes are announced and three are present. The call must fail and leave data and length
    // untouched, so that nobody takes the three bytes for a whole message.
    EXPECT_EQ(m_Implementor.HandleTag("DAT", part.get(), 10, 3, nullptr), IPPIPE_INCOMPLETEDATA);
    EXPECT_EQ(Msg().m_msgdata.m_Message.m_data, nullptr);
    EXPECT_EQ(Msg().m_msgdata.m_Message.m_dataLength, 0u);
    EXPECT_EQ(m_Implementor.HandleTag(nullptr, &empty, 0, 0, nullptr), IPPIPE_INVALIDTAG);
}

// One refused frame. The mode is set on the security double before parsing; where failingOperation
// is named, that operation answers with failure, and expected is what Parse must return.
struct BadCase {
    const char* name;
    std::string frame;
    int mode;
    const char* failingOperation;  // of the security double, or null
    DSRESULT failure;
    DSRESULT expected;
};

// Lets the test framework print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BadCase& c)
{
    return out << c.name;
}

class BadFrameTest : public ImplementorTest, public ::testing::WithParamInterface<BadCase> {};

// Each case parses its bad frame and then a good ping on the same implementor, so a refusal that
// leaves the record half open fails here too.
TEST_P(BadFrameTest, RefusedWithItsCode)
{
    const BadCase& c = GetParam();
    m_Security.SetMode(c.mode);
    // The failure is set only for cases that name an operation; in the others the frame alone
    // causes the refusal.
    if (c.failingOperation)
        m_Security.m_Failures[c.failingOperation] = c.failure;
    EXPECT_EQ(Parse(c.frame), c.expected) << m_Log.GetPointer();
    // The next frame starts from a clean record.
    ASSERT_EQ(Parse(Frame(Item("PNG", "5"))), 0);
    EXPECT_EQ(Msg().m_msgdata.m_Ping.m_interval, 5u);
}

// The count agrees with the number of lists, so the limit of sixteen is the only reason left to
// refuse it.
std::string SeventeenCredentials()
{
    std::string definition = "17";
    for (int i = 0; i < 17; ++i)
        definition += ",USR";
    return definition;
}

// A complete enciphered answer, with the RSA key and the inner block ahead of DAT so that they are
// kept until the key arrives. The extra items go in before DAT as well and are handled with the
// kept values.
std::string SecureAuth(const std::string& extra)
{
    return Frame(Item("AUTH", Item("RSA", "N(R)") + Item("AUTH", "N(" + Item("STAT", "1") + ")") + extra +
                                  Item("DAT", "S(" + Item("SPK", "K") + ")")));
}

// Malformed nesting, numbers and credential counts end in the pipe's own codes, while a code from
// the security object comes back unchanged. 12345678901234567890 is too big for 32 bits but fits
// in 64 unsigned; 99999999999999999999 fits in neither. In InnerBlockNotItems the block deciphers
// to a single zero byte, half of a two-byte length, hence the incomplete-data code; its literal
// needs the explicit size 4 because of that zero.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFrameTest,
    ::testing::Values(
        BadCase{"ItemBeforeAnyPacketKind", Frame(Item("STAT", "0")), 0, nullptr, 0, IPPIPE_MISSINGTAG},
        BadCase{"MessageInsideConnect", Frame(Item("CON", Item("STAT", "0") + Item("MSG", Item("HDR", "h")))), 0,
                nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"TestInsideTest", Frame(Item("TST", Item("TST", Item("CMD", "1")))), 0, nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"SecondPacketInOneFrame", Frame(Item("PNG", "5") + Item("NFY", "x")), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"StatusNotANumber", Frame(Item("CON", Item("STAT", "abc"))), 0, nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"PingNegative", Frame(Item("CON", Item("PNG", "-1"))), 0, nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"PingMaximumTwentyDigits", Frame(Item("CON", Item("PNGMAX", "12345678901234567890"))), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"PingPacketNotANumber", Frame(Item("PNG", "abc")), 0, nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"TestCommandTwentyDigits", Frame(Item("TST", Item("CMD", "99999999999999999999"))), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"ErrorNotANumber", Frame(Item("AUTH", Item("ERR", "4x"))), 0, nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"CredentialCountTooHigh", Frame(Item("CON", Item("AUTH", "2,USR"))), 0, nullptr, 0, IPPIPE_PROTOCOL},
        BadCase{"CredentialCountTooLow", Frame(Item("CON", Item("AUTH", "1,USR,PWD"))), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"CredentialCountZeroWithLists", Frame(Item("CON", Item("AUTH", "0,USR"))), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"CredentialCountNotANumber", Frame(Item("CON", Item("AUTH", "x,USR"))), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"SeventeenCredentials", Frame(Item("CON", Item("AUTH", SeventeenCredentials()))), 0, nullptr, 0,
                IPPIPE_PROTOCOL},
        BadCase{"ServerSessionKeyRefused", Frame(Item("CON", Item("SPK", "k"))), 1, "SetServerSessionKey",
                SECURITY_KEYERROR, SECURITY_KEYERROR},
        BadCase{"ServerKeyRefused", Frame(Item("AUTH", Item("SPK256", "k"))), 2, "SetServerKey", SECURITY_KEYERROR,
                SECURITY_KEYERROR},
        BadCase{"NoMessageLayerKey", SecureAuth(""), 1, "DecryptMG", SECURITY_NOKEY, SECURITY_NOKEY},
        BadCase{"NonceRefused", SecureAuth(Item("CNCE", "N(C)")), 1, "SetClientNonce", SECURITY_NONCEERROR,
                SECURITY_NONCEERROR},
        BadCase{"PipeDataNotEnciphered", Frame(Item("AUTH", Item("DAT", Item("SPK", "K")))), 1, nullptr, 0,
                SECURITY_FAILEDDECRYPT},
        BadCase{"HeaderNotEnciphered", Frame(Item("MSG", Item("HDR", "h"))), 1, nullptr, 0, SECURITY_FAILEDDECRYPT},
        BadCase{"InnerBlockNotItems",
                Frame(Item("AUTH", Item("AUTH", std::string("N(\0)", 4)) + Item("DAT", "S(" + Item("SPK", "K") + ")"))),
                1, nullptr, 0, IPPIPE_INCOMPLETEDATA}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
