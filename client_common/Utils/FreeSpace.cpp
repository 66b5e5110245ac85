#include "FreeSpace.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int (*CFreeSpace::s_FileSystemStatus)(int, struct statvfs*) = &fstatvfs;

bool CFreeSpace::Of(int fd, unsigned long long& bytes, unsigned long long& block)
{
    struct statvfs info;
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if (s_FileSystemStatus(fd, &info) != 0)
        return false;
    bytes = static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
    block = static_cast<unsigned long long>(info.f_frsize);
    return true;
}

bool CFreeSpace::Of(const char* path, unsigned long long& bytes, unsigned long long& block)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    // A path handle reaches a FIFO or a device without waiting on it, and
    // answers the same query as any open file.
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool measured = Of(fd, bytes, block);
    const int error = errno;
    close(fd);
    errno = error;
    return measured;
}
