/*
 * Keeps at most one bus connection and sends method calls over it. Both sending methods go through
 * Connect first, which reuses a live connection and replaces a dead one, so callers need not
 * connect beforehand. The stored error record tells of failed connecting only; a blocking call
 * that fails later just yields null. Disconnect is the one place where a connection is let go.
 */
#include "QXMDbusClient.h"

#include <dbus/dbus-glib-lowlevel.h>

int CQXMDbusClient::m_DefaultReplyTimeoutMs = CQXMDbusClient::kDefaultReplyTimeoutMs;

CQXMDbusClient::CQXMDbusClient()
{
    dbus_error_init(&m_Error);
}

CQXMDbusClient::~CQXMDbusClient()
{
    Disconnect();
    dbus_error_free(&m_Error);
}

bool CQXMDbusClient::HasError()
{
    return dbus_error_is_set(&m_Error);
}

DBusError* CQXMDbusClient::GetError()
{
    return &m_Error;
}

bool CQXMDbusClient::Connect()
{
    if (m_Connection) {
        if (dbus_connection_get_is_connected(m_Connection))
            return true;
        // The bus went away (a restart): a dead connection would fail every
        // call from now on, so open a new one.
        Disconnect();
    }
    // The library refuses an error record that is still set.
    dbus_error_free(&m_Error);
    m_Connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &m_Error);
    if (m_Connection == nullptr) {
        // Keeps HasError true after every failed attempt, even if the library gave no reason.
        if (!dbus_error_is_set(&m_Error))
            dbus_set_error_const(&m_Error, DBUS_ERROR_DISCONNECTED, "no connection to the system bus");
        return false;
    }
    m_OwnsConnection = true;
    if (dbus_error_is_set(&m_Error)) {
        Disconnect();
        return false;
    }
    // A bus restart must not end the daemon from inside the D-Bus library.
    dbus_connection_set_exit_on_disconnect(m_Connection, FALSE);
    dbus_connection_setup_with_g_main(m_Connection, nullptr);
    return true;
}

bool CQXMDbusClient::SetConnection(DBusConnection* connection)
{
    Disconnect();
    dbus_error_free(&m_Error);
    // Takes a reference of its own, which Disconnect later drops; the caller's reference stays the
    // caller's.
    if (connection)
        m_Connection = dbus_connection_ref(connection);
    if (m_Connection == nullptr) {
        dbus_set_error_const(&m_Error, DBUS_ERROR_DISCONNECTED, "SetConnection Failed");
        return false;
    }
    dbus_connection_set_exit_on_disconnect(m_Connection, FALSE);
    dbus_connection_setup_with_g_main(m_Connection, nullptr);
    return true;
}

void CQXMDbusClient::Disconnect()
{
    if (m_Connection) {
        // A private connection must be closed before its last reference goes. Clearing the flag
        // below keeps a connection adopted later from being closed.
        if (m_OwnsConnection)
            dbus_connection_close(m_Connection);
        dbus_connection_unref(m_Connection);
        m_Connection = nullptr;
        m_OwnsConnection = false;
    }
}

DBusConnection* CQXMDbusClient::GetConnection()
{
    return m_Connection;
}

void CQXMDbusClient::Flush()
{
    if (m_Connection)
        dbus_connection_flush(m_Connection);
}

DBusMessage* CQXMDbusClient::SendWithReplyAndBlock(DBusMessage* message, int timeoutMs)
{
    if (message == nullptr || !Connect())
        return nullptr;
    // With the default unchanged, -1 becomes 25000 ms, while 0 and other finite values pass
    // through.
    if (timeoutMs < 0 || timeoutMs == DBUS_TIMEOUT_INFINITE)
        timeoutMs = m_DefaultReplyTimeoutMs;
    // A local record, so a failed call does not overwrite the connection error in m_Error.
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_Connection, message, timeoutMs, &error);
    dbus_error_free(&error);
    return reply;
}

void CQXMDbusClient::Send(DBusMessage* message)
{
    if (message == nullptr || !Connect())
        return;
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(m_Connection, message, &pending, DBUS_TIMEOUT_USE_DEFAULT))
        return;
    Flush();
    // Cancelling only drops the reply, as the message was already flushed. The library leaves
    // pending null when the connection is already disconnected.
    if (pending) {
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
}
