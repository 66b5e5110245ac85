#ifndef CORVANE_FRAMEWORK_MOBILEGATEWAYCORE_H
#define CORVANE_FRAMEWORK_MOBILEGATEWAYCORE_H

#include "Results.h"

class CFWInterface;

// The mobile gateway's core as the daemon framework starts, stops and
// registers with it. The gateway's registry implements it and is installed
// once at start-up, before the framework object is built; tests install a
// scripted double. Nothing else of the gateway is reached this way: once
// registered, the framework drives its gateway framework through the
// CMGFrameworkCoupler handed to SetFWCoupler.
//
// Without an installed core the daemon runs unregistered: it never gets a
// coupler, so every server-connection request is refused with
// FRAMEWORK_NOTREGISTERED.
class CMobileGatewayCore {
public:
    virtual ~CMobileGatewayCore() {}

    // Builds the gateway's singletons (empty framework store, session states,
    // junction store). Called once, while the daemon framework is built.
    virtual DSRESULT Start() = 0;
    // Deletes them again, every gateway framework still registered included.
    virtual void Stop() = 0;
    // Makes one gateway framework for this framework, keyed by its server URL
    // setting (0x22000001 of GetServerSettings), and hands its coupler back
    // through framework.SetFWCoupler before answering. 0,
    // MG2_FWALREADYREGISTERED or MG2_URLALREADYREGISTERED.
    virtual DSRESULT RegisterFramework(CFWInterface& framework) = 0;
    // Removes and terminates the gateway framework made for it; the coupler
    // is cleared through framework.SetFWCoupler(nullptr) before answering.
    virtual DSRESULT UnregisterFramework(CFWInterface& framework) = 0;

    // The installed core (not owned), or null to run without a gateway.
    static void Install(CMobileGatewayCore* core) { s_Instance = core; }
    static CMobileGatewayCore* GetInstance() { return s_Instance; }

private:
    static CMobileGatewayCore* s_Instance;
};

#endif
