#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESFRAMEWORK_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESFRAMEWORK_H

#include <stdint.h>

#include "Results.h"

class CFWPlugInInterface;
class CMGSessionCoupler;
class COnlineServicesSessionRecord;
class CSettingsInterface;

// What the online-services owner needs of the daemon framework.
class COnlineServicesFramework {
public:
    // The sync type of the online-services global session, and of the first
    // mail sync after a setup.
    static constexpr uint32_t kOnlineServicesSync = 0x2000000;
    static constexpr uint32_t kFirstMailSync = 256;

    virtual ~COnlineServicesFramework() {}
    virtual CSettingsInterface* GetServerSettings() = 0;
    virtual CSettingsInterface* GetSystemSettings() = 0;
    virtual DSRESULT RegisterPlugIn(CFWPlugInInterface* plugIn) = 0;
    virtual DSRESULT UnregisterPlugIn(CFWPlugInInterface* plugIn) = 0;
    // A sync of the type; one of type kOnlineServicesSync hands its global
    // session to the owner's SetGlobalSessionInfo while it starts.
    virtual DSRESULT PerformSync(uint32_t type, uint32_t flags) = 0;
    virtual DSRESULT PlugInEndSync(COnlineServicesSessionRecord* session, CMGSessionCoupler* stream,
                                   DSRESULT code) = 0;
    virtual DSRESULT RequestOLSConnect(int mode) = 0;
    virtual void RequestOLSDisconnect() = 0;
    virtual void UpdateHibernation(int state) = 0;
    // Brings the data connection up and waits for it.
    virtual DSRESULT ConnectData(int wait) = 0;
    virtual void SetStayAlive(int stay) = 0;
    // The daemon has been asked to stop: nothing may wait any longer.
    virtual bool IsStopping() { return false; }
};

#endif
