#include "CorvaneEntry.h"

#include <glib.h>
#include <stdio.h>

#include <exception>

#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A stop that comes while the process loads (the libraries' initialisers,
// the sanitizers' set-up, static objects) would end it by the signal's
// default action: the stop signals are blocked before any of that runs, so
// that a stop is read as one once start-up watches for it. Nothing here may
// need the C++ runtime or the sanitizers, which are not set up yet: the
// mask is the kernel's own, set by the system call itself.
__attribute__((no_sanitize("address", "undefined"))) void BlockStopSignalsFirst(int, char**, char**)
{
    uint64_t mask = 0;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        mask |= uint64_t(1) << (signal - 1);
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
}

__attribute__((section(".preinit_array"), used)) void (*const s_BlockStopSignalsFirst)(int, char**, char**) =
    &BlockStopSignalsFirst;

}  // namespace

int main(int argc, char** argv)
{
    try {
        return CCorvaneEntry::Run(argc, argv);
    } catch (const std::exception& failure) {
        g_warning("Unknown exception, ending");
        fprintf(stderr, "corvaned: start-up failed: %s\n", failure.what());
        return 1;
    } catch (...) {
        g_warning("Unknown exception, ending");
        fputs("corvaned: start-up failed: an unknown exception\n", stderr);
        return 1;
    }
}
