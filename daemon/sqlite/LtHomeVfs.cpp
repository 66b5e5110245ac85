#include "LtHomeVfs.h"

#include <sqlite3.h>
#include <string.h>

namespace {

const char kHeldPrefix[] = "/proc/self/fd/";
const char kVfsName[] = "corvane-home";
const int kTemporaryFlags =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

sqlite3_vfs s_Vfs;
sqlite3_vfs* s_Base = nullptr;
int64_t s_TemporaryLeft = -1;

// A temporary file: the base layer's file follows this header in the same
// block; writes that grow it are counted against the allowance.
struct TemporaryFile {
    sqlite3_file m_Base;
    sqlite3_int64 m_Size;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

TemporaryFile* Temporary(sqlite3_file* file)
{
    return reinterpret_cast<TemporaryFile*>(file);
}

int Close(sqlite3_file* file)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xRead(real, data, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    TemporaryFile* temporary = Temporary(file);
    const sqlite3_int64 end = offset + amount;
    if (end > temporary->m_Size && s_TemporaryLeft >= 0) {
        const sqlite3_int64 growth = end - temporary->m_Size;
        if (growth > s_TemporaryLeft)
            return SQLITE_FULL;
        s_TemporaryLeft -= growth;
    }
    sqlite3_file* real = temporary->Real();
    const int rc = real->pMethods->xWrite(real, data, amount, offset);
    if (rc == SQLITE_OK && end > temporary->m_Size)
        temporary->m_Size = end;
    return rc;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    TemporaryFile* temporary = Temporary(file);
    sqlite3_file* real = temporary->Real();
    const int rc = real->pMethods->xTruncate(real, size);
    if (rc == SQLITE_OK && size < temporary->m_Size)
        temporary->m_Size = size;
    return rc;
}

int Sync(sqlite3_file* file, int flags)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xSync(real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xFileSize(real, size);
}

int Lock(sqlite3_file* file, int level)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xLock(real, level);
}

int Unlock(sqlite3_file* file, int level)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xUnlock(real, level);
}

int CheckReservedLock(sqlite3_file* file, int* out)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xCheckReservedLock(real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xFileControl(real, op, arg);
}

int SectorSize(sqlite3_file* file)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xSectorSize(real);
}

int DeviceCharacteristics(sqlite3_file* file)
{
    sqlite3_file* real = Temporary(file)->Real();
    return real->pMethods->xDeviceCharacteristics(real);
}

// Temporary files are never mapped nor shared: version 1 of the methods.
const sqlite3_io_methods kTemporaryMethods = {
    1,        Close,      Read,       Write,     Truncate,          Sync,
    FileSize, Lock,       Unlock,     CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    if ((flags & kTemporaryFlags) == 0)
        return s_Base->xOpen(s_Base, name, file, flags, outFlags);
    TemporaryFile* temporary = Temporary(file);
    temporary->m_Base.pMethods = nullptr;
    temporary->m_Size = 0;
    sqlite3_file* real = temporary->Real();
    memset(real, 0, static_cast<size_t>(s_Base->szOsFile));
    const int rc = s_Base->xOpen(s_Base, name, real, flags, outFlags);
    if (real->pMethods != nullptr)
        temporary->m_Base.pMethods = &kTemporaryMethods;
    return rc;
}

int FullPathname(sqlite3_vfs*, const char* name, int room, char* out)
{
    if (strncmp(name, kHeldPrefix, sizeof kHeldPrefix - 1) != 0)
        return s_Base->xFullPathname(s_Base, name, room, out);
    const size_t length = strlen(name);
    if (room <= 0 || length >= static_cast<size_t>(room))
        return SQLITE_CANTOPEN;
    memcpy(out, name, length + 1);
    return SQLITE_OK;
}

}  // namespace

const char* LtHomeVfs()
{
    static const bool registered = [] {
        s_Base = sqlite3_vfs_find(nullptr);
        if (s_Base == nullptr)
            return false;
        s_Vfs = *s_Base;
        s_Vfs.pNext = nullptr;
        s_Vfs.zName = kVfsName;
        s_Vfs.szOsFile = static_cast<int>(sizeof(TemporaryFile)) + s_Base->szOsFile;
        s_Vfs.xOpen = Open;
        s_Vfs.xFullPathname = FullPathname;
        return sqlite3_vfs_register(&s_Vfs, 0) == SQLITE_OK;
    }();
    return registered ? kVfsName : nullptr;
}

int64_t LtSetTemporaryAllowance(int64_t bytes)
{
    const int64_t previous = s_TemporaryLeft;
    s_TemporaryLeft = bytes < 0 ? -1 : bytes;
    return previous;
}
