#ifndef CORVANE_STORAGE_OBJECTPERSISTENTSTORAGE_H
#define CORVANE_STORAGE_OBJECTPERSISTENTSTORAGE_H

#include "Map.h"
#include "PersistentObject.h"
#include "Storage.h"
#include "Vector.h"

// Keeps persistent objects as records of a store: each record is the format
// byte 6 followed by what the object's Write produced. A record that is
// missing or whose bytes cannot be read back is deleted, so the next start
// does not meet it again.
class CObjectPersistentStorage {
public:
    // Whether the candidate is the object the prototype describes.
    typedef bool (*MatchFunction)(CPersistentObject* prototype, CPersistentObject* candidate);

    static const unsigned char kFormat = 6;

    explicit CObjectPersistentStorage(long mode);
    // Takes the storage over.
    explicit CObjectPersistentStorage(CStorage* storage);
    CObjectPersistentStorage(const CObjectPersistentStorage&) = delete;
    CObjectPersistentStorage& operator=(const CObjectPersistentStorage&) = delete;
    ~CObjectPersistentStorage();

    // Takes the storage over, deleting a previous one.
    void SetStorage(CStorage* storage);
    CStorage* GetStorage() const { return m_Storage; }

    // Writes the object under its id; an object without id gets the name of
    // a new record. A failed write leaves the record as it was.
    DSRESULT Write(CPersistentObject& object, void* context);
    // Reads the record named by the object's id. When the record is missing
    // or its bytes are rejected, it is deleted and the object's id cleared;
    // when it cannot be opened or read now (STORAGE_RECORDCANNOTOPEN) it stays.
    DSRESULT Read(CPersistentObject& object);
    DSRESULT Read(CMGString<char>* id, CPersistentObject& object);
    // STORAGE_RECORDNOTFOUND when the store holds no record.
    DSRESULT ReadFirst(CPersistentObject& object);
    // Appends a new object (made by the prototype) for every record, in key
    // order; a failure ends the call (objects read before stay).
    DSRESULT ReadAll(CVector<CPersistentObject*>* result, CPersistentObject& prototype);
    // The cached object or a record matching the prototype as a new object
    // (*found, owned by the caller), or null when none matches. Classes with
    // an index key are looked up through an index of key to record id.
    DSRESULT Find(CPersistentObject& prototype, MatchFunction match, CPersistentObject** found);
    // STORAGE_NOUNIQUEID for an object that was never written.
    DSRESULT Delete(CPersistentObject& object);
    DSRESULT DeleteAll();
    DSRESULT Commit();
    // A non-null object replaces (and deletes) the cached one.
    void SetCached(CPersistentObject* object);

    DSRESULT EnumerateKeys(CVector<CMGString<char>*>* keys);
    DSRESULT DeleteRecord(CMGString<char>* id);
    DSRESULT Count(long* n);

private:
    typedef CMap<CMGString<char>*, CMGString<char>*> CIndex;

    // Builds the index when the prototype's class keeps one; *indexed tells
    // whether an index is there afterwards.
    DSRESULT BuildIndex(CPersistentObject& prototype, bool* indexed);
    void IndexObject(CPersistentObject& object);
    void UnindexRecord(const CMGString<char>* id);
    DSRESULT FindInIndex(CPersistentObject& prototype, CPersistentObject** found);
    DSRESULT FindByReading(CPersistentObject& prototype, MatchFunction match, CPersistentObject** found);

    CStorage* m_Storage;
    CPersistentObject* m_Cached;
    // The opening mode is kept as given; nothing reads it back.
    [[maybe_unused]] long m_Mode;
    CIndex* m_Index;
};

#endif
