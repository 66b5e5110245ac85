// The bus daemon's answers about a connection, as bytes off the bus: what
// the message library accepts goes through both readers.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "QXMDbusAnswers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* answer = dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
    dbus_error_free(&error);
    if (answer == nullptr)
        return 0;
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool haveGroups = false;
    ReadCredentialsAnswer(answer, 1024, uid, groups, haveGroups);
    uint64_t bytes = 0;
    ReadOutgoingBytesAnswer(answer, bytes);
    dbus_message_unref(answer);
    return 0;
}
