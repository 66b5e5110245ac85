#ifndef CORVANE_FERNHOOK_CFHFOLDERADAPTER_H
#define CORVANE_FERNHOOK_CFHFOLDERADAPTER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "Change.h"
#include "LiteArray.h"

class CChangeCache;
class CMGOutputStream;

// What the sync engine asks of one folder, whatever its items are stored in.
class CFhFolderAdapter {
public:
    // Sync types of PrepareSync. kEditsSync is a fast exchange of only the
    // deletions and edits, run ahead of a slow or all-touch sync whose
    // records cannot say them (a deleted item is simply not among them).
    enum SyncType { kFastSync = 1, kAllTouchSync = 2, kSlowSync = 3, kPushSync = 4, kEditsSync = 5 };

    virtual ~CFhFolderAdapter() {}

    // The client's changes since the last sync, appended until their
    // serialised sizes reach the budget; done once nothing is left.
    virtual void CollectChanges(LiteArray<Change>& changes, int budget, bool& done) = 0;
    // Whole records of the folder for a slow or all-touch sync, batched the
    // same way.
    virtual void CollectRecords(LiteArray<Record>& records, int budget, bool& done, bool& allTouch) = 0;
    // The item of the record (as GetRecord makes it) as one MIME message.
    // Raises the plugin's exception when the stream refuses bytes, so a cut
    // message is never taken for a whole one.
    virtual void WriteMessage(CMGOutputStream& out, const Record& record) = 0;
    // One part per attachment of the item, each opened by the delimiter line.
    virtual void WriteAttachmentParts(int itemId, CMGOutputStream& out, const std::string& delimiter) = 0;
    // Whether the attachment is small enough to fetch.
    virtual bool CanDownload(int itemId, int number, int limit) = 0;
    virtual bool PrepareSync(int syncType, bool rollback, bool& hasChanges) = 0;
    // Stores one batch of the server's changes, recording them in the cache.
    virtual void CommitChanges(const LiteArray<Change>& changes, CChangeCache& cache) = 0;
    virtual void SendNewMailNotifications() = 0;
    virtual void GetItemIds(std::vector<std::string>& ids) = 0;
    // The item as a record, or none when it does not exist.
    virtual std::unique_ptr<Record> GetRecord(const std::string& key) = 0;
    virtual void GetFields(std::vector<int16_t>& fields) = 0;
    virtual void ClientCommitSync() = 0;
    virtual void ServerCommitSync(bool clearStore) = 0;
    virtual void EmptyHook() = 0;
    virtual void EndFolderSync() = 0;
    virtual int GetFolderType() const = 0;
    virtual std::string GetFolderName() const = 0;
};

#endif
