// The setup wizard (a python3-dbus peer) against the daemon as a process on
// the private bus: the dialog's starts and ends, bad calls, and wizards that
// refuse, hang or leave.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CorvanedProcess.h"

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
                                   std::string("--script"), script, std::string("--lifetime"), std::string("40")})
        argv.push_back(arg);
    int status = WaitStatus(Spawn(argv, DevicePath("/tmp/wizard.out")), 50000);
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
                        R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20],
                            ["dict", "ODSStart", {}], ["wait", "ODSShow", 2, 20],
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
                            ["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20]])",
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
                        R"([["mode", "error"], ["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20],
                            ["wait", "ODSAbort", 1, 20]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSAbort", [[4, "6937"]]])"), 1) << record;
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done")) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "PerformSync: Starting"), 0);

    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20]])", record), 0)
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
                        R"([["mode", "never"], ["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20], ["leave"]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done")) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Done: 1,6937"), 1) << ReadFileText(m_Output);

    ASSERT_EQ(RunWizard(m_Bus.Address(),
                        R"([["mode", "never"], ["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20],
                            ["mode", "normal"], ["wait", "ODSAbort", 1, 30]])",
                        record),
              0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSAbort", [[4, "6937"]]])"), 1) << record;
    ASSERT_TRUE(WaitForText(m_Output, "ODS is done", 2)) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Done: 1,6937"), 2) << ReadFileText(m_Output);

    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20]])", record), 0)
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

    ASSERT_EQ(RunWizard(m_Bus.Address(), R"([["call", "ODSStart", {}], ["wait", "ODSShow", 1, 20]])", record), 0)
        << record << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(record, R"(["ODSShow", [[5, "1"])"), 1) << record;
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "DBUS Function Handled"), 1) << output;
    EXPECT_EQ(CountOf(output, "ODS start OK"), 1) << output;
}
