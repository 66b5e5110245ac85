// The road of a mail database found damaged, at start or while the daemon
// runs: the mark that outlives a kill, the look at a hot journal, the kept
// copies, and the new database with what the damaged one still gives.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "DaemonHome.h"
#include "DbAdminCarry.h"
#include "FhMailStore.h"
#include "ReplacementFile.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The first bytes of a journal SQLite can read back. A journal whose header
// is not synced yet has zeros there instead, and is no hot journal at all.
const unsigned char kJournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
const size_t kMaxMarkBytes = 64;
const size_t kMaxRemadeMarkBytes = 4096;

// A mark names the database file it was made for by its inode: the device
// number may differ at the next boot (a home mounted in another order), and
// a mark that outlives a power cut must still name its file then. The file
// a mark names stays linked while the mark matters (the damaged one under
// its kept name, the new one at the database's), so no other file takes its
// inode meanwhile.
std::string Identity(const struct stat& status)
{
    return std::to_string(static_cast<unsigned long long>(status.st_ino)) + "\n";
}

// Whether a mark's first line names the file; a mark of an earlier release
// gives the device number before the inode.
bool NamesFile(const std::string& line, const struct stat& status)
{
    const size_t blank = line.rfind(' ');
    const std::string inode = blank == std::string::npos ? line : line.substr(blank + 1);
    return !inode.empty() && inode.size() <= 20 && inode.find_first_not_of("0123456789") == std::string::npos &&
           inode == std::to_string(static_cast<unsigned long long>(status.st_ino));
}

bool SameFile(const std::string& path, const struct stat& file)
{
    struct stat status;
    return DaemonHome::Status(path, status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

void RemoveWithJournals(const std::string& path)
{
    DaemonHome::Unlink(path);
    for (const char* suffix : CDbAdmin::kJournalSuffixes)
        DaemonHome::Unlink(path + suffix);
}

// The journals go with the kept file: left at the database's name they
// would be played back into the new database made there.
void MoveJournals(const std::string& from, const std::string& to)
{
    for (const char* suffix : CDbAdmin::kJournalSuffixes) {
        const std::string journal = from + suffix;
        struct stat status;
        if (DaemonHome::Status(journal, status) != 0)
            continue;
        DaemonHome::Unlink(to + suffix);
        if (DaemonHome::Link(journal, to + suffix) != 0)
            g_warning("Journal of the damaged database not kept: %s", g_strerror(errno));
        DaemonHome::Unlink(journal);
    }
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
// The folders from this id on sync only when their "Active" setting says so;
// those below have keys and defaults of their own.
const int kFirstFolderActiveBySetting = 5;

// What is read from a damaged file is bounded: its rows, their texts and
// values, and the work SQLite may spend on it. A device's folders are far
// fewer than the bound; its settings a few per folder.
const int kMaxFoldersRead = 8192;
const int kMaxFolderSettingsRead = 8 * kMaxFoldersRead;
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

struct Restored {
    size_t folders = 0;
    size_t defaults = 0;
    size_t settings = 0;
    dbadmin::Carried carried;
    // Folders made active whose settings did not read, or lost the setting
    // that made them active while the file shows them synced: their names.
    std::vector<std::string> activeUnread;
    std::vector<std::string> activeLost;
    size_t fromIndex = 0;
    // The account's name the settings lost, taken from its rows.
    std::string nameTaken;
    bool bounded = false;
    // Rows whose texts pass their bounds, and rows the new database
    // refused: counted, never the end of the remake.
    size_t oversized = 0;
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

// Folder names as a notice names them: a few, each cut short, with no
// character that would end the notice's line.
std::string NamesOf(const std::vector<std::string>& names)
{
    const size_t kMaxNamed = 8;
    const size_t kMaxNameBytes = 64;
    std::string text;
    for (size_t i = 0; i < names.size() && i < kMaxNamed; ++i) {
        std::string name = names[i].substr(0, kMaxNameBytes);
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        text += (i == 0 ? "" : ", ") + name;
    }
    if (names.size() > kMaxNamed)
        text += " and " + std::to_string(names.size() - kMaxNamed) + " more";
    return text;
}

// Opens a database file that may be damaged for reading alone, its work
// bounded; null when it does not open.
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

void WriteFolders(sqlite3* fresh, FoldersRead& read)
{
    std::set<int> ids;
    for (const Folder& folder : read.folders) {
        CLtStmt add(fresh, "insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (?, ?, ?, ?)");
        add.BindInt(1, folder.id);
        add.BindText(2, folder.name.c_str());
        add.BindInt(3, folder.parent);
        add.BindInt(4, folder.type);
        if (dbadmin::InsertTaken(add))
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
        if (!dbadmin::InsertTaken(add))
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
        if (dbadmin::InsertTaken(add))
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
    if (CDbAdmin::AtRest() || !dbadmin::NameLeftInRows(fresh, user, server))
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
    for (const auto& sequence : sequences) {
        const std::string seq = std::to_string(sequence.second);
        {
            CLtStmt raise(fresh, "update sqlite_sequence set seq = max(seq, cast(? as integer)) where name = ?");
            raise.BindText(1, seq.c_str());
            raise.BindText(2, sequence.first.c_str());
            raise.Step();
        }
        if (sqlite3_changes(fresh) > 0)
            continue;
        CLtStmt add(fresh, "insert into sqlite_sequence (name, seq) values (?, cast(? as integer))");
        add.BindText(1, sequence.first.c_str());
        add.BindText(2, seq.c_str());
        add.Step();
    }
}

// Gives a database made anew for a damaged one, inside its transaction, its
// mail folders back, so that the next sync brings the mail again without
// the user: the folders the damaged file still gives, and the default
// folders it lacks; with them the account's settings and the ids handed
// out. The damaged file is read as it lies, never written.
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
        restored.carried = dbadmin::CarryUnsent(damaged.Get(), fresh);
    } else {
        restored.carried.outboxCut = true;
        restored.carried.editsCut = true;
    }
    return restored;
}

}  // namespace

void CDbAdmin::MarkDamage(const std::string& database)
{
    struct stat status;
    if (DaemonHome::Status(database, status) != 0)
        return;
    const std::string identity = Identity(status);
    CReplacementFile mark;
    if (!mark.Begin(database + kDamageMarkSuffix, 0600) || !mark.Write(identity.data(), identity.size()) ||
        !mark.Commit())
        g_warning("Damage of the mail database not marked for the next start: %s", g_strerror(errno));
}

bool CDbAdmin::DamageMarked(const std::string& database)
{
    const std::string markPath = database + kDamageMarkSuffix;
    std::string mark;
    if (!DaemonHome::ReadRegularFile(markPath, kMaxMarkBytes, mark))
        return false;
    struct stat status;
    const size_t end = mark.find('\n');
    if (end != std::string::npos && end + 1 == mark.size() && DaemonHome::Status(database, status) == 0 &&
        NamesFile(mark.substr(0, end), status))
        return true;
    // The file it named was made anew since.
    DaemonHome::Unlink(markPath);
    return false;
}

void CDbAdmin::UnmarkDamage(const std::string& database)
{
    DaemonHome::Unlink(database + kDamageMarkSuffix);
}

void CDbAdmin::MarkConnectionDamage()
{
    if (CLtConn* connection = CLtConn::Instance())
        MarkDamage(connection->Path());
}

void CDbAdmin::OweConnectionCheck()
{
    if (CLtConn* connection = CLtConn::Instance())
        OweWholeCheck(connection->Path());
}

bool CDbAdmin::JournalSpoiled(const std::string& database)
{
    int fd = DaemonHome::Open(database + "-journal", O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char header[sizeof kJournalMagic];
    struct stat status;
    ssize_t got = 0;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        got = pread(fd, header, sizeof header, 0);
    close(fd);
    if (got <= 0)
        return false;
    const size_t length = static_cast<size_t>(got);
    const bool zeros = std::all_of(header, header + length, [](unsigned char b) { return b == 0; });
    return !zeros && memcmp(header, kJournalMagic, length) != 0;
}

std::string CDbAdmin::KeepDamaged(const std::string& database)
{
    struct stat damaged;
    if (DaemonHome::Status(database, damaged) != 0)
        return "";
    const std::string first = database + kDamagedSuffix;
    const std::string other = database + kOtherDamagedSuffix;
    for (const std::string& kept : {first, other}) {
        if (SameFile(kept, damaged)) {
            MoveJournals(database, kept);
            return kept;
        }
    }
    // The copy that holds the user's mail is never replaced by a later one
    // that holds less (a database made anew that soon went bad again).
    std::string target = first;
    struct stat held;
    if (DaemonHome::Status(first, held) == 0) {
        target = other;
        if (damaged.st_size > held.st_size) {
            RemoveWithJournals(other);
            if (DaemonHome::Rename(first, other) == 0) {
                MoveJournals(first, other);
                target = first;
            }
        }
    }
    RemoveWithJournals(target);
    if (DaemonHome::Link(database, target) != 0) {
        g_warning("Damaged database %s not kept: %s", database.c_str(), g_strerror(errno));
        MoveJournals(database, target);
        return "";
    }
    MoveJournals(database, target);
    return target;
}

uint64_t CDbAdmin::RemoveKeptCopies()
{
    // A home not made yet keeps no copies, and a disk without room is no
    // place to make it: the start makes it once it goes on.
    struct stat home;
    if (lstat(DaemonHome::Path().c_str(), &home) != 0 || !S_ISDIR(home.st_mode))
        return 0;
    const std::string database = DefaultDatabase();
    struct stat current;
    const bool hasCurrent = DaemonHome::Status(database, current) == 0;
    uint64_t freed = 0;
    for (const char* suffix : {kDamagedSuffix, kOtherDamagedSuffix}) {
        const std::string kept = database + suffix;
        struct stat status;
        // A remake cut short holds the database under both names: the
        // start's remake still needs it, and its removal frees nothing.
        if (DaemonHome::Status(kept, status) != 0 || (hasCurrent && SameFile(kept, current)))
            continue;
        uint64_t bytes = static_cast<uint64_t>(status.st_blocks) * 512;
        for (const char* journal : kJournalSuffixes) {
            struct stat journalStatus;
            if (DaemonHome::Status(kept + journal, journalStatus) == 0)
                bytes += static_cast<uint64_t>(journalStatus.st_blocks) * 512;
        }
        if (DaemonHome::Unlink(kept) != 0) {
            g_warning("Kept copy of the damaged mail database %s not removed: %s", kept.c_str(), g_strerror(errno));
            continue;
        }
        for (const char* journal : kJournalSuffixes)
            DaemonHome::Unlink(kept + journal);
        freed += bytes;
        if (s_DamagedCopy == kept)
            s_DamagedCopy.clear();
        g_warning("Kept copy of the damaged mail database %s removed to make room for the mail (%llu bytes): "
                  "the disk has no room left for both",
                  kept.c_str(), static_cast<unsigned long long>(bytes));
    }
    return freed;
}

void CDbAdmin::CarryFolders(sqlite3* fresh, const std::string& old)
{
    FoldersRead read;
    CLtRawHandle source;
    int checks = 0;
    OpenToRead(old, source, checks);
    if (source.Get() == nullptr)
        return;
    ReadFolders(source.Get(), read);
    WriteFolders(fresh, read);
    g_message("Mail folders kept: %zu, with %zu of their settings; %zu left out for their size, %zu refused",
              read.folders.size(), read.settings.size(), read.oversized, read.refused);
}

bool CDbAdmin::RemakeDamagedDatabase(const char* database, const char* schema, std::string& failure,
                                     const char* why)
{
    const std::string path = DatabasePath(database);
    CloseDatabase();
    ReleaseMailStore();
    // From here on a kill leaves the work to the next start.
    if (!DamageMarked(path))
        MarkDamage(path);
    std::string schemaPath;
    try {
        schemaPath = schema ? std::string(schema) : FindSchemaFile();
    } catch (const std::exception& e) {
        failure = e.what();
        return false;
    }
    g_message("Making the damaged database %s anew from %s", path.c_str(), schemaPath.c_str());

    Restored restored;
    CReplacementFile file;
    const int rc = BuildDatabase(path, schemaPath, file, [&](sqlite3* fresh) { restored = Restore(fresh, path); },
                                 failure);
    if (rc != SQLITE_OK)
        return false;
    const std::string kept = KeepDamaged(path);
    s_DamagedCopy = kept;
    s_RemadeWhy = why != nullptr ? why : kRemadeForDamage;
    s_RemadeShortfall.clear();
    if (s_RemadeWhy == kRemadeForUnreadable)
        s_RemadeShortfall += "; the same place of the file did not read at " + std::to_string(kUnreadableStarts) +
                             " starts in a row: what the rest of it gave was carried";
    if (!restored.nameTaken.empty())
        s_RemadeShortfall += "; the account's name the settings lost was taken back from its rows: " +
                             NamesOf({restored.nameTaken});
    if (!restored.activeUnread.empty())
        s_RemadeShortfall += "; the settings of " + std::to_string(restored.activeUnread.size()) +
                             " folders could not be read: " + NamesOf(restored.activeUnread) +
                             " sync as active folders";
    if (!restored.activeLost.empty())
        s_RemadeShortfall += "; the folder settings of " + NamesOf(restored.activeLost) +
                             " were lost: they sync as active folders";
    if (restored.fromIndex > 0)
        s_RemadeShortfall += "; " + std::to_string(restored.fromIndex) +
                             " folders whose rows were lost came back from the index of their names, at the top level";
    if (restored.bounded)
        s_RemadeShortfall += "; only the first " + std::to_string(kMaxFoldersRead) + " folders and " +
                             std::to_string(kMaxFolderSettingsRead) + " folder settings could be carried";
    const dbadmin::Carried& carried = restored.carried;
    if (carried.outboxLost > 0)
        s_RemadeShortfall += "; " + std::to_string(carried.outboxLost) +
                             " unsent messages of the Outbox could not be carried";
    if (carried.outboxCut)
        s_RemadeShortfall += "; the Outbox could not be read whole: unsent messages may be lost";
    if (carried.editsLost > 0)
        s_RemadeShortfall += "; " + std::to_string(carried.editsLost) +
                             " changes made on the device and not yet sent could not be carried";
    if (carried.editsCut)
        s_RemadeShortfall += "; the changes made on the device and not yet sent could not be read whole";
    if (restored.oversized > 0)
        s_RemadeShortfall += "; " + std::to_string(restored.oversized) +
                             " folders and settings longer than the bounds could not be carried";
    if (restored.refused + carried.refused > 0)
        s_RemadeShortfall += "; " + std::to_string(restored.refused + carried.refused) +
                             " rows the new database refused could not be carried";
    // The owed sync goes with the new file from before it is in place: put
    // there without its mark, a kill would leave an empty mailbox that no
    // start syncs.
    if (!MarkRemade(path, file.Descriptor())) {
        failure = std::string("the sync owed to the new database could not be marked: ") + g_strerror(errno);
        file.Discard();
        return false;
    }
    // The new file replaces the damaged one in one step; until then the
    // damaged one, with its mark, is the database.
    if (!file.Commit()) {
        failure = std::string("the new database could not be put in place: ") + g_strerror(errno);
        return false;
    }
    UnmarkDamage(path);
    ForgetWholeCheck(path);
    ForgetUnreadable(path);
    CLtConn::ForgetDamage();
    // The bodies and attachments were the damaged database's items, but
    // those of the unsent messages carried. A kill here leaves files without
    // rows, which the next start sweeps.
    EmptyMailDirectories(carried.files);
    s_MadeAnew = true;
    g_message("Mail folders made again: %zu read from the damaged database, %zu default; %zu settings kept; "
              "%zu unsent messages and %zu changes not yet sent carried",
              restored.folders, restored.defaults, restored.settings, carried.outbox, carried.edits);
    return true;
}

bool CDbAdmin::MarkRemade(const std::string& database, int newFile)
{
    struct stat status;
    std::string mark;
    if (newFile >= 0 && fstat(newFile, &status) == 0)
        mark = Identity(status) + s_DamagedCopy + "\n" + s_RemadeWhy + "\n" + s_RemadeShortfall;
    CReplacementFile file;
    if (mark.empty() || !file.Begin(database + kRemadeMarkSuffix, 0600) || !file.Write(mark.data(), mark.size()) ||
        !file.Commit()) {
        const int error = errno;
        g_warning("The sync owed to the database made anew not marked for the next start: %s", g_strerror(error));
        errno = error;
        return false;
    }
    return true;
}

void CDbAdmin::TakeUpRemade(const std::string& database)
{
    const std::string markPath = database + kRemadeMarkSuffix;
    std::string mark;
    if (!DaemonHome::ReadRegularFile(markPath, kMaxRemadeMarkBytes, mark))
        return;
    struct stat status;
    const size_t identityEnd = mark.find('\n');
    const size_t keptEnd = identityEnd == std::string::npos ? std::string::npos : mark.find('\n', identityEnd + 1);
    if (keptEnd == std::string::npos || DaemonHome::Status(database, status) != 0 ||
        !NamesFile(mark.substr(0, identityEnd), status)) {
        // Of a file made anew since, or cut short.
        DaemonHome::Unlink(markPath);
        return;
    }
    s_MadeAnew = true;
    s_DamagedCopy = mark.substr(identityEnd + 1, keptEnd - identityEnd - 1);
    // A mark of an earlier release gives no reason: its remakes were all
    // for damage SQLite found.
    const size_t whyEnd = mark.find('\n', keptEnd + 1);
    s_RemadeWhy = whyEnd == std::string::npos ? kRemadeForDamage : mark.substr(keptEnd + 1, whyEnd - keptEnd - 1);
    s_RemadeShortfall = mark.substr(whyEnd == std::string::npos ? keptEnd + 1 : whyEnd + 1);
}

void CDbAdmin::RemadeMailSynced()
{
    CLtConn* connection = CLtConn::Instance();
    const std::string database = connection ? connection->Path() : DefaultDatabase();
    struct stat status;
    if (DaemonHome::Status(database + kRemadeMarkSuffix, status) == 0)
        DaemonHome::Unlink(database + kRemadeMarkSuffix);
}

void CDbAdmin::ForgetRemake()
{
    s_MadeAnew = false;
    s_DamagedCopy.clear();
    s_RemadeShortfall.clear();
    s_RemadeWhy.clear();
}

const std::string& CDbAdmin::RemadeWhy()
{
    return s_RemadeWhy;
}

int CDbAdmin::NoteUnreadable(const std::string& database, int64_t byte)
{
    struct stat status;
    if (DaemonHome::Status(database, status) != 0)
        return 0;
    const std::string place = std::to_string(static_cast<long long>(byte));
    // The starts before this one, when they failed at this place of this
    // file.
    int starts = 0;
    std::string mark;
    if (DaemonHome::ReadRegularFile(database + kUnreadableSuffix, kMaxMarkBytes, mark)) {
        const size_t first = mark.find(' ');
        const size_t second = first == std::string::npos ? std::string::npos : mark.find(' ', first + 1);
        if (second != std::string::npos && NamesFile(mark.substr(0, first), status) &&
            mark.substr(first + 1, second - first - 1) == place) {
            const std::string count = mark.substr(second + 1, mark.find('\n') - second - 1);
            if (!count.empty() && count.size() <= 6 && count.find_first_not_of("0123456789") == std::string::npos)
                starts = std::stoi(count);
        }
    }
    ++starts;
    const std::string text = std::to_string(static_cast<unsigned long long>(status.st_ino)) + " " + place + " " +
                             std::to_string(starts) + "\n";
    CReplacementFile file;
    if (!file.Begin(database + kUnreadableSuffix, 0600) || !file.Write(text.data(), text.size()) || !file.Commit())
        g_warning("The failed reads of the mail database not marked for the next start: %s", g_strerror(errno));
    return starts;
}

void CDbAdmin::ForgetUnreadable(const std::string& database)
{
    DaemonHome::Unlink(database + kUnreadableSuffix);
}

std::string CDbAdmin::RemadeNotice()
{
    return "Mail database found damaged and made anew, its folders made again: the mail comes again with the "
           "next sync; the damaged file " +
           (s_DamagedCopy.empty() ? std::string("could not be kept") : "is kept as " + s_DamagedCopy) +
           s_RemadeShortfall;
}
