#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESSERVERSETTINGS_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESSERVERSETTINGS_H

#include "SettingsInterface.h"

// Points a transport pipe at the online-services address: while active, the
// destination reads as the HTTPS form of that address, the method as POST,
// and a failed connect is not retried over an alternative connection.
// Inactive, every setting passes through.
class COnlineServicesServerSettings : public CSettingsInterface {
public:
    static constexpr SettingID kDestination = 0x22000001;
    static constexpr SettingID kMethod = 0x2200000b;
    static constexpr SettingID kAlternativeRetry = 0x2100000c;
    static constexpr SettingID kOnlineServicesAddress = 0x22200016;

    // The overlaid settings stay the caller's.
    explicit COnlineServicesServerSettings(CSettingsInterface* overlaid) : m_Overlaid(overlaid) {}

    bool IsActive() const { return m_Active; }
    void SetActive(bool active) { m_Active = active; }
    CSettingsInterface* GetOverlaid() const { return m_Overlaid; }

    DSRESULT PrvHasSetting(SettingID id, bool& has) override;
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override;
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override;
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override;
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override;
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override;
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override;

private:
    CSettingsInterface* m_Overlaid;
    bool m_Active = false;
};

#endif
