#ifndef CORVANE_UTILS_DAEMONHOME_H
#define CORVANE_UTILS_DAEMONHOME_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <ios>
#include <string>

// The daemon home (/home/user/.corvaned, a device path). Its parent belongs
// to the device account, which could put a link in the home's place or in
// any step below it; so the home is opened once as a directory handle and
// checked (a directory, not a link, of the daemon's own user, writable by no
// one else), and the files the daemon makes there are opened relative to
// that handle, each step without following a link.
namespace DaemonHome {

// The home's path (under CORVANED_ROOT when set).
std::string Path();

// The handle: opened and checked on first use (a missing home is made),
// opened again when the directory it names was removed meanwhile. -1 when
// the home is a link or another user's, or its parent may be written by
// others (errno tells); a home of the daemon's own user that others may
// write is made private first.
int Handle();

// Why Handle() refused the home, the error it gave in hand: what stands at
// the home's name (or above it) and what the daemon takes instead, for the
// operator.
std::string Refusal(int error);

// The path inside the home of a path below Path(); false for any other.
bool Relative(const std::string& path, std::string& relative);

// Opens the file or directory at the path inside the home (as Relative
// gives it): every directory on the way opened without following a link,
// the last step with flags, O_NOFOLLOW and O_CLOEXEC added (mode for a file
// it creates). -1 with errno set on failure.
int OpenAt(const std::string& relative, int flags, mode_t mode = 0);

// Opens a directory inside the home as a handle, making it (private) when
// missing; checked like the home. -1 with errno set on failure.
int OpenDirectory(const std::string& relative);

// A name for a file inside a held directory that the kernel resolves
// through the handle itself ("/proc/self/fd/N/name"), for code that must
// hand a name to a library or a plug-in: renaming the home or putting a link
// in its place cannot lead such a name elsewhere. Empty when the handle or
// the name is missing.
std::string HeldName(int directory, const std::string& name);
// The same for a path inside the home, as Relative gives it.
std::string HeldName(const std::string& relative);

// Reads a whole regular file reached as Open reaches it (never waiting on a
// FIFO or a device put in its place); false, with errno set and nothing in
// content, when it cannot be opened, is no regular file (EINVAL), holds more
// than maxBytes (EFBIG), or cannot be read to the end of its size (the read's
// error, EIO when it ends early).
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content);

// Fewer bytes free than this on the home's file system count as a low disk:
// the mail database, the queues' spilled cargo and the log all keep above it.
constexpr unsigned long long kLowDiskBytes = 100000;

// Bytes free to the daemon on the home's file system, asked of the handle.
bool FreeBytes(unsigned long long& bytes);

// While one is held, a refusal (a link or a file in the way, a home that is
// not the daemon's own) is told by errno alone, not logged: the log's own
// writer opens its directory from inside the log handler, where a message
// would recurse and end the process.
class QuietRefusals {
public:
    QuietRefusals();
    ~QuietRefusals();
    QuietRefusals(const QuietRefusals&) = delete;
    QuietRefusals& operator=(const QuietRefusals&) = delete;
};

// Files by their full path, for code that names them so: a path inside the
// home goes through the handle as OpenAt does (a link on the way or at the
// last step is refused, or at the last step removed or looked at itself);
// the home itself opens as a copy of the handle; any other path (a file a
// test or an option names elsewhere) is used as given. Each returns what its system call does, errno set.
int Open(const std::string& path, int flags, mode_t mode = 0);
// The directory holding the path, opened as above, and the path's last step.
int OpenParent(const std::string& path, std::string& name);
int Unlink(const std::string& path, int flags = 0);
int Rename(const std::string& from, const std::string& to);
// A second name for a file; a link at from is linked itself, not followed.
int Link(const std::string& from, const std::string& to);
// The entry itself, a link not followed.
int Status(const std::string& path, struct stat& status);

// Opens a C++ stream on the regular file at the path, reached as Open
// reaches it (flags as for open; O_NONBLOCK keeps a FIFO in its place from
// holding the caller). The stream opens the very file found, by the name
// the kernel gives the descriptor, so a link swapped in meanwhile leads
// nowhere. False when the path cannot be opened or is no regular file.
template <class Stream>
bool OpenStream(const std::string& path, int flags, Stream& stream, std::ios::openmode mode)
{
    const int fd = Open(path, flags | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        stream.open("/proc/self/fd/" + std::to_string(fd), mode);
    close(fd);
    return stream.is_open();
}

}  // namespace DaemonHome

#endif
