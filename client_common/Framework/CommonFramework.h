#ifndef CORVANE_FRAMEWORK_COMMONFRAMEWORK_H
#define CORVANE_FRAMEWORK_COMMONFRAMEWORK_H

#include <stdint.h>

#include <vector>

#include "FWInterface.h"
#include "MGStreams.h"
#include "MGTypes.h"
#include "Observer.h"
#include "Results.h"

class CCommonPlugIn;
class CFWGlobalSessionInfo;
class CMGSessionCoupler;

// The reusable core between the mobile gateway and the application's
// plug-ins: registers itself and its plug-ins with the gateway, turns sync
// requests into gateway global sessions, keeps one record per global session
// and services each by handing it to the plug-ins one after another.
//
// A record lives from CreateGlobalSession to RemoveGlobalSession: its initial
// step, then the plug-ins in vector order (each one that needs it started,
// serviced each turn until done, then ended), then EndSync. A gateway session
// that goes early leaves the record without one, which the next ServiceAll
// pass ends.
class CCommonFramework : public CFWInterface, public CObserver {
public:
    CCommonFramework();
    // The framework must have been unregistered (Terminate) before.
    ~CCommonFramework() override;

    // CFWInterface
    void SetFWCoupler(CMGFrameworkCoupler* coupler) override { m_FWCoupler = coupler; }
    DSRESULT ServerConnected() override { return 0; }
    DSRESULT ServerDisconnected(DSRESULT) override { return 0; }
    DSRESULT AcceptGlobalSession(CMGGlobalSessionCoupler* globalSession) override;
    DSRESULT GlobalSessionEnded(CMGGlobalSessionCoupler* globalSession) override;
    void PipeInfo(unsigned long) override {}
    CSettingsInterface* GetServerSettings() override { return m_ServerSettings; }
    CSettingsInterface* GetSystemSettings() override { return m_SystemSettings; }
    // This framework keeps no user settings; asking is a programming error.
    CSettingsInterface* GetUserSettings() override;

    virtual DSRESULT CreatePlugIns() = 0;
    virtual DSRESULT DeletePlugIns();
    virtual bool ShouldServiceSession(CFWGlobalSessionInfo& record) = 0;
    virtual DSRESULT InitializeSync(CFWGlobalSessionInfo& record);
    virtual DSRESULT FinalizeSync(CFWGlobalSessionInfo& record);
    virtual DSRESULT EndServicingPlugIn(CFWGlobalSessionInfo& record);
    virtual DSRESULT StartServicingNextPlugIn(CFWGlobalSessionInfo& record);
    // One servicing step of the record; the record may be gone afterwards.
    virtual DSRESULT Service(CFWGlobalSessionInfo& record);
    // Deletes the record and clears the pointer (nothing when it is unknown).
    virtual DSRESULT RemoveGlobalSession(CFWGlobalSessionInfo*& record);
    virtual DSRESULT RegisterPlugIns();
    virtual DSRESULT UnregisterPlugIns();
    // Starts a gateway global session for the request and its record.
    virtual DSRESULT PerformSync(uint32_t flags, const char* folder);
    // A non-zero answer refuses the new record.
    virtual DSRESULT GlobalSessionCreated(CFWGlobalSessionInfo*&) { return 0; }
    // Ends the plug-ins' part of the sync (EndPlugInsPart) and removes the
    // record.
    virtual DSRESULT EndSync(CFWGlobalSessionInfo*& record);
    // A plug-in's part of the sync is over.
    virtual DSRESULT PlugInEndSync(CFWGlobalSessionInfo*& record, CMGSessionCoupler** sessions,
                                   CMGOutputStream** streams, bool flag) = 0;
    // Unregisters, then deletes the plug-ins.
    virtual DSRESULT Terminate();
    // Every record once, each pump turn.
    virtual DSRESULT ServiceAll();
    // A global session the gateway started was refused for being one too
    // many; what it brought has to come some other way.
    virtual void GatewayGlobalSessionRefused() {}

    // Keeps both settings (owned from now on), creates the plug-ins and
    // registers with the gateway.
    DSRESULT Initialize(CSettingsInterface* systemSettings, CSettingsInterface* serverSettings);
    // Without an installed gateway core the framework stays unregistered.
    DSRESULT Register();
    DSRESULT Unregister();
    DSRESULT Reregister();
    bool IsRegistered() const { return m_FWCoupler != nullptr; }
    CMGFrameworkCoupler* GetFWCoupler() const { return m_FWCoupler; }

    bool HasPlugin(MGServiceID serviceId) const;
    size_t GetPlugInCount() const { return m_PlugIns.size(); }
    CCommonPlugIn* GetPlugIn(size_t index) const { return index < m_PlugIns.size() ? m_PlugIns[index] : nullptr; }

    CFWGlobalSessionInfo* FindGlobalSession(CMGGlobalSessionCoupler* globalSession) const;
    // Whether the record is one of this framework's still (it compares the
    // pointer only, so a record that has ended may be asked about).
    bool HoldsRecord(const CFWGlobalSessionInfo* record) const;
    // The new record (appended to the list) is handed out when asked for.
    DSRESULT CreateGlobalSession(CMGGlobalSessionCoupler* globalSession, uint32_t flags, const char* folder,
                                 CFWGlobalSessionInfo** created = nullptr);
    size_t GetGlobalSessionCount() const { return m_GlobalSessions.size(); }
    CFWGlobalSessionInfo* GetGlobalSessionAt(size_t index) const
    {
        return index < m_GlobalSessions.size() ? m_GlobalSessions[index] : nullptr;
    }
    // Whether a record still holds a gateway session.
    bool HasActiveGlobalSession() const;
    // A running request with these flags and folder.
    bool HasMatchingGlobalSession(uint32_t flags, const char* folder) const;

    CCommonPlugIn* GetServicingPlugIn(CFWGlobalSessionInfo& record) const;
    bool HasMorePlugIns(CFWGlobalSessionInfo& record) const;
    // Asks the gateway to end the record's global session (the gateway then
    // reports the end through GlobalSessionEnded); a failure leaves the
    // record without its session, so the next pass ends it.
    DSRESULT ClientEndGlobalSession(CFWGlobalSessionInfo*& record, CMGSessionCoupler** sessions,
                                    CMGOutputStream** streams, bool flag);
    // Cancels every running global session with the code; each record keeps
    // the code as its error and is ended by the next pass.
    void EndAllGlobalSessions(DSRESULT code);

    // The global-session kind a sync request's flags ask for.
    static GlobalSessionReason GlobalSessionKindOf(uint32_t flags);

    // Global sessions the gateway started that are held at once; a further
    // one is refused until one of them ends, so a gateway that lets go a
    // pile of pushes cannot make every turn slower and slower.
    static constexpr size_t kMaxGatewayGlobalSessions = 8;

protected:
    // Appends a plug-in (owned) that runs under this framework.
    void AddPlugIn(CCommonPlugIn* plugIn);
    // The servicing plug-in's end of service, then every plug-in's
    // FinalizeSync: what a plug-in found wrong is in the record's error
    // once this has run.
    DSRESULT EndPlugInsPart(CFWGlobalSessionInfo& record);
    // Deletes both settings objects.
    void ReleaseSettingsObjects();

    std::vector<CCommonPlugIn*> m_PlugIns;
    CMGFrameworkCoupler* m_FWCoupler;
    std::vector<CFWGlobalSessionInfo*> m_GlobalSessions;
    CSettingsInterface* m_SystemSettings;
    CSettingsInterface* m_ServerSettings;

private:
    size_t GatewayGlobalSessionCount() const;
};

#endif
