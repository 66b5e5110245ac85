#ifndef CORVANE_SQLITE_CLTCALLERSTATEMENT_H
#define CORVANE_SQLITE_CLTCALLERSTATEMENT_H

#include <stdint.h>

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// An SQL text from a bus caller, run on the daemon's own connection and
// stepped one row at a time as the caller asks for rows.
//
// The caller may read and change the mail tables, nothing more: while the
// statement is prepared or stepped an authorizer refuses attaching files
// (VACUUM INTO among them), transactions and savepoints, schema changes,
// writing PRAGMAs, the daemon's settings tables and functions that load code;
// a progress handler ends the statement once one call has run through its
// allowance of virtual-machine steps or of time (on one thread the time bounds
// the CPU too); values, the SQL text, the heap SQLite may add for the call and
// the bytes of temporary files it may write for the statement (sorting and
// intermediate results spill there, outside the daemon home) are bounded. None of this stays on the connection
// between calls, so the daemon's own statements never meet it.
//
// A statement that changes the database runs to its end in the call that
// opens it and returns no rows; only reading statements stay open between
// calls, so none holds a write lock or a pending write across the daemon's
// own transactions. While the daemon has a transaction of its own open, a
// changing statement is refused (an interrupted change would roll the
// daemon's transaction back with it).
//
// Every refusal and failure throws CLtException with SQLite's code and text.
class CLtCallerStatement {
public:
    // Virtual-machine steps between two looks of the progress handler: few
    // enough that even steps that each make a value of the largest size come
    // back to it within a small part of the time allowance.
    static constexpr int kProgressPeriod = 100;
    // Steps one call may run; tests lower it.
    static constexpr uint64_t kDefaultStepAllowance = 10000000;
    static uint64_t s_StepAllowance;
    // Bytes of heap SQLite may add during one call (the daemon lives in
    // 32 MiB); tests lower it.
    static constexpr int64_t kDefaultHeapAllowance = 4 * 1024 * 1024;
    static int64_t s_HeapAllowance;
    // Time one call may hold the main loop, in microseconds; tests lower it.
    static constexpr int64_t kDefaultTimeAllowanceUs = 500 * 1000;
    static int64_t s_TimeAllowanceUs;
    // The clock the time allowance is read on (microseconds): the loop
    // thread's processor time, so that a busy device, which stretches
    // every call alike, does not fail a caller's modest statement; tests
    // set their own.
    static int64_t (*s_Now)();
    // Bytes of temporary files one statement may write; tests lower it.
    static constexpr int64_t kDefaultTemporaryAllowance = 8 * 1024 * 1024;
    static int64_t s_TemporaryAllowance;
    // The longest text or blob a caller's statement may make or read, and the
    // longest SQL text.
    static constexpr int kMaxValueBytes = 1024 * 1024;
    static constexpr int kMaxSqlBytes = 64 * 1024;

    // Prepares the first statement of the text; anything after it but blanks
    // and comments is refused, as is a text that holds no statement.
    CLtCallerStatement(sqlite3* db, const std::string& sql);
    ~CLtCallerStatement();
    CLtCallerStatement(const CLtCallerStatement&) = delete;
    CLtCallerStatement& operator=(const CLtCallerStatement&) = delete;

    // Gives the next call from the bus a fresh allowance of steps and time.
    void NewCall();
    // The next row as column texts (CLtStmt::ColumnAsText); false past the
    // last row, and after it every time.
    bool NextRow(std::vector<std::string>& row);
    bool Done() const { return m_Stmt == nullptr; }
    sqlite3* Db() const { return m_Db; }

    // Whether the authorizer lets a caller's statement take that action
    // (SQLite's action code and its four texts).
    static bool Allows(int action, const char* first, const char* second, const char* database);

private:
    class Guard;
    static int Authorize(void* user, int action, const char* first, const char* second, const char* database,
                         const char* trigger);
    static int Progress(void* user);
    void Finish();

    sqlite3* m_Db;
    sqlite3_stmt* m_Stmt = nullptr;
    uint64_t m_StepsLeft = 0;
    int64_t m_Deadline = 0;
    int64_t m_TemporaryLeft = 0;
    bool m_OutOfSteps = false;
    bool m_OutOfTime = false;
};

#endif
