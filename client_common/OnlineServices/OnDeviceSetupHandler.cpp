/*
 * Runs on-device setup as a state machine: each state has a screen, and most have a record that
 * the screen's answer is put into. Start loads the first state; after that Submit has Answer read
 * the record, send the requests it calls for through m_OnlineServices and put the following state
 * in m_NextState, which is then loaded or, if unchanged, shown again. m_pAccountSettings gathers
 * the account across the states, while m_LookedUp holds a provider's settings just until a
 * transition merges or drops them. Errors pass through ConsiderError, which either ends the setup
 * or shows them and goes on. The endings meet in Done, which undoes stored credentials unless the
 * setup finished.
 */
#include "OnDeviceSetupHandler.h"

#include <stdio.h>

#include "CSimpleLogger.h"
#include "ClientDeploymentRequests.h"
#include "Device.h"
#include "EmailAccount.h"
#include "FWLogger.h"
#include "Phone.h"
#include "PlatformDevice.h"

CRefPtr<COnDeviceSetupHandlerKTR> COnDeviceSetupHandlerKTR::m_SetupHandlerKTR;

namespace {

// A null pointer, a null string and an empty string all count as no text, so callers need just
// this one test.
bool HasText(const CMGString<char>* text)
{
    return text != nullptr && !text->IsNull() && !text->IsEmpty();
}

// Takes a new string into a text field and frees it.
void TakeText(CSetupText& field, CMGString<char>* value)
{
    // A null string leaves the field as it was but is freed all the same, so the caller must not
    // touch value after the call.
    if (value && !value->IsNull())
        field.Set(value);
    delete value;
}

// The text of a new array (freed) into a field; nothing for none.
void TakeBytes(CSetupText& field, CByteArray* bytes)
{
    if (bytes)
        TakeText(field, CMGString<char>::FromByteArray(bytes));
    delete bytes;
}

// These two codes mean that the user should be asked for the password, so callers turn them into
// ODS_VERIFY_PASSWORD instead of reporting an error.
bool IsAuthenticationRejected(DSRESULT code)
{
    return code == 3588 || code == 3638;
}

}  // namespace

// There is one handler at a time: a second Create fails with ODS_HANDLEREXISTS and leaves the
// running one alone until Release. The server settings and the UI are used later without a null
// test, so both must be given and stay valid while the handler is in use.
DSRESULT COnDeviceSetupHandlerKTR::Create(const CUserValidation& validation, CSettingsInterface* serverSettings,
                                          CSettingsInterface* systemSettings, COnDeviceSetupUIKTR* ui)
{
    if (m_SetupHandlerKTR)
        return ODS_HANDLEREXISTS;
    m_SetupHandlerKTR = new COnDeviceSetupHandlerKTR(validation, serverSettings, systemSettings, ui);
    return 0;
}

void COnDeviceSetupHandlerKTR::Release()
{
    if (!m_SetupHandlerKTR)
        return;
    // Undoes the AddObserver of the constructor while the handler is still held; after the next
    // line m_SetupHandlerKTR can no longer be used to reach it.
    m_SetupHandlerKTR->m_OnlineServices.RemoveObserver(m_SetupHandlerKTR.Get());
    m_SetupHandlerKTR.Release();
}

// m_OnlineServices gets the address of m_UserValidation, so the name, password and status written
// to that record here are the ones it works with. This is why storing credentials has to come
// before a connect.
COnDeviceSetupHandlerKTR::COnDeviceSetupHandlerKTR(const CUserValidation& validation,
                                                   CSettingsInterface* serverSettings,
                                                   CSettingsInterface* systemSettings, COnDeviceSetupUIKTR* ui)
    : CObserver("OnDeviceSetupHandlerKTR"), CStateObservable(OBSERVER_ODS), m_ServerSettings(serverSettings),
      m_SystemSettings(systemSettings), m_UI(ui), m_UserValidation(validation),
      m_OnlineServices(&m_UserValidation, serverSettings, systemSettings)
{
    // Reset deletes what the record and settings pointers hold before filling them, so it relies
    // on their being null at this point.
    Reset();
    m_OnlineServices.AddObserver(this, 1);
}

COnDeviceSetupHandlerKTR::~COnDeviceSetupHandlerKTR()
{
    FreeStateData();
    delete m_pAccountSettings;
    delete m_LookedUp;
}

void COnDeviceSetupHandlerKTR::Update(CObservable* observable, unsigned long param, observer_identity,
                                      unsigned long value)
{
    // Passes state changes of the online services on to this handler's own observers; notices from
    // other kinds of observables are dropped.
    if (observable && observable->GetType() == OBSERVER_ODS)
        NotifyStateObservers(static_cast<uint32_t>(param), value);
}

void COnDeviceSetupHandlerKTR::Log(int level, const char* text) const
{
    if (m_Logger)
        m_Logger->Log(level, text);
    else
        CFWLogger::Log(text, level);
}

void COnDeviceSetupHandlerKTR::LogNumber(int level, const char* text, long number) const
{
    char line[128];
    snprintf(line, sizeof(line), "%s%ld", text, number);
    Log(level, line);
}

// ---- Device and route ----

CAccountSettings* COnDeviceSetupHandlerKTR::BuildDeviceSettings() const
{
    // Starts an account from what the device knows about itself. Each value is set only when the
    // device delivers one, so an absent phone, SIM value or address leaves its field unset and is
    // no error. The caller owns the result.
    CAccountSettings* settings = new CAccountSettings();
    CSetupText text;
    TakeText(text, CPlatformDevice::GetLanguageCode());
    if (text.Get())
        settings->SetLang(text.Get());
    CSetupText locale;
    TakeText(locale, CPlatformDevice::GetLocale());
    if (locale.Get())
        settings->SetLocale(locale.Get());
    if (m_UserValidation.GetUserName())
        settings->SetQXMUser(m_UserValidation.GetUserName());
    settings->SetType(ACCOUNTTYPE_INTERNET);
    if (CPhone* phone = CPhone::GetInstance()) {
        CMGString<char>* number = nullptr;
        CSetupText field;
        // TakeText frees the string on success and the else branch frees whatever a failed call
        // may have left, so neither outcome leaks. The byte arrays below follow the same pattern,
        // with the pointer set back to null before each reuse.
        if (phone->GetPhoneNumber(number, nullptr) == 0)
            TakeText(field, number);
        else
            delete number;
        if (field.Get())
            settings->SetMSISDN(field.Get());
        CByteArray* bytes = nullptr;
        CSetupText imei;
        if (phone->GetIMEI(bytes, nullptr) == 0)
            TakeBytes(imei, bytes);
        else
            delete bytes;
        if (imei.Get())
            settings->SetIMEI(imei.Get());
        bytes = nullptr;
        CSetupText imsi;
        if (phone->GetIMSI(bytes, nullptr) == 0)
            TakeBytes(imsi, bytes);
        else
            delete bytes;
        if (imsi.Get())
            settings->SetIMSI(imsi.Get());
        bytes = nullptr;
        CSetupText mcc;
        if (CPhone::GetMCC(bytes) == 0)
            TakeBytes(mcc, bytes);
        else
            delete bytes;
        if (mcc.Get())
            settings->SetMCC(mcc.Get());
        bytes = nullptr;
        CSetupText mnc;
        if (CPhone::GetMNC(bytes) == 0)
            TakeBytes(mnc, bytes);
        else
            delete bytes;
        if (mnc.Get())
            settings->SetMNC(mnc.Get());
    }
    uint32_t address = 0;
    if (CDevice::GetLocalIPAddress(address, nullptr)) {
        // The dotted text comes as a new array, so it is freed with delete[] once the settings
        // have been given it.
        char* dotted = CSettingsInterface::IPAddressToString(address);
        settings->SetIPAddr(dotted);
        delete[] dotted;
    }
    CSetupText product;
    TakeText(product, CPlatformDevice::GetProductName());
    if (product.Get())
        settings->SetDeviceModelNum(product.Get());
    settings->SetClient_Name(kClientName);
    settings->SetClient_Version(kClientVersion);
    CSetupText release;
    TakeText(release, CPlatformDevice::GetProductReleaseName());
    if (release.Get())
        settings->SetPlatform_Version(release.Get());
    return settings;
}

bool COnDeviceSetupHandlerKTR::HasPipeCredentials() const
{
    // Only the presence of the credential matters: the array is fetched, compared with null and
    // freed, and its content is not looked at.
    CByteArray* credential = nullptr;
    m_ServerSettings->GetSetting(kPipeCredentialSetting, credential);
    bool has = credential != nullptr;
    delete credential;
    return has;
}

// OSROUTE_GATEWAY stands for "whichever gateway route fits" and is settled at the time of the
// call: with a stored pipe credential it becomes OSROUTE_GATEWAY_CREDENTIALS, without one
// OSROUTE_RESTRICTED. Other routes pass through unchanged.
int COnDeviceSetupHandlerKTR::ResolveRoute(int route) const
{
    if (route != OSROUTE_GATEWAY)
        return route;
    return HasPipeCredentials() ? OSROUTE_GATEWAY_CREDENTIALS : OSROUTE_RESTRICTED;
}

// A setting that cannot be read counts as not set, the same as one that holds 0.
bool COnDeviceSetupHandlerKTR::IntegerSettingSet(SettingID id) const
{
    uint32_t value = 0;
    return m_ServerSettings->GetSetting(id, value) == 0 && value != 0;
}

// One of the three signs is enough. SubmitAccountAnswer uses this to choose between adding a mail
// account to an existing service and creating the service first.
bool COnDeviceSetupHandlerKTR::IsAlreadySetUp() const
{
    return IntegerSettingSet(kSetUpSetting) || IntegerSettingSet(kSyncEndedSetting) || HasPipeCredentials();
}

// Decides whether an error ends the setup or is shown before the user goes on. The order of the
// tests matters, since single codes are picked out before the rule for their whole component
// applies.
bool COnDeviceSetupHandlerKTR::IsFatalError(DSRESULT code) const
{
    if (code == 0)
        return false;
    // Before a state is loaded there is no screen to return to, so any error is final.
    if (m_StateData.m_State == ODS_NONE)
        return true;
    // The component is the second-lowest byte of the code: 3680 is 0x0E60, so its component is
    // 0x0E, and 7939 is 0x1F03, so its component is 0x1F.
    const int component = (code >> 8) & 0xFF;
    if (component == 0x1B)
        return code == ODS_SERVICECODESREFUSED || code == ODS_ANSWERINERRORSTATE;
    if (component == 0x01 || component == 0x16)
        return false;
    // Both codes belong to component 0x0E, which the next test lets pass, so they have to be
    // caught here first. Rejected logins such as 3588 (0x0E04) do reach that test and are not
    // fatal.
    if (code == 3680 || code == 3678)
        return true;
    if (component == 0x0E)
        return false;
    if (code == 7939 || code == 7182 || code == ODS_USERCANCEL_ALT || code == ODS_USERCANCEL || code == 8198)
        return false;
    if (component == 0x14)
        return false;
    return true;
}

// ---- States ----

void COnDeviceSetupHandlerKTR::Reset()
{
    // Puts everything back to the point before Start, with fresh device settings in place of the
    // entered account. It also clears m_NextState, so a caller that wants to go on has to set the
    // next state after this call.
    m_ServerCode = -1;
    m_ErrorCode = 0;
    FreeStateData();
    m_StateData.m_State = ODS_NONE;
    delete m_pAccountSettings;
    m_pAccountSettings = BuildDeviceSettings();
    delete m_LookedUp;
    m_LookedUp = nullptr;
    m_ErrorText.Set(static_cast<const char*>(nullptr));
    m_Attempts = 0;
    m_Outcome = 0;
    m_NextState = ODS_NONE;
    m_PreviousState = ODS_NONE;
    m_DoneCode = ODSDONE_RUNNING;
    m_TermsFlag = 1;
}

DSRESULT COnDeviceSetupHandlerKTR::Start()
{
    // The state is still ODS_NONE after a Reset, so the first screen gets ODS_NONE as its previous
    // state.
    m_NextState = ODS_ENTER_ACCOUNT;
    return LoadNextState();
}

// Moves to m_NextState and shows it. The account settings are prepared first, because the new
// record is built from them, and the screen is called last, when its record exists. Afterwards
// m_NextState and the current state are equal, which Submit relies on to tell that an answer chose
// no other state.
DSRESULT COnDeviceSetupHandlerKTR::LoadNextState()
{
    if (m_NextState == ODS_NONE)
        return 0;
    LogNumber(2, "Loading next state: ", m_NextState);
    PrepareTransition(m_NextState);
    FreeStateData();
    m_PreviousState = m_StateData.m_State;
    m_StateData.m_State = m_NextState;
    CreateStateData();
    ShowState();
    return 0;
}

void COnDeviceSetupHandlerKTR::MaintainState()
{
    // Shows the same state again with a new record. Unlike LoadNextState it leaves m_PreviousState
    // alone, so a later step back still leads to where the user came from, and it skips
    // PrepareTransition, so a provider look-up is kept.
    LogNumber(2, "Maintain state: ", m_StateData.m_State);
    FreeStateData();
    CreateStateData();
    ShowState();
}

// Puts the found provider's user name and server fields over those of the account. With no look-up
// it does nothing, so callers need not check.
void COnDeviceSetupHandlerKTR::MergeLookedUp()
{
    if (m_LookedUp == nullptr)
        return;
    m_pAccountSettings->SetEmailUser(m_LookedUp->GetEmailUser());
    m_pAccountSettings->MergeServerFields(*m_LookedUp);
}

void COnDeviceSetupHandlerKTR::PrepareTransition(int state)
{
    switch (state) {
    case ODS_ENTER_ACCOUNT: {
        // Returning to the first screen keeps just the address and password; server fields, terms
        // and response codes of the last try go with the old settings. Both texts are read from
        // the old object before it is deleted.
        CAccountSettings* rebuilt = BuildDeviceSettings();
        rebuilt->SetEmailAddress(m_pAccountSettings->GetEmailAddress());
        rebuilt->SetEmailPwd(m_pAccountSettings->GetEmailPwd());
        delete m_pAccountSettings;
        m_pAccountSettings = rebuilt;
        break;
    }
    case ODS_ACCOUNT_DETAILS:
        MergeLookedUp();
        break;
    case ODS_NO_SERVICE:
        // Returns rather than breaks, so that m_LookedUp survives this transition: CreateStateData
        // merges it when it builds the record for ODS_NO_SERVICE.
        m_pAccountSettings->SetResponseCode(-1);
        return;
    default:
        break;
    }
    // Whether it was merged above or not, the look-up belonged to the state being left and must
    // not reach a later account.
    delete m_LookedUp;
    m_LookedUp = nullptr;
}

void COnDeviceSetupHandlerKTR::CreateStateData()
{
    switch (m_StateData.m_State) {
    case ODS_CREATE_SERVICE:
        m_StateData.m_CreateService = new CSetupCreateServiceAnswer();
        // The flag comes from the last CheckServiceCodes, or is 1 if none has completed since
        // Reset.
        m_StateData.m_CreateService->termsFlag = m_TermsFlag;
        break;
    case ODS_SHOW_TERMS:
        m_StateData.m_Terms = new CSetupTermsAnswer();
        // The record points into m_pAccountSettings instead of holding its own terms, so the
        // settings must not be replaced while the terms screen uses it.
        m_StateData.m_Terms->terms = &m_pAccountSettings->GetTerms();
        break;
    case ODS_ADD_EMAIL_ACCOUNT:
        m_StateData.m_Plain = new CSetupPlainAnswer();
        break;
    case ODS_COMPLETE:
        break;
    case ODS_ERROR:
        m_StateData.m_Error = new CSetupErrorRecord();
        m_StateData.m_Error->code = m_ErrorCode;
        m_StateData.m_Error->text = m_ErrorText;
        break;
    case ODS_TOO_MANY_ATTEMPTS:
    case ODS_NO_SERVICE:
        MergeLookedUp();
        // fall through
    case ODS_ENTER_ACCOUNT:
    case ODS_ACCOUNT_DETAILS:
    case ODS_ENTER_MSISDN:
    case ODS_VERIFY_PASSWORD:
    case ODS_VERIFY_USER:
    case ODS_ENTER_EMAIL_USER:
        // The screens that edit the account share one kind of record, which starts from the
        // current settings and with an action that stands for "not answered yet".
        m_StateData.m_Account = new CSetupAccountAnswer{SETUP_ACTION_INITIAL, *m_pAccountSettings, m_UserValidation};
        break;
    default:
        break;
    }
}

// At most one of the records is set at a time, and deleting null does nothing, so all are simply
// deleted. Setting them to null makes repeated calls harmless, as when Done is followed by the
// destructor.
void COnDeviceSetupHandlerKTR::FreeStateData()
{
    delete m_StateData.m_Account;
    delete m_StateData.m_CreateService;
    delete m_StateData.m_Terms;
    delete m_StateData.m_Plain;
    delete m_StateData.m_Error;
    m_StateData.m_Account = nullptr;
    m_StateData.m_CreateService = nullptr;
    m_StateData.m_Terms = nullptr;
    m_StateData.m_Plain = nullptr;
    m_StateData.m_Error = nullptr;
}

void COnDeviceSetupHandlerKTR::ShowState()
{
    switch (m_StateData.m_State) {
    case ODS_ENTER_ACCOUNT: m_UI->ShowEnterAccount(); break;
    case ODS_ACCOUNT_DETAILS: m_UI->ShowAccountDetails(); break;
    case ODS_ENTER_MSISDN: m_UI->ShowEnterMSISDN(); break;
    case ODS_CREATE_SERVICE: m_UI->ShowCreateService(); break;
    case ODS_SHOW_TERMS: m_UI->ShowTerms(); break;
    case ODS_ADD_EMAIL_ACCOUNT: m_UI->ShowAddEmailAccount(); break;
    case ODS_VERIFY_PASSWORD: m_UI->ShowVerifyPassword(); break;
    case ODS_VERIFY_USER: m_UI->ShowVerifyUser(); break;
    case ODS_ENTER_EMAIL_USER: m_UI->ShowEnterEmailUser(); break;
    case ODS_TOO_MANY_ATTEMPTS: m_UI->ShowTooManyAttempts(); break;
    case ODS_COMPLETE: m_UI->ShowComplete(); break;
    case ODS_NO_SERVICE: m_UI->ShowNoService(); break;
    case ODS_ERROR: m_UI->ShowErrorState(); break;
    default: break;
    }
}

// ---- Ending ----

void COnDeviceSetupHandlerKTR::Finish()
{
    // ODS_NO_SERVICE also ends here, but only a completed setup counts as a success in m_Outcome.
    if (m_StateData.m_State == ODS_COMPLETE)
        m_Outcome = 1;
    Done(ODSDONE_FINISHED);
}

void COnDeviceSetupHandlerKTR::Abort(DSRESULT code)
{
    if (code == 0)
        m_ErrorCode = 0;
    m_Outcome = 0;
    Done(ODSDONE_ABORTED);
}

// Keeps an error that is already recorded, which is how Fail passes its code on: Fail(3680) ends
// with 3680, while a cancel without an earlier error ends with ODS_USERCANCEL.
void COnDeviceSetupHandlerKTR::Cancel()
{
    if (m_ErrorCode == 0)
        m_ErrorCode = ODS_USERCANCEL;
    m_Outcome = 0;
    Done(ODSDONE_CANCELLED);
}

void COnDeviceSetupHandlerKTR::Fail(DSRESULT code)
{
    if (code != 0)
        m_ErrorCode = code;
    Cancel();
}

// Stops the request in progress but not the setup: the state and its record stay, and the code is
// only logged.
void COnDeviceSetupHandlerKTR::CancelRequest(DSRESULT code)
{
    LogNumber(2, "Cancelling request: ", code);
    m_OnlineServices.Cancel();
}

// The common end of the setup. It frees the state's record, so a caller that holds a pointer or
// reference to the answer must not use it afterwards; Answer therefore returns straight after each
// ending.
void COnDeviceSetupHandlerKTR::Done(int code)
{
    char line[64];
    snprintf(line, sizeof(line), "Done: %d,%d", code, static_cast<int>(m_ErrorCode));
    Log(2, line);
    m_DoneCode = code;
    // Any ending but a finished one takes back the credentials this run stored, so a half-done
    // setup leaves no user behind.
    if (code != ODSDONE_FINISHED)
        ResetQXMUser();
    FreeStateData();
    m_OnlineServices.End();
    // The UI hears of the end last, once the record is freed and the services are told to end. An
    // abort is not reported to it; the other endings pass the error code, which is 0 for a
    // success.
    if (code != ODSDONE_ABORTED)
        m_UI->SetupDone(m_ErrorCode);
}

void COnDeviceSetupHandlerKTR::ResetQXMUser()
{
    // The flags are set only when this run really changed a setting, so a user or password that
    // was already stored with the same value is left in place.
    if (m_UserSet) {
        Log(0, "ResetQXMUser");
        m_ServerSettings->SetSetting(kUserNameSetting, static_cast<CMGString<char>*>(nullptr));
        m_UserSet = 0;
    } else {
        Log(2, "ResetQXMUser: Not needed");
    }
    // A password this setup stored goes with the user it belonged to.
    if (m_PasswordSet) {
        m_ServerSettings->SetSetting(kPasswordSetting, static_cast<CMGString<char>*>(nullptr));
        m_PasswordSet = 0;
    }
}

void COnDeviceSetupHandlerKTR::ClearError()
{
    m_ErrorCode = 0;
    m_ServerCode = -1;
    m_ErrorText.Set(static_cast<const char*>(nullptr));
}

// Returns the code when the setup has ended because of it and 0 when the user may go on. A user's
// own cancel is not fatal and not shown, as there is nothing to tell.
DSRESULT COnDeviceSetupHandlerKTR::ConsiderError(DSRESULT code)
{
    LogNumber(2, "Considering err of ", code);
    m_ErrorCode = code;
    if (IsFatalError(code)) {
        Done(ODSDONE_FAILED);
        return code;
    }
    if (code != ODS_USERCANCEL && code != ODS_USERCANCEL_ALT)
        m_UI->ShowError(code);
    // The server code and error text are cleared as soon as ShowError returns, so the UI has to
    // read them during that call.
    ClearError();
    return 0;
}

// ---- Answers ----

DSRESULT COnDeviceSetupHandlerKTR::Submit()
{
    // Handles the answer of the current screen. For an account that needs server details, Answer
    // sets m_NextState to ODS_ACCOUNT_DETAILS and LoadNextState shows it. For a login rejected
    // with a non-fatal code, ConsiderError shows the error, m_NextState is unchanged and the same
    // screen comes back.
    Log(2, "Submit");
    ClearError();
    DSRESULT result = Answer();
    if (result != 0) {
        result = ConsiderError(result);
        if (result != 0)
            return result;
    }
    // A cancel or finish also comes back from Answer as 0, but the setup is over and its record
    // freed, so no state may be loaded after it.
    if (IsDone())
        return 0;
    if (m_NextState == m_StateData.m_State) {
        MaintainState();
        return 0;
    }
    return LoadNextState();
}

// A device that already has the service needs just the mail account; any other goes through
// service codes and service creation as well.
DSRESULT COnDeviceSetupHandlerKTR::SubmitAccountAnswer(CSetupAccountAnswer& answer, bool recheck)
{
    if (IsAlreadySetUp())
        return SubmitAccountSetUpDevice(answer.settings, recheck);
    return SubmitAccount(answer.settings, recheck);
}

// Turns the action in the current record into a step. A result of 0 means the step is settled, by
// a new m_NextState, by an ending or by staying where it is; any other result goes to
// ConsiderError.
DSRESULT COnDeviceSetupHandlerKTR::Answer()
{
    const int state = m_StateData.m_State;
    auto cancel = [this]() -> DSRESULT {
        Cancel();
        return 0;
    };
    auto back = [this](int to) -> DSRESULT {
        m_NextState = to;
        return 0;
    };
    switch (state) {
    case ODS_ENTER_ACCOUNT:
    case ODS_ACCOUNT_DETAILS:
    case ODS_ENTER_MSISDN:
    case ODS_ENTER_EMAIL_USER: {
        CSetupAccountAnswer* answer = m_StateData.m_Account;
        if (answer == nullptr)
            return ODS_GENERALFAILURE;
        // On the first screen the address is always checked with the service. The later screens
        // ask for a recheck, which skips that request while the address is unchanged.
        if (answer->action == ODSACTION_SUBMIT)
            return SubmitAccountAnswer(*answer, state != ODS_ENTER_ACCOUNT);
        // The details screen can be reached from several states, for instance after a failed
        // CreateService, so back goes to the first screen rather than to m_PreviousState.
        if (answer->action == ODSACTION_BACK && state == ODS_ACCOUNT_DETAILS)
            return back(ODS_ENTER_ACCOUNT);
        if (answer->action == ODSACTION_BACK && state != ODS_ENTER_ACCOUNT)
            return back(m_PreviousState);
        return cancel();
    }
    case ODS_CREATE_SERVICE: {
        CSetupCreateServiceAnswer* answer = m_StateData.m_CreateService;
        // Without a record this returns 0 and not an error, so Submit shows the same screen again
        // with a new record.
        if (answer == nullptr)
            return 0;
        switch (answer->action) {
        case ODSACTION_ACCEPT: return CreateService();
        case ODSACTION_DECLINE:
            // ODS_NO_SERVICE ends through Finish, and Done does not reset the user for a finished
            // setup, so stored credentials have to be taken back here.
            ResetQXMUser();
            return back(ODS_NO_SERVICE);
        case ODSACTION_BACK: return back(ODS_ENTER_ACCOUNT);
        case ODSACTION_READTERMS: return FetchTerms();
        default: return cancel();
        }
    }
    case ODS_SHOW_TERMS:
        if (m_StateData.m_Terms == nullptr)
            return ODS_GENERALFAILURE;
        return back(ODS_CREATE_SERVICE);
    case ODS_ADD_EMAIL_ACCOUNT: {
        CSetupPlainAnswer* answer = m_StateData.m_Plain;
        if (answer == nullptr)
            return ODS_GENERALFAILURE;
        switch (answer->action) {
        case ODSACTION_SUBMIT:
        case ODSACTION_ACCEPT: return AddEmailAccount();
        case ODSACTION_DECLINE: return back(ODS_NO_SERVICE);
        case ODSACTION_BACK: return back(ODS_ENTER_ACCOUNT);
        default: return cancel();
        }
    }
    case ODS_VERIFY_PASSWORD:
    case ODS_VERIFY_USER: {
        // Without its record the screen cannot be answered: a failure like
        // the other screens', not a crash.
        CSetupAccountAnswer* answer = m_StateData.m_Account;
        if (answer == nullptr)
            return ODS_GENERALFAILURE;
        if (answer->action == ODSACTION_SUBMIT)
            return state == ODS_VERIFY_PASSWORD ? SubmitQXMPasswordVerificationResponse(*answer)
                                                : SubmitQXMUserVerificationResponse(*answer);
        // The password is asked for from two places. When a rejected login interrupted adding the
        // mail account, back returns to that step; otherwise it returns to the first screen.
        if (answer->action == ODSACTION_BACK)
            return back(state == ODS_VERIFY_PASSWORD && m_PreviousState == ODS_ADD_EMAIL_ACCOUNT
                            ? ODS_ADD_EMAIL_ACCOUNT
                            : ODS_ENTER_ACCOUNT);
        return cancel();
    }
    case ODS_TOO_MANY_ATTEMPTS: {
        CSetupAccountAnswer* answer = m_StateData.m_Account;
        if (answer == nullptr)
            return ODS_GENERALFAILURE;
        if (answer->action == ODSACTION_ACCEPT) {
            // Reset has to come first, since it sets m_NextState to ODS_NONE. It also sets the
            // attempts to 0 and frees the record, so answer is not used after it.
            Reset();
            return back(ODS_ENTER_ACCOUNT);
        }
        if (answer->action == ODSACTION_DECLINE) {
            // Submit has already cleared the error, so giving up here reports 0 to the UI, and the
            // credentials stay stored because the setup counts as finished.
            Done(ODSDONE_FINISHED);
            return 0;
        }
        return cancel();
    }
    case ODS_COMPLETE:
    case ODS_NO_SERVICE:
        Finish();
        return 0;
    case ODS_ERROR:
        // IsFatalError lists this code as fatal, so an answer to the error screen ends the setup.
        return m_StateData.m_Error ? ODS_ANSWERINERRORSTATE : 0;
    default:
        return 0;
    }
}

// ---- Requests ----

DSRESULT COnDeviceSetupHandlerKTR::Request(int request, bool withEnd, const std::function<DSRESULT()>& send)
{
    // Wraps one request in the UI's progress calls. send has returned before RequestEnded is
    // called, and its result is passed on untouched, so the UI is told of the end on failure too.
    if (withEnd)
        m_UI->RequestStarted(request);
    else
        m_UI->RequestStartedNoEnd(request);
    DSRESULT result = send();
    if (withEnd)
        m_UI->RequestEnded();
    return result;
}

DSRESULT COnDeviceSetupHandlerKTR::Connect()
{
    return Request(1, true, [this] { return m_OnlineServices.Connect(OSROUTE_GATEWAY_CREDENTIALS); });
}

// Takes the entered fields over into m_pAccountSettings and asks the service about the address.
// The verdict goes into the answer's response code, where both callers read it: 210 means the
// account can be used as it is, 212 that server details are needed.
DSRESULT COnDeviceSetupHandlerKTR::CheckAccountConditions(CAccountSettings& answer, bool recheck)
{
    if (m_pAccountSettings == nullptr)
        return ODS_GENERALFAILURE;
    // Compared before the fields are copied, as afterwards both addresses would be the same. Two
    // missing addresses do not count as equal.
    const bool same = recheck && HasText(m_pAccountSettings->GetEmailAddress()) && HasText(answer.GetEmailAddress()) &&
                      m_pAccountSettings->GetEmailAddress()->Equals(*answer.GetEmailAddress());
    m_pAccountSettings->CopyEnteredFields(answer);
    m_pAccountSettings->MergeServerFields(answer);
    m_pAccountSettings->SetMSISDN(answer.GetMSISDN());
    // The address has been checked before, so its 210 is set without a request. This also skips
    // the provider look-up, and the details the user has just typed stay as they are.
    if (same) {
        answer.SetResponseCode(210);
        return 0;
    }
    CEmailAccount account;
    account.SetEmailAddress(m_pAccountSettings->GetEmailAddress());
    const int route = ResolveRoute(OSROUTE_GATEWAY);
    DSRESULT result = Request(15, true, [&] { return m_OnlineServices.IsAddressSupported(route, account); });
    if (result == 0) {
        const int status = m_UserValidation.GetStatus();
        // A status of 0 or 1 passes. Status 5 and the result ODS_ADDRESSUNSUPPORTED mean the same
        // thing, so both are reported as ODS_ADDRESSREJECTED, and the second also records the 5.
        if (status != 1 && status != 0)
            result = status == 5 ? ODS_ADDRESSREJECTED : ODS_GENERALFAILURE;
    } else if (result == ODS_ADDRESSUNSUPPORTED) {
        m_UserValidation.SetStatus(5);
        result = ODS_ADDRESSREJECTED;
    }
    answer.SetResponseCode(account.GetResponseCode());
    if (result != 0)
        return result;
    if (answer.GetResponseCode() == 210)
        LookupProviderSettings();
    return 0;
}

DSRESULT COnDeviceSetupHandlerKTR::SubmitAccountSetUpDevice(CAccountSettings& answer, bool recheck)
{
    DSRESULT result = CheckAccountConditions(answer, recheck);
    if (result != 0)
        return result;
    switch (answer.GetResponseCode()) {
    case 210: m_NextState = ODS_ADD_EMAIL_ACCOUNT; return 0;
    case 212: m_NextState = ODS_ACCOUNT_DETAILS; return 0;
    default:
        LogNumber(0, "Unhandled server response code = ", answer.GetResponseCode());
        return ODS_GENERALFAILURE;
    }
}

// The way for a device without the service: check the address, fetch the service codes, then
// choose by account status. 552 asks for the user's login, 550 connects to the account at once,
// and anything else first offers to create the service.
DSRESULT COnDeviceSetupHandlerKTR::SubmitAccount(CAccountSettings& answer, bool recheck)
{
    DSRESULT result = CheckAccountConditions(answer, recheck);
    if (result != 0)
        return result;
    if (answer.GetResponseCode() == 212) {
        m_NextState = ODS_ACCOUNT_DETAILS;
        return 0;
    }
    if (answer.GetResponseCode() != 210) {
        LogNumber(0, "Unhandled server response code = ", answer.GetResponseCode());
        return ODS_GENERALFAILURE;
    }
    result = CheckServiceCodes();
    // A refusal because of a missing phone number can be mended by asking for it, so it leads to
    // ODS_ENTER_MSISDN. Other refusals are returned, and ODS_SERVICECODESREFUSED is fatal in
    // IsFatalError.
    if (result != 0) {
        const CMGString<char>* error = m_pAccountSettings->GetError();
        if (result == ODS_SERVICECODESREFUSED && error && error->Equals("MSISDN Required")) {
            m_NextState = ODS_ENTER_MSISDN;
            return 0;
        }
        return result;
    }
    if (m_pAccountSettings->GetAccountCreate() == 0) {
        m_NextState = ODS_NO_SERVICE;
        return 0;
    }
    switch (m_pAccountSettings->GetAccountStatus()) {
    case 552: m_NextState = ODS_VERIFY_USER; return 0;
    case 550: break;
    default: m_NextState = ODS_CREATE_SERVICE; return 0;
    }
    result = Request(23, true, [this] { return m_OnlineServices.CreateService(OSROUTE_RESTRICTED, *m_pAccountSettings); });
    if (result != 0)
        return result;
    // For an account with status 550 the expected reply is status 2 with code 550; any other
    // combination is treated as a failure before credentials are stored.
    if (m_pAccountSettings->GetStatus() != 2 || m_pAccountSettings->GetResponseCode() != 550) {
        LogNumber(0, "Unhandled server response code = ", m_pAccountSettings->GetResponseCode());
        return ODS_GENERALFAILURE;
    }
    // Connect takes the login from the validation record, so the credentials must be stored before
    // it.
    StoreAccountCredentials();
    result = Connect();
    if (result == 0) {
        MarkSetUp();
        m_NextState = ODS_COMPLETE;
        return 0;
    }
    // 3676 is 0x0E5C, a component that is not fatal, so the error is shown and the user gets the
    // same screen again, with the old response code cleared.
    if (result == 3676) {
        m_pAccountSettings->SetResponseCode(-1);
        return result;
    }
    if (IsAuthenticationRejected(result)) {
        m_NextState = ODS_VERIFY_PASSWORD;
        return 0;
    }
    return result;
}

DSRESULT COnDeviceSetupHandlerKTR::CheckServiceCodes()
{
    DSRESULT result =
        Request(24, true, [this] { return m_OnlineServices.GetServiceCodes(OSROUTE_RESTRICTED, *m_pAccountSettings); });
    if (result != 0)
        return result;
    const int status = m_pAccountSettings->GetStatus();
    if (status != 1 && status != 0)
        return ODS_SERVICECODESREFUSED;
    // The service writes its yes with the quotes.
    const CMGString<char>* email = m_pAccountSettings->GetServiceCode("EMAIL");
    // A missing EMAIL code, or one without the quotes, counts as not enabled. The flag is the
    // reverse of the answer: "Y" in quotes gives 0, everything else 1.
    const bool enabled = email && (email->Equals("\"Y\"") || email->Equals("\"YES\""));
    m_TermsFlag = enabled ? 0 : 1;
    return 0;
}

// Sets m_NextState only on success, so a caller that gets an error can choose another state or
// leave the current one to be shown again.
DSRESULT COnDeviceSetupHandlerKTR::ConnectAndFinish()
{
    DSRESULT result = Connect();
    if (result == 0) {
        MarkSetUp();
        m_NextState = ODS_COMPLETE;
    }
    return result;
}

DSRESULT COnDeviceSetupHandlerKTR::CreateService()
{
    // Set before the request because the settings themselves are what is sent; this method is
    // reached by accepting the offer.
    m_pAccountSettings->SetTerms_Accepted(1);
    DSRESULT result =
        Request(23, true, [this] { return m_OnlineServices.CreateService(OSROUTE_RESTRICTED, *m_pAccountSettings); });
    if (result != 0)
        return result;
    // With status 1 the setup is complete without a connect. The credentials are stored all the
    // same, for later connections.
    if (m_pAccountSettings->GetStatus() == 1) {
        StoreAccountCredentials();
        MarkSetUp();
        m_NextState = ODS_COMPLETE;
        return 0;
    }
    const int code = m_pAccountSettings->GetResponseCode();
    switch (code) {
    case 550:
        StoreAccountCredentials();
        result = ConnectAndFinish();
        if (IsAuthenticationRejected(result)) {
            m_NextState = ODS_VERIFY_PASSWORD;
            return 0;
        }
        return result;
    case 564:
    case 568:
    case 574:
        // The count is shared with AddEmailAccount and goes back to 0 only in Reset, so returning
        // to the first screen gives no new attempts. The limit itself is still allowed: the
        // failure that takes the count above kMaxAttempts leads to ODS_TOO_MANY_ATTEMPTS.
        ++m_Attempts;
        m_NextState = m_Attempts > kMaxAttempts ? ODS_TOO_MANY_ATTEMPTS : ODS_ACCOUNT_DETAILS;
        return 0;
    default:
        LogNumber(0, "Unhandled server response code = ", code);
        return ODS_GENERALFAILURE;
    }
}

DSRESULT COnDeviceSetupHandlerKTR::FetchTerms()
{
    CTermsMap& terms = m_pAccountSettings->GetTerms();
    for (uint32_t i = 0; i < terms.GetCount(); ++i) {
        const CMGString<char>* id = nullptr;
        const CMGString<char>* text = nullptr;
        terms.GetAt(i, id, text);
        // Entries without an id cannot be asked for, and those that already have a text are not
        // fetched twice. After a failure the texts fetched so far stay, so another try asks just
        // for the rest.
        if (!HasText(id) || HasText(text))
            continue;
        CSetupText fetched;
        if (GetTermsText(id, fetched) != 0)
            return ODS_TERMSFAILED;
        terms.SetText(id, fetched.Get());
    }
    m_NextState = ODS_SHOW_TERMS;
    return 0;
}

DSRESULT COnDeviceSetupHandlerKTR::GetTermsText(const CMGString<char>* termId, CSetupText& text)
{
    CTermsRequest request;
    request.SetLang(m_pAccountSettings->GetLang());
    request.SetTermID(termId);
    const int route = ResolveRoute(OSROUTE_GATEWAY);
    // The reply is written into the request object itself, so status and terms are read from it
    // afterwards. On any failure the caller's text is left untouched.
    DSRESULT result = Request(12, true, [&] { return m_OnlineServices.GetTermsConditions(route, request); });
    if (result != 0)
        return result;
    if (request.GetStatus() != 1 && request.GetStatus() != 0)
        return ODS_GENERALFAILURE;
    text.Set(request.GetTerms());
    return 0;
}

DSRESULT COnDeviceSetupHandlerKTR::AddEmailAccount()
{
    // The progress calls are made by hand here, and every path leads to the one return at the end,
    // so RequestEnded matches this call whatever the reply.
    m_UI->RequestStarted(4);
    DSRESULT result = ODS_GENERALFAILURE;
    if (m_pAccountSettings) {
        // The service writes its reply into this object, not into m_pAccountSettings, so the
        // fields worth keeping are copied back below.
        CEmailAccount account(*m_pAccountSettings);
        result = m_OnlineServices.SaveEmailAccount(OSROUTE_GATEWAY_CREDENTIALS, account);
        if (result == 0) {
            const int code = account.GetResponseCode();
            // Code 560 counts as a success even when the status is not 1.
            if (account.GetStatus() == 1 || code == 560) {
                m_NextState = ODS_COMPLETE;
            } else if (code == 564) {
                ++m_Attempts;
                if (m_Attempts > kMaxAttempts) {
                    m_NextState = ODS_TOO_MANY_ATTEMPTS;
                    m_ServerCode = 564;
                    // A result other than 0 together with a new m_NextState does both: unless the
                    // code is fatal, Submit first shows the error and then loads that state.
                    result = ODS_TOOMANYATTEMPTS_564;
                } else {
                    m_NextState = ODS_ACCOUNT_DETAILS;
                }
            } else if (code == 568) {
                // The user name from the reply is taken as a proposal for the next screen, but
                // only if the user has not entered one.
                if (!HasText(m_pAccountSettings->GetEmailUser()))
                    m_pAccountSettings->SetEmailUser(account.GetEmailUser());
                ++m_Attempts;
                if (m_Attempts > kMaxAttempts) {
                    m_NextState = ODS_TOO_MANY_ATTEMPTS;
                    m_ServerCode = 568;
                    result = ODS_TOOMANYATTEMPTS_568;
                } else {
                    m_NextState = ODS_ENTER_EMAIL_USER;
                }
            } else if (code == 571) {
                m_NextState = ODS_ENTER_ACCOUNT;
                m_ServerCode = 571;
                result = ODS_ADDACCOUNTREFUSED_571;
            } else {
                m_NextState = ODS_ENTER_ACCOUNT;
                m_ErrorText.Set(account.GetError());
                m_ServerCode = code;
                result = ODS_ADDACCOUNTREFUSED;
            }
        } else if (IsAuthenticationRejected(result)) {
            // Cleared to 0 so that no error is shown before the password screen. Loading that
            // screen makes ODS_ADD_EMAIL_ACCOUNT its previous state, which tells the password
            // answer to resume here.
            m_NextState = ODS_VERIFY_PASSWORD;
            result = 0;
        }
    }
    m_UI->RequestEnded();
    return result;
}

DSRESULT COnDeviceSetupHandlerKTR::SubmitQXMPasswordVerificationResponse(CSetupAccountAnswer& answer)
{
    m_UI->RequestStarted(1);
    // Only the password is replaced; the stored user stays. It is written before the connect,
    // which uses it.
    StorePassword(answer.settings.GetQXMPwd());
    m_UI->RequestEnded();
    DSRESULT result = Connect();
    if (result == 0) {
        if (m_PreviousState == ODS_ADD_EMAIL_ACCOUNT) {
            // Set as a fallback before the retry: if AddEmailAccount fails without choosing a
            // state, the user lands on the add-account screen and is not asked for the accepted
            // password again.
            m_NextState = ODS_ADD_EMAIL_ACCOUNT;
            return AddEmailAccount();
        }
        MarkSetUp();
        m_NextState = ODS_COMPLETE;
        return 0;
    }
    // This code ends the password tries at once, without an error message and whatever m_Attempts
    // says. Another rejected login, such as 3588, is returned, shown, and leaves the user on this
    // screen.
    if (result == 3617) {
        m_NextState = ODS_TOO_MANY_ATTEMPTS;
        if (m_pAccountSettings)
            m_pAccountSettings->SetResponseCode(-1);
        return 0;
    }
    return result;
}

DSRESULT COnDeviceSetupHandlerKTR::SubmitQXMUserVerificationResponse(CSetupAccountAnswer& answer)
{
    m_UI->RequestStarted(1);
    m_pAccountSettings->SetQXMUser(answer.settings.GetQXMUser());
    m_pAccountSettings->SetQXMPwd(answer.settings.GetQXMPwd());
    StoreCredentials(m_pAccountSettings->GetQXMUser(), m_pAccountSettings->GetQXMPwd());
    m_UI->RequestEnded();
    // A rejected login is not turned into another state here, so the error is shown and the user
    // screen comes back.
    return ConnectAndFinish();
}

// ---- Credentials ----

void COnDeviceSetupHandlerKTR::StoreAccountCredentials()
{
    // The mail address and mail password serve as user name and password of the service too.
    m_pAccountSettings->SetQXMUser(m_pAccountSettings->GetEmailAddress());
    StoreCredentials(m_pAccountSettings->GetEmailAddress(), m_pAccountSettings->GetEmailPwd());
}

void COnDeviceSetupHandlerKTR::StoreCredentials(const CMGString<char>* user, const CMGString<char>* password)
{
    // The connection takes the credentials from the validation record.
    m_UserValidation.SetUserName(user);
    // The setting is written only when it differs, and m_UserSet records that it was. ResetQXMUser
    // relies on this to remove just what this run wrote.
    if (m_ServerSettings->IsSettingDifferent(kUserNameSetting, user)) {
        CMGString<char> copy;
        if (user)
            copy = *user;
        m_ServerSettings->SetSetting(kUserNameSetting, user ? &copy : nullptr);
        m_UserSet = 1;
    }
    StorePassword(password);
}

void COnDeviceSetupHandlerKTR::StorePassword(const CMGString<char>* password)
{
    // The record is updated even if the setting already holds this password, because the record
    // may still have an older one.
    m_UserValidation.SetPassword(password);
    if (m_ServerSettings->IsSettingDifferent(kPasswordSetting, password)) {
        CMGString<char> copy;
        if (password)
            copy = *password;
        m_ServerSettings->SetSetting(kPasswordSetting, password ? &copy : nullptr);
        m_PasswordSet = 1;
    }
}

void COnDeviceSetupHandlerKTR::MarkSetUp()
{
    // From now on IsAlreadySetUp answers true, so later account answers take the shorter way
    // through SubmitAccountSetUpDevice.
    m_ServerSettings->SetSetting(kSetUpSetting, 1u);
}

// ---- Provider look-up ----

void COnDeviceSetupHandlerKTR::LookupProviderSettings()
{
    // Only a provider found replaces what the user entered: an empty
    // look-up would merge empty server fields and a null user name over them.
    delete m_LookedUp;
    // Set to null at once, so each early return below leaves no look-up and MergeLookedUp does
    // nothing. The look-up is a help, not a condition: its failures are not reported to the
    // caller.
    m_LookedUp = nullptr;
    CClientDeploymentParameters parameters(10);
    delete parameters.SetAt(CCDSPARAM_applicationCode, new CMGString<char>("email"));
    if (m_pAccountSettings->GetEmailAddress())
        delete parameters.SetAt(CCDSPARAM_address, new CMGString<char>(*m_pAccountSettings->GetEmailAddress()));
    delete parameters.SetAt(CCDSPARAM_password, new CMGString<char>(""));
    delete parameters.SetAt(CCDSPARAM_test, new CMGString<char>("none"));
    if (HasText(m_pAccountSettings->GetEmailUser()))
        delete parameters.SetAt(CCDSPARAM_username, new CMGString<char>(*m_pAccountSettings->GetEmailUser()));
    CClientDeploymentRequests requests(m_ServerSettings, m_SystemSettings);
    CClientDeploymentTree tree;
    DSRESULT result = requests.Request(CCDSOP_DetermineAccount, parameters, tree);
    requests.Disconnect();
    // Exactly one provider is required, since with two or more nothing here could tell which one
    // fits the account.
    if (result != 0 || tree.GetRootStatus() != 1 || tree.GetRoot()->GetProviderCount() != 1)
        return;
    CClientDeploymentProvider* provider = tree.GetRoot()->GetProvider(0);
    if (provider == nullptr)
        return;
    m_LookedUp = new CAccountSettings();
    CMGString<char> text;
    if (CClientDeploymentProviderAccount* account = provider->GetAccount())
        if (account->GetUsername(text) || account->GetAccountUsername(text))
            m_LookedUp->SetEmailUser(&text);
    if (CClientDeploymentEmailProtocol* incoming = provider->GetPreferredServer(0)) {
        int protocol = CCDS_PROTOCOL_NONE;
        incoming->GetProtocol(protocol);
        m_LookedUp->SetType(protocol);
        if (incoming->GetServer(text))
            m_LookedUp->SetServer(&text);
        if (incoming->GetPort(text))
            m_LookedUp->SetPort(&text);
        if (incoming->GetAccountUsername(text))
            m_LookedUp->SetServerUser(&text);
        // Index 0 is the incoming server and index 1 the outgoing one. Each text is set only if
        // the provider has it.
        m_LookedUp->SetSSL(incoming->IsSSL() ? 1 : 0);
    }
    if (CClientDeploymentEmailProtocol* outgoing = provider->GetPreferredServer(1)) {
        int protocol = CCDS_PROTOCOL_NONE;
        // An outgoing server that is not SMTP is ignored as a whole, so the SMTP fields are not
        // filled from another protocol.
        if (outgoing->GetProtocol(protocol) && protocol == CCDS_PROTOCOL_SMTP) {
            if (outgoing->GetServer(text))
                m_LookedUp->SetSmtpServer(&text);
            if (outgoing->GetPort(text))
                m_LookedUp->SetSmtpPort(&text);
            if (outgoing->GetAccountUsername(text))
                m_LookedUp->SetSmtpUser(&text);
            m_LookedUp->SetSmtpSSL(outgoing->IsSSL() ? 1 : 0);
        }
    }
}
