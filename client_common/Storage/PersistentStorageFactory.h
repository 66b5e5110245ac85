#ifndef CORVANE_STORAGE_PERSISTENTSTORAGEFACTORY_H
#define CORVANE_STORAGE_PERSISTENTSTORAGEFACTORY_H

#include "ObjectPersistentStorage.h"

// Makes object storages over file stores by store name.
class CPersistentStorageFactory {
public:
    // A new object storage over the opened store; on failure *out is null
    // and the error is returned.
    static DSRESULT Create(const char* store, CObjectPersistentStorage** out, long mode);
    // Deletes the storage (its store, cached object and index) and nulls it.
    static void Destroy(CObjectPersistentStorage** storage);
};

#endif
