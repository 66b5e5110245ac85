#ifndef CORVANE_MGFRAMEWORK_MGGLOBALSESSIONCOUPLER_H
#define CORVANE_MGFRAMEWORK_MGGLOBALSESSIONCOUPLER_H

#include <stdint.h>

#include "MGStreams.h"
#include "Results.h"
#include "String.h"

class CFWPlugInInterface;
class CMGSessionCoupler;

// A global session as plug-ins and the daemon framework see it.
class CMGGlobalSessionCoupler {
public:
    virtual ~CMGGlobalSessionCoupler() {}

    // The slot receives the new session's coupler, or stays empty.
    virtual DSRESULT StartSession(CFWPlugInInterface* plugIn, CMGSessionCoupler*& coupler) = 0;
    virtual DSRESULT EndSession(CMGSessionCoupler*& coupler, CMGOutputStream** stream) = 0;
    virtual DSRESULT ReleaseSession(CMGSessionCoupler*& coupler) = 0;
    virtual void SetTimeout(uint32_t seconds) = 0;
    virtual void Touch() = 0;
    virtual const CMGString<char>* GetGlobalSessionID() = 0;
};

#endif
