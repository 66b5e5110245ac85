#ifndef CORVANE_ONLINESERVICES_ONDEVICESETUPOWNER_H
#define CORVANE_ONLINESERVICES_ONDEVICESETUPOWNER_H

#include "AccountSettings.h"
#include "ODSValueSet.h"
#include "OnDeviceSetupHandler.h"
#include "RefPtr.h"

// What the setup UI translator asks of the online-services owner that
// embeds it.
class COnDeviceSetupOwner {
public:
    virtual ~COnDeviceSetupOwner() {}
    // The running setup, or null.
    virtual CRefPtr<COnDeviceSetupHandlerKTR> GetSetupHandler() { return COnDeviceSetupHandlerKTR::GetInstance(); }
    // Starts a setup afresh (ending one that runs).
    virtual DSRESULT StartODS(const CUserValidation& validation) = 0;
    // Answers a query of the wizard.
    virtual DSRESULT Query(const CODSValueSet& request, CODSValueSet& reply) = 0;
    // The daemon may hibernate again (0) now that no setup holds it.
    virtual void UpdateHibernation(int state) = 0;
};

#endif
