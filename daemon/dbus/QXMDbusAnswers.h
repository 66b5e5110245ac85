#ifndef CORVANE_DBUS_QXMDBUSANSWERS_H
#define CORVANE_DBUS_QXMDBUSANSWERS_H

// Readers of the bus daemon's answers about another connection. The bytes
// come from outside: a reader takes only the types it expects and answers
// false for anything else.
#include <dbus/dbus.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

// The user and, when the answer tells them, the groups (at most maxGroups)
// of an answer to GetConnectionCredentials; false without a user.
bool ReadCredentialsAnswer(DBusMessage* answer, size_t maxGroups, uid_t& uid, std::vector<gid_t>& groups,
                           bool& haveGroups);

// "OutgoingBytes" of an answer to GetConnectionStats: what waits at the bus
// for that connection to read.
bool ReadOutgoingBytesAnswer(DBusMessage* answer, uint64_t& bytes);

#endif
