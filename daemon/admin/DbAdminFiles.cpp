/*
 * Answers small questions about files and marks in the daemon home and about a database's schema,
 * each from a fresh look with nothing kept between calls.
 */
#include "DbAdminFiles.h"

#include "CLtStmt.h"
#include "DaemonHome.h"

#include <errno.h>
#include <sys/stat.h>

namespace dbadmin {

const char kHome[] = "/home/user/.corvaned";
const char kBodyDirectory[] = "/home/user/.corvaned/body";
const char kAttachmentDirectory[] = "/home/user/.corvaned/attachments";

bool Exists(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) == 0;
}

// Not the opposite of Exists: when the look fails with EACCES, say, both return false.
bool Missing(const std::string& path)
{
    struct stat st;
    return DaemonHome::Status(path, st) != 0 && errno == ENOENT;
}

std::string Identity(const struct stat& status)
{
    return std::to_string(static_cast<unsigned long long>(status.st_ino)) + "\n";
}

// Takes what follows the last blank, so "2049 131" and "131" both give inode 131; 20 digits hold
// the largest 64-bit number.
bool NamesFile(const std::string& line, const struct stat& status)
{
    const size_t blank = line.rfind(' ');
    const std::string inode = blank == std::string::npos ? line : line.substr(blank + 1);
    return !inode.empty() && inode.size() <= 20 && inode.find_first_not_of("0123456789") == std::string::npos &&
           inode == std::to_string(static_cast<unsigned long long>(status.st_ino));
}

// Inode numbers repeat across file systems, so the device must match as well.
bool SameFile(const std::string& path, const struct stat& file)
{
    struct stat status;
    return DaemonHome::Status(path, status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

bool SchemaHolds(sqlite3* db, const char* type, const char* name)
{
    CLtStmt find(db, "select 1 from sqlite_master where type = ? and name = ?");
    find.BindText(1, type);
    find.BindText(2, name);
    return find.Step();
}

}  // namespace dbadmin
