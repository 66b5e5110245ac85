/*
 * Drives a sqlite3 child process through a pipe to its standard input. The constructor sends a
 * script that opens the transaction, then reads the child's output until the word "locked" comes,
 * so it returns once the lock is held or the child's output has ended. Release closes the pipe and
 * reaps the child, whose exit status tells whether the script went through.
 */
#include "SqliteLockHolder.h"

#include <sys/wait.h>
#include <unistd.h>

#include "SqliteCli.h"

SqliteLockHolder::SqliteLockHolder(const std::string& path, int holdSeconds,
                                   const std::string& statements, Hold hold)
{
    std::string db = path;
    char tool[] = "/usr/bin/sqlite3";
    char batch[] = "-batch";
    // A lock that fails is no lock: the tool ends before it says "locked".
    char bail[] = "-bail";
    char* argv[] = {tool, batch, bail, &db[0], nullptr};
    int out = -1;
    // DO_NOT_REAP_CHILD leaves the child to waitpid in Release; otherwise its exit status would be
    // lost.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &m_Pid, &m_In, &out, nullptr, nullptr))
        return;
    // The code under test may hold the database for a moment itself.
    const std::string begin = hold == Hold::Exclusive ? "BEGIN EXCLUSIVE;\n"
                                                      : "BEGIN;\nselect count(*) from sqlite_master;\n";
    std::string script = SqliteCliBusyTimeout() + "\n" + begin + statements + "\n.print locked\n";
    if (holdSeconds > 0) {
        script += ".shell sleep " + std::to_string(holdSeconds) + "\nCOMMIT;\n";
        m_Committing = true;
    }
    Send(script);
    // Rows of the statements come before the word.
    std::string line;
    char c;
    while (line != "locked" && read(out, &c, 1) == 1) {
        if (c == '\n')
            line.clear();
        else
            line += c;
    }
    close(out);
    m_Locked = line == "locked";
}

SqliteLockHolder::~SqliteLockHolder()
{
    Release();
}

bool SqliteLockHolder::Release()
{
    if (m_In >= 0) {
        // A timed script carries its own COMMIT; a second one would fail outside a transaction,
        // and -bail would turn that into a failing exit status.
        if (!m_Committing)
            Send("COMMIT;\n");
        close(m_In);
        m_In = -1;
    }
    if (m_Pid <= 0)
        return false;
    int status = 0;
    waitpid(m_Pid, &status, 0);
    m_Pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SqliteLockHolder::Send(const std::string& text)
{
    if (write(m_In, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        m_Locked = false;
}
