// Account properties and folder settings. Every account name, key and value
// reaches SQLite as a bound parameter: they come from the server and from
// the user, and must never become part of a statement's text.
#include "FhMailStore.h"

#include "CFhException.h"
#include "CLtStmt.h"
#include "FhMailStoreImpl.h"

#include <glib.h>
#include <sqlite3.h>
#include <string.h>

#include <exception>

using namespace mailstore;

namespace {

// Rows that belong to no single account are stored under this name; AccountOrGlobal puts it in
// place of a null or empty account.
const char kGlobalAccount[] = "global";
const char kOverrideSuffix[] = "Override";
const char kClientSuffix[] = ".Client";
// The value of "kOverride" that locks the key k against writes.
const int kLocked = 2;

// The read, insert and update of a property go through this mapping, so a value written with a
// null account is found again with an empty one, and the reverse.
const char* AccountOrGlobal(const char* account)
{
    return account && *account ? account : kGlobalAccount;
}

// The text of a column in the current row, with NULL read as an empty string. The text is fetched
// before its length because SQLite may convert the column to UTF-8 on the first call, and the byte
// count has to be that of the converted text. Building from the length also keeps bytes after an
// embedded zero.
std::string ColumnTextOrEmpty(const CLtStmt& row, int column)
{
    const unsigned char* text = row.ColumnText(column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(row.ColumnBytes(column)))
                : std::string();
}

// A plain insert that does not look for an existing row. A caller that may be replacing a value
// has to try an update first, as fhms_update_property does.
void InsertProperty(FhMailStore* store, const char* account, const char* key, const char* value)
{
    CLtStmt insert(store->Db(), "insert into ACCOUNTINFOS (ACCOUNT, PKEY, VALUE) values (?,?,?)");
    insert.BindText(1, AccountOrGlobal(account));
    insert.BindText(2, key);
    insert.BindText(3, value);
    insert.Step();
}

// The value is read as the fourth column; a table without one, or a NULL
// there, holds no value.
bool ReadFolderSetting(FhMailStore* store, const char* key, int folderId, std::string& value)
{
    CLtStmt read(store->Db(), "select * from FOLDERSETTINGS where FOLDER=(?) and SKEY=(?)");
    read.BindInt(1, folderId);
    read.BindText(2, key);
    // On false the caller's value is left as it was, so only a true result may be used. An empty
    // text that is not NULL counts as a value.
    if (!read.Step() || read.ColumnCount() < 4 || read.ColumnText(3) == nullptr)
        return false;
    value = ColumnTextOrEmpty(read, 3);
    return true;
}

// Tells whether a row is there, even one whose value is NULL, which ReadFolderSetting reports as
// missing. fhms_set_setting needs this difference: it must update such a row, not insert a second
// one beside it.
bool FolderSettingExists(FhMailStore* store, const char* key, int folderId)
{
    CLtStmt exists(store->Db(), "select 1 from FOLDERSETTINGS where FOLDER=(?) and SKEY=(?)");
    exists.BindInt(1, folderId);
    exists.BindText(2, key);
    return exists.Step();
}

// The effective value of an overridable key and the server's override flag.
std::string ReadOverridable(FhMailStore* store, const std::string& key, int folderId, int& serverOverride)
{
    // For the key "Sync" these are "Sync", "SyncOverride", "Sync.Client" and
    // "SyncOverride.Client": the server's value, its flag, the client's value and the client's
    // flag. The row loop below compares by position in this array, so the order matters.
    const std::string keys[4] = {key, key + kOverrideSuffix, key + kClientSuffix,
                                 key + kOverrideSuffix + kClientSuffix};
    // This text is built for the log line only. The statement that runs is the parameterized one
    // below, and the two have to be changed together for the log to stay true.
    std::string shown = "select SKEY, value from FOLDERSETTINGS where FOLDER=" + std::to_string(folderId) +
                        " and SKEY in (" + QuoteLiteral(keys[0]);
    for (int i = 1; i < 4; ++i)
        shown += ", " + QuoteLiteral(keys[i]);
    shown += ")";
    g_message("Query fhms_get_overridable_setting>> %s", shown.c_str());

    std::string serverValue, clientValue;
    // These values stand when a flag has no row: the server permits an override, but the client
    // has not made one, so the server's value wins.
    int override = 1, clientOverridden = 0;
    CLtStmt read(store->Db(), "select SKEY, value from FOLDERSETTINGS where FOLDER=? and SKEY in (?, ?, ?, ?)");
    read.BindInt(1, folderId);
    // Parameter 1 is the folder, so the four keys take parameters 2 to 5.
    for (int i = 0; i < 4; ++i)
        read.BindText(2 + i, keys[i].c_str());
    while (read.Step()) {
        const unsigned char* name = read.ColumnText(0);
        // A std::string must not be built from a null pointer, so a row without a key is passed
        // over.
        if (name == nullptr)
            continue;
        const std::string rowKey(reinterpret_cast<const char*>(name));
        if (rowKey == keys[0])
            serverValue = ColumnTextOrEmpty(read, 1);
        else if (rowKey == keys[1])
            override = read.ColumnInt(1);
        else if (rowKey == keys[2])
            clientValue = ColumnTextOrEmpty(read, 1);
        else if (rowKey == keys[3])
            clientOverridden = read.ColumnInt(1);
    }
    // Keys and flags only: folder settings may hold secrets.
    g_message("Setting %s ServerOverride %d ClientOverridden %d", key.c_str(), override, clientOverridden);
    // Set only after the rows have been read. If the statement throws, the caller keeps the 1 it
    // stored beforehand.
    serverOverride = override;
    // The client's value counts only when both flags are nonzero. With Sync=5, Sync.Client=7 and
    // SyncOverride.Client=1, the result is 7 while SyncOverride is missing or 1, and 5 once it is
    // 0. If both flags are set but the client's value has no row, the result is empty.
    return override != 0 && clientOverridden != 0 ? clientValue : serverValue;
}

}  // namespace

// Reads a property without letting a std::exception out: a failure is logged and gives an empty
// string. A null key, a missing row and a NULL value also give an empty string, so the caller
// cannot tell these cases from a stored empty text.
std::string fhms_get_property(fhms_ifobj* handle, const char* account, const char* key)
{
    std::string value;
    try {
        FhMailStore* store = Store(handle, "fhms_get_property");
        if (key == nullptr)
            return value;
        CLtStmt read(store->Db(), "SELECT VALUE FROM ACCOUNTINFOS WHERE ACCOUNT = ? and PKEY = ?");
        read.BindText(1, AccountOrGlobal(account));
        read.BindText(2, key);
        if (read.Step())
            value = ColumnTextOrEmpty(read, 0);
    } catch (const std::exception&) {
        g_warning("property %s doesn't exist", key ? key : "(null)");
        value.clear();
    }
    return value;
}

void fhms_insert_property(fhms_ifobj* handle, const char* account, const char* key, const char* value)
{
    FhMailStore* store = Store(handle, "fhms_insert_property");
    Require(key != nullptr && value != nullptr, "ems_insert_property: missing info");
    InsertProperty(store, account, key, value);
}

// Updates the property, or inserts it when no row matched. If given, inserted receives 1 for a new
// row and 0 for a changed one; it is set before the insert runs.
void fhms_update_property(fhms_ifobj* handle, const char* account, const char* key, const char* value,
                          int* inserted)
{
    FhMailStore* store = Store(handle, "fhms_update_property");
    Require(key != nullptr && value != nullptr, "ems_insert_property: missing info");
    int changes = 0;
    {
        CLtStmt update(store->Db(), "update ACCOUNTINFOS set VALUE = ? where ACCOUNT = ? and PKEY = ?");
        update.BindText(1, value);
        update.BindText(2, AccountOrGlobal(account));
        update.BindText(3, key);
        update.Step();
        // The count has to be read before another statement changes rows on this connection.
        // SQLite counts matched rows even when the new value equals the old one, so writing the
        // same value again gives 1 and does not lead to a second insert.
        changes = sqlite3_changes(store->Db());
    }
    if (inserted)
        *inserted = changes == 0 ? 1 : 0;
    if (changes == 0)
        InsertProperty(store, account, key, value);
}

// Deletes the properties of one account, or with equal false those of all the other accounts. Only
// a null account stands for the global one here; an empty name is compared as it is.
int fhms_delete_properties(fhms_ifobj* handle, const char* account, bool equal)
{
    FhMailStore* store = Store(handle, "fhms_delete_properties");
    CLtStmt remove(store->Db(), equal ? "delete from ACCOUNTINFOS where ACCOUNT = ?"
                                      : "delete from ACCOUNTINFOS where ACCOUNT <> ?");
    remove.BindText(1, account ? account : kGlobalAccount);
    remove.Step();
    return 0;
}

// Tests against the same list that fhms_reset_folder_settings_condition spares, so a folder id
// added to the list takes effect in both.
bool fhms_is_settings_pseudo_folder(int folderId)
{
    for (int pseudo : kSettingsPseudoFolders)
        if (folderId == pseudo)
            return true;
    return false;
}

// Builds the condition that picks the settings to drop: those whose folder is neither in FOLDERS
// nor a pseudo folder, and the sync-state keys of whatever folder. The values are written into the
// text because they come from constant lists, not from a caller. Keys a and b would end it with
// SKEY in ('a', 'b').
std::string fhms_reset_folder_settings_condition()
{
    std::string pseudo;
    for (int folder : kSettingsPseudoFolders)
        pseudo += (pseudo.empty() ? "" : ", ") + std::to_string(folder);
    std::string condition = "(FOLDER not in (select ID from FOLDERS) and FOLDER not in (" + pseudo + ")) or SKEY in (";
    const char* separator = "";
    for (const char* key : kFolderSyncStateKeys) {
        condition = condition + separator + "'" + key + "'";
        separator = ", ";
    }
    return condition + ")";
}

std::string fhms_get_setting(fhms_ifobj* handle, const char* key, int folderId, const char* defaultValue)
{
    FhMailStore* store = Store(handle, "fhms_get_setting");
    Require(key != nullptr, MissingInfo("fhms_get_setting").c_str(), folderId);
    std::string value;
    // Folder 0 is never looked up and gives the default. A stored empty text is returned as it is,
    // without falling back to the default.
    if (folderId != 0 && ReadFolderSetting(store, key, folderId, value))
        return value;
    return defaultValue ? defaultValue : "";
}

int fhms_get_setting_int(fhms_ifobj* handle, const char* key, int folderId, int defaultValue)
{
    // Called for its checks alone, so that a bad handle or a null key throws for folder 0 too,
    // before the early return.
    Store(handle, "fhms_get_setting");
    Require(key != nullptr, MissingInfo("fhms_get_setting").c_str(), folderId);
    if (folderId == 0)
        return 1;
    // The default travels as text, so a missing row comes back as the default's digits. With a
    // default of 30, no row gives 30, a stored empty text gives 30, and a stored "abc" gives 0
    // because it has no digits.
    const std::string text = fhms_get_setting(handle, key, folderId, std::to_string(defaultValue).c_str());
    return text.empty() ? defaultValue : ParseDecimal(text.c_str());
}

int fhms_insert_setting(fhms_ifobj* handle, const char* key, const char* value, int folderId)
{
    FhMailStore* store = Store(handle, "fhms_insert_setting");
    Require(key != nullptr && value != nullptr, MissingInfo("fhms_insert_setting").c_str(), folderId);
    // Nothing is stored for folder 0; the 1 tells the caller so, while a completed insert returns
    // 0.
    if (folderId == 0)
        return 1;
    CLtStmt insert(store->Db(), "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (?,?,?)");
    insert.BindInt(1, folderId);
    insert.BindText(2, key);
    insert.BindText(3, value);
    insert.Step();
    return 0;
}

int fhms_set_setting(fhms_ifobj* handle, const char* key, const char* value, int folderId)
{
    FhMailStore* store = Store(handle, "fhms_set_setting");
    Require(key != nullptr && value != nullptr, MissingInfo("fhms_set_setting").c_str(), folderId);
    if (folderId == 0)
        return 1;
    // The insert comes before the lock is looked at, so a lock holds back changes to an existing
    // row but not the first write of a key.
    if (!FolderSettingExists(store, key, folderId))
        return fhms_insert_setting(handle, key, value, folderId);

    // The flags themselves are never locked.
    if (strstr(key, kOverrideSuffix) == nullptr) {
        // Without a flag row the "3" is read, which differs from kLocked, so the write goes ahead.
        // A locked key returns 0 just like a written one, and the caller does not learn that its
        // value was dropped.
        const std::string lock = fhms_get_setting(handle, (std::string(key) + kOverrideSuffix).c_str(), folderId, "3");
        if (ParseDecimal(lock.c_str()) == kLocked)
            return 0;
    }
    CLtStmt update(store->Db(), "update FOLDERSETTINGS set VALUE=(?) where SKEY=(?) and FOLDER=(?)");
    update.BindText(1, value);
    update.BindText(2, key);
    update.BindInt(3, folderId);
    update.Step();
    return 0;
}

int fhms_set_setting_int(fhms_ifobj* handle, const char* key, int value, int folderId)
{
    Store(handle, "fhms_set_setting_int");
    Require(key != nullptr, MissingInfo("fhms_set_setting_int").c_str(), folderId);
    return fhms_set_setting(handle, key, std::to_string(value).c_str(), folderId);
}

void fhms_get_overridable_setting(fhms_ifobj* handle, const char* key, int folderId, std::string* value,
                                  int* serverOverride)
{
    FhMailStore* store = Store(handle, "fhms_get_overridable_setting");
    Require(key != nullptr && value != nullptr && serverOverride != nullptr,
            MissingInfo("fhms_get_overridable_setting").c_str(), folderId);
    // Folder 0 leaves both outputs untouched, so the caller should set them before the call.
    if (folderId == 0)
        return;
    *serverOverride = 1;
    *value = ReadOverridable(store, key, folderId, *serverOverride);
}

void fhms_get_overridable_setting_int(fhms_ifobj* handle, const char* key, int folderId, int* value,
                                      int* serverOverride)
{
    FhMailStore* store = Store(handle, "fhms_get_overridable_setting_int");
    Require(key != nullptr && value != nullptr && serverOverride != nullptr,
            MissingInfo("fhms_get_overridable_setting_int").c_str(), folderId);
    if (folderId == 0)
        return;
    *serverOverride = 1;
    // An empty effective value leaves the caller's number alone, which lets the caller put its
    // default there first. The override flag is reported in either case.
    const std::string text = ReadOverridable(store, key, folderId, *serverOverride);
    if (!text.empty())
        *value = ParseDecimal(text.c_str());
}
