// Fields of messages, body and attachment files, the edit log and the
// escaping of bytes for SQL text.
#include "FhMailStore.h"

#include "CFhException.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FhMailStoreImpl.h"
#include "LtTrace.h"
#include "ReplacementFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <limits>
#include <set>
#include <vector>

namespace {

const char kBodyField[] = "emlBody";
const char kMailTable[] = "MAILFIELDS";
const char kBodyDirectory[] = "/home/user/.corvaned/body";
const char kAttachmentDirectory[] = "/home/user/.corvaned/attachments";
// The one MAILFIELDS column after ID that is no field.
const char kFolderColumn[] = "FOLDER";

enum EditType { kItemDeleted = 1, kFieldEdited = 2, kItemCreated = 5 };

// Field data types whose values are integers: 32-bit integer and boolean.
const int16_t kInt32Type = 3;
const int16_t kBoolType = 11;

// Escaping for quoted SQL text.
const unsigned char kEscape = 0x01;

bool NeedsEscape(unsigned char byte)
{
    return byte == 0x00 || byte == kEscape || byte == '\'' || byte == '^';
}

// Ends the message of a body write that failed for want of space.
const char kDiskFullText[] = "disk full";

// The body of an item the open transaction makes is synced with its commit;
// a stored item's body is replaced at once, old content or new.
void WriteBody(FhMailStore* store, int msgId, bool newItem, const char* text, const char* function)
{
    const std::string path = fhms_body_path(msgId);
    const size_t length = strlen(text);
    if (!(newItem ? mailstore::WriteNewItemFile(store, path, text, length)
                  : mailstore::ReplaceFile(path, text, length)))
        throw CFhException(0, 4, std::string(function) + ": body file not written" +
                                     (errno == ENOSPC ? std::string(": ") + kDiskFullText : std::string()));
}

// Bytes of a body copied from a file that holds it: the first length bytes
// of from, a block at a time, whatever the descriptor's offset.
bool CopyBody(int from, uint64_t length, int to)
{
    char block[64 * 1024];
    uint64_t done = 0;
    while (done < length) {
        const uint64_t left = length - done;
        const ssize_t got = pread(from, block, left < sizeof block ? static_cast<size_t>(left) : sizeof block,
                                  static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            errno = got == 0 ? EIO : errno;
            return false;
        }
        if (!CReplacementFile::WriteAll(to, block, static_cast<size_t>(got)))
            return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

// A new item's body as a second name of the file open at fd, which holds it
// whole, in the held body folder: nothing shows under the body's name before
// every byte is there. The open file itself is linked, whatever its name
// leads to now. A name that stands there already is a leftover of rows that
// never committed. False (nothing made) where the two share no file system.
bool LinkNewBody(FhMailStore* store, int fd, const std::string& path)
{
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    std::string name;
    bool held = false;
    const int folder = mailstore::OpenNewFileFolder(path, name, held);
    if (folder < 0)
        return false;
    bool linked = linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked && errno == EEXIST && unlinkat(folder, name.c_str(), 0) == 0)
        linked = linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int error = errno;
    if (!held)
        close(folder);
    errno = error;
    return linked && store->SyncWithCommit(path);
}

// The body from a file (open at fd, its first length bytes): a new item's
// as a second name of it where it can be, else as a copy; a stored item's
// replaced by a copy, old content or new.
void WriteBodyFile(FhMailStore* store, int msgId, bool newItem, int fd, uint64_t length, const char* function)
{
    const std::string path = fhms_body_path(msgId);
    struct stat status;
    const bool whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       static_cast<uint64_t>(status.st_size) == length;
    const auto copy = [fd, length](int to) { return CopyBody(fd, length, to); };
    bool written = false;
    if (newItem) {
        written = (whole && store->InTransaction() && LinkNewBody(store, fd, path)) ||
                  mailstore::WriteNewFile(store, path, copy);
    } else {
        CReplacementFile file;
        written = file.Begin(path, 0600) && copy(file.Descriptor()) && file.Commit();
    }
    if (!written)
        throw CFhException(0, 4, std::string(function) + ": body file not written" +
                                     (errno == ENOSPC ? std::string(": ") + kDiskFullText : std::string()));
}

std::string DecimalPath(const char* directory, int id, const char* suffix = "")
{
    return DevicePath(directory) + "/" + std::to_string(id) + suffix;
}

}  // namespace

namespace mailstore {

int32_t ParseDecimal(const char* text)
{
    long long value = strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

namespace {

// The text between two marks, each mark inside it doubled.
std::string Quote(const std::string& text, char mark)
{
    std::string quoted(1, mark);
    for (char c : text) {
        if (c == mark)
            quoted += mark;
        quoted += c;
    }
    return quoted + mark;
}

}  // namespace

std::string QuoteIdentifier(const std::string& name)
{
    return Quote(name, '"');
}

std::string QuoteLiteral(const std::string& text)
{
    return Quote(text, '\'');
}

bool ReplaceFile(const std::string& path, const char* data, size_t length)
{
    // Mail is the user's own, whatever the umask.
    CReplacementFile file;
    return file.Begin(path, 0600) && file.Write(data, length) && file.Commit();
}

bool WriteNewItemFile(FhMailStore* store, const std::string& path, const char* data, size_t length)
{
    return WriteNewFile(store, path, [data, length](int fd) { return CReplacementFile::WriteAll(fd, data, length); });
}

bool WriteNewFile(FhMailStore* store, const std::string& path, const std::function<bool(int fd)>& fill)
{
    if (!store->InTransaction()) {
        CReplacementFile file;
        return file.Begin(path, 0600) && fill(file.Descriptor()) && file.Commit();
    }
    std::string name;
    bool held = false;
    const int folder = OpenNewFileFolder(path, name, held);
    if (folder < 0)
        return false;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(folder, name.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && unlinkat(folder, name.c_str(), 0) == 0)
        fd = openat(folder, name.c_str(), flags, 0600);
    bool written = false;
    if (fd >= 0) {
        // No descriptor or half-written file outlives a filler that throws.
        try {
            written = fill(fd);
        } catch (...) {
            errno = EIO;
        }
    }
    // The commit's one sync then finds the bytes on their way.
    if (written)
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written && fd >= 0)
        unlinkat(folder, name.c_str(), 0);
    if (!held)
        close(folder);
    errno = error;
    return written && store->SyncWithCommit(path);
}

namespace {

struct HeldDirectory {
    std::string path;
    int fd = -1;
    struct stat status {};
};

HeldDirectory s_Held[2];

bool SameDirectory(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int OpenNewFileFolder(const std::string& path, std::string& name, bool& held)
{
    const int folder = HeldFolder(CReplacementFile::DirectoryOf(path));
    held = folder >= 0;
    if (!held)
        return DaemonHome::OpenParent(path, name);
    name = path.substr(path.rfind('/') + 1);
    return folder;
}

int HeldFolder(const std::string& directory)
{
    std::string relative;
    if (!DaemonHome::Relative(directory, relative) || relative.find('/') != std::string::npos)
        return -1;
    HeldDirectory* held = nullptr;
    if (directory == DevicePath(kBodyDirectory))
        held = &s_Held[0];
    else if (directory == DevicePath(kAttachmentDirectory))
        held = &s_Held[1];
    else
        return -1;
    // Held only while the home's handle names it by that name: a folder
    // removed, or moved and something put in its place, is opened again
    // (and what is found there checked) as any other access would.
    const int home = DaemonHome::Handle();
    struct stat status;
    if (home < 0 || fstatat(home, relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
        return -1;
    // The number must still be the folder's: closed by another, it may
    // have been handed out again, and is then neither used nor closed.
    struct stat heldStatus;
    const bool stillHeld = held->fd >= 0 && fstat(held->fd, &heldStatus) == 0 &&
                           SameDirectory(heldStatus, held->status);
    if (stillHeld && held->path == directory && SameDirectory(held->status, status))
        return held->fd;
    const int fd = DaemonHome::OpenDirectory(relative);
    if (fd < 0 || fstat(fd, &status) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (stillHeld)
        close(held->fd);
    held->path = directory;
    held->fd = fd;
    held->status = status;
    return fd;
}

bool PutBackKeptBody(int directory, const std::string& copy, const std::string& body)
{
    if (renameat(directory, copy.c_str(), directory, body.c_str()) != 0)
        return false;
    // Renaming one name of a file onto another name of the same file does
    // nothing and succeeds: the copy is then the body itself (its
    // replacement stopped before the new text took the name), which holds
    // the old text already, and only the copy's name has to go.
    struct stat left;
    struct stat current;
    if (fstatat(directory, copy.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (fstatat(directory, body.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 || left.st_dev != current.st_dev ||
        left.st_ino != current.st_ino) {
        errno = EEXIST;
        return false;
    }
    return unlinkat(directory, copy.c_str(), 0) == 0;
}

}  // namespace mailstore

using namespace mailstore;

void FhMailStore::LoadTagTables()
{
    {
        CLtStmt types(Db(), "select SFTYPE, TXTNAME, DATATYPE from SFIELDTYPES");
        while (types.Step()) {
            int tag = types.ColumnInt(0);
            std::string name = types.ColumnString(1);
            m_TagByName[name] = tag;
            m_TagInfo[tag] = TagInfo{name, static_cast<int16_t>(types.ColumnInt(2)), std::string()};
        }
    }
    CLtStmt columns(Db(), "select * from MAILFIELDS");
    m_UntypedColumns = 0;
    for (int i = 1; i < columns.ColumnCount(); ++i) {
        auto named = m_TagByName.find(columns.ColumnName(i));
        if (named == m_TagByName.end()) {
            if (strcmp(columns.ColumnName(i), kFolderColumn) != 0)
                ++m_UntypedColumns;
            continue;
        }
        auto info = m_TagInfo.find(named->second);
        if (info != m_TagInfo.end())
            info->second.table = kMailTable;
    }
}

bool FhMailStore::FindTag(const std::string& name, int* tag) const
{
    auto named = m_TagByName.find(name);
    if (named == m_TagByName.end())
        return false;
    *tag = named->second;
    return true;
}

const FhMailStore::TagInfo* FhMailStore::Info(int tag) const
{
    auto info = m_TagInfo.find(tag);
    return info == m_TagInfo.end() ? nullptr : &info->second;
}

bool FhMailStore::IsInteger(const TagInfo* info)
{
    return info && (info->dataType == kInt32Type || info->dataType == kBoolType);
}

void FhMailStore::CommitPending()
{
    int number = 0;
    for (const auto& field : m_Pending) {
        int tag = 0;
        FindTag(field.first, &tag);
        const TagInfo* info = Info(tag);
        if (info && !info->table.empty()) {
            // The names come from the tag tables, never from the caller.
            CLtStmt update(Db(), ("update " + info->table + " set " + QuoteIdentifier(info->name) +
                                  " = ? where ID = ?").c_str());
            if (IsInteger(info))
                update.BindInt(1, ParseDecimal(field.second.c_str()));
            else
                update.BindText(1, field.second.c_str());
            update.BindInt(2, static_cast<int>(m_NewItemId));
            update.Step();
        } else {
            CLtStmt insert(Db(), "insert into SFIELDS (NUM, CONTENT, SITEM, SFTYPE) values (?,?,?,?)");
            insert.BindInt(1, number++);
            insert.BindText(2, field.second.c_str());
            insert.BindInt(3, static_cast<int>(m_NewItemId));
            insert.BindInt(4, tag);
            insert.Step();
        }
    }
    m_Pending.clear();
}

bool fhms_is_disk_full(const std::exception& failure)
{
    if (const CLtException* sql = dynamic_cast<const CLtException*>(&failure))
        return (sql->Code() & 0xff) == SQLITE_FULL;
    const CFhException* store = dynamic_cast<const CFhException*>(&failure);
    const std::string suffix = std::string(": ") + kDiskFullText;
    return store != nullptr && store->Code() == 4 && store->Message().size() >= suffix.size() &&
           store->Message().compare(store->Message().size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string fhms_body_path(int msgId)
{
    return DecimalPath(kBodyDirectory, msgId);
}

std::string fhms_body_path_r(int msgId)
{
    return DecimalPath(kBodyDirectory, msgId, "r");
}

std::string fhms_attachment_path(int attachmentId)
{
    return DecimalPath(kAttachmentDirectory, attachmentId);
}

bool fhms_sync_with_commit(fhms_ifobj* handle, const std::string& path)
{
    return Store(handle, "fhms_sync_with_commit")->SyncWithCommit(path);
}

bool fhms_write_new_file(fhms_ifobj* handle, const std::string& path, const std::function<bool(int fd)>& fill)
{
    return WriteNewFile(Store(handle, "fhms_write_new_file"), path, fill);
}

namespace {

// The ids of a query's first column.
std::set<int64_t> Ids(sqlite3* db, const char* sql)
{
    std::set<int64_t> ids;
    CLtStmt query(db, sql);
    while (query.Step())
        ids.insert(query.ColumnInt(0));
    return ids;
}

// The id a file name of the form decimal id (then the suffix, if any) names;
// false for any other name.
bool IdOfName(const char* name, const char* suffix, int64_t* id)
{
    size_t digits = strspn(name, "0123456789");
    if (digits == 0 || digits > 18 || (name[0] == '0' && digits > 1) || strcmp(name + digits, suffix) != 0)
        return false;
    *id = strtoll(name, nullptr, 10);
    return true;
}

// Removes the files of the directory named after an id that has no row;
// false when the directory cannot be listed.
bool RemoveFilesWithoutRow(const std::string& directory, const std::set<int64_t>& ids,
                           std::initializer_list<const char*> suffixes)
{
    CReplacementFile::Sweep(directory);
    int fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::vector<std::string> orphans;
    while (const struct dirent* entry = readdir(listing)) {
        for (const char* suffix : suffixes) {
            int64_t id = 0;
            if (IdOfName(entry->d_name, suffix, &id) && ids.count(id) == 0)
                orphans.push_back(entry->d_name);
        }
    }
    for (const std::string& name : orphans) {
        struct stat status;
        if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            unlinkat(fd, name.c_str(), 0);
    }
    closedir(listing);
    return true;
}

// Old bodies kept for a transaction that the process did not outlive: the
// transaction's KEPTBODIES rows are there when it committed, and then its new
// bodies stand; without them it rolled back, and the old ones go back, so a
// message never shows its old fields with its new text or the other way. A
// record that cannot be read tells neither: it throws, and every kept body
// stays for a later check.
void SettleKeptBodies(sqlite3* db, const std::set<int64_t>& items)
{
    std::set<std::string> committed;
    {
        CLtStmt kept(db, "select ID, TOKEN from KEPTBODIES");
        while (kept.Step())
            committed.insert(std::to_string(kept.ColumnInt(0)) + kKeptBodySuffix + "." + kept.ColumnAsText(1));
    }
    int fd = DaemonHome::Open(DevicePath(kBodyDirectory), O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing)) {
        const char* kept = strstr(entry->d_name, kKeptBodySuffix);
        if (kept != nullptr && kept != entry->d_name)
            names.push_back(entry->d_name);
    }
    bool restored = false;
    for (const std::string& name : names) {
        const std::string id = name.substr(0, name.find(kKeptBodySuffix));
        int64_t number = 0;
        struct stat status;
        if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        const bool token = name.size() > id.size() + strlen(kKeptBodySuffix) + 1;
        if (!token || !IdOfName(id.c_str(), "", &number) || items.count(number) == 0 || committed.count(name) != 0) {
            unlinkat(fd, name.c_str(), 0);
        } else if (mailstore::PutBackKeptBody(fd, name, id)) {
            restored = true;
        } else {
            g_warning("body %s not put back after a crash: %s", id.c_str(), g_strerror(errno));
        }
    }
    if (restored && fsync(fd) != 0)
        g_warning("body directory not synced: %s", g_strerror(errno));
    closedir(listing);
}

}  // namespace

void fhms_remove_orphan_files(fhms_ifobj* handle)
{
    FhMailStore* store = Store(handle, "fhms_remove_orphan_files");
    sqlite3* db = store->Db();
    // Rows of an open transaction may still come or go.
    if (!sqlite3_get_autocommit(db))
        return;
    // A file goes only when no table names its message or attachment: a
    // row that one table lost (a damaged page reads as fewer rows) is
    // unknown, not gone, while another still names it.
    std::set<int64_t> items = Ids(db, "select ID from SITEMS union select ID from MAILFIELDS union "
                                      "select SITEM from SFIELDS union select OWNER from ATTACHMENTS union "
                                      "select SITEM from SERVERKEYS");
    std::set<int64_t> attachments = Ids(db, "select ID from ATTACHMENTS union select ATTACHMENT from ATTACHMENTHDRS");
    const bool bodies = RemoveFilesWithoutRow(DevicePath(kBodyDirectory), items, {"", "r"});
    SettleKeptBodies(db, items);
    const bool attachmentFiles = RemoveFilesWithoutRow(DevicePath(kAttachmentDirectory), attachments, {""});
    // New rows need not clear their names from now on.
    store->m_FilesSwept = bodies && attachmentFiles;
}

bool fhms_new_names_clear(fhms_ifobj* handle)
{
    return Store(handle, "fhms_new_names_clear")->m_FilesSwept;
}

namespace {

// The SFIELDS row of the item's tag, replaced or added after the last number.
void WriteStoredField(sqlite3* db, int itemId, int tag, const char* value)
{
    {
        CLtStmt update(db, "update SFIELDS set CONTENT = ? where SITEM = ? and SFTYPE = ?");
        update.BindText(1, value);
        update.BindInt(2, itemId);
        update.BindInt(3, tag);
        update.Step();
    }
    if (sqlite3_changes(db) > 0)
        return;
    int number = 0;
    {
        CLtStmt last(db, "select max(NUM) from SFIELDS where SITEM = ?");
        last.BindInt(1, itemId);
        if (last.Step())
            number = last.ColumnInt(0);
    }
    CLtStmt insert(db, "insert into SFIELDS (NUM, CONTENT, SITEM, SFTYPE) values (?,?,?,?)");
    insert.BindInt(1, number + 1);
    insert.BindText(2, value);
    insert.BindInt(3, itemId);
    insert.BindInt(4, tag);
    insert.Step();
}

int UpdateStoredField(FhMailStore* store, int itemId, int tag, const char* value)
{
    WriteStoredField(store->Db(), itemId, tag, value);
    // The message last read answers with what is stored now.
    if (itemId == store->m_LoadedMsgId) {
        store->m_LoadedFields[tag] = value;
        store->m_LoadedNullFields.erase(tag);
    }
    return 0;
}

}  // namespace

int fhms_header_to_tag(fhms_ifobj* handle, int* tag, const char* name)
{
    FhMailStore* store = Store(handle, "fhms_header_to_tag");
    Require(tag != nullptr && name != nullptr, MissingInfo("fhms_header_to_tag").c_str());
    store->FindTag(name, tag);
    return 0;
}

int fhms_tag_to_header(fhms_ifobj* handle, int tag, char* name, size_t nameSize, int16_t* dataType)
{
    FhMailStore* store = Store(handle, "fhms_tag_to_header");
    Require(name != nullptr, MissingInfo("fhms_tag_to_header").c_str());
    const FhMailStore::TagInfo* info = store->Info(tag);
    const std::string header = info ? info->name : std::string();
    if (header.size() >= nameSize)
        throw CFhException(0, 3, "fhms_tag_to_header: buffer too small");
    header.copy(name, header.size());
    name[header.size()] = '\0';
    if (dataType)
        *dataType = info ? info->dataType : 0;
    return 0;
}

int fhms_insert_field(fhms_ifobj* handle, const char* name, const char* value)
{
    FhMailStore* store = Store(handle, "fhms_insert_field");
    Require(name != nullptr && value != nullptr, MissingInfo("fhms_insert_field").c_str());
    if (strcmp(name, kBodyField) == 0) {
        WriteBody(store, static_cast<int>(store->m_NewItemId), true, value, "fhms_insert_field");
        return 0;
    }
    int tag = 0;
    if (!store->FindTag(name, &tag))
        return 0;
    store->m_Pending[name] = FhMailStore::IsInteger(store->Info(tag))
                                 ? std::to_string(ParseDecimal(value))
                                 : std::string(value);
    return 0;
}

int fhms_insert_body_file(fhms_ifobj* handle, int fd, uint64_t length)
{
    FhMailStore* store = Store(handle, "fhms_insert_body_file");
    WriteBodyFile(store, static_cast<int>(store->m_NewItemId), true, fd, length, "fhms_insert_body_file");
    return 0;
}

bool fhms_begin_body_file(CReplacementFile& file)
{
    return file.Begin(DevicePath(kBodyDirectory) + "/outgoing", 0600);
}

int fhms_update_msg_body_file(fhms_ifobj* handle, int msgId, int fd, uint64_t length)
{
    FhMailStore* store = Store(handle, "fhms_update_msg_body_file");
    RequireItem(store, msgId, "fhms_update_msg_body_file");
    store->KeepBodyForRollback(msgId);
    WriteBodyFile(store, msgId, false, fd, length, "fhms_update_msg_body_file");
    return 0;
}

int fhms_update_msg_field(fhms_ifobj* handle, int msgId, const char* name, const char* value)
{
    FhMailStore* store = Store(handle, "fhms_update_msg_field");
    Require(name != nullptr && value != nullptr, MissingInfo("fhms_update_msg_field").c_str());
    RequireItem(store, msgId, "fhms_update_msg_field");
    if (strcmp(name, kBodyField) == 0) {
        store->KeepBodyForRollback(msgId);
        WriteBody(store, msgId, false, value, "fhms_update_msg_field");
        return 0;
    }
    int tag = 0;
    if (!store->FindTag(name, &tag))
        return 0;
    const FhMailStore::TagInfo* info = store->Info(tag);
    if (info == nullptr || info->table.empty())
        return UpdateStoredField(store, msgId, tag, value);

    const std::string column = QuoteIdentifier(info->name);
    int type = SQLITE_NULL;
    {
        CLtStmt current(store->Db(), ("select " + column + " from MAILFIELDS where id = ?").c_str());
        current.BindInt(1, msgId);
        if (current.Step())
            type = current.ColumnType(0);
    }
    CLtStmt update(store->Db(), ("update MAILFIELDS set " + column + " = ? where id = ?").c_str());
    if (type == SQLITE_INTEGER || type == SQLITE_NULL) {
        update.BindInt(1, ParseDecimal(value));
    } else {
        if (type != SQLITE_TEXT)
            g_warning("Update msg=%d nonexisting item %s = %s, updating as text", msgId, name, value);
        update.BindText(1, value);
    }
    update.BindInt(2, msgId);
    update.Step();
    return 0;
}

int UpdateSField(fhms_ifobj* handle, int itemId, const char* name, const char* value)
{
    FhMailStore* store = Store(handle, "UpdateSField");
    Require(name != nullptr && value != nullptr, MissingInfo("UpdateSField").c_str());
    RequireItem(store, itemId, "UpdateSField");
    int tag = 0;
    if (!store->FindTag(name, &tag))
        return 0;
    return UpdateStoredField(store, itemId, tag, value);
}

int fhms_read_msg_data(fhms_ifobj* handle, int msgId)
{
    FhMailStore* store = Store(handle, "fhms_read_msg_data");
    store->m_Loaded.clear();
    store->m_LoadedFields.clear();
    store->m_LoadedNullFields.clear();
    CLtStmt read(store->Db(),
                 "select emlSource, emlFrom, emlTo, emlCC, emlBCC, emlSubject, emlDate, emlMaxEmailBody, "
                 "emlServerSize, emlRead, emlReadySyncGo, emlPriority, FOLDER, CHKSUM, TIMESTAMP "
                 "from MAILFIELDS where ID = ?");
    read.BindInt(1, msgId);
    // A message's fields are read for every record a sync sends: their dump
    // is for debugging the database alone and costs nothing unless its
    // trace is on.
    const bool dump = LtSqlTrace;
    if (dump)
        g_debug("Msg: %d", msgId);
    if (!read.Step()) {
        // Nothing is loaded now; fields must not be answered from the
        // message loaded before.
        store->m_LoadedMsgId = 0;
        return 1;
    }
    for (int i = 0; i < read.ColumnCount(); ++i) {
        // A NULL column holds no value: it is loaded empty, so that a lookup
        // answers it as absent instead of with a made-up text.
        std::string text = read.ColumnType(i) == SQLITE_NULL ? std::string() : read.ColumnAsText(i);
        if (dump)
            g_debug("msg field %s: %s", read.ColumnName(i), text.c_str());
        store->m_Loaded[read.ColumnName(i)] = text;
    }
    CLtStmt fields(store->Db(), "select SFTYPE, CONTENT from SFIELDS where SITEM = ?");
    fields.BindInt(1, msgId);
    while (fields.Step()) {
        const int tag = fields.ColumnInt(0);
        // Of two rows of one tag the first answers, as a lookup would.
        if (store->m_LoadedFields.count(tag) || store->m_LoadedNullFields.count(tag))
            continue;
        if (const unsigned char* content = fields.ColumnText(1))
            store->m_LoadedFields.emplace(tag, std::string(reinterpret_cast<const char*>(content),
                                                           static_cast<size_t>(fields.ColumnBytes(1))));
        else
            store->m_LoadedNullFields.insert(tag);
    }
    store->m_LoadedMsgId = msgId;
    return 0;
}

std::string fhms_msg_data(fhms_ifobj* handle, const char* name, bool* found)
{
    if (found)
        *found = false;
    FhMailStore* store = Store(handle, "fhms_msg_data");
    Require(name != nullptr && found != nullptr, MissingInfo("fhms_msg_data").c_str());

    auto loaded = store->m_Loaded.find(name);
    if (loaded != store->m_Loaded.end() && !loaded->second.empty()) {
        *found = true;
        return loaded->second;
    }
    int tag = 0;
    store->FindTag(name, &tag);
    if (store->m_LoadedNullFields.count(tag))
        throw CLtException::FromConnection(CLtException::kNullText, store->Db());
    auto field = store->m_LoadedFields.find(tag);
    if (field == store->m_LoadedFields.end())
        return "-1";
    *found = true;
    return field->second;
}

void fhms_addtoeditlog(fhms_ifobj* handle, int itemId, int editType, const char* argument,
                       bool synchronizing)
{
    FhMailStore* store = Store(handle, "fhms_addtoeditlog");
    Require(argument != nullptr, MissingInfo("fhms_addtoeditlog").c_str());
    int folder = 0;
    {
        CLtStmt item(store->Db(), "select FOLDER from SITEMS where ID = ?");
        item.BindInt(1, itemId);
        if (item.Step())
            folder = item.ColumnInt(0);
    }
    CLtStmt insert(store->Db(),
                   synchronizing
                       ? "insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING) VALUES (?,?,?,?,1)"
                       : "insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) VALUES (?,?,?,?)");
    insert.BindInt(1, editType);
    insert.BindInt(2, folder);
    insert.BindInt(3, itemId);
    insert.BindText(4, argument);
    insert.Step();
}

void fhms_msg_created(fhms_ifobj* handle, int itemId, bool synchronizing)
{
    Store(handle, "fhms_msg_created");
    fhms_addtoeditlog(handle, itemId, kItemCreated, "", synchronizing);
}

void fhms_msg_deleted(fhms_ifobj* handle, int itemId)
{
    Store(handle, "fhms_msg_deleted");
    fhms_addtoeditlog(handle, itemId, kItemDeleted, "", false);
}

void fhms_tag_edited(fhms_ifobj* handle, int itemId, int tag)
{
    Store(handle, "fhms_tag_edited");
    fhms_addtoeditlog(handle, itemId, kFieldEdited, std::to_string(tag).c_str(), false);
}

void fhms_field_edited(fhms_ifobj* handle, int itemId, const char* name)
{
    FhMailStore* store = Store(handle, "fhms_field_edited");
    Require(name != nullptr, MissingInfo("fhms_header_to_tag").c_str());
    int tag = 0;
    if (store->FindTag(name, &tag))
        fhms_tag_edited(handle, itemId, tag);
}

int fhms_delete_task(fhms_ifobj* handle, int entryId)
{
    CLtStmt remove(Store(handle, "fhms_delete_task")->Db(), "delete from EDITLOG where ID = ?");
    remove.BindInt(1, entryId);
    remove.Step();
    return 0;
}

size_t fhms_encode_binary(const unsigned char* data, size_t length, unsigned char* out)
{
    Require(data != nullptr && out != nullptr, "fhms_encode_binary: missing info");
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (NeedsEscape(data[i])) {
            out[n++] = kEscape;
            out[n++] = static_cast<unsigned char>(data[i] + 1);
        } else {
            out[n++] = data[i];
        }
    }
    out[n] = 0;
    return n;
}

size_t fhms_decode_binary(const unsigned char* text, unsigned char* out)
{
    Require(text != nullptr && out != nullptr, "fhms_encode_binary: missing info");
    size_t n = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        // A lone escape byte at the very end has nothing to decode.
        if (text[i] == kEscape) {
            if (text[i + 1] == 0)
                break;
            out[n++] = static_cast<unsigned char>(text[++i] - 1);
        } else {
            out[n++] = text[i];
        }
    }
    out[n] = 0;
    return n;
}
