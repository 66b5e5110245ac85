#ifndef CORVANE_FERNHOOK_CHANGECACHE_H
#define CORVANE_FERNHOOK_CHANGECACHE_H

#include <stdint.h>

#include <stddef.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

class CFhDataStore;

// Item keys in the order they were added, repeats kept. A key that is the
// plain decimal text of a non-negative 32-bit number (as every item key of
// the mail database is) is held as that number, so that a sync's lists
// cost four bytes a key whatever the folder's size; any other text is held
// as it is and read back unchanged.
class CKeyList {
public:
    typedef std::string value_type;

    class const_iterator {
    public:
        typedef std::input_iterator_tag iterator_category;
        typedef std::string value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const std::string* pointer;
        typedef std::string reference;

        const_iterator(const CKeyList* list, size_t at) : m_List(list), m_At(at) {}
        std::string operator*() const { return (*m_List)[m_At]; }
        const_iterator& operator++()
        {
            ++m_At;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++m_At;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_At == other.m_At; }
        bool operator!=(const const_iterator& other) const { return m_At != other.m_At; }

    private:
        const CKeyList* m_List;
        size_t m_At;
    };
    typedef const_iterator iterator;

    CKeyList() = default;
    CKeyList(std::initializer_list<std::string> keys);

    void push_back(const std::string& key);
    size_t size() const { return m_Codes.size(); }
    bool empty() const { return m_Codes.empty(); }
    void clear();
    void swap(CKeyList& other)
    {
        m_Codes.swap(other.m_Codes);
        m_Texts.swap(other.m_Texts);
    }
    // Appends the other list's keys.
    void Append(const CKeyList& other);
    // The key at the place, as it was added.
    std::string operator[](size_t at) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_Codes.size()); }
    // The keys as texts, in order.
    std::vector<std::string> Texts() const;
    bool operator==(const CKeyList& other) const;
    bool operator!=(const CKeyList& other) const { return !(*this == other); }

private:
    // A number, or for another text -1 - its place in m_Texts.
    std::vector<int32_t> m_Codes;
    std::vector<std::string> m_Texts;
};

inline bool operator==(const CKeyList& keys, const std::vector<std::string>& texts)
{
    return keys.Texts() == texts;
}
inline bool operator==(const std::vector<std::string>& texts, const CKeyList& keys)
{
    return keys.Texts() == texts;
}
inline bool operator!=(const CKeyList& keys, const std::vector<std::string>& texts)
{
    return !(keys == texts);
}
inline bool operator!=(const std::vector<std::string>& texts, const CKeyList& keys)
{
    return !(keys == texts);
}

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
