#include "LinuxFileStorageOutputStream.h"

#include <unistd.h>

#include "LinuxFileStorage.h"

namespace {

const char kFile[] = "LinuxFileStorageOutputStream";

}  // namespace

CLinuxFileStorageOutputStream::CLinuxFileStorageOutputStream(FILE* file, const CMGString<char>& id,
                                                             bool isNew)
    : m_File(file), m_ID(id), m_IsNew(isNew), m_Replacing(false), m_Failed(false)
{
}

CLinuxFileStorageOutputStream::CLinuxFileStorageOutputStream(FILE* file, const CMGString<char>& id,
                                                             bool isNew, const std::string& temporary,
                                                             const std::string& record)
    : m_File(file),
      m_ID(id),
      m_IsNew(isNew),
      m_Replacing(true),
      m_Failed(false),
      m_Temporary(temporary),
      m_Record(record)
{
}

CLinuxFileStorageOutputStream::~CLinuxFileStorageOutputStream()
{
    if (m_File == nullptr)
        return;
    if (m_Replacing)
        Discard();
    else
        fclose(m_File);
    m_File = nullptr;
}

void CLinuxFileStorageOutputStream::Discard()
{
    fclose(m_File);
    m_File = nullptr;
    unlink(m_Temporary.c_str());
}

DSRESULT CLinuxFileStorageOutputStream::Write(unsigned char byte)
{
    return Write(static_cast<const void*>(&byte), 1);
}

DSRESULT CLinuxFileStorageOutputStream::Write(const void* data, long len)
{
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
    bool ok;
    if (!m_Replacing) {
        ok = fclose(m_File) == 0;
        m_File = nullptr;
    } else if (m_Failed) {
        // A partial record must never replace a whole one.
        Discard();
        ok = false;
    } else {
        ok = CommitReplacement(m_File, m_Temporary, m_Record);
        m_File = nullptr;
    }
    if (!ok)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    return 0;
}
