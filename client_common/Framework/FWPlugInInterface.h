#ifndef CORVANE_FRAMEWORK_FWPLUGININTERFACE_H
#define CORVANE_FRAMEWORK_FWPLUGININTERFACE_H

#include <stdint.h>

#include "MGStreams.h"
#include "MGTypes.h"
#include "Results.h"

class CMGGlobalSessionCoupler;
class CMGSessionCoupler;
class CMGPlugInCoupler;

// A service plug-in as the mobile gateway reaches it (through its CMGPlugIn
// wrapper). Operations in the order the gateway knows them.
class CFWPlugInInterface {
public:
    virtual ~CFWPlugInInterface() {}

    virtual MGServiceID GetServiceID() = 0;
    // The gateway's handle on this plug-in (none when it goes).
    virtual void SetMGPlugInCoupler(CMGPlugInCoupler* coupler) = 0;
    virtual DSRETURN StartSession(CMGGlobalSessionCoupler* globalSession,
                                  CMGSessionCoupler* session) = 0;
    virtual void SessionEnded(CMGGlobalSessionCoupler* globalSession,
                              CMGSessionCoupler* session) = 0;
    // A received stream for the session, with the delivery's flag.
    virtual DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                             CMGInputStream* stream, bool flag) = 0;
    // Why a session ends (a non-zero code), before SessionEnded; the answer
    // is the code the plug-in makes of it.
    virtual DSRESULT SessionError(CMGGlobalSessionCoupler* globalSession,
                                  CMGSessionCoupler* session, DSRETURN reason) = 0;
    // The gateway's wrapper of this plug-in goes.
    virtual void Detach() {}
    // Outbound traffic of a session.
    virtual void OutboundMessage(SessionID, int32_t) {}
    // Asked before each delivery; false keeps the messages queued.
    virtual bool ReadyToReceive(CMGGlobalSessionCoupler*, CMGSessionCoupler*) { return true; }
};

#endif
