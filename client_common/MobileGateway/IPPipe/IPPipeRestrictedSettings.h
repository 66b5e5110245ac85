#ifndef CORVANE_IPPIPE_IPPIPERESTRICTEDSETTINGS_H
#define CORVANE_IPPIPE_IPPIPERESTRICTEDSETTINGS_H

#include "SettingsInterface.h"

// The account and credential settings of a restricted connection, in memory
// only: a fixed account, the issued credential of definition 0, the user
// name last sent and one spare array. Everything else reads as none and
// writes change nothing.
class CIPPipeRestrictedSettings : public CSettingsInterface {
public:
    static constexpr SettingID kUserNameSetting = 0x42000050;
    static constexpr SettingID kPasswordSetting = 0x42600070;
    static constexpr SettingID kFirstCredentialSetting = SETTING_ISSUED_CREDENTIAL_FIRST;
    static constexpr SettingID kLastCredentialSetting = SETTING_ISSUED_CREDENTIAL_LAST;
    static constexpr SettingID kLastUserNameSetting = 0x48000100;
    static constexpr SettingID kSpareSetting = 0x48400120;
    // The account a restricted connection sends; the gateway knows it.
    static const char kUserName[];
    static const char kPassword[];

    CIPPipeRestrictedSettings();
    ~CIPPipeRestrictedSettings() override;

    // Whether the restricted settings serve the id.
    static bool Serves(SettingID id);

    DSRESULT GetSetting(SettingID id, uint32_t& value) override;
    DSRESULT GetSetting(SettingID id, CByteArray*& value) override;
    DSRESULT GetSetting(SettingID id, CMGString<char>*& value) override;
    DSRESULT SetSetting(SettingID id, uint32_t value) override;
    DSRESULT SetSetting(SettingID id, CByteArray* value) override;
    DSRESULT SetSetting(SettingID id, CMGString<char>* value) override;
    using CSettingsInterface::SetSetting;

    // True for an id of the table whose array read gives a value.
    DSRESULT PrvHasSetting(SettingID id, bool& has) override;
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override { return GetSetting(id, value); }
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override { return GetSetting(id, value); }
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override { return GetSetting(id, value); }
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override { return SetSetting(id, value); }
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override { return SetSetting(id, value); }
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override { return SetSetting(id, value); }

private:
    // The slot of the id, or null for an id without one.
    CByteArray** Slot(SettingID id);

    CByteArray* m_Credential;
    CByteArray* m_LastUserName;
    CByteArray* m_Spare;
};

#endif
