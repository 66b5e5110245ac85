#include "CorvaneEntry.h"

#include "ByteArrayVariant.h"
#include "CDbAdmin.h"
#include "CFhService.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CQXMLogger.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "MobileGateway.h"
#include "QXMDbus.h"
#include "QXMDbusCaller.h"
#include "QXMFramework.h"
#include "QXMGlibMainLoop.h"
#include "QXMOnlineServicesLink.h"
#include "QXMUtils.h"
#include "SpillRoom.h"
#include "StartupReport.h"
#include "CQXMSettings.h"
#include "ConnectionSettings.h"

#include <ctype.h>
#include <dbus/dbus.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <gio/gio.h>
#include <limits.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <limits>
#include <vector>

const char* QXM_DAEMON_SUSPEND_INFO_PATH = "/tmp/corvaned_suspended";

namespace {

const char kQxmDirectory[] = "/home/user/.corvaned/qxm";
const char kPidFile[] = "/var/run/corvaned.pid";
const char kStdoutFile[] = "/var/tmp/fhsyncd.out";
const char kStderrFile[] = "/var/tmp/fhsyncd.err";

const char kApplication[] = "corvaned";
const char kVersion[] = "1";
const char kRpcService[] = "com.velmar.corvaned";
const char kRpcPath[] = "/com/velmar/corvaned";
const char kRpcInterface[] = "com.velmar.corvaned";
const char kRpcMethod[] = "mime_open";

// Opened by name in shared directories: never through a planted link, and
// never inherited.
const int kSharedFileFlags = O_NOFOLLOW | O_CLOEXEC;

void LogFramework(const std::string& text)
{
    CQXMLogger::Log(CQXMLogger::kFramework, text.c_str());
}

// A round of the start-up's wait for another process's lock on the mail
// database: a stop signal ends the process there, as a normal stop.
bool WaitForDatabaseOrStop(unsigned int milliseconds)
{
    if (CStopSignal::WaitForMillis(milliseconds)) {
        LogFramework("Stop signal received while waiting for the mail database");
        exit(0);
    }
    return false;
}

// The fatal errors' delay, which keeps a supervisor from restarting a
// daemon that cannot start in a tight loop: a stop signal ends it, as a
// normal stop.
bool WaitBeforeFatalEnd(unsigned int seconds)
{
    if (!CStopSignal::WaitFor(seconds))
        return false;
    LogFramework("Stop signal received during the fatal errors' delay");
    return true;
}

// What the start-up tells of a database failure, a lock in words.
std::string DescribeDatabaseFailure(const CLtException& error)
{
    const int code = error.Code() & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return "mail database locked by another process: gave up after " +
               std::to_string(CLtConn::StartupSecondsWaited()) + " s of waiting";
    return error.what();
}

// A marker in the daemon home, looked at through the home's handle.
bool Exists(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) == 0;
}

// The marker lies in a directory every user may write to: whatever has its
// name (a link to another file, a hard link above all, which no flag of
// open() refuses) is removed, and only a file made here anew is the marker.
// A name planted again in between is left alone, unwritten.
void WriteSuspendMarker()
{
    const std::string path = DevicePath(QXM_DAEMON_SUSPEND_INFO_PATH);
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kSharedFileFlags, 0600);
    if (fd >= 0)
        close(fd);
}

// Appended: a later run writing from the start of the old output would
// leave a mix of both. The files lie in a directory all users share, so an
// existing one is taken only when it is the daemon's own private regular
// file with no other name; anything else there (a link, another user's file,
// a FIFO) may have been put there to catch the daemon's output or to have it
// write elsewhere, and is replaced by a new file.
int OpenOutput(const char* fixedPath)
{
    const std::string path = DevicePath(fixedPath);
    struct stat named;
    if (lstat(path.c_str(), &named) == 0) {
        if (S_ISREG(named.st_mode) && named.st_uid == geteuid() && named.st_nlink == 1 &&
            (named.st_mode & 077) == 0) {
            int fd = open(path.c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | kSharedFileFlags);
            struct stat opened;
            if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
                fcntl(fd, F_SETFL, O_APPEND) == 0)
                return fd;
            if (fd >= 0)
                close(fd);
        }
        LogFramework("Output file " + path + " is not the daemon's own: made anew");
        unlink(path.c_str());
    }
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOCTTY | kSharedFileFlags, 0600);
}

}  // namespace

bool (*CCorvaneEntry::s_IsLowDiskSpace)() = &CQXMUtils::IsLowDiskSpace;
unsigned int CCorvaneEntry::s_LowDiskWaitSeconds = 60;
unsigned int CCorvaneEntry::s_InitErrorSleepSeconds = 60;
CQXMFramework* CCorvaneEntry::s_Framework = nullptr;
int CCorvaneEntry::s_PidFile = -1;
bool CCorvaneEntry::s_PidFileMade = false;

bool (*CCorvaneEntry::s_ResolveRpcCaller)(CQXMDbusCaller&, std::string&) = &CCorvaneEntry::ResolveRpcCallerOnTheBus;

namespace {
CLtConn* s_Connection = nullptr;
CQXMGlibMainLoop* s_MainLoop = nullptr;
// The platform's context while the main loop runs, for the RPC's caller.
vumo_context_t* s_Platform = nullptr;
}  // namespace

bool CCorvaneEntry::ResolveRpcCallerOnTheBus(CQXMDbusCaller& caller, std::string& reason)
{
    return caller.Resolve(vumo_get_connection(s_Platform), vumo_rpc_get_sender(s_Platform), reason);
}

const char* CorvaneUsage()
{
    return "Usage: corvaned [options]\n"
           "  -d          run in the background; returns once the daemon serves (status 0)\n"
           "              or with its start-up failure\n"
           "  -u UID      run as the user with this numeric id\n"
           "  -c FILE     create the mail database from the SQL schema FILE and exit\n"
           "  -s          sync every folder once started\n"
           "  -a          stay running while hibernated\n"
           "  -o          offline: never connect to the gateway\n"
           "  -h, --help  print this text and exit\n"
           "The device paths (/etc/corvane.conf, /home/user/.corvaned, /var/run, /var/tmp,\n"
           "/tmp) are put under CORVANED_ROOT when it names an absolute directory.\n";
}

bool parse_options(int argc, char** argv, CorvaneOptions& options, std::string& error)
{
    static const struct option kLongOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    // Our own messages only, each once; a leading ':' tells a missing
    // argument from an unknown option.
    opterr = 0;
    optind = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":hou:dc:as", kLongOptions, nullptr)) != -1) {
        switch (option) {
        case 'h':
            options.help = true;
            break;
        case 'o':
            options.offline = true;
            break;
        case 'u':
            options.userId = optarg;
            break;
        case 'd':
            options.daemonize = true;
            break;
        case 'c':
            options.schema = optarg;
            break;
        case 'a':
            options.stayAlive = true;
            break;
        case 's':
            options.startupSync = true;
            break;
        case ':':
            error = std::string("option -") + static_cast<char>(optopt) + " requires an argument";
            return false;
        default:
            if (optopt == 0) {
                error = std::string("unknown option ") + argv[optind - 1];
            } else if (isprint(optopt)) {
                error = std::string("unknown option -") + static_cast<char>(optopt);
            } else {
                char text[48];
                snprintf(text, sizeof text, "unknown option character \\x%x", static_cast<unsigned int>(optopt));
                error = text;
            }
            return false;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    return true;
}

void CCorvaneEntry::CheckWriteAccess()
{
    const std::string path = DevicePath(kQxmDirectory);
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0)
        CStartupReport::Fail(255, "No WRITE access to " + path);
}

namespace {

// Tries at making the pid file while its name is taken over meanwhile.
const int kPidFileAttempts = 3;

// The regular file at the pid file's name, opened without following a link
// or waiting, and locked: -1 with errno ENOENT when nothing is there, 0 when
// something else is (a link, a FIFO), EAGAIN when it was replaced while
// opened, or the error. A lock another process holds ends the start with
// status 2: another daemon runs.
int LockExistingPidFile(const std::string& path)
{
    struct stat named;
    if (lstat(path.c_str(), &named) != 0)
        return -1;
    if (!S_ISREG(named.st_mode)) {
        errno = 0;
        return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | kSharedFileFlags);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        const int error = fd < 0 && errno != ENOENT && errno != ELOOP ? errno : EAGAIN;
        if (fd >= 0)
            close(fd);
        errno = error;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            CStartupReport::Fail(1, "cannot lock the pid file " + path + ": " + strerror(errno));
        g_warning("Already another instance of corvaned running, so exiting this one");
        CStartupReport::Fail(2, "another corvaned runs (it holds " + path + ")");
    }
    return fd;
}

// Whether the name still leads to the open file.
bool Names(const std::string& path, int fd)
{
    struct stat named;
    struct stat held;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// The pid file lies in a directory that other programs of root's write to:
// whatever has its name (a link, a second name of another file, which no
// flag of open() refuses, a FIFO that would hold a reader of it) is removed,
// as the suspension marker's is, and only a file made here anew,
// exclusively, is the pid file. The file of a daemon that runs is never
// removed: its lock is taken first, and refuses this start.
int MakePidFile(const std::string& path)
{
    for (int attempt = 0; attempt < kPidFileAttempts; ++attempt) {
        // Held while it is replaced, so no other start takes it meanwhile.
        const int old = LockExistingPidFile(path);
        if (old < 0 && errno == EAGAIN)
            continue;
        if (old < 0 && errno != 0 && errno != ENOENT)
            CStartupReport::Fail(1, "cannot open the pid file " + path + ": " + strerror(errno));
        int removeError = unlink(path.c_str()) == 0 ? 0 : errno;
        if (removeError == EISDIR)
            removeError = rmdir(path.c_str()) == 0 ? 0 : errno;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | kSharedFileFlags, 0644);
        const int error = errno;
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another start took the new file first: it goes on, this one
            // ends.
            g_warning("Already another instance of corvaned running, so exiting this one");
            CStartupReport::Fail(2, "another corvaned runs (it holds " + path + ")");
        }
        if (old >= 0)
            close(old);
        if (fd >= 0 && Names(path, fd))
            return fd;
        if (fd >= 0) {
            close(fd);
            continue;
        }
        if (error != EEXIST)
            CStartupReport::Fail(1, "cannot open the pid file " + path + ": " + strerror(error));
        // Made again by someone else meanwhile, or not removable.
        if (removeError != 0 && removeError != ENOENT)
            CStartupReport::Fail(1, "cannot open the pid file " + path + ": what stands at its name cannot be removed: " +
                                        strerror(removeError));
    }
    CStartupReport::Fail(1, "cannot open the pid file " + path + ": its name was taken over while it was made");
}

// Whether the daemon went on to serve: only a start that did not leaves no
// pid file behind.
bool s_Served = false;

// The group of the account with the user id, as the account database
// gives it; empty, or why there is none.
std::string AccountGroup(uid_t uid, gid_t& gid)
{
    errno = 0;
    const struct passwd* account = getpwuid(uid);
    if (account == nullptr)
        return "User id " + std::to_string(uid) + " is no user of this system" +
               (errno != 0 ? std::string(" (") + strerror(errno) + ")" : std::string());
    gid = account->pw_gid;
    return std::string();
}

// Takes the account's rights for a look (its user and group, none of the
// caller's other groups) and gives them back.
class CAccountRights {
public:
    explicit CAccountRights(uid_t account) : m_OwnUser(geteuid()), m_OwnGroup(getegid())
    {
        gid_t group = 0;
        if (account == m_OwnUser || !AccountGroup(account, group).empty())
            return;
        const int count = getgroups(0, nullptr);
        if (count < 0)
            return;
        m_OwnGroups.resize(static_cast<size_t>(count));
        if (getgroups(count, m_OwnGroups.data()) != count || setgroups(0, nullptr) != 0)
            return;
        m_GroupsDropped = true;
        if (setegid(group) != 0)
            return;
        m_GroupTaken = true;
        m_Taken = seteuid(account) == 0;
    }
    ~CAccountRights()
    {
        if ((m_Taken && seteuid(m_OwnUser) != 0) || (m_GroupTaken && setegid(m_OwnGroup) != 0) ||
            (m_GroupsDropped && setgroups(m_OwnGroups.size(), m_OwnGroups.data()) != 0))
            CStartupReport::Fail(1, std::string("cannot take the rights back after reading the configuration: ") +
                                        strerror(errno));
    }
    bool Taken() const { return m_Taken; }

private:
    const uid_t m_OwnUser;
    const gid_t m_OwnGroup;
    std::vector<gid_t> m_OwnGroups;
    bool m_GroupsDropped = false;
    bool m_GroupTaken = false;
    bool m_Taken = false;
};

// The daemon reads its configuration again once it runs, as the account -u
// names: it is checked with that account's rights (root's taken back after),
// so a file the account cannot read is refused while nothing is written.
void CheckConfigurationAs(const uid_t* account)
{
    std::string problem;
    bool switched = false;
    bool sound = false;
    {
        CAccountRights rights(account != nullptr ? *account : geteuid());
        switched = rights.Taken();
        sound = CQXMSettings::CheckConfiguration(problem, &CConnectionSettings::ServerURLProblem);
    }
    if (!sound)
        CStartupReport::Fail(1, switched ? problem + " (read as user " + std::to_string(*account) + ", which -u names)"
                                         : problem);
}

}  // namespace

void CCorvaneEntry::CheckSingleInstance(bool daemonStarts)
{
    // The lock is the test: a count of processes cannot tell another
    // daemon from one of another root, or from this one's waiting parent.
    const std::string path = DevicePath(kPidFile);
    if (!daemonStarts) {
        // Making the database from a schema leaves no pid file behind: it
        // only asks whether a daemon holds one, and works on a root that has
        // no var/run yet.
        s_PidFile = LockExistingPidFile(path);
        if (s_PidFile < 0 && errno != 0 && errno != ENOENT && errno != EAGAIN)
            g_warning("Pid file %s: %s", path.c_str(), strerror(errno));
        return;
    }
    s_PidFile = MakePidFile(path);
    s_PidFileMade = true;
    atexit(&CCorvaneEntry::RemovePidFileUnlessServed);
    // Written at once, and again by the daemonized child: a stop sent to
    // the pid it holds works through every wait of the start-up.
    WritePidFile();
}

void CCorvaneEntry::WritePidFile()
{
    if (s_PidFile < 0 || !s_PidFileMade)
        return;
    char text[32];
    int length = snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
    if (ftruncate(s_PidFile, 0) != 0 || pwrite(s_PidFile, text, static_cast<size_t>(length), 0) != length)
        g_message("pid file not written");
}

void CCorvaneEntry::RemovePidFileUnlessServed()
{
    if (s_PidFile < 0 || !s_PidFileMade || s_Served)
        return;
    // Only by the process whose pid it holds: the parent a daemonizing
    // start leaves waiting ends after its child took the file over.
    char text[32] = {};
    const ssize_t got = pread(s_PidFile, text, sizeof text - 1, 0);
    if (got <= 0 || std::to_string(getpid()) != text)
        return;
    const std::string path = DevicePath(kPidFile);
    if (!Names(path, s_PidFile))
        return;
    // After -u the account may not remove a file of root's directory; the
    // pid it holds must not outlive this process all the same.
    if (unlink(path.c_str()) != 0 && ftruncate(s_PidFile, 0) != 0)
        g_message("pid file not removed");
}

void CCorvaneEntry::Daemonize()
{
    LogFramework("Daemonizing");
    // The parent stays until the child serves or fails, and ends with that.
    CStartupReport::ForkAndWait();
    WritePidFile();
    // Files the daemon makes are its user's alone.
    umask(077);
    LogFramework("Daemonizing... in child");
    if (setsid() < 0 || chdir("/") != 0)
        CStartupReport::Fail(1, std::string("cannot daemonize: setsid or chdir: ") + strerror(errno));
    close(0);
    close(1);
    close(2);
    if (open("/dev/null", O_RDONLY | O_CLOEXEC) != 0)
        CStartupReport::Fail(1, std::string("cannot open /dev/null: ") + strerror(errno));
    for (const char* output : {kStdoutFile, kStderrFile}) {
        const int expected = output == kStdoutFile ? 1 : 2;
        int fd = OpenOutput(output);
        if (fd != expected)
            CStartupReport::Fail(1, "cannot open " + DevicePath(output) + ": " +
                                        (fd < 0 ? strerror(errno) : "not a standard descriptor"));
    }
    CQXMLogger::BoundStandardStreams(true, DevicePath(kStdoutFile), DevicePath(kStderrFile));
    LogFramework("Daemonized ok -- testing stdout & err");
    if (std::cout.good() && std::cerr.good())
        LogFramework("pipe files ok");
    else
        LogFramework("CRITICAL - pipes not ok");
}

std::string CCorvaneEntry::UserIdProblem(const char* id, uid_t& uid)
{
    if (!id || *id == '\0')
        return "User id missing";
    errno = 0;
    char* end = nullptr;
    long value = strtol(id, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > static_cast<long>(INT_MAX))
        return std::string("User id ") + id + " is not a number of a user";
    // A number no account has would own nothing in the daemon's home, and
    // the start would fail later, over the home, not the option.
    errno = 0;
    if (getpwuid(static_cast<uid_t>(value)) == nullptr)
        return std::string("User id ") + id + " is no user of this system" +
               (errno != 0 ? std::string(" (") + strerror(errno) + ")" : std::string());
    uid = static_cast<uid_t>(value);
    return std::string();
}

void CCorvaneEntry::SwitchUserId(const char* id)
{
    uid_t uid = 0;
    const std::string problem = UserIdProblem(id, uid);
    if (!problem.empty())
        CStartupReport::Fail(1, problem);
    // Root's groups would stay with the account, and every file root's
    // group may write with them: the account's own group alone goes with
    // it. Groups first, while the rights to change them are still held.
    gid_t gid = 0;
    const std::string groupProblem = AccountGroup(uid, gid);
    if (!groupProblem.empty())
        CStartupReport::Fail(1, groupProblem);
    if (setgroups(0, nullptr) != 0)
        CStartupReport::Fail(1, std::string("setgroups failed: ") + strerror(errno));
    if (setgid(gid) != 0)
        CStartupReport::Fail(1, "setgid(" + std::to_string(gid) + ") failed: " + strerror(errno));
    if (setuid(uid) != 0)
        CStartupReport::Fail(1, "setuid(" + std::to_string(uid) + ") failed: " + strerror(errno));
}

bool CCorvaneEntry::ReadHandedOverFile(const char* uri, const CQXMDbusCaller& caller, std::string& text,
                                       std::string* failure)
{
    text.clear();
    GFile* file = g_file_new_for_uri(uri);
    char* path = g_file_has_uri_scheme(file, "file") ? g_file_get_path(file) : nullptr;
    g_object_unref(file);
    if (path == nullptr) {
        LogFramework(std::string("mime_open: not a local file: ") + uri);
        if (failure)
            *failure = std::string("mime_open: not a local file: ") + uri;
        return false;
    }
    struct stat info;
    std::string reason;
    int error = 0;
    // Only the first bytes are read, so a file of any size costs no more.
    int fd = caller.OpenForReading(path, std::numeric_limits<off_t>::max(), info, reason, &error);
    g_free(path);
    if (fd < 0) {
        const std::string line =
            std::string(error == EINVAL ? "mime_open: not a regular file: " : "mime_open: failed with ") + reason;
        LogFramework(line);
        if (failure)
            *failure = line;
        return false;
    }
    bool handedOver = false;
    if (info.st_size > 0) {
        size_t limit = static_cast<size_t>(info.st_size);
        if (limit > kMaxHandedOverBytes)
            limit = kMaxHandedOverBytes;
        std::string buffer(limit, '\0');
        size_t got = 0;
        while (got < limit) {
            ssize_t n = read(fd, &buffer[got], limit - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        buffer.resize(got);
        text.swap(buffer);
        handedOver = true;
    }
    close(fd);
    return handedOver;
}

extern "C" gint ReceiveCommand(const gchar*, const gchar* method, GArray* arguments, gpointer data,
                               vumo_rpc_t* result)
{
    // The text of a failed call, which the platform library sends after
    // this returns.
    static std::string s_Failure;
    s_Failure.clear();
    if (!method || g_ascii_strcasecmp(method, kRpcMethod) != 0 || !arguments)
        return 0;
    CQXMFramework* framework = static_cast<CQXMFramework*>(data);
    // Nothing may unwind through the platform library into the main loop.
    try {
        // The files are read with the caller's rights: whoever may call
        // the daemon gets no more than it could read itself.
        CQXMDbusCaller caller;
        std::string reason;
        if (!CCorvaneEntry::s_ResolveRpcCaller(caller, reason)) {
            LogFramework("mime_open: caller refused: " + reason);
            s_Failure = "mime_open: caller refused: " + reason;
        }
        const bool refused = !s_Failure.empty();
        for (guint i = 0; !refused && i < arguments->len; ++i) {
            const vumo_rpc_t& argument = g_array_index(arguments, vumo_rpc_t, i);
            if (argument.type != 's' || !argument.value.s)
                continue;
            std::string text;
            std::string failure;
            if (CCorvaneEntry::ReadHandedOverFile(argument.value.s, caller, text, &failure) && framework)
                framework->OpenAttachment(text.c_str(), text.size());
            // Files after one that failed are still handed over; the caller
            // learns of the first failure.
            if (!failure.empty() && s_Failure.empty())
                s_Failure = failure;
        }
    } catch (const std::exception& error) {
        g_warning("mime_open ended with an exception: %s", error.what());
        s_Failure = std::string("mime_open ended with an exception: ") + error.what();
    } catch (...) {
        g_warning("mime_open ended with an exception");
        s_Failure = "mime_open ended with an exception";
    }
    if (s_Failure.empty())
        return 0;
    if (result != nullptr) {
        result->type = 's';
        result->value.s = s_Failure.c_str();
    }
    return 1;
}

extern "C" void TimeChange(gpointer data)
{
    if (data)
        g_message("Time is about to change");
}

void CCorvaneEntry::ConfigureAllocator()
{
    // Set, these thresholds stay where they are; left alone, the C library
    // raises both past every mapped buffer freed, after which buffers of
    // that size come from the heap and what they touched stays resident.
    mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);
    mallopt(M_TRIM_THRESHOLD, kLargeBufferBytes);
}

namespace {

// One question to the bus daemon about a connection, answered with one
// unsigned number or one text. It waits, bounded, since it is asked only
// when the framework failed to start, before the main loop runs.
bool AskBus(DBusConnection* bus, const char* member, const char* argument, int type, std::string& text,
            dbus_uint32_t& number)
{
    DBusMessage* call = CQXMDbusCaller::NewBusQuestion(member, argument);
    if (call == nullptr)
        return false;
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus, call, CQXMDbusCaller::kBusQueryTimeoutMs, nullptr);
    dbus_message_unref(call);
    if (reply == nullptr)
        return false;
    const char* value = nullptr;
    const bool answered = type == DBUS_TYPE_STRING
                              ? dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID)
                              : dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID);
    if (answered && value != nullptr)
        text = value;
    dbus_message_unref(reply);
    return answered;
}

// Text from the bus or another process, fit for one line of the log.
std::string Printable(std::string text)
{
    const size_t kMaxShown = 64;
    if (text.size() > kMaxShown)
        text.resize(kMaxShown);
    for (char& c : text)
        if (c < ' ' || c > '~')
            c = '?';
    return text;
}

// "the bus name N is taken by :1.5 (pid 12 'corvaned', uid 0)", or empty
// when nobody owns it.
std::string DescribeNameOwner(DBusConnection* bus, const char* name)
{
    std::string owner;
    dbus_uint32_t unused = 0;
    if (!AskBus(bus, "GetNameOwner", name, DBUS_TYPE_STRING, owner, unused) || owner.empty())
        return std::string();
    std::string line = std::string("the bus name ") + name + " is taken by " + Printable(owner);
    std::string none;
    dbus_uint32_t pid = 0;
    dbus_uint32_t uid = 0;
    std::vector<std::string> details;
    if (AskBus(bus, "GetConnectionUnixProcessID", owner.c_str(), DBUS_TYPE_UINT32, none, pid)) {
        std::string detail = "pid " + std::to_string(pid);
        // The program's short name, at most 16 bytes in the kernel's text.
        char command[32] = {};
        FILE* file = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
        if (file != nullptr) {
            if (fgets(command, sizeof command, file) != nullptr) {
                command[strcspn(command, "\n")] = '\0';
                detail += " '" + Printable(command) + "'";
            }
            fclose(file);
        }
        details.push_back(detail);
    }
    if (AskBus(bus, "GetConnectionUnixUser", owner.c_str(), DBUS_TYPE_UINT32, none, uid))
        details.push_back("uid " + std::to_string(uid));
    for (size_t i = 0; i < details.size(); ++i)
        line += (i == 0 ? " (" : ", ") + details[i] + (i + 1 == details.size() ? ")" : "");
    return line;
}

}  // namespace

// Why the framework did not start, as far as the process can tell: most
// often the system bus is missing.
std::string CCorvaneEntry::DescribeInitialisationFailure()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    std::string line;
    if (bus == nullptr) {
        line = std::string("no system bus: ") + (error.message ? error.message : "not reached");
        const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (address != nullptr)
            line += std::string(" (DBUS_SYSTEM_BUS_ADDRESS=") + address + ")";
    } else {
        const std::string taken = DescribeNameOwner(bus, CQXMDbus::kServiceName);
        if (!taken.empty())
            line = taken + ": another daemon serves this bus";
        else
            line = "initialisation failed; the daemon's bus name or settings were refused (see the log in " +
                   DevicePath("/home/user/.corvaned/log") + ")";
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    dbus_error_free(&error);
    return line;
}

int CCorvaneEntry::Run(int argc, char** argv)
{
    // Before anything else: a stop from now on is a normal stop.
    const std::string stopProblem = CStopSignal::Block();
    ConfigureAllocator();
    CQXMLogger::InstallLogHandler();
    if (!stopProblem.empty())
        CStartupReport::Fail(1, stopProblem);
    // A database that cannot be made (-c included) ends the process with
    // its line told at once and the stop signal in view through the delay.
    CDbAdmin::s_TellFatal = &CStartupReport::Tell;
    CDbAdmin::s_WaitBeforeFatalEnd = &WaitBeforeFatalEnd;

    CorvaneOptions options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        fprintf(stderr, "corvaned: %s\n%s", error.c_str(), CorvaneUsage());
        exit(kExitUsage);
    }
    if (options.help) {
        fputs(CorvaneUsage(), stdout);
        exit(0);
    }
    // A core would hold the account's secrets.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const std::string pathProblem = DevicePathProblem();
    if (!pathProblem.empty())
        CStartupReport::Fail(1, pathProblem);

    // Every option is judged before anything is written.
    uid_t uid = 0;
    const std::string userProblem = options.userId ? UserIdProblem(options.userId, uid) : std::string();
    if (!userProblem.empty())
        CStartupReport::Fail(1, userProblem);

    // Refused before anything is written or started: a daemon that started
    // on a broken configuration would only fail later, quietly.
    if (options.schema == nullptr)
        CheckConfigurationAs(options.userId ? &uid : nullptr);
    CheckWriteAccess();
    CheckSingleInstance(options.schema == nullptr);

    bool marked = false;
    while (s_IsLowDiskSpace()) {
        if (!marked) {
            WriteSuspendMarker();
            marked = true;
            // Before the log settings apply: the line reaches standard error,
            // where whoever started the daemon looks.
            g_warning("Start-up waits for disk space: it goes on once %s has %llu bytes free; checked again "
                      "every %u s",
                      CQXMUtils::HomeDiskPath().c_str(), static_cast<unsigned long long>(CQXMUtils::kLowDiskBytes),
                      s_LowDiskWaitSeconds);
        }
        if (CStopSignal::WaitFor(s_LowDiskWaitSeconds)) {
            LogFramework("Stop signal received while waiting for disk space");
            exit(0);
        }
    }

    if (options.userId)
        SwitchUserId(options.userId);
    if (options.schema) {
        CDbAdmin::CreateDatabase(nullptr, options.schema);
        exit(0);
    }
    if (options.startupSync)
        LogFramework("Startup-requested sync");
    if (options.daemonize)
        Daemonize();

    // Everything the daemon keeps lies in its home: one that is a link, or
    // another user's, would have root read, write and remove what it leads
    // to.
    if (DaemonHome::Handle() < 0)
        CStartupReport::Fail(255, "Daemon home refused: " + DaemonHome::Refusal(errno));
    s_Connection = new CLtConn(CDbAdmin::DefaultDatabase());
    // Until the main loop runs, another process's lock is waited for with
    // the stop signal in view, and a start that gives up says why.
    CLtConn::s_StartupWait = &WaitForDatabaseOrStop;
    CDbAdmin::s_EndStartUp = &CStartupReport::Fail;
    // A daemon resting for an account removed keeps the settings' rows of
    // it: no lost name of an account in use.
    CDbAdmin::s_RestMarker = DevicePath(CQXMFramework::kDisabledMarker);
    unlink(DevicePath(QXM_DAEMON_SUSPEND_INFO_PATH).c_str());
    try {
        CDbAdmin::CheckDatabase(true, nullptr, nullptr);
    } catch (const std::exception& failure) {
        CDbAdmin::Fatal(std::string("cannot create the mail database: ") + failure.what() + " (install the schema as " +
                        DevicePath("/usr/share/corvane/email2.sql") + ")");
    }
    // Spill files a killed run left behind would be taken for this run's.
    SweepSpillFiles();

    // The gateway is started and registered with as the framework is built.
    CMobileGatewayCore::Install(&CMobileGatewayService::Get());
    // Cargo spilled by the gateway's queues never takes the disk the mail
    // database needs.
    CSpillRoom::SetProvider(&CQXMUtils::GetRoomAboveLowDisk);
    CQXMFramework::s_CreateOnlineServices = &CQXMOnlineServicesLink::Create;
    CQXMFramework::s_CreateFhService = &CFhService::Create;
    s_Framework = new CQXMFramework();
    s_Framework->IncrementReferenceCount();
    if (options.offline)
        s_Framework->GetServerConnection().SetEnabled(false);
    s_Framework->SetStayAlive(options.stayAlive);
    s_MainLoop = new CQXMGlibMainLoop();
    s_Framework->SetMainLoop(s_MainLoop->Create());
    CStopSignal::Watch(*s_Framework);

    bool initialized = false;
    try {
        initialized = s_Framework->Initialize();
    } catch (const CLtException& error) {
        g_warning("corvane: sqlite error on init (%s)", error.what());
        if (!CStopSignal::WaitFor(s_InitErrorSleepSeconds))
            CStartupReport::Tell("the mail database failed on initialisation: " + DescribeDatabaseFailure(error));
        initialized = false;
    }

    // Told now that the log is open.
    for (const std::string& notice : CQXMSettings::TakeNotices())
        LogFramework(notice);
    if (CDbAdmin::MadeAnew())
        LogFramework(CDbAdmin::RemadeNotice());

    if (!initialized) {
        LogFramework("Could not init");
        // A stop that came meanwhile may be why; it is a normal stop.
        if (!CStopSignal::Requested())
            CStartupReport::Tell(DescribeInitialisationFailure());
    } else {
        vumo_context_t* platform = vumo_initialize(kApplication, kVersion, TRUE, s_MainLoop->GetContext());
        if (!platform) {
            g_message("vumo init failed");
        } else {
            s_Platform = platform;
            gint result = vumo_rpc_set_cb_f(platform, kRpcService, kRpcPath, kRpcInterface, ReceiveCommand, s_Framework);
            if (result != 0)
                LogFramework("vumo_rpc_set_cb_f: failed with " + std::to_string(result));
            vumo_time_set_notification_cb(platform, TimeChange, s_Framework);
        }
        // A database made anew holds no mail: the sync that brings it back
        // needs nobody to ask. Nor does what the device holds unsent (a mail
        // queued, a mark, a deletion): the request that was to send it may
        // have gone with the last process.
        CFhServiceInterface* mail = s_Framework->GetFhService();
        if (options.startupSync || Exists(DevicePath(CQXMFramework::kNeedsSyncMarker)) || CDbAdmin::MadeAnew() ||
            (mail && mail->HasUnsentWork())) {
            LogFramework("Startup-initiated sync");
            s_Framework->AddStartupSync();
        }
        if (CStopSignal::Requested()) {
            LogFramework("Stop signal received during start-up, stopping");
        } else if (!s_Framework->IsQuitRequested()) {
            s_Served = true;
            CStartupReport::Serving();
            // What costs a read of the file's largest tables is looked at
            // once the start serves, beside the loop.
            CDbAdmin::CheckMessagesBesideTheLoop();
            s_MainLoop->Run(*s_Framework);
        }
        s_Framework->SetMainLoop(nullptr);
        if (platform) {
            vumo_rpc_unset_cb_f(platform, kRpcService, kRpcPath, kRpcInterface, ReceiveCommand);
            vumo_deinitialize(platform);
            s_Platform = nullptr;
        }
    }
    CStopSignal::RemoveWatch();

    s_Framework->Terminate();
    s_Connection->Close();
    delete s_Connection;
    s_Connection = nullptr;
    CDbAdmin::ReleaseMailStore();
    // What the removal of a replaced database's files has not reached yet
    // goes at the next start.
    CDbAdmin::EndMailFileSweep();
    if (!initialized)
        LogFramework("QXM init failed");

    const bool stopped = CStopSignal::Requested();
    if (Exists(DevicePath(CQXMFramework::kDisabledMarker))) {
        if (!s_Served && !stopped)
            CStartupReport::Tell("hibernating (marker " + DevicePath(CQXMFramework::kDisabledMarker) +
                                 "): no account user name in the database or in " + CQXMSettings::IniFilePath() +
                                 ", or hibernated over the bus; -a keeps the daemon running meanwhile");
        exit(2);
    }
    if (!initialized && !stopped)
        exit(1);
    delete s_MainLoop;
    s_MainLoop = nullptr;
    ReleaseReference(s_Framework);
    s_Framework = nullptr;
    return 0;
}
