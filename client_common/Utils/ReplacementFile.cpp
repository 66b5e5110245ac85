#include "ReplacementFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <glib.h>

#include "DaemonHome.h"

namespace {

const char kTemporaryPrefix[] = ".tmp.";
const size_t kTemporaryPrefixLength = sizeof kTemporaryPrefix - 1;
const size_t kNewNameLength = 6;
// Tries at a name before giving up; each try fails only on a name clash.
const int kAttempts = 100;

std::string BaseNameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SyncPath(const std::string& path, int flags)
{
    int fd = DaemonHome::Open(path, O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

// Leftovers come only from a process that died; one sweep per directory
// after start-up finds them all.
void SweepOnce(const std::string& directory)
{
    static std::set<std::string> swept;
    if (swept.insert(directory).second)
        CReplacementFile::Sweep(directory);
}

// Six letters and digits, as mkstemp would choose them.
std::string NewName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(kNewNameLength, 'X');
    for (char& c : name)
        c = kLetters[g_random_int_range(0, sizeof kLetters - 1)];
    return name;
}

}  // namespace

std::string CReplacementFile::DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool CReplacementFile::SyncFile(const std::string& path)
{
    return SyncPath(path, O_NOFOLLOW | O_NONBLOCK);
}

bool CReplacementFile::SyncDirectory(const std::string& directory)
{
    return SyncPath(directory, O_DIRECTORY);
}

CReplacementFile::~CReplacementFile()
{
    Discard();
}

bool CReplacementFile::IsTemporaryName(const char* name)
{
    return name != nullptr && strncmp(name, kTemporaryPrefix, kTemporaryPrefixLength) == 0;
}

bool CReplacementFile::Create(const std::string& prefix)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = prefix + NewName();
        int fd = openat(m_Directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // A sweeper that opened the new file first removes it; make another.
        // Where flock is not supported the sweeper cannot lock either and
        // removes nothing.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(fd);
            continue;
        }
        struct stat status;
        if (fstat(fd, &status) != 0 || status.st_nlink == 0) {
            close(fd);
            continue;
        }
        m_Fd = fd;
        m_TemporaryName = name;
        m_Temporary = m_DirectoryPath + "/" + name;
        return true;
    }
    return false;
}

bool CReplacementFile::OpenDirectory(const std::string& directory)
{
    CloseDirectory();
    m_DirectoryPath = directory;
    m_Directory = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY);
    return m_Directory >= 0;
}

void CReplacementFile::CloseDirectory()
{
    if (m_Directory >= 0)
        close(m_Directory);
    m_Directory = -1;
}

bool CReplacementFile::Begin(const std::string& path, mode_t mode)
{
    Discard();
    const std::string directory = DirectoryOf(path);
    SweepOnce(directory);
    m_Mode = mode;
    m_Target = path;
    m_TargetName = BaseNameOf(path);
    return OpenDirectory(directory) && Create(kTemporaryPrefix + m_TargetName + ".");
}

bool CReplacementFile::BeginAt(int directory, const std::string& name, mode_t mode)
{
    Discard();
    if (directory < 0 || name.empty() || name.find('/') != std::string::npos)
        return false;
    SweepAt(directory);
    m_Mode = mode;
    m_Directory = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (m_Directory < 0)
        return false;
    m_Target = DaemonHome::HeldName(m_Directory, name);
    m_DirectoryPath = DirectoryOf(m_Target);
    m_TargetName = name;
    // The temporary's name leaves out the target's, so that any name the
    // directory can hold can be replaced.
    return Create(kTemporaryPrefix);
}

bool CReplacementFile::BeginNew(const std::string& directory, mode_t mode, std::string* name)
{
    Discard();
    SweepOnce(directory);
    m_Mode = mode;
    if (!OpenDirectory(directory))
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The temporary's own name reserves the new name among writers; a
        // file of that name must not exist yet.
        if (!Create(kTemporaryPrefix))
            return false;
        std::string candidate = m_TemporaryName.substr(m_TemporaryName.size() - kNewNameLength);
        struct stat status;
        if (fstatat(m_Directory, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            m_Target = directory + "/" + candidate;
            m_TargetName = candidate;
            if (name)
                *name = candidate;
            return true;
        }
        DiscardTemporary();
    }
    CloseDirectory();
    return false;
}

FILE* CReplacementFile::Stream(const char* mode)
{
    if (m_Stream == nullptr && m_Fd >= 0)
        m_Stream = fdopen(m_Fd, mode);
    return m_Stream;
}

bool CReplacementFile::Write(const void* data, size_t length)
{
    return m_Fd >= 0 && WriteAll(m_Fd, data, length);
}

bool CReplacementFile::WriteAll(int fd, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool CReplacementFile::Commit(Sync sync)
{
    bool ok = m_Fd >= 0;
    if (ok && m_Stream)
        ok = fflush(m_Stream) == 0 && !ferror(m_Stream);
    ok = ok && (sync == Sync::ByCaller || fsync(m_Fd) == 0) && fchmod(m_Fd, m_Mode) == 0 &&
         renameat(m_Directory, m_TemporaryName.c_str(), m_Directory, m_TargetName.c_str()) == 0;
    if (!ok) {
        Discard();
        return false;
    }
    if (sync == Sync::Now)
        fsync(m_Directory);
    CloseDirectory();
    // The bytes are on disk: a failing close cannot take them back. The lock
    // goes with it, after the temporary's name is gone.
    if (m_Stream)
        fclose(m_Stream);
    else
        close(m_Fd);
    m_Stream = nullptr;
    m_Fd = -1;
    m_Temporary.clear();
    m_TemporaryName.clear();
    return true;
}

void CReplacementFile::Discard()
{
    DiscardTemporary();
    CloseDirectory();
}

void CReplacementFile::DiscardTemporary()
{
    if (m_Fd < 0)
        return;
    // Removed while still locked, so no sweeper meets it half gone.
    unlinkat(m_Directory, m_TemporaryName.c_str(), 0);
    if (m_Stream)
        fclose(m_Stream);
    else
        close(m_Fd);
    m_Stream = nullptr;
    m_Fd = -1;
    m_Temporary.clear();
    m_TemporaryName.clear();
}

void CReplacementFile::Sweep(const std::string& directory)
{
    int fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    SweepAt(fd);
    close(fd);
}

void CReplacementFile::SweepAt(int directory)
{
    // The listing owns a handle of its own, opened anew so that its reading
    // position starts at the beginning whoever read the caller's.
    int fd = directory >= 0 ? openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    int directoryFd = dirfd(listing);
    while (struct dirent* entry = readdir(listing)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        int fd = openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held;
        struct stat named;
        // Only a file no writer holds, and still the one under that name.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            unlinkat(directoryFd, entry->d_name, 0);
        close(fd);
    }
    closedir(listing);
}
