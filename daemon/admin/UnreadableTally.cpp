/*
 * Keeps a count of failing starts in a one-line file beside the database file. Note goes on from
 * the stored line only when it names the same inode and the same byte; it adds one start and the
 * pause since the last one, then writes the line back, and Forget removes it. A line that is
 * missing or does not parse means counting from zero. With at most 60 s counted per pause, the 300
 * s of kDamageSpanMillis take at least five pauses, so six failing starts.
 */
#include "UnreadableTally.h"

#include "DaemonHome.h"
#include "DbAdminFiles.h"
#include "PlatformClock.h"
#include "ReplacementFile.h"

#include <errno.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Room for the longest line Note writes: with a boot id of 64 characters and every number at its
// widest it comes to 182 bytes.
const size_t kMaxTallyBytes = 256;
const size_t kMaxBootIdBytes = 64;

// An id of these characters alone is a single word, so it cannot shift the fields that Parse
// splits at blanks.
std::string KernelBootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(in, id) || id.size() > kMaxBootIdBytes ||
        id.find_first_not_of("0123456789abcdef-") != std::string::npos)
        return std::string();
    return id;
}

// A whole number of at most 19 digits, a sign allowed.
bool ReadNumber(const std::string& text, int64_t& value)
{
    const size_t digits = text.compare(0, 1, "-") == 0 ? 1 : 0;
    // At most 18 digits pass after the sign, and 999999999999999999 fits int64_t, so strtoll
    // cannot overflow.
    if (text.size() <= digits || text.size() > digits + 18 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    value = strtoll(text.c_str(), nullptr, 10);
    return true;
}

// What the tally file says: the file (its inode), the place, the starts,
// the time counted, and when the last start failed (its boot, that boot's
// clock, the wall clock). A tally of an earlier release gives the first
// three alone.
struct Stored {
    std::string file;
    int64_t place = -1;
    CUnreadableTally::Tally tally;
    bool timed = false;
    std::string boot;
    int64_t bootMillis = 0;
    int64_t wallMillis = 0;
};

bool Parse(const std::string& text, Stored& stored)
{
    // The newline is written last, so a line without it is incomplete and its final number may be
    // cut short.
    if (text.empty() || text.back() != '\n')
        return false;
    std::istringstream line(text.substr(0, text.size() - 1));
    std::vector<std::string> words;
    for (std::string word; line >> word;)
        words.push_back(word);
    int64_t starts = 0;
    // The bound on the starts keeps the cast to int exact and leaves room for the one Note adds.
    if ((words.size() != 3 && words.size() != 7) || !ReadNumber(words[1], stored.place) ||
        !ReadNumber(words[2], starts) || starts < 0 || starts > 1000000)
        return false;
    stored.file = words[0];
    stored.tally.starts = static_cast<int>(starts);
    if (words.size() == 3)
        return true;
    // Note writes "-" for an empty boot id, because an empty field would vanish in the split and
    // leave six words instead of seven.
    stored.boot = words[4] == "-" ? std::string() : words[4];
    stored.timed = ReadNumber(words[3], stored.tally.spanMillis) && stored.tally.spanMillis >= 0 &&
                   ReadNumber(words[5], stored.bootMillis) && ReadNumber(words[6], stored.wallMillis);
    return stored.timed;
}

}  // namespace

std::string (*CUnreadableTally::s_BootId)() = &KernelBootId;

CUnreadableTally::Tally CUnreadableTally::Note(const std::string& file, int64_t byte)
{
    struct stat status;
    // Without an inode there is nothing to count for: zero starts are returned, which
    // TakenForDamage refuses, and no tally is written.
    if (DaemonHome::Status(file, status) != 0)
        return Tally();
    const std::string boot = s_BootId();
    const int64_t bootMillis = CPlatformClock::MonotonicMicroseconds() / 1000;
    const int64_t wallMillis = static_cast<int64_t>(CPlatformClock::Time()) * 1000;
    Stored stored;
    std::string text;
    Tally tally;
    if (DaemonHome::ReadRegularFile(file + kSuffix, kMaxTallyBytes, text) && Parse(text, stored) &&
        dbadmin::NamesFile(stored.file, status) && stored.place == byte) {
        tally = stored.tally;
        // A line of three words keeps its starts but adds no time for this pause.
        if (stored.timed) {
            // Within one boot its clock tells the pause; a clock that went
            // back is another boot whatever its id.
            const bool sameBoot = boot == stored.boot && bootMillis >= stored.bootMillis;
            // Within a boot, 90 s since the last failure count as 60 s and 5 s as 5 s. Across a
            // boot, a wall clock set back a day gives a negative difference, which counts as 10 s.
            const int64_t pause = sameBoot ? std::min(bootMillis - stored.bootMillis, kMaxPauseMillis)
                                           : std::max(kMinBootPauseMillis,
                                                      std::min(wallMillis - stored.wallMillis, kMaxPauseMillis));
            tally.spanMillis += pause;
        }
    }
    ++tally.starts;
    const std::string line = std::to_string(static_cast<unsigned long long>(status.st_ino)) + " " +
                             std::to_string(static_cast<long long>(byte)) + " " + std::to_string(tally.starts) +
                             " " + std::to_string(static_cast<long long>(tally.spanMillis)) + " " +
                             (boot.empty() ? std::string("-") : boot) + " " +
                             std::to_string(static_cast<long long>(bootMillis)) + " " +
                             std::to_string(static_cast<long long>(wallMillis)) + "\n";
    CReplacementFile tallyFile;
    // When this fails, the caller still gets the tally with this start in it; only the next start
    // misses it.
    if (!tallyFile.Begin(file + kSuffix, dbadmin::kPrivateFileMode) || !tallyFile.Write(line.data(), line.size()) ||
        !tallyFile.Commit())
        g_warning("The failed reads of %s not counted for the next start: %s", file.c_str(), g_strerror(errno));
    return tally;
}

void CUnreadableTally::Forget(const std::string& file)
{
    DaemonHome::Unlink(file + kSuffix);
}
