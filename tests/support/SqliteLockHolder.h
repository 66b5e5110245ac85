#ifndef CORVANE_TESTS_SQLITELOCKHOLDER_H
#define CORVANE_TESTS_SQLITELOCKHOLDER_H

// The sqlite3 command-line tool as a second process that holds a database
// under an exclusive lock, so neither reads nor writes of the code under test
// get through, until it commits: by itself after some seconds, or when
// released.
#include <glib.h>

#include <string>

class SqliteLockHolder {
public:
    // What the tool holds: the whole file, or a read in progress (a reader's
    // transaction, which lets others read and a writer prepare its changes,
    // but no writer commit).
    enum class Hold { Exclusive, Read };
    // statements run inside the locked transaction, e.g. an insert whose row
    // shows up once the lock is released.
    SqliteLockHolder(const std::string& path, int holdSeconds, const std::string& statements = "",
                     Hold hold = Hold::Exclusive);
    ~SqliteLockHolder();
    SqliteLockHolder(const SqliteLockHolder&) = delete;
    SqliteLockHolder& operator=(const SqliteLockHolder&) = delete;

    // True once the tool has the lock.
    bool Locked() const { return m_Locked; }

    // Commits the holder's transaction and waits for it to end; true when it
    // ended cleanly.
    bool Release();

private:
    void Send(const std::string& text);

    GPid m_Pid = -1;
    int m_In = -1;
    bool m_Locked = false;
    bool m_Committing = false;   // the script commits by itself after its hold
};

#endif
