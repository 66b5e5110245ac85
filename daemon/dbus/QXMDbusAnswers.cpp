/*
 * Reads two kinds of dictionary answers into plain values. Both readers hand a small function to
 * ForEachEntry, which checks the answer's shape and walks the entries; the function picks its keys
 * by name and checks the value's type before reading it. Entries with other keys are passed over.
 */
#include "QXMDbusAnswers.h"

#include <string.h>

namespace {

// Calls found(key, value) for each entry of an a{sv} answer whose key is a
// string, the value iterator inside its variant; stops when found answers
// false. False when the answer is not such a dictionary.
template <class Found>
bool ForEachEntry(DBusMessage* answer, Found found)
{
    DBusMessageIter args;
    if (!dbus_message_has_signature(answer, "a{sv}") || !dbus_message_iter_init(answer, &args))
        return false;
    DBusMessageIter entries;
    dbus_message_iter_recurse(&args, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        // The signature check has made sure that the key is a string, so it is read without
        // testing its type.
        dbus_message_iter_get_basic(&entry, &key);
        if (key == nullptr || !dbus_message_iter_next(&entry))
            continue;
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        if (!found(key, value))
            break;
    }
    return true;
}

}  // namespace

// Walks all entries, as the two keys may come in either order. Only the user id decides the
// result; haveGroups is set to true but never to false, so the caller must start it at false. With
// maxGroups 2, the ids 4, 24 and 27 give 4 and 24.
bool ReadCredentialsAnswer(DBusMessage* answer, size_t maxGroups, uid_t& uid, std::vector<gid_t>& groups,
                           bool& haveGroups)
{
    bool haveUid = false;
    ForEachEntry(answer, [&](const char* key, DBusMessageIter& value) {
        if (strcmp(key, "UnixUserID") == 0 && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32) {
            dbus_uint32_t id = 0;
            dbus_message_iter_get_basic(&value, &id);
            uid = static_cast<uid_t>(id);
            haveUid = true;
        } else if (strcmp(key, "UnixGroupIDs") == 0 && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_ARRAY &&
                   dbus_message_iter_get_element_type(&value) == DBUS_TYPE_UINT32) {
            DBusMessageIter ids;
            dbus_message_iter_recurse(&value, &ids);
            groups.clear();
            for (; dbus_message_iter_get_arg_type(&ids) == DBUS_TYPE_UINT32 && groups.size() < maxGroups;
                 dbus_message_iter_next(&ids)) {
                dbus_uint32_t id = 0;
                dbus_message_iter_get_basic(&ids, &id);
                groups.push_back(static_cast<gid_t>(id));
            }
            haveGroups = true;
        }
        return true;
    });
    return haveUid;
}

// Stops at the first OutgoingBytes entry. If its value is not a UINT32, the result is false and
// bytes keeps its old value.
bool ReadOutgoingBytesAnswer(DBusMessage* answer, uint64_t& bytes)
{
    bool found = false;
    ForEachEntry(answer, [&](const char* key, DBusMessageIter& value) {
        if (strcmp(key, "OutgoingBytes") != 0)
            return true;
        if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32) {
            dbus_uint32_t count = 0;
            dbus_message_iter_get_basic(&value, &count);
            bytes = count;
            found = true;
        }
        return false;
    });
    return found;
}
