#include "vumo.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <string>

#include "QXMDbusUtf8.h"

namespace {

const char kTimeInterface[] = "com.velmar.time";
const char kTimeMember[] = "changed";
const char kTimeMatch[] = "type='signal',interface='com.velmar.time'";
const char kTooManyArguments[] = "org.corvane.Platform.Error.TooManyArguments";

}  // namespace

struct vumo_context {
    DBusConnection* m_Connection = nullptr;
    std::string m_Application;

    std::string m_Service;
    std::string m_Path;
    std::string m_Interface;
    vumo_rpc_cb_f m_RpcCallback = nullptr;
    gpointer m_RpcData = nullptr;
    const char* m_RpcSender = nullptr;

    vumo_time_cb_f m_TimeCallback = nullptr;
    gpointer m_TimeData = nullptr;
    bool m_FilterAdded = false;

    // A restarted bus leaves the connection closed for good; it is made again
    // after a back-off, with the name, object and match it held.
    GMainContext* m_MainContext = nullptr;
    GSource* m_Reconnect = nullptr;
    guint m_BackOffSeconds = 0;
};

namespace {

DBusHandlerResult HandleRpc(DBusConnection* connection, DBusMessage* message, void* data)
{
    vumo_context_t* context = static_cast<vumo_context_t*>(data);
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL || !context->m_RpcCallback)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* interface = dbus_message_get_interface(message);
    if (interface && context->m_Interface != interface)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    GArray* arguments = g_array_new(FALSE, TRUE, sizeof(vumo_rpc_t));
    DBusMessageIter iter;
    bool tooMany = false;
    if (dbus_message_iter_init(message, &iter)) {
        do {
            if (arguments->len >= VUMO_RPC_MAX_ARGUMENTS) {
                tooMany = true;
                break;
            }
            vumo_rpc_t argument = {};
            argument.type = dbus_message_iter_get_arg_type(&iter);
            switch (argument.type) {
            case DBUS_TYPE_STRING:
                dbus_message_iter_get_basic(&iter, &argument.value.s);
                break;
            case DBUS_TYPE_INT32:
                dbus_message_iter_get_basic(&iter, &argument.value.i);
                break;
            case DBUS_TYPE_UINT32:
                dbus_message_iter_get_basic(&iter, &argument.value.u);
                break;
            case DBUS_TYPE_BOOLEAN: {
                dbus_bool_t value = FALSE;
                dbus_message_iter_get_basic(&iter, &value);
                argument.value.b = value ? TRUE : FALSE;
                break;
            }
            case DBUS_TYPE_DOUBLE:
                dbus_message_iter_get_basic(&iter, &argument.value.d);
                break;
            default:
                // Other types reach the callback as an argument it skips.
                argument.type = 0;
                break;
            }
            g_array_append_val(arguments, argument);
        } while (dbus_message_iter_next(&iter));
    }

    DBusMessage* reply = nullptr;
    if (tooMany) {
        g_message("RPC %s refused: more than %d arguments", dbus_message_get_member(message), VUMO_RPC_MAX_ARGUMENTS);
        reply = dbus_message_new_error(message, kTooManyArguments, "too many arguments");
    } else {
        vumo_rpc_t result = {};
        context->m_RpcSender = dbus_message_get_sender(message);
        const gint status = context->m_RpcCallback(context->m_Interface.c_str(), dbus_message_get_member(message),
                                                   arguments, context->m_RpcData, &result);
        context->m_RpcSender = nullptr;
        // A call that failed is answered as one, with the callback's text.
        // That text may quote the caller's own bytes (a path from a URI),
        // and the bus library ends the process on an error text that is not
        // valid UTF-8.
        if (status != 0) {
            const std::string text = QXMDbusValidUtf8(
                result.type == DBUS_TYPE_STRING && result.value.s ? result.value.s : "failed");
            reply = dbus_message_new_error(message, DBUS_ERROR_FAILED, text.c_str());
        } else {
            reply = dbus_message_new_method_return(message);
            if (reply && result.type == DBUS_TYPE_INT32)
                dbus_message_append_args(reply, DBUS_TYPE_INT32, &result.value.i, DBUS_TYPE_INVALID);
        }
    }
    g_array_free(arguments, TRUE);
    if (reply) {
        if (!dbus_message_get_no_reply(message))
            dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

const guint kFirstBackOffSeconds = 1;
const guint kLastBackOffSeconds = 60;

void ScheduleReconnect(vumo_context_t* context);

DBusHandlerResult FilterDisconnected(DBusConnection*, DBusMessage* message, void* data)
{
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
        vumo_context_t* context = static_cast<vumo_context_t*>(data);
        g_message("platform: connection to the bus lost");
        context->m_BackOffSeconds = kFirstBackOffSeconds;
        ScheduleReconnect(context);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult FilterTime(DBusConnection*, DBusMessage* message, void* data);

// Serves the platform's RPC name and object on the connection; 0 or the
// step that failed.
gint ServeRpc(vumo_context_t* context)
{
    DBusError error;
    dbus_error_init(&error);
    int owner = dbus_bus_request_name(context->m_Connection, context->m_Service.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                      &error);
    dbus_error_free(&error);
    if (owner != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER && owner != DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER)
        return 3;
    static const DBusObjectPathVTable table = {nullptr, HandleRpc, nullptr, nullptr, nullptr, nullptr};
    if (!dbus_connection_register_object_path(context->m_Connection, context->m_Path.c_str(), &table, context))
        return 4;
    return 0;
}

bool WatchTime(vumo_context_t* context)
{
    if (!dbus_connection_add_filter(context->m_Connection, FilterTime, context, nullptr))
        return false;
    // Without a reply: the match takes effect before any later signal.
    dbus_bus_add_match(context->m_Connection, kTimeMatch, nullptr);
    return true;
}

DBusConnection* Connect(vumo_context_t* context)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!connection) {
        g_message("platform: no system bus: %s", error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    dbus_connection_setup_with_g_main(connection, context->m_MainContext);
    dbus_connection_add_filter(connection, FilterDisconnected, context, nullptr);
    return connection;
}

void Disconnect(vumo_context_t* context)
{
    if (!context->m_Connection)
        return;
    if (context->m_RpcCallback)
        dbus_connection_unregister_object_path(context->m_Connection, context->m_Path.c_str());
    if (context->m_FilterAdded)
        dbus_connection_remove_filter(context->m_Connection, FilterTime, context);
    dbus_connection_remove_filter(context->m_Connection, FilterDisconnected, context);
    dbus_connection_close(context->m_Connection);
    dbus_connection_unref(context->m_Connection);
    context->m_Connection = nullptr;
}

gboolean Reconnect(gpointer data)
{
    vumo_context_t* context = static_cast<vumo_context_t*>(data);
    g_source_unref(context->m_Reconnect);
    context->m_Reconnect = nullptr;
    Disconnect(context);
    context->m_Connection = Connect(context);
    if (context->m_Connection && (!context->m_RpcCallback || ServeRpc(context) == 0) &&
        (!context->m_FilterAdded || WatchTime(context))) {
        g_message("platform: connection to the bus restored");
        return G_SOURCE_REMOVE;
    }
    context->m_BackOffSeconds = std::min(context->m_BackOffSeconds * 2, kLastBackOffSeconds);
    ScheduleReconnect(context);
    return G_SOURCE_REMOVE;
}

void ScheduleReconnect(vumo_context_t* context)
{
    if (context->m_Reconnect)
        return;
    context->m_Reconnect = g_timeout_source_new_seconds(context->m_BackOffSeconds);
    g_source_set_callback(context->m_Reconnect, Reconnect, context, nullptr);
    g_source_attach(context->m_Reconnect, context->m_MainContext);
}

DBusHandlerResult FilterTime(DBusConnection*, DBusMessage* message, void* data)
{
    vumo_context_t* context = static_cast<vumo_context_t*>(data);
    if (context->m_TimeCallback && dbus_message_is_signal(message, kTimeInterface, kTimeMember))
        context->m_TimeCallback(context->m_TimeData);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

extern "C" {

vumo_context_t* vumo_initialize(const gchar* application, const gchar* version, gboolean activation,
                                GMainContext* mainContext)
{
    (void)version;
    (void)activation;
    vumo_context_t* context = new vumo_context;
    context->m_MainContext = mainContext;
    context->m_Connection = Connect(context);
    if (!context->m_Connection) {
        delete context;
        return nullptr;
    }
    context->m_Application = application ? application : "";
    return context;
}

void vumo_deinitialize(vumo_context_t* context)
{
    if (!context)
        return;
    if (context->m_Reconnect) {
        g_source_destroy(context->m_Reconnect);
        g_source_unref(context->m_Reconnect);
    }
    Disconnect(context);
    delete context;
}

gint vumo_rpc_set_cb_f(vumo_context_t* context, const gchar* service, const gchar* path, const gchar* interface,
                       vumo_rpc_cb_f callback, gpointer data)
{
    if (!context || !service || !path || !interface || !callback || context->m_RpcCallback)
        return 1;
    if (!dbus_validate_bus_name(service, nullptr) || !dbus_validate_path(path, nullptr) ||
        !dbus_validate_interface(interface, nullptr))
        return 2;
    if (!context->m_Connection)
        return 3;
    context->m_Service = service;
    context->m_Path = path;
    context->m_Interface = interface;
    gint result = ServeRpc(context);
    if (result != 0)
        return result;
    context->m_RpcCallback = callback;
    context->m_RpcData = data;
    return 0;
}

gint vumo_rpc_unset_cb_f(vumo_context_t* context, const gchar* service, const gchar* path, const gchar* interface,
                         vumo_rpc_cb_f callback)
{
    if (!context || !context->m_RpcCallback || !service || !path || !interface || callback != context->m_RpcCallback ||
        context->m_Service != service || context->m_Path != path || context->m_Interface != interface)
        return 1;
    context->m_RpcCallback = nullptr;
    context->m_RpcData = nullptr;
    if (!context->m_Connection)
        return 0;
    dbus_connection_unregister_object_path(context->m_Connection, path);
    DBusError error;
    dbus_error_init(&error);
    dbus_bus_release_name(context->m_Connection, service, &error);
    dbus_error_free(&error);
    return 0;
}

const gchar* vumo_rpc_get_sender(vumo_context_t* context)
{
    return context ? context->m_RpcSender : nullptr;
}

DBusConnection* vumo_get_connection(vumo_context_t* context)
{
    return context ? context->m_Connection : nullptr;
}

gint vumo_time_set_notification_cb(vumo_context_t* context, vumo_time_cb_f callback, gpointer data)
{
    if (!context)
        return 1;
    context->m_TimeCallback = callback;
    context->m_TimeData = data;
    if (!context->m_FilterAdded) {
        if (!context->m_Connection || !WatchTime(context))
            return 2;
        context->m_FilterAdded = true;
    }
    return 0;
}

void vumo_time_raise_change(vumo_context_t* context)
{
    if (context && context->m_TimeCallback)
        context->m_TimeCallback(context->m_TimeData);
}

}  // extern "C"
