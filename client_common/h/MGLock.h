#ifndef CORVANE_H_MGLOCK_H
#define CORVANE_H_MGLOCK_H

#include "Results.h"

// The gateway layer's scope lock. The daemon runs on one thread, so holding
// it guards nothing yet; it marks the spans (a pipe opening its data
// connection) that must not overlap once the gateway takes it seriously.
class CMGLock {
public:
    CMGLock() {}
    ~CMGLock() {}
    CMGLock(const CMGLock&) = delete;
    CMGLock& operator=(const CMGLock&) = delete;

    // The precondition of opening a data connection under the lock; non-zero
    // would stop the opening before the data connection is touched.
    DSRESULT Check() { return 0; }
};

#endif
