/*
 * Stores objects as records of a CStorage it owns and finds them again by id, by index key or by
 * reading one record after another. Loading by id goes through Read, which deletes a record whose
 * bytes are rejected; Delete in turn removes its index entries, so even a lookup can change the
 * store and the index. The index maps an object's key to its record id. The first Find that needs
 * it builds it, Write, Delete and DeleteRecord then update it, and DeleteAll drops it.
 */
#include "ObjectPersistentStorage.h"

#include "Assert.h"
#include "PersistentObjectIterator.h"

namespace {

const char kFile[] = "Storage/ObjectPersistentStorage";

}  // namespace

// Starts without a storage, so Write and Read return SYSTEM_NULLPOINTER until SetStorage has
// supplied one.
CObjectPersistentStorage::CObjectPersistentStorage(long mode)
    : m_Storage(nullptr), m_Cached(nullptr), m_Mode(mode), m_Index(nullptr)
{
}

CObjectPersistentStorage::CObjectPersistentStorage(CStorage* storage)
    : m_Storage(storage), m_Cached(nullptr), m_Mode(1), m_Index(nullptr)
{
}

CObjectPersistentStorage::~CObjectPersistentStorage()
{
    delete m_Cached;
    delete m_Storage;
    delete m_Index;
}

void CObjectPersistentStorage::SetStorage(CStorage* storage)
{
    // Setting the same storage again has to do nothing, or the delete below would free the very
    // object that is then kept.
    if (storage == m_Storage)
        return;
    delete m_Storage;
    m_Storage = storage;
}

DSRESULT CObjectPersistentStorage::Write(CPersistentObject& object, void* context)
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    const CMGString<char>* current = object.GetPersistentID();
    // The storage gets a copy it may fill in: a null id asks for a new record, whose name comes
    // back through the same pointer. Until AdoptPersistentID takes the copy over, an early return
    // has to delete it.
    CMGString<char>* id = current ? new CMGString<char>(*current) : nullptr;
    CStorageOutputStream* out = nullptr;
    // The extra byte is the format byte, so an object of 20 bytes gives a hint of 21. The false
    // asks for a replacement instead of appending to the record.
    DSRESULT result = m_Storage->CreateRecordOutput(&id, object.GetWriteSize() + 1, &out, false);
    if (result != 0) {
        delete out;
        delete id;
        return result;
    }
    object.AdoptPersistentID(id);
    if (m_Index)
        IndexObject(object);

    // The record takes the new bytes only at Close, and only when all of
    // them were written.
    {
        // The wrapper must not take the stream over, because out is still closed and deleted after
        // this block.
        CDataOutputStream data(out, false);
        result = data.Write(kFormat);
        if (result == 0)
            result = object.Write(data, context);
    }
    if (result == 0)
        result = out->Close();
    delete out;
    return result;
}

DSRESULT CObjectPersistentStorage::Read(CPersistentObject& object)
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CInputStream* in = nullptr;
    DSRESULT result = m_Storage->OpenRecordInput(const_cast<CMGString<char>*>(object.GetPersistentID()), &in);
    if (result == 0) {
        // Here the wrapper takes the stream over, so only a failed open deletes it separately. The
        // wrapper is gone before the Delete below runs.
        CDataInputStream data(in, true);
        unsigned char format = 0;
        result = data.ReadByte(&format);
        if (result == 0)
            result = object.Read(format, data);
    } else {
        delete in;
    }
    // A record that is missing, or whose bytes were read and rejected, would
    // fail the same way at every start. One that could not be opened or read
    // now (no descriptor free, no memory, an I/O error) is whole and stays.
    if (result != 0 && result != STORAGE_RECORDCANNOTOPEN)
        Delete(object);
    // The caller gets the read's own failure; the result of the Delete is dropped. Once the record
    // has been removed, the object's id is null.
    return result;
}

DSRESULT CObjectPersistentStorage::Read(CMGString<char>* id, CPersistentObject& object)
{
    // The id has to be set first, because the other Read takes the record's name from the object
    // and also deletes by it on failure.
    object.SetPersistentID(id);
    return Read(object);
}

DSRESULT CObjectPersistentStorage::ReadFirst(CPersistentObject& object)
{
    CPersistentObjectIterator iterator(this);
    DSRESULT result = iterator.Reset();
    if (result != 0)
        return result;
    if (!iterator.HasMore())
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTFOUND);
    return iterator.Next(object);
}

DSRESULT CObjectPersistentStorage::ReadAll(CVector<CPersistentObject*>* result, CPersistentObject& prototype)
{
    if (result == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CVector<CMGString<char>*> keys;
    DSRESULT code = EnumerateKeys(&keys);
    // The first failure ends the walk. If the second of three records is rejected, only the first
    // object is added, the second record is deleted and the third is not read; a further call then
    // meets the first and third.
    for (uint32_t i = 0; code == 0 && i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        CPersistentObject* object = prototype.CreateInstance();
        if (object == nullptr) {
            code = DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
            break;
        }
        code = Read(key, *object);
        if (code != 0)
            delete object;
        else
            result->Add(object);
    }
    keys.DeleteAll();
    return code;
}

void CObjectPersistentStorage::IndexObject(CPersistentObject& object)
{
    CMGString<char>* key = nullptr;
    object.GetIndexKey(&key);
    const CMGString<char>* id = object.GetPersistentID();
    if (key == nullptr || id == nullptr) {
        delete key;
        return;
    }
    // SetAt returns the id it displaced, which is freed here. Of two records with the same key,
    // the one indexed last is therefore the one found.
    delete m_Index->SetAt(key, new CMGString<char>(*id));
}

void CObjectPersistentStorage::UnindexRecord(const CMGString<char>* id)
{
    if (m_Index == nullptr || id == nullptr)
        return;
    // Counting down keeps a removal from shifting entries still to be visited. The walk goes on
    // after a hit, because a record rewritten with a changed key can be listed under several keys.
    for (uint32_t i = m_Index->GetCount(); i-- > 0;) {
        CMGString<char>* value = nullptr;
        m_Index->GetValueAt(i, value);
        if (CMGString<char>::Equals(value, id)) {
            CMGString<char>* key = nullptr;
            m_Index->RemoveAt(i, key, value);
            delete key;
            delete value;
        }
    }
}

DSRESULT CObjectPersistentStorage::BuildIndex(CPersistentObject& prototype, bool* indexed)
{
    *indexed = m_Index != nullptr;
    if (m_Index)
        return 0;
    CMGString<char>* probe = nullptr;
    prototype.GetIndexKey(&probe);
    // A null key marks a class that is not indexed: *indexed stays false and Find turns to
    // FindByReading.
    if (probe == nullptr)
        return 0;
    delete probe;

    long count = 0;
    DSRESULT result = Count(&count);
    if (result != 0)
        return result;
    m_Index = new CIndex(count > 0 ? static_cast<uint32_t>(count) : 10);
    CVector<CMGString<char>*> keys;
    result = EnumerateKeys(&keys);
    // One object can serve for every record, since the index keeps only its key and a copy of its
    // id.
    CPersistentObject* reader = result == 0 ? prototype.CreateInstance() : nullptr;
    if (result == 0 && reader == nullptr)
        result = DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    for (uint32_t i = 0; result == 0 && i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        result = Read(key, *reader);
        if (result == 0)
            IndexObject(*reader);
    }
    delete reader;
    keys.DeleteAll();
    if (result != 0) {
        // A part-built index would answer "not found" for the records it
        // missed; the next Find builds it again (without the deleted record).
        delete m_Index;
        m_Index = nullptr;
        return result;
    }
    *indexed = true;
    return 0;
}

DSRESULT CObjectPersistentStorage::FindInIndex(CPersistentObject& prototype, CPersistentObject** found)
{
    if (m_Index->GetCount() == 0)
        return 0;
    CMGString<char>* key = nullptr;
    prototype.GetIndexKey(&key);
    CMGString<char>* id = nullptr;
    // A prototype without a key gets a nonzero result and ends like a miss: the method returns 0
    // and *found stays null.
    DSRESULT lookup = key ? m_Index->Lookup(key, id) : 8;
    delete key;
    if (lookup != 0 || id == nullptr)
        return 0;
    CPersistentObject* object = prototype.CreateInstance();
    if (object == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // The id still belongs to the index. A failed Read can free it through Delete and
    // UnindexRecord, so it must not be used after this call.
    DSRESULT result = Read(id, *object);
    if (result != 0) {
        delete object;
        return result;
    }
    *found = object;
    return 0;
}

DSRESULT CObjectPersistentStorage::FindByReading(CPersistentObject& prototype, MatchFunction match,
                                                 CPersistentObject** found)
{
    CPersistentObject* object = prototype.CreateInstance();
    if (object == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CVector<CMGString<char>*> keys;
    DSRESULT result = EnumerateKeys(&keys);
    for (uint32_t i = 0; result == 0 && i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        result = Read(key, *object);
        // Without a match function no record is accepted: all of them are read and *found stays
        // null with result 0.
        if (result == 0 && match && match(&prototype, object)) {
            *found = object;
            // The object now belongs to the caller; clearing the pointer turns the final delete
            // into a no-op.
            object = nullptr;
            break;
        }
    }
    keys.DeleteAll();
    delete object;
    return result;
}

DSRESULT CObjectPersistentStorage::Find(CPersistentObject& prototype, MatchFunction match,
                                        CPersistentObject** found)
{
    if (found == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *found = nullptr;
    if (m_Cached && match && match(&prototype, m_Cached)) {
        *found = m_Cached;
        // The cached object is handed out once. Clearing the member passes ownership to the caller
        // and keeps the destructor from freeing it.
        m_Cached = nullptr;
        return 0;
    }
    bool indexed = false;
    DSRESULT result = BuildIndex(prototype, &indexed);
    if (result != 0)
        return result;
    // With an index the key alone decides and match is not called.
    return indexed ? FindInIndex(prototype, found) : FindByReading(prototype, match, found);
}

DSRESULT CObjectPersistentStorage::Delete(CPersistentObject& object)
{
    const CMGString<char>* id = object.GetPersistentID();
    if (id == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_NOUNIQUEID);
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result = m_Storage->DeleteRecord(const_cast<CMGString<char>*>(id));
    if (result == 0) {
        // An index entry left behind would lead a later Find to a record
        // that is gone.
        UnindexRecord(id);
        // The id points into the object and UnindexRecord still needs it, so it is cleared last.
        // After a failed deletion the object keeps its id.
        object.SetPersistentID(nullptr);
    }
    return result;
}

DSRESULT CObjectPersistentStorage::DeleteAll()
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // The index is dropped even when this fails, since some records may already be gone and their
    // entries would lead nowhere.
    DSRESULT result = m_Storage->DeleteAll();
    // Built again from what is left when next needed.
    delete m_Index;
    m_Index = nullptr;
    return result;
}

DSRESULT CObjectPersistentStorage::Commit()
{
    // A storage must have been set: its absence is asserted here, not returned as
    // SYSTEM_NULLPOINTER.
    CORVANE_ASSERT(m_Storage != NULL, kFile, __LINE__);
    return m_Storage->Commit(0);
}

void CObjectPersistentStorage::SetCached(CPersistentObject* object)
{
    // Null is ignored, so this call cannot empty the cache. Passing the cached object again must
    // not reach the delete, which would free it while it is still kept.
    if (object == nullptr || object == m_Cached)
        return;
    delete m_Cached;
    m_Cached = object;
}

DSRESULT CObjectPersistentStorage::EnumerateKeys(CVector<CMGString<char>*>* keys)
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Storage->EnumerateKeys(keys);
}

DSRESULT CObjectPersistentStorage::DeleteRecord(CMGString<char>* id)
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result = m_Storage->DeleteRecord(id);
    // After a failed deletion the record may still exist, so its index entries stay.
    if (result == 0)
        UnindexRecord(id);
    return result;
}

DSRESULT CObjectPersistentStorage::Count(long* n)
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Storage->Count(n);
}
