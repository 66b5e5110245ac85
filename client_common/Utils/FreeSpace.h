#ifndef CORVANE_UTILS_FREESPACE_H
#define CORVANE_UTILS_FREESPACE_H

#include <sys/statvfs.h>

// The one free-space query, which the low-disk test, the log and the mail
// store all ask: bytes free to the daemon (not root's reserve), with the
// size of the file system's blocks, since a write takes its room a whole
// block at a time.
class CFreeSpace {
public:
    // On the file system of an open file or directory.
    static bool Of(int fd, unsigned long long& bytes, unsigned long long& block);
    // On the file system of a path (any kind of file, never opened for
    // reading or writing); false with errno when it cannot be reached.
    static bool Of(const char* path, unsigned long long& bytes, unsigned long long& block);

    // The file-system query behind both; tests replace it.
    static int (*s_FileSystemStatus)(int fd, struct statvfs* result);
};

#endif
