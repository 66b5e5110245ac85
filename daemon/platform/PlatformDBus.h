#ifndef CORVANE_PLATFORM_PLATFORMDBUS_H
#define CORVANE_PLATFORM_PLATFORMDBUS_H

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>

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
    static DBusMessage* Call(DBusGProxy* proxy, const char* method, const char* replySignature, DBusError* error,
                             int firstArgType, ...);

    // Releases a proxy and clears the pointer.
    static void ReleaseProxy(DBusGProxy*& proxy);

    // The text of an error for a log line.
    static const char* ErrorText(const GError* error)
    {
        return error && error->message ? error->message : "unknown error";
    }
};

#endif
