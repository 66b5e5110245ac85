#include "CLtConn.h"

#include "CLtException.h"
#include "CLtSecondLook.h"
#include "CLtStmtCache.h"
#include "CLtTransaction.h"

#include "DaemonHome.h"
#include "LtHomeVfs.h"
#include "LtReader.h"
#include "LtTrace.h"
#include "PlatformClock.h"

#include <errno.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>


unsigned int CLtConn::s_BusyWaitMillis = CLtConn::kDefaultBusyWaitMillis;
int CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
CLtConn* CLtConn::s_instance = nullptr;
uint64_t CLtConn::s_BusyFailures = 0;
bool CLtConn::s_LoopRunning = false;
int CLtConn::s_StartupRoundsWaited = 0;
bool CLtConn::s_StartupWaitTold = false;
bool CLtConn::s_DamageSeen = false;
CLtConn::LockWait CLtConn::s_LockWait;
void (*CLtConn::s_OnDamage)() = nullptr;

namespace {

bool SleepOneRound(unsigned int millis)
{
    g_usleep(static_cast<gulong>(millis) * 1000);
    return false;
}

// A path as the file part of an SQLite URI: the characters that would end
// it or start an escape are escaped.
std::string UriPath(const std::string& path)
{
    std::string escaped;
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

bool (*CLtConn::s_StartupWait)(unsigned int millis) = &SleepOneRound;

CLtConn::CLtConn(std::string path) : m_Path(std::move(path)), m_SecondLook(new CLtSecondLook(m_Path))
{
    s_instance = this;
    s_StartupRoundsWaited = 0;
    s_StartupWaitTold = false;
}

CLtConn::~CLtConn()
{
    // The looks beside the loop are given up, and their threads waited for.
    m_SecondLook.reset();
    m_RowCheck.reset();
    Close();
    if (s_instance == this)
        s_instance = nullptr;
}

CLtConn* CLtConn::Instance()
{
    return s_instance;
}

void CLtConn::Open()
{
    Close();
    sqlite3* db = nullptr;
    int rc = OpenFile(m_Path, &db);
    if (rc != SQLITE_OK) {
        CLtException failure = CLtException::FromConnection(rc, db);
        // sqlite3_open hands out a handle even when it fails.
        sqlite3_close(db);
        throw failure;
    }
    m_Handle = db;
    m_Statements.reset(new CLtStmtCache(m_Handle));
    sqlite3_busy_handler(m_Handle, &CLtConn::BusyHandler, this);
    // Only the cache's size is at stake: a connection that keeps SQLite's
    // default works the same.
    const std::string cacheSize = "PRAGMA cache_size = -" + std::to_string(kPageCacheKiB);
    if (sqlite3_exec(m_Handle, cacheSize.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        g_warning("Database page cache left at its default: %s", sqlite3_errmsg(m_Handle));
    // On every handle: the connection is closed and opened again (after the
    // start-up's check, at a reopen), and the SQL trace must follow it.
    LtInstallTrace(m_Handle);
}

int CLtConn::OpenFile(const std::string& path, sqlite3** db, Access access)
{
    *db = nullptr;
    const int mode = access == Access::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // As it lies: SQLite takes an immutable file for one no other process
    // writes, so it neither locks it nor looks for a hot journal beside it.
    auto named = [access](const std::string& name) {
        return access == Access::AsItLies ? "file:" + UriPath(name) + "?immutable=1" : name;
    };
    const int uri = access == Access::AsItLies ? SQLITE_OPEN_URI : 0;
    std::string relative;
    if (!DaemonHome::Relative(path, relative))
        return sqlite3_open_v2(named(path).c_str(), db, mode | uri, LtHomeVfs());
    struct stat status;
    const bool present = DaemonHome::Status(path, status) == 0;
    const int statusError = present ? 0 : errno;
    // Named through the home's handle, the file and the journals SQLite
    // makes beside it stay in the home whatever is put in its place.
    const std::string held = DaemonHome::HeldName(relative);
    const char* vfs = LtHomeVfs();
    if ((present && !S_ISREG(status.st_mode)) || (!present && statusError != ENOENT) || held.empty() || vfs == nullptr) {
        g_warning("Database %s refused: %s", path.c_str(),
                  held.empty() || vfs == nullptr ? "the daemon home cannot be reached"
                                                 : "not a regular file of the daemon home");
        return SQLITE_CANTOPEN;
    }
    return sqlite3_open_v2(named(held).c_str(), db, mode | uri | SQLITE_OPEN_NOFOLLOW, vfs);
}

sqlite3* CLtConn::Handle()
{
    if (m_Handle == nullptr)
        Open();
    return m_Handle;
}

void CLtConn::Close()
{
    if (m_Handle == nullptr)
        return;
    CLtTransaction::ConnectionClosing(m_Handle);
    m_Statements.reset();
    // A statement still open elsewhere must not keep the file open forever
    // nor leak the handle: the close completes when it is finalised.
    sqlite3_close_v2(m_Handle);
    m_Handle = nullptr;
}

bool CLtConn::ReopenIfReadOnly()
{
    if (m_Handle == nullptr || sqlite3_db_readonly(m_Handle, "main") != 1)
        return false;
    g_message("Database %s was opened read-only: opened again", m_Path.c_str());
    Open();
    return true;
}

CLtConn::Verdict CLtConn::LookAgain(std::string& why)
{
    return m_SecondLook->Look(why);
}

bool CLtConn::LookHeldBack() const
{
    return m_SecondLook->HeldBack();
}

bool CLtConn::HeldBackLookDue(bool quiet)
{
    return m_SecondLook->HeldBackDue(quiet);
}

bool CLtConn::LookRunning() const
{
    return m_SecondLook->Running();
}

int CLtConn::BusyHandler(void* user, int count)
{
    if (s_LoopRunning) {
        NoteLoopWaitedForLock();
        BeginLockWait();
        static int64_t waitStart = 0;
        static int64_t lastGiveUp = 0;
        const int64_t now = CPlatformClock::MonotonicMicroseconds();
        if (count == 0) {
            waitStart = now;
            if (lastGiveUp != 0 && now >= lastGiveUp &&
                now - lastGiveUp < static_cast<int64_t>(kLoopBusyLongLockMillis) * 1000) {
                lastGiveUp = now;
                return 0;
            }
        }
        // The rounds the budget holds end the wait too: a clock a test holds
        // still must not keep the loop waiting.
        if (now - waitStart >= static_cast<int64_t>(kLoopBusyBudgetMillis) * 1000 ||
            count >= static_cast<int>(kLoopBusyBudgetMillis / kLoopBusyStepMillis)) {
            lastGiveUp = now;
            return 0;
        }
        ++s_LockWait.m_Rounds;
        g_usleep(static_cast<gulong>(kLoopBusyStepMillis) * 1000);
        return 1;
    }
    // The start-up waits for the lock as a whole, not statement by
    // statement: said once, in words, and bounded once.
    if (!s_StartupWaitTold) {
        s_StartupWaitTold = true;
        const CLtConn* connection = static_cast<const CLtConn*>(user);
        g_warning("mail database locked by another process, waiting: %s",
                  connection != nullptr ? connection->m_Path.c_str() : "");
    }
    if (StartupWaitSpent())
        return 0;
    ++s_StartupRoundsWaited;
    return s_StartupWait(s_BusyWaitMillis) ? 0 : 1;
}

bool CLtConn::IsDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void CLtConn::NoteFailure(int code, sqlite3* db)
{
    const int primary = code & 0xff;
    // A BEGIN or COMMIT that met another process's lock counts like a
    // statement that did.
    if (primary == SQLITE_BUSY)
        NoteBusyFailure();
    // Another file (a damaged one being read, a new one being made) says
    // nothing of the connection's own.
    if (!IsDamage(code) || db == nullptr || s_instance == nullptr || db != s_instance->m_Handle)
        return;
    if (s_DamageSeen)
        return;
    s_DamageSeen = true;
    g_warning("Mail database damaged: %s (%d)", sqlite3_errmsg(db), code);
    if (s_OnDamage)
        s_OnDamage();
}

void CLtConn::NoteBusyFailure()
{
    ++s_BusyFailures;
    if (!s_LoopRunning)
        return;
    BeginLockWait();
    ++s_LockWait.m_GaveUp;
}

void CLtConn::BeginLockWait()
{
    if (s_LockWait.m_Start != 0)
        return;
    s_LockWait = LockWait();
    s_LockWait.m_Start = CPlatformClock::MonotonicMicroseconds();
    g_message("Database BUSY: another process holds the mail database's lock; each statement waits for it at "
              "most %u ms",
              kLoopBusyBudgetMillis);
}

void CLtConn::EndLockWait(sqlite3* db)
{
    // A statement of another file says nothing of the mail database's lock.
    if (db == nullptr || s_instance == nullptr || db != s_instance->m_Handle)
        return;
    const int64_t millis = (CPlatformClock::MonotonicMicroseconds() - s_LockWait.m_Start) / 1000;
    g_message("Database BUSY: the lock was free again after %lld ms; %llu rounds waited, %llu statements gave up",
              static_cast<long long>(millis), static_cast<unsigned long long>(s_LockWait.m_Rounds),
              static_cast<unsigned long long>(s_LockWait.m_GaveUp));
    s_LockWait = LockWait();
}

void CLtConn::TakeBackBusyFailures(uint64_t mark)
{
    if (s_BusyFailures > mark)
        s_BusyFailures = mark;
}

CLtRawHandle::~CLtRawHandle()
{
    if (m_Handle)
        sqlite3_close(m_Handle);
}

sqlite3* CLtRawHandle::Release()
{
    sqlite3* handle = m_Handle;
    m_Handle = nullptr;
    return handle;
}

sqlite3** CLtRawHandle::Receive()
{
    if (m_Handle) {
        sqlite3_close(m_Handle);
        m_Handle = nullptr;
    }
    return &m_Handle;
}
