// Start-up and shutdown run in forked children (the exit status is the
// daemon's contract), the platform library's RPC and time notice against a
// real dbus-daemon with gdbus as the caller, and the reading of handed-over
// files.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "ChildProcess.h"
#include "CorvaneEntry.h"
#include "FreeSpace.h"
#include "QXMDbusCaller.h"
#include "CorvanedTestRoot.h"
#include "PlatformBus.h"
#include "QXMFramework.h"
#include "QXMUtils.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "StartupReport.h"
#include "GLogCapture.h"
#include "vumo.h"

namespace {

// The child's standard output and error both into the file.
void OutputTo(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
}

struct EntryRun {
    int status;
    std::string output;
};

// What the child's main loop waits for before it quits: a text in its own
// output (none: quit at once), at most until the outcome deadline.
struct QuitWhen {
    std::string path;
    std::string text;
    gint64 end;
};

gboolean QuitDaemon(gpointer data)
{
    const QuitWhen* when = static_cast<const QuitWhen*>(data);
    fflush(nullptr);
    if (!when->text.empty() && CountOf(ReadFileText(when->path), when->text) == 0 &&
        g_get_monotonic_time() < when->end)
        return TRUE;
    if (CCorvaneEntry::s_Framework)
        CCorvaneEntry::s_Framework->Quit();
    return FALSE;
}

// Runs the daemon's start-up in a child with the arguments; a daemon that
// reaches its main loop is told to quit once its output holds quitOn (at
// once when empty). Without a bus address the child gets one that leads
// nowhere.
EntryRun RunEntry(const std::vector<std::string>& arguments, bool withBus, const std::string& quitOn = "")
{
    const std::string out = DevicePath("/tmp/entry.out");
    unlink(out.c_str());
    int status = ExitStatusOf([&] {
        OutputTo(out);
        if (!withBus)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        CDbAdmin::s_FatalDelaySeconds = 0;
        CCorvaneEntry::s_InitErrorSleepSeconds = 0;
        CLtConn::s_BusyWaitMillis = 1;
        CLtConn::s_BusyMaxRounds = 3;
        QuitWhen when{out, quitOn, g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000};
        g_timeout_add(10, &QuitDaemon, &when);
        std::vector<std::string> args{"corvaned"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        int result = CCorvaneEntry::Run(static_cast<int>(args.size()), argv.data());
        fflush(nullptr);
        exit(result);
    });
    return {status, ReadFileText(out)};
}

struct StatusCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* shown;   // shown exactly once
};

// The test root's paths in place of their markers.
std::string Expand(std::string text)
{
    const std::pair<const char*, std::string> kMarkers[] = {
        {"@SCHEMA@", DevicePath("/usr/share/corvane/email2.sql")},
        {"@EMPTY@", DevicePath("/tmp/empty.sql")},
        {"@NOTSQL@", DevicePath("/tmp/not-sql.sql")},
        {"@MISSING@", DevicePath("/tmp/missing.sql")},
        {"@DB@", DevicePath("/home/user/.corvaned/kplex_mailstore.db")}};
    for (const auto& marker : kMarkers)
        for (size_t at = text.find(marker.first); at != std::string::npos; at = text.find(marker.first, at))
            text.replace(at, strlen(marker.first), marker.second);
    return text;
}

std::vector<std::string> Expand(std::vector<std::string> arguments)
{
    for (std::string& arg : arguments)
        arg = Expand(arg);
    return arguments;
}

class CorvaneEntryStatusTest : public testing::TestWithParam<StatusCase> {
protected:
    void SetUp() override
    {
        PrepareCorvanedRoot();
        WriteFileText(DevicePath("/tmp/empty.sql"), "\n  \n");
        WriteFileText(DevicePath("/tmp/not-sql.sql"), "create table OK (V);\nthis is not sql;\n");
    }
};

}  // namespace

TEST_P(CorvaneEntryStatusTest, EndsWithItsStatusAndOneLine)
{
    const StatusCase& c = GetParam();
    EntryRun run = RunEntry(Expand(c.arguments), false);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(CountOf(run.output, Expand(c.shown)), 1) << run.output;
    // Only a daemon that serves keeps a pid file.
    struct stat st;
    EXPECT_NE(lstat(DevicePath("/var/run/corvaned.pid").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CorvaneEntryStatusTest,
    testing::Values(
        StatusCase{"CreateFromSchema", {"-c", "@SCHEMA@"}, 0, "Creating database"},
        StatusCase{"CreateFromMissingSchema", {"-c", "@MISSING@"}, CDbAdmin::kExitFatal,
                   "corvaned: cannot create the mail database @DB@: schema @MISSING@ not readable: No such file"},
        StatusCase{"CreateFromEmptySchema", {"-c", "@EMPTY@"}, CDbAdmin::kExitFatal,
                   "corvaned: cannot create the mail database @DB@: schema @EMPTY@ is empty"},
        StatusCase{"CreateFromNotSqlSchema", {"-c", "@NOTSQL@"}, CDbAdmin::kExitFatal,
                   "corvaned: cannot create the mail database @DB@ from @NOTSQL@: sqlite error 1 (SQL logic error): "
                   "schema @NOTSQL@: near \"this\": syntax error"},
        // A command line the daemon does not take starts nothing: the -c
        // after an unknown option never runs.
        StatusCase{"CreateWithoutFile", {"-c"}, 2, "corvaned: option -c requires an argument"},
        StatusCase{"UserNotANumber", {"-u", "abc"}, 1, "User id abc is not a number of a user"},
        StatusCase{"UserNegative", {"-u", "-1"}, 1, "User id -1 is not a number of a user"},
        StatusCase{"UserTrailingText", {"-u", "0x"}, 1, "is not a number of a user"},
        StatusCase{"UserWithoutAccount", {"-u", "2147483000"}, 1, "User id 2147483000 is no user of this system"},
        StatusCase{"UserWithoutId", {"-u"}, 2, "corvaned: option -u requires an argument"},
        StatusCase{"UnknownOptionStartsNothing", {"-x", "-c", "@MISSING@"}, 2, "corvaned: unknown option -x"},
        StatusCase{"UnprintableOption", {"-\x01"}, 2, "corvaned: unknown option character \\x1"},
        StatusCase{"Help", {"--help"}, 0, "Usage: corvaned [options]"},
        StatusCase{"NoBus", {}, 1, "corvaned: no system bus: "}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The account -u names reads the configuration once the daemon runs: a
// file it cannot read (root's, private to root or to root's group) ends the
// start before anything is written, daemonizing or not, and says as whom it
// was read.
TEST(CorvaneEntry, AConfigurationTheAccountCannotReadEndsTheStartBeforeAnythingIsWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "takes another user's rights, which needs root";
    // The way to the file is open to root's group: only a daemon that kept
    // that group would read a file of mode 0640.
    const std::string root = DevicePath("/");
    ASSERT_EQ(chmod(root.c_str(), 0750), 0);
    for (const mode_t mode : {0600, 0640}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-u", "65534"}, std::vector<std::string>{"-u", "65534", "-d"}}) {
            SCOPED_TRACE(std::to_string(arguments.size()) + " arguments, mode " + std::to_string(mode));
            PrepareCorvanedRoot();
            ASSERT_EQ(chown(DevicePath("/etc/corvane.conf").c_str(), 0, 0), 0);
            ASSERT_EQ(chmod(DevicePath("/etc/corvane.conf").c_str(), mode), 0);
            EntryRun run = RunEntry(arguments, false);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(CountOf(run.output, "corvaned: " + DevicePath("/etc/corvane.conf") +
                                              ": Permission denied (read as user 65534, which -u names)"),
                      1)
                << run.output;
            struct stat st;
            EXPECT_NE(lstat(DevicePath("/var/run/corvaned.pid").c_str(), &st), 0);
            EXPECT_NE(lstat(DaemonHome().c_str(), &st), 0);
        }
    }
    chmod(root.c_str(), 0700);
}

// The process -u switches holds the account's user and group ids and none
// of root's groups, whatever groups it started with.
TEST(CorvaneEntry, SwitchingTheUserTakesTheAccountsGroupAndNoOther)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switches to another user, which needs root";
    const struct passwd* account = getpwuid(65534);
    ASSERT_NE(account, nullptr);
    const std::string ids = std::to_string(account->pw_gid);
    const std::string out = DevicePath("/tmp/switched.status");
    PrepareCorvanedRoot();
    const int status = ExitStatusOf([&] {
        const gid_t rootGroups[] = {0, 4, 27};
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || setgroups(3, rootGroups) != 0)
            _exit(3);
        CCorvaneEntry::SwitchUserId("65534");
        const std::string text = ReadFileText("/proc/self/status");
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(4);
    });
    ASSERT_EQ(status, 0);
    const std::string text = ReadFileText(out);
    EXPECT_EQ(CountOf(text, "\nUid:\t65534\t65534\t65534\t65534\n"), 1) << text;
    EXPECT_EQ(CountOf(text, "\nGid:\t" + ids + "\t" + ids + "\t" + ids + "\t" + ids + "\n"), 1) << text;
    // Listed by the kernel as a tab and a blank when there are none.
    const size_t groups = text.find("\nGroups:");
    ASSERT_NE(groups, std::string::npos) << text;
    const std::string listed = text.substr(groups + 9, text.find('\n', groups + 1) - groups - 9);
    EXPECT_EQ(listed.find_first_not_of(" \t"), std::string::npos) << text;
}

TEST(CorvaneEntry, CreateOptionMakesTheDatabaseAndStartsNothing)
{
    PrepareCorvanedRoot();
    EntryRun run = RunEntry({"-c", DevicePath("/usr/share/corvane/email2.sql")}, false);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(SqliteQuery(DaemonHome("/kplex_mailstore.db"), "select count(*) from sqlite_master where name='FOLDERS'"),
              "0");
    EXPECT_EQ(CountOf(run.output, "Initialized"), 0);
    EXPECT_EQ(CountOf(run.output, "Dbus failed"), 0);
    // On a root with no home yet, the free space is measured where the home
    // is made: nothing is unknown.
    EXPECT_EQ(CountOf(run.output, "Disk space of"), 0) << run.output;
}

TEST(CorvaneEntry, FailedInitialisationStillTearsDown)
{
    PrepareCorvanedRoot();
    EntryRun run = RunEntry({}, false);
    ASSERT_EQ(run.status, 1) << run.output;
    for (const char* line : {"Dbus failed", "Could not init", "Terminating", "QXM init failed"})
        EXPECT_EQ(CountOf(run.output, line), 1) << line << "\n" << run.output;
    EXPECT_EQ(CountOf(run.output, "Starting GLIB mainloop"), 0);
}

// The home's parent belongs to the device account, which may put a link in
// the home's place: the daemon then ends before it reads, makes or removes
// anything there.
TEST(CorvaneEntry, AHomeThatIsALinkEndsWith255)
{
    PrepareCorvanedRoot();
    const std::string elsewhere = DevicePath("/tmp/elsewhere");
    nftw(elsewhere.c_str(), RemoveForCorvanedTest, 16, FTW_DEPTH | FTW_PHYS);
    ASSERT_EQ(g_mkdir_with_parents(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents(DevicePath("/home/user").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), DaemonHome().c_str()), 0);
    EntryRun run = RunEntry({}, false);
    EXPECT_EQ(run.status, 255) << run.output;
    EXPECT_EQ(CountOf(run.output, "Daemon home refused"), 1) << run.output;
    GDir* listing = g_dir_open(elsewhere.c_str(), 0, nullptr);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(g_dir_read_name(listing), nullptr) << "nothing made through the link";
    g_dir_close(listing);
    unlink(DaemonHome().c_str());
}

// A home the daemon refuses is named with what stands there and what the
// daemon takes instead, so the operator knows what to change.
struct RefusedHome {
    const char* name;
    char kind;           // 'l' a link, 'f' a file, 'u' another user's directory, 'p' a parent others may write
    const char* told;    // after "Daemon home refused: " and the home's path; ~ the user, % the home's parent
};

void PrintTo(const RefusedHome& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedHomeTest : public testing::TestWithParam<RefusedHome> {};

TEST_P(RefusedHomeTest, TheLineNamesWhatWasFoundAndWhatIsTaken)
{
    const RefusedHome& c = GetParam();
    if (geteuid() != 0 && c.kind == 'u')
        GTEST_SKIP() << "giving the home to another user needs root";
    PrepareCorvanedRoot();
    const std::string parent = DevicePath("/home/user");
    ASSERT_EQ(g_mkdir_with_parents(parent.c_str(), 0755), 0);
    switch (c.kind) {
    case 'l':
        ASSERT_EQ(symlink(DevicePath("/tmp").c_str(), DaemonHome().c_str()), 0);
        break;
    case 'f':
        WriteFileText(DaemonHome(), "");
        break;
    case 'u':
        ASSERT_EQ(mkdir(DaemonHome().c_str(), 0700), 0);
        ASSERT_EQ(chown(DaemonHome().c_str(), 65534, 65534), 0);
        break;
    case 'p':
        ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
        break;
    }
    EntryRun run = RunEntry({}, false);
    unlink(DaemonHome().c_str());
    rmdir(DaemonHome().c_str());
    chmod(parent.c_str(), 0755);
    EXPECT_EQ(run.status, 255) << run.output;
    std::string told = c.told;
    const size_t user = told.find('~');
    if (user != std::string::npos)
        told.replace(user, 1, std::to_string(geteuid()));
    const size_t above = told.find('%');
    if (above != std::string::npos)
        told.replace(above, 1, parent);
    EXPECT_EQ(CountOf(run.output, "Daemon home refused: " + DaemonHome() + told), 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Homes, RefusedHomeTest,
    testing::Values(
        RefusedHome{"ALink", 'l', " is a link; the daemon, running as user ~, takes only a directory of its own user there"},
        RefusedHome{"AFile", 'f',
                    " is not a directory; the daemon, running as user ~, takes only a directory of its own user there"},
        RefusedHome{"AnotherUsersDirectory", 'u',
                    " belongs to user 65534; the daemon, running as user ~, takes only a directory of its own user "
                    "there"},
        RefusedHome{"AParentOthersMayWrite", 'p',
                    ": its parent % may be written by others (mode 0777); the daemon takes a home only under "
                    "a parent that its owner alone may write"}),
    [](const testing::TestParamInfo<RefusedHome>& info) { return std::string(info.param.name); });

// Another process holds the mail database under its lock for longer than the
// start-up waits: the start ends with 255 and names the lock, also to the
// process that started a daemonizing one, and the wait is said once, never
// round by round.
class LockedDatabaseStartTest : public testing::TestWithParam<bool> {};

TEST_P(LockedDatabaseStartTest, GivesUpNamingTheLock)
{
    PrepareCorvanedRoot();
    ASSERT_EQ(RunEntry({"-c", DevicePath("/usr/share/corvane/email2.sql")}, false).status, 0);
    SqliteLockHolder holder(DaemonHome("/kplex_mailstore.db"), 0);
    ASSERT_TRUE(holder.Locked());
    const bool daemonize = GetParam();
    EntryRun run = RunEntry(daemonize ? std::vector<std::string>{"-d"} : std::vector<std::string>{}, false);
    EXPECT_EQ(run.status, CDbAdmin::kExitUnusable) << run.output;
    EXPECT_EQ(CountOf(run.output, "corvaned: mail database locked by another process: gave up after"), 1)
        << run.output;
    const std::string daemonOutput = daemonize ? ReadFileText(DevicePath("/var/tmp/fhsyncd.err")) : run.output;
    EXPECT_EQ(CountOf(daemonOutput, "mail database locked by another process, waiting"), 1) << daemonOutput;
    EXPECT_EQ(CountOf(daemonOutput, "Database BUSY, sqliteDefaultBusyCallback"), 0) << daemonOutput;
    EXPECT_TRUE(holder.Release());
}

INSTANTIATE_TEST_SUITE_P(Start, LockedDatabaseStartTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Daemonized" : "InTheForeground");
                         });

// A stop signal while the start waits for another process's lock on the
// mail database ends it at once, as a normal stop.
class LockedDatabaseStopTest : public testing::TestWithParam<int> {};

TEST_P(LockedDatabaseStopTest, EndsTheWaitWithZero)
{
    PrepareCorvanedRoot();
    ASSERT_EQ(RunEntry({"-c", DevicePath("/usr/share/corvane/email2.sql")}, false).status, 0);
    SqliteLockHolder holder(DaemonHome("/kplex_mailstore.db"), 0);
    ASSERT_TRUE(holder.Locked());
    const std::string out = DevicePath("/tmp/entry.out");
    unlink(out.c_str());
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutputTo(out);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        // Rounds far longer than the test waits for the line.
        CLtConn::s_BusyWaitMillis = 10;
        CLtConn::s_BusyMaxRounds = kOutcomeDeadlineMs / 10;
        std::vector<char*> argv{const_cast<char*>("corvaned"), nullptr};
        int result = CCorvaneEntry::Run(1, argv.data());
        fflush(nullptr);
        _exit(result);
    }
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (CountOf(ReadFileText(out), "mail database locked by another process, waiting") == 0 &&
           g_get_monotonic_time() < end)
        g_usleep(10 * 1000);
    const gint64 sent = g_get_monotonic_time();
    kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    RecordProperty("stop_delay_ms", static_cast<int>((g_get_monotonic_time() - sent) / 1000));
    const std::string output = ReadFileText(out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(CountOf(output, "mail database locked by another process, waiting"), 1) << output;
    EXPECT_EQ(CountOf(output, "Stop signal received while waiting for the mail database"), 1) << output;
    EXPECT_EQ(CountOf(output, "Database BUSY"), 0) << output;
    EXPECT_EQ(CountOf(output, "corvaned: "), 0) << output;
    EXPECT_TRUE(holder.Release());
}

INSTANTIATE_TEST_SUITE_P(Start, LockedDatabaseStopTest, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Hup");
                         });

// A large buffer freed and asked for again is mapped again, not taken
// from the heap, so the memory a sync's buffers touched goes back. Runs in
// a child, whose allocator the test may change; the sanitizers' allocator
// stands in for the C library's and takes no such settings.
TEST(CorvaneEntry, LargeBuffersStayOutOfTheHeapAfterOneIsFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes no settings";
#else
    const int status = ExitStatusOf([] {
        CCorvaneEntry::ConfigureAllocator();
        // Above the threshold, and below the highest the C library would
        // raise it to of its own accord.
        const size_t size = 2 * CCorvaneEntry::kLargeBufferBytes;
        auto mappedAfter = [size]() {
            const size_t before = mallinfo2().hblkhd;
            char* buffer = static_cast<char*>(malloc(size));
            if (buffer == nullptr)
                _exit(3);
            memset(buffer, 1, size);
            const bool mapped = mallinfo2().hblkhd >= before + size;
            free(buffer);
            return mapped;
        };
        if (!mappedAfter())
            _exit(4);
        if (!mappedAfter())
            _exit(5);
    });
    EXPECT_EQ(status, 0) << "3: no memory, 4: the first buffer came from the heap, 5: the second did";
#endif
}

namespace {

int s_LowDiskRounds = 0;
bool s_MarkerSeen = false;

// The third round ends the wait; what the rounds saw is written down then,
// since the start-up (without a bus here) ends the process. Whoever would
// stop the waiting daemon finds its pid.
bool LowTwice()
{
    if (s_LowDiskRounds > 0) {
        struct stat st;
        s_MarkerSeen = stat(DevicePath("/tmp/corvaned_suspended").c_str(), &st) == 0;
    }
    if (++s_LowDiskRounds == 3) {
        WriteFileText(DevicePath("/tmp/low-disk-rounds"), s_MarkerSeen ? "3 marked" : "3");
        const std::string pid = ReadFileText(DevicePath("/var/run/corvaned.pid"));
        WriteFileText(DevicePath("/tmp/pid-while-waiting"), pid == std::to_string(getpid()) ? "own" : pid);
    }
    return s_LowDiskRounds <= 2;
}

}  // namespace

TEST(CorvaneEntry, LowDiskWaitMarksOnceHoldsThePidAndClearsTheMarker)
{
    PrepareCorvanedRoot();
    unlink(DevicePath("/tmp/low-disk-rounds").c_str());
    unlink(DevicePath("/tmp/pid-while-waiting").c_str());
    int status = ExitStatusOf([] {
        CCorvaneEntry::s_IsLowDiskSpace = LowTwice;
        CCorvaneEntry::s_LowDiskWaitSeconds = 0;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        CCorvaneEntry::Run(1, std::vector<char*>{const_cast<char*>("corvaned"), nullptr}.data());
    });
    EXPECT_EQ(status, 1) << "no bus";
    EXPECT_EQ(ReadFileText(DevicePath("/tmp/low-disk-rounds")), "3 marked");
    EXPECT_EQ(ReadFileText(DevicePath("/tmp/pid-while-waiting")), "own");
    struct stat st;
    EXPECT_NE(stat(DevicePath("/tmp/corvaned_suspended").c_str(), &st), 0);
    // The start that never served leaves none.
    EXPECT_NE(lstat(DevicePath("/var/run/corvaned.pid").c_str(), &st), 0);
}

namespace {

int s_FullRounds = 0;

// A home with 4096 bytes free for two rounds, then room enough; files
// (the log's) are measured as they are.
int FullTwice(int fd, struct statvfs* result)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return fstatvfs(fd, result);
    *result = {};
    result->f_frsize = 4096;
    result->f_bavail = ++s_FullRounds <= 2 ? 1 : 1 << 20;
    return 0;
}

}  // namespace

// A full home holds the start-up back: whoever started the daemon is told
// where, how much is free, what it waits for and how often it looks again.
TEST(CorvaneEntry, AFullHomeAtStartSaysWhatItWaitsFor)
{
    PrepareCorvanedRoot();
    // The home is not made yet: its parent is measured.
    g_mkdir_with_parents(DevicePath("/home/user").c_str(), 0700);
    const std::string out = DevicePath("/tmp/entry.out");
    int status = ExitStatusOf([&] {
        OutputTo(out);
        CFreeSpace::s_FileSystemStatus = FullTwice;
        CCorvaneEntry::s_LowDiskWaitSeconds = 0;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        CCorvaneEntry::Run(1, std::vector<char*>{const_cast<char*>("corvaned"), nullptr}.data());
    });
    const std::string output = ReadFileText(out);
    EXPECT_EQ(status, 1) << "no bus\n" << output;
    const std::string home = DevicePath("/home/user");
    EXPECT_EQ(CountOf(output, "Low disk space: " + home + " has 4096 bytes free, fewer than 100000"), 2) << output;
    EXPECT_EQ(CountOf(output, "Start-up waits for disk space: it goes on once " + home +
                                  " has 100000 bytes free; checked again every 0 s"),
              1)
        << output;
}

namespace {

bool RecordDumpable()
{
    WriteFileText(DevicePath("/tmp/dumpable"), std::to_string(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)));
    return false;
}

}  // namespace

// A core of the daemon would hold the account's secrets: the process is not
// dumpable from its first checks on.
TEST(CorvaneEntry, TheProcessIsNotDumpable)
{
    PrepareCorvanedRoot();
    unlink(DevicePath("/tmp/dumpable").c_str());
    int status = ExitStatusOf([] {
        CCorvaneEntry::s_IsLowDiskSpace = RecordDumpable;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        CCorvaneEntry::Run(1, std::vector<char*>{const_cast<char*>("corvaned"), nullptr}.data());
    });
    EXPECT_EQ(status, 1) << "no bus";
    EXPECT_EQ(ReadFileText(DevicePath("/tmp/dumpable")), "0");
}

namespace {

int s_StopSignal = SIGTERM;
bool s_HoldInTheWait = false;

// Sends the stop signal to the daemon from its first low-disk check: held
// in the wait, or going on with the start-up while the signal is pending.
bool SendStopOnce()
{
    static bool sent = false;
    if (sent)
        return false;
    sent = true;
    kill(getpid(), s_StopSignal);
    return s_HoldInTheWait;
}

struct StopCase {
    const char* name;
    int signal;
    bool holdInTheWait;
    bool withBus;
    const char* shown;
};

class CorvaneEntryStopTest : public PlatformBusTest, public testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override
    {
        if (GetParam().withBus)
            PlatformBusTest::SetUp();
        PrepareCorvanedRoot();
    }
    void TearDown() override
    {
        if (GetParam().withBus)
            PlatformBusTest::TearDown();
    }
};

}  // namespace

// A stop signal at any moment of the start-up is a normal stop: the daemon
// ends with 0 as from its main loop, never by the signal.
TEST_P(CorvaneEntryStopTest, EndsWithZero)
{
    const StopCase& c = GetParam();
    const std::string out = DevicePath("/tmp/entry.out");
    const bool withBus = c.withBus;
    int status = ExitStatusOf([&] {
        OutputTo(out);
        if (!withBus)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        s_StopSignal = c.signal;
        s_HoldInTheWait = c.holdInTheWait;
        CCorvaneEntry::s_IsLowDiskSpace = SendStopOnce;
        CCorvaneEntry::s_LowDiskWaitSeconds = static_cast<unsigned int>(kOutcomeDeadlineMs / 1000);
        std::vector<char*> argv{const_cast<char*>("corvaned"), const_cast<char*>("-o"), nullptr};
        int result = CCorvaneEntry::Run(2, argv.data());
        fflush(nullptr);
        exit(result);
    });
    const std::string output = ReadFileText(out);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(CountOf(output, c.shown), 1) << output;
    EXPECT_EQ(CountOf(output, "Starting GLIB mainloop"), 0) << output;
    EXPECT_EQ(CountOf(output, "corvaned: "), 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Startup, CorvaneEntryStopTest,
    testing::Values(StopCase{"TermInTheDiskWait", SIGTERM, true, false, "Stop signal received while waiting for disk"},
                    StopCase{"IntInTheDiskWait", SIGINT, true, false, "Stop signal received while waiting for disk"},
                    StopCase{"HupInTheDiskWait", SIGHUP, true, false, "Stop signal received while waiting for disk"},
                    StopCase{"TermBeforeTheBus", SIGTERM, false, false, "Could not init"},
                    StopCase{"TermBeforeTheLoop", SIGTERM, false, true, "Stop signal received during start-up"},
                    StopCase{"IntBeforeTheLoop", SIGINT, false, true, "Stop signal received during start-up"},
                    StopCase{"HupBeforeTheLoop", SIGHUP, false, true, "Stop signal received during start-up"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Blocked with no descriptor to read them from, a stop would be lost for
// the process's whole life: without one they stay deliverable.
TEST(CorvaneEntry, StopSignalsStayDeliverableWithoutTheirDescriptor)
{
    int status = ExitStatusOf([] {
        // Every descriptor from the lowest free one on is refused.
        int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0)
            _exit(10);
        close(lowest);
        struct rlimit before;
        getrlimit(RLIMIT_NOFILE, &before);
        struct rlimit none = {static_cast<rlim_t>(lowest), before.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0)
            _exit(11);
        const std::string problem = CStopSignal::Block();
        setrlimit(RLIMIT_NOFILE, &before);
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        if (sigismember(&blocked, SIGTERM) || sigismember(&blocked, SIGINT))
            _exit(3);
        _exit(problem == "cannot watch for stop signals: signalfd: Too many open files" ? 0 : 4);
    });
    EXPECT_EQ(status, 0) << "3: a stop signal is left blocked; 4: the start-up is not told why";
}

namespace {

struct rlimit s_DescriptorLimit;

// The leak check at exit needs descriptors of its own.
void RestoreDescriptorLimit()
{
    setrlimit(RLIMIT_NOFILE, &s_DescriptorLimit);
}

}  // namespace

// A daemon that could not read a stop would ignore every one: it does not
// start, and says why.
TEST(CorvaneEntry, NoDescriptorForStopSignalsEndsTheStartUp)
{
    PrepareCorvanedRoot();
    const std::string out = DevicePath("/tmp/entry.out");
    int status = ExitStatusOf([&] {
        OutputTo(out);
        int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowest);
        getrlimit(RLIMIT_NOFILE, &s_DescriptorLimit);
        atexit(RestoreDescriptorLimit);
        struct rlimit none = {static_cast<rlim_t>(lowest), s_DescriptorLimit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &none);
        std::vector<char*> argv{const_cast<char*>("corvaned"), const_cast<char*>("-o"), nullptr};
        CCorvaneEntry::Run(2, argv.data());
    });
    const std::string output = ReadFileText(out);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(CountOf(output, "corvaned: cannot watch for stop signals: signalfd: "), 1) << output;
}

namespace {

class MarkerLinkTest : public testing::TestWithParam<bool> {};

}  // namespace

// A file of root's alone, planted under the marker's name in the shared
// directory as a symbolic or a hard link, is never written through.
TEST_P(MarkerLinkTest, PlantedLinkIsNotWrittenThrough)
{
    const bool hard = GetParam();
    PrepareCorvanedRoot();
    const std::string victim = DevicePath("/tmp/victim");
    const std::string marker = DevicePath("/tmp/corvaned_suspended");
    unlink(victim.c_str());
    unlink(DevicePath("/tmp/low-disk-rounds").c_str());
    WriteFileText(victim, "keep");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(hard ? link(victim.c_str(), marker.c_str()) : symlink(victim.c_str(), marker.c_str()), 0);
    int status = ExitStatusOf([] {
        s_LowDiskRounds = 0;
        CCorvaneEntry::s_IsLowDiskSpace = LowTwice;
        CCorvaneEntry::s_LowDiskWaitSeconds = 0;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
        exit(CCorvaneEntry::Run(1, std::vector<char*>{const_cast<char*>("corvaned"), nullptr}.data()));
    });
    EXPECT_EQ(status, 1) << "no bus";
    EXPECT_EQ(ReadFileText(DevicePath("/tmp/low-disk-rounds")), "3 marked") << "the marker was made anew";
    EXPECT_EQ(ReadFileText(victim), "keep");
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Marker, MarkerLinkTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Hard" : "Symbolic"; });

// The start-up sync and the exit status, with the bus and the platform
// stand-in up.
class CorvaneEntryBusTest : public PlatformBusTest {
protected:
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        PrepareCorvanedRoot();
        g_mkdir_with_parents(DaemonHome().c_str(), 0700);
    }
};

struct SyncCase {
    const char* name;
    bool option;
    bool marker;
    bool offline;
    int syncs;
    bool damaged = false;   // the start finds the database damaged and makes it anew
    // Rows of the edit log in the database the start finds: changes the
    // device made and has not sent owe a sync, the server's items held for
    // an uncommitted sync do not.
    const char* editLog = nullptr;
};

class CorvaneEntrySyncTest : public CorvaneEntryBusTest, public testing::WithParamInterface<SyncCase> {};

TEST_P(CorvaneEntrySyncTest, QueuesOneStartupSync)
{
    const SyncCase& c = GetParam();
    if (c.marker)
        WriteFileText(DaemonHome("/needs_sync"), "");
    if (c.damaged)
        WriteFileText(DaemonHome("/kplex_mailstore.db"), std::string(8192, 'x'));
    if (c.editLog) {
        const std::string db = DaemonHome("/kplex_mailstore.db");
        SqliteQuery(db, std::string(".read ") + CORVANE_EMAIL2_SQL);
        SqliteQuery(db, std::string("insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6); "
                                    "insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values ") + c.editLog);
        ASSERT_EQ(SqliteQuery(db, "select count(*) from EDITLOG"), "1");
    }
    std::vector<std::string> args;
    if (c.option)
        args.push_back("-s");
    if (c.offline)
        args.push_back("-o");
    // Whether a start-up sync is queued shows before the main loop runs; a
    // queued one is awaited until it waits for the data connection.
    EntryRun run = RunEntry(args, true, c.syncs ? "Startup sync waits for a data connection" : "");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "Initialized"), 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "Startup-initiated sync"), c.syncs) << run.output;
    EXPECT_EQ(CountOf(run.output, "Startup-requested sync"), c.option ? 1 : 0);
    // The platform tells of no data connection here: the sync waits for one
    // instead of failing before it.
    EXPECT_EQ(CountOf(run.output, "Startup sync waits for a data connection"), c.syncs) << run.output;
    EXPECT_EQ(CountOf(run.output, "PerformSync: Starting of type 2"), 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Startup, CorvaneEntrySyncTest,
                         testing::Values(SyncCase{"None", false, false, true, 0},
                                         SyncCase{"Option", true, false, true, 1},
                                         SyncCase{"Marker", false, true, true, 1},
                                         SyncCase{"Both", true, true, true, 1},
                                         SyncCase{"Online", true, false, false, 1},
                                         SyncCase{"DatabaseMadeAnew", false, false, true, 1, true},
                                         SyncCase{"MailQueued", false, false, true, 1, false, "(5, 2, 7, '')"},
                                         SyncCase{"ReadMarkUnsent", false, false, true, 1, false, "(2, 1, 8, '168')"},
                                         SyncCase{"DeletionUnsent", false, false, true, 1, false, "(1, 1, 9, '')"},
                                         SyncCase{"ServerItemHeld", false, false, true, 0, false,
                                                  "(5, 1, 10, 'server')"}),
                         [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST_F(CorvaneEntryBusTest, DisabledMarkerEndsWithTwo)
{
    WriteFileText(DaemonHome("/disabled"), "");
    EntryRun run = RunEntry({"-o"}, true);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(CountOf(run.output, "Initialized"), 1) << run.output;
}

// The daemon's bus name held by another program: the start-up ends with
// one line naming the name and who holds it, in the log as well.
TEST_F(CorvaneEntryBusTest, ATakenBusNameIsNamedWithItsOwner)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* holder = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    ASSERT_NE(holder, nullptr) << (error.message ? error.message : "");
    ASSERT_EQ(dbus_bus_request_name(holder, "com.velmar.email.CV", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    const std::string owner = dbus_bus_get_unique_name(holder);
    EntryRun run = RunEntry({"-o"}, true);
    dbus_connection_close(holder);
    dbus_connection_unref(holder);
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string line = "corvaned: the bus name com.velmar.email.CV is taken by " + owner + " (pid " +
                             std::to_string(getpid()) + " '";
    EXPECT_EQ(CountOf(run.output, line), 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "uid " + std::to_string(geteuid()) + "): another daemon serves this bus"), 1)
        << run.output;
    EXPECT_EQ(CountOf(ReadFileText(DaemonHome("/log/corvaned_curnt.log")),
                      "Start-up failed: the bus name com.velmar.email.CV is taken by " + owner),
              1);
}

TEST_F(CorvaneEntryBusTest, NormalStopEndsWithZeroAndWritesThePid)
{
    EntryRun run = RunEntry({"-o"}, true);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "Starting GLIB mainloop"), 1) << run.output;
    std::string pid = ReadFileText(DevicePath("/var/run/corvaned.pid"));
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
}

// The platform library's RPC object and time notice, called by gdbus.
namespace {

struct Recorded {
    std::string method;
    std::vector<std::string> arguments;   // type letter and value
    int calls = 0;
    int timeChanges = 0;
};

gint RecordCall(const gchar*, const gchar* method, GArray* arguments, gpointer data, vumo_rpc_t*)
{
    Recorded* recorded = static_cast<Recorded*>(data);
    ++recorded->calls;
    recorded->method = method ? method : "";
    recorded->arguments.clear();
    for (guint i = 0; i < arguments->len; ++i) {
        const vumo_rpc_t& a = g_array_index(arguments, vumo_rpc_t, i);
        std::string text(1, a.type ? static_cast<char>(a.type) : '?');
        if (a.type == 's')
            text += a.value.s;
        else if (a.type == 'i')
            text += std::to_string(a.value.i);
        recorded->arguments.push_back(text);
    }
    return 0;
}

void RecordTimeChange(gpointer data)
{
    ++static_cast<Recorded*>(data)->timeChanges;
}

struct GdbusResult {
    bool ok;
    std::string output;
};

// Runs gdbus while the main context keeps serving the bus. A plain child,
// not a GLib one: GLib's child watch would start threads, and the forked
// start-up tests must find none.
GdbusResult Gdbus(const std::string& address, const std::vector<std::string>& arguments)
{
    std::vector<std::string> args{"/usr/bin/gdbus", "call", "--address", address, "--timeout",
                                  std::to_string(kOutcomeDeadlineMs / 1000)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    g_mkdir_with_parents(DevicePath("/tmp").c_str(), 0755);
    const std::string out = DevicePath("/tmp/gdbus.out");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; ++waited) {
        if (waited > kOutcomeDeadlineMs) {   // a turn takes a millisecond at least
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {false, "gdbus did not end"};
        }
        g_main_context_iteration(nullptr, FALSE);
        usleep(1000);
    }
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, ReadFileText(out)};
}

class VumoTest : public PlatformBusTest {
protected:
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        m_Context = vumo_initialize("corvaned", "1", TRUE, nullptr);
        ASSERT_NE(m_Context, nullptr);
        ASSERT_EQ(vumo_rpc_set_cb_f(m_Context, "com.velmar.corvaned", "/com/velmar/corvaned", "com.velmar.corvaned",
                                    RecordCall, &m_Recorded),
                  0);
        ASSERT_EQ(vumo_time_set_notification_cb(m_Context, RecordTimeChange, &m_Recorded), 0);
    }
    void TearDown() override
    {
        vumo_deinitialize(m_Context);
        PlatformBusTest::TearDown();
    }

    GdbusResult Call(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{"--dest", "com.velmar.corvaned", "--object-path", "/com/velmar/corvaned",
                                     "--method", "com.velmar.corvaned.mime_open"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return Gdbus(m_Bus.Address(), all);
    }

    vumo_context_t* m_Context = nullptr;
    Recorded m_Recorded;
};

}  // namespace

TEST_F(VumoTest, CallReachesTheCallbackWithItsArguments)
{
    GdbusResult r = Call({"file:///tmp/x", "7"});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(m_Recorded.calls, 1);
    EXPECT_EQ(m_Recorded.method, "mime_open");
    EXPECT_EQ(m_Recorded.arguments, (std::vector<std::string>{"sfile:///tmp/x", "i7"}));
}

TEST_F(VumoTest, ManyArgumentsAreRefused)
{
    // Within what the bus carries (a signature of at most 255 types), more
    // than the RPC takes is answered with an error.
    GdbusResult r = Call(std::vector<std::string>(200, "file:///tmp/x"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.output.find("TooManyArguments"), std::string::npos) << r.output;
    // A thousand never get through the bus; an array of a thousand is one
    // argument of a kind the RPC skips.
    EXPECT_FALSE(Call(std::vector<std::string>(1000, "file:///tmp/x")).ok);
    std::string array = "[";
    for (int i = 0; i < 1000; ++i)
        array += std::string(i ? "," : "") + "'file:///tmp/x'";
    array += "]";
    EXPECT_TRUE(Call({array}).ok);
    EXPECT_EQ(m_Recorded.calls, 1);
    EXPECT_EQ(m_Recorded.arguments, (std::vector<std::string>{"?"}));
    // And the object still answers.
    EXPECT_TRUE(Call({"file:///tmp/x"}).ok);
    EXPECT_EQ(m_Recorded.calls, 2);
}

TEST_F(VumoTest, UnsetReleasesTheName)
{
    EXPECT_NE(vumo_rpc_unset_cb_f(m_Context, "com.velmar.other", "/com/velmar/corvaned", "com.velmar.corvaned",
                                  RecordCall),
              0);
    EXPECT_EQ(vumo_rpc_unset_cb_f(m_Context, "com.velmar.corvaned", "/com/velmar/corvaned", "com.velmar.corvaned",
                                  RecordCall),
              0);
    EXPECT_FALSE(Call({"file:///tmp/x"}).ok);
    EXPECT_EQ(m_Recorded.calls, 0);
}

TEST_F(VumoTest, TimeSignalAndTestHookRaiseTheNotice)
{
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/time", "com.velmar.time", "changed", "", "[]"));
    for (int i = 0; i < kOutcomeDeadlineMs / 10 && m_Recorded.timeChanges == 0; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    EXPECT_EQ(m_Recorded.timeChanges, 1);
    vumo_time_raise_change(m_Context);
    EXPECT_EQ(m_Recorded.timeChanges, 2);
}

TEST(Vumo, NoBusGivesNoContext)
{
    // No bus is started at the process's bus address. Naming another one,
    // even for this case alone, would outlast it: the D-Bus library keeps
    // the first address it reads for the process.
    EXPECT_EQ(vumo_initialize("corvaned", "1", TRUE, nullptr), nullptr);
}

// Handed-over files: only whole regular local files, at most 4 KiB of them.
namespace {

struct FileCase {
    const char* name;
    const char* kind;
    bool read;
    size_t length;
};

std::string MakeHandedOver(const std::string& kind)
{
    const std::string dir = DevicePath("/tmp/handed");
    g_mkdir_with_parents(dir.c_str(), 0700);
    const std::string path = dir + "/" + kind;
    unlink(path.c_str());
    if (kind == "regular") {
        WriteFileText(path, "hello");
    } else if (kind == "huge") {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(pwrite(fd, "x", 1, 0), 1);
        EXPECT_EQ(ftruncate(fd, 1LL << 30), 0);
        close(fd);
    } else if (kind == "fifo") {
        mkfifo(path.c_str(), 0600);
    } else if (kind == "empty") {
        WriteFileText(path, "");
    } else if (kind == "directory") {
        g_mkdir_with_parents(path.c_str(), 0700);
    } else if (kind == "link") {
        WriteFileText(dir + "/target", "linked");
        EXPECT_EQ(symlink((dir + "/target").c_str(), path.c_str()), 0);
    } else if (kind == "http") {
        return "http://127.0.0.1:9/file";
    }
    return "file://" + path;
}

class HandedOverFileTest : public testing::TestWithParam<FileCase> {};

}  // namespace

TEST_P(HandedOverFileTest, ReadsOnlyWhatItShould)
{
    const FileCase& c = GetParam();
    std::string uri = MakeHandedOver(c.kind);
    std::string text = "stale";
    const CQXMDbusCaller self(geteuid(), getegid(), {getegid()});
    EXPECT_EQ(CCorvaneEntry::ReadHandedOverFile(uri.c_str(), self, text), c.read);
    EXPECT_EQ(text.size(), c.length);
}

INSTANTIATE_TEST_SUITE_P(Files, HandedOverFileTest,
                         testing::Values(FileCase{"Regular", "regular", true, 5},
                                         FileCase{"OneGibibyte", "huge", true, CCorvaneEntry::kMaxHandedOverBytes},
                                         FileCase{"Fifo", "fifo", false, 0}, FileCase{"Empty", "empty", false, 0},
                                         FileCase{"Directory", "directory", false, 0},
                                         FileCase{"Missing", "missing", false, 0},
                                         FileCase{"LinkFollowed", "link", true, 6},
                                         FileCase{"Http", "http", false, 0}),
                         [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

namespace {

class AttachmentFramework : public CQXMFramework {
public:
    void OpenAttachment(const char* text, size_t length) override { m_Texts.push_back(std::string(text, length)); }
    std::vector<std::string> m_Texts;
};

}  // namespace

// A caller gets only what it could read itself: a file of root's alone is
// not read for nobody, nor through a link nobody may follow to it.
TEST(HandedOverFile, IsReadWithTheCallersRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "reads as nobody, which needs root";
    const std::string uri = MakeHandedOver("regular");
    const std::string path = uri.substr(strlen("file://"));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(chmod(getenv("CORVANED_ROOT"), 0711), 0);
    for (std::string dir = path.substr(0, path.rfind('/')); dir.size() > strlen(getenv("CORVANED_ROOT"));
         dir = dir.substr(0, dir.rfind('/')))
        chmod(dir.c_str(), 0711);
    const CQXMDbusCaller nobody(65534, 65534, {65534});
    std::string text = "stale";
    GLogCapture log;
    EXPECT_FALSE(CCorvaneEntry::ReadHandedOverFile(uri.c_str(), nobody, text));
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(CCorvaneEntry::ReadHandedOverFile(uri.c_str(), nobody, text));
    EXPECT_EQ(text, "hello");
}

namespace {

bool CallerIsSelf(CQXMDbusCaller& caller, std::string&)
{
    caller = CQXMDbusCaller(geteuid(), getegid(), {getegid()});
    return true;
}

bool CallerUnknown(CQXMDbusCaller&, std::string& reason)
{
    reason = "not on the bus";
    return false;
}

}  // namespace

TEST(ReceiveCommand, HandsOverStringArgumentsOfMimeOpenOnly)
{
    CCorvaneEntry::s_ResolveRpcCaller = &CallerIsSelf;
    AttachmentFramework* framework = new AttachmentFramework();
    framework->IncrementReferenceCount();
    std::string uri = MakeHandedOver("regular");
    GArray* arguments = g_array_new(FALSE, TRUE, sizeof(vumo_rpc_t));
    vumo_rpc_t file{};
    file.type = 's';
    file.value.s = uri.c_str();
    vumo_rpc_t number{};
    number.type = 'i';
    number.value.i = 5;
    vumo_rpc_t null{};
    null.type = 's';
    g_array_append_val(arguments, number);
    g_array_append_val(arguments, null);
    g_array_append_val(arguments, file);

    EXPECT_EQ(ReceiveCommand("com.velmar.corvaned", "MIME_Open", arguments, framework, nullptr), 0);
    EXPECT_EQ(framework->m_Texts, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(ReceiveCommand("com.velmar.corvaned", "other", arguments, framework, nullptr), 0);
    EXPECT_EQ(ReceiveCommand("com.velmar.corvaned", nullptr, arguments, framework, nullptr), 0);
    EXPECT_EQ(framework->m_Texts.size(), 1u);
    // A missing file is an error naming it; the files beside it are still
    // handed over.
    const std::string missing = "file://" + DevicePath("/tmp/missing.txt");
    vumo_rpc_t absent{};
    absent.type = 's';
    absent.value.s = missing.c_str();
    g_array_append_val(arguments, absent);
    g_array_append_val(arguments, file);
    vumo_rpc_t result{};
    EXPECT_EQ(ReceiveCommand("com.velmar.corvaned", "mime_open", arguments, framework, &result), 1);
    ASSERT_EQ(result.type, 's');
    EXPECT_NE(std::string(result.value.s).find("missing.txt"), std::string::npos) << result.value.s;
    EXPECT_EQ(framework->m_Texts.size(), 3u);
    // A caller the bus cannot tell gets nothing read, and an error.
    CCorvaneEntry::s_ResolveRpcCaller = &CallerUnknown;
    EXPECT_EQ(ReceiveCommand("com.velmar.corvaned", "mime_open", arguments, framework, nullptr), 1);
    EXPECT_EQ(framework->m_Texts.size(), 3u);

    g_array_free(arguments, TRUE);
    ReleaseReference(framework);
}
