#include "Storage.h"

#include "LinuxFileStorage.h"
#include "ObjectPersistentStorage.h"

DSRESULT CStorage::DeleteAll()
{
    CVector<CMGString<char>*> keys;
    DSRESULT result = EnumerateKeys(&keys);
    for (uint32_t i = 0; result == 0 && i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        result = DeleteRecord(key);
    }
    keys.DeleteAll();
    return result;
}

DSRESULT CStorage::Create(const char* name, CObjectPersistentStorage& storage)
{
    CLinuxFileStorage* files = new CLinuxFileStorage();
    DSRESULT result = files->Open(name);
    if (result != 0) {
        delete files;
        return result;
    }
    storage.SetStorage(files);
    return 0;
}
