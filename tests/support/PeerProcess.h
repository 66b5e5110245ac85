#ifndef CORVANE_TESTS_PEERPROCESS_H
#define CORVANE_TESTS_PEERPROCESS_H

// A long-running peer of a test (a simulator, a server on 127.0.0.1, a bus
// daemon): started with its arguments, awaited until it prints its ready line
// on standard output, and stopped at tear-down whatever the test did. Peers
// also stop by themselves after a time limit of their own, so a crashed test
// leaves nothing running for long.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestDeadline.h"

class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // Starts argv[0] (a path, or a name looked up on PATH) and waits up to
    // timeoutMs for its first line of output. Answers false when it cannot be
    // started, ends or stays silent; the peer is stopped then.
    bool Start(const std::vector<std::string>& argv, int timeoutMs = kOutcomeDeadlineMs)
    {
        Stop();
        int out[2];
        if (argv.empty() || pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        fflush(nullptr);
        m_Pid = fork();
        if (m_Pid < 0) {
            close(out[0]);
            close(out[1]);
            m_Pid = -1;
            return false;
        }
        if (m_Pid == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            execvp(args[0], args.data());
            _exit(127);
        }
        setpgid(m_Pid, m_Pid);
        close(out[1]);
        m_Out = out[0];
        if (!ReadLine(m_ReadyLine, timeoutMs)) {
            Stop();
            return false;
        }
        return true;
    }

    // The first line the peer printed, without its line end.
    const std::string& ReadyLine() const { return m_ReadyLine; }
    pid_t Pid() const { return m_Pid; }
    bool Running() const { return m_Pid > 0; }

    // The next line of the peer's output, waiting up to timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs)
    {
        line.clear();
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (m_Out >= 0) {
            size_t end = m_Pending.find('\n');
            if (end != std::string::npos) {
                line = m_Pending.substr(0, end);
                m_Pending.erase(0, end + 1);
                return true;
            }
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (elapsed >= timeoutMs)
                return false;
            struct pollfd fd = {m_Out, POLLIN, 0};
            int ready = poll(&fd, 1, static_cast<int>(timeoutMs - elapsed));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char buffer[512];
            ssize_t got = read(m_Out, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            m_Pending.append(buffer, static_cast<size_t>(got));
        }
        return false;
    }

    // Asks the peer's whole process group to end, then forces it after
    // graceMs. Answers the exit status (-1 when it ended by a signal or was
    // not running).
    int Stop(int graceMs = 3000)
    {
        int result = -1;
        if (m_Pid > 0) {
            kill(-m_Pid, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int waited = 0; waited <= graceMs; waited += 10) {
                pid_t done = waitpid(m_Pid, &status, WNOHANG);
                if (done == m_Pid || done < 0) {
                    ended = true;
                    break;
                }
                usleep(10000);
            }
            if (!ended) {
                kill(-m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
            }
            if (WIFEXITED(status))
                result = WEXITSTATUS(status);
            m_Pid = -1;
        }
        if (m_Out >= 0) {
            close(m_Out);
            m_Out = -1;
        }
        m_Pending.clear();
        return result;
    }

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Pending;
    std::string m_ReadyLine;
};

#endif
