#ifndef CORVANE_ONLINESERVICES_ONDEVICESETUPHANDLER_H
#define CORVANE_ONLINESERVICES_ONDEVICESETUPHANDLER_H

#include <stdint.h>

#include <functional>

#include "AccountSettings.h"
#include "OnDeviceSetupUI.h"
#include "OnlineServicesExchange.h"
#include "RefPtr.h"
#include "SetupRecords.h"
#include "StateObservable.h"

class CSimpleLogger;

// The screens of the account setup.
enum OnDeviceSetupStateKTR : int {
    ODS_NONE = 0,
    ODS_ENTER_ACCOUNT = 1,
    ODS_ACCOUNT_DETAILS = 2,
    ODS_ENTER_MSISDN = 3,
    ODS_CREATE_SERVICE = 4,
    ODS_SHOW_TERMS = 5,
    ODS_ADD_EMAIL_ACCOUNT = 6,
    ODS_VERIFY_PASSWORD = 7,
    ODS_VERIFY_USER = 8,
    ODS_ENTER_EMAIL_USER = 9,
    ODS_TOO_MANY_ATTEMPTS = 10,
    ODS_COMPLETE = 11,
    ODS_NO_SERVICE = 12,
    ODS_ERROR = 13,
};

// The user's answers that the setup acts on; every other code cancels.
enum : uint16_t {
    ODSACTION_SUBMIT = 1,
    ODSACTION_ACCEPT = 4,
    ODSACTION_DECLINE = 5,
    ODSACTION_BACK = 12,
    ODSACTION_READTERMS = 13,
};

// How a setup ended.
enum : int {
    ODSDONE_RUNNING = 0,
    ODSDONE_CANCELLED = 1,
    ODSDONE_ABORTED = 2,
    ODSDONE_FAILED = 3,
    ODSDONE_FINISHED = 4,
};

// Result codes of the account setup.
constexpr DSRESULT ODS_GENERALFAILURE = 6915;
constexpr DSRESULT ODS_ADDRESSREJECTED = 6921;
constexpr DSRESULT ODS_ADDRESSUNSUPPORTED = 6922;
constexpr DSRESULT ODS_TERMSFAILED = 6924;
constexpr DSRESULT ODS_ANSWERINERRORSTATE = 6927;
constexpr DSRESULT ODS_TOOMANYATTEMPTS_564 = 6929;
constexpr DSRESULT ODS_TOOMANYATTEMPTS_568 = 6931;
constexpr DSRESULT ODS_HANDLEREXISTS = 6934;
constexpr DSRESULT ODS_SERVICECODESREFUSED = 6939;
constexpr DSRESULT ODS_ADDACCOUNTREFUSED = 6942;
constexpr DSRESULT ODS_ADDACCOUNTREFUSED_571 = 6946;
// A cancel by the user.
constexpr DSRESULT ODS_USERCANCEL = 3840;
constexpr DSRESULT ODS_USERCANCEL_ALT = 3843;

// The current screen and its answer record: exactly the record of the
// screen's kind is set (none for the final screen).
struct COnDeviceSetupStateData {
    int m_State = ODS_NONE;
    CSetupAccountAnswer* m_Account = nullptr;
    CSetupCreateServiceAnswer* m_CreateService = nullptr;
    CSetupTermsAnswer* m_Terms = nullptr;
    CSetupPlainAnswer* m_Plain = nullptr;
    CSetupErrorRecord* m_Error = nullptr;
};

// Walks the user through the account setup one screen at a time: each
// answer sends at most a few requests to the provisioning service and picks
// the next screen from the replies. At most one runs in the process.
class COnDeviceSetupHandlerKTR : public CObserver, public CStateObservable {
public:
    // Settings the setup reads and writes (server settings).
    static constexpr SettingID kUserNameSetting = 0x42000050;
    // Memory only, kept as cipher text.
    static constexpr SettingID kPasswordSetting = 0x42600070;
    static constexpr SettingID kSetUpSetting = 0x41000024;
    static constexpr SettingID kSyncEndedSetting = 0x41000025;
    static constexpr SettingID kPipeCredentialSetting = 0x480000a0;
    static constexpr const char* kClientName = "Bellwhist";
    static constexpr const char* kClientVersion = "5.0.0.390";
    // Failed create-service and add-account attempts before the user is
    // stopped.
    static constexpr int kMaxAttempts = 3;

    // ODS_HANDLEREXISTS while one runs. The settings and the UI stay the
    // caller's and must outlive the handler.
    static DSRESULT Create(const CUserValidation& validation, CSettingsInterface* serverSettings,
                           CSettingsInterface* systemSettings, COnDeviceSetupUIKTR* ui);
    static CRefPtr<COnDeviceSetupHandlerKTR> GetInstance() { return m_SetupHandlerKTR; }
    static void Release();

    void SetLogger(CSimpleLogger* logger) { m_Logger = logger; }
    const COnDeviceSetupStateData& GetStateData() const { return m_StateData; }
    DSRESULT GetErrorCode() const { return m_ErrorCode; }
    const CMGString<char>* GetErrorText() const { return m_ErrorText.Get(); }
    int GetServerCode() const { return m_ServerCode; }
    bool IsDone() const { return m_DoneCode != ODSDONE_RUNNING; }
    int GetDoneCode() const { return m_DoneCode; }
    uint8_t GetOutcome() const { return m_Outcome; }
    uint8_t GetTermsFlag() const { return m_TermsFlag; }
    const CAccountSettings* GetAccountSettings() const { return m_pAccountSettings; }

    DSRESULT Start();
    DSRESULT Submit();
    void Finish();
    void Abort(DSRESULT code);
    void Cancel();
    void Fail(DSRESULT code);
    void CancelRequest(DSRESULT code);

    // Re-announces the exchange's events to this handler's own observers.
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long value) override;

    // The account as the device describes it.
    CAccountSettings* BuildDeviceSettings() const;
    // Route 2 goes with the pipe credentials (4) or without them (3).
    int ResolveRoute(int route) const;
    bool IsFatalError(DSRESULT code) const;

    static CRefPtr<COnDeviceSetupHandlerKTR> m_SetupHandlerKTR;

private:
    COnDeviceSetupHandlerKTR(const CUserValidation& validation, CSettingsInterface* serverSettings,
                             CSettingsInterface* systemSettings, COnDeviceSetupUIKTR* ui);
    ~COnDeviceSetupHandlerKTR() override;

    void Log(int level, const char* text) const;
    void LogNumber(int level, const char* text, long number) const;

    void Reset();
    DSRESULT LoadNextState();
    void MaintainState();
    void PrepareTransition(int state);
    void MergeLookedUp();
    void CreateStateData();
    void FreeStateData();
    void ShowState();
    void ClearError();
    DSRESULT ConsiderError(DSRESULT code);
    void Done(int code);
    void ResetQXMUser();

    DSRESULT Answer();
    DSRESULT SubmitAccountAnswer(CSetupAccountAnswer& answer, bool recheck);
    bool IsAlreadySetUp() const;
    bool HasPipeCredentials() const;
    DSRESULT CheckAccountConditions(CAccountSettings& answer, bool recheck);
    DSRESULT SubmitAccountSetUpDevice(CAccountSettings& answer, bool recheck);
    DSRESULT SubmitAccount(CAccountSettings& answer, bool recheck);
    DSRESULT CheckServiceCodes();
    DSRESULT CreateService();
    DSRESULT FetchTerms();
    DSRESULT GetTermsText(const CMGString<char>* termId, CSetupText& text);
    DSRESULT AddEmailAccount();
    DSRESULT SubmitQXMPasswordVerificationResponse(CSetupAccountAnswer& answer);
    DSRESULT SubmitQXMUserVerificationResponse(CSetupAccountAnswer& answer);
    DSRESULT ConnectAndFinish();
    void StoreAccountCredentials();
    void StoreCredentials(const CMGString<char>* user, const CMGString<char>* password);
    void StorePassword(const CMGString<char>* password);
    void MarkSetUp();
    void LookupProviderSettings();
    // One request between its progress notices.
    DSRESULT Request(int request, bool withEnd, const std::function<DSRESULT()>& send);
    DSRESULT Connect();
    bool IntegerSettingSet(SettingID id) const;

    CSettingsInterface* m_ServerSettings;
    CSettingsInterface* m_SystemSettings;
    COnDeviceSetupUIKTR* m_UI;
    CSimpleLogger* m_Logger = nullptr;
    CUserValidation m_UserValidation;
    CAccountSettings* m_pAccountSettings = nullptr;
    CAccountSettings* m_LookedUp = nullptr;
    int m_NextState = ODS_NONE;
    int m_PreviousState = ODS_NONE;
    COnDeviceSetupStateData m_StateData;
    COnlineServicesClient m_OnlineServices;
    DSRESULT m_ErrorCode = 0;
    CSetupText m_ErrorText;
    int m_ServerCode = -1;
    uint8_t m_Outcome = 0;
    uint8_t m_TermsFlag = 1;
    int m_DoneCode = ODSDONE_RUNNING;
    int m_Attempts = 0;
    uint8_t m_UserSet = 0;
    // The service password was written by this setup.
    uint8_t m_PasswordSet = 0;
};

#endif
