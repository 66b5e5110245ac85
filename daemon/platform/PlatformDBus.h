#ifndef CORVANE_PLATFORM_PLATFORMDBUS_H
#define CORVANE_PLATFORM_PLATFORMDBUS_H

#include <dbus/dbus-glib.h>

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

    // Releases a proxy and clears the pointer.
    static void ReleaseProxy(DBusGProxy*& proxy);

    // The text of an error for a log line.
    static const char* ErrorText(const GError* error)
    {
        return error && error->message ? error->message : "unknown error";
    }
};

#endif
