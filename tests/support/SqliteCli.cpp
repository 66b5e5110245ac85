/*
 * Drives the sqlite3 command-line tool as a child process to query test databases, and makes and
 * removes the tests' scratch directories. SqliteQuery wraps RunSqliteCli for a single statement
 * and turns a failed run into a gtest failure.
 */
#include "SqliteCli.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TestDeadline.h"

std::string SqliteCliBusyTimeout()
{
    return ".timeout " + std::to_string(kOutcomeDeadlineMs);
}

SqliteCliResult RunSqliteCli(const std::string& db, const std::vector<std::string>& commands)
{
    // The database may be another process's for a moment (a daemon starting
    // up, a sync committing): the tool waits for it as a test waits for any
    // outcome, instead of failing at once with "database is locked".
    std::vector<std::string> args = {"/usr/bin/sqlite3", "-batch", "-bail", "-nullvalue", "<NULL>",
                                     "-cmd", SqliteCliBusyTimeout(), db};
    // Commands follow the database name and run in order; -bail stops at the first error.
    args.insert(args.end(), commands.begin(), commands.end());
    std::vector<char*> argv;
    // These pointers reach into args, which must not change until the spawn returns.
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    SqliteCliResult result;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                      &out, &err, &status, &error)) {
        result.errors = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return result;
    }
    result.output = out ? out : "";
    result.errors = err ? err : "";
    g_free(out);
    g_free(err);
    // The spawn succeeding only means the tool ran; ok also needs exit status 0.
    result.ok = g_spawn_check_wait_status(status, nullptr);
    return result;
}

std::string SqliteQuery(const std::string& db, const std::string& sql)
{
    SqliteCliResult r = RunSqliteCli(db, {sql});
    EXPECT_TRUE(r.ok) << sql << ": " << r.errors;
    std::string text = r.output;
    // Drops one newline, so no rows and a single empty value both give an empty string.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string MakeTestDir(const std::string& name)
{
    const char* root = getenv("CORVANED_ROOT");
    std::string dir = std::string(root ? root : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp creates only the last directory and fails without its parent.
    g_mkdir_with_parents(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    if (mkdtemp(&dir[0]) == nullptr)
        ADD_FAILURE() << "cannot make " << dir << ": " << strerror(errno);
    return dir;
}

void RemoveTestTree(const std::string& path)
{
    // Depth-first order empties each directory before its removal, and FTW_PHYS removes symbolic
    // links without following them.
    nftw(path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }, 16,
         FTW_DEPTH | FTW_PHYS);
}
