/*
 * Checks how single values and arrays are written, read, copied and dumped: a two-byte type code,
 * low byte first, and then a body whose layout depends on the type. Fixed examples and random
 * values go through this codec and through a simulator, and both must give the same bytes. Other
 * tests cover the factory table, the string form chosen by the caller, deep copies, the server
 * time zone and refused input. Dates share one static server offset and large byte arrays may use
 * files in a spill directory, so the fixture resets the first and checks the second around each
 * test.
 */
#include "VariantFactory.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ArrayVariant.h"
#include "ByteArrayVariant.h"
#include "ByteVectorStreams.h"
#include "DateVariant.h"
#include "DevicePath.h"
#include "GLogCapture.h"
#include "SyncProtoPeer.h"

namespace {

// Copies the bytes as they lie in memory, so the expected hex fits the wire on a little-endian
// machine. 25569.0 gives 0000000040f8d840.
std::string DoubleHex(double v)
{
    std::string bytes(8, '\0');
    memcpy(&bytes[0], &v, 8);
    return HexOf(bytes);
}

// Exact, and readable by the simulator's JSON reader (NaN, Infinity too).
std::string DoubleJson(double v)
{
    // The special values come first because printf would spell them in a way that is not the one
    // the simulator reads.
    if (isnan(v))
        return "NaN";
    if (isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char text[40];
    // Seventeen significant digits are enough to get the identical double back.
    snprintf(text, sizeof text, "%.17g", v);
    std::string json(text);
    // Without a point or an exponent the number would look like an integer. 3 becomes 3.0, while
    // 1e+300 stays as it is.
    if (json.find_first_of(".e") == std::string::npos)
        json += ".0";
    return json;
}

std::string VariantHex(const CVariant& value)
{
    CByteVectorOutputStream out;
    WriteVariant(out, value);
    // getSize leaves out the two bytes of the type code, hence the 2. Being here, the check runs
    // for each value the tests write. It cannot be an ASSERT, which needs a function returning
    // void.
    EXPECT_EQ(out.Size(), static_cast<size_t>(2 + value.getSize())) << value.toString();
    return HexOf(out.Text());
}

// The selector tells the reader which form a plain string has, because the type code does not say
// so.
std::unique_ptr<CVariant> ReadHex(const std::string& hex, int selector, size_t* used = nullptr)
{
    CByteVectorInputStream in(BytesOfHex(hex), 5);
    std::unique_ptr<CVariant> value = ReadVariant(in, selector);
    if (used)
        *used = in.Position();
    return value;
}

// Does no escaping, so it suits hex digits and other text without quotes or backslashes.
std::string Quoted(const std::string& hex)
{
    return "\"" + hex + "\"";
}

// The callback has to return a std::string: the separator is a plain literal, and the addition
// needs a string on one side. An empty vector gives [].
template <typename T, typename Text>
std::string JsonList(const std::vector<T>& values, Text text)
{
    std::string json = "[";
    for (size_t i = 0; i < values.size(); ++i)
        json += (i ? "," : "") + text(values[i]);
    return json + "]";
}

// Extra fields are pasted in as finished JSON. The comma before them appears only when there are
// some, so a kind without a value still gives a valid object.
std::string Request(const std::string& kind, const std::string& fields, int form = 0, int64_t offset = 0)
{
    return "{\"op\":\"encode\",\"kind\":\"variant\",\"value_kind\":\"" + kind + "\",\"form\":" +
           std::to_string(form) + ",\"server_offset\":" + std::to_string(offset) +
           (fields.empty() ? "" : "," + fields) + "}";
}

// Files a byte array left in the spill directory.
int SpillFilesLeft()
{
    // A directory that cannot be opened counts as zero files, so the result means something only
    // after SetUp has made sure that it exists.
    int count = 0;
    if (DIR* dir = opendir(DevicePath("/var/tmp").c_str())) {
        while (struct dirent* entry = readdir(dir))
            count += strncmp(entry->d_name, "mg", 2) == 0;
        closedir(dir);
    }
    return count;
}

// Gives each test an empty spill directory at the start and demands an empty one at the end.
class VariantFactoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must hold before anything else, since a missing directory would look like one without
        // leftovers. The sweep then removes files of an earlier run, which would otherwise be
        // blamed on this test.
        ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
        SweepSpillFiles();
    }
    void TearDown() override
    {
        // The offset is static and outlives the test, so a leftover value would shift the dates of
        // the next one. By now the locals of the test body are gone, and their files should be
        // too.
        CDateVariant::s_current_server_tz_offset_seconds = 0;
        EXPECT_EQ(SpillFilesLeft(), 0);
    }
};

// One value seen from both sides. The value comes from a function, so that the loop can set the
// server offset before the value is created.
struct Example {
    std::string name;
    std::function<CVariant*()> make;
    int selector;       // the string form both sides use
    int64_t offset;     // the server's offset in seconds
    std::string hex;    // with the type code
    std::string dump;   // "-": not checked
    std::string peer;   // the simulator's request
};

// The byte layouts of every value kind, in this codec and in the simulator's.
TEST_F(VariantFactoryTest, ExamplesInBothCodecs)
{
    // The first number is midnight of 1899-12-30, day 0. Going back 18 hours gives -1.25 on the
    // wire: the whole part counts days backwards, the fraction is still the time of day forwards,
    // a quarter for 06:00.
    const int64_t morning = -2209161600000LL - 18 * 3600000LL;  // 1899-12-29 06:00
    std::vector<bool> many(300, true);
    // A true element takes two bytes, ffff, so 300 of them give 1200 hex digits.
    std::string many_hex;
    for (int i = 0; i < 300; ++i)
        many_hex += "ffff";
    // Doubles are dumped as integers: 2.9 prints 2, -2.9 prints -2, values out of range stop at
    // the int limits and NaN prints 0. A date is shifted by the server offset when written but not
    // when dumped: with 3600 seconds, 1970 becomes 25569 + 1/24 and still prints 00:00:00. The
    // date with its flag off stays at -99999.0.
    const std::vector<Example> examples = {
        {"true", [] { return new TVariant<bool>(true); }, 0, 0, "0b00ffff", "1",
         Request("boolean", "\"value\":true")},
        {"false", [] { return new TVariant<bool>(false); }, 0, 0, "0b000000", "0",
         Request("boolean", "\"value\":false")},
        {"empty", [] { return new CEmptyVariant(); }, 0, 0, "00000000", "<empty>", Request("empty", "")},
        {"2.9", [] { return new TVariant<double>(2.9); }, 0, 0, "0500" + DoubleHex(2.9), "2",
         Request("double", "\"value\":2.9")},
        {"-2.9", [] { return new TVariant<double>(-2.9); }, 0, 0, "0500" + DoubleHex(-2.9), "-2",
         Request("double", "\"value\":-2.9")},
        {"1e300", [] { return new TVariant<double>(1e300); }, 0, 0, "0500" + DoubleHex(1e300),
         "2147483647", Request("double", "\"value\":1e300")},
        {"-inf", [] { return new TVariant<double>(-INFINITY); }, 0, 0, "0500" + DoubleHex(-INFINITY),
         "-2147483648", Request("double", "\"value\":-Infinity")},
        {"NaN", [] { return new TVariant<double>(NAN); }, 0, 0, "0500" + DoubleHex(NAN), "0",
         Request("double", "\"value\":NaN")},
        {"1970", [] { return new CDateVariant(static_cast<int64_t>(0)); }, 0, 0,
         "0700" "0000000040f8d840", "1970-01-01 00:00:00", Request("date", "\"ms\":0")},
        {"1899-12-29 06:00", [=] { return new CDateVariant(morning); }, 0, 0, "0700" + DoubleHex(-1.25),
         "1899-12-29 06:00:00", Request("date", "\"ms\":" + std::to_string(morning))},
        {"no date",
         [] { auto* d = new CDateVariant(CDateVariant::FILTER_NULL_DATE); d->setUseServerOffset(false); return d; },
         0, 3600, "0700" + DoubleHex(-99999.0), "-",
         Request("date", "\"ms\":" + std::to_string(CDateVariant::FILTER_NULL_DATE) + ",\"flag\":false", 0, 3600)},
        {"one hour east", [] { return new CDateVariant(static_cast<int64_t>(0)); }, 0, 3600,
         "0700" + DoubleHex(25569.0 + 1.0 / 24), "1970-01-01 00:00:00", Request("date", "\"ms\":0", 0, 3600)},
        {"string form 0", [] { return new CStringVariant("", 0); }, 0, 0, "08000000", "",
         Request("string", "\"text_hex\":\"\"", 0)},
        {"string form 1", [] { return new CStringVariant("", 1); }, 1, 0, "0800ffff0000", "",
         Request("string", "\"text_hex\":\"\"", 1)},
        {"string form 2", [] { return new CStringVariant("", 2); }, 2, 0, "0800020000000000", "",
         Request("string", "\"text_hex\":\"\"", 2)},
        {"string e-acute", [] { return new CStringVariant("\xC3\xA9", 0); }, 0, 0, "08000100c3a9", "\xC3\xA9",
         Request("string", "\"text_hex\":\"c3a9\"", 0)},
        {"uchar", [] { return new TVariant<unsigned char>(200); }, 0, 0, "1100c8", "200",
         Request("uchar", "\"value\":200")},
        {"short", [] { return new TVariant<short>(-1); }, 0, 0, "0200ffff", "-1", Request("short", "\"value\":-1")},
        {"int", [] { return new TVariant<int>(-2); }, 0, 0, "0300feffffff", "-2", Request("int", "\"value\":-2")},
        {"empty int array", [] { return new TArrayVariant<int>(); }, 0, 0, "032000",
         "[ IntArray: elements = null ]", Request("int_array", "\"values\":[]")},
        {"ints 1 2 3", [] { const int v[] = {1, 2, 3}; return new TArrayVariant<int>(v, 3); }, 0, 0,
         "0320" "0304010000000200000003000000",
         "[ IntArray: elements = 3,\nitem[0] = 1\nitem[1] = 2\nitem[2] = 3\n/ IntArray ]",
         Request("int_array", "\"values\":[1,2,3]")},
        {"300 booleans", [] { std::unique_ptr<bool[]> v(new bool[300]); for (int i = 0; i < 300; ++i) v[i] = true;
                              // A plain buffer is needed because std::vector<bool> packs its bits
                              // and has no bool array to point to.
                              return new TArrayVariant<bool>(v.get(), 300); },
         0, 0, "0b20" "ff2c01000002" + many_hex, "-",
         Request("bool_array", "\"values\":" + JsonList(std::vector<int>(300, 1), [](int v) { return std::to_string(v); }))},
        {"booleans", [] { const bool v[] = {true, false}; return new TArrayVariant<bool>(v, 2); }, 0, 0,
         "0b20" "0202ffff0000", "[ BoolArray: elements = 2,\nitem[0] = 1\nitem[1] = 0\n/ BoolArray ]",
         Request("bool_array", "\"values\":[true,false]")},
        {"doubles", [] { const double v[] = {2.9, -1e300}; return new TArrayVariant<double>(v, 2); }, 0, 0,
         "0520" "0208" + DoubleHex(2.9) + DoubleHex(-1e300),
         "[ DoubleArray: elements = 2,\nitem[0] = 2\nitem[1] = -2147483648\n/ DoubleArray ]",
         Request("double_array", "\"values\":[2.9,-1e300]")},
        {"dates",
         [] { std::vector<CDateVariant> d(2); d[1].setTime(86400000); d[1].setUseServerOffset(false);
              // The first date keeps the default flag and is moved by an hour. The second has it
              // off and stays at exactly 25570.0, so the flag works per element.
              return new CDateArrayVariant(d); },
         0, 3600, "0720" "0208" + DoubleHex(25569.0 + 1.0 / 24) + DoubleHex(25570.0),
         "[ DateArray: elements = 2,\nitem[0] = 1970-01-01 00:00:00\nitem[1] = 1970-01-02 00:00:00\n/ DateArray ]",
         Request("date_array", "\"dates\":[[0,true],[86400000,false]]", 0, 3600)},
        {"empty dates", [] { return new CDateArrayVariant(); }, 0, 0, "072000", "[ DateArray: elements = null ]",
         Request("date_array", "\"dates\":[]")},
        {"strings a,b", [] { return new CStringArrayVariant("a,b", ","); }, 0, 0,
         "0820" "02ff04000000610000000400000062000000", "-",
         Request("string_array", "\"texts_hex\":[\"61\",\"62\"]")},
        {"shorts", [] { const short v[] = {1, -1}; return new TArrayVariant<short>(v, 2); }, 0, 0,
         "0220" "02020100ffff", "-", Request("short_array", "\"values\":[1,-1]")},
        {"bytes A LF", [] { const unsigned char v[] = {0x41, 0x0A}; return new CByteArrayVariant(v, 2); }, 0, 0,
         "1120" "0201410a", "[ ByteArray: c=2 d='A a ']", Request("bytes", "\"data_hex\":\"410a\"")},
    };
    std::vector<std::string> requests;
    for (const Example& e : examples) {
        // Set before the value is made and left alone until it has been written, read and written
        // again. The simulator is told the same offset inside its own request.
        CDateVariant::s_current_server_tz_offset_seconds = e.offset;
        std::unique_ptr<CVariant> value(e.make());
        EXPECT_EQ(VariantHex(*value), e.hex) << e.name;
        if (e.dump != "-") {
            EXPECT_EQ(value->toString(), e.dump) << e.name;
        }
        size_t used = 0;
        std::unique_ptr<CVariant> back = ReadHex(e.hex, e.selector, &used);
        // Catches a reader that takes too little or too much, which the value alone would not
        // always show.
        EXPECT_EQ(used, e.hex.size() / 2) << e.name;
        EXPECT_EQ(back->getType(), value->getType()) << e.name;
        // Read dates have the flag set, and their time lacks the offset.
        EXPECT_EQ(VariantHex(*back), e.hex) << e.name;
        requests.push_back(e.peer);
    }
    // One call for the whole batch; the answers are matched to the examples by position.
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), examples.size());
    for (size_t i = 0; i < examples.size(); ++i)
        EXPECT_EQ(answers[i], "ok " + examples[i].hex) << examples[i].name;
}

TEST_F(VariantFactoryTest, TableHasFifteenRowsInOrderWithTheirDefaults)
{
    // The size is that of the body without the type code: an empty string still has its two-byte
    // length, an empty array its one count byte. An array's code is the code of its element plus
    // 0x2000.
    struct { int type; std::string dump; int size; } rows[] = {
        {0x0000, "<empty>", 2}, {0x0002, "0", 2}, {0x0003, "0", 4}, {0x0005, "0", 8},
        {0x0007, "1970-01-01 00:00:00", 8}, {0x0008, "", 2}, {0x000B, "0", 2}, {0x0011, "0", 1},
        {0x2002, "[ ShortArray: elements = null ]", 1}, {0x2003, "[ IntArray: elements = null ]", 1},
        {0x2005, "[ DoubleArray: elements = null ]", 1}, {0x2007, "[ DateArray: elements = null ]", 1},
        {0x2008, "[ StringArray: elements = null ]", 1}, {0x200B, "[ BoolArray: elements = null ]", 1},
        {0x2011, "[ ByteArray: c=0 d='']", 1},
    };
    // A new row in the table stops the build until it is listed here as well.
    static_assert(sizeof rows / sizeof rows[0] == kVariantFactoryRows, "one row per code");
    for (int i = 0; i < kVariantFactoryRows; ++i) {
        EXPECT_EQ(VariantFactoryTable[i].type, rows[i].type) << i;
        // The row's function returns a new object that the caller must free.
        std::unique_ptr<CVariant> value(VariantFactoryTable[i].create());
        EXPECT_EQ(value->getType(), rows[i].type);
        EXPECT_EQ(value->toString(), rows[i].dump) << i;
        EXPECT_EQ(value->getSize(), rows[i].size) << i;
    }
    // The casts rely on row 4 being the date and row 5 the string, as listed above.
    std::unique_ptr<CVariant> date(VariantFactoryTable[4].create());
    EXPECT_TRUE(static_cast<CDateVariant*>(date.get())->getUseServerOffset());
    std::unique_ptr<CVariant> text(VariantFactoryTable[5].create());
    EXPECT_EQ(static_cast<CStringVariant*>(text.get())->getEncoding(), 0);
}

// Codes outside the table: logged, refused after exactly their two bytes.
TEST_F(VariantFactoryTest, UnknownTypeCodeIsLoggedAndRefused)
{
    // Written as on the wire, low byte first, so 0400 is type 4 and 0020 is 0x2000, the array bit
    // without an element type.
    for (const char* code : {"0400", "0c00", "0100", "0020", "0420", "ffff"}) {
        GLogCapture log;
        CByteVectorInputStream in(BytesOfHex(std::string(code) + "00000000"));
        EXPECT_THROW(ReadVariant(in, 0), std::exception) << code;
        // The four bytes after the code are still in the stream: the refusal comes before a body
        // is touched.
        EXPECT_EQ(in.Position(), 2u) << code;
        // Parsed as printed, so the two bytes are in the wrong order. The swap below turns 0x0400
        // into 0x0004, and the mask drops what the shift pushed above 16 bits. The message then
        // ends in "= 4".
        const unsigned type = static_cast<unsigned>(strtoul(code, nullptr, 16));
        char expected[64];
        snprintf(expected, sizeof expected, "Variant not found - variant type = %x",
                 ((type >> 8) | (type << 8)) & 0xFFFF);
        // Comparing the whole list also rules out a second warning.
        EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{expected}) << code;
    }
}

TEST_F(VariantFactoryTest, SelectorRules)
{
    // A string value takes the caller's selector...
    std::unique_ptr<CVariant> marked = ReadHex("0800ffff010041", 1);
    EXPECT_EQ(static_cast<CStringVariant*>(marked.get())->getString(), "A");
    EXPECT_EQ(static_cast<CStringVariant*>(marked.get())->getEncoding(), 1);
    // Form 0 has no marker. It takes ffff as a length of 65535, and the few bytes that follow
    // cannot fill that.
    EXPECT_THROW(ReadHex("0800ffff010041", 0), std::exception);
    // ...and keeps it when written.
    CStringVariant value("A", 1);
    EXPECT_EQ(VariantHex(value), "0800ffff010041");
    EXPECT_EQ(value.getEncoding(), 1);
    // A string array stays in form 2 whatever the caller asks.
    for (int selector : {0, 1, 2, 9}) {
        // 01 is the count and ff stands where other arrays have their element size, because
        // strings differ in length. Each one then brings its own 32-bit byte length: 4 for "A" and
        // its terminator.
        std::unique_ptr<CVariant> strings = ReadHex("0820" "01ff0400000041000000", selector);
        EXPECT_EQ(static_cast<CStringArrayVariant*>(strings.get())->getElements().at(0).getString(), "A");
        EXPECT_EQ(VariantHex(*strings), "0820" "01ff0400000041000000");
        // Asking for another form afterwards must not change the bytes either.
        strings->setEncoding(0);
        EXPECT_EQ(VariantHex(*strings), "0820" "01ff0400000041000000");
    }
}

// A copy of every kind outlives its source and writes the same bytes.
TEST_F(VariantFactoryTest, CloneIsDeepForEveryCode)
{
    // One sample for each of the fifteen codes. Bytes are compared instead of fields, so the same
    // loop serves them all.
    std::vector<std::string> samples = {
        "00000000", "0200ffff", "0300feffffff", "0500" + DoubleHex(-2.5), "0700" + DoubleHex(25569.5),
        "0800ffff0100c3a9", "0b00ffff", "1100c8", "0220" "02020100ffff", "0320" "0304010000000200000003000000",
        "0520" "0108" + DoubleHex(1.5), "0720" "0108" + DoubleHex(-1.25), "0820" "01ff0400000041000000",
        "0b20" "0202ffff0000", "1120" "0201410a",
    };
    // A byte array of 20001 elements: 0x4e21 is stored low byte first as 21 4e 00 00 behind the
    // long-count mark ff. The spill checks in this file depend on a value of this size.
    std::string spill = "1120ff" "214e0000" "01";
    for (int i = 0; i < 20001; ++i)
        spill += "5a";
    samples.push_back(spill);
    for (const std::string& hex : samples) {
        // Selector 1, because the string sample carries the ffff marker. The other samples do not
        // depend on it.
        std::unique_ptr<CVariant> source = ReadHex(hex, 1);
        std::unique_ptr<CVariant> copy = source->clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy.get(), source.get());
        // Freed before the copy is used. A copy that still shared memory or a spill file with its
        // source would fail in the next step.
        source.reset();
        EXPECT_EQ(VariantHex(*copy), hex) << hex.substr(0, 40);
    }
    EXPECT_EQ(SpillFilesLeft(), 0);

    CStringVariant text("x", 1);
    // The temporary clone lives until the end of the statement, so the pointer taken from it is
    // still valid for the call.
    EXPECT_EQ(static_cast<CStringVariant*>(text.clone().get())->getEncoding(), 1);
    CDateVariant date(static_cast<int64_t>(5));
    date.setUseServerOffset(false);
    std::unique_ptr<CVariant> dateCopy = date.clone();
    EXPECT_FALSE(static_cast<CDateVariant*>(dateCopy.get())->getUseServerOffset());
    EXPECT_EQ(static_cast<CDateVariant*>(dateCopy.get())->getTime(), 5);
    // Dates in an array keep their own flags through copies and assignment.
    std::vector<CDateVariant> dates(2);
    // One date differs from its neighbour, so a flag kept per array instead of per date would be
    // noticed.
    dates[0].setUseServerOffset(false);
    CDateArrayVariant array(dates);
    std::unique_ptr<CVariant> arrayCopy = array.clone();
    EXPECT_FALSE(static_cast<CDateArrayVariant*>(arrayCopy.get())->getElements()[0].getUseServerOffset());
    // Starts with both flags on; the false seen after the assignment can only come from the
    // source.
    CDateArrayVariant assigned(std::vector<CDateVariant>(2));
    assigned = array;
    EXPECT_FALSE(assigned.getElements()[0].getUseServerOffset());
    EXPECT_TRUE(assigned.getElements()[1].getUseServerOffset());
}

TEST_F(VariantFactoryTest, ServerTimeZoneOfKolkata)
{
    // The text is copied at once, because the pointer from getenv may no longer be valid after the
    // environment changes. Later the pointer is just compared with null.
    const char* saved = getenv("TZ");
    const std::string savedValue = saved ? saved : "";
    // With TZ absent, the test can see that SetServerTimeZone leaves it absent and does not keep
    // its own value there.
    unsetenv("TZ");
    CDateVariant::SetServerTimeZone("Asia/Kolkata");
    // Five and a half hours: 5.5 * 3600 = 19800 seconds.
    EXPECT_EQ(CDateVariant::s_current_server_tz_offset_seconds, 19800);
    EXPECT_EQ(getenv("TZ"), nullptr);
    // TearDown resets the server's offset but not this one, so it has to be done here.
    CDateVariant::client_tz_offset_seconds = 0;
    if (saved)
        setenv("TZ", savedValue.c_str(), 1);
    // The C library keeps its own idea of the zone; this makes it read the restored variable.
    tzset();
}

// Random values of every code: what this codec writes the simulator writes
// too, and what the simulator reads and writes back reads here as the same.
TEST_F(VariantFactoryTest, RandomValuesOfEveryCodeAgreeWithTheSimulator)
{
    std::mt19937 rng(201);
    // Up to four characters of one, two or four UTF-8 bytes, so lengths in characters, bytes and
    // 16-bit units differ.
    auto text = [&] {
        std::string t;
        for (unsigned n = rng() % 5; n > 0; --n)
            t += (rng() % 3 == 0) ? "\xF0\x9F\x98\x80" : (rng() % 2) ? "q" : "\xC3\xA9";
        return t;
    };
    // A random 32-bit integer scaled by a power of two from -40 to 39: finite, exact, and with
    // both signs.
    auto real = [&] { return std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), static_cast<int>(rng() % 80) - 40); };
    // Reaches about 272 years to either side of 1970, so days before 1899-12-30, with their
    // negative day numbers, can occur too.
    auto ms = [&] { return static_cast<int64_t>(static_cast<int32_t>(rng())) * 4000 + rng() % 1000; };
    using Maker = std::function<std::pair<CVariant*, std::string>(int form)>;
    // Each maker draws a value once and returns it twice, as an owned object and as the request
    // that makes the simulator build the same one. Only the string maker uses the form.
    std::vector<Maker> makers = {
        [&](int) { return std::make_pair<CVariant*>(new CEmptyVariant(), Request("empty", "")); },
        [&](int) { short v = static_cast<short>(rng()); return std::make_pair<CVariant*>(new TVariant<short>(v), Request("short", "\"value\":" + std::to_string(v))); },
        [&](int) { int v = static_cast<int>(rng()); return std::make_pair<CVariant*>(new TVariant<int>(v), Request("int", "\"value\":" + std::to_string(v))); },
        [&](int) { double v = real(); return std::make_pair<CVariant*>(new TVariant<double>(v), Request("double", "\"value\":" + DoubleJson(v))); },
        [&](int) { int64_t v = ms(); bool f = rng() % 2; auto* d = new CDateVariant(v); d->setUseServerOffset(f);
                   return std::make_pair<CVariant*>(d, Request("date", "\"ms\":" + std::to_string(v) + ",\"flag\":" + (f ? "true" : "false"))); },
        [&](int form) { std::string t = text(); return std::make_pair<CVariant*>(new CStringVariant(t, form), Request("string", "\"text_hex\":" + Quoted(HexOf(t)), form)); },
        [&](int) { bool v = rng() % 2; return std::make_pair<CVariant*>(new TVariant<bool>(v), Request("boolean", std::string("\"value\":") + (v ? "true" : "false"))); },
        [&](int) { unsigned char v = static_cast<unsigned char>(rng()); return std::make_pair<CVariant*>(new TVariant<unsigned char>(v), Request("uchar", "\"value\":" + std::to_string(v))); },
        [&](int) { std::vector<short> v(rng() % 300); for (short& s : v) s = static_cast<short>(rng());
                   // Up to 299 elements, so the short count and the long one from 255 on are both
                   // within reach.
                   return std::make_pair<CVariant*>(new TArrayVariant<short>(v.data(), static_cast<int>(v.size())),
                       Request("short_array", "\"values\":" + JsonList(v, [](short s) { return std::to_string(s); }))); },
        [&](int) { std::vector<int> v(rng() % 6); for (int& s : v) s = static_cast<int>(rng());
                   return std::make_pair<CVariant*>(new TArrayVariant<int>(v.data(), static_cast<int>(v.size())),
                       Request("int_array", "\"values\":" + JsonList(v, [](int s) { return std::to_string(s); }))); },
        [&](int) { std::vector<double> v(rng() % 6); for (double& s : v) s = real();
                   return std::make_pair<CVariant*>(new TArrayVariant<double>(v.data(), static_cast<int>(v.size())),
                       Request("double_array", "\"values\":" + JsonList(v, DoubleJson))); },
        [&](int) { std::vector<CDateVariant> v(rng() % 4); std::string json = "[";
                   for (size_t i = 0; i < v.size(); ++i) { v[i].setTime(ms()); v[i].setUseServerOffset(rng() % 2);
                       // Time and flag are read back from the date object, so the request
                       // describes what will really be written.
                       json += (i ? ",[" : "[") + std::to_string(v[i].getTime()) + (v[i].getUseServerOffset() ? ",true]" : ",false]"); }
                   return std::make_pair<CVariant*>(new CDateArrayVariant(v), Request("date_array", "\"dates\":" + json + "]")); },
        [&](int) { std::vector<std::string> v(rng() % 4); auto* a = new CStringArrayVariant();
                   // The strings get forms of their own, and the request names none of them: the
                   // array writes its elements in one form regardless.
                   for (std::string& s : v) { s = text(); a->add(CStringVariant(s, static_cast<int>(rng() % 3))); }
                   return std::make_pair<CVariant*>(a, Request("string_array", "\"texts_hex\":" + JsonList(v, [](const std::string& s) { return Quoted(HexOf(s)); }))); },
        [&](int) { std::vector<int> v(rng() % 6); std::unique_ptr<bool[]> b(new bool[v.size() + 1]);
                   // The ints serve the JSON, the bool buffer serves the codec. Its extra element
                   // keeps the buffer from having size zero when the list is empty.
                   for (size_t i = 0; i < v.size(); ++i) { v[i] = rng() % 2; b[i] = v[i] != 0; }
                   return std::make_pair<CVariant*>(new TArrayVariant<bool>(b.get(), static_cast<int>(v.size())),
                       Request("bool_array", "\"values\":" + JsonList(v, [](int s) { return std::to_string(s); }))); },
        [&](int) { std::string v(rng() % 40, '\0'); for (char& c : v) c = static_cast<char>(rng());
                   // Holds arbitrary bytes, zeros included, so the length has to be passed along
                   // and cannot be found from the data.
                   return std::make_pair<CVariant*>(new CByteArrayVariant(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int32_t>(v.size())),
                       Request("bytes", "\"data_hex\":" + Quoted(HexOf(v)))); },
    };
    // Compares the number of makers with the table, so a type added there without a maker is
    // noticed.
    ASSERT_EQ(makers.size(), static_cast<size_t>(kVariantFactoryRows));
    std::vector<std::string> written, requests;
    // The form is needed again when the answer is read, as the bytes of a string do not tell it.
    std::vector<int> forms;
    for (int round = 0; round < 12; ++round) {
        for (const Maker& make : makers) {
            const int form = static_cast<int>(rng() % 3);
            std::pair<CVariant*, std::string> made = make(form);
            std::unique_ptr<CVariant> value(made.first);
            written.push_back(VariantHex(*value));
            forms.push_back(form);
            requests.push_back(made.second);
            // The second request for the same value: value i has its encode request at 2 * i and
            // its reencode request at 2 * i + 1. With 12 rounds of 15 makers that is 360 requests.
            requests.push_back("{\"op\":\"reencode\",\"form\":" + std::to_string(form) + ",\"hex\":" +
                               Quoted(written.back()) + "}");
        }
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(answers[2 * i], "ok " + written[i]) << requests[2 * i];
        // Dates come back from the simulator with the flag a fresh value has.
        // "ok <consumed> <hex> <dump hex>"
        const std::string& again = answers[2 * i + 1];
        ASSERT_EQ(again.compare(0, 3, "ok "), 0) << again;
        const size_t hexAt = again.find(' ', 3) + 1;
        const size_t dumpAt = again.find(' ', hexAt) + 1;
        // When find fails it returns the largest size_t, and adding 1 gives 0. So 0 means that
        // there was no blank before the dump.
        ASSERT_NE(dumpAt, 0u) << again;
        // The 1 leaves out the blank between the hex and the dump.
        const std::string hex = again.substr(hexAt, dumpAt - 1 - hexAt);
        std::unique_ptr<CVariant> back = ReadHex(hex, forms[i]);
        EXPECT_EQ(VariantHex(*back), hex) << requests[2 * i];
        EXPECT_EQ(HexOf(back->toString()), again.substr(dumpAt)) << back->toString();
        // Dates are compared with the simulator's own bytes above, but not with the bytes first
        // written here.
        if (back->getType() != VariantType::Date && back->getType() != VariantType::DateArray) {
            EXPECT_EQ(hex, written[i]) << requests[2 * i];
        }
    }
}

// Uses the long form even for a count that would fit into one byte. 20001 gives ff214e0000.
std::string CountHex(uint32_t count)
{
    std::string bytes = "\xFF";
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    return HexOf(bytes);
}

// Malformed values, and every good value cut short: the exception, no
// elements kept, no spill file left.
TEST_F(VariantFactoryTest, BadInputIsRefused)
{
    // An unknown code, arrays with an element size that is wrong for their type, text that is not
    // valid UTF-8 or UTF-16, and dates that are not finite or too far away. The last row has a
    // good date before the bad one, so checking the first element is not enough.
    std::vector<std::string> bad = {
        "0400",
        "0b20" "0104" "ffff0000", "0320" "0102" "0100", "0520" "0104" "00000000", "0220" "0104" "00000000",
        "1120" "0102" "0000",
        "0800" "0100" "c0", "0800" "0100" "f5", "0800" "0100" "80",
        "0800" "ffff0100" "c0af", "0800" "ffff0100" "f5", "0820" "01ff" "04000000" "00dc0000",
        "0700" + DoubleHex(NAN), "0700" + DoubleHex(INFINITY), "0700" + DoubleHex(-INFINITY), "0700" + DoubleHex(1e300),
        "0720" "0108" + DoubleHex(NAN), "0720" "0208" + DoubleHex(0.5) + DoubleHex(1e300),
    };
    const std::string tail = "01010101010101010101";
    // 0x80000000 and 0xFFFFFFFF are negative as signed numbers, 0x7FFFFFFF is the largest positive
    // one. The five element sizes include the right one for each code, so in those rows the count
    // itself has to make the read fail. Together they add 7 * 3 * 5 = 105 rows.
    for (const char* code : {"0220", "0320", "0520", "0720", "0820", "0b20", "1120"}) {
        for (uint32_t count : {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
            for (const char* size : {"02", "04", "08", "ff", "01"})
                bad.push_back(code + CountHex(count) + size + tail);
        }
    }
    for (const std::string& hex : bad) {
        CByteVectorInputStream in(BytesOfHex(hex));
        EXPECT_THROW(ReadVariant(in, 0), std::exception) << hex;
    }

    std::string spill = "1120" + CountHex(20001) + "01";
    for (int i = 0; i < 20001; ++i)
        spill += "5a";
    // A string's length counts characters, not bytes: 0200 stands before the five bytes 41
    // f09f9880, and 0100 before c3a9.
    const std::vector<std::string> good = {
        "00000000", "0200ffff", "0300feffffff", "0500" + DoubleHex(2.5), "0700" + DoubleHex(25569.0),
        "0800" "0200" "41f09f9880", "0800ffff0100c3a9", "0b00ffff", "1100c8", "0220" "02020100ffff",
        "0320" "0304010000000200000003000000", "0520" "0108" + DoubleHex(1.5),
        "0720" "0208" + DoubleHex(-1.25) + DoubleHex(3.0), "0820" "02ff0400000041000000" "06000000" "3dd800de0000",
        "0b20" "0202ffff0000", "1120" "0201410a", spill,
    };
    for (size_t k = 0; k < good.size(); ++k) {
        const std::string bytes = BytesOfHex(good[k]);
        // Entry 6 is the string with the ffff marker and needs selector 1. The number is a
        // position in the list above, so an entry inserted before it has to move it.
        const int selector = k == 6 ? 1 : 0;
        {
            // Shows first that the full bytes are accepted, so the failures below are due to the
            // cut.
            CByteVectorInputStream whole(bytes);
            EXPECT_NO_THROW(ReadVariant(whole, selector)) << good[k].substr(0, 40);
        }
        // The spilled value has 20009 bytes, 8 of them header, and rereading it for each length
        // would be slow. It is cut at 0 to 20, at 10008, which is the header and 10000 data bytes,
        // and at the last three lengths. Shorter values are cut everywhere.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            // The spilled value is cut in its header, at its chunk edge and near its end.
            if (bytes.size() > 1000 && cut > 20 && cut != 10008 && cut + 3 < bytes.size())
                continue;
            CByteVectorInputStream in(bytes.substr(0, cut));
            EXPECT_THROW(ReadVariant(in, selector), std::exception) << good[k].substr(0, 40) << " cut " << cut;
        }
    }
    // A read that gives up halfway through a large array must still remove its file.
    EXPECT_EQ(SpillFilesLeft(), 0);

    // An array cut short keeps no elements.
    const short shorts[] = {4, 5};
    // Holds two elements before the read. The input has no type code, announces two shorts and
    // delivers one, so a count of 0 shows that neither the old elements nor the one already read
    // remain.
    TArrayVariant<short> held(shorts, 2);
    CByteVectorInputStream in(BytesOfHex("02020100"));
    EXPECT_THROW(held.read(in), std::exception);
    EXPECT_EQ(held.getCount(), 0);
    // The same for dates: three are held, two announced, one delivered.
    CDateArrayVariant dates(std::vector<CDateVariant>(3));
    CByteVectorInputStream in2(BytesOfHex("0208" + DoubleHex(1.0)));
    EXPECT_THROW(dates.read(in2), std::exception);
    EXPECT_EQ(dates.getCount(), 0);
    // After the failure the array prints like one that was never filled.
    EXPECT_EQ(dates.toString(), "[ DateArray: elements = null ]");
}

}  // namespace
