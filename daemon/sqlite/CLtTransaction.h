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
    void Commit();

private:
    sqlite3* m_Db;
    int m_UncaughtAtStart;
};

#endif
