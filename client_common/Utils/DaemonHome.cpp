#include "DaemonHome.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

#include "DevicePath.h"

namespace {

const char kHome[] = "/home/user/.corvaned";
const int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int s_Handle = -1;

// A directory of the daemon's own user that no one else may write; one that
// others may write is tightened, since everything in it is the daemon's.
bool CheckDirectory(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    if ((info.st_mode & 022) != 0 && fchmod(fd, info.st_mode & 07755) != 0)
        return false;
    return true;
}

// The path's steps; false when one is empty, "." or "..".
bool Steps(const std::string& relative, std::vector<std::string>& steps)
{
    size_t at = 0;
    while (at <= relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        const std::string step = relative.substr(at, end - at);
        if (step.empty() || step == "." || step == "..")
            return false;
        steps.push_back(step);
        at = end + 1;
    }
    return !steps.empty();
}

}  // namespace

namespace DaemonHome {

std::string Path()
{
    return DevicePath(kHome);
}

int Handle()
{
    struct stat info;
    if (s_Handle >= 0 && (fstat(s_Handle, &info) != 0 || info.st_nlink == 0)) {
        close(s_Handle);
        s_Handle = -1;
    }
    if (s_Handle >= 0)
        return s_Handle;
    int fd = open(Path().c_str(), kDirectoryFlags);
    // A missing home is made, private; whatever stands in its place (a link,
    // say) is left and refused.
    if (fd < 0 && errno == ENOENT && g_mkdir_with_parents(Path().c_str(), 0700) == 0)
        fd = open(Path().c_str(), kDirectoryFlags);
    if (fd < 0)
        return -1;
    if (!CheckDirectory(fd)) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    s_Handle = fd;
    return s_Handle;
}

bool Relative(const std::string& path, std::string& relative)
{
    const std::string home = Path() + "/";
    if (path.compare(0, home.size(), home) != 0)
        return false;
    relative = path.substr(home.size());
    return !relative.empty();
}

namespace {

// A link met on the way is someone's attempt to have the daemon write or
// read elsewhere; it is worth a line in the log.
int Refused(const std::string& relative)
{
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR)
        g_warning("Daemon home: %s not opened: a link or a file stands in the way", relative.c_str());
    errno = error;
    return -1;
}

// Runs an *at call and keeps its errno across the closing of the directory.
template <class Call>
int InParent(const std::string& path, Call call)
{
    std::string name;
    int directory = OpenParent(path, name);
    if (directory < 0)
        return -1;
    int result = call(directory, name.c_str());
    int error = errno;
    close(directory);
    errno = error;
    return result;
}

// The same with the directories of two paths.
template <class Call>
int InParents(const std::string& from, const std::string& to, Call call)
{
    std::string toName;
    int toDirectory = OpenParent(to, toName);
    if (toDirectory < 0)
        return -1;
    int result = InParent(from, [&](int fromDirectory, const char* fromName) {
        return call(fromDirectory, fromName, toDirectory, toName.c_str());
    });
    int error = errno;
    close(toDirectory);
    errno = error;
    return result;
}

}  // namespace

int OpenAt(const std::string& relative, int flags, mode_t mode)
{
    std::vector<std::string> steps;
    if (!Steps(relative, steps)) {
        errno = EINVAL;
        return -1;
    }
    int directory = Handle();
    if (directory < 0)
        return -1;
    directory = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; directory >= 0 && i + 1 < steps.size(); ++i) {
        int next = openat(directory, steps[i].c_str(), kDirectoryFlags);
        int error = errno;
        close(directory);
        errno = error;
        directory = next;
    }
    if (directory < 0)
        return Refused(relative);
    int fd = openat(directory, steps.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int error = errno;
    close(directory);
    errno = error;
    return fd < 0 ? Refused(relative) : fd;
}

int OpenDirectory(const std::string& relative)
{
    int fd = OpenAt(relative, kDirectoryFlags);
    if (fd < 0 && errno == ENOENT) {
        const size_t slash = relative.rfind('/');
        int parent = slash == std::string::npos ? dup(Handle()) : OpenAt(relative.substr(0, slash), kDirectoryFlags);
        if (parent < 0)
            return -1;
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
            int error = errno;
            close(parent);
            errno = error;
            return -1;
        }
        close(parent);
        fd = OpenAt(relative, kDirectoryFlags);
    }
    if (fd >= 0 && !CheckDirectory(fd)) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string HeldPath()
{
    int home = Handle();
    if (home < 0)
        return std::string();
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(home);
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/')
        return std::string();
    const std::string path(target, static_cast<size_t>(length));
    struct stat held;
    struct stat named;
    if (fstat(home, &held) != 0 || lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return std::string();
    return path;
}

int Open(const std::string& path, int flags, mode_t mode)
{
    std::string relative;
    if (Relative(path, relative))
        return OpenAt(relative, flags, mode);
    if (path == Path() || path == Path() + "/") {
        int home = Handle();
        return home < 0 ? -1 : fcntl(home, F_DUPFD_CLOEXEC, 0);
    }
    return open(path.c_str(), flags | O_CLOEXEC, mode);
}

int OpenParent(const std::string& path, std::string& name)
{
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return Open(parent, kDirectoryFlags & ~O_NOFOLLOW);
}

int Unlink(const std::string& path, int flags)
{
    return InParent(path, [flags](int directory, const char* name) { return unlinkat(directory, name, flags); });
}

int Rename(const std::string& from, const std::string& to)
{
    return InParents(from, to, [](int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
        return renameat(fromDirectory, fromName, toDirectory, toName);
    });
}

int Link(const std::string& from, const std::string& to)
{
    return InParents(from, to, [](int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
        return linkat(fromDirectory, fromName, toDirectory, toName, 0);
    });
}

int Status(const std::string& path, struct stat& status)
{
    return InParent(path,
                    [&status](int directory, const char* name) { return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW); });
}

}  // namespace DaemonHome
