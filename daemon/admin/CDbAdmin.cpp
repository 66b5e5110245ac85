// The daemon home and the mail database: the home's directories, the
// database made from the schema and brought up to it, removed, and the
// mail-store handle.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "DaemonHome.h"
#include "DbAdminFiles.h"
#include "DevicePath.h"
#include "FhMailStore.h"
#include "PrivateDirectory.h"
#include "ReplacementFile.h"

#include <errno.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

using dbadmin::Exists;
using dbadmin::kAttachmentDirectory;
using dbadmin::kBodyDirectory;
using dbadmin::kHome;
using dbadmin::kPrivateFileMode;

unsigned int CDbAdmin::s_FatalDelaySeconds = CDbAdmin::kDefaultFatalDelaySeconds;
void (*CDbAdmin::s_EndStartUp)(int status, const std::string& line) = [](int status, const std::string& line) {
    g_warning("%s", line.c_str());
    exit(status);
};
void (*CDbAdmin::s_TellFatal)(const std::string& line) = [](const std::string& line) {
    g_critical("DbAdmin.cpp Fatal error, cannot proceed: %s", line.c_str());
};
bool (*CDbAdmin::s_WaitBeforeFatalEnd)(unsigned int seconds) = [](unsigned int seconds) {
    sleep(seconds);
    return false;
};
fhms_ifobj* CDbAdmin::s_MailStore = nullptr;

namespace {

const char kDefaultDatabase[] = "/home/user/.corvaned/kplex_mailstore.db";

// Installed places first, then the source tree seen from a build directory.
const char* const kInstalledSchemas[] = {"/usr/share/corvane/email2.sql",
                                         "/usr/lib/corvane/email2.sql"};
const char* const kSourceTreeSchemas[] = {"../Fernhook/plugin/email2.sql",
                                          "./Fernhook/plugin/email2.sql"};

const mode_t kPrivateDirectoryMode = 0700;

// BuildDatabase's answers beside SQLite's codes (all of which are positive).
const int kSchemaUnreadable = -1;
const int kSchemaEmpty = -2;

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    text = content.str();
    return true;
}

}  // namespace

std::string CDbAdmin::DatabasePath(const char* database)
{
    return database ? std::string(database) : DefaultDatabase();
}
std::string CDbAdmin::DefaultDatabase()
{
    return DevicePath(kDefaultDatabase);
}
void CDbAdmin::RecreateDatabase(const char* database, const char* schema)
{
    // The connection would go on using the replaced file, and the cached
    // handle's field tables describe it.
    CloseDatabase();
    ReleaseMailStore();
    CreateDatabase(database, schema, true);
    // The bodies and attachments were the old database's items. A kill
    // before this leaves files without rows, which the next start sweeps.
    EmptyMailDirectories();
}

int CDbAdmin::BuildDatabase(const std::string& path, const std::string& schemaPath, CReplacementFile& file,
                            const std::function<void(sqlite3*)>& fill, std::string& failure)
{
    // Without its schema the new database would be empty and fail every
    // later use.
    std::string script;
    errno = 0;
    if (!ReadFile(schemaPath, script)) {
        failure = "schema " + schemaPath + " not readable" + (errno != 0 ? std::string(": ") + strerror(errno) : "");
        return kSchemaUnreadable;
    }
    // An empty script would make a database without tables, which every
    // later use fails on.
    if (script.find_first_not_of(" \t\r\n") == std::string::npos) {
        failure = "schema " + schemaPath + " is empty";
        return kSchemaEmpty;
    }
    // Made whole beside its place, in one transaction: a process that dies
    // on the way leaves no database there, never one with tables and
    // without their rows.
    if (!file.Begin(path, kPrivateFileMode)) {
        failure = "cannot make a file beside " + path + ": " + strerror(errno);
        return SQLITE_CANTOPEN;
    }
    CLtRawHandle db;
    int rc = CLtConn::OpenFile(file.Temporary(), db.Receive());
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.Get(), "BEGIN", nullptr, nullptr, nullptr);
    // SQLite's own words on a script that fails (the statement and why) tell
    // what is wrong with the schema file.
    std::string message;
    if (rc == SQLITE_OK) {
        char* error = nullptr;
        rc = sqlite3_exec(db.Get(), script.c_str(), nullptr, nullptr, &error);
        if (error != nullptr)
            message = std::string("schema ") + schemaPath + ": " + error;
        sqlite3_free(error);
    }
    if (rc == SQLITE_OK) {
        try {
            // A schema file older than the daemon lacks what it added since.
            UpgradeSchema(db.Get());
            fill(db.Get());
        } catch (const CLtException& e) {
            rc = e.Code();
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.Get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        failure = std::string("sqlite error ") + std::to_string(rc) + " (" + sqlite3_errstr(rc) + ")" +
                  (message.empty() ? std::string() : ": " + message);
        file.Discard();
    }
    return rc;
}

void CDbAdmin::CreateDatabase(const char* database, const char* schema, bool keepFolders)
{
    CreateDirectories();
    const std::string databasePath = DatabasePath(database);
    const std::string schemaPath = schema ? std::string(schema) : FindSchemaFile();
    g_message("Creating database %s from %s", databasePath.c_str(), schemaPath.c_str());

    CReplacementFile file;
    std::string failure;
    int rc = BuildDatabase(
        databasePath, schemaPath, file,
        [&](sqlite3* fresh) {
            if (keepFolders && Exists(databasePath))
                CarryFolders(fresh, databasePath);
        },
        failure);
    if (rc == kSchemaUnreadable || rc == kSchemaEmpty) {
        // The old database, if any, stays.
        Fatal("cannot create the mail database " + databasePath + ": " + failure);
    }
    if (rc == SQLITE_OK) {
        // A journal left beside the old file would be played back into the
        // new one.
        CloseDatabase();
        for (const char* suffix : CDbAdmin::kJournalSuffixes)
            DaemonHome::Unlink(databasePath + suffix);
        if (!file.Commit())
            rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_OK) {
        file.Discard();
        g_warning("%s: sqlite error: %d", "CreateDatabase", rc);
        Fatal("cannot create the mail database " + databasePath + " from " + schemaPath + ": " +
              (failure.empty() ? std::string("sqlite error ") + std::to_string(rc) : failure));
    }
    // Whatever damage was met, it was the old file's; and no mail of a
    // remake is owed by a database made from the schema.
    UnmarkDamage(databasePath);
    ForgetWholeCheck(databasePath);
    DaemonHome::Unlink(databasePath + kRemadeMarkSuffix);
    // Nor is unsent work owed to it: a reset ends what the account owed.
    ForgetUnsent(databasePath);
    CLtConn::ForgetDamage();
}

void CDbAdmin::UpgradeSchema(sqlite3* db)
{
    // The e-mail plugin's items held under the server's keys; their
    // columns as the schema file has them.
    CLtStmt(db, "CREATE TABLE IF NOT EXISTS SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                "SKEY TEXT NOT NULL, ANCHOR TEXT, ANSWERED INTEGER NOT NULL DEFAULT 0)")
        .Step();
    CLtStmt(db, "CREATE INDEX IF NOT EXISTS SERVERKEYS_FOLDER_KEY ON SERVERKEYS (FOLDER, SKEY)").Step();
    bool anchor = false, answered = false;
    {
        CLtStmt columns(db, "pragma table_info(SERVERKEYS)");
        while (columns.Step()) {
            const std::string name = columns.ColumnAsText(1);
            anchor = anchor || name == "ANCHOR";
            answered = answered || name == "ANSWERED";
        }
    }
    // Held by a daemon before these columns, by a sync or a push. A folder
    // whose sync was cut before its commits were done still has that sync's
    // temp anchor: its items are that sync's, held under that anchor as this
    // release holds them (taken once the server reports the anchor as its
    // last, gone when a later whole-folder sync it commits leaves them out).
    // Elsewhere they are of the round the folder last committed, a sync the
    // server may not have taken or a push: held under that anchor behind a
    // mark that keeps them from being taken for gone unless the server sends
    // that round again. A folder without anchors holds them as a push's.
    if (!anchor) {
        CLtStmt(db, "ALTER TABLE SERVERKEYS ADD COLUMN ANCHOR TEXT").Step();
        CLtStmt mark(db, "UPDATE SERVERKEYS SET ANCHOR = (SELECT CASE "
                         "WHEN ifnull(F.TEMPANCHOR, '') NOT IN ('', '<NULL>') THEN F.TEMPANCHOR "
                         "WHEN ifnull(F.CLIENTANCHOR, '') NOT IN ('', '<NULL>') THEN ? || F.CLIENTANCHOR END "
                         "FROM FOLDERS F WHERE F.ID = SERVERKEYS.FOLDER)");
        mark.BindText(1, kHeldOriginUnknownMark);
        mark.Step();
    }
    if (!answered)
        CLtStmt(db, "ALTER TABLE SERVERKEYS ADD COLUMN ANSWERED INTEGER NOT NULL DEFAULT 0").Step();
    // The mail store's record of the bodies a transaction replaced.
    CLtStmt(db, "CREATE TABLE IF NOT EXISTS KEPTBODIES (ID INTEGER PRIMARY KEY, TOKEN TEXT)").Step();
}

void CDbAdmin::RemoveDatabase(const char* database)
{
    const std::string path = DatabasePath(database);
    g_message("RemoveDatabase %s", path.c_str());
    // An open connection would go on using the removed file, and the cached
    // handle's field tables describe it: the next open loads the new one's.
    CloseDatabase();
    ReleaseMailStore();
    RemoveTree(DevicePath(kBodyDirectory).c_str());
    RemoveTree(DevicePath(kAttachmentDirectory).c_str());
    DaemonHome::Unlink(path);
    for (const char* suffix : CDbAdmin::kJournalSuffixes)
        DaemonHome::Unlink(path + suffix);
}

fhms_ifobj* CDbAdmin::OpenMailStore(const char* database, int* failure)
{
    if (failure)
        *failure = 0;
    if (s_MailStore == nullptr) {
        const std::string path = DatabasePath(database);
        if (Exists(path))
            s_MailStore = fhms_open_db(path.c_str(), failure);
    }
    return s_MailStore;
}

void CDbAdmin::CloseDatabase()
{
    if (CLtConn* connection = CLtConn::Instance())
        connection->Close();
}

void CDbAdmin::ReleaseMailStore()
{
    delete s_MailStore;
    s_MailStore = nullptr;
}

void CDbAdmin::CreateDirectories()
{
    EnsureDirectory(DevicePath(kHome).c_str());
    EnsureDirectory(DevicePath(kAttachmentDirectory).c_str());
    EnsureDirectory(DevicePath(kBodyDirectory).c_str());
}

void CDbAdmin::EnsureDirectory(const char* path)
{
    // The user's mail and logs are nobody else's business, whatever the
    // umask, also in a home made wider before. Parents are made too, for a
    // daemon home placed under a fresh root. The home and what is in it are
    // made and tightened through the home's handle: a link in the place of
    // one of them is refused, never followed to a directory elsewhere.
    std::string relative;
    const bool inHome = DaemonHome::Relative(path, relative) || path == DaemonHome::Path();
    bool made = false;
    if (inHome) {
        int fd = relative.empty() ? DaemonHome::Open(path, O_RDONLY | O_DIRECTORY) : DaemonHome::OpenDirectory(relative);
        struct stat status;
        made = fd >= 0 && fstat(fd, &status) == 0 &&
               ((status.st_mode & 07777) == kPrivateDirectoryMode || fchmod(fd, kPrivateDirectoryMode) == 0);
        if (fd >= 0)
            close(fd);
    } else {
        made = MakePrivateDirectory(path);
    }
    if (!made) {
        const int error = errno;
        g_warning("Couldn't access/create path='%s' mkdir err=%d", path, error);
        Fatal(std::string("Unable to create Velmar Messaging storage directories: ") + path + ": " + strerror(error));
    }
}

void CDbAdmin::Fatal(const std::string& line)
{
    // Told before the delay: whoever started the daemon learns why at once.
    s_TellFatal(line);
    if (s_WaitBeforeFatalEnd(s_FatalDelaySeconds))
        exit(0);
    exit(kExitFatal);
}

std::string CDbAdmin::FindSchemaFile()
{
    std::vector<std::string> candidates;
    for (const char* path : kInstalledSchemas)
        candidates.push_back(DevicePath(path));
    for (const char* path : kSourceTreeSchemas)
        candidates.push_back(path);
    for (const std::string& path : candidates)
        if (std::ifstream(path))
            return path;
    g_message("No email2.sql found! Aborting");
    throw std::runtime_error("No email2.sql found");
}
