#include "KillPoint.h"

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

const char* KillCallName(KillCall call)
{
    switch (call) {
    case KillCall::Fchmod:
        return "fchmod";
    case KillCall::Fsync:
        return "fsync";
    case KillCall::Rename:
        return "rename";
    }
    return "?";
}

// The interposed calls go on to the kernel themselves, past the C library.
extern "C" int fchmod(int fd, mode_t mode)
{
    PassKillPoint(KillCall::Fchmod);
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd)
{
    PassKillPoint(KillCall::Fsync);
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

int KernelRenameAt(int fromDirectory, const char* from, int toDirectory, const char* to)
{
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
