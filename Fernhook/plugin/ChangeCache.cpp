/*
 * Keeps four lists of item keys in memory, for inserted, updated, deleted and touched items, and
 * passes loading, saving and clearing of the stored record to a store object it owns. Changes to
 * the lists reach the record only through Save, while LoadCache overwrites the lists with what was
 * stored. Replace and Add merge another cache, but only after IsSameFolder has matched folder type
 * and description; the cache's name plays no part.
 */
#include "ChangeCache.h"

#include "CFhLogger.h"
#include "ChangeCacheObjStore.h"

CChangeCache::CChangeCache(CFhDataStore*, int folderType, const std::string& folderDesc,
                           const std::string& name)
    : m_FolderType(folderType), m_FolderDesc(folderDesc), m_Name(name), m_Store(nullptr)
{
    // The store keeps to this very object, which is why the class cannot be copied. The destructor
    // deletes it.
    m_Store = new CChangeCacheObjStore(*this);
}

CChangeCache::~CChangeCache()
{
    delete m_Store;
}

// The parts are joined without separators: type 1, "Inbox" and "ROLLBACK" give
// "ChangeCache_1InboxROLLBACK". Another format would no longer find records already stored.
std::string CChangeCache::GetStoreName() const
{
    return "ChangeCache_" + std::to_string(m_FolderType) + m_FolderDesc + m_Name;
}

void CChangeCache::GetUpdatedAsTexts(std::vector<std::vector<std::string>>& out) const
{
    for (const UpdatedEntry& entry : m_Updated)
        out.push_back({entry.first, std::to_string(entry.second)});
}

void CChangeCache::CutBack(const Lengths& lengths)
{
    m_Inserted.Truncate(lengths.inserted);
    // resize would also lengthen a list, filling it with empty entries, so one already shorter
    // than the mark is left alone.
    if (lengths.updated < m_Updated.size())
        m_Updated.resize(lengths.updated);
    m_Deleted.Truncate(lengths.deleted);
    m_Touched.Truncate(lengths.touched);
}

bool CChangeCache::Clear(bool clearStore)
{
    m_Inserted.clear();
    m_Updated.clear();
    m_Deleted.clear();
    m_Touched.clear();
    if (!clearStore)
        return true;
    // The lists are empty by now in either case; a false result speaks only of the stored record.
    return m_Store != nullptr && m_Store->Clear();
}

bool CChangeCache::Save()
{
    return m_Store != nullptr && m_Store->Save();
}

bool CChangeCache::LoadCache()
{
    if (m_Store == nullptr) {
        CFhLogger::Print(1, "CChangeCache::LoadCache: no store");
        return false;
    }
    Clear(false);
    if (m_Store->Load())
        return true;
    // Half of a rejected record is no rollback to act on.
    Clear(false);
    return false;
}

bool CChangeCache::IsSameFolder(const CChangeCache& other, const char* operation) const
{
    if (other.m_FolderType == m_FolderType && other.m_FolderDesc == m_FolderDesc)
        return true;
    // A caller's mistake: the lists of another folder would name items that
    // are not this folder's, so they are refused rather than mixed in.
    std::string where = std::string("CChangeCache::") + operation + ":";
    CFhLogger::PrintMessage(1, where.c_str(), "refused the cache of folder", std::to_string(other.m_FolderType).c_str(),
                            other.m_FolderDesc.c_str(), "for folder", std::to_string(m_FolderType).c_str(),
                            m_FolderDesc.c_str(), nullptr);
    return false;
}

void CChangeCache::Replace(const CChangeCache& replacement)
{
    if (!IsSameFolder(replacement, "Replace"))
        return;
    // Copied first: the replacement may be this cache.
    KeyList inserted = replacement.m_Inserted;
    UpdatedList updated = replacement.m_Updated;
    KeyList deleted = replacement.m_Deleted;
    KeyList touched = replacement.m_Touched;
    Clear(true);
    m_Inserted.swap(inserted);
    m_Updated.swap(updated);
    m_Deleted.swap(deleted);
    m_Touched.swap(touched);
}

void CChangeCache::Add(const CChangeCache& adds)
{
    if (!IsSameFolder(adds, "Add"))
        return;
    // Copied first: appending a list to itself must not read what it adds.
    KeyList inserted = adds.m_Inserted;
    KeyList touched = adds.m_Touched;
    KeyList deleted = adds.m_Deleted;
    UpdatedList updated = adds.m_Updated;
    m_Inserted.Append(inserted);
    m_Touched.Append(touched);
    m_Deleted.Append(deleted);
    m_Updated.insert(m_Updated.end(), updated.begin(), updated.end());
}
