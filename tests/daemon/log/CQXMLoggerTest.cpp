#include "CQXMLogger.h"

#include "CFileLogger.h"
#include "ChildProcess.h"
#include "DevicePath.h"
#include "FileText.h"
#include "GLogCapture.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <ctype.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A standard stream (standard error is where GLib's default handler
// writes) sent to a file while the capture lives.
class OutputCapture {
public:
    OutputCapture(int fd, const char* name) : m_Fd(fd), m_Path(DevicePath(name))
    {
        Flush();
        m_Saved = dup(fd);
        int file = open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        close(file);
    }
    ~OutputCapture() { Restore(); }

    std::string Text()
    {
        Restore();
        return ReadFileText(m_Path);
    }

private:
    static void Flush()
    {
        fflush(nullptr);
        std::cout.flush();
    }
    void Restore()
    {
        if (m_Saved < 0)
            return;
        Flush();
        dup2(m_Saved, m_Fd);
        close(m_Saved);
        m_Saved = -1;
    }

    int m_Fd;
    std::string m_Path;
    int m_Saved = -1;
};

// The daemon's handler on the default domain, writing to its log file under
// the test's daemon home.
class DaemonLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        unlink(CurrentFile().c_str());
        CQXMLogger::SetLogLevel(0);
        CQXMLogger::EnableFileLog(true);
        m_Handler = CQXMLogger::InstallLogHandler();
    }
    void TearDown() override
    {
        g_log_remove_handler(nullptr, m_Handler);
        CQXMLogger::EnableFileLog(false);
        CQXMLogger::SetLogLevel(0);
    }

    static std::string CurrentFile()
    {
        return DevicePath("/home/user/.corvaned/log/corvaned_curnt.log");
    }

    guint m_Handler = 0;
};

int Occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Local month, day, hour, minute, second and millisecond as one number that
// grows with time (within a year).
long long Stamp(int month, int day, int hour, int minute, int second, int millis)
{
    return ((((month * 100LL + day) * 100 + hour) * 100 + minute) * 100 + second) * 1000 + millis;
}

long long StampNow()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    return Stamp(local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(now.tv_usec / 1000));
}

// True when text has the shape: each 'd' of the shape a digit, every other
// character itself.
bool HasShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

TEST_F(DaemonLogTest, ChannelLinesReachTheFileWithTagLocalTimeAndTab)
{
    long long before = StampNow();
    CQXMLogger::Log(CQXMLogger::kFramework, "settings - no ini file");
    long long after = StampNow();
    g_message("bare %d", 7);
    g_log("OtherDomain", G_LOG_LEVEL_MESSAGE, "not ours");

    std::string text = ReadFileText(CurrentFile());
    ASSERT_TRUE(HasShape(text, "FW: dd/dd dd:dd:dd.ddd\tsettings - no ini file\nbare 7\n")) << text;
    int month, day, hour, minute, second, millis;
    ASSERT_EQ(sscanf(text.c_str(), "FW: %d/%d %d:%d:%d.%d", &month, &day, &hour, &minute, &second,
                     &millis),
              6);
    long long stamp = Stamp(month, day, hour, minute, second, millis);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST_F(DaemonLogTest, EachChannelHasItsTag)
{
    const struct {
        int channel;
        const char* tag;
    } cases[] = {{0, "MG: "}, {1, "FW: "}, {2, "FH: "}, {3, "UT: "}, {4, "OL: "}, {5, "??: "}, {-1, "??: "}};
    for (const auto& c : cases)
        CQXMLogger::Log(c.channel, "x");
    std::istringstream lines(ReadFileText(CurrentFile()));
    for (const auto& c : cases) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line.substr(0, 4), c.tag) << c.channel;
        EXPECT_EQ(line.substr(line.size() - 2), "\tx") << c.channel;
    }
}

TEST_F(DaemonLogTest, TheLevelDecidesWhatGoesOnToGLibsDefaultHandler)
{
    const struct {
        int level;
        bool critical, warning, message;
    } cases[] = {
        {0, true, false, false}, {1, true, true, false}, {2, true, true, true},
        {3, true, true, true},   {7, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        unlink(CurrentFile().c_str());
        CQXMLogger::EnableFileLog(false);
        CQXMLogger::EnableFileLog(true);
        CQXMLogger::SetLogLevel(c.level);
        OutputCapture err(2, "/stderr.txt");
        g_critical("critical-%d", c.level);
        g_warning("warning-%d", c.level);
        CQXMLogger::Log(CQXMLogger::kFramework, ("channel-" + std::to_string(c.level)).c_str());
        std::string passed = err.Text();
        std::string level = std::to_string(c.level);
        EXPECT_EQ(passed.find("critical-" + level) != std::string::npos, c.critical) << passed;
        EXPECT_EQ(passed.find("warning-" + level) != std::string::npos, c.warning) << passed;
        EXPECT_EQ(passed.find("channel-" + level) != std::string::npos, c.message) << passed;
        // The file gets everything whatever the level.
        std::string file = ReadFileText(CurrentFile());
        for (const char* kind : {"critical-", "warning-", "channel-"})
            EXPECT_NE(file.find(kind + level), std::string::npos) << kind;
    }
}

// What GLib's default handler wrote, each message's clock time (checked for
// its shape) replaced by "HH:MM:SS.mmm".
std::string WithoutClock(std::string text)
{
    const std::string prefix = "** Message: ";
    const std::string clock = "dd:dd:dd.ddd";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const size_t start = at + prefix.size();
        EXPECT_TRUE(HasShape(text.substr(start, clock.size()), clock)) << text.substr(at);
        text.replace(start, std::min(clock.size(), text.size() - start), "HH:MM:SS.mmm");
    }
    return text;
}

TEST_F(DaemonLogTest, LinesPassedOnReadAsGLibsDefaultHandlerWritesThem)
{
    // Lines whose console form is known skip GLib's character-set
    // conversion; they and the others must still read as the handler itself
    // writes them (in the test's locale, "C": ASCII), control characters
    // escaped as in the file.
    const struct {
        const char* text;
        const char* logged;
    } texts[] = {{"plain text with\ttab", "plain text with\ttab"},
                 {"two\nlines", "two\\x0Alines"},
                 {"Stra\xc3\x9f" "e caf\xc3\xa9", "Stra\xc3\x9f" "e caf\xc3\xa9"},
                 {"bell\x07", "bell\\x07"},
                 {"lone\rcarriage return", "lone\\x0Dcarriage return"},
                 {"C1 \xc2\x85 control", "C1 \xc2\x85 control"},
                 {"broken \xc3 UTF-8", "broken \xc3 UTF-8"},
                 {"", ""}};
    std::string expected;
    {
        OutputCapture err(2, "/stderr.txt");
        for (const auto& text : texts)
            g_log_default_handler(nullptr, G_LOG_LEVEL_MESSAGE, text.logged, nullptr);
        expected = err.Text();
    }
    CQXMLogger::SetLogLevel(3);
    OutputCapture err(2, "/stderr.txt");
    for (const auto& text : texts)
        g_message("%s", text.text);
    const std::string passed = WithoutClock(err.Text());
    EXPECT_EQ(passed, WithoutClock(expected));
    EXPECT_NE(passed.find("** Message: HH:MM:SS.mmm: plain text with\ttab\n"), std::string::npos) << passed;
    // The file gets the lines as they are.
    EXPECT_NE(ReadFileText(CurrentFile()).find("Stra\xc3\x9f" "e caf\xc3\xa9\n"), std::string::npos);
}

// Text from outside (a bus caller's argument, a setting it stored) may hold
// a line feed: it never starts a line of the log, in the file or on the
// standard streams. Messages without control characters are written as
// they are, and the line feed that ends a message stays its end.
TEST_F(DaemonLogTest, ControlCharactersNeverMakeALineOfTheirOwn)
{
    const std::string forged = "FW: 01/01 00:00:00.000\tHibernating - done";
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"user a\n" + forged, "user a\\x0A" + forged},
        {"url tcp://gw/\r\n" + forged, "url tcp://gw/\\x0D\\x0A" + forged},
        {"escape \x1b[2J and \x7f", "escape \\x1B[2J and \\x7F"},
        {"two\n\n", "two\\x0A"},
        {"ends\n", "ends"},
        {"tab\tkept, \\x0A as written", "tab\tkept, \\x0A as written"},
    };
    CQXMLogger::SetLogLevel(3);
    OutputCapture out(1, "/stdout.txt");
    OutputCapture err(2, "/stderr.txt");
    CQXMLogger::EnableStdoutLog(true);
    std::string expected;
    for (const auto& c : cases) {
        g_message("%s", c.text.c_str());
        expected += c.line + "\n";
    }
    CQXMLogger::EnableStdoutLog(false);
    EXPECT_EQ(ReadFileText(CurrentFile()), expected);
    EXPECT_EQ(out.Text(), expected);
    // GLib's handler there writes each message after its own head.
    std::istringstream passed(err.Text());
    for (std::string line; std::getline(passed, line);)
        EXPECT_TRUE(line.empty() || line.rfind("** Message: ", 0) == 0) << line;
}

TEST_F(DaemonLogTest, StandardOutputGetsTheLinesWhenAsked)
{
    OutputCapture out(1, "/stdout.txt");
    CQXMLogger::EnableStdoutLog(true);
    g_message("to both");
    CQXMLogger::EnableStdoutLog(false);
    g_message("file only");
    EXPECT_EQ(out.Text(), "to both\n");
    EXPECT_EQ(ReadFileText(CurrentFile()), "to both\nfile only\n");
}

// What may stand, planted by root, at the log folder or at its current
// file, in place of what the logger makes itself.
struct InTheWay {
    const char* name;
    const char* at;   // "log" or "log/corvaned_curnt.log", in the daemon home
    char kind;        // 'l' a link to the victim, 'h' a second name of it, 'f' a file, 'p' a FIFO
};

void PrintTo(const InTheWay& c, std::ostream* out)
{
    *out << c.name;
}

class LogInTheWayTest : public testing::TestWithParam<InTheWay> {
protected:
    static std::string Home() { return DevicePath("/home/user/.corvaned"); }
    void SetUp() override
    {
        g_mkdir_with_parents(Home().c_str(), 0700);
        Clear(Home() + "/log");
        m_VictimDirectory = DevicePath("/victim-dir");
        m_Victim = DevicePath("/victim-file");
        Clear(m_VictimDirectory);
        g_mkdir_with_parents(m_VictimDirectory.c_str(), 0700);
        WriteFileText(m_Victim, "root's own\n");
        chmod(m_Victim.c_str(), 0640);
    }
    // Leaves the daemon home's log folder to the other tests.
    void TearDown() override { Clear(Home() + "/log"); }

    static void Clear(const std::string& path)
    {
        nftw(path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }, 8,
             FTW_DEPTH | FTW_PHYS);
        unlink(path.c_str());
    }

    std::string m_VictimDirectory;
    std::string m_Victim;
};

// The file log is asked for and lines come (many size checks' worth, each
// trying to open the file again): the lines are lost, the reason is said
// once on standard error, and nothing ends the process or is written
// through what stands there.
TEST_P(LogInTheWayTest, LinesAreLostTheReasonSaidOnceAndTheProcessGoesOn)
{
    const InTheWay& c = GetParam();
    const std::string at = Home() + "/" + c.at;
    if (std::string(c.at) != "log") {
        ASSERT_EQ(mkdir((Home() + "/log").c_str(), 0700), 0);
    }
    switch (c.kind) {
    case 'l':
        ASSERT_EQ(symlink((std::string(c.at) == "log" ? m_VictimDirectory : m_Victim).c_str(), at.c_str()), 0);
        break;
    case 'h':
        ASSERT_EQ(link(m_Victim.c_str(), at.c_str()), 0);
        break;
    case 'f':
        WriteFileText(at, "root's own\n");
        break;
    default:
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        break;
    }
    const std::string err = DevicePath("/in-the-way.err");
    const int status = ExitStatusOf([&] {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
        CQXMLogger::EnableFileLog(false);
        CQXMLogger::SetLogLevel(0);
        CQXMLogger::InstallLogHandler();
        CQXMLogger::EnableFileLog(true);
        for (int n = 0; n < 10 * CFileLogger::kLinesPerCheck; ++n)
            g_message("line %d", n);
        fflush(nullptr);
    });
    const std::string said = ReadFileText(err);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(Occurrences(said, "corvaned: log file not written: "), 1) << said;
    EXPECT_EQ(Occurrences(said, "line "), 0) << said;
    EXPECT_EQ(ReadFileText(m_Victim), "root's own\n");
    struct stat st;
    ASSERT_EQ(stat(m_Victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    GDir* listing = g_dir_open(m_VictimDirectory.c_str(), 0, nullptr);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(g_dir_read_name(listing), nullptr) << "written into the directory a link leads to";
    g_dir_close(listing);
    if (c.kind == 'f') {
        EXPECT_EQ(ReadFileText(at), "root's own\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, LogInTheWayTest,
    testing::Values(InTheWay{"FolderIsALinkToADirectory", "log", 'l'}, InTheWay{"FolderIsAFile", "log", 'f'},
                    InTheWay{"FolderIsAFifo", "log", 'p'},
                    InTheWay{"CurrentFileIsALink", "log/corvaned_curnt.log", 'l'},
                    InTheWay{"CurrentFileIsASecondName", "log/corvaned_curnt.log", 'h'},
                    InTheWay{"CurrentFileIsAFifo", "log/corvaned_curnt.log", 'p'}),
    [](const testing::TestParamInfo<InTheWay>& info) { return std::string(info.param.name); });

// The text of each channel line logged, without tag and time stamp.
std::vector<std::string> Texts(const GLogCapture& log)
{
    std::vector<std::string> texts;
    for (const std::string& line : log.At(G_LOG_LEVEL_MESSAGE)) {
        size_t tab = line.find('\t');
        texts.push_back(tab == std::string::npos ? "<no tab>" : line.substr(tab + 1));
    }
    return texts;
}

TEST(CQXMLoggerTest, JoinsStringsAndFiltersByLevel)
{
    GLogCapture log;
    CQXMLogger::SetLogLevel(1);
    CQXMLogger::LogStrings(1, "a", "b", "c", nullptr);
    CQXMLogger::LogStrings(1, "alone", nullptr);
    CQXMLogger::LogAtLevel(1, 1, "at level 1");
    CQXMLogger::LogAtLevel(2, 1, "at level 2");
    CQXMLogger::Log(1, nullptr);
    CQXMLogger::SetLogLevel(0);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"a b c", "alone", "at level 1", ""}));
}

TEST(CQXMLoggerTest, LongTextsGoWhole)
{
    const std::string longText(100000, 'L');
    GLogCapture log;
    CQXMLogger::Log(3, longText.c_str());
    CQXMLogger::LogStrings(3, longText.c_str(), longText.c_str(), nullptr);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{longText, longText + " " + longText}));
}

}  // namespace
