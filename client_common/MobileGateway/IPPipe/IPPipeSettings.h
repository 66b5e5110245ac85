#ifndef CORVANE_IPPIPE_IPPIPESETTINGS_H
#define CORVANE_IPPIPE_IPPIPESETTINGS_H

#include "IPPipeRestrictedSettings.h"
#include "SettingsInterface.h"

// What the pipe settings ask of their pipe.
class CIPPipeSettingsOwner {
public:
    virtual ~CIPPipeSettingsOwner() {}
    // The pipe runs a restricted connection.
    virtual bool IsRestrictedConnection() = 0;
    // The pipe's destination, null when it has none; the pipe keeps it.
    virtual const CMGString<char>* GetDestination() = 0;
};

// The settings the pipe reads and writes: the framework's, except that the
// pipe answers the HTTP channel settings itself, and that a restricted
// connection has its account and credential settings served from memory, so
// it neither uses nor disturbs the user's stored account.
class CIPPipeSettings : public CSettingsInterface {
public:
    static constexpr SettingID kDestinationSetting = 0x22000001;

    // Neither is owned.
    CIPPipeSettings(CIPPipeSettingsOwner* pipe, CSettingsInterface* underlying);

    // A batch is the underlying settings' (the restricted ones keep
    // nothing to batch): its end tells whether the writes were stored.
    DSRESULT BeginChanges() override;
    DSRESULT EndChanges() override;

    DSRESULT GetSetting(SettingID id, uint32_t& value) override;
    DSRESULT GetSetting(SettingID id, CByteArray*& value) override;
    DSRESULT GetSetting(SettingID id, CMGString<char>*& value) override;
    DSRESULT SetSetting(SettingID id, uint32_t value) override;
    DSRESULT SetSetting(SettingID id, CByteArray* value) override;
    DSRESULT SetSetting(SettingID id, CMGString<char>* value) override;
    using CSettingsInterface::SetSetting;

    // Reached only by callers that ask the store directly: they take the
    // same routes as the operations above.
    DSRESULT PrvHasSetting(SettingID id, bool& has) override;
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override { return GetSetting(id, value); }
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override { return GetSetting(id, value); }
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override { return GetSetting(id, value); }
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override { return SetSetting(id, value); }
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override { return SetSetting(id, value); }
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override { return SetSetting(id, value); }

    // The framework's settings behind these.
    DSRESULT GetServerSettings(CSettingsInterface*& settings);

private:
    // The settings that serve the id now.
    CSettingsInterface* Route(SettingID id);
    // The channel text the pipe answers for the id, as a new string; null
    // for any other id.
    CMGString<char>* ChannelAnswer(SettingID id);

    CIPPipeSettingsOwner* m_Pipe;        // not owned
    CSettingsInterface* m_Underlying;    // not owned
    CIPPipeRestrictedSettings m_Restricted;
};

#endif
