#ifndef CORVANE_FERNHOOK_FHDATASTORE_H
#define CORVANE_FERNHOOK_FHDATASTORE_H

#include <string>

struct fhms_ifobj;
struct sqlite3;

// How the plugin's parts reach the mail store: through the sync engine,
// which owns the handle, so that a folder adapter never opens its own.
class CFhDataStore {
public:
    // The handle the fhms_* functions take.
    virtual fhms_ifobj* GetMailStore() = 0;
    // The connection under the handle; null when there is no handle.
    virtual sqlite3* GetDbConnection() = 0;

protected:
    ~CFhDataStore() {}
};

// Told of every server change a folder adapter stores.
class CFhChangeObserver {
public:
    enum Kind { kInserted = 1, kDeleted = 2, kUpdated = 3 };

    // field is 0 for insertions and deletions.
    virtual void ItemChanged(const std::string& key, int kind, int field) = 0;

protected:
    ~CFhChangeObserver() {}
};

#endif
