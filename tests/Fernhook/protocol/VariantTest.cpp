/*
 * Pins down how the variant values are laid out on the wire by comparing this codec with literal
 * hex and with the simulator's codec. Short and string values are encoded, read back and
 * cross-checked over one batch of simulator requests, whose answers are matched by position.
 * Longer texts follow a second path, through spill files in a directory the tests share, so those
 * tests count the files there beforehand and compare once the values are gone. The remaining tests
 * feed cut, oversized or malformed input and expect an exception with no elements or files left
 * over.
 */
#include "ArrayVariant.h"
#include "Variant.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ByteArrayVariant.h"
#include "ByteVectorStreams.h"
#include "ChildProcess.h"
#include "DevicePath.h"
#include "SpillRoom.h"
#include "StreamUtils.h"
#include "TextFile.h"
#include "GLogCapture.h"
#include "SyncProtoPeer.h"

namespace {

// Also checks getSize() against the bytes really written, so each test that goes through here
// tests the size calculation too. The check is an EXPECT, so the hex is still returned when the
// sizes differ.
std::string WrittenHex(const CVariant& value)
{
    CByteVectorOutputStream out;
    value.write(out);
    EXPECT_EQ(static_cast<size_t>(value.getSize()), out.Size()) << value.toString();
    return HexOf(out.Text());
}

std::string Repeat(const std::string& hex, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += hex;
    return all;
}

// Builds the number list of a simulator request: {1, -1} gives [1,-1] and an empty vector gives
// []. std::to_string widens the short to int, so it prints as a number.
std::string ShortsJson(const std::vector<short>& values)
{
    std::string json = "[";
    for (size_t i = 0; i < values.size(); ++i)
        json += (i ? "," : "") + std::to_string(values[i]);
    return json + "]";
}

// Texts travel as hex inside the JSON, so quotes, control bytes and UTF-8 need no escaping: {"a",
// "b"} gives ["61","62"].
std::string TextsJson(const std::vector<std::string>& texts)
{
    std::string json = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        json += (i ? ",\"" : "\"") + HexOf(texts[i]) + "\"";
    return json + "]";
}

struct ByteCase {
    std::string name;
    // Called twice for a case, once for the value to write and once for the value to read into.
    // Each call must return a new object, which the test owns through a unique_ptr.
    std::function<CVariant*()> make;
    // Expected wire bytes, compared as text with what this codec writes and with the simulator's
    // answer, so the digits must be lowercase.
    std::string hex;
    std::string dump;       // empty: not checked
    // An encode request for the same value; the answer must be "ok " followed by hex.
    std::string peerRequest;
};

// The byte layouts, in this codec and in the simulator's.
TEST(VariantBytesTest, ExamplesInBothCodecs)
{
    // The values run from -1000 to 1093, so both signs occur and the high byte varies.
    std::vector<short> many(300);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<short>(i * 7 - 1000);
    std::string manyHex;
    // Low byte first: -1000 is 0xFC18 and becomes 18fc.
    for (short v : many)
        manyHex += HexOf(std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)});
    // The two sides of the count's boundary. 254 still fits in one byte (fe), while 255 needs the
    // marker ff and a four-byte count (ff ff000000), just as 300 becomes ff 2c010000.
    const std::vector<short> s254(254, 1), s255(255, 1);
    // An array starts with its count and then an element size, 02 for shorts and ff for strings. A
    // string element has a four-byte length in bytes that includes its two-byte terminator, so "A"
    // is 04000000 4100 0000. A string of form 0 counts characters and not bytes: the two bytes
    // c3a9 carry the count 0100. Form 7 is written as the simulator writes form 2. Some lambdas
    // capture the vectors above by reference, so the table must not outlive them.
    const std::vector<ByteCase> cases = {
        {"empty short array", [] { return new TArrayVariant<short>(); }, "00",
         "[ ShortArray: elements = null ]", "{\"op\":\"encode\",\"kind\":\"short_array\",\"values\":[]}"},
        {"300 shorts", [&] { return new TArrayVariant<short>(many.data(), 300); },
         "ff2c01000002" + manyHex, "",
         "{\"op\":\"encode\",\"kind\":\"short_array\",\"values\":" + ShortsJson(many) + "}"},
        {"254 shorts", [&] { return new TArrayVariant<short>(s254.data(), 254); },
         "fe02" + Repeat("0100", 254), "",
         "{\"op\":\"encode\",\"kind\":\"short_array\",\"values\":" + ShortsJson(s254) + "}"},
        {"255 shorts", [&] { return new TArrayVariant<short>(s255.data(), 255); },
         "ffff00000002" + Repeat("0100", 255), "",
         "{\"op\":\"encode\",\"kind\":\"short_array\",\"values\":" + ShortsJson(s255) + "}"},
        {"two shorts", [] { const short v[] = {1, -1}; return new TArrayVariant<short>(v, 2); },
         "02020100ffff", "[ ShortArray: elements = 2,\nitem[0] = 1\nitem[1] = -1\n/ ShortArray ]",
         "{\"op\":\"encode\",\"kind\":\"short_array\",\"values\":[1,-1]}"},
        {"string array A",
         [] { auto* a = new CStringArrayVariant(); a->add(CStringVariant("A", 0)); return a; },
         "01ff0400000041000000", "[ StringArray: elements = 1,\nitem[0] = A\n/ StringArray ]",
         "{\"op\":\"encode\",\"kind\":\"string_array\",\"texts_hex\":[\"41\"]}"},
        // Made from text, the elements still size as the UTF-16 form they are
        // written in.
        {"string array a,b", [] { return new CStringArrayVariant("a,b", ","); },
         "02ff04000000610000000400000062000000", "",
         "{\"op\":\"encode\",\"kind\":\"string_array\",\"texts_hex\":[\"61\",\"62\"]}"},
        {"empty string array", [] { return new CStringArrayVariant(); }, "00",
         "[ StringArray: elements = null ]",
         "{\"op\":\"encode\",\"kind\":\"string_array\",\"texts_hex\":[]}"},
        {"short -1", [] { return new TVariant<short>(-1); }, "ffff", "-1",
         "{\"op\":\"encode\",\"kind\":\"short\",\"value\":-1}"},
        {"uchar 200", [] { return new TVariant<unsigned char>(200); }, "c8", "200",
         "{\"op\":\"encode\",\"kind\":\"uchar\",\"value\":200}"},
        {"int -2", [] { return new TVariant<int>(-2); }, "feffffff", "-2",
         "{\"op\":\"encode\",\"kind\":\"int\",\"value\":-2}"},
        {"string form 0", [] { return new CStringVariant("\xC3\xA9", 0); }, "0100c3a9", "\xC3\xA9",
         "{\"op\":\"encode\",\"kind\":\"string\",\"form\":0,\"text_hex\":\"c3a9\"}"},
        {"string form 1", [] { return new CStringVariant("", 1); }, "ffff0000", "",
         "{\"op\":\"encode\",\"kind\":\"string\",\"form\":1,\"text_hex\":\"\"}"},
        {"string form 7", [] { return new CStringVariant("", 7); }, "020000000000", "",
         "{\"op\":\"encode\",\"kind\":\"string\",\"form\":2,\"text_hex\":\"\"}"},
    };
    std::vector<std::string> requests;
    for (const ByteCase& c : cases) {
        std::unique_ptr<CVariant> value(c.make());
        EXPECT_EQ(WrittenHex(*value), c.hex) << c.name;
        if (!c.dump.empty()) {
            EXPECT_EQ(value->toString(), c.dump) << c.name;
        }
        // Reading replaces what a value held.
        std::unique_ptr<CVariant> fresh(c.make());
        CByteVectorInputStream in(BytesOfHex(c.hex), 3);
        fresh->read(in);
        // Two hex digits make a byte, so this demands that the read takes the whole encoding and
        // nothing less.
        EXPECT_EQ(in.Position(), c.hex.size() / 2) << c.name;
        EXPECT_EQ(fresh->toString(), value->toString()) << c.name;
        // Pushed in the order of the cases, because the answers are matched to them by index
        // alone.
        requests.push_back(c.peerRequest);
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    // Fatal on purpose: the loop below indexes answers by case and would run past the end of a
    // shorter list.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i], "ok " + cases[i].hex) << cases[i].name;
}

TEST(VariantBytesTest, TypeCodesAndHeaderSizes)
{
    EXPECT_EQ(TVariant<short>().getType(), 2);
    EXPECT_EQ(TVariant<unsigned char>().getType(), 0x11);
    EXPECT_EQ(TVariant<int>().getType(), 3);
    EXPECT_EQ(CStringVariant().getType(), 8);
    // An array's code is its element's code with 0x2000 set: 2 becomes 0x2002 for shorts and 8
    // becomes 0x2008 for strings.
    EXPECT_EQ(TArrayVariant<short>().getType(), 0x2002);
    EXPECT_EQ(CStringArrayVariant().getType(), 0x2008);
    const std::vector<short> values(300, 5);
    // An empty array is its count byte alone. From 1 to 254 the header is count plus element size,
    // 2 bytes; from 255 it is marker, four-byte count and element size, 6 bytes. For 255 shorts
    // the whole size is therefore 6 + 510 = 516.
    struct { int count; int header; } cases[] = {{0, 1}, {1, 2}, {254, 2}, {255, 6}, {300, 6}};
    for (const auto& c : cases) {
        TArrayVariant<short> array(values.data(), c.count);
        EXPECT_EQ(array.getHeaderSize(), c.header) << c.count;
        EXPECT_EQ(array.getCount(), c.count);
        EXPECT_EQ(array.getSize(), c.header + 2 * c.count);
    }
    EXPECT_EQ(TArrayVariant<short>().getElementSize(), 2);
    // Strings have no fixed size. As a single byte -1 is ff, the element size seen in the string
    // arrays' wire bytes.
    EXPECT_EQ(CStringArrayVariant().getElementSize(), -1);
}

TEST(VariantBytesTest, WrongElementSizeIsLoggedAndRefused)
{
    GLogCapture log;
    TArrayVariant<short> array;
    // Count 1, element size 4, then two bytes of data. A short array accepts only element size 2,
    // so the read must stop at the second byte's value.
    CByteVectorInputStream in(BytesOfHex("01040100"));
    EXPECT_THROW(array.read(in), std::exception);
    // Compares the whole list, so a second warning would fail the test as well.
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Error.. Invalid Variant"});
    EXPECT_EQ(array.getCount(), 0);
    EXPECT_EQ(WrittenHex(array), "00");

    // A count of 0 is one byte: no element size follows.
    CByteVectorInputStream zero(BytesOfHex("0004"));
    array.read(zero);
    EXPECT_EQ(zero.Position(), 1u);
    EXPECT_EQ(array.getCount(), 0);
}

TEST(VariantBytesTest, StringArrayFromTextSkipsEmptyPieces)
{
    CStringArrayVariant array(";a;;b;", ";");
    ASSERT_EQ(array.getCount(), 2);
    EXPECT_EQ(array.getElements()[0].getString(), "a");
    EXPECT_EQ(array.getElements()[1].getString(), "b");
    // The elements get forms 2 and 1 here, and the array must still equal the one split from text:
    // the comparison goes by the strings, not by how they would be encoded.
    CStringArrayVariant same;
    same.add(CStringVariant("a", 2));
    same.add(CStringVariant("b", 1));
    EXPECT_TRUE(array == same);
    // Adding to the copy must leave the source alone. If both shared their elements, they would
    // still compare equal after the add.
    CStringArrayVariant copy(array);
    copy.add(CStringVariant("c", 0));
    EXPECT_TRUE(copy != array);
    EXPECT_EQ(CStringArrayVariant("", ";").getCount(), 0);
    EXPECT_EQ(CStringArrayVariant(";;", ";").getCount(), 0);
}

TEST(VariantBytesTest, StringValueReadReplacesAndOrdersBytewise)
{
    CStringVariant value("old", 1);
    // Form 1 is ffff, a two-byte character count and the text. The count here is 2, but c3a9 is a
    // single character, so the input runs out and the old text has to survive.
    CByteVectorInputStream in(BytesOfHex("ffff0200c3a9"));
    EXPECT_THROW(value.read(in), std::exception);  // one character short
    EXPECT_EQ(value.getString(), "old");
    CByteVectorInputStream good(BytesOfHex("ffff0100c3a9"));
    value.read(good);
    EXPECT_EQ(value.getString(), "\xC3\xA9");
    // Setting a new text keeps the form the value already had.
    value.setString("x");
    EXPECT_EQ(value.getEncoding(), 1);

    // 'z' is 7a and the other text begins with c3. Compared as signed chars, c3 would be negative
    // and the order would turn round.
    EXPECT_TRUE(CStringVariant("z", 0) < CStringVariant("\xC3\xA9", 0));  // unsigned bytes
    EXPECT_TRUE(CStringVariant("ab", 0) < CStringVariant("abc", 0));
    EXPECT_FALSE(CStringVariant("abc", 0) < CStringVariant("ab", 0));
    EXPECT_TRUE(CStringVariant("a", 0) == CStringVariant("a", 2));
}

// Spill files of long values left in the spill directory.
size_t SpillFiles()
{
    // Counts by the name prefix "mg" and gives 0 when the directory can't be opened. Files from
    // elsewhere may be lying there, so callers compare with an earlier count instead of expecting
    // 0.
    size_t count = 0;
    if (DIR* dir = opendir(DevicePath("/var/tmp").c_str())) {
        while (dirent* entry = readdir(dir))
            count += strncmp(entry->d_name, "mg", 2) == 0;
        closedir(dir);
    }
    return count;
}

std::string Form0(const std::string& text)
{
    // Uses the stream writer directly and not CStringVariant::write, which lets the tests use the
    // result as the expected output of that method.
    CByteVectorOutputStream out;
    WriteUtf8String(out, text);
    return out.Text();
}

// A text of form 0, its wire bytes made by the simulator's codec, read as a
// record's field reads it: one of more than 64 KiB characters lies in its
// spill file as it arrives; it reads, sizes and writes back as the same
// text would from memory (the simulator reads what is written), copies
// share its file, and no file outlives the values or a read that fails.
struct LongTextCase {
    const char* name;
    std::string wire;   // what the stream holds; "" for the simulator's form 0 of text
    std::string text;   // the text the value holds
    // Looked at only for readable cases; a case that must fail returns before the check.
    bool spilled;
    // When false, the read must throw and text is not used.
    bool readable;
};

std::string Repeated(const std::string& unit, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

// One unit is 9 characters in 15 bytes, with sequences of one to four bytes, so the whole is
// 180,000 characters in 300,000 bytes. That is well past the 64 KiB characters at which a text is
// spilled.
const std::string kLong = Repeated("Body \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ", 20000);

class LongTextTest : public testing::TestWithParam<LongTextCase> {
protected:
    // mkdir -p also succeeds when the directory exists. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override { ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0); }
};

TEST_P(LongTextTest, LiesInItsFileAndReadsAsInMemory)
{
    const LongTextCase& c = GetParam();
    std::string wire = c.wire;
    if (wire.empty()) {
        const std::vector<std::string> answers = RunSyncProto(
            {"{\"op\":\"encode\",\"kind\":\"string\",\"form\":0,\"text_hex\":\"" + HexOf(c.text) + "\"}"});
        ASSERT_EQ(answers.size(), 1u);
        // Drops the leading "ok " and turns the rest back into raw bytes.
        wire = BytesOfHex(answers[0].substr(3));
    }
    const size_t before = SpillFiles();
    {
        // The extra "tail" shows that a read stops at the end of its own text; without it, a read
        // that ran too far would go unnoticed.
        CByteVectorInputStream in(wire + "tail", 4093);
        CStringVariant value("", 0);
        if (!c.readable) {
            EXPECT_THROW(value.read(in), std::exception);
            // Counted while the value is still alive, so the failed read itself has to have
            // removed its file, not the destructor.
            EXPECT_EQ(SpillFiles(), before);
            return;
        }
        value.read(in);
        EXPECT_EQ(value.getFile() != nullptr, c.spilled);
        // Matters most for the text with a NUL: the value ends after 70,000 characters, yet all
        // 75,001 that were counted must be consumed, or the next field would start in the middle
        // of this one.
        EXPECT_EQ(in.Position(), wire.size()) << "the whole count is read";
        // Made from the expected text and not from wire, because the two differ when a NUL cuts
        // the text short.
        const std::string written = Form0(c.text);
        CByteVectorOutputStream out;
        value.write(out);
        EXPECT_TRUE(out.Text() == written);
        EXPECT_EQ(static_cast<size_t>(value.getSize()), written.size());
        // The 32 bytes leave room for the closing note with the length; "... (300000 bytes)" takes
        // 18.
        EXPECT_LE(value.toString().size(), CStringVariant::kLogBytes + 32);
        const std::vector<std::string> answers =
            RunSyncProto({"{\"op\":\"decode\",\"kind\":\"string\",\"form\":0,\"hex\":\"" + HexOf(out.Text()) + "\"}"});
        ASSERT_EQ(answers.size(), 1u);
        // The simulator answers with the number of bytes it consumed and then the text in hex, so
        // this checks the length as well as the content.
        EXPECT_TRUE(answers[0] == "ok " + std::to_string(written.size()) + " " + HexOf(c.text));
        CStringVariant copy(value);
        // The same pointer, not just equal content. For a text held in memory both are null.
        EXPECT_EQ(copy.getFile(), value.getFile());
        EXPECT_TRUE(copy.getString() == c.text);
        EXPECT_TRUE(copy == value);
    }
    // The block above has ended, so value and copy are both destroyed and the last owner must have
    // removed the file.
    EXPECT_EQ(SpillFiles(), before);
}

// The first failing case swaps a single byte at offset 70,000 for FF, which occurs nowhere in
// valid UTF-8, and keeps the length; the second ends after 200,000 bytes while its count promises
// more. Both go wrong only after a long valid beginning. The names become part of the test names,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, LongTextTest,
    testing::Values(
        LongTextCase{"ShortStaysInMemory", "", Repeated("kurz ", 200), false, true},
        LongTextCase{"LongSpills", "", kLong, true, true},
        LongTextCase{"NulEndsTheText", Form0(Repeated("b", 70000) + std::string(1, '\0') + Repeated("c", 5000)),
                     Repeated("b", 70000), true, true},
        LongTextCase{"ByteThatCannotLeadFails", Form0(kLong).substr(0, 70000) + "\xFF" + Form0(kLong).substr(70001),
                     "", true, false},
        LongTextCase{"CutShortFails", Form0(kLong).substr(0, 200000), "", true, false}),
    [](const testing::TestParamInfo<LongTextCase>& info) { return std::string(info.param.name); });

// Descriptors the process has open now.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        // Entries are named after descriptor numbers, so the test for a leading dot leaves out
        // only "." and "..".
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count - 1;  // the listing's own
}

// One reply may carry more long texts than the process may open files: in
// a child whose descriptors are held a few above what it has open, every
// one of many long texts read in a row is spilled, reads back and can be
// put in place, and the descriptors in use stay as they were but for the
// few spills held open.
TEST(LongTextDescriptorTest, MoreLongTextsThanFreeDescriptorsAllRead)
{
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    // 40 texts more than may be held open, while the limit below leaves only 8 descriptors to
    // spare. Keeping one open for each text would run out.
    const int texts = static_cast<int>(CTextFile::kHeldSpills) + 40;
    std::string wire;
    // Even the shortest unit, "Zeile 0 ", has 8 characters, which makes 80,000 in all and so
    // enough to be spilled.
    for (int i = 0; i < texts; ++i)
        wire += Form0(Repeated("Zeile " + std::to_string(i) + " ", 10000));
    const size_t before = SpillFiles();
    // Runs in a child so that the lowered limit doesn't touch the other tests. Failures are
    // reported through the exit status, because gtest checks made in the child would not reach the
    // parent: 2 means the limit could not be set, 3 too many descriptors stayed open, 4 a text
    // could not be held or read back.
    const int status = ExitStatusOf([&] {
        // Measured before the limit is set, since the limit and the later check are both relative
        // to it.
        const int open = OpenDescriptors();
        const struct rlimit limit = {static_cast<rlim_t>(open + CTextFile::kHeldSpills + 8),
                                     static_cast<rlim_t>(open + CTextFile::kHeldSpills + 8)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        CByteVectorInputStream in(wire, 4093);
        std::vector<std::unique_ptr<CStringVariant>> values;
        for (int i = 0; i < texts; ++i) {
            values.emplace_back(new CStringVariant("", 0));
            values.back()->read(in);
        }
        if (OpenDescriptors() > open + static_cast<int>(CTextFile::kHeldSpills))
            _exit(3);
        // Starts only after all texts are read and still alive, so those whose files are no longer
        // held open have to be reopened here.
        for (int i = 0; i < texts; ++i) {
            const CTextFile* file = values[i]->getFile();
            if (file == nullptr || file->Hold().Descriptor() < 0 ||
                values[i]->getString() != Repeated("Zeile " + std::to_string(i) + " ", 10000))
                _exit(4);
        }
    });
    EXPECT_EQ(status, 0);
    // What the child left is what a killed run leaves: the start's sweep
    // takes it.
    SweepSpillFiles();
    // At most, not equal: the sweep may also remove files that were there before the test.
    EXPECT_LE(SpillFiles(), before);
}

// A spill file closed once written is opened again by its name, and a file
// put under that name meanwhile is not taken for the text.
TEST(LongTextDescriptorTest, AClosedSpillReadsOnlyAsTheFileSpilled)
{
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    // These values must stay alive to the end. They occupy the places for open spills, which is
    // why the next text read has its file closed.
    std::vector<std::unique_ptr<CStringVariant>> held;
    std::string wire;
    // The bound is inclusive: one text for each place in held and one more for closed.
    for (unsigned i = 0; i <= CTextFile::kHeldSpills; ++i)
        wire += Form0(kLong);
    CByteVectorInputStream in(wire, 4093);
    for (unsigned i = 0; i < CTextFile::kHeldSpills; ++i) {
        held.emplace_back(new CStringVariant("", 0));
        held.back()->read(in);
    }
    std::vector<std::string> names;
    const auto spills = [&names] {
        names.clear();
        if (DIR* dir = opendir(DevicePath("/var/tmp").c_str())) {
            while (dirent* entry = readdir(dir))
                if (strncmp(entry->d_name, "mg", 2) == 0)
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    };
    // The file's name is found by difference: list the directory before and after the read, then
    // strike out the earlier names. Exactly one must remain.
    const std::vector<std::string> earlier = spills();
    CStringVariant closed("", 0);
    closed.read(in);
    std::vector<std::string> added = spills();
    for (const std::string& name : earlier)
        added.erase(std::remove(added.begin(), added.end(), name), added.end());
    ASSERT_EQ(added.size(), 1u);
    ASSERT_NE(closed.getFile(), nullptr);
    // Proves that reopening by name works while the file is still the original, so the later
    // failures come from the exchange.
    EXPECT_TRUE(closed.getString() == kLong);
    const std::string path = DevicePath("/var/tmp") + "/" + added[0];
    // Written under another name in the same directory and then renamed over the spill, which
    // replaces it in one step. It holds the same text, so neither wrong text nor wrong length can
    // be what gives it away.
    const std::string impostor = path + ".other";
    FILE* file = fopen(impostor.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(kLong.data(), 1, kLong.size(), file), kLong.size());
    ASSERT_EQ(fclose(file), 0);
    ASSERT_EQ(rename(impostor.c_str(), path.c_str()), 0);
    EXPECT_THROW(closed.getFile()->Hold(), CUnreadableFile);
    CByteVectorOutputStream out;
    EXPECT_THROW(closed.write(out), CUnreadableFile);
    // Nor does a FIFO under the name hold the reader waiting for a writer.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW(closed.getFile()->Hold(), CUnreadableFile);
}

// A long value read from the wire is as long as the gateway says: its spill
// stops where the disk would fall below the room the daemon keeps free,
// with that reason, and leaves no file.
TEST(LongTextDescriptorTest, ASpillStopsShortOfTheDisksReserve)
{
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    const size_t before = SpillFiles();
    // A disk of 100 KiB above its reserve, which the spill files fill.
    CSpillRoom::SetProvider([] {
        uint64_t used = 0;
        if (DIR* dir = opendir(DevicePath("/var/tmp").c_str())) {
            while (dirent* entry = readdir(dir)) {
                struct stat status;
                if (strncmp(entry->d_name, "mg", 2) == 0 &&
                    stat((DevicePath("/var/tmp") + "/" + entry->d_name).c_str(), &status) == 0)
                    used += static_cast<uint64_t>(status.st_size);
            }
            closedir(dir);
        }
        return used < 100 * 1024 ? 100 * 1024 - used : 0;
    });
    // Both kinds of value go well past the 102,400 bytes available: the text has 240,000 bytes and
    // the byte array 300,000.
    for (const bool text : {true, false}) {
        CByteVectorOutputStream out;
        if (text) {
            CStringVariant(Repeated("Zeile ", 40000), 0).write(out);
        } else {
            const std::string bytes(300 * 1000, 'b');
            CByteArrayVariant(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int32_t>(bytes.size()))
                .write(out);
        }
        CByteVectorInputStream in(out.Text(), 4093);
        // The casts give both branches the common type CVariant*, without which the conditional
        // would not compile.
        std::unique_ptr<CVariant> value(text ? static_cast<CVariant*>(new CStringVariant("", 0))
                                             : static_cast<CVariant*>(new CByteArrayVariant()));
        // Caught by hand and not with EXPECT_THROW, since the reason in the message is checked
        // too.
        try {
            value->read(in);
            ADD_FAILURE() << "read whole: " << text;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("no room on the disk"), std::string::npos) << e.what();
        }
        value.reset();
        EXPECT_EQ(SpillFiles(), before) << text;
    }
    // The provider is set for the whole process and would affect later tests. The checks above are
    // all non-fatal, so a failing one doesn't skip this line.
    CSpillRoom::SetProvider(nullptr);
}

// A log line shows a bounded part of a long text, cut where a character
// starts, and says how long it is.
TEST(LongTextLogTest, ALongTextShowsItsBeginningAndLength)
{
    const std::string text = Repeated("\xE2\x82\xAC", 1000);
    const std::string shown = CStringVariant(text, 0).toString();
    // 85 characters of 3 bytes make 255 bytes, and one more would reach 258, beyond the limit. The
    // note gives the full length in bytes, 3000, not in characters.
    EXPECT_EQ(shown, Repeated("\xE2\x82\xAC", 85) + "... (3000 bytes)");
    EXPECT_EQ(CStringVariant("short", 0).toString(), "short");
}

// Every value cut at every offset fails and keeps no elements.
TEST(VariantBadInputTest, TruncationAtEveryOffset)
{
    const short shorts[] = {1, -2, 3};
    CStringArrayVariant strings;
    strings.add(CStringVariant("A\xF0\x9F\x98\x80", 2));
    strings.add(CStringVariant("bc", 2));
    // Pairs a factory with a complete encoding. The factory supplies a fresh value for each cut,
    // so no attempt starts with what an earlier one left behind.
    std::vector<std::pair<std::function<CVariant*()>, std::string>> samples;
    samples.push_back({[] { return new TArrayVariant<short>(); },
                       BytesOfHex(WrittenHex(TArrayVariant<short>(shorts, 3)))});
    samples.push_back({[] { return new CStringArrayVariant(); }, BytesOfHex(WrittenHex(strings))});
    samples.push_back({[] { return new TVariant<int>(); }, BytesOfHex("01020304")});
    samples.push_back({[] { return new TVariant<short>(); }, BytesOfHex("0102")});
    samples.push_back({[] { return new TVariant<unsigned char>(); }, BytesOfHex("01")});
    samples.push_back({[] { return new CStringVariant("", 2); }, BytesOfHex("0400000041000000")});
    for (const auto& sample : samples) {
        // Starts with empty input and stops one byte before the full length, which would be valid.
        // Three shorts take 2 + 6 bytes, so they are cut at 0 to 7.
        for (size_t cut = 0; cut < sample.second.size(); ++cut) {
            std::unique_ptr<CVariant> value(sample.first());
            CByteVectorInputStream in(sample.second.substr(0, cut));
            EXPECT_THROW(value->read(in), std::exception) << value->toString() << " cut " << cut;
            // Only arrays have elements to check; for scalars and strings the cast gives null.
            if (auto* array = dynamic_cast<CArrayVariant*>(value.get())) {
                EXPECT_EQ(array->getCount(), 0);
                EXPECT_EQ(WrittenHex(*array), "00");
            }
        }
    }
}

// Counts from the wire are checked before anything is allocated for them.
TEST(VariantBadInputTest, HugeAndNegativeCountsAreRefused)
{
    const std::string tail(10, '\x01');
    // After the marker ff these counts are, low byte first, -1, 2147483647 and -2147483648 as
    // signed integers. A correct element size follows each, 02 or ff, so it is the count that must
    // be refused.
    for (const char* count : {"ffffffffff", "ffffffff7f", "ff00000080"}) {
        TArrayVariant<short> shorts;
        CByteVectorInputStream in(BytesOfHex(std::string(count) + "02") + tail);
        EXPECT_THROW(shorts.read(in), std::exception) << count;
        EXPECT_EQ(shorts.getCount(), 0);
        CStringArrayVariant strings;
        CByteVectorInputStream in2(BytesOfHex(std::string(count) + "ff") + tail);
        EXPECT_THROW(strings.read(in2), std::exception) << count;
        EXPECT_EQ(strings.getCount(), 0);
    }
}

// Random values: what this codec writes the simulator reads, and back.
TEST(VariantCrossCheckTest, RandomArraysAndScalarsBothWays)
{
    // The fixed seed makes mt19937 yield the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 rng(52);
    std::vector<std::vector<short>> shortArrays;
    std::vector<std::vector<std::string>> stringArrays;
    std::vector<int> ints;
    std::vector<std::string> requests;
    for (int i = 0; i < 40; ++i) {
        // Every fourth round may have up to 399 shorts, enough to reach the six-byte header; the
        // others have at most 9. Both may be empty.
        std::vector<short> shorts(rng() % (i % 4 == 0 ? 400 : 10));
        for (short& s : shorts)
            s = static_cast<short>(rng());
        shortArrays.push_back(shorts);
        std::vector<std::string> texts(rng() % 6);
        for (std::string& t : texts) {
            for (unsigned n = rng() % 5; n > 0; --n)
                t += (rng() % 2) ? std::string("x\xC3\xA9") : std::string("\xF0\x9F\x98\x80");
        }
        stringArrays.push_back(texts);
        ints.push_back(static_cast<int>(rng()));
        // Holds raw bytes, not hex: BytesOfHex undoes WrittenHex, and HexOf encodes them again for
        // the request.
        const std::string shortHex = BytesOfHex(WrittenHex(TArrayVariant<short>(shorts.data(), static_cast<int>(shorts.size()))));
        CStringArrayVariant strings;
        for (const std::string& t : texts)
            strings.add(CStringVariant(t, 0));
        // Each round adds exactly five requests in a fixed order, and the checks find their
        // answers at 5 * i to 5 * i + 4. Adding or moving a request means changing those offsets
        // too.
        requests.push_back("{\"op\":\"decode\",\"kind\":\"short_array\",\"hex\":\"" + HexOf(shortHex) + "\"}");
        requests.push_back("{\"op\":\"decode\",\"kind\":\"string_array\",\"hex\":\"" + WrittenHex(strings) + "\"}");
        requests.push_back("{\"op\":\"encode\",\"kind\":\"short_array\",\"values\":" + ShortsJson(shorts) + "}");
        requests.push_back("{\"op\":\"encode\",\"kind\":\"string_array\",\"texts_hex\":" + TextsJson(texts) + "}");
        requests.push_back("{\"op\":\"encode\",\"kind\":\"int\",\"value\":" + std::to_string(ints.back()) + "}");
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < shortArrays.size(); ++i) {
        const std::vector<short>& shorts = shortArrays[i];
        TArrayVariant<short> mine(shorts.data(), static_cast<int>(shorts.size()));
        std::string joined;
        for (size_t k = 0; k < shorts.size(); ++k)
            joined += (k ? "," : "") + std::to_string(shorts[k]);
        EXPECT_EQ(answers[5 * i], "ok " + std::to_string(mine.getSize()) + " " + joined);
        std::string texts;
        for (size_t k = 0; k < stringArrays[i].size(); ++k)
            texts += (k ? "," : "") + HexOf(stringArrays[i][k]);
        // Skips "ok " and the size: in "ok 18 61,62" the search from 3 finds the space at 5, and
        // the texts start at 6.
        EXPECT_EQ(answers[5 * i + 1].substr(answers[5 * i + 1].find(' ', 3) + 1), texts);

        TArrayVariant<short> shortsBack;
        CByteVectorInputStream in1(BytesOfHex(answers[5 * i + 2].substr(3)));
        shortsBack.read(in1);
        EXPECT_EQ(shortsBack.getElements(), shorts);
        CStringArrayVariant stringsBack;
        CByteVectorInputStream in2(BytesOfHex(answers[5 * i + 3].substr(3)));
        stringsBack.read(in2);
        // Fatal, because the loop below indexes the elements that were read by the expected count.
        ASSERT_EQ(stringsBack.getElements().size(), stringArrays[i].size());
        for (size_t k = 0; k < stringArrays[i].size(); ++k)
            EXPECT_EQ(stringsBack.getElements()[k].getString(), stringArrays[i][k]);
        TVariant<int> intBack;
        CByteVectorInputStream in3(BytesOfHex(answers[5 * i + 4].substr(3)));
        intBack.read(in3);
        EXPECT_EQ(intBack.getValue(), ints[i]);
    }
}

}  // namespace
