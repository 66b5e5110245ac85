#include "PrivateDirectory.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>

namespace {

const mode_t kPrivateDirectoryMode = 0700;

}  // namespace

bool MakePrivateDirectory(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || g_mkdir_with_parents(path.c_str(), kPrivateDirectoryMode) != 0)
            return false;
        if (stat(path.c_str(), &status) != 0)
            return false;
    }
    if (!S_ISDIR(status.st_mode) || (status.st_mode & 07777) == kPrivateDirectoryMode)
        return true;
    return chmod(path.c_str(), kPrivateDirectoryMode) == 0;
}
