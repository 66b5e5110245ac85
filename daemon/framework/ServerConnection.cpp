#include "ServerConnection.h"

#include "PlatformClock.h"
#include "QXMPlatformProcess.h"

CServerConnection::CServerConnection(CServerConnectionAdapter* adapter)
    : m_CloseReason(0),
      m_LastError(0),
      m_Connected(false),
      m_Waiting(false),
      m_Enabled(true),
      m_Adapter(adapter),
      m_Requests{0, 0, 0}
{
}

DSRESULT CServerConnection::RequestConnect(uint32_t mode, uint32_t type)
{
    if (!m_Enabled || type >= kTypeCount)
        return FRAMEWORK_CONNECTIONREFUSED;
    DSRESULT result = m_Adapter->RequestPipeConnect(mode);
    if (result != 0)
        return result;
    ++m_Requests[type];
    return 0;
}

DSRESULT CServerConnection::ReleaseConnect(uint32_t type)
{
    if (type >= kTypeCount || m_Requests[type] <= 0)
        return FRAMEWORK_NOCONNECTIONREQUEST;
    --m_Requests[type];
    DSRESULT result = m_Adapter->ReleasePipeConnect(type);
    if (!HasAnyRequest())
        EndWait(FRAMEWORK_NOCONNECTIONREQUEST);
    return result;
}

DSRESULT CServerConnection::ReleaseAll()
{
    DSRESULT result = 0;
    static const uint32_t kOrder[] = {kSync, kPush, kOnlineServices};
    for (uint32_t type : kOrder) {
        while (m_Requests[type] > 0) {
            result = ReleaseConnect(type);
            if (result != 0)
                return result;
        }
    }
    return result;
}

void CServerConnection::Connected()
{
    m_Connected = true;
    m_Done.Signal();
    m_CloseReason = 0;
    m_LastError = 0;
    CQXMEvent::SetNeedsProcessing();
    m_Adapter->ConnectionStateChanged(true);
}

void CServerConnection::Disconnected(DSRESULT reason)
{
    m_CloseReason = reason;
    m_Connected = false;
    m_Done.Reset();
    m_Adapter->ConnectionStateChanged(false);
}

void CServerConnection::Fail(DSRESULT error)
{
    if (error == 0)
        return;
    // The status names a failed round as soon as it fails, also while
    // nothing waits for the connection (the push connection's retries).
    m_LastError = error;
    EndWait(error);
}

void CServerConnection::EndWait(DSRESULT error)
{
    if (error == 0 || !IsWaiting())
        return;
    m_WaitError = error;
    m_Done.Signal();
    CQXMEvent::SetNeedsProcessing();
}

DSRESULT CServerConnection::BeginWait(uint32_t timeoutSeconds)
{
    if (m_Connected)
        return 0;
    m_Done.Reset();
    m_WaitError = 0;
    if (!HasAnyRequest())
        return FRAMEWORK_NOCONNECTIONREQUEST;
    m_Waiting = true;
    m_WaitStart = CPlatformClock::MonotonicSeconds();
    m_WaitSeconds = timeoutSeconds;
    return WaitOutcome();
}

DSRESULT CServerConnection::WaitOutcome()
{
    bool over = m_Connected || m_Done.IsSignalled();
    if (!over && m_WaitSeconds != 0 &&
        static_cast<uint64_t>(CPlatformClock::MonotonicSeconds() - m_WaitStart) >=
            static_cast<uint64_t>(m_WaitSeconds) + 1)
        over = true;
    if (!over)
        return kWaitRunning;
    m_Waiting = false;
    // A connected notice that came late still means connected.
    if (m_Connected)
        return 0;
    if (!m_Done.IsSignalled())
        return kWaitTimedOut;
    return m_WaitError != 0 ? m_WaitError : FRAMEWORK_CONNECTIONREFUSED;
}

DSRESULT CServerConnection::WaitForConnect(uint32_t timeoutSeconds)
{
    CQXMWaitingWork* work = CQXMWaitingWork::Current();
    if (work == nullptr) {
        DSRESULT result = BeginWait(timeoutSeconds);
        const uint64_t limit = timeoutSeconds != 0 ? static_cast<uint64_t>(timeoutSeconds) + 1 : 0;
        while (result == kWaitRunning) {
            CQXMPlatformProcess::Pump(0, false);
            result = WaitOutcome();
            if (result == kWaitRunning)
                CQXMEvent::PauseAfterIdlePass(m_WaitStart, limit);
        }
        return result;
    }
    if (m_Connected)
        return 0;
    // A wait of the loop's own may be running for the same connection: its
    // outcome so far is kept, and this one keeps its own time.
    if (!IsWaiting()) {
        m_Done.Reset();
        m_WaitError = 0;
    }
    if (!HasAnyRequest())
        return FRAMEWORK_NOCONNECTIONREQUEST;
    const int64_t start = CPlatformClock::MonotonicSeconds();
    const uint64_t limit = static_cast<uint64_t>(timeoutSeconds) + 1;
    ++m_SuspendedWaits;
    DSRESULT result = kWaitRunning;
    while (result == kWaitRunning) {
        if (m_Connected)
            result = 0;
        else if (m_Done.IsSignalled())
            result = m_WaitError != 0 ? m_WaitError : FRAMEWORK_CONNECTIONREFUSED;
        else if (timeoutSeconds != 0 && static_cast<uint64_t>(CPlatformClock::MonotonicSeconds() - start) >= limit)
            result = kWaitTimedOut;
        else if (!work->Suspend())
            result = kWaitTimedOut;
    }
    --m_SuspendedWaits;
    return result;
}

bool CServerConnection::HasRequest(uint32_t type) const
{
    return type < kTypeCount && m_Requests[type] > 0;
}

bool CServerConnection::HasAnyRequest() const
{
    for (int32_t count : m_Requests)
        if (count > 0)
            return true;
    return false;
}
