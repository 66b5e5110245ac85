#ifndef CORVANE_TESTS_SYNCSERVERPIPE_H
#define CORVANE_TESTS_SYNCSERVERPIPE_H

// The gateway simulator's sync-server role as the engine's peer: started
// over two pipes (its --in-fd and --out-fd), fed and read one framed command
// at a time (a 32-bit little-endian length, then the command's bytes), and
// awaited at the end, when it has written its mailbox and log.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "FHCommand.h"
#include "TestDeadline.h"

class SyncServerPipe {
public:
    SyncServerPipe() = default;
    SyncServerPipe(const SyncServerPipe&) = delete;
    SyncServerPipe& operator=(const SyncServerPipe&) = delete;
    ~SyncServerPipe() { Finish(); }

    // The simulator gives up after timeLimit seconds.
    bool Start(const std::string& mailbox, const std::string& script, const std::string& log,
               int timeLimit = kPeerLifetimeSeconds)
    {
        // A simulator that ends early must not take the test with it.
        signal(SIGPIPE, SIG_IGN);
        int toServer[2], fromServer[2];
        if (pipe2(toServer, O_CLOEXEC) != 0)
            return false;
        if (pipe2(fromServer, O_CLOEXEC) != 0) {
            close(toServer[0]);
            close(toServer[1]);
            return false;
        }
        std::vector<std::string> argv = {CORVANE_PYTHON, CORVANE_GATEWAYSIM, "syncserver", "--mailbox", mailbox,
                                         "--log", log, "--in-fd", "20", "--out-fd", "21", "--time-limit",
                                         std::to_string(timeLimit)};
        if (!script.empty()) {
            argv.push_back("--script");
            argv.push_back(script);
        }
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(&arg[0]);
        args.push_back(nullptr);
        fflush(nullptr);
        m_Pid = fork();
        if (m_Pid == 0) {
            // The pipe's ends may hold 20 or 21 themselves: a dup2 onto its
            // own number would keep close-on-exec, and one end could be
            // overwritten by the other. Copies above both come first.
            const int in = fcntl(toServer[0], F_DUPFD, 22);
            const int out = fcntl(fromServer[1], F_DUPFD, 22);
            dup2(in, 20);
            dup2(out, 21);
            execv(args[0], args.data());
            _exit(127);
        }
        close(toServer[0]);
        close(fromServer[1]);
        m_To = toServer[1];
        m_From = fromServer[0];
        return m_Pid > 0;
    }

    bool Send(const FHCommand& command)
    {
        CByteVectorOutputStream out;
        WriteFHCommand(out, command);
        return SendBytes(out.Text());
    }

    // One command as the device wrote it.
    bool SendBytes(const std::string& bytes)
    {
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        std::string frame;
        for (int i = 0; i < 4; ++i)
            frame += static_cast<char>((size >> (8 * i)) & 0xFF);
        frame += bytes;
        ++m_Sent;
        return WriteAll(frame);
    }

    // The next command's bytes; false when the simulator closed its side or
    // stayed silent for timeoutMs.
    bool ReceiveBytes(std::string& bytes, int timeoutMs = kOutcomeDeadlineMs)
    {
        std::string head;
        if (!ReadExactly(head, 4, timeoutMs))
            return false;
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= static_cast<uint32_t>(static_cast<unsigned char>(head[i])) << (8 * i);
        return ReadExactly(bytes, size, timeoutMs);
    }

    // The next command read by the product's reader; none at the end.
    std::unique_ptr<FHCommand> Receive(int timeoutMs = kOutcomeDeadlineMs)
    {
        std::string bytes;
        if (!ReceiveBytes(bytes, timeoutMs))
            return nullptr;
        CByteVectorInputStream in(bytes);
        return ReadFHCommand(in);
    }

    // Closes the device's side and waits for the simulator to end; its exit
    // status.
    int Finish()
    {
        if (m_To >= 0)
            close(m_To);
        m_To = -1;
        int status = -1;
        if (m_Pid > 0) {
            const int polls = kOutcomeDeadlineMs / 50;
            for (int i = 0; i < polls; ++i) {
                if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
                    break;
                if (i == polls - 1) {
                    kill(m_Pid, SIGKILL);
                    waitpid(m_Pid, &status, 0);
                }
                usleep(50000);
            }
            m_Pid = -1;
        }
        if (m_From >= 0)
            close(m_From);
        m_From = -1;
        return status;
    }

    int Sent() const { return m_Sent; }

private:
    bool WriteAll(const std::string& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(m_To, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool ReadExactly(std::string& out, size_t size, int timeoutMs)
    {
        out.clear();
        char buffer[65536];
        while (out.size() < size) {
            struct pollfd p = {m_From, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            const size_t want = std::min(sizeof buffer, size - out.size());
            ssize_t n = read(m_From, buffer, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            out.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    pid_t m_Pid = -1;
    int m_To = -1;
    int m_From = -1;
    int m_Sent = 0;
};

#endif
