/*
 * Checks CODSValueSet, a container of text values under numeric keys that may repeat, through what
 * its callers can observe. One table builds sets with small functions and compares both the walked
 * entries and the printed dump, then checks that copies stay independent. A second table feeds
 * texts to the integer and boolean getters. The remaining tests cover absent, empty and repeated
 * keys and how a callback ends a walk.
 */
#include <gtest/gtest.h>
#include <limits.h>

#include <sstream>
#include <string>
#include <vector>

#include "ODSValueSet.h"

namespace {

// The set as "key=value;" in its own order, as ForEach walks it.
std::string Entries(const CODSValueSet& set)
{
    std::string text;
    // The walk passes its context as an unsigned long, so the string's address makes a round trip
    // through that type; this needs an unsigned long at least as wide as a pointer. Returning 1
    // keeps the walk going.
    set.ForEach(
        [](unsigned long context, ODSKeyType key, std::string& value) {
            *reinterpret_cast<std::string*>(context) += std::to_string(key) + "=" + value + ";";
            return 1;
        },
        reinterpret_cast<unsigned long>(&text));
    return text;
}

struct SetCase {
    const char* name;
    void (*build)(CODSValueSet&);
    const char* entries;
    const char* dump;
};

const SetCase kSetCases[] = {
    {"KeysSortAndRepeatsKeepTheirOrder",
     [](CODSValueSet& s) {
         s.Add(24, "first");
         s.Add(5, "4");
         s.Add(24, std::string("second"));
     },
     "5=4;24=first;24=second;", "\tKey: 5, Value: 4\n\tKey: 24, Value: first\n\tKey: 24, Value: second\n"},
    {"EraseTakesTheFirstOfAKeyOnly",
     [](CODSValueSet& s) {
         s.Add(24, "a");
         s.Add(24, "b");
         s.Add(24, "c");
         // Only "a", the earliest entry under 24, goes; erasing the absent key 99 must change
         // nothing.
         s.Erase(24);
         s.Erase(99);
     },
     "24=b;24=c;", "\tKey: 24, Value: b\n\tKey: 24, Value: c\n"},
    {"PasswordsAreMaskedByteForByte",
     [](CODSValueSet& s) {
         // Masking belongs to the dump alone: the seven bytes of "secret7" print as seven
         // asterisks, while the walk still yields the real text.
         s.Add(3, "secret7");
         s.Add(23, "");
         s.Add(22, "user");
     },
     "3=secret7;22=user;23=;", "\tKey: 3, Value: *******\n\tKey: 22, Value: user\n\tKey: 23, Value: \n"},
    {"NullTextsAddNothing",
     [](CODSValueSet& s) {
         // The casts pick the overload. A null pointer of either type adds no entry, whereas the
         // default-constructed string under key 11 adds an empty one.
         s.Add(2, static_cast<const char*>(nullptr));
         s.Add(2, static_cast<const CMGString<char>*>(nullptr));
         CMGString<char> text("x@y");
         s.Add(2, &text);
         CMGString<char> none;
         s.Add(11, &none);
     },
     "2=x@y;11=;", "\tKey: 2, Value: x@y\n\tKey: 11, Value: \n"},
    {"IntsAreDecimalWithSign",
     [](CODSValueSet& s) {
         s.AddInt(4, -6937);
         s.AddInt(5, INT_MIN);
         s.AddInt(0, 0);
     },
     "0=0;4=-6937;5=-2147483648;", "\tKey: 0, Value: 0\n\tKey: 4, Value: -6937\n\tKey: 5, Value: -2147483648\n"},
};

class ValueSetTable : public ::testing::TestWithParam<SetCase> {};

TEST_P(ValueSetTable, OrderAndDump)
{
    CODSValueSet set;
    GetParam().build(set);
    EXPECT_EQ(Entries(set), GetParam().entries);
    EXPECT_EQ(set.Dump(), GetParam().dump);
    // Copies are deep: changing the original leaves the copy alone.
    CODSValueSet copy(set);
    CODSValueSet assigned;
    // Assignment must replace what the target held; a merge would leave "1=old;" in the entries.
    assigned.Add(1, "old");
    assigned = set;
    set.Clear();
    set.Add(1, "changed");
    EXPECT_EQ(Entries(copy), GetParam().entries);
    EXPECT_EQ(Entries(assigned), GetParam().entries);
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sets, ValueSetTable, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

struct IntCase {
    const char* text;  // null: key absent
    int expected;
};

class GetIntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(GetIntTable, ReadsLikeADecimalWithDefault)
{
    CODSValueSet set;
    // A null text adds nothing, which leaves key 4 absent and brings out the defaults, 6917 and
    // true.
    set.Add(4, GetParam().text);
    EXPECT_EQ(set.GetInt(4, 6917), GetParam().expected);
    EXPECT_EQ(set.GetBool(4, true), GetParam().text ? GetParam().expected != 0 : true);
}

// Defaults apply only to an absent key: "" and "abc" read as 0. Leading blanks are skipped and
// reading stops at the first non-digit, so "  -42x7" gives -42. Values out of range clamp to
// INT_MAX or INT_MIN.
INSTANTIATE_TEST_SUITE_P(Values, GetIntTable,
                         ::testing::Values(IntCase{nullptr, 6917}, IntCase{"", 0}, IntCase{"  -42x7", -42},
                                           IntCase{"+17", 17}, IntCase{"abc", 0}, IntCase{"2147483647", INT_MAX},
                                           IntCase{"2147483648", INT_MAX},
                                           IntCase{"-99999999999999999999999", INT_MIN},
                                           IntCase{"-2147483648", INT_MIN}, IntCase{"0", 0}));

TEST(ValueSet, AccessOfAbsentAndRepeatedKeys)
{
    CODSValueSet set;
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(set.GetString(9), "");
    EXPECT_FALSE(set.Contains(9));
    // GetString returns "" for absent and empty values alike; only Contains tells them apart.
    set.Add(9, "");
    EXPECT_TRUE(set.Contains(9));
    EXPECT_EQ(set.GetString(9), "");
    set.Add(24, "a");
    set.Add(24, "b");
    EXPECT_EQ(set.Count(24), 2);
    EXPECT_EQ(set.GetString(24), "a");
    EXPECT_EQ(set.Count(7), 0);
}

TEST(ValueSet, ForEachStopsWhenTheCallbackSaysSo)
{
    CODSValueSet set;
    for (int key = 1; key <= 5; ++key)
        set.AddInt(key, key);
    int seen = 0;
    set.ForEach(
        [](unsigned long context, ODSKeyType key, std::string&) {
            ++*reinterpret_cast<int*>(context);
            // Key 1 returns 1 and key 2 returns 0, so the entry that stops the walk is still
            // counted and seen ends at 2 of 5.
            return key < 2 ? 1 : 0;
        },
        reinterpret_cast<unsigned long>(&seen));
    EXPECT_EQ(seen, 2);
    std::string value = "v";
    EXPECT_EQ(CODSValueSet::PrintCallback(0, 1, value), 1);
}

}  // namespace
