#include "CFileLogger.h"

#include "DaemonHome.h"
#include "FileText.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    if (GDir* listing = g_dir_open(dir.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(listing))
            names.push_back(name);
        g_dir_close(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Numbered lines of one width, so that sizes are easy to count.
std::string Line(int n)
{
    char text[64];
    snprintf(text, sizeof text, "line %05d ..............................", n);
    return text;
}

// Seconds and number of an archive name prefix_<seconds>_<n>.log.
bool ParseArchive(const std::string& name, const std::string& prefix, long long& seconds, int& number)
{
    int end = -1;
    return sscanf(name.c_str(), (prefix + "_%lld_%d.log%n").c_str(), &seconds, &number, &end) == 2 &&
           end == static_cast<int>(name.size());
}

std::string Lines(int from, int to)
{
    std::string text;
    for (int n = from; n <= to; ++n)
        text += Line(n) + "\n";
    return text;
}

TEST(CFileLoggerTest, RotatesByCountOfLinesAndSizeKeepingTheRunsStartAndTheNewestArchivesInOrder)
{
    const std::string dir = MakeTestDir("rotate") + "/log";
    CFileLogger logger(dir, "corvaned");
    logger.SetLimits(1000, 3);
    logger.SetToFile(true);
    // Files the pruning must leave alone though they look alike.
    WriteFileText(dir + "/corvaned_notes.txt", "notes");
    WriteFileText(dir + "/other_corvaned_1_1.log", "other");
    WriteFileText(dir + "/corvaned_1_x.log", "other");

    // 33 lines of 41 bytes pass 1000 bytes, so every size check archives:
    // twelve archives, the last at line 396.
    const int total = 400;
    for (int n = 1; n <= total; ++n)
        logger.Log(Line(n).c_str());

    std::vector<std::tuple<long long, int, std::string>> archives;
    std::vector<std::string> others;
    for (const std::string& name : Names(dir)) {
        long long seconds;
        int number;
        if (ParseArchive(name, "corvaned", seconds, number))
            archives.emplace_back(seconds, number, name);
        else
            others.push_back(name);
    }
    EXPECT_EQ(others, (std::vector<std::string>{"corvaned_1_x.log", "corvaned_curnt.log",
                                                "corvaned_notes.txt", "other_corvaned_1_1.log"}));
    ASSERT_EQ(archives.size(), 4u);
    std::sort(archives.begin(), archives.end());
    // The run's start, then the three newest archives, oldest first, then
    // the current file: one unbroken run of the last lines.
    EXPECT_EQ(ReadFileText(dir + "/" + std::get<2>(archives[0])), Lines(1, 33));
    for (int i = 0; i < 3; ++i) {
        std::string text = ReadFileText(dir + "/" + std::get<2>(archives[i + 1]));
        EXPECT_EQ(text, Lines(298 + 33 * i, 330 + 33 * i)) << std::get<2>(archives[i + 1]);
    }
    EXPECT_EQ(ReadFileText(logger.CurrentFileName()), Lines(397, total));
}

// A run after another: its first archive holds its own start, and what the
// earlier run left in the current file stays, archived, through pruning
// that keeps no other archive.
TEST(CFileLoggerTest, ARunsFirstArchiveIsItsOwnAndTheEarlierRunsEndIsKept)
{
    const std::string dir = MakeTestDir("runs") + "/log";
    {
        CFileLogger earlier(dir, "corvaned");
        earlier.SetLimits(1000, 0);
        earlier.SetToFile(true);
        for (int n = 1; n <= 40; ++n)
            earlier.Log(Line(n).c_str());
    }
    const std::string earlierEnd = Lines(34, 40);
    CFileLogger logger(dir, "corvaned");
    logger.SetLimits(1000, 0);
    logger.SetToFile(true);
    for (int n = 101; n <= 200; ++n)
        logger.Log(Line(n).c_str());

    std::vector<std::string> contents;
    for (const std::string& name : Names(dir)) {
        long long seconds;
        int number;
        if (ParseArchive(name, "corvaned", seconds, number))
            contents.push_back(ReadFileText(dir + "/" + name));
    }
    // The earlier run's first archive went with keep 0; its end stays.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{earlierEnd, Lines(101, 133)}));
    EXPECT_EQ(ReadFileText(logger.CurrentFileName()), Lines(200, 200));
}

TEST(CFileLoggerTest, ArchivesOfOneSecondAreNumberedFromZero)
{
    const std::string dir = MakeTestDir("numbers");
    CFileLogger logger(dir, "d");
    std::string first = logger.ArchiveName();
    WriteFileText(first, "x");
    std::string second = logger.ArchiveName();
    long long firstSeconds, secondSeconds;
    int firstNumber, secondNumber;
    ASSERT_TRUE(ParseArchive(first, dir + "/d", firstSeconds, firstNumber)) << first;
    ASSERT_TRUE(ParseArchive(second, dir + "/d", secondSeconds, secondNumber)) << second;
    EXPECT_EQ(firstNumber, 0);
    // Unless the second turned in between, the second archive takes number 1.
    if (firstSeconds == secondSeconds) {
        EXPECT_EQ(secondNumber, 1);
    }
}

TEST(CFileLoggerTest, WritesEachTextAsOneLine)
{
    const std::string dir = MakeTestDir("lines");
    CFileLogger logger(dir, "d");
    logger.SetToFile(true);
    for (const char* text : {"plain", "ends\n", "", "two\nlines"})
        logger.Log(text);
    logger.Log(nullptr);
    EXPECT_EQ(ReadFileText(logger.CurrentFileName()), "plain\nends\ntwo\nlines\n");

    // Switched off and on again, the file is appended to.
    logger.SetToFile(false);
    logger.Log("dropped");
    logger.SetToFile(true);
    logger.Log("again");
    EXPECT_EQ(ReadFileText(logger.CurrentFileName()), "plain\nends\ntwo\nlines\nagain\n");
}

TEST(CFileLoggerTest, LogFilesArePrivateWhateverTheUmask)
{
    const std::string dir = MakeTestDir("private") + "/log";
    // A current file left readable by all, in a directory made wider.
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    CFileLogger logger(dir, "d");
    WriteFileText(logger.CurrentFileName(), "old\n");
    ASSERT_EQ(chmod(logger.CurrentFileName().c_str(), 0644), 0);
    auto mode = [](const std::string& path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    };

    mode_t saved = umask(0);
    logger.SetLimits(1, 5);
    logger.SetToFile(true);
    for (int n = 0; n < CFileLogger::kLinesPerCheck; ++n)
        logger.Log(Line(n).c_str());   // past the size: archived, a new current file
    umask(saved);
    EXPECT_EQ(mode(dir), 0700);
    // The earlier file archived at the first open, the run's own archive
    // and the new current file.
    std::vector<std::string> names = Names(dir);
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names)
        EXPECT_EQ(mode(dir + "/" + name), 0600) << name;
}

TEST(CFileLoggerTest, AFailedMoveKeepsTheLinesInTheCurrentFile)
{
    // The archive name is longer than a file name may be, so every move
    // fails; nothing is truncated and nothing is pruned.
    const std::string dir = MakeTestDir("nomove");
    CFileLogger logger(dir, std::string(240, 'n'));
    logger.SetLimits(1, 0);
    logger.SetToFile(true);
    for (int n = 1; n <= 100; ++n)
        logger.Log(Line(n).c_str());
    EXPECT_EQ(Names(dir), std::vector<std::string>{std::string(240, 'n') + "_curnt.log"});
    EXPECT_EQ(ReadFileText(logger.CurrentFileName()), Lines(1, 100));
}

TEST(CFileLoggerTest, AFileThatCouldNotBeOpenedIsTriedAgainAtTheNextCheck)
{
    const std::string base = MakeTestDir("retry");
    WriteFileText(base + "/blocker", "a file where the directory should be");
    CFileLogger logger(base + "/blocker/log", "d");
    logger.SetToFile(true);
    for (int n = 1; n <= CFileLogger::kLinesPerCheck; ++n)
        logger.Log(Line(n).c_str());   // lost: there is no file
    ASSERT_EQ(unlink((base + "/blocker").c_str()), 0);
    for (int n = 34; n <= 2 * CFileLogger::kLinesPerCheck + 1; ++n)
        logger.Log(Line(n).c_str());
    // The check after line 66 opened the file; line 67 is the first in it.
    EXPECT_EQ(ReadFileText(logger.CurrentFileName()), Lines(67, 67));
}

}  // namespace

namespace {

// A link planted at the current file's name (or at an archive's) is never
// written through, moved onto or changed in its mode.
TEST(CFileLoggerTest, ALinkAtTheCurrentFileIsNotWrittenThrough)
{
    const std::string dir = MakeTestDir("planted");
    const std::string victim = MakeTestDir("victim") + "/file";
    WriteFileText(victim, "victim\n");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    CFileLogger logger(dir, "d");
    ASSERT_EQ(symlink(victim.c_str(), logger.CurrentFileName().c_str()), 0);
    logger.SetLimits(1, 0);
    logger.SetToFile(true);
    for (int n = 1; n <= 2 * CFileLogger::kLinesPerCheck; ++n)
        logger.Log(Line(n).c_str());
    EXPECT_EQ(ReadFileText(victim), "victim\n");
    struct stat status;
    ASSERT_EQ(stat(victim.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

}  // namespace

namespace {

// A tmpfs of the given size at dir, in a mount namespace of the test's own
// (so nothing shows outside the test process); false where that cannot be
// had (not root).
bool MountSmallFileSystem(const std::string& dir, const std::string& size)
{
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("corvane-log", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
}

unsigned long long FreeBytes(const std::string& dir)
{
    struct statvfs info;
    return statvfs(dir.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.f_bavail) * info.f_frsize : 0;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The log on a file system it would fill: it stops above the low-disk
// threshold, says so once, and goes on, saying how many lines it left out,
// once the file system has room again.
TEST(CFileLoggerTest, StopsAboveTheLowDiskThresholdAndGoesOnWhenThereIsRoom)
{
    const std::string dir = MakeTestDir("small");
    if (!MountSmallFileSystem(dir, "1m"))
        GTEST_SKIP() << "no file system of the test's own: " << strerror(errno);
    CFileLogger logger(dir + "/log", "d");
    logger.SetLimits(64 << 20, 0);   // never archived: the one file fills the disk
    logger.SetToFile(true);

    testing::internal::CaptureStderr();
    const int flood = 40000;   // 1.6 MB of lines
    for (int n = 1; n <= flood; ++n)
        logger.Log(Line(n).c_str());
    const unsigned long long free = FreeBytes(dir);
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, "size=4m"), 0) << strerror(errno);
    for (int n = flood + 1; n <= flood + 100; ++n)
        logger.Log(Line(n).c_str());
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string text = ReadFileText(logger.CurrentFileName());
    umount2(dir.c_str(), MNT_DETACH);

    EXPECT_GE(free, DaemonHome::kLowDiskBytes);
    EXPECT_LT(free, 2 * DaemonHome::kLowDiskBytes) << "stopped long before the threshold";
    EXPECT_EQ(CountOf(told, "corvaned: log stopped: " + logger.CurrentFileName() + ": a line would leave fewer than " +
                                "100000 bytes free; it goes on when there is room\n"),
              1u)
        << told;
    EXPECT_EQ(CountOf(told, "corvaned: log goes on:"), 1u) << told;

    // Every line of the flood up to the stop, the note of the stop, the note
    // of the lines left out, and all after it.
    const size_t stop = text.find("corvaned: log stopped: ");
    ASSERT_NE(stop, std::string::npos);
    const int written = static_cast<int>(stop / (Line(1).size() + 1));
    ASSERT_GT(written, 0);
    EXPECT_EQ(text.substr(0, stop), Lines(1, written));
    const std::string goesOn = "corvaned: log goes on: " + std::to_string(flood - written) +
                               " lines were left out while the disk was low\n";
    const size_t on = text.find(goesOn);
    ASSERT_NE(on, std::string::npos) << text.substr(stop);
    EXPECT_EQ(text.substr(on + goesOn.size()), Lines(flood + 1, flood + 100));
}

}  // namespace

namespace {

// Runs one after another, each short enough never to archive: the earlier
// runs' ends are pruned to the keep count whether the limits come before
// the file is switched on or, as the daemon's settings do it, after.
struct ManyRunsCase {
    int keep;
    bool limitsFirst;
};

class CFileLoggerManyRunsTest : public testing::TestWithParam<ManyRunsCase> {};

TEST_P(CFileLoggerManyRunsTest, KeepsThePreviousRunsEndBesidesTheKeepCountNewest)
{
    const ManyRunsCase& param = GetParam();
    const std::string dir = MakeTestDir("runs") + "/log";
    const int runs = 30;
    for (int run = 1; run <= runs; ++run) {
        CFileLogger logger(dir, "corvaned");
        if (param.limitsFirst)
            logger.SetLimits(0, param.keep);
        logger.SetToFile(true);
        if (!param.limitsFirst)
            logger.SetLimits(0, param.keep);
        logger.Log(Line(run).c_str());
    }

    std::vector<std::string> contents;
    for (const std::string& name : Names(dir)) {
        long long seconds;
        int number;
        if (ParseArchive(name, "corvaned", seconds, number))
            contents.push_back(ReadFileText(dir + "/" + name));
    }
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> expected;
    for (int run = runs - 1 - param.keep; run < runs; ++run)
        expected.push_back(Lines(run, run));
    EXPECT_EQ(contents, expected);
    EXPECT_EQ(ReadFileText(dir + "/corvaned_curnt.log"), Lines(runs, runs));
}

INSTANTIATE_TEST_SUITE_P(KeepCounts, CFileLoggerManyRunsTest,
                         testing::Values(ManyRunsCase{0, false}, ManyRunsCase{0, true}, ManyRunsCase{2, false},
                                         ManyRunsCase{2, true}));

}  // namespace

namespace {

// What an outside rotation does once it has moved the current file away.
enum class AfterMove { kNothing, kCompress, kCreate };

class CFileLoggerOutsideRotationTest : public testing::TestWithParam<AfterMove> {};

// The output of a shell command line.
std::string CommandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return output;
}

// The lines before the move stay in the moved file (compressed by gzip, or
// followed by a file the rotation made at the name); every line after it is
// in the file at the current name, none lost.
TEST_P(CFileLoggerOutsideRotationTest, LinesAfterTheMoveGoOnAtTheCurrentName)
{
    const std::string dir = MakeTestDir("outside");
    CFileLogger logger(dir, "d");
    logger.SetLimits(0, 0);
    logger.SetToFile(true);
    for (int n = 1; n <= 10; ++n)
        logger.Log(Line(n).c_str());
    const std::string current = logger.CurrentFileName();
    const std::string moved = current + ".1";
    ASSERT_EQ(rename(current.c_str(), moved.c_str()), 0);
    if (GetParam() == AfterMove::kCreate) {
        WriteFileText(current, "");
        ASSERT_EQ(chmod(current.c_str(), 0640), 0);
    }
    for (int n = 11; n <= 20; ++n)
        logger.Log(Line(n).c_str());
    std::string movedText;
    if (GetParam() == AfterMove::kCompress) {
        CommandOutput("gzip '" + moved + "'");
        movedText = CommandOutput("gzip -dc '" + moved + ".gz'");
    }
    for (int n = 21; n <= 100; ++n)
        logger.Log(Line(n).c_str());
    if (GetParam() != AfterMove::kCompress)
        movedText = ReadFileText(moved);

    EXPECT_EQ(movedText, Lines(1, 10));
    EXPECT_EQ(ReadFileText(current), Lines(11, 100));
}

INSTANTIATE_TEST_SUITE_P(Rotations, CFileLoggerOutsideRotationTest,
                         testing::Values(AfterMove::kNothing, AfterMove::kCompress, AfterMove::kCreate));

}  // namespace
