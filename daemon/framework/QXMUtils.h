#ifndef CORVANE_QXMFRAMEWORK_QXMUTILS_H
#define CORVANE_QXMFRAMEWORK_QXMUTILS_H

#include <stdint.h>

#include <string>

#include "Results.h"
#include "SettingsInterface.h"

// Small utilities of the daemon core: free disk space, the start and stop of
// the runtime, and which settings are schedule settings.
class CQXMUtils {
public:
    // Fewer free bytes than this count as a low disk (the home's one
    // threshold, which the log keeps too).
    static const uint64_t kLowDiskBytes;

    // Bytes free for unprivileged users; a path that cannot be measured
    // answers UINT64_MAX (logged), so it never reads as a full disk.
    static uint64_t GetDiskSpace(const char* path);
    // The daemon home, or before it exists the nearest directory above it
    // that does: where the free space is measured.
    static std::string HomeDiskPath();
    // Free bytes of HomeDiskPath().
    static uint64_t GetHomeDiskSpace();
    static bool IsLowDiskSpace();
    // What the home may still take before it counts as a low disk.
    static uint64_t GetRoomAboveLowDisk();
    static bool IsScheduleSetting(SettingID id);

    static DSRESULT StartCore();
    static void StopCore();
};

#endif
