#ifndef CORVANE_TESTS_SQLITECLI_H
#define CORVANE_TESTS_SQLITECLI_H

// The sqlite3 command-line tool as an independent reader and writer of the
// databases the tests make.
#include <string>
#include <vector>

struct SqliteCliResult {
    bool ok = false;         // the tool ran and exited with status 0
    std::string output;      // standard output
    std::string errors;      // standard error
};

// Runs `sqlite3 -batch -bail -nullvalue <NULL> DB COMMAND...`; each command is
// an SQL text or a dot command. Rows come out one a line, columns split by '|'.
// A lock another process holds is waited for (up to the outcome deadline).
SqliteCliResult RunSqliteCli(const std::string& db, const std::vector<std::string>& commands);

// The output of one query, one row a line, without the final line end;
// fails the calling test when the tool reports an error.
std::string SqliteQuery(const std::string& db, const std::string& sql);

// The dot command that makes the tool wait for another process's lock as
// long as a test waits for an outcome.
std::string SqliteCliBusyTimeout();

// A fresh directory under the test's CORVANED_ROOT, its name starting with
// name: a new one at each call, so that what one case left there never meets
// the next case of the same process.
std::string MakeTestDir(const std::string& name);

// Removes a tree under the test's root, contents first, links as links;
// nothing when it is not there. For the fixed places (the daemon home) a
// case must find as a fresh process would, whatever an earlier case of the
// process left in them.
void RemoveTestTree(const std::string& path);

#endif
