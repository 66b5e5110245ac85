#include "CLtCallerStatement.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "LtHomeVfs.h"

#include <glib.h>
#include <sqlite3.h>
#include <time.h>

namespace {

int64_t ThreadProcessorMicroseconds()
{
    struct timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return g_get_monotonic_time();
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

uint64_t CLtCallerStatement::s_StepAllowance = CLtCallerStatement::kDefaultStepAllowance;
int64_t CLtCallerStatement::s_HeapAllowance = CLtCallerStatement::kDefaultHeapAllowance;
int64_t CLtCallerStatement::s_TimeAllowanceUs = CLtCallerStatement::kDefaultTimeAllowanceUs;
int64_t (*CLtCallerStatement::s_Now)() = ThreadProcessorMicroseconds;
int64_t CLtCallerStatement::s_TemporaryAllowance = CLtCallerStatement::kDefaultTemporaryAllowance;

namespace {

bool SameName(const char* a, const char* b)
{
    return a && b && sqlite3_stricmp(a, b) == 0;
}

bool OneOf(const char* name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names)
        if (SameName(name, candidate))
            return true;
    return false;
}

// The settings store's tables: they hold the account's secrets (as cipher
// text) and the daemon's own state, reached over the bus only through the
// settings methods; and the mail store's record of the bodies a transaction
// replaced, which decides after a crash which bodies stand.
bool IsSettingsTable(const char* table)
{
    return OneOf(table, {"QXMSYSTEMSETTINGS", "QXMSERVERSETTINGS", "QXMUSERSERVERSETTINGS", "KEPTBODIES"});
}

// SQLite's own tables (the schema, raw pages, statistics).
bool IsInternalTable(const char* table)
{
    return table && sqlite3_strnicmp(table, "sqlite_", 7) == 0;
}

}  // namespace

// Installs the caller's limits on the connection for one prepare or step and
// takes them off again, whatever happens in between.
class CLtCallerStatement::Guard {
public:
    explicit Guard(CLtCallerStatement& statement) : m_Statement(statement), m_Db(statement.m_Db)
    {
        m_Temporary = LtSetTemporaryAllowance(statement.m_TemporaryLeft);
        sqlite3_set_authorizer(m_Db, &CLtCallerStatement::Authorize, &statement);
        sqlite3_progress_handler(m_Db, kProgressPeriod, &CLtCallerStatement::Progress, &statement);
        m_Length = sqlite3_limit(m_Db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
        m_SqlLength = sqlite3_limit(m_Db, SQLITE_LIMIT_SQL_LENGTH, kMaxSqlBytes);
        m_SoftHeap = sqlite3_soft_heap_limit64(-1);
        m_HardHeap = sqlite3_hard_heap_limit64(-1);
        sqlite3_hard_heap_limit64(sqlite3_memory_used() + s_HeapAllowance);
    }
    ~Guard()
    {
        sqlite3_hard_heap_limit64(m_HardHeap);
        sqlite3_soft_heap_limit64(m_SoftHeap);
        sqlite3_limit(m_Db, SQLITE_LIMIT_SQL_LENGTH, m_SqlLength);
        sqlite3_limit(m_Db, SQLITE_LIMIT_LENGTH, m_Length);
        sqlite3_progress_handler(m_Db, 0, nullptr, nullptr);
        sqlite3_set_authorizer(m_Db, nullptr, nullptr);
        m_Statement.m_TemporaryLeft = LtSetTemporaryAllowance(m_Temporary);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CLtCallerStatement& m_Statement;
    sqlite3* m_Db;
    int64_t m_Temporary;
    int m_Length;
    int m_SqlLength;
    sqlite3_int64 m_SoftHeap;
    sqlite3_int64 m_HardHeap;
};

CLtCallerStatement::CLtCallerStatement(sqlite3* db, const std::string& sql) : m_Db(db)
{
    if (db == nullptr)
        throw CLtException(CLtException::kNoDatabase, "Can't create statement without database");
    if (sql.size() > static_cast<size_t>(kMaxSqlBytes))
        throw CLtException(SQLITE_TOOBIG, "statement too long");
    m_TemporaryLeft = s_TemporaryAllowance;
    NewCall();
    const char* tail = nullptr;
    sqlite3_stmt* next = nullptr;
    int rc;
    int nextRc = SQLITE_OK;
    {
        Guard guard(*this);
        rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_Stmt, &tail);
        // A second statement in the text would be dropped unseen; preparing
        // it runs nothing and tells one from blanks and comments.
        if (rc == SQLITE_OK && tail && *tail)
            nextRc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    }
    if (rc != SQLITE_OK) {
        CLtException failure = CLtException::FromConnection(rc, db);
        Finish();
        throw failure;
    }
    const bool more = nextRc != SQLITE_OK || next != nullptr;
    sqlite3_finalize(next);
    if (m_Stmt == nullptr)
        throw CLtException(SQLITE_MISUSE, "no statement");
    if (more) {
        Finish();
        throw CLtException(SQLITE_MISUSE, "one statement at a time");
    }
    if (!sqlite3_stmt_readonly(m_Stmt)) {
        if (sqlite3_column_count(m_Stmt) > 0) {
            Finish();
            throw CLtException(SQLITE_AUTH, "a statement that changes the database returns no rows here");
        }
        if (!sqlite3_get_autocommit(db)) {
            Finish();
            throw CLtException(SQLITE_BUSY, "the mail database is in a transaction of the daemon");
        }
    }
}

CLtCallerStatement::~CLtCallerStatement()
{
    Finish();
}

void CLtCallerStatement::Finish()
{
    sqlite3_finalize(m_Stmt);
    m_Stmt = nullptr;
}

void CLtCallerStatement::NewCall()
{
    m_StepsLeft = s_StepAllowance;
    m_Deadline = s_Now() + s_TimeAllowanceUs;
    m_OutOfSteps = false;
    m_OutOfTime = false;
}

bool CLtCallerStatement::NextRow(std::vector<std::string>& row)
{
    row.clear();
    if (m_Stmt == nullptr)
        return false;
    CLtConn* conn = CLtConn::Instance();
    if (conn && conn->OpenHandle() != m_Db) {
        Finish();
        throw CLtException(SQLITE_ABORT, "the mail database was reopened");
    }
    int rc;
    {
        Guard guard(*this);
        rc = sqlite3_step(m_Stmt);
        if (rc == SQLITE_ROW) {
            const int columns = sqlite3_column_count(m_Stmt);
            for (int i = 0; i < columns; ++i)
                row.push_back(CLtStmt::ColumnAsText(m_Stmt, i));
        }
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        CLtConn::NoteStatementRan(m_Db);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        Finish();
        return false;
    }
    CLtException failure =
        m_OutOfSteps  ? CLtException(SQLITE_INTERRUPT, "the statement ran past its allowance of work")
        : m_OutOfTime ? CLtException(SQLITE_INTERRUPT, "the statement ran past its allowance of time")
        : (rc & 0xff) == SQLITE_FULL
            ? CLtException(SQLITE_FULL, "the statement ran past its allowance of temporary storage")
            : CLtException::FromConnection(rc, m_Db);
    Finish();
    throw failure;
}

int CLtCallerStatement::Progress(void* user)
{
    CLtCallerStatement* statement = static_cast<CLtCallerStatement*>(user);
    if (statement->m_StepsLeft <= static_cast<uint64_t>(kProgressPeriod)) {
        statement->m_OutOfSteps = true;
        return 1;
    }
    if (s_Now() >= statement->m_Deadline) {
        statement->m_OutOfTime = true;
        return 1;
    }
    statement->m_StepsLeft -= kProgressPeriod;
    return 0;
}

int CLtCallerStatement::Authorize(void*, int action, const char* first, const char* second, const char* database,
                                  const char*)
{
    return Allows(action, first, second, database) ? SQLITE_OK : SQLITE_DENY;
}

bool CLtCallerStatement::Allows(int action, const char* first, const char* second, const char* database)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return true;
    case SQLITE_READ:
        return !IsSettingsTable(first);
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return SameName(database, "main") && !IsSettingsTable(first) && !IsInternalTable(first);
    case SQLITE_FUNCTION:
        // Functions that load code or hand SQLite a pointer; the file ones
        // exist only in the command-line tool, named in case a build adds them.
        return !OneOf(second, {"load_extension", "fts3_tokenizer", "readfile", "writefile", "edit"});
    case SQLITE_PRAGMA:
        // Reading a pragma is harmless; with a value only the ones whose value
        // names an object to describe, and none of those that act on the file
        // or the connection.
        if (second == nullptr)
            return !OneOf(first, {"optimize", "incremental_vacuum", "wal_checkpoint", "shrink_memory"});
        return OneOf(first, {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                             "foreign_key_list"});
    default:
        // Transactions, savepoints, ATTACH and DETACH (VACUUM attaches its
        // target), schema changes, ANALYZE, REINDEX, virtual tables.
        return false;
    }
}
