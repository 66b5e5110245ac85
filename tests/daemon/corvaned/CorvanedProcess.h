#ifndef CORVANE_TESTS_CORVANEDPROCESS_H
#define CORVANE_TESTS_CORVANEDPROCESS_H

// The corvaned executable run as a process on the private bus in a fresh
// device root: starting programs with their output in a file, waiting for
// them and for text in their output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CorvanedTestRoot.h"
#include "PlatformBus.h"

inline pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output)
{
    std::vector<char*> argv;
    for (const std::string& arg : arguments)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The child's exit status, or -1 when it did not end in time (it is killed).
inline int WaitStatus(pid_t pid, int timeoutMs)
{
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

inline bool WaitForText(const std::string& path, const std::string& text, int count = 1,
                        int timeoutMs = kOutcomeDeadlineMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (CountOf(ReadFileText(path), text) >= count)
            return true;
        usleep(20000);
    }
    return false;
}

// The pid a daemon wrote to its pid file (written as it starts to serve),
// or empty when none came in time.
inline std::string WaitForPidFile()
{
    std::string pidText;
    for (int i = 0; i < kOutcomeDeadlineMs / 10 && pidText.empty(); ++i) {
        pidText = ReadFileText(DevicePath("/var/run/corvaned.pid"));
        if (pidText.empty())
            usleep(10000);
    }
    return pidText;
}

// The daemon's process, stopped at tear-down whatever the test did.
class CorvanedProcessTest : public PlatformBusTest {
protected:
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        PrepareCorvanedRoot();
        m_Output = DevicePath("/tmp/corvaned.out");
        // The last test's output would pass for this one's until the new
        // daemon has opened the file.
        unlink(m_Output.c_str());
    }
    void TearDown() override
    {
        if (m_Daemon > 0) {
            kill(m_Daemon, SIGTERM);
            WaitStatus(m_Daemon, kOutcomeDeadlineMs);
        }
        PlatformBusTest::TearDown();
    }

    std::string m_Output;
    pid_t m_Daemon = -1;
};

#endif
