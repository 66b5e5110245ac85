// The start's check of the mail database: what it reads of the file, what
// a failure says of it (damaged, or only out of reach), and what the start
// does then.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DbAdminCarry.h"
#include "DbAdminFiles.h"
#include "FhMailStore.h"
#include "LtHomeVfs.h"
#include "PlatformClock.h"
#include "UnreadableTally.h"

#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

using dbadmin::Missing;
using dbadmin::SchemaHolds;

namespace {

// What a database check found.
enum class DbHealth {
    Sound,
    Damaged,       // SQLite cannot use the file, or the mail store's check fails
    OutOfReach,    // the file may be fine but cannot be read now
};

// SQLite says the file itself is bad by CLtConn::IsDamage's codes. Everything
// else (busy, locked, cannot open, I/O, no memory, full disk) says nothing
// about the file's content.
bool IsDamage(int code)
{
    return CLtConn::IsDamage(code);
}

bool IsLock(int code)
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// Reads the database's schema: this is where a file that is not a database,
// or is locked by another process, first shows.
DbHealth ProbeFile(CLtConn& connection, std::string& why, int& code)
{
    try {
        CLtStmt schema(connection.Handle(), "select count(*) from sqlite_master");
        schema.Step();
        return DbHealth::Sound;
    } catch (const CLtException& e) {
        why = std::string(e.what()) + " (" + std::to_string(e.Code()) + ")";
        code = e.Code();
        return IsDamage(e.Code()) ? DbHealth::Damaged : DbHealth::OutOfReach;
    }
}

// How far a whole-file check looks: every page read once (SQLite's quick
// check), or, for a second look, every index held against its table too.
enum class FileCheck { Pages, PagesAndIndexes };

// The whole file, every page read once by SQLite's quick check: damage in a
// page the schema read never reaches (a table's or an index's) shows here,
// not first in the middle of a sync. Its cost is one read of the file,
// whatever is damaged: it stops at the first fault, and the answer is cut.
// The full check also finds a page that lost its rows and stays well formed
// (a lost write), by the index entries that still name them.
DbHealth CheckWholeFile(CLtConn& connection, std::string& why, int& code, FileCheck depth = FileCheck::Pages)
{
    const size_t kMaxAnswerBytes = 200;
    const int64_t start = CPlatformClock::MonotonicMicroseconds();
    const bool full = depth == FileCheck::PagesAndIndexes;
    try {
        CLtStmt check(connection.Handle(), full ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)");
        std::string answer = check.Step() ? check.ColumnAsText(0) : std::string("no answer");
        g_message("Db check: the whole file read%s in %lld ms", full ? " with its indexes" : "",
                  static_cast<long long>((CPlatformClock::MonotonicMicroseconds() - start) / 1000));
        if (answer == "ok")
            return DbHealth::Sound;
        if (answer.size() > kMaxAnswerBytes)
            answer.resize(kMaxAnswerBytes);
        std::replace(answer.begin(), answer.end(), '\n', ' ');
        why = std::string(full ? "the full whole-file check found: " : "the whole-file check found: ") + answer;
        return DbHealth::Damaged;
    } catch (const CLtException& e) {
        why = std::string(e.what()) + " (" + std::to_string(e.Code()) + ")";
        code = e.Code();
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

// The account the settings tables name: the current user's name (a system
// value) and that user's row on the current server (the server whose row
// holds the current server's address, a system value too; 0 without one).
// The settings store writes the name and the rows together, so a name whose
// rows are gone is rows a damaged file lost, never an account removed.
enum class AccountRows { Whole, None, Lost };

AccountRows ReadAccountRows(sqlite3* db, std::string& user)
{
    {
        CLtStmt current(db, "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447");
        if (!current.Step() || current.ColumnType(0) == SQLITE_NULL)
            return AccountRows::None;
        user = current.ColumnAsText(0);
    }
    CLtStmt rows(db, "select 1 from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and VALUE = ?1 and SERVERID = "
                     "ifnull((select s.SERVERID from QXMSERVERSETTINGS as s, QXMSYSTEMSETTINGS as y "
                     "where s.IKEY = 570425345 and y.IKEY = 33554446 and s.VALUE = y.VALUE), 0)");
    rows.BindText(1, user.c_str());
    return rows.Step() ? AccountRows::Whole : AccountRows::Lost;
}

// Messages whose fields are held while the items table lacks their row:
// the tables are written together, so such a message is rows lost.
int MessagesWithoutItems(sqlite3* db)
{
    CLtStmt count(db, "select count(*) from MAILFIELDS where ID not in (select ID from SITEMS)");
    return count.Step() ? count.ColumnInt(0) : 0;
}

bool HoldsMail(sqlite3* db)
{
    CLtStmt items(db, "select exists (select 1 from SITEMS) or exists (select 1 from MAILFIELDS)");
    return items.Step() && items.ColumnInt(0) != 0;
}

// Whether the settings still name the account; false with why when the
// rows of a named account are lost from a database that holds mail, or
// the name of an account whose rows are there (the daemon not resting for
// an account removed): either is then damage, for the damaged file's road
// with a kept copy, which takes the name back from the rows. From one that
// holds none, or one just made anew from what a damaged file gave, the
// name that leads nowhere is dropped, and the configuration file's account
// stands in. Throws CLtException.
bool AccountSettled(sqlite3* db, bool justMade, std::string& why)
{
    std::string user;
    const AccountRows rows = ReadAccountRows(db, user);
    if (rows == AccountRows::None) {
        int server = 0;
        if (!justMade && !CDbAdmin::AtRest() && dbadmin::NameLeftInRows(db, user, server) && HoldsMail(db)) {
            why = "the settings name no account while its rows name '" + user + "'";
            return false;
        }
        return true;
    }
    if (rows != AccountRows::Lost)
        return true;
    if (HoldsMail(db) && !justMade) {
        why = "the settings name the account '" + user + "' but its rows are gone";
        return false;
    }
    g_message("Db check: the account '%s' lost its settings rows; the configuration file's account stands in",
              user.c_str());
    CLtStmt(db, "delete from QXMSYSTEMSETTINGS where IKEY = 33554447").Step();
    return true;
}

// Tables small enough to be held against their indexes at every start.
const char* const kTablesHeldAgainstIndexes[] = {"FOLDERS",           "FOLDERSETTINGS",    "EDITLOG",
                                                 "QXMSYSTEMSETTINGS", "QXMSERVERSETTINGS", "QXMUSERSERVERSETTINGS"};

// Rows a lost write took that no statement trips over (a leaf written back
// without its last rows, well formed) in the folders and their settings,
// the edit log and the account: their tables are held against their
// indexes whole, at the cost of those small tables alone, never a read of
// the whole file (the messages' are looked at beside the loop). Throws
// CLtException.
bool RowsLost(sqlite3* db, std::string& why)
{
    const int64_t start = CPlatformClock::MonotonicMicroseconds();
    for (const char* table : kTablesHeldAgainstIndexes) {
        if (!SchemaHolds(db, "table", table))
            continue;
        CLtStmt check(db, (std::string("PRAGMA integrity_check(") + table + ")").c_str());
        std::string answer = check.Step() ? check.ColumnAsText(0) : std::string("ok");
        if (answer != "ok") {
            const size_t kMaxAnswerBytes = 200;
            if (answer.size() > kMaxAnswerBytes)
                answer.resize(kMaxAnswerBytes);
            std::replace(answer.begin(), answer.end(), '\n', ' ');
            why = std::string("rows of ") + table + " are lost while its indexes name them: " + answer;
            return true;
        }
    }
    g_message("Db check: rows held against their indexes in %lld ms",
              static_cast<long long>((CPlatformClock::MonotonicMicroseconds() - start) / 1000));
    return false;
}

DbHealth ExamineFile(const std::string& path, const char* database, bool justMade, std::string& why, int& code,
                     const char*& kind)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr) {
        why = "no database connection";
        return DbHealth::OutOfReach;
    }
    // Looked at before the connection reads the file: SQLite drops a hot
    // journal it cannot read back as it first reads, and the file is then
    // left half written with nothing to tell.
    if (CDbAdmin::DamageMarked(path)) {
        why = "the last run met damage in this file";
        return DbHealth::Damaged;
    }
    if (CDbAdmin::JournalSpoiled(path)) {
        why = "its hot journal cannot be read back";
        return DbHealth::Damaged;
    }
    const bool owed = CDbAdmin::WholeCheckOwed(path);
    DbHealth health = ProbeFile(*connection, why, code);
    if (health == DbHealth::Sound)
        health = CheckWholeFile(*connection, why, code, owed ? FileCheck::PagesAndIndexes : FileCheck::Pages);
    if (health != DbHealth::Sound)
        return health;
    if (owed) {
        g_message("Db check: the damage the last run could not confirm is not in the file");
        CDbAdmin::ForgetWholeCheck(path);
    }

    fhms_ifobj* store = nullptr;
    try {
        int failure = 0;
        store = CDbAdmin::OpenMailStore(database, &failure);
        if (store == nullptr) {
            why = Describe("mail store tables not loaded", failure);
            code = failure;
            return failure == 0 ? DbHealth::OutOfReach : HealthOf(failure);
        }
        fhms_check(store);
        CLtTransaction transaction(connection->Handle());
        CDbAdmin::UpgradeSchema(connection->Handle());
        if (!AccountSettled(connection->Handle(), justMade, why)) {
            kind = CDbAdmin::kRemadeForLostRows;
            return DbHealth::Damaged;
        }
        transaction.Commit();
        if (RowsLost(connection->Handle(), why)) {
            kind = CDbAdmin::kRemadeForLostRows;
            return DbHealth::Damaged;
        }
        // Without an account the daemon rests, and a later one removes the
        // mail; messages without items would be taken for gone. A page that
        // lost its rows and stays well formed (a lost write) passes the
        // quick check: such a file is looked at once more, whole.
        std::string user;
        const bool accountWhole = ReadAccountRows(connection->Handle(), user) == AccountRows::Whole;
        const int withoutItems = MessagesWithoutItems(connection->Handle());
        if (!accountWhole || withoutItems > 0) {
            const DbHealth health = CheckWholeFile(*connection, why, code, FileCheck::PagesAndIndexes);
            if (health != DbHealth::Sound)
                return health;
        }
        if (withoutItems > 0)
            g_warning("Db check: %d messages have fields and no item row; their files are kept", withoutItems);
    } catch (const CLtException& e) {
        why = Describe(e.what(), e.Code());
        code = e.Code();
        return HealthOf(e.Code());
    } catch (const std::exception& e) {
        why = e.what();
        return DbHealth::OutOfReach;
    }
    return DbHealth::Sound;
}

// Files left by rows that never committed, or by a process that died
// before removing them; the database is fine whatever happens here. While a
// kept copy's unsent work waits, the files of its messages are among them.
void SweepFilesWithoutRows(const std::string& path, const char* database)
{
    if (CDbAdmin::UnsentOwed(path))
        return;
    try {
        if (fhms_ifobj* store = CDbAdmin::OpenMailStore(database))
            fhms_remove_orphan_files(store);
    } catch (const std::exception& e) {
        g_warning("Db check: files without rows not swept: %s", e.what());
    }
}

// A read the medium failed, or that came back short inside the file, hands
// SQLite zeros for the page: the file then looks damaged whatever it holds,
// and taken for damaged it would be made anew from nothing. Where the last
// failed read started goes to unreadableAt (-1 when every read went well).
DbHealth Examine(const std::string& path, const char* database, bool justMade, std::string& why, int& code,
                 const char*& kind, int64_t& unreadableAt)
{
    const uint64_t faultsBefore = LtReadFaults();
    kind = CDbAdmin::kRemadeForDamage;
    unreadableAt = -1;
    const DbHealth health = ExamineFile(path, database, justMade, why, code, kind);
    if (health == DbHealth::Sound || LtReadFaults() == faultsBefore)
        return health;
    unreadableAt = LtLastReadFaultOffset();
    if (health != DbHealth::Damaged)
        return health;
    why = "reads of the file failed or came back short (" + std::to_string(LtReadFaults() - faultsBefore) +
          "), which says nothing of what it holds; it looked like: " + why;
    code = SQLITE_IOERR;
    return DbHealth::OutOfReach;
}

}  // namespace

void CDbAdmin::CheckDatabase(bool recreationAllowed, const char* database, const char* schema)
{
    CLtConn::s_OnDamage = &CDbAdmin::OweConnectionCheck;
    TakeUpMailFilesAside();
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
    const std::string path = DatabasePath(database);
    std::string why;
    int code = 0;
    const char* kind = kRemadeForDamage;
    int64_t unreadableAt = -1;
    DbHealth health = Examine(path, database, !recreationAllowed, why, code, kind, unreadableAt);
    CloseDatabase();
    if (health == DbHealth::Sound) {
        CUnreadableTally::Forget(path);
        // A database made anew by an earlier run whose mail has not come
        // back yet.
        TakeUpRemade(path);
        // What a remake could not read of the unsent work; not in the start
        // that made the database, which met the failing reads just now.
        if (recreationAllowed)
            TakeUpUnsent(path);
        SweepFilesWithoutRows(path, database);
        return;
    }
    if (health == DbHealth::OutOfReach) {
        if (IsLock(code))
            s_EndStartUp(kExitUnusable, "mail database locked by another process: gave up after " +
                                            std::to_string(CLtConn::StartupSecondsWaited()) + " s of waiting (" +
                                            path + "); it is left as it is");
        // A read that failed may pass later (a card not ready yet after a
        // boot or a resume); one that fails at the same place through
        // minutes of starts never will, and would keep every start from
        // serving.
        const CUnreadableTally::Tally tally =
            unreadableAt >= 0 ? CUnreadableTally::Note(path, unreadableAt) : CUnreadableTally::Tally();
        const std::string place = "the same place of the file (byte " + std::to_string(unreadableAt) + ")";
        const std::string span = std::to_string(tally.spanMillis / 1000) + " s";
        if (!CUnreadableTally::TakenForDamage(tally) || !recreationAllowed) {
            s_EndStartUp(kExitUnusable,
                         "Db check failed, database left as it is: " + why +
                             (tally.starts > 0
                                  ? "; " + place + " failed to read at start " + std::to_string(tally.starts) +
                                        " in a row, over " + span + "; once its failures span " +
                                        std::to_string(CUnreadableTally::kDamageSpanMillis / 60000) +
                                        " minutes of starts it is taken for damaged and made anew"
                                  : std::string()));
            exit(kExitUnusable);
        }
        why = place + " did not read at " + std::to_string(tally.starts) + " starts in a row over " + span +
              "; what the rest of it gives is carried";
        kind = kRemadeForUnreadable;
    }

    g_message("Db corruption");
    g_message("Db check: %s", why.c_str());
    if (!recreationAllowed) {
        // Only a database just made lands here, after a remake with what a
        // damaged one still gave (its folders, the account): it is not worth
        // a second try in this start, and it stays where it is, so that the
        // next start makes it anew from what it holds, as any damaged one.
        CloseDatabase();
        ReleaseMailStore();
        s_EndStartUp(kExitUnusable, "mail database made anew and found damaged at once (" + why +
                                        "); it is left as it is, to be made anew at the next start");
        exit(kExitUnusable);
    }
    std::string failure;
    if (!RemakeDamagedDatabase(database, schema, failure, kind)) {
        // Through the fatal errors' delay, so that a supervisor that
        // restarts the daemon does not spin on a disk that stays full.
        Fatal("mail database found damaged and not made anew: " + failure +
              "; it is left as it is, with its mail files, for the next start");
    }
    // The new database is checked once, as a created one is.
    VerifyDatabase(false, database, schema);
}
