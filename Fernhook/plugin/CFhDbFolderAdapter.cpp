#include "CFhDbFolderAdapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <limits>
#include <set>

#include "ByteArrayVariant.h"
#include "CFhException.h"
#include "CFhLogger.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DaemonHome.h"
#include "FhDataStore.h"
#include "FhMailStore.h"
#include "StoreText.h"
#include "StreamUtils.h"
#include "StringUtils.h"
#include "TextFile.h"

namespace {

const int16_t kEmailFields[] = {152, 153, 154, 155, 158, 170, 176, 156, 157, 159,
                                160, 261, 168, 206, 161, 162, 163, 166, 167, 173,
                                174, 177, 266, 1000, 1018, 201, 263, 275, 254};
const int16_t kType2Fields[] = {98, 99, 107, 100, 101, 105, 106, 108, 110, 112, 151, 111, 109, 127, 103, 1014};
const int16_t kType1Fields[] = {6, 8, 47, 35, 32, 29, 31, 30, 34, 36, 17, 18, 19, 20, 21, 22, 89, 41, 388, 1013};

constexpr int kEmailFolder = 6;
constexpr int kMessageStatus = 168;
constexpr int kAccountName = 1018;
constexpr int kPlainBody = 158;
constexpr int kHtmlBody = 170;
constexpr int kHtmlBodyInfo = 176;
constexpr int kAttachmentBodies = 174;
constexpr int kAttachmentHeaders = 177;
constexpr int kAttachmentsIncluded = 266;

constexpr size_t kHeaderNameSize = 256;

// Body files are the mail store's own: read whatever size it stored.
const size_t kAnyBodySize = std::numeric_limits<size_t>::max();

// The size of a regular file that can be opened for reading, or -1.
int64_t ReadableFileSize(const std::string& path)
{
    int fd = DaemonHome::Open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info;
    int64_t size = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
    close(fd);
    return size;
}

std::string ColumnOrEmpty(const CLtStmt& statement, int column)
{
    const unsigned char* text = statement.ColumnText(column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

CFhDbFolderAdapter::CFhDbFolderAdapter(CFhDataStore* dataStore, int folderId, int folderType,
                                       const std::string& folderName)
    : m_DataStore(dataStore), m_FolderId(folderId), m_FolderType(folderType), m_FolderName(folderName)
{
    if (folderType == kEmailFolder)
        m_Fields.assign(std::begin(kEmailFields), std::end(kEmailFields));
    else if (folderType == 2)
        m_Fields.assign(std::begin(kType2Fields), std::end(kType2Fields));
    else if (folderType == 1)
        m_Fields.assign(std::begin(kType1Fields), std::end(kType1Fields));
}

CFhDbFolderAdapter::~CFhDbFolderAdapter() = default;

fhms_ifobj* CFhDbFolderAdapter::Store() const
{
    return m_DataStore ? m_DataStore->GetMailStore() : nullptr;
}

sqlite3* CFhDbFolderAdapter::Db() const
{
    sqlite3* db = m_DataStore ? m_DataStore->GetDbConnection() : nullptr;
    if (db == nullptr)
        throw CFhException(m_FolderId, 3, "folder adapter: no mail store");
    return db;
}

CFhDbusClient& CFhDbFolderAdapter::Dbus()
{
    if (!m_Dbus)
        m_Dbus.reset(new CFhDbusClient());
    return *m_Dbus;
}

bool CFhDbFolderAdapter::HasEditRows()
{
    CLtStmt rows(Db(), "select ETYPE from EDITLOG where FOLDER = ?");
    rows.BindInt(1, m_FolderId);
    return rows.Step();
}

int CFhDbFolderAdapter::HeldServerItem(const Record& record, bool& answered)
{
    answered = false;
    const std::string& serverKey = record.getKey();
    if (serverKey.empty())
        return 0;
    CLtStmt held(Db(), "select SERVERKEYS.SITEM, SITEMS.ID, SERVERKEYS.ANSWERED from SERVERKEYS left join SITEMS "
                       "on SITEMS.ID = SERVERKEYS.SITEM and SITEMS.FOLDER = ? where SERVERKEYS.FOLDER = ? and "
                       "SERVERKEYS.SKEY = ?");
    held.BindInt(1, m_FolderId);
    held.BindInt(2, m_FolderId);
    held.BindText(3, serverKey.c_str());
    struct Candidate {
        int item;
        bool stored, answered;
    };
    std::vector<Candidate> candidates;
    while (held.Step())
        candidates.push_back({held.ColumnInt(0), held.ColumnType(1) != SQLITE_NULL, held.ColumnInt(2) != 0});
    // A server key names one message of the folder: a held item is that
    // message whatever the server changed in it since, and the record's
    // fields are stored over it.
    int matched = 0;
    int matches = 0;
    for (const Candidate& candidate : candidates) {
        if (!candidate.stored) {
            // The user deleted the held item: its key answers for the
            // record, so that the deletion, sent once the server has taken
            // the key, removes the message there too instead of it coming
            // back here.
            CLtStmt deleted(Db(), "select SITEM from EDITLOG where FOLDER = ? and SITEM = ? and ETYPE = ?");
            deleted.BindInt(1, m_FolderId);
            deleted.BindInt(2, candidate.item);
            deleted.BindInt(3, kItemDeleted);
            if (!deleted.Step())
                continue;
        }
        // The same message sent twice in one folder sync: whatever the
        // server counts now, this item is not a second copy to store.
        if (candidate.answered) {
            answered = true;
            return candidate.item;
        }
        matched = candidate.item;
        ++matches;
    }
    // Two items under one key are not both that message, and which one
    // is cannot be told: storing a message twice can be mended, swallowing
    // one cannot.
    return matches == 1 ? matched : 0;
}

bool CFhDbFolderAdapter::HasEditsRecordsCannotCarry()
{
    // Records name only the items still here: a deletion is said by an
    // item's absence, which the server answers by sending it again. Edits
    // go too, as the all-touch of some folders removes the items first.
    // The changes of held items wait for their keys as in a fast sync.
    CLtStmt rows(Db(), "select 1 from EDITLOG where FOLDER = ? and ETYPE in (?, ?) and "
                       "SITEM not in (select SITEM from SERVERKEYS where FOLDER = ?) limit 1");
    rows.BindInt(1, m_FolderId);
    rows.BindInt(2, kItemDeleted);
    rows.BindInt(3, kFieldEdited);
    rows.BindInt(4, m_FolderId);
    return rows.Step();
}

std::set<int> CFhDbFolderAdapter::HeldServerItems()
{
    std::set<int> items;
    CLtStmt held(Db(), "select SITEM from SERVERKEYS where FOLDER = ?");
    held.BindInt(1, m_FolderId);
    while (held.Step())
        items.insert(held.ColumnInt(0));
    return items;
}

bool CFhDbFolderAdapter::PrepareSync(int syncType, bool rollback, bool& hasChanges)
{
    m_ChangeCache.reset(new CChangeCache(m_DataStore, m_FolderType, m_FolderName, "ROLLBACK"));
    m_SyncType = syncType;
    m_Unreadable.clear();
    m_CreationsAhead.clear();
    m_DeletionsSent.clear();
    if (rollback)
        Rollback();
    {
        // Nothing has answered for this folder sync's records yet.
        CLtStmt fresh(Db(), "update SERVERKEYS set ANSWERED = 0 where FOLDER = ? and ANSWERED <> 0");
        fresh.BindInt(1, m_FolderId);
        fresh.Step();
    }
    if (!m_LastAnchor.empty()) {
        // The server committed the sync that stored these: it took their
        // keys even if its answer never came.
        CLtStmt committed(Db(), "delete from SERVERKEYS where FOLDER = ? and ANCHOR in (?, ? || ?)");
        committed.BindInt(1, m_FolderId);
        committed.BindText(2, m_LastAnchor.c_str());
        committed.BindText(3, kHeldOriginUnknownMark);
        committed.BindText(4, m_LastAnchor.c_str());
        committed.Step();
    }
    // Items stored from the server's changes of a sync cut off before the
    // client's commit stay: the mail application has been told of them, and
    // when the server sends them again they are matched by the server's key
    // instead of stored twice. Only their creation rows go.
    {
        CLtStmt rows(Db(), "delete from EDITLOG where FOLDER = ? and ETYPE = ? and ARG1 = ? and SYNCHRONIZING = 1");
        rows.BindInt(1, m_FolderId);
        rows.BindInt(2, kItemCreated);
        rows.BindText(3, kServerMark);
        rows.Step();
    }

    if (syncType == kPushSync) {
        hasChanges = rollback || HasEditRows();
        return true;
    }
    m_EditCursor.reset();
    if (syncType == kAllTouchSync || syncType == kSlowSync) {
        m_ItemIds.clear();
        // Sent as records they would come back as the device's own items,
        // beside the originals the server sends again.
        const std::set<int> held = HeldServerItems();
        for (int id : ItemIdNumbers()) {
            if (held.count(id) == 0)
                m_ItemIds.push_back(id);
        }
        hasChanges = true;
        return true;
    }
    hasChanges = HasEditRows();
    if (hasChanges) {
        {
            // The user's edits and deletions of held items wait until the
            // server has taken their keys: sent before, they name an item
            // the server does not know and are lost.
            // Ahead of records, the creations stay for them to carry.
            const std::string onlyEdits = syncType == kEditsSync ? " and ETYPE in (?, ?)" : "";
            CLtStmt mark(Db(), ("update EDITLOG set SYNCHRONIZING = 1 where FOLDER = ? and "
                                "SITEM not in (select SITEM from SERVERKEYS where FOLDER = ?)" + onlyEdits).c_str());
            mark.BindInt(1, m_FolderId);
            mark.BindInt(2, m_FolderId);
            if (syncType == kEditsSync) {
                mark.BindInt(3, kItemDeleted);
                mark.BindInt(4, kFieldEdited);
            }
            mark.Step();
        }
        {
            CLtStmt created(Db(), "select distinct SITEM from EDITLOG where FOLDER = ? and SYNCHRONIZING = 1 and "
                                  "ETYPE = ? and ARG1 <> ?");
            created.BindInt(1, m_FolderId);
            created.BindInt(2, kItemCreated);
            created.BindText(3, kServerMark);
            while (created.Step())
                m_CreationsAhead.insert(created.ColumnInt(0));
        }
        m_EditCursor.reset(new CLtStmt(Db(), "select ETYPE, SITEM, ARG1 from EDITLOG where FOLDER = ? and "
                                             "SYNCHRONIZING = 1 order by ID"));
        m_EditCursor->BindInt(1, m_FolderId);
        if (!m_EditCursor->Step())
            m_EditCursor.reset();
    }
    if (!m_EditCursor)
        CFhLogger::Print(3, "prepare sync - no changes");
    return true;
}

bool CFhDbFolderAdapter::FilterField(int field, std::string& text) const
{
    if (m_FolderType != kEmailFolder)
        return true;
    if (field == kMessageStatus && ParseDecimalInt(text) == 2)
        text = "0";
    else if (field == kAccountName && text == "<NULL>")
        return false;
    return true;
}

void CFhDbFolderAdapter::CollectChanges(LiteArray<Change>& changes, int budget, bool& done)
{
    done = false;
    if (!m_EditCursor) {
        CFhLogger::Print(3, "Nothing to collect");
        done = true;
        return;
    }
    if (budget < 1)
        return;

    int64_t sum = 0;
    for (;;) {
        const int editType = m_EditCursor->ColumnInt(0);
        const int itemId = m_EditCursor->ColumnInt(1);
        const std::string argument = ColumnOrEmpty(*m_EditCursor, 2);
        const std::string key = std::to_string(itemId);
        Change change;
        bool collected = false;

        if (m_Unreadable.count(itemId) != 0) {
            // Its edits would name an item the server has not been given.
            CFhLogger::PrintMessage(4, "CollectChanges: waits with its unreadable mail:", key.c_str(), nullptr);
        } else if (editType != kItemCreated && m_CreationsAhead.count(itemId) != 0) {
            // Its creation further on sends the item as it is by then, this
            // edit in it; sent ahead, the edit would name an item the
            // server has not been given, and go even should the mail not
            // read.
            CFhLogger::PrintMessage(4, "CollectChanges: goes with the record that follows:", key.c_str(), nullptr);
        } else if (editType == kItemDeleted) {
            if (m_DeletionsSent.insert(itemId).second) {
                change.setOperationType(Change::DELETE);
                change.setDeleteKey(key);
                m_ChangeCache->AddDeleted(key);
                collected = true;
            } else {
                CFhLogger::PrintMessage(4, "CollectChanges: deletion already sent:", key.c_str(), nullptr);
            }
        } else if (editType == kFieldEdited) {
            int field = 0;
            if (fhms_read_msg_data(Store(), itemId) != 0) {
                g_warning("CollectChanges: update doesn't exist %d", itemId);
            } else if (!ParseWholeDecimal(argument, field) || field < 1 || field > INT16_MAX) {
                // Read loosely this would become field 0, which no item has.
                g_warning("CollectChanges: edit of %d names no field: %s", itemId, argument.c_str());
            } else {
                char header[kHeaderNameSize];
                int16_t type = 0;
                fhms_tag_to_header(Store(), field, header, sizeof header, &type);
                bool found = false;
                std::string text = header[0] ? fhms_msg_data(Store(), header, &found) : std::string();
                if (!found) {
                    g_warning("CollectChanges: update is missing %d", itemId);
                } else if (FilterField(field, text)) {
                    std::unique_ptr<CVariant> value = StoreTextToVariant(type, text);
                    if (value) {
                        value->setEncoding(0);
                        std::unique_ptr<Update> update(new Update());
                        update->setKey(key);
                        update->setFieldType(static_cast<short>(field));
                        update->setValue(std::move(value));
                        change.setOperationType(Change::UPDATE);
                        change.setUpdate(std::move(update));
                        m_ChangeCache->AddUpdated(key, static_cast<int16_t>(field));
                        collected = true;
                    }
                }
            }
        } else if (editType == kItemCreated) {
            m_CreationsAhead.erase(itemId);
            if (argument == kServerMark) {
                CFhLogger::PrintMessage(4, "CollectChanges: item from the server, not sent:", key.c_str(),
                                        nullptr);
            } else if (std::unique_ptr<Record> record = GetSendableRecord(itemId)) {
                change.setOperationType(Change::RECORD);
                change.setRecord(std::move(record));
                m_ChangeCache->AddInserted(key);
                collected = true;
            } else if (m_Unreadable.count(itemId) == 0) {
                g_warning("CollectChanges:  new record doesn't exist %d", itemId);
            }
        }
        if (collected) {
            sum += change.getSize();
            changes.add(std::move(change));
        }

        if (!m_EditCursor->Step()) {
            done = true;
            m_EditCursor.reset();
            return;
        }
        if (sum >= budget)
            return;
    }
}

void CFhDbFolderAdapter::CollectRecords(LiteArray<Record>& records, int budget, bool& done, bool& allTouch)
{
    done = false;
    allTouch = m_SyncType == kAllTouchSync;
    if (m_ItemIds.empty()) {
        done = true;
        return;
    }
    if (budget < 1)
        return;
    int64_t sum = 0;
    for (;;) {
        const int id = m_ItemIds.front();
        m_ItemIds.pop_front();
        if (std::unique_ptr<Record> record = GetSendableRecord(id)) {
            sum += record->getSize();
            records.add(std::move(*record));
        } else if (m_Unreadable.count(id) == 0) {
            g_warning("CollectRecords: no record");
        }
        if (m_ItemIds.empty()) {
            done = true;
            return;
        }
        if (sum >= budget)
            return;
    }
}

void CFhDbFolderAdapter::GetItemIds(std::vector<std::string>& ids)
{
    for (int id : ItemIdNumbers())
        ids.push_back(std::to_string(id));
}

std::vector<int> CFhDbFolderAdapter::ItemIdNumbers()
{
    std::vector<int> ids;
    CLtStmt items(Db(), "select ID from SITEMS where SITEMS.folder = ?");
    items.BindInt(1, m_FolderId);
    while (items.Step())
        ids.push_back(items.ColumnInt(0));
    return ids;
}

void CFhDbFolderAdapter::GetFields(std::vector<int16_t>& fields)
{
    fields = m_Fields;
}

std::unique_ptr<Record> CFhDbFolderAdapter::GetSendableRecord(int itemId)
{
    if (m_SetAside.count(itemId) != 0) {
        if (!AttachmentsReadWhole(itemId)) {
            g_warning("Mail %d of folder %d waits: its attachments still do not read whole", itemId, m_FolderId);
            m_Unreadable.insert(itemId);
            return nullptr;
        }
        m_SetAside.erase(itemId);
    }
    try {
        return GetRecord(std::to_string(itemId));
    } catch (const CUnreadableFile& e) {
        g_warning("Mail %d of folder %d waits: %s", itemId, m_FolderId, e.what());
        m_Unreadable.insert(itemId);
        return nullptr;
    }
}

bool CFhDbFolderAdapter::SetAside(int itemId)
{
    if (m_SetAside.size() >= kMaxSetAside && m_SetAside.count(itemId) == 0)
        return false;
    m_SetAside.insert(itemId);
    return true;
}

bool CFhDbFolderAdapter::AttachmentsReadWhole(int itemId)
{
    std::vector<std::string> paths;
    {
        CLtStmt attachments(Db(), "select ID from ATTACHMENTS where OWNER = ?");
        attachments.BindInt(1, itemId);
        while (attachments.Step())
            paths.push_back(fhms_attachment_path(attachments.ColumnInt(0)));
    }
    std::vector<char> block(64 * 1024);
    for (const std::string& path : paths) {
        std::ifstream file;
        if (!DaemonHome::OpenStream(path, O_RDONLY, file, std::ios::in | std::ios::binary))
            return false;
        int64_t total = 0;
        while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
            total += file.gcount();
        if (file.bad() || total != ReadableFileSize(path))
            return false;
    }
    return true;
}

std::unique_ptr<Record> CFhDbFolderAdapter::GetRecord(const std::string& key)
{
    int itemId = 0;
    if (!ParseWholeDecimal(key, itemId) || itemId < 1) {
        g_warning("GetRecord: no item key: %s", key.c_str());
        return nullptr;
    }
    if (fhms_read_msg_data(Store(), itemId) != 0)
        return nullptr;
    std::unique_ptr<Record> record(new Record());
    record->setKey(key);

    const bool email = m_FolderType == kEmailFolder;
    for (int16_t field : m_Fields) {
        if (email && field == kAttachmentsIncluded)
            continue;
        char header[kHeaderNameSize];
        int16_t type = 0;
        fhms_tag_to_header(Store(), field, header, sizeof header, &type);
        if (header[0] == '\0')
            continue;
        bool found = false;
        std::string text = fhms_msg_data(Store(), header, &found);
        if (!found || !FilterField(field, text))
            continue;
        std::unique_ptr<CVariant> value = StoreTextToVariant(type, text);
        if (!value)
            continue;
        const CArrayVariant* html = email && field == kHtmlBody ? dynamic_cast<const CArrayVariant*>(value.get())
                                                                : nullptr;
        const int htmlLength = html ? html->getCount() : 0;
        record->setField(field, std::move(value));
        if (html) {
            record->setField(kHtmlBodyInfo,
                             std::unique_ptr<CVariant>(new CStringVariant(
                                 "Length=" + std::to_string(htmlLength) + "\nType=text/html\nCharset=utf-8", 0)));
        }
    }

    std::string headers;
    std::unique_ptr<CByteArrayVariant> bodies;
    int files = 0;
    if (CollectAttachments(itemId, headers, bodies, files)) {
        CFhLogger::Print(5, "Have attachment bodies");
        record->setField(kAttachmentBodies, std::move(bodies));
        record->setField(kAttachmentHeaders, std::unique_ptr<CVariant>(new CStringVariant(headers, 0)));
        std::unique_ptr<bool[]> elements(new bool[static_cast<size_t>(files)]);
        std::fill(elements.get(), elements.get() + files, true);
        record->setField(kAttachmentsIncluded,
                         std::unique_ptr<CVariant>(new TArrayVariant<bool>(elements.get(), files)));
    }

    // A body file that is there but does not read whole fails the record:
    // sent, the message would go out cut (or with no body), for good. A long
    // body is sent from its file a piece at a time, never held whole.
    std::string body;
    const std::string bodyPath = fhms_body_path(itemId);
    CRefPtr<CTextFile> bodyFile;
    const bool large = ReadableFileSize(bodyPath) > static_cast<int64_t>(CTextFile::kSpillChars);
    if (large && (bodyFile = CTextFile::Open(bodyPath))) {
        std::unique_ptr<CStringVariant> text(new CStringVariant(std::string(), 0));
        text->setFile(bodyFile);
        record->setField(kPlainBody, std::move(text));
    } else if (!large && DaemonHome::ReadRegularFile(bodyPath, kAnyBodySize, body)) {
        record->setField(kPlainBody, std::unique_ptr<CVariant>(new CStringVariant(body, 0)));
    } else {
        const int error = errno;
        if (ReadableFileSize(bodyPath) >= 0)
            throw CUnreadableFile("the body of " + key + " cannot be read whole: " + bodyPath + ": " +
                                  g_strerror(error));
    }
    return record;
}

bool CFhDbFolderAdapter::CollectAttachments(int itemId, std::string& headers,
                                            std::unique_ptr<CByteArrayVariant>& bodies, int& files)
{
    std::vector<int> ids;
    {
        CLtStmt attachments(Db(), "select ID from ATTACHMENTS where OWNER = ? ORDER BY attachments.num ASC");
        attachments.BindInt(1, itemId);
        while (attachments.Step())
            ids.push_back(attachments.ColumnInt(0));
    }
    std::vector<std::string> paths;
    std::string text;
    int64_t total = 0;
    bool usable = true;
    for (size_t i = 0; i < ids.size() && usable; ++i) {
        if (i > 0)
            text += "\n";
        const std::string path = fhms_attachment_path(ids[i]);
        const int64_t size = ReadableFileSize(path);
        if (size < 0) {
            g_warning("No attachment file found: %s", path.c_str());
            return false;
        }
        paths.push_back(path);
        // The array's count must equal the bytes its files give, whatever
        // the header rows say.
        total += size;
        CLtStmt rows(Db(), "select HDRTYPE, VALUE from ATTACHMENTHDRS where ATTACHMENT = ? ORDER BY HDRTYPE ASC");
        rows.BindInt(1, ids[i]);
        while (rows.Step()) {
            const int type = rows.ColumnInt(0);
            const std::string value = ColumnOrEmpty(rows, 1);
            switch (type) {
            case 1:
                if (value == "message/rfc822")
                    text += "Encoding=7bit\n";
                text += "Type=" + value + "\n";
                break;
            case 2: {
                int stated = 0;
                // A file that is not the length stored with it is not the
                // attachment the user added: cut short, or grown by some
                // other write. Sent, the mail would go out without it.
                if (ParseWholeDecimal(value, stated) && stated != size)
                    throw CUnreadableFile("attachment " + std::to_string(ids[i]) + " of " +
                                          std::to_string(itemId) + " holds " + std::to_string(size) +
                                          " bytes, not its " + value + ": " + path);
                if (!ParseWholeDecimal(value, stated)) {
                    g_warning("Size mismatch in attachment header: %d vs real: %d", ParseDecimalInt(value),
                              static_cast<int>(size));
                    usable = false;
                }
                text += "Length=" + value + "\n";
                break;
            }
            case 3:
                if (!value.empty())
                    text += "Filename=" + value + "\n";
                break;
            default:
                break;
            }
        }
    }
    if (!usable || paths.empty() || total > INT32_MAX)
        return false;
    bodies.reset(new CByteArrayVariant());
    bodies->setFileList(paths);
    bodies->setCount(static_cast<int32_t>(total));
    headers.swap(text);
    files = static_cast<int>(paths.size());
    return true;
}

bool CFhDbFolderAdapter::CanDownload(int itemId, int number, int limit)
{
    try {
        CLtStmt length(Db(), "select ATTACHMENTHDRS.VALUE from ATTACHMENTHDRS, ATTACHMENTS where "
                             "ATTACHMENTS.OWNER = ? and ATTACHMENTS.NUM = ? and "
                             "ATTACHMENTHDRS.ATTACHMENT = ATTACHMENTS.ID and ATTACHMENTHDRS.HDRTYPE = ?");
        length.BindInt(1, itemId);
        length.BindInt(2, number);
        length.BindInt(3, 4);
        if (!length.Step()) {
            g_warning("CanDownload: can't verify attachment size");
            return true;
        }
        const int value = ParseDecimalInt(ColumnOrEmpty(length, 0));
        if (value < 1) {
            g_warning("CanDownload: server length is negative for %d, %d", itemId, number);
            return true;
        }
        return value < limit;
    } catch (const std::exception& e) {
        g_warning("CanDownload: caught exc (%s) when determining att download: %d, %d", e.what(), itemId,
                  number);
        return true;
    }
}

void CFhDbFolderAdapter::ClientCommitSync()
{
    if (!m_ChangeCache) {
        CFhLogger::Print(1, "ClientCommitSync: folder sync not prepared");
        return;
    }
    // Without the saved cache a later rollback could not bring these rows
    // back: sending them twice beats losing them.
    if (!m_ChangeCache->Save()) {
        CFhLogger::PrintMessage(1, "ClientCommitSync: change cache not saved, edit log kept for folder",
                                m_FolderName.c_str(), nullptr);
        return;
    }
    // The rows of a mail that did not read were not sent: they wait for a
    // sync in which it reads. A kill before they are marked leaves them
    // for the next sync, which marks every row again.
    std::string waiting;
    for (int item : m_Unreadable)
        waiting += (waiting.empty() ? "" : ",") + std::to_string(item);
    CLtStmt remove(Db(), ("DELETE from EDITLOG where folder = ? and SYNCHRONIZING = 1 and SITEM not in (" +
                          waiting + ")").c_str());
    remove.BindInt(1, m_FolderId);
    remove.Step();
    if (!waiting.empty()) {
        CLtStmt keep(Db(), ("update EDITLOG set SYNCHRONIZING = 0 where FOLDER = ? and SITEM in (" + waiting +
                            ")").c_str());
        keep.BindInt(1, m_FolderId);
        keep.Step();
    }
}

void CFhDbFolderAdapter::ClientCommitPush()
{
    // A push is taken only while the folder has no rows of the user's (the
    // device's changes go in a sync), so the rows marked are those of the
    // items it stored.
    CLtStmt remove(Db(), "DELETE from EDITLOG where folder = ? and SYNCHRONIZING = 1");
    remove.BindInt(1, m_FolderId);
    remove.Step();
}

void CFhDbFolderAdapter::TakeServerInserts(CKeyList& keys)
{
    if (m_ChangeCache)
        m_ChangeCache->TakeTouched(keys);
    else
        keys.clear();
}

void CFhDbFolderAdapter::ServerCommitSync(bool clearStore)
{
    if (!m_ChangeCache) {
        CFhLogger::Print(1, "ServerCommitSync: folder sync not prepared");
        return;
    }
    m_ChangeCache->Clear(clearStore);
    // The server has taken this folder's sync: the keys it was sent, and
    // the items of pushes, which it is never assumed to have lost. Items of
    // an earlier sync it never committed that it did not send again stay
    // held: either it sends them in a later sync, or it has deleted them
    // (RemoveServerDeleted).
    if (clearStore) {
        CLtStmt committed(Db(), "delete from SERVERKEYS where FOLDER = ? and (ANSWERED <> 0 or ANCHOR is null)");
        committed.BindInt(1, m_FolderId);
        committed.Step();
    }
}

void CFhDbFolderAdapter::SetServerAnchors(const std::string& last, const std::string& next)
{
    m_LastAnchor = last;
    m_RoundAnchor = next;
}

std::vector<std::string> CFhDbFolderAdapter::RemoveServerDeleted()
{
    std::vector<std::string> removed;
    sqlite3* db = Db();
    std::vector<int> items;
    {
        // Items of a sync or a push, not known which (held by an earlier
        // release), count as gone only when the server sent some of their
        // round again: a push's it has taken are never sent again.
        CLtStmt gone(db, "select SITEM from SERVERKEYS where FOLDER = ? and ANSWERED = 0 and ANCHOR is not null and "
                         "(substr(ANCHOR, 1, length(?)) <> ? or exists (select 1 from SERVERKEYS S where "
                         "S.FOLDER = SERVERKEYS.FOLDER and S.ANSWERED <> 0 and S.ANCHOR = SERVERKEYS.ANCHOR))");
        gone.BindInt(1, m_FolderId);
        gone.BindText(2, kHeldOriginUnknownMark);
        gone.BindText(3, kHeldOriginUnknownMark);
        while (gone.Step())
            items.push_back(gone.ColumnInt(0));
    }
    bool unknownOrigin = false;
    {
        CLtStmt marked(db, "select 1 from SERVERKEYS where FOLDER = ? and substr(ANCHOR, 1, length(?)) = ? limit 1");
        marked.BindInt(1, m_FolderId);
        marked.BindText(2, kHeldOriginUnknownMark);
        marked.BindText(3, kHeldOriginUnknownMark);
        unknownOrigin = marked.Step();
    }
    if (items.empty() && !unknownOrigin)
        return removed;
    {
        CLtTransaction transaction(db);
        for (int item : items) {
            if (ItemExists(item)) {
                DeleteItem(Store(), item);
                removed.push_back(std::to_string(item));
            } else {
                CLtStmt row(db, "delete from SERVERKEYS where SITEM = ?");
                row.BindInt(1, item);
                row.Step();
            }
            // The user's edits of it wait for a key the server will never
            // take.
            CLtStmt edits(db, "delete from EDITLOG where FOLDER = ? and SITEM = ?");
            edits.BindInt(1, m_FolderId);
            edits.BindInt(2, item);
            edits.Step();
        }
        // The rest of them the server has taken: a push's, or a sync's it
        // committed since.
        CLtStmt taken(db, "delete from SERVERKEYS where FOLDER = ? and ANSWERED = 0 and substr(ANCHOR, 1, length(?)) = ?");
        taken.BindInt(1, m_FolderId);
        taken.BindText(2, kHeldOriginUnknownMark);
        taken.BindText(3, kHeldOriginUnknownMark);
        taken.Step();
        transaction.Commit();
    }
    if (!removed.empty() || !items.empty())
        CFhLogger::PrintMessage(2, ("Held messages the server no longer has: " + std::to_string(removed.size())).c_str(),
                                m_FolderName.c_str(), nullptr);
    return removed;
}

void CFhDbFolderAdapter::Rollback()
{
    if (!m_ChangeCache) {
        CFhLogger::Print(1, "Rollback: folder sync not prepared");
        return;
    }
    if (!m_ChangeCache->LoadCache()) {
        CFhLogger::Print(2, "Couldn't rollback");
    } else {
        CFhLogger::Print(2, "Rollback");
        CChangeCache::KeyList inserted, deleted, fromServer;
        CChangeCache::UpdatedList updated;
        m_ChangeCache->GetInserted(inserted);
        m_ChangeCache->GetDeleted(deleted);
        m_ChangeCache->GetUpdated(updated);
        m_ChangeCache->GetTouched(fromServer);
        const std::set<std::string> serverInserts(fromServer.begin(), fromServer.end());
        auto itemOf = [](const std::string& key, int& item) {
            if (ParseWholeDecimal(key, item) && item > 0)
                return true;
            g_warning("Rollback: no item key: %s", key.c_str());
            return false;
        };
        int item = 0;
        for (const std::string& key : inserted) {
            // The server's own items stay: it sends them again if it never
            // took them, and the device matches them by the server's key;
            // if it did, they are where it thinks they are.
            if (serverInserts.count(key) != 0)
                continue;
            if (itemOf(key, item))
                fhms_msg_created(Store(), item, false);
        }
        for (const CChangeCache::UpdatedEntry& entry : updated) {
            if (itemOf(entry.first, item))
                fhms_tag_edited(Store(), item, entry.second);
        }
        // The item is gone, so its folder cannot be looked up: the row is
        // written for this folder, where the next sync looks for it.
        for (const std::string& key : deleted) {
            if (!itemOf(key, item))
                continue;
            CLtStmt row(Db(), "insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) VALUES (?,?,?,?)");
            row.BindInt(1, kItemDeleted);
            row.BindInt(2, m_FolderId);
            row.BindInt(3, item);
            row.BindText(4, "");
            row.Step();
        }
    }
    m_ChangeCache->Clear(true);
}

void CFhDbFolderAdapter::EndFolderSync()
{
    if (m_ChangeCache)
        m_ChangeCache->Clear(false);
    m_EditCursor.reset();
    m_ItemIds.clear();
    m_SyncType = 0;
    m_LastAnchor.clear();
    m_RoundAnchor.clear();
}

void CFhDbFolderAdapter::SendNewMailNotifications()
{
    if (!m_NewMail.empty())
        Dbus().NewEmailMessages(m_NewMail);
    m_NewMail.clear();
}
