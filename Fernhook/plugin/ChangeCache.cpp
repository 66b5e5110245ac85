#include "ChangeCache.h"

#include "CFhLogger.h"
#include "ChangeCacheObjStore.h"

namespace {

// The number a key is the plain decimal text of, or -1: no sign, no
// leading zero, at most INT32_MAX, so that the number gives the text back.
int32_t KeyNumber(const std::string& key)
{
    if (key.empty() || key.size() > 10 || (key[0] == '0' && key.size() > 1))
        return -1;
    int64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

}  // namespace

CKeyList::CKeyList(std::initializer_list<std::string> keys)
{
    for (const std::string& key : keys)
        push_back(key);
}

void CKeyList::push_back(const std::string& key)
{
    const int32_t number = KeyNumber(key);
    if (number >= 0) {
        m_Codes.push_back(number);
        return;
    }
    m_Codes.push_back(-1 - static_cast<int32_t>(m_Texts.size()));
    m_Texts.push_back(key);
}

void CKeyList::clear()
{
    // Swapped out rather than cleared: a sync's long list gives its memory
    // back when the sync ends.
    std::vector<int32_t>().swap(m_Codes);
    std::vector<std::string>().swap(m_Texts);
}

void CKeyList::Append(const CKeyList& other)
{
    // Read through indexes: the other list may be this one.
    const size_t count = other.size();
    m_Codes.reserve(m_Codes.size() + count);
    for (size_t i = 0; i < count; ++i) {
        if (other.m_Codes[i] >= 0)
            m_Codes.push_back(other.m_Codes[i]);
        else
            push_back(other[i]);
    }
}

std::string CKeyList::operator[](size_t at) const
{
    const int32_t code = m_Codes[at];
    return code >= 0 ? std::to_string(code) : m_Texts[static_cast<size_t>(-1 - static_cast<int64_t>(code))];
}

std::vector<std::string> CKeyList::Texts() const
{
    std::vector<std::string> texts;
    texts.reserve(m_Codes.size());
    for (size_t i = 0; i < m_Codes.size(); ++i)
        texts.push_back((*this)[i]);
    return texts;
}

bool CKeyList::operator==(const CKeyList& other) const
{
    if (m_Codes.size() != other.m_Codes.size())
        return false;
    for (size_t i = 0; i < m_Codes.size(); ++i) {
        const bool number = m_Codes[i] >= 0;
        if (number != (other.m_Codes[i] >= 0))
            return false;
        if (number ? m_Codes[i] != other.m_Codes[i] : (*this)[i] != other[i])
            return false;
    }
    return true;
}

CChangeCache::CChangeCache(CFhDataStore*, int folderType, const std::string& folderDesc,
                           const std::string& name)
    : m_FolderType(folderType), m_FolderDesc(folderDesc), m_Name(name), m_Store(nullptr)
{
    m_Store = new CChangeCacheObjStore(*this);
}

CChangeCache::~CChangeCache()
{
    delete m_Store;
}

std::string CChangeCache::GetStoreName() const
{
    return "ChangeCache_" + std::to_string(m_FolderType) + m_FolderDesc + m_Name;
}

void CChangeCache::GetUpdatedAsTexts(std::vector<std::vector<std::string>>& out) const
{
    for (const UpdatedEntry& entry : m_Updated)
        out.push_back({entry.first, std::to_string(entry.second)});
}

bool CChangeCache::Clear(bool clearStore)
{
    m_Inserted.clear();
    m_Updated.clear();
    m_Deleted.clear();
    m_Touched.clear();
    if (!clearStore)
        return true;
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
