#ifndef CORVANE_FERNHOOK_CHANGECACHEOBJSTORE_H
#define CORVANE_FERNHOOK_CHANGECACHEOBJSTORE_H

#include "ChangeCache.h"
#include "ObjectPersistentStorage.h"
#include "PersistentObject.h"

// A cache's lists as one record: the inserted, deleted and updated lists,
// then (absent from records of older writers) the touched list; counts as
// 32-bit and strings as 16-bit-length-prefixed, big-endian.
class CChangeCacheEntries : public CPersistentObject {
public:
    explicit CChangeCacheEntries(CChangeCache& cache) : m_Cache(cache) {}

    DSRESULT Write(CDataOutputStream& out, void* context) override;
    // Sets each list as soon as it is read whole; the first error ends it.
    DSRESULT Read(unsigned char format, CDataInputStream& in) override;
    CPersistentObject* CreateInstance() override { return new CChangeCacheEntries(m_Cache); }
    long GetWriteSize() override;

private:
    CChangeCache& m_Cache;
};

// Keeps a cache's lists in a record store of the cache's own name, opened on
// first use. The store holds one record; Load reads the one Save writes.
class CChangeCacheObjStore : public CChangeCacheStore {
public:
    explicit CChangeCacheObjStore(CChangeCache& cache) : m_Cache(cache), m_Storage(nullptr) {}
    ~CChangeCacheObjStore() override;

    bool Load() override;
    // The new record replaces the present one in one step, then any other
    // record goes: a crash leaves the old lists or the new ones.
    bool Save() override;
    bool Clear() override;

private:
    bool Open();
    // The record Load reads and Save replaces, of the store's keys: the
    // lowest name, so that both agree whatever order the store lists its
    // records in; null when there is none.
    static CMGString<char>* CurrentRecord(const CVector<CMGString<char>*>& keys);

    CChangeCache& m_Cache;
    CObjectPersistentStorage* m_Storage;
};

#endif
