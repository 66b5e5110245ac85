// Preloaded into the daemon: a stop that comes while the libraries'
// initialisers run, before the program's own code has started.
#include <signal.h>
#include <unistd.h>

__attribute__((constructor)) static void StopWhileLoading()
{
    kill(getpid(), SIGTERM);
}
