#ifndef CORVANE_SQLITE_LTHOMEVFS_H
#define CORVANE_SQLITE_LTHOMEVFS_H

#include <stdint.h>

#include <atomic>

// SQLite's own file layer with three changes, for the daemon's connections:
// - a database named through a held directory handle ("/proc/self/fd/N/name")
//   keeps that name: SQLite would otherwise resolve it to the directory's
//   path, and reach the database and the journals it makes beside it by that
//   path, which the device account can point elsewhere by renaming the
//   daemon home;
// - while a temporary-file allowance is set, the temporary files SQLite
//   makes for sorting and intermediate results may grow by at most that many
//   bytes in all; a write beyond it fails as a full disk.
// - reads of database files that fail, or come back short inside the file,
//   are counted (LtReadFaults).
const char* LtHomeVfs();

// Reads of database files the medium failed since the process started.
uint64_t LtReadFaults();
// Where in its file the last of them started (a byte offset; -1 for none).
int64_t LtLastReadFaultOffset();

// Tests only (in a build with the test seams also through
// CORVANED_TEST_DB_READ_FAULT): while a file at this path exists, every
// read of a database file comes back short, zeros in its place; a file that
// holds a number N fails N reads and is removed by the first. Text that
// starts with "eio" (then the number, if any) makes the reads fail outright
// instead; "eio@" and a byte offset fails, for as long as the file exists,
// only the reads that take in that byte. Null or empty ends it.
void LtSetReadFaultTrigger(const char* path);

// Tests only: called before every read of a database file, on the thread
// that reads; null ends it.
void LtSetReadHook(void (*hook)());

// From the moment the flag is set, every read of a database file on the
// calling thread fails (SQLITE_IOERR_READ, not counted as the medium's):
// a reader nobody waits for any more ends at its next read. Null ends it.
void LtAbandonReadsOnThisThread(const std::atomic<bool>* flag);

// Sets the bytes temporary files may grow by from now (negative: no bound)
// and gives back the allowance it replaces.
int64_t LtSetTemporaryAllowance(int64_t bytes);

#endif
