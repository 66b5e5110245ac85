#ifndef CORVANE_LOG_CFILELOGGER_H
#define CORVANE_LOG_CFILELOGGER_H

#include <sys/types.h>

#include <string>

#include "LowDiskStop.h"

// Writes log lines to standard output and to a current file in a directory,
// which is archived once it has grown past a size limit; only the newest
// archives are kept.
//
// Files: <directory>/<name>_curnt.log is the current file; archives are
// <directory>/<name>_<seconds since 1970>_<n>.log, n counting from 0 within
// a second. A logger's first open moves a current file an earlier run left
// to an archive, which pruning leaves besides the run's own first archive
// and the newest ones. The directory is held open as a handle (in the daemon home
// opened through the home's handle) and every file in it is opened, moved
// and removed relative to that handle, never through a link. Before each
// line the file held open is checked to be the one at the current name: a
// file that an outside rotation moved away is left to it, and the lines go
// on in a file opened anew at the name.
//
// A line that would leave its file system fewer free bytes than the home's
// low-disk threshold is left out: the log stops before it takes the room
// the mail and the queues keep, says so once (standard error, and a last
// line when that fits), and goes on once the room has come back.
class CFileLogger {
public:
    static constexpr int kDefaultMaxSize = 0x40000;
    // The size is checked on every this many-th line written to the file.
    static constexpr int kLinesPerCheck = 33;

    CFileLogger(const std::string& directory, const std::string& name);
    ~CFileLogger();
    CFileLogger(const CFileLogger&) = delete;
    CFileLogger& operator=(const CFileLogger&) = delete;

    // A size below 1 gives kDefaultMaxSize, a keep count below 1 keeps none.
    // The archives are pruned to the keep count at a run's first open or,
    // when the limits come after it, here.
    void SetLimits(int size, int keep);
    int MaxSize() const { return m_MaxSize; }
    void SetToStdout(bool on);
    // On opens the current file for appending, making the directory when
    // needed; while the file cannot be opened or written its lines are lost
    // (why is said once on standard error), and opening is tried again at
    // the next size check. Off closes it.
    void SetToFile(bool on);

    // One line: the text, a line feed unless it is empty or ends with one,
    // then a flush. A null text does nothing.
    void Log(const char* text);

    // Whether bytes may go to a standard stream (1 or 2): the daemon's own
    // files keep the low-disk threshold too. Unset, they always may.
    static bool (*s_StandardStreamRoom)(int fd, size_t bytes);

    std::string CurrentFileName() const;
    // The next archive name of the current second: 0, or one above the
    // highest number the second has.
    std::string ArchiveName() const;
    void RotateIfNeeded();
    // Deletes the oldest archives beyond the keep count; nothing else in the
    // directory, and never the current file.
    void PruneArchives();

private:
    // Makes the directory, takes its handle and opens the current file for
    // appending.
    void Reopen();
    // Opens the current file, emptied when truncate.
    void OpenCurrent(bool truncate);
    void CloseCurrent();
    // Opens the current name anew when it no longer names the file held.
    void FollowCurrentName();
    // Says on standard error, once until the file opens, why it is not
    // written.
    void TellNotWritten(const std::string& path, const std::string& reason);
    // Writes to the current file whole; a failure stops the writing until
    // the next check reopens the file.
    void WriteToFile(const std::string& text);
    // Tells on standard error, and in the file too when inFile.
    void Tell(const std::string& note, bool inFile);
    static std::string LineOf(const char* text);

    int m_Fd = -1;
    // The file held, to tell it from another at the current name.
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    int m_DirectoryFd = -1;
    bool m_WriteFailed = false;
    bool m_NotWrittenTold = false;
    std::string m_Directory;
    std::string m_CurrentName;
    std::string m_Prefix;
    CLowDiskStop m_Room;
    int m_MaxSize = kDefaultMaxSize;
    int m_Keep = 0;
    bool m_ToStdout = false;
    bool m_ToFile = false;
    int m_LineCount = 0;
    // The name of this run's first archive, which pruning leaves.
    std::string m_RunStart;
    // The current file an earlier run left, archived at this run's first
    // open and left by pruning too; the first open happened.
    std::string m_EarlierRunEnd;
    bool m_RunOpened = false;
    // Until the limits are set the keep count is not known, so nothing is
    // pruned.
    bool m_LimitsSet = false;
};

#endif
