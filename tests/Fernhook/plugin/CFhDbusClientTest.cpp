#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CFhDbusClient.h"
#include "DbusTestSupport.h"
#include "GLogCapture.h"
#include "String.h"

namespace {

constexpr int kLong = CFhDbusClient::kSettingLong | 0x50;
constexpr int kString = CFhDbusClient::kSettingString | 0x50;
constexpr int kBytes = CFhDbusClient::kSettingBytes | 0x50;

bool Logged(const GLogCapture& log, const std::string& text)
{
    for (const auto& line : log.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// A private bus with a fake of the daemon's service that prints what it
// gets; each test reads the lines it expects.
class FhDbusClientTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // A fake that answers is waited for however slow the machine; a
        // silent one has the wait shortened by its test.
        CFhDbusClient::m_ReplyTimeoutMs = kOutcomeDeadlineMs;
    }
    void TearDown() override
    {
        m_Cv.Stop();
        m_MailApp.Stop();
        CFhDbusClient::m_ReplyTimeoutMs = CFhDbusClient::kReplyTimeoutMs;
        PrivateBusTest::TearDown();
    }

    void StartCv(const std::vector<std::string>& args = {})
    {
        ASSERT_TRUE(StartPeer(m_Cv, CORVANE_FH_CV_PEER, args));
    }
    void StartMailApp()
    {
        ASSERT_TRUE(m_MailApp.Start({CORVANE_PYTHON, CORVANE_PLATFORMSIM_DIR "/mailapp.py"}));
        ASSERT_EQ(m_MailApp.ReadyLine(), "mailapp ready");
    }
    static std::string Next(PeerProcess& peer, int timeoutMs = kOutcomeDeadlineMs)
    {
        std::string line;
        return peer.ReadLine(line, timeoutMs) ? line : "(nothing)";
    }
    std::string NextCv(int timeoutMs = kOutcomeDeadlineMs) { return Next(m_Cv, timeoutMs); }
    // A call the fake prints at once: what it printed before it was sent
    // earlier.
    std::string NextCvAfterMarker(CFhDbusClient& client)
    {
        client.SyncFolder(5);
        return NextCv();
    }
    static constexpr int kSilentWaitMs = 300;
    PeerProcess m_Cv;
    PeerProcess m_MailApp;
};

const std::string kCall = "com.velmar.email.CV /com/velmar/email/CV com.velmar.email.CV ";
// Signals go to no one in particular.
const std::string kSignal = "- /com/velmar/email/CV com.velmar.email.CV ";

TEST_F(FhDbusClientTest, CallsAndSignalsToTheDaemonCarryTheirMembersAndSignatures)
{
    StartCv();
    CFhDbusClient client;
    EXPECT_TRUE(client.SyncFolder(5));
    EXPECT_EQ(NextCv(), "call SyncFolder " + kCall + "ib [5,true] noreply");
    EXPECT_TRUE(client.SyncFolder(0));
    EXPECT_EQ(NextCv(), "call SyncAllFolders " + kCall + "b [true] noreply");
    client.DownloadAttachment(42, 3);
    EXPECT_EQ(NextCv(), "call DownloadAttachment " + kCall + "ii [42,3] noreply");
    client.AttachmentDownloadedWithID(42, 3, -1);
    EXPECT_EQ(NextCv(), "signal AttachmentDownloadedWithID " + kSignal + "iii [42,3,-1]");
    client.FhNotifyUI("MailboxAdded", "a@example.org");
    EXPECT_EQ(NextCv(), "signal FhNotifyUI " + kSignal + "ss [\"MailboxAdded\",\"a@example.org\"]");
}

TEST_F(FhDbusClientTest, SettingCallsAuthenticateOnceAndSendTheirArguments)
{
    StartCv();
    CFhDbusClient client;
    const unsigned char bytes[] = {1, 0, 255};
    EXPECT_TRUE(client.SetSystemSettingByteArray(kBytes, bytes, 3));
    EXPECT_EQ(NextCv(), "call Auth " + kCall + "s [\"tamsk\"] reply");
    EXPECT_EQ(NextCv(), "call SetSystemSettingByteArray " + kCall + "iay [" + std::to_string(kBytes) +
                            ",[1,0,255]] reply");
    EXPECT_TRUE(client.SetServerSettingByteArray(kBytes, nullptr, 0));
    EXPECT_EQ(NextCv(), "call SetServerSettingByteArray " + kCall + "i [" + std::to_string(kBytes) + "] reply");
    EXPECT_TRUE(client.SetSystemSettingString(kString, "x"));
    EXPECT_EQ(NextCv(), "call SetSystemSettingString " + kCall + "is [" + std::to_string(kString) + ",\"x\"] reply");
    EXPECT_TRUE(client.SetServerSettingString(kString, ""));
    EXPECT_EQ(NextCv(), "call SetServerSettingString " + kCall + "is [" + std::to_string(kString) + ",\"\"] reply");
    EXPECT_TRUE(client.SetSystemSettingLong(kLong, -7));
    EXPECT_EQ(NextCv(), "call SetSystemSettingLong " + kCall + "ii [" + std::to_string(kLong) + ",-7] reply");
    EXPECT_TRUE(client.SetServerSettingLong(kLong, 9));
    EXPECT_EQ(NextCv(), "call SetServerSettingLong " + kCall + "ii [" + std::to_string(kLong) + ",9] reply");
    int value = 5;
    EXPECT_TRUE(client.GetSystemSettingLong(kLong, value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(NextCv(), "call GetSystemSettingLong " + kCall + "i [" + std::to_string(kLong) + "] reply");
    EXPECT_TRUE(client.GetServerSettingLong(kLong, value));
    EXPECT_EQ(NextCv(), "call GetServerSettingLong " + kCall + "i [" + std::to_string(kLong) + "] reply");

    // A fresh client authenticates again.
    CFhDbusClient second;
    EXPECT_TRUE(second.SetSystemSettingLong(kLong, 1));
    EXPECT_EQ(NextCv(), "call Auth " + kCall + "s [\"tamsk\"] reply");
    EXPECT_EQ(NextCv(), "call SetSystemSettingLong " + kCall + "ii [" + std::to_string(kLong) + ",1] reply");
}

TEST_F(FhDbusClientTest, StringSettingReadGivesANewStringToTheCaller)
{
    StartCv({"--answer", "string:user@example.org"});
    CFhDbusClient client;
    CMGString<char>* text = nullptr;
    ASSERT_TRUE(client.GetServerSettingString(kString, text));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->Equals("user@example.org"));
    delete text;
    EXPECT_EQ(NextCv(), "call Auth " + kCall + "s [\"tamsk\"] reply");
    EXPECT_EQ(NextCv(), "call GetServerSettingString " + kCall + "i [" + std::to_string(kString) + "] reply");
    text = nullptr;
    EXPECT_FALSE(client.GetSystemSettingString(kLong, text)) << "an id without the string bit";
    EXPECT_EQ(text, nullptr);
}

struct SetReplyCase {
    const char* answer;
    bool result;
    const char* logLine;
};

class FhDbusSetReplyTest : public FhDbusClientTest, public ::testing::WithParamInterface<SetReplyCase> {};

TEST_P(FhDbusSetReplyTest, TheDaemonsAnswerDecidesTheResult)
{
    StartCv({"--answer", GetParam().answer});
    if (std::string(GetParam().answer) == "silent")
        CFhDbusClient::m_ReplyTimeoutMs = kSilentWaitMs;
    GLogCapture log;
    CFhDbusClient client;
    EXPECT_EQ(client.SetSystemSettingLong(kLong, 1), GetParam().result);
    EXPECT_TRUE(Logged(log, GetParam().logLine)) << GetParam().logLine;
}

INSTANTIATE_TEST_SUITE_P(Replies, FhDbusSetReplyTest,
                         ::testing::Values(SetReplyCase{"int:0", true, "DBUS Client success"},
                                           SetReplyCase{"uint:0", true, "DBUS Client success"},
                                           SetReplyCase{"int:1", false, "DBUS Client success"},
                                           SetReplyCase{"string:0", false, "DBUS Client reply of an unexpected type"},
                                           SetReplyCase{"empty", false, "DBUS Client reply message has no arguments"},
                                           SetReplyCase{"error", false, "DBUS Client null msg return from API"},
                                           SetReplyCase{"silent", false, "DBUS Client null msg return from API"}));

TEST_F(FhDbusClientTest, AnIdWithoutItsTypeBitSendsNothing)
{
    StartCv();
    GLogCapture log;
    CFhDbusClient client;
    const unsigned char byte = 1;
    int value = 0;
    CMGString<char>* text = nullptr;
    EXPECT_FALSE(client.SetSystemSettingByteArray(kLong, &byte, 1));
    EXPECT_FALSE(client.SetSystemSettingString(kLong, "x"));
    EXPECT_FALSE(client.SetSystemSettingLong(kString, 1));
    EXPECT_FALSE(client.GetSystemSettingLong(kBytes, value));
    EXPECT_FALSE(client.GetSystemSettingString(kLong, text));
    EXPECT_FALSE(client.SetSystemSettingString(kString, nullptr));
    EXPECT_FALSE(client.SetSystemSettingByteArray(kBytes, nullptr, 4));
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(client.GetSettingByteArray(kBytes, bytes, true)) << "refused, not a stop of the process";
    EXPECT_EQ(NextCvAfterMarker(client), "call SyncFolder " + kCall + "ib [5,true] noreply") << "nothing sent before";
    for (const char* line : {"DBUS Client SetSettingByteArray SETTING_BYTES check failed",
                             "DBUS Client SetSettingString CV_SETTING_LONG check failed",
                             "DBUS Client SetSettingLong CV_SETTING_LONG check failed",
                             "DBUS Client GetSettingLong CV_SETTING_LONG check failed",
                             "DBUS Client GetSettingString CV_SETTING_LONG check failed",
                             "DBUS Client SetSettingString NULL String ", "DBUS Client SetSettingByteArray NULL ByteArray "})
        EXPECT_TRUE(Logged(log, line)) << line;
}

TEST_F(FhDbusClientTest, AuthThatFailsOrNeverAnswersIsFalseAndBounded)
{
    for (const char* how : {"error", "silent"}) {
        StartCv({"--auth", how});
        CFhDbusClient::m_ReplyTimeoutMs = std::string(how) == "silent" ? kSilentWaitMs : kOutcomeDeadlineMs;
        CFhDbusClient client;
        EXPECT_FALSE(client.Auth()) << how;
        EXPECT_FALSE(client.SetSystemSettingLong(kLong, 1)) << how;
        EXPECT_EQ(NextCv(), "call Auth " + kCall + "s [\"tamsk\"] reply") << how;
        EXPECT_EQ(NextCv(), "call Auth " + kCall + "s [\"tamsk\"] reply") << how << ": no setting call unauthenticated";
        m_Cv.Stop();
    }
}

TEST_F(FhDbusClientTest, ChangeNotificationsSplitTheUpdatesFromTheEnd)
{
    StartCv();
    CFhDbusClient client;
    std::vector<std::string> inserted = {"1", "", "2"};
    std::vector<std::string> deleted = {"3"};
    std::vector<std::string> touched = {"9"};
    std::vector<std::vector<std::string>> updated;
    for (int i = 0; i < 70; ++i)
        updated.push_back({std::to_string(i), "", "168"});
    client.ChangeMessageNotification(inserted, deleted, touched, updated);
    EXPECT_TRUE(inserted.empty() && deleted.empty() && updated.empty());
    EXPECT_EQ(touched, std::vector<std::string>{"9"});

    auto expected = [](const std::string& ids, int from, int count) {
        std::string signature = "asas", args = ids;
        for (int i = 0; i < count; ++i) {
            signature += "as";
            args += ",[\"" + std::to_string(from - i) + "\",\"168\"]";
        }
        return "signal ChangeMessageNotification " + kSignal + signature + " [" + args + "]";
    };
    EXPECT_EQ(NextCv(), expected("[\"1\",\"2\"],[\"3\"]", 69, 32));
    EXPECT_EQ(NextCv(), expected("[],[]", 37, 32));
    EXPECT_EQ(NextCv(), expected("[],[]", 5, 6));

    client.ChangeMessageNotification(inserted, deleted, touched, updated);
    EXPECT_EQ(NextCvAfterMarker(client), "call SyncFolder " + kCall + "ib [5,true] noreply")
        << "only a touched list sends nothing";
}

TEST_F(FhDbusClientTest, MailApplicationCallsReachItsService)
{
    StartMailApp();
    CFhDbusClient client;
    client.DownloadingAtt(true);
    EXPECT_EQ(Next(m_MailApp), "call DownloadingAtt i 1 noreply");
    client.DownloadingAtt(false);
    EXPECT_EQ(Next(m_MailApp), "call DownloadingAtt i 0 noreply");
    client.NewEmailMessages({{1, 0, "uri1", "a@b", "hello"}, {6, 2, "uri2", "c@d", "re"}});
    EXPECT_EQ(Next(m_MailApp), "call NewEmailMessages iisssiisss 1 0 uri1 a@b hello 6 2 uri2 c@d re noreply");
    client.NewEmailMessages({});
    EXPECT_EQ(Next(m_MailApp), "call NewEmailMessages   noreply");
}

// A bus signature holds 255 type codes: a sync batch of many new messages
// once made the client write past it and crash inside the bus library.
TEST_F(FhDbusClientTest, ManyNewMessagesGoToTheMailApplicationInCallsThatFitTheBus)
{
    StartMailApp();
    CFhDbusClient client;
    std::vector<FhNewMailNotice> notices;
    for (int n = 0; n < 103; ++n)
        notices.push_back({1, n % 2, "uri" + std::to_string(n), "a@b", "s" + std::to_string(n)});
    client.NewEmailMessages(notices);
    size_t first = 0;
    for (size_t count : {51u, 51u, 1u}) {
        std::string signature, arguments;
        for (size_t n = first; n < first + count; ++n) {
            signature += "iisss";
            arguments += "1 " + std::to_string(notices[n].status) + " " + notices[n].link + " a@b " +
                         notices[n].subject + " ";
        }
        EXPECT_EQ(Next(m_MailApp), "call NewEmailMessages " + signature + " " + arguments + "noreply");
        first += count;
    }
}

TEST_F(FhDbusClientTest, TextThatIsNotUtf8ReachesTheBusAsValidText)
{
    StartCv();
    StartMailApp();
    CFhDbusClient client;
    const std::string bad = "a\xC3\x28";
    client.FhNotifyUI(bad.c_str(), "ok");
    EXPECT_EQ(NextCv(), "signal FhNotifyUI " + kSignal + "ss [\"a\\ufffd(\",\"ok\"]");
    std::vector<std::string> inserted = {bad}, none, touched;
    std::vector<std::vector<std::string>> updated = {{bad}};
    client.ChangeMessageNotification(inserted, none, touched, updated);
    EXPECT_EQ(NextCv(), "signal ChangeMessageNotification " + kSignal + "asasas [[\"a\\ufffd(\"],[],[\"a\\ufffd(\"]]");
    EXPECT_TRUE(client.SetSystemSettingString(kString, bad.c_str()));
    EXPECT_EQ(NextCv(), "call Auth " + kCall + "s [\"tamsk\"] reply");
    EXPECT_EQ(NextCv(), "call SetSystemSettingString " + kCall + "is [" + std::to_string(kString) +
                            ",\"a\\ufffd(\"] reply");
    client.NewEmailMessages({{1, 0, bad, bad, bad}});
    EXPECT_EQ(Next(m_MailApp), "call NewEmailMessages iisss 1 0 a\xEF\xBF\xBD( a\xEF\xBF\xBD( a\xEF\xBF\xBD( noreply");
}

TEST(FhDbusClientNoBus, EveryCallFailsCleanlyWithoutABus)
{
    PlatformBus bus;
    ASSERT_TRUE(bus.Start(false));
    std::string address = bus.Address();
    bus.Stop();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    GLogCapture log;
    CFhDbusClient client;
    EXPECT_FALSE(client.SyncFolder(1));
    EXPECT_FALSE(client.Auth());
    EXPECT_FALSE(client.SetSystemSettingLong(kLong, 1));
    client.FhNotifyUI("a", "b");
    client.AttachmentDownloadedWithID(1, 2, 3);
    std::vector<std::string> ids = {"1"}, none;
    std::vector<std::vector<std::string>> updated;
    client.ChangeMessageNotification(ids, none, none, updated);
    client.NewEmailMessages({});
    client.DownloadingAtt(true);
    client.DownloadAttachment(1, 1);
    for (const char* line : {"DBUS Client CQXMDbusClient::Connect failed: ", "SyncFolder: dbus notconnected",
                             "DBUS NotifyUI no conection", "DBUS AttachmentDownloadedWithID no conection",
                             "DBUS Client not connected"})
        EXPECT_TRUE(Logged(log, line)) << line;
}

} // namespace
