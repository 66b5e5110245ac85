/*
 * Keeps a single process-wide fault and applies it in a replacement for the C library's read.
 * Setting a fault replaces the one before, and clearing only disarms it.
 */
#include "ReadFault.h"

#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool armed = false;
std::string faultyPath;
off_t faultFrom = 0;
int faultError = EIO;

bool IsFaultyFile(int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target);
    if (length <= 0)
        return false;
    // readlink adds no terminating null, so the length bounds the name.
    const std::string name(target, static_cast<size_t>(length));
    if (!faultyPath.empty() && faultyPath.back() == '/')
        return name.compare(0, faultyPath.size(), faultyPath) == 0;
    return name == faultyPath;
}

}  // namespace

void FailReadsOf(const std::string& path, off_t fromByte, int error)
{
    char resolved[PATH_MAX];
    // /proc names the resolved path, so symbolic links are resolved here too. realpath drops a
    // trailing slash, which is put back below because it marks a directory.
    faultyPath = realpath(path.c_str(), resolved) ? resolved : path;
    if (!path.empty() && path.back() == '/' && faultyPath.back() != '/')
        faultyPath += '/';
    faultFrom = fromByte;
    faultError = error;
    armed = true;
}

void ClearReadFaults()
{
    armed = false;
}

// Goes on to the kernel itself, past the C library.
extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    if (armed && IsFaultyFile(fd)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= faultFrom) {
            errno = faultError;
            return -1;
        }
        // With the fault at 100, a read of 50 at 90 is cut to 10; the next starts at 100 and
        // fails.
        if (at >= 0 && static_cast<off_t>(count) > faultFrom - at)
            count = static_cast<size_t>(faultFrom - at);
    }
    return syscall(SYS_read, fd, buffer, count);
}
