#ifndef CORVANE_QXMFRAMEWORK_QXMPROFILEPLUGIN_H
#define CORVANE_QXMFRAMEWORK_QXMPROFILEPLUGIN_H

#include "CommonPlugIn.h"
#include "SettingsInterface.h"

class CProfileManager;

// Asks the gateway for the server profile in a sync and hands the answer to
// the profile manager, which applies it to the settings. Serves one sync at
// a time and holds it open until the answer has come or the gateway session
// has gone.
class CQXMProfilePlugin : public CCommonPlugIn {
public:
    static constexpr MGServiceID kServiceID = 1801;
    // A sync that skips the profile unless one is due.
    static constexpr uint32_t kNoProfileFlag = 0x4000;

    enum State { kIdle = 0, kStarted = 1, kRequestSent = 2, kFinished = 3 };

    // The second settings keep the time of the last profile request.
    CQXMProfilePlugin(CSettingsInterface& systemSettings, CSettingsInterface& serverSettings);
    ~CQXMProfilePlugin() override;
    CQXMProfilePlugin(const CQXMProfilePlugin&) = delete;
    CQXMProfilePlugin& operator=(const CQXMProfilePlugin&) = delete;

    DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session, CMGInputStream* stream,
                     bool flag) override;
    // Either notice of a session going finishes the wait for the answer.
    void SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    DSRESULT SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                          DSRETURN reason) override;

    bool NeedsService(CFWGlobalSessionInfo& record) override;
    bool IsServiceDone(CFWGlobalSessionInfo& record) override;
    DSRESULT Service(CFWGlobalSessionInfo& record) override;
    DSRESULT EndService(CFWGlobalSessionInfo& record) override;
    DSRESULT StartService(CFWGlobalSessionInfo& record) override;
    DSRESULT InitializeSync(CFWGlobalSessionInfo& record) override;
    DSRESULT FinalizeSync(CFWGlobalSessionInfo& record) override;

    int GetState() const { return m_State; }
    const CFWGlobalSessionInfo* GetSyncSession() const { return m_SyncSession; }
    CProfileManager& GetProfileManager() { return *m_ProfileManager; }

private:
    bool IsBound(CMGGlobalSessionCoupler* globalSession) const;

    CProfileManager* m_ProfileManager;
    CFWGlobalSessionInfo* m_SyncSession;
    int m_State;
};

#endif
