#include "PlatformTCPConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Assert.h"
#include "ConnectionSettings.h"
#include "PlatformClock.h"
#include "PlatformTransport.h"
#include "QXMPlatformProcess.h"

namespace {

const char kFile[] = "PlatformTCPConnection";

// Milliseconds until the time-out has passed (the first whole second after
// start plus timeout begins), at least 1.
int RemainingMilliseconds(int64_t start, uint32_t timeout)
{
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    int64_t nowMs = CPlatformClock::ToSeconds(now) * 1000 + now.m_Microseconds / 1000;
    int64_t left = (start + static_cast<int64_t>(timeout) + 1) * 1000 - nowMs;
    if (left < 1)
        return 1;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits for the socket to become ready for events, up to ms; EINTR only ends
// the wait early.
void WaitFor(int socket, short events, int ms)
{
    struct pollfd fd = {socket, events, 0};
    poll(&fd, 1, ms);
}

}  // namespace

CPlatformTCPConnection::CPlatformTCPConnection() : m_SuppressConnected(false), m_Socket(-1) {}

CPlatformTCPConnection::~CPlatformTCPConnection()
{
    g_debug("~CPlatformTCPConnection");
    if (m_Socket >= 0)
        CloseSocket();
}

int64_t CPlatformTCPConnection::Now()
{
    return static_cast<int64_t>(CPlatformClock::Time());
}

bool CPlatformTCPConnection::PastDeadline(int64_t start, uint32_t timeout)
{
    return Now() > start + static_cast<int64_t>(timeout);
}

void CPlatformTCPConnection::WaitStep()
{
    CQXMPlatformProcess::Pump(0, true);
    usleep(1000);
}

void CPlatformTCPConnection::CloseSocket()
{
    CPlatformTransport::RemoveConnection(m_Socket);
    close(m_Socket);
    m_Socket = -1;
}

DSRESULT CPlatformTCPConnection::Connect(CConnectionSettings& settings)
{
    CORVANE_ASSERT(m_Socket == -1, "client_common/Transport/PlatformTCPConnection", 211);
    uint32_t port = 0;
    DSRESULT result = settings.GetPort(port);
    if (result != 0)
        return result;
    const CVector<uint32_t>& addresses = settings.GetAddresses();
    bool timedOut = false;
    for (uint32_t i = 0; i < addresses.GetCount(); ++i) {
        uint32_t address = 0;
        addresses.GetAt(i, address);
        int socket = -1;
        result = ConnectOne(settings, address, port, socket);
        if (result == 0) {
            m_Socket = socket;
            CPlatformTransport::AddConnection(m_Socket, this);
            if (!m_SuppressConnected)
                NotifyConnected();
            return 0;
        }
        DSRESULT code = 0;
        if (settings.GetStopReason(code))
            return DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
        timedOut = result == SOCKET_TIMEOUT;
    }
    // A server that never answered is told apart from one that refused.
    if (timedOut)
        return SOCKET_TIMEOUT;
    return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
}

DSRESULT CPlatformTCPConnection::ConnectOne(CConnectionSettings& settings, uint32_t address,
                                            uint32_t port, int& socketOut)
{
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0)
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCREATE);
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);

    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // The first octet is in the low byte: lay the bytes out in that order.
    unsigned char* octets = reinterpret_cast<unsigned char*>(&peer.sin_addr.s_addr);
    for (int i = 0; i < 4; ++i)
        octets[i] = static_cast<unsigned char>(address >> (8 * i));

    DSRESULT result = 0;
    int64_t start = Now();
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer) != 0) {
        int error = errno;
        if (error == EISCONN) {
            g_debug("Already connected!");
        } else if (error == EINTR) {
            result = DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
        } else if (error != EINPROGRESS) {
            g_debug("errno from ::connect %d", error);
            result = DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
        } else {
            for (;;) {
                if (PastDeadline(start, settings.GetConnectTimeout())) {
                    result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
                    break;
                }
                WaitStep();
                DSRESULT code = 0;
                if (settings.GetStopReason(code)) {
                    result = DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
                    break;
                }
                struct pollfd fd = {sock, POLLOUT, 0};
                int ready = poll(&fd, 1, 1);
                if (ready < 0 && errno != EINTR) {
                    result = DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
                    break;
                }
                if (ready <= 0)
                    continue;
                int soError = 0;
                socklen_t size = sizeof soError;
                if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) {
                    g_debug("SO_ERROR errno is %d", errno);
                    result = DSREPORT(kFile, __LINE__, SOCKET_GENERALERROR);
                    break;
                }
                if (soError == 0 || soError == EISCONN)
                    break;
                if (soError == ECONNRESET) {
                    result = DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
                    break;
                }
                g_debug("SO_ERROR was %d", soError);
                result = DSREPORT(kFile, __LINE__, SOCKET_GENERALERROR);
                break;
            }
        }
    }
    if (result != 0) {
        close(sock);
        return result;
    }
    socketOut = sock;
    return 0;
}

DSRESULT CPlatformTCPConnection::Read(CConnectionSettings& settings, unsigned char* buffer,
                                      uint32_t length)
{
    if (m_Socket < 0)
        return DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
    int64_t start = Now();
    uint32_t received = 0;
    DSRESULT result = 0;
    while (received < length) {
        DSRESULT code = 0;
        if (settings.GetStopReason(code)) {
            result = DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
            break;
        }
        if (PastDeadline(start, settings.GetReadTimeout())) {
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        ssize_t got = recv(m_Socket, buffer + received, length - received, 0);
        if (got > 0) {
            received += static_cast<uint32_t>(got);
            continue;
        }
        if (got == 0) {
            result = DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
            break;
        }
        int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Nothing else can run on this thread until the read ends, so
            // sleep in the kernel instead of spinning.
            WaitFor(m_Socket, POLLIN, RemainingMilliseconds(start, settings.GetReadTimeout()));
            continue;
        }
        result = ReceiveError(error, __LINE__);
        break;
    }
    ReportProgress(received, false);
    return result;
}

DSRESULT CPlatformTCPConnection::ReceiveError(int error, int line)
{
    if (error == ENOTSOCK)
        return DSREPORT(kFile, line, SOCKET_NOSOCKET);
    if (error == ECONNRESET)
        return DSREPORT(kFile, line, SOCKET_SERVERCLOSED);
    if (error == ENOTCONN)
        return DSREPORT(kFile, line, SOCKET_NOTCONNECTED);
    if (error == ETIMEDOUT)
        return DSREPORT(kFile, line, SOCKET_TIMEOUT);
    return DSREPORT(kFile, line, SOCKET_CANNOTREAD);
}

DSRESULT CPlatformTCPConnection::ReadAvailable(CConnectionSettings& settings, unsigned char* buffer,
                                               uint32_t length, uint32_t& count)
{
    count = 0;
    if (m_Socket < 0)
        return DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
    DSRESULT code = 0;
    if (settings.GetStopReason(code))
        return DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
    if (length == 0)
        return 0;
    for (;;) {
        ssize_t got = recv(m_Socket, buffer, length, MSG_DONTWAIT);
        if (got > 0) {
            count = static_cast<uint32_t>(got);
            ReportProgress(count, false);
            return 0;
        }
        if (got == 0)
            return DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
        int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return 0;
        return ReceiveError(error, __LINE__);
    }
}

DSRESULT CPlatformTCPConnection::Write(CConnectionSettings& settings, const unsigned char* buffer,
                                       uint32_t length)
{
    if (m_Socket < 0) {
        DSRESULT result = DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
        NotifyBytesWritten(0);
        return result;
    }
    int64_t start = Now();
    uint32_t sent = 0;
    DSRESULT result = 0;
    while (sent < length) {
        if (PastDeadline(start, settings.GetWriteTimeout())) {
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        DSRESULT code = 0;
        if (settings.GetStopReason(code)) {
            result = DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
            break;
        }
        // A peer that has gone must give an error here, not end the process.
        ssize_t put = send(m_Socket, buffer + sent, length - sent, MSG_NOSIGNAL);
        if (put > 0) {
            sent += static_cast<uint32_t>(put);
            continue;
        }
        if (put == 0)
            continue;
        int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            WaitFor(m_Socket, POLLOUT, RemainingMilliseconds(start, settings.GetWriteTimeout()));
            continue;
        }
        if (error == ECONNRESET)
            result = DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
        else
            result = DSREPORT(kFile, __LINE__, SOCKET_CANNOTWRITE);
        break;
    }
    NotifyBytesWritten(sent);
    return result;
}

DSRESULT CPlatformTCPConnection::Disconnect()
{
    g_debug("CPlatformTCPConnection disconnect");
    if (m_Socket < 0)
        return 0;
    CloseSocket();
    NotifyDisconnected(0);
    return 0;
}
