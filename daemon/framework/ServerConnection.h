#ifndef CORVANE_QXMFRAMEWORK_SERVERCONNECTION_H
#define CORVANE_QXMFRAMEWORK_SERVERCONNECTION_H

#include <stdint.h>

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
// every request is refused.
class CServerConnection {
public:
    enum RequestType : uint32_t { kPush = 0, kSync = 1, kOnlineServices = 2, kTypeCount = 3 };

    explicit CServerConnection(CServerConnectionAdapter* adapter);

    DSRESULT RequestConnect(uint32_t mode, uint32_t type);
    DSRESULT ReleaseConnect(uint32_t type);
    bool HasRequest(uint32_t type) const;
    bool HasAnyRequest() const;

    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool IsEnabled() const { return m_Enabled; }

private:
    bool m_Enabled;
    CServerConnectionAdapter* m_Adapter;
    int32_t m_Requests[kTypeCount];
};

#endif
