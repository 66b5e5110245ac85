#ifndef CORVANE_ADMIN_CDBADMIN_H
#define CORVANE_ADMIN_CDBADMIN_H

#include <stdint.h>

#include <functional>
#include <set>
#include <string>

#include "CLtConn.h"

class CReplacementFile;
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

    // How a start-up check that cannot go on ends the process: with the
    // status and one line naming why. By default the line is logged; the
    // start-up makes it its report to whoever started the daemon.
    static void (*s_EndStartUp)(int status, const std::string& line);
    // How a fatal error's line is told (Fatal ends the process after it):
    // logged by default; the start-up makes it its report too.
    static void (*s_TellFatal)(const std::string& line);
    // How the delay before a fatal end is waited: true when a stop came
    // meanwhile, which ends the process as a normal stop (status 0). By
    // default a plain sleep; the start-up watches its stop signal.
    static bool (*s_WaitBeforeFatalEnd)(unsigned int seconds);

    // Start-up check: a missing database is created and checked once; an
    // existing one is verified. From then on damage met on the process's
    // connection is marked beside the database (see RemakeDamagedDatabase).
    static void CheckDatabase(bool recreationAllowed, const char* database, const char* schema);
    // Opens and checks the database: a run before this one met damage in
    // this very file (its mark), a hot journal beside it that SQLite cannot
    // read back, the schema, the whole file (SQLite's quick check, which
    // reads every page once: its cost grows with the file alone), the mail
    // store's tables and field types, and the mail store's check. A file
    // found damaged is made anew with RemakeDamagedDatabase when allowed;
    // when that fails (a full disk, say) the start ends with kExitFatal and
    // the file is left as it was. Without recreation allowed (a database
    // just made) the process ends with kExitUnusable and the file is left
    // for the next start's remake. A database that is only out of reach (busy or
    // locked by another process, unreadable, I/O errors, an interrupt) is
    // never touched: the start ends with kExitUnusable, naming a lock as
    // one. A sound database is brought up to the current schema
    // (UpgradeSchema) and has its body and attachment files without rows
    // swept.
    static void VerifyDatabase(bool recreationAllowed, const char* database, const char* schema);
    // Puts a new database in the place of a damaged one, at start or while
    // the daemon runs; its connection is closed and its mail-store handle
    // released first (callers take a new one from OpenMailStore). The new
    // database is made whole beside the damaged one, from the schema, with
    // the folders and settings the damaged file still gives (read as it
    // lies, bounded) and the default folders it lacks, so that the next
    // sync brings the mail back, and with what the server has not had yet
    // (the Outbox's messages and the edit log); the damaged file is kept
    // (KeepDamaged) and the new one renamed into its place; only then are
    // the bodies and attachments removed, but the Outbox's. A kill at any step leaves the damaged database
    // with its mark (the next start takes the work up) or the new one
    // (whose start sweeps files without rows). False with the reason when
    // the new database cannot be made: nothing changed then.
    // Why is what the status tells of the remake (one of kRemadeFor...).
    static bool RemakeDamagedDatabase(const char* database, const char* schema, std::string& failure,
                                      const char* why = kRemadeForDamage);
    // Why a database was made anew, as the status tells it: SQLite found
    // the file damaged, rows were lost that the indexes or the account's
    // other rows still name (a lost write), or the same place of the file
    // failed to read at starts whose failures span real time (see
    // CUnreadableTally).
    static constexpr const char* kRemadeForDamage = "damaged";
    static constexpr const char* kRemadeForLostRows = "lost_rows";
    static constexpr const char* kRemadeForUnreadable = "unreadable";
    // Whether this process found the database damaged and made it anew, and
    // where the damaged file was kept (empty when it could not be kept).
    static bool MadeAnew();
    static const std::string& DamagedCopy();
    // Why the database of MadeAnew was made anew (one of kRemadeFor...).
    static const std::string& RemadeWhy();
    // The log's line on the last database made anew.
    static std::string RemadeNotice();
    // Forgets a database made anew (or taken up from its mark) by this
    // process. The daemon has one start a process; a second start in the
    // same process (a test's) must find the database as a new process would.
    static void ForgetRemake();

    // The file whose presence says the daemon rests for an account removed
    // (its hibernation marker, named by the start-up; none by default): a
    // user name missing from the settings while its rows are there is then
    // the account removed, never rows a lost write took.
    static std::string s_RestMarker;
    static bool AtRest();

    // The parts of the damaged database's road, each safe to repeat after a
    // kill (see RemakeDamagedDatabase).
    // Marks the database file now at the path as damaged, durably; a mark
    // that names another file (one made anew since) is no mark.
    static void MarkDamage(const std::string& database);
    static bool DamageMarked(const std::string& database);
    static void UnmarkDamage(const std::string& database);
    // Damage met that a second look has not confirmed (from the moment it
    // is met until the look answers, a kill on the way included) or could
    // not confirm nor clear (a read failed, it ran past its time): the next
    // start checks the file whole, every index held against its table,
    // before it trusts it. Kept until such a check, or a look, found it
    // sound, or the file is made anew; a mark over a file made anew since
    // costs that file one check.
    static void OweWholeCheck(const std::string& database);
    static bool WholeCheckOwed(const std::string& database);
    static void ForgetWholeCheck(const std::string& database);
    // Damage of the connection's file that a second look confirmed: marked
    // at once, so that a kill before the remake leaves it to the next
    // start's remake.
    static void MarkConnectionDamage();
    // Whether the reset that empties the store for a removed account may go
    // on while the daemon runs: a user name a write the card lost reads as
    // none, so the file is first checked whole, every index held against
    // its table, as a start checks it (within the second look's bound).
    // Damage found is noted as damage met, for the damage road; a check that
    // could not tell is owed to the next start. The look reads beside the
    // loop: Pending until it answers, asked again on a later turn.
    static CLtConn::Verdict CheckBeforeReset(std::string& why);
    // A hot journal beside the database that SQLite cannot read back (its
    // header spoiled): SQLite would drop it and leave the file half written.
    static bool JournalSpoiled(const std::string& database);
    // Gives the damaged database a second name (kDamagedSuffix or
    // kOtherDamagedSuffix) and moves its journals there; the path where it
    // is kept, or empty when it could not be kept. Kept already (a remake
    // cut short), it stays where it is.
    static std::string KeepDamaged(const std::string& database);
    // Mail comes before the kept damaged files: called where the disk has
    // no room left for mail, removes them (journals and all, each with a
    // notice in the log) and answers the bytes that freed; nothing for a
    // kept name that is still the database's (a remake cut short).
    static uint64_t RemoveKeptCopies();
    // The reset of the mail database (an account removed): a new database
    // in its place that keeps the folders and what was set on them (but the
    // sync's own record of them), made whole beside it as CreateDatabase
    // makes one; then the bodies and attachments go. The mail application
    // made the folders and makes them no more: without them, or with Sent
    // Items inactive, the next account would never sync them.
    static void RecreateDatabase(const char* database, const char* schema);
    // Runs the schema script in one transaction on a new file beside the
    // database, private to the user, and renames it into place (removing
    // stale journals first); with keepFolders, the folders of the file it
    // replaces and their settings go into it (CarryFolders). A schema that
    // cannot be read, or whose script fails, ends the process through Fatal
    // and leaves the existing database as it was.
    static void CreateDatabase(const char* database, const char* schema, bool keepFolders = false);
    // Brings a database made from an older schema file to the tables and
    // columns the daemon uses since, in the caller's transaction; nothing
    // for one that has them. Run once where the database is checked or
    // made, never on the way of a sync. Throws CLtException.
    static void UpgradeSchema(sqlite3* db);
    // Messages whose fields a lost write took while their item stays and
    // the index of the fields names them, looked for on the connection's
    // file beside the loop (it reads the file's largest table): started
    // once the start serves, false when it could not be. Its verdict is
    // taken once (Pending until then; Sound when none runs); damage found
    // is marked at once, for the next start should a kill come before the
    // remake.
    static bool CheckMessagesBesideTheLoop();
    static CLtConn::Verdict MessagesCheckedBeside(std::string& why);

    // The files of a database replaced (made anew, or reset) are removed
    // beside the loop: whether that still goes on, and its end at process
    // end (what is left goes at the next start).
    static bool MailFilesSweeping();
    static void EndMailFileSweep();
    // Tests only: called before each body or attachment file of a database
    // replaced is removed, on the thread that removes it.
    static void (*s_BeforeMailFileRemoved)();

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
    // Tells the line (what cannot be made, the file and the system's or
    // SQLite's reason), waits the fatal errors' delay, and ends the
    // process with kExitFatal, or with 0 when a stop comes in the delay.
    [[noreturn]] static void Fatal(const std::string& line);
    // The first schema file of the search list that can be read; throws
    // std::runtime_error when there is none.
    static std::string FindSchemaFile();

    static std::string DefaultDatabase();

    // The journals SQLite keeps beside a database file, by their suffixes:
    // one left behind would be played back into the next database made
    // under the same name.
    static constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};
    // Kept damaged files: of two, the one that holds more mail (the larger)
    // under the first name, the other under the second; a third replaces
    // the one that holds less. Their journals are kept beside them.
    static constexpr const char* kDamagedSuffix = ".damaged";
    static constexpr const char* kOtherDamagedSuffix = ".damaged.other";
    // Beside the database while it is known to be damaged: the file it
    // names (its inode), so that a mark left over names no other.
    static constexpr const char* kDamageMarkSuffix = ".damage-mark";
    // Beside the database while its next start owes it the whole check
    // (see OweWholeCheck).
    static constexpr const char* kCheckOwedSuffix = ".check-owed";
    // Beside a database made anew for a damaged one while the sync that
    // brings its mail back is owed: the new file (its inode), where
    // the damaged one is kept and what could not be carried. Written before
    // the new file is put in place, so that every start after it (a kill
    // right after the rename included) syncs every folder and tells the
    // database was made anew, until such a sync has gone well; a mark that
    // cannot be written stops the remake before the rename.
    static constexpr const char* kRemadeMarkSuffix = ".remade";
    // A sync of every folder went well: the mail of a database made anew is
    // back, and no later start owes it.
    static void RemadeMailSynced();

    // Beside the database while a kept copy holds what the user made offline
    // (unsent mail, changes not yet sent) that a remake could not read from
    // it: the copy (its inode) and the token under which the database
    // records what was carried from it, a line each. The copy is not
    // removed for room, nor replaced by a later one, and the body and
    // attachment files stay meanwhile (the new database hands out no id
    // that names one of them). Every start whose check finds the database
    // sound takes it up: what reads goes, each row once (the record of
    // what went commits with it); changes to messages of the server go only
    // while the database holds none of the mail the sync brings anew. It
    // ends once the copy read whole, or the place that does not read never
    // did through minutes of starts (see CUnreadableTally); a copy of
    // another account's mail is not taken up. A reset ends it.
    static constexpr const char* kUnsentOwedSuffix = ".unsent-owed";
    static bool UnsentOwed(const std::string& database);
    static void TakeUpUnsent(const std::string& database);

private:
    static std::string DatabasePath(const char* database);
    // Makes a database from the schema beside path, in one transaction with
    // what fill adds (fill throws CLtException to refuse), private to the
    // user; left uncommitted in file. SQLite's code, or a negative one with
    // the reason when the schema cannot be read or is empty.
    static int BuildDatabase(const std::string& path, const std::string& schemaPath, CReplacementFile& file,
                             const std::function<void(sqlite3*)>& fill, std::string& failure);
    // Puts into a new database the folders of the database file at old (read
    // as it lies, bounded) with their settings, but the sync's own record of
    // them; nothing when it does not open.
    static void CarryFolders(sqlite3* fresh, const std::string& old);
    // Empties the body and attachment directories but of the files named in
    // keep (full paths): each directory is put aside in one rename, a new
    // one with the kept files taking its place, and what was put aside is
    // removed beside the loop.
    static void EmptyMailDirectories(const std::set<std::string>& keep = std::set<std::string>());
    // Takes up what a process cut short while emptying the directories (the
    // new directory put in place, what was set aside removed).
    static void TakeUpMailFilesAside();
    // Damage met on the connection, not confirmed yet: damage met once may
    // be a read the medium failed, and a mark of damage would have the next
    // start make a sound file anew from nothing.
    static void OweConnectionCheck();
    // Marks the new file of a remake (see kRemadeMarkSuffix), durably; false
    // (errno set) when the mark could not be written. A start that finds
    // the mark naming its sound database takes up what it tells.
    static bool MarkRemade(const std::string& database, int newFile);
    static void TakeUpRemade(const std::string& database);
    // The unsent work owed from a kept copy (see kUnsentOwedSuffix).
    static std::string UnsentToken();
    static bool OweUnsent(const std::string& database, const std::string& kept, const std::string& token);
    static bool UnsentOwedFrom(const std::string& database, const std::string& kept);
    static void ForgetUnsent(const std::string& database);
    // True once the copy's take-up is done. Throws CLtException.
    static bool TakeUpUnsentFrom(const std::string& kept, const std::string& token, sqlite3* db);
    // The new database hands out no item or attachment id that names a file
    // kept in the body or attachment directory. Throws CLtException.
    static void RaiseIdsAboveMailFiles(sqlite3* db);

    static fhms_ifobj* s_MailStore;
    static bool s_MadeAnew;
    static std::string s_DamagedCopy;
    // What the last database made anew could not carry, as its notice says.
    static std::string s_RemadeShortfall;
    static std::string s_RemadeWhy;
};

#endif
