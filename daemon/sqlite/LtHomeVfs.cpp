#include "LtHomeVfs.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

const char kHeldPrefix[] = "/proc/self/fd/";
const char kVfsName[] = "corvane-home";
const int kTemporaryFlags =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

sqlite3_vfs s_Vfs;
sqlite3_vfs* s_Base = nullptr;
// Connections on other threads (the second look at the file) read and
// make files through this layer too.
std::atomic<int64_t> s_TemporaryLeft{-1};
std::atomic<uint64_t> s_ReadFaults{0};
// Where in its file the last read the medium failed started.
std::atomic<int64_t> s_LastReadFaultOffset{-1};
// Tests only: while a file of this name exists, reads of database files
// come back short, as from a failing medium (see FaultInjected).
std::string s_ReadFaultTrigger;
std::atomic<long> s_InjectedLeft{0};
std::atomic<void (*)()> s_ReadHook{nullptr};
// Set on a thread whose reads are to fail from the moment the flag is.
thread_local const std::atomic<bool>* t_ReadsAbandoned = nullptr;

// The base layer's methods for database files, with the read counted: a
// database file keeps the base's own file object, only its methods change.
struct CountedMethods {
    const sqlite3_io_methods* m_Base;
    sqlite3_io_methods m_Counted;
};
// The base layer hands out one set of methods per locking style.
CountedMethods s_Counted[4];

const sqlite3_io_methods* BaseMethodsOf(const sqlite3_file* file)
{
    for (const CountedMethods& methods : s_Counted)
        if (file->pMethods == &methods.m_Counted)
            return methods.m_Base;
    return file->pMethods;
}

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
    if (end > temporary->m_Size) {
        const sqlite3_int64 growth = end - temporary->m_Size;
        int64_t left = s_TemporaryLeft.load();
        do {
            if (left < 0)
                break;
            if (growth > left)
                return SQLITE_FULL;
        } while (!s_TemporaryLeft.compare_exchange_weak(left, left - growth));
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

// Tests only: how this read fails, if it does. An empty trigger file fails
// reads until it is removed; one that holds a number N fails N reads, the
// first of which removes it. Reads come back short, or fail outright (EIO)
// when the file's text starts with "eio". "eio@" and a byte offset fails
// only the reads that take in that byte, for as long as the file exists: a
// block of the medium that never reads.
enum class Injected { None, Short, Failed };
std::atomic<bool> s_InjectedFail{false};

Injected FaultInjected(sqlite3_int64 offset, int amount)
{
    long left = s_InjectedLeft.load();
    while (left > 0)
        if (s_InjectedLeft.compare_exchange_weak(left, left - 1))
            return s_InjectedFail ? Injected::Failed : Injected::Short;
    if (s_ReadFaultTrigger.empty())
        return Injected::None;
    FILE* trigger = fopen(s_ReadFaultTrigger.c_str(), "re");
    if (trigger == nullptr)
        return Injected::None;
    char text[16] = {};
    const size_t length = fread(text, 1, sizeof text - 1, trigger);
    fclose(trigger);
    const bool failed = strncmp(text, "eio", 3) == 0;
    if (failed && text[3] == '@') {
        const long long block = strtoll(text + 4, nullptr, 10);
        return block >= offset && block < offset + amount ? Injected::Failed : Injected::None;
    }
    const char* count = failed ? text + 3 : text;
    const Injected how = failed ? Injected::Failed : Injected::Short;
    if (*count == '\0' || length == 0)
        return how;
    unlink(s_ReadFaultTrigger.c_str());
    const long reads = strtol(count, nullptr, 10);
    if (reads <= 0)
        return Injected::None;
    s_InjectedFail = failed;
    s_InjectedLeft = reads - 1;
    return how;
}

// A database file's read. SQLite takes a read that comes back short for a
// file that ends there and reads zeros in its place: the page it wanted then
// looks damaged. Inside the file's size such a read (or one that failed
// outright) is the medium failing, and is counted, so that a look at the
// file can tell a page that reads badly from a page that is bad.
int CountedRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    const sqlite3_io_methods* base = BaseMethodsOf(file);
    if (void (*hook)() = s_ReadHook.load())
        hook();
    // Not the medium's failure: whoever gave up on the reads knows why.
    if (t_ReadsAbandoned != nullptr && t_ReadsAbandoned->load())
        return SQLITE_IOERR_READ;
    const Injected injected = FaultInjected(offset, amount);
    if (injected != Injected::None) {
        memset(data, 0, static_cast<size_t>(amount));
        s_LastReadFaultOffset = offset;
        ++s_ReadFaults;
        return injected == Injected::Short ? SQLITE_IOERR_SHORT_READ : SQLITE_IOERR_READ;
    }
    const int rc = base->xRead(file, data, amount, offset);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        sqlite3_int64 size = 0;
        if (base->xFileSize(file, &size) == SQLITE_OK && offset + amount <= size) {
            s_LastReadFaultOffset = offset;
            ++s_ReadFaults;
        }
    } else if ((rc & 0xff) == SQLITE_IOERR) {
        s_LastReadFaultOffset = offset;
        ++s_ReadFaults;
    }
    return rc;
}

void CountReads(sqlite3_file* file)
{
    if (file->pMethods == nullptr)
        return;
    for (CountedMethods& methods : s_Counted) {
        if (methods.m_Base == nullptr) {
            methods.m_Base = file->pMethods;
            methods.m_Counted = *file->pMethods;
            methods.m_Counted.xRead = CountedRead;
        }
        if (methods.m_Base == file->pMethods) {
            file->pMethods = &methods.m_Counted;
            return;
        }
    }
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
        const int rc = s_Base->xOpen(s_Base, name, file, flags, outFlags);
        if (rc == SQLITE_OK)
            CountReads(file);
        return rc;
    }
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
#ifdef CORVANE_TEST_SEAMS
        if (const char* trigger = getenv("CORVANED_TEST_DB_READ_FAULT"))
            s_ReadFaultTrigger = trigger;
#endif
        return sqlite3_vfs_register(&s_Vfs, 0) == SQLITE_OK;
    }();
    return registered ? kVfsName : nullptr;
}

int64_t LtSetTemporaryAllowance(int64_t bytes)
{
    return s_TemporaryLeft.exchange(bytes < 0 ? -1 : bytes);
}

uint64_t LtReadFaults()
{
    return s_ReadFaults;
}

int64_t LtLastReadFaultOffset()
{
    return s_LastReadFaultOffset;
}

void LtSetReadFaultTrigger(const char* path)
{
    s_ReadFaultTrigger = path != nullptr ? path : "";
}

void LtSetReadHook(void (*hook)())
{
    s_ReadHook = hook;
}

void LtAbandonReadsOnThisThread(const std::atomic<bool>* flag)
{
    t_ReadsAbandoned = flag;
}
