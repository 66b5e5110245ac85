// The mail-store handle, opening and checking the database, folders, and the
// creation and deletion of items.
#include "FhMailStore.h"

#include "CFhException.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DaemonHome.h"
#include "FhMailStoreImpl.h"
#include "ReplacementFile.h"
#include "StringUtils.h"

#include <glib.h>
#include <sqlite3.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <set>
#include <vector>

namespace {

const int kNewFolderType = 6;

// A kernel without syncfs (older than 2.6.39) still gets the batch to the
// disk: sync() waits for it there too, though it cannot report a failed
// write. Failing every commit instead would store no mail at all.
bool SyncFileSystem(int fd)
{
    if (syncfs(fd) == 0)
        return true;
    if (errno != ENOSYS)
        return false;
    sync();
    return true;
}

}  // namespace

fhms_ifobj::~fhms_ifobj()
{
    delete store;
}

namespace mailstore {

FhMailStore* Store(fhms_ifobj* handle, const char* function)
{
    if (handle == nullptr)
        throw CFhException(0, 1, function);
    if (handle->store == nullptr)
        throw CFhException(0, 2, function);
    handle->store->SettleFiles();
    return handle->store;
}

void RequireItem(FhMailStore* store, int itemId, const char* function)
{
    CLtStmt item(store->Db(), "select 1 from SITEMS where ID = ?");
    item.BindInt(1, itemId);
    if (!item.Step())
        throw CFhException(itemId, 3, std::string(function) + ": no such item");
}

void Require(bool present, const char* text, int32_t id)
{
    if (!present)
        throw CFhException(id, 3, text);
}

std::string MissingInfo(const char* function)
{
    return std::string(function) + ": missing info";
}

}  // namespace mailstore

using namespace mailstore;

sqlite3* FhMailStore::Db() const
{
    return m_Connection->Handle();
}

FhMailStore::~FhMailStore()
{
    // The connection may be gone already; it is never opened for this.
    if (CLtConn::Instance() != m_Connection)
        return;
    sqlite3* db = m_Connection->OpenHandle();
    if (db == nullptr || db != m_WatchedDb)
        return;
    if (HasFilesToSettle())
        SettleFiles();
    // A transaction left open commits without this store's hook: its files
    // go to the disk now.
    SyncFilesOfCommit();
    if (sqlite3_commit_hook(db, nullptr, nullptr) != this)
        return;
    sqlite3_rollback_hook(db, nullptr, nullptr);
}

int FhMailStore::OnCommit(void* store)
{
    FhMailStore* self = static_cast<FhMailStore*>(store);
    self->m_KeepToken.clear();
    // Rows that name a file the disk may not hold yet are never committed.
    if (!self->SyncFilesOfCommit())
        return 1;
    if (self->HasFilesToSettle())
        self->m_CommitSeen = true;
    return 0;
}

bool FhMailStore::SyncFilesOfCommit()
{
    if (m_DirectoriesToSync.empty())
        return true;
    std::set<std::string> directories;
    directories.swap(m_DirectoriesToSync);
    // One sync of a file system takes every file the batch wrote there,
    // with the names their directories give them; the writers have started
    // the write-back of each already.
    std::set<dev_t> synced;
    for (const std::string& directory : directories) {
        int fd = HeldFolder(directory);
        const bool held = fd >= 0;
        if (!held)
            fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY);
        struct stat status;
        bool done = fd >= 0 && fstat(fd, &status) == 0;
        if (done && synced.insert(status.st_dev).second)
            done = SyncFileSystem(fd);
        const int error = errno;
        if (!held && fd >= 0)
            close(fd);
        if (!done) {
            g_warning("%s not synced: %s", directory.c_str(), g_strerror(error));
            return false;
        }
    }
    return true;
}

bool FhMailStore::InTransaction()
{
    sqlite3* db = Db();
    WatchTransactions(db);
    return !sqlite3_get_autocommit(db);
}

bool FhMailStore::SyncWithCommit(const std::string& path)
{
    if (!InTransaction())
        return CReplacementFile::SyncFile(path) &&
               CReplacementFile::SyncDirectory(CReplacementFile::DirectoryOf(path));
    m_DirectoriesToSync.insert(CReplacementFile::DirectoryOf(path));
    return true;
}

void FhMailStore::OnRollback(void* store)
{
    // The rows are back, and with them the need for their files.
    FhMailStore* self = static_cast<FhMailStore*>(store);
    self->m_KeepToken.clear();
    self->m_FilesToRemove.clear();
    self->m_DirectoriesToSync.clear();
    // Its new items' ids are handed out again, and files it wrote under
    // them may still stand.
    self->m_FilesSwept = false;
    self->RestoreBodies();
    self->m_CommitSeen = false;
}

bool FhMailStore::PutBack(const KeptBody& kept)
{
    std::string copy;
    const int directory = DaemonHome::OpenParent(kept.copy, copy);
    if (directory < 0)
        return false;
    const bool done = PutBackKeptBody(directory, copy, kept.body.substr(kept.body.rfind('/') + 1));
    const int error = errno;
    close(directory);
    errno = error;
    return done;
}

void FhMailStore::RestoreBodies()
{
    for (const KeptBody& kept : m_KeptBodies) {
        if (kept.copy.empty())
            DaemonHome::Unlink(kept.body);
        else if (!PutBack(kept))
            g_warning("body %s not put back after a rollback: %s", kept.body.c_str(), g_strerror(errno));
    }
    m_KeptBodies.clear();
}

void FhMailStore::WatchTransactions(sqlite3* db)
{
    // The hook's previous owner tells whether this handle is watched already:
    // a reopened connection has no hooks.
    if (sqlite3_commit_hook(db, &FhMailStore::OnCommit, this) == this && db == m_WatchedDb)
        return;
    sqlite3_rollback_hook(db, &FhMailStore::OnRollback, this);
    m_KeepToken.clear();
    m_FilesToRemove.clear();
    m_DirectoriesToSync.clear();
    // An earlier handle's transaction may have handed out ids it never
    // committed.
    if (m_WatchedDb != nullptr)
        m_FilesSwept = false;
    m_WatchedDb = db;
    // The old handle's transaction ended with it, rolled back unless it was
    // seen to commit.
    SettleKeptBodies(m_CommitSeen);
    m_CommitSeen = false;
}

void FhMailStore::SettleKeptBodies(bool committed)
{
    if (!committed) {
        RestoreBodies();
        return;
    }
    for (const KeptBody& kept : m_KeptBodies) {
        if (!kept.copy.empty())
            DaemonHome::Unlink(kept.copy);
    }
    m_KeptBodies.clear();
}

void FhMailStore::RemoveFilesOnCommit(const std::vector<std::string>& paths)
{
    sqlite3* db = Db();
    WatchTransactions(db);
    if (sqlite3_get_autocommit(db)) {
        // Each statement committed on its own.
        for (const std::string& path : paths)
            DaemonHome::Unlink(path);
        return;
    }
    if (!HasFilesToSettle())
        m_CommitSeen = false;
    m_FilesToRemove.insert(m_FilesToRemove.end(), paths.begin(), paths.end());
}

void FhMailStore::KeepBodyForRollback(int msgId)
{
    sqlite3* db = Db();
    WatchTransactions(db);
    if (sqlite3_get_autocommit(db))
        return;
    // Bodies still kept when a new transaction keeps its first are those of
    // an earlier one that committed and was not settled yet.
    if (m_KeepToken.empty() && !m_KeptBodies.empty())
        SettleKeptBodies(true);
    const std::string body = fhms_body_path(msgId);
    for (const KeptBody& kept : m_KeptBodies) {
        if (kept.body == body)
            return;
    }
    if (!HasFilesToSettle())
        m_CommitSeen = false;
    // The transaction records which bodies it replaced, under a token of its
    // own: after a crash the next start finds the record only when the
    // transaction committed, and so knows whether the old bodies it kept go
    // back or go. The records of earlier transactions are dropped with it.
    if (m_KeepToken.empty()) {
        m_KeepToken = std::to_string(g_random_int()) + std::to_string(g_random_int());
        CLtStmt(db, "delete from KEPTBODIES").Step();
    }
    {
        CLtStmt record(db, "insert or replace into KEPTBODIES (ID, TOKEN) values (?, ?)");
        record.BindInt(1, msgId);
        record.BindText(2, m_KeepToken.c_str());
        record.Step();
    }
    KeptBody kept;
    kept.body = body;
    const std::string copy = body + kKeptBodySuffix + "." + m_KeepToken;
    DaemonHome::Unlink(copy);
    if (DaemonHome::Link(body, copy) == 0)
        kept.copy = copy;
    else if (errno != ENOENT)
        throw CFhException(msgId, 4, "body not kept for a rollback");
    m_KeptBodies.push_back(kept);
}

void FhMailStore::SettleFiles()
{
    if (!HasFilesToSettle())
        return;
    sqlite3* db = Db();
    WatchTransactions(db);
    if (!HasFilesToSettle() || !sqlite3_get_autocommit(db))
        return;
    // The transaction is over; without a commit seen it did not commit.
    if (m_CommitSeen) {
        for (const std::string& path : m_FilesToRemove)
            DaemonHome::Unlink(path);
    }
    m_FilesToRemove.clear();
    // A rollback has put the bodies back already; a transaction that wrote
    // nothing to the database commits without the hook.
    SettleKeptBodies(true);
    m_CommitSeen = false;
}

fhms_ifobj* fhms_open_db(const char* path, int* failure)
{
    if (failure)
        *failure = 0;
    Require(path != nullptr, "fhms_open_db: mail_store is NULL");
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr)
        throw CFhException(0, 4, "fhms_open_db: no database connection");

    std::unique_ptr<FhMailStore> store;
    try {
        store.reset(new FhMailStore(connection, path));
    } catch (const std::bad_alloc&) {
        throw CFhException(0, 4, "fhms_open_db: coudn't create store");
    }
    std::unique_ptr<fhms_ifobj> handle;
    try {
        handle.reset(new fhms_ifobj);
    } catch (const std::bad_alloc&) {
        throw CFhException(0, 4, "fhms_open_db: couldn't create ifobj");
    }

    // A database that cannot be opened passes SQLite's failure on.
    store->Db();
    try {
        store->LoadTagTables();
    } catch (const CLtException& e) {
        // A busy or unreadable database is not a damaged one: the caller
        // tells them apart by the code.
        if (failure)
            *failure = e.Code();
        g_warning("Db open failed: %s", e.what());
        return nullptr;
    }
    store->m_Handle = handle.get();
    handle->store = store.release();
    return handle.release();
}

sqlite3* fhms_db(fhms_ifobj* handle)
{
    return Store(handle, "fhms_db")->Db();
}

void fhms_check(fhms_ifobj* handle)
{
    sqlite3* db = Store(handle, "fhms_check")->Db();
    {
        CLtStmt check(db, "select id from folders");
        check.Step();
    }
    // Without its field types every field write would be dropped silently.
    if (handle->store->m_UntypedColumns != 0)
        throw CLtException(SQLITE_CORRUPT, "fhms_check: mail field types missing");
}

void fhms_db_reopen(fhms_ifobj* handle)
{
    Store(handle, "fhms_db_reopen")->m_Connection->Open();
}

int fhms_id_to_folder(fhms_ifobj* handle, int folderId, char* buffer, size_t bufferSize)
{
    FhMailStore* store = Store(handle, "fhms_id_to_folder");
    Require(buffer != nullptr, "fhms_id_to_folder", folderId);

    std::string path;
    // Parent links come from the database; a cycle in them has no top.
    std::set<int> visited;
    for (int id = folderId;;) {
        if (!visited.insert(id).second)
            return 1;
        CLtStmt folder(store->Db(), "select name, parent from folders where id = ?");
        folder.BindInt(1, id);
        if (!folder.Step())
            return 1;
        const unsigned char* name = folder.ColumnText(0);
        path.insert(0, name ? reinterpret_cast<const char*>(name) : "");
        id = folder.ColumnInt(1);
        if (id == 0)
            break;
        path.insert(0, 1, '\t');
    }
    if (path.size() >= bufferSize)
        throw CFhException(folderId, 3, "fhms_id_to_folder: buffer too small");
    path.copy(buffer, path.size());
    buffer[path.size()] = '\0';
    return 0;
}

int fhms_folder_to_id(fhms_ifobj* handle, int* folderId, const char* path)
{
    FhMailStore* store = Store(handle, "fhms_folder_to_id");
    Require(path != nullptr && folderId != nullptr, MissingInfo("fhms_folder_to_id").c_str());

    std::vector<std::string> names;
    SplitString(path, names, '\t', 0);
    int parent = 0;
    for (const std::string& name : names) {
        int id = 0;
        {
            CLtStmt find(store->Db(), "select id from folders where name = ?");
            find.BindText(1, name.c_str());
            if (find.Step())
                id = find.ColumnInt(0);
        }
        if (id == 0) {
            CLtStmt create(store->Db(), "insert into folders (NAME, PARENT, FTYPE) VALUES (?, ?, ?)");
            create.BindText(1, name.c_str());
            create.BindInt(2, parent);
            create.BindInt(3, kNewFolderType);
            create.Step();
            id = static_cast<int>(create.LastInsertRowId());
        }
        *folderId = id;
        parent = id;
    }
    return 0;
}

int fhms_prepare_insert(fhms_ifobj* handle, int folderId)
{
    FhMailStore* store = Store(handle, "fhms_prepare_insert");
    store->m_Pending.clear();
    {
        CLtStmt item(store->Db(), "insert into SITEMS (FOLDER) values (?)");
        item.BindInt(1, folderId);
        item.Step();
        store->m_NewItemId = item.LastInsertRowId();
    }
    // Files under this id belong to an item that never committed (rolled
    // back, or the process died first); the new item must not show them.
    // Once such files are swept, an id has none, and nothing is removed.
    if (!store->m_FilesSwept) {
        DaemonHome::Unlink(fhms_body_path(static_cast<int>(store->m_NewItemId)));
        DaemonHome::Unlink(fhms_body_path_r(static_cast<int>(store->m_NewItemId)));
    }
    std::string folderType;
    {
        CLtStmt type(store->Db(),
                     "select NAME from FOLDERTYPES where ID = (select FTYPE from FOLDERS where ID = (?))");
        type.BindInt(1, folderId);
        folderType = type.Step() ? type.ColumnAsText(0) : "<NULL>";
    }
    if (folderType == "Email") {
        CLtStmt mail(store->Db(),
                     "insert into MAILFIELDS (id, emlFrom, emlTo, emlSubject, emlDate, emlMaxEmailBody, "
                     "emlServerSize, emlRead, emlReadySyncGo, FOLDER, CHKSUM, TIMESTAMP, emlCC, emlBCC) "
                     "values (?,'','','','',0,0,0,0,?,'','','','')");
        mail.BindInt(1, static_cast<int>(store->m_NewItemId));
        mail.BindInt(2, folderId);
        mail.Step();
    }
    return static_cast<int>(store->m_NewItemId);
}

int fhms_commit_insert_msg(fhms_ifobj* handle)
{
    Store(handle, "fhms_commit_insert_msg")->CommitPending();
    return 0;
}

int fhms_commit(fhms_ifobj* handle)
{
    Store(handle, "fhms_commit")->CommitPending();
    return 0;
}

void fhms_delete_msg(fhms_ifobj* handle, int msgId, bool record)
{
    FhMailStore* store = Store(handle, "fhms_delete_msg");
    sqlite3* db = store->Db();
    // The message goes whole or not at all: inside the caller's transaction
    // when there is one, else in one of its own.
    std::unique_ptr<CLtTransaction> transaction;
    if (sqlite3_get_autocommit(db))
        transaction.reset(new CLtTransaction(db));
    if (record)
        fhms_msg_deleted(handle, msgId);

    std::vector<int> attachments;
    {
        CLtStmt owned(db, "select ID from ATTACHMENTS where OWNER = ?");
        owned.BindInt(1, msgId);
        while (owned.Step())
            attachments.push_back(owned.ColumnInt(0));
    }
    static const char* const kRowsOfItem[] = {
        "delete from ATTACHMENTHDRS where ATTACHMENT in (select ID from ATTACHMENTS where OWNER = ?)",
        "delete from ATTACHMENTS where OWNER = ?",
        "delete from SFIELDS where SITEM = ?",
        "delete from SITEMS where ID = ?",
        "delete from MAILFIELDS where ID = ?",
    };
    for (const char* sql : kRowsOfItem) {
        CLtStmt rows(db, sql);
        rows.BindInt(1, msgId);
        rows.Step();
    }
    if (msgId == store->m_LoadedMsgId) {
        store->m_LoadedFields.clear();
        store->m_LoadedNullFields.clear();
    }
    // The files go only once the deletion of the rows is committed, so a
    // failed or rolled-back delete leaves the message whole. A file that is
    // already missing is no failure.
    std::vector<std::string> files;
    for (int attachment : attachments)
        files.push_back(fhms_attachment_path(attachment));
    files.push_back(fhms_body_path(msgId));
    files.push_back(fhms_body_path_r(msgId));
    store->RemoveFilesOnCommit(files);
    if (transaction) {
        transaction->Commit();
        store->SettleFiles();
    }
}

void fhms_delete_msg_edit(fhms_ifobj* handle, int msgId)
{
    Store(handle, "fhms_delete_msg_edit");
    fhms_delete_msg(handle, msgId, true);
}

void fhms_delete_msg_noedit(fhms_ifobj* handle, int msgId)
{
    Store(handle, "fhms_delete_msg_noedit");
    fhms_delete_msg(handle, msgId, false);
}
