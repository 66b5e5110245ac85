#ifndef CORVANE_ADMIN_CDBADMIN_H
#define CORVANE_ADMIN_CDBADMIN_H

#include <string>

struct FTW;
struct fhms_ifobj;
struct stat;
struct sqlite3;

// Prepares the daemon home and the mail database before anything else uses
// them: creates the home directories, checks the database, and creates it
// from the schema script when it is missing or damaged. A null database path
// means the default database, a null schema path the schema search list.
//
// The database checked is the one of the process's connection (CLtConn);
// callers pass that connection's file.
class CDbAdmin {
public:
    // Seconds Fatal waits before the process ends, so that a supervisor that
    // restarts the daemon does not spin. Tests lower it.
    static constexpr unsigned int kDefaultFatalDelaySeconds = 10;
    static unsigned int s_FatalDelaySeconds;

    // Exit statuses of the process.
    static constexpr int kExitUnusable = 255;   // the database cannot be used as it is
    static constexpr int kExitFatal = 254;      // the home or the database cannot be made

    // Start-up check: a missing database is created and checked once; an
    // existing one is verified.
    static void CheckDatabase(bool recreationAllowed, const char* database, const char* schema);
    // Opens and checks the database. A file that SQLite reports as not a
    // database or corrupt, that lacks the mail store's tables or field types,
    // or that fails the mail store's check, is removed with the bodies and
    // attachments and, when allowed, created again; when not allowed the
    // process ends with kExitUnusable. A database that is only out of reach
    // (busy or locked by another process, unreadable, I/O errors, an
    // interrupt) is never touched: the failure is logged and the process
    // ends with kExitUnusable. A sound database is brought up to the
    // current schema (UpgradeSchema) and has its body and attachment files
    // without rows swept.
    //
    // A damaged file is first moved, with its journals, to the database's
    // name followed by ".damaged" (replacing one kept before), and the new
    // database gets the folders that file still gives, with the default
    // folders it lacks, so that the mail comes back at the next sync.
    static void VerifyDatabase(bool recreationAllowed, const char* database, const char* schema);
    // Whether this process found the database damaged and made it anew, and
    // where the damaged file was kept (empty when it could not be kept).
    static bool MadeAnew();
    static const std::string& DamagedCopy();
    static void RecreateDatabase(const char* database, const char* schema);
    // Runs the schema script in one transaction on a new file beside the
    // database, private to the user, and renames it into place (removing
    // stale journals first). A schema that cannot be read, or whose script
    // fails, ends the process through Fatal and leaves the existing database
    // as it was.
    static void CreateDatabase(const char* database, const char* schema);
    // Brings a database made from an older schema file to the tables and
    // columns the daemon uses since, in the caller's transaction; nothing
    // for one that has them. Run once where the database is checked or
    // made, never on the way of a sync. Throws CLtException.
    static void UpgradeSchema(sqlite3* db);
    // Removes the body and attachment trees and the database file with its
    // journals; the connection is closed and the cached mail-store handle
    // released first (callers take a new one from OpenMailStore).
    static void RemoveDatabase(const char* database);
    // Removes a tree, contents before their directory, walked by
    // descriptors (in the daemon home from its handle) so that no link, at
    // the top or met on the way, takes it elsewhere; a link is removed
    // itself. True when the walk met an error.
    static bool RemoveTree(const char* directory);
    // An nftw callback removing one entry; always 0 so that the walk goes on.
    static int RemoveAll(const char* path, const struct stat* status, int type, struct FTW* walk);

    // The mail-store handle, opened on first use when the database file
    // exists (null until then). It is kept for the whole process. When the
    // open fails, *failure (when given) holds SQLite's code.
    static fhms_ifobj* OpenMailStore(const char* database, int* failure = nullptr);
    static void CloseDatabase();
    static void ReleaseMailStore();

    // The daemon home, attachment and body directories, private to the user
    // (0700 whatever the umask; tightened when found wider), made and
    // tightened through the home's handle: a link in the place of any of
    // them ends the process through Fatal rather than being followed.
    static void CreateDirectories();
    static void EnsureDirectory(const char* path);
    [[noreturn]] static void Fatal(const char* text);
    // The first schema file of the search list that can be read; throws
    // std::runtime_error when there is none.
    static std::string FindSchemaFile();

    static std::string DefaultDatabase();

private:
    static fhms_ifobj* s_MailStore;
    static bool s_MadeAnew;
    static std::string s_DamagedCopy;
};

#endif
