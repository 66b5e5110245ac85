#ifndef CORVANE_STORAGE_LINUXFILESTORAGEINPUTSTREAM_H
#define CORVANE_STORAGE_LINUXFILESTORAGEINPUTSTREAM_H

#include <stdio.h>

#include "InputStream.h"

// Reads one record file. Reads are all or nothing: fewer bytes than asked
// for, also at the end of the record, give STORAGE_RECORDNOTREAD; an I/O
// error gives STORAGE_RECORDCANNOTOPEN.
class CLinuxFileStorageInputStream : public CInputStream {
public:
    // Takes the open file over; closed by the destructor.
    CLinuxFileStorageInputStream(FILE* file, const CMGString<char>& id);
    ~CLinuxFileStorageInputStream() override;

    using CInputStream::Read;
    DSRESULT ReadByte(long* byte) override;
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    // The bytes from the position to the end of the record.
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAvailableExact() override { return true; }
    // To offset from the start of the record.
    DSRESULT Seek(long offset, long* position);

private:
    FILE* m_File;
    CMGString<char> m_ID;
};

#endif
