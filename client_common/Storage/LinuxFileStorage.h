#ifndef CORVANE_STORAGE_LINUXFILESTORAGE_H
#define CORVANE_STORAGE_LINUXFILESTORAGE_H

#include <stdio.h>

#include <string>

#include "Storage.h"

// One file per record, in one directory per store under the daemon home's
// record root "qxm". A new record is named by mkstemp (six characters); the
// file holds exactly the record's bytes.
//
// Replacing a record never touches the old file: the new bytes go to a
// temporary file in the store directory, which is synced and then renamed
// over the record, so a crash or a full disk leaves either the old record or
// the new one. Files that are not (yet) records (temporaries, and the
// reserved name of a new record before its first bytes are in) have no owner
// read permission, which keeps them out of the key list.
class CLinuxFileStorage : public CStorage {
public:
    CLinuxFileStorage() : m_Name(nullptr) {}
    ~CLinuxFileStorage() override;

    // Keeps a copy of the name with '<', '\\', ':', '>', '*' and '/' turned
    // into '!'; touches nothing on disk. A null, empty, "." or ".." name
    // (none could be a directory of its own under the root) gives
    // STORAGE_CANNOTOPEN.
    DSRESULT Open(const char* name) override;
    // Empty data fails before anything is touched.
    DSRESULT WriteRecord(CMGString<char>** id, CByteArray* data) override;
    DSRESULT ReadRecord(CMGString<char>* id, CByteArray** data) override;
    // The names of the owner-readable regular files of the store directory;
    // a store directory that does not exist gives no names.
    DSRESULT EnumerateKeys(CVector<CMGString<char>*>* keys) override;
    DSRESULT DeleteRecord(CMGString<char>* id) override;
    DSRESULT OpenRecordInput(CMGString<char>* id, CInputStream** in) override;
    // Without append the stream writes a replacement that becomes the record
    // at its Close (a stream deleted without Close leaves the record as it
    // was); with append it writes at the end of the record itself.
    DSRESULT CreateRecordOutput(CMGString<char>** id, long sizeHint, CStorageOutputStream** out,
                                bool append) override;
    DSRESULT Count(long* n) override;
    // Removes every file of the store directory; the directory stays.
    DSRESULT DeleteAll() override;
    DSRESULT DeleteStore() override;
    DSRESULT Commit(long) override { return 0; }
    // A new copy of the (mapped) store name.
    DSRESULT GetName(CMGString<char>** name);
    // Deletes every store whose name begins with the prefix; the first
    // failure is returned after the others have been tried.
    static DSRESULT DeleteStoresWithPrefix(const char* prefix);

private:
    std::string StoreDirectory() const;
    std::string RecordPath(const CMGString<char>* id) const;
    DSRESULT MakeDirectories() const;
    // Reserves a new record name; the file stays unreadable until written.
    DSRESULT ReserveRecord(CMGString<char>** id) const;
    // A new temporary file in the store directory, open for writing.
    DSRESULT OpenTemporary(FILE** file, std::string* path) const;
    // Calls back with the name of every directory entry; false when the
    // directory cannot be read.
    template <class Visit>
    bool ForEachRecordFile(Visit visit) const;

    CMGString<char>* m_Name;
};

// Whether an id can name a file of the store directory and nothing else.
bool IsRecordName(const CMGString<char>* id);

// Makes the replacement file the record: syncs it, gives it the record's
// permissions, closes it and renames it over the record. On failure the
// replacement is removed and the record stays as it was.
bool CommitReplacement(FILE* file, const std::string& temporary, const std::string& record);

#endif
