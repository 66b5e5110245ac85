#include "CLtSecondLook.h"

#include "LtReader.h"
#include "PlatformClock.h"

#include <sys/stat.h>

#include <algorithm>

// What holds the looks of a file back after one ran past its bound.
struct CLtSecondLook::Hold {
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

void RunFullCheck(CLtReader::Shared& shared, sqlite3* db)
{
    std::string answer;
    std::string message;
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, kFullCheck, -1, &check, nullptr);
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
    std::lock_guard<std::mutex> hold(shared.m_Lock);
    shared.m_Code = rc;
    shared.m_Answer = std::move(answer);
    shared.m_Message = std::move(message);
}

}  // namespace

CLtSecondLook::CLtSecondLook(const std::string& path) : m_Path(path)
{
}

CLtSecondLook::~CLtSecondLook() = default;

bool CLtSecondLook::EndLook()
{
    if (!m_Reader)
        return true;
    if (!m_Reader->Done())
        return false;
    m_Reader.reset();
    return true;
}

bool CLtSecondLook::Running() const
{
    return m_Reader && !m_Reader->Done();
}

bool CLtSecondLook::HoldPassed(std::string& why)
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
            m_Hold->m_NextTry = now + static_cast<int64_t>(CLtConn::kLockProbeMillis) * 1000;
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

bool CLtSecondLook::HeldBackDue(bool quiet)
{
    if (!m_Hold || CLtConn::DamageSeen() || Running())
        return false;
    if (CLtReader::FileMark(m_Path) != m_Hold->m_File) {
        m_Hold.reset();
        return false;
    }
    if (!m_Hold->m_ForLock && !quiet)
        return false;
    std::string why;
    return HoldPassed(why);
}

CLtConn::Verdict CLtSecondLook::Look(std::string& why)
{
    using Verdict = CLtConn::Verdict;
    // A look given up is let go of once its thread has ended; until then
    // no other starts on the file.
    if (m_Reader && m_GivenUp && !EndLook()) {
        why = "an earlier look given up has not ended yet";
        return Verdict::Unknown;
    }
    // Another file in its place (a remake, a reset) is looked at afresh.
    if (!m_Reader && m_Hold && CLtReader::FileMark(m_Path) != m_Hold->m_File)
        m_Hold.reset();
    // A look tried again at once would run past for the same reason, and
    // hold the work that meets the damage as long each time.
    if (!m_Reader && m_Hold && !HoldPassed(why))
        return Verdict::Unknown;
    // Two connections of one file on two threads need SQLite's own locking
    // of its shared file state.
    if (!m_Reader && sqlite3_threadsafe() == 0) {
        why = "this SQLite cannot look at the file beside the loop";
        return Verdict::Unknown;
    }
    if (!m_Reader) {
        std::unique_ptr<CLtReader> reader(new CLtReader());
        // After a look that ran past reading, the whole file at the slowest
        // medium's pace.
        unsigned int bound = CLtConn::kLookAgainMillis;
        if (m_Hold && m_Hold->m_RanPastReading > 0)
            bound = static_cast<unsigned int>(std::min<int64_t>(
                std::max<int64_t>(CLtConn::kLookAgainMillis,
                                  FileBytes(m_Path) * 1000 / static_cast<int64_t>(CLtConn::kSlowestReadBytesPerSecond)),
                CLtConn::kMaxHeldBackSpacingMillis));
        const int rc = reader->Start(m_Path, &RunFullCheck, why);
        if (rc != SQLITE_OK)
            return CLtConn::IsDamage(rc) && !reader->ReadsFailed() ? Verdict::Damaged : Verdict::Unknown;
        m_BoundMillis = bound;
        m_Deadline = CPlatformClock::MonotonicMicroseconds() + static_cast<int64_t>(bound) * 1000;
        m_GivenUp = false;
        m_Reader = std::move(reader);
    }
    if (!m_Reader->Done()) {
        const int64_t now = CPlatformClock::MonotonicMicroseconds();
        if (now < m_Deadline)
            return Verdict::Pending;
        m_Reader->GiveUp();
        m_GivenUp = true;
        // A look held from running with the whole process may not have met
        // the lock yet that holds a reader out now.
        const bool forLock = m_Reader->WaitingForLock() || ReaderLockedOut(m_Path);
        if (!m_Hold) {
            m_Hold.reset(new Hold());
            m_Hold->m_File = CLtReader::FileMark(m_Path);
        }
        m_Hold->m_Passed = false;
        m_Hold->m_ForLock = forLock;
        if (forLock) {
            m_Hold->m_NextTry = now + static_cast<int64_t>(CLtConn::kLockProbeMillis) * 1000;
        } else {
            const int doublings = std::min(m_Hold->m_RanPastReading++, 6);
            m_Hold->m_NextTry = now + std::min<int64_t>(static_cast<int64_t>(CLtConn::kHeldBackSpacingMillis)
                                                            << doublings,
                                                        CLtConn::kMaxHeldBackSpacingMillis) *
                                          1000;
        }
        why = "it ran past its " + std::to_string(m_BoundMillis) + " ms " +
              (forLock ? "waiting for another process's lock" : "reading the file");
        return Verdict::Unknown;
    }
    std::string answer;
    const int rc = m_Reader->Outcome(answer, why);
    const bool readsFailed = m_Reader->ReadsFailed();
    EndLook();
    // The look ended: whatever held the looks back is behind.
    m_Hold.reset();
    return CLtReader::VerdictOf(rc, answer, readsFailed, why);
}
