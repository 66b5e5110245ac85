#ifndef CORVANE_TESTS_KILLPOINT_H
#define CORVANE_TESTS_KILLPOINT_H

// Crashes at exact places, for tests of what a killed writer leaves on disk.
// Linking this file interposes the C library's fchmod, fsync, fdatasync,
// syncfs, rename (and renameat), link (and linkat) and unlink (and
// unlinkat) in the test program (fsync and syncfs
// also record their paths and can be made to fail, as can the renames); once a kill point is
// armed (in a child process), the armed call ends the process with SIGKILL
// before it does anything, so neither destructors nor buffered output run,
// as after a real kill. KillCall::Sync stands for every call that makes
// data durable (fsync, fdatasync, syncfs), SQLite's among them.
#include <errno.h>

#include <string>
#include <vector>

enum class KillCall { Fchmod, Fsync, Rename, Sync, Link, Unlink };

// The nth call (counting from 1) of the function after arming kills the process.
void ArmKillPoint(KillCall call, int nth = 1);

const char* KillCallName(KillCall call);

// Every path fsync or syncfs was called on in this process, in call order
// (each descriptor's name), for tests of what is synced when.
const std::vector<std::string>& SyncedPaths();
// The nth fsync or syncfs from now (counting from 1) fails with the error
// given and syncs nothing.
void FailSync(int nth = 1, int error = EIO);
// The nth rename or renameat from now (counting from 1) fails with the
// error given and moves nothing.
void FailRename(int nth = 1, int error = EIO);
// Whether the rename failure asked for is still to come.
bool RenameFailureAhead();

#endif
