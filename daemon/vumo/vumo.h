#ifndef CORVANE_VUMO_VUMO_H
#define CORVANE_VUMO_VUMO_H

// The platform's application library as the daemon uses it: an application
// context on the system bus (the bus named by DBUS_SYSTEM_BUS_ADDRESS when
// set), served on a GLib main context; an RPC object whose method calls reach
// one callback; and a notice when the system time is about to change (the
// signal "changed" of com.velmar.time).
#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vumo_context vumo_context_t;

// One argument of an RPC call: type is the D-Bus type letter ('s', 'i', 'u',
// 'b', 'd'); strings stay valid during the callback only.
typedef struct {
    int type;
    union {
        const char* s;
        gint32 i;
        guint32 u;
        gboolean b;
        double d;
    } value;
} vumo_rpc_t;

// arguments is a GArray of vumo_rpc_t. The result slot may be left alone
// (an empty reply). Answers 0 on success; any other answer is sent to the
// caller as an error, whose text is the result's string when the callback
// set one (it must stay valid after the callback returns; bytes that are not
// valid UTF-8 reach the caller as U+FFFD).
typedef gint (*vumo_rpc_cb_f)(const gchar* interface, const gchar* method, GArray* arguments, gpointer data,
                              vumo_rpc_t* result);
typedef void (*vumo_time_cb_f)(gpointer data);

// Calls with more arguments than this are refused with an error reply.
#define VUMO_RPC_MAX_ARGUMENTS 64

// Null when the bus cannot be reached.
vumo_context_t* vumo_initialize(const gchar* application, const gchar* version, gboolean activation,
                                GMainContext* context);
void vumo_deinitialize(vumo_context_t* context);

// Takes the service name and serves the interface on the object path; 0 on
// success. One RPC object per context.
gint vumo_rpc_set_cb_f(vumo_context_t* context, const gchar* service, const gchar* path, const gchar* interface,
                       vumo_rpc_cb_f callback, gpointer data);
gint vumo_rpc_unset_cb_f(vumo_context_t* context, const gchar* service, const gchar* path, const gchar* interface,
                         vumo_rpc_cb_f callback);

// During an RPC callback: the unique bus name of the caller being served
// (null outside a callback), and the context's bus connection, on which the
// bus daemon can be asked who that caller is.
const gchar* vumo_rpc_get_sender(vumo_context_t* context);
struct DBusConnection* vumo_get_connection(vumo_context_t* context);

gint vumo_time_set_notification_cb(vumo_context_t* context, vumo_time_cb_f callback, gpointer data);

// Tests: raise the time-change notice as the platform would.
void vumo_time_raise_change(vumo_context_t* context);

#ifdef __cplusplus
}
#endif

#endif
