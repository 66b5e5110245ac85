// The corvaned executable itself in the test's device root on the private
// bus: one instance per root (whatever copy of the program starts), the
// platform's mime_open and time notice, and daemonizing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CorvanedProcess.h"
#include "DeploymentValues.h"
#include "PeerProcess.h"
#include "PlatformBus.h"

namespace {

int RunGdbus(const std::string& address, const std::vector<std::string>& arguments,
             const std::vector<std::string>& as = {})
{
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {"/usr/bin/gdbus", "call", "--address", address, "--timeout",
                             std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.corvaned",
                             "--object-path", "/com/velmar/corvaned", "--method", "com.velmar.corvaned.mime_open"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return WaitStatus(Spawn(argv, DevicePath("/tmp/gdbus.out")), kOutcomeDeadlineMs);
}

// The mail application's SQL method, asking whether the mail database has
// its edit log table; the answer goes to the file.
int AskForTheEditLogTable(const std::string& address, const std::string& answer)
{
    return WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", address, "--timeout",
                             std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.email.CV",
                             "--object-path", "/com/velmar/email/CV", "--method", "com.velmar.email.CV.ExecSql",
                             "select count(*) from sqlite_master where name = 'EDITLOG' collate nocase"},
                            answer),
                      kOutcomeDeadlineMs);
}

// A method of the mail interface through gdbus, its arguments in GVariant
// text; the exit status, the answer in the file.
int CallMail(const std::string& address, const std::string& member, const std::vector<std::string>& arguments,
             const std::string& answer)
{
    std::vector<std::string> argv{"/usr/bin/gdbus", "call", "--address", address, "--timeout",
                                  std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.email.CV",
                                  "--object-path", "/com/velmar/email/CV", "--method",
                                  "com.velmar.email.CV." + member};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return WaitStatus(Spawn(argv, answer), kOutcomeDeadlineMs);
}

}  // namespace

// The platform RPC reads a file with its caller's rights: nobody gets
// nothing of a file of root's alone, and what it may read itself.
TEST_F(CorvanedProcessTest, MimeOpenReadsAsItsCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "calls as nobody, which needs root";
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    // The bus socket and the files lie in the device root: nobody may pass.
    ASSERT_EQ(chmod(getenv("CORVANED_ROOT"), 0711), 0);
    ASSERT_EQ(chmod(DevicePath("/tmp").c_str(), 0711), 0);
    const std::string secret = DevicePath("/tmp/secret.txt");
    WriteFileText(secret, "root's");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string open = DevicePath("/tmp/open.txt");
    WriteFileText(open, "for all");
    ASSERT_EQ(chmod(open.c_str(), 0644), 0);
    const std::vector<std::string> nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    EXPECT_NE(RunGdbus(m_Bus.Address(), {"file://" + secret}, nobody), 0);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: failed with " + secret)) << ReadFileText(m_Output);
    EXPECT_NE(ReadFileText(DevicePath("/tmp/gdbus.out")).find("mime_open: failed with " + secret), std::string::npos);
    EXPECT_EQ(RunGdbus(m_Bus.Address(), {"file://" + open}, nobody), 0);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: 7 bytes handed over")) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "bytes handed over"), 1);
}

TEST_F(CorvanedProcessTest, OneInstanceServesTheMimeOpenAndTimeNotices)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "ICD get_state")) << ReadFileText(m_Output);
    for (int i = 0; i < kOutcomeDeadlineMs / 10 && ReadFileText(DevicePath("/var/run/corvaned.pid")).empty(); ++i)
        usleep(10000);
    EXPECT_EQ(ReadFileText(DevicePath("/var/run/corvaned.pid")), std::to_string(m_Daemon));

    // A second start, from the build tree and from an installed copy.
    const std::string installed = DevicePath("/usr/bin/corvaned");
    g_mkdir_with_parents(DevicePath("/usr/bin").c_str(), 0755);
    WriteFileText(installed, ReadFileText(CORVANED_EXE));
    chmod(installed.c_str(), 0755);
    for (const std::string& program : {std::string(CORVANED_EXE), installed}) {
        const std::string second = DevicePath("/tmp/second.out");
        EXPECT_EQ(WaitStatus(Spawn({program, "-o"}, second), kOutcomeDeadlineMs), 2) << program;
        EXPECT_EQ(CountOf(ReadFileText(second), "Already another instance of corvaned running, so exiting this one"),
                  1)
            << ReadFileText(second);
    }

    const std::string file = DevicePath("/tmp/attachment.txt");
    WriteFileText(file, "hello");
    const std::string fifo = DevicePath("/tmp/attachment.fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(RunGdbus(m_Bus.Address(), {"file://" + file}), 0);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: 5 bytes handed over"));
    // Each failure is an error naming its cause, a missing file too.
    EXPECT_NE(RunGdbus(m_Bus.Address(), {"file://" + fifo, "http://127.0.0.1:9/x"}), 0);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: not a regular file"));
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: not a local file"));
    EXPECT_NE(ReadFileText(DevicePath("/tmp/gdbus.out")).find("mime_open: not a regular file"), std::string::npos);
    EXPECT_NE(RunGdbus(m_Bus.Address(), {"file://" + DevicePath("/tmp/missing.txt")}), 0);
    EXPECT_NE(ReadFileText(DevicePath("/tmp/gdbus.out")).find("mime_open: failed with"), std::string::npos)
        << ReadFileText(DevicePath("/tmp/gdbus.out"));
    EXPECT_NE(RunGdbus(m_Bus.Address(), std::vector<std::string>(200, "file://" + file)), 0);
    EXPECT_NE(RunGdbus(m_Bus.Address(), std::vector<std::string>(1000, "file://" + file)), 0);
    // Still serving, nothing handed over from the refused call.
    EXPECT_EQ(RunGdbus(m_Bus.Address(), {"file://" + file}), 0);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: 5 bytes handed over", 2));
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "mime_open: 5 bytes handed over"), 2);

    ASSERT_TRUE(m_Bus.Emit("/com/velmar/time", "com.velmar.time", "changed", "", "[]"));
    EXPECT_TRUE(WaitForText(m_Output, "Time is about to change"));
}

// The daemon runs with its e-mail service: the mail application's SQL
// method reaches the mail database.
TEST_F(CorvanedProcessTest, MailApplicationStatementsReachTheMailDatabase)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    const std::string answer = DevicePath("/tmp/gdbus-sql.out");
    EXPECT_EQ(AskForTheEditLogTable(m_Bus.Address(), answer), 0) << ReadFileText(answer);
    EXPECT_NE(ReadFileText(answer).find("['1']"), std::string::npos) << ReadFileText(answer);
}

TEST_F(CorvanedProcessTest, DaemonizesWithPrivateFilesAndKeepsTheLock)
{
    // Output files planted beforehand in the shared directory: a link to
    // another file and a file others may read and write. Neither is used.
    const std::string victim = DevicePath("/tmp/victim.txt");
    WriteFileText(victim, "untouched");
    g_mkdir_with_parents(DevicePath("/var/tmp").c_str(), 0700);
    const std::string out = DevicePath("/var/tmp/fhsyncd.out");
    const std::string err = DevicePath("/var/tmp/fhsyncd.err");
    unlink(out.c_str());
    unlink(err.c_str());
    ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
    WriteFileText(err, "planted");
    ASSERT_EQ(chmod(err.c_str(), 0666), 0);

    pid_t parent = Spawn({CORVANED_EXE, "-d", "-o"}, m_Output);
    EXPECT_EQ(WaitStatus(parent, kOutcomeDeadlineMs), 0) << ReadFileText(m_Output);

    const std::string log = DaemonHome("/log/corvaned_curnt.log");
    ASSERT_TRUE(WaitForText(log, "Initialized")) << ReadFileText(log);
    // The pid is written just after the start line.
    const std::string pidText = WaitForPidFile();
    ASSERT_FALSE(pidText.empty());
    pid_t daemon = static_cast<pid_t>(std::stol(pidText));
    EXPECT_NE(daemon, parent);
    EXPECT_NE(ReadFileText("/proc/" + pidText + "/status").find("Umask:\t0077"), std::string::npos);

    for (const std::string& output : {out, err}) {
        struct stat st;
        ASSERT_EQ(lstat(output.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << output;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << output;
    }
    EXPECT_EQ(ReadFileText(victim), "untouched");
    EXPECT_EQ(ReadFileText(err).find("planted"), std::string::npos);

    // The daemonized child still holds the instance lock.
    const std::string second = DevicePath("/tmp/second.out");
    EXPECT_EQ(WaitStatus(Spawn({CORVANED_EXE, "-o"}, second), kOutcomeDeadlineMs), 2) << ReadFileText(second);

    kill(daemon, SIGTERM);
    for (int i = 0; i < kOutcomeDeadlineMs / 10 && kill(daemon, 0) == 0; ++i)
        usleep(10000);
}

// logsql=1 logs the mail store's statements, those a bus caller runs
// among them, at whatever level; logsql=0 none.
TEST_F(CorvanedProcessTest, LogSqlLogsEveryStatementOfTheMailStore)
{
    for (const char* logSql : {"1", "0"}) {
        SCOPED_TRACE(logSql);
        WriteFileText(DevicePath("/etc/corvane.conf"),
                      std::string("[Server]\nloglevel=0\nlogfile=1\nusername=tester\nlogsql=") + logSql + "\n");
        unlink(DaemonHome("/log/corvaned_curnt.log").c_str());
        m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
        const std::string log = DaemonHome("/log/corvaned_curnt.log");
        ASSERT_TRUE(WaitForText(log, "Initialized")) << ReadFileText(m_Output);
        EXPECT_EQ(AskForTheEditLogTable(m_Bus.Address(), DevicePath("/tmp/gdbus-sql.out")), 0);
        ASSERT_EQ(kill(m_Daemon, SIGTERM), 0);
        EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 0) << ReadFileText(m_Output);
        m_Daemon = -1;
        const std::string text = ReadFileText(log);
        const bool on = std::string(logSql) == "1";
        EXPECT_EQ(CountOf(text, "SQL:select count(*) from sqlite_master where name = 'EDITLOG' collate nocase"),
                  on ? 1 : 0)
            << text;
        EXPECT_EQ(CountOf(text, "SQL:") > 1, on) << text;
    }
}

// What root, or a program of its, may have left at the pid file's name or
// at the log folder, in place of what the daemon makes itself.
struct Planted {
    const char* name;
    const char* at;   // a device path
    char kind;        // 'l' a link to the victim, 'h' a second name of it, 'f' a file, 'p' a FIFO
};

void PrintTo(const Planted& c, std::ostream* out)
{
    *out << c.name;
}

class PlantedTest : public CorvanedProcessTest, public testing::WithParamInterface<Planted> {};

// The daemon serves with a pid file of its own holding its pid, leaves a log
// it cannot have unwritten (said once on standard error), writes nothing
// through what stood there, and stops by the README's command.
TEST_P(PlantedTest, TheDaemonServesAndWritesNothingThroughIt)
{
    const Planted& c = GetParam();
    const std::string at = DevicePath(c.at);
    const std::string victim = DevicePath("/tmp/victim.txt");
    const std::string victimDirectory = DevicePath("/tmp/victim-dir");
    rmdir(victimDirectory.c_str());
    ASSERT_EQ(mkdir(victimDirectory.c_str(), 0700), 0);
    unlink(victim.c_str());
    WriteFileText(victim, "root's own\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(g_mkdir_with_parents(DaemonHome().c_str(), 0700), 0);
    switch (c.kind) {
    case 'l':
        ASSERT_EQ(symlink((c.at == std::string("/var/run/corvaned.pid") ? victim : victimDirectory).c_str(),
                          at.c_str()),
                  0);
        break;
    case 'h':
        ASSERT_EQ(link(victim.c_str(), at.c_str()), 0);
        break;
    case 'f':
        WriteFileText(at, "12345");
        break;
    default:
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        break;
    }
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    // Lines for many of the log's size checks, each of which opens the file
    // again while it is not open.
    const std::string calls = DevicePath("/tmp/calls.out");
    EXPECT_EQ(WaitStatus(Spawn({"/bin/sh", "-c",
                                "for i in $(seq 60); do dbus-send --system --print-reply --dest=com.velmar.email.CV "
                                "/com/velmar/email/CV com.velmar.email.CV.GetStatus || exit 1; done"},
                               calls),
                         kOutcomeDeadlineMs),
              0)
        << ReadFileText(calls);
    const pid_t ended = waitpid(m_Daemon, nullptr, WNOHANG);
    if (ended != 0)
        m_Daemon = -1;
    ASSERT_EQ(ended, 0) << ReadFileText(m_Output);

    const std::string pidFile = DevicePath("/var/run/corvaned.pid");
    struct stat st;
    ASSERT_EQ(lstat(pidFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFileText(pidFile), std::to_string(m_Daemon));
    EXPECT_EQ(ReadFileText(victim), "root's own\n");
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(rmdir(victimDirectory.c_str()), 0) << "written into the directory a link leads to";
    const bool atTheLog = c.at != std::string("/var/run/corvaned.pid");
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "corvaned: log file not written: "), atTheLog ? 1 : 0)
        << ReadFileText(m_Output);

    const std::string stop = DevicePath("/tmp/stop.out");
    EXPECT_EQ(WaitStatus(Spawn({"/bin/sh", "-c", "kill $(cat " + pidFile + ")"}, stop), kOutcomeDeadlineMs), 0)
        << ReadFileText(stop);
    EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 0) << ReadFileText(m_Output);
    m_Daemon = -1;
}

INSTANTIATE_TEST_SUITE_P(
    InTheWay, PlantedTest,
    testing::Values(Planted{"PidFileIsASecondNameOfRootsFile", "/var/run/corvaned.pid", 'h'},
                    Planted{"PidFileIsALinkToRootsFile", "/var/run/corvaned.pid", 'l'},
                    Planted{"PidFileIsAFifo", "/var/run/corvaned.pid", 'p'},
                    Planted{"PidFileIsAnEarlierOne", "/var/run/corvaned.pid", 'f'},
                    Planted{"LogFolderIsALinkToADirectory", "/home/user/.corvaned/log", 'l'},
                    Planted{"LogFolderIsAFile", "/home/user/.corvaned/log", 'f'},
                    Planted{"LogFolderIsAFifo", "/home/user/.corvaned/log", 'p'}),
    [](const testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// The notices an operator may send: USR1 and USR2 are logged and change
// nothing; HUP is a normal stop, as TERM is.
TEST_F(CorvanedProcessTest, OperatorSignalsAreAnsweredInTheLog)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    for (const auto& notice :
         {std::make_pair(SIGUSR1, "Signal USR1 ignored"), std::make_pair(SIGUSR2, "Signal USR2 ignored")}) {
        ASSERT_EQ(kill(m_Daemon, notice.first), 0);
        ASSERT_TRUE(WaitForText(m_Output, notice.second)) << ReadFileText(m_Output);
        EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0) << notice.second;
    }
    ASSERT_EQ(kill(m_Daemon, SIGHUP), 0);
    EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 0) << ReadFileText(m_Output);
    m_Daemon = -1;
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "Stop signal HUP received"), 1) << output;
    EXPECT_EQ(CountOf(output, "Stop signal received, quitting"), 1) << output;
    EXPECT_EQ(CountOf(output, "Terminating"), 1) << output;
}

// Daemonized at the level that passes every line on, the daemon's standard
// error file is held to the log's size: neither what earlier runs left nor
// this run's lines make it grow past it.
TEST_F(CorvanedProcessTest, DaemonizedOutputIsHeldToTheLogSize)
{
    WriteFileText(DevicePath("/etc/corvane.conf"),
                  "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nlogsize=20000\nusername=tester\n");
    g_mkdir_with_parents(DevicePath("/var/tmp").c_str(), 0700);
    const std::string err = DevicePath("/var/tmp/fhsyncd.err");
    unlink(err.c_str());
    std::string earlier;
    while (earlier.size() < 300000)
        earlier += "an earlier run's line\n";
    WriteFileText(err, earlier);
    ASSERT_EQ(chmod(err.c_str(), 0600), 0);

    EXPECT_EQ(WaitStatus(Spawn({CORVANED_EXE, "-d", "-o"}, m_Output), kOutcomeDeadlineMs), 0)
        << ReadFileText(m_Output);
    // Its start-up lines have passed by the time it serves.
    const std::string pidText = WaitForPidFile();
    ASSERT_FALSE(pidText.empty());
    const pid_t daemon = static_cast<pid_t>(std::stol(pidText));
    kill(daemon, SIGTERM);
    for (int i = 0; i < kOutcomeDeadlineMs / 10 && kill(daemon, 0) == 0; ++i)
        usleep(10000);

    const std::string output = ReadFileText(err);
    EXPECT_EQ(CountOf(output, "an earlier run's line"), 0);
    EXPECT_EQ(CountOf(output, "corvaned: earlier output dropped at "), 1) << output.substr(0, 2000);
    // Checked every few lines, as the log is: past the limit by those lines
    // at most.
    EXPECT_LT(output.size(), 20000u + 64 * 1024u);
}

namespace {

// The home's low-disk threshold, as the README gives it.
const unsigned long long kLowDiskBytes = 100000;

unsigned long long FreeBytesOf(const std::string& dir)
{
    struct statvfs info;
    return statvfs(dir.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.f_bavail) * info.f_frsize : 0;
}

// Leaves room bytes above the low-disk threshold on the file system of dir.
void FillUpTo(const std::string& dir, unsigned long long room)
{
    const unsigned long long free = FreeBytesOf(dir);
    const unsigned long long keep = kLowDiskBytes + room;
    ASSERT_GT(free, keep);
    int fd = open((dir + "/ballast").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'b');
    for (unsigned long long left = free - keep; left > 0;) {
        const size_t part = left < block.size() ? static_cast<size_t>(left) : block.size();
        ASSERT_EQ(write(fd, block.data(), part), static_cast<ssize_t>(part));
        left -= part;
    }
    close(fd);
}

}  // namespace

// On a device whose root is one small file system, the daemonized daemon's
// standard output and error files keep the low-disk threshold as its log
// does: lines that would take the room below it are left out, and the
// files say so.
TEST_F(CorvanedProcessTest, DaemonizedOutputKeepsTheLowDiskThreshold)
{
    // The home and the output files' directory on one tmpfs, in a mount
    // namespace of the test's own.
    const std::string disk = DevicePath("/disk");
    g_mkdir_with_parents(disk.c_str(), 0700);
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("corvane-root", disk.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "no file system of the test's own: " << strerror(errno);
    const std::string home = DaemonHome();
    const std::string varTmp = DevicePath("/var/tmp");
    g_mkdir_with_parents(home.c_str(), 0700);
    ASSERT_EQ(mkdir((disk + "/home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((disk + "/var-tmp").c_str(), 0700), 0);
    ASSERT_EQ(mount((disk + "/home").c_str(), home.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount((disk + "/var-tmp").c_str(), varTmp.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    struct Unmount {
        std::vector<std::string> points;
        ~Unmount()
        {
            for (const std::string& point : points)
                umount2(point.c_str(), MNT_DETACH);
        }
    } unmount{{varTmp, home, disk}};

    ASSERT_EQ(WaitStatus(Spawn({CORVANED_EXE, "-d", "-o"}, m_Output), kOutcomeDeadlineMs), 0)
        << ReadFileText(m_Output);
    const std::string pidText = WaitForPidFile();
    ASSERT_FALSE(pidText.empty());
    const pid_t daemon = static_cast<pid_t>(std::stol(pidText));

    // Each call logs its statement, some 4 KB, in the log and on standard
    // error: together three times the room left.
    FillUpTo(disk, 32 * 1024);
    const std::string statement = "select 1 -- " + std::string(4000, 'x');
    for (int call = 0; call < 12; ++call)
        WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout",
                          std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.email.CV",
                          "--object-path", "/com/velmar/email/CV", "--method", "com.velmar.email.CV.ExecSql",
                          statement},
                         DevicePath("/tmp/gdbus-sql.out")),
                   kOutcomeDeadlineMs);
    const unsigned long long free = FreeBytesOf(disk);
    kill(daemon, SIGTERM);
    for (int i = 0; i < kOutcomeDeadlineMs / 10 && kill(daemon, 0) == 0; ++i)
        usleep(10000);

    EXPECT_GE(free, kLowDiskBytes);
    const std::string err = varTmp + "/fhsyncd.err";
    const std::string output = ReadFileText(err);
    EXPECT_EQ(CountOf(output, "corvaned: output stopped: " + err + ": a line would leave fewer than 100000 bytes free"),
              1)
        << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    const std::string log = ReadFileText(DaemonHome("/log/corvaned_curnt.log"));
    EXPECT_EQ(CountOf(log, "corvaned: log stopped: "), 1) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

namespace {

// When the stop reaches a start: after exec by a pause, or from within the
// libraries' initialisers.
struct EarlyStop {
    const char* name;
    int afterMs;     // -1: from the preloaded library
};

void PrintTo(const EarlyStop& c, std::ostream* out)
{
    *out << c.name;
}

// Whether the process blocks TERM now, as its status in /proc tells.
bool BlocksStop(pid_t pid)
{
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigBlk:\t");
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = strtoull(status.c_str() + at + 8, nullptr, 16);
    return (mask & (1ULL << (SIGTERM - 1))) != 0;
}

}  // namespace

class EarlyStopTest : public CorvanedProcessTest, public testing::WithParamInterface<EarlyStop> {};

// A stop at any moment of a start, its first moments included, is a normal
// stop (status 0). Only a stop before the program has been loaded at all
// (while the system maps its libraries, before any of its code runs) ends
// it by the signal, as the README says.
TEST_P(EarlyStopTest, EndsAsANormalStop)
{
    const EarlyStop& c = GetParam();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (c.afterMs >= 0 || (strncmp(*entry, "LD_PRELOAD=", 11) != 0 && strncmp(*entry, "ASAN_OPTIONS=", 13) != 0))
            environment.push_back(*entry);
    if (c.afterMs < 0) {
        environment.push_back(std::string("LD_PRELOAD=") + CORVANE_STOP_WHILE_LOADING);
        // A sanitized daemon would refuse a library loaded ahead of its
        // runtime.
        const char* asan = getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0");
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {CORVANED_EXE, "-o"};
    std::vector<char*> argv = {&arguments[0][0], &arguments[1][0], nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // Returns once the program has been executed.
    ASSERT_EQ(posix_spawn(&pid, CORVANED_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    m_Daemon = pid;
    bool loaded = true;
    if (c.afterMs >= 0) {
        if (c.afterMs > 0)
            usleep(static_cast<useconds_t>(c.afterMs) * 1000);
        loaded = BlocksStop(pid);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
    }
    int status = 0;
    for (int waited = 0; waited < kOutcomeDeadlineMs && waitpid(pid, &status, WNOHANG) != pid; waited += 10)
        usleep(10000);
    ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << "still running\n" << ReadFileText(m_Output);
    m_Daemon = -1;
    if (loaded)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status)))
            << "\n"
            << ReadFileText(m_Output);
    else
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
            << ReadFileText(m_Output);
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlyStopTest,
                         testing::Values(EarlyStop{"WhileItsLibrariesInitialise", -1}, EarlyStop{"AtOnce", 0},
                                         EarlyStop{"After10ms", 10}, EarlyStop{"After50ms", 50}),
                         [](const testing::TestParamInfo<EarlyStop>& info) { return std::string(info.param.name); });

// Without an account the daemon hibernates: it leaves the disabled marker and
// ends with status 2, unless told to stay alive; the marker alone makes the
// next start end with 2 again.
TEST_F(CorvanedProcessTest, WithoutAUserItHibernatesAndEndsWithTwo)
{
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=0\nlogout=0\n");
    EXPECT_EQ(WaitStatus(Spawn({CORVANED_EXE, "-o"}, m_Output), kOutcomeDeadlineMs), 2) << ReadFileText(m_Output);
    const std::string output = ReadFileText(m_Output);
    EXPECT_EQ(CountOf(output, "Killing corvaned"), 1) << output;
    EXPECT_EQ(CountOf(output, "Initialized but hibernating"), 1) << output;
    struct stat st;
    EXPECT_EQ(stat(DaemonHome("/disabled").c_str(), &st), 0);

    m_Daemon = Spawn({CORVANED_EXE, "-o", "-a"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Hibernating - done")) << ReadFileText(m_Output);
    // Its main loop starts after hibernating (its bus names are taken just
    // before) and keeps turning: the bus library answers a ping only there.
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    const std::string ping = DevicePath("/tmp/gdbus-ping.out");
    EXPECT_EQ(WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout",
                                std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.corvaned",
                                "--object-path", "/", "--method", "org.freedesktop.DBus.Peer.Ping"},
                               ping),
                         kOutcomeDeadlineMs),
              0)
        << ReadFileText(ping);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Killing corvaned"), 0);
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}

// Hibernate 0 from the mail application puts the daemon to rest: the
// database is made anew, the disabled marker stays and the daemon ends with
// 2, its last lines in the log; reading the file's account again into the
// new database does not end the rest.
TEST_F(CorvanedProcessTest, HibernateZeroRestsAndEndsWithTwo)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    const std::string sent = DevicePath("/tmp/gdbus-hibernate.out");
    ASSERT_EQ(WaitStatus(Spawn({"/usr/bin/gdbus", "call", "--address", m_Bus.Address(), "--timeout",
                                std::to_string(kOutcomeDeadlineMs / 1000), "--dest", "com.velmar.email.CV",
                                "--object-path", "/com/velmar/email/CV", "--method",
                                "com.velmar.email.CV.Hibernate", "0"},
                               sent),
                         kOutcomeDeadlineMs),
              0)
        << ReadFileText(sent);
    EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 2) << ReadFileText(m_Output);
    m_Daemon = -1;
    struct stat st;
    EXPECT_EQ(stat(DaemonHome("/disabled").c_str(), &st), 0);
    const std::string log = ReadFileText(DaemonHome("/log/corvaned_curnt.log"));
    for (const char* line : {"Hibernate command", "Hibernating - start", "Hibernating - done", "Killing corvaned"})
        EXPECT_EQ(CountOf(log, line), 1) << line << "\n" << log;
    EXPECT_EQ(CountOf(log, "Stop hibernating"), 0) << log;
}

// After Hibernate 0, with the configuration file still naming the account,
// the rest lasts: a plain start rests and ends with 2 at once. The account
// set up again over the bus, the same one, ends it: the marker goes, a stop
// ends with 0 and a plain start serves. Before, the plain start served with
// the marker standing, the account set again left the marker, and every
// stop ended with 2.
TEST_F(CorvanedProcessTest, TheAccountSetUpAgainEndsTheRestThatStartsDoNot)
{
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=0\nlogout=1\nusername=tester\n");
    const std::string answer = DevicePath("/tmp/gdbus-mail.out");
    const std::string marker = DaemonHome("/disabled");
    struct stat st;
    // Each run's own output: the last run's would pass for it until it has
    // opened the file.
    auto spawn = [this](const std::vector<std::string>& arguments) {
        unlink(m_Output.c_str());
        return Spawn(arguments, m_Output);
    };
    m_Daemon = spawn({CORVANED_EXE, "-o"});
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    ASSERT_EQ(CallMail(m_Bus.Address(), "Hibernate", {"0"}, answer), 0) << ReadFileText(answer);
    EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 2) << ReadFileText(m_Output);
    m_Daemon = -1;

    EXPECT_EQ(WaitStatus(spawn({CORVANED_EXE, "-o"}), kOutcomeDeadlineMs), 2) << ReadFileText(m_Output);
    EXPECT_NE(CountOf(ReadFileText(m_Output), "Initialized but hibernating"), 0) << ReadFileText(m_Output);
    EXPECT_EQ(stat(marker.c_str(), &st), 0);

    m_Daemon = spawn({CORVANED_EXE, "-o", "-a"});
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    ASSERT_EQ(CallMail(m_Bus.Address(), "Reconfigure", {"'SERVER_USERNAME'", "'tester'"}, answer), 0)
        << ReadFileText(answer);
    EXPECT_TRUE(WaitForText(m_Output, "Stop hibernating - done")) << ReadFileText(m_Output);
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    ASSERT_EQ(kill(m_Daemon, SIGTERM), 0);
    EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 0) << ReadFileText(m_Output);

    m_Daemon = spawn({CORVANED_EXE, "-o"});
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "Initialized but hibernating"), 0) << ReadFileText(m_Output);
    ASSERT_EQ(kill(m_Daemon, SIGTERM), 0);
    EXPECT_EQ(WaitStatus(m_Daemon, kOutcomeDeadlineMs), 0) << ReadFileText(m_Output);
    m_Daemon = -1;
}

// The daemon at its configured gateway: it connects, exchanges keys and
// signs on, and its gateway framework is registered to carry the traffic.
TEST_F(CorvanedProcessTest, SignsOnWithTheGatewayAtItsConfiguredURL)
{
    const std::string key = CORVANE_GATEWAY_KEY;
    const std::string scenario = DevicePath("/tmp/gateway.json");
    const std::string log = DevicePath("/tmp/gateway-log.json");
    WriteFileText(scenario, R"({"answers": [{"when": "CON", "secure": {"kind": "CON", "status": "0", "key_file": ")" +
                                key + R"("}}, {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", )" +
                                R"("key_file": ")" + key + R"(", "passphrase": ")" + kMessageLayerPassPhrase +
                                R"("}}], "message_layer": {"handlers": {}}})");
    PeerProcess gateway;
    ASSERT_TRUE(gateway.Start({"/usr/bin/python3", CORVANE_GATEWAYSIM, "serve", "--scenario", scenario, "--log", log,
                               "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
    const std::string& ready = gateway.ReadyLine();
    size_t at = ready.find("\"port\": ");
    ASSERT_NE(at, std::string::npos) << ready;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8));
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\n"
                                                   "password=secret\nurl=" + url + "\n");
    m_Daemon = Spawn({CORVANED_EXE}, m_Output);
    EXPECT_TRUE(WaitForText(m_Output, "MGFramework:Initialize")) << ReadFileText(m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Starting GLIB mainloop")) << ReadFileText(m_Output);
    // Once the platform reports a data connection the pipe goes to the
    // gateway.
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                           R"(["lo", "WLAN", "CONNECTED"])"));
    EXPECT_TRUE(WaitForText(m_Output, "IPPipe state: CIPPipeAuthenticatedState")) << ReadFileText(m_Output)
                                                                                   << ReadFileText(log);
    EXPECT_EQ(CountOf(ReadFileText(m_Output), "No mobile gateway: running unregistered"), 0);
    kill(m_Daemon, SIGTERM);
    WaitStatus(m_Daemon, kOutcomeDeadlineMs);
    m_Daemon = -1;
    gateway.Stop();
    EXPECT_NE(CountOf(ReadFileText(log), "\"AUTH\""), 0);
}

// The system bus restarts under the running daemon: the daemon connects to
// the new bus by itself, owns its name again and answers the mail
// application as before.
TEST_F(CorvanedProcessTest, ServesAgainAfterTheBusRestarts)
{
    m_Daemon = Spawn({CORVANED_EXE, "-o"}, m_Output);
    ASSERT_TRUE(WaitForText(m_Output, "Initialized")) << ReadFileText(m_Output);
    m_Bus.Stop();
    ASSERT_TRUE(WaitForText(m_Output, "DBUS connection to the bus lost")) << ReadFileText(m_Output);
    ASSERT_TRUE(m_Bus.Start());
    ASSERT_TRUE(WaitForText(m_Output, "DBUS connection to the bus restored", 1, 180000)) << ReadFileText(m_Output);
    const std::string answer = DevicePath("/tmp/gdbus-sql.out");
    EXPECT_EQ(AskForTheEditLogTable(m_Bus.Address(), answer), 0) << ReadFileText(answer) << ReadFileText(m_Output);
    EXPECT_NE(ReadFileText(answer).find("['1']"), std::string::npos) << ReadFileText(answer);

    // The platform RPC's name is owned again too: calls fail until it is.
    const std::string file = DevicePath("/tmp/after-restart.txt");
    WriteFileText(file, "again");
    int status = -1;
    for (gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
         status != 0 && g_get_monotonic_time() < end; usleep(100000))
        status = RunGdbus(m_Bus.Address(), {"file://" + file});
    EXPECT_EQ(status, 0) << ReadFileText(m_Output);
    EXPECT_TRUE(WaitForText(m_Output, "mime_open: 5 bytes handed over")) << ReadFileText(m_Output);
    EXPECT_EQ(waitpid(m_Daemon, nullptr, WNOHANG), 0);
}
