// The carry of a database made anew for a damaged one: what the user wrote
// or changed on the device and the server has not had yet.
#include "DbAdminCarry.h"

#include "CLtException.h"
#include "CLtStmt.h"
#include "FhMailStore.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace dbadmin {

namespace {

const int kOutboxFolder = 2;
const int kMaxOutboxItemsRead = 1024;
const int kMaxEditsRead = 65536;
const int kItemDeleted = 1;
const int kFieldEdited = 2;
const int kItemCreated = 5;
// A creation row the server's own items carry; the device's have none.
const char kServerMark[] = "server";
// What the record of a take-up holds: a message, a change, the take-up
// done.
const int kCarriedItem = 1;
const int kCarriedEdit = 2;
const int kTakeUpDone = 3;
// Rows of that record read from a damaged file at most: the messages and
// changes of two kept copies.
const int kMaxRecordRead = 2 * (kMaxOutboxItemsRead + kMaxEditsRead);

void Execute(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw CLtException::FromConnection(rc, db);
}

// Copies into the new database the rows of a table of the damaged file that
// the condition (with key for its one parameter) selects, as they are;
// false when the damaged file did not read them all or the new database
// refused one of them (counted in refused), what was copied then the
// caller's to undo. The first column of each row copied goes to firsts when
// given.
bool CopyRowsOf(sqlite3* damaged, sqlite3* fresh, const char* table, const std::string& columns, const char* condition,
                int key, size_t& rows, size_t& refused, std::vector<int>* firsts = nullptr)
{
    const int count = 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
    std::string insert = std::string("insert into ") + table + " (" + columns + ") values (?";
    for (int i = 1; i < count; ++i)
        insert += ", ?";
    insert += ")";
    std::unique_ptr<CLtStmt> read;
    try {
        read.reset(new CLtStmt(damaged, ("select " + columns + " from " + table + " where " + condition).c_str()));
        read->BindInt(1, key);
    } catch (const CLtException&) {
        return false;
    }
    for (;;) {
        try {
            if (!read->Step())
                return true;
        } catch (const CLtException&) {
            return false;
        }
        if (firsts != nullptr)
            firsts->push_back(read->ColumnInt(0));
        CLtStmt add(fresh, insert.c_str());
        for (int i = 0; i < count; ++i)
            add.BindColumnOf(i + 1, *read, i);
        if (!InsertTaken(add)) {
            ++refused;
            return false;
        }
        ++rows;
    }
}

// The columns of the new database's mail fields, quoted, as the damaged
// file is asked for them.
std::string MailFieldColumns(sqlite3* fresh)
{
    std::string columns;
    CLtStmt names(fresh, "pragma table_info(MAILFIELDS)");
    while (names.Step()) {
        std::string name = names.ColumnAsText(1);
        std::string quoted = "\"";
        for (char c : name)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        columns += (columns.empty() ? "" : ", ") + quoted + "\"";
    }
    return columns;
}

// One message whole (its item, fields, attachments and their headers) or
// not at all, a row the new database refuses included (the message is then
// counted as not carried); its files are kept where they lie.
bool CarryItem(sqlite3* damaged, sqlite3* fresh, int item, const std::string& mailColumns, Carried& carried)
{
    Execute(fresh, "SAVEPOINT outbox_item");
    size_t rows = 0;
    size_t mailRows = 0;
    size_t refused = 0;
    std::vector<int> attachments;
    bool whole =
        CopyRowsOf(damaged, fresh, "SITEMS", "ID, FOLDER", "ID = ?", item, rows, refused) && rows == 1 &&
        CopyRowsOf(damaged, fresh, "MAILFIELDS", mailColumns, "ID = ?", item, mailRows, refused) && mailRows == 1 &&
        CopyRowsOf(damaged, fresh, "SFIELDS", "SITEM, SFTYPE, NUM, CONTENT", "SITEM = ?", item, rows, refused) &&
        CopyRowsOf(damaged, fresh, "ATTACHMENTS", "ID, NUM, OWNER, CHKSUM", "OWNER = ?", item, rows, refused,
                   &attachments);
    for (size_t i = 0; whole && i < attachments.size(); ++i)
        whole = CopyRowsOf(damaged, fresh, "ATTACHMENTHDRS", "HDRTYPE, ATTACHMENT, VALUE", "ATTACHMENT = ?",
                           attachments[i], rows, refused);
    if (!whole) {
        Execute(fresh, "ROLLBACK TO outbox_item");
        Execute(fresh, "RELEASE outbox_item");
        return false;
    }
    Execute(fresh, "RELEASE outbox_item");
    carried.files.insert(fhms_body_path(item));
    carried.files.insert(fhms_body_path_r(item));
    for (int attachment : attachments)
        carried.files.insert(fhms_attachment_path(attachment));
    return true;
}

// The key the server knows a message by; one the new database refuses is
// counted, and the message's edits go without it.
void CarryKey(sqlite3* damaged, sqlite3* fresh, int item, Carried& carried)
{
    Execute(fresh, "SAVEPOINT server_key");
    size_t rows = 0;
    if (!CopyRowsOf(damaged, fresh, "SERVERKEYS", "SITEM, FOLDER, SKEY, ANCHOR, ANSWERED", "SITEM = ?", item, rows,
                    carried.refused)) {
        g_message("Server key of message %d not carried from the damaged database", item);
        Execute(fresh, "ROLLBACK TO server_key");
    }
    Execute(fresh, "RELEASE server_key");
}

void MakeRecord(sqlite3* db)
{
    Execute(db, "CREATE TABLE IF NOT EXISTS CARRIEDROWS (COPY TEXT NOT NULL, KIND INTEGER NOT NULL, "
                "ID INTEGER NOT NULL, PRIMARY KEY (COPY, KIND, ID))");
}

}  // namespace

bool InsertTaken(CLtStmt& insert)
{
    try {
        insert.Step();
        return true;
    } catch (const CLtException& e) {
        // What the row holds (a key twice, a value the column does not
        // take): the next row may go in. Anything else (a full disk, an
        // I/O error) ends the new database.
        const int code = e.Code() & 0xff;
        if (code != SQLITE_CONSTRAINT && code != SQLITE_MISMATCH && code != SQLITE_TOOBIG && code != SQLITE_RANGE)
            throw;
        g_message("A row of the damaged database refused by the new one: %s", e.what());
        return false;
    }
}

bool NameLeftInRows(sqlite3* db, std::string& user, int& server)
{
    {
        CLtStmt current(db, "select 1 from QXMSYSTEMSETTINGS where IKEY = 33554447 and VALUE is not null");
        if (current.Step())
            return false;
    }
    CLtStmt rows(db, "select VALUE, SERVERID from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and "
                     "typeof(VALUE) = 'text' and VALUE <> '' order by SERVERID = ifnull((select s.SERVERID from "
                     "QXMSERVERSETTINGS as s, QXMSYSTEMSETTINGS as y where s.IKEY = 570425345 and "
                     "y.IKEY = 33554446 and s.VALUE = y.VALUE), -1) desc, SERVERID desc, USERID desc limit 1");
    if (!rows.Step())
        return false;
    user = rows.ColumnAsText(0);
    server = rows.ColumnInt(1);
    return true;
}

Carried CarryUnsent(sqlite3* damaged, sqlite3* fresh, const TakeUp* takeUp)
{
    Carried carried;
    std::vector<int> items;
    try {
        CLtStmt read(damaged, "select ID from SITEMS where FOLDER = ? order by ID limit ?");
        read.BindInt(1, kOutboxFolder);
        read.BindInt(2, kMaxOutboxItemsRead + 1);
        while (read.Step()) {
            if (items.size() == static_cast<size_t>(kMaxOutboxItemsRead)) {
                carried.outboxCut = true;
                break;
            }
            items.push_back(read.ColumnInt(0));
        }
    } catch (const CLtException& e) {
        carried.outboxCut = true;
        g_message("Outbox of the damaged database not all read: %s", e.what());
    }
    const std::string mailColumns = MailFieldColumns(fresh);
    for (int item : items) {
        if (takeUp != nullptr && takeUp->items.count(item) != 0)
            continue;
        if (CarryItem(damaged, fresh, item, mailColumns, carried)) {
            ++carried.outbox;
            carried.itemIds.push_back(item);
        } else {
            ++carried.outboxLost;
        }
    }

    // A take-up after the sync brought the mail anew sends no change of a
    // message of the server: the gateway knows it by its new id now. The
    // device's own messages (the Outbox's, and those made on the device)
    // go with their changes.
    std::set<int> ownMessages(items.begin(), items.end());
    const bool onlyOwn = takeUp != nullptr && !takeUp->serverEdits;
    if (onlyOwn) {
        try {
            CLtStmt own(damaged, "select distinct SITEM from EDITLOG where ETYPE = ? and ARG1 <> ? limit ?");
            own.BindInt(1, kItemCreated);
            own.BindText(2, kServerMark);
            own.BindInt(3, kMaxEditsRead);
            while (own.Step())
                ownMessages.insert(own.ColumnInt(0));
        } catch (const CLtException& e) {
            carried.editsCut = true;
            g_message("Edit log of the kept copy not read: %s", e.what());
            return carried;
        }
    }

    // The edit log as it was, none of it part of a sync any more. A deleted
    // message still held under the server's key keeps that key, so that the
    // server's copy is answered for by the deletion rather than stored
    // again, and the deletion sent once the server has taken the key.
    size_t total = 0;
    bool counted = false;
    try {
        CLtStmt count(damaged, "select count(*) from EDITLOG");
        counted = count.Step();
        total = counted ? static_cast<size_t>(count.ColumnInt(0)) : 0;
    } catch (const CLtException&) {
    }
    // A message deleted twice (a request repeated) is still one message
    // with one key.
    std::set<int> deleted;
    std::set<int> edited;
    // The changes of each message that go only with it: the damaged file's
    // id, and the id in the new database.
    std::map<int, std::vector<std::pair<int, int64_t>>> changesOf;
    size_t editsRead = 0;
    size_t editsRefused = 0;
    size_t editsBefore = 0;
    std::unique_ptr<CLtStmt> read;
    try {
        read.reset(new CLtStmt(damaged, "select ID, ETYPE, FOLDER, SITEM, ARG1 from EDITLOG order by ID limit ?"));
        read->BindInt(1, kMaxEditsRead + 1);
    } catch (const CLtException& e) {
        carried.editsCut = true;
        g_message("Edit log of the damaged database not read: %s", e.what());
    }
    // Carried again, a change takes an id of the database it goes into.
    const char* insert = takeUp != nullptr ? "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING) "
                                             "values (?, ?, ?, ?, 0)"
                                           : "insert into EDITLOG (ID, ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING) "
                                             "values (?, ?, ?, ?, ?, 0)";
    while (read) {
        bool row = false;
        try {
            row = read->Step();
        } catch (const CLtException& e) {
            carried.editsCut = true;
            g_message("Edit log of the damaged database not all read: %s", e.what());
            break;
        }
        if (!row)
            break;
        if (editsRead == static_cast<size_t>(kMaxEditsRead)) {
            carried.editsCut = true;
            break;
        }
        ++editsRead;
        const int id = read->ColumnInt(0);
        const int type = read->ColumnInt(1);
        const int item = read->ColumnInt(3);
        if (takeUp != nullptr && takeUp->edits.count(id) != 0) {
            ++editsBefore;
            continue;
        }
        if (onlyOwn && ownMessages.count(item) == 0) {
            ++carried.editsStale;
            continue;
        }
        CLtStmt add(fresh, insert);
        const int first = takeUp != nullptr ? 1 : 0;
        for (int i = first; i < 5; ++i)
            add.BindColumnOf(i + 1 - first, *read, i);
        if (!InsertTaken(add)) {
            ++editsRefused;
            continue;
        }
        ++carried.edits;
        carried.editIds.push_back(id);
        if (type == kItemDeleted) {
            deleted.insert(item);
            continue;
        }
        // Its creation and its edits go only with the message.
        changesOf[item].emplace_back(id, add.LastInsertRowId());
        // A message made on the device and not yet sent, wherever it is
        // kept (the Outbox's go above): the server has no copy to give back.
        if (type == kFieldEdited ||
            (type == kItemCreated && read->ColumnInt(2) != kOutboxFolder && read->ColumnAsText(4) != kServerMark))
            edited.insert(item);
    }
    carried.editsLost = editsRefused;
    const size_t expected = editsBefore + carried.editsStale + carried.edits;
    if (counted && total > expected) {
        carried.editsLost = std::max(editsRefused, total - expected);
        carried.editsCut = false;
    }
    // An edit names a field, not its value: the edited message goes with it
    // (and its server key while held), or the edit could never be sent; so
    // does a message made on the device, or its creation would name
    // nothing. One the user deleted afterwards goes with its deletion alone.
    // A message the new database holds already went before; another under
    // its id (one a take-up finds in its place) takes its changes with it.
    for (int item : deleted)
        edited.erase(item);
    const std::set<int> carriedNow(carried.itemIds.begin(), carried.itemIds.end());
    for (int item : edited) {
        CLtStmt here(fresh, "select 1 from SITEMS where ID = ?");
        here.BindInt(1, item);
        const bool held = here.Step();
        if (held && (takeUp == nullptr || takeUp->items.count(item) != 0 || carriedNow.count(item) != 0))
            continue;
        if (!held && CarryItem(damaged, fresh, item, mailColumns, carried)) {
            carried.itemIds.push_back(item);
            CarryKey(damaged, fresh, item, carried);
            continue;
        }
        for (const auto& change : changesOf[item]) {
            CLtStmt drop(fresh, "delete from EDITLOG where ID = ?");
            drop.BindText(1, std::to_string(static_cast<long long>(change.second)).c_str());
            drop.Step();
            carried.editIds.erase(std::remove(carried.editIds.begin(), carried.editIds.end(), change.first),
                                 carried.editIds.end());
            carried.edits -= std::min<size_t>(carried.edits, 1);
            ++carried.editsLost;
        }
    }
    for (int item : deleted)
        CarryKey(damaged, fresh, item, carried);
    return carried;
}

void NoteCarried(sqlite3* db, const std::string& token, const Carried& carried)
{
    MakeRecord(db);
    for (int kind : {kCarriedItem, kCarriedEdit}) {
        for (int id : kind == kCarriedItem ? carried.itemIds : carried.editIds) {
            CLtStmt note(db, "insert or ignore into CARRIEDROWS (COPY, KIND, ID) values (?, ?, ?)");
            note.BindText(1, token.c_str());
            note.BindInt(2, kind);
            note.BindInt(3, id);
            note.Step();
        }
    }
}

bool CarriedBefore(sqlite3* db, const std::string& token, TakeUp& takeUp)
{
    MakeRecord(db);
    CLtStmt rows(db, "select KIND, ID from CARRIEDROWS where COPY = ?");
    rows.BindText(1, token.c_str());
    bool done = false;
    while (rows.Step()) {
        const int kind = rows.ColumnInt(0);
        if (kind == kCarriedItem)
            takeUp.items.insert(rows.ColumnInt(1));
        else if (kind == kCarriedEdit)
            takeUp.edits.insert(rows.ColumnInt(1));
        else if (kind == kTakeUpDone)
            done = true;
    }
    // The messages the sync brought anew since: any but the device's own
    // and what was carried.
    CLtStmt synced(db, "select exists (select 1 from SITEMS where FOLDER <> ? and ID not in (select ID from "
                       "CARRIEDROWS where COPY = ? and KIND = ?) and ID not in (select SITEM from EDITLOG where "
                       "ETYPE = ?))");
    synced.BindInt(1, kOutboxFolder);
    synced.BindText(2, token.c_str());
    synced.BindInt(3, kCarriedItem);
    synced.BindInt(4, kItemCreated);
    takeUp.serverEdits = synced.Step() && synced.ColumnInt(0) == 0;
    return !done;
}

void NoteTakeUpDone(sqlite3* db, const std::string& token)
{
    CLtStmt note(db, "insert or ignore into CARRIEDROWS (COPY, KIND, ID) values (?, ?, 0)");
    note.BindText(1, token.c_str());
    note.BindInt(2, kTakeUpDone);
    note.Step();
}

bool CarryRecord(sqlite3* damaged, sqlite3* fresh)
{
    try {
        CLtStmt table(damaged, "select 1 from sqlite_master where type = 'table' and name = 'CARRIEDROWS'");
        if (!table.Step())
            return true;
    } catch (const CLtException& e) {
        g_message("Record of the rows taken up not read: %s", e.what());
        return false;
    }
    MakeRecord(fresh);
    size_t rows = 0;
    std::unique_ptr<CLtStmt> read;
    try {
        read.reset(new CLtStmt(damaged, "select COPY, KIND, ID from CARRIEDROWS limit ?"));
        read->BindInt(1, kMaxRecordRead + 1);
        while (read->Step()) {
            if (++rows > static_cast<size_t>(kMaxRecordRead))
                return false;
            CLtStmt add(fresh, "insert or ignore into CARRIEDROWS (COPY, KIND, ID) values (?, ?, ?)");
            for (int i = 0; i < 3; ++i)
                add.BindColumnOf(i + 1, *read, i);
            if (!InsertTaken(add))
                return false;
        }
    } catch (const CLtException& e) {
        g_message("Record of the rows taken up not all read: %s", e.what());
        return false;
    }
    return true;
}

}  // namespace dbadmin
