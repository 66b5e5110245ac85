// The readers of the bus daemon's answers about a connection, on answers of
// every wrong shape; the right ones come from a real bus in the caller and
// slow-reader tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QXMDbusAnswers.h"

namespace {

// An entry adder appends one dictionary entry to an open a{sv}.
using Entries = std::function<void(DBusMessageIter&)>;

// Appends key and number as one {sv} entry. libdbus wants nested containers closed from the inside
// out, and the dictionary iterator must not be used again until the entry is closed.
void AddUint32(DBusMessageIter& dict, const char* key, dbus_uint32_t number)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &number);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// The same entry with a string in the variant, which lets a case put a text under a key whose
// value should be a number.
void AddString(DBusMessageIter& dict, const char* key, const char* text)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// Appends a group list of count ids, 100, 101 and so on. The type is a one-letter D-Bus code given
// as a string: "u" for the right shape, "i" for a wrong one.
void AddGroups(DBusMessageIter& dict, const char* type, size_t count)
{
    const char* key = "UnixGroupIDs";
    DBusMessageIter entry, variant, ids;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    // The variant needs the signature of its whole content, "au", while the array inside it is
    // opened with the element type "u" alone.
    const std::string signature = std::string("a") + type;
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature.c_str(), &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, type, &ids);
    for (size_t i = 0; i < count; ++i) {
        dbus_uint32_t id = static_cast<dbus_uint32_t>(100 + i);
        // For "i" the same four bytes are taken as a signed number; the ids are small, so the
        // value does not change and only the type differs.
        dbus_message_iter_append_basic(&ids, type[0], &id);
    }
    dbus_message_iter_close_container(&variant, &ids);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// A method return holding one a{sv} with the given entries.
DBusMessage* Dictionary(const Entries& entries)
{
    // A bare return that answers no particular call. That is enough here, because the message is
    // only read and never sent. The caller owns it.
    DBusMessage* answer = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(answer, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // Runs while the array is open, so the adder has to close each container it opens before it
    // returns.
    entries(dict);
    dbus_message_iter_close_container(&args, &dict);
    return answer;
}

// One wrongly or rightly shaped answer and what the readers must make of it. The make function
// builds a new message for its test, which releases it.
struct AnswerCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::function<DBusMessage*()> make;
    bool user;                       // a user is read (then 42)
    int groups;                      // groups read; -1: none told
    bool outgoing;                   // OutgoingBytes is read (then 7)
};

class BusAnswerTest : public testing::TestWithParam<AnswerCase> {};

// Both readers get the same answer, so each case also shows that one reader is not misled by
// content meant for the other.
TEST_P(BusAnswerTest, TakesOnlyWhatHasTheExpectedShape)
{
    DBusMessage* answer = GetParam().make();
    ASSERT_NE(answer, nullptr);
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool haveGroups = false;
    // The 4 is the most groups the reader may return; the case with nine groups depends on it.
    EXPECT_EQ(ReadCredentialsAnswer(answer, 4, uid, groups, haveGroups), GetParam().user);
    if (GetParam().user) {
        EXPECT_EQ(uid, 42u);
    }
    // Folds the flag and the count into one number, so that "no groups told" (-1) stays distinct
    // from an empty list (0).
    EXPECT_EQ(haveGroups ? static_cast<int>(groups.size()) : -1, GetParam().groups);
    uint64_t bytes = 0;
    EXPECT_EQ(ReadOutgoingBytesAnswer(answer, bytes), GetParam().outgoing);
    if (GetParam().outgoing) {
        EXPECT_EQ(bytes, 7u);
    }
    dbus_message_unref(answer);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BusAnswerTest,
    testing::Values(
        AnswerCase{"Empty", [] { return dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN); }, false, -1, false},
        AnswerCase{"AString",
                   [] {
                       DBusMessage* answer = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
                       // The text equals a key the reader looks for, but it stands alone and not
                       // in a dictionary, so it must not count as a user.
                       const char* text = "UnixUserID";
                       dbus_message_append_args(answer, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
                       return answer;
                   },
                   false, -1, false},
        AnswerCase{"AnError",
                   [] {
                       // An error answer carries no dictionary, so nothing is read from it.
                       DBusMessage* answer = dbus_message_new(DBUS_MESSAGE_TYPE_ERROR);
                       dbus_message_set_error_name(answer, DBUS_ERROR_FAILED);
                       return answer;
                   },
                   false, -1, false},
        AnswerCase{"EmptyDictionary", [] { return Dictionary([](DBusMessageIter&) {}); }, false, -1, false},
        AnswerCase{"TextsWhereNumbersBelong",
                   [] {
                       return Dictionary([](DBusMessageIter& d) {
                           // The keys are right but the values are strings. "42" is not converted
                           // to a number: the type has to match.
                           AddString(d, "UnixUserID", "42");
                           AddString(d, "OutgoingBytes", "7");
                       });
                   },
                   false, -1, false},
        AnswerCase{"GroupsOfTheWrongType",
                   [] {
                       return Dictionary([](DBusMessageIter& d) {
                           AddUint32(d, "UnixUserID", 42);
                           // Signed ids are not accepted as groups, so none are told, yet the user
                           // in the same dictionary is still read: a bad entry does not spoil the
                           // others.
                           AddGroups(d, "i", 2);
                       });
                   },
                   true, -1, false},
        AnswerCase{"MoreGroupsThanTheBound",
                   [] {
                       return Dictionary([](DBusMessageIter& d) {
                           // Nine groups are cut to the bound of 4 and the answer is still taken.
                           // The user comes after the list here, which shows that reading goes on
                           // past the cut.
                           AddGroups(d, "u", 9);
                           AddUint32(d, "UnixUserID", 42);
                       });
                   },
                   true, 4, false},
        AnswerCase{"EverythingWithUnknownKeys",
                   [] {
                       return Dictionary([](DBusMessageIter& d) {
                           // A key neither reader needs, with a string value, comes first and must
                           // be passed over without ending the search.
                           AddString(d, "ProcessID", "x");
                           AddUint32(d, "UnixUserID", 42);
                           AddGroups(d, "u", 2);
                           AddUint32(d, "OutgoingBytes", 7);
                       });
                   },
                   true, 2, true}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
