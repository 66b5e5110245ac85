/*
 * Holds the compact key array to a plain list of string variants, which is the yardstick for
 * bytes, size and dump. Both are filled from the same keys in each string form, and the bytes are
 * read back to the very same texts. Separate cases cover a key whose length does not fit, a
 * hand-over that empties the source list, and a read that ends early.
 */
#include "KeyList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "LiteArray.h"

namespace {

// Keys held as numbers beside keys that must stay texts: a leading zero, a
// sign, a number past 32 bits, an empty text, bytes that are no digits.
const std::vector<std::vector<std::string>> kKeyLists = {
    {},
    {"7"},
    {"0", "1", "2147483647", "2147483648", "007", "-1", "+5", "", "12a", " 8", "7"},
    {"k1", "k2"},
    {"a b", "\xc3\xbc", "99999999999"},
};

std::vector<std::string> Texts(const CKeyList& keys)
{
    return std::vector<std::string>(keys.begin(), keys.end());
}

TEST(KeyArrayTest, GoesOnTheWireAndComesBackAsAListOfTexts)
{
    for (int form : {0, 1, 2}) {
        for (const std::vector<std::string>& keys : kKeyLists) {
            LiteArray<CStringVariant> texts(form);
            for (const std::string& key : keys)
                texts.add(CStringVariant(key, form));
            KeyArray compact(form);
            compact.assign(keys);
            CByteVectorOutputStream want, got;
            texts.write(want);
            compact.write(got);
            EXPECT_EQ(got.Text(), want.Text()) << "form " << form << ", " << keys.size() << " keys";
            EXPECT_EQ(compact.getSize(), texts.getSize());
            EXPECT_EQ(compact.toString(), texts.toString());

            KeyArray back(form);
            // The read has to replace what the array held; a key left from before would show in
            // the comparison below.
            back.assign({"left over"});
            CByteVectorInputStream in(want.Text());
            back.read(in);
            EXPECT_EQ(Texts(back.keys()), keys) << "form " << form;
        }
    }
}

TEST(KeyArrayTest, AKeyTooLongForItsFormIsRefusedBeforeAnyByte)
{
    KeyArray keys(1);
    // Form 1 carries a 16-bit length, and 65535 is already refused. The plain list below has to
    // refuse the same key.
    keys.assign({"1", std::string(65535, 'k')});
    EXPECT_ANY_THROW(keys.getSize());
    LiteArray<CStringVariant> texts(1);
    texts.add(CStringVariant(std::string(65535, 'k'), 1));
    EXPECT_ANY_THROW(texts.getSize());
}

TEST(KeyArrayTest, TakingTheKeysLeavesTheListEmpty)
{
    CKeyList keys{"3", "x", "4"};
    KeyArray array(1);
    array.take(keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(Texts(array.keys()), (std::vector<std::string>{"3", "x", "4"}));
}

// A read that runs out keeps the keys before the cut and raises, as a list
// of texts does.
TEST(KeyArrayTest, AListCutShortKeepsTheKeysBeforeTheCut)
{
    KeyArray whole(1);
    whole.assign({"11", "k", "12"});
    CByteVectorOutputStream out;
    whole.write(out);
    const std::string bytes = out.Text();
    KeyArray back(1);
    // Without its last byte the key 12 is cut after its first digit, while 11 and k are still
    // whole.
    CByteVectorInputStream in(bytes.substr(0, bytes.size() - 1));
    EXPECT_ANY_THROW(back.read(in));
    EXPECT_EQ(Texts(back.keys()), (std::vector<std::string>{"11", "k"}));
}

}  // namespace
