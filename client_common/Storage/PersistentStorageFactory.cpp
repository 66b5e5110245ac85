#include "PersistentStorageFactory.h"

#include <new>

namespace {

const char kFile[] = "Storage/PersistentStorageFactory";

}  // namespace

DSRESULT CPersistentStorageFactory::Create(const char* store, CObjectPersistentStorage** out, long mode)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    CObjectPersistentStorage* storage = new (std::nothrow) CObjectPersistentStorage(mode);
    if (storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result = CStorage::Create(store, *storage);
    if (result != 0) {
        delete storage;
        return result;
    }
    *out = storage;
    return 0;
}

void CPersistentStorageFactory::Destroy(CObjectPersistentStorage** storage)
{
    if (storage == nullptr)
        return;
    delete *storage;
    *storage = nullptr;
}
