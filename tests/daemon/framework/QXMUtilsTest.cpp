// The low-disk test at its threshold through the file-system query seam,
// the real query on the test root, and the schedule setting table.
#include <gtest/gtest.h>

#include <errno.h>

#include "DevicePath.h"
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
