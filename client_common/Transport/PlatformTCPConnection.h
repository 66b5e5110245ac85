#ifndef CORVANE_TRANSPORT_PLATFORMTCPCONNECTION_H
#define CORVANE_TRANSPORT_PLATFORMTCPCONNECTION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Connection.h"
#include "UnitDeadlineAlarm.h"

// Plain TCP on a non-blocking socket watched on the main loop. When the
// settings ask for it the connect runs in the background: the call only
// starts it, the socket's watch wakes the pump as it completes, and one
// deadline per address (an alarm of the process clock) ends an attempt the
// server never answers; the outcome is announced as connected, or as
// disconnected with the failure. Otherwise a connect that has to wait polls
// the socket in 1 ms steps and runs the process worker between them.
// A write never waits for the socket: what it does not take at once waits,
// in order, in a bounded buffer that the socket's watch empties as room
// comes. One deadline covers the waiting bytes from the first of them; past
// it, or when sending them fails, the socket is closed and the connection
// announced disconnected with the time-out or the failure.
class CPlatformTCPConnection : public CConnection {
public:
    // How long written bytes may wait for the socket, from the moment the
    // first of them had to wait until none waits.
    static constexpr uint32_t kPendingWriteDeadlineSeconds = 60;
    // The most that may wait: one largest frame the gateway takes (16 MiB)
    // with room for its framing and a few small packets. A write that does
    // not fit is refused whole.
    static constexpr uint32_t kMaxPendingWrite = 16 * 1024 * 1024 + 64 * 1024;

    CPlatformTCPConnection();
    // Closes a socket its owner left open, so neither the descriptor nor its
    // watch outlives the object.
    ~CPlatformTCPConnection() override;

    DSRESULT Connect(CConnectionSettings& settings) override;
    DSRESULT Disconnect() override;
    // Refused whole when the arrays together do not fit beside what waits,
    // so no part of a frame goes without the rest.
    DSRESULT Write(CConnectionSettings& settings, CByteArrayVector& arrays) override;
    // Sends what the socket takes now and keeps the rest waiting; the bytes
    // written count only what the socket took.
    DSRESULT Write(CConnectionSettings& settings, const unsigned char* buffer,
                   uint32_t length) override;
    DSRESULT Read(CConnectionSettings& settings, unsigned char* buffer, uint32_t length) override;
    DSRESULT ReadAvailable(CConnectionSettings& settings, unsigned char* buffer, uint32_t length,
                           uint32_t& count) override;
    bool PeerHasClosed() override;

    int GetSocket() const { return m_Socket; }
    // The system's error of the last address that failed to connect (or of
    // a failed handshake), 0 when none failed; the result codes alone do not
    // tell a refusal from an unreachable network.
    int LastConnectErrno() const { return m_ConnectErrno; }

    short PendingConnectEvents() const override { return m_PendingEvents; }
    void ContinueConnect() override;
    short PendingWriteEvents() const override { return PendingWriteSize() > 0 ? m_WriteWaitEvents : 0; }
    void ContinueWrite() override;
    // Written bytes the socket has not taken yet.
    uint32_t PendingWriteSize() const { return static_cast<uint32_t>(m_PendingWrite.size() - m_PendingOffset); }

protected:
    // How far a background connect has come.
    enum BackgroundPhase { PHASE_NONE, PHASE_TCP, PHASE_HANDSHAKE };

    // The TCP connect of a background connect has completed; a subclass
    // goes on from here (a handshake), the default announces the connection.
    virtual void BackgroundTCPConnected();
    // One step of what follows the TCP connect, when its socket is ready.
    virtual void ContinueBackgroundHandshake() {}
    // Releases what a subclass made for a background connect that failed.
    virtual void ReleaseAfterFailure() {}
    // Waits for the events on the socket, under the watch and the poll.
    void WaitForSocket(short events);
    // A new deadline for the background connect's current step.
    void ArmConnectDeadline();
    // The background connect is done: the socket is watched for input only.
    void FinishBackgroundConnect();
    // Ends the background connect, closes the socket and announces the
    // failure as a disconnection with the reason.
    void FailBackgroundConnect(DSRESULT reason);
    bool InBackgroundConnect() const { return m_Phase != PHASE_NONE; }
    // Keeps the error and logs one line naming the host, the address, the
    // port and the system's reason, so a user sees why without the codes.
    void NoteConnectFailure(uint32_t address, int error);
    // The same for a handshake after the TCP connect; error is the system's
    // error when there is one, else 0.
    void NoteHandshakeFailure(int error, const char* reason);

    // One wait step of a connect, handshake or transfer. Inside waiting work
    // the thread goes back to the loop until the work is resumed; elsewhere
    // the process worker runs, then 1 ms passes. False when the work is
    // being abandoned: the wait ends now, as a time-out.
    static bool WaitStep();
    // Whole seconds, as the time-outs are counted, on the monotonic clock: a
    // wall clock set back must not hold a stalled peer.
    static int64_t Now();
    static bool PastDeadline(int64_t start, uint32_t timeout);

    // One send without waiting: moved > 0, or moved 0 with the poll events
    // to wait for when the socket has no room, or the failure.
    virtual DSRESULT SendStep(const unsigned char* data, uint32_t size, uint32_t& moved, short& wait);

    bool m_SuppressConnected;
    // TLS sends no bytes-written status.
    bool m_ReportsBytesWritten;
    int m_Socket;

    BackgroundPhase m_Phase;

private:
    // The result of a failed recv.
    static DSRESULT ReceiveError(int error, int line);
    // A non-blocking socket with its connect started (0), or the failure.
    // error is the system's reason of a failure.
    static DSRESULT StartConnect(uint32_t address, uint32_t port, int& socket, bool& inProgress, int& error);
    // Whether the connect on the socket has ended well (0, inProgress
    // false), runs on (inProgress) or failed (with the system's reason).
    static DSRESULT ConnectOutcome(int socket, bool& inProgress, int& error);
    DSRESULT ConnectOne(CConnectionSettings& settings, uint32_t address, uint32_t port, int& socket,
                        int& error);
    void NoteHost(CConnectionSettings& settings, uint32_t port);
    void LogConnectFailure(const char* what, const char* reason);
    void CloseSocket();
    DSRESULT StartBackgroundConnect(CConnectionSettings& settings);
    // Starts a connect to the next address left; 0 once one is under way
    // or done, else the failure of the last one.
    DSRESULT ConnectNextAddress();
    void ConnectDeadlineDue();
    bool HasRoomFor(uint64_t length) const { return PendingWriteSize() + length <= kMaxPendingWrite; }
    // Sends from data until the socket has no room or all is out.
    DSRESULT SendWhatGoes(const unsigned char* data, uint32_t size, uint32_t& sent, short& wait);
    void QueuePendingWrite(const unsigned char* data, uint32_t size, short wait);
    void WatchPendingWrite(short wait);
    // Sends what waits as far as the socket takes it; a failure ends the
    // connection.
    void FlushPendingWrite();
    void WriteDeadlineDue();
    void FailPendingWrite(DSRESULT reason);
    void DropPendingWrite();

    short m_PendingEvents;
    std::vector<uint32_t> m_BackgroundAddresses;
    size_t m_NextAddress;
    uint32_t m_BackgroundPort;
    uint32_t m_ConnectTimeout;
    int64_t m_ConnectDeadline;
    // The last failure of an address: a server that never answered is told
    // apart from one that refused.
    DSRESULT m_LastAddressFailure;
    CUnitDeadlineAlarm m_ConnectAlarm;
    int m_ConnectErrno;
    // What the failure line names: the settings' host and port.
    std::string m_HostName;
    uint32_t m_HostPort;

    // The bytes from m_PendingOffset on wait, in order; those before it
    // are out and dropped from time to time.
    std::vector<unsigned char> m_PendingWrite;
    size_t m_PendingOffset;
    short m_WriteWaitEvents;
    int64_t m_WriteDeadline;
    CUnitDeadlineAlarm m_WriteAlarm;
};

#endif
