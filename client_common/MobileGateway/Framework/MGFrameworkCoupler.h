#ifndef CORVANE_MGFRAMEWORK_MGFRAMEWORKCOUPLER_H
#define CORVANE_MGFRAMEWORK_MGFRAMEWORKCOUPLER_H

#include <stdint.h>

#include "MGStreams.h"
#include "MGTypes.h"
#include "Results.h"

class CFWPlugInInterface;
class CMGGlobalSessionCoupler;
class CMGSessionCoupler;

// The gateway framework as the daemon framework drives it; the only way in
// once the framework is registered with the gateway.
class CMGFrameworkCoupler {
public:
    virtual ~CMGFrameworkCoupler() {}

    virtual DSRESULT StartPersistentConnection(ConnectMode mode) = 0;
    virtual DSRESULT EndPersistentConnection() = 0;
    virtual DSRESULT ReconnectPersistentConnection(bool full) = 0;
    // The account is gone: no connection is made until the framework is
    // made anew.
    virtual DSRESULT RestPersistentConnection() { return 0; }
    // The gateway wraps the plug-in; the wrapper is freed when this fails.
    virtual DSRESULT RegisterPlugIn(CFWPlugInInterface& plugIn) = 0;
    virtual DSRESULT UnregisterPlugIn(CFWPlugInInterface& plugIn) = 0;
    // The slot receives the new global session (GLOBALSESSION_COULDNOTSTART
    // when none could be made).
    virtual DSRESULT StartGlobalSession(CMGGlobalSessionCoupler*& globalSession,
                                        GlobalSessionReason reason) = 0;
    // The flag chooses the end code: 0x1E07 when set, else 0x1E03.
    virtual DSRESULT EndGlobalSession(CMGGlobalSessionCoupler*& globalSession, bool flag) = 0;
    // Also ends the plug-in's session, handing over its written stream.
    virtual DSRESULT EndGlobalSession(CMGGlobalSessionCoupler*& globalSession,
                                      CMGSessionCoupler** session, CMGOutputStream** stream,
                                      bool flag) = 0;
    virtual DSRESULT CancelGlobalSession(CMGGlobalSessionCoupler*& globalSession, DSRETURN code) = 0;
    virtual DSRESULT AcknowledgeServerEndedGlobalSession(CMGGlobalSessionCoupler*& globalSession) = 0;
    // A push notification decoded into a new buffer that the caller frees
    // with delete[]; an empty result means it could not be decoded.
    virtual DSRESULT DecodeNFY(const uint8_t* text, int32_t length, uint8_t*& decoded,
                               int32_t& decodedLength) = 0;
    // Makes the global session send; GLOBALSESSION_DOESNOTEXIST when unknown.
    virtual DSRESULT PokeGlobalSession(CMGGlobalSessionCoupler& globalSession) = 0;
};

#endif
