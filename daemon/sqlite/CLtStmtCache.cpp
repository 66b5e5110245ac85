#include "CLtStmtCache.h"

#include "CLtStmt.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

// The caches alive, one per connection that keeps its statements. Never
// destroyed: a connection closed by an exit handler registered before the
// first cache was made would otherwise find the list already gone.
std::vector<CLtStmtCache*>& Caches()
{
    static std::vector<CLtStmtCache*>* caches = new std::vector<CLtStmtCache*>();
    return *caches;
}

}  // namespace

CLtStmtCache::CLtStmtCache(sqlite3* db) : m_Db(db)
{
    Caches().push_back(this);
}

CLtStmtCache::~CLtStmtCache()
{
    auto& caches = Caches();
    caches.erase(std::remove(caches.begin(), caches.end(), this), caches.end());
    for (Entry& entry : m_Entries) {
        if (entry.holder)
            entry.holder->m_Cache = nullptr;
        else
            sqlite3_finalize(entry.stmt);
    }
}

CLtStmtCache* CLtStmtCache::For(sqlite3* db)
{
    for (CLtStmtCache* cache : Caches())
        if (cache->m_Db == db)
            return cache;
    return nullptr;
}

sqlite3_stmt* CLtStmtCache::Take(const char* sql, CLtStmt* holder)
{
    auto found = m_BySql.find(sql);
    if (found == m_BySql.end() || found->second->holder != nullptr)
        return nullptr;
    m_Entries.splice(m_Entries.begin(), m_Entries, found->second);
    found->second->holder = holder;
    return found->second->stmt;
}

bool CLtStmtCache::Keep(const char* sql, sqlite3_stmt* stmt, CLtStmt* holder)
{
    std::string text(sql);
    if (m_BySql.count(text) != 0)
        return false;
    // Make room from the least recently used end; lent statements stay.
    for (auto it = m_Entries.end(); m_Entries.size() >= kMaxStatements && it != m_Entries.begin();) {
        --it;
        if (it->holder != nullptr)
            continue;
        sqlite3_finalize(it->stmt);
        m_BySql.erase(it->sql);
        it = m_Entries.erase(it);
    }
    if (m_Entries.size() >= kMaxStatements)
        return false;
    m_Entries.push_front(Entry{text, stmt, holder});
    m_BySql.emplace(std::move(text), m_Entries.begin());
    return true;
}

void CLtStmtCache::GiveBack(sqlite3_stmt* stmt)
{
    auto lent = std::find_if(m_Entries.begin(), m_Entries.end(),
                             [stmt](const Entry& entry) { return entry.stmt == stmt; });
    if (lent == m_Entries.end()) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    lent->holder = nullptr;
}
