/*
 * Runs a job on a database file in a thread of its own and turns what it ended with into a
 * verdict. Start opens the handle and hands it to Run, which closes it before setting m_Done. The
 * two sides meet in Shared, whose atomic flags let the SQLite handlers see GiveUp without taking
 * the lock. Outcome is meant to be read once Done is true or Join has returned.
 */
#include "LtReader.h"

#include "LtHomeVfs.h"

#include <glib.h>
#include <sys/stat.h>

namespace {

// Steps of the statement between two looks at whether it was given up.
const int kStepsPerCheck = 1000;

// SQLite calls this while a lock is held elsewhere: 1 makes it try again, 0 ends the attempt with
// SQLITE_BUSY. The count of tries is ignored, so it sets no bound.
int WaitForLock(void* data, int)
{
    CLtReader::Shared* shared = static_cast<CLtReader::Shared*>(data);
    shared->m_WaitingForLock = true;
    if (shared->m_Abandoned)
        return 0;
    g_usleep(static_cast<gulong>(CLtReader::kBusyStepMillis) * 1000);
    return 1;
}

// A nonzero return ends the statement with SQLITE_INTERRUPT. Being called at all means the
// statement is moving, so the wait for a lock is over.
int StopWhenGivenUp(void* data)
{
    CLtReader::Shared* shared = static_cast<CLtReader::Shared*>(data);
    shared->m_WaitingForLock = false;
    return shared->m_Abandoned ? 1 : 0;
}

// Holds its own reference to the shared part, as the handle's two handlers keep only a plain
// pointer to it.
void Run(std::shared_ptr<CLtReader::Shared> shared, sqlite3* db, CLtReader::Job job)
{
    LtAbandonReadsOnThisThread(&shared->m_Abandoned);
    // Nothing may end the process from this thread: a reader that failed
    // cannot tell.
    try {
        job(*shared, db);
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

CLtReader::~CLtReader()
{
    GiveUp();
    Join();
}

int CLtReader::Start(const std::string& path, Job job, std::string& why)
{
    // Both marks precede the open, so that a read failing during it is counted too.
    m_FaultsBefore = LtReadFaults();
    m_File = FileMark(path);
    CLtRawHandle fresh;
    const int rc = CLtConn::OpenFile(path, fresh.Receive(), CLtConn::Access::ReadOnly);
    if (rc != SQLITE_OK) {
        why = std::string(sqlite3_errstr(rc)) + " (" + std::to_string(rc) + ")";
        return rc;
    }
    sqlite3* handle = fresh.Get();
    // Off the loop, a lock (a commit of the loop's own connection, or
    // another process's) is waited for while the reader is not given up,
    // and the wait is told apart from the reading.
    sqlite3_busy_handler(handle, &WaitForLock, m_Shared.get());
    sqlite3_progress_handler(handle, kStepsPerCheck, &StopWhenGivenUp, m_Shared.get());
    try {
        m_Thread = std::thread(Run, m_Shared, handle, std::move(job));
    } catch (const std::exception& e) {
        why = std::string("the reader could not be started: ") + e.what();
        return SQLITE_NOMEM;
    }
    // The thread closes it.
    fresh.Release();
    return SQLITE_OK;
}

bool CLtReader::Done() const
{
    std::lock_guard<std::mutex> hold(m_Shared->m_Lock);
    return m_Shared->m_Done;
}

void CLtReader::Join()
{
    if (m_Thread.joinable())
        m_Thread.join();
}

int CLtReader::Outcome(std::string& answer, std::string& message) const
{
    std::lock_guard<std::mutex> hold(m_Shared->m_Lock);
    answer = m_Shared->m_Answer;
    message = m_Shared->m_Message;
    return m_Shared->m_Code;
}

bool CLtReader::ReadsFailed() const
{
    // The counter is the whole process's: a failed read on another connection makes this true as
    // well.
    return LtReadFaults() != m_FaultsBefore;
}

std::string CLtReader::FileMark(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::string();
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

CLtConn::Verdict CLtReader::VerdictOf(int rc, std::string answer, bool readsFailed, std::string& why)
{
    // Comes first because a failed read can make a sound page look damaged; even "ok" is then
    // Unknown.
    if (readsFailed) {
        why = "a read of the file failed";
        return CLtConn::Verdict::Unknown;
    }
    if (rc != SQLITE_OK) {
        // The caller's why already holds the message: "disk I/O error" with code 10 becomes "disk
        // I/O error (10)".
        why += " (" + std::to_string(rc) + ")";
        return CLtConn::IsDamage(rc) ? CLtConn::Verdict::Damaged : CLtConn::Verdict::Unknown;
    }
    // An empty answer with SQLITE_OK counts as damage below, which is what an Outcome read too
    // early would give.
    if (answer == "ok")
        return CLtConn::Verdict::Sound;
    const size_t kMaxAnswerBytes = 200;
    if (answer.size() > kMaxAnswerBytes)
        answer.resize(kMaxAnswerBytes);
    for (char& c : answer)
        if (c == '\n')
            c = ' ';
    why = "the full whole-file check found: " + answer;
    return CLtConn::Verdict::Damaged;
}
