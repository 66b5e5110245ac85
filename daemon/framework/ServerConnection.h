#ifndef CORVANE_QXMFRAMEWORK_SERVERCONNECTION_H
#define CORVANE_QXMFRAMEWORK_SERVERCONNECTION_H

#include <stdint.h>
#include <time.h>

#include "QXMEvent.h"
#include "Results.h"

// What the server connection asks of its owner (the framework).
class CServerConnectionAdapter {
public:
    virtual ~CServerConnectionAdapter() {}
    virtual DSRESULT RequestPipeConnect(uint32_t mode) = 0;
    virtual DSRESULT ReleasePipeConnect(uint32_t type) = 0;
    virtual void ConnectionStateChanged(bool connected) = 0;
};

// Counts the daemon's reasons for holding a connection to the gateway, by
// type, and asks the owner for the pipe for each. While disabled (offline)
// every request is refused. A caller waits for the gateway's connected
// notice as a state of its own: it begins the wait and asks for its outcome
// from later turns of the main loop, during which the notices and failures
// arrive.
class CServerConnection {
public:
    enum RequestType : uint32_t { kPush = 0, kSync = 1, kOnlineServices = 2, kTypeCount = 3 };

    explicit CServerConnection(CServerConnectionAdapter* adapter);

    // Result of a wait that ran out of time.
    static constexpr DSRESULT kWaitTimedOut = 14;
    // The outcome of a wait that goes on.
    static constexpr DSRESULT kWaitRunning = -1;

    DSRESULT RequestConnect(uint32_t mode, uint32_t type);
    // Releasing the last request ends a running wait with
    // FRAMEWORK_NOCONNECTIONREQUEST.
    DSRESULT ReleaseConnect(uint32_t type);
    DSRESULT ReleaseAll();
    bool HasRequest(uint32_t type) const;
    bool HasAnyRequest() const;

    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool IsEnabled() const { return m_Enabled; }
    bool IsConnected() const { return m_Connected; }
    bool IsWaiting() const { return m_Waiting || m_SuspendedWaits > 0; }
    // The last failure of a connection to the gateway (0 since it
    // connected), whether or not a wait ran for it.
    DSRESULT GetLastError() const { return m_LastError; }
    // A sync that went well reached the gateway: what failed before is old.
    void ForgetLastError() { m_LastError = 0; }
    DSRESULT GetCloseReason() const { return m_CloseReason; }

    // The gateway's notices, and a failure of a connection (which ends the
    // running wait).
    void Connected();
    void Disconnected(DSRESULT reason);
    void Fail(DSRESULT error);
    // Ends the running wait with the error, which is no failure of a
    // connection (nobody wants one any more).
    void EndWait(DSRESULT error);

    // Begins a wait of at most timeout + 1 seconds (0: no limit) and gives
    // its outcome as WaitOutcome does, kWaitRunning while it goes on.
    DSRESULT BeginWait(uint32_t timeoutSeconds);
    // The running wait's outcome: kWaitRunning while it goes on; else the
    // wait is over and the result is 0 when connected, kWaitTimedOut once
    // its time ran out, otherwise the error that ended it.
    DSRESULT WaitOutcome();

    // The outcome of a wait of at most timeout + 1 seconds (0: no limit).
    // Inside waiting work the work is suspended meanwhile and the loop runs;
    // elsewhere the wait runs the daemon's work passes itself, pausing after
    // a pass that found nothing to do as event waits do.
    DSRESULT WaitForConnect(uint32_t timeoutSeconds);

private:
    // Signalled when the current wait has ended (connected or failed).
    CQXMEvent m_Done;
    DSRESULT m_CloseReason;
    DSRESULT m_LastError;
    // The failure that ended the current wait (0 while none has).
    DSRESULT m_WaitError = 0;
    bool m_Connected;
    bool m_Waiting;
    bool m_Enabled;
    CServerConnectionAdapter* m_Adapter;
    int32_t m_Requests[kTypeCount];
    // Monotonic seconds: a wall clock set meanwhile neither ends the wait nor
    // stretches it.
    int64_t m_WaitStart = 0;
    uint32_t m_WaitSeconds = 0;
    // Waits of suspended work under way.
    int m_SuspendedWaits = 0;
};

#endif
