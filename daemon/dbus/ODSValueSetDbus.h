#ifndef CORVANE_DBUS_ODSVALUESETDBUS_H
#define CORVANE_DBUS_ODSVALUESETDBUS_H

#include <dbus/dbus.h>

#include <stddef.h>

#include "ODSValueSet.h"

// The most a value set from the bus may hold, keys and texts counted
// together; a larger one is refused whole.
constexpr size_t kODSValueSetMaxBytes = 64 * 1024;

// Reads a setup wizard's call into the set, which is cleared first. The
// values come either as one a{is} dictionary or as flat int32/string pairs
// (the form the daemon itself sends); both give the same set, entries in
// message order. False, with the set left empty, when the set would exceed
// kODSValueSetMaxBytes; a malformed tail ends the reading with what came
// before it (logged).
bool ReadODSValueSet(DBusMessage* message, CODSValueSet& values);

// Appends the set as flat arguments: for each entry in order an int32 key
// then its text (made valid UTF-8). An empty set appends nothing.
bool AppendODSValueSet(DBusMessage* message, const CODSValueSet& values);

#endif
