#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "LogCapture.h"
#include "StringBuffer.h"
#include "StringPair.h"
#include "StringPtr.h"
#include "StringTokenizer.h"
#include "String_qxm.h"

namespace {

using String = CMGString<char>;

std::string Text(const String& string)
{
    const char* text = CMGStringPtr<char>(string).GetPointer();
    return text ? text : "<null>";
}

const char* Chars(const String& string)
{
    return CMGStringPtr<char>(string).GetPointer();
}

class StringTest : public LoggedTest {};

TEST_F(StringTest, CopiesShareUntilOneIsWritten)
{
    String original(" abc ");
    String copy(original);
    EXPECT_EQ(Chars(copy), Chars(original));
    copy.Trim();
    EXPECT_EQ(Text(copy), "abc");
    EXPECT_EQ(Text(original), " abc ");

    // A string held once is written in place.
    const char* before = Chars(copy);
    copy.ReplaceAt(0, 1, "x");
    EXPECT_EQ(Chars(copy), before);
    EXPECT_EQ(Text(copy), "xbc");

    CMGStringPtr<char> pointer(original);
    pointer.GetWritablePointer()[0] = '_';
    EXPECT_EQ(Text(original), "_abc ");
}

TEST_F(StringTest, NullStringIsDistinctFromEmptyText)
{
    String null, empty(""), none(nullptr, 0);
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(none.IsNull());
    EXPECT_TRUE(null.IsEmpty() && empty.IsEmpty());
    EXPECT_EQ(null.GetLength(), 0);
    EXPECT_FALSE(null.Equals(empty));
    EXPECT_TRUE(null.Equals(String()));
    EXPECT_TRUE(null.Equals(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(empty.Equals(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(String("AbC").EqualsText("aBc"));
    EXPECT_TRUE(String::IsEqual(String("X"), String("x")));
    EXPECT_FALSE(String::Equals(&null, &null));
    EXPECT_TRUE(String::EqualsOptional(nullptr, nullptr));
    EXPECT_FALSE(String::EqualsOptional(&empty, nullptr));
    EXPECT_LT(String::Compare(nullptr, &empty), 0);
    EXPECT_GT(String::CompareNoCase(&empty, &null), 0);
    EXPECT_EQ(null.GetAt(0), 0);
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_EQ(null.GetCopy(&copy), nullptr);
    EXPECT_EQ(copy, nullptr);
}

TEST_F(StringTest, SetStopsAtNulAndKeepsTheLength)
{
    String s;
    s.Set("ab\0cd", 5);
    EXPECT_EQ(Text(s), "ab");
    s = Chars(s) + 1;  // assigning its own text
    EXPECT_EQ(Text(s), "b");
    char* copy = nullptr;
    s.GetCopy(&copy);
    EXPECT_STREQ(copy, "b");
    delete[] copy;
}

TEST_F(StringTest, MidReportsEachRangeFault)
{
    struct { const char* text; int start; int end; DSRESULT result; const char* value; const char* place; } cases[] = {
        {"abcd", 2, 2, 0, "<null>", nullptr},
        {"abcd", 1, 3, 0, "bc", nullptr},
        {"abcd", 0, 4, 0, "abcd", nullptr},
        {"abcd", 1, 5, 4, nullptr, "file(client_common/h/StringPtr) line#(251)"},
        {"abcd", 3, 1, 4, nullptr, "file(client_common/h/StringPtr) line#(255)"},
        {"abcd", -1, 2, 4, nullptr, "file(client_common/h/String) line#(415)"},
        {nullptr, 0, 0, 0, "<null>", nullptr},
        {nullptr, 0, 1, 4, nullptr, "file(client_common/h/String) line#(420)"},
        // end -1: from the start to the end of the text
        {"abcd", 2, -1, 0, "cd", nullptr},
        {"abcd", 4, -1, 0, "<null>", nullptr},
        {"abcd", 5, -1, 4, nullptr, "file(client_common/h/StringPtr) line#(281)"},
        {"abcd", -2, -1, 4, nullptr, "file(client_common/h/String) line#(435)"},
        {nullptr, 0, -1, 0, "<null>", nullptr},
        {nullptr, 1, -1, 4, nullptr, "file(client_common/h/String) line#(440)"},
    };
    for (const auto& c : cases) {
        m_Log->m_Texts.clear();
        String text(c.text);
        String* out = nullptr;
        DSRESULT result = c.end == -1 ? text.Mid(c.start, out) : text.Mid(c.start, c.end, out);
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : "null") << " " << c.start << "," << c.end);
        EXPECT_EQ(result, c.result);
        if (c.value) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(Text(*out), c.value);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        delete out;
        if (c.place) {
            ASSERT_EQ(Texts().size(), 1u);
            EXPECT_NE(Texts()[0].find(std::string("SYSTEM_INDEXOUTOFRANGE exc#(0x00000004) ") + c.place),
                      std::string::npos)
                << Texts()[0];
        } else {
            EXPECT_TRUE(Texts().empty());
        }
    }
}

TEST_F(StringTest, AccessorMidReportsItsOwnPlaces)
{
    String null;
    CMGStringPtr<char> pointer(null);
    String* out = nullptr;
    EXPECT_EQ(pointer.Mid(-1, 1, out), 4);
    EXPECT_EQ(pointer.Mid(0, 1, out), 4);
    EXPECT_EQ(pointer.Mid(-1, out), 4);
    EXPECT_EQ(pointer.Mid(1, out), 4);
    ASSERT_EQ(Texts().size(), 4u);
    const char* lines[] = {"line#(238)", "line#(243)", "line#(268)", "line#(273)"};
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(Texts()[i].find(lines[i]), std::string::npos) << Texts()[i];
}

TEST_F(StringTest, ReplaceAtKeepsTheTextAfterTheRange)
{
    struct { const char* text; int pos; int len; const char* with; const char* result; } cases[] = {
        {"abc", 1, 1, "x", "axc"},
        {"abc", 1, 2, "x", "ax"},
        {"abc", 1, 1, "xyz", "axyzc"},
        {"abc", 0, 3, "", ""},
        {"abc", 3, 0, "de", "abcde"},
        // a range outside the text is cut to it
        {"abc", 2, 9, "Z", "abZ"},
        {"abc", 7, 1, "Z", "abcZ"},
        {nullptr, 0, 0, "new", "new"},
    };
    for (const auto& c : cases) {
        String s(c.text);
        String shared(s);
        s.ReplaceAt(c.pos, c.len, c.with);
        EXPECT_EQ(Text(s), c.result) << c.text << " " << c.pos << "," << c.len << " " << c.with;
        EXPECT_EQ(Text(shared), c.text ? c.text : "<null>");
    }
}

TEST_F(StringTest, NumbersFromText)
{
    struct { const char* text; uint32_t hex; long decimal; } cases[] = {
        {"0x1A", 26, 0}, {"1g", 16, 1}, {"", 0, 0}, {nullptr, 0, 0},
        {"0XffFFffFF", 0xFFFFFFFFu, 0}, {"-42", 0x42, -42}, {"99999999999", 0x99999999u, INT32_MAX},
    };
    for (const auto& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.HexToInt(), c.hex) << (c.text ? c.text : "null");
        EXPECT_EQ(s.ToLong(), c.decimal) << (c.text ? c.text : "null");
    }
}

TEST_F(StringTest, TrimRemovesSpacesAtBothEnds)
{
    struct { const char* text; const char* result; } cases[] = {
        {" \tab \n", "ab"}, {"   ", ""}, {"a b", "a b"}, {"\x1c" "x" "\x1f", "x"}, {nullptr, "<null>"},
    };
    for (const auto& c : cases) {
        String s(c.text);
        s.Trim();
        EXPECT_EQ(Text(s), c.result);
    }
}

TEST_F(StringTest, SearchAndAccessorTests)
{
    String text("Hello, World");
    EXPECT_EQ(text.Find("World"), 7);
    EXPECT_EQ(text.Find("xyz"), -1);
    EXPECT_EQ(String().Find("a"), -1);
    EXPECT_EQ(text.IndexOfChar(','), 5);
    EXPECT_EQ(text.GetAt(4), 'o');
    EXPECT_EQ(text.GetAt(40), 0);
    CMGStringPtr<char> pointer(text);
    EXPECT_TRUE(pointer.StartsWithNoCase("hELLo"));
    EXPECT_TRUE(pointer.EndsWith("World"));
    EXPECT_FALSE(pointer.EndsWith("world"));
    EXPECT_FALSE(pointer.EndsWith("Hello, World!"));
    EXPECT_STREQ(pointer.FindChar('W'), "World");
    EXPECT_EQ(pointer.GetLength(), 12);
    String null;
    CMGStringPtr<char> nothing(null);
    EXPECT_TRUE(nothing.StartsWithNoCase(nullptr));
    EXPECT_FALSE(nothing.StartsWithNoCase(""));
    EXPECT_FALSE(nothing.EndsWith(""));
    EXPECT_EQ(nothing.FindChar('a'), nullptr);
}

// Every conversion is read back by Python's int(text, base).
TEST_F(StringTest, IntegerTextsReadBackByPython)
{
    const int64_t values[] = {0, 1, -1, 7, -255, 35, 36, 1000000, INT32_MAX, INT32_MIN, UINT32_MAX, 0x80000000LL};
    std::string path = std::string(getenv("CORVANED_ROOT")) + "/integers.txt";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    int lines = 0;
    for (int base = 2; base <= 36; ++base) {
        for (int64_t value : values) {
            char buffer[INTTOSTRING_BUFFER_SIZE];
            if (value >= INT32_MIN && value <= INT32_MAX) {
                ASSERT_EQ(IntToString(static_cast<int32_t>(value), base, buffer), buffer);
                fprintf(file, "%lld %d %s\n", static_cast<long long>(value), base, buffer);
                ++lines;
            }
            if (value >= 0) {
                char* allocated = IntegerToString(static_cast<uint32_t>(value), base, nullptr);
                fprintf(file, "%lld %d %s\n", static_cast<long long>(value), base, allocated);
                delete[] allocated;
                ++lines;
            }
        }
    }
    fclose(file);
    std::string command = std::string(CORVANE_PYTHON) +
                          " -c \"import sys\n"
                          "ok = 0\n"
                          "for line in open(sys.argv[1]):\n"
                          "    v, b, t = line.split()\n"
                          "    assert int(t, int(b)) == int(v), line\n"
                          "    assert t == t.upper() and not t.lstrip('-').startswith('0') or t == '0', line\n"
                          "    ok += 1\n"
                          "print(ok)\" " + path;
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    char answer[32] = {0};
    fgets(answer, sizeof answer, python);
    EXPECT_EQ(pclose(python), 0);
    EXPECT_EQ(atoi(answer), lines);
}

TEST_F(StringTest, IntegerTextEdges)
{
    char buffer[INTTOSTRING_BUFFER_SIZE];
    EXPECT_STREQ(IntToString(-255, 16, buffer), "-FF");
    EXPECT_STREQ(IntegerToString(0, 10, buffer), "0");
    EXPECT_STREQ(IntToString(INT32_MIN, 2, buffer), "-10000000000000000000000000000000");
    char* exact = IntToString(-35, 36, nullptr);
    EXPECT_STREQ(exact, "-Z");
    delete[] exact;
    EXPECT_EQ(IntToString(5, 1, buffer), nullptr);
    EXPECT_EQ(IntegerToString(5, 37, nullptr), nullptr);
    String* number = nullptr;
    String::FromNumber(number, 4000000000u, 10);
    EXPECT_EQ(Text(*number), "4000000000");
    delete number;
}

TEST_F(StringTest, BufferGrowsAndKeepsItsText)
{
    CStringBuffer<char> buffer(4);
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_STREQ(buffer.GetPointer(), "");
    buffer.Append("abc");
    buffer.Append("de");
    EXPECT_EQ(buffer.GetCapacity(), 8);  // doubled
    buffer.Append("0123456789");
    EXPECT_EQ(buffer.GetCapacity(), 16);  // doubled, then raised to what is needed
    EXPECT_STREQ(buffer.GetPointer(), "abcde0123456789");
    EXPECT_EQ(buffer.GetLength(), 15);

    CStringBuffer<char> fresh;
    fresh.AppendChar('x');
    EXPECT_EQ(fresh.GetCapacity(), 32);

    // A text cut short by a NUL adds only what it holds.
    fresh.Append("yz\0junk", 7);
    fresh.Append("!");
    EXPECT_STREQ(fresh.GetPointer(), "xyz!");
    EXPECT_EQ(fresh.GetLength(), 4);

    // Appending the buffer's own text while it grows.
    CStringBuffer<char> self(2);
    self.Append("a");
    for (int i = 0; i < 5; ++i)
        self.Append(self.GetPointer());
    EXPECT_EQ(self.GetLength(), 32);
    EXPECT_EQ(std::string(self.GetPointer()), std::string(32, 'a'));
}

TEST_F(StringTest, StringTakenFromABufferStaysUnchanged)
{
    CStringBuffer<char> buffer(255);
    buffer.Append("first");
    String* taken = buffer.GetString();
    buffer.Append(" and more");
    buffer.SetLength(3);
    EXPECT_EQ(Text(*taken), "first");
    EXPECT_STREQ(buffer.GetPointer(), "fir");
    String assigned;
    assigned.Assign(buffer);
    buffer.Clear();
    EXPECT_EQ(Text(assigned), "fir");
    EXPECT_EQ(buffer.GetLength(), 0);
    delete taken;

    buffer.SetLength(4);
    EXPECT_EQ(buffer.GetLength(), 4);
    char* chars = buffer.AcquirePointer();
    memcpy(chars, "wxyz", 4);
    buffer.ReleasePointer();
    EXPECT_STREQ(buffer.GetPointer(), "wxyz");
    EXPECT_EQ(Text(assigned), "fir");

    CStringBuffer<char> empty;
    String* none = empty.GetString();
    EXPECT_TRUE(none->IsNull());
    delete none;
}

TEST_F(StringTest, BufferAppendsNumbers)
{
    CStringBuffer<char> buffer;
    buffer.AppendHex(0xABC, false);
    buffer.AppendChar(' ');
    buffer.AppendHex0x(0xABC, true);
    buffer.AppendChar(' ');
    buffer.AppendNumber(4294967295u);
    buffer.AppendChar(' ');
    buffer.AppendInt(INT32_MIN);
    buffer.AppendFill('-', 3);
    buffer.AppendString(String("end"));
    buffer.AppendString(static_cast<const String*>(nullptr));
    buffer.AppendString(String());
    EXPECT_STREQ(buffer.GetPointer(), "ABC 0x00000ABC 4294967295 -2147483648---end");
}

TEST_F(StringTest, HelpersNeverWritePastTheirTarget)
{
    char small[4];
    EXPECT_STREQ(StringCopy(small, sizeof small, "abcdef"), "abc");
    EXPECT_STREQ(StringCopyN(small, sizeof small, "xyz", 2), "xy");
    EXPECT_STREQ(StringCopyN(small, sizeof small, "q", 3), "q");
    EXPECT_STREQ(FormatHex32(small, sizeof small, 0x12345678, true), "123");
    char hex[16];
    EXPECT_STREQ(FormatHex02(hex, sizeof hex, 0xA), "0A");
    EXPECT_STREQ(FormatHex04(hex, sizeof hex, 0xBEEF), "BEEF");
    EXPECT_STREQ(FormatHex32(hex, sizeof hex, 0xA, false), "A");
    EXPECT_STREQ(FormatHex32(hex, sizeof hex, 0xA, true), "0000000A");

    EXPECT_EQ(StringIndexOf("banana", "nan"), 2);
    EXPECT_EQ(StringLastIndexOfChar("banana", 'a'), 5);
    EXPECT_EQ(StringLastIndexOfChar("", 'a'), -1);
    EXPECT_EQ(StringStartsWith("Content-Type", "Content"), 0);
    EXPECT_EQ(StringStartsWithNoCase("content-type", "CONTENT"), 0);
    EXPECT_EQ(StringCompareTail("file.txt", ".txt"), 0);
    EXPECT_EQ(StringCompareTail("a", ".txt"), -1);
    EXPECT_EQ(StringLength(nullptr), 0u);
    char lower[] = "MiXeD 1";
    StringToLower(lower);
    EXPECT_STREQ(lower, "mixed 1");
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(IsSpace(c), (c >= 9 && c <= 13) || (c >= 28 && c <= 32)) << c;
}

TEST_F(StringTest, TokenizerSkipsEmptyTokens)
{
    struct { const char* text; const char* delimiters; std::vector<std::string> tokens; } cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",;x;y", ",;", {"x", "y"}},
        {"whole", nullptr, {"whole"}},
        {"", ",", {}},
    };
    for (const auto& c : cases) {
        CStringTokenizer tokenizer(String(c.text), c.delimiters);
        std::vector<std::string> tokens;
        String* token = nullptr;
        while (tokenizer.NextToken(token))
            tokens.push_back(Text(*token));
        EXPECT_EQ(token, nullptr);
        EXPECT_FALSE(tokenizer.HasMoreTokens());
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

TEST_F(StringTest, PairAndOwnedSlots)
{
    String user("user"), password("secret");
    CStringPair pair(&user, nullptr, 3);
    EXPECT_EQ(Text(pair.GetFirst()), "user");
    EXPECT_TRUE(pair.GetSecond().IsNull());
    pair.SetSecond("pw");
    EXPECT_EQ(Text(pair.GetSecond()), "pw");
    EXPECT_EQ(pair.GetIndex(), 3);

    String* slot = NewString("old");
    ReplaceOwnedString(slot, &password);
    EXPECT_EQ(Text(*slot), "secret");
    ReplaceOwnedString(slot, slot);  // its own string
    EXPECT_EQ(Text(*slot), "secret");
    ReplaceOwnedString(slot, nullptr);
    EXPECT_EQ(slot, nullptr);
}

TEST(StringDeathTest, CopyWithoutTargetEndsTheProcess)
{
    EXPECT_DEATH(String::String_Copy(nullptr, "x"), "client_common/h/String_qxm:146: .*Assertion `dest' failed");
}

}  // namespace
