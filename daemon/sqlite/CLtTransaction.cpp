#include "CLtTransaction.h"

#include "CLtConn.h"
#include "CLtException.h"

#include <glib.h>
#include <sqlite3.h>

CLtTransaction::CLtTransaction(sqlite3* db)
    : m_Db(db), m_UncaughtAtStart(std::uncaught_exceptions())
{
    if (db == nullptr)
        throw CLtException(CLtException::kNoDatabase, "Can't begin transaction without database");
    int rc = sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, db);
}

CLtTransaction::~CLtTransaction() noexcept(false)
{
    if (m_Db == nullptr)
        return;
    sqlite3* db = m_Db;
    m_Db = nullptr;
    // Some failures (a full disk, an interrupt) end the transaction inside
    // SQLite already; a ROLLBACK would only fail for want of one.
    if (sqlite3_get_autocommit(db))
        return;
    int rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return;
    CLtException failure = CLtException::FromConnection(rc, db);
    if (std::uncaught_exceptions() > m_UncaughtAtStart) {
        g_warning("ROLLBACK failed while unwinding: %d %s", failure.Code(), failure.what());
        return;
    }
    throw failure;
}

void CLtTransaction::Commit()
{
    if (m_Db == nullptr)
        return;
    int rc = sqlite3_exec(m_Db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, m_Db);
    CLtConn::NoteStatementRan(m_Db);
    m_Db = nullptr;
}
