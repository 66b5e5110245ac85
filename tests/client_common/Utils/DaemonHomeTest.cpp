// The daemon home's handle: taken only on a directory of the daemon's own
// user that is no link, and files opened through it never follow a link, not
// even when the home's place is taken by one after the handle was opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DaemonHome.h"
#include "DevicePath.h"
#include "ReadFault.h"

namespace {

std::string Read(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return "<missing>";
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, n);
    fclose(file);
    return text;
}

void Write(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

class DaemonHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Home = DaemonHome::Path();
        m_Elsewhere = DevicePath("/tmp/elsewhere");
        ASSERT_EQ(g_mkdir_with_parents((m_Elsewhere + "/log").c_str(), 0700), 0);
        Write(m_Elsewhere + "/log/corvaned_curnt.log", "victim");
        ASSERT_EQ(g_mkdir_with_parents(m_Home.substr(0, m_Home.rfind('/')).c_str(), 0700), 0);
    }
    void TearDown() override
    {
        unlink(m_Home.c_str());
        rmdir(m_Home.c_str());
    }

    // Appends through the handle as the daemon's logger does.
    int AppendLog(const std::string& text)
    {
        int fd = DaemonHome::OpenAt("log/corvaned_curnt.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
        }
        return fd;
    }

    std::string m_Home;
    std::string m_Elsewhere;
};

}  // namespace

TEST_F(DaemonHomeTest, AHomeThatIsALinkIsRefused)
{
    ASSERT_EQ(symlink(m_Elsewhere.c_str(), m_Home.c_str()), 0);
    EXPECT_LT(DaemonHome::Handle(), 0);
    EXPECT_LT(AppendLog("daemon"), 0);
    EXPECT_EQ(Read(m_Elsewhere + "/log/corvaned_curnt.log"), "victim");
}

TEST_F(DaemonHomeTest, LinksInsideTheHomeAreNotFollowed)
{
    ASSERT_EQ(mkdir(m_Home.c_str(), 0777), 0);
    ASSERT_EQ(chmod(m_Home.c_str(), 0777), 0);
    ASSERT_GE(DaemonHome::Handle(), 0);
    struct stat info;
    ASSERT_EQ(stat(m_Home.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "others may no longer write the home";

    // A link in the place of a directory, then of the file.
    ASSERT_EQ(symlink((m_Elsewhere + "/log").c_str(), (m_Home + "/log").c_str()), 0);
    EXPECT_LT(AppendLog("daemon"), 0);
    EXPECT_LT(DaemonHome::OpenDirectory("log"), 0);
    ASSERT_EQ(unlink((m_Home + "/log").c_str()), 0);
    int log = DaemonHome::OpenDirectory("log");
    ASSERT_GE(log, 0);
    close(log);
    ASSERT_EQ(symlink((m_Elsewhere + "/log/corvaned_curnt.log").c_str(), (m_Home + "/log/corvaned_curnt.log").c_str()),
              0);
    EXPECT_LT(AppendLog("daemon"), 0);
    EXPECT_EQ(Read(m_Elsewhere + "/log/corvaned_curnt.log"), "victim");
    EXPECT_LT(DaemonHome::OpenAt("log/../log/x", O_RDONLY), 0);

    unlink((m_Home + "/log/corvaned_curnt.log").c_str());
    EXPECT_GE(AppendLog("daemon"), 0);
    EXPECT_EQ(Read(m_Home + "/log/corvaned_curnt.log"), "daemon");
    unlink((m_Home + "/log/corvaned_curnt.log").c_str());
    rmdir((m_Home + "/log").c_str());
}

// The home moved aside and a link put in its place while the daemon runs:
// the daemon keeps writing into its own home.
TEST_F(DaemonHomeTest, ALinkPutInTheHomesPlaceLaterIsNotFollowed)
{
    ASSERT_EQ(mkdir(m_Home.c_str(), 0700), 0);
    ASSERT_GE(DaemonHome::Handle(), 0);
    const std::string moved = m_Home + ".moved";
    ASSERT_EQ(rename(m_Home.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(m_Elsewhere.c_str(), m_Home.c_str()), 0);
    int log = DaemonHome::OpenDirectory("log");
    ASSERT_GE(log, 0);
    close(log);
    EXPECT_GE(AppendLog("daemon"), 0);
    EXPECT_EQ(Read(m_Elsewhere + "/log/corvaned_curnt.log"), "victim");
    EXPECT_EQ(Read(moved + "/log/corvaned_curnt.log"), "daemon");
    unlink((moved + "/log/corvaned_curnt.log").c_str());
    rmdir((moved + "/log").c_str());
    rmdir(moved.c_str());
}

TEST_F(DaemonHomeTest, AnotherUsersHomeIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "hands the home to nobody, which needs root";
    ASSERT_EQ(mkdir(m_Home.c_str(), 0700), 0);
    ASSERT_EQ(chown(m_Home.c_str(), 65534, 65534), 0);
    EXPECT_LT(DaemonHome::Handle(), 0);
    EXPECT_LT(AppendLog("daemon"), 0);
}

// On the device the home's parent is the device account's own directory:
// taken. A parent that others may write is refused, and nothing is made in it.
TEST_F(DaemonHomeTest, AHomeWhoseParentOthersMayWriteIsRefused)
{
    const std::string parent = m_Home.substr(0, m_Home.rfind('/'));
    ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
    EXPECT_LT(DaemonHome::Handle(), 0);
    struct stat info;
    EXPECT_NE(lstat(m_Home.c_str(), &info), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0775), 0);
    EXPECT_LT(DaemonHome::Handle(), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
    }
    EXPECT_GE(DaemonHome::Handle(), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(parent.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(chmod(parent.c_str(), 0700), 0);
}

// A name made through the handle, for a library that opens files by name,
// reaches the held home after it was moved aside and a link put in its place.
TEST_F(DaemonHomeTest, AHeldNameLeadsToTheHeldHome)
{
    ASSERT_EQ(mkdir(m_Home.c_str(), 0700), 0);
    ASSERT_GE(DaemonHome::Handle(), 0);
    const std::string moved = m_Home + ".moved";
    ASSERT_EQ(rename(m_Home.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(m_Elsewhere.c_str(), m_Home.c_str()), 0);
    const std::string name = DaemonHome::HeldName("corvaned_curnt.log");
    ASSERT_FALSE(name.empty());
    Write(name, "daemon");
    EXPECT_EQ(Read(moved + "/corvaned_curnt.log"), "daemon");
    EXPECT_EQ(Read(m_Elsewhere + "/corvaned_curnt.log"), "<missing>");
    EXPECT_EQ(DaemonHome::HeldName("../x"), "");

    std::string content;
    EXPECT_TRUE(DaemonHome::ReadRegularFile(m_Home + "/corvaned_curnt.log", 64, content));
    EXPECT_EQ(content, "daemon");
    EXPECT_FALSE(DaemonHome::ReadRegularFile(m_Home + "/corvaned_curnt.log", 5, content));
    ASSERT_EQ(mkfifo((moved + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(DaemonHome::ReadRegularFile(m_Home + "/fifo", 64, content));
    unlink((moved + "/fifo").c_str());
    unlink((moved + "/corvaned_curnt.log").c_str());
    unlink(m_Home.c_str());
    rmdir(moved.c_str());
}

// A file whose reads fail, at its first byte or part-way, is not read: a
// part of it must never pass for the whole.
TEST_F(DaemonHomeTest, AFileThatDoesNotReadWholeIsNotRead)
{
    ASSERT_EQ(g_mkdir_with_parents(m_Home.c_str(), 0700), 0);
    const std::string path = m_Home + "/body-6580";
    Write(path, std::string(6580, 'b'));
    for (off_t from : {off_t(0), off_t(4096)}) {
        ScopedReadFault fault(path, from);
        std::string content = "before";
        errno = 0;
        EXPECT_FALSE(DaemonHome::ReadRegularFile(path, 1 << 20, content)) << from;
        EXPECT_EQ(errno, EIO) << from;
        EXPECT_EQ(content.size(), 0u) << from;
    }
    std::string content;
    EXPECT_TRUE(DaemonHome::ReadRegularFile(path, 1 << 20, content));
    EXPECT_EQ(content.size(), 6580u);
    unlink(path.c_str());
}
