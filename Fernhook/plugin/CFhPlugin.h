#ifndef CORVANE_FERNHOOK_CFHPLUGIN_H
#define CORVANE_FERNHOOK_CFHPLUGIN_H

#include "CFhPluginCoupler.h"
#include "CFhPluginSyncs.h"
#include "CommonPlugIn.h"

class CQXMFramework;

// The framework plug-in (service 1026) that runs mail syncs: one record per
// sync the framework opens, one of them active at a time. It opens and ends
// the gateway sessions and output streams of the active sync and passes the
// received streams to the sync service.
class CFhPlugin : public CCommonPlugIn, public CFhPluginCoupler {
public:
    static constexpr MGServiceID kServiceID = 1026;

    // Registers itself as the service's coupler; neither is owned. lastId is
    // the sync id handed out before the first.
    CFhPlugin(CQXMFramework& framework, CFhSyncServiceInterface& service, FhSyncID lastId = 0);
    ~CFhPlugin() override;
    CFhPlugin(const CFhPlugin&) = delete;
    CFhPlugin& operator=(const CFhPlugin&) = delete;

    // CFWPlugInInterface
    DSRETURN StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    void SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session, CMGInputStream* stream,
                     bool flag) override;
    DSRESULT SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                          DSRETURN error) override;
    bool ReadyToReceive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;

    // CCommonPlugIn
    bool NeedsService(CFWGlobalSessionInfo& info) override;
    bool IsServiceDone(CFWGlobalSessionInfo& info) override;
    DSRESULT Service(CFWGlobalSessionInfo& info) override;
    DSRESULT EndService(CFWGlobalSessionInfo& info) override;
    DSRESULT StartService(CFWGlobalSessionInfo& info) override;
    DSRESULT InitializeSync(CFWGlobalSessionInfo& info) override;
    DSRESULT FinalizeSync(CFWGlobalSessionInfo& info) override;

    // CFhPluginCoupler
    DSRESULT StartOutputStream(FhSyncID id, bool newSession, CMGOutputStream*& out) override;
    DSRESULT EndOutputStream(FhSyncID id, CMGOutputStream*& out, bool unused, bool endSession) override;
    DSRESULT EndFhSync(FhSyncID id) override;
    bool HoldsOutputStream(FhSyncID id, const CMGOutputStream* out) override;

    const CFhPluginSyncs& GetSyncs() const { return m_Syncs; }
    bool IsStartPending() const { return m_StartPending; }
    bool IsServiceLater() const { return m_ServiceLater; }

private:
    DSRESULT StartFhSync();
    DSRESULT EndServiceOf(CFhSyncInfo& sync);
    void RemoveSync(CFhSyncInfo& sync);
    // Ends the sync as failed, for the framework's end of it too.
    void FailSync(CFhSyncInfo& sync, DSRESULT error);

    CFhPluginSyncs m_Syncs;
    CFhSyncServiceInterface& m_Service;
    CQXMFramework& m_QXMFramework;
    // Another sync became active; the next Service of its record starts it.
    bool m_StartPending;
    // The service waits for its response timer; the next Service asks again.
    bool m_ServiceLater;
};

#endif
