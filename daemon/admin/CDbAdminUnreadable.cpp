// The starts in a row that failed to read the same place of the mail
// database.
#include "CDbAdmin.h"

#include "DaemonHome.h"
#include "DbAdminFiles.h"
#include "ReplacementFile.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>

using dbadmin::kMaxMarkBytes;
using dbadmin::NamesFile;

// Counts this start too, so the first failure at a place gives 1; 0 means the database's status
// could not be read, and then no mark is written.
int CDbAdmin::NoteUnreadable(const std::string& database, int64_t byte)
{
    struct stat status;
    if (DaemonHome::Status(database, status) != 0)
        return 0;
    const std::string place = std::to_string(static_cast<long long>(byte));
    // The starts before this one, when they failed at this place of this
    // file.
    int starts = 0;
    std::string mark;
    // The mark is one line of inode, byte and count. With "812 4096 2" on file, a failure at byte
    // 4096 of inode 812 gives 3; another byte or a replaced file starts again at 1.
    if (DaemonHome::ReadRegularFile(database + kUnreadableSuffix, kMaxMarkBytes, mark)) {
        const size_t first = mark.find(' ');
        const size_t second = first == std::string::npos ? std::string::npos : mark.find(' ', first + 1);
        if (second != std::string::npos && NamesFile(mark.substr(0, first), status) &&
            mark.substr(first + 1, second - first - 1) == place) {
            // Without a newline the length runs past the end and substr takes the rest. Digits
            // only, six at most, keep std::stoi from throwing.
            const std::string count = mark.substr(second + 1, mark.find('\n') - second - 1);
            if (!count.empty() && count.size() <= 6 && count.find_first_not_of("0123456789") == std::string::npos)
                starts = std::stoi(count);
        }
    }
    ++starts;
    const std::string text = std::to_string(static_cast<unsigned long long>(status.st_ino)) + " " + place + " " +
                             std::to_string(starts) + "\n";
    // A failed write costs only the warning: the caller still gets this start's count.
    CReplacementFile file;
    if (!file.Begin(database + kUnreadableSuffix, 0600) || !file.Write(text.data(), text.size()) || !file.Commit())
        g_warning("The failed reads of the mail database not marked for the next start: %s", g_strerror(errno));
    return starts;
}

// With the mark gone, the next failed read counts from 1.
void CDbAdmin::ForgetUnreadable(const std::string& database)
{
    DaemonHome::Unlink(database + kUnreadableSuffix);
}
