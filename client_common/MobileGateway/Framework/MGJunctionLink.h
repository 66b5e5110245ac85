#ifndef CORVANE_MGFRAMEWORK_MGJUNCTIONLINK_H
#define CORVANE_MGFRAMEWORK_MGJUNCTIONLINK_H

#include "ThreadPool.h"

// What the gateway framework asks of the worker that joins it to its pipe:
// work to be flagged for the scheduler's next pass, and the end of the
// partnership. The worker is counted; framework and worker hold each other
// until Stop.
class CMGJunctionLink : public CQXMThreadWorker {
public:
    explicit CMGJunctionLink(const char* name) : CQXMThreadWorker(name) {}

    // The framework has something to send.
    virtual void RequestCheckMessages() = 0;
    // A waiting global session may now be taken in.
    virtual void RequestActivateGlobalSessions() = 0;
    // Once only: lets go of the framework and of every registration.
    virtual void Stop() = 0;
};

#endif
