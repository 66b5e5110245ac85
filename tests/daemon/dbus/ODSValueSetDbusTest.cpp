/*
 * Checks the conversion between CODSValueSet and D-Bus message arguments in both directions. The
 * inbound tests build a method call in memory, pass it through ReadODSValueSet and compare the
 * resulting set rendered as one string, so they need no bus. The outbound tests fill a call with
 * AppendODSValueSet, send it to a wizard process on a private bus and compare the line that
 * process writes about what arrived.
 */
#include <gtest/gtest.h>

#include <string>

#include "DbusTestSupport.h"
#include "GLogCapture.h"
#include "ODSValueSetDbus.h"
#include "QXMDbusClient.h"

namespace {

const char kWizard[] = "org.corvane.TestWizard";

// Renders the set as "key=value;" for each entry in ForEach order, so one string comparison covers
// content, order, repeated keys and empty values: 7 with "a" and 8 with an empty text give
// "7=a;8=;".
std::string Entries(const CODSValueSet& set)
{
    std::string text;
    // The callback captures nothing and gets its state through an unsigned long, so the address of
    // text travels as the context and is cast back inside. That holds because text outlives the
    // walk and the type is as wide as a pointer here.
    set.ForEach(
        [](unsigned long context, ODSKeyType key, std::string& value) {
            *reinterpret_cast<std::string*>(context) += std::to_string(key) + "=" + value + ";";
            return 1;
        },
        reinterpret_cast<unsigned long>(&text));
    return text;
}

struct Pair {
    dbus_int32_t key;
    const char* value;
};

// The caller owns the returned message. The member name matters to the tests, because the expected
// log lines begin with it.
DBusMessage* NewCall()
{
    return dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV", "com.velmar.email.CV",
                                        "ODSStart");
}

// The pairs as one a{is} argument, as a wizard following the dictionary form
// sends them.
DBusMessage* DictionaryCall(const std::vector<Pair>& pairs)
{
    DBusMessage* call = NewCall();
    DBusMessageIter iter, array;
    dbus_message_iter_init_append(call, &iter);
    // The element signature has to be given for the array, while each dictionary entry is opened
    // with a null signature, as libdbus requires for that container type.
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{is}", &array);
    for (const Pair& p : pairs) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &p.key);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &p.value);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(&iter, &array);
    return call;
}

// The pairs as alternating top-level int32 and string arguments. Each append goes to the end, so
// two pairs give the signature "isis" and an empty list leaves the call without arguments.
DBusMessage* FlatCall(const std::vector<Pair>& pairs)
{
    DBusMessage* call = NewCall();
    for (const Pair& p : pairs)
        dbus_message_append_args(call, DBUS_TYPE_INT32, &p.key, DBUS_TYPE_STRING, &p.value, DBUS_TYPE_INVALID);
    return call;
}

// Takes over the caller's reference to the call and releases it after reading.
std::string Read(DBusMessage* call, bool* ok = nullptr)
{
    CODSValueSet set;
    // An entry put in beforehand makes each expected string also prove that reading replaces the
    // old content, even when the call is empty or refused.
    set.Add(99, "left from before");
    bool read = ReadODSValueSet(call, set);
    if (ok)
        *ok = read;
    dbus_message_unref(call);
    return Entries(set);
}

TEST(ODSValueSetInbound, DictionaryAndFlatPairsGiveTheSameSet)
{
    // The keys are out of order, 24 occurs twice and 6 has an empty text. The set comes back
    // sorted by key, with t1 still before t2 and the empty value kept.
    const std::vector<Pair> pairs = {{9, "iface"}, {7, "bus"}, {24, "t1"}, {8, "/p"}, {24, "t2"}, {6, ""}};
    const std::string expected = "6=;7=bus;8=/p;9=iface;24=t1;24=t2;";
    EXPECT_EQ(Read(DictionaryCall(pairs)), expected);
    EXPECT_EQ(Read(FlatCall(pairs)), expected);
    EXPECT_EQ(Read(DictionaryCall({})), "");
    EXPECT_EQ(Read(NewCall()), "");
}

TEST(ODSValueSetInbound, MalformedFlatTailsKeepTheCompletePairs)
{
    GLogCapture log;
    DBusMessage* call = FlatCall({{7, "a"}});
    // Items and pairs count from 0: 7 and "a" are items 0 and 1, this key is item 2, so the log
    // reports the missing value at item 3 of pair 1.
    dbus_int32_t key = 8;
    dbus_message_append_args(call, DBUS_TYPE_INT32, &key, DBUS_TYPE_INVALID);
    EXPECT_EQ(Read(call), "7=a;");

    // A value that is no string stores the key with an empty text.
    call = FlatCall({{7, "a"}});
    dbus_int32_t number = 5;
    const char* text = kWizard;
    // The arguments are 7, "a", 8, 5 and the text. Key 8 finds a number where its value belongs
    // and is stored empty; the 5 is not skipped but read as the next key, with the text as its
    // value.
    dbus_message_append_args(call, DBUS_TYPE_INT32, &key, DBUS_TYPE_INT32, &number, DBUS_TYPE_STRING,
                             &text, DBUS_TYPE_INVALID);
    EXPECT_EQ(Read(call), "5=org.corvane.TestWizard;7=a;8=;");

    // An array of anything but dictionary entries holds no pairs.
    call = NewCall();
    const char* texts[] = {"x"};
    const char** ptexts = texts;
    dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &ptexts, 1, DBUS_TYPE_INVALID);
    EXPECT_EQ(Read(call), "");

    std::string lines;
    for (const auto& l : log.Lines())
        lines += l.text + "\n";
    EXPECT_NE(lines.find("ODSStart Missing value in KEY-value pair! key=8 at item 3 at pair 1"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("ODSStart Value is not a STRING! key=8 at item 3 at pair 1"), std::string::npos)
        << lines;
}

TEST(ODSValueSetInbound, OversizedSetsAreRefusedWhole)
{
    // One half fits the bound, but two halves plus the 5 bytes of "small" exceed it, even if the
    // division rounds down. The small pair must not survive either, since a refused set comes back
    // empty.
    std::string big(kODSValueSetMaxBytes / 2, 'x');
    for (bool dictionary : {true, false}) {
        GLogCapture log;
        std::vector<Pair> pairs = {{1, "small"}, {2, big.c_str()}, {3, big.c_str()}};
        bool ok = true;
        EXPECT_EQ(Read(dictionary ? DictionaryCall(pairs) : FlatCall(pairs), &ok), "");
        EXPECT_FALSE(ok);
        // One warning for the whole set, not one for each pair that did not fit.
        ASSERT_EQ(log.At(G_LOG_LEVEL_WARNING).size(), 1u);
        EXPECT_NE(log.At(G_LOG_LEVEL_WARNING)[0].find("ODSStart value set refused"), std::string::npos);
    }
    // Just under the bound is taken.
    std::string fits(kODSValueSetMaxBytes - 4, 'y');
    bool ok = false;
    // The rendered text is 3 characters longer than the value: the key 1, the equals sign and the
    // semicolon.
    EXPECT_EQ(Read(FlatCall({{1, fits.c_str()}}), &ok).size(), fits.size() + 3);
    EXPECT_TRUE(ok);
}

// The outbound form as the fake wizard on the private bus receives it.
class ODSValueSetOutbound : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        ASSERT_TRUE(StartPeer(m_Wizard, CORVANE_ODS_WIZARD, {}));
    }
    void TearDown() override
    {
        // The wizard is a client of the private bus, so it is stopped before the base class takes
        // the bus down.
        m_Wizard.Stop();
        PrivateBusTest::TearDown();
    }

    std::string SendAndRecord(const CODSValueSet& set)
    {
        DBusMessage* call = dbus_message_new_method_call(kWizard, "/w", "org.corvane.Wizard", "ODSShow");
        // ASSERT macros need a void function, so a failure here is recorded with EXPECT and the
        // helper still returns a line to compare.
        EXPECT_TRUE(AppendODSValueSet(call, set));
        std::string answer = Describe(m_Client.SendWithReplyAndBlock(call, 5000));
        dbus_message_unref(call);
        EXPECT_EQ(answer, "reply is 1");
        std::string line;
        m_Wizard.ReadLine(line, 5000);
        return line;
    }

    PeerProcess m_Wizard;
    CQXMDbusClient m_Client;
};

TEST_F(ODSValueSetOutbound, FlatPairsInKeyOrder)
{
    CODSValueSet set;
    set.Add(21, "1");
    set.Add(5, "4");
    EXPECT_EQ(SendAndRecord(set), "call ODSShow /w org.corvane.Wizard isis [5, \"4\", 21, \"1\"]");
    // An empty set appends no arguments; the signature is then empty, which leaves two spaces
    // before the brackets.
    EXPECT_EQ(SendAndRecord(CODSValueSet()), "call ODSShow /w org.corvane.Wizard  []");
    CODSValueSet terms;
    // D-Bus strings must be valid UTF-8. Neither byte is, so each is replaced by U+FFFD, the three
    // bytes EF BF BD, and the call still goes out.
    terms.Add(24, "\xFF\xFE");
    terms.Add(24, "ok");
    EXPECT_EQ(SendAndRecord(terms),
              "call ODSShow /w org.corvane.Wizard isis [24, \"\xEF\xBF\xBD\xEF\xBF\xBD\", 24, \"ok\"]");
}

}  // namespace
