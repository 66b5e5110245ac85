#include "PlatformDBus.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>

int CPlatformDBus::m_CallTimeoutMs = CPlatformDBus::kDefaultCallTimeoutMs;

DBusGConnection* CPlatformDBus::GetSystemBus(GError** error)
{
    DBusGConnection* bus = dbus_g_bus_get(DBUS_BUS_SYSTEM, error);
    if (bus == nullptr)
        return nullptr;
    DBusConnection* connection = dbus_g_connection_get_connection(bus);
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    if (!dbus_connection_get_is_connected(connection)) {
        // The library hands out its shared connection until it has handled
        // the connection's end; let it, then ask for a new one.
        while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        dbus_g_connection_unref(bus);
        bus = dbus_g_bus_get(DBUS_BUS_SYSTEM, error);
        if (bus)
            dbus_connection_set_exit_on_disconnect(dbus_g_connection_get_connection(bus), FALSE);
    }
    return bus;
}

DBusGProxy* CPlatformDBus::MakeProxy(DBusGConnection* bus, const GError* busError, const char* what,
                                     const char* name, const char* path, const char* interface)
{
    DBusGProxy* proxy = bus ? dbus_g_proxy_new_for_name(bus, name, path, interface) : nullptr;
    if (proxy == nullptr)
        g_debug("%s failed: %s\n", what, ErrorText(busError));
    return proxy;
}

void CPlatformDBus::ReleaseProxy(DBusGProxy*& proxy)
{
    if (proxy) {
        g_object_unref(proxy);
        proxy = nullptr;
    }
}
