/*
 * Runs each case through QXMDbusValidUtf8 and then through QXMDbusAppendString into a D-Bus
 * signal, and expects the same text from both. The signal is only built and read back, never sent,
 * so no bus is needed.
 */
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>

#include "QXMDbusUtf8.h"

namespace {

struct Utf8Case {
    const char* m_Name;
    std::string m_In;
    std::string m_Out;
};

void PrintTo(const Utf8Case& c, std::ostream* out)
{
    *out << c.m_Name;
}

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

// Whatever comes out is a string the D-Bus library takes without aborting.
TEST_P(Utf8Test, InvalidBytesBecomeReplacementCharacters)
{
    std::string out = QXMDbusValidUtf8(GetParam().m_In);
    EXPECT_EQ(out, GetParam().m_Out);
    EXPECT_TRUE(dbus_validate_utf8(out.c_str(), nullptr));
    DBusMessage* signal = dbus_message_new_signal("/t", "org.corvane.T", "S");
    EXPECT_TRUE(QXMDbusAppendString(signal, GetParam().m_In));
    const char* appended = nullptr;
    // The string read back belongs to the message, so it is compared before the unref. The
    // assertion keeps a null pointer out of std::string.
    ASSERT_TRUE(dbus_message_get_args(signal, nullptr, DBUS_TYPE_STRING, &appended, DBUS_TYPE_INVALID));
    EXPECT_EQ(std::string(appended), GetParam().m_Out);
    dbus_message_unref(signal);
}

const std::string kReplacement = "\xEF\xBF\xBD";

// Bad bytes are replaced one by one: 0xC3 before '(' gives one mark and keeps the '(', while ED A0
// 80 gives three. EmbeddedNul passes its length, since a plain literal would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(Utf8Case{"Ascii", "Connection ok", "Connection ok"},
                      Utf8Case{"Accented", "caf\xC3\xA9", "caf\xC3\xA9"},
                      Utf8Case{"Empty", "", ""},
                      Utf8Case{"BrokenPair", "a\xC3\x28z", "a" + kReplacement + "(z"},
                      Utf8Case{"LoneFF", "\xFF", kReplacement},
                      Utf8Case{"EncodedSurrogate", "x\xED\xA0\x80y", "x" + kReplacement + kReplacement + kReplacement + "y"},
                      Utf8Case{"Truncated", "ab\xE2\x82", "ab" + kReplacement + kReplacement},
                      Utf8Case{"EmbeddedNul", std::string("a\0b", 3), "a" + kReplacement + "b"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.m_Name; });

}  // namespace
