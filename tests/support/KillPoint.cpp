#include "KillPoint.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool armed = false;
KillCall armedCall = KillCall::Rename;
int callsLeft = 0;
int syncsUntilFailure = 0;
int syncFailure = EIO;
int renamesUntilFailure = 0;
int renameFailure = EIO;
std::vector<std::string> syncedPaths;

void PassKillPoint(KillCall call)
{
    if (armed && call == armedCall && --callsLeft == 0)
        kill(getpid(), SIGKILL);
}

}  // namespace

void ArmKillPoint(KillCall call, int nth)
{
    armed = true;
    armedCall = call;
    callsLeft = nth;
}

const std::vector<std::string>& SyncedPaths()
{
    return syncedPaths;
}

void FailSync(int nth, int error)
{
    syncsUntilFailure = nth;
    syncFailure = error;
}

void FailRename(int nth, int error)
{
    renamesUntilFailure = nth;
    renameFailure = error;
}

bool RenameFailureAhead()
{
    return renamesUntilFailure > 0;
}

const char* KillCallName(KillCall call)
{
    switch (call) {
    case KillCall::Fchmod:
        return "fchmod";
    case KillCall::Fsync:
        return "fsync";
    case KillCall::Rename:
        return "rename";
    case KillCall::Sync:
        return "sync";
    case KillCall::Link:
        return "link";
    case KillCall::Unlink:
        return "unlink";
    }
    return "?";
}

// The interposed calls go on to the kernel themselves, past the C library.
extern "C" int fchmod(int fd, mode_t mode)
{
    PassKillPoint(KillCall::Fchmod);
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

namespace {

// Records the synced path; true when this sync is to fail.
bool RecordSync(int fd)
{
    char name[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
    syncedPaths.push_back(length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string());
    if (syncsUntilFailure > 0 && --syncsUntilFailure == 0) {
        errno = syncFailure;
        return true;
    }
    return false;
}

}  // namespace

extern "C" int fsync(int fd)
{
    PassKillPoint(KillCall::Fsync);
    PassKillPoint(KillCall::Sync);
    if (RecordSync(fd))
        return -1;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    PassKillPoint(KillCall::Sync);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd)
{
    PassKillPoint(KillCall::Sync);
    if (RecordSync(fd))
        return -1;
    return static_cast<int>(syscall(SYS_syncfs, fd));
}

namespace {

int KernelRenameAt(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    if (renamesUntilFailure > 0 && --renamesUntilFailure == 0) {
        errno = renameFailure;
        return -1;
    }
#ifdef SYS_renameat
    return static_cast<int>(syscall(SYS_renameat, fromDirectory, from, toDirectory, to));
#else
    return static_cast<int>(syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 0));
#endif
}

}  // namespace

extern "C" int rename(const char* from, const char* to)
{
    PassKillPoint(KillCall::Rename);
    return KernelRenameAt(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    PassKillPoint(KillCall::Rename);
    return KernelRenameAt(fromDirectory, from, toDirectory, to);
}

extern "C" int link(const char* from, const char* to)
{
    PassKillPoint(KillCall::Link);
    return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    PassKillPoint(KillCall::Link);
    return static_cast<int>(syscall(SYS_linkat, fromDirectory, from, toDirectory, to, flags));
}

extern "C" int unlink(const char* path)
{
    PassKillPoint(KillCall::Unlink);
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int unlinkat(int directory, const char* path, int flags)
{
    PassKillPoint(KillCall::Unlink);
    return static_cast<int>(syscall(SYS_unlinkat, directory, path, flags));
}
