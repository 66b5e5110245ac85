#ifndef CORVANE_MGFRAMEWORK_MGOWNINGGLOBALSESSION_H
#define CORVANE_MGFRAMEWORK_MGOWNINGGLOBALSESSION_H

#include <stdint.h>

#include "MGTypes.h"
#include "Results.h"
#include "String.h"

class CMGGlobalSessionCoupler;
class CMGSessionCoupler;
class CMGSessionFramework;

// The global session that owns a session, as the session uses it. The
// global session holds its sessions; a session holds only this plain
// pointer.
class CMGOwningGlobalSession {
public:
    virtual ~CMGOwningGlobalSession() {}

    virtual CMGSessionFramework* GetFramework() = 0;
    // What plug-ins are given as the session's global session.
    virtual CMGGlobalSessionCoupler* GetCoupler() = 0;
    // The GID (none before the gateway named it).
    virtual const CMGString<char>* GetGID() = 0;
    virtual int32_t GetReason() = 0;

    // Its first chunk still has to carry BEGIN_GLOBALSESSION.
    virtual bool IsBeginOwed() = 0;
    virtual void ClearBeginOwed() = 0;
    // Its end is due and has not gone yet.
    virtual bool ShouldSendEnd() = 0;
    virtual void SetEndSent() = 0;

    // A message was sent or received in it.
    virtual void MarkTraffic() = 0;
    // Last activity is now (no traffic).
    virtual void Touch() = 0;
    // Last activity and last traffic are now.
    virtual void StampTraffic() = 0;

    // Lets go of the session its plug-in held (the framework-session store).
    virtual DSRESULT ReleaseSession(CMGSessionCoupler*& coupler) = 0;
    // Adds the GID to the text and writes it at the level.
    virtual void Log(const char* text, int32_t level) = 0;
};

#endif
