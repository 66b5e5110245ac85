#ifndef CORVANE_IPPIPE_IPPIPECREDENTIALSHANDLER_H
#define CORVANE_IPPIPE_IPPIPECREDENTIALSHANDLER_H

#include <stdint.h>

#include <map>
#include <memory>

#include "ConnectRequest.h"
#include "IPPipeImplementor.h"
#include "IPPipeTags.h"
#include "SettingsInterface.h"
#include "Vector.h"

// Gathers the credentials the gateway asks for: per credential either the
// opaque credential the gateway issued earlier, or, when there is none or a
// part changed since, the parts themselves, from settings and the phone.
// Parts it cannot find come back as missing-item codes. What it would store
// after a success is staged, and written only when the pipe commits it.
class CIPPipeCredentialsHandler {
public:
    static constexpr SettingID kFlagsSetting = 0x410000C0;
    static constexpr SettingID kIssuedSetting = SETTING_ISSUED_CREDENTIAL_FIRST;
    static constexpr SettingID kUserNameSetting = 0x42000050;
    static constexpr SettingID kPasswordSetting = 0x42600070;
    static constexpr SettingID kLastUserNameSetting = 0x48000100;
    static constexpr SettingID kGatewayVersionSetting = 0x22000007;
    static constexpr uint32_t kUserNameMissing = 3638;
    // Beyond this many, credential numbers run into other settings and codes.
    static const int kMaxCredentials = 16;

    // Neither is owned. Settings with a server scope go to settings (numbers
    // only with the server bit), everything else to systemSettings.
    CIPPipeCredentialsHandler(CSettingsInterface* settings, CSettingsInterface* systemSettings);
    virtual ~CIPPipeCredentialsHandler();
    CIPPipeCredentialsHandler(const CIPPipeCredentialsHandler&) = delete;
    CIPPipeCredentialsHandler& operator=(const CIPPipeCredentialsHandler&) = delete;

    // The lists to send (new CIPPipeTagList objects the caller deletes) and
    // the codes of what is missing, each once.
    DSRESULT ValidateCredentials(ConnectMode mode, CVector<CVector<CIPPipeTag*>*>& lists,
                                 CIPPipeCredentialDefinition* definitions, CVector<unsigned int>& missing);
    DSRESULT BuildCredentialParts(ConnectMode mode, CVector<CIPPipeTag*>& list, const CVector<int>& parts,
                                  SettingID flagsId, uint32_t& flags, bool& changed, CVector<unsigned int>& missing);
    // Writes every staged value, whatever fails; the first failure is returned.
    DSRESULT CommitCredentials();
    void CredentialFailed(int n);
    void ForgetCredential(int n, bool withText);
    void ClearCredentialTexts();
    CByteArray* GetSettingBytes(SettingID id);
    // Dotted (or comma-separated) versions: -1, 0 or 1. Components beyond the
    // shorter text are not looked at.
    static int CompareVersions(const CMGString<char>& first, const CMGString<char>& second);
    bool IsMinimumMGVersion(const CMGString<char>& minimum);

    static void DeleteLists(CVector<CVector<CIPPipeTag*>*>& lists);

protected:
    // The phone's and the device's answers (a phone result of 12 is a part
    // that exists without a value).
    virtual DSRESULT GetPhoneNumber(CByteArray*& value);
    virtual DSRESULT GetIMEI(CByteArray*& value);
    virtual DSRESULT GetIMSI(CByteArray*& value);
    virtual bool GetLocalIPAddress(uint32_t& address);

private:
    CSettingsInterface* Route(SettingID id);
    // The part's value; 12 for a part without a value.
    DSRESULT GetPartValue(ConnectMode mode, int type, int n, CByteArray*& value);
    void Stage(SettingID id, const CByteArray& value);

    CSettingsInterface* m_Settings;        // not owned
    CSettingsInterface* m_SystemSettings;  // not owned
    std::map<SettingID, uint32_t> m_PendingNumbers;
    std::map<SettingID, std::unique_ptr<CByteArray>> m_PendingArrays;
};

#endif
