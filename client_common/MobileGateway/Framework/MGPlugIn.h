#ifndef CORVANE_MGFRAMEWORK_MGPLUGIN_H
#define CORVANE_MGFRAMEWORK_MGPLUGIN_H

#include <stdint.h>

#include "FWPlugInInterface.h"
#include "MGPlugInCoupler.h"
#include "ReferenceCount.h"

// The gateway's wrapper of a registered plug-in; sessions reach their
// plug-in only through it. The plug-in belongs to the daemon framework.
//
// A plug-in runs the protocol readers, which throw on malformed input; no
// exception may cross the main loop. Every call into the plug-in catches
// what it throws, logs it with the service id and answers with an error
// (a failed Receive drains its stream first).
class CMGPlugIn : public CMGPlugInCoupler, public CReferenceCount {
public:
    explicit CMGPlugIn(CFWPlugInInterface* plugIn);
    // Tells the plug-in that its wrapper goes.
    ~CMGPlugIn() override;
    CMGPlugIn(const CMGPlugIn&) = delete;
    CMGPlugIn& operator=(const CMGPlugIn&) = delete;

    MGServiceID GetServiceID() override;

    DSRETURN StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session);
    // The reason (when not 0), then the end.
    void EndSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                    DSRETURN reason);
    // MESSAGE_PARSEFAILED when the plug-in threw.
    DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                     CMGInputStream* stream, bool flag);
    void OutboundMessage(SessionID sessionId, int32_t value);
    // False when the plug-in threw.
    bool ReadyToReceive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session);

    CFWPlugInInterface* GetPlugIn() const { return m_PlugIn; }

private:
    void LogThrow(const char* operation, const char* what);

    CFWPlugInInterface* m_PlugIn;
};

#endif
