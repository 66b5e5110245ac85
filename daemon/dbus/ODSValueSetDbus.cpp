/*
 * Turns the arguments of a D-Bus message into a value set, and a value set back into arguments.
 * ReadODSValueSet looks at the first argument to choose the dictionary or the flat reader; both
 * pass each pair through AddBounded with a byte count that starts at zero for each message.
 * AppendODSValueSet goes the other way: the set calls AppendEntry, which writes through an
 * iterator carried in a context.
 */
#include "ODSValueSetDbus.h"

#include <glib.h>
#include <string.h>

#include <string>

#include "QXMDbusUtf8.h"

namespace {

const char* Member(DBusMessage* message)
{
    const char* member = dbus_message_get_member(message);
    return member ? member : "";
}

// Adds one pair unless the set would outgrow its bound.
bool AddBounded(CODSValueSet& values, size_t& bytes, dbus_int32_t key, const char* text)
{
    // The count grows before the test, and a total equal to the bound still passes: one text of
    // 65532 bytes plus its 4-byte key makes 65536 and is added, while a further pair, even with an
    // empty text, is refused.
    size_t length = strlen(text);
    bytes += sizeof(dbus_int32_t) + length;
    if (bytes > kODSValueSetMaxBytes)
        return false;
    values.Add(key, std::string(text, length));
    return true;
}

bool Refuse(DBusMessage* message, CODSValueSet& values)
{
    g_warning("%s value set refused: over %u bytes", Member(message),
              static_cast<unsigned>(kODSValueSetMaxBytes));
    // Pairs added before the bound was passed are dropped too, so a refusal leaves no partial set;
    // the constant false lets the readers return this call directly.
    values.Clear();
    return false;
}

bool ReadDictionary(DBusMessage* message, DBusMessageIter* array, CODSValueSet& values)
{
    size_t bytes = 0;
    DBusMessageIter entry;
    dbus_message_iter_recurse(array, &entry);
    for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entry)) {
        DBusMessageIter field;
        dbus_message_iter_recurse(&entry, &field);
        // A key of another type ends the reading but is no failure: the entries before it stay and
        // the answer is true.
        if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_INT32)
            break;
        dbus_int32_t key = 0;
        dbus_message_iter_get_basic(&field, &key);
        // Stays in place when the entry's value is not a string, so the key is kept with an empty
        // text.
        const char* text = "";
        if (dbus_message_iter_next(&field) && dbus_message_iter_get_arg_type(&field) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&field, &text);
        if (!AddBounded(values, bytes, key, text))
            return Refuse(message, values);
    }
    return true;
}

bool ReadPairs(DBusMessage* message, DBusMessageIter* iter, CODSValueSet& values)
{
    size_t bytes = 0;
    int items = 0;
    int pairs = 0;
    while (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_INT32) {
        dbus_int32_t key = 0;
        dbus_message_iter_get_basic(iter, &key);
        ++items;
        // A key that is the last argument is dropped, not added with an empty text.
        if (!dbus_message_iter_next(iter)) {
            g_warning("%s Missing value in KEY-value pair! key=%d at item %d at pair %d", Member(message),
                      static_cast<int>(key), items, pairs);
            break;
        }
        const char* text = "";
        // Remembers whether an argument follows, since the last pair must still be added before
        // the loop ends. With the arguments 5, 7, "x", key 5 gets an empty text, then 7 is read as
        // a key and gets "x".
        bool more = true;
        if (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(iter, &text);
            ++items;
            more = dbus_message_iter_next(iter);
        } else {
            // The wrong item is looked at again as the next key.
            g_warning("%s Value is not a STRING! key=%d at item %d at pair %d", Member(message),
                      static_cast<int>(key), items, pairs);
        }
        if (!AddBounded(values, bytes, key, text))
            return Refuse(message, values);
        ++pairs;
        if (!more)
            break;
    }
    return true;
}

}  // namespace

bool ReadODSValueSet(DBusMessage* message, CODSValueSet& values)
{
    values.Clear();
    DBusMessageIter iter;
    if (message == nullptr || !dbus_message_iter_init(message, &iter)) {
        g_message("%s Message has no arguments!", message ? Member(message) : "");
        return true;
    }
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
        if (dbus_message_iter_get_element_type(&iter) == DBUS_TYPE_DICT_ENTRY)
            return ReadDictionary(message, &iter, values);
        // An array of anything but dictionary entries counts as an empty set, as a message without
        // arguments does; true therefore does not mean that a pair was read.
        return true;
    }
    return ReadPairs(message, &iter, values);
}

namespace {

struct AppendContext {
    DBusMessageIter iter;
    bool ok;
};

int AppendEntry(unsigned long context, ODSKeyType key, std::string& value)
{
    AppendContext* target = reinterpret_cast<AppendContext*>(context);
    dbus_int32_t wireKey = key;
    target->ok = dbus_message_iter_append_basic(&target->iter, DBUS_TYPE_INT32, &wireKey) &&
                 QXMDbusAppendString(&target->iter, value);
    return target->ok ? 1 : 0;
}

}  // namespace

bool AppendODSValueSet(DBusMessage* message, const CODSValueSet& values)
{
    if (message == nullptr)
        return false;
    AppendContext context;
    // Set beforehand because an empty set never reaches AppendEntry and must still count as
    // appended.
    context.ok = true;
    dbus_message_iter_init_append(message, &context.iter);
    values.ForEach(&AppendEntry, reinterpret_cast<unsigned long>(&context));
    return context.ok;
}
