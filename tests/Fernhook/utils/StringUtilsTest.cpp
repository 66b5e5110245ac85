/*
 * Tests the splitter and the strict integer parser with tables of inputs and expected results.
 * Both hand results back through a reference, so the tests also check what the target held before
 * the call.
 */
#include "StringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string>;

TEST(SplitStringTest, SplitsAtTheDelimiter)
{
    // With max 0 the split is unlimited and one empty part at the end is dropped: "A\tB\t\t" gives
    // A, B and one empty part. Otherwise max limits the splits and the last part keeps the rest.
    // With max 1 a missing value still yields an empty second part, but an empty text yields none.
    struct { std::string text; char delimiter; int max; Parts expected; } cases[] = {
        {"", '\t', 0, {}},
        {"Inbox", '\t', 0, {"Inbox"}},
        {"A\tB", '\t', 0, {"A", "B"}},
        {"A\t\tB", '\t', 0, {"A", "", "B"}},
        {"\tA", '\t', 0, {"", "A"}},
        {"A\t", '\t', 0, {"A"}},
        {"\t", '\t', 0, {""}},
        {"A\tB\t\t", '\t', 0, {"A", "B", ""}},
        {"key=value=more", '=', 1, {"key", "value=more"}},
        {"key=", '=', 1, {"key", ""}},
        {"key", '=', 1, {"key", ""}},
        {"a_b", '_', 3, {"a", "b"}},
        {"a_b_c_d_e", '_', 3, {"a", "b", "c", "d_e"}},
        {"", '=', 1, {}},
        {std::string("k=v\0w", 5), '=', 1, {"k", "v"}},
    };
    for (const auto& c : cases) {
        Parts parts;
        SplitString(c.text, parts, c.delimiter, c.max);
        EXPECT_EQ(parts, c.expected) << '"' << c.text << "\" max " << c.max;
    }
}

TEST(SplitStringTest, AppendsToWhatTheVectorHolds)
{
    Parts parts = {"kept"};
    SplitString("x\ty", parts, '\t', 0);
    EXPECT_EQ(parts, (Parts{"kept", "x", "y"}));
}

TEST(ParseWholeDecimalTest, TakesOnlyAWholeDecimalNumberInTheIntRange)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus is applied.
    const Case cases[] = {
        {"17", true, 17},           {"0", true, 0},          {"-3", true, -3},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},   {"99999999999", false, 0}, {"", false, 0},
        {"-", false, 0},            {"abc", false, 0},       {"12x", false, 0},
        {" 1", false, 0},           {"1 ", false, 0},        {"+1", false, 0},
    };
    for (const Case& c : cases) {
        // The 42 shows that a refused text leaves the caller's value as it was.
        int value = 42;
        EXPECT_EQ(ParseWholeDecimal(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 42) << '"' << c.text << '"';
    }
}

}  // namespace
