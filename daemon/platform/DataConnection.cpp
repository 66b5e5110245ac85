/*
 * Keeps the link's current bearer class and notifies observers of changes, setting the bearer
 * first so that an observer calling GetBearer during the notification sees the new state.
 */
#include "DataConnection.h"

CDataConnection::CDataConnection()
    : CStateObservable(OBSERVER_DATACONNECTION), m_Bearer(DATACONNECTION_BEARER_NONE)
{
}

CDataConnection::~CDataConnection() {}

void CDataConnection::NotifyOpened(const char* name, int32_t bearer)
{
    m_Bearer = bearer;
    CDataConnectionOpened opened = {0, name, bearer};
    NotifyStateObservers(DATACONNECTION_OPENED, reinterpret_cast<unsigned long>(&opened));
}

void CDataConnection::NotifyClosed()
{
    m_Bearer = DATACONNECTION_BEARER_NONE;
    NotifyStateObservers(DATACONNECTION_CLOSED, 0);
}
