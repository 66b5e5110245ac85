/*
 * Runs one non-blocking IPv4 TCP socket, either stepping the loop until a connect or read is done,
 * or connecting in the background from socket events and an alarm. A connect goes through the
 * addresses in order until one answers; m_Phase marks a background attempt, and reads and writes
 * are refused while it lasts. Writes do not wait: what the socket won't take is buffered, sent
 * later in order and bound by one deadline. m_Socket at -1 means closed, and code that has let the
 * loop run or sent notices must look at it again. The TLS connection builds on the hooks for
 * sending, handshake and release.
 */
#include "PlatformTCPConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Assert.h"
#include "ConnectionSettings.h"
#include "FWLogger.h"
#include "PlatformClock.h"
#include "PlatformTransport.h"
#include "QXMEvent.h"
#include "QXMPlatformProcess.h"
#include "RefPtr.h"
#include "SettingsInterface.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "PlatformTCPConnection";

// Milliseconds until the time-out has passed (the first whole second after
// start plus timeout begins), at least 1.
int RemainingMilliseconds(int64_t start, uint32_t timeout)
{
    int64_t nowMs = CPlatformClock::MonotonicMicroseconds() / 1000;
    // Matches PastDeadline, which turns true one second after start plus timeout. With start 100,
    // timeout 30 and the clock at 100.4 s, this gives 131000 - 100400 = 30600 ms.
    int64_t left = (start + static_cast<int64_t>(timeout) + 1) * 1000 - nowMs;
    if (left < 1)
        return 1;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits for the socket to become ready for events, up to ms; EINTR only ends
// the wait early.
void WaitFor(int socket, short events, int ms)
{
    // The result of poll is not looked at, because the caller tries its socket call again in any
    // case and learns the state from that.
    struct pollfd fd = {socket, events, 0};
    poll(&fd, 1, ms);
}

}  // namespace

// The two flags hold the plain TCP behaviour; a derived class changes them in its own constructor,
// as TLS does to hold back "connected" until its handshake is done. Both alarms call back into
// this object.
CPlatformTCPConnection::CPlatformTCPConnection()
    : m_SuppressConnected(false), m_ReportsBytesWritten(true), m_Socket(-1), m_Phase(PHASE_NONE),
      m_PendingEvents(0), m_NextAddress(0), m_BackgroundPort(0), m_ConnectTimeout(0), m_ConnectDeadline(0),
      m_LastAddressFailure(0), m_ConnectAlarm([this] { ConnectDeadlineDue(); }), m_ConnectErrno(0),
      m_HostPort(0), m_PendingOffset(0),
      m_WriteWaitEvents(0), m_WriteDeadline(0), m_WriteAlarm([this] { WriteDeadlineDue(); })
{
}

// Closes without a disconnect notice; owners who need one call Disconnect first.
CPlatformTCPConnection::~CPlatformTCPConnection()
{
    g_debug("~CPlatformTCPConnection");
    if (m_Socket >= 0)
        CloseSocket();
}

int64_t CPlatformTCPConnection::Now()
{
    return CPlatformClock::MonotonicSeconds();
}

// The comparison is strict because the clock counts whole seconds. With start 100 and timeout 30,
// second 130 is still in time and 131 is late, so a wait is never cut short by the fraction lost
// in start.
bool CPlatformTCPConnection::PastDeadline(int64_t start, uint32_t timeout)
{
    return Now() > start + static_cast<int64_t>(timeout);
}

// Gives other work a turn between two tries of a socket call. True means try again, false means
// the waiting work was abandoned and the caller must give up. Since other code may have run, the
// caller has to check its connection again afterwards.
bool CPlatformTCPConnection::WaitStep()
{
    switch (CQXMWaitingWork::YieldToLoop()) {
    case CQXMWaitingWork::kResumed:
        return true;
    case CQXMWaitingWork::kAbandoned:
        return false;
    case CQXMWaitingWork::kOutsideWork:
        break;
    }
    CQXMPlatformProcess::Pump(0, true);
    // Outside waiting work the caller's loop comes straight back here, so this short sleep keeps
    // it from using a whole processor.
    usleep(1000);
    return true;
}

// Needs an open socket. The registration goes before close, because the system may give the same
// descriptor number to the next socket opened. No notice is sent from here; callers that owe one
// send it afterwards, when the state already reads as closed.
void CPlatformTCPConnection::CloseSocket()
{
    DropPendingWrite();
    CPlatformTransport::RemoveConnection(m_Socket);
    close(m_Socket);
    m_Socket = -1;
    m_PendingEvents = 0;
}

// Without a background connect, this returns once an address has connected, a stop was asked for
// or the list is used up. An empty address list ends as SOCKET_CANNOTCONNECT.
DSRESULT CPlatformTCPConnection::Connect(CConnectionSettings& settings)
{
    CORVANE_ASSERT(m_Socket == -1, "client_common/Transport/PlatformTCPConnection", 211);
    if (settings.ConnectsInBackground())
        return StartBackgroundConnect(settings);
    // While the loop runs, whatever it runs may let go of this connection.
    CRefPtr<CConnection> keep(CQXMWaitingWork::Current() != nullptr ? this : nullptr);
    uint32_t port = 0;
    DSRESULT result = settings.GetPort(port);
    if (result != 0)
        return result;
    NoteHost(settings, port);
    const CVector<uint32_t>& addresses = settings.GetAddresses();
    bool timedOut = false;
    for (uint32_t i = 0; i < addresses.GetCount(); ++i) {
        uint32_t address = 0;
        addresses.GetAt(i, address);
        int socket = -1;
        int error = 0;
        result = ConnectOne(settings, address, port, socket, error);
        if (result == 0) {
            m_Socket = socket;
            // Addresses tried earlier in this loop may have left a failure noted, which no longer
            // holds once one connects.
            CPlatformTransport::ForgetFailure();
            CPlatformTransport::AddConnection(m_Socket, this);
            if (!m_SuppressConnected)
                NotifyConnected();
            return 0;
        }
        // Asked before the failure is noted, so a connect broken off by a stop is not recorded as
        // the address failing.
        DSRESULT code = 0;
        if (settings.GetStopReason(code))
            return DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
        NoteConnectFailure(address, error);
        // Set anew for each address, so the last one decides: a time-out followed by a refusal
        // ends as SOCKET_CANNOTCONNECT, the other way round as SOCKET_TIMEOUT.
        timedOut = result == SOCKET_TIMEOUT;
    }
    // A server that never answered is told apart from one that refused.
    if (timedOut)
        return SOCKET_TIMEOUT;
    return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
}

// Keeps the host and port for the failure lines of this attempt and clears what an earlier attempt
// left. If the settings give no host, the name stays empty and the failure line shows the address
// alone.
void CPlatformTCPConnection::NoteHost(CConnectionSettings& settings, uint32_t port)
{
    m_ConnectErrno = 0;
    m_HostPort = port;
    m_HostName.clear();
    CMGString<char> host;
    if (settings.GetServerHost(host) == 0) {
        CMGStringPtr<char> text(host);
        if (text.GetPointer() != nullptr)
            m_HostName = text.GetPointer();
    }
}

void CPlatformTCPConnection::NoteConnectFailure(uint32_t address, int error)
{
    m_ConnectErrno = error;
    // The text comes as an array this function owns, hence the array form of unique_ptr.
    const std::unique_ptr<char[]> text(CSettingsInterface::IPAddressToString(address));
    const std::string dotted = text.get();
    std::string what = "connect to ";
    // Name and address are both given only when they differ; a host configured as a dotted address
    // would otherwise appear twice.
    if (!m_HostName.empty() && m_HostName != dotted)
        what += m_HostName + " (" + dotted + ")";
    else
        what += dotted;
    LogConnectFailure(what.c_str(), error != 0 ? strerror(error) : "no reason given");
}

// For the TLS layer, whose failures often have no errno: error may be 0, and the reason text then
// carries the cause.
void CPlatformTCPConnection::NoteHandshakeFailure(int error, const char* reason)
{
    m_ConnectErrno = error;
    LogConnectFailure(("TLS handshake with " + m_HostName).c_str(), reason);
}

void CPlatformTCPConnection::LogConnectFailure(const char* what, const char* reason)
{
    std::string line = what;
    line += " port " + std::to_string(m_HostPort) + " failed: " + reason;
    CPlatformTransport::NoteFailure(line);
}

// On success the caller owns the open socket in socketOut, and inProgress tells whether the
// connect is still under way. On failure nothing stays open, socketOut is untouched and error
// holds the errno.
DSRESULT CPlatformTCPConnection::StartConnect(uint32_t address, uint32_t port, int& socketOut, bool& inProgress,
                                              int& error)
{
    inProgress = false;
    error = 0;
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        error = errno;
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCREATE);
    }
    // Set before connect, which then returns EINPROGRESS instead of blocking the thread. Read
    // depends on it too, as its recv passes no flag against waiting.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);

    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // The first octet is in the low byte: lay the bytes out in that order.
    unsigned char* octets = reinterpret_cast<unsigned char*>(&peer.sin_addr.s_addr);
    // The value 0x04030201 gives the bytes 1, 2, 3, 4 in memory on any host byte order, which is
    // the network order that s_addr needs.
    for (int i = 0; i < 4; ++i)
        octets[i] = static_cast<unsigned char>(address >> (8 * i));

    DSRESULT result = 0;
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        if (error == EISCONN) {
            error = 0;
            g_debug("Already connected!");
        } else if (error == EINPROGRESS) {
            error = 0;
            inProgress = true;
        } else {
            g_debug("errno from ::connect %d", error);
            result = DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
        }
    }
    if (result != 0) {
        close(sock);
        return result;
    }
    socketOut = sock;
    return 0;
}

// Drives one address to its end by steps. The time is taken here, so each address gets the full
// connect time-out and a list of silent ones can take that long for each.
DSRESULT CPlatformTCPConnection::ConnectOne(CConnectionSettings& settings, uint32_t address,
                                            uint32_t port, int& socketOut, int& error)
{
    int sock = -1;
    bool inProgress = false;
    int64_t start = Now();
    DSRESULT result = StartConnect(address, port, sock, inProgress, error);
    if (result != 0)
        return result;
    while (inProgress) {
        if (PastDeadline(start, settings.GetConnectTimeout())) {
            error = ETIMEDOUT;
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        // Abandoned work ends with the same code as a time-out, since no answer came from the
        // address.
        if (!WaitStep()) {
            error = ETIMEDOUT;
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        DSRESULT code = 0;
        if (settings.GetStopReason(code)) {
            result = DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
            break;
        }
        // Inside waiting work the loop has had its turn: only a look.
        struct pollfd fd = {sock, POLLOUT, 0};
        int ready = poll(&fd, 1, CQXMWaitingWork::Current() != nullptr ? 0 : 1);
        if (ready < 0 && errno != EINTR) {
            error = errno;
            result = DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
            break;
        }
        // Ready also covers error and hang-up, so ConnectOutcome has to say what happened. It may
        // set inProgress again, and the loop then goes on.
        if (ready > 0)
            result = ConnectOutcome(sock, inProgress, error);
    }
    if (result != 0) {
        close(sock);
        return result;
    }
    socketOut = sock;
    return 0;
}

// Tells three results apart: 0 with inProgress false is connected, 0 with inProgress true is still
// connecting, and anything else has failed with the errno in error. Reading SO_ERROR also clears
// it, so the caller must use this answer and not ask twice.
DSRESULT CPlatformTCPConnection::ConnectOutcome(int sock, bool& inProgress, int& error)
{
    inProgress = false;
    error = 0;
    int soError = 0;
    socklen_t size = sizeof soError;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) {
        error = errno;
        g_debug("SO_ERROR errno is %d", error);
        return DSREPORT(kFile, __LINE__, SOCKET_GENERALERROR);
    }
    if (soError == 0 || soError == EISCONN) {
        // Writable with no error may still be a connect under way (the
        // poll can wake early): only a peer address says it is done.
        struct sockaddr_in peer;
        socklen_t length = sizeof peer;
        // ENOTCONN alone means the connect is not finished; any other failure of getpeername is
        // taken as connected, and the first transfer will show the trouble.
        if (getpeername(sock, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 || errno != ENOTCONN)
            return 0;
        inProgress = true;
        return 0;
    }
    if (soError == EINPROGRESS || soError == EALREADY || soError == EINTR) {
        inProgress = true;
        return 0;
    }
    error = soError;
    // A reset keeps its own code. Other errors, a refusal among them, share the general code, and
    // only the errno in error tells them apart.
    if (soError == ECONNRESET)
        return DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
    g_debug("SO_ERROR was %d", soError);
    return DSREPORT(kFile, __LINE__, SOCKET_GENERALERROR);
}

// Copies addresses, port and time-out out of the settings, because the later steps run from socket
// events and the alarm and work from these members alone. A failure at this point is the return
// value; a disconnect notice is sent only for failures that come later.
DSRESULT CPlatformTCPConnection::StartBackgroundConnect(CConnectionSettings& settings)
{
    uint32_t port = 0;
    DSRESULT result = settings.GetPort(port);
    if (result != 0)
        return result;
    const CVector<uint32_t>& addresses = settings.GetAddresses();
    m_BackgroundAddresses.clear();
    for (uint32_t i = 0; i < addresses.GetCount(); ++i) {
        uint32_t address = 0;
        addresses.GetAt(i, address);
        m_BackgroundAddresses.push_back(address);
    }
    NoteHost(settings, port);
    m_NextAddress = 0;
    m_BackgroundPort = port;
    m_ConnectTimeout = settings.GetConnectTimeout();
    m_LastAddressFailure = 0;
    // Set before the first attempt: ContinueConnect and the alarm ignore a connection without a
    // phase, and Read and Write refuse one that has it.
    m_Phase = PHASE_TCP;
    result = ConnectNextAddress();
    if (result != 0) {
        m_Phase = PHASE_NONE;
        m_ConnectAlarm.Disarm();
    }
    return result;
}

// Starts the next address that can be started and leaves it to the watch and the alarm. Addresses
// failing at once are noted and passed over; an error comes back only when the list is used up.
DSRESULT CPlatformTCPConnection::ConnectNextAddress()
{
    while (m_NextAddress < m_BackgroundAddresses.size()) {
        // The index moves on before the attempt, so the address being tried is at m_NextAddress -
        // 1, where the failure paths look for it.
        uint32_t address = m_BackgroundAddresses[m_NextAddress++];
        int sock = -1;
        bool inProgress = false;
        int error = 0;
        m_LastAddressFailure = StartConnect(address, m_BackgroundPort, sock, inProgress, error);
        if (m_LastAddressFailure != 0) {
            NoteConnectFailure(address, error);
            continue;
        }
        // Even a connect done at once goes on from the watch, so nothing
        // is announced before the call that started it has returned.
        m_Socket = sock;
        // Each address starts with a fresh deadline; time used up by the one before is not taken
        // off.
        ArmConnectDeadline();
        WaitForSocket(POLLOUT);
        return 0;
    }
    // Holds the failure of the last address tried, including a time-out that ConnectDeadlineDue
    // put there before calling.
    if (m_LastAddressFailure == SOCKET_TIMEOUT)
        return SOCKET_TIMEOUT;
    return DSREPORT(kFile, __LINE__, SOCKET_CANNOTCONNECT);
}

void CPlatformTCPConnection::WaitForSocket(short events)
{
    // A handshake often waits for the same event many times over, and the watch then stays as it
    // is. CloseSocket sets m_PendingEvents to 0, so a new socket does not match the old wait.
    if (events == m_PendingEvents && CPlatformTransport::FindConnection(m_Socket) == this)
        return;
    m_PendingEvents = events;
    CPlatformTransport::AddConnection(m_Socket, this, events);
}

void CPlatformTCPConnection::ArmConnectDeadline()
{
    m_ConnectDeadline = Now() + static_cast<int64_t>(m_ConnectTimeout);
    // A time-out of 0 still arms the alarm for one second, so the failure comes from the loop and
    // not from within the call that started the connect.
    m_ConnectAlarm.Arm(m_ConnectTimeout > 0 ? m_ConnectTimeout : 1);
}

// One step of a background connect, for when the watched socket has something to tell. The phase
// picks the step, and outside a background connect nothing happens.
void CPlatformTCPConnection::ContinueConnect()
{
    if (m_Phase == PHASE_HANDSHAKE) {
        ContinueBackgroundHandshake();
        return;
    }
    if (m_Phase != PHASE_TCP || m_Socket < 0)
        return;
    bool inProgress = false;
    int error = 0;
    DSRESULT result = ConnectOutcome(m_Socket, inProgress, error);
    // An early wake changes nothing: watch and deadline both stay in force.
    if (result == 0 && inProgress)
        return;
    if (result == 0) {
        // Must come before BackgroundTCPConnected, since the TLS version of that call arms the
        // same alarm again for the handshake.
        m_ConnectAlarm.Disarm();
        CPlatformTransport::ForgetFailure();
        BackgroundTCPConnected();
        return;
    }
    // This address refused: the next one is tried.
    NoteConnectFailure(m_BackgroundAddresses[m_NextAddress - 1], error);
    CloseSocket();
    m_LastAddressFailure = result;
    result = ConnectNextAddress();
    // The failure is announced only once no address is left; until then the attempts go on unseen
    // by the owner.
    if (result != 0)
        FailBackgroundConnect(result);
}

void CPlatformTCPConnection::ConnectDeadlineDue()
{
    if (m_Phase == PHASE_NONE)
        return;
    // The alarm also comes when the clock was changed: only a deadline
    // that has passed ends the attempt.
    int64_t now = Now();
    if (now < m_ConnectDeadline) {
        // With a deadline of 130 and the clock at 127, the alarm is set for the 3 seconds that
        // remain.
        m_ConnectAlarm.Arm(static_cast<unsigned long>(m_ConnectDeadline - now));
        return;
    }
    // The disconnect notice further down may let go of the last reference while this method is
    // still running.
    CRefPtr<CConnection> self(this);
    DSRESULT timedOut = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
    // While TCP is connecting, a time-out ends this address alone and the next one gets its turn.
    // Once the handshake has begun, it ends the whole attempt.
    if (m_Phase == PHASE_TCP) {
        NoteConnectFailure(m_BackgroundAddresses[m_NextAddress - 1], ETIMEDOUT);
        CloseSocket();
        m_LastAddressFailure = timedOut;
        DSRESULT result = ConnectNextAddress();
        if (result != 0)
            FailBackgroundConnect(result);
        return;
    }
    NoteHandshakeFailure(ETIMEDOUT, strerror(ETIMEDOUT));
    FailBackgroundConnect(timedOut);
}

// For plain TCP the connection is complete at this point. The TLS class replaces this step with
// the start of its handshake and finishes later.
void CPlatformTCPConnection::BackgroundTCPConnected()
{
    FinishBackgroundConnect();
    NotifyConnected();
}

// Clears the phase and puts the socket back on its ordinary watch. It has to run before
// NotifyConnected, so that whoever hears the news can read and write at once.
void CPlatformTCPConnection::FinishBackgroundConnect()
{
    m_ConnectAlarm.Disarm();
    m_Phase = PHASE_NONE;
    m_PendingEvents = 0;
    CPlatformTransport::AddConnection(m_Socket, this);
}

// Everything is released before the notice goes out, so the receiver finds a closed connection
// with no phase and may start a new connect on it. ReleaseAfterFailure lets a derived class free
// what it built on the socket, here the TLS session, before the socket closes.
void CPlatformTCPConnection::FailBackgroundConnect(DSRESULT reason)
{
    CRefPtr<CConnection> self(this);
    m_ConnectAlarm.Disarm();
    m_Phase = PHASE_NONE;
    ReleaseAfterFailure();
    if (m_Socket >= 0)
        CloseSocket();
    Log("background connect failed", static_cast<uint32_t>(reason), 0);
    NotifyDisconnected(reason);
}

// Succeeds only with the full length. If the connection ends or the time runs out midway, the
// bytes already taken stay in the buffer, but the result is the error.
DSRESULT CPlatformTCPConnection::Read(CConnectionSettings& settings, unsigned char* buffer,
                                      uint32_t length)
{
    if (m_Socket < 0 || m_Phase != PHASE_NONE)
        return DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
    int64_t start = Now();
    uint32_t received = 0;
    DSRESULT result = 0;
    // While the loop runs, whatever it runs may let go of this connection.
    CRefPtr<CConnection> keep(CQXMWaitingWork::Current() != nullptr ? this : nullptr);
    while (received < length) {
        // Sending what waits may have ended the connection.
        if (m_Socket < 0) {
            result = DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
            break;
        }
        DSRESULT code = 0;
        if (settings.GetStopReason(code)) {
            result = DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
            break;
        }
        // Measured from the start of the call and not from the last byte, so a peer sending a
        // little at a time cannot stretch the read.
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
            // Inside waiting work the loop runs until the work is resumed;
            // elsewhere nothing else can run on this thread until the read
            // ends, so sleep in the kernel instead of spinning. The answer
            // awaited may need what is still waiting to be sent.
            if (keep) {
                // The reference in keep is held only inside waiting work, so it also serves as the
                // test for which way to wait.
                if (!WaitStep()) {
                    result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
                    break;
                }
            } else {
                // The wait also ends when pending output can move, and its length is cut to what
                // is left of the time-out, so the check at the top of the loop sees the deadline
                // promptly.
                WaitFor(m_Socket, static_cast<short>(POLLIN | PendingWriteEvents()),
                        RemainingMilliseconds(start, settings.GetReadTimeout()));
            }
            ContinueWrite();
            continue;
        }
        result = ReceiveError(error, __LINE__);
        break;
    }
    // Reports what came in even when the read failed partway.
    ReportProgress(received, false);
    return result;
}

// The line is handed in so the report points to the recv that failed and not to this table.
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

// Takes what has already arrived and does not wait. A result of 0 with count 0 means nothing is
// there yet, or length was 0; the peer's close is an error, SOCKET_SERVERCLOSED, so the two cannot
// be mixed up.
DSRESULT CPlatformTCPConnection::ReadAvailable(CConnectionSettings& settings, unsigned char* buffer,
                                               uint32_t length, uint32_t& count)
{
    count = 0;
    if (m_Socket < 0 || m_Phase != PHASE_NONE)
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

// Looks at one byte without taking it. A byte waiting gives false even if the peer closed after
// sending it, so unread data is not lost; an end of stream gives true, nothing to read yet gives
// false, and any other error counts as closed.
bool CPlatformTCPConnection::PeerHasClosed()
{
    if (m_Socket < 0)
        return true;
    if (m_Phase != PHASE_NONE)
        return false;
    unsigned char byte = 0;
    for (;;) {
        ssize_t got = recv(m_Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got >= 0)
            return got == 0;
        if (errno != EINTR)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Checks the room for the whole batch first, so a batch that is too large is refused before any
// part of it goes out. Null and empty arrays add nothing, and the 64-bit sum does not wrap where a
// 32-bit one could.
DSRESULT CPlatformTCPConnection::Write(CConnectionSettings& settings, CByteArrayVector& arrays)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < arrays.GetCount(); ++i) {
        CByteArray* array = nullptr;
        if (arrays.GetAt(i, array) == 0 && array != nullptr && array->GetData() != nullptr &&
            array->GetLength() > 0)
            total += static_cast<uint64_t>(array->GetLength());
    }
    if (m_Socket >= 0 && !HasRoomFor(total))
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTWRITE);
    return CConnection::Write(settings, arrays);
}

// Success means the bytes were sent or queued, not that the socket has taken them all. If a queued
// rest fails later, that shows as a disconnect and not in this result.
DSRESULT CPlatformTCPConnection::Write(CConnectionSettings& settings, const unsigned char* buffer,
                                       uint32_t length)
{
    if (m_Socket < 0 || m_Phase != PHASE_NONE) {
        DSRESULT result = DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
        if (m_ReportsBytesWritten)
            NotifyBytesWritten(0);
        return result;
    }
    if (length == 0)
        return 0;
    DSRESULT code = 0;
    if (settings.GetStopReason(code))
        return DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
    // Asked for the full length although some may go out at once, since the socket may take
    // nothing and the rest must then fit in the buffer.
    if (!HasRoomFor(length))
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTWRITE);
    uint32_t sent = 0;
    short wait = POLLOUT;
    DSRESULT result = 0;
    // Bytes written after others that wait go behind them.
    if (PendingWriteSize() == 0)
        result = SendWhatGoes(buffer, length, sent, wait);
    else
        wait = m_WriteWaitEvents;
    // After an error the rest is not queued, as it could not follow on from what was sent.
    if (result == 0 && sent < length)
        QueuePendingWrite(buffer + sent, length - sent, wait);
    // Counts only what has left now. Of 1000 bytes with 600 taken, 600 are reported here and the
    // other 400 by FlushPendingWrite as they go.
    if (m_ReportsBytesWritten)
        NotifyBytesWritten(sent);
    return result;
}

// One attempt to send, which the TLS class replaces with a TLS write. A result of 0 with moved at
// 0 means blocked, and wait then holds the event to watch for; wait is left alone otherwise.
DSRESULT CPlatformTCPConnection::SendStep(const unsigned char* data, uint32_t size, uint32_t& moved, short& wait)
{
    moved = 0;
    for (;;) {
        // A peer that has gone must give an error here, not end the process.
        ssize_t put = send(m_Socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) {
            moved = static_cast<uint32_t>(put);
            return 0;
        }
        // A send that takes nothing without an error is treated as a full socket, so errno, which
        // may be stale, is not read.
        int error = put == 0 ? EAGAIN : errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            wait = POLLOUT;
            return 0;
        }
        if (error == ECONNRESET || error == EPIPE)
            return DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
        return DSREPORT(kFile, __LINE__, SOCKET_CANNOTWRITE);
    }
}

// Repeats SendStep until everything is out, the socket is full or an error comes. The count in
// sent holds in each case, so callers must use it even when the result is an error.
DSRESULT CPlatformTCPConnection::SendWhatGoes(const unsigned char* data, uint32_t size, uint32_t& sent, short& wait)
{
    sent = 0;
    while (sent < size) {
        uint32_t moved = 0;
        uint32_t left = size - sent;
        DSRESULT result = SendStep(data + sent, left > INT32_MAX ? INT32_MAX : left, moved, wait);
        if (result != 0)
            return result;
        if (moved == 0)
            break;
        sent += moved;
    }
    return 0;
}

void CPlatformTCPConnection::QueuePendingWrite(const unsigned char* data, uint32_t size, short wait)
{
    // The deadline starts when the buffer goes from empty to waiting. Bytes added later do not
    // extend it, so steady writing cannot keep a stalled connection alive.
    if (PendingWriteSize() == 0) {
        m_PendingWrite.clear();
        m_PendingOffset = 0;
        // One deadline for all that waits, however the socket takes it.
        m_WriteDeadline = Now() + static_cast<int64_t>(kPendingWriteDeadlineSeconds);
        m_WriteAlarm.Arm(kPendingWriteDeadlineSeconds);
    }
    m_PendingWrite.insert(m_PendingWrite.end(), data, data + size);
    WatchPendingWrite(wait);
}

void CPlatformTCPConnection::WatchPendingWrite(short wait)
{
    if (wait == m_WriteWaitEvents && CPlatformTransport::FindConnection(m_Socket) == this)
        return;
    // DropPendingWrite sets this to 0, which no real wait equals, so the first wait after an empty
    // buffer is registered anew.
    m_WriteWaitEvents = wait;
    // Input goes on being taken while output waits.
    CPlatformTransport::AddConnection(m_Socket, this, static_cast<short>(POLLIN | wait));
}

// Lets a waiting read push output along. The flush can fail and close the connection, so callers
// must check m_Socket afterwards.
void CPlatformTCPConnection::ContinueWrite()
{
    if (PendingWriteSize() > 0 && m_Socket >= 0)
        FlushPendingWrite();
}

void CPlatformTCPConnection::FlushPendingWrite()
{
    uint32_t sent = 0;
    short wait = m_WriteWaitEvents;
    DSRESULT result = SendWhatGoes(m_PendingWrite.data() + m_PendingOffset, PendingWriteSize(), sent, wait);
    // Moved on before the result is looked at, so that after a failure PendingWriteSize counts
    // just the unsent bytes.
    m_PendingOffset += sent;
    if (m_ReportsBytesWritten && sent > 0)
        NotifyBytesWritten(sent);
    if (result != 0) {
        FailPendingWrite(result);
        return;
    }
    if (PendingWriteSize() == 0) {
        DropPendingWrite();
        // With nothing left to send, the socket returns to its ordinary watch; a socket still
        // watched for room to write would wake the loop over and over.
        CPlatformTransport::AddConnection(m_Socket, this);
        return;
    }
    // What is out is dropped once it is half the buffer, so the copying
    // stays in proportion to the bytes sent.
    if (m_PendingOffset >= m_PendingWrite.size() / 2) {
        m_PendingWrite.erase(m_PendingWrite.begin(),
                             m_PendingWrite.begin() + static_cast<std::ptrdiff_t>(m_PendingOffset));
        m_PendingOffset = 0;
    }
    WatchPendingWrite(wait);
}

// Ends the connection if anything is still unsent at the deadline, even if the socket has been
// taking bytes slowly all along.
void CPlatformTCPConnection::WriteDeadlineDue()
{
    if (PendingWriteSize() == 0 || m_Socket < 0)
        return;
    // The alarm also comes when the clock was changed: only a deadline
    // that has passed ends the connection.
    int64_t now = Now();
    if (now < m_WriteDeadline) {
        m_WriteAlarm.Arm(static_cast<unsigned long>(m_WriteDeadline - now));
        return;
    }
    FailPendingWrite(DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT));
}

// The size is logged before CloseSocket, which empties the buffer and would make it 0. The extra
// reference lasts through the notice, which may drop the last other one.
void CPlatformTCPConnection::FailPendingWrite(DSRESULT reason)
{
    CRefPtr<CConnection> self(this);
    Log("written bytes not sent", PendingWriteSize(), 0);
    g_message("CPlatformTCPConnection: %u written bytes not sent (0x%X)", PendingWriteSize(),
              static_cast<unsigned>(reason));
    CloseSocket();
    NotifyDisconnected(reason);
}

void CPlatformTCPConnection::DropPendingWrite()
{
    m_WriteAlarm.Disarm();
    m_PendingWrite.clear();
    // Asks for the memory back, so an idle connection does not hold on to the space of one large
    // write.
    m_PendingWrite.shrink_to_fit();
    m_PendingOffset = 0;
    m_WriteWaitEvents = 0;
}

// Can be called in any state and returns 0 each time. An established connection gives one notice;
// calling again finds no socket and stays silent.
DSRESULT CPlatformTCPConnection::Disconnect()
{
    g_debug("CPlatformTCPConnection disconnect");
    if (m_Phase != PHASE_NONE) {
        // A connect under way is dropped without a word: no connection
        // was announced.
        m_ConnectAlarm.Disarm();
        m_Phase = PHASE_NONE;
        ReleaseAfterFailure();
        if (m_Socket >= 0)
            CloseSocket();
        return 0;
    }
    if (m_Socket < 0)
        return 0;
    if (PendingWriteSize() > 0) {
        // A last try for what waits; what the socket does not take now is
        // lost with the connection.
        uint32_t sent = 0;
        short wait = 0;
        // The result is left unread, since the connection closes whichever way this goes.
        SendWhatGoes(m_PendingWrite.data() + m_PendingOffset, PendingWriteSize(), sent, wait);
        m_PendingOffset += sent;
        if (PendingWriteSize() > 0)
            g_message("CPlatformTCPConnection: %u written bytes not sent at disconnect", PendingWriteSize());
    }
    CloseSocket();
    // Reason 0 marks a close asked for on this side, where the failure paths pass their error
    // code.
    NotifyDisconnected(0);
    return 0;
}
