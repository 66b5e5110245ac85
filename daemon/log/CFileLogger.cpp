#include "CFileLogger.h"

#include "PlatformClock.h"
#include "PrivateDirectory.h"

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

namespace {

const char kCurrentSuffix[] = "_curnt";
const char kExtension[] = ".log";
const mode_t kLogFileMode = 0600;

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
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
    std::string path;

    bool operator<(const ArchiveEntry& other) const
    {
        return std::tie(seconds, number) < std::tie(other.seconds, other.number);
    }
};

// The archives in the directory: regular files named prefix, seconds, "_",
// number and the extension. Nothing else there is an archive, not even the
// current file, though its name starts with the prefix too.
std::vector<ArchiveEntry> ListArchives(const std::string& directory, const std::string& prefix)
{
    std::vector<ArchiveEntry> archives;
    GDir* listing = g_dir_open(directory.c_str(), 0, nullptr);
    if (listing == nullptr)
        return archives;
    while (const char* name = g_dir_read_name(listing)) {
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char* rest = name + prefix.size();
        ArchiveEntry entry;
        if (!ReadNumber(rest, entry.seconds) || *rest++ != '_' || !ReadNumber(rest, entry.number) ||
            strcmp(rest, kExtension) != 0)
            continue;
        entry.path = directory + "/" + name;
        struct stat st;
        if (stat(entry.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            archives.push_back(std::move(entry));
    }
    g_dir_close(listing);
    return archives;
}

}  // namespace

CFileLogger::CFileLogger(const std::string& directory, const std::string& name)
    : m_Directory(directory), m_CurrentName(name + kCurrentSuffix), m_Prefix(name + "_")
{
}

CFileLogger::~CFileLogger()
{
    if (m_Stream.is_open())
        m_Stream.close();
}

void CFileLogger::SetLimits(int size, int keep)
{
    m_MaxSize = size < 1 ? kDefaultMaxSize : size;
    m_Keep = keep < 1 ? 0 : keep;
}

void CFileLogger::SetToStdout(bool on)
{
    m_ToStdout = on;
}

void CFileLogger::SetToFile(bool on)
{
    m_ToFile = on;
    if (on && !m_Stream.is_open())
        Reopen();
    else if (!on && m_Stream.is_open())
        m_Stream.close();
}

void CFileLogger::Reopen()
{
    if (m_Stream.is_open())
        m_Stream.close();
    // The logs are the user's own, like the rest of the daemon home.
    MakePrivateDirectory(m_Directory);
    OpenCurrent(std::ios::app);
}

void CFileLogger::OpenCurrent(std::ios::openmode mode)
{
    m_Stream.clear();
    // The stream would make the file readable by all: it is made private
    // first, whatever the umask, and tightened when found wider.
    const std::string path = CurrentFileName();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) {
        fchmod(fd, kLogFileMode);
        close(fd);
    }
    m_Stream.open(path, std::ios::out | mode);
}

void CFileLogger::WriteLine(std::ostream& out, const char* text)
{
    size_t length = strlen(text);
    out.write(text, static_cast<std::streamsize>(length));
    if (length > 0 && text[length - 1] != '\n')
        out.put('\n');
    out.flush();
}

void CFileLogger::Log(const char* text)
{
    if (text == nullptr)
        return;
    if (m_ToStdout)
        WriteLine(std::cout, text);
    if (m_ToFile) {
        WriteLine(m_Stream, text);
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
    for (const ArchiveEntry& archive : ListArchives(m_Directory, m_Prefix))
        if (archive.seconds == seconds && archive.number >= number)
            number = archive.number + 1;
    std::string stem = m_Directory + "/" + m_Prefix + std::to_string(seconds) + "_";
    while (Exists(stem + std::to_string(number) + kExtension))
        ++number;
    return stem + std::to_string(number) + kExtension;
}

void CFileLogger::RotateIfNeeded()
{
    if (!m_Stream.is_open() || !m_Stream.good()) {
        // The file did not open or a write failed (a full disk, say): try
        // again rather than drop every later line.
        Reopen();
        return;
    }
    std::streamoff position = m_Stream.tellp();
    if (position < 0 || position <= m_MaxSize)
        return;

    m_Stream.close();
    if (rename(CurrentFileName().c_str(), ArchiveName().c_str()) != 0) {
        // The lines stay in the current file; the move is tried again at the
        // next check.
        OpenCurrent(std::ios::app);
        return;
    }
    PruneArchives();
    OpenCurrent(std::ios::trunc);
}

void CFileLogger::PruneArchives()
{
    std::vector<ArchiveEntry> archives = ListArchives(m_Directory, m_Prefix);
    if (archives.size() <= static_cast<size_t>(m_Keep))
        return;
    // Oldest first by time, not by text: number 10 of a second follows 9.
    std::sort(archives.begin(), archives.end());
    size_t excess = archives.size() - static_cast<size_t>(m_Keep);
    for (size_t i = 0; i < excess; ++i)
        unlink(archives[i].path.c_str());
}
