// The body and attachment files of the mail database: emptied when the
// database is replaced (set aside in one step, removed beside the loop),
// taken up after a kill on the way, and trees removed without following a
// link.
#include "CDbAdmin.h"

#include "DaemonHome.h"
#include "DbAdminFiles.h"
#include "DevicePath.h"
#include "MailFileSweep.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using dbadmin::kAttachmentDirectory;
using dbadmin::kBodyDirectory;
using dbadmin::kHome;
using dbadmin::Missing;
using dbadmin::RemoveEntries;

namespace {

// Where the files of a database replaced go: the body or attachment
// directory renamed aside whole (one step, whatever it holds), a new one in
// its place, made beside it first with the files kept (second names).
const char kFreshSuffix[] = ".new";
const char kAsideInfix[] = ".aside-";

// A name beside the directory that nothing has; empty when none is found
// (the home cannot be looked at).
std::string AsideName(const std::string& path)
{
    const unsigned int kMaxTries = 64;
    for (unsigned int n = 0; n < kMaxTries; ++n) {
        const std::string aside = path + kAsideInfix + std::to_string(static_cast<unsigned long>(getpid())) + "-" +
                                  std::to_string(n);
        if (Missing(aside))
            return aside;
    }
    return std::string();
}

}  // namespace

void CDbAdmin::EmptyMailDirectories(const std::set<std::string>& keep)
{
    for (const char* directory : {kBodyDirectory, kAttachmentDirectory}) {
        const std::string path = DevicePath(directory);
        struct stat status;
        if (DaemonHome::Status(path, status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        std::set<std::string> names;
        for (const std::string& kept : keep)
            if (kept.size() > path.size() + 1 && kept.compare(0, path.size() + 1, path + "/") == 0)
                names.insert(kept.substr(path.size() + 1));
        // The new directory is made whole beside the old one (the files kept
        // given second names in it), and the two change places in two
        // renames: a kill between them leaves the new one to the next start
        // (TakeUpMailFilesAside). The old one goes beside the loop.
        const std::string fresh = path + kFreshSuffix;
        std::string relative;
        if (!Missing(fresh))
            RemoveTree(fresh.c_str());
        int made = DaemonHome::Relative(fresh, relative) ? DaemonHome::OpenDirectory(relative) : -1;
        bool whole = made >= 0;
        for (const std::string& name : names) {
            if (!whole)
                break;
            whole = DaemonHome::Link(path + "/" + name, fresh + "/" + name) == 0 || errno == ENOENT;
        }
        if (made >= 0)
            close(made);
        const std::string aside = AsideName(path);
        bool setAside = whole && !aside.empty() && DaemonHome::Rename(path, aside) == 0;
        int error = errno;
        // Without a directory in its place the files kept would be out of
        // reach and every write in it would fail: the old one comes back.
        if (setAside && DaemonHome::Rename(fresh, path) != 0) {
            error = errno;
            if (DaemonHome::Rename(aside, path) != 0) {
                g_warning("New %s not put in place (%s), nor the old one taken back (%s): left to the next start",
                          directory, g_strerror(error), g_strerror(errno));
                continue;
            }
            setAside = false;
        }
        if (!setAside) {
            g_message("%s not set aside (%s): its files are removed one by one", directory, g_strerror(error));
            RemoveTree(fresh.c_str());
            int fd = DaemonHome::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (fd < 0)
                continue;
            if (RemoveEntries(fd, 0, &names))
                g_message("Not everything in %s could be removed", directory);
            close(fd);
            continue;
        }
        dbadmin::SweepAside(aside);
    }
}

void CDbAdmin::TakeUpMailFilesAside()
{
    for (const char* directory : {kBodyDirectory, kAttachmentDirectory}) {
        const std::string path = DevicePath(directory);
        const std::string fresh = path + kFreshSuffix;
        if (Missing(fresh))
            continue;
        // Cut before the old directory went aside, it holds the files
        // still; cut after, the new one takes its place now.
        if (Missing(path))
            DaemonHome::Rename(fresh, path);
        else
            RemoveTree(fresh.c_str());
    }
    const std::string home = DevicePath(kHome);
    int fd = DaemonHome::Open(home, O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> asides;
    while (const struct dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        for (const char* directory : {"body", "attachments"})
            if (name.compare(0, strlen(directory) + strlen(kAsideInfix), std::string(directory) + kAsideInfix) == 0)
                asides.push_back(home + "/" + name);
    }
    closedir(listing);
    for (const std::string& aside : asides)
        dbadmin::SweepAside(aside);
}

bool CDbAdmin::MailFilesSweeping()
{
    return dbadmin::Sweeping();
}

void CDbAdmin::EndMailFileSweep()
{
    dbadmin::EndSweep();
}

bool CDbAdmin::RemoveTree(const char* directory)
{
    // Walked by descriptors (in the daemon home from its handle), so that a
    // link put in the place of the tree or of any directory in it, even
    // during the walk, cannot take the removal elsewhere; a link is removed
    // itself.
    int fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return DaemonHome::Unlink(directory) != 0;
        return true;
    }
    bool failed = RemoveEntries(fd, 0);
    close(fd);
    if (DaemonHome::Unlink(directory, AT_REMOVEDIR) != 0)
        g_message("error deleting directory");
    return failed;
}

int CDbAdmin::RemoveAll(const char* path, const struct stat*, int type, struct FTW*)
{
    switch (type) {
    case FTW_F:
    case FTW_SL:   // the link itself; what it points to is not ours
        if (unlink(path) != 0)
            g_message("error deleting file");
        break;
    case FTW_DP:
        if (rmdir(path) != 0)
            g_message("error deleting directory");
        break;
    default:
        break;
    }
    return 0;
}
