/*
 * Checks how CDateVariant turns milliseconds since 1970 into an eight-byte OLE date and back, how
 * it parses and prints text, and how it finds the zone offsets. Writing adds the server offset if
 * the date's flag is on, while reading takes it off regardless, so the two cancel out only with
 * the flag on or the offset at zero. The offsets are static, so tests set them before writing or
 * reading. Results are held against literals, a Python model and the simulator.
 */
#include "DateVariant.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "SyncProtoPeer.h"

namespace {

// Restores the server offset the tests change.
class DateTest : public testing::Test {
protected:
    // The offsets are static members: without this, a test leaving 3600 behind would shift the
    // dates the next one writes by 1/24 of a day.
    void TearDown() override
    {
        CDateVariant::s_current_server_tz_offset_seconds = 0;
        CDateVariant::client_tz_offset_seconds = 0;
    }
};

std::string WrittenHex(const CDateVariant& date)
{
    CByteVectorOutputStream out;
    date.write(out);
    EXPECT_EQ(out.Size(), 8u);
    return HexOf(out.Text());
}

int64_t ReadHex(const std::string& hex)
{
    CDateVariant date;
    CByteVectorInputStream in(BytesOfHex(hex));
    date.read(in);
    return date.getTime();
}

std::string DoubleHex(double v)
{
    std::string bytes(8, '\0');
    memcpy(&bytes[0], &v, 8);
    return HexOf(bytes);
}

// Returns the script's output lines, or an empty list if the process can't be started, so callers
// check the number of lines before indexing. Calls share the same two files and must not overlap.
// CORVANED_ROOT has to be set.
std::vector<std::string> RunPython(const std::string& script, const std::string& input)
{
    std::string base = std::string(getenv("CORVANED_ROOT")) + "/date-model";
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the process starts.
    std::ofstream(base + ".py") << script;
    std::ofstream(base + ".in") << input;
    std::vector<std::string> lines;
    FILE* pipe = popen((std::string(CORVANE_PYTHON) + " " + base + ".py < " + base + ".in").c_str(), "r");
    if (pipe == nullptr)
        return lines;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // For a bare newline the search gives npos, and npos + 1 wraps to 0, so the text becomes
        // empty.
        text.erase(text.find_last_not_of('\n') + 1);
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

// An OLE-date model from Python's datetime: "ms flag offset" to the wire
// bytes, and "offset hex" back to milliseconds.
const char kOleModel[] = R"(import math, struct, sys
from datetime import datetime, timedelta
BASE = datetime(1899, 12, 30)
EPOCH = datetime(1970, 1, 1)
for line in sys.stdin:
    words = line.split()
    if words[0] == 'w':
        ms, flag, offset = map(int, words[1:])
        t = EPOCH + timedelta(milliseconds=ms) + timedelta(seconds=offset if flag else 0)
        days = (t - BASE) // timedelta(days=1)
        frac = (t - BASE - timedelta(days=days)) / timedelta(days=1)
        ole = days + frac if days >= 0 else days - frac
        print(struct.pack('<d', ole).hex())
    else:
        offset, data = int(words[1]), bytes.fromhex(words[2])
        (v,) = struct.unpack('<d', data)
        whole = math.trunc(v)
        frac = abs(v - whole)
        t = BASE + timedelta(days=whole) + timedelta(days=frac) - timedelta(seconds=offset)
        print(round((t - EPOCH) / timedelta(milliseconds=1)))
)";

TEST_F(DateTest, WireExamplesAgreeWithTheDatetimeModel)
{
    // The first number is the OLE base date, 1899-12-30 00:00, which lies 25569 days before 1970.
    // Six hours less is day -1 at 18:00. The time of day counts as a positive fraction behind a
    // signed day, so the wire value is -1.75, not -0.25.
    const int64_t lateEvening = -2209161600000LL - 6 * 3600000LL;  // 1899-12-29 18:00
    // The null date is -99999.0 on the wire, and with the flag off it stays so even at an offset
    // of 3600.
    struct { int64_t ms; bool flag; int64_t offset; std::string hex; } cases[] = {
        {0, true, 0, "00000000" "40f8d840"},
        {CDateVariant::FILTER_NULL_DATE, true, 0, "00000000" "f069f8c0"},
        {CDateVariant::FILTER_NULL_DATE, false, 3600, "00000000" "f069f8c0"},
        {lateEvening, true, 0, "000000000000fcbf"},
        {0, true, 3600, DoubleHex(25569.0 + 1.0 / 24)},
        {0, false, 3600, "00000000" "40f8d840"},
    };
    std::string input;
    for (const auto& c : cases) {
        CDateVariant::s_current_server_tz_offset_seconds = c.offset;
        CDateVariant date(c.ms);
        date.setUseServerOffset(c.flag);
        EXPECT_EQ(WrittenHex(date), c.hex) << c.ms;
        // Reading always takes the offset off.
        EXPECT_EQ(ReadHex(c.hex), c.flag ? c.ms : c.ms - c.offset * 1000) << c.ms;
        input += "w " + std::to_string(c.ms) + " " + (c.flag ? "1 " : "0 ") +
                 std::to_string(c.offset) + "\n";
    }
    const std::vector<std::string> model = RunPython(kOleModel, input);
    ASSERT_EQ(model.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < model.size(); ++i)
        EXPECT_EQ(model[i], cases[i].hex) << i;
}

// Whole milliseconds of years 1 to 9999 survive the wire exactly, and the
// datetime model and the simulator read this codec's bytes the same way.
TEST_F(DateTest, RandomTimesRoundTripExactly)
{
    std::mt19937_64 rng(105);
    const int64_t first = -62135596800000LL;   // 0001-01-01
    const int64_t last = 253402300799999LL;    // 9999-12-31 23:59:59.999
    std::uniform_int_distribution<int64_t> anyTime(first, last);
    std::string input;
    std::vector<std::string> requests;
    std::vector<int64_t> times;
    std::vector<std::string> written;
    for (int i = 0; i < 400; ++i) {
        // Whole seconds too: their millisecond products are where
        // truncation went wrong.
        int64_t t = anyTime(rng);
        // The remainder has the sign of t, so this rounds toward zero: -1500 becomes -1000.
        if (i % 2)
            t -= t % 1000;
        // Two passes in three use no offset. The others lie between -7200 and 7200 in steps of an
        // hour: i = 3 gives 3 * 3600 - 7200 = 3600.
        int64_t offset = (i % 3) ? 0 : 3600 * static_cast<int64_t>(i % 5) - 7200;
        CDateVariant::s_current_server_tz_offset_seconds = offset;
        CDateVariant date(t);
        written.push_back(WrittenHex(date));
        ASSERT_EQ(ReadHex(written.back()), t) << t << " offset " << offset;
        times.push_back(t);
        input += "r " + std::to_string(offset) + " " + written.back() + "\n";
        // Each date sends a decode and then an encode request, so its answers are at 2 * i and 2 *
        // i + 1.
        requests.push_back("{\"op\":\"decode\",\"kind\":\"date\",\"server_offset\":" +
                           std::to_string(offset) + ",\"hex\":\"" + written.back() + "\"}");
        requests.push_back("{\"op\":\"encode\",\"kind\":\"date\",\"flag\":true,\"ms\":" +
                           std::to_string(t) + ",\"server_offset\":" + std::to_string(offset) + "}");
    }
    const std::vector<std::string> model = RunPython(kOleModel, input);
    const std::vector<std::string> peer = RunSyncProto(requests);
    ASSERT_EQ(model.size(), times.size());
    ASSERT_EQ(peer.size(), 2 * times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(model[i], std::to_string(times[i])) << written[i];
        EXPECT_EQ(peer[2 * i], "ok 8 " + std::to_string(times[i]));
        EXPECT_EQ(peer[2 * i + 1], "ok " + written[i]);
    }
}

TEST_F(DateTest, MalformedWireDatesAreRefused)
{
    // 1e300 is finite, but as a day count it is far too large for 64-bit milliseconds, so it must
    // be refused like NaN and the infinities.
    for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300})
        EXPECT_THROW(ReadHex(DoubleHex(v)), std::exception) << v;
    for (size_t cut = 0; cut < 8; ++cut) {
        // Starts from 5 to show that a failed read leaves the old time in place.
        CDateVariant date(5);
        CByteVectorInputStream in(BytesOfHex("0000000040f8d840").substr(0, cut));
        EXPECT_THROW(date.read(in), std::exception) << cut;
        EXPECT_EQ(date.getTime(), 5);
    }
}

TEST_F(DateTest, TextForm)
{
    EXPECT_EQ(CDateVariant(0).toString(), "1970-01-01 00:00:00");
    EXPECT_EQ(CDateVariant(1715949296999LL).toString(), "2024-05-17 12:34:56");
    EXPECT_EQ(CDateVariant(CDateVariant::FILTER_NULL_DATE).toString(), "1626-03-17 00:00:00");
    // Years of five digits need more than 19 characters.
    EXPECT_EQ(CDateVariant(300000000000000LL).toString(), "11476-08-15 05:20:00");

    // The text is taken as UTC, whatever the device's zone and offset.
    CDateVariant::client_tz_offset_seconds = 7200;
    EXPECT_EQ(CDateVariant(std::string("2024-05-17 12:34:56")).getTime(), 1715949296000LL);
    EXPECT_EQ(CDateVariant(std::string("1899-12-29 18:00:00")).getTime(), -2209183200000LL);
    // Pinned: a text matching in part keeps what was parsed before the
    // mismatch, the rest stays zero (day 0 is the last day of the month
    // before; an unfinished time keeps no field of it).
    EXPECT_EQ(CDateVariant(std::string("2024-05")).toString(), "2024-04-30 00:00:00");
    EXPECT_EQ(CDateVariant(std::string("2024-05-17 12")).toString(), "2024-05-17 00:00:00");

    CDateVariant a(1), b(2);
    // The flags differ from here on, and the comparisons take no notice: they go by the time
    // alone.
    b.setUseServerOffset(false);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a != b);
    a = b;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.getUseServerOffset());  // assignment takes the time only
    EXPECT_TRUE(CDateVariant().getUseServerOffset());
}

// The zone offsets against Python's zoneinfo; TZ is as before afterwards.
TEST_F(DateTest, SetServerTimeZoneRestoresTz)
{
    const char* saved = getenv("TZ");
    // Copied at once, since the pointer from getenv may not survive the setenv and unsetenv calls
    // below. Afterwards saved only tells whether TZ was set.
    const std::string savedValue = saved ? saved : "";
    // Asks for the offsets of this moment, because New York and Berlin change theirs with daylight
    // saving time and a constant would not hold all year.
    const std::vector<std::string> offsets = RunPython(
        "import time\n"
        "from datetime import datetime, timezone\n"
        "from zoneinfo import ZoneInfo\n"
        "now = datetime.now(timezone.utc)\n"
        "for zone in ('America/New_York', 'Europe/Berlin', 'UTC'):\n"
        "    print(int(ZoneInfo(zone).utcoffset(now).total_seconds()))\n",
        "");
    ASSERT_EQ(offsets.size(), 3u);
    const int64_t newYork = std::stoll(offsets[0]);
    const int64_t berlin = std::stoll(offsets[1]);

    // The machine's own zone, when TZ is unset.
    unsetenv("TZ");
    // localtime_r need not look at TZ itself, so tzset has to follow each change of the variable.
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const int64_t machine = local.tm_gmtoff;

    struct { const char* before; int64_t client; const char* after; } cases[] = {
        {nullptr, machine, nullptr},
        {"", 0, nullptr},
        {"Europe/Berlin", berlin, "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        if (c.before)
            setenv("TZ", c.before, 1);
        else
            unsetenv("TZ");
        tzset();
        CDateVariant::SetServerTimeZone("America/New_York");
        EXPECT_EQ(CDateVariant::s_current_server_tz_offset_seconds, newYork);
        EXPECT_EQ(CDateVariant::client_tz_offset_seconds, c.client);
        const char* tz = getenv("TZ");
        if (c.after) {
            EXPECT_STREQ(tz, c.after);
        } else {
            EXPECT_EQ(tz, nullptr);
        }
    }
    // Puts back the zone the process started with, for later tests and child processes.
    if (saved)
        setenv("TZ", savedValue.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
