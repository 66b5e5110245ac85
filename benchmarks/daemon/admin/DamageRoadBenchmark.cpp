// What the damage road costs the main loop, in a fresh daemon home:
// - a database made anew over N messages (each with its body file): how long
//   the remake holds its caller (the loop, while the daemon runs) and how
//   long the old files take to go beside it;
// - a start over a store of M messages with headers of B bytes each: how long
//   its look at rows a lost write took (the small tables held against their
//   indexes, items held against their fields) takes, against the whole
//   check with the indexes that a look at the file makes.
//
//     damage_road_benchmark [N...] [--store M B]   (default 3001 10001, 100000 2000)
#include "CDbAdmin.h"
#include "CLtConn.h"
#include "SqliteCli.h"

#include <glib.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "damage_road_benchmark: %s\n", what);
        exit(1);
    }
}

std::string Home()
{
    return std::string(getenv("CORVANED_ROOT")) + "/home/user/.corvaned";
}

// A store of the messages, their bodies on disk, and damage every start
// finds (the mail store's field types lost).
void MakeStore(const std::string& db, int messages, int headerBytes, bool bodies)
{
    const std::string home = Home();
    Check(system(("rm -rf '" + home + "'").c_str()) == 0, "home not emptied");
    g_mkdir_with_parents((home + "/body").c_str(), 0700);
    g_mkdir_with_parents((home + "/attachments").c_str(), 0700);
    const std::string n = std::to_string(messages);
    const std::string bytes = std::to_string(headerBytes);
    Check(RunSqliteCli(db, {".read " CORVANE_EMAIL2_SQL,
                            "insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6)",
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + n +
                                ") insert into SITEMS (FOLDER) select 1 from n",
                            "insert into MAILFIELDS (ID, FOLDER, emlSource, emlSubject) select ID, 1, ID % 3, "
                            "printf('%." + bytes + "c', 'x') from SITEMS",
                            "insert into SERVERKEYS (SITEM, FOLDER, SKEY) select ID, 1, printf('key-%08d', ID) "
                            "from SITEMS"})
              .ok,
          "store not made");
    if (!bodies)
        return;
    for (int id = 1; id <= messages; ++id) {
        FILE* body = fopen((home + "/body/" + std::to_string(id)).c_str(), "w");
        Check(body != nullptr, "body not written");
        fputs("a body of a message\n", body);
        fclose(body);
    }
    Check(RunSqliteCli(db, {"delete from SFIELDTYPES where SFTYPE > 2000"}).ok, "damage not made");
}

void Remake(int messages)
{
    const std::string db = CDbAdmin::DefaultDatabase();
    MakeStore(db, messages, 200, true);
    CLtConn conn(db);
    std::string failure;
    const auto start = std::chrono::steady_clock::now();
    Check(CDbAdmin::RemakeDamagedDatabase(nullptr, CORVANE_EMAIL2_SQL, failure), failure.c_str());
    const double held = Seconds(start);
    while (CDbAdmin::MailFilesSweeping())
        g_usleep(1000);
    const double removed = Seconds(start);
    CDbAdmin::ReleaseMailStore();
    printf("remake over %6d messages' files: the caller held %8.1f ms, the old files gone after %8.1f ms (%.2f of "
           "it on the caller)\n",
           messages, held * 1000, removed * 1000, removed > 0 ? held / removed : 0.0);
}

long long s_RowsLookMillis = -1;

void NoteRowsLook(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    const char* line = strstr(message, "rows held against their indexes in ");
    if (line != nullptr)
        s_RowsLookMillis = atoll(line + strlen("rows held against their indexes in "));
}

void Start(int messages, int headerBytes)
{
    const std::string db = CDbAdmin::DefaultDatabase();
    MakeStore(db, messages, headerBytes, false);
    CDbAdmin::ForgetRemake();
    struct stat status;
    Check(stat(db.c_str(), &status) == 0, "store missing");
    const guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_MESSAGE, NoteRowsLook, nullptr);
    double check = 0;
    {
        CLtConn conn(db);
        const auto start = std::chrono::steady_clock::now();
        CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
        check = Seconds(start);
        CDbAdmin::ReleaseMailStore();
    }
    g_log_remove_handler(nullptr, handler);
    Check(!CDbAdmin::MadeAnew(), "a sound store made anew");
    sqlite3* handle = nullptr;
    Check(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "store not opened");
    const auto start = std::chrono::steady_clock::now();
    Check(sqlite3_exec(handle, "PRAGMA integrity_check(1)", nullptr, nullptr, nullptr) == SQLITE_OK, "no full check");
    const double full = Seconds(start);
    sqlite3_close(handle);
    printf("start over %d messages (%lld MB): its whole check %.1f ms, of it the rows held against their indexes "
           "%lld ms; the whole file with its indexes %.1f ms (rows look / full check: %.3f)\n",
           messages, static_cast<long long>(status.st_size >> 20), check * 1000, s_RowsLookMillis, full * 1000,
           full > 0 ? static_cast<double>(s_RowsLookMillis) / 1000 / full : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/damage-road-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "no root");
    setenv("CORVANED_ROOT", pattern, 1);
    CDbAdmin::s_FatalDelaySeconds = 0;
    std::vector<int> counts;
    int storeMessages = 100000;
    int headerBytes = 2000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--store") == 0 && i + 2 < argc) {
            storeMessages = atoi(argv[i + 1]);
            headerBytes = atoi(argv[i + 2]);
            i += 2;
        } else {
            counts.push_back(atoi(argv[i]));
        }
    }
    if (counts.empty())
        counts = {3001, 10001};
    for (int messages : counts)
        Remake(messages);
    Start(storeMessages, headerBytes);
    Check(system((std::string("rm -rf '") + pattern + "'").c_str()) == 0, "root not removed");
    return 0;
}
