// The tag table: names with and without index, lookups both ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IPPipeTags.h"
#include "StringPtr.h"

namespace {

// Checks the tag table in both directions, from number and index to name and from name back to
// number. Two parameterised tests walk fixed cases, and a last test sends each number that has a
// name through both lookups. GetTagName hands over a new string that the tests must free, while
// GetTagNumber writes to a reference and reports through its result. An index matters just for
// some tags: 36 with 3 gives CRED3, but 5 with 7 stays STAT.
struct NameCase {
    int number;
    int index;
    const char* name;  // null: unknown number
};

class TagNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TagNameTest, NameOfNumberAndIndex)
{
    const NameCase& c = GetParam();
    CIPPipeTags tags;
    CMGString<char>* name = nullptr;
    DSRESULT result = tags.GetTagName(c.number, c.index, name);
    // Takes ownership before the branches, so each way out of the test frees the name.
    std::unique_ptr<CMGString<char>> holder(name);
    if (c.name == nullptr) {
        EXPECT_EQ(result, IPPIPE_UNKNOWNTAG);
        EXPECT_EQ(name, nullptr);
        return;
    }
    // Must stop the test on failure, because the next line dereferences name.
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(CMGStringPtr<char>(*name).GetPointer(), c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, TagNameTest,
                         ::testing::Values(NameCase{36, 3, "CRED3"}, NameCase{36, 0, "CRED"},
                                           NameCase{36, 1, "CRED1"}, NameCase{46, 0, "PART"},
                                           NameCase{46, 12, "PART12"}, NameCase{5, 7, "STAT"},
                                           NameCase{45, 2, "CRED10"}, NameCase{57, 0, "SPK256"},
                                           NameCase{4, 0, nullptr}, NameCase{0, 0, nullptr},
                                           NameCase{58, 0, nullptr}, NameCase{-1, 0, nullptr}));

struct NumberCase {
    const char* name;
    DSRESULT result;
    unsigned long number;
};

class TagNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TagNumberTest, NumberOfName)
{
    const NumberCase& c = GetParam();
    CIPPipeTags tags;
    // No case expects 999, so a successful lookup that leaves the number unwritten fails the
    // comparison.
    unsigned long number = 999;
    EXPECT_EQ(tags.GetTagNumber(c.name, number), c.result);
    if (c.result == 0) {
        EXPECT_EQ(number, c.number);
    }
}

// CRED2 is a name of its own, number 37, while CRED1 exists only as tag 36 with index 1 and so has
// no number. An empty name is unknown, a null one invalid.
INSTANTIATE_TEST_SUITE_P(Table, TagNumberTest,
                         ::testing::Values(NumberCase{"CRED10", 0, 45}, NumberCase{"CRED", 0, 36},
                                           NumberCase{"CRED2", 0, 37}, NumberCase{"CON", 0, 1},
                                           NumberCase{"PNGMAX", 0, 55}, NumberCase{"CRED1", IPPIPE_UNKNOWNTAG, 0},
                                           NumberCase{"PART1", IPPIPE_UNKNOWNTAG, 0},
                                           NumberCase{"png", IPPIPE_UNKNOWNTAG, 0},
                                           NumberCase{"", IPPIPE_UNKNOWNTAG, 0},
                                           NumberCase{nullptr, IPPIPE_INVALIDTAG, 0}));

TEST(TagTableTest, EveryNumberRoundTripsThroughItsName)
{
    CIPPipeTags tags;
    int named = 0;
    for (int number = 0; number <= 60; ++number) {
        CMGString<char>* name = nullptr;
        if (tags.GetTagName(number, 0, name) != 0)
            continue;
        std::unique_ptr<CMGString<char>> holder(name);
        ++named;
        unsigned long back = 0;
        ASSERT_EQ(tags.GetTagNumber(CMGStringPtr<char>(*name).GetPointer(), back), 0);
        EXPECT_EQ(back, static_cast<unsigned long>(number));
    }
    // The count keeps the loop from passing by skipping numbers: 1 to 57 without 4 makes 56.
    EXPECT_EQ(named, 56);
}

}  // namespace
