#ifndef CORVANE_FERNHOOK_CHANGECACHE_H
#define CORVANE_FERNHOOK_CHANGECACHE_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "KeyList.h"

class CFhDataStore;

// Where a change cache keeps its lists between runs.
class CChangeCacheStore {
public:
    CChangeCacheStore() = default;
    CChangeCacheStore(const CChangeCacheStore&) = delete;
    CChangeCacheStore& operator=(const CChangeCacheStore&) = delete;
    virtual ~CChangeCacheStore() {}

    virtual bool Load() = 0;
    virtual bool Save() = 0;
    virtual bool Clear() = 0;
};

// What one folder sync changed, by item key. The folder adapter keeps one
// ("ROLLBACK") across a sync so that a sync broken off between the client's
// and the server's commit can be turned back into edit-log rows; the engine
// makes a short-lived one ("CHANGENOTIF") per batch of server changes to
// announce them. Lists keep insertion order and may repeat a key.
class CChangeCache {
public:
    typedef CKeyList KeyList;
    typedef std::pair<std::string, int16_t> UpdatedEntry;
    typedef std::vector<UpdatedEntry> UpdatedList;

    // The data store is taken for the callers' sake and not used: the lists
    // live in a record store of their own.
    CChangeCache(CFhDataStore* dataStore, int folderType, const std::string& folderDesc,
                 const std::string& name);
    CChangeCache(const CChangeCache&) = delete;
    CChangeCache& operator=(const CChangeCache&) = delete;
    ~CChangeCache();

    void AddInserted(const std::string& key) { m_Inserted.push_back(key); }
    void AddDeleted(const std::string& key) { m_Deleted.push_back(key); }
    void AddTouched(const std::string& key) { m_Touched.push_back(key); }
    void AddUpdated(const std::string& key, int16_t field) { m_Updated.emplace_back(key, field); }

    void GetInserted(KeyList& out) const { out = m_Inserted; }
    void GetDeleted(KeyList& out) const { out = m_Deleted; }
    void GetTouched(KeyList& out) const { out = m_Touched; }
    // Moves the touched keys out, leaving the list empty.
    void TakeTouched(KeyList& out)
    {
        out.clear();
        out.swap(m_Touched);
    }
    void GetInserted(std::vector<std::string>& out) const { out = m_Inserted.Texts(); }
    void GetDeleted(std::vector<std::string>& out) const { out = m_Deleted.Texts(); }
    void GetTouched(std::vector<std::string>& out) const { out = m_Touched.Texts(); }
    void GetUpdated(UpdatedList& out) const { out = m_Updated; }
    void SetInserted(const KeyList& keys) { m_Inserted = keys; }
    void SetDeleted(const KeyList& keys) { m_Deleted = keys; }
    void SetTouched(const KeyList& keys) { m_Touched = keys; }
    void SetUpdated(const UpdatedList& entries) { m_Updated = entries; }
    // Appends, per updated entry, the key and the field number in decimal.
    void GetUpdatedAsTexts(std::vector<std::vector<std::string>>& out) const;

    // How long the lists are, to cut them back to: what a batch that does
    // not commit appended goes, without a copy of a sync's long lists.
    struct Lengths {
        size_t inserted, updated, deleted, touched;
    };
    Lengths GetLengths() const { return {m_Inserted.size(), m_Updated.size(), m_Deleted.size(), m_Touched.size()}; }
    void CutBack(const Lengths& lengths);

    // Empties the lists, and with clearStore the stored record too.
    bool Clear(bool clearStore);
    bool Save();
    // The stored lists in place of the present ones; a record that cannot be
    // read leaves the lists empty.
    bool LoadCache();
    // The other cache's lists in place of these, the stored record removed.
    // Only a cache of the same folder is taken; another is refused.
    void Replace(const CChangeCache& replacement);
    // Appends the other cache's lists (inserted, touched, deleted, updated).
    // Only a cache of the same folder is taken; another is refused.
    void Add(const CChangeCache& adds);

    // The name of the record store: "ChangeCache_" + type + folder + name.
    std::string GetStoreName() const;

private:
    friend class CChangeCacheEntries;

    bool IsSameFolder(const CChangeCache& other, const char* operation) const;

    int m_FolderType;
    std::string m_FolderDesc;
    std::string m_Name;
    KeyList m_Inserted;
    UpdatedList m_Updated;
    KeyList m_Deleted;
    KeyList m_Touched;
    CChangeCacheStore* m_Store;
};

#endif
