#include "QXMDbus.h"

#include "CQXMLogger.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>
#include <glib.h>

#include <string>

int CQXMDbus::m_IcdStateTimeoutMs = 30000;
int CQXMDbus::m_IcdConnectTimeoutMs = 180000;

namespace {

const char kInterface[] = "com.velmar.email.CV";
const char kMailAppName[] = "com.velmar.email.CL";
const char kMailAppPath[] = "/com/velmar/email/CL";
const char kMailAppInterface[] = "com.velmar.email.CL";
const char kIcdName[] = "com.velmar.icd";
const char kIcdPath[] = "/com/velmar/icd";
const char kIcdInterface[] = "com.velmar.icd";

int64_t NowMillis()
{
    return g_get_monotonic_time() / 1000;
}

// Frees the error on every path.
struct ScopedError {
    ScopedError() { dbus_error_init(&m_Error); }
    ~ScopedError() { dbus_error_free(&m_Error); }
    DBusError m_Error;
};

struct ScopedMessage {
    explicit ScopedMessage(DBusMessage* message) : m_Message(message) {}
    ~ScopedMessage()
    {
        if (m_Message)
            dbus_message_unref(m_Message);
    }
    ScopedMessage(const ScopedMessage&) = delete;
    ScopedMessage& operator=(const ScopedMessage&) = delete;
    DBusMessage* m_Message;
};

}  // namespace

CQXMDbus::CQXMDbus() : m_Connection(nullptr), m_LastPollMillis(NowMillis()) {}

CQXMDbus::~CQXMDbus()
{
    if (m_Connection) {
        dbus_connection_close(m_Connection);
        dbus_connection_unref(m_Connection);
    }
}

int CQXMDbus::InitDbus()
{
    if (m_Connection)
        return 0;
    ScopedError error;
    // A connection of its own: closing it at the end leaves any shared one
    // that platform code holds alone.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error.m_Error);
    if (!connection) {
        g_warning("Dbus connect failed: %s", error.m_Error.message ? error.m_Error.message : "unknown error");
        return 1;
    }
    // A lost bus must end the service, not the daemon.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    int owner = dbus_bus_request_name(connection, kServiceName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.m_Error);
    if (owner != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        g_warning("Dbus name %s not taken: %s", kServiceName,
                  dbus_error_is_set(&error.m_Error) ? error.m_Error.message : "owned by another");
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return 1;
    }
    dbus_connection_setup_with_g_main(connection, nullptr);
    m_Connection = connection;
    m_LastPollMillis = NowMillis();
    return 0;
}

void CQXMDbus::Poll()
{
    m_LastPollMillis = NowMillis();
    if (!m_Connection)
        return;
    dbus_connection_read_write(m_Connection, 0);
    while (dbus_connection_dispatch(m_Connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

bool CQXMDbus::IsPollDue() const
{
    return NowMillis() - m_LastPollMillis > kPollDueMillis;
}

void CQXMDbus::EmitStarted()
{
    EmitSignal("Started", nullptr, nullptr);
}

void CQXMDbus::EmitAuthFailed()
{
    EmitSignal("AuthFailed", nullptr, nullptr);
}

void CQXMDbus::EmitNotifyUI(const char* name, const char* value)
{
    EmitSignal("NotifyUI", name ? name : "", value ? value : "");
}

void CQXMDbus::EmitSignal(const char* member, const char* first, const char* second)
{
    if (!m_Connection)
        return;
    ScopedMessage signal(dbus_message_new_signal(kObjectPath, kInterface, member));
    if (!signal.m_Message) {
        std::string text = std::string("DBUS ") + member + " Null Message: ";
        CQXMLogger::Log(CQXMLogger::kUtilities, text.c_str());
        return;
    }
    // Texts that are not UTF-8 would make libdbus end the process.
    if (first && (!dbus_validate_utf8(first, nullptr) || !dbus_validate_utf8(second, nullptr) ||
                  !dbus_message_append_args(signal.m_Message, DBUS_TYPE_STRING, &first, DBUS_TYPE_STRING,
                                            &second, DBUS_TYPE_INVALID))) {
        std::string text = std::string("DBUS ") + member + " Null Message: ";
        CQXMLogger::Log(CQXMLogger::kUtilities, text.c_str());
        return;
    }
    if (!dbus_connection_send(m_Connection, signal.m_Message, nullptr)) {
        std::string text = std::string("DBUS ") + member + " dbus_connection_send error: Out of Memory";
        CQXMLogger::Log(CQXMLogger::kUtilities, text.c_str());
        return;
    }
    dbus_connection_flush(m_Connection);
}

void CQXMDbus::SendEndSyncNotification(uint32_t flags)
{
    SendToMailApplication("EndSyncNotification", &flags);
}

void CQXMDbus::SendFlushSendQueue()
{
    SendToMailApplication("FlushSendQueue", nullptr);
}

void CQXMDbus::SendHibernating()
{
    SendToMailApplication("Hibernating", nullptr);
}

void CQXMDbus::SendToMailApplication(const char* member, const uint32_t* flags)
{
    if (!m_Connection)
        return;
    ScopedMessage call(dbus_message_new_method_call(kMailAppName, kMailAppPath, kMailAppInterface, member));
    if (!call.m_Message)
        return;
    if (flags && !dbus_message_append_args(call.m_Message, DBUS_TYPE_UINT32, flags, DBUS_TYPE_INVALID))
        return;
    dbus_message_set_no_reply(call.m_Message, TRUE);
    dbus_connection_send(m_Connection, call.m_Message, nullptr);
}

bool CQXMDbus::IcdGetState(bool& connected)
{
    connected = false;
    if (!m_Connection)
        return false;
    ScopedMessage call(dbus_message_new_method_call(kIcdName, kIcdPath, kIcdInterface, "get_state"));
    if (!call.m_Message)
        return false;
    ScopedError error;
    ScopedMessage reply(
        dbus_connection_send_with_reply_and_block(m_Connection, call.m_Message, m_IcdStateTimeoutMs, &error.m_Error));
    if (dbus_error_is_set(&error.m_Error))
        g_message("ICD get_state ERROR %s", error.m_Error.message);
    if (!reply.m_Message) {
        g_message("ICD get_state: no reply");
        return false;
    }
    dbus_uint32_t count = 0;
    ScopedError argError;
    // Only a count is read; a reply of another shape counts as no connection.
    if (!dbus_message_get_args(reply.m_Message, &argError.m_Error, DBUS_TYPE_UINT32, &count, DBUS_TYPE_INVALID)) {
        g_message("ICD get_state ERROR %s", argError.m_Error.message);
        return false;
    }
    g_message("ICD get_state: count is %d", static_cast<int>(count));
    connected = static_cast<int32_t>(count) > 0;
    return true;
}

bool CQXMDbus::IcdConnect(bool& connected)
{
    connected = false;
    if (!m_Connection)
        return false;
    ScopedMessage call(dbus_message_new_method_call(kIcdName, kIcdPath, kIcdInterface, "connect"));
    if (!call.m_Message)
        return false;
    const char* any = "[ANY]";
    dbus_uint32_t zero = 0;
    if (!dbus_message_append_args(call.m_Message, DBUS_TYPE_STRING, &any, DBUS_TYPE_UINT32, &zero, DBUS_TYPE_INVALID))
        return false;
    ScopedError error;
    ScopedMessage reply(
        dbus_connection_send_with_reply_and_block(m_Connection, call.m_Message, m_IcdConnectTimeoutMs, &error.m_Error));
    if (dbus_error_is_set(&error.m_Error))
        g_message("ICD connect ERROR %s", error.m_Error.message);
    if (!reply.m_Message) {
        g_message("ICD connect: no reply");
        return false;
    }
    const char* iap = nullptr;
    DBusMessageIter args;
    if (dbus_message_iter_init(reply.m_Message, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&args, &iap);
    std::string text = std::string("ICD connect: iap is ") + (iap ? iap : "NOPE");
    CQXMLogger::Log(CQXMLogger::kUtilities, text.c_str());
    connected = iap != nullptr;
    return true;
}
