#include "CLtConn.h"

#include "CLtException.h"
#include "CLtStmtCache.h"
#include "CLtTransaction.h"

#include "DaemonHome.h"
#include "LtHomeVfs.h"
#include "LtTrace.h"
#include "PlatformClock.h"

#include <errno.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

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

CLtConn::CLtConn(std::string path) : m_Path(std::move(path))
{
    s_instance = this;
    s_StartupRoundsWaited = 0;
    s_StartupWaitTold = false;
}

CLtConn::~CLtConn()
{
    EndLook(true);
    EndCheckBeside();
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

namespace {

// When the loop last waited for the file's lock (the daemon's monotonic
// clock, in microseconds): a check beside the loop steps aside for it.
std::atomic<int64_t> s_LoopWaitedAt{0};

}  // namespace

int CLtConn::BusyHandler(void* user, int count)
{
    if (s_LoopRunning) {
        s_LoopWaitedAt = CPlatformClock::MonotonicMicroseconds();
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

namespace {

// What a second look's thread leaves for the loop.
struct LookShared {
    std::mutex m_Lock;
    bool m_Done = false;
    int m_Code = SQLITE_OK;
    std::string m_Answer;
    std::string m_Message;
    // Set when the loop gave the look up: its thread's reads fail from then
    // on, its check is interrupted at its next step, and it ends.
    std::atomic<bool> m_Abandoned{false};
    // Whether the look waits for another process's lock now: set by its
    // busy handler, cleared as its check goes on.
    std::atomic<bool> m_WaitingForLock{false};
};

// A look's wait for a lock: in short steps, for as long as the look is not
// given up (its bound is the loop's to keep).
const unsigned int kLookBusyStepMillis = 10;
// Steps of the check between two looks at whether it was given up.
const int kLookStepsPerCheck = 1000;

int LookBusy(void* data, int)
{
    LookShared* shared = static_cast<LookShared*>(data);
    shared->m_WaitingForLock = true;
    if (shared->m_Abandoned)
        return 0;
    g_usleep(static_cast<gulong>(kLookBusyStepMillis) * 1000);
    return 1;
}

int LookProgress(void* data)
{
    LookShared* shared = static_cast<LookShared*>(data);
    shared->m_WaitingForLock = false;
    return shared->m_Abandoned ? 1 : 0;
}

}  // namespace

// A second look at the file: its thread reads the file on a handle of its
// own and leaves the answer in the shared part; the loop takes it.
struct CLtConn::Look {
    std::shared_ptr<LookShared> m_Shared = std::make_shared<LookShared>();
    std::thread m_Thread;
    int64_t m_Deadline = 0;
    unsigned int m_BoundMillis = 0;
    uint64_t m_FaultsBefore = 0;
    bool m_GivenUp = false;
    // The file a check beside the loop reads: its verdict says nothing of
    // another put in its place meanwhile (a reset, a remake).
    std::string m_File;

    bool Done()
    {
        std::lock_guard<std::mutex> hold(m_Shared->m_Lock);
        return m_Shared->m_Done;
    }
};

// What holds the looks of a file back after one ran past its bound.
struct CLtConn::Hold {
    std::string m_File;
    // The look given up waited for another process's lock; else it was
    // reading (or the process was held from running).
    bool m_ForLock = false;
    // Looks that ran past reading, one after the other.
    int m_RanPastReading = 0;
    // Monotonic microseconds on the test clock: the next probe of the lock,
    // or the end of the spacing.
    int64_t m_NextTry = 0;
    bool m_Passed = false;
};

namespace {

// The file's identity: what tells another file put in its place.
std::string FileMark(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::string();
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

// Whether another process holds a lock that keeps a reader out of the file
// now: asked without waiting, on a read-only handle of its own.
bool ReaderLockedOut(const std::string& path)
{
    CLtRawHandle probe;
    if (CLtConn::OpenFile(path, probe.Receive(), CLtConn::Access::ReadOnly) != SQLITE_OK)
        return false;
    const int rc = sqlite3_exec(probe.Get(), "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

int64_t FileBytes(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

// The full check: the quick one reads every page but never holds an index
// against its table, and a lost write shows only there.
const char kFullCheck[] = "PRAGMA integrity_check(1)";

void RunLookOn(const std::shared_ptr<LookShared>& shared, sqlite3* db, const std::string& sql)
{
    std::string answer;
    std::string message;
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(check, 0);
            answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        message = sqlite3_errmsg(db);
    sqlite3_finalize(check);
    std::lock_guard<std::mutex> hold(shared->m_Lock);
    shared->m_Code = rc;
    shared->m_Answer = std::move(answer);
    shared->m_Message = std::move(message);
}

// A check beside the loop holds the file's shared lock only this long at a
// time: the daemon's writes wait for it (the file keeps a rollback
// journal), and a statement waits for a lock a bounded time only. A slice
// ends at once when the loop waits, and the next waits until the loop has
// not waited for this long.
const int64_t kSliceMicros = 20 * 1000;

bool LoopWaitedWithin(int64_t now, int64_t micros)
{
    const int64_t waited = s_LoopWaitedAt;
    return waited != 0 && now - waited < micros;
}

// The sliced check: its statement, from the key after its one parameter in
// key order, gives each row's key and whether it is lost; read a slice at a
// time, each its own read, so no write waits long. Rows lost are counted.
void RunSlicedOn(const std::shared_ptr<LookShared>& shared, sqlite3* db, const std::string& sql,
                 const std::string& what)
{
    std::string message;
    sqlite3_stmt* check = nullptr;
    int64_t lost = 0;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &check, nullptr);
    sqlite3_int64 after = std::numeric_limits<sqlite3_int64>::min();
    while (rc == SQLITE_OK) {
        sqlite3_bind_int64(check, 1, after);
        const int64_t sliceEnd = CPlatformClock::MonotonicMicroseconds() + kSliceMicros;
        bool more = false;
        while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
            after = sqlite3_column_int64(check, 0);
            if (sqlite3_column_int(check, 1) != 0)
                ++lost;
            const int64_t now = CPlatformClock::MonotonicMicroseconds();
            if (now >= sliceEnd || LoopWaitedWithin(now, kSliceMicros)) {
                more = true;
                break;
            }
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            break;
        // The reset ends the slice's read, and its lock.
        sqlite3_reset(check);
        rc = more ? SQLITE_OK : SQLITE_DONE;
        while (more && !shared->m_Abandoned && LoopWaitedWithin(CPlatformClock::MonotonicMicroseconds(), kSliceMicros))
            g_usleep(static_cast<gulong>(kLookBusyStepMillis) * 1000);
    }
    if (rc == SQLITE_DONE)
        rc = SQLITE_OK;
    else
        message = sqlite3_errmsg(db);
    sqlite3_finalize(check);
    std::lock_guard<std::mutex> hold(shared->m_Lock);
    shared->m_Code = rc;
    shared->m_Answer = lost == 0 ? "ok" : std::to_string(static_cast<long long>(lost)) + " " + what;
    shared->m_Message = std::move(message);
}

void RunLook(std::shared_ptr<LookShared> shared, sqlite3* db, std::string sql, std::string slicedWhat)
{
    LtAbandonReadsOnThisThread(&shared->m_Abandoned);
    // Nothing may end the process from this thread: a look that failed
    // cannot tell.
    try {
        if (slicedWhat.empty())
            RunLookOn(shared, db, sql);
        else
            RunSlicedOn(shared, db, sql, slicedWhat);
    } catch (...) {
        std::lock_guard<std::mutex> hold(shared->m_Lock);
        shared->m_Code = SQLITE_NOMEM;
    }
    sqlite3_close(db);
    LtAbandonReadsOnThisThread(nullptr);
    std::lock_guard<std::mutex> hold(shared->m_Lock);
    shared->m_Done = true;
}

}  // namespace

bool CLtConn::EndLook(bool wait)
{
    if (!m_Look)
        return true;
    if (!wait && !m_Look->Done())
        return false;
    if (wait)
        m_Look->m_Shared->m_Abandoned = true;
    if (m_Look->m_Thread.joinable())
        m_Look->m_Thread.join();
    m_Look.reset();
    return true;
}

bool CLtConn::LookRunning() const
{
    return m_Look && !m_Look->Done();
}

void CLtConn::EndCheckBeside()
{
    if (!m_Beside)
        return;
    m_Beside->m_Shared->m_Abandoned = true;
    if (m_Beside->m_Thread.joinable())
        m_Beside->m_Thread.join();
    m_Beside.reset();
}

bool CLtConn::CheckBeside(const std::string& sql, const std::string& what)
{
    if (m_Beside || sqlite3_threadsafe() == 0)
        return false;
    auto check = std::make_unique<Look>();
    check->m_FaultsBefore = LtReadFaults();
    check->m_File = FileMark(m_Path);
    CLtRawHandle fresh;
    if (OpenFile(m_Path, fresh.Receive(), Access::ReadOnly) != SQLITE_OK)
        return false;
    sqlite3* handle = fresh.Get();
    sqlite3_busy_handler(handle, &LookBusy, check->m_Shared.get());
    sqlite3_progress_handler(handle, kLookStepsPerCheck, &LookProgress, check->m_Shared.get());
    try {
        check->m_Thread = std::thread(RunLook, check->m_Shared, handle, sql, what);
    } catch (const std::exception&) {
        return false;
    }
    fresh.Release();
    m_Beside = std::move(check);
    return true;
}

CLtConn::Verdict CLtConn::CheckedBeside(std::string& why)
{
    if (!m_Beside)
        return Verdict::Sound;
    if (!m_Beside->Done())
        return Verdict::Pending;
    int rc = SQLITE_OK;
    std::string answer;
    {
        std::lock_guard<std::mutex> hold(m_Beside->m_Shared->m_Lock);
        rc = m_Beside->m_Shared->m_Code;
        answer = m_Beside->m_Shared->m_Answer;
        why = m_Beside->m_Shared->m_Message;
    }
    const uint64_t faultsBefore = m_Beside->m_FaultsBefore;
    const bool replaced = FileMark(m_Path) != m_Beside->m_File;
    if (m_Beside->m_Thread.joinable())
        m_Beside->m_Thread.join();
    m_Beside.reset();
    if (replaced) {
        why = "another file was put in the place of the file checked";
        return Verdict::Unknown;
    }
    const Verdict verdict = VerdictOf(rc, answer, LtReadFaults() != faultsBefore, why);
    if (verdict == Verdict::Damaged && rc == SQLITE_OK)
        why = answer;
    return verdict;
}

CLtConn::Verdict CLtConn::VerdictOf(int rc, std::string answer, bool readsFailed, std::string& why)
{
    if (readsFailed) {
        why = "a read of the file failed";
        return Verdict::Unknown;
    }
    if (rc != SQLITE_OK) {
        why += " (" + std::to_string(rc) + ")";
        return IsDamage(rc) ? Verdict::Damaged : Verdict::Unknown;
    }
    if (answer == "ok")
        return Verdict::Sound;
    const size_t kMaxAnswerBytes = 200;
    if (answer.size() > kMaxAnswerBytes)
        answer.resize(kMaxAnswerBytes);
    for (char& c : answer)
        if (c == '\n')
            c = ' ';
    why = "the full whole-file check found: " + answer;
    return Verdict::Damaged;
}

bool CLtConn::HoldPassed(std::string& why)
{
    if (m_Hold->m_Passed)
        return true;
    const int64_t now = CPlatformClock::MonotonicMicroseconds();
    if (m_Hold->m_ForLock) {
        if (now >= m_Hold->m_NextTry) {
            if (!ReaderLockedOut(m_Path)) {
                m_Hold->m_Passed = true;
                return true;
            }
            m_Hold->m_NextTry = now + static_cast<int64_t>(kLockProbeMillis) * 1000;
        }
        why = "held back while another process holds the lock an earlier look waited for past its bound";
        return false;
    }
    if (now >= m_Hold->m_NextTry) {
        m_Hold->m_Passed = true;
        return true;
    }
    why = "held back for " + std::to_string((m_Hold->m_NextTry - now + 999999) / 1000000) +
          " s more: an earlier look ran past its bound reading the file";
    return false;
}

bool CLtConn::HeldBackLookDue(bool quiet)
{
    if (!m_Hold || s_DamageSeen || LookRunning())
        return false;
    if (FileMark(m_Path) != m_Hold->m_File) {
        m_Hold.reset();
        return false;
    }
    if (!m_Hold->m_ForLock && !quiet)
        return false;
    std::string why;
    return HoldPassed(why);
}

CLtConn::Verdict CLtConn::LookAgain(std::string& why)
{
    // A look given up is let go of once its thread has ended; until then
    // no other starts on the file.
    if (m_Look && m_Look->m_GivenUp && !EndLook(false)) {
        why = "an earlier look given up has not ended yet";
        return Verdict::Unknown;
    }
    // Another file in its place (a remake, a reset) is looked at afresh.
    if (!m_Look && m_Hold && FileMark(m_Path) != m_Hold->m_File)
        m_Hold.reset();
    // A look tried again at once would run past for the same reason, and
    // hold the work that meets the damage as long each time.
    if (!m_Look && m_Hold && !HoldPassed(why))
        return Verdict::Unknown;
    // Two connections of one file on two threads need SQLite's own locking
    // of its shared file state.
    if (!m_Look && sqlite3_threadsafe() == 0) {
        why = "this SQLite cannot look at the file beside the loop";
        return Verdict::Unknown;
    }
    if (!m_Look) {
        auto look = std::make_unique<Look>();
        look->m_FaultsBefore = LtReadFaults();
        CLtRawHandle fresh;
        // Read-only: a file that went missing is not made anew, empty and
        // sound.
        const int rc = OpenFile(m_Path, fresh.Receive(), Access::ReadOnly);
        if (rc != SQLITE_OK) {
            why = std::string(sqlite3_errstr(rc)) + " (" + std::to_string(rc) + ")";
            return IsDamage(rc) && LtReadFaults() == look->m_FaultsBefore ? Verdict::Damaged : Verdict::Unknown;
        }
        // After a look that ran past reading, the whole file at the slowest
        // medium's pace.
        look->m_BoundMillis = kLookAgainMillis;
        if (m_Hold && m_Hold->m_RanPastReading > 0)
            look->m_BoundMillis = static_cast<unsigned int>(
                std::min<int64_t>(std::max<int64_t>(kLookAgainMillis, FileBytes(m_Path) * 1000 /
                                                                          static_cast<int64_t>(kSlowestReadBytesPerSecond)),
                                  kMaxHeldBackSpacingMillis));
        look->m_Deadline = CPlatformClock::MonotonicMicroseconds() + static_cast<int64_t>(look->m_BoundMillis) * 1000;
        sqlite3* handle = fresh.Get();
        // Off the loop, a lock (a commit of the loop's own connection, or
        // another process's) is waited for within the look's bound, and the
        // wait is told apart from the reading.
        sqlite3_busy_handler(handle, &LookBusy, look->m_Shared.get());
        sqlite3_progress_handler(handle, kLookStepsPerCheck, &LookProgress, look->m_Shared.get());
        try {
            look->m_Thread = std::thread(RunLook, look->m_Shared, handle, std::string(kFullCheck), std::string());
        } catch (const std::exception& e) {
            why = std::string("the look could not be started: ") + e.what();
            return Verdict::Unknown;
        }
        // The thread closes it.
        fresh.Release();
        m_Look = std::move(look);
    }
    if (!m_Look->Done()) {
        const int64_t now = CPlatformClock::MonotonicMicroseconds();
        if (now < m_Look->m_Deadline)
            return Verdict::Pending;
        m_Look->m_Shared->m_Abandoned = true;
        m_Look->m_GivenUp = true;
        // A look held from running with the whole process may not have met
        // the lock yet that holds a reader out now.
        const bool forLock = m_Look->m_Shared->m_WaitingForLock || ReaderLockedOut(m_Path);
        if (!m_Hold) {
            m_Hold.reset(new Hold());
            m_Hold->m_File = FileMark(m_Path);
        }
        m_Hold->m_Passed = false;
        m_Hold->m_ForLock = forLock;
        if (forLock) {
            m_Hold->m_NextTry = now + static_cast<int64_t>(kLockProbeMillis) * 1000;
        } else {
            const int doublings = std::min(m_Hold->m_RanPastReading++, 6);
            m_Hold->m_NextTry =
                now + std::min<int64_t>(static_cast<int64_t>(kHeldBackSpacingMillis) << doublings,
                                        kMaxHeldBackSpacingMillis) * 1000;
        }
        why = "it ran past its " + std::to_string(m_Look->m_BoundMillis) + " ms " +
              (forLock ? "waiting for another process's lock" : "reading the file");
        return Verdict::Unknown;
    }
    const uint64_t faultsBefore = m_Look->m_FaultsBefore;
    int rc = SQLITE_OK;
    std::string answer;
    {
        std::lock_guard<std::mutex> hold(m_Look->m_Shared->m_Lock);
        rc = m_Look->m_Shared->m_Code;
        answer = m_Look->m_Shared->m_Answer;
        why = m_Look->m_Shared->m_Message;
    }
    EndLook(false);
    // The look ended: whatever held the looks back is behind.
    m_Hold.reset();
    return VerdictOf(rc, answer, LtReadFaults() != faultsBefore, why);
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
