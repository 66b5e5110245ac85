// The check of the mail database's rows beside the loop, read in short
// slices that step aside for the daemon's own writes.
#include "CLtConn.h"

#include "LtReader.h"
#include "PlatformClock.h"

#include <glib.h>

#include <limits>

namespace {

// When the loop last waited for the file's lock (the daemon's monotonic
// clock, in microseconds): a check beside the loop steps aside for it.
std::atomic<int64_t> s_LoopWaitedAt{0};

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
void RunSliced(CLtReader::Shared& shared, sqlite3* db, const std::string& sql, const std::string& what)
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
        while (more && !shared.m_Abandoned && LoopWaitedWithin(CPlatformClock::MonotonicMicroseconds(), kSliceMicros))
            g_usleep(static_cast<gulong>(CLtReader::kBusyStepMillis) * 1000);
    }
    if (rc == SQLITE_DONE)
        rc = SQLITE_OK;
    else
        message = sqlite3_errmsg(db);
    sqlite3_finalize(check);
    std::lock_guard<std::mutex> hold(shared.m_Lock);
    shared.m_Code = rc;
    shared.m_Answer = lost == 0 ? "ok" : std::to_string(static_cast<long long>(lost)) + " " + what;
    shared.m_Message = std::move(message);
}

}  // namespace

void CLtConn::NoteLoopWaitedForLock()
{
    s_LoopWaitedAt = CPlatformClock::MonotonicMicroseconds();
}

bool CLtConn::StartRowCheck(const std::string& sql, const std::string& what)
{
    if (m_RowCheck || sqlite3_threadsafe() == 0)
        return false;
    std::unique_ptr<CLtReader> check(new CLtReader());
    std::string why;
    if (check->Start(m_Path, [sql, what](CLtReader::Shared& shared, sqlite3* db) { RunSliced(shared, db, sql, what); },
                     why) != SQLITE_OK)
        return false;
    m_RowCheck = std::move(check);
    return true;
}

CLtConn::Verdict CLtConn::RowCheckVerdict(std::string& why)
{
    if (!m_RowCheck)
        return Verdict::Sound;
    if (!m_RowCheck->Done())
        return Verdict::Pending;
    std::string answer;
    const int rc = m_RowCheck->Outcome(answer, why);
    const bool readsFailed = m_RowCheck->ReadsFailed();
    const bool replaced = CLtReader::FileMark(m_Path) != m_RowCheck->File();
    m_RowCheck.reset();
    if (replaced) {
        why = "another file was put in the place of the file checked";
        return Verdict::Unknown;
    }
    const Verdict verdict = CLtReader::VerdictOf(rc, answer, readsFailed, why);
    if (verdict == Verdict::Damaged && rc == SQLITE_OK)
        why = answer;
    return verdict;
}
