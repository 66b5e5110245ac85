#ifndef CORVANE_PLATFORM_DATACONNECTION_H
#define CORVANE_PLATFORM_DATACONNECTION_H

#include <stdint.h>

#include "Observer.h"
#include "Results.h"
#include "StateObservable.h"

// The gateway layer's scope lock, held by a pipe while it opens its data
// connection.
class CMGLock;

// Notification states of a data connection.
constexpr uint32_t DATACONNECTION_OPENED = 0x01;
constexpr uint32_t DATACONNECTION_CLOSED = 0x02;

// Bearer classes of a data connection.
constexpr int32_t DATACONNECTION_BEARER_NONE = -1;
constexpr int32_t DATACONNECTION_BEARER_OTHER = 512;
constexpr int32_t DATACONNECTION_BEARER_GPRS = 1024;

// Code of Open when no link is known.
constexpr DSRESULT DATACONNECTION_NOCONNECTION = SOCKET_NODATACONNECTION;

// The additional data of an "opened" notification, valid during the call.
struct CDataConnectionOpened {
    uint32_t m_Reserved;  // always 0
    const char* m_Name;   // null: not told
    int32_t m_Bearer;     // the bearer class
};

// The device's network link as a pipe sees it: opened, checked and closed,
// with its changes notified to the pipe (observable type "dataconnection").
// Instances are reference counted and always held through CRefPtr.
class CDataConnection : public CStateObservable, public CObserver {
public:
    CDataConnection();
    ~CDataConnection() override;

    virtual DSRESULT Open(CMGLock* lock, const bool* stopFlag, const DSRESULT* stopCode) = 0;
    virtual DSRESULT Close(bool force) = 0;
    virtual DSRESULT TurnOn() = 0;
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}
    // 0: the link is usable.
    virtual DSRESULT Check() { return 0; }
    virtual void OnClose() {}

    int32_t GetBearer() const { return m_Bearer; }

protected:
    // Tells the observers that the link opened (the bearer is kept) or
    // closed (no bearer any more).
    void NotifyOpened(const char* name, int32_t bearer);
    void NotifyClosed();

    int32_t m_Bearer;
};

#endif
