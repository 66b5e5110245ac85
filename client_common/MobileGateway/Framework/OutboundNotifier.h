#ifndef CORVANE_MGFRAMEWORK_OUTBOUNDNOTIFIER_H
#define CORVANE_MGFRAMEWORK_OUTBOUNDNOTIFIER_H

#include "Results.h"

// Told whenever a session queues a message, so that the pipe asks for it.
// The gateway framework is the one notifier.
class COutboundNotifier {
public:
    virtual ~COutboundNotifier() {}

    virtual DSRESULT NotifyOutbound() = 0;
};

#endif
