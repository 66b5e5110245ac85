#ifndef CORVANE_FRAMEWORK_FWINTERFACE_H
#define CORVANE_FRAMEWORK_FWINTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "Results.h"

class CMGFrameworkCoupler;
class CMGGlobalSessionCoupler;
class CSettingsInterface;
struct CDataRequest;

// The daemon framework as the mobile gateway reaches it: the gateway reports
// connections, global sessions, errors, pushes and questions only through
// this. Operations in the order the gateway knows them.
class CFWInterface {
public:
    virtual ~CFWInterface() {}

    // The gateway framework made for this one; none once it goes.
    virtual void SetFWCoupler(CMGFrameworkCoupler* coupler) = 0;
    // The pipe is connected and authenticated.
    virtual DSRESULT ServerConnected() = 0;
    // The pipe disconnected, with the disconnection's reason.
    virtual DSRESULT ServerDisconnected(DSRESULT reason) = 0;
    // A global session the client did not start; GLOBALSESSION_NOTACCEPTED
    // refuses it.
    virtual DSRESULT AcceptGlobalSession(CMGGlobalSessionCoupler* globalSession) = 0;
    // Ends the sync bound to the global session.
    virtual DSRESULT GlobalSessionEnded(CMGGlobalSessionCoupler* globalSession) = 0;
    // One log line, written whatever the level; the gateway has gated it.
    virtual DSRESULT Log(int level, const char* text) = 0;
    // A log record a connection handed up (its text).
    virtual DSRESULT Log(const char* recordText) = 0;
    // A global session's failure (none: the connection's own).
    virtual void Error(CMGGlobalSessionCoupler* globalSession, DSRESULT code) = 0;
    // A push command; non-zero when it was refused.
    virtual DSRESULT AddPushSync(const char* text, size_t length) = 0;
    // A question of the connection (user name and password, ...).
    virtual DSRESULT NeedsInfo(CDataRequest& request) = 0;
    // Information about the pipe; nothing has to be done with it.
    virtual void PipeInfo(unsigned long data) = 0;
    virtual CSettingsInterface* GetServerSettings() = 0;
    virtual CSettingsInterface* GetSystemSettings() = 0;
    virtual CSettingsInterface* GetUserSettings() = 0;
};

#endif
