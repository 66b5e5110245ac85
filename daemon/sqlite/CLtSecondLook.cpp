// The second look at the mail database's file, on a thread of its own, and
// what holds the next looks back after one ran past its bound.
#include "CLtConn.h"

#include "LtHomeVfs.h"
#include "LtReader.h"
#include "PlatformClock.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>

using ltreader::FileMark;
using ltreader::kLookStepsPerCheck;
using ltreader::LookBusy;
using ltreader::LookProgress;
using ltreader::RunLook;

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
