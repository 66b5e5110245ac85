#ifndef CORVANE_STORAGE_PERSISTENTOBJECTITERATOR_H
#define CORVANE_STORAGE_PERSISTENTOBJECTITERATOR_H

#include "ObjectPersistentStorage.h"

// Visits the records of an object storage in the order of its key list,
// taken at Reset. Records are read into the caller's object one at a time.
class CPersistentObjectIterator {
public:
    explicit CPersistentObjectIterator(CObjectPersistentStorage* storage);
    CPersistentObjectIterator(const CPersistentObjectIterator&) = delete;
    CPersistentObjectIterator& operator=(const CPersistentObjectIterator&) = delete;
    virtual ~CPersistentObjectIterator();

    // Takes the store's keys afresh; the count is the number of keys taken,
    // so the two always agree.
    DSRESULT Reset();
    bool HasMore() const { return m_Index < m_Count; }
    // The next record into the object (an unreadable one is deleted and its
    // error returned); past the end STORAGE_RECORDNOTREAD.
    DSRESULT Next(CPersistentObject& object);
    // As Next, but reads only when asked (the object gets the id either way).
    DSRESULT Next(CPersistentObject& object, bool read);
    // Deletes the object's record and takes its key out of the walk, which
    // goes on with the key that followed.
    DSRESULT Remove(CPersistentObject& object);

protected:
    // An empty key list with room for count keys.
    virtual CVector<CMGString<char>*>* MakeKeyList(long count);

    CVector<CMGString<char>*>* m_Keys;
    CObjectPersistentStorage* m_Storage;
    long m_Index;
    long m_Count;
};

// The same walk through a list of its own kind; the order is the store's.
class CSortedPersistentObjectIterator : public CPersistentObjectIterator {
public:
    explicit CSortedPersistentObjectIterator(CObjectPersistentStorage* storage)
        : CPersistentObjectIterator(storage)
    {
    }

protected:
    CVector<CMGString<char>*>* MakeKeyList(long count) override;
};

#endif
