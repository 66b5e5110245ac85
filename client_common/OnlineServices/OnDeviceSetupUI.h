#ifndef CORVANE_ONLINESERVICES_ONDEVICESETUPUI_H
#define CORVANE_ONLINESERVICES_ONDEVICESETUPUI_H

#include "Results.h"

// What the account setup shows the user: one operation per screen, the
// progress of each request and the end of the setup. The setup reads the
// screen's data back from the handler while the operation runs.
class COnDeviceSetupUIKTR {
public:
    virtual ~COnDeviceSetupUIKTR() {}

    // request: 1 connect, 4 add account, 12 terms, 15 address check, 23
    // create service, 24 service codes.
    virtual void RequestStarted(int request) = 0;
    virtual void RequestStartedNoEnd(int request) = 0;
    virtual void RequestEnded() = 0;
    virtual void SetupDone(DSRESULT errorCode) = 0;
    virtual void ShowEnterAccount() = 0;
    virtual void ShowCreateService() = 0;
    virtual void ShowAccountDetails() = 0;
    virtual void ShowEnterMSISDN() = 0;
    virtual void ShowTerms() = 0;
    virtual void ShowComplete() = 0;
    virtual void ShowNoService() = 0;
    virtual void ShowVerifyPassword() = 0;
    virtual void ShowVerifyUser() = 0;
    virtual void ShowAddEmailAccount() = 0;
    virtual void ShowEnterEmailUser() = 0;
    virtual void ShowTooManyAttempts() = 0;
    virtual void ShowErrorState() = 0;
    virtual void ShowError(DSRESULT errorCode) = 0;
};

#endif
