/*
 * Makes text valid UTF-8 before it is appended to a D-Bus message; the append overloads all end in
 * the one that takes an iterator.
 */
#include "QXMDbusUtf8.h"

#include <glib.h>

std::string QXMDbusValidUtf8(const std::string& text)
{
    // Given an explicit length, GLib also rejects an embedded NUL, so such text is repaired
    // instead of being cut short at the c_str() below.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string QXMDbusValidUtf8(const char* text)
{
    return QXMDbusValidUtf8(std::string(text ? text : ""));
}

bool QXMDbusAppendString(DBusMessageIter* iter, const std::string& text)
{
    std::string valid = QXMDbusValidUtf8(text);
    // For a string, libdbus wants the address of a char pointer, not the pointer itself.
    const char* pointer = valid.c_str();
    return dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &pointer);
}

bool QXMDbusAppendString(DBusMessage* message, const std::string& text)
{
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    return QXMDbusAppendString(&iter, text);
}

bool QXMDbusAppendString(DBusMessage* message, const char* text)
{
    return QXMDbusAppendString(message, std::string(text ? text : ""));
}
