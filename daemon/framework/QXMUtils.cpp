#include "QXMUtils.h"

#include "CDbAdmin.h"
#include "CQXMLogger.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FWLogger.h"
#include "FreeSpace.h"
#include "FrameworkUtilities.h"
#include "MobileGatewayCore.h"
#include "QXMSettingIDs.h"

#include <errno.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>

const uint64_t CQXMUtils::kLowDiskBytes = DaemonHome::kLowDiskBytes;

namespace {

const int32_t kFrameworkLogLevel = 3;

}  // namespace

uint64_t CQXMUtils::GetDiskSpace(const char* path)
{
    unsigned long long free = 0;
    unsigned long long block = 0;
    if (!CFreeSpace::Of(path, free, block)) {
        g_warning("Disk space of %s unknown: %s", path ? path : "(none)", strerror(errno));
        return UINT64_MAX;
    }
    return free;
}

std::string CQXMUtils::HomeDiskPath()
{
    // A home not made yet (a fresh root, the schema's first start) is
    // measured where it will be made: its nearest directory that exists.
    std::string path = DevicePath("/home/user/.corvaned");
    struct stat st;
    while (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return "/";
        path.resize(slash);
    }
    return path;
}

uint64_t CQXMUtils::GetHomeDiskSpace()
{
    return GetDiskSpace(HomeDiskPath().c_str());
}

bool CQXMUtils::IsLowDiskSpace()
{
    const std::string path = HomeDiskPath();
    uint64_t free = GetDiskSpace(path.c_str());
    // The copies kept of a damaged database go before the mail is refused.
    if (free < kLowDiskBytes && CDbAdmin::RemoveKeptCopies() > 0)
        free = GetDiskSpace(path.c_str());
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
