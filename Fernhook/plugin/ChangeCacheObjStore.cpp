/*
 * Serializes a change cache's four lists into one persistent record and keeps that record in a
 * store named after the cache. Load, Save and Clear all go through Open, which creates the storage
 * handle on first use; the destructor releases it. Load and Save choose their record with
 * CurrentRecord, then hand the storage a CChangeCacheEntries, whose Read and Write work directly
 * on the cache's lists. Write, Read and GetWriteSize follow one layout, so a change to any of them
 * has to be made in all three.
 */
#include "ChangeCacheObjStore.h"

#include <string.h>

#include "PersistentStorageFactory.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "plugin/ChangeCacheObjStore";

// The store's opening mode for change caches.
const long kStorageMode = 1;

DSRESULT WriteKeys(CDataOutputStream& out, const CChangeCache::KeyList& keys)
{
    DSRESULT result = out.WriteInt(static_cast<int32_t>(keys.size()));
    for (size_t i = 0; result == 0 && i < keys.size(); ++i)
        result = out.WriteString(keys[i].c_str());
    return result;
}

// Covers the strings only; the list's own count is part of the constant in GetWriteSize.
long KeysSize(const CChangeCache::KeyList& keys)
{
    long size = 0;
    for (const std::string& key : keys)
        size += CDataOutputStream::GetStringSize(key.c_str());
    return size;
}

// A count from the record. The list grows with each key actually read, so a
// count the record cannot hold only runs into its end.
DSRESULT ReadCount(CDataInputStream& in, long* count)
{
    DSRESULT result = in.ReadInt(count);
    // A negative count would make the callers' loops run zero times and pass for an empty list, so
    // it is refused here.
    if (result == 0 && *count < 0)
        return DSREPORT(kFile, __LINE__, MESSAGE_BADFORMAT);
    return result;
}

DSRESULT ReadKey(CDataInputStream& in, std::string* key)
{
    char* text = nullptr;
    long length = 0;
    DSRESULT result = in.ReadString(&text, &length);
    if (result == 0)
        key->assign(text ? text : "", static_cast<size_t>(length));
    // The buffer from ReadString is freed on failure as well; text starts as null so that this
    // holds even if none was handed over.
    delete[] text;
    return result;
}

// Keys read before an error stay in the list, so a caller passes a temporary list and drops it on
// failure.
DSRESULT ReadKeys(CDataInputStream& in, CChangeCache::KeyList* keys)
{
    long count = 0;
    DSRESULT result = ReadCount(in, &count);
    for (long i = 0; result == 0 && i < count; ++i) {
        std::string key;
        result = ReadKey(in, &key);
        if (result == 0)
            keys->push_back(key);
    }
    return result;
}

// Each entry is the field number followed by the key, the reverse of the pair's order in memory.
DSRESULT ReadUpdated(CDataInputStream& in, CChangeCache::UpdatedList* entries)
{
    long count = 0;
    DSRESULT result = ReadCount(in, &count);
    for (long i = 0; result == 0 && i < count; ++i) {
        long field = 0;
        std::string key;
        result = in.ReadInt(&field);
        // Field numbers are written sign-extended from 16 bits; anything else
        // is not a record of ours.
        if (result == 0 && (field < INT16_MIN || field > INT16_MAX))
            result = DSREPORT(kFile, __LINE__, MESSAGE_BADFORMAT);
        if (result == 0)
            result = ReadKey(in, &key);
        if (result == 0)
            entries->emplace_back(key, static_cast<int16_t>(field));
    }
    return result;
}

}  // namespace

DSRESULT CChangeCacheEntries::Write(CDataOutputStream& out, void*)
{
    DSRESULT result = WriteKeys(out, m_Cache.m_Inserted);
    if (result == 0)
        result = WriteKeys(out, m_Cache.m_Deleted);
    if (result == 0)
        result = out.WriteInt(static_cast<int32_t>(m_Cache.m_Updated.size()));
    for (size_t i = 0; result == 0 && i < m_Cache.m_Updated.size(); ++i) {
        // A negative field survives the trip: -1 goes out as a 32-bit -1 and is within the range
        // ReadUpdated accepts.
        result = out.WriteInt(m_Cache.m_Updated[i].second);
        if (result == 0)
            result = out.WriteString(m_Cache.m_Updated[i].first.c_str());
    }
    if (result == 0)
        result = WriteKeys(out, m_Cache.m_Touched);
    return result;
}

DSRESULT CChangeCacheEntries::Read(unsigned char, CDataInputStream& in)
{
    // Every list is read into a local and swapped in only when whole, so an error never leaves a
    // half-read list in the cache. Lists swapped in before the error stay replaced.
    CChangeCache::KeyList inserted;
    DSRESULT result = ReadKeys(in, &inserted);
    if (result != 0)
        return result;
    m_Cache.m_Inserted.swap(inserted);

    CChangeCache::KeyList deleted;
    result = ReadKeys(in, &deleted);
    if (result != 0)
        return result;
    m_Cache.m_Deleted.swap(deleted);

    CChangeCache::UpdatedList updated;
    result = ReadUpdated(in, &updated);
    if (result != 0)
        return result;
    m_Cache.m_Updated.swap(updated);

    // Records of older writers end here.
    if (in.IsAtEnd())
        return 0;
    // When the record ended above, m_Touched keeps what it held before the call.
    CChangeCache::KeyList touched;
    result = ReadKeys(in, &touched);
    if (result != 0)
        return result;
    m_Cache.m_Touched.swap(touched);
    return 0;
}

long CChangeCacheEntries::GetWriteSize()
{
    // Four counts, the keys, and a field number per updated entry.
    long size = 16 + KeysSize(m_Cache.m_Inserted) + KeysSize(m_Cache.m_Deleted) + KeysSize(m_Cache.m_Touched);
    // One inserted key and one updated entry give 16 + 4 plus the sizes of the two strings.
    for (const CChangeCache::UpdatedEntry& entry : m_Cache.m_Updated)
        size += 4 + CDataOutputStream::GetStringSize(entry.first.c_str());
    return size;
}

CChangeCacheObjStore::~CChangeCacheObjStore()
{
    CPersistentStorageFactory::Destroy(&m_Storage);
}

bool CChangeCacheObjStore::Open()
{
    // m_Storage doubles as the opened flag: as long as it is null, each call tries again, so a
    // failed opening is not final.
    if (m_Storage)
        return true;
    return CPersistentStorageFactory::Create(m_Cache.GetStoreName().c_str(), &m_Storage, kStorageMode) == 0 &&
           m_Storage != nullptr;
}

// The result points at one of the strings in keys and is not a copy, so it is good only until the
// caller's DeleteAll. Keys b, a, c give first b, then a, which c does not displace.
CMGString<char>* CChangeCacheObjStore::CurrentRecord(const CVector<CMGString<char>*>& keys)
{
    CMGString<char>* current = nullptr;
    for (uint32_t i = 0; i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        if (key == nullptr)
            continue;
        if (current == nullptr ||
            strcmp(CMGStringPtr<char>(*key).GetPointer(), CMGStringPtr<char>(*current).GetPointer()) < 0)
            current = key;
    }
    return current;
}

bool CChangeCacheObjStore::Load()
{
    if (!Open())
        return false;
    CVector<CMGString<char>*> keys;
    DSRESULT result = m_Storage->EnumerateKeys(&keys);
    CMGString<char>* current = result == 0 ? CurrentRecord(keys) : nullptr;
    // A record that cannot be read is deleted by the storage.
    CChangeCacheEntries entries(m_Cache);
    // An empty store and a failed read both return false.
    bool loaded = current != nullptr && m_Storage->Read(current, entries) == 0;
    // current belongs to this list, so the keys are released only after the read.
    keys.DeleteAll();
    return loaded;
}

bool CChangeCacheObjStore::Save()
{
    if (!Open())
        return false;
    CVector<CMGString<char>*> keys;
    if (m_Storage->EnumerateKeys(&keys) != 0) {
        keys.DeleteAll();
        return false;
    }
    // Written over the record Load reads, which the storage replaces in one
    // step: emptying the store first would leave nothing to roll back should
    // the process die before the new record is there.
    CChangeCacheEntries entries(m_Cache);
    // In an empty store the ID is null and keys is empty, so the loop below has nothing to delete.
    entries.SetPersistentID(CurrentRecord(keys));
    bool saved = m_Storage->Write(entries, nullptr) == 0;
    // Other records go only once the write has succeeded. A deletion that fails ends the loop and
    // makes Save return false, though the new lists are already stored.
    for (uint32_t i = 0; saved && i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        if (key && !CMGString<char>::Equals(key, entries.GetPersistentID()))
            saved = m_Storage->DeleteRecord(key) == 0;
    }
    keys.DeleteAll();
    return saved;
}

bool CChangeCacheObjStore::Clear()
{
    // Empties the store only; the lists in the cache stay as they are.
    return Open() && m_Storage->DeleteAll() == 0;
}
