#ifndef CORVANE_TESTS_CHILDPROCESS_H
#define CORVANE_TESTS_CHILDPROCESS_H

// Runs code that ends the process (exit statuses are part of the daemon's
// contract) in a forked child, so the test can check the status.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The child's exit status: the status it exits with, 0 when the call returns,
// 1 when an exception leaves the call, -1 when it ends by a signal.
inline int ExitStatusOf(const std::function<void()>& call)
{
    fflush(nullptr);   // nothing buffered is written twice
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        try {
            call();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

#endif
