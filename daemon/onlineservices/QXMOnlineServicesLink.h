#ifndef CORVANE_ONLINESERVICES_QXMONLINESERVICESLINK_H
#define CORVANE_ONLINESERVICES_QXMONLINESERVICESLINK_H

#include <map>
#include <memory>

#include "OnlineServicesFramework.h"
#include "QXMOnlineServices.h"
#include "QXMOnlineServicesInterface.h"

class CQXMFramework;
class COnDeviceSetupDbusSender;

// Joins the daemon framework and the online-services object: the framework
// sees the object through its own interface, the object sees the framework
// through the narrow one it was written against. Owns the object and one
// session record per online-services global session the framework starts.
class CQXMOnlineServicesLink : public CQXMOnlineServicesInterface, public COnlineServicesFramework {
public:
    CQXMOnlineServicesLink(CQXMFramework& framework, COnDeviceSetupDbusSender& sender);
    ~CQXMOnlineServicesLink() override;
    CQXMOnlineServicesLink(const CQXMOnlineServicesLink&) = delete;
    CQXMOnlineServicesLink& operator=(const CQXMOnlineServicesLink&) = delete;

    // The factory corvaned installs in CQXMFramework::s_CreateOnlineServices.
    static CQXMOnlineServicesInterface* Create(CQXMFramework& framework, COnDeviceSetupDbusSender& sender);

    CQXMOnlineServices& GetOwner() { return *m_Owner; }

    // CQXMOnlineServicesInterface
    DSRESULT RegisterPlugIns() override { return m_Owner->RegisterPlugIns(); }
    DSRESULT UnregisterPlugIns() override { return m_Owner->UnregisterPlugIns(); }
    CODSRemoteReceiver* GetUITranslator() override { return &m_Owner->GetUITranslator(); }
    bool TakeUserNamePassword(std::string& userName, std::string& password) override;
    void SetGlobalSessionInfo(CFWGlobalSessionInfo& record) override;
    void EndSync(CFWGlobalSessionInfo& record) override;
    void EndSetup(DSRESULT code) override { m_Owner->EndSetup(code); }
    void UpdateSetup(int32_t value) override { m_Owner->UpdateSetup(value); }

    // COnlineServicesFramework
    CSettingsInterface* GetServerSettings() override;
    CSettingsInterface* GetSystemSettings() override;
    DSRESULT RegisterPlugIn(CFWPlugInInterface* plugIn) override;
    DSRESULT UnregisterPlugIn(CFWPlugInInterface* plugIn) override;
    DSRESULT PerformSync(uint32_t type, uint32_t flags) override;
    DSRESULT PlugInEndSync(COnlineServicesSessionRecord* session, CMGSessionCoupler* stream, DSRESULT code) override;
    DSRESULT RequestOLSConnect(int mode) override;
    void RequestOLSDisconnect() override;
    void UpdateHibernation(int state) override;
    DSRESULT ConnectData(int wait) override;
    void SetStayAlive(int stay) override;
    bool IsStopping() override;

    // No server connection for online services came up.
    static constexpr DSRESULT kNoConnection = 0x1B0D;
    // How long an online-services connection is waited for; tests shorten it.
    static uint32_t s_ConnectWaitSeconds;

private:
    class CSessionRecord;
    CFWGlobalSessionInfo* FindRecord(COnlineServicesSessionRecord* session);

    CQXMFramework& m_Framework;
    std::map<CFWGlobalSessionInfo*, std::unique_ptr<CSessionRecord>> m_Sessions;
    // The record handed over while an online-services sync starts.
    CFWGlobalSessionInfo* m_Started = nullptr;
    // Last: made once the rest is in place, gone before it.
    std::unique_ptr<CQXMOnlineServices> m_Owner;
};

#endif
