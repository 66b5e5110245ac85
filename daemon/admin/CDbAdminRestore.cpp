// What a database made anew takes over from the file it replaces, read as
// it lies, bounded.
#include "DbAdminRestore.h"

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "FhMailStore.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>

namespace dbadmin {

void RaiseSequence(sqlite3* db, const char* table, int64_t id)
{
    const std::string seq = std::to_string(static_cast<long long>(id));
    {
        CLtStmt raise(db, "update sqlite_sequence set seq = max(seq, cast(? as integer)) where name = ?");
        raise.BindText(1, seq.c_str());
        raise.BindText(2, table);
        raise.Step();
    }
    if (sqlite3_changes(db) > 0)
        return;
    CLtStmt add(db, "insert into sqlite_sequence (name, seq) values (?, cast(? as integer))");
    add.BindText(1, table);
    add.BindText(2, seq.c_str());
    add.Step();
}

namespace {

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
// The folders from this id on sync only when their "Active" setting says so;
// those below have keys and defaults of their own.
const int kFirstFolderActiveBySetting = 5;

// What is read from a damaged file is bounded: its rows, their texts and
// values, and the work SQLite may spend on it. A device's folders are far
// fewer than the bound; its settings a few per folder.
const int kMaxFolderTextBytes = 1024;
const int kMaxFolderSettingBytes = 4096;
const int kMaxSettingsRead = 4096;
const int kMaxSettingBytes = 64 * 1024;
const int kReadStepsPerCheck = 1000;
const int kMaxReadChecks = 10000;

// The account and the device's settings, as the settings store keeps them:
// with them the new database signs on as the damaged one did, whoever gave
// the account (the setup wizard, the bus, the configuration file).
struct SettingsTable {
    const char* name;
    const char* columns;
    int count;
};
const SettingsTable kSettingsTables[] = {{"QXMSYSTEMSETTINGS", "IKEY, VALUE", 2},
                                         {"QXMSERVERSETTINGS", "SERVERID, IKEY, VALUE", 3},
                                         {"QXMUSERSERVERSETTINGS", "SERVERID, USERID, IKEY, VALUE", 4}};
// Tables whose ids are never handed out twice (AUTOINCREMENT): item ids are
// the keys the server knows messages by, and files are named after them.
const char* const kSequencedTables[] = {"FOLDERS", "SITEMS", "ATTACHMENTS", "EDITLOG"};

struct Folder {
    int id;
    std::string name;
    int parent;
    int type;
    // The file shows the folder synced: it has an anchor, or mail.
    bool synced;
};
struct FolderSetting {
    int folder;
    std::string key;
    std::string value;
};

// The folders a database gives and what was set on them, and whether all
// of it could be read.
struct FoldersRead {
    std::vector<Folder> folders;
    std::vector<FolderSetting> settings;
    bool settingsWhole = true;
    // Folders whose rows the table lost, taken from its index of names.
    size_t fromIndex = 0;
    // More folders or settings than the bounds: the first ones are taken.
    bool bounded = false;
    // Folders and settings whose texts pass their bounds, left out.
    size_t oversized = 0;
    // Folders and settings the new database refused.
    size_t refused = 0;
};

bool IsSyncState(const std::string& key)
{
    for (const char* state : kFolderSyncStateKeys)
        if (key == state)
            return true;
    return false;
}

int StopLongRead(void* checks)
{
    return ++*static_cast<int*>(checks) > kMaxReadChecks;
}

// What a count of rows of a damaged file answers; 0 when it does not read
// (the rows then are not known, and counted elsewhere as such).
size_t CountOf(sqlite3* source, const char* sql, int first, int second = 0)
{
    try {
        CLtStmt count(source, sql);
        count.BindInt(1, first);
        if (second != 0)
            count.BindInt(2, second);
        return count.Step() ? static_cast<size_t>(std::max(0, count.ColumnInt(0))) : 0;
    } catch (const CLtException& e) {
        g_message("Rows of the damaged database not counted: %s", e.what());
        return 0;
    }
}

// The folders a database still gives, and the folder settings but the
// sync's own record of each folder (those of folders not kept are left out
// when written); what cannot be read is left out, and a settings table that
// could not be read whole is said to be. Their anchors are not taken: the
// folders sync again from the start.
void ReadFolders(sqlite3* source, FoldersRead& read)
{
    std::set<int> ids;
    try {
        CLtStmt rows(source, "select ID, NAME, PARENT, FTYPE, ifnull(CLIENTANCHOR, '') not in ('', '<NULL>') or "
                             "ifnull(TEMPANCHOR, '') not in ('', '<NULL>') from FOLDERS where ID > 0 and "
                             "length(NAME) <= ? order by ID limit ?");
        rows.BindInt(1, kMaxFolderTextBytes);
        rows.BindInt(2, kMaxFoldersRead + 1);
        while (rows.Step()) {
            if (read.folders.size() == static_cast<size_t>(kMaxFoldersRead)) {
                read.bounded = true;
                break;
            }
            read.folders.push_back(Folder{rows.ColumnInt(0), rows.ColumnString(1), rows.ColumnInt(2),
                                          rows.ColumnInt(3), rows.ColumnInt(4) != 0});
            ids.insert(read.folders.back().id);
        }
    } catch (const CLtException& e) {
        read.bounded = read.bounded || (e.Code() & 0xff) == SQLITE_INTERRUPT;
        g_message("Folders of the database not all read: %s", e.what());
    }
    // A lost write leaves the folder rows short while the index of their
    // names still names them: those come back as top-level mail folders
    // (where they stood is what was lost), so that their mail syncs again.
    try {
        CLtStmt names(source, "select ID, NAME from FOLDERS indexed by FOLDERS_NAME where ID > 0 and "
                              "length(NAME) <= ? order by NAME limit ?");
        names.BindInt(1, kMaxFolderTextBytes);
        names.BindInt(2, kMaxFoldersRead + 1);
        while (names.Step()) {
            if (ids.count(names.ColumnInt(0)) != 0)
                continue;
            if (read.folders.size() == static_cast<size_t>(kMaxFoldersRead)) {
                read.bounded = true;
                break;
            }
            read.folders.push_back(Folder{names.ColumnInt(0), names.ColumnString(1), 0, kEmailFolderType, false});
            ids.insert(read.folders.back().id);
            ++read.fromIndex;
        }
    } catch (const CLtException& e) {
        g_message("Folder names of the database's index not read: %s", e.what());
    }
    for (Folder& folder : read.folders) {
        if (folder.synced)
            continue;
        try {
            CLtStmt mail(source, "select exists (select 1 from SITEMS where FOLDER = ?)");
            mail.BindInt(1, folder.id);
            folder.synced = mail.Step() && mail.ColumnInt(0) != 0;
        } catch (const CLtException& e) {
            g_message("Mail of folder %d of the database not looked at: %s", folder.id, e.what());
        }
    }
    try {
        // A setting without a value reads as its default: nothing to carry.
        CLtStmt rows(source, "select FOLDER, SKEY, VALUE from FOLDERSETTINGS where VALUE is not null and "
                             "length(SKEY) <= ? and length(VALUE) <= ? limit ?");
        rows.BindInt(1, kMaxFolderTextBytes);
        rows.BindInt(2, kMaxFolderSettingBytes);
        rows.BindInt(3, kMaxFolderSettingsRead + 1);
        int seen = 0;
        while (rows.Step()) {
            if (++seen > kMaxFolderSettingsRead) {
                read.bounded = true;
                break;
            }
            const int folder = rows.ColumnInt(0);
            std::string key = rows.ColumnString(1);
            // Those of no folder read are kept too: the folders' own rows
            // may be what is damaged, and a default folder made again
            // takes its settings back; and the pseudo-folders hold the
            // user's own (the signatures).
            if (IsSyncState(key))
                continue;
            read.settings.push_back(FolderSetting{folder, std::move(key), rows.ColumnString(2)});
        }
    } catch (const CLtException& e) {
        read.bounded = read.bounded || (e.Code() & 0xff) == SQLITE_INTERRUPT;
        read.settingsWhole = false;
        g_message("Folder settings of the database not all read: %s", e.what());
    }
    read.oversized += CountOf(source, "select count(*) from FOLDERS where ID > 0 and length(NAME) > ?1",
                              kMaxFolderTextBytes) +
                      CountOf(source, "select count(*) from FOLDERSETTINGS where VALUE is not null and "
                                      "(length(SKEY) > ?1 or length(VALUE) > ?2)",
                              kMaxFolderTextBytes, kMaxFolderSettingBytes);
}

void WriteFolders(sqlite3* fresh, FoldersRead& read)
{
    std::set<int> ids;
    for (const Folder& folder : read.folders) {
        CLtStmt add(fresh, "insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (?, ?, ?, ?)");
        add.BindInt(1, folder.id);
        add.BindText(2, folder.name.c_str());
        add.BindInt(3, folder.parent);
        add.BindInt(4, folder.type);
        if (InsertTaken(add))
            ids.insert(folder.id);
        else
            ++read.refused;
    }
    for (const FolderSetting& setting : read.settings) {
        if (ids.count(setting.folder) == 0 && !fhms_is_settings_pseudo_folder(setting.folder))
            continue;
        CLtStmt add(fresh, "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (?, ?, ?)");
        add.BindInt(1, setting.folder);
        add.BindText(2, setting.key.c_str());
        add.BindText(3, setting.value.c_str());
        if (!InsertTaken(add))
            ++read.refused;
    }
}

// Every row the damaged table still gives, as it is; a failure to read ends
// the table's copy, a row the new database refuses or whose value passes
// the bound is counted in left, any other failure to write throws.
size_t CopySettings(sqlite3* damaged, sqlite3* fresh, const SettingsTable& table, size_t& left)
{
    const std::string select = std::string("select ") + table.columns + " from " + table.name +
                               " where length(VALUE) <= ? limit ?";
    std::string insert = std::string("insert or replace into ") + table.name + " (" + table.columns + ") values (?";
    for (int i = 1; i < table.count; ++i)
        insert += ", ?";
    insert += ")";
    size_t copied = 0;
    size_t rows = 0;
    std::unique_ptr<CLtStmt> read;
    try {
        read.reset(new CLtStmt(damaged, select.c_str()));
        read->BindInt(1, kMaxSettingBytes);
        read->BindInt(2, kMaxSettingsRead);
    } catch (const CLtException& e) {
        g_message("%s of the damaged database not read: %s", table.name, e.what());
        return 0;
    }
    for (;;) {
        try {
            if (!read->Step())
                break;
        } catch (const CLtException& e) {
            g_message("%s of the damaged database not all read: %s", table.name, e.what());
            break;
        }
        ++rows;
        CLtStmt add(fresh, insert.c_str());
        for (int i = 0; i < table.count; ++i)
            add.BindColumnOf(i + 1, *read, i);
        if (InsertTaken(add))
            ++copied;
        else
            ++left;
    }
    const std::string from = std::string(" from ") + table.name + " where length(VALUE) ";
    left += CountOf(damaged, ("select count(*)" + from + "> ?1").c_str(), kMaxSettingBytes);
    if (rows == static_cast<size_t>(kMaxSettingsRead)) {
        const size_t within = CountOf(damaged, ("select count(*)" + from + "<= ?1").c_str(), kMaxSettingBytes);
        left += within > rows ? within - rows : 0;
    }
    return copied;
}

// The account's name the damaged file's settings lost while its user rows
// still name it (unless the daemon rests for an account removed): written
// back, with the server it belongs to when that was lost too, so that the
// new database signs on as the damaged one did. The name, or empty.
std::string TakeNameBack(sqlite3* fresh)
{
    std::string user;
    int server = 0;
    if (CDbAdmin::AtRest() || !NameLeftInRows(fresh, user, server))
        return std::string();
    {
        CLtStmt current(fresh, "select 1 from QXMSYSTEMSETTINGS where IKEY = 33554446 and VALUE = (select VALUE "
                               "from QXMSERVERSETTINGS where SERVERID = ? and IKEY = 570425345)");
        current.BindInt(1, server);
        if (!current.Step()) {
            CLtStmt address(fresh, "insert or replace into QXMSYSTEMSETTINGS (IKEY, VALUE) select 33554446, VALUE "
                                   "from QXMSERVERSETTINGS where SERVERID = ? and IKEY = 570425345");
            address.BindInt(1, server);
            address.Step();
        }
    }
    CLtStmt name(fresh, "insert or replace into QXMSYSTEMSETTINGS (IKEY, VALUE) values (33554447, ?)");
    name.BindText(1, user.c_str());
    name.Step();
    return user;
}

// The damaged database's high-water marks of its ids, where they are above
// the new one's.
void CopySequences(sqlite3* damaged, sqlite3* fresh)
{
    std::vector<std::pair<std::string, int64_t>> sequences;
    try {
        CLtStmt read(damaged, "select name, seq from sqlite_sequence limit 64");
        while (read.Step()) {
            const std::string name = read.ColumnAsText(0);
            for (const char* table : kSequencedTables)
                if (g_ascii_strcasecmp(name.c_str(), table) == 0 && read.ColumnType(1) == SQLITE_INTEGER)
                    sequences.emplace_back(table, std::stoll(read.ColumnAsText(1)));
        }
    } catch (const CLtException& e) {
        g_message("Ids of the damaged database not all read: %s", e.what());
    }
    for (const auto& sequence : sequences)
        RaiseSequence(fresh, sequence.first.c_str(), sequence.second);
}

}  // namespace

void OpenToRead(const std::string& path, CLtRawHandle& handle, int& checks)
{
    if (CLtConn::OpenFile(path, handle.Receive(), CLtConn::Access::AsItLies) != SQLITE_OK) {
        // The handle SQLite hands out even when the open fails.
        handle.Receive();
        return;
    }
    sqlite3_progress_handler(handle.Get(), kReadStepsPerCheck, &StopLongRead, &checks);
    // A file cut short is refused whole unless the schema's own checks are
    // relaxed; the handle writes nothing either way.
    sqlite3_exec(handle.Get(), "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
}

Restored Restore(sqlite3* fresh, const std::string& damagedPath)
{
    Restored restored;
    FoldersRead read;
    CLtRawHandle damaged;
    int checks = 0;
    OpenToRead(damagedPath, damaged, checks);
    if (damaged.Get() == nullptr)
        g_message("Folders of the damaged database not read: it does not open");
    else
        ReadFolders(damaged.Get(), read);
    std::vector<Folder>& folders = read.folders;
    std::vector<FolderSetting>& settings = read.settings;
    restored.folders = folders.size();
    std::set<int> ids;
    for (const Folder& folder : folders)
        ids.insert(folder.id);
    for (const DefaultFolder& folder : kDefaultFolders) {
        if (ids.insert(folder.id).second)
            folders.push_back(Folder{folder.id, folder.name, 0, kEmailFolderType, false});
    }
    restored.defaults = folders.size() - restored.folders;
    restored.fromIndex = read.fromIndex;
    // A folder that syncs only by its "Active" setting and has none: when
    // the settings did not read, whether it synced is unknown; when they
    // did, the file still shows it synced (an anchor, mail), or it is one
    // the mail application makes active on a new device. Either way it
    // syncs, rather than being left out of every sync without a word, and
    // the notice names it.
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder& folder = folders[i];
        const bool madeAgain = i >= restored.folders;
        if (folder.id < kFirstFolderActiveBySetting)
            continue;
        const bool set = std::any_of(settings.begin(), settings.end(), [&folder](const FolderSetting& setting) {
            return setting.folder == folder.id && setting.key == "Active";
        });
        if (set)
            continue;
        const bool madeActive = std::any_of(std::begin(kDefaultFolders), std::end(kDefaultFolders),
                                            [&folder](const DefaultFolder& made) {
                                                return made.id == folder.id && made.needsActiveSetting;
                                            });
        if (madeAgain) {
            if (!madeActive)
                continue;
        } else if (!read.settingsWhole) {
            restored.activeUnread.push_back(folder.name);
        } else if (folder.synced || madeActive) {
            restored.activeLost.push_back(folder.name);
        } else {
            continue;
        }
        settings.push_back(FolderSetting{folder.id, "Active", "1"});
    }
    restored.bounded = read.bounded;

    WriteFolders(fresh, read);
    restored.oversized = read.oversized;
    restored.refused = read.refused;
    if (damaged.Get() != nullptr) {
        for (const SettingsTable& table : kSettingsTables)
            restored.settings += CopySettings(damaged.Get(), fresh, table, restored.oversized);
        restored.nameTaken = TakeNameBack(fresh);
        CopySequences(damaged.Get(), fresh);
        restored.carried = CarryUnsent(damaged.Get(), fresh);
        restored.recordWhole = CarryRecord(damaged.Get(), fresh);
    } else {
        restored.recordWhole = false;
        restored.carried.outboxCut = true;
        restored.carried.editsCut = true;
    }
    return restored;
}

}  // namespace dbadmin

void CDbAdmin::CarryFolders(sqlite3* fresh, const std::string& old)
{
    dbadmin::FoldersRead read;
    CLtRawHandle source;
    int checks = 0;
    dbadmin::OpenToRead(old, source, checks);
    if (source.Get() == nullptr)
        return;
    dbadmin::ReadFolders(source.Get(), read);
    dbadmin::WriteFolders(fresh, read);
    g_message("Mail folders kept: %zu, with %zu of their settings; %zu left out for their size, %zu refused",
              read.folders.size(), read.settings.size(), read.oversized, read.refused);
}
