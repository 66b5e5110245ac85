#ifndef CORVANE_SQLITE_CLTSTMT_H
#define CORVANE_SQLITE_CLTSTMT_H

#include <stdint.h>

#include <string>

struct sqlite3;
struct sqlite3_stmt;
class CLtStmtCache;

// A prepared statement for one use: constructed, bound, stepped, read and
// given up when it goes out of scope. On a connection that keeps its
// statements (CLtConn) the statement comes from and goes back to the
// connection's CLtStmtCache, else it is prepared here and finalised.
// Parameter indexes start at 1, column indexes at 0, as in SQLite. Failures
// throw CLtException.
class CLtStmt {
public:
    CLtStmt(sqlite3* db, const char* sql);
    ~CLtStmt();
    CLtStmt(const CLtStmt&) = delete;
    CLtStmt& operator=(const CLtStmt&) = delete;

    void BindInt(int index, int value);
    // A failed text bind shows up at Step (the parameter stays NULL), so this
    // one answers SQLite's result instead of throwing.
    int BindText(int index, const char* text);
    void BindBlob(int index, int length, const void* data);
    // A column of another statement as it is, whatever its type (copied).
    void BindColumnOf(int index, const CLtStmt& other, int column);

    // True for a row, false when done; SQLITE_BUSY and every other failure throw.
    bool Step();

    int ColumnInt(int i) const;
    const unsigned char* ColumnText(int i) const;   // null for NULL
    int ColumnType(int i) const;
    int ColumnCount() const;
    const char* ColumnName(int i) const;
    int ColumnBytes(int i) const;
    const void* ColumnBlob(int i) const;

    // The text of a column; NULL throws CLtException (-1).
    std::string ColumnString(int i) const;
    // The column as text whatever its type: integers in decimal, texts as
    // they are, "<SQLITE_BLOB>", "<NULL>", else "Unknown col type " and the type.
    std::string ColumnAsText(int i) const;
    // The same for a statement held elsewhere.
    static std::string ColumnAsText(sqlite3_stmt* stmt, int i);

    int64_t LastInsertRowId() const;

private:
    friend class CLtStmtCache;

    sqlite3_stmt* m_Stmt = nullptr;
    sqlite3* m_Db;
    // Where the statement goes back to; null when it is this one's own.
    CLtStmtCache* m_Cache = nullptr;
};

#endif
