#ifndef CORVANE_DBUS_QXMDBUSUTF8_H
#define CORVANE_DBUS_QXMDBUSUTF8_H

#include <dbus/dbus.h>

#include <string>

// The D-Bus library ends the process when it is handed a string that is not
// valid UTF-8, and texts from the gateway, the mail store or a caller may be
// anything. Every string the daemon puts on the bus passes through here:
// invalid bytes (and encoded surrogates, and NULs) become U+FFFD.
std::string QXMDbusValidUtf8(const std::string& text);
std::string QXMDbusValidUtf8(const char* text);

// Appends one STRING argument, made valid first (a null text as empty).
bool QXMDbusAppendString(DBusMessageIter* iter, const std::string& text);
bool QXMDbusAppendString(DBusMessage* message, const std::string& text);
bool QXMDbusAppendString(DBusMessage* message, const char* text);

#endif
