#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FhMailStore.h"
#include "PrivateDirectory.h"
#include "ReplacementFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

unsigned int CDbAdmin::s_FatalDelaySeconds = CDbAdmin::kDefaultFatalDelaySeconds;
fhms_ifobj* CDbAdmin::s_MailStore = nullptr;
bool CDbAdmin::s_MadeAnew = false;
std::string CDbAdmin::s_DamagedCopy;

namespace {

const char kHome[] = "/home/user/.corvaned";
const char kBodyDirectory[] = "/home/user/.corvaned/body";
const char kAttachmentDirectory[] = "/home/user/.corvaned/attachments";
const char kDefaultDatabase[] = "/home/user/.corvaned/kplex_mailstore.db";

// Installed places first, then the source tree seen from a build directory.
const char* const kInstalledSchemas[] = {"/usr/share/corvane/email2.sql",
                                         "/usr/lib/corvane/email2.sql"};
const char* const kSourceTreeSchemas[] = {"../Fernhook/plugin/email2.sql",
                                          "./Fernhook/plugin/email2.sql"};

// Journals SQLite keeps beside a database file. A journal left behind would be
// played back into the next database made under the same name.
const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};


const mode_t kPrivateFileMode = 0600;
const mode_t kPrivateDirectoryMode = 0700;
// Directory levels a tree removal goes down; the daemon's own trees are one
// level deep.
const int kMaxTreeDepth = 64;

// Looked at without following a link (in the daemon home through its
// handle): a link at the database's name is there, and is refused when
// opened.
bool Exists(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) == 0;
}

// Only a file that is surely not there counts as missing: one that cannot
// be looked at now is left to the check, which does not remove it.
bool Missing(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) != 0 && errno == ENOENT;
}

// Removes what the directory holds, contents before their directory, never
// leaving the tree by a link; true when something could not be walked.
bool RemoveEntries(int directory, int depth)
{
    int fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return true;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(listing);
    bool failed = false;
    for (const std::string& name : names) {
        struct stat status;
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failed = true;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            int inner = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            failed = inner < 0 || depth >= kMaxTreeDepth || RemoveEntries(inner, depth + 1) || failed;
            if (inner >= 0)
                close(inner);
            if (unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0)
                g_message("error deleting directory");
        } else if (unlinkat(directory, name.c_str(), 0) != 0) {
            g_message("error deleting file");
        }
    }
    return failed;
}

std::string DatabasePath(const char* database)
{
    return database ? std::string(database) : CDbAdmin::DefaultDatabase();
}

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

// What a database check found.
enum class DbHealth {
    Sound,
    Damaged,       // SQLite cannot use the file, or the mail store's check fails
    OutOfReach,    // the file may be fine but cannot be read now
};

// Codes by which SQLite says the file itself is bad. Everything else (busy,
// locked, cannot open, I/O, no memory, full disk) says nothing about the
// file's content.
bool IsDamage(int code)
{
    int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Reads the database's schema: this is where a file that is not a database,
// or is locked by another process, first shows.
DbHealth ProbeFile(CLtConn& connection, std::string& why)
{
    try {
        CLtStmt schema(connection.Handle(), "select count(*) from sqlite_master");
        schema.Step();
        return DbHealth::Sound;
    } catch (const CLtException& e) {
        why = std::string(e.what()) + " (" + std::to_string(e.Code()) + ")";
        return IsDamage(e.Code()) ? DbHealth::Damaged : DbHealth::OutOfReach;
    }
}

// What a failure of the mail store's own reading says: SQLite cannot use
// the file, or the store's tables are missing (SQLite's generic error for a
// statement it cannot prepare), against a file that is only out of reach now
// (busy, locked, I/O error, interrupted, no memory).
DbHealth HealthOf(int code)
{
    return IsDamage(code) || (code & 0xff) == SQLITE_ERROR ? DbHealth::Damaged : DbHealth::OutOfReach;
}

std::string Describe(const char* text, int code)
{
    return std::string(text) + " (" + std::to_string(code) + ")";
}

DbHealth Examine(const char* database, std::string& why)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr) {
        why = "no database connection";
        return DbHealth::OutOfReach;
    }
    DbHealth health = ProbeFile(*connection, why);
    if (health != DbHealth::Sound)
        return health;

    fhms_ifobj* store = nullptr;
    try {
        int failure = 0;
        store = CDbAdmin::OpenMailStore(database, &failure);
        if (store == nullptr) {
            why = Describe("mail store tables not loaded", failure);
            return failure == 0 ? DbHealth::OutOfReach : HealthOf(failure);
        }
        fhms_check(store);
        CLtTransaction transaction(connection->Handle());
        CDbAdmin::UpgradeSchema(connection->Handle());
        transaction.Commit();
    } catch (const CLtException& e) {
        why = Describe(e.what(), e.Code());
        return HealthOf(e.Code());
    } catch (const std::exception& e) {
        why = e.what();
        return DbHealth::OutOfReach;
    }
    // Files left by rows that never committed, or by a process that died
    // before removing them; the database is fine whatever happens here.
    try {
        fhms_remove_orphan_files(store);
    } catch (const std::exception& e) {
        g_warning("Db check: files without rows not swept: %s", e.what());
    }
    return DbHealth::Sound;
}

// A damaged database is kept under one name beside it, so that nothing that
// could be read from it is lost; a later damaged one replaces it.
const char kDamagedSuffix[] = ".damaged";

// Moves the damaged database, with the journals SQLite would read beside
// it, to the kept name; the kept path, or empty when it could not be moved.
std::string KeepDamagedDatabase(const std::string& path)
{
    const std::string kept = path + kDamagedSuffix;
    for (const char* suffix : kJournalSuffixes)
        DaemonHome::Unlink(kept + suffix);
    if (DaemonHome::Rename(path, kept) != 0) {
        g_warning("Damaged database %s not kept: %s", path.c_str(), g_strerror(errno));
        return "";
    }
    for (const char* suffix : kJournalSuffixes) {
        if (DaemonHome::Rename(path + suffix, kept + suffix) != 0 && errno != ENOENT)
            g_warning("Journal of the damaged database not kept: %s", g_strerror(errno));
    }
    return kept;
}

// The folders the sync walks when it syncs them all, as the mail
// application makes them on a fresh device; the two that are not active
// unless a setting says so get that setting.
struct DefaultFolder {
    int id;
    const char* name;
    bool needsActiveSetting;
};
const DefaultFolder kDefaultFolders[] = {
    {1, "Inbox", false}, {2, "Outbox", false}, {5, "Sent Items", true}, {6, "Deleted Items", true}};
const int kEmailFolderType = 6;

// What is read from a damaged file is bounded: its rows, their texts, and
// the work SQLite may spend on it.
const int kMaxFoldersRead = 1024;
const int kMaxFolderTextBytes = 1024;
const int kReadStepsPerCheck = 1000;
const int kMaxReadChecks = 10000;

struct Folder {
    int id;
    std::string name;
    int parent;
    int type;
};
struct FolderSetting {
    int folder;
    std::string key;
    std::string value;
};

int StopLongRead(void* checks)
{
    return ++*static_cast<int*>(checks) > kMaxReadChecks;
}

// The folders a damaged database still gives, and the settings that say
// whether they are synced; what cannot be read is left out. Their anchors
// are not taken: the folders sync again from the start.
void ReadFolders(const std::string& damaged, std::vector<Folder>& folders, std::vector<FolderSetting>& settings)
{
    CLtRawHandle db;
    if (CLtConn::OpenFile(damaged, db.Receive(), true) != SQLITE_OK) {
        g_message("Folders of the damaged database not read: it does not open");
        return;
    }
    int checks = 0;
    sqlite3_progress_handler(db.Get(), kReadStepsPerCheck, &StopLongRead, &checks);
    // A file cut short is refused whole unless the schema's own checks are
    // relaxed; the handle writes nothing either way.
    sqlite3_exec(db.Get(), "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    try {
        CLtStmt read(db.Get(), "select ID, NAME, PARENT, FTYPE from FOLDERS where ID > 0 and length(NAME) <= ? "
                               "order by ID limit ?");
        read.BindInt(1, kMaxFolderTextBytes);
        read.BindInt(2, kMaxFoldersRead);
        while (read.Step())
            folders.push_back(Folder{read.ColumnInt(0), read.ColumnString(1), read.ColumnInt(2), read.ColumnInt(3)});
    } catch (const CLtException& e) {
        g_message("Folders of the damaged database not all read: %s", e.what());
    }
    try {
        CLtStmt read(db.Get(), "select FOLDER, SKEY, VALUE from FOLDERSETTINGS "
                               "where SKEY in ('Active', 'OutboxActive', 'CalendarActive', 'ContactsActive') "
                               "and length(VALUE) <= ? limit ?");
        read.BindInt(1, kMaxFolderTextBytes);
        read.BindInt(2, kMaxFoldersRead);
        while (read.Step())
            settings.push_back(FolderSetting{read.ColumnInt(0), read.ColumnString(1), read.ColumnString(2)});
    } catch (const CLtException& e) {
        g_message("Folder settings of the damaged database not all read: %s", e.what());
    }
}

// Gives a database made anew for a damaged one its mail folders back, so
// that the next sync brings the mail again without the user: the folders
// the damaged file still gives, and the default folders it lacks.
void RestoreFolders(const std::string& database, const std::string& damaged)
{
    std::vector<Folder> folders;
    std::vector<FolderSetting> settings;
    if (!damaged.empty())
        ReadFolders(damaged, folders, settings);
    const size_t read = folders.size();
    std::set<int> ids;
    for (const Folder& folder : folders)
        ids.insert(folder.id);
    for (const DefaultFolder& folder : kDefaultFolders) {
        if (!ids.insert(folder.id).second)
            continue;
        folders.push_back(Folder{folder.id, folder.name, 0, kEmailFolderType});
        const bool set = std::any_of(settings.begin(), settings.end(), [&folder](const FolderSetting& setting) {
            return setting.folder == folder.id && setting.key == "Active";
        });
        if (folder.needsActiveSetting && !set)
            settings.push_back(FolderSetting{folder.id, "Active", "1"});
    }

    CLtRawHandle db;
    int rc = CLtConn::OpenFile(database, db.Receive());
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.Get(), "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        try {
            for (const Folder& folder : folders) {
                CLtStmt add(db.Get(), "insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (?, ?, ?, ?)");
                add.BindInt(1, folder.id);
                add.BindText(2, folder.name.c_str());
                add.BindInt(3, folder.parent);
                add.BindInt(4, folder.type);
                add.Step();
            }
            for (const FolderSetting& setting : settings) {
                if (ids.count(setting.folder) == 0)
                    continue;
                CLtStmt add(db.Get(), "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (?, ?, ?)");
                add.BindInt(1, setting.folder);
                add.BindText(2, setting.key.c_str());
                add.BindText(3, setting.value.c_str());
                add.Step();
            }
            rc = sqlite3_exec(db.Get(), "COMMIT", nullptr, nullptr, nullptr);
        } catch (const CLtException& e) {
            rc = e.Code();
        }
    }
    if (rc != SQLITE_OK) {
        g_warning("Mail folders not made again: sqlite error %d", rc);
        return;
    }
    g_message("Mail folders made again: %zu read from the damaged database, %zu default", read,
              folders.size() - read);
}

}  // namespace

std::string CDbAdmin::DefaultDatabase()
{
    return DevicePath(kDefaultDatabase);
}

void CDbAdmin::CheckDatabase(bool recreationAllowed, const char* database, const char* schema)
{
    if (Missing(DatabasePath(database))) {
        g_message("Db does not exist");
        RecreateDatabase(database, schema);
        VerifyDatabase(false, database, schema);
        return;
    }
    VerifyDatabase(recreationAllowed, database, schema);
    // A sound database whose mail folders went missing would fail every body
    // and attachment write.
    CreateDirectories();
}

void CDbAdmin::VerifyDatabase(bool recreationAllowed, const char* database, const char* schema)
{
    std::string why;
    DbHealth health = Examine(database, why);
    CloseDatabase();
    if (health == DbHealth::Sound)
        return;
    if (health == DbHealth::OutOfReach) {
        g_warning("Db check failed, database left as it is: %s", why.c_str());
        exit(kExitUnusable);
    }

    g_message("Db corruption");
    g_message("Db check: %s", why.c_str());
    CloseDatabase();
    ReleaseMailStore();
    const std::string damaged = KeepDamagedDatabase(DatabasePath(database));
    RemoveDatabase(database);
    if (!recreationAllowed)
        exit(kExitUnusable);
    CheckDatabase(false, database, schema);
    RestoreFolders(DatabasePath(database), damaged);
    s_MadeAnew = true;
    s_DamagedCopy = damaged;
}

bool CDbAdmin::MadeAnew()
{
    return s_MadeAnew;
}

const std::string& CDbAdmin::DamagedCopy()
{
    return s_DamagedCopy;
}

void CDbAdmin::RecreateDatabase(const char* database, const char* schema)
{
    RemoveDatabase(database);
    CreateDatabase(database, schema);
}

void CDbAdmin::CreateDatabase(const char* database, const char* schema)
{
    CreateDirectories();
    const std::string databasePath = DatabasePath(database);
    const std::string schemaPath = schema ? std::string(schema) : FindSchemaFile();
    g_message("Creating database %s from %s", databasePath.c_str(), schemaPath.c_str());

    // Without its schema the new database would be empty and fail every
    // later use, so the old one stays and the process ends.
    std::string script;
    if (!ReadFile(schemaPath, script)) {
        g_warning("File not found: %s", schemaPath.c_str());
        Fatal("Corvane database schema not readable");
    }
    // An empty script would make a database without tables, which every
    // later use fails on.
    if (script.find_first_not_of(" \t\r\n") == std::string::npos) {
        g_warning("Schema is empty: %s", schemaPath.c_str());
        Fatal("Corvane database schema is empty");
    }

    // The new database is made whole beside its place, in one transaction,
    // and renamed into it: a process that dies on the way leaves no
    // database at all, never one with tables and without their rows.
    CReplacementFile file;
    if (!file.Begin(databasePath, kPrivateFileMode)) {
        g_warning("%s: cannot make a file beside %s", "CreateDatabase", databasePath.c_str());
        Fatal("Corvane database creation failed");
    }
    int rc = SQLITE_OK;
    {
        CLtRawHandle db;
        rc = CLtConn::OpenFile(file.Temporary(), db.Receive());
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.Get(), "BEGIN", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.Get(), script.c_str(), nullptr, nullptr, nullptr);
        // A schema file older than the daemon lacks what it added since.
        if (rc == SQLITE_OK) {
            try {
                UpgradeSchema(db.Get());
            } catch (const CLtException& e) {
                rc = e.Code();
            }
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.Get(), "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        // A journal left beside the old file would be played back into the
        // new one.
        CloseDatabase();
        for (const char* suffix : kJournalSuffixes)
            DaemonHome::Unlink(databasePath + suffix);
        if (!file.Commit())
            rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_OK) {
        file.Discard();
        g_warning("%s: sqlite error: %d", "CreateDatabase", rc);
        Fatal("Corvane database creation failed");
    }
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
    for (const char* suffix : kJournalSuffixes)
        DaemonHome::Unlink(path + suffix);
}

bool CDbAdmin::RemoveTree(const char* directory)
{
    // Walked by descriptors (in the daemon home from its handle), so that a
    // link put in the place of the tree or of any directory in it, even
    // during the walk, cannot take the removal elsewhere; a link is removed
    // itself.
    int fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return DaemonHome::Unlink(directory) != 0;
        return true;
    }
    bool failed = RemoveEntries(fd, 0);
    close(fd);
    if (DaemonHome::Unlink(directory, AT_REMOVEDIR) != 0)
        g_message("error deleting directory");
    return failed;
}

int CDbAdmin::RemoveAll(const char* path, const struct stat*, int type, struct FTW*)
{
    switch (type) {
    case FTW_F:
    case FTW_SL:   // the link itself; what it points to is not ours
        if (unlink(path) != 0)
            g_message("error deleting file");
        break;
    case FTW_DP:
        if (rmdir(path) != 0)
            g_message("error deleting directory");
        break;
    default:
        break;
    }
    return 0;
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
        g_warning("Couldn't access/create path='%s' mkdir err=%d", path, errno);
        Fatal("Unable to create Velmar Messaging storage directories");
    }
}

void CDbAdmin::Fatal(const char* text)
{
    g_critical("DbAdmin.cpp Fatal error, cannot proceed: %s", text);
    sleep(s_FatalDelaySeconds);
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
