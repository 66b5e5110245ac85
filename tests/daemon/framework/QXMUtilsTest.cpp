// The low-disk test at its threshold through the file-system query seam
// (with the copies kept of a damaged database, which go first), the real
// query on the test root, and the schedule setting table.
#include <gtest/gtest.h>

#include <errno.h>
#include <glib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CDbAdmin.h"
#include "DevicePath.h"
#include "FileText.h"
#include "FreeSpace.h"
#include "GLogCapture.h"
#include "QXMUtils.h"

namespace {

uint64_t g_FreeBytes = 0;

int FakeStatvfs(int, struct statvfs* result)
{
    *result = {};
    result->f_frsize = 1;
    result->f_bavail = g_FreeBytes;
    return 0;
}

int FailingStatvfs(int, struct statvfs*)
{
    errno = ENOENT;
    return -1;
}

struct SeamGuard {
    ~SeamGuard() { CFreeSpace::s_FileSystemStatus = &fstatvfs; }
};

}  // namespace

TEST(QXMUtils, LowDiskBelowOneHundredThousandBytes)
{
    SeamGuard guard;
    CFreeSpace::s_FileSystemStatus = &FakeStatvfs;
    g_FreeBytes = 99999;
    EXPECT_TRUE(CQXMUtils::IsLowDiskSpace());
    EXPECT_EQ(CQXMUtils::GetRoomAboveLowDisk(), 0u);
    g_FreeBytes = 100000;
    EXPECT_FALSE(CQXMUtils::IsLowDiskSpace());
    EXPECT_EQ(CQXMUtils::GetRoomAboveLowDisk(), 0u);
    g_FreeBytes = 150000;
    EXPECT_EQ(CQXMUtils::GetRoomAboveLowDisk(), 50000u);
}

TEST(QXMUtils, UnmeasurableDiskIsNotLow)
{
    SeamGuard guard;
    CFreeSpace::s_FileSystemStatus = &FailingStatvfs;
    GLogCapture log;
    EXPECT_FALSE(CQXMUtils::IsLowDiskSpace());
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING).size(), 1u);
    EXPECT_EQ(CQXMUtils::GetDiskSpace(nullptr), UINT64_MAX);
}

namespace {

// A disk low only for the copies kept of a damaged database: each copy
// gone gives back what it took.
struct KeptCopy {
    const char* suffix;
    uint64_t bytes;
};
std::vector<KeptCopy> g_Copies;

int StatvfsWithCopies(int, struct statvfs* result)
{
    *result = {};
    result->f_frsize = 1;
    result->f_bavail = g_FreeBytes;
    for (const KeptCopy& copy : g_Copies)
        if (access((CDbAdmin::DefaultDatabase() + copy.suffix).c_str(), F_OK) != 0)
            result->f_bavail += copy.bytes;
    return 0;
}

struct LowDiskCase {
    const char* name;
    std::vector<KeptCopy> copies;
    // The first copy is a second name of the database (a remake cut short).
    bool copyIsTheDatabase;
    bool low;
    size_t removed;
};

class LowDiskWithKeptCopiesTest : public testing::TestWithParam<LowDiskCase> {};

// Before the disk counts as low (which holds the start back and refuses
// syncs), the kept copies go, each with a notice; one that is still the
// database's own file stays.
TEST_P(LowDiskWithKeptCopiesTest, TheCopiesGoBeforeTheDiskCountsAsLow)
{
    const LowDiskCase& c = GetParam();
    SeamGuard guard;
    const std::string database = CDbAdmin::DefaultDatabase();
    g_mkdir_with_parents(DevicePath("/home/user/.corvaned").c_str(), 0700);
    WriteFileText(database, "database");
    for (const KeptCopy& copy : c.copies) {
        unlink((database + copy.suffix).c_str());
        if (c.copyIsTheDatabase && &copy == &c.copies.front())
            ASSERT_EQ(link(database.c_str(), (database + copy.suffix).c_str()), 0);
        else
            WriteFileText(database + copy.suffix, "kept");
        WriteFileText(database + copy.suffix + "-journal", "journal");
    }
    g_Copies = c.copies;
    g_FreeBytes = 40000;
    CFreeSpace::s_FileSystemStatus = &StatvfsWithCopies;
    GLogCapture log;
    EXPECT_EQ(CQXMUtils::IsLowDiskSpace(), c.low);
    size_t removed = 0;
    for (const KeptCopy& copy : c.copies) {
        const bool gone = access((database + copy.suffix).c_str(), F_OK) != 0;
        removed += gone;
        EXPECT_EQ(access((database + copy.suffix + "-journal").c_str(), F_OK) != 0, gone) << copy.suffix;
    }
    EXPECT_EQ(removed, c.removed);
    size_t notices = 0;
    for (const auto& line : log.At(G_LOG_LEVEL_WARNING))
        notices += line.find("Kept copy of the damaged mail database") != std::string::npos;
    EXPECT_EQ(notices, c.removed);
    EXPECT_EQ(ReadFileText(database), "database");
    for (const KeptCopy& copy : c.copies) {
        unlink((database + copy.suffix).c_str());
        unlink((database + copy.suffix + "-journal").c_str());
    }
    g_Copies.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Copies, LowDiskWithKeptCopiesTest,
    testing::Values(LowDiskCase{"OneCopyGoes", {{".damaged", 70000}}, false, false, 1},
                    LowDiskCase{"BothCopiesGo", {{".damaged", 40000}, {".damaged.other", 40000}}, false, false, 2},
                    LowDiskCase{"TooSmallToHelp", {{".damaged", 10000}}, false, true, 1},
                    LowDiskCase{"ACopyThatIsTheDatabaseStays", {{".damaged", 70000}}, true, true, 0},
                    LowDiskCase{"NoCopy", {}, false, true, 0}),
    [](const testing::TestParamInfo<LowDiskCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(QXMUtils, RealQueryMeasuresTheTestRoot)
{
    EXPECT_GT(CQXMUtils::GetDiskSpace(DevicePath("/").c_str()), 0u);
    EXPECT_EQ(CQXMUtils::GetDiskSpace(DevicePath("/no/such/dir").c_str()), UINT64_MAX);
}

TEST(QXMUtils, ScheduleSettings)
{
    for (SettingID id = 0x41000004; id <= 0x41000012; ++id)
        EXPECT_EQ(CQXMUtils::IsScheduleSetting(id), id != 0x4100000E) << std::hex << id;
    for (SettingID id : {0x41000003u, 0x41000013u, 0x01000004u, 0x0u, 0xFFFFFFFFu})
        EXPECT_FALSE(CQXMUtils::IsScheduleSetting(id)) << std::hex << id;
}
