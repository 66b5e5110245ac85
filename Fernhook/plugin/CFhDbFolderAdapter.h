#ifndef CORVANE_FERNHOOK_CFHDBFOLDERADAPTER_H
#define CORVANE_FERNHOOK_CFHDBFOLDERADAPTER_H

#include <stdint.h>

#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CFhDbusClient.h"
#include "CFhException.h"
#include "CFhFolderAdapter.h"
#include "ChangeCache.h"

class CByteArrayVariant;
class CFhChangeObserver;
class CFhDataStore;
class CLtStmt;
class CLtTransaction;
class CVariant;
struct fhms_ifobj;
struct sqlite3;

// Thrown by CommitChanges, before anything of the batch is stored, when the
// server sends a record that an item already answered for in this very
// folder sync: the server is serving the folder again from an earlier point
// (it lost the session's place), so the keys the device would report no
// longer line up with the records the server counts.
class CFhServerResentException : public CFhException {
public:
    explicit CFhServerResentException(int folder)
        : CFhException(folder, kCode, "server sent a message of this sync again")
    {
    }
    static constexpr int32_t kCode = 6;
};

// One attachment of an item as its header rows describe it.
struct CAttachmentInfo {
    std::string fileName;
    std::string contentType;
    int length = 0;
    int serverLength = 0;
    int attachmentId = 0;
};

// A folder of the mail database: client changes come from the edit log,
// records from the item's fields, body file and attachment files.
class CFhDbFolderAdapter : public CFhFolderAdapter {
private:
    // What the server's changes leave to do once their transaction has
    // committed, or to undo when it has not.
    struct BatchEffects {
        std::vector<std::string> written;      // files the batch made
        std::vector<std::string> superseded;   // files of replaced attachment rows
        std::vector<int> newItems;
        struct Report {
            int item, number, result;
        };
        std::vector<Report> reports;
    };

public:
    // The one transaction a unit of the server's work commits in: a batch
    // of a sync, or a push with the folder's anchors and bookkeeping, so
    // that a kill leaves all of it or nothing. Not committed, it is rolled
    // back when it goes, with the files its changes wrote and what they
    // added to the change caches; committed, the files its changes
    // superseded go and the mail application hears of the attachments.
    class ServerCommit {
    public:
        explicit ServerCommit(CFhDbFolderAdapter& adapter);
        ~ServerCommit();
        ServerCommit(const ServerCommit&) = delete;
        ServerCommit& operator=(const ServerCommit&) = delete;

        // A failed COMMIT throws, and the transaction is rolled back as
        // the guard goes.
        void Commit();

    private:
        friend class CFhDbFolderAdapter;
        // Keeps the cache's lengths before the first change it is given.
        void Track(CChangeCache& cache);

        CFhDbFolderAdapter& m_Adapter;
        std::unique_ptr<CLtTransaction> m_Transaction;
        BatchEffects m_Effects;
        std::vector<std::pair<CChangeCache*, CChangeCache::Lengths>> m_Caches;
        bool m_Committed = false;
    };

    // Edit-log row types.
    enum EditType { kItemDeleted = 1, kFieldEdited = 2, kItemCreated = 5 };
    // ARG1 of the creation row of an item stored from the server's changes:
    // such an item is the server's already and never goes back as a client
    // creation, whatever broke the sync off.
    static constexpr const char* kServerMark = "server";

    // Fault injection for tests: asked before each attachment file is
    // written ("attachment"; false fails the write) and just before a batch
    // commits ("commit"). None in the product.
    static bool (*s_FaultHook)(const char* point);

    CFhDbFolderAdapter(CFhDataStore* dataStore, int folderId, int folderType, const std::string& folderName);
    ~CFhDbFolderAdapter() override;
    CFhDbFolderAdapter(const CFhDbFolderAdapter&) = delete;
    CFhDbFolderAdapter& operator=(const CFhDbFolderAdapter&) = delete;

    void SetObserver(CFhChangeObserver* observer) { m_Observer = observer; }

    void CollectChanges(LiteArray<Change>& changes, int budget, bool& done) override;
    void CollectRecords(LiteArray<Record>& records, int budget, bool& done, bool& allTouch) override;
    void WriteMessage(CMGOutputStream& out, const Record& record) override;
    void WriteAttachmentParts(int itemId, CMGOutputStream& out, const std::string& delimiter) override;
    bool CanDownload(int itemId, int number, int limit) override;
    bool PrepareSync(int syncType, bool rollback, bool& hasChanges) override;
    // Deletions or edits in the edit log that the folder's records cannot
    // carry: they must go as changes before the records (kEditsSync).
    bool HasEditsRecordsCannotCarry();
    void CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache) override;
    // The same, with the folder's temp anchor stored in the batch's own
    // transaction: the batch and the anchor that vouches for it reach the
    // disk together or not at all, at the cost of one commit.
    void CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache, const std::string* tempAnchor);
    // The changes written into a transaction of the caller's, which commits
    // them with whatever else it holds.
    void CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache, ServerCommit& commit);
    void SendNewMailNotifications() override;
    void GetItemIds(std::vector<std::string>& ids) override;
    std::unique_ptr<Record> GetRecord(const std::string& key) override;
    void GetFields(std::vector<int16_t>& fields) override;
    void ClientCommitSync() override;
    // The client's commit of a push, in the push's transaction: the
    // creation rows its items were stored with go. No rollback list is
    // kept: a push the gateway did not take it sends again, and the items
    // it holds already are matched by the server's key.
    void ClientCommitPush();
    void ServerCommitSync(bool clearStore) override;
    void EmptyHook() override {}
    void EndFolderSync() override;
    int GetFolderType() const override { return m_FolderType; }
    std::string GetFolderName() const override { return m_FolderName; }

    int GetFolderId() const { return m_FolderId; }
    // Deletes the item without an edit-log row: its rows, files and
    // attachment rows, and its held server key (SERVERKEYS: the items held
    // under the key the server sent them by while it has not committed
    // their insert; databases made before it get it at start).
    static void DeleteItem(fhms_ifobj* store, int itemId);
    // The server's anchors of the folder sync about to be prepared: its
    // last committed one, and the one it commits this sync under. Items
    // held from a sync the server committed are its own; items stored now
    // are held under the next anchor; a push gives none, and holds its
    // items under none.
    void SetServerAnchors(const std::string& last, const std::string& next);
    // After the server committed a folder sync that sent all it had: held
    // items of an earlier sync it never committed that it did not send
    // again are gone on the server, so they go here too. Their keys, for
    // the mail application.
    std::vector<std::string> RemoveServerDeleted();
    // Stores the folder's temp anchor; a value held already writes nothing,
    // so it costs no commit of its own.
    static void StoreTempAnchor(sqlite3* db, int folder, const std::string& anchor);
    // The rollback cache of the sync in progress (none before PrepareSync).
    CChangeCache* GetChangeCache() const { return m_ChangeCache.get(); }
    // The keys of the items the server's changes stored in this folder
    // sync, in order: moved out of the rollback list, which holds them as
    // the server's, so they are held once. Only after ClientCommitSync has
    // saved that list.
    void TakeServerInserts(CKeyList& keys);
    // The notices the next SendNewMailNotifications sends.
    const std::vector<FhNewMailNotice>& GetNewMail() const { return m_NewMail; }
    // The keys of the last CommitChanges's records that a held item
    // answered for: the server's insert, but no news to the mail
    // application, which was told of the item when it was stored.
    const std::set<std::string>& GetMatchedHeld() const { return m_MatchedHeld; }
    // The items of this folder sync whose mail did not read whole, by id:
    // left out of what goes to the server, their edit-log rows kept for a
    // later sync, while the rest of the folder goes.
    const std::set<int>& GetUnreadableItems() const { return m_Unreadable; }
    // A file of the mail failed while its record was written into the
    // request, after the record was made: a sync would stop at it every
    // time. From the next sync on it is left out as one that does not read,
    // until its attachment files read whole before its record is made.
    // False when kMaxSetAside other mails are set aside.
    bool SetAside(int itemId);
    // The item was deleted: it is neither set aside nor unreadable any more.
    void Forget(int itemId)
    {
        m_SetAside.erase(itemId);
        m_Unreadable.erase(itemId);
    }

    static constexpr size_t kMaxSetAside = 100;

private:
    // The folder's items, as GetItemIds lists them.
    std::vector<int> ItemIdNumbers();
    fhms_ifobj* Store() const;
    sqlite3* Db() const;
    CFhDbusClient& Dbus();
    void Rollback();
    // The item of this folder held under the key of the server's record
    // from a sync the server has not committed, or 0; answered tells that
    // it already answered for a record of this folder sync.
    int HeldServerItem(const Record& record, bool& answered);
    // Every item of this folder held that way.
    std::set<int> HeldServerItems();
    bool HasEditRows();
    // Whether the stored text of the field goes out, and as what.
    bool FilterField(int field, std::string& text) const;
    // The item's attachment header text and a byte array over its attachment
    // files, or false when the item has none or one of them is unusable.
    bool CollectAttachments(int itemId, std::string& headers, std::unique_ptr<CByteArrayVariant>& bodies,
                            int& files);
    // GetRecord, but an item whose mail does not read whole is set aside
    // (none): one such mail must not hold back the folder.
    std::unique_ptr<Record> GetSendableRecord(int itemId);
    // Whether every attachment file of the mail gives all its bytes: a
    // fault part-way through shows only once the file is read to its end.
    bool AttachmentsReadWhole(int itemId);

    typedef std::map<int, CAttachmentInfo> AttachmentMap;

    int CommitNewRecord(const Record& record, BatchEffects& effects);
    void CommitUpdate(int itemId, const Update& update, BatchEffects& effects);
    void CommitUpdate(int itemId, int field, const CVariant& value, BatchEffects& effects);
    // The server's record stored over the held item that answers for it.
    void CommitHeldRecord(int itemId, const Record& record, BatchEffects& effects);
    void FlushPendingAttachments(BatchEffects& effects);
    void CommitAttachments(int itemId, const CByteArrayVariant* bodies, const std::string& headers,
                           const std::string& serverHeaders, const CVariant* bodyFlags, bool update,
                           BatchEffects& effects);
    static void ParseAttachmentHeaders(const std::string& text, AttachmentMap& map);
    void LoadAttachmentInfo(int itemId, AttachmentMap& map);
    // The HTML body in Base64 by way of the item's second body file.
    void WriteHtmlBody(int itemId, const CByteArrayVariant& html, std::ostream& os);
    static void MergeServerSizes(AttachmentMap& target, const AttachmentMap& source);
    void WriteAttachments(int itemId, const CByteArrayVariant* bodies, const AttachmentMap& map,
                          const CVariant* bodyFlags, bool replace, BatchEffects& effects);
    // Writes the slice to the attachment's file; false (and no file) when
    // the slice is not in the body value or the file cannot be written.
    bool WriteAttachmentFile(const CByteArrayVariant& bodies, const std::string& path, int offset, int length,
                             BatchEffects& effects);
    std::string NewMailLink(int itemId, int status, const std::string& account);
    bool ItemExists(int itemId);

    CFhDataStore* m_DataStore;
    int m_FolderId;
    int m_FolderType;
    std::string m_FolderName;
    std::vector<int16_t> m_Fields;
    CFhChangeObserver* m_Observer = nullptr;
    std::unique_ptr<CChangeCache> m_ChangeCache;
    int m_SyncType = 0;
    std::unique_ptr<CLtStmt> m_EditCursor;
    // Items a slow or all-touch sync has still to send, as numbers: a
    // large folder's list costs four bytes an item.
    std::deque<int> m_ItemIds;
    std::vector<FhNewMailNotice> m_NewMail;
    std::set<std::string> m_MatchedHeld;
    std::set<int> m_Unreadable;
    // The items whose creation by the device the edit cursor has still to
    // reach: their edits before it go with their records.
    std::set<int> m_CreationsAhead;
    // The items whose deletion this sync has sent: an older store may hold
    // a message's deletion row twice, and the server is told once.
    std::set<int> m_DeletionsSent;
    // The mails set aside (SetAside).
    std::set<int> m_SetAside;
    // The server's anchors given for the next PrepareSync; the items held
    // from then on carry roundAnchor (none when empty).
    std::string m_LastAnchor;
    std::string m_RoundAnchor;
    std::unique_ptr<CFhDbusClient> m_Dbus;

    // Attachment fields of consecutive server updates of one item, written
    // together once the item's updates end.
    struct PendingAttachments {
        int itemId = -1;
        const CByteArrayVariant* bodies = nullptr;
        std::string headers;
        std::string serverHeaders;
        const CVariant* bodyFlags = nullptr;
    };
    PendingAttachments m_Pending;
};

#endif
