#include "LowDiskStop.h"

#include "DaemonHome.h"
#include "FreeSpace.h"

#include <sys/stat.h>

CLowDiskStop::CLowDiskStop(const std::string& what, const std::string& path)
    : m_What(what),
      m_StopNote("corvaned: " + what + " stopped: " + path + ": a line would leave fewer than " +
                 std::to_string(DaemonHome::kLowDiskBytes) + " bytes free; it goes on when there is room\n")
{
}

bool CLowDiskStop::Fits(int fd, size_t bytes, unsigned long long free, unsigned long long block)
{
    const unsigned long long threshold = DaemonHome::kLowDiskBytes;
    if (block == 0)
        block = 1;
    // Whatever blocks the bytes begin, this much is enough; only near the
    // threshold are the blocks they begin counted.
    if (free >= threshold + bytes + block)
        return true;
    struct stat st;
    if (free < threshold || fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    const unsigned long long size = static_cast<unsigned long long>(st.st_size);
    const unsigned long long blocks = (size + bytes + block - 1) / block - (size + block - 1) / block;
    return free - threshold >= blocks * block;
}

bool CLowDiskStop::RoomFor(int fd, size_t bytes, const Tell& tell)
{
    unsigned long long free = 0;
    unsigned long long block = 0;
    if (!CFreeSpace::Of(fd, free, block))
        return true;
    if (!m_Stopped) {
        // Room is kept for the note of the stop, so that the file ends with
        // it when the file itself filled the disk.
        if (Fits(fd, bytes + m_StopNote.size(), free, block))
            return true;
        m_Stopped = true;
        m_LinesLeftOut = 0;
        tell(m_StopNote, Fits(fd, m_StopNote.size(), free, block));
        return false;
    }
    // Going on only once the threshold is clear by as much again: at the
    // edge, a short line after a long one would otherwise start and stop
    // the file, and tell it, line by line.
    if (!Fits(fd, DaemonHome::kLowDiskBytes + bytes + m_StopNote.size(), free, block))
        return false;
    m_Stopped = false;
    tell("corvaned: " + m_What + " goes on: " + std::to_string(m_LinesLeftOut) +
             " lines were left out while the disk was low\n",
         true);
    return true;
}
