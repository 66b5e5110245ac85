#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DaemonHome.h"
#include "DbAdminCarry.h"
#include "DevicePath.h"
#include "FhMailStore.h"
#include "LtHomeVfs.h"
#include "PlatformClock.h"
#include "PrivateDirectory.h"
#include "ReplacementFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

unsigned int CDbAdmin::s_FatalDelaySeconds = CDbAdmin::kDefaultFatalDelaySeconds;
void (*CDbAdmin::s_EndStartUp)(int status, const std::string& line) = [](int status, const std::string& line) {
    g_warning("%s", line.c_str());
    exit(status);
};
void (*CDbAdmin::s_TellFatal)(const std::string& line) = [](const std::string& line) {
    g_critical("DbAdmin.cpp Fatal error, cannot proceed: %s", line.c_str());
};
bool (*CDbAdmin::s_WaitBeforeFatalEnd)(unsigned int seconds) = [](unsigned int seconds) {
    sleep(seconds);
    return false;
};
fhms_ifobj* CDbAdmin::s_MailStore = nullptr;
bool CDbAdmin::s_MadeAnew = false;
std::string CDbAdmin::s_DamagedCopy;
std::string CDbAdmin::s_RemadeShortfall;
std::string CDbAdmin::s_RemadeWhy;
std::string CDbAdmin::s_RestMarker;

namespace {

const char kHome[] = "/home/user/.corvaned";
const char kBodyDirectory[] = "/home/user/.corvaned/body";
const char kAttachmentDirectory[] = "/home/user/.corvaned/attachments";
const char kDefaultDatabase[] = "/home/user/.corvaned/kplex_mailstore.db";

// Installed places first, then the source tree seen from a build directory.
const char* const kInstalledSchemas[] = {"/usr/share/corvane/email2.sql",
                                         "/usr/lib/corvane/email2.sql"};
const char* const kSourceTreeSchemas[] = {"../Fernhook/plugin/email2.sql",
                                          "./Fernhook/plugin/email2.sql"};

const mode_t kPrivateFileMode = 0600;
const mode_t kPrivateDirectoryMode = 0700;
// Directory levels a tree removal goes down; the daemon's own trees are one
// level deep.
const int kMaxTreeDepth = 64;

// BuildDatabase's answers beside SQLite's codes (all of which are positive).
const int kSchemaUnreadable = -1;
const int kSchemaEmpty = -2;

// Looked at without following a link (in the daemon home through its
// handle): a link at the database's name is there, and is refused when
// opened.
bool Exists(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) == 0;
}

// Only a file that is surely not there counts as missing: one that cannot
// be looked at now is left to the check, which does not remove it.
bool Missing(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) != 0 && errno == ENOENT;
}

// Removes what the directory holds, contents before their directory, never
// leaving the tree by a link; true when something could not be walked. Off
// the loop (stop given) it tells nothing and ends early once stop is set.
bool RemoveEntries(int directory, int depth, const std::set<std::string>* keep = nullptr,
                   const std::atomic<bool>* stop = nullptr)
{
    int fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return true;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(listing);
    bool failed = false;
    for (const std::string& name : names) {
        if (keep != nullptr && keep->count(name) != 0)
            continue;
        if (stop != nullptr && stop->load())
            return true;
        if (CDbAdmin::s_BeforeMailFileRemoved != nullptr)
            CDbAdmin::s_BeforeMailFileRemoved();
        struct stat status;
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failed = true;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            int inner = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            failed = inner < 0 || depth >= kMaxTreeDepth || RemoveEntries(inner, depth + 1, nullptr, stop) || failed;
            if (inner >= 0)
                close(inner);
            if (unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && stop == nullptr)
                g_message("error deleting directory");
        } else if (unlinkat(directory, name.c_str(), 0) != 0 && stop == nullptr) {
            g_message("error deleting file");
        }
    }
    return failed;
}

// Where the files of a database replaced go: the body or attachment
// directory renamed aside whole (one step, whatever it holds), a new one in
// its place, made beside it first with the files kept (second names).
const char kFreshSuffix[] = ".new";
const char kAsideInfix[] = ".aside-";

// The removal of directories set aside, on a thread of its own: the loop
// never waits for thousands of files to go. A stop at process end leaves
// what is left to the next start.
struct MailFileSweep {
    struct Aside {
        int parent;
        int directory;
        std::string name;
    };
    std::mutex m_Lock;
    std::vector<Aside> m_Queue;
    std::thread m_Thread;
    bool m_Running = false;
    std::atomic<bool> m_Stop{false};

    void Run()
    {
        for (;;) {
            Aside aside;
            {
                std::lock_guard<std::mutex> hold(m_Lock);
                if (m_Queue.empty() || m_Stop) {
                    for (const Aside& left : m_Queue) {
                        close(left.directory);
                        close(left.parent);
                    }
                    m_Queue.clear();
                    m_Running = false;
                    return;
                }
                aside = std::move(m_Queue.front());
                m_Queue.erase(m_Queue.begin());
            }
            // Nothing may end the process from this thread: what is left
            // goes at the next start.
            bool failed = true;
            try {
                failed = RemoveEntries(aside.directory, 0, nullptr, &m_Stop);
            } catch (const std::exception& e) {
                g_warning("Set aside files left to the next start: %s", e.what());
                m_Stop = true;
            } catch (...) {
                g_warning("Set aside files left to the next start");
                m_Stop = true;
            }
            if (!failed)
                unlinkat(aside.parent, aside.name.c_str(), AT_REMOVEDIR);
            close(aside.directory);
            close(aside.parent);
        }
    }

    // Takes the directory at the path (set aside in the daemon home) for
    // removal.
    void Add(const std::string& path)
    {
        std::string name;
        const int parent = DaemonHome::OpenParent(path, name);
        const int directory = parent >= 0 ? openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (directory < 0) {
            if (parent >= 0)
                close(parent);
            g_message("Set aside files not removed: %s: %s", path.c_str(), g_strerror(errno));
            return;
        }
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Queue.push_back(Aside{parent, directory, name});
        if (m_Running)
            return;
        if (m_Thread.joinable())
            m_Thread.join();
        m_Stop = false;
        try {
            m_Thread = std::thread(&MailFileSweep::Run, this);
            m_Running = true;
        } catch (const std::exception& e) {
            g_warning("Set aside files left to the next start: %s", e.what());
            for (const Aside& left : m_Queue) {
                close(left.directory);
                close(left.parent);
            }
            m_Queue.clear();
        }
    }

    bool Running()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Running;
    }

    void End()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
};

MailFileSweep& Sweep()
{
    static MailFileSweep* sweep = new MailFileSweep();
    return *sweep;
}

// A name beside the directory that nothing has; empty when none is found
// (the home cannot be looked at).
std::string AsideName(const std::string& path)
{
    const unsigned int kMaxTries = 64;
    for (unsigned int n = 0; n < kMaxTries; ++n) {
        const std::string aside = path + kAsideInfix + std::to_string(static_cast<unsigned long>(getpid())) + "-" +
                                  std::to_string(n);
        if (Missing(aside))
            return aside;
    }
    return std::string();
}

}  // namespace

void (*CDbAdmin::s_BeforeMailFileRemoved)() = nullptr;

bool CDbAdmin::AtRest()
{
    return !s_RestMarker.empty() && Exists(s_RestMarker);
}

std::string CDbAdmin::DatabasePath(const char* database)
{
    return database ? std::string(database) : DefaultDatabase();
}

namespace {

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    text = content.str();
    return true;
}

// What a database check found.
enum class DbHealth {
    Sound,
    Damaged,       // SQLite cannot use the file, or the mail store's check fails
    OutOfReach,    // the file may be fine but cannot be read now
};

// SQLite says the file itself is bad by CLtConn::IsDamage's codes. Everything
// else (busy, locked, cannot open, I/O, no memory, full disk) says nothing
// about the file's content.
bool IsDamage(int code)
{
    return CLtConn::IsDamage(code);
}

bool IsLock(int code)
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// Reads the database's schema: this is where a file that is not a database,
// or is locked by another process, first shows.
DbHealth ProbeFile(CLtConn& connection, std::string& why, int& code)
{
    try {
        CLtStmt schema(connection.Handle(), "select count(*) from sqlite_master");
        schema.Step();
        return DbHealth::Sound;
    } catch (const CLtException& e) {
        why = std::string(e.what()) + " (" + std::to_string(e.Code()) + ")";
        code = e.Code();
        return IsDamage(e.Code()) ? DbHealth::Damaged : DbHealth::OutOfReach;
    }
}

// How far a whole-file check looks: every page read once (SQLite's quick
// check), or, for a second look, every index held against its table too.
enum class FileCheck { Pages, PagesAndIndexes };

// The whole file, every page read once by SQLite's quick check: damage in a
// page the schema read never reaches (a table's or an index's) shows here,
// not first in the middle of a sync. Its cost is one read of the file,
// whatever is damaged: it stops at the first fault, and the answer is cut.
// The full check also finds a page that lost its rows and stays well formed
// (a lost write), by the index entries that still name them.
DbHealth CheckWholeFile(CLtConn& connection, std::string& why, int& code, FileCheck depth = FileCheck::Pages)
{
    const size_t kMaxAnswerBytes = 200;
    const int64_t start = CPlatformClock::MonotonicMicroseconds();
    const bool full = depth == FileCheck::PagesAndIndexes;
    try {
        CLtStmt check(connection.Handle(), full ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)");
        std::string answer = check.Step() ? check.ColumnAsText(0) : std::string("no answer");
        g_message("Db check: the whole file read%s in %lld ms", full ? " with its indexes" : "",
                  static_cast<long long>((CPlatformClock::MonotonicMicroseconds() - start) / 1000));
        if (answer == "ok")
            return DbHealth::Sound;
        if (answer.size() > kMaxAnswerBytes)
            answer.resize(kMaxAnswerBytes);
        std::replace(answer.begin(), answer.end(), '\n', ' ');
        why = std::string(full ? "the full whole-file check found: " : "the whole-file check found: ") + answer;
        return DbHealth::Damaged;
    } catch (const CLtException& e) {
        why = std::string(e.what()) + " (" + std::to_string(e.Code()) + ")";
        code = e.Code();
        return IsDamage(e.Code()) ? DbHealth::Damaged : DbHealth::OutOfReach;
    }
}

// What a failure of the mail store's own reading says: SQLite cannot use
// the file, or the store's tables are missing (SQLite's generic error for a
// statement it cannot prepare), against a file that is only out of reach now
// (busy, locked, I/O error, interrupted, no memory).
DbHealth HealthOf(int code)
{
    return IsDamage(code) || (code & 0xff) == SQLITE_ERROR ? DbHealth::Damaged : DbHealth::OutOfReach;
}

std::string Describe(const char* text, int code)
{
    return std::string(text) + " (" + std::to_string(code) + ")";
}

// The account the settings tables name: the current user's name (a system
// value) and that user's row on the current server (the server whose row
// holds the current server's address, a system value too; 0 without one).
// The settings store writes the name and the rows together, so a name whose
// rows are gone is rows a damaged file lost, never an account removed.
enum class AccountRows { Whole, None, Lost };

AccountRows ReadAccountRows(sqlite3* db, std::string& user)
{
    {
        CLtStmt current(db, "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447");
        if (!current.Step() || current.ColumnType(0) == SQLITE_NULL)
            return AccountRows::None;
        user = current.ColumnAsText(0);
    }
    CLtStmt rows(db, "select 1 from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and VALUE = ?1 and SERVERID = "
                     "ifnull((select s.SERVERID from QXMSERVERSETTINGS as s, QXMSYSTEMSETTINGS as y "
                     "where s.IKEY = 570425345 and y.IKEY = 33554446 and s.VALUE = y.VALUE), 0)");
    rows.BindText(1, user.c_str());
    return rows.Step() ? AccountRows::Whole : AccountRows::Lost;
}

// Messages whose fields are held while the items table lacks their row:
// the tables are written together, so such a message is rows lost.
int MessagesWithoutItems(sqlite3* db)
{
    CLtStmt count(db, "select count(*) from MAILFIELDS where ID not in (select ID from SITEMS)");
    return count.Step() ? count.ColumnInt(0) : 0;
}

bool HoldsMail(sqlite3* db)
{
    CLtStmt items(db, "select exists (select 1 from SITEMS) or exists (select 1 from MAILFIELDS)");
    return items.Step() && items.ColumnInt(0) != 0;
}

// Whether the settings still name the account; false with why when the
// rows of a named account are lost from a database that holds mail, or
// the name of an account whose rows are there (the daemon not resting for
// an account removed): either is then damage, for the damaged file's road
// with a kept copy, which takes the name back from the rows. From one that
// holds none, or one just made anew from what a damaged file gave, the
// name that leads nowhere is dropped, and the configuration file's account
// stands in. Throws CLtException.
bool AccountSettled(sqlite3* db, bool justMade, std::string& why)
{
    std::string user;
    const AccountRows rows = ReadAccountRows(db, user);
    if (rows == AccountRows::None) {
        int server = 0;
        if (!justMade && !CDbAdmin::AtRest() && dbadmin::NameLeftInRows(db, user, server) && HoldsMail(db)) {
            why = "the settings name no account while its rows name '" + user + "'";
            return false;
        }
        return true;
    }
    if (rows != AccountRows::Lost)
        return true;
    if (HoldsMail(db) && !justMade) {
        why = "the settings name the account '" + user + "' but its rows are gone";
        return false;
    }
    g_message("Db check: the account '%s' lost its settings rows; the configuration file's account stands in",
              user.c_str());
    CLtStmt(db, "delete from QXMSYSTEMSETTINGS where IKEY = 33554447").Step();
    return true;
}

// Tables small enough to be held against their indexes at every start.
const char* const kTablesHeldAgainstIndexes[] = {"FOLDERS",           "FOLDERSETTINGS",    "EDITLOG",
                                                 "QXMSYSTEMSETTINGS", "QXMSERVERSETTINGS", "QXMUSERSERVERSETTINGS"};
// Messages whose fields are gone while their item stays and the index of
// the fields' folders still names them: a lost write of the fields' pages.
// It reads the fields' table, the file's largest, so it runs beside the
// loop.
const char kItemsWithoutFields[] =
    "select s.ID, not exists (select 1 from MAILFIELDS as m where m.ID = s.ID) and exists (select 1 from MAILFIELDS "
    "as i indexed by MAILFIELDS_FOLDER where i.FOLDER = s.FOLDER and i.ID = s.ID) from SITEMS as s where s.ID > ? "
    "order by s.ID";
int64_t s_ItemsCheckStart = 0;

bool SchemaHolds(sqlite3* db, const char* type, const char* name)
{
    CLtStmt find(db, "select 1 from sqlite_master where type = ? and name = ?");
    find.BindText(1, type);
    find.BindText(2, name);
    return find.Step();
}

// Rows a lost write took that no statement trips over (a leaf written back
// without its last rows, well formed) in the folders and their settings,
// the edit log and the account: their tables are held against their
// indexes whole, at the cost of those small tables alone, never a read of
// the whole file (the messages' are looked at beside the loop). Throws
// CLtException.
bool RowsLost(sqlite3* db, std::string& why)
{
    const int64_t start = CPlatformClock::MonotonicMicroseconds();
    for (const char* table : kTablesHeldAgainstIndexes) {
        if (!SchemaHolds(db, "table", table))
            continue;
        CLtStmt check(db, (std::string("PRAGMA integrity_check(") + table + ")").c_str());
        std::string answer = check.Step() ? check.ColumnAsText(0) : std::string("ok");
        if (answer != "ok") {
            const size_t kMaxAnswerBytes = 200;
            if (answer.size() > kMaxAnswerBytes)
                answer.resize(kMaxAnswerBytes);
            std::replace(answer.begin(), answer.end(), '\n', ' ');
            why = std::string("rows of ") + table + " are lost while its indexes name them: " + answer;
            return true;
        }
    }
    g_message("Db check: rows held against their indexes in %lld ms",
              static_cast<long long>((CPlatformClock::MonotonicMicroseconds() - start) / 1000));
    return false;
}

DbHealth ExamineFile(const std::string& path, const char* database, bool justMade, std::string& why, int& code,
                     const char*& kind)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr) {
        why = "no database connection";
        return DbHealth::OutOfReach;
    }
    // Looked at before the connection reads the file: SQLite drops a hot
    // journal it cannot read back as it first reads, and the file is then
    // left half written with nothing to tell.
    if (CDbAdmin::DamageMarked(path)) {
        why = "the last run met damage in this file";
        return DbHealth::Damaged;
    }
    if (CDbAdmin::JournalSpoiled(path)) {
        why = "its hot journal cannot be read back";
        return DbHealth::Damaged;
    }
    const bool owed = CDbAdmin::WholeCheckOwed(path);
    DbHealth health = ProbeFile(*connection, why, code);
    if (health == DbHealth::Sound)
        health = CheckWholeFile(*connection, why, code, owed ? FileCheck::PagesAndIndexes : FileCheck::Pages);
    if (health != DbHealth::Sound)
        return health;
    if (owed) {
        g_message("Db check: the damage the last run could not confirm is not in the file");
        CDbAdmin::ForgetWholeCheck(path);
    }

    fhms_ifobj* store = nullptr;
    try {
        int failure = 0;
        store = CDbAdmin::OpenMailStore(database, &failure);
        if (store == nullptr) {
            why = Describe("mail store tables not loaded", failure);
            code = failure;
            return failure == 0 ? DbHealth::OutOfReach : HealthOf(failure);
        }
        fhms_check(store);
        CLtTransaction transaction(connection->Handle());
        CDbAdmin::UpgradeSchema(connection->Handle());
        if (!AccountSettled(connection->Handle(), justMade, why)) {
            kind = CDbAdmin::kRemadeForLostRows;
            return DbHealth::Damaged;
        }
        transaction.Commit();
        if (RowsLost(connection->Handle(), why)) {
            kind = CDbAdmin::kRemadeForLostRows;
            return DbHealth::Damaged;
        }
        // Without an account the daemon rests, and a later one removes the
        // mail; messages without items would be taken for gone. A page that
        // lost its rows and stays well formed (a lost write) passes the
        // quick check: such a file is looked at once more, whole.
        std::string user;
        const bool accountWhole = ReadAccountRows(connection->Handle(), user) == AccountRows::Whole;
        const int withoutItems = MessagesWithoutItems(connection->Handle());
        if (!accountWhole || withoutItems > 0) {
            const DbHealth health = CheckWholeFile(*connection, why, code, FileCheck::PagesAndIndexes);
            if (health != DbHealth::Sound)
                return health;
        }
        if (withoutItems > 0)
            g_warning("Db check: %d messages have fields and no item row; their files are kept", withoutItems);
    } catch (const CLtException& e) {
        why = Describe(e.what(), e.Code());
        code = e.Code();
        return HealthOf(e.Code());
    } catch (const std::exception& e) {
        why = e.what();
        return DbHealth::OutOfReach;
    }
    // Files left by rows that never committed, or by a process that died
    // before removing them; the database is fine whatever happens here.
    try {
        fhms_remove_orphan_files(store);
    } catch (const std::exception& e) {
        g_warning("Db check: files without rows not swept: %s", e.what());
    }
    return DbHealth::Sound;
}

// A read the medium failed, or that came back short inside the file, hands
// SQLite zeros for the page: the file then looks damaged whatever it holds,
// and taken for damaged it would be made anew from nothing. Where the last
// failed read started goes to unreadableAt (-1 when every read went well).
DbHealth Examine(const std::string& path, const char* database, bool justMade, std::string& why, int& code,
                 const char*& kind, int64_t& unreadableAt)
{
    const uint64_t faultsBefore = LtReadFaults();
    kind = CDbAdmin::kRemadeForDamage;
    unreadableAt = -1;
    const DbHealth health = ExamineFile(path, database, justMade, why, code, kind);
    if (health == DbHealth::Sound || LtReadFaults() == faultsBefore)
        return health;
    unreadableAt = LtLastReadFaultOffset();
    if (health != DbHealth::Damaged)
        return health;
    why = "reads of the file failed or came back short (" + std::to_string(LtReadFaults() - faultsBefore) +
          "), which says nothing of what it holds; it looked like: " + why;
    code = SQLITE_IOERR;
    return DbHealth::OutOfReach;
}

}  // namespace

void CDbAdmin::OweWholeCheck(const std::string& database)
{
    CReplacementFile mark;
    if (!mark.Begin(database + kCheckOwedSuffix, kPrivateFileMode) || !mark.Write("owed\n", 5) || !mark.Commit())
        g_warning("The whole check of the mail database not marked for the next start: %s", g_strerror(errno));
}

bool CDbAdmin::WholeCheckOwed(const std::string& database)
{
    struct stat status;
    return DaemonHome::Status(database + kCheckOwedSuffix, status) == 0;
}

void CDbAdmin::ForgetWholeCheck(const std::string& database)
{
    DaemonHome::Unlink(database + kCheckOwedSuffix);
}

CLtConn::Verdict CDbAdmin::CheckBeforeReset(std::string& why)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr) {
        why = "no database connection";
        return CLtConn::Verdict::Unknown;
    }
    const CLtConn::Verdict verdict = connection->LookAgain(why);
    if (verdict == CLtConn::Verdict::Damaged) {
        MarkConnectionDamage();
        try {
            CLtConn::NoteFailure(SQLITE_CORRUPT, connection->Handle());
        } catch (const CLtException& e) {
            g_warning("Damage found by the whole check not noted: %s", e.what());
        }
    } else if (verdict == CLtConn::Verdict::Unknown) {
        OweWholeCheck(connection->Path());
    }
    return verdict;
}

std::string CDbAdmin::DefaultDatabase()
{
    return DevicePath(kDefaultDatabase);
}

void CDbAdmin::CheckDatabase(bool recreationAllowed, const char* database, const char* schema)
{
    CLtConn::s_OnDamage = &CDbAdmin::OweConnectionCheck;
    TakeUpMailFilesAside();
    if (Missing(DatabasePath(database))) {
        g_message("Db does not exist");
        RecreateDatabase(database, schema);
        VerifyDatabase(false, database, schema);
        return;
    }
    VerifyDatabase(recreationAllowed, database, schema);
    // A sound database whose mail folders went missing would fail every body
    // and attachment write.
    CreateDirectories();
}

void CDbAdmin::VerifyDatabase(bool recreationAllowed, const char* database, const char* schema)
{
    const std::string path = DatabasePath(database);
    std::string why;
    int code = 0;
    const char* kind = kRemadeForDamage;
    int64_t unreadableAt = -1;
    DbHealth health = Examine(path, database, !recreationAllowed, why, code, kind, unreadableAt);
    CloseDatabase();
    if (health == DbHealth::Sound) {
        ForgetUnreadable(path);
        // A database made anew by an earlier run whose mail has not come
        // back yet.
        TakeUpRemade(path);
        return;
    }
    if (health == DbHealth::OutOfReach) {
        if (IsLock(code))
            s_EndStartUp(kExitUnusable, "mail database locked by another process: gave up after " +
                                            std::to_string(CLtConn::StartupSecondsWaited()) + " s of waiting (" +
                                            path + "); it is left as it is");
        // A read that failed once may pass (a card not ready yet); one that
        // fails at the same place start after start never will, and would
        // keep every start from serving.
        const int starts = unreadableAt >= 0 ? NoteUnreadable(path, unreadableAt) : 0;
        if (starts < kUnreadableStarts || !recreationAllowed) {
            s_EndStartUp(kExitUnusable,
                         "Db check failed, database left as it is: " + why +
                             (starts > 0 ? "; the same place of the file (byte " + std::to_string(unreadableAt) +
                                               ") failed to read at start " + std::to_string(starts) +
                                               " in a row; at start " + std::to_string(kUnreadableStarts) +
                                               " it is taken for damaged and made anew"
                                         : std::string()));
            exit(kExitUnusable);
        }
        why = "the same place of the file (byte " + std::to_string(unreadableAt) + ") did not read at " +
              std::to_string(starts) + " starts in a row; what the rest of it gives is carried";
        kind = kRemadeForUnreadable;
    }

    g_message("Db corruption");
    g_message("Db check: %s", why.c_str());
    if (!recreationAllowed) {
        // Only a database just made lands here, after a remake with what a
        // damaged one still gave (its folders, the account): it is not worth
        // a second try in this start, and it stays where it is, so that the
        // next start makes it anew from what it holds, as any damaged one.
        CloseDatabase();
        ReleaseMailStore();
        s_EndStartUp(kExitUnusable, "mail database made anew and found damaged at once (" + why +
                                        "); it is left as it is, to be made anew at the next start");
        exit(kExitUnusable);
    }
    std::string failure;
    if (!RemakeDamagedDatabase(database, schema, failure, kind)) {
        // Through the fatal errors' delay, so that a supervisor that
        // restarts the daemon does not spin on a disk that stays full.
        Fatal("mail database found damaged and not made anew: " + failure +
              "; it is left as it is, with its mail files, for the next start");
    }
    // The new database is checked once, as a created one is.
    VerifyDatabase(false, database, schema);
}

bool CDbAdmin::MadeAnew()
{
    return s_MadeAnew;
}

const std::string& CDbAdmin::DamagedCopy()
{
    return s_DamagedCopy;
}

void CDbAdmin::RecreateDatabase(const char* database, const char* schema)
{
    // The connection would go on using the replaced file, and the cached
    // handle's field tables describe it.
    CloseDatabase();
    ReleaseMailStore();
    CreateDatabase(database, schema, true);
    // The bodies and attachments were the old database's items. A kill
    // before this leaves files without rows, which the next start sweeps.
    EmptyMailDirectories();
}

int CDbAdmin::BuildDatabase(const std::string& path, const std::string& schemaPath, CReplacementFile& file,
                            const std::function<void(sqlite3*)>& fill, std::string& failure)
{
    // Without its schema the new database would be empty and fail every
    // later use.
    std::string script;
    errno = 0;
    if (!ReadFile(schemaPath, script)) {
        failure = "schema " + schemaPath + " not readable" + (errno != 0 ? std::string(": ") + strerror(errno) : "");
        return kSchemaUnreadable;
    }
    // An empty script would make a database without tables, which every
    // later use fails on.
    if (script.find_first_not_of(" \t\r\n") == std::string::npos) {
        failure = "schema " + schemaPath + " is empty";
        return kSchemaEmpty;
    }
    // Made whole beside its place, in one transaction: a process that dies
    // on the way leaves no database there, never one with tables and
    // without their rows.
    if (!file.Begin(path, kPrivateFileMode)) {
        failure = "cannot make a file beside " + path + ": " + strerror(errno);
        return SQLITE_CANTOPEN;
    }
    CLtRawHandle db;
    int rc = CLtConn::OpenFile(file.Temporary(), db.Receive());
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.Get(), "BEGIN", nullptr, nullptr, nullptr);
    // SQLite's own words on a script that fails (the statement and why) tell
    // what is wrong with the schema file.
    std::string message;
    if (rc == SQLITE_OK) {
        char* error = nullptr;
        rc = sqlite3_exec(db.Get(), script.c_str(), nullptr, nullptr, &error);
        if (error != nullptr)
            message = std::string("schema ") + schemaPath + ": " + error;
        sqlite3_free(error);
    }
    if (rc == SQLITE_OK) {
        try {
            // A schema file older than the daemon lacks what it added since.
            UpgradeSchema(db.Get());
            fill(db.Get());
        } catch (const CLtException& e) {
            rc = e.Code();
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.Get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        failure = std::string("sqlite error ") + std::to_string(rc) + " (" + sqlite3_errstr(rc) + ")" +
                  (message.empty() ? std::string() : ": " + message);
        file.Discard();
    }
    return rc;
}

void CDbAdmin::CreateDatabase(const char* database, const char* schema, bool keepFolders)
{
    CreateDirectories();
    const std::string databasePath = DatabasePath(database);
    const std::string schemaPath = schema ? std::string(schema) : FindSchemaFile();
    g_message("Creating database %s from %s", databasePath.c_str(), schemaPath.c_str());

    CReplacementFile file;
    std::string failure;
    int rc = BuildDatabase(
        databasePath, schemaPath, file,
        [&](sqlite3* fresh) {
            if (keepFolders && Exists(databasePath))
                CarryFolders(fresh, databasePath);
        },
        failure);
    if (rc == kSchemaUnreadable || rc == kSchemaEmpty) {
        // The old database, if any, stays.
        Fatal("cannot create the mail database " + databasePath + ": " + failure);
    }
    if (rc == SQLITE_OK) {
        // A journal left beside the old file would be played back into the
        // new one.
        CloseDatabase();
        for (const char* suffix : CDbAdmin::kJournalSuffixes)
            DaemonHome::Unlink(databasePath + suffix);
        if (!file.Commit())
            rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_OK) {
        file.Discard();
        g_warning("%s: sqlite error: %d", "CreateDatabase", rc);
        Fatal("cannot create the mail database " + databasePath + " from " + schemaPath + ": " +
              (failure.empty() ? std::string("sqlite error ") + std::to_string(rc) : failure));
    }
    // Whatever damage was met, it was the old file's; and no mail of a
    // remake is owed by a database made from the schema.
    UnmarkDamage(databasePath);
    ForgetWholeCheck(databasePath);
    DaemonHome::Unlink(databasePath + kRemadeMarkSuffix);
    CLtConn::ForgetDamage();
}

void CDbAdmin::UpgradeSchema(sqlite3* db)
{
    // The e-mail plugin's items held under the server's keys; their
    // columns as the schema file has them.
    CLtStmt(db, "CREATE TABLE IF NOT EXISTS SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                "SKEY TEXT NOT NULL, ANCHOR TEXT, ANSWERED INTEGER NOT NULL DEFAULT 0)")
        .Step();
    CLtStmt(db, "CREATE INDEX IF NOT EXISTS SERVERKEYS_FOLDER_KEY ON SERVERKEYS (FOLDER, SKEY)").Step();
    bool anchor = false, answered = false;
    {
        CLtStmt columns(db, "pragma table_info(SERVERKEYS)");
        while (columns.Step()) {
            const std::string name = columns.ColumnAsText(1);
            anchor = anchor || name == "ANCHOR";
            answered = answered || name == "ANSWERED";
        }
    }
    // Held by a daemon before these columns, by a sync or a push. A folder
    // whose sync was cut before its commits were done still has that sync's
    // temp anchor: its items are that sync's, held under that anchor as this
    // release holds them (taken once the server reports the anchor as its
    // last, gone when a later whole-folder sync it commits leaves them out).
    // Elsewhere they are of the round the folder last committed, a sync the
    // server may not have taken or a push: held under that anchor behind a
    // mark that keeps them from being taken for gone unless the server sends
    // that round again. A folder without anchors holds them as a push's.
    if (!anchor) {
        CLtStmt(db, "ALTER TABLE SERVERKEYS ADD COLUMN ANCHOR TEXT").Step();
        CLtStmt mark(db, "UPDATE SERVERKEYS SET ANCHOR = (SELECT CASE "
                         "WHEN ifnull(F.TEMPANCHOR, '') NOT IN ('', '<NULL>') THEN F.TEMPANCHOR "
                         "WHEN ifnull(F.CLIENTANCHOR, '') NOT IN ('', '<NULL>') THEN ? || F.CLIENTANCHOR END "
                         "FROM FOLDERS F WHERE F.ID = SERVERKEYS.FOLDER)");
        mark.BindText(1, kHeldOriginUnknownMark);
        mark.Step();
    }
    if (!answered)
        CLtStmt(db, "ALTER TABLE SERVERKEYS ADD COLUMN ANSWERED INTEGER NOT NULL DEFAULT 0").Step();
    // The mail store's record of the bodies a transaction replaced.
    CLtStmt(db, "CREATE TABLE IF NOT EXISTS KEPTBODIES (ID INTEGER PRIMARY KEY, TOKEN TEXT)").Step();
}

void CDbAdmin::RemoveDatabase(const char* database)
{
    const std::string path = DatabasePath(database);
    g_message("RemoveDatabase %s", path.c_str());
    // An open connection would go on using the removed file, and the cached
    // handle's field tables describe it: the next open loads the new one's.
    CloseDatabase();
    ReleaseMailStore();
    RemoveTree(DevicePath(kBodyDirectory).c_str());
    RemoveTree(DevicePath(kAttachmentDirectory).c_str());
    DaemonHome::Unlink(path);
    for (const char* suffix : CDbAdmin::kJournalSuffixes)
        DaemonHome::Unlink(path + suffix);
}

void CDbAdmin::EmptyMailDirectories(const std::set<std::string>& keep)
{
    for (const char* directory : {kBodyDirectory, kAttachmentDirectory}) {
        const std::string path = DevicePath(directory);
        struct stat status;
        if (DaemonHome::Status(path, status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        std::set<std::string> names;
        for (const std::string& kept : keep)
            if (kept.size() > path.size() + 1 && kept.compare(0, path.size() + 1, path + "/") == 0)
                names.insert(kept.substr(path.size() + 1));
        // The new directory is made whole beside the old one (the files kept
        // given second names in it), and the two change places in two
        // renames: a kill between them leaves the new one to the next start
        // (TakeUpMailFilesAside). The old one goes beside the loop.
        const std::string fresh = path + kFreshSuffix;
        std::string relative;
        if (!Missing(fresh))
            RemoveTree(fresh.c_str());
        int made = DaemonHome::Relative(fresh, relative) ? DaemonHome::OpenDirectory(relative) : -1;
        bool whole = made >= 0;
        for (const std::string& name : names) {
            if (!whole)
                break;
            whole = DaemonHome::Link(path + "/" + name, fresh + "/" + name) == 0 || errno == ENOENT;
        }
        if (made >= 0)
            close(made);
        const std::string aside = AsideName(path);
        bool setAside = whole && !aside.empty() && DaemonHome::Rename(path, aside) == 0;
        int error = errno;
        // Without a directory in its place the files kept would be out of
        // reach and every write in it would fail: the old one comes back.
        if (setAside && DaemonHome::Rename(fresh, path) != 0) {
            error = errno;
            if (DaemonHome::Rename(aside, path) != 0) {
                g_warning("New %s not put in place (%s), nor the old one taken back (%s): left to the next start",
                          directory, g_strerror(error), g_strerror(errno));
                continue;
            }
            setAside = false;
        }
        if (!setAside) {
            g_message("%s not set aside (%s): its files are removed one by one", directory, g_strerror(error));
            RemoveTree(fresh.c_str());
            int fd = DaemonHome::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (fd < 0)
                continue;
            if (RemoveEntries(fd, 0, &names))
                g_message("Not everything in %s could be removed", directory);
            close(fd);
            continue;
        }
        Sweep().Add(aside);
    }
}

void CDbAdmin::TakeUpMailFilesAside()
{
    for (const char* directory : {kBodyDirectory, kAttachmentDirectory}) {
        const std::string path = DevicePath(directory);
        const std::string fresh = path + kFreshSuffix;
        if (Missing(fresh))
            continue;
        // Cut before the old directory went aside, it holds the files
        // still; cut after, the new one takes its place now.
        if (Missing(path))
            DaemonHome::Rename(fresh, path);
        else
            RemoveTree(fresh.c_str());
    }
    const std::string home = DevicePath(kHome);
    int fd = DaemonHome::Open(home, O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> asides;
    while (const struct dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        for (const char* directory : {"body", "attachments"})
            if (name.compare(0, strlen(directory) + strlen(kAsideInfix), std::string(directory) + kAsideInfix) == 0)
                asides.push_back(home + "/" + name);
    }
    closedir(listing);
    for (const std::string& aside : asides)
        Sweep().Add(aside);
}

bool CDbAdmin::CheckMessagesBesideTheLoop()
{
    CLtConn* connection = CLtConn::Instance();
    try {
        if (connection == nullptr || !SchemaHolds(connection->Handle(), "index", "MAILFIELDS_FOLDER") ||
            !SchemaHolds(connection->Handle(), "table", "SITEMS"))
            return false;
    } catch (const CLtException& e) {
        g_message("Db check beside the loop not started: %s", e.what());
        return false;
    }
    s_ItemsCheckStart = CPlatformClock::MonotonicMicroseconds();
    return connection->CheckBeside(kItemsWithoutFields,
                                   "messages lost their fields while the index of the fields names them");
}

CLtConn::Verdict CDbAdmin::MessagesCheckedBeside(std::string& why)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr || !connection->CheckingBeside())
        return CLtConn::Verdict::Sound;
    const CLtConn::Verdict verdict = connection->CheckedBeside(why);
    if (verdict == CLtConn::Verdict::Pending)
        return verdict;
    g_message("Db check beside the loop: the messages held against their fields in %lld ms",
              static_cast<long long>((CPlatformClock::MonotonicMicroseconds() - s_ItemsCheckStart) / 1000));
    if (verdict == CLtConn::Verdict::Damaged)
        MarkConnectionDamage();
    return verdict;
}

bool CDbAdmin::MailFilesSweeping()
{
    return Sweep().Running();
}

void CDbAdmin::EndMailFileSweep()
{
    Sweep().End();
}

bool CDbAdmin::RemoveTree(const char* directory)
{
    // Walked by descriptors (in the daemon home from its handle), so that a
    // link put in the place of the tree or of any directory in it, even
    // during the walk, cannot take the removal elsewhere; a link is removed
    // itself.
    int fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return DaemonHome::Unlink(directory) != 0;
        return true;
    }
    bool failed = RemoveEntries(fd, 0);
    close(fd);
    if (DaemonHome::Unlink(directory, AT_REMOVEDIR) != 0)
        g_message("error deleting directory");
    return failed;
}

int CDbAdmin::RemoveAll(const char* path, const struct stat*, int type, struct FTW*)
{
    switch (type) {
    case FTW_F:
    case FTW_SL:   // the link itself; what it points to is not ours
        if (unlink(path) != 0)
            g_message("error deleting file");
        break;
    case FTW_DP:
        if (rmdir(path) != 0)
            g_message("error deleting directory");
        break;
    default:
        break;
    }
    return 0;
}

fhms_ifobj* CDbAdmin::OpenMailStore(const char* database, int* failure)
{
    if (failure)
        *failure = 0;
    if (s_MailStore == nullptr) {
        const std::string path = DatabasePath(database);
        if (Exists(path))
            s_MailStore = fhms_open_db(path.c_str(), failure);
    }
    return s_MailStore;
}

void CDbAdmin::CloseDatabase()
{
    if (CLtConn* connection = CLtConn::Instance())
        connection->Close();
}

void CDbAdmin::ReleaseMailStore()
{
    delete s_MailStore;
    s_MailStore = nullptr;
}

void CDbAdmin::CreateDirectories()
{
    EnsureDirectory(DevicePath(kHome).c_str());
    EnsureDirectory(DevicePath(kAttachmentDirectory).c_str());
    EnsureDirectory(DevicePath(kBodyDirectory).c_str());
}

void CDbAdmin::EnsureDirectory(const char* path)
{
    // The user's mail and logs are nobody else's business, whatever the
    // umask, also in a home made wider before. Parents are made too, for a
    // daemon home placed under a fresh root. The home and what is in it are
    // made and tightened through the home's handle: a link in the place of
    // one of them is refused, never followed to a directory elsewhere.
    std::string relative;
    const bool inHome = DaemonHome::Relative(path, relative) || path == DaemonHome::Path();
    bool made = false;
    if (inHome) {
        int fd = relative.empty() ? DaemonHome::Open(path, O_RDONLY | O_DIRECTORY) : DaemonHome::OpenDirectory(relative);
        struct stat status;
        made = fd >= 0 && fstat(fd, &status) == 0 &&
               ((status.st_mode & 07777) == kPrivateDirectoryMode || fchmod(fd, kPrivateDirectoryMode) == 0);
        if (fd >= 0)
            close(fd);
    } else {
        made = MakePrivateDirectory(path);
    }
    if (!made) {
        const int error = errno;
        g_warning("Couldn't access/create path='%s' mkdir err=%d", path, error);
        Fatal(std::string("Unable to create Velmar Messaging storage directories: ") + path + ": " + strerror(error));
    }
}

void CDbAdmin::Fatal(const std::string& line)
{
    // Told before the delay: whoever started the daemon learns why at once.
    s_TellFatal(line);
    if (s_WaitBeforeFatalEnd(s_FatalDelaySeconds))
        exit(0);
    exit(kExitFatal);
}

std::string CDbAdmin::FindSchemaFile()
{
    std::vector<std::string> candidates;
    for (const char* path : kInstalledSchemas)
        candidates.push_back(DevicePath(path));
    for (const char* path : kSourceTreeSchemas)
        candidates.push_back(path);
    for (const std::string& path : candidates)
        if (std::ifstream(path))
            return path;
    g_message("No email2.sql found! Aborting");
    throw std::runtime_error("No email2.sql found");
}
