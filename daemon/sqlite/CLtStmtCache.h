#ifndef CORVANE_SQLITE_CLTSTMTCACHE_H
#define CORVANE_SQLITE_CLTSTMTCACHE_H

#include <stddef.h>

#include <list>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;
class CLtStmt;

// The prepared statements of one connection, kept for the next use of the
// same SQL text: preparing costs far more than running the short lookups the
// mail store and the sync engine make. At most kMaxStatements are kept; the
// one used least recently goes first. A statement is lent to one CLtStmt at a
// time; a second use of a text while it is lent prepares a statement of its
// own. Destroying the cache finalises every statement it holds; one still
// lent is left to its holder, which finalises it when it ends.
class CLtStmtCache {
public:
    static constexpr size_t kMaxStatements = 64;

    explicit CLtStmtCache(sqlite3* db);
    ~CLtStmtCache();
    CLtStmtCache(const CLtStmtCache&) = delete;
    CLtStmtCache& operator=(const CLtStmtCache&) = delete;

    // The cache of that connection, or null when none keeps its statements.
    static CLtStmtCache* For(sqlite3* db);

    // The kept statement of that text, now lent to holder; null when there is
    // none or it is lent already.
    sqlite3_stmt* Take(const char* sql, CLtStmt* holder);
    // Keeps a statement just prepared from that text, lent to holder; false
    // (the holder keeps it to itself) when the text is kept already or every
    // kept statement is lent.
    bool Keep(const char* sql, sqlite3_stmt* stmt, CLtStmt* holder);
    // Takes a lent statement back, reset and without bindings, so that it
    // holds no lock and carries no value into its next use.
    void GiveBack(sqlite3_stmt* stmt);

    size_t Size() const { return m_Entries.size(); }

private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
        CLtStmt* holder;   // null while the statement is not lent
    };
    using Entries = std::list<Entry>;   // the most recently used first

    sqlite3* m_Db;
    Entries m_Entries;
    std::unordered_map<std::string, Entries::iterator> m_BySql;
};

#endif
