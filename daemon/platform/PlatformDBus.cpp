/*
 * Makes blocking method calls on the system bus and recovers when the bus connection has ended.
 * Call asks the CPlatformProxy for a live connection, builds the message from the proxy's name,
 * path and interface, sends it and hands out only a reply of the expected signature.
 * CPlatformProxy holds its connection and proxy as a pair, both set or both null, and replaces
 * them on the next use after a disconnect.
 */
#include "PlatformDBus.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>
#include <stdarg.h>

int CPlatformDBus::m_CallTimeoutMs = CPlatformDBus::kDefaultCallTimeoutMs;

DBusGConnection* CPlatformDBus::GetSystemBus(GError** error)
{
    DBusGConnection* bus = dbus_g_bus_get(DBUS_BUS_SYSTEM, error);
    if (bus == nullptr)
        return nullptr;
    DBusConnection* connection = dbus_g_connection_get_connection(bus);
    // For a shared bus connection libdbus otherwise ends the process on a disconnect. The setting
    // belongs to the connection, so a replacement needs it again.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    if (!dbus_connection_get_is_connected(connection)) {
        // The library hands out its shared connection until it has handled
        // the connection's end; let it, then ask for a new one.
        while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        // Gives back the reference to the dead connection before the pointer is overwritten. The
        // dispatching above may also have run handlers for other messages still in the queue.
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

DBusMessage* CPlatformDBus::Call(CPlatformProxy& proxy, const char* method, const char* replySignature,
                                 DBusError* error, int firstArgType, ...)
{
    DBusGConnection* bus = proxy.Connection(error);
    if (bus == nullptr)
        return nullptr;
    DBusMessage* call = dbus_message_new_method_call(proxy.Name(), proxy.Path(), proxy.Interface(), method);
    DBusMessage* reply = nullptr;
    if (call == nullptr) {
        dbus_set_error_const(error, DBUS_ERROR_NO_MEMORY, "cannot build the call");
    } else {
        va_list args;
        va_start(args, firstArgType);
        bool appended = dbus_message_append_args_valist(call, firstArgType, args);
        va_end(args);
        if (!appended)
            dbus_set_error_const(error, DBUS_ERROR_NO_MEMORY, "cannot build the call");
        else
            reply = dbus_connection_send_with_reply_and_block(dbus_g_connection_get_connection(bus), call,
                                                              m_CallTimeoutMs, error);
        // The call message is released whether or not it was sent; libdbus keeps its own reference
        // while it needs one.
        dbus_message_unref(call);
    }
    // Callers read the arguments without an error object and rely on this check: past it, the
    // types they name match those in the reply.
    if (reply && !dbus_message_has_signature(reply, replySignature)) {
        dbus_set_error(error, DBUS_ERROR_INVALID_SIGNATURE, "reply of signature \"%s\", expected \"%s\"",
                       dbus_message_get_signature(reply), replySignature);
        dbus_message_unref(reply);
        reply = nullptr;
    }
    return reply;
}

void CPlatformDBus::ReleaseProxy(DBusGProxy*& proxy)
{
    if (proxy) {
        g_object_unref(proxy);
        proxy = nullptr;
    }
}

// Tries to connect at once, but a failure is dropped here, since the next Connection call tries
// again.
CPlatformProxy::CPlatformProxy(const char* what, const char* name, const char* path, const char* interface)
    : m_What(what), m_Name(name), m_Path(path), m_Interface(interface)
{
    DBusError error;
    dbus_error_init(&error);
    Connection(&error);
    dbus_error_free(&error);
}

CPlatformProxy::~CPlatformProxy()
{
    Drop();
}

void CPlatformProxy::Drop()
{
    // The proxy goes first, while the connection it was made on is still held.
    CPlatformDBus::ReleaseProxy(m_Proxy);
    if (m_Bus) {
        dbus_g_connection_unref(m_Bus);
        m_Bus = nullptr;
    }
}

DBusGConnection* CPlatformProxy::Connection(DBusError* error)
{
    if (m_Bus) {
        if (dbus_connection_get_is_connected(dbus_g_connection_get_connection(m_Bus)))
            return m_Bus;
        g_message("%s: the system bus connection ended; the proxy is made anew", m_What);
        Drop();
    }
    GError* busError = nullptr;
    DBusGConnection* bus = CPlatformDBus::GetSystemBus(&busError);
    m_Proxy = CPlatformDBus::MakeProxy(bus, busError, m_What, m_Name, m_Path, m_Interface);
    // m_Bus is set only together with a proxy, so a non-null m_Bus implies both. Otherwise the new
    // reference is given back and m_Bus stays null, which is the answer.
    if (m_Proxy) {
        m_Bus = bus;
    } else {
        if (bus)
            dbus_g_connection_unref(bus);
        // The text is formatted into the D-Bus error before busError, which owns it, is cleared.
        dbus_set_error(error, DBUS_ERROR_DISCONNECTED, "no bus connection: %s", CPlatformDBus::ErrorText(busError));
    }
    g_clear_error(&busError);
    return m_Bus;
}
