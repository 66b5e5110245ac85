#ifndef CORVANE_SQLITE_LTREADER_H
#define CORVANE_SQLITE_LTREADER_H

// What the looks at the mail database beside the loop share: a reader of
// the file on a thread of its own, on a read-only handle of its own.
#include "CLtConn.h"

#include <sqlite3.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ltreader {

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

int LookBusy(void* data, int);
int LookProgress(void* data);

// The file's identity: what tells another file put in its place.
std::string FileMark(const std::string& path);

void RunLook(std::shared_ptr<LookShared> shared, sqlite3* db, std::string sql, std::string slicedWhat);
void RunSlicedOn(const std::shared_ptr<LookShared>& shared, sqlite3* db, const std::string& sql,
                 const std::string& what);

// Told by the connection's busy handler: the loop waited for the file's
// lock now.
void NoteLoopWaited(int64_t now);

}  // namespace ltreader

// A second look at the file: its thread reads the file on a handle of its
// own and leaves the answer in the shared part; the loop takes it.
struct CLtConn::Look {
    std::shared_ptr<ltreader::LookShared> m_Shared = std::make_shared<ltreader::LookShared>();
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

#endif
