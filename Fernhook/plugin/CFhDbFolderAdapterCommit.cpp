/*
 * Applies a batch of server changes to the mail store within one SQLite transaction and keeps the
 * files beside the database in step with it. Inserts, deletes and updates run in batch order,
 * writing rows, adding item keys to the change caches and noting file effects in the commit's
 * BatchEffects. Attachment fields of an updated item gather in m_Pending until an update of
 * another item, or the end of the batch, writes them together. Superseded files are removed and
 * attachment results reported only after the transaction commits; without a commit, new files are
 * unlinked and the caches cut back.
 */
#include "CFhDbFolderAdapter.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <vector>

#include "ByteArrayVariant.h"
#include "CFhException.h"
#include "CFhLogger.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "CQXMDatabaseStore.h"
#include "DaemonHome.h"
#include "FhDataStore.h"
#include "FhMailStore.h"
#include "ReplacementFile.h"
#include "StoreText.h"
#include "StringUtils.h"
#include "TextFile.h"

namespace {

// Field numbers as they arrive in records and updates. Bodies and the two header texts become
// attachment rows and files and are never stored as plain fields; kAttachmentsIncluded steers that
// work and is stored as a plain field too.
constexpr int kSender = 154;
constexpr int kSubject = 155;
constexpr int kPlainBody = 158;
constexpr int kMessageStatus = 168;
constexpr int kAttachmentBodies = 174;
constexpr int kAttachmentHeaders = 177;
constexpr int kAttachmentsIncluded = 266;
constexpr int kServerAttachmentHeaders = 275;
constexpr int kAccountName = 1018;

constexpr SettingID kAccountUserName = 0x42000050;
constexpr size_t kNameSize = 256;

// Callers take an empty result to mean that the store has no name for the field, and leave the
// field out with a warning.
std::string HeaderOf(fhms_ifobj* store, int field, int16_t* type = nullptr)
{
    char header[kNameSize];
    fhms_tag_to_header(store, field, header, sizeof header, type);
    return header;
}

// Whether the item's attachment n (from 1) has its body in the batch.
bool BodyIncluded(const CVariant* flags, int n)
{
    // Missing flags, or flags of another type, count as every body being included. With flags {1,
    // 0}, attachment 1 is included, 2 is not, and neither is 3, which lies past the end.
    const TArrayVariant<bool>* array = dynamic_cast<const TArrayVariant<bool>*>(flags);
    if (array == nullptr)
        return true;
    const auto& elements = array->getElements();
    return n >= 1 && static_cast<size_t>(n) <= elements.size() && elements[static_cast<size_t>(n - 1)] != 0;
}

// Bytes offset to offset + length - 1 of the batch's attachment bodies, from
// memory or from the file they were spilled to; false when the spill file
// gives out early. A list of files holds nothing to write.
bool CopyBodies(const CByteArrayVariant& bodies, int offset, int length, int fd)
{
    // No range check here: WriteAttachmentFile has already compared offset and length with the
    // size of the bodies.
    if (const unsigned char* data = bodies.getData())
        return CReplacementFile::WriteAll(fd, data + offset, static_cast<size_t>(length));
    if (bodies.getFileName().empty())
        return true;
    std::ifstream spill(bodies.getFileName(), std::ios::binary);
    if (!spill || !spill.seekg(offset))
        return false;
    std::vector<char> chunk(static_cast<size_t>(std::min(length, CByteArrayVariant::kChunk)));
    while (length > 0) {
        // A short last read is still written; the read after it yields 0 bytes and ends the copy
        // with false, so a truncated spill file is not taken for a whole body.
        spill.read(chunk.data(), std::min<std::streamsize>(length, static_cast<std::streamsize>(chunk.size())));
        const std::streamsize got = spill.gcount();
        if (got <= 0 || !CReplacementFile::WriteAll(fd, chunk.data(), static_cast<size_t>(got)))
            return false;
        length -= static_cast<int>(got);
    }
    return true;
}

// A second name for a file, under the name of a new row: what stands there
// is a leftover of rows that never committed.
bool LinkNew(const std::string& from, const std::string& to)
{
    if (DaemonHome::Link(from, to) == 0)
        return true;
    // A hard link never replaces an existing name, so the leftover has to be unlinked before the
    // second try. Any other error gives false, and the attachment then goes without a local file.
    return errno == EEXIST && DaemonHome::Unlink(to) == 0 && DaemonHome::Link(from, to) == 0;
}

// The file a body lies in when it came too long to hold in memory; null for
// a body in memory.
const CTextFile* BodyFile(int field, const CVariant& value)
{
    // The type test comes first because the static_cast below is valid only for a string variant.
    if (field != kPlainBody || value.getType() != VariantType::String)
        return nullptr;
    return static_cast<const CStringVariant&>(value).getFile();
}

int NonNegative(int value)
{
    // Lengths are parsed from text. A negative one would move the running offset in
    // WriteAttachments backwards, onto bytes of an earlier body.
    return value < 0 ? 0 : value;
}

// A key the server sends for an item: a whole decimal number above 0.
bool ItemKey(const std::string& key, int& item)
{
    return ParseWholeDecimal(key, item) && item > 0;
}

}  // namespace

// Consulted at two points when set. At "attachment" a false return makes that file write fail; at
// "commit" the return value is ignored, so only an exception stops the commit there.
bool (*CFhDbFolderAdapter::s_FaultHook)(const char* point) = nullptr;

void CFhDbFolderAdapter::DeleteItem(fhms_ifobj* store, int itemId)
{
    fhms_delete_msg_noedit(store, itemId);
    // The row tying the item to its server key goes with the message. Such a row can also outlive
    // its item, which is why CommitChanges checks ItemExists for a held item.
    CLtStmt held(fhms_db(store), "delete from SERVERKEYS where SITEM = ?");
    held.BindInt(1, itemId);
    held.Step();
}

bool CFhDbFolderAdapter::ItemExists(int itemId)
{
    CLtStmt item(Db(), "select ID from SITEMS where ID = ?");
    item.BindInt(1, itemId);
    return item.Step();
}

void CFhDbFolderAdapter::StoreTempAnchor(sqlite3* db, int folder, const std::string& anchor)
{
    // IS NOT compares null as a value: a folder whose tempanchor is null still gets its first
    // anchor, where <> would yield null and skip the row. An unchanged anchor causes no write.
    CLtStmt update(db, "UPDATE folders SET tempanchor = ?1 WHERE id = ?2 AND tempanchor IS NOT ?1");
    update.BindText(1, anchor.c_str());
    update.BindInt(2, folder);
    update.Step();
}

void CFhDbFolderAdapter::CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache)
{
    CommitChanges(changes, cache, nullptr);
}

void CFhDbFolderAdapter::CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache,
                                       const std::string* tempAnchor)
{
    // Opened before the first change, so an exception anywhere below leaves through its
    // destructor, which undoes the batch.
    ServerCommit commit(*this);
    CommitChanges(changes, cache, commit);
    // Stored inside the same transaction, so the anchor and the changes it stands for are kept or
    // lost together.
    if (tempAnchor)
        StoreTempAnchor(Db(), m_FolderId, *tempAnchor);
    commit.Commit();
}

// Guard for the work of one commit: whatever was done under it is undone by the destructor unless
// Commit has succeeded. Rows are covered by the transaction, files by m_Effects and caches by
// m_Caches.
CFhDbFolderAdapter::ServerCommit::ServerCommit(CFhDbFolderAdapter& adapter)
    : m_Adapter(adapter), m_Transaction(new CLtTransaction(adapter.Db()))
{
}

CFhDbFolderAdapter::ServerCommit::~ServerCommit()
{
    if (m_Committed)
        return;
    // Often runs while another exception is unwinding, and an exception leaving a destructor would
    // end the process. A failed rollback is therefore only logged, and the cleanup below still
    // takes place.
    try {
        m_Transaction.reset();
    } catch (const std::exception& e) {
        g_warning("The server's changes were not rolled back: %s", e.what());
    }
    // Attachment files made for rows that are now gone. A path made by LinkNew is a second name
    // for an old file, so removing it leaves the file under its old name.
    for (const std::string& path : m_Effects.written)
        DaemonHome::Unlink(path);
    // A new item may have a plain and an HTML body file; both are named by the item id, which no
    // longer has a row.
    for (int item : m_Effects.newItems) {
        DaemonHome::Unlink(fhms_body_path(item));
        DaemonHome::Unlink(fhms_body_path_r(item));
    }
    // A transaction that does not commit leaves the caches as they were,
    // so that a later rollback never turns its changes into client changes.
    for (const auto& tracked : m_Caches)
        tracked.first->CutBack(tracked.second);
    // The pending entry holds raw pointers into the batch's values, so it must not outlast the
    // batch.
    m_Adapter.m_Pending = PendingAttachments();
    m_Adapter.m_NewMail.clear();
    m_Adapter.m_MatchedHeld.clear();
}

void CFhDbFolderAdapter::ServerCommit::Track(CChangeCache& cache)
{
    // Keeps the lengths of the first call. Were they taken again for a second batch under the same
    // commit, they would include the first batch's entries, and CutBack would leave those in the
    // cache.
    for (const auto& tracked : m_Caches)
        if (tracked.first == &cache)
            return;
    m_Caches.emplace_back(&cache, cache.GetLengths());
}

void CFhDbFolderAdapter::ServerCommit::Commit()
{
    // A second call does nothing, so files are not removed twice nor results reported twice.
    if (m_Committed)
        return;
    if (s_FaultHook)
        s_FaultHook("commit");
    // If this throws, m_Committed is still false and the destructor undoes everything. The flag is
    // set right after it, so trouble in the later steps no longer removes files that committed
    // rows name.
    m_Transaction->Commit();
    m_Committed = true;
    m_Transaction.reset();
    m_Adapter.m_Pending = PendingAttachments();
    // Only now are the old files without use: before the commit, a rollback would have brought
    // back the rows that name them.
    for (const std::string& path : m_Effects.superseded)
        DaemonHome::Unlink(path);
    // Held back until here because a rollback would have taken away the attachment rows the
    // reports speak of.
    for (const BatchEffects::Report& report : m_Effects.reports)
        m_Adapter.Dbus().AttachmentDownloadedWithID(report.item, report.number, report.result);
}

// Applies the batch but does not commit it: the caller must call Commit on the ServerCommit, or
// its destructor takes the changes back.
void CFhDbFolderAdapter::CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache, ServerCommit& commit)
{
    if (!m_ChangeCache)
        throw CFhException(m_FolderId, 3, "CommitChanges: folder sync not prepared");
    m_Pending = PendingAttachments();
    m_NewMail.clear();
    m_MatchedHeld.clear();
    // Both caches are tracked before the first change is added to them. The caller may pass
    // m_ChangeCache itself; Track then records it once.
    commit.Track(cache);
    commit.Track(*m_ChangeCache);
    for (const Change& change : changes) {
        const int operation = change.getOperationType();
        if (operation == Change::RECORD) {
            const Record* record = change.getRecord();
            if (record == nullptr)
                continue;
            // A record the device holds already from a sync the server
            // never committed: the held item answers for it.
            bool answered = false;
            // Gives the local id of an item held under the record's server key, or 0 when the
            // record is new. With answered set, the server has repeated a message within this
            // sync, and the exception gives up the whole batch.
            const int held = HeldServerItem(*record, answered);
            if (answered) {
                CFhLogger::PrintMessage(2, "CommitChanges: server sent a message of this sync again:",
                                        record->getKey().c_str(), nullptr);
                throw CFhServerResentException(m_FolderId);
            }
            if (held != 0) {
                CFhLogger::PrintMessage(3, "CommitChanges: server item held already:", record->getKey().c_str(),
                                        nullptr);
                // Sets the same mark that CommitNewRecord gives a new row. It is set even when the
                // item itself is gone, since the server's key has been dealt with either way.
                CLtStmt mark(Db(), "update SERVERKEYS set ANSWERED = 1 where SITEM = ?");
                mark.BindInt(1, held);
                mark.Step();
                // One the user deleted stays deleted.
                if (ItemExists(held))
                    CommitHeldRecord(held, *record, commit.m_Effects);
            }
            // From here on the key is the local item id as text, not the server's key: the caches,
            // the observer and m_MatchedHeld all work with local ids. CommitNewRecord runs only
            // when nothing was held.
            const std::string key = std::to_string(held != 0 ? held : CommitNewRecord(*record, commit.m_Effects));
            if (held != 0)
                m_MatchedHeld.insert(key);
            if (m_Observer)
                m_Observer->ItemChanged(key, CFhChangeObserver::kInserted, 0);
            cache.AddInserted(key);
            m_ChangeCache->AddInserted(key);
            // Marks the insert as the server's for a later rollback.
            m_ChangeCache->AddTouched(key);
        } else if (operation == Change::DELETE) {
            const std::string key = change.getKey();
            int item = 0;
            // Checked before anything is touched: a key that is no positive number names no item,
            // so neither the caches nor the observer hear of it.
            if (!ItemKey(key, item)) {
                g_warning("CommitChanges: delete without an item key (%s)", key.c_str());
                continue;
            }
            // The observer is told while the item's row still stands, as DeleteItem comes last.
            if (m_Observer)
                m_Observer->ItemChanged(key, CFhChangeObserver::kDeleted, 0);
            cache.AddDeleted(key);
            m_ChangeCache->AddDeleted(key);
            DeleteItem(Store(), item);
        } else if (operation == Change::UPDATE) {
            const Update* update = change.getUpdate();
            int item = 0;
            if (update == nullptr || update->getValue() == nullptr) {
                g_warning("CommitChanges: update without a value");
                continue;
            }
            if (!ItemKey(update->getKey(), item)) {
                g_warning("CommitChanges: update without an item key (%s)", update->getKey().c_str());
                continue;
            }
            // Without this check, attachment headers for a missing item would create ATTACHMENTS
            // rows with an owner that does not exist.
            if (!ItemExists(item)) {
                g_warning("CommitChanges: update of a missing item %d", item);
                continue;
            }
            CommitUpdate(item, *update, commit.m_Effects);
            const int16_t field = update->getFieldType();
            cache.AddUpdated(update->getKey(), field);
            m_ChangeCache->AddUpdated(update->getKey(), field);
            if (m_Observer && field != kAccountName)
                m_Observer->ItemChanged(update->getKey(), CFhChangeObserver::kUpdated, field);
        } else {
            g_warning("CommitChanges: change of type %d skipped", operation);
        }
    }
    // The last updated item has no successor to trigger its flush, so without this call its
    // attachments would be lost. It must also happen while the batch, which m_Pending points into,
    // is alive.
    FlushPendingAttachments(commit.m_Effects);
}

// Stores the record's plain fields as a new message and returns its local id. Attachment fields
// are only collected in the loop, because writing attachments needs all of them together and the
// message row in place.
int CFhDbFolderAdapter::CommitNewRecord(const Record& record, BatchEffects& effects)
{
    fhms_ifobj* store = Store();
    const int item = fhms_prepare_insert(store, m_FolderId);
    // Noted at once, so that a failure at any later step still gets the item's body files removed.
    effects.newItems.push_back(item);
    fhms_insert_field(store, "_FOLDER", std::to_string(m_FolderId).c_str());

    const CByteArrayVariant* bodies = nullptr;
    const CVariant* bodyFlags = nullptr;
    std::string headers, serverHeaders, sender, subject, account;
    int status = 0;
    for (const auto& entry : record.getFields().entries()) {
        const int field = entry.first;
        const CVariant& value = *entry.second;
        if (field == kAttachmentBodies) {
            // A value of another type gives null; the attachments then get their rows but no local
            // file.
            bodies = dynamic_cast<const CByteArrayVariant*>(&value);
            continue;
        }
        if (field == kAttachmentHeaders) {
            headers = VariantToStoreText(value);
            continue;
        }
        if (field == kServerAttachmentHeaders) {
            serverHeaders = VariantToStoreText(value);
            continue;
        }
        // No continue here: the flags are remembered for the attachments and also stored below
        // like an ordinary field.
        if (field == kAttachmentsIncluded)
            bodyFlags = &value;
        const std::string header = HeaderOf(store, field);
        if (header.empty()) {
            g_warning("CommitChanges: field %d of a new item has no name, not stored", field);
            continue;
        }
        if (const CTextFile* body = BodyFile(field, value)) {
            fhms_insert_body_file(store, body->Hold().Descriptor(), body->Bytes());
            // CHKSUM holds the body's size in bytes, not a digest: a body "Hello" is stored with
            // "5". The in-memory case below follows the same rule.
            fhms_insert_field(store, "CHKSUM", std::to_string(body->Bytes()).c_str());
            continue;
        }
        const std::string text = VariantToStoreText(value);
        fhms_insert_field(store, header.c_str(), text.c_str());
        if (field == kSender)
            sender = text;
        else if (field == kSubject)
            subject = text;
        else if (field == kPlainBody)
            fhms_insert_field(store, "CHKSUM", std::to_string(text.size()).c_str());
        else if (field == kMessageStatus)
            status = ParseDecimalInt(text);
        else if (field == kAccountName)
            account = text;
    }

    FhNewMailNotice notice;
    notice.folder = m_FolderId;
    notice.status = status;
    notice.link = NewMailLink(item, status, account);
    notice.sender = sender;
    notice.subject = subject;
    m_NewMail.push_back(notice);

    fhms_commit_insert_msg(store);
    fhms_addtoeditlog(store, item, kItemCreated, kServerMark, true);
    // A record without a server key gets no row, so it could not be matched by key if it came
    // again. The nullif stores an empty round anchor as null.
    if (!record.getKey().empty()) {
        CLtStmt held(Db(), "insert or replace into SERVERKEYS (SITEM, FOLDER, SKEY, ANCHOR, ANSWERED) "
                           "values (?,?,?,nullif(?,''),1)");
        held.BindInt(1, item);
        held.BindInt(2, m_FolderId);
        held.BindText(3, record.getKey().c_str());
        held.BindText(4, m_RoundAnchor.c_str());
        held.Step();
    }
    // Server headers alone create no attachments for a new item: they only supply sizes for
    // entries that the ordinary headers list.
    if (!headers.empty())
        CommitAttachments(item, bodies, headers, serverHeaders, bodyFlags, false, effects);
    return item;
}

std::string CFhDbFolderAdapter::NewMailLink(int itemId, int status, const std::string& account)
{
    // Only a message in folder 1 with status 0 gets a link; for others the notice carries an empty
    // one.
    if (m_FolderId != 1 || status != 0)
        return std::string();
    std::string user;
    {
        CQXMDatabaseStore settings;
        settings.SetMailStore(Store());
        settings.GetSetting(kAccountUserName, user);
        // Detached again before the settings object goes away, since the store handle belongs to
        // the adapter, which goes on using it.
        settings.SetMailStore(nullptr);
    }
    const std::string address = fhms_get_property(Store(), account.c_str(), "Address");
    char folder[kNameSize] = "";
    // A failed lookup may leave the buffer in any state, so it is reset and the link carries an
    // empty folder name.
    if (fhms_id_to_folder(Store(), 1, folder, sizeof folder) != 0)
        folder[0] = '\0';
    gchar* link = g_strdup_printf("kplex://%s/%s/%s/%d", user.c_str(), address.c_str(), folder, itemId);
    std::string text(link);
    g_free(link);
    return text;
}

void CFhDbFolderAdapter::CommitHeldRecord(int itemId, const Record& record, BatchEffects& effects)
{
    for (const auto& entry : record.getFields().entries()) {
        const int field = entry.first;
        // The held item's attachments came with the same message, and the
        // mail application may have opened their files: they stay.
        if (field == kAttachmentBodies || field == kAttachmentHeaders || field == kServerAttachmentHeaders ||
            field == kAttachmentsIncluded)
            continue;
        // A field the user changed waits to reach the server; the server's
        // text would undo the change here while it still goes there.
        CLtStmt edited(Db(), "select SITEM from EDITLOG where FOLDER = ? and SITEM = ? and ETYPE = ? and ARG1 = ?");
        // The log names the edited field by its number as text, so a user's change of field 168 is
        // found under ARG1 "168".
        edited.BindInt(1, m_FolderId);
        edited.BindInt(2, itemId);
        edited.BindInt(3, kFieldEdited);
        edited.BindText(4, std::to_string(field).c_str());
        if (edited.Step())
            continue;
        // The first call for this item flushes what another item had gathered and makes this one
        // the pending item. No attachment field gets this far, so the entry stays empty and is
        // dropped after the loop.
        CommitUpdate(itemId, field, *entry.second, effects);
    }
    // No attachment of it waits to be written.
    if (m_Pending.itemId == itemId)
        m_Pending = PendingAttachments();
}

void CFhDbFolderAdapter::CommitUpdate(int itemId, const Update& update, BatchEffects& effects)
{
    CommitUpdate(itemId, update.getFieldType(), *update.getValue(), effects);
}

void CFhDbFolderAdapter::CommitUpdate(int itemId, int field, const CVariant& value, BatchEffects& effects)
{
    // Updates come one field at a time, and the item changing is the sign that the previous one is
    // complete. With headers of item 5, bodies of item 5, then a subject of item 6, the third
    // update writes the attachments of 5.
    if (m_Pending.itemId != itemId) {
        FlushPendingAttachments(effects);
        m_Pending.itemId = itemId;
    }
    switch (field) {
    case kAttachmentBodies:
        // Only the pointer is kept, as bodies can be large; the update it points into has to live
        // until the flush.
        m_Pending.bodies = dynamic_cast<const CByteArrayVariant*>(&value);
        return;
    case kAttachmentHeaders:
        m_Pending.headers = VariantToStoreText(value);
        return;
    case kServerAttachmentHeaders:
        m_Pending.serverHeaders = VariantToStoreText(value);
        return;
    case kAttachmentsIncluded:
        m_Pending.bodyFlags = &value;
        // Goes on to the code below, which also stores the flags as a plain field.
        break;
    default:
        break;
    }
    const std::string header = HeaderOf(Store(), field);
    if (header.empty()) {
        g_warning("CommitChanges: field %d of item %d has no name, not stored", field, itemId);
        return;
    }
    if (const CTextFile* body = BodyFile(field, value)) {
        fhms_update_msg_body_file(Store(), itemId, body->Hold().Descriptor(), body->Bytes());
        return;
    }
    fhms_update_msg_field(Store(), itemId, header.c_str(), VariantToStoreText(value).c_str());
}

void CFhDbFolderAdapter::FlushPendingAttachments(BatchEffects& effects)
{
    // An itemId of -1 means that nothing is pending. An item that had only plain fields updated
    // also gets here, and CommitAttachments returns at once for its empty headers.
    if (m_Pending.itemId != -1) {
        const PendingAttachments pending = m_Pending;
        CommitAttachments(pending.itemId, pending.bodies, pending.headers, pending.serverHeaders,
                          pending.bodyFlags, true, effects);
    }
    m_Pending = PendingAttachments();
}

void CFhDbFolderAdapter::CommitAttachments(int itemId, const CByteArrayVariant* bodies, const std::string& headers,
                                           const std::string& serverHeaders, const CVariant* bodyFlags,
                                           bool update, BatchEffects& effects)
{
    // Bodies without headers cannot be used: the lengths that divide them into attachments come
    // from the headers.
    if (headers.empty() && serverHeaders.empty()) {
        g_message("CommitAttachments: no headers to commit");
        return;
    }
    AttachmentMap existing, fromHeaders, fromServer;
    // Read before WriteAttachments deletes these rows; the cases below take sizes or whole entries
    // from them.
    if (update)
        LoadAttachmentInfo(itemId, existing);
    ParseAttachmentHeaders(headers, fromHeaders);
    ParseAttachmentHeaders(serverHeaders, fromServer);
    if (!update) {
        MergeServerSizes(fromHeaders, fromServer);
        WriteAttachments(itemId, bodies, fromHeaders, bodyFlags, false, effects);
    } else if (serverHeaders.empty()) {
        // No new server sizes came, so those already stored are carried over to the new entries.
        MergeServerSizes(fromHeaders, existing);
        WriteAttachments(itemId, bodies, fromHeaders, bodyFlags, true, effects);
    } else if (headers.empty()) {
        // Only server sizes came: the stored attachments are written again with those sizes.
        MergeServerSizes(existing, fromServer);
        WriteAttachments(itemId, bodies, existing, bodyFlags, true, effects);
    } else {
        MergeServerSizes(fromHeaders, fromServer);
        WriteAttachments(itemId, bodies, fromHeaders, bodyFlags, true, effects);
    }
}

void CFhDbFolderAdapter::ParseAttachmentHeaders(const std::string& text, AttachmentMap& map)
{
    if (text.empty())
        return;
    std::vector<std::string> lines;
    SplitString(text, lines, '\n', 0);
    // Entries are blocks of key=value lines parted by an empty line. "Length=120",
    // "Filename=a.png", "", "Length=30" gives entry 1 with length 120 and entry 2 with length 30
    // and no name. Two empty lines in a row leave a gap in the numbers, which WriteAttachments
    // closes by counting anew.
    int number = 1;
    for (const std::string& line : lines) {
        if (line.empty()) {
            ++number;
            continue;
        }
        // Split at the first equals sign, so a file name may contain one: "Filename=a=b.txt" gives
        // "a=b.txt".
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        CAttachmentInfo& info = map[number];
        if (key == "Type") {
            info.contentType = value;
        } else if (key == "Length") {
            info.length = NonNegative(ParseDecimalInt(value));
            // Stands in as the server's size until MergeServerSizes finds a better one.
            info.serverLength = info.length;
        } else if (key == "Filename") {
            info.fileName = value;
        }
    }
}

void CFhDbFolderAdapter::LoadAttachmentInfo(int itemId, AttachmentMap& map)
{
    // The join gives one row per header, so an attachment is put together from several rows with
    // the same NUM. One without any header rows does not appear in the map.
    CLtStmt rows(Db(), "select ATTACHMENTS.NUM, ATTACHMENTS.ID, ATTACHMENTHDRS.HDRTYPE, ATTACHMENTHDRS.VALUE "
                       "from ATTACHMENTS, ATTACHMENTHDRS where OWNER = ? and "
                       "ATTACHMENTHDRS.ATTACHMENT = ATTACHMENTS.ID");
    rows.BindInt(1, itemId);
    while (rows.Step()) {
        CAttachmentInfo& info = map[rows.ColumnInt(0)];
        info.attachmentId = rows.ColumnInt(1);
        const unsigned char* raw = rows.ColumnText(3);
        const std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
        // The header types written by WriteAttachments: 1 content type, 2 local length, 3 file
        // name, 4 server length. Both places must agree.
        switch (rows.ColumnInt(2)) {
        case 1:
            info.contentType = value;
            break;
        case 2:
            info.length = NonNegative(ParseDecimalInt(value));
            break;
        case 3:
            info.fileName = value;
            break;
        case 4:
            info.serverLength = NonNegative(ParseDecimalInt(value));
            break;
        default:
            break;
        }
    }
}

void CFhDbFolderAdapter::MergeServerSizes(AttachmentMap& target, const AttachmentMap& source)
{
    auto to = target.begin();
    auto from = source.begin();
    // Pairs entries by position, not by number, and does not look for a match further on. With a,
    // b, c in the target and a, c in the source, only a takes over a size: b meets c, and then the
    // source is at its end.
    for (; to != target.end() && from != source.end(); ++to, ++from) {
        if (to->second.fileName == from->second.fileName)
            to->second.serverLength = from->second.serverLength;
    }
}

bool CFhDbFolderAdapter::WriteAttachmentFile(const CByteArrayVariant& bodies, const std::string& path, int offset,
                                             int length, BatchEffects& effects)
{
    // The sum is formed in 64 bits: offset 2000000000 plus length 1000000000 would overflow an
    // int. A range past the end of the bodies fails before any file is made.
    if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > bodies.getCount())
        return false;
    if (s_FaultHook && !s_FaultHook("attachment"))
        return false;
    // Listed before the file exists, so that no failure in between leaves a file the rollback does
    // not know of. The entry is taken off again when the write fails.
    effects.written.push_back(path);
    try {
        // The batch's rows name the file: it reaches the disk before they do.
        if (fhms_write_new_file(Store(), path, [&](int fd) { return CopyBodies(bodies, offset, length, fd); }))
            return true;
    } catch (const std::exception&) {
        // The entry is about to leave the list, so whatever a throwing write left behind has to be
        // removed here.
        DaemonHome::Unlink(path);
    }
    effects.written.pop_back();
    return false;
}

void CFhDbFolderAdapter::WriteAttachments(int itemId, const CByteArrayVariant* bodies, const AttachmentMap& map,
                                          const CVariant* bodyFlags, bool replace, BatchEffects& effects)
{
    // Files of the rows being replaced: kept under the new ids where no new
    // body comes, removed once the batch has committed.
    std::map<std::string, std::string> oldFiles;
    if (replace) {
        AttachmentMap old;
        LoadAttachmentInfo(itemId, old);
        for (const auto& entry : old) {
            const std::string path = fhms_attachment_path(entry.second.attachmentId);
            effects.superseded.push_back(path);
            struct stat status;
            // Files are found again by name, so an attachment without a name cannot keep its file.
            // Where two old ones share a name, emplace keeps the first.
            if (!entry.second.fileName.empty() && DaemonHome::Status(path, status) == 0)
                oldFiles.emplace(entry.second.fileName, path);
        }
        {
            // Header rows go first, because the subselect finds them through the ATTACHMENTS rows
            // deleted next.
            CLtStmt headers(Db(), "delete from ATTACHMENTHDRS where ATTACHMENT in "
                                  "(select ID from ATTACHMENTS where OWNER = ?)");
            headers.BindInt(1, itemId);
            headers.Step();
        }
        CLtStmt rows(Db(), "delete from ATTACHMENTS where OWNER = ?");
        rows.BindInt(1, itemId);
        rows.Step();
    }

    // Position in the batch's bodies, which lie end to end with excluded ones taking no room. With
    // lengths 100, 50 and 30 and flags {1, 0, 1}, attachment 1 starts at 0, attachment 2 is passed
    // over and attachment 3 starts at 100.
    int offset = 0;
    int n = 0;
    for (const auto& entry : map) {
        ++n;
        const CAttachmentInfo& info = entry.second;
        int attachmentId = 0;
        {
            CLtStmt insert(Db(), "insert into ATTACHMENTS (NUM,OWNER,CHKSUM) values (?,?,0)");
            insert.BindInt(1, n);
            insert.BindInt(2, itemId);
            insert.Step();
            // The row id is the attachment's id, and its file is named after it, so the row has to
            // be inserted before the file can be written.
            attachmentId = static_cast<int>(insert.LastInsertRowId());
        }
        // A file under a new id is left from an attachment whose rows never
        // committed (rolled back, or the process died first); the new
        // attachment must not show it. What is written or linked there
        // replaces it; without a body it is removed, unless the store knows
        // that no such file stands.
        const std::string path = fhms_attachment_path(attachmentId);
        if (!fhms_new_names_clear(Store()))
            DaemonHome::Unlink(path);
        // The local length says what the attachment's file holds: 0 while
        // there is no file, so the message shows a placeholder that asks for
        // the download.
        int result = -1;
        int localLength = 0;
        if (bodies && info.length != 0 && BodyIncluded(bodyFlags, n)) {
            if (WriteAttachmentFile(*bodies, path, offset, info.length, effects)) {
                result = attachmentId;
                localLength = info.length;
            } else {
                g_warning("attachment couldn't be written: %d %d %d %d %d", itemId, n, attachmentId, info.length,
                          offset);
                result = -2;
            }
            // Moves on even after a failed write, so that the next attachment is still read from
            // its own place.
            offset += info.length;
        } else {
            auto old = oldFiles.find(info.fileName);
            struct stat status;
            // The size limit is there because the local length is kept as an int. When any of
            // these tests fails, the attachment simply has no local file and its length stays 0.
            if (old != oldFiles.end() && DaemonHome::Status(old->second, status) == 0 && S_ISREG(status.st_mode) &&
                status.st_size <= INT32_MAX && LinkNew(old->second, path)) {
                effects.written.push_back(path);
                fhms_sync_with_commit(Store(), path);
                // Taken from the file itself rather than from the headers, since this value states
                // what is really on disk.
                localLength = static_cast<int>(status.st_size);
                // One old file serves one new attachment; a second with the same name must not
                // show the same content.
                oldFiles.erase(old);
            }
        }
        const std::pair<int, std::string> rows[] = {{1, info.contentType},
                                                    {2, std::to_string(localLength)},
                                                    {3, info.fileName},
                                                    {4, std::to_string(info.serverLength)}};
        for (const auto& row : rows) {
            CLtStmt header(Db(), "insert into ATTACHMENTHDRS (HDRTYPE, ATTACHMENT, VALUE) values (?,?,?)");
            header.BindInt(1, row.first);
            header.BindInt(2, attachmentId);
            header.BindText(3, row.second.c_str());
            header.Step();
        }
        // Reports the position n, the one stored as NUM. The result is the attachment id when a
        // new body was written, -1 when none was to be written and -2 when writing it failed.
        effects.reports.push_back({itemId, n, result});
    }
}
