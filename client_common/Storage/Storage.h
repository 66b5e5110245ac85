#ifndef CORVANE_STORAGE_STORAGE_H
#define CORVANE_STORAGE_STORAGE_H

#include "InputStream.h"
#include "OutputStream.h"
#include "Results.h"
#include "String.h"
#include "Vector.h"

class CObjectPersistentStorage;

// A record output that can also write at a given offset.
class CStorageOutputStream : public COutputStream {
public:
    virtual DSRESULT WriteAt(const void* data, long len, long offset, long* written) = 0;
};

// A named store of records keyed by string ids.
class CStorage {
public:
    CStorage() {}
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;
    virtual ~CStorage() {}

    virtual DSRESULT Open(const char* name) = 0;
    // A null *id makes a new record and sets *id to its name.
    virtual DSRESULT WriteRecord(CMGString<char>** id, CByteArray* data) = 0;
    // *data: a new array holding the whole record.
    virtual DSRESULT ReadRecord(CMGString<char>* id, CByteArray** data) = 0;
    // Deletes the strings in keys and fills it with new ones.
    virtual DSRESULT EnumerateKeys(CVector<CMGString<char>*>* keys) = 0;
    virtual DSRESULT DeleteRecord(CMGString<char>* id) = 0;
    // *in: a new stream over the record, owned by the caller.
    virtual DSRESULT OpenRecordInput(CMGString<char>* id, CInputStream** in) = 0;
    // *out: a new stream, owned by the caller; a null *id makes a new record.
    virtual DSRESULT CreateRecordOutput(CMGString<char>** id, long sizeHint,
                                        CStorageOutputStream** out, bool append) = 0;
    virtual DSRESULT Count(long* n) = 0;
    // Deletes every record, stopping at the first error.
    virtual DSRESULT DeleteAll();
    virtual DSRESULT DeleteStore() = 0;
    virtual DSRESULT Commit(long) { return 0; }

    // A file store of the given name, opened and handed to the object
    // storage; on failure nothing is handed over and the error is returned.
    static DSRESULT Create(const char* name, CObjectPersistentStorage& storage);
};

#endif
