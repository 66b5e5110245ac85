// The setup wizard (a python3-dbus peer) against the daemon as a process on
// the private bus: the dialog's starts and ends, bad calls, wizards that
// refuse, hang or leave, callers the bus policy turns away, the queries, and
// a whole dialog through the gateway simulator to the first mail sync.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <string>
#include <vector>

#include "CorvanedProcess.h"
#include "DeploymentValues.h"
#include "LoopbackListener.h"
#include "PeerProcess.h"
#include "SqliteCli.h"

namespace {

// Runs the setup wizard with the steps (JSON) to its end; its status, and
// what it got in the record. The command in front (as another user) is
// optional.
int RunWizard(const std::string& address, const std::string& steps, std::string& record,
              const std::vector<std::string>& as = {})
{
    const std::string script = DevicePath("/tmp/wizard-script.json");
    const std::string recordPath = DevicePath("/tmp/wizard-record.jsonl");
    WriteFileText(script, steps);
    unlink(recordPath.c_str());
    // Open to a wizard run as another user.
    WriteFileText(recordPath, "");
    chmod(recordPath.c_str(), 0666);
    std::vector<std::string> argv = as;
    for (const std::string& arg : {std::string("/usr/bin/python3"), std::string(CORVANE_ODSWIZARD),
                                   std::string("--address"), address, std::string("--record"), recordPath,
                                   std::string("--script"), script, std::string("--lifetime"),
                                   std::to_string(kPeerLifetimeSeconds)})
        argv.push_back(arg);
    int status = WaitStatus(Spawn(argv, DevicePath("/tmp/wizard.out")), kOutcomeDeadlineMs);
    record = ReadFileText(recordPath);
    return status;
}

}  // namespace

// The setup wizard against the running daemon: each start shows the first
// state afresh at the wizard's address (a second start ends the first), and
// a setup ended by the wizard starts no sync.
TEST_F(CorvanedProcessTest, SetupWizardStartsAfreshAndAnAbortedSetupStartsNoSync)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1],
                            ["dict", "ODSStart", {}], ["wait", "ODSShow", 2],
                            ["call", "ODSAbort", {"4": "6917"}]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSShow", [[5, "1"])"), 2) << record;
    EXPECT_EQ(CountOf(record, R"(["reply:ODSStart", [1]])"), 2) << record;
    EXPECT_EQ(CountOf(record, R"(["reply:ODSAbort", [1]])"), 1) << record;
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done")) << ReadFileText(m_Output);
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "Ending old ODS"), 1) << output;
    EXPECT_EQ(CountOf(output, "PerformSync: Starting"), 0) << output;
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// Calls without arguments, with values that are no strings, and a query whose
// reply address nobody owns are acknowledged; the reply goes nowhere and the
// daemon keeps serving the wizard.
TEST_F(CorvanedProcessTest, SetupWizardBadCallsAreAcknowledgedAndTheDaemonKeepsAnswering)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["raw", "ODSStart", []], ["raw", "ODSSubmit", [5, 7]], ["raw", "ODSDone", ["x", 3]],
                            ["call", "ODSQuery", {"7": "org.corvane.test.Nobody", "8": "/nobody",
                                                  "9": "org.corvane.test.Nobody", "25": "9"}],
                            ["call", "ODSStart", {}], ["wait", "ODSShow", 1]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["reply:ODSStart", [1]])"), 2) << record;
    EXPECT_EQ(CountOf(record, R"(["reply:ODSSubmit", [1]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["reply:ODSDone", [1]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["reply:ODSQuery", [1]])"), 1) << record;
    EXPECT_EQ(CountOf(record, "ODSQuery\", [["), 0) << record;
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// A wizard that refuses the screens it is shown ends its setup with 6937 (no
// sync follows); the next wizard is served as before.
TEST_F(CorvanedProcessTest, SetupWizardRefusingItsScreensEndsTheSetup)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["mode", "error"], ["call", "ODSStart", {}], ["wait", "ODSShow", 1],
                            ["wait", "ODSAbort", 1]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSAbort", [[4, "6937"]]])"), 1) << record;
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done")) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "PerformSync: Starting"), 0);

    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1]])", record), 0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSShow", [[5, "1"])"), 1) << record;
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// A wizard that leaves the bus while it is shown a screen, and one that never
// answers (it takes the sender's whole time-out): each setup ends with 6937,
// and the daemon serves the next wizard.
TEST_F(CorvanedProcessTest, SetupWizardThatLeavesOrHangsEndsTheSetupWith6937)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["mode", "never"], ["call", "ODSStart", {}], ["wait", "ODSShow", 1], ["leave"]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done")) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Done: 1,6937"), 1) << ReadFileText(m_Output);

    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["mode", "never"], ["call", "ODSStart", {}], ["wait", "ODSShow", 1],
                            ["mode", "normal"], ["wait", "ODSAbort", 1]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSAbort", [[4, "6937"]]])"), 1) << record;
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done", 2)) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Done: 1,6937"), 2) << ReadFileText(m_Output);

    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1]])", record), 0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSShow", [[5, "1"])"), 1) << record;
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "PerformSync: Starting"), 0);
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// The bus loads the daemon's shipped policy: a wizard run as an account other
// than root or "user" is turned away by the bus, so none of its calls reaches
// the daemon; root's wizard is served.
TEST_F(CorvanedProcessTest, SetupWizardOfAnotherUserIsRefusedByTheShippedPolicy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the wizard as nobody, which needs root";
    ASSERT_TRUE(m_Bus.Start(true, "", CORVANE_DBUS_POLICY));
    // The bus socket lies in the device root: nobody may pass through.
    ASSERT_EQ(chmod(getenv("CORVANED_ROOT"), 0711), 0);
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["call", "ODSStart", {}], ["call", "ODSSubmit", {"5": "1"}], ["call", "ODSDone", {}],
                            ["call", "ODSAbort", {"4": "277"}],
                            ["call", "ODSQuery", {"7": "org.corvane.test.Wizard", "8": "/wizard",
                                                  "9": "org.corvane.test.Wizard", "25": "9"}]])",
                        record, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}),
              0)
        << record << ReadFileText(DevicePath("/tmp/wizard.out"));
    EXPECT_EQ(CountOf(record, "org.freedesktop.DBus.Error.AccessDenied"), 5) << record;
    EXPECT_EQ(CountOf(record, "reply:"), 0) << record;

    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1]])", record), 0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSShow", [[5, "1"])"), 1) << record;
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "Handled (success): ODS"), 1) << output;
    EXPECT_EQ(CountOf(output, "ODS start OK"), 1) << output;
}

// The wizard's queries against the daemon: whether express setup is offered
// comes from the simulator's application list for the device's network; a
// query of no kind is 6941, an account query without an address 6943, and
// one while the daemon runs offline finds no online-services connection.
// Every reply carries the tag back.
TEST_F(CorvanedProcessTest, SetupWizardQueriesAreAnswered)
{
    const std::string dir = DevicePath("/tmp/provisioning");
    g_mkdir_with_parents(dir.c_str(), 0700);
    WriteFileText(dir + "/tables.json", R"({"applications": {
        "234-10": [{"tag": "application", "attributes": {"code": "mail"}},
                   {"tag": "application", "attributes": {"code": "exp"}}],
        "244-91": [{"tag": "application", "attributes": {"code": "mail"}}]}})");
    PeerProcess provisioning;
    ASSERT_TRUE(provisioning.Start({"/usr/bin/python3", CORVANE_GATEWAYSIM, "provisioning", "https", "--tables",
                                    dir + "/tables.json", "--cert-dir", dir, "--log", dir + "/log.json",
                                    "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
    const std::string& ready = provisioning.ReadyLine();
    const size_t at = ready.find("\"port\": ");
    ASSERT_NE(at, std::string::npos) << ready;
    g_mkdir_with_parents(DaemonHome().c_str(), 0700);
    WriteFileText(DaemonHome("/kplex_cert.der"), ReadFileText(dir + "/ca.der"));
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\n"
                                                   "ccds=127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8)) +
                                                   "/svc\n");
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    // The data connection the express query brings up is there.
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    const std::string wizard = R"("7": "org.corvane.test.Wizard", "8": "/wizard", "9": "org.corvane.test.Wizard")";
    auto query = [&wizard](const std::string& values, int count) {
        return R"(["call", "ODSQuery", {)" + wizard + ", " + values + R"(}], ["wait", "ODSQuery", )" +
               std::to_string(count) + "]";
    };
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        "[" + query(R"("25": "1", "28": "express")", 1) + ", " + query(R"("28": "nokind")", 2) +
                            ", " + query(R"("25": "3", "3": "pw", "28": "noaddress")", 3) + ", " +
                            query(R"("25": "2", "2": "one@example.com", "28": "delete")", 4) + "]",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[25, "1"], [26, "1"], [27, "1"], [28, "express"]]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[4, "6941"], [25, "0"], [27, "1"], [28, "nokind"]]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[4, "6943"], [25, "3"], [27, "1"], [28, "noaddress"]]])"), 1)
        << record;
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[4, "6925"], [25, "2"], [27, "1"], [28, "delete"]]])"), 1) << record;

    // A SIM of a network whose list has no express setup (MCC 244, MNC 91).
    ASSERT_TRUE(m_Bus.SetReply("Phone.Sim.read_hplmn", R"({"signature": "ayi", "values": [[66, 244, 25], 0]})"));
    ASSERT_EQ(RunWizard(m_Bus.Address(), "[" + query(R"("25": "1", "28": "other")", 1) + "]", record), 0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[25, "1"], [26, "0"], [27, "1"], [28, "other"]]])"), 1) << record;
    provisioning.Stop();
    const std::string log = ReadFileText(dir + "/log.json");
    EXPECT_EQ(CountOf(log, "mcc=234&mnc=10"), 1) << log;
    EXPECT_EQ(CountOf(log, "mcc=244&mnc=91"), 1) << log;
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

namespace {

// The port a ready line gives under the name, 0 when it gives none.
int PortNamed(const std::string& ready, const std::string& name)
{
    const size_t at = ready.find("\"" + name + "\": ");
    return at == std::string::npos ? 0 : atoi(ready.c_str() + at + name.size() + 4);
}

// The wizard's record line of the ODSQuery answer carrying the tag; empty
// when none came.
std::string AnswerTagged(const std::string& record, const std::string& tag)
{
    size_t start = 0;
    while (start < record.size()) {
        size_t end = record.find('\n', start);
        if (end == std::string::npos)
            end = record.size();
        const std::string line = record.substr(start, end - start);
        if (line.rfind("[\"ODSQuery\", [", 0) == 0 && line.find("[28, \"" + tag + "\"]") != std::string::npos)
            return line;
        start = end + 1;
    }
    return std::string();
}

// How the deployment service's front answers every request of a question,
// its health check among them, and the words the wizard's answer gives it.
struct FrontAnswer {
    const char* mode;
    const char* words;
};

const FrontAnswer kFrontAnswers[] = {
    {"301", "answered HTTP 301"},        {"302", "answered HTTP 302"},      {"307", "answered HTTP 307"},
    {"401basic", "answered HTTP 401"},   {"401", "answered HTTP 401"},      {"403", "answered HTTP 403"},
    {"404", "answered HTTP 404"},        {"500", "answered HTTP 500"},      {"close", "gave no HTTP answer"},
    {"reset", "gave no HTTP answer"},    {"cuthead", "gave no HTTP answer"}, {"garbage", "gave no HTTP answer"},
};

}  // namespace

// The wizard's express question against a deployment front that answers it
// each way a server may, straight over HTTPS and through an HTTP proxy: every
// one is answered with an error naming the front's answer and its host, the
// daemon serves on, and once the front answers again the question is
// answered and a set-up starts. One daemon takes every case.
TEST_F(CorvanedProcessTest, SetupWizardExpressQueryOutlivesEveryAnswerOfTheDeploymentFront)
{
    const std::string dir = DevicePath("/tmp/front");
    g_mkdir_with_parents(dir.c_str(), 0700);
    const std::string modeFile = dir + "/mode";
    const std::string frontLog = dir + "/log.jsonl";
    PeerProcess front;
    ASSERT_TRUE(front.Start({"/usr/bin/python3", CORVANE_DEPLOYMENT_FRONT, "--cert-dir", dir, "--mode-file", modeFile,
                             "--log", frontLog, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
    const int https = PortNamed(front.ReadyLine(), "https");
    const int http = PortNamed(front.ReadyLine(), "http");
    ASSERT_TRUE(https > 0 && http > 0) << front.ReadyLine();
    g_mkdir_with_parents(DaemonHome().c_str(), 0700);
    WriteFileText(DaemonHome("/kplex_cert.der"), ReadFileText(dir + "/ca.der"));
    const std::string host = "127.0.0.1:" + std::to_string(https);
    WriteFileText(DevicePath("/etc/corvane.conf"),
                  "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\nccds=" + host + "/svc\n");
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    // One wizard asks every case of a transport, the front's answer set
    // before each question.
    auto question = [&modeFile](const std::string& mode, const std::string& tag, int count) {
        return R"(["file", ")" + modeFile + R"(", ")" + mode +
               R"("], ["call", "ODSQuery", {"7": "org.corvane.test.Wizard", "8": "/wizard", )"
               R"("9": "org.corvane.test.Wizard", "25": "1", "28": ")" +
               tag + R"("}], ["wait", "ODSQuery", )" + std::to_string(count) + "]";
    };
    for (const std::string transport : {"https", "http"}) {
        if (transport == "http") {
            // The deployment service's https address through a proxy, which
            // the device reaches over plain HTTP.
            const std::string said = DevicePath("/tmp/dbus-send.out");
            ASSERT_EQ(WaitStatus(Spawn({"/usr/bin/dbus-send", "--system", "--print-reply", "--reply-timeout=60000",
                                        "--dest=com.velmar.email.CV", "/com/velmar/email/CV",
                                        "com.velmar.email.CV.SetServerSettingString", "int32:570425357",
                                        "string:http://127.0.0.1:" + std::to_string(http)},
                                       said),
                                 kOutcomeDeadlineMs),
                      0)
                << ReadFileText(said);
        }
        std::string steps;
        int count = 0;
        for (const FrontAnswer& answer : kFrontAnswers)
            steps += (steps.empty() ? "[" : ", ") + question(answer.mode, transport + "-" + answer.mode, ++count);
        steps += ", " + question("normal", transport + "-normal", ++count) + "]";
        std::string record;
        ASSERT_EQ(RunWizard(m_Bus.Address(), steps, record), 0) << record << ReadFileText(m_Output);
        ASSERT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0) << ReadFileText(m_Output);
        const std::string served = ReadFileText(frontLog);
        for (const FrontAnswer& answer : kFrontAnswers) {
            SCOPED_TRACE(transport + "-" + answer.mode);
            const std::string line = AnswerTagged(record, transport + "-" + answer.mode);
            EXPECT_NE(line.find("[4, \""), std::string::npos) << record;
            EXPECT_EQ(line.find("[26, "), std::string::npos) << record;
            EXPECT_NE(line.find("[11, \"the deployment service at " + host + " " + answer.words), std::string::npos)
                << record;
            EXPECT_GE(CountOf(served, "{\"port\": \"" + transport + "\", \"mode\": \"" + answer.mode + "\""), 1)
                << served;
        }
        const std::string line = AnswerTagged(record, transport + "-normal");
        EXPECT_NE(line.find("[26, \"1\"]"), std::string::npos) << record;
        EXPECT_EQ(line.find("[4, "), std::string::npos) << record;
    }
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1]])", record), 0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSShow", [[5, "1"])"), 1) << record;
    front.Stop();
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

namespace {

// The gateway simulator with the roles of its message layer (the members of
// a JSON object), for the daemon at its configured address with the account
// lines given (none for a device without a service account); its sign-on
// answer issues the device a credential, and its version lets a device
// without credentials sign on over the restricted connection.
bool StartGateway(PeerProcess& gateway, const std::string& roles, const std::string& log,
                  const std::string& account = "username=tester\npassword=secret\n")
{
    const std::string key = CORVANE_GATEWAY_KEY;
    const std::string scenario = DevicePath("/tmp/gateway.json");
    WriteFileText(scenario, std::string(R"({"answers": [{"when": "CON", "secure": {"kind": "CON", "status": "0", )") +
                                R"("mgv": "9.0", "key_file": ")" + key +
                                R"("}}, {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", )" +
                                R"("key_file": ")" + key + R"(", "passphrase": ")" + kMessageLayerPassPhrase +
                                R"(", "credential": "issued"}}], "message_layer": {)" + roles + "}}");
    if (!gateway.Start({"/usr/bin/python3", CORVANE_GATEWAYSIM, "serve", "--scenario", scenario, "--log", log,
                        "--time-limit", std::to_string(kPeerLifetimeSeconds)}))
        return false;
    const std::string& ready = gateway.ReadyLine();
    const size_t at = ready.find("\"port\": ");
    if (at == std::string::npos)
        return false;
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\n" + account +
                                                   "url=tcp://127.0.0.1:" +
                                                   std::to_string(atoi(ready.c_str() + at + 8)) + "\n");
    return true;
}

}  // namespace

// Account queries go to the provisioning service over the daemon's gateway:
// an edit of a listed account, its delete, a delete of one no longer listed
// (6944) and one the server refuses (6942); the edit's new mailbox password
// shows in no log line.
TEST_F(CorvanedProcessTest, SetupWizardAccountQueriesReachTheProvisioningService)
{
    const std::string log = DevicePath("/tmp/gateway-log.json");
    PeerProcess gateway;
    ASSERT_TRUE(StartGateway(gateway, R"("provisioning": {"state": {"accounts": [
        {"Key": "k1", "EmailAddress": "one@example.com", "UserDisplayName": "One at the server"},
        {"Key": "k2", "EmailAddress": "two@example.com"},
        {"Key": "k3", "EmailAddress": "stuck@example.com"}],
        "response_codes": {"stuck@example.com": 580}}})",
                             log));
    m_Daemon = Spawn({CORVANED_EXE}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    const std::string wizard = R"("7": "org.corvane.test.Wizard", "8": "/wizard", "9": "org.corvane.test.Wizard")";
    std::string steps;
    int count = 0;
    for (const char* values : {R"("25": "3", "2": "one@example.com", "3": "new secret", "28": "edit")",
                               R"("25": "2", "2": "two@example.com", "28": "delete")",
                               R"("25": "2", "2": "two@example.com", "28": "again")",
                               R"("25": "2", "2": "stuck@example.com", "28": "refused")"})
        steps += std::string(steps.empty() ? "[" : ", ") + R"(["call", "ODSQuery", {)" + wizard + ", " + values +
                 R"(}], ["wait", "ODSQuery", )" + std::to_string(++count) + "]";
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(), steps + "]", record), 0) << record << ReadFileText(m_Output);
    gateway.Stop();
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[25, "3"], [27, "1"], [28, "edit"]]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[25, "2"], [27, "1"], [28, "delete"]]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[4, "6944"], [25, "2"], [27, "1"], [28, "again"]]])"), 1) << record;
    EXPECT_EQ(CountOf(record, R"(["ODSQuery", [[4, "6942"], [25, "2"], [27, "1"], [28, "refused"]]])"), 1)
        << record;
    const std::string served = ReadFileText(log);
    EXPECT_EQ(CountOf(served, "\"EditEmailAcct\""), 1) << served;
    EXPECT_EQ(CountOf(served, "\"DeleteEmailAcct\""), 2) << served;
    // The new mailbox password is in no log line.
    EXPECT_EQ(CountOf(ReadFileText(m_Output) + ReadFileText(DaemonHome("/log/corvaned_curnt.log")), "new secret"), 0);
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// The whole dialog of a device whose service account the gateway knows:
// the address screen, the request that checks the address, adding the mail
// account, the completed setup and the wizard's done; each screen carries its
// state's keys, each request the state and the request number. The setup
// ends in the daemon's first mail sync, which reaches the gateway's sync
// server.
TEST_F(CorvanedProcessTest, SetupWizardDialogEndsInTheFirstSync)
{
    const std::string log = DevicePath("/tmp/gateway-log.json");
    PeerProcess gateway;
    const std::string mailbox = DevicePath("/tmp/mailbox.json");
    WriteFileText(mailbox, R"({"account": {"properties": {}}, "folders": [{"id": 1, "name": "Inbox", "type": 6,
        "server_id": "F1", "anchor": "", "configured": false, "config": {}}], "messages": [{"server_key": "S1",
        "folder": 1, "client_key": null, "subject": "Welcome", "from": "a@example.com", "to": "new@example.com",
        "date": 1793491200000, "read": 0, "body": "Hello"}], "next_anchor": 1, "next_key": 1})");
    const std::string syncLog = DevicePath("/tmp/sync-log.json");
    ASSERT_TRUE(StartGateway(gateway, R"("provisioning": {"state": {"scripted": {"ods.provision.ccds.isAddressSupported":
        [{"tag": "CCDS", "attributes": {"Status": "SUCCESS", "ResponseCode": "210"}}]}}},
        "profile": {"categories": []}, "sync": {"mailbox": ")" + mailbox + R"(", "log": ")" + syncLog + R"("})",
                             log));
    m_Daemon = Spawn({CORVANED_EXE}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    // Signed on: the gateway's credential makes the setup use the account's
    // own connection.
    ASSERT_TRUE(WaitForText(m_Output, "IPPipe state: CIPPipeAuthenticatedState")) << ReadFileText(m_Output);
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["screen", 1],
        ["call", "ODSSubmit", {"5": "1", "6": "1", "2": "new@example.com", "3": "mail secret"}], ["screen", 6],
        ["call", "ODSSubmit", {"5": "6", "6": "1"}], ["screen", 11],
        ["call", "ODSDone", {}]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    const char* const shown[] = {
        // The device's own values (the phone number from the SIM) on the
        // first screen; the request that checks the address.
        R"(["ODSShow", [[5, "1"], [15, "3"], [17, "-1"], [32, "447700900123"]]])",
        R"(["ODSShow", [[5, "1"], [10, "15"]]])",
        R"(["ODSShow", [[5, "6"]]])",
        R"(["ODSShow", [[5, "6"], [10, "4"]]])",
        R"(["ODSShow", [[5, "11"]]])",
        R"(["reply:ODSDone", [1]])",
    };
    size_t at = 0;
    for (const char* line : shown) {
        at = record.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << record;
    }
    EXPECT_EQ(CountOf(record, "ODSAbort"), 0) << record;
    ASSERT_TRUE(WaitForText(m_Output, "PerformSync: Starting of type 100")) << ReadFileText(m_Output);
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "ODS is done"), 1) << output;
    // The mailbox password goes to the wizard's screens only.
    EXPECT_EQ(CountOf(output + ReadFileText(DaemonHome("/log/corvaned_curnt.log")), "mail secret"), 0);
    ASSERT_TRUE(WaitForText(m_Output, "PerformSync: Ending of type 100", 1)) << ReadFileText(m_Output);
    gateway.Stop();
    const std::string served = ReadFileText(log);
    EXPECT_EQ(CountOf(served, "\"ods.provision.ccds.isAddressSupported\""), 1) << served;
    EXPECT_EQ(CountOf(served, "\"AddEmailAcct\""), 1) << served;
    EXPECT_EQ(CountOf(served, "\"service\": 1026"), 1) << served;
    // The mail sync signs on at the sync server as the account's user.
    const std::string synced = ReadFileText(syncLog);
    EXPECT_EQ(CountOf(synced, "\"command\": \"StartSessionRequest2\""), 1) << synced;
    EXPECT_EQ(CountOf(synced, "\"user_name\": \"tester\""), 1) << synced;
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// The express dialog of a device the gateway knows no service account for:
// it signs on over the restricted connection, the address screen leads to
// the create-service screen with its terms flag, the terms screen shows each
// terms text, and the created service ends the setup; the first mail sync
// signs on as the new service user. The daemon starts without a user, so it
// hibernates (kept alive) until the setup has stored the new one.
TEST_F(CorvanedProcessTest, SetupWizardExpressDialogCreatesTheServiceUser)
{
    const std::string log = DevicePath("/tmp/gateway-log.json");
    PeerProcess gateway;
    const std::string mailbox = DevicePath("/tmp/mailbox.json");
    WriteFileText(mailbox, R"({"account": {"properties": {}}, "folders": [{"id": 1, "name": "Inbox", "type": 6,
        "server_id": "F1", "anchor": "", "configured": false, "config": {}}], "messages": [],
        "next_anchor": 1, "next_key": 1})");
    const std::string syncLog = DevicePath("/tmp/sync-log.json");
    // "Read the terms" in base64.
    ASSERT_TRUE(StartGateway(gateway, R"("provisioning": {"state": {"scripted": {
        "ods.provision.ccds.isAddressSupported": [{"tag": "CCDS", "attributes": {"Status": "SUCCESS",
                                                                                 "ResponseCode": "210"}}],
        "ods.express.getServiceCodes": [{"tag": "AccountSettings", "attributes": {"Status": "SUCCESS"}},
                                        {"tag": "Feature", "attributes": {"name": "EMAIL"}, "text": "\"N\""},
                                        {"tag": "Account", "attributes": {"status": "0", "create": "yes"}},
                                        {"tag": "Terms", "text": "T1,T2"}],
        "GetTermsConditions": [{"tag": "TermsConditions", "attributes": {"Status": "SUCCESS"},
                                "text": "UmVhZCB0aGUgdGVybXM="}],
        "ods.provision.createService": [{"tag": "AccountSettings", "attributes": {"Status": "SUCCESS"}}]}}},
        "profile": {"categories": []}, "sync": {"mailbox": ")" + mailbox + R"(", "log": ")" + syncLog + R"("})",
                             log, ""));
    m_Daemon = Spawn({CORVANED_EXE, "-a"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized but hibernating")) << ReadFileText(m_Output);
    const std::string disabled = DaemonHome("/disabled");
    ASSERT_EQ(access(disabled.c_str(), F_OK), 0);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["screen", 1],
        ["call", "ODSSubmit", {"5": "1", "6": "1", "2": "new@example.com", "3": "mail secret"}], ["screen", 4],
        ["call", "ODSSubmit", {"5": "4", "6": "13"}], ["screen", 5],
        ["call", "ODSSubmit", {"5": "5", "6": "1"}], ["screen", 4],
        ["call", "ODSSubmit", {"5": "4", "6": "4"}], ["screen", 11],
        ["call", "ODSDone", {}]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    const char* const shown[] = {
        R"(["ODSShow", [[5, "4"], [21, "1"]]])",
        R"(["ODSShow", [[5, "5"], [24, "Read the terms"], [24, "Read the terms"]]])",
        R"(["ODSShow", [[5, "4"], [21, "1"]]])",
        R"(["ODSShow", [[5, "11"]]])",
        R"(["reply:ODSDone", [1]])",
    };
    size_t at = 0;
    for (const char* line : shown) {
        at = record.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << record;
    }
    EXPECT_EQ(CountOf(record, "ODSAbort"), 0) << record;
    ASSERT_TRUE(WaitForText(m_Output, "PerformSync: Ending of type 100", 1)) << ReadFileText(m_Output);
    gateway.Stop();
    const std::string served = ReadFileText(log);
    EXPECT_EQ(CountOf(served, "\"ods.provision.createService\""), 1) << served;
    EXPECT_EQ(CountOf(served, "\"GetTermsConditions\""), 2) << served;
    const std::string synced = ReadFileText(syncLog);
    EXPECT_EQ(CountOf(synced, "\"user_name\": \"new@example.com\""), 1) << synced;
    // The new user is the account's, and the daemon is awake for it.
    EXPECT_EQ(SqliteQuery(DaemonHome("/kplex_mailstore.db"),
                          "select VALUE from QXMUSERSERVERSETTINGS where IKEY = 1107296336"),
              "new@example.com");
    EXPECT_NE(access(disabled.c_str(), F_OK), 0);
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "Stop hibernating - done"), 1) << output;
    EXPECT_EQ(CountOf(output, "Hibernating - start"), 1) << output;
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

namespace {

// The longest wait of a few GetStatus calls made one after the other, each
// expected to succeed.
double LongestStatusCall(const std::string& busAddress)
{
    double longest = 0;
    for (int call = 0; call < 5; ++call) {
        const auto start = std::chrono::steady_clock::now();
        const int status =
            WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", busAddress, "--timeout",
                              std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.email.CV",
                              "--object-path", "/com/velmar/email/CV", "--method", "com.velmar.email.CV.GetStatus"},
                             DevicePath("/tmp/gdbus-status.out")),
                       kOutcomeDeadlineMs);
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(status, 0) << ReadFileText(DevicePath("/tmp/gdbus-status.out"));
    }
    return longest;
}

// Stops the daemon as the system does: its exit status, and in delay how
// long the stop took.
int StopAndTime(pid_t daemon, double& delay)
{
    const auto start = std::chrono::steady_clock::now();
    kill(daemon, SIGTERM);
    const int status = WaitStatus(daemon, kOutcomeDeadlineMs);
    delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

}  // namespace

// A wizard's account query while the gateway takes the connection and never
// says a word (a listener nobody reads): the query waits for the connection
// far longer than the deadline here, the mail interface's calls are answered
// meanwhile, and a stop ends the daemon with status 0 while it still waits.
TEST_F(CorvanedProcessTest, SetupWizardQueryWaitingForASilentGatewayLeavesTheBusAndTheStopAlone)
{
    struct sockaddr_in address;
    const int listener = ListenOnLoopback(4, address);
    ASSERT_GE(listener, 0);
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\n"
                                                   "username=tester\npassword=secret\nurl=tcp://127.0.0.1:" +
                                                   std::to_string(ntohs(address.sin_port)) + "\n");
    m_Daemon = Spawn({CORVANED_EXE}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["call", "ODSQuery", {"7": "org.corvane.test.Wizard", "8": "/wizard",
                            "9": "org.corvane.test.Wizard", "25": "2", "2": "one@example.com", "28": "silent"}]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    // The query's request for the online-services connection has reached
    // the pipe.
    ASSERT_TRUE(WaitForText(m_Output, "IPPipe::Connect requested for")) << ReadFileText(m_Output);
    const double longest = LongestStatusCall(m_Bus.Address());
    // Still waiting: no answer has gone to the wizard's query.
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Online services connection failed"), 0) << ReadFileText(m_Output);
    double delay = 0;
    const int status = StopAndTime(m_Daemon, delay);
    m_Daemon = -1;
    close(listener);
    EXPECT_EQ(status, 0) << ReadFileText(m_Output);
    printf("figure silent gateway during a provisioning request: longest bus-call wait %.2f s, stop delay %.2f s\n",
           longest, delay);
}

namespace {

// An express query that waits: on a TLS peer that takes the connection and
// never answers, or on a connectivity daemon that never answers its connect.
struct ExpressWait {
    const char* name;
    // The connectivity daemon's connect goes unanswered (no link either).
    bool silentConnectivity;
    // A line the daemon writes only once the wait has ended by its own time.
    const char* endedByTime;
};

class ExpressQueryWaitTest : public CorvanedProcessTest, public testing::WithParamInterface<ExpressWait> {};

// Whether the listener has a connection waiting to be taken, by the deadline.
bool ConnectionArrives(int listener)
{
    struct pollfd fd = {listener, POLLIN, 0};
    return poll(&fd, 1, kOutcomeDeadlineMs) == 1;
}

bool ConnectivityAsked(PlatformBus& bus, const std::string& call)
{
    for (int waited = 0; waited < kOutcomeDeadlineMs; waited += 50) {
        for (const std::string& seen : bus.Calls())
            if (seen.find(call) != std::string::npos)
                return true;
        usleep(50000);
    }
    return false;
}

}  // namespace

// While the wizard's express query waits (its HTTPS request on a peer that
// never answers the handshake, or the connectivity daemon's answer), the
// mail interface's calls are answered, and a stop ends the daemon with
// status 0 before the wait could have ended by its own time.
TEST_P(ExpressQueryWaitTest, LeavesTheBusAndTheStopAlone)
{
    struct sockaddr_in address;
    const int listener = ListenOnLoopback(4, address);
    ASSERT_GE(listener, 0);
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\n"
                                                   "ccds=127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                                                   "/svc\n");
    if (GetParam().silentConnectivity) {
        ASSERT_TRUE(m_Bus.SetSilent("com.velmar.icd.connect"));
    }
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    if (!GetParam().silentConnectivity) {
        ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                               R"(["lo", "WLAN", "CONNECTED"])"));
    }
    std::string record;
    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["call", "ODSQuery", {"7": "org.corvane.test.Wizard", "8": "/wizard",
                            "9": "org.corvane.test.Wizard", "25": "1", "28": "express"}]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    if (GetParam().silentConnectivity) {
        ASSERT_TRUE(ConnectivityAsked(m_Bus, "com.velmar.icd.connect")) << ReadFileText(m_Output);
    } else {
        ASSERT_TRUE(ConnectionArrives(listener)) << ReadFileText(m_Output);
    }
    const double longest = LongestStatusCall(m_Bus.Address());
    // The calls were answered while the query still waited.
    EXPECT_EQ(CountOf(ReadFileText(m_Output), GetParam().endedByTime), 0) << ReadFileText(m_Output);
    double delay = 0;
    const int status = StopAndTime(m_Daemon, delay);
    m_Daemon = -1;
    close(listener);
    EXPECT_EQ(status, 0) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), GetParam().endedByTime), 0) << ReadFileText(m_Output);
    printf("figure express query waiting (%s): longest bus-call wait %.2f s, stop delay %.2f s\n", GetParam().name,
           longest, delay);
}

INSTANTIATE_TEST_SUITE_P(Waits, ExpressQueryWaitTest,
                         testing::Values(ExpressWait{"SilentTlsPeer", false, "TLS handshake with"},
                                         ExpressWait{"SilentConnectivityDaemon", true, "ICD connect: no reply"}),
                         [](const testing::TestParamInfo<ExpressWait>& info) { return info.param.name; });
