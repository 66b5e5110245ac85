#include "StartupReport.h"

#include "CFileLogger.h"
#include "CQXMLogger.h"
#include "QXMFramework.h"

#include <errno.h>
#include <glib-unix.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int CStartupReport::s_ParentPipe = -1;
int CStopSignal::s_Descriptor = -1;
bool CStopSignal::s_Requested = false;
guint CStopSignal::s_Watch = 0;

namespace {

// What the child sends once it serves; a failure sends its line instead.
const char kServing = '\0';
// A failure line longer than this is cut: the parent prints what it got.
const size_t kMaxReportBytes = 4096;

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// A socket, not a pipe: a parent that is gone must not end the daemon by
// SIGPIPE.
void SendAll(int fd, const char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Kept above the standard descriptors, which the daemonizing child closes
// and opens anew.
int AboveStandard(int fd)
{
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// The parent's side: the child's outcome as the parent's exit status. A
// failure's line is shown once the child has told it all, while the child
// may still wait (the fatal errors' delay); a stop the parent gets goes on
// to the child until it ends.
int WaitForChild(pid_t child, int report)
{
    // How often the parent looks whether the child ended once its report is
    // closed; a stop is passed on as it comes.
    const int kEndPollMs = 100;
    std::string text;
    bool told = false;
    int status = 0;
    for (;;) {
        if (told) {
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child || (ended < 0 && errno != EINTR))
                break;
        }
        struct pollfd watched[2] = {{CStopSignal::Descriptor(), POLLIN, 0}, {report, POLLIN, 0}};
        const int signals = CStopSignal::Descriptor() >= 0 ? 1 : 0;
        const int ready =
            poll(watched + (signals ? 0 : 1), static_cast<nfds_t>(signals + (told ? 0 : 1)), told ? kEndPollMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            if (!told)
                break;
            continue;
        }
        if (signals && (watched[0].revents & POLLIN)) {
            struct signalfd_siginfo info;
            while (read(CStopSignal::Descriptor(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                kill(child, static_cast<int>(info.ssi_signo));
        }
        if (!told && (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[512];
            ssize_t got = read(report, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                told = true;
                if (!text.empty())
                    WriteAll(2, text.back() == '\n' ? text : text + "\n");
            } else {
                if (text.empty() && buffer[0] == kServing)
                    return 0;
                if (text.size() < kMaxReportBytes)
                    text.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    if (!told) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!text.empty())
            WriteAll(2, text.back() == '\n' ? text : text + "\n");
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (text.empty() && code != 0)
        WriteAll(2, "corvaned: the daemon ended during start-up with status " + std::to_string(code) + "\n");
    return code;
}

}  // namespace

void CStartupReport::Tell(const std::string& line)
{
    // Into the log file alone: before the log settings are applied a logged
    // line would reach standard error too, twice with the one below.
    CQXMLogger::FileLogger().Log((std::string(CQXMLogger::ChannelTag(CQXMLogger::kFramework)) +
                                  "Start-up failed: " + line).c_str());
    const std::string text = "corvaned: " + line + "\n";
    WriteAll(2, text);
    if (s_ParentPipe >= 0) {
        SendAll(s_ParentPipe, text.data(), text.size());
        close(s_ParentPipe);
        s_ParentPipe = -1;
    }
}

void CStartupReport::Fail(int status, const std::string& line)
{
    Tell(line);
    exit(status);
}

void CStartupReport::ForkAndWait()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        Fail(1, std::string("cannot daemonize: socketpair: ") + strerror(errno));
    const int parentEnd = AboveStandard(ends[0]);
    const int childEnd = AboveStandard(ends[1]);
    if (parentEnd < 0 || childEnd < 0)
        Fail(1, std::string("cannot daemonize: ") + strerror(errno));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        Fail(1, std::string("cannot daemonize: fork: ") + strerror(errno));
    if (pid == 0) {
        close(parentEnd);
        s_ParentPipe = childEnd;
        return;
    }
    close(childEnd);
    exit(WaitForChild(pid, parentEnd));
}

void CStartupReport::Serving()
{
    if (s_ParentPipe < 0)
        return;
    SendAll(s_ParentPipe, &kServing, 1);
    close(s_ParentPipe);
    s_ParentPipe = -1;
}

std::string CStopSignal::Block()
{
    // The two notices are read here too: their default action would end
    // the process at once, in the middle of a line of the log.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (s_Descriptor < 0)
        s_Descriptor = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (s_Descriptor >= 0)
        return std::string();
    const int error = errno;
    // Blocked with nothing to read them, every later stop would be lost:
    // deliverable, a stop before the start-up ends ends the process.
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    return std::string("cannot watch for stop signals: signalfd: ") + strerror(error);
}

bool CStopSignal::Drain()
{
    if (s_Descriptor < 0)
        return false;
    bool got = false;
    struct signalfd_siginfo info;
    while (read(s_Descriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGUSR1 || signal == SIGUSR2) {
            g_message("Signal %s ignored (TERM, INT and HUP stop the daemon)", signal == SIGUSR1 ? "USR1" : "USR2");
            continue;
        }
        if (!got)
            g_message("Stop signal %s received", signal == SIGHUP ? "HUP" : signal == SIGINT ? "INT" : "TERM");
        got = true;
    }
    return got;
}

bool CStopSignal::Requested()
{
    if (Drain())
        s_Requested = true;
    return s_Requested;
}

bool CStopSignal::WaitFor(unsigned int seconds)
{
    const unsigned int kMaxSeconds = UINT_MAX / 1000u;
    return WaitForMillis((seconds < kMaxSeconds ? seconds : kMaxSeconds) * 1000u);
}

bool CStopSignal::WaitForMillis(unsigned int milliseconds)
{
    if (s_Descriptor < 0) {
        g_usleep(static_cast<gulong>(milliseconds) * 1000);
        return Requested();
    }
    // A notice that is not a stop does not shorten the wait.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
    for (gint64 now = g_get_monotonic_time(); now < end; now = g_get_monotonic_time()) {
        struct pollfd watched = {s_Descriptor, POLLIN, 0};
        const gint64 leftMs = (end - now + 999) / 1000;
        poll(&watched, 1, static_cast<int>(leftMs));
        if (Requested())
            return true;
    }
    return Requested();
}

gboolean CStopSignal::OnSignal(gint, GIOCondition, gpointer data)
{
    if (Drain()) {
        s_Requested = true;
        g_message("Stop signal received, quitting");
        static_cast<CQXMFramework*>(data)->Quit();
    }
    return G_SOURCE_CONTINUE;
}

void CStopSignal::Watch(CQXMFramework& framework)
{
    if (s_Descriptor >= 0 && s_Watch == 0)
        s_Watch = g_unix_fd_add(s_Descriptor, G_IO_IN, &CStopSignal::OnSignal, &framework);
}

void CStopSignal::RemoveWatch()
{
    if (s_Watch != 0)
        g_source_remove(s_Watch);
    s_Watch = 0;
}
