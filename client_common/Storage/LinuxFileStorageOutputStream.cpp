/*
 * Feeds bytes into one stdio stream, which belongs either to the record file itself or to a
 * replacement. A failed Write or WriteAt sets a flag that is not cleared again, and Close uses it
 * to choose between committing and discarding the replacement. Close empties m_File, so writes
 * after it fail.
 */
#include "LinuxFileStorageOutputStream.h"

#include "ReplacementFile.h"

namespace {

const char kFile[] = "LinuxFileStorageOutputStream";

}  // namespace

CLinuxFileStorageOutputStream::CLinuxFileStorageOutputStream(FILE* file, const CMGString<char>& id,
                                                             bool isNew)
    : m_File(file), m_Replacement(nullptr), m_ID(id), m_IsNew(isNew), m_KeepAtDeletion(true),
      m_Failed(false), m_Sync(CReplacementFile::Sync::Now)
{
}

// m_File only borrows the replacement's stream: Close does not fclose it but ends the replacement
// through Commit or Discard.
CLinuxFileStorageOutputStream::CLinuxFileStorageOutputStream(CReplacementFile* replacement,
                                                             const CMGString<char>& id, bool isNew,
                                                             bool keepAtDeletion, CReplacementFile::Sync sync)
    : m_File(replacement->Stream()),
      m_Replacement(replacement),
      m_ID(id),
      m_IsNew(isNew),
      m_KeepAtDeletion(keepAtDeletion),
      m_Failed(false),
      m_Sync(sync)
{
}

CLinuxFileStorageOutputStream::~CLinuxFileStorageOutputStream()
{
    // The result of this Close is lost, so a caller that needs the outcome must call Close itself.
    // In-place streams have the flag set, which gets their file closed here.
    if (m_KeepAtDeletion)
        Close();
    // An uncommitted replacement is discarded with it.
    delete m_Replacement;
}

DSRESULT CLinuxFileStorageOutputStream::Write(unsigned char byte)
{
    return Write(static_cast<const void*>(&byte), 1);
}

DSRESULT CLinuxFileStorageOutputStream::Write(const void* data, long len)
{
    // A rejected argument counts as a failed write too: even length 0 makes a later Close discard
    // the replacement.
    if (m_File == nullptr || data == nullptr || len <= 0 ||
        fwrite(data, static_cast<size_t>(len), 1, m_File) != 1) {
        m_Failed = true;
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    }
    return 0;
}

DSRESULT CLinuxFileStorageOutputStream::WriteAt(const void* data, long len, long offset, long* written)
{
    if (m_File == nullptr || fseek(m_File, offset, SEEK_SET) != 0) {
        m_Failed = true;
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    }
    DSRESULT result = Write(data, len);
    if (result != 0)
        return result;
    if (written)
        *written = len;
    return 0;
}

DSRESULT CLinuxFileStorageOutputStream::Close()
{
    if (m_File == nullptr)
        return 0;
    FILE* file = m_File;
    // Cleared before the outcome is known, so the destructor's Close cannot finish the same stream
    // twice, even after a failure.
    m_File = nullptr;
    bool ok;
    if (m_Replacement == nullptr) {
        // fclose flushes what stdio still buffers, so a full disk may show only here.
        ok = fclose(file) == 0;
    } else if (m_Failed) {
        // A partial record must never replace a whole one.
        m_Replacement->Discard();
        ok = false;
    } else {
        ok = m_Replacement->Commit(m_Sync);
    }
    if (!ok)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    return 0;
}
