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

namespace {

const char kTemporaryPrefix[] = ".tmp.";
const size_t kTemporaryPrefixLength = sizeof kTemporaryPrefix - 1;
const char kNameTemplate[] = "XXXXXX";
const size_t kNewNameLength = sizeof kNameTemplate - 1;
// Tries at a name before giving up; each try fails only on a name clash.
const int kAttempts = 100;

std::string BaseNameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SyncPath(const std::string& path, int flags)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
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

bool CReplacementFile::Create(std::string temporaryTemplate)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = temporaryTemplate;
        int fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0)
            return false;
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
        m_Temporary = path;
        return true;
    }
    return false;
}

bool CReplacementFile::Begin(const std::string& path, mode_t mode)
{
    Discard();
    const std::string directory = DirectoryOf(path);
    SweepOnce(directory);
    m_Mode = mode;
    m_Target = path;
    return Create(directory + "/" + kTemporaryPrefix + BaseNameOf(path) + "." + kNameTemplate);
}

bool CReplacementFile::BeginNew(const std::string& directory, mode_t mode, std::string* name)
{
    Discard();
    SweepOnce(directory);
    m_Mode = mode;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The temporary's own name reserves the new name among writers; a
        // file of that name must not exist yet.
        if (!Create(directory + "/" + kTemporaryPrefix + kNameTemplate))
            return false;
        std::string candidate = m_Temporary.substr(m_Temporary.size() - kNewNameLength);
        std::string target = directory + "/" + candidate;
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 && errno == ENOENT) {
            m_Target = target;
            if (name)
                *name = candidate;
            return true;
        }
        Discard();
    }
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
    if (m_Fd < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = write(m_Fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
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
         rename(m_Temporary.c_str(), m_Target.c_str()) == 0;
    if (!ok) {
        Discard();
        return false;
    }
    if (sync == Sync::Now)
        SyncDirectory(DirectoryOf(m_Target));
    // The bytes are on disk: a failing close cannot take them back. The lock
    // goes with it, after the temporary's name is gone.
    if (m_Stream)
        fclose(m_Stream);
    else
        close(m_Fd);
    m_Stream = nullptr;
    m_Fd = -1;
    m_Temporary.clear();
    return true;
}

void CReplacementFile::Discard()
{
    if (m_Fd < 0)
        return;
    // Removed while still locked, so no sweeper meets it half gone.
    unlink(m_Temporary.c_str());
    if (m_Stream)
        fclose(m_Stream);
    else
        close(m_Fd);
    m_Stream = nullptr;
    m_Fd = -1;
    m_Temporary.clear();
}

void CReplacementFile::Sweep(const std::string& directory)
{
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return;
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
