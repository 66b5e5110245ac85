#ifndef CORVANE_SQLITE_CLTCONN_H
#define CORVANE_SQLITE_CLTCONN_H

#include <stdint.h>

#include <memory>
#include <string>

struct sqlite3;
class CLtStmtCache;

// The process's one connection to the mail database. The file is opened on
// first use. Before the main loop runs (the start-up's checks) a statement
// that finds the database locked by another process waits in rounds (see
// the busy wait below) before it fails with SQLITE_BUSY. Once the loop runs
// it must not be held: a statement waits only as long as another process's
// reads take (a write must wait for them to end), at most
// kLoopBusyBudgetMillis, and then fails; whoever ran it tries again later
// from the loop (a sync is retried with the sync back-off).
// The connection keeps the statements prepared on it for reuse
// (CLtStmtCache) and finalises them when it closes.
class CLtConn {
public:
    // The busy wait: one sleep of s_BusyWaitMillis per round, giving up after
    // s_BusyMaxRounds rounds. Tests lower them; nothing else changes them.
    static constexpr unsigned int kDefaultBusyWaitMillis = 1000;
    static constexpr int kDefaultBusyMaxRounds = 100;
    static unsigned int s_BusyWaitMillis;
    static int s_BusyMaxRounds;
    // While the loop runs: rounds of kLoopBusyStepMillis, kLoopBusyBudgetMillis
    // in all for one statement, far below what a caller on the bus notices.
    // A lock that outlasted that budget less than kLoopBusyLongLockMillis ago
    // is a long one (a write of the other process): the statements that
    // meet it then fail without waiting, so that a caller whose call runs
    // many statements is not held by many budgets.
    static constexpr unsigned int kLoopBusyStepMillis = 5;
    static constexpr unsigned int kLoopBusyBudgetMillis = 100;
    static constexpr unsigned int kLoopBusyLongLockMillis = 1000;
    // Set as the main loop starts running (and left set through the
    // shut-down that follows): from then on a statement waits for a lock
    // only the loop's short budget.
    static void SetLoopRunning(bool running) { s_LoopRunning = running; }
    // How many statements found the database locked and gave up since the
    // process started: a sync that saw this grow did not store everything
    // it was sent.
    static uint64_t BusyFailures() { return s_BusyFailures; }
    static void NoteBusyFailure() { ++s_BusyFailures; }
    // Forgets the failures counted since BusyFailures() gave mark: their
    // work is being tried again, so no sync lost anything by them yet.
    static void TakeBackBusyFailures(uint64_t mark);
    // The page cache of the connection, in KiB. SQLite's own default (2 MiB)
    // would come to be the largest part of what the daemon holds once the
    // mail database outgrows it; a sync's working set (the b-tree paths of
    // its inserts and look-ups, one batch's dirty pages) fits in far less,
    // and the kernel keeps the file's pages at hand anyway.
    static constexpr int kPageCacheKiB = 512;

    explicit CLtConn(std::string path);
    // Closes the file and, when this is the current instance, clears it so
    // that no one reaches a destroyed connection through Instance().
    ~CLtConn();
    CLtConn(const CLtConn&) = delete;
    CLtConn& operator=(const CLtConn&) = delete;

    // The connection object constructed last (null before the first one and
    // after it is destroyed).
    static CLtConn* Instance();

    // Closes an open handle, then opens the file and installs the busy wait.
    // Statements prepared before must not be used afterwards.
    void Open();
    // The SQLite handle, opening the file first when it is not open.
    sqlite3* Handle();
    // The SQLite handle when the file is open, else null; never opens it.
    sqlite3* OpenHandle() const { return m_Handle; }
    void Close();
    // A handle that SQLite opened read-only (the file was write-protected
    // then) stays so: once the file may be written again only a new handle
    // writes. Reopens such a handle; true when it did. Statements prepared
    // before must not be used afterwards.
    bool ReopenIfReadOnly();

    const std::string& Path() const { return m_Path; }

    // Opens a database file as sqlite3_open does. A file in the daemon home
    // is opened by the home's own place, and SQLite refuses a link anywhere
    // on that path; a link or anything but a regular file at the file's
    // name is refused too (SQLITE_CANTOPEN, logged), so that no link planted
    // in the home can lead the daemon's writes elsewhere. Read-only, an
    // existing file is opened for reading alone and none is made.
    static int OpenFile(const std::string& path, sqlite3** db, bool readOnly = false);

private:
    static int BusyHandler(void* user, int count);

    std::string m_Path;
    sqlite3* m_Handle = nullptr;
    std::unique_ptr<CLtStmtCache> m_Statements;

    static CLtConn* s_instance;
    static uint64_t s_BusyFailures;
    static bool s_LoopRunning;
};

// A connection handle opened directly with sqlite3_open, for code that works
// on a database file outside the process's connection (creating it from the
// schema); the handle is closed when the holder goes out of scope.
class CLtRawHandle {
public:
    CLtRawHandle() = default;
    ~CLtRawHandle();
    CLtRawHandle(const CLtRawHandle&) = delete;
    CLtRawHandle& operator=(const CLtRawHandle&) = delete;

    sqlite3* Get() const { return m_Handle; }
    // Where sqlite3_open stores the new handle; an earlier handle is closed.
    sqlite3** Receive();

private:
    sqlite3* m_Handle = nullptr;
};

#endif
