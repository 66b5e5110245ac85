#ifndef CORVANE_TRANSPORT_QXMPLATFORMPROCESS_H
#define CORVANE_TRANSPORT_QXMPLATFORMPROCESS_H

#include <stdint.h>

#include "Results.h"

class CQXMSingleThreadPool;

// The object called at every step of the work pump (the framework).
class CProcessWorker {
public:
    virtual ~CProcessWorker() {}
    virtual void DoWork(int32_t argument) = 0;
};

// One step of the daemon's work pump, run from the main loop's pending-work
// timer, from event waits and from the waits inside connects.
class CQXMPlatformProcess {
public:
    // Null removes the worker.
    static void SetWorker(CProcessWorker* worker) { m_Worker = worker; }
    static CProcessWorker* GetWorker() { return m_Worker; }

    // Unless skip is set, runs one scheduler pass (when there is a scheduler)
    // and polls the sockets; then calls the worker with the argument. The
    // waits inside a connect skip, so a connection's own socket is not
    // announced to its pipe half-way through the connect.
    static DSRESULT Pump(int32_t argument, bool skip);
    // Whether the last pass that did not skip called a worker or told a
    // connection of data: the main loop turns again at once only while
    // passes do something.
    static bool LastPassWorked() { return m_LastPassWorked; }

    static DSRESULT CreateSingleThreadPool(CQXMSingleThreadPool*& pool);

    static CProcessWorker* m_Worker;
    static bool m_LastPassWorked;
};

#endif
