#include "QXMUtils.h"

#include "CQXMLogger.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FWLogger.h"
#include "FrameworkUtilities.h"
#include "MobileGatewayCore.h"
#include "QXMSettingIDs.h"

#include <errno.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>

const uint64_t CQXMUtils::kLowDiskBytes = DaemonHome::kLowDiskBytes;
int (*CQXMUtils::s_Statfs)(const char*, struct statfs*) = &statfs;

namespace {

const int32_t kFrameworkLogLevel = 3;

}  // namespace

uint64_t CQXMUtils::GetDiskSpace(const char* path)
{
    if (!path)
        return UINT64_MAX;
    struct statfs result;
    if (s_Statfs(path, &result) != 0) {
        g_warning("Disk space of %s unknown: %s", path, strerror(errno));
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(result.f_bavail) * static_cast<uint64_t>(result.f_bsize);
}

std::string CQXMUtils::HomeDiskPath()
{
    std::string path = DevicePath("/home/user/.corvaned");
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        path = DevicePath("/home/user");
    return path;
}

uint64_t CQXMUtils::GetHomeDiskSpace()
{
    return GetDiskSpace(HomeDiskPath().c_str());
}

bool CQXMUtils::IsLowDiskSpace()
{
    const std::string path = HomeDiskPath();
    const uint64_t free = GetDiskSpace(path.c_str());
    if (free < kLowDiskBytes) {
        g_warning("Low disk space: %s has %llu bytes free, fewer than %llu", path.c_str(),
                  static_cast<unsigned long long>(free), static_cast<unsigned long long>(kLowDiskBytes));
        return true;
    }
    return false;
}

uint64_t CQXMUtils::GetRoomAboveLowDisk()
{
    const uint64_t free = GetHomeDiskSpace();
    return free > kLowDiskBytes ? free - kLowDiskBytes : 0;
}

bool CQXMUtils::IsScheduleSetting(SettingID id)
{
    return IsScheduleSettingID(id);
}

DSRESULT CQXMUtils::StartCore()
{
    CQXMLogger::Log(CQXMLogger::kFramework, "Start QXM");
    DSRESULT result = CFrameworkUtilities::Initialize();
    CFWLogger::SetLoggingLevel(kFrameworkLogLevel);
    CMobileGatewayCore* gateway = CMobileGatewayCore::GetInstance();
    if (gateway) {
        DSRESULT started = gateway->Start();
        if (result == 0)
            result = started;
    }
    return result;
}

void CQXMUtils::StopCore()
{
    if (CMobileGatewayCore::GetInstance())
        CMobileGatewayCore::GetInstance()->Stop();
    CFrameworkUtilities::Terminate();
}
