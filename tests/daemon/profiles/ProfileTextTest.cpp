// The readers of profile texts: times, numbers, bit masks, hexadecimal and
// the masking of the passcode in log lines.
#include "ProfileText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text and the offset at which ReadTime starts on an hours,minutes pair. In "8,30,17,0" offset 0
// gives 8 * 60 + 30 = 510 and offset 5 gives 17 * 60 + 0 = 1020. The minutes field counts only
// when read is true.
struct TimeCase {
    const char* text;
    size_t position;
    bool read;
    int32_t minutes;
};

class ReadTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(ReadTimeTest, ReadsHoursAndMinutesWithinTheText)
{
    const TimeCase& c = GetParam();
    // Exactly the text's bytes, so a read past them is caught.
    std::string text(c.text);
    // No case expects -7, so finding it afterwards shows that a refused text left the output
    // alone.
    int32_t minutes = -7;
    EXPECT_EQ(ProfileText::ReadTime(text, c.position, minutes), c.read);
    EXPECT_EQ(minutes, c.read ? c.minutes : -7);
}

INSTANTIATE_TEST_SUITE_P(Times, ReadTimeTest,
                         testing::Values(TimeCase{"8,30,17,0", 0, true, 510}, TimeCase{"8,30,17,0", 5, true, 1020},
                                         TimeCase{"23,5,7,45", 0, true, 1385}, TimeCase{"23,5,7,45", 5, true, 465},
                                         TimeCase{"1,", 0, false, 0}, TimeCase{"8,30,17", 5, false, 0},
                                         TimeCase{",,,", 0, false, 0}, TimeCase{",,,", 2, false, 0},
                                         TimeCase{"", 0, false, 0}, TimeCase{"8,30", 9, false, 0},
                                         TimeCase{"123,4", 0, false, 0}, TimeCase{"1,234", 0, false, 0},
                                         TimeCase{"x,30", 0, false, 0}));

TEST(ProfileTextTest, NumbersBeyondThirtyTwoBitsAreRefused)
{
    int32_t value = 0;
    EXPECT_TRUE(ProfileText::ReadInt("2147483647", value));
    EXPECT_EQ(value, 2147483647);
    EXPECT_TRUE(ProfileText::ReadInt("-2147483648", value));
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_TRUE(ProfileText::ReadInt(" 42abc", value));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(ProfileText::ReadInt("", value));
    EXPECT_EQ(value, 0);
    // The refusals start one past either end of the 32-bit range, and the 5 must survive all three
    // of them.
    value = 5;
    EXPECT_FALSE(ProfileText::ReadInt("2147483648", value));
    EXPECT_FALSE(ProfileText::ReadInt("-2147483649", value));
    EXPECT_FALSE(ProfileText::ReadInt("99999999999999999999999", value));
    EXPECT_EQ(value, 5);

    uint32_t bits = 0;
    EXPECT_TRUE(ProfileText::ReadBits(std::string(32, '1'), bits));
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    // The length decides here, not the value: 33 zeros would still fit as a number.
    EXPECT_FALSE(ProfileText::ReadBits(std::string(33, '0'), bits));
}

TEST(ProfileTextTest, HexIsLowerCaseDigitPairsWithWhiteSpaceDropped)
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(ProfileText::DecodeHex("3c41\n  3e\r\n\t00ff", bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x3c, 0x41, 0x3e, 0x00, 0xff}));
    // Dropping the blank from "3c 4" leaves three digits, which make no whole pairs. The vector
    // still holds the five good bytes when the first bad text comes, so a failure has to empty it.
    for (const char* bad : {"3C41", "3c4", "3c 4", "3g", "0x3c", "3c-41"}) {
        EXPECT_FALSE(ProfileText::DecodeHex(bad, bytes)) << bad;
        EXPECT_TRUE(bytes.empty()) << bad;
    }
}

TEST(ProfileTextTest, PasscodeValuesAreMasked)
{
    // The mask is three asterisks whatever the length of the value, and the quote character and
    // the blanks around the equals sign stay as they were.
    EXPECT_EQ(ProfileText::MaskPasscode("<CONNECTIONPOLICY PASSCODE=\"s3cret\"/><P PASSCODE = 'x'>"),
              "<CONNECTIONPOLICY PASSCODE=\"***\"/><P PASSCODE = '***'>");
    // Without a closing quote the mask runs to the end of the text.
    EXPECT_EQ(ProfileText::MaskPasscode("PASSCODE=\"open"), "PASSCODE=\"***");
    EXPECT_EQ(ProfileText::MaskPasscode("no PASSCODE here, PASSCODE"), "no PASSCODE here, PASSCODE");
}

}  // namespace
