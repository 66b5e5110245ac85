#include "ServerConnection.h"

CServerConnection::CServerConnection(CServerConnectionAdapter* adapter)
    : m_Enabled(true), m_Adapter(adapter), m_Requests{0, 0, 0}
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
    return m_Adapter->ReleasePipeConnect(type);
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
