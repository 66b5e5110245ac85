#ifndef CORVANE_PLATFORM_PLATFORMDBUS_H
#define CORVANE_PLATFORM_PLATFORMDBUS_H

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>

class CPlatformProxy;

// The platform services (phone, connectivity, battery) are reached with
// dbus-glib proxies on the system bus. The calls block the main loop, so
// each waits at most m_CallTimeoutMs for its answer.
class CPlatformDBus {
public:
    // What dbus-glib would wait without a time-out of its own.
    static constexpr int kDefaultCallTimeoutMs = 25000;
    // Tests shorten it to see a silent service.
    static int m_CallTimeoutMs;

    // The shared system-bus connection (a new reference), or null with the
    // error set. A lost bus must not end the daemon from inside the D-Bus
    // library: the platform calls then fail and answer their fixed values.
    static DBusGConnection* GetSystemBus(GError** error);

    // A proxy for the service's object, or null (the error set) without a
    // bus. "what" names the proxy in the log line of a failure.
    static DBusGProxy* MakeProxy(DBusGConnection* bus, const GError* busError, const char* what,
                                 const char* name, const char* path, const char* interface);

    // Calls the method on the proxy's object with the arguments (pairs of
    // a D-Bus type and a pointer to the value, ended by DBUS_TYPE_INVALID)
    // and waits up to m_CallTimeoutMs. Answers the reply when its signature
    // is replySignature; otherwise null with the error set: a D-Bus error, no
    // answer in time, or a reply of another shape (read no further, since a
    // value of an unexpected type is never decoded).
    // A proxy whose bus connection is gone is made anew on the bus there is
    // now; without one the call fails with DBUS_ERROR_DISCONNECTED.
    static DBusMessage* Call(CPlatformProxy& proxy, const char* method, const char* replySignature, DBusError* error,
                             int firstArgType, ...);

    // Releases a proxy and clears the pointer.
    static void ReleaseProxy(DBusGProxy*& proxy);

    // The text of an error for a log line.
    static const char* ErrorText(const GError* error)
    {
        return error && error->message ? error->message : "unknown error";
    }
};

// A proxy to one platform service's object that follows the system bus. A
// bus that restarts ends the connection the proxy was made on, and the D-Bus
// library then disposes of the proxy: it is dropped together with that
// connection and made anew on the next bus the next time it is used.
class CPlatformProxy {
public:
    // The texts are kept, not copied: literals.
    CPlatformProxy(const char* what, const char* name, const char* path, const char* interface);
    CPlatformProxy(const CPlatformProxy&) = delete;
    CPlatformProxy& operator=(const CPlatformProxy&) = delete;
    ~CPlatformProxy();

    // The live connection the proxy is on (not a new reference), making both
    // when there are none or the connection has ended; null without a bus,
    // with the error set.
    DBusGConnection* Connection(DBusError* error);

    const char* Name() const { return m_Name; }
    const char* Path() const { return m_Path; }
    const char* Interface() const { return m_Interface; }

private:
    void Drop();

    const char* m_What;
    const char* m_Name;
    const char* m_Path;
    const char* m_Interface;
    // The connection the proxy was made on, held so that it outlives its end
    // and can be asked whether it has ended.
    DBusGConnection* m_Bus = nullptr;
    DBusGProxy* m_Proxy = nullptr;
};

#endif
