/*
 * Checks how variants become text for the store and how such text turns back into variants. Array
 * elements each end in ^, and the escape replaces the bytes 0, 1, ' and ^ by byte 1 and the value
 * plus one, so that no element can contain the separator. Kinds without a text form give an empty
 * text on the way out and null on the way back. Escape and Unescape wrap the two escape functions
 * for the tests on raw bytes, and the last test compares them with a Python version of the same
 * rule.
 */
#include "StoreText.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ArrayVariant.h"
#include "ByteArrayVariant.h"
#include "DateVariant.h"
#include "SyncProtoPeer.h"

namespace {

std::string Escape(const std::string& bytes)
{
    return EscapeStoreText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Unescape(const std::string& text)
{
    // The output starts with old content, to show that it is replaced and not appended to, and the
    // returned count has to match its length.
    std::string out = "stale";
    size_t produced = UnescapeStoreText(text, out);
    EXPECT_EQ(produced, out.size());
    return out;
}

TEST(StoreTextTest, StringArrayEscapesQuotesAndSeparators)
{
    CStringArrayVariant array;
    array.add(CStringVariant("a^b", 2));
    array.add(CStringVariant("it's", 2));
    const std::string text = VariantToStoreText(array);
    // The ^ inside the first text, 0x5E, becomes 01 5F and the quote, 0x27, becomes 01 28; a bare
    // ^ closes each element. The literal is split after 5F because the b that follows would be
    // read as another hex digit.
    EXPECT_EQ(text, std::string("a\x01\x5F" "b^it\x01\x28s^"));
    std::unique_ptr<CVariant> back = StoreTextToVariant(VariantType::StringArray, text);
    ASSERT_NE(back, nullptr);
    auto* strings = static_cast<CStringArrayVariant*>(back.get());
    ASSERT_EQ(strings->getCount(), 2);
    EXPECT_EQ(strings->getElements()[0].getString(), "a^b");
    EXPECT_EQ(strings->getElements()[1].getString(), "it's");
    // Array elements come back in form 2, while a single text, tested further down, comes back in
    // form 0.
    EXPECT_EQ(strings->getElements()[0].getEncoding(), 2);
    EXPECT_EQ(StoreTextToVariant(VariantType::StringArray, ""), nullptr);
}

TEST(StoreTextTest, ByteArrayEscapesControlBytes)
{
    const unsigned char bytes[] = {0x00, 0x01, 0x41};
    const std::string text = VariantToStoreText(CByteArrayVariant(bytes, 3));
    // Byte 0 becomes 01 01 and byte 1 becomes 01 02, while 0x41 stays as it is. A byte array has
    // no closing ^.
    EXPECT_EQ(text, std::string("\x01\x01\x01\x02\x41", 5));
    std::unique_ptr<CVariant> back = StoreTextToVariant(VariantType::ByteArray, text);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*static_cast<CByteArrayVariant*>(back.get()) == CByteArrayVariant(bytes, 3));
    CByteArrayVariant list;
    // An array whose bytes are in a file that cannot be read gives an empty text, even though its
    // count says 4.
    list.setFileList({"/nonexistent"});
    list.setCount(4);
    EXPECT_EQ(VariantToStoreText(list), "");
}

TEST(StoreTextTest, ScalarRows)
{
    EXPECT_EQ(VariantToStoreText(TVariant<int>(-42)), "-42");
    EXPECT_EQ(VariantToStoreText(CStringVariant("it's ^", 1)), "it's ^");  // not escaped
    EXPECT_EQ(VariantToStoreText(CDateVariant(static_cast<int64_t>(0))), "1970-01-01 00:00:00");
    EXPECT_EQ(VariantToStoreText(TVariant<short>(5)), "");
    EXPECT_EQ(VariantToStoreText(TVariant<unsigned char>(5)), "");
    const short shorts[] = {1};
    EXPECT_EQ(VariantToStoreText(TArrayVariant<short>(shorts, 1)), "");

    // Leading blanks and a sign are accepted, parsing ends at the first other character, text
    // without digits gives 0, and numbers out of range stop at the limits of a 32-bit int.
    struct { std::string text; int value; } numbers[] = {
        {"7", 7}, {"  -12x", -12}, {"+3", 3}, {"abc", 0}, {"", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& n : numbers) {
        std::unique_ptr<CVariant> v = StoreTextToVariant(VariantType::Int, n.text);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(static_cast<TVariant<int>*>(v.get())->getValue(), n.value) << n.text;
    }
    std::unique_ptr<CVariant> date = StoreTextToVariant(VariantType::Date, "2024-05-17 12:34:56");
    // Store dates are in UTC: 19860 days of 86400 seconds plus 45296 seconds for 12:34:56 give
    // 1715949296 seconds, held in milliseconds.
    EXPECT_EQ(static_cast<CDateVariant*>(date.get())->getTime(), 1715949296000LL);
    date = StoreTextToVariant(VariantType::Date, "");
    EXPECT_EQ(static_cast<CDateVariant*>(date.get())->getTime(), 0);
    std::unique_ptr<CVariant> text = StoreTextToVariant(VariantType::String, "x^y");
    EXPECT_EQ(static_cast<CStringVariant*>(text.get())->getString(), "x^y");
    EXPECT_EQ(static_cast<CStringVariant*>(text.get())->getEncoding(), 0);
    // These kinds cannot be read from the store, whatever the text says, and a caller has to be
    // ready for null.
    for (int type : {VariantType::Empty, VariantType::Short, VariantType::Double,
                     VariantType::UChar, VariantType::ShortArray, VariantType::DoubleArray, 0x4})
        EXPECT_EQ(StoreTextToVariant(type, "1"), nullptr) << type;
}

TEST(StoreTextTest, BooleanAndArrayRows)
{
    EXPECT_EQ(VariantToStoreText(TVariant<bool>(true)), "1");
    EXPECT_EQ(VariantToStoreText(TVariant<bool>(false)), "0");
    // Any number but 0 counts as true, -3 included. Text without a number is false and not null.
    for (const char* text : {"1", "-3", "0", "x", ""}) {
        std::unique_ptr<CVariant> v = StoreTextToVariant(VariantType::Bool, text);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(static_cast<TVariant<bool>*>(v.get())->getValue(), atoi(text) != 0) << text;
    }

    const int ints[] = {1, -2};
    EXPECT_EQ(VariantToStoreText(TArrayVariant<int>(ints, 2)), "1^-2^");
    EXPECT_EQ(VariantToStoreText(TArrayVariant<int>()), "");
    // The last ^ ends an element and opens no new one, and a single number without it still
    // counts. Between separators, an empty piece or one that is no number becomes 0, so positions
    // are kept.
    struct { std::string text; std::vector<int> values; } intTexts[] = {
        {"1^-2^", {1, -2}}, {"7", {7}}, {"1^^x^", {1, 0, 0}}};
    for (const auto& c : intTexts) {
        std::unique_ptr<CVariant> v = StoreTextToVariant(VariantType::IntArray, c.text);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(static_cast<TArrayVariant<int>*>(v.get())->getElements(), c.values) << c.text;
    }
    EXPECT_EQ(StoreTextToVariant(VariantType::IntArray, ""), nullptr);

    const bool flags[] = {true, false, true};
    EXPECT_EQ(VariantToStoreText(TArrayVariant<bool>(flags, 3)), "1^0^1^");
    std::unique_ptr<CVariant> bools = StoreTextToVariant(VariantType::BoolArray, "1^0^5^");
    ASSERT_NE(bools, nullptr);
    // Elements are held as 0 or 1 in bytes, so the 5 in the text comes back as 1.
    EXPECT_EQ(static_cast<TArrayVariant<bool>*>(bools.get())->getElements(),
              (std::vector<unsigned char>{1, 0, 1}));
    // Empty text makes an empty bool array, whereas int, date and string arrays give null for it.
    std::unique_ptr<CVariant> none = StoreTextToVariant(VariantType::BoolArray, "");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getType(), VariantType::BoolArray);
    EXPECT_EQ(static_cast<CArrayVariant*>(none.get())->getCount(), 0);

    std::vector<CDateVariant> dates(2);
    dates[1].setTime(1715949296000LL);
    const std::string dateText = VariantToStoreText(CDateArrayVariant(dates));
    EXPECT_EQ(dateText, "1970-01-01 00:00:00^2024-05-17 12:34:56^");
    std::unique_ptr<CVariant> back = StoreTextToVariant(VariantType::DateArray, dateText);
    ASSERT_NE(back, nullptr);
    const std::vector<CDateVariant>& read = static_cast<CDateArrayVariant*>(back.get())->getElements();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].getTime(), 0);
    EXPECT_EQ(read[1].getTime(), 1715949296000LL);
    EXPECT_EQ(StoreTextToVariant(VariantType::DateArray, ""), nullptr);

    const double reals[] = {1.5};
    EXPECT_EQ(VariantToStoreText(TVariant<double>(2.5)), "");
    EXPECT_EQ(VariantToStoreText(TArrayVariant<double>(reals, 1)), "");
    EXPECT_EQ(VariantToStoreText(CEmptyVariant()), "");
}

TEST(StoreTextTest, UnescapeStopsAtNulAndATrailingEscape)
{
    EXPECT_EQ(Unescape(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(Unescape("ab\x01"), "ab");
    // An escape byte needs a partner: at the end of the text or right before a zero byte it is
    // dropped, and reading stops. The explicit length keeps the zero byte inside the string.
    EXPECT_EQ(Unescape(std::string("ab\x01\0zz", 6)), "ab");
    EXPECT_EQ(Unescape("\x01\x01"), std::string(1, '\0'));
}

// A Python model of the escape: random byte strings agree with it and
// survive the round trip.
TEST(StoreTextTest, RandomBytesAgreeWithAPythonModel)
{
    std::mt19937 rng(106);
    std::vector<std::string> inputs;
    // CORVANED_ROOT has to name a directory that the test can write to.
    std::string path = std::string(getenv("CORVANED_ROOT")) + "/escape-inputs";
    {
        // The inner block closes the file, so everything is on disk before Python opens it.
        std::ofstream file(path);
        for (int i = 0; i < 200; ++i) {
            std::string bytes(rng() % 64, '\0');
            for (char& c : bytes) {
                const char special[] = {0x00, 0x01, 0x27, 0x5E};
                // About a third of the bytes are drawn from the four that need escaping; in evenly
                // random data they would be rare.
                c = (rng() % 3 == 0) ? special[rng() % 4] : static_cast<char>(rng() & 0xFF);
            }
            inputs.push_back(bytes);
            // The leading x keeps the line of an empty string from being blank; both sides skip
            // it.
            file << "x" << HexOf(bytes) << "\n";
        }
    }
    const std::string command =
        std::string(CORVANE_PYTHON) +
        " -c \"import sys\n"
        "for line in sys.stdin:\n"
        "    data = bytes.fromhex(line.strip()[1:])\n"
        "    print('x' + b''.join(bytes([1, b + 1]) if b in (0, 1, 0x27, 0x5e) else bytes([b]) for b in data).hex())\" < " +
        path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    for (const std::string& bytes : inputs) {
        // Large enough: 63 bytes can grow to 126 when escaped, which is 252 hex digits plus the x,
        // the newline and the closing zero.
        char line[512] = {0};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        std::string expected(line + 1);
        expected.erase(expected.find_last_not_of('\n') + 1);
        const std::string escaped = Escape(bytes);
        EXPECT_EQ(HexOf(escaped), expected);
        // Escaped text must contain neither a zero byte, where unescaping stops, nor the ^ that
        // separates elements.
        EXPECT_EQ(escaped.find('\0'), std::string::npos);
        EXPECT_EQ(escaped.find('^'), std::string::npos);
        EXPECT_EQ(Unescape(escaped), bytes);
    }
    // A status of 0 shows that Python itself ran to its end without an error.
    EXPECT_EQ(pclose(pipe), 0);
}

}  // namespace
