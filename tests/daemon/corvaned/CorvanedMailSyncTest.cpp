// A mail sync of the whole daemon through the real gateway path: corvaned
// signs on over the IP pipe with the gateway simulator, whose message layer
// hands service 1026 to its sync server; at the end the device's mail
// database and the server's mailbox hold the same mail.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "CorvanedProcess.h"
#include "DeploymentValues.h"
#include "PeerProcess.h"
#include "SqliteCli.h"

namespace {

std::string Python(const std::string& arguments)
{
    FILE* pipe = popen(("/usr/bin/python3 " + arguments).c_str(), "r");
    if (pipe == nullptr)
        return "<no python>";
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        return "<python failed: " + out + ">";
    return out;
}

}  // namespace

class CorvanedMailSyncTest : public CorvanedProcessTest {
protected:
    void SetUp() override
    {
        CorvanedProcessTest::SetUp();
        // The device's folders exist before the daemon starts, as an account
        // setup leaves them.
        for (const char* directory : {"/body", "/attachments"})
            g_mkdir_with_parents(DaemonHome(directory).c_str(), 0700);
        SqliteQuery(m_Db, std::string(".read ") + CORVANE_EMAIL2_SQL);
        SqliteQuery(m_Db, "insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
                          "(5, 'Sent Items', 6), (6, 'Deleted Items', 6); "
                          "insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), "
                          "(6, 'Active', '1')");
        ASSERT_EQ(Python(std::string(CORVANE_MAILBOXFILE) + " generate --out '" + m_Mailbox +
                         "' --seed 7 --large 30000 --messages 15"),
                  "");
    }

    // The simulator as the gateway with the sync server behind service
    // 1026 (further keys of the sync server's and of the message layer's
    // sections, each starting with a comma), and the daemon signed on with
    // it. As a real gateway does, it issues a credential at every sign-on:
    // the device forgets the entered password once authenticated and signs
    // on again after a lost connection with the credential alone.
    void Start(const std::string& syncKeys, const std::string& layerKeys = "")
    {
        StartOffline(syncKeys, layerKeys);
        ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                               R"(["lo", "WLAN", "CONNECTED"])"));
        ASSERT_TRUE(WaitForText(m_Output, "IPPipe state: CIPPipeAuthenticatedState")) << ReadFileText(m_Output);
    }

    // As Start, up to the main loop: the platform has not told of a data
    // connection yet. The daemon's further options follow.
    void StartOffline(const std::string& syncKeys, const std::string& layerKeys = "",
                      const std::vector<std::string>& options = {})
    {
        const std::string key = CORVANE_GATEWAY_KEY;
        WriteFileText(m_Scenario,
                      R"({"answers": [{"when": "CON", "secure": {"kind": "CON", "status": "0", "key_file": ")" + key +
                          R"("}}, {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", )" +
                          R"("key_file": ")" + key + R"(", "passphrase": ")" + kMessageLayerPassPhrase +
                          R"(", "credential": "issued-credential"}}], "message_layer": {"sync": {"mailbox": ")" +
                          m_Mailbox + R"(", "log": ")" + m_SyncLog + "\"" + syncKeys + "}" + layerKeys + "}}");
        ASSERT_TRUE(m_Gateway.Start({"/usr/bin/python3", CORVANE_GATEWAYSIM, "serve", "--scenario", m_Scenario,
                                     "--log", m_Log, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Gateway.ReadyLine();
        size_t at = ready.find("\"port\": ");
        ASSERT_NE(at, std::string::npos) << ready;
        const std::string url = "tcp://127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8));
        WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\n"
                                                       "password=secret\nurl=" + url + "\n");
        std::vector<std::string> argv = {CORVANED_EXE};
        argv.insert(argv.end(), options.begin(), options.end());
        m_Daemon = Spawn(argv, m_Output);
        ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    }

    // What the mail application does: asks for a sync of every folder.
    bool RequestSync()
    {
        const std::string answer = DevicePath("/tmp/gdbus-sync.out");
        int status = WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout",
                                       std::to_string(kOutcomeDeadlineMs / 1000),
                                       "--dest", "com.velmar.email.CV", "--object-path", "/com/velmar/email/CV",
                                       "--method", "com.velmar.email.CV.SyncAllFolders", "true"},
                                      answer), kOutcomeDeadlineMs);
        EXPECT_EQ(status, 0) << ReadFileText(answer);
        return status == 0;
    }

    // True once the n-th sync of the run has ended.
    bool Sync(int n) { return RequestSync() && WaitForText(m_Output, "PerformSync: Ending", n); }

    // Stops both; the comparison of the device's mail with the mailbox.
    std::string StopAndCompare()
    {
        kill(m_Daemon, SIGTERM);
        WaitStatus(m_Daemon, kOutcomeDeadlineMs);
        m_Daemon = -1;
        m_Gateway.Stop();
        return Python(std::string(CORVANE_ENGINE_CHECK) + " compare '" + m_Db + "' '" + DaemonHome() + "' '" +
                      m_Mailbox + "'") +
               Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + m_Db + "' '" + DaemonHome() + "'");
    }

    std::string m_Db = DaemonHome("/kplex_mailstore.db");
    std::string m_Mailbox = DevicePath("/tmp/mailbox.json");
    std::string m_Scenario = DevicePath("/tmp/gateway.json");
    std::string m_Log = DevicePath("/tmp/gateway-log.json");
    std::string m_SyncLog = DevicePath("/tmp/sync-log.json");
    PeerProcess m_Gateway;
};

TEST_F(CorvanedMailSyncTest, SyncRequestedOverTheBusKeepsTheMailboxInStepThroughTheGateway)
{
    // Replies leave every other session open: the next command goes out in
    // the same session or in a new one.
    Start("", R"(, "keep_open": {"1026": [true, false]})");
    EXPECT_TRUE(Sync(1)) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "FinishSync"), 1);
    EXPECT_EQ(StopAndCompare(), "ok\nok\n") << ReadFileText(m_SyncLog);
}

// The gateway opens a direct-push global session once the device is idle
// after its sync; the push is sent twice in its session.
TEST_F(CorvanedMailSyncTest, ServerPushThroughTheGatewayIsAppliedOnceAndAnswered)
{
    // The push waits for the marker the test leaves after the sync: on a
    // loaded machine the idle time could run out before the sync was asked
    // for, and the push would come first.
    const std::string afterSync = DevicePath("/tmp/push-after-sync");
    Start(R"(, "push_copies": 2, "pushes": [{"idle": 2, "file": ")" + afterSync + R"(", "edit": {"add": [
        {"folder": 1, "subject": "Gepusht", "from": "push@example.test"}]}, "push": {"folder": 1}}])");
    EXPECT_TRUE(Sync(1)) << ReadFileText(m_Output);
    WriteFileText(afterSync, "");
    EXPECT_TRUE(WaitForText(m_Output, "PerformSync: Ending", 2)) << ReadFileText(m_Output);
    EXPECT_EQ(kill(m_Daemon, 0), 0);
    EXPECT_EQ(SqliteQuery(m_Db, "select count(*) from MAILFIELDS where emlSubject = 'Gepusht'"), "1");
    EXPECT_EQ(StopAndCompare(), "ok\nok\n") << ReadFileText(m_SyncLog);
}

// The gateway takes the third command of the sync and drops the connection
// without answering it. The device signs on again at once, with the
// credential the gateway issued, not by asking for the password it forgot.
// The interrupted sync itself then waits for its global session to expire,
// since the partial reconnect keeps the session and the reply never comes:
// why this case is not in the disturbance table below.
TEST_F(CorvanedMailSyncTest, SignsOnAgainWithTheIssuedCredentialAfterTheGatewayDropsTheConnection)
{
    Start(R"(, "at": {"3": "drop"})");
    ASSERT_TRUE(RequestSync());
    EXPECT_TRUE(WaitForText(m_Output, "IPPipe state: CIPPipeAuthenticatedState", 2)) << ReadFileText(m_Output);
    const std::string output = ReadFileText(m_Output);
    EXPECT_NE(output.find("Sending IP Message: RCN["), std::string::npos) << output;
    EXPECT_EQ(CountOf(output, "error=0xe36"), 0) << output;
    EXPECT_EQ(kill(m_Daemon, 0), 0);
}

struct DisturbanceCase {
    const char* name;
    // Keys of the sync server's and of the message layer's sections.
    const char* sync;
    const char* layer;
};

class DisturbedMailSyncTest : public CorvanedMailSyncTest, public testing::WithParamInterface<DisturbanceCase> {};

TEST_P(DisturbedMailSyncTest, DaemonLivesAndTheNextSyncLosesAndDoublesNothing)
{
    const DisturbanceCase& c = GetParam();
    Start(*c.sync ? std::string(", ") + c.sync : "", *c.layer ? std::string(", ") + c.layer : "");
    EXPECT_TRUE(Sync(1)) << ReadFileText(m_Output);
    EXPECT_EQ(kill(m_Daemon, 0), 0);
    EXPECT_TRUE(Sync(2)) << ReadFileText(m_Output);
    EXPECT_EQ(StopAndCompare(), "ok\nok\n") << ReadFileText(m_SyncLog);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, DisturbedMailSyncTest,
    testing::Values(DisturbanceCase{"ErrorStatus", R"("at": {"3": "SERVERDATALOSS"})", ""},
                    DisturbanceCase{"Garbage", R"("at": {"2": "garbage"})", ""},
                    DisturbanceCase{"SessionEndedWithoutData", R"("at": {"3": "end"})", ""},
                    DisturbanceCase{"SessionRefused", "", R"("refuse_sessions": 1)"}),
    [](const testing::TestParamInfo<DisturbanceCase>& info) { return std::string(info.param.name); });

// A sync asked for at start-up, before the platform has told of a data
// connection, waits for it instead of failing before it, and runs once it
// comes.
TEST_F(CorvanedMailSyncTest, StartUpSyncBeforeTheDataConnectionRunsOnceItComes)
{
    StartOffline("", "", {"-s"});
    ASSERT_TRUE(WaitForText(m_Output, "Startup sync waits for a data connection")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    ASSERT_TRUE(WaitForText(m_Output, "PerformSync: Ending of type 2\n", 1, 120000)) << ReadFileText(m_Output);
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "PerformSync: Starting of type 2\n"), 1) << output;
    EXPECT_EQ(CountOf(output, "PerformSync: Connection request failed"), 0) << output;
    const std::string synced = ReadFileText(m_SyncLog);
    EXPECT_EQ(CountOf(synced, "\"command\": \"StartSessionRequest2\""), 1) << synced;
    EXPECT_EQ(StopAndCompare(), "ok\nok\n") << synced;
}
