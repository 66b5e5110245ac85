#ifndef CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTSETTINGS_H
#define CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTSETTINGS_H

#include "SettingsInterface.h"
#include "String.h"

// The settings a client-deployment pipe reads: its destination is the built
// request address, its method GET, its User-Agent the setup's own, and a
// failed connect is not retried over an alternative connection. Everything
// else comes from the overlaid settings.
class CClientDeploymentSettings : public CSettingsInterface {
public:
    static constexpr SettingID kDestination = 0x22000001;
    static constexpr SettingID kMethod = 0x2200000b;
    static constexpr SettingID kUserAgent = 0x42000027;
    static constexpr SettingID kAlternativeRetry = 0x2100000c;
    static constexpr SettingID kServiceBase = 0x22000017;

    // The overlaid settings stay the caller's.
    explicit CClientDeploymentSettings(CSettingsInterface* overlaid);

    CSettingsInterface* GetOverlaid() const { return m_Overlaid; }
    const CMGString<char>& GetAddress() const { return m_Address; }
    void SetAddress(const CMGString<char>& address) { m_Address = address; }

    DSRESULT PrvHasSetting(SettingID id, bool& has) override;
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override;
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override;
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override;
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override;
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override;
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override;

private:
    CSettingsInterface* m_Overlaid;
    CMGString<char> m_Address;
};

#endif
