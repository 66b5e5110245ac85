#include "CFileLogger.h"

#include "DaemonHome.h"
#include "PlatformClock.h"
#include "PrivateDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <tuple>
#include <utility>
#include <vector>

bool (*CFileLogger::s_StandardStreamRoom)(int, size_t) = nullptr;

namespace {

const char kCurrentSuffix[] = "_curnt";
const char kExtension[] = ".log";
const mode_t kLogFileMode = 0600;

// Before the directory's handle is taken the name is looked up by path.
bool Exists(int directoryFd, const std::string& directory, const std::string& name)
{
    struct stat st;
    if (directoryFd < 0)
        return lstat((directory + "/" + name).c_str(), &st) == 0;
    return fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Reads a run of decimal digits at text; false when there is none or it
// does not fit.
bool ReadNumber(const char*& text, unsigned long long& value)
{
    if (*text < '0' || *text > '9')
        return false;
    value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value > (~0ULL - 9) / 10)
            return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        ++text;
    }
    return true;
}

// An archive's place in time: its second, then its number within the second.
struct ArchiveEntry {
    unsigned long long seconds;
    unsigned long long number;
    std::string name;

    bool operator<(const ArchiveEntry& other) const
    {
        return std::tie(seconds, number) < std::tie(other.seconds, other.number);
    }
};

// The archives in the directory (its handle): regular files named prefix,
// seconds, "_", number and the extension. Nothing else there is an archive,
// not even the current file, though its name starts with the prefix too.
std::vector<ArchiveEntry> ListArchives(int directoryFd, const std::string& prefix)
{
    std::vector<ArchiveEntry> archives;
    int listingFd = directoryFd >= 0 ? openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = listingFd >= 0 ? fdopendir(listingFd) : nullptr;
    if (listing == nullptr) {
        if (listingFd >= 0)
            close(listingFd);
        return archives;
    }
    while (const struct dirent* found = readdir(listing)) {
        const char* name = found->d_name;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char* rest = name + prefix.size();
        ArchiveEntry entry;
        if (!ReadNumber(rest, entry.seconds) || *rest++ != '_' || !ReadNumber(rest, entry.number) ||
            strcmp(rest, kExtension) != 0)
            continue;
        entry.name = name;
        struct stat st;
        if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            archives.push_back(std::move(entry));
    }
    closedir(listing);
    return archives;
}

bool StandardStreamRoom(int fd, size_t bytes)
{
    return CFileLogger::s_StandardStreamRoom == nullptr || CFileLogger::s_StandardStreamRoom(fd, bytes);
}

}  // namespace

CFileLogger::CFileLogger(const std::string& directory, const std::string& name)
    : m_Directory(directory), m_CurrentName(name + kCurrentSuffix), m_Prefix(name + "_"),
      m_Room("log", CurrentFileName())
{
}

CFileLogger::~CFileLogger()
{
    CloseCurrent();
    if (m_DirectoryFd >= 0)
        close(m_DirectoryFd);
}

void CFileLogger::SetLimits(int size, int keep)
{
    m_MaxSize = size < 1 ? kDefaultMaxSize : size;
    m_Keep = keep < 1 ? 0 : keep;
    // The settings switch the file on before they set the limits: the
    // archives that earlier runs left are pruned once the keep count is
    // known, not only at a rotation that a short run never reaches.
    m_LimitsSet = true;
    if (m_RunOpened && m_DirectoryFd >= 0)
        PruneArchives();
}

void CFileLogger::SetToStdout(bool on)
{
    m_ToStdout = on;
}

void CFileLogger::SetToFile(bool on)
{
    m_ToFile = on;
    if (on && m_Fd < 0)
        Reopen();
    else if (!on && m_Fd >= 0)
        CloseCurrent();
}

void CFileLogger::CloseCurrent()
{
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    m_WriteFailed = false;
}

void CFileLogger::Reopen()
{
    CloseCurrent();
    if (m_DirectoryFd >= 0)
        close(m_DirectoryFd);
    // The logs are the user's own, like the rest of the daemon home; in the
    // home the directory is reached through the home's handle.
    std::string relative;
    if (DaemonHome::Relative(m_Directory, relative)) {
        // This runs inside the log handler: a refusal is told below, never
        // logged.
        DaemonHome::QuietRefusals quiet;
        m_DirectoryFd = DaemonHome::OpenDirectory(relative);
    } else {
        MakePrivateDirectory(m_Directory);
        m_DirectoryFd = open(m_Directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (m_DirectoryFd < 0) {
        const int error = errno;
        TellNotWritten(m_Directory, error == ELOOP || error == ENOTDIR ? "a link or a file stands in the way"
                                    : error == EPERM                 ? "not a directory of the daemon's own"
                                                                     : strerror(error));
        return;
    }
    if (!m_RunOpened) {
        // What an earlier run left in the current file is that run's end:
        // archived as it is, so this run's first archive holds its own start
        // and not the other's tail.
        m_RunOpened = true;
        const std::string current = BaseName(CurrentFileName());
        struct stat st;
        if (fstatat(m_DirectoryFd, current.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink == 1 && st.st_size > 0) {
            // Made private first, as the current file would have been.
            int fd = openat(m_DirectoryFd, current.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fchmod(fd, kLogFileMode);
                close(fd);
            }
            const std::string archive = BaseName(ArchiveName());
            if (renameat(m_DirectoryFd, current.c_str(), m_DirectoryFd, archive.c_str()) == 0)
                m_EarlierRunEnd = archive;
        }
        if (m_LimitsSet)
            PruneArchives();
    }
    OpenCurrent(false);
}

void CFileLogger::OpenCurrent(bool truncate)
{
    CloseCurrent();
    if (m_DirectoryFd < 0)
        return;
    // Private whatever the umask, and tightened when found wider; a link,
    // a second name of another file or anything but a regular file in its
    // place is not written.
    const std::string name = BaseName(CurrentFileName());
    int fd = openat(m_DirectoryFd, name.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                    kLogFileMode);
    const int error = errno;
    struct stat st;
    const char* refusal = nullptr;
    if (fd < 0)
        refusal = error == ELOOP ? "a link stands in its place" : error == ENXIO ? "not a regular file" : strerror(error);
    else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = "not a regular file";
    else if (st.st_nlink != 1)
        refusal = "a second name of another file stands in its place";
    if (refusal != nullptr) {
        if (fd >= 0)
            close(fd);
        TellNotWritten(CurrentFileName(), refusal);
        return;
    }
    fchmod(fd, kLogFileMode);
    m_Fd = fd;
    m_Device = st.st_dev;
    m_Inode = st.st_ino;
    m_NotWrittenTold = false;
}

void CFileLogger::FollowCurrentName()
{
    // An outside rotation moves the file away, and may compress and remove
    // it at once: a line written on into the moved file would be lost or
    // out of place.
    struct stat st;
    if (fstatat(m_DirectoryFd, BaseName(CurrentFileName()).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == m_Device && st.st_ino == m_Inode)
        return;
    OpenCurrent(false);
}

void CFileLogger::TellNotWritten(const std::string& path, const std::string& reason)
{
    // Once until the file opens again: the opening is retried every few
    // lines. Straight to standard error, since the log cannot say it.
    if (m_NotWrittenTold)
        return;
    m_NotWrittenTold = true;
    const std::string line = "corvaned: log file not written: " + path + ": " + reason + "\n";
    if (StandardStreamRoom(2, line.size())) {
        ssize_t written = write(2, line.data(), line.size());
        (void)written;
    }
}

std::string CFileLogger::LineOf(const char* text)
{
    std::string line(text);
    if (!line.empty() && line.back() != '\n')
        line += '\n';
    return line;
}

void CFileLogger::WriteToFile(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        ssize_t written = write(m_Fd, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_WriteFailed = true;
            return;
        }
        at += static_cast<size_t>(written);
    }
}

void CFileLogger::Tell(const std::string& note, bool inFile)
{
    if (StandardStreamRoom(2, note.size())) {
        ssize_t told = write(2, note.data(), note.size());
        (void)told;
    }
    if (inFile)
        WriteToFile(note);
}

void CFileLogger::Log(const char* text)
{
    if (text == nullptr)
        return;
    const std::string line = LineOf(text);
    if (m_ToStdout && StandardStreamRoom(1, line.size())) {
        std::cout << line;
        std::cout.flush();
    }
    if (m_ToFile) {
        if (m_Fd >= 0 && !m_WriteFailed)
            FollowCurrentName();
        if (m_Fd >= 0 && !m_WriteFailed) {
            if (m_Room.RoomFor(m_Fd, line.size(),
                               [this](const std::string& note, bool inFile) { Tell(note, inFile); }))
                WriteToFile(line);
            else
                m_Room.LeftOut();
        }
        if (++m_LineCount >= kLinesPerCheck) {
            m_LineCount = 0;
            RotateIfNeeded();
        }
    }
}

std::string CFileLogger::CurrentFileName() const
{
    return m_Directory + "/" + m_CurrentName + kExtension;
}

std::string CFileLogger::ArchiveName() const
{
    // One above the highest number of this second, not the first free one:
    // after pruning has taken number 0 a new archive named 0 would pass for
    // the oldest and be the next one pruned.
    unsigned long long seconds = static_cast<unsigned long long>(CPlatformClock::Time());
    unsigned long long number = 0;
    for (const ArchiveEntry& archive : ListArchives(m_DirectoryFd, m_Prefix))
        if (archive.seconds == seconds && archive.number >= number)
            number = archive.number + 1;
    std::string stem = m_Prefix + std::to_string(seconds) + "_";
    while (Exists(m_DirectoryFd, m_Directory, stem + std::to_string(number) + kExtension))
        ++number;
    return m_Directory + "/" + stem + std::to_string(number) + kExtension;
}

void CFileLogger::RotateIfNeeded()
{
    if (m_Fd < 0 || m_WriteFailed) {
        // The file did not open or a write failed (a full disk, say): try
        // again rather than drop every later line.
        Reopen();
        return;
    }
    struct stat st;
    if (fstat(m_Fd, &st) != 0 || st.st_size <= m_MaxSize)
        return;

    CloseCurrent();
    const std::string archive = BaseName(ArchiveName());
    if (renameat(m_DirectoryFd, BaseName(CurrentFileName()).c_str(), m_DirectoryFd, archive.c_str()) != 0) {
        // The lines stay in the current file; the move is tried again at the
        // next check.
        OpenCurrent(false);
        return;
    }
    // The first archive of a run holds its start (the settings, the sign-on,
    // the first failure): kept beside the newest ones, whatever their count.
    if (m_RunStart.empty())
        m_RunStart = archive;
    PruneArchives();
    OpenCurrent(true);
}

void CFileLogger::PruneArchives()
{
    std::vector<ArchiveEntry> archives = ListArchives(m_DirectoryFd, m_Prefix);
    archives.erase(std::remove_if(archives.begin(), archives.end(),
                                  [this](const ArchiveEntry& archive) {
                                      return archive.name == m_RunStart || archive.name == m_EarlierRunEnd;
                                  }),
                   archives.end());
    if (archives.size() <= static_cast<size_t>(m_Keep))
        return;
    // Oldest first by time, not by text: number 10 of a second follows 9.
    std::sort(archives.begin(), archives.end());
    size_t excess = archives.size() - static_cast<size_t>(m_Keep);
    for (size_t i = 0; i < excess; ++i)
        unlinkat(m_DirectoryFd, archives[i].name.c_str(), 0);
}
