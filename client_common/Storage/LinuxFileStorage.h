#ifndef CORVANE_STORAGE_LINUXFILESTORAGE_H
#define CORVANE_STORAGE_LINUXFILESTORAGE_H

#include <stdio.h>

#include <string>

#include "ReplacementFile.h"
#include "Storage.h"

// One file per record, in one directory per store under the daemon home's
// record root "qxm", every one reached through the home's handle without
// following a link (DaemonHome). A new record is named with six letters and digits; the
// file holds exactly the record's bytes.
//
// Every record file is written whole beside its place and renamed into it
// (CReplacementFile), so a crash or a full disk leaves either the old record
// or the new one. Files being written carry the replacement file's hidden
// names, which no key walk lists; the leftovers of a writer that died are
// swept when the store is opened.
//
// A durable store syncs every record and its directory before a write
// returns. A scratch store only renames: its records must be worthless after
// a restart (their owner discards them when it opens the store again), so a
// sync would buy nothing a crash could still use, while the rename still
// keeps a failed rewrite from costing the record that was there.
class CLinuxFileStorage : public CStorage {
public:
    enum class Durability { Durable, Scratch };

    explicit CLinuxFileStorage(Durability durability = Durability::Durable)
        : m_Name(nullptr), m_Durability(durability)
    {
    }
    ~CLinuxFileStorage() override;

    // Keeps a copy of the name with '<', '\\', ':', '>', '*' and '/' turned
    // into '!' and sweeps the leftovers of killed writers from the store
    // directory. A null, empty, "." or ".." name (none could be a directory
    // of its own under the root) gives STORAGE_CANNOTOPEN.
    DSRESULT Open(const char* name) override;
    // Empty data fails before anything is touched.
    DSRESULT WriteRecord(CMGString<char>** id, CByteArray* data) override;
    DSRESULT ReadRecord(CMGString<char>* id, CByteArray** data) override;
    // The names of the owner-readable regular files of the store directory,
    // files being written left out; a store directory that does not exist
    // gives no names.
    DSRESULT EnumerateKeys(CVector<CMGString<char>*>* keys) override;
    DSRESULT DeleteRecord(CMGString<char>* id) override;
    // A record that is not there gives STORAGE_CANNOTCREATE; one that is but
    // cannot be opened now (no descriptor, no memory, I/O error) gives
    // STORAGE_RECORDCANNOTOPEN.
    DSRESULT OpenRecordInput(CMGString<char>* id, CInputStream** in) override;
    // Without append the stream writes a replacement that becomes the record
    // at its Close (a stream deleted without Close leaves the record as it
    // was); with append it writes at the end of an existing record itself.
    // A new record becomes visible only when its stream is closed or deleted.
    DSRESULT CreateRecordOutput(CMGString<char>** id, long sizeHint, CStorageOutputStream** out,
                                bool append) override;
    DSRESULT Count(long* n) override;
    // Removes every record of the store directory and the temporaries no
    // writer holds; the directory stays.
    DSRESULT DeleteAll() override;
    DSRESULT DeleteStore() override;
    DSRESULT Commit(long) override { return 0; }
    // A new copy of the (mapped) store name.
    DSRESULT GetName(CMGString<char>** name);
    // Deletes every store whose name begins with the prefix; the first
    // failure is returned after the others have been tried.
    static DSRESULT DeleteStoresWithPrefix(const char* prefix);

private:
    CReplacementFile::Sync CommitSync() const
    {
        return m_Durability == Durability::Durable ? CReplacementFile::Sync::Now : CReplacementFile::Sync::ByCaller;
    }
    std::string StoreDirectory() const;
    std::string RecordPath(const CMGString<char>* id) const;
    // Makes the record root and the store directory when missing; failure
    // is the code a directory that cannot be made or opened gives.
    DSRESULT MakeDirectories(DSRESULT failure = STORAGE_CANNOTCREATE) const;
    // Starts the new content of the record, or of a new record when *id is
    // null (its name then goes to *newID).
    DSRESULT BeginRecord(CMGString<char>* id, CReplacementFile& file, CMGString<char>** newID,
                         DSRESULT failure) const;
    // Calls back with the directory's descriptor and the name of every
    // regular file (no link) that is a record or a leftover of an earlier
    // writer; false when the directory cannot be read.
    template <class Visit>
    bool ForEachRecordFile(Visit visit) const;

    CMGString<char>* m_Name;
    Durability m_Durability;
};

// Whether an id can name a record file of the store directory and nothing
// else.
bool IsRecordName(const CMGString<char>* id);

#endif
