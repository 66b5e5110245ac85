#ifndef CORVANE_MGFRAMEWORK_MGGLOBALSESSIONFRAMEWORK_H
#define CORVANE_MGFRAMEWORK_MGGLOBALSESSIONFRAMEWORK_H

#include "MGSessionFramework.h"
#include "Message.h"
#include "OutboundNotifier.h"

class CMGGlobalSession;

// The gateway framework as its global sessions use it, beyond what their
// sessions use.
class CMGGlobalSessionFramework : public CMGSessionFramework, public COutboundNotifier {
public:
    // Drops the connection and connects again.
    virtual DSRESULT ReconnectOnError(CMGGlobalSession* globalSession, DSRESULT error, bool immediate) = 0;
    // Puts the due pending statuses into the header of a message about to go.
    virtual void AttachPendingStatuses(CMessage* msg) = 0;
    virtual void LogMessage(const CMessage* msg, const char* text) = 0;
    // Queues the clearing of the global session and records its GID as dead.
    virtual DSRESULT ClearGlobalSession(CMGGlobalSession* globalSession) = 0;
    virtual DSRESULT GlobalSessionEnded(CMGGlobalSession* globalSession, DSRETURN code) = 0;
    // Queues the end-of-global-session system message; sets its end-sent flag.
    virtual DSRESULT SendEndGlobalSession(CMGGlobalSession* globalSession) = 0;
    virtual void FlushStatuses() = 0;
    // A status or system message for the GID still waits to go.
    virtual bool HasPendingForGlobalSession(const CMGString<char>* gid) = 0;
    virtual DSRESULT ReportGlobalSessionError(CMGGlobalSession* globalSession, DSRETURN code) = 0;
    virtual void LogGlobalSession(const char* text, int32_t level) = 0;
};

#endif
