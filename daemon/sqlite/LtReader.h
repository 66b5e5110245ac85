#ifndef CORVANE_SQLITE_LTREADER_H
#define CORVANE_SQLITE_LTREADER_H

#include "CLtConn.h"

#include <sqlite3.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A reader of a database file on a thread of its own, on a read-only handle
// of its own, for the looks at the mail database beside the loop: the loop
// goes on while the file is read, whatever its size and however slow the
// medium. Its job runs one statement and leaves what it ended with. Given
// up, its reads fail and its statement is interrupted at its next step, and
// it ends. A reader that goes gives up and waits for its thread.
class CLtReader {
public:
    // What a reader's thread leaves for the loop.
    struct Shared {
        std::mutex m_Lock;
        bool m_Done = false;
        int m_Code = SQLITE_OK;
        std::string m_Answer;
        std::string m_Message;
        // Set when the loop gave the reader up: its thread's reads fail from
        // then on, its statement is interrupted at its next step, and it ends.
        std::atomic<bool> m_Abandoned{false};
        // Whether the reader waits for another process's lock now: set by
        // its busy handler, cleared as its statement goes on.
        std::atomic<bool> m_WaitingForLock{false};
    };
    // Runs on the reader's thread with its handle; leaves its code, answer
    // and message in the shared part (under its lock). Nothing it throws
    // leaves the thread.
    using Job = std::function<void(Shared& shared, sqlite3* db)>;

    // A reader's wait for a lock: in short steps, for as long as it is not
    // given up (its bound is the loop's to keep).
    static constexpr unsigned int kBusyStepMillis = 10;

    CLtReader() = default;
    ~CLtReader();
    CLtReader(const CLtReader&) = delete;
    CLtReader& operator=(const CLtReader&) = delete;

    // Opens the existing file read-only (one that went missing is not made
    // anew, empty and sound) and starts the job on it. SQLite's code of the
    // open, or SQLITE_NOMEM when the thread could not start; why says what
    // failed.
    int Start(const std::string& path, Job job, std::string& why);
    bool Done() const;
    // Its reads fail from now on; its thread ends at its next step.
    void GiveUp() { m_Shared->m_Abandoned = true; }
    bool WaitingForLock() const { return m_Shared->m_WaitingForLock; }
    // Waits for its thread to end.
    void Join();
    // What its job left: the code, the answer, and SQLite's message.
    int Outcome(std::string& answer, std::string& message) const;
    // Whether a read of a database file failed since it started (the
    // medium's, counted by the file layer).
    bool ReadsFailed() const;
    // The file's identity as it started: what tells another put in its
    // place meanwhile.
    const std::string& File() const { return m_File; }

    // The file's identity: its device and inode; empty when it cannot be
    // looked at.
    static std::string FileMark(const std::string& path);
    // What a reader's statement ended with says of the file: a failed read
    // or another failure tells nothing of it (but damage SQLite found),
    // "ok" is sound, any other answer is damage, why saying what was found.
    static CLtConn::Verdict VerdictOf(int rc, std::string answer, bool readsFailed, std::string& why);

private:
    std::shared_ptr<Shared> m_Shared = std::make_shared<Shared>();
    std::thread m_Thread;
    uint64_t m_FaultsBefore = 0;
    std::string m_File;
};

#endif
