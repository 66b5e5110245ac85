/*
 * Runs one SQLite statement per object: the constructor takes it from the connection's cache or
 * prepares it, the binds fill its parameters, and Step moves it to a row for the column readers.
 * The destructor hands it back to the cache or finalises it. Most failures pass through
 * CLtException::FromConnection, which reads the connection's current error text, so it has to run
 * before another call on that connection replaces the text.
 */
#include "CLtStmt.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmtCache.h"

#include <glib.h>
#include <sqlite3.h>

CLtStmt::CLtStmt(sqlite3* db, const char* sql) : m_Db(db)
{
    if (db == nullptr)
        throw CLtException(CLtException::kNoDatabase, "Can't create statement without database");
    if (sql == nullptr)
        throw CLtException(SQLITE_MISUSE, "Can't create statement without text");
    m_Cache = CLtStmtCache::For(db);
    if (m_Cache != nullptr && (m_Stmt = m_Cache->Take(sql, this)) != nullptr)
        return;
    int rc = sqlite3_prepare_v2(db, sql, -1, &m_Stmt, nullptr);
    if (rc != SQLITE_OK) {
        // A failed prepare leaves m_Stmt null, which makes this a no-op that keeps the error text
        // for the next line.
        sqlite3_finalize(m_Stmt);
        throw CLtException::FromConnection(rc, db);
    }
    // When the cache does not keep the new statement, clearing m_Cache makes the destructor
    // finalise it.
    if (m_Cache != nullptr && !m_Cache->Keep(sql, m_Stmt, this))
        m_Cache = nullptr;
}

CLtStmt::~CLtStmt()
{
    if (m_Cache != nullptr)
        m_Cache->GiveBack(m_Stmt);
    else
        sqlite3_finalize(m_Stmt);
}

void CLtStmt::BindInt(int index, int value)
{
    int rc = sqlite3_bind_int(m_Stmt, index, value);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, m_Db);
}

int CLtStmt::BindText(int index, const char* text)
{
    // Length -1 reads up to the first NUL; a null text binds NULL.
    return sqlite3_bind_text(m_Stmt, index, text, -1, SQLITE_TRANSIENT);
}

void CLtStmt::BindBlob(int index, int length, const void* data)
{
    int rc = sqlite3_bind_blob(m_Stmt, index, data, length, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, m_Db);
}

bool CLtStmt::Step()
{
    int rc = sqlite3_step(m_Stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        CLtConn::NoteStatementRan(m_Db);
        return rc == SQLITE_ROW;
    }
    if (rc == SQLITE_BUSY) {
        // While the loop runs the wait is told as a whole (see CLtConn).
        if (!CLtConn::LoopRunning())
            g_warning("Database BUSY, thrown");
        CLtConn::NoteBusyFailure();
        // Thrown directly, so a busy statement skips the NoteFailure call inside FromConnection.
        throw CLtException(SQLITE_BUSY, "BUSY");
    }
    throw CLtException::FromConnection(rc, m_Db);
}

void CLtStmt::BindColumnOf(int index, const CLtStmt& other, int column)
{
    // The other statement must still be on its row, else SQLite yields NULL here.
    int rc = sqlite3_bind_value(m_Stmt, index, sqlite3_column_value(other.m_Stmt, column));
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, m_Db);
}

int CLtStmt::ColumnInt(int i) const
{
    return sqlite3_column_int(m_Stmt, i);
}

const unsigned char* CLtStmt::ColumnText(int i) const
{
    // The pointer lasts until the statement is stepped, reset or finalised, or the column is
    // converted to another type.
    return sqlite3_column_text(m_Stmt, i);
}

int CLtStmt::ColumnType(int i) const
{
    return sqlite3_column_type(m_Stmt, i);
}

int CLtStmt::ColumnCount() const
{
    return sqlite3_column_count(m_Stmt);
}

const char* CLtStmt::ColumnName(int i) const
{
    return sqlite3_column_name(m_Stmt, i);
}

int CLtStmt::ColumnBytes(int i) const
{
    return sqlite3_column_bytes(m_Stmt, i);
}

const void* CLtStmt::ColumnBlob(int i) const
{
    return sqlite3_column_blob(m_Stmt, i);
}

std::string CLtStmt::ColumnString(int i) const
{
    const unsigned char* text = sqlite3_column_text(m_Stmt, i);
    if (text == nullptr)
        throw CLtException::FromConnection(CLtException::kNullText, m_Db);
    // The byte count is asked after the text, as that call may convert the value; using it keeps
    // embedded NULs.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(m_Stmt, i)));
}

std::string CLtStmt::ColumnAsText(int i) const
{
    return ColumnAsText(m_Stmt, i);
}

std::string CLtStmt::ColumnAsText(sqlite3_stmt* stmt, int i)
{
    // Read before any conversion, after which SQLite leaves the type undefined.
    int type = sqlite3_column_type(stmt, i);
    switch (type) {
    case SQLITE_INTEGER:
        return std::to_string(sqlite3_column_int64(stmt, i));
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                    : std::string();
    }
    case SQLITE_BLOB:
        return "<SQLITE_BLOB>";
    case SQLITE_NULL:
        return "<NULL>";
    default:
        // A floating-point column ends here: SQLITE_FLOAT is 2, giving "Unknown col type 2".
        return "Unknown col type " + std::to_string(type);
    }
}

int64_t CLtStmt::LastInsertRowId() const
{
    // Belongs to the connection, so an insert by another statement on it changes the answer.
    return sqlite3_last_insert_rowid(m_Db);
}
