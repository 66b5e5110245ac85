#ifndef CORVANE_SQLITE_CLTCONN_H
#define CORVANE_SQLITE_CLTCONN_H

#include <stdint.h>

#include <memory>
#include <string>

struct sqlite3;
class CLtReader;
class CLtSecondLook;
class CLtStmtCache;

// The process's one connection to the mail database. The file is opened on
// first use. Before the main loop runs (the start-up's checks) a statement
// that finds the database locked by another process waits in rounds (see
// the busy wait below) before it fails with SQLITE_BUSY; the wait is said
// once, and the rounds of the whole start-up count against one budget. Once the loop runs
// it must not be held: a statement waits only as long as another process's
// reads take (a write must wait for them to end), at most
// kLoopBusyBudgetMillis, and then fails; whoever ran it tries again later
// from the loop (a sync is retried with the sync back-off).
// The connection keeps the statements prepared on it for reuse
// (CLtStmtCache) and finalises them when it closes.
class CLtConn {
public:
    // The busy wait: one wait of s_BusyWaitMillis per round, giving up
    // once s_BusyMaxRounds rounds were waited since the connection object
    // was made, whatever statements met the lock. Tests lower them; nothing
    // else changes them.
    static constexpr unsigned int kDefaultBusyWaitMillis = 1000;
    static constexpr int kDefaultBusyMaxRounds = 100;
    static unsigned int s_BusyWaitMillis;
    static int s_BusyMaxRounds;
    // One round of the start-up's busy wait; true ends the wait at once (the
    // statement fails with SQLITE_BUSY). The start-up makes it a wait for a
    // stop signal; by default it only sleeps.
    static bool (*s_StartupWait)(unsigned int millis);
    // Whether the start-up's budget of rounds is spent.
    static bool StartupWaitSpent() { return s_StartupRoundsWaited >= s_BusyMaxRounds; }
    static unsigned int StartupSecondsWaited()
    {
        return static_cast<unsigned int>(static_cast<uint64_t>(s_StartupRoundsWaited) * s_BusyWaitMillis / 1000);
    }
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
    static bool LoopRunning() { return s_LoopRunning; }
    // How many statements found the database locked and gave up since the
    // process started: a sync that saw this grow did not store everything
    // it was sent.
    static uint64_t BusyFailures() { return s_BusyFailures; }
    static void NoteBusyFailure();
    // While the loop runs, a wait for another process's lock is told in two
    // lines, as it begins and as it ends (the first statement on the
    // connection that runs past it), with its length, the rounds waited and
    // the statements that gave up: never a line per round or per statement,
    // which a caller polling under a long lock would turn into the whole log.
    static void NoteStatementRan(sqlite3* db)
    {
        if (s_LockWait.m_Start != 0)
            EndLockWait(db);
    }
    // Forgets the failures counted since BusyFailures() gave mark: their
    // work is being tried again, so no sync lost anything by them yet.
    static void TakeBackBusyFailures(uint64_t mark);
    // Damage: SQLite found the database file itself bad (SQLITE_CORRUPT or
    // SQLITE_NOTADB) on this process's connection, wherever the failure was
    // met. Noted where SQLite's failures become exceptions; whoever owns the
    // file takes it up (keeps it aside and makes it anew) and forgets it.
    static bool IsDamage(int code);
    static bool DamageSeen() { return s_DamageSeen; }
    // A failure code met on a handle: damage only on the connection's own.
    static void NoteFailure(int code, sqlite3* db);
    static void ForgetDamage() { s_DamageSeen = false; }
    // What a second look at the file says, on a read-only handle of its
    // own: damage met once may have been a read the medium failed, which
    // says nothing of the file. The look holds every index against its
    // table, so that a page that lost rows while an index still names them
    // (a lost write, which reads as well formed) is damage too.
    enum class Verdict {
        Sound,
        Damaged,
        // The look could not be made or finished: a read failed, another
        // process holds the lock, it ran past its time.
        Unknown,
        // The look goes on; asked again, it answers.
        Pending,
    };
    // The look (CLtSecondLook) runs on a reader thread of its own (CLtReader),
    // so that the loop goes on while the file is read whatever its size and
    // however slow the medium; past
    // its bound on the test clock's monotonic time it is given up (Unknown)
    // and its thread ends at its next step. The first call starts it; each
    // call after answers Pending until the verdict is there.
    // A look given up holds back the next looks of that file (while it is
    // the same file; another in its place is looked at afresh), each
    // answering Unknown at once, until what made it run past has passed:
    // another process's lock it waited for is gone (looked at without
    // waiting, at most once per kLockProbeMillis), or, for one that ran past
    // reading (a large file, a slow card, a process held from running),
    // kHeldBackSpacingMillis have passed (doubled at each look that ran past
    // again). The look tried again after one ran past reading has the time
    // the whole file takes at the pace of the slowest medium, so that a file
    // too large for the first bound is read through by the running daemon,
    // never left to a restart.
    static constexpr unsigned int kLookAgainMillis = 5000;
    static constexpr unsigned int kLockProbeMillis = 1000;
    static constexpr unsigned int kHeldBackSpacingMillis = 60000;
    static constexpr unsigned int kMaxHeldBackSpacingMillis = 3600000;
    static constexpr uint64_t kSlowestReadBytesPerSecond = 4u << 20;
    Verdict LookAgain(std::string& why);
    // Whether a look is held back by an earlier one that ran past its bound.
    bool LookHeldBack() const;
    // Whether the look held back may go now: the lock that held it is gone,
    // or its spacing has passed and the daemon is quiet (a look that ran
    // past reading waits for a moment without work, which it would hold).
    // Never waits.
    bool HeldBackLookDue(bool quiet);
    // Whether a look's thread still runs, a look given up included.
    bool LookRunning() const;
    // Damage met before (whose look was held back), or found by a check
    // beside the loop, taken up as damage met now.
    static void MeetDamageAgain() { s_DamageSeen = true; }
    // A check of the file beside the loop that holds no work and has no
    // bound, for what costs a read of the file's large tables: on a reader
    // thread of its own (CLtReader), the statement gives, in key
    // order from the key after its one parameter, each row's key and
    // whether the row is lost. It is read in short slices, each its own
    // read, so the daemon's writes never wait long for it. Damaged with why
    // "<rows lost> <what>" when any is lost. False when it could not be
    // started, or one runs. Its verdict is taken once (Pending until then,
    // Sound when none was started, Unknown when another file was put in the
    // place of the one it read); a connection that goes ends it.
    bool StartRowCheck(const std::string& sql, const std::string& what);
    Verdict RowCheckVerdict(std::string& why);
    bool RowCheckAwaited() const { return static_cast<bool>(m_RowCheck); }
    // Called the first time damage is noted after it was last forgotten,
    // so that a mark of it outlives the process (set by the database's
    // administration).
    static void (*s_OnDamage)();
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

    enum class Access {
        ReadWrite,
        ReadOnly,   // an existing file, for reading alone; none is made
        // Read as it lies, a file that may be damaged: no lock is taken and
        // no journal beside it is played back (nor could be, read-only).
        AsItLies,
    };
    // Opens a database file as sqlite3_open does. A file in the daemon home
    // is opened by the home's own place, and SQLite refuses a link anywhere
    // on that path; a link or anything but a regular file at the file's
    // name is refused too (SQLITE_CANTOPEN, logged), so that no link planted
    // in the home can lead the daemon's writes elsewhere.
    static int OpenFile(const std::string& path, sqlite3** db, Access access = Access::ReadWrite);

private:
    static int BusyHandler(void* user, int count);
    static void BeginLockWait();
    static void EndLockWait(sqlite3* db);

    struct LockWait {
        int64_t m_Start = 0;   // monotonic microseconds (the test clock's); 0: no wait
        uint64_t m_Rounds = 0;
        uint64_t m_GaveUp = 0;
    };
    static LockWait s_LockWait;

    // The loop waited for the file's lock now: a check beside the loop
    // steps aside.
    static void NoteLoopWaitedForLock();

    std::string m_Path;
    sqlite3* m_Handle = nullptr;
    std::unique_ptr<CLtStmtCache> m_Statements;
    std::unique_ptr<CLtSecondLook> m_SecondLook;
    std::unique_ptr<CLtReader> m_RowCheck;

    static CLtConn* s_instance;
    static uint64_t s_BusyFailures;
    static bool s_LoopRunning;
    static int s_StartupRoundsWaited;
    static bool s_StartupWaitTold;
    static bool s_DamageSeen;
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
    // Hands the handle over, to be closed by whoever takes it.
    sqlite3* Release();

private:
    sqlite3* m_Handle = nullptr;
};

#endif
