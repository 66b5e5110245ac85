#ifndef CORVANE_SQLITE_CLTTRANSACTION_H
#define CORVANE_SQLITE_CLTTRANSACTION_H

#include <exception>

struct sqlite3;

// A transaction from construction to Commit; an uncommitted guard rolls back
// when it goes, so an exception between BEGIN and COMMIT undoes the work.
class CLtTransaction {
public:
    explicit CLtTransaction(sqlite3* db);
    // A failed ROLLBACK throws CLtException, except while another exception
    // unwinds the stack: then it is logged, so the process never terminates.
    ~CLtTransaction() noexcept(false);
    CLtTransaction(const CLtTransaction&) = delete;
    CLtTransaction& operator=(const CLtTransaction&) = delete;

    // A failed COMMIT throws and keeps the transaction, so the guard rolls back.
    // Throws too when the connection closed under the guard: its work went
    // with the connection.
    void Commit();

    // Rolls back the open transactions made on the handle and lets go of it;
    // called before the handle is closed, after which a guard would reach
    // freed memory (or a later handle SQLite placed at the same address).
    static void ConnectionClosing(sqlite3* db);

private:
    void Unlink();

    sqlite3* m_Db;
    int m_UncaughtAtStart;
    bool m_Lost = false;
    // The guards whose transaction is open, newest first.
    CLtTransaction* m_Previous = nullptr;
    CLtTransaction* m_Next = nullptr;
    static CLtTransaction* s_Open;
};

#endif
