// What the engine answers and does for the sync service and the mail user
// interface's requests, outside any sync.
#include "CFhSyncEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>

#include "CFhException.h"
#include "CFhLogger.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "FhMailStore.h"
#include "FhServiceInterface.h"
#include "MGStreams.h"
#include "StreamUtils.h"
#include "StringUtils.h"

namespace {

// The tables ClearMailData empties after the folders, in this order (the
// folder settings lose the sync's own state before).
const char* const kMailDataTables[] = {"ACCOUNTINFOS", "ATTACHMENTHDRS", "ATTACHMENTS", "CHANGECACHE", "EDITLOG"};
// The folders ClearMailData purges, in this order.
const int kMailDataFolders[] = {1, 2, 5, 6};
// Under the pseudo-folder of the sync's global state: the user name of the
// account whose mail the store holds, and the mark of a purge that is owed.
// Neither is the sync's record of a folder: a database made anew carries
// them with the mail it carries.
const char kMailAccountKey[] = "MailAccount";
const char kPurgeOwedKey[] = "MailPurgeOwed";

// A message file on a descriptor this object closes. A write that fails
// (disk full, an I/O error) makes every later write fail as well, so the
// writer of the message notices and the file is not taken for whole.
class FileOutputStream : public CMGOutputStream {
public:
    explicit FileOutputStream(int fd) : m_Fd(fd) {}
    ~FileOutputStream() override { Close(); }
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        const char* bytes = static_cast<const char*>(data);
        while (!m_Failed && len > 0) {
            const ssize_t n = write(m_Fd, bytes, static_cast<size_t>(len));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_Failed = true;
                break;
            }
            bytes += n;
            len -= n;
        }
        return m_Failed ? DSERROR : 0;
    }
    bool CanWriteMore() override { return !m_Failed; }
    int32_t GetOwnerTag() const override { return 0; }

    // Whether every byte reached the file.
    bool Close()
    {
        if (m_Fd >= 0) {
            if (close(m_Fd) != 0)
                m_Failed = true;
            m_Fd = -1;
        }
        return !m_Failed;
    }

private:
    int m_Fd;
    bool m_Failed = false;
};

}  // namespace

int CFhSyncEngine::FolderOfMessage(int messageId)
{
    sqlite3* db = GetDbConnection();
    if (db == nullptr)
        return 0;
    CLtStmt folder(db, "SELECT folder FROM sitems WHERE id = ?");
    folder.BindInt(1, messageId);
    return folder.Step() ? folder.ColumnInt(0) : 0;
}

FolderInfo& CFhSyncEngine::GetFolderInfo(int folder)
{
    for (FolderInfo& info : m_Folders)
        if (info.getClientFolderIdAsInt() == folder)
            return info;
    throw CFhException(0, 5, "GetFolderInfo: Folder not found");
}

std::vector<int> CFhSyncEngine::ListFolders()
{
    std::vector<int> folders;
    sqlite3* db = GetDbConnection();
    if (db == nullptr)
        return folders;
    CLtStmt rows(db, "SELECT id, ftype from FOLDERS");
    while (rows.Step())
        if (rows.ColumnInt(1) != 255)
            folders.push_back(rows.ColumnInt(0));
    return folders;
}

bool CFhSyncEngine::HasUnsentWork()
{
    if (m_MailStore == nullptr)
        return false;
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        CLtStmt unsent(fhms_db(m_MailStore), "select exists (select 1 from EDITLOG where ETYPE <> ? or "
                                             "coalesce(ARG1, '') <> ?)");
        unsent.BindInt(1, CFhDbFolderAdapter::kItemCreated);
        unsent.BindText(2, CFhDbFolderAdapter::kServerMark);
        return unsent.Step() && unsent.ColumnInt(0) != 0;
    } catch (const CLtException& e) {
        // A read that gave up costs no sync anything; the sync it answers
        // for is owed rather than lost.
        CLtConn::TakeBackBusyFailures(busyMark);
        g_warning("Whether the device has unsent changes is not known (%s): a sync is owed", e.what());
        return true;
    }
}

bool CFhSyncEngine::HasReceivedResponse()
{
    return m_MailStore != nullptr && GetSetting("ReceivedResponse", kResponseFolder, 0) == 1;
}

bool CFhSyncEngine::HasSynced(int folder)
{
    return m_MailStore != nullptr && GetSetting("HasSynced", folder, 0) == 1;
}

void CFhSyncEngine::AddAccountStatus(std::map<std::string, std::string>& status)
{
    const uint64_t busyMark = CLtConn::BusyFailures();
    bool readOnly = false;
    try {
        m_AccountValid = HasReceivedResponse();
        m_InboxSynced = HasSynced(1);
    } catch (const CLtException& e) {
        // The status is what the last read found, and what keeps the
        // database from being read now is part of it: the caller is told
        // the device's state, never a failure of its call.
        const int code = e.Code() & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            // A caller's read that gave up costs no sync anything.
            CLtConn::TakeBackBusyFailures(busyMark);
            status["database_locked"] = "1";
        } else if (code == SQLITE_READONLY) {
            // A write the file refused left its journal, which must be
            // played back before anything is read, and cannot be while the
            // file stays protected.
            readOnly = true;
        } else {
            g_warning("Account status as last read: the mail database could not be read: %s", e.what());
        }
    }
    if (m_AccountValid)
        status["account_valid"] = "1";
    if (m_InboxSynced)
        status["inbox_synced"] = "1";
    AddSyncResult(status);
    // The database as it is now, which the next sync meets too.
    if (readOnly)
        status["sync_error"] = SyncErrorName(FH_DATABASEREADONLY);
}

void CFhSyncEngine::AddSyncResult(std::map<std::string, std::string>& result)
{
    if (m_DiskFull)
        result["sync_error"] = "disk_full";
    else if (m_SyncFailure != 0)
        result["sync_error"] = SyncErrorName(m_SyncFailure);
    if (!m_UnreadableMail.empty()) {
        std::string ids;
        size_t named = 0;
        for (const auto& entry : m_UnreadableMail) {
            if (named++ == kMaxNamedUnreadable)
                break;
            ids += (ids.empty() ? "" : ",") + std::to_string(entry.first);
        }
        result["unreadable_mail"] = ids;
    }
}

void CFhSyncEngine::NoteSyncFailure(DSRESULT failure)
{
    if (m_SyncFailure == 0)
        m_SyncFailure = failure;
}

DSRESULT CFhSyncEngine::FailureOf(const std::exception& failure)
{
    if (fhms_is_disk_full(failure))
        return FH_DISKFULL;
    const CLtException* sql = dynamic_cast<const CLtException*>(&failure);
    if (sql != nullptr && (sql->Code() & 0xff) == SQLITE_READONLY)
        return FH_DATABASEREADONLY;
    if (sql != nullptr && (sql->Code() & 0xff) == SQLITE_BUSY)
        return FH_DATABASEBUSY;
    if (dynamic_cast<const CUnreadableFile*>(&failure) != nullptr)
        return FH_MAILUNREADABLE;
    return FH_SYNCFAILED;
}

void CFhSyncEngine::SetAsideUnwritten(const std::exception& failure)
{
    const CUnreadableFile* unreadable = dynamic_cast<const CUnreadableFile*>(&failure);
    int item = 0;
    if (unreadable == nullptr || !ParseWholeDecimal(unreadable->Item(), item) || item < 1)
        return;
    CFhDbFolderAdapter* adapter = AdapterOf(GetSyncingFolderId());
    if (adapter == nullptr)
        return;
    m_UnreadableMail[item] = adapter->GetFolderId();
    if (adapter->SetAside(item))
        m_SetAsideNow = true;
}

void CFhSyncEngine::MessageDeleted(int messageId)
{
    m_UnreadableMail.erase(messageId);
    for (auto& adapter : m_Adapters)
        adapter.second->Forget(messageId);
}

bool CFhSyncEngine::TakeSyncOwedAtOnce()
{
    if (!m_SetAsideNow) {
        m_SetAsideRuns = 0;
        return false;
    }
    m_SetAsideNow = false;
    return ++m_SetAsideRuns <= kMaxSyncsAtOnce;
}

void CFhSyncEngine::RequestAttachmentDownload(const char* text)
{
    if (text == nullptr)
        return;
    // The two words only mark the text as a download request; bounded, so a
    // long word cannot run past them.
    char marker[3];
    char kind[5];
    int messageId = 0;
    int number = 0;
    if (sscanf(text, "%2s:%4s: %d,%d", marker, kind, &messageId, &number) < 4)
        return;
    bool allowed = true;
    const int folder = FolderOfMessage(messageId);
    if (folder == 0) {
        g_warning("msgid didn't have a folder: %d", messageId);
    } else if (GetSetting("AbsoluteMaxAttachmentEnabled", folder, 0) != 0) {
        const int limit = GetSetting("AbsoluteMaxAttachment", folder, -2);
        if (limit >= 0) {
            CFhDbFolderAdapter* adapter = AdapterOf(folder);
            allowed = adapter != nullptr && adapter->CanDownload(messageId, number, limit);
        }
    }
    if (allowed) {
        m_DbusClient.DownloadAttachment(messageId, number);
        m_DbusClient.DownloadingAtt(true);
        return;
    }
    CFhLogger::Print(2, "Att exceeds absolute max");
    m_DbusClient.DownloadingAtt(false);
    m_DbusClient.AttachmentDownloadedWithID(messageId, number, -1);
}

bool CFhSyncEngine::WriteMessageFile(int messageId, const std::string& path)
{
    const int folder = FolderOfMessage(messageId);
    if (folder == 0) {
        g_warning("Couldn't find folder for message");
        return false;
    }
    CFhDbFolderAdapter* adapter = AdapterOf(folder);
    if (adapter == nullptr)
        return false;
    // The path comes over the bus: only an absolute one, and never through a
    // symbolic link planted at its end, nor into a pipe or device that would
    // hold the main loop.
    if (path.empty() || path[0] != '/') {
        g_warning("WriteMessageFile: not an absolute path: %s", path.c_str());
        return false;
    }
    std::unique_ptr<Record> record;
    try {
        record = adapter->GetRecord(std::to_string(messageId));
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "WriteMessageFile:", e.what(), nullptr);
    }
    if (!record)
        return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        g_warning("WriteMessageFile: cannot open %s: %s", path.c_str(), g_strerror(errno));
        return false;
    }
    FileOutputStream file(fd);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(fd, 0) != 0) {
        g_warning("WriteMessageFile: not a regular file: %s", path.c_str());
        return false;
    }
    bool written = false;
    try {
        adapter->WriteMessage(file, *record);
        written = true;
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "WriteMessageFile:", e.what(), nullptr);
    }
    if (!file.Close() && written) {
        g_warning("WriteMessageFile: %s not written whole", path.c_str());
        written = false;
    }
    // A cut message must not be read as the whole one.
    if (!written)
        unlink(path.c_str());
    return written;
}

void CFhSyncEngine::ClearMailData()
{
    EndSync();
    // What the account's last sync met goes with its mail: a refusal of
    // its sign-on is no news of the next account's.
    m_SyncFailure = 0;
    m_UnreadableMail.clear();
    if (m_MailStore == nullptr)
        return;
    fhms_db_reopen(m_MailStore);
    // A table that could not be emptied is logged; the purge stays owed.
    ResetMailData();
}

std::exception_ptr CFhSyncEngine::ResetMailData()
{
    sqlite3* db = GetDbConnection();
    {
        // The sync's record of the folders goes first, whole: a reset cut
        // after a folder's purge (a kill) leaves a folder whose next sync
        // starts from nothing and brings its mail back, never one whose
        // anchor says it holds the mail it lost. The folders stay, and with
        // them what the user and the mail application set on them and on
        // the whole mail (Sent Items active, the signatures). The purge is
        // owed from the same commit: mail it has not reached yet would go
        // to the next account's gateway as the device's own.
        CLtTransaction reset(db);
        for (int folder : kMailDataFolders)
            ResetAnchors(folder);
        CLtStmt state(db, ("DELETE FROM FOLDERSETTINGS WHERE " + fhms_reset_folder_settings_condition()).c_str());
        state.Step();
        CLtStmt forget(db, "DELETE FROM FOLDERSETTINGS WHERE FOLDER = ? AND SKEY IN (?, ?)");
        forget.BindInt(1, kGlobalKeysFolder);
        forget.BindText(2, kMailAccountKey);
        forget.BindText(3, kPurgeOwedKey);
        forget.Step();
        CLtStmt owed(db, "INSERT INTO FOLDERSETTINGS (FOLDER, SKEY, VALUE) VALUES (?, ?, '1')");
        owed.BindInt(1, kGlobalKeysFolder);
        owed.BindText(2, kPurgeOwedKey);
        owed.Step();
        reset.Commit();
    }
    for (int folder : kMailDataFolders)
        PurgeFolder(folder);
    std::exception_ptr failure;
    for (const char* table : kMailDataTables) {
        try {
            CLtStmt clear(db, (std::string("DELETE FROM ") + table).c_str());
            clear.Step();
        } catch (const std::exception& e) {
            CFhLogger::PrintMessage(1, "exc while deleting", table, e.what(), nullptr);
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure) {
        CFhLogger::Print(1, "The reset of the mail data is owed still: taken up before the next sync");
        return failure;
    }
    CLtStmt done(db, "DELETE FROM FOLDERSETTINGS WHERE FOLDER = ? AND SKEY = ?");
    done.BindInt(1, kGlobalKeysFolder);
    done.BindText(2, kPurgeOwedKey);
    done.Step();
    return nullptr;
}

void CFhSyncEngine::SettleMailAccount()
{
    if (m_MailStore == nullptr)
        return;
    sqlite3* db = GetDbConnection();
    const std::string user = ReadStringSetting(kGlobalSetupSettingUser);
    bool owed = false;
    bool written = false;
    std::string holder;
    {
        CLtStmt marks(db, "SELECT SKEY, VALUE FROM FOLDERSETTINGS WHERE FOLDER = ? AND SKEY IN (?, ?)");
        marks.BindInt(1, kGlobalKeysFolder);
        marks.BindText(2, kMailAccountKey);
        marks.BindText(3, kPurgeOwedKey);
        while (marks.Step()) {
            if (marks.ColumnString(0) == kPurgeOwedKey) {
                owed = true;
            } else {
                written = true;
                holder = marks.ColumnString(1);
            }
        }
    }
    const bool another = !user.empty() && written && holder != user;
    if (owed || another) {
        CFhLogger::Print(1, owed ? "The reset of the mail data was cut short: its purge is finished now"
                                 : "The mail is of an account other than the one set: it is purged now");
        if (std::exception_ptr failure = ResetMailData())
            std::rethrow_exception(failure);
        written = false;
    }
    if (user.empty() || (written && holder == user))
        return;
    CLtTransaction transaction(db);
    CLtStmt forget(db, "DELETE FROM FOLDERSETTINGS WHERE FOLDER = ? AND SKEY = ?");
    forget.BindInt(1, kGlobalKeysFolder);
    forget.BindText(2, kMailAccountKey);
    forget.Step();
    CLtStmt write(db, "INSERT INTO FOLDERSETTINGS (FOLDER, SKEY, VALUE) VALUES (?, ?, ?)");
    write.BindInt(1, kGlobalKeysFolder);
    write.BindText(2, kMailAccountKey);
    write.BindText(3, user.c_str());
    write.Step();
    transaction.Commit();
}
