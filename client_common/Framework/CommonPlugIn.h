#ifndef CORVANE_FRAMEWORK_COMMONPLUGIN_H
#define CORVANE_FRAMEWORK_COMMONPLUGIN_H

#include "FWPlugInInterface.h"

class CCommonFramework;
class CFWGlobalSessionInfo;

// A plug-in that the common framework runs sync by sync: each sync's record
// is offered to the plug-ins in order; one that needs it is started, then
// serviced each pump turn until it reports itself done, then ended.
class CCommonPlugIn : public CFWPlugInInterface {
public:
    explicit CCommonPlugIn(MGServiceID serviceId) : m_ServiceID(serviceId), m_Framework(nullptr), m_Coupler(nullptr) {}

    MGServiceID GetServiceID() override { return m_ServiceID; }
    void SetMGPlugInCoupler(CMGPlugInCoupler* coupler) override { m_Coupler = coupler; }
    // Sessions the server starts are accepted; the plug-in's own are started
    // through the record's global session.
    DSRETURN StartSession(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { return 0; }
    DSRESULT SessionError(CMGGlobalSessionCoupler*, CMGSessionCoupler*, DSRETURN reason) override
    {
        return reason;
    }

    void SetFramework(CCommonFramework* framework) { m_Framework = framework; }
    CCommonFramework* GetFramework() const { return m_Framework; }

    // Whether this plug-in takes part in the sync.
    virtual bool NeedsService(CFWGlobalSessionInfo& record) = 0;
    virtual bool IsServiceDone(CFWGlobalSessionInfo& record) = 0;
    // One step of its part, each pump turn.
    virtual DSRESULT Service(CFWGlobalSessionInfo& record) = 0;
    virtual DSRESULT EndService(CFWGlobalSessionInfo& record) = 0;
    virtual DSRESULT StartService(CFWGlobalSessionInfo& record) = 0;
    // Every plug-in hears of every sync's start and end.
    virtual DSRESULT InitializeSync(CFWGlobalSessionInfo& record) = 0;
    virtual DSRESULT FinalizeSync(CFWGlobalSessionInfo& record) = 0;

protected:
    MGServiceID m_ServiceID;
    CCommonFramework* m_Framework;
    CMGPlugInCoupler* m_Coupler;
};

#endif
