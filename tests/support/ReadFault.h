#ifndef CORVANE_TESTS_READFAULT_H
#define CORVANE_TESTS_READFAULT_H

// Reads of one file that fail as a bad sector fails them, for tests of what
// is made from a file that does not read whole. Linking this file
// interposes the C library's read in the test program: once a fault is set,
// a read of a descriptor open on the path (as /proc/self/fd names it) that
// starts at or past the byte fails with the error, and one that would cross
// the byte stops short at it. Reads of every other descriptor go on to the
// kernel unchanged. A path that ends in "/" stands for every file in that
// directory. Built as its own library for LD_PRELOAD, the fault is set from
// CORVANE_TEST_READ_FAULT ("PATH:BYTE") as the process starts.
#include <errno.h>
#include <sys/types.h>

#include <string>

void FailReadsOf(const std::string& path, off_t fromByte, int error = EIO);
void ClearReadFaults();

// Sets the fault for its life.
class ScopedReadFault {
public:
    ScopedReadFault(const std::string& path, off_t fromByte, int error = EIO) { FailReadsOf(path, fromByte, error); }
    ~ScopedReadFault() { ClearReadFaults(); }
    ScopedReadFault(const ScopedReadFault&) = delete;
    ScopedReadFault& operator=(const ScopedReadFault&) = delete;
};

#endif
