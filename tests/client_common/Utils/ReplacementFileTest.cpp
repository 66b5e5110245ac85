#include "ReplacementFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "ChildProcess.h"
#include "FileText.h"
#include "KillPoint.h"

namespace {

class ReplacementFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A directory of its own: the first write in a directory sweeps it.
        dir_ = std::string(getenv("CORVANED_ROOT")) + "/replace-XXXXXX";
        ASSERT_NE(mkdtemp(&dir_[0]), nullptr);
        target_ = dir_ + "/file";
    }

    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        DIR* directory = opendir(dir_.c_str());
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(directory);
        return names;
    }

    std::set<std::string> Temporaries() const
    {
        std::set<std::string> names;
        for (const std::string& name : Names())
            if (CReplacementFile::IsTemporaryName(name.c_str()))
                names.insert(name);
        return names;
    }

    static int Mode(const std::string& path)
    {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    }

    // Replaces the target with text; false when any step fails.
    bool Replace(const std::string& text, mode_t mode = 0600)
    {
        CReplacementFile file;
        return file.Begin(target_, mode) && file.Write(text.data(), text.size()) && file.Commit();
    }

    std::string dir_;
    std::string target_;
};

TEST_F(ReplacementFileTest, CommitReplacesWithTheExactModeAndLeavesNoTemporary)
{
    mode_t saved = umask(0277);
    EXPECT_TRUE(Replace("first", 0600));
    EXPECT_EQ(Mode(target_), 0600);
    EXPECT_TRUE(Replace("second", 0640));
    umask(saved);
    EXPECT_EQ(ReadFileText(target_), "second");
    EXPECT_EQ(Mode(target_), 0640);
    EXPECT_EQ(Names(), std::set<std::string>{"file"});

    // Through a stream as well.
    CReplacementFile file;
    ASSERT_TRUE(file.Begin(target_, 0600));
    ASSERT_NE(file.Stream(), nullptr);
    fputs("streamed", file.Stream());
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileText(target_), "streamed");
    EXPECT_EQ(Names(), std::set<std::string>{"file"});
}

TEST_F(ReplacementFileTest, UncommittedBytesNeverReachTheTarget)
{
    ASSERT_TRUE(Replace("old"));
    {
        CReplacementFile file;
        ASSERT_TRUE(file.Begin(target_, 0600));
        ASSERT_TRUE(file.Write("new", 3));
        EXPECT_EQ(Temporaries().size(), 1u);
    }
    EXPECT_EQ(ReadFileText(target_), "old");
    CReplacementFile discarded;
    ASSERT_TRUE(discarded.Begin(target_, 0600));
    discarded.Discard();
    EXPECT_FALSE(discarded.Commit());
    EXPECT_EQ(ReadFileText(target_), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"file"});

    // A target in a directory that does not exist cannot be begun.
    CReplacementFile nowhere;
    EXPECT_FALSE(nowhere.Begin(dir_ + "/missing/file", 0600));
}

// A writer killed at each step of its commit leaves the old content, and a
// temporary that the next writer in the directory sweeps away.
class ReplacementKillTest : public ReplacementFileTest, public testing::WithParamInterface<KillCall> {};

TEST_P(ReplacementKillTest, KilledWriterLeavesTheOldContentAndASweptTemporary)
{
    WriteFileText(target_, "old");
    int status = ExitStatusOf([&] {
        ArmKillPoint(GetParam());
        Replace("new");
        _exit(7);   // not reached
    });
    EXPECT_EQ(status, -1) << "the child was not killed";
    EXPECT_EQ(ReadFileText(target_), "old");
    ASSERT_EQ(Temporaries().size(), 1u);

    // This process has not written here yet: its first write sweeps.
    CReplacementFile other;
    ASSERT_TRUE(other.Begin(dir_ + "/other", 0600));
    EXPECT_EQ(Temporaries().size(), 1u);   // only other's own
    EXPECT_TRUE(other.Commit());
    EXPECT_EQ(Names(), (std::set<std::string>{"file", "other"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, ReplacementKillTest,
                         testing::Values(KillCall::Fsync, KillCall::Fchmod, KillCall::Rename),
                         [](const testing::TestParamInfo<KillCall>& info) {
                             return std::string(KillCallName(info.param));
                         });

TEST_F(ReplacementFileTest, SweepSparesTheTemporariesOfLiveWriters)
{
    CReplacementFile live;
    ASSERT_TRUE(live.Begin(target_, 0600));
    ASSERT_TRUE(live.Write("live", 4));
    CReplacementFile::Sweep(dir_);
    // Another process sweeping spares it too.
    EXPECT_EQ(ExitStatusOf([&] { CReplacementFile::Sweep(dir_); }), 0);
    EXPECT_EQ(Temporaries().size(), 1u);
    EXPECT_TRUE(live.Commit());
    EXPECT_EQ(ReadFileText(target_), "live");
}

// A directory held open is written wherever its path has come to lead; what
// a killed writer left in it is swept at the next start there, and a name as
// long as the system allows can be replaced.
TEST_F(ReplacementFileTest, AHeldDirectoryIsWrittenAndSweptThroughItsHandle)
{
    const int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string name(255, 'n');
    WriteFileText(dir_ + "/" + name, "old");
    int status = ExitStatusOf([&] {
        ArmKillPoint(KillCall::Rename);
        CReplacementFile file;
        if (file.BeginAt(held, name, 0600) && file.Write("cut", 3))
            file.Commit();
        _exit(7);   // not reached
    });
    EXPECT_EQ(status, -1) << "the child was not killed";
    ASSERT_EQ(Temporaries().size(), 1u);

    // Another directory comes to stand at the path.
    const std::string path = dir_;
    dir_ += ".moved";
    ASSERT_EQ(rename(path.c_str(), dir_.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    CReplacementFile file;
    ASSERT_TRUE(file.BeginAt(held, name, 0640));
    // Only this writer's own temporary is there, nothing in it yet.
    const std::set<std::string> now = Temporaries();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(ReadFileText(dir_ + "/" + *now.begin()), "");
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_TRUE(file.Commit());
    close(held);
    EXPECT_EQ(ReadFileText(dir_ + "/" + name), "new");
    EXPECT_EQ(Mode(dir_ + "/" + name), 0640);
    EXPECT_EQ(Names(), std::set<std::string>{name});
    EXPECT_EQ(rmdir(path.c_str()), 0) << "nothing was written at the path";
}

TEST_F(ReplacementFileTest, NewNamesAreFreshAndHiddenUntilCommitted)
{
    WriteFileText(dir_ + "/taken1", "x");
    CReplacementFile first;
    CReplacementFile second;
    std::string firstName;
    std::string secondName;
    ASSERT_TRUE(first.BeginNew(dir_, 0600, &firstName));
    ASSERT_TRUE(second.BeginNew(dir_, 0600, &secondName));
    EXPECT_EQ(firstName.size(), 6u);
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(first.Target(), dir_ + "/" + firstName);
    // Before the commit only temporaries and the old file are there.
    for (const std::string& name : Names())
        EXPECT_TRUE(name == "taken1" || CReplacementFile::IsTemporaryName(name.c_str())) << name;
    ASSERT_TRUE(first.Write("1", 1));
    EXPECT_TRUE(first.Commit());
    second.Discard();
    EXPECT_EQ(Names(), (std::set<std::string>{"taken1", firstName}));
    EXPECT_EQ(ReadFileText(dir_ + "/" + firstName), "1");
}

}  // namespace
