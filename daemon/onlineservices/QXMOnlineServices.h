#ifndef CORVANE_ONLINESERVICES_QXMONLINESERVICES_H
#define CORVANE_ONLINESERVICES_QXMONLINESERVICES_H

#include "CQXMLoggerAdapter.h"
#include <glib.h>

#include "QXMEvent.h"
#include "OnDeviceSetupUITranslator.h"
#include "OnlineServicesFramework.h"
#include "OnlineServicesOwner.h"
#include "OnlineServicesPlugin.h"

// Result codes of the wizard's queries.
constexpr DSRESULT ODS_QUERYUNKNOWN = 6941;
constexpr DSRESULT ODS_QUERYREFUSED = 6942;
constexpr DSRESULT ODS_QUERYNOADDRESS = 6943;
constexpr DSRESULT ODS_QUERYNOACCOUNT = 6944;

// The daemon's one online-services object: the plug-in part that carries
// provisioning requests over gateway sessions, the running account setup,
// and the translator to the setup wizard.
class CQXMOnlineServices : public COnlineServicesOwner, public COnDeviceSetupOwner {
public:
    // Neither is owned.
    CQXMOnlineServices(COnlineServicesFramework& framework, CODSRemoteSender& sender);
    ~CQXMOnlineServices() override;
    CQXMOnlineServices(const CQXMOnlineServices&) = delete;
    CQXMOnlineServices& operator=(const CQXMOnlineServices&) = delete;

    void Log(int level, const char* text);

    // The pending "name:password" for the framework, handed over (the
    // caller wipes and frees it); null when none.
    char* TakeUserNamePassword();
    CODSRemoteReceiver& GetUITranslator() { return m_UITranslator; }
    COnDeviceSetupUITranslator& GetTranslator() { return m_UITranslator; }
    COnlineServicesFramework& GetFramework() { return m_FW; }
    CRefPtr<COnDeviceSetupHandlerKTR> GetSetupHandler() override { return m_SetupHandler; }
    CFWPlugInInterface& GetStandInPlugin(int n) { return m_PlugIn.GetServicePlugIn(n == 1 ? 1 : 2); }
    COnlineServicesPlugin& GetPlugIn() { return m_PlugIn; }

    DSRESULT RegisterPlugIns();
    DSRESULT UnregisterPlugIns();
    void SetGlobalSessionInfo(COnlineServicesSessionRecord* info);
    void EndSync(COnlineServicesSessionRecord* info);

    // COnlineServicesOwner
    DSRESULT RequestOLSConnect(int mode) override { return m_FW.RequestOLSConnect(mode); }
    void RequestOLSDisconnect() override { m_FW.RequestOLSDisconnect(); }
    DSRESULT StartGlobalSession(COnlineServicesSessionRecord*& record) override;
    DSRESULT EndSession(COnlineServicesSessionRecord* record, CMGSessionCoupler* session, DSRESULT code) override;
    void SetCredentials(const char* credentials) override { m_Pending.Set(credentials); }

    // COnDeviceSetupOwner
    DSRESULT StartODS(const CUserValidation& validation) override;
    DSRESULT Query(const CODSValueSet& values, CODSValueSet& results) override;
    void UpdateHibernation(int state) override { m_FW.UpdateHibernation(state); }

    // The framework's pump: pumpAll from its pending-work step, clear from
    // the pump inside blocking waits. The wizard's commands run as waiting
    // work: while one waits for the gateway, the loop goes on, the commands
    // that come meanwhile stay queued (an abort still reaches the request
    // under way), and the loop's turns and a timer of its own resume it.
    void UpdateSetup(int pumpAll);
    // Resumes the commands' waiting work, or abandons it once the daemon
    // stops; the resume timer's step.
    void ResumeCommands();
    // How often the resume timer looks at a waiting command's outcome and
    // time limit: the gateway's answers also resume it from the loop's turns.
    static constexpr guint kResumeMillis = 50;
    bool AreCommandsWaiting() const { return m_Commands.IsWaiting(); }
    void EndSetup(DSRESULT code);
    void ReleaseSetup();

    DSRESULT DeleteEmailAccount(const std::string& emailAddress);
    DSRESULT EditEmailAccount(const std::string& emailAddress, const CODSValueSet& values);

private:
    // Finds the service's account of the address; the list keeps it.
    void ArmResumeTimer();
    void DisarmResumeTimer();
    static gboolean ResumeTimerDue(gpointer data);
    DSRESULT FindAccount(COnlineServicesClient& client, CEmailAccountList& accounts, const std::string& address,
                         CEmailAccount*& account);

    COnlineServicesFramework& m_FW;
    COnlineServicesPlugin m_PlugIn;
    CRefPtr<COnDeviceSetupHandlerKTR> m_SetupHandler;
    COnDeviceSetupUITranslator m_UITranslator;
    COnlineServicesSessionRecord* m_Session = nullptr;
    CSetupText m_Pending{true};
    CQXMLoggerAdapter* m_Logger;
    // The wizard's commands as they run; last, so it is abandoned while the
    // rest is still in place.
    CQXMWaitingWork m_Commands;
    // A timer of the main loop while the work waits; its source id, 0 when
    // none.
    guint m_ResumeTimer = 0;
};

#endif
