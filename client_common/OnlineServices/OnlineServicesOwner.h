#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESOWNER_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESOWNER_H

#include "Results.h"
#include "String.h"

class CMGGlobalSessionCoupler;
class CMGSessionCoupler;

// The online-services global session as a request context holds it; the
// owner keeps the record.
class COnlineServicesSessionRecord {
public:
    virtual ~COnlineServicesSessionRecord() {}
    // Null once the gateway's global session is gone.
    virtual CMGGlobalSessionCoupler* GetGlobalSession() = 0;
    // What the global session ended with; 0 for nothing.
    virtual DSRESULT GetError() = 0;
};

// What the online-services plug-in asks of its owner, which reaches the
// daemon framework.
class COnlineServicesOwner {
public:
    virtual ~COnlineServicesOwner() {}
    // Brings the server connection up for online services in mode 1
    // (normal) or 2 (restricted).
    virtual DSRESULT RequestOLSConnect(int mode) = 0;
    virtual void RequestOLSDisconnect() = 0;
    // Starts an online-services global session (ending any the owner still
    // holds) and hands back its record; ONDEVICESETUP_COULDNOTREQUEST when
    // none comes.
    virtual DSRESULT StartGlobalSession(COnlineServicesSessionRecord*& record) = 0;
    // Ends a context's gateway session, with its close code.
    virtual DSRESULT EndSession(COnlineServicesSessionRecord* record, CMGSessionCoupler* session,
                                DSRESULT code) = 0;
    // The user's credentials for the next connection. The owner keeps them
    // in memory only, wipes them when taken or replaced, and never logs
    // them.
    virtual void SetCredentials(const char* credentials) = 0;
};

#endif
