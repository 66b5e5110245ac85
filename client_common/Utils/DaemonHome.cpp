#include "DaemonHome.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

#include "DevicePath.h"
#include "FreeSpace.h"

namespace {

const char kHome[] = "/home/user/.corvaned";
const int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int s_Handle = -1;
// Held QuietRefusals scopes.
int s_Quiet = 0;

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

namespace {

// The home's parent may belong to the device account (the device's own
// layout), but one that others may write lets anyone put a home of their
// choosing in its place before it is opened: refused.
int OpenParentOfHome(const std::string& home)
{
    const size_t slash = home.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : home.substr(0, slash);
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && g_mkdir_with_parents(parent.c_str(), 0700) == 0)
        fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || (info.st_mode & 022) != 0) {
        if (s_Quiet == 0)
            g_warning("Daemon home refused: its parent %s may be written by others", parent.c_str());
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

int Handle()
{
    struct stat info;
    // A handle whose directory was removed is replaced but not closed: a
    // database or a dump may still name files through its number, which
    // must never come to mean another file.
    if (s_Handle >= 0 && (fstat(s_Handle, &info) != 0 || info.st_nlink == 0))
        s_Handle = -1;
    if (s_Handle >= 0)
        return s_Handle;
    const std::string home = Path();
    const size_t slash = home.rfind('/');
    const std::string name = slash == std::string::npos ? home : home.substr(slash + 1);
    int parent = OpenParentOfHome(home);
    if (parent < 0)
        return -1;
    int fd = openat(parent, name.c_str(), kDirectoryFlags);
    // A missing home is made, private; whatever stands in its place (a link,
    // say) is left and refused.
    if (fd < 0 && errno == ENOENT && (mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST))
        fd = openat(parent, name.c_str(), kDirectoryFlags);
    int error = errno;
    close(parent);
    errno = error;
    if (fd < 0)
        return -1;
    if (!CheckDirectory(fd)) {
        error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    s_Handle = fd;
    return s_Handle;
}

std::string Refusal(int error)
{
    const std::string home = Path();
    const std::string user = std::to_string(geteuid());
    const std::string wanted = "; the daemon, running as user " + user + ", takes only a directory of its own user there";
    struct stat info;
    if (lstat(home.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return home + " is a link" + wanted;
        if (!S_ISDIR(info.st_mode))
            return home + " is not a directory" + wanted;
        if (info.st_uid != geteuid())
            return home + " belongs to user " + std::to_string(info.st_uid) + wanted;
    }
    const size_t slash = home.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : home.substr(0, slash);
    if (stat(parent.c_str(), &info) == 0 && (info.st_mode & 022) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(info.st_mode & 07777));
        return home + ": its parent " + parent + " may be written by others (mode " + mode +
               "); the daemon takes a home only under a parent that its owner alone may write";
    }
    return home + ": " + strerror(error);
}

std::string HeldName(int directory, const std::string& name)
{
    if (directory < 0 || name.empty())
        return std::string();
    return "/proc/self/fd/" + std::to_string(directory) + "/" + name;
}

std::string HeldName(const std::string& relative)
{
    std::vector<std::string> steps;
    if (!Steps(relative, steps))
        return std::string();
    return HeldName(Handle(), relative);
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content)
{
    content.clear();
    const int fd = Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
        error = EFBIG;
    if (error == 0) {
        content.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < content.size() && error == 0) {
            ssize_t n = ::read(fd, &content[done], content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A read that fails, or a file that ends before its size, gives
            // a part only: unknown, never taken for the whole.
            if (n < 0)
                error = errno;
            else if (n == 0)
                error = EIO;
            else
                done += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (error != 0)
        content.clear();
    errno = error;
    return error == 0;
}

QuietRefusals::QuietRefusals()
{
    ++s_Quiet;
}

QuietRefusals::~QuietRefusals()
{
    --s_Quiet;
}

bool FreeBytes(unsigned long long& bytes)
{
    unsigned long long block = 0;
    return CFreeSpace::Of(Handle(), bytes, block);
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
    if ((error == ELOOP || error == ENOTDIR) && s_Quiet == 0)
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
