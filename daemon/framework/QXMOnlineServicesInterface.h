#ifndef CORVANE_QXMFRAMEWORK_QXMONLINESERVICESINTERFACE_H
#define CORVANE_QXMFRAMEWORK_QXMONLINESERVICESINTERFACE_H

#include <stdint.h>

#include <string>

#include "Results.h"

class CFWGlobalSessionInfo;
class CODSRemoteReceiver;

// Account provisioning as the framework object drives it: its two gateway
// plug-ins (services 5141 and 6165, registered through the framework's
// RegisterPlugIn), the on-device setup and the credentials it gathers. Made
// through the factory the framework holds
// (CQXMFramework::s_CreateOnlineServices) with the framework and the setup
// sender; without one the daemon runs without provisioning.
class CQXMOnlineServicesInterface {
public:
    virtual ~CQXMOnlineServicesInterface() {}

    // 5141, then 6165; the first failure is answered.
    virtual DSRESULT RegisterPlugIns() = 0;
    virtual DSRESULT UnregisterPlugIns() = 0;
    // The setup UI translator the D-Bus service hands setup values to.
    virtual CODSRemoteReceiver* GetUITranslator() = 0;
    // Hands over and forgets the pending user name and password; false when
    // there are none.
    virtual bool TakeUserNamePassword(std::string& userName, std::string& password) = 0;
    // A new sync record; kept when it is the online-services sync.
    virtual void SetGlobalSessionInfo(CFWGlobalSessionInfo& record) = 0;
    // The online-services sync ended.
    virtual void EndSync(CFWGlobalSessionInfo& record) = 0;
    // Ends a running on-device setup with the code.
    virtual void EndSetup(DSRESULT code) = 0;
    // A value of the setup UI, each pump turn.
    virtual void UpdateSetup(int32_t value) = 0;
};

#endif
