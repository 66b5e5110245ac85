/*
 * Ties a SQLite transaction to a guard's lifetime: BEGIN as it is made, COMMIT on request,
 * ROLLBACK if it goes before that. A null m_Db marks a guard with nothing left to end, so its
 * destructor returns at once. Guards with an open transaction are linked from s_Open, where
 * ConnectionClosing finds those of a handle; it has to run before that handle is closed.
 */
#include "CLtTransaction.h"

#include "CLtConn.h"
#include "CLtException.h"

#include <glib.h>
#include <sqlite3.h>

CLtTransaction* CLtTransaction::s_Open = nullptr;

CLtTransaction::CLtTransaction(sqlite3* db)
    : m_Db(db), m_UncaughtAtStart(std::uncaught_exceptions())
{
    if (db == nullptr)
        throw CLtException(CLtException::kNoDatabase, "Can't begin transaction without database");
    int rc = sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, db);
    // Linked only after BEGIN succeeded: a constructor that throws gets no destructor call, so an
    // earlier link would leave a dead guard in the list.
    m_Next = s_Open;
    if (s_Open != nullptr)
        s_Open->m_Previous = this;
    s_Open = this;
}

CLtTransaction::~CLtTransaction() noexcept(false)
{
    if (m_Db == nullptr)
        return;
    sqlite3* db = m_Db;
    m_Db = nullptr;
    Unlink();
    // Some failures (a full disk, an interrupt) end the transaction inside
    // SQLite already; a ROLLBACK would only fail for want of one.
    if (sqlite3_get_autocommit(db))
        return;
    int rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return;
    CLtException failure = CLtException::FromConnection(rc, db);
    // Compared with the count at construction, not with zero: a guard made during unwinding starts
    // at 1, and if the count is still 1 here, no new exception is passing it and the failure can
    // be thrown.
    if (std::uncaught_exceptions() > m_UncaughtAtStart) {
        g_warning("ROLLBACK failed while unwinding: %d %s", failure.Code(), failure.what());
        return;
    }
    throw failure;
}

void CLtTransaction::Commit()
{
    // Tested before m_Db, which is null for a lost guard too: the other order would return as if
    // the work had been committed.
    if (m_Lost)
        throw CLtException(SQLITE_ABORT, "the transaction ended with its connection, not committed");
    if (m_Db == nullptr)
        return;
    int rc = sqlite3_exec(m_Db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, m_Db);
    CLtConn::NoteStatementRan(m_Db);
    m_Db = nullptr;
    Unlink();
}

void CLtTransaction::ConnectionClosing(sqlite3* db)
{
    if (db == nullptr)
        return;
    bool rolledBack = false;
    for (CLtTransaction* guard = s_Open; guard != nullptr;) {
        // Read before Unlink clears it.
        CLtTransaction* next = guard->m_Next;
        if (guard->m_Db == db) {
            // The close would roll back too, but only once the last
            // statement on the handle is finalised: until then the lock
            // stays with a handle no one can reach.
            if (!rolledBack && !sqlite3_get_autocommit(db)) {
                const int rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK)
                    g_message("A transaction still open as its connection closed was rolled back");
                else
                    g_warning("ROLLBACK before the connection closed failed: %d %s", rc, sqlite3_errmsg(db));
            }
            rolledBack = true;
            guard->m_Db = nullptr;
            guard->m_Lost = true;
            guard->Unlink();
        }
        guard = next;
    }
}

void CLtTransaction::Unlink()
{
    if (m_Previous != nullptr)
        m_Previous->m_Next = m_Next;
    else if (s_Open == this)
        s_Open = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Previous = m_Previous;
    m_Previous = nullptr;
    m_Next = nullptr;
}
