/*
 * Reads a record through a stdio stream whose file position is the only cursor. ReadByte goes
 * through Read, while Available and Seek move that position themselves, so calls on one stream
 * must not overlap. A failed call leaves its count, byte or position argument unwritten, so test
 * the result first.
 */
#include "LinuxFileStorageInputStream.h"

namespace {

const char kFile[] = "LinuxFileStorageInputStream";

}  // namespace

CLinuxFileStorageInputStream::CLinuxFileStorageInputStream(FILE* file, const CMGString<char>& id)
    : m_File(file), m_ID(id)
{
}

CLinuxFileStorageInputStream::~CLinuxFileStorageInputStream()
{
    if (m_File)
        fclose(m_File);
}

DSRESULT CLinuxFileStorageInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (buffer == nullptr || got == nullptr || len < 0 || m_File == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    if (len == 0) {
        *got = 0;
        return 0;
    }
    // Asking for one item of len bytes makes fread return 1 only for the full block: with 3 bytes
    // left and len 4 it returns 0, although the position has moved on.
    if (fread(buffer, static_cast<size_t>(len), 1, m_File) != 1) {
        // An I/O error says nothing about the record's bytes; a short
        // record does.
        if (ferror(m_File))
            return DSREPORT(kFile, __LINE__, STORAGE_RECORDCANNOTOPEN);
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    }
    *got = len;
    return 0;
}

DSRESULT CLinuxFileStorageInputStream::ReadByte(long* byte)
{
    unsigned char value = 0;
    long got = 0;
    DSRESULT result = Read(&value, 1, &got);
    if (result == 0 && byte)
        *byte = value;
    return result;
}

DSRESULT CLinuxFileStorageInputStream::Available(long* count, long)
{
    if (count == nullptr || m_File == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_GENERALERROR);
    // Measured by going to the end and back: at position 4 of a 10-byte record the count is 6, and
    // the next Read continues at 4.
    long position = ftell(m_File);
    if (position < 0)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDCANNOTOPEN);
    if (fseek(m_File, 0, SEEK_END) != 0)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    long end = ftell(m_File);
    if (end < 0 || fseek(m_File, position, SEEK_SET) != 0)
        return DSREPORT(kFile, __LINE__, STORAGE_GENERALERROR);
    *count = end - position;
    return 0;
}

DSRESULT CLinuxFileStorageInputStream::Seek(long offset, long* position)
{
    if (m_File == nullptr || fseek(m_File, offset, SEEK_SET) != 0)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    if (position)
        *position = offset;
    return 0;
}
