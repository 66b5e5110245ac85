#ifndef CORVANE_DBUS_QXMDBUSCLIENT_H
#define CORVANE_DBUS_QXMDBUSCLIENT_H

#include <dbus/dbus.h>

// Calls other D-Bus services: one private system-bus connection, opened on
// first use and attached to the GLib main loop. Callers build and own the
// method calls; a reply handed back is the caller's to release.
class CQXMDbusClient {
public:
    // What a blocking call waits when the caller asks for no bound: the
    // main loop stands still meanwhile, so no call may wait for ever.
    static constexpr int kDefaultReplyTimeoutMs = 25000;
    // Tests shorten it.
    static int m_DefaultReplyTimeoutMs;

    CQXMDbusClient();
    CQXMDbusClient(const CQXMDbusClient&) = delete;
    CQXMDbusClient& operator=(const CQXMDbusClient&) = delete;
    virtual ~CQXMDbusClient();

    virtual bool HasError();
    // The last connection error.
    virtual DBusError* GetError();
    // True when a connection is held afterwards.
    virtual bool Connect();
    // Adopts a connection opened elsewhere; a null one only disconnects and
    // is reported as an error.
    virtual bool SetConnection(DBusConnection* connection);
    virtual void Disconnect();
    virtual DBusConnection* GetConnection();
    virtual void Flush();
    // The reply (the caller releases it) or null on an error or time-out.
    // A negative or infinite time-out waits m_DefaultReplyTimeoutMs.
    virtual DBusMessage* SendWithReplyAndBlock(DBusMessage* message, int timeoutMs);
    // Sends and drops whatever answer comes.
    virtual void Send(DBusMessage* message);

private:
    DBusError m_Error;
    DBusConnection* m_Connection = nullptr;
    // Only a connection of our own is closed: closing one adopted from
    // elsewhere (a shared one above all) is the owner's business.
    bool m_OwnsConnection = false;
};

#endif
