#ifndef CORVANE_LOG_LOWDISKSTOP_H
#define CORVANE_LOG_LOWDISKSTOP_H

#include <stddef.h>

#include <functional>
#include <string>

// Keeps what the daemon appends to one of its own files (the log, its
// standard output and error when daemonized) above the home's low-disk
// threshold: a line that would leave the file's file system fewer free
// bytes is left out, so that the mail and the queues keep the room they
// need however the file systems are laid out. The stop is told once, and
// the going on once the room has come back, with the count of lines left
// out.
class CLowDiskStop {
public:
    // what names the file's kind in the notes ("log", "output"), path the
    // file.
    CLowDiskStop(const std::string& what, const std::string& path);

    // Told with the note and whether it fits in the file itself.
    using Tell = std::function<void(const std::string& note, bool inFile)>;
    // Whether a line of bytes may be appended to the file open at fd. A
    // file system that cannot be measured is not taken for a full one.
    bool RoomFor(int fd, size_t bytes, const Tell& tell);
    // A line that RoomFor refused.
    void LeftOut() { ++m_LinesLeftOut; }

    const std::string& StopNote() const { return m_StopNote; }

private:
    // Whether bytes appended to the file at fd leave the threshold free.
    static bool Fits(int fd, size_t bytes, unsigned long long free, unsigned long long block);

    const std::string m_What;
    const std::string m_StopNote;
    bool m_Stopped = false;
    unsigned long long m_LinesLeftOut = 0;
};

#endif
