#include "CFhRequests.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "ArrayVariant.h"
#include "CFhLogger.h"
#include "CLtCallerStatement.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DaemonHome.h"
#include "DateVariant.h"
#include "FhDataStore.h"
#include "FhMailStore.h"
#include "FhRequestServices.h"
#include "PlatformClock.h"
#include "ReplacementFile.h"
#include "StoreText.h"
#include "StreamUtils.h"
#include "StringUtils.h"

namespace {

constexpr int kOutbox = 2;
constexpr int kSentItems = 5;
constexpr int kSettingsFolder = 252;
constexpr int kMessageStatus = 168;
constexpr int kFieldEdited = 2;
constexpr int kSubfolderField = 254;
constexpr std::streamsize kCopyBlock = 10000;

char FolderLetter(int folderId)
{
    switch (folderId) {
    case 1: return 'M';
    case 2: return 'O';
    case 3: return 'D';
    case 4: return 'C';
    case 5: return 'S';
    case 6: return 'W';
    case 8: return 'T';
    case 9: return 'N';
    default: return 0;
    }
}

// Accounts without an address first, then by address in byte order.
bool MailboxInfoCompare(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    auto left = a.find("Address");
    auto right = b.find("Address");
    if (right == b.end())
        return false;
    if (left == a.end())
        return true;
    return left->second < right->second;
}

// The text of a column, empty for NULL.
std::string TextOrEmpty(const CLtStmt& stmt, int column)
{
    const unsigned char* text = stmt.ColumnText(column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A sum column: 0 when every summed value was NULL.
std::string SumText(const CLtStmt& stmt, int column)
{
    return stmt.ColumnType(column) == SQLITE_NULL ? "0" : stmt.ColumnAsText(column);
}

// A bus caller's statement on the mail database's connection, with the
// limits of CLtCallerStatement.
class CallerStatement : public CFhStatementCursor {
public:
    CallerStatement(sqlite3* db, const std::string& sql) : m_Statement(db, sql) {}
    void NewCall() override { m_Statement.NewCall(); }
    bool NextRow(std::vector<std::string>& row) override { return m_Statement.NextRow(row); }

private:
    CLtCallerStatement m_Statement;
};

const char kNotInSubfolder[] = " and id not in (select distinct(sitem) from sfields where sftype==254)";

bool IsLock(const CLtException& failure)
{
    return (failure.Code() & 0xff) == SQLITE_BUSY;
}

// Runs a request that changes stored data, all of whose writes roll back
// together when one fails, or one that only reads: another process's lock
// that outlasted the connection's short wait becomes CFhDatabaseLocked, for
// the caller to make the request again later. What met the lock cost no
// sync anything.
template <typename Work>
auto StoreOrLocked(Work work) -> decltype(work())
{
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        return work();
    } catch (const CLtException& e) {
        if (!IsLock(e))
            throw;
        CLtConn::TakeBackBusyFailures(busyMark);
        throw CFhDatabaseLocked(std::string("the mail database is locked by another process: ") + e.what());
    }
}

// The body of an outgoing mail in a temporary of the body folder, made the
// message's body by a second name when the mail is stored.
class OutgoingBody : public CFhOutgoingBody {
public:
    bool Begin() { return fhms_begin_body_file(m_File); }
    bool Append(const char* data, size_t length) override
    {
        if (!m_File.Write(data, length))
            return false;
        // The write-back of the slice starts now and the one before is
        // waited for, so that no turn of the loop, and not the commit,
        // waits for the whole body to reach the disk.
        const int fd = m_File.Descriptor();
        if (m_Bytes > m_LastSlice)
            sync_file_range(fd, static_cast<off_t>(m_LastSlice), static_cast<off_t>(m_Bytes - m_LastSlice),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_LastSlice = m_Bytes;
        m_Bytes += length;
        sync_file_range(fd, static_cast<off_t>(m_LastSlice), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
        return true;
    }
    bool Finish() override { return m_File.Descriptor() >= 0 && fdatasync(m_File.Descriptor()) == 0; }
    int Descriptor() const { return m_File.Descriptor(); }
    uint64_t Bytes() const { return m_Bytes; }

private:
    CReplacementFile m_File;
    uint64_t m_Bytes = 0;
    uint64_t m_LastSlice = 0;
};

} // namespace

CFhRequests::CFhRequests(CFhDataStore* store, CFhRequestServices* engine) : m_Store(store), m_Engine(engine) {}

fhms_ifobj* CFhRequests::MailStore()
{
    return m_Store ? m_Store->GetMailStore() : nullptr;
}

sqlite3* CFhRequests::Db()
{
    return m_Store ? m_Store->GetDbConnection() : nullptr;
}

int CFhRequests::FolderOfMessage(int messageId)
{
    return m_Engine ? m_Engine->FolderOfMessage(messageId) : 0;
}

bool CFhRequests::MakeSyncCommand(int folderId, std::string& command)
{
    return MakeSyncCommand(std::vector<int>{folderId}, command);
}

bool CFhRequests::MakeSyncCommand(const std::vector<int>& folders, std::string& command)
{
    std::string letters;
    for (int folderId : folders)
        if (char letter = FolderLetter(folderId))
            letters += letter;
    if (letters.empty()) {
        command = "V0/VCE/C";
        return false;
    }
    command = "V0/VS" + letters + "/S";
    return true;
}

bool CFhRequests::ShouldSyncReadMark(sqlite3* db, int messageId)
{
    try {
        CLtStmt stmt(db, "select value from FOLDERSETTINGS where SKEY = "
                         "'SyncReadMarks_'||(select emlsource from mailfields where id = ?)");
        stmt.BindInt(1, messageId);
        if (stmt.Step())
            return stmt.ColumnInt(0) != 0;
    } catch (const CLtException& e) {
        // A setting another process keeps from being read is unknown, not
        // missing: the mark waits for it.
        if (IsLock(e))
            throw;
        g_message("Assume we should sync readmark");
    }
    return true;
}

int CFhRequests::UpdateReadMark(int32_t folderId, int32_t messageId, int32_t readMark, std::string& target)
{
    sqlite3* db = Db();
    if (db == nullptr)
        return 0;
    return StoreOrLocked([&]() {
        // A mark of no message would be sent to the server for ever.
        if (!MessageExists(messageId))
            return 0;
        const bool sync = ShouldSyncReadMark(db, messageId);
        // Kept on the device only: 2 marks a read mark the server never
        // learns.
        const int stored = sync ? readMark : (readMark != 0 ? 2 : 0);
        // The flag and its edit row go together: the row alone would have
        // the next sync send the flag as it was, undoing the mark at the
        // server.
        CLtTransaction transaction(db);
        if (sync) {
            CLtStmt edit(db, "insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) VALUES (?,?,?,?)");
            edit.BindInt(1, kFieldEdited);
            edit.BindInt(2, folderId);
            edit.BindInt(3, messageId);
            edit.BindInt(4, kMessageStatus);
            edit.Step();
        }
        {
            CLtStmt update(db, "update MAILFIELDS set emlRead = ? where ID = ?");
            update.BindInt(1, stored);
            update.BindInt(2, messageId);
            update.Step();
        }
        transaction.Commit();
        if (!sync)
            return 0;
        MakeSyncCommand(folderId, target);
        return 1;
    });
}

void CFhRequests::DeleteMsg(int32_t messageId, std::string& target)
{
    StoreOrLocked([&]() {
        // A deletion of what is gone already (a request repeated) would be
        // sent again, and its message carried twice by a remake.
        if (messageId == 0 || !MessageExists(messageId))
            return;
        std::string command;
        MakeSyncCommand(FolderOfMessage(messageId), command);
        fhms_delete_msg_edit(MailStore(), messageId);
        target = command;
        if (m_Engine)
            m_Engine->MessageDeleted(messageId);
    });
}

void CFhRequests::EditMessage(int32_t messageId, std::string& target, const std::function<bool(fhms_ifobj*)>& edit)
{
    StoreOrLocked([&]() {
        if (!MessageExists(messageId))
            return;
        std::string command;
        MakeSyncCommand(FolderOfMessage(messageId), command);
        // Read and written in one transaction, the field with its edit
        // row: another writer's change between the two is not undone, and
        // the field never stands without the row that asks the server.
        CLtTransaction transaction(Db());
        if (!edit(MailStore()))
            return;
        transaction.Commit();
        target = command;
    });
}

void CFhRequests::DownloadBody(int32_t messageId, int32_t, std::string& target)
{
    EditMessage(messageId, target, [messageId](fhms_ifobj* store) {
        fhms_update_msg_field(store, messageId, "emlMaxEmailBody", "-1");
        fhms_field_edited(store, messageId, "emlMaxEmailBody");
        return true;
    });
}

void CFhRequests::DownloadAttachment(int32_t messageId, int32_t attachment, std::string& target)
{
    MarkAttachments(messageId, attachment, false, target);
}

void CFhRequests::DownloadAttachments(int32_t messageId, std::string& target)
{
    MarkAttachments(messageId, 0, true, target);
}

void CFhRequests::MarkAttachments(int32_t messageId, int number, bool all, std::string& target)
{
    EditMessage(messageId, target, [messageId, number, all](fhms_ifobj* store) {
        fhms_read_msg_data(store, messageId);
        bool found = false;
        std::string text = fhms_msg_data(store, "emlAttachmentsIncluded", &found);
        if (!found)
            return false;
        std::unique_ptr<CVariant> value = StoreTextToVariant(VariantType::BoolArray, text);
        std::vector<bool> included;
        if (auto* array = dynamic_cast<TArrayVariant<bool>*>(value.get()))
            for (unsigned char element : array->getElements())
                included.push_back(element != 0);
        if (all)
            std::fill(included.begin(), included.end(), true);
        else if (number >= 1 && static_cast<size_t>(number) <= included.size())
            included[number - 1] = true;
        std::unique_ptr<bool[]> elements(new bool[included.size() + 1]);
        std::copy(included.begin(), included.end(), elements.get());
        TArrayVariant<bool> marked(elements.get(), static_cast<int>(included.size()));
        const std::string stored = VariantToStoreText(marked);
        fhms_update_msg_field(store, messageId, "emlAttachmentsIncluded", stored.c_str());
        fhms_field_edited(store, messageId, "emlAttachmentsIncluded");
        return true;
    });
}

void CFhRequests::DumpMsg(int32_t messageId, const std::string& fileName)
{
    if (m_Engine == nullptr || !m_Engine->WriteMessageFile(messageId, fileName)) {
        const std::string id = std::to_string(messageId);
        CFhLogger::PrintMessage(1, "DumpMsg - couldn't dump:", id.c_str(), fileName.c_str(), nullptr);
    }
}

bool CFhRequests::MessageExists(int32_t messageId)
{
    if (Db() == nullptr)
        return false;
    return StoreOrLocked([&]() {
        CLtStmt stmt(Db(), "select * from MAILFIELDS where id = ?");
        stmt.BindInt(1, messageId);
        return stmt.Step();
    });
}

std::unique_ptr<CFhStatementCursor> CFhRequests::OpenStatement(const std::string& statement)
{
    return std::unique_ptr<CFhStatementCursor>(new CallerStatement(Db(), statement));
}

void CFhRequests::GetAccounts(bool all, int& count, std::vector<std::map<std::string, std::string>>& accounts)
{
    if (MailStore() == nullptr)
        return;
    StoreOrLocked([&]() { ReadAccounts(all, count, accounts); });
}

void CFhRequests::ReadAccounts(bool all, int& count, std::vector<std::map<std::string, std::string>>& accounts)
{
    sqlite3* db = Db();
    try {
        CLtStmt number(db, "SELECT VALUE FROM ACCOUNTINFOS WHERE PKEY = 'EmailAccountNumber'");
        count = number.Step() ? number.ColumnInt(0) : 0;
    } catch (const CLtException& e) {
        // What another process keeps from being read is unknown, not none.
        if (IsLock(e))
            throw;
        count = 0;
    } catch (const std::exception&) {
        count = 0;
    }
    if (!all)
        return;
    std::vector<std::string> ids;
    {
        CLtStmt stmt(db, "SELECT VALUE FROM ACCOUNTINFOS WHERE PKEY = 'ID'");
        while (stmt.Step())
            ids.push_back(TextOrEmpty(stmt, 0));
    }
    if (ids.size() != static_cast<size_t>(count)) {
        g_critical("MMI id count doesn't match expectation");
        count = static_cast<int>(ids.size());
    }
    for (const std::string& id : ids) {
        try {
            std::map<std::string, std::string> account;
            CLtStmt stmt(db, "SELECT PKEY, VALUE FROM ACCOUNTINFOS WHERE ACCOUNT = ?");
            stmt.BindText(1, id.c_str());
            while (stmt.Step())
                account[TextOrEmpty(stmt, 0)] = TextOrEmpty(stmt, 1);
            accounts.push_back(std::move(account));
        } catch (const CLtException& e) {
            if (IsLock(e))
                throw;
        } catch (const std::exception&) {
        }
    }
    std::stable_sort(accounts.begin(), accounts.end(), MailboxInfoCompare);
}

std::string CFhRequests::FindAccountIdByAddress(const std::string& address)
{
    if (address.empty())
        return "";
    std::string wanted = address;
    size_t open = address.find('<');
    size_t close = address.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        wanted = address.substr(open + 1, close - open - 1);
    int count = 0;
    std::vector<std::map<std::string, std::string>> accounts;
    GetAccounts(true, count, accounts);
    for (const auto& account : accounts) {
        auto found = account.find("Address");
        if (found != account.end() && found->second == wanted) {
            auto id = account.find("ID");
            return id != account.end() ? id->second : "";
        }
    }
    return "";
}

std::unique_ptr<CFhOutgoingBody> CFhRequests::NewOutgoingBody()
{
    std::unique_ptr<OutgoingBody> body(new OutgoingBody());
    if (!body->Begin())
        return nullptr;
    return body;
}

void CFhRequests::SendMail(const std::map<std::string, std::string>& fields, CFhOutgoingBody* body,
                           const std::vector<CFhOutgoingAttachment>& attachments, bool hasAttachments,
                           std::string& target, int32_t& result)
{
    const OutgoingBody* bodyFile = dynamic_cast<const OutgoingBody*>(body);
    if (body != nullptr && bodyFile == nullptr)
        throw std::invalid_argument("SendMail: a body not of this plug-in's making");
    std::vector<std::string> copies;
    int messageId = 0;
    // The rows go with a transaction that fails; the files written for
    // them must go too, rather than fill the disk until the next start
    // (the message's id names no row once the rows are gone).
    auto removeCopies = [&copies, &messageId]() {
        if (messageId != 0) {
            copies.push_back(fhms_body_path(messageId));
            copies.push_back(fhms_body_path_r(messageId));
        }
        for (const std::string& file : copies)
            DaemonHome::Unlink(file);
        copies.clear();
    };
    try {
        StoreOrLocked([&]() {
            fhms_ifobj* store = MailStore();
            CLtTransaction transaction(Db());
            const int id = fhms_prepare_insert(store, kOutbox);
            messageId = id;
            // The fields are stored as given, never copied: a body among
            // them may be many megabytes. The date is the device's.
            const std::string date =
                VariantToStoreText(CDateVariant(static_cast<int64_t>(CPlatformClock::Time()) * 1000));
            auto from = fields.find("emlFrom");
            if (from != fields.end()) {
                std::string address;
                for (char c : from->second)
                    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                        address += c;
                const std::string account = FindAccountIdByAddress(address);
                if (!account.empty())
                    fhms_insert_field(store, "emlSource", account.c_str());
            }
            for (const auto& field : fields)
                if (field.first != "emlDate" && (bodyFile == nullptr || field.first != "emlBody"))
                    fhms_insert_field(store, field.first.c_str(), field.second.c_str());
            fhms_insert_field(store, "emlDate", date.c_str());
            if (bodyFile != nullptr)
                fhms_insert_body_file(store, bodyFile->Descriptor(), bodyFile->Bytes());
            if (hasAttachments)
                CreateAttachments(id, attachments, copies);
            fhms_commit_insert_msg(store);
            fhms_msg_created(store, id, false);
            transaction.Commit();
        });
    } catch (const CFhDatabaseLocked&) {
        removeCopies();
        throw;
    } catch (...) {
        g_message("SendMail: caught exc");
        removeCopies();
        return;
    }
    MakeSyncCommand(std::vector<int>{kOutbox, kSentItems}, target);
    result = messageId;
}

namespace {

// A new file for an attachment's copy, readable by the daemon's user alone,
// made in the daemon home without following a link on the way. A regular
// file of the name is a copy a failed run left behind and is replaced;
// anything else there (a link, say) fails the copy.
int CreateCopyFile(const std::string& file)
{
    std::string relative;
    const size_t slash = file.rfind('/');
    if (!DaemonHome::Relative(file, relative) || slash == std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string directoryPath = file.substr(0, slash);
    const std::string name = file.substr(slash + 1);
    std::string directoryRelative;
    int directory = DaemonHome::Relative(directoryPath, directoryRelative)
                        ? DaemonHome::OpenDirectory(directoryRelative)
                        : dup(DaemonHome::Handle());
    if (directory < 0)
        return -1;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(directory, name.c_str(), flags, 0600);
    struct stat existing;
    if (fd < 0 && errno == EEXIST && fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode) && unlinkat(directory, name.c_str(), 0) == 0)
        fd = openat(directory, name.c_str(), flags, 0600);
    close(directory);
    return fd;
}

}  // namespace

void CFhRequests::CreateAttachments(int messageId, const std::vector<CFhOutgoingAttachment>& list,
                                    std::vector<std::string>& copies)
{
    sqlite3* db = Db();
    // Attachments are known by their number within the message: numbered
    // alike, a message's attachments would read back as one.
    int number = 0;
    for (const CFhOutgoingAttachment& attachment : list) {
        const std::string& name = attachment.m_Name;
        const std::string& type = attachment.m_Type;
        if (type == "text/ktrdirective") {
            g_message("Skipping placeholder attachment.");
            continue;
        }
        CFhLogger::PrintMessage(1, ":: CreateAttachment:", attachment.m_Path.c_str(), name.c_str(), type.c_str(),
                                nullptr);
        struct stat info;
        if (attachment.m_Fd < 0 || fstat(attachment.m_Fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw std::runtime_error("attachment " + attachment.m_Path + " is not an open regular file");
        const std::streamsize length = static_cast<std::streamsize>(info.st_size);
        int attachmentId = 0;
        {
            CLtStmt row(db, "insert into ATTACHMENTS (NUM,OWNER,CHKSUM) values (?,?,0)");
            row.BindInt(1, ++number);
            row.BindInt(2, messageId);
            row.Step();
            attachmentId = static_cast<int>(row.LastInsertRowId());
        }
        const std::string file = fhms_attachment_path(attachmentId);
        int outFd = CreateCopyFile(file);
        if (outFd < 0)
            throw std::runtime_error("attachment copy " + file + " cannot be made");
        copies.push_back(file);
        std::streamsize added = 0;
        std::streamsize left = length;
        bool written = false;
        {
            // From the start, whatever the descriptor's offset.
            lseek(attachment.m_Fd, 0, SEEK_SET);
            CFdStreamBuf inBuf(attachment.m_Fd);
            CFdStreamBuf outBuf(outFd);
            std::istream in(&inBuf);
            std::ostream out(&outBuf);
            if (type == "message/rfc822") {
                // The converter answers the CRs it added; the bytes it could
                // not copy show as a short file below.
                added = CopyStreamLfToCrLf(in, out, length, kCopyBlock);
                left = 0;
            } else {
                left = CopyStream(in, out, length, kCopyBlock);
            }
            out.flush();
            written = static_cast<bool>(out);
        }
        struct stat copied;
        const bool whole = written && left == 0 && fstat(outFd, &copied) == 0 &&
                           static_cast<std::streamsize>(copied.st_size) == length + added;
        if (close(outFd) != 0 || !whole)
            throw std::runtime_error("attachment copy of " + attachment.m_Path + " failed");
        const std::string size = std::to_string(length + added);
        size_t slash = name.find_last_of("/\\");
        const std::string shortName = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::pair<int, const std::string*> headers[] = {{1, &type}, {2, &size}, {3, &shortName}};
        for (const auto& header : headers) {
            CLtStmt row(db, "insert into ATTACHMENTHDRS (HDRTYPE,ATTACHMENT,VALUE) values (?,?,?)");
            row.BindInt(1, header.first);
            row.BindInt(2, attachmentId);
            row.BindText(3, header.second->c_str());
            row.Step();
        }
    }
}

void CFhRequests::GetSignature(const std::string& mailbox, int& useSignature, int& found, std::string& text)
{
    sqlite3* db = Db();
    if (db == nullptr)
        return;
    try {
        {
            CLtStmt use(db, "select value from FOLDERSETTINGS where FOLDER = '252' and SKEY = 'UseSignature_' || ?");
            use.BindText(1, mailbox.c_str());
            if (use.Step())
                useSignature = use.ColumnInt(0) != 0 ? 1 : 0;
        }
        found = 0;
        CLtStmt signature(db, "select value from FOLDERSETTINGS where FOLDER = '252' and SKEY = 'Signature_' || ?");
        signature.BindText(1, mailbox.c_str());
        if (signature.Step()) {
            std::string value = TextOrEmpty(signature, 0);
            if (!value.empty()) {
                text = value;
                found = 1;
            }
        }
    } catch (const CLtException& e) {
        g_message("caught %s", e.what());
    }
}

void CFhRequests::FolderInfoLines(sqlite3* db, int account, int folder, int flags, std::vector<std::string>& lines)
{
    const std::string prefix = std::to_string(account) + ",";
    if (folder == -2) {
        CLtStmt stmt(db, "select subfolder, count(id), sum(emlServerSize), sum(emlRead = 0) from (select *, "
                         "(select content from sfields where sitem=mailfields.id and sftype=254) as subfolder "
                         "from mailfields where emlsource = ? and subfolder <> '' ) group by subfolder");
        stmt.BindInt(1, account);
        while (stmt.Step())
            lines.push_back(prefix + "-2," + SumText(stmt, 2) + "," + stmt.ColumnAsText(1) + "," + SumText(stmt, 3) +
                            "," + TextOrEmpty(stmt, 0));
        return;
    }
    int64_t size = -1, count = -1, unread = -1;
    const std::string where = std::string(" from MAILFIELDS where emlSource = ? and folder = ?");
    auto bound = [&](const std::string& sql) {
        std::unique_ptr<CLtStmt> stmt(new CLtStmt(db, sql.c_str()));
        stmt->BindInt(1, account);
        stmt->BindInt(2, folder);
        return stmt;
    };
    if (flags & 1) {
        size = count = unread = 0;
        auto stmt = bound("select ID, emlServerSize, emlRead" + where + kNotInSubfolder);
        while (stmt->Step()) {
            ++count;
            size += stmt->ColumnInt(1);
            if (stmt->ColumnType(2) != SQLITE_NULL && stmt->ColumnInt(2) == 0)
                ++unread;
        }
    } else {
        if (flags & 4) {
            auto stmt = bound("select COUNT(ID)" + where + kNotInSubfolder);
            if (stmt->Step())
                count = stmt->ColumnInt(0);
        }
        if (flags & 2) {
            // The unread count takes the count's place.
            auto stmt = bound("select COUNT(ID)" + where + " and emlRead = 0" + kNotInSubfolder);
            if (stmt->Step())
                count = stmt->ColumnInt(0);
        }
    }
    lines.push_back(prefix + std::to_string(folder) + "," + std::to_string(size) + "," + std::to_string(count) + "," +
                    std::to_string(unread));
}

void CFhRequests::GetMailboxFolderInfo(int32_t source, int32_t folder, int32_t flags, std::vector<std::string>& lines)
{
    sqlite3* db = Db();
    if (db == nullptr)
        return;
    if (flags == 0)
        flags = 0xFF;
    std::vector<int> accounts;
    if (source == -1) {
        CLtStmt stmt(db, "SELECT VALUE FROM ACCOUNTINFOS WHERE PKEY = 'ID'");
        while (stmt.Step())
            accounts.push_back(ParseDecimalInt(TextOrEmpty(stmt, 0)));
    } else {
        accounts.push_back(source);
    }
    const std::vector<int> folders = folder == -1 ? std::vector<int>{1, 5, 6, -2} : std::vector<int>{folder};
    for (int account : accounts)
        for (int id : folders)
            FolderInfoLines(db, account, id, flags, lines);
}
