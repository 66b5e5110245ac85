#ifndef CORVANE_TESTS_KILLPOINT_H
#define CORVANE_TESTS_KILLPOINT_H

// Crashes at exact places, for tests of what a killed writer leaves on disk.
// Linking this file interposes the C library's fchmod, fsync and rename (and renameat) in
// the test program; once a kill point is armed (in a child process), the
// armed call ends the process with SIGKILL before it does anything, so
// neither destructors nor buffered output run, as after a real kill.
enum class KillCall { Fchmod, Fsync, Rename };

// The nth call (counting from 1) of the function after arming kills the process.
void ArmKillPoint(KillCall call, int nth = 1);

const char* KillCallName(KillCall call);

#endif
