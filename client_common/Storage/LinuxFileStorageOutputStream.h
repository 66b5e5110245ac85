#ifndef CORVANE_STORAGE_LINUXFILESTORAGEOUTPUTSTREAM_H
#define CORVANE_STORAGE_LINUXFILESTORAGEOUTPUTSTREAM_H

#include <stdio.h>

#include "ReplacementFile.h"
#include "Storage.h"

// Writes one record. Either in place (appending to the record file), or as a
// replacement: the bytes go to a replacement file that becomes the record
// only when Close succeeds after every write did. A replacement that is
// deleted unclosed, or that saw a failed write, is thrown away and the record
// stays as it was; only a new record made by appending is kept at deletion.
class CLinuxFileStorageOutputStream : public CStorageOutputStream {
public:
    // In place: takes the open record file over.
    CLinuxFileStorageOutputStream(FILE* file, const CMGString<char>& id, bool isNew);
    // Replacement: takes the begun replacement (with its stream) over; sync
    // is how it is committed.
    CLinuxFileStorageOutputStream(CReplacementFile* replacement, const CMGString<char>& id, bool isNew,
                                  bool keepAtDeletion, CReplacementFile::Sync sync = CReplacementFile::Sync::Now);
    ~CLinuxFileStorageOutputStream() override;

    using CStorageOutputStream::Write;
    DSRESULT Write(unsigned char byte) override;
    // The whole block or STORAGE_RECORDNOTWRITTEN (also for length 0).
    DSRESULT Write(const void* data, long len) override;
    // The first call finishes the record; later calls succeed.
    DSRESULT Close() override;
    DSRESULT WriteAt(const void* data, long len, long offset, long* written) override;

    bool IsNew() const { return m_IsNew; }

private:
    FILE* m_File;
    CReplacementFile* m_Replacement;
    CMGString<char> m_ID;
    bool m_IsNew;
    bool m_KeepAtDeletion;
    bool m_Failed;
    CReplacementFile::Sync m_Sync;
};

#endif
