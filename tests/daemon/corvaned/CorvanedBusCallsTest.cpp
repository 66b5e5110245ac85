// Calls of the running daemon as its callers make them on the private bus:
// the mail application's SQL methods through a python3-dbus caller (what a
// caller may and may not run, the daemon's memory while a huge result is
// paged, results of their own for callers paging at once), the platform's
// "mime_open" refusing a path that is no text, and "Stop".
#include <glib.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CorvanedProcess.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"

namespace {

const char kSqlFailed[] = "error com.velmar.email.CV.Error.SqlFailed ";

// Rows of 2,000 characters, as many as asked for, made while stepped.
std::string WideRows(int count)
{
    return "with recursive c(x) as (select 1 union all select x + 1 from c where x < " + std::to_string(count) +
           ") select x, printf('%2000d', x) from c";
}

// A statement that never ends by itself.
const char kEndless[] = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

// The text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    gchar** parts = g_strsplit(text.c_str(), "\n", -1);
    for (gchar** part = parts; *part; ++part)
        if (**part || *(part + 1))
            lines.push_back(*part);
    g_strfreev(parts);
    return lines;
}

// The daemon's peak resident size in KiB, from its status file.
long PeakKiB(pid_t pid)
{
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

class CorvanedBusCallsTest : public CorvanedProcessTest {
protected:
    void SetUp() override
    {
        CorvanedProcessTest::SetUp();
        // The sanitizer's quarantine would keep every freed block resident and
        // hide what the daemon itself holds; a release build ignores this.
        const char* asan = getenv("ASAN_OPTIONS");
        const std::string saved = asan ? asan : "";
        setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
        m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
        ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    }

    // The client's lines for one run.
    std::vector<std::string> Client(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"/usr/bin/python3", CORVANE_BUS_SQL_CLIENT};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = DevicePath("/tmp/bus_sql_client.out");
        int status = WaitStatus(Spawn(argv, out), 600000);
        EXPECT_EQ(status, 0) << ReadFileText(out);
        return Lines(ReadFileText(out));
    }
};

struct SqlCase {
    std::string m_Statement;
    std::string m_Answer;   // the start of the client's line
};

TEST_F(CorvanedBusCallsTest, EachStatementGetsTheAnswerOfItsKind)
{
    const std::string copy = DevicePath("/tmp/copy.db");
    const std::vector<SqlCase> cases = {
        {"sql:select count(*) from EDITLOG", "ok 1 0"},
        {"sql:VACUUM INTO '" + copy + "'", std::string(kSqlFailed) + "authorization denied"},
        {"sql:ATTACH DATABASE '" + copy + "' AS other", std::string(kSqlFailed) + "not authorized"},
        {"sql:BEGIN", std::string(kSqlFailed) + "not authorized"},
        {"sql:ROLLBACK", std::string(kSqlFailed) + "not authorized"},
        {"sql:PRAGMA writable_schema = 1", std::string(kSqlFailed) + "not authorized"},
        {"sql:select load_extension('" + DevicePath("/tmp/evil.so") + "')",
         std::string(kSqlFailed) + "not authorized to use function: load_extension"},
        {"sql:select * from QXMUSERSERVERSETTINGS", std::string(kSqlFailed) + "access to"},
        {"sql:select nonsense from", std::string(kSqlFailed) + "incomplete input"},
        {std::string("sql:") + kEndless, std::string(kSqlFailed) + "the statement ran past its allowance of"},
        // A sort of 200 MB would spill to temporary files outside the home.
        {"sql:select x from (with recursive c(n) as (select 1 union all select n + 1 from c where n < 2000) "
         "select randomblob(100000) as x from c) order by x",
         std::string(kSqlFailed) + "the statement ran past its allowance of"},
        {"sql:" + WideRows(200000), "error org.freedesktop.DBus.Error.LimitsExceeded "},
        // Changing the mail tables is the caller's to do, outside any
        // transaction a refused BEGIN would have left behind.
        {"sql:update EDITLOG set ARG1 = 'x'", "ok 0 0"},
        {"page:" + WideRows(45), "ok 20 1"},
    };
    std::vector<std::string> args{"table"};
    for (const SqlCase& c : cases)
        args.push_back(c.m_Statement);
    // An EDITLOG row to count and change.
    ASSERT_TRUE(RunSqliteCli(DaemonHome("/kplex_mailstore.db"),
                             {"insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values (1, 2, 3, '')"})
                    .ok);
    std::vector<std::string> lines = Client(args);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i].rfind(cases[i].m_Answer, 0), 0u) << cases[i].m_Statement << "\n" << lines[i];
    struct stat st;
    EXPECT_NE(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(SqliteQuery(DaemonHome("/kplex_mailstore.db"), "select ARG1 from EDITLOG"), "x");
    // Still serving.
    EXPECT_EQ(Client({"table", "sql:select 1"}), std::vector<std::string>{"ok 1 0"});
}

// 200,000 rows of 2,000 characters: the rows are stepped page by page, and
// all at once they are refused, so the daemon's peak stays where it was.
TEST_F(CorvanedBusCallsTest, AHugeResultLeavesTheDaemonsMemoryAlone)
{
    ASSERT_EQ(Client({"table", "sql:select 1"}), std::vector<std::string>{"ok 1 0"});
    const long before = PeakKiB(m_Daemon);
    ASSERT_GT(before, 0);
    std::vector<std::string> lines =
        Client({"table", "--pages=50", "page:" + WideRows(200000), "sql:" + WideRows(200000)});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ok 1020 1");
    EXPECT_EQ(lines[1].rfind("error org.freedesktop.DBus.Error.LimitsExceeded ", 0), 0u) << lines[1];
    const long after = PeakKiB(m_Daemon);
    // The daemon lives in 32 MiB; the query may add only a small part.
    EXPECT_LT(after - before, 8 * 1024) << before << " KiB before, " << after << " KiB after";
}

TEST_F(CorvanedBusCallsTest, CallersPageResultsOfTheirOwnUntilTheyLeave)
{
    EXPECT_EQ(Client({"two"}), (std::vector<std::string>{"A 45 1", "B 30 1"}));
    // Eight callers leave results open and go; eight new ones get theirs.
    EXPECT_EQ(Client({"leave", "8"}), std::vector<std::string>{"held 8"});
}

// A file URI may name a path that is no UTF-8 text; the path comes back in
// the platform RPC's error, which the bus takes only as valid text.
TEST_F(CorvanedBusCallsTest, MimeOpenOfAPathThatIsNoTextAnswersAnErrorAndServesOn)
{
    const std::string answer = DevicePath("/tmp/gdbus-mime.out");
    auto mimeOpen = [&](const std::string& uri) {
        return WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout", "60", "--dest",
                                 "com.velmar.corvaned", "--object-path", "/com/velmar/corvaned", "--method",
                                 "com.velmar.corvaned.mime_open", uri},
                                answer),
                          120000);
    };
    EXPECT_NE(mimeOpen("file://" + DevicePath("/tmp/%FF%FE.txt")), 0);
    EXPECT_NE(ReadFileText(answer).find("mime_open: failed with"), std::string::npos) << ReadFileText(answer);
    // The bytes that are no text come back as U+FFFD.
    EXPECT_NE(ReadFileText(answer).find("/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.txt"), std::string::npos)
        << ReadFileText(answer);
    const std::string file = DevicePath("/tmp/attachment.txt");
    WriteFileText(file, "hello");
    EXPECT_EQ(mimeOpen("file://" + file), 0) << ReadFileText(answer) << ReadFileText(m_Output);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: 5 bytes handed over")) << ReadFileText(m_Output);
}

// A call of the mail interface through dbus-send, its arguments as
// dbus-send takes them (a line feed passes as it is); the exit status.
int SendMailCall(const std::string& member, const std::vector<std::string>& arguments, const std::string& answer)
{
    std::vector<std::string> argv{"/usr/bin/dbus-send", "--system", "--print-reply", "--reply-timeout=60000",
                                  "--dest=com.velmar.email.CV", "/com/velmar/email/CV", "com.velmar.email.CV." + member};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return WaitStatus(Spawn(argv, answer), 120000);
}

// A server URL from the bus passes the configuration file's check: one it
// would refuse is answered InvalidArgs naming what is wrong, and nothing of
// the call is stored, the user name beside it neither; a line feed in it
// makes no line of the log. A sound one is taken.
TEST_F(CorvanedBusCallsTest, AServerURLTheConfigurationFileCouldNotHoldIsRefused)
{
    const std::string forged = "FW: 01/01 00:00:00.000\tforged";
    const struct {
        std::string url;
        const char* problem;
    } cases[] = {
        {"tcp://127.0.0.1:", "no port after ':'"},
        {"https:/127.0.0.1:443", "a scheme ends in '://'"},
        {"ftp://", "unknown scheme 'ftp'"},
        {"tcp://127.0.0.1:99999", "bad port '99999'"},
        {"tcp://127.0.0.1 :9", "the host holds \\x20"},
        {"tcp://" + std::string(10000, 'h'), "the host has 10000 characters"},
        {"http://127.0.0.1/a\n" + forged, "the path holds \\x0a"},
        {"", "no server URL"},
    };
    const std::string answer = DevicePath("/tmp/dbus-send.out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        EXPECT_NE(SendMailCall("Reconfigure",
                               {"string:SERVER_USERNAME", "string:other", "string:SERVER_URL", "string:" + c.url},
                               answer),
                  0);
        const std::string said = ReadFileText(answer);
        EXPECT_NE(said.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << said;
        EXPECT_NE(said.find(c.problem), std::string::npos) << said;
    }
    // The setting itself, by its identifier, in either scope.
    for (const char* member : {"SetServerSettingString", "SetSystemSettingString"}) {
        EXPECT_NE(SendMailCall(member, {"int32:570425345", "string:ftp://127.0.0.1"}, answer), 0);
        EXPECT_NE(ReadFileText(answer).find("unknown scheme 'ftp'"), std::string::npos) << ReadFileText(answer);
    }
    const std::string database = DaemonHome("/kplex_mailstore.db");
    EXPECT_EQ(SqliteQuery(database, "select count(*) from QXMSERVERSETTINGS where IKEY = 570425345"), "0");
    EXPECT_EQ(SqliteQuery(database, "select count(*) from QXMSYSTEMSETTINGS where IKEY = 33554446"), "0");
    EXPECT_EQ(SqliteQuery(database, "select count(*) from QXMUSERSERVERSETTINGS where VALUE = 'other'"), "0");
    const std::string log = ReadFileText(DaemonHome("/log/corvaned_curnt.log"));
    EXPECT_EQ(CountOf(log, "forged"), 1) << log;
    EXPECT_EQ(CountOf(log, "\n" + forged), 0) << log;

    ASSERT_EQ(SendMailCall("Reconfigure", {"string:SERVER_URL", "string:tcp://127.0.0.1:9"}, answer), 0)
        << ReadFileText(answer);
    EXPECT_NE(ReadFileText(answer).find("int32 0"), std::string::npos) << ReadFileText(answer);
    EXPECT_EQ(SqliteQuery(database, "select VALUE from QXMSERVERSETTINGS where IKEY = 570425345"), "tcp://127.0.0.1:9");
}

// The wizard's account sent while another process reads the database for
// longer than a write waits: each value is stored, or the call answers an
// error naming it; an account the database does not hold is not said to be
// configured; the same values sent again are stored.
TEST_F(CorvanedBusCallsTest, AnAccountAReaderKeptOutIsNamedAndStoredWhenSentAgain)
{
    const std::string database = DaemonHome("/kplex_mailstore.db");
    const std::string answer = DevicePath("/tmp/dbus-send.out");
    const std::vector<std::string> account = {"string:SERVER_USERNAME", "string:wizard", "string:SERVER_URL",
                                              "string:tcp://127.0.0.1:9"};
    const char kUser[] = "select count(*) from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and VALUE = 'wizard'";
    const char kUrl[] = "select count(*) from QXMSERVERSETTINGS where IKEY = 570425345 and VALUE = 'tcp://127.0.0.1:9'";
    auto configured = [&answer] {
        EXPECT_EQ(SendMailCall("GetStatus", {}, answer), 0) << ReadFileText(answer);
        return ReadFileText(answer).find("string \"configured\"\n   string \"1\"") != std::string::npos;
    };
    {
        SqliteLockHolder reader(database, 0, "", SqliteLockHolder::Hold::Read);
        ASSERT_TRUE(reader.Locked());
        const int status = SendMailCall("Reconfigure", account, answer);
        const std::string said = ReadFileText(answer);
        for (const auto& value : {std::make_pair("SERVER_USERNAME", kUser), std::make_pair("SERVER_URL", kUrl)}) {
            const bool stored = SqliteQuery(database, value.second) == "1";
            EXPECT_EQ(said.find(value.first) != std::string::npos, !stored) << said;
            if (!stored) {
                EXPECT_NE(status, 0) << said;
            }
        }
        if (status != 0) {
            EXPECT_NE(said.find("org.freedesktop.DBus.Error.Failed"), std::string::npos) << said;
        }
        if (SqliteQuery(database, kUser) != "1") {
            EXPECT_FALSE(configured()) << ReadFileText(answer);
        }
        EXPECT_TRUE(reader.Release());
    }
    ASSERT_EQ(SendMailCall("Reconfigure", account, answer), 0) << ReadFileText(answer);
    EXPECT_NE(ReadFileText(answer).find("int32 0"), std::string::npos) << ReadFileText(answer);
    EXPECT_EQ(SqliteQuery(database, kUser), "1");
    EXPECT_EQ(SqliteQuery(database, kUrl), "1");
}

// "Stop" is answered, and then the daemon ends as asked.
TEST_F(CorvanedBusCallsTest, StopAnswersBeforeTheDaemonEnds)
{
    const std::string answer = DevicePath("/tmp/gdbus-stop.out");
    EXPECT_EQ(WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout", "60", "--dest",
                                "com.velmar.email.CV", "--object-path", "/com/velmar/email/CV", "--method",
                                "com.velmar.email.CV.Stop"},
                               answer),
                         120000),
              0)
        << ReadFileText(answer);
    EXPECT_EQ(ReadFileText(answer), "()\n");
    EXPECT_EQ(WaitStatus(m_Daemon, 120000), 0) << ReadFileText(m_Output);
    m_Daemon = -1;
}

}  // namespace
