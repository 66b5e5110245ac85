// A mail sync of the whole daemon through the real gateway path: corvaned
// signs on over the IP pipe with the gateway simulator, whose message layer
// hands service 1026 to its sync server; at the end the device's mail
// database and the server's mailbox hold the same mail.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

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

class CorvanedMailSyncTest : public CorvanedProcessTest {};

TEST_F(CorvanedMailSyncTest, SyncRequestedOverTheBusKeepsTheMailboxInStepThroughTheGateway)
{
    // The device's folders exist before the daemon starts, as an account
    // setup leaves them.
    const std::string db = DaemonHome("/kplex_mailstore.db");
    for (const char* directory : {"/body", "/attachments"})
        g_mkdir_with_parents(DaemonHome(directory).c_str(), 0700);
    SqliteQuery(db, std::string(".read ") + CORVANE_EMAIL2_SQL);
    SqliteQuery(db, "insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
                    "(5, 'Sent Items', 6), (6, 'Deleted Items', 6); "
                    "insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), (6, 'Active', '1')");

    const std::string mailbox = DevicePath("/tmp/mailbox.json");
    ASSERT_EQ(Python(std::string(CORVANE_MAILBOXFILE) + " generate --out '" + mailbox +
                     "' --seed 7 --large 30000 --messages 15"),
              "");
    const std::string key = CORVANE_GATEWAY_KEY;
    const std::string scenario = DevicePath("/tmp/gateway.json");
    const std::string log = DevicePath("/tmp/gateway-log.json");
    const std::string syncLog = DevicePath("/tmp/sync-log.json");
    WriteFileText(scenario, R"({"answers": [{"when": "CON", "secure": {"kind": "CON", "status": "0", "key_file": ")" +
                                key + R"("}}, {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", )" +
                                R"("key_file": ")" + key + R"(", "passphrase": ")" + kMessageLayerPassPhrase +
                                R"("}}], "message_layer": {"sync": {"mailbox": ")" + mailbox + R"(", "log": ")" +
                                syncLog + R"("}, "keep_open": {"1026": [true, false]}}})");
    PeerProcess gateway;
    ASSERT_TRUE(gateway.Start({"/usr/bin/python3", CORVANE_GATEWAYSIM, "serve", "--scenario", scenario, "--log", log,
                               "--time-limit", "60"}));
    const std::string& ready = gateway.ReadyLine();
    size_t at = ready.find("\"port\": ");
    ASSERT_NE(at, std::string::npos) << ready;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8));
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\n"
                                                   "password=secret\nurl=" + url + "\n");
    m_Daemon = Spawn({CORVANED_EXE}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    ASSERT_TRUE(WaitForText(m_Output, "IPPipe state: CIPPipeAuthenticatedState")) << ReadFileText(m_Output);

    const std::string answer = DevicePath("/tmp/gdbus-sync.out");
    EXPECT_EQ(WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout", "5", "--dest",
                                "com.velmar.email.CV", "--object-path", "/com/velmar/email/CV", "--method",
                                "com.velmar.email.CV.SyncAllFolders", "true"},
                               answer),
                         10000),
              0)
        << ReadFileText(answer);
    EXPECT_TRUE(WaitForText(m_Output, "PerformSync: Ending", 1, 40000)) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "FinishSync"), 1) << ReadFileText(m_Output);
    kill(m_Daemon, SIGTERM);
    WaitStatus(m_Daemon, 10000);
    m_Daemon = -1;
    gateway.Stop();
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " compare '" + db + "' '" + DaemonHome() + "' '" + mailbox +
                     "'"),
              "ok\n")
        << ReadFileText(syncLog);
}
