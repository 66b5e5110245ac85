// What the pipe makes of the gateway's authentication answer, and the
// questions it puts to its observers for missing credentials.
#include <memory>
#include <string>
#include <vector>

#include "Device.h"
#include "FWLogger.h"
#include "IPPipe.h"

namespace {

const char kFile[] = "client_common/MobileGateway/IPPipe/IPPipeAuthentication";

constexpr SettingID kSessionIDSetting = 0x42600002;
constexpr SettingID kConnectedOnceSetting = 0x41000003;
constexpr SettingID kUniqueIDSetting = 0x42000001;
constexpr SettingID kServerNameSetting = 0x42000016;
constexpr SettingID kDestinationSetting = 0x22000001;
constexpr SettingID kSendSIDSetting = 0x41000018;
constexpr SettingID kExtraAnswerSetting = 0x2000010;
constexpr SettingID kRegenerateIDSetting = 0x1000014;
constexpr DSRESULT kCredentialRequest = 3638;
constexpr DSRESULT kStringRequest = 3671;
constexpr DSRESULT kCodeRequest = 3606;
constexpr uint32_t kAmbiguousDeviceKind = 16;
constexpr uint32_t kCodeRequestKind = 24;
// The counter is raised before it is compared with this, so the fifth counted failure in a row
// ends the sign-on, not the sixth. An answer with status 0 sets the counter back.
constexpr int kRetriesBeforeGivingUp = 5;

DSRESULT Report(int line, const char* name, DSRESULT code) { return DSReport(kFile, line, name, code); }
// The # operator takes the argument as it is written, so the report carries the name of the code
// next to its number. With pick(...) as argument the name is the whole expression, not the code it
// chose.
#define REPORT(code) Report(__LINE__, #code, (code))

// Splits at tabs and keeps empty fields, because callers go by field position: "a\t\tb" gives "a",
// "" and "b". An empty text gives one empty field, while null gives no field at all, so fields[0]
// exists only for a text that is not null.
std::vector<std::string> SplitTabs(const CMGString<char>* text)
{
    std::vector<std::string> fields;
    if (!text)
        return fields;
    std::string all;
    for (int i = 0; i < text->GetLength(); ++i)
        all += text->GetAt(i);
    size_t start = 0;
    for (;;) {
        size_t tab = all.find('\t', start);
        fields.push_back(all.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    return fields;
}

bool SameText(const CMGString<char>* a, const CMGString<char>* b) { return CMGString<char>::EqualsOptional(a, b); }

}  // namespace

// m_Choice starts at -1, which HandleAmbiguousDevice reads as no choice made. m_Code starts as the
// code of the question itself, so a request that no observer touches comes back as a failure with
// that code.
IPPipeInfoRequest::IPPipeInfoRequest(DSRESULT code, uint32_t kind, const CMGString<char>* text)
    : m_Code(code), m_Kind(kind), m_Text(text), m_Answer(nullptr), m_AnswerText(nullptr), m_Choice(-1)
{
}

// The answers belong to the request, so an observer must hand over objects made with new and not
// keep them. m_Text is borrowed and is not deleted here; the caller's text has to outlive the
// request.
IPPipeInfoRequest::~IPPipeInfoRequest()
{
    delete m_Answer;
    delete m_AnswerText;
}

// Passes the address of the caller's request to the observers and reads the code right after
// Notify returns, so an answer has to be in place by then. Callers take 0 as answered and anything
// else as refused.
DSRESULT CIPPipe::AskObservers(IPPipeInfoRequest& request)
{
    Notify(IPPIPE_NOTIFY_NEEDSINFO, reinterpret_cast<unsigned long>(&request));
    return request.m_Code;
}

void CIPPipe::ForgetCredential(int n, bool withText) { m_Credentials.ForgetCredential(n, withText); }

// Without a state there is nothing to reconnect, and the answer counts as handled with 0.
DSRESULT CIPPipe::FullReconnectAfterAnswer() { return m_State ? m_State->RequestFullReconnect(*this, true) : 0; }

// Works in a fixed order: drop the staged values, take out the cases that are not counted, count
// the failure, then act on the status. Status 6 concerns credential 0 and status 10 credential 1;
// their inner error goes on to HandleCredentialError. A result of 0 means the answer was dealt
// with, often by asking for a reconnect.
DSRESULT CIPPipe::HandleAuthenticationResult()
{
    const IPPipeReceivedMessage::AuthMsgData& answer = m_Implementor.m_Msg.m_msgdata.m_AuthMsg;
    uint32_t status = answer.m_type;
    uint32_t error = answer.m_error;
    const CMGString<char>* description = answer.m_resultsdescription;
    bool secondary = status == 10;
    int p = secondary ? 1 : 0;
    // Statuses 1 (also an answer without an inner status) and 2 say nothing
    // about the credentials: they are kept.
    bool meaningless = status == 1 || status == 2;

    if (status != 0) {
        // A server list (status 6, error 18) keeps the staged values, since ApplyServerList
        // commits them later. Other failures drop them. The index -1 drops them without touching
        // the stored phone number, as those statuses name no credential.
        if (!(status == 6 && error == 18 && description))
            m_Credentials.CredentialFailed(status == 6 ? 0 : status == 10 ? 1 : -1);
        // Handled ahead of the counter, so a duplicate device on credential 0 uses up no retry.
        // The same error under status 10 is counted and reaches HandleDuplicateDevice through
        // HandleCredentialError.
        if (status == 6 && error == 23)
            return HandleDuplicateDevice(0);
        if (status == 6 && IsRestrictedConnection())
            return REPORT(AUTHENTICATION_DENIED);
        // Four counted failures may lead to another try; the fifth gives up. The counter goes back
        // to 0 here so that a later sign-on has its full number of tries.
        if (++m_AuthFailures >= kRetriesBeforeGivingUp) {
            m_AuthFailures = 0;
            // Giving up returns before the status switch further down, so the forgetting that
            // statuses 4, 5 and 7 get there has to be done here as well.
            if (status == 4 || status == 5 || status == 7)
                ForgetCredential(0, true);
            if (status == 6 || secondary) {
                switch (error) {
                case 1: case 2: case 3: case 4: case 12: case 15: case 16: case 19:
                    ForgetCredential(p, true);
                    break;
                // For these errors it was the entered code that failed, not the credential, so the
                // session ID is cleared and the credential stays.
                case 7: case 10:
                    m_PipeSettings.SetSetting(kSessionIDSetting, static_cast<CMGString<char>*>(nullptr));
                    break;
                default:
                    break;
                }
            }
            return REPORT(AUTHENTICATION_EXCEEDEDRETRIES);
        }
    } else {
        m_AuthFailures = 0;
    }

    // Tested after the counting, so statuses 1 and 2 still use up retries. Without this return
    // they would reach the default branch, which forgets both credentials.
    if (meaningless)
        return REPORT(IPPIPE_PROTOCOL);
    switch (status) {
    case 0: {
        // The staged values are written only once the gateway has accepted them and the new state
        // has been entered. If SetState fails they stay staged until they are committed, dropped
        // or rebuilt by a later call.
        DSRESULT result = SetState(new CIPPipeAuthenticatedState(), 0);
        if (result == 0)
            m_Credentials.CommitCredentials();
        return result;
    }
    case 3:
        return REPORT(AUTHENTICATION_BADUSER);
    case 4:
    case 5:
    case 7:
        ForgetCredential(0, true);
        return FullReconnectAfterAnswer();
    case 6:
    case 10:
        return HandleCredentialError(error, secondary, description);
    // Status 8 brings no text to show, so the code is asked for without one. A refused question
    // ends the sign-on with its code; an answer leads to a full reconnect.
    case 8: {
        DSRESULT result = RequestCode(nullptr);
        return result != 0 ? result : FullReconnectAfterAnswer();
    }
    case 9:
        return REPORT(AUTHENTICATION_SECONDARYNEEDED);
    case 11:
        ForgetCredential(1, true);
        return REPORT(AUTHENTICATION_SECONDARY_DENIED);
    // These two touch credential 1 alone and ask for a partial reconnect, where the other retrying
    // statuses ask for a full one.
    case 12:
    case 13:
        ForgetCredential(1, true);
        RequestPartialReconnect(true);
        return 0;
    case 14:
        ForgetCredential(0, true);
        ForgetCredential(1, true);
        return FullReconnectAfterAnswer();
    default:
        ForgetCredential(0, true);
        ForgetCredential(1, true);
        return REPORT(IPPIPE_PROTOCOL);
    }
}

// Turns the inner error of status 6 or 10 into a retry or a reported code. The variable p selects
// the credential to forget and pick the matching code: error 12 under status 10 forgets credential
// 1 and reports AUTHENTICATION_SECONDARY_EXCEEDEDFAILURELIMIT.
DSRESULT CIPPipe::HandleCredentialError(uint32_t error, bool secondary, const CMGString<char>* description)
{
    int p = secondary ? 1 : 0;
    auto pick = [secondary](DSRESULT primary, DSRESULT second) { return secondary ? second : primary; };
    switch (error) {
    // Retries instead of reporting. With the text gone, a definition that includes the password
    // finds it missing at the next validation, and the user is asked again. The failure counter
    // keeps this from going round without end.
    case 1:
        ForgetCredential(p, true);
        return FullReconnectAfterAnswer();
    case 2:
        ForgetCredential(p, true);
        return REPORT(AUTHENTICATION_USERDISABLED);
    case 3:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_NONDISCOVERABLE, AUTHENTICATION_SECONDARY_NONDISCOVERABLE));
    case 4:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_DEVICEDISABLED, AUTHENTICATION_SECONDARY_DEVICEDISABLED));
    // Errors 5, 6, 8, 9, 13 and 17 are reported without forgetting anything, so the stored
    // credential is still there for the next attempt.
    case 5:
        return REPORT(AUTHENTICATION_NEXTSECURID);
    case 6:
        return REPORT(AUTHENTICATION_CHANGESECURIDPIN);
    case 7:
    case 10: {
        DSRESULT result = RequestCode(description);
        return result != 0 ? result : FullReconnectAfterAnswer();
    }
    case 8:
        return REPORT(AUTHENTICATION_SECURIDPINACCEPTED);
    case 9:
        return REPORT(AUTHENTICATION_SECURIDPINREJECTED);
    case 11: {
        DSRESULT result = HandleAmbiguousDevice(description);
        return result != 0 ? result : FullReconnectAfterAnswer();
    }
    case 12:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_EXCEEDEDFAILURELIMIT, AUTHENTICATION_SECONDARY_EXCEEDEDFAILURELIMIT));
    case 13:
        return REPORT(pick(AUTHENTICATION_OFFLINE, AUTHENTICATION_SECONDARY_OFFLINE));
    case 15:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_LOCKED, AUTHENTICATION_SECONDARY_LOCKED));
    case 16:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_EXPIRED, AUTHENTICATION_SECONDARY_EXPIRED));
    case 17:
        return REPORT(pick(AUTHENTICATION_DEVICELIMITEXCEEDED, AUTHENTICATION_SECONDARY_DEVICELIMITEXCEEDED));
    case 18:
        // Without a list there is nothing to move to: the settings stay.
        if (description) {
            NotifyStatus(10);
            ApplyServerList(description);
        }
        // Reconnects with or without a list. Redirects pass through the failure counter too, so a
        // row of them stops at the fifth.
        return FullReconnectAfterAnswer();
    case 19:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_DUPLICATEUSER, AUTHENTICATION_SECONDARY_DUPLICATEUSER));
    case 22:
        ForgetCredential(p, true);
        return REPORT(AUTHENTICATION_LOGINLIMITEXCEEDED);
    case 23:
        return HandleDuplicateDevice(p);
    case 27:
        ForgetCredential(p, true);
        return REPORT(AUTHENTICATION_INACTIVE);
    case 28:
        ForgetCredential(p, true);
        return REPORT(AUTHENTICATION_USEREXPIRED);
    // An error without a case of its own, such as 14 or 20, is treated as a denial and costs the
    // credential its text and its issued bytes.
    default:
        ForgetCredential(p, true);
        return REPORT(pick(AUTHENTICATION_DENIED, AUTHENTICATION_SECONDARY_DENIED));
    }
}

// Tries to get past the duplicate by giving the device a new unique ID and reconnecting. It
// reports the duplicate if the system setting forbids that or no new ID could be made.
DSRESULT CIPPipe::HandleDuplicateDevice(int p)
{
    uint32_t regenerate = 1;
    if (!m_SystemSettings || m_SystemSettings->GetSetting(kRegenerateIDSetting, regenerate) != 0)
        regenerate = 1;
    // The issued bytes go in either case. The password text goes only when no new ID will be
    // tried, because the reconnect with the new ID needs it.
    ForgetCredential(p, regenerate == 0);
    if (regenerate != 0 && CDevice::RegenerateUniqueID(&m_PipeSettings))
        return FullReconnectAfterAnswer();
    return REPORT(AUTHENTICATION_DUPLICATEDEVICE);
}

// Asks for a code and stores it as the session ID. The old one is cleared before the question, so
// a refusal or an empty answer cannot leave a used code in the settings.
DSRESULT CIPPipe::RequestCode(const CMGString<char>* description)
{
    m_PipeSettings.SetSetting(kSendSIDSetting, 1u);
    m_PipeSettings.SetSetting(kSessionIDSetting, static_cast<CMGString<char>*>(nullptr));
    IPPipeInfoRequest request(kCodeRequest, kCodeRequestKind, description);
    DSRESULT code = AskObservers(request);
    if (code != 0)
        return Report(__LINE__, "anid.m_ErrStatus", code);
    // An observer may report success and still supply nothing; without a code a reconnect would be
    // pointless, so this is an error.
    if (!request.m_Answer)
        return REPORT(AUTHENTICATION_SECURIDERROR);
    m_PipeSettings.SetSetting(kSessionIDSetting, request.m_Answer);
    return 0;
}

// The list holds two fields per device with the ID first, so choice 1 in "id0\tname0\tid1\tname1"
// reads field 2, "id1". A negative choice, one past the end or an empty ID gives false and leaves
// id as it was.
bool CIPPipe::ParseAmbiguousDevice(const CMGString<char>* description, int32_t choice, CMGString<char>& id)
{
    if (!description || description->GetLength() < 2 || choice < 0)
        return false;
    std::vector<std::string> fields = SplitTabs(description);
    size_t at = static_cast<size_t>(choice) * 2;
    if (at >= fields.size() || fields[at].empty())
        return false;
    id = CMGString<char>(fields[at].c_str());
    return true;
}

// Returns 0 when the caller may reconnect. A choice of -1 keeps the present unique ID and still
// counts as success, while a lower one is turned down by ParseAmbiguousDevice.
DSRESULT CIPPipe::HandleAmbiguousDevice(const CMGString<char>* description)
{
    IPPipeInfoRequest request(AUTHENTICATION_AMBIGUOUSDEVICE, kAmbiguousDeviceKind, description);
    if (AskObservers(request) != 0)
        return REPORT(AUTHENTICATION_AMBIGUOUSDEVICE);
    if (request.m_Choice != -1) {
        // A choice that names no device in the list must not cost the
        // device its id.
        CMGString<char> id("");
        if (!ParseAmbiguousDevice(description, request.m_Choice, id))
            return REPORT(AUTHENTICATION_AMBIGUOUSDEVICE);
        m_PipeSettings.SetSetting(kUniqueIDSetting, &id);
        // Bytes issued to credential 0 under the former ID must go, or ValidateCredentials would
        // send them in place of the parts.
        m_PipeSettings.SetSetting(CIPPipeCredentialsHandler::kIssuedSetting, static_cast<CByteArray*>(nullptr));
    }
    m_PipeSettings.SetSetting(kConnectedOnceSetting, 1u);
    return 0;
}

// Moves the pipe to another server in three steps whose order matters: read the values the change
// would clear, write name and destination, put the values back. The description must not be null,
// since fields[0] is read without a test.
void CIPPipe::ApplyServerList(const CMGString<char>* description)
{
    std::vector<std::string> fields = SplitTabs(description);
    if (fields.size() > 3)
        fields.resize(3);
    // A new destination clears what the user entered and the credentials
    // the gateway issued; they belong to the user, not the server.
    uint32_t count = m_Definition && m_Definition->GetCount() > 0 ? m_Definition->GetCount() : 1;
    if (count > static_cast<uint32_t>(CIPPipeCredentialsHandler::kMaxCredentials))
        count = CIPPipeCredentialsHandler::kMaxCredentials;
    std::vector<std::unique_ptr<CByteArray>> issued(count);
    std::vector<std::unique_ptr<CMGString<char>>> texts(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A read that fails may still have handed out an object, so both branches take care of the
        // pointer.
        CByteArray* bytes = nullptr;
        if (m_PipeSettings.GetSetting(CIPPipeCredentialsHandler::kIssuedSetting + i, bytes) == 0)
            issued[i].reset(bytes);
        else
            delete bytes;
        CMGString<char>* text = nullptr;
        if (m_PipeSettings.GetSetting(CIPPipeCredentialsHandler::kPasswordSetting + i, text) == 0)
            texts[i].reset(text);
        else
            delete text;
    }
    const std::string& first = fields[0];
    // The second field names the server and the first is its destination. "host\tOffice" stores
    // "Office" and "host"; "host" alone, or with an empty second field, stores "host" for both.
    const std::string& name = fields.size() > 1 && !fields[1].empty() ? fields[1] : first;
    if (!name.empty()) {
        CMGString<char> value(name.c_str());
        m_PipeSettings.SetSetting(kServerNameSetting, &value);
    }
    if (!first.empty()) {
        CMGString<char> value(first.c_str());
        m_PipeSettings.SetSetting(kDestinationSetting, &value);
    }
    // Has to come after the destination is written, which would clear these again. A value that
    // could not be read is left alone, not overwritten with null.
    for (uint32_t i = 0; i < count; ++i) {
        if (issued[i])
            m_PipeSettings.SetSetting(CIPPipeCredentialsHandler::kIssuedSetting + i, issued[i].get());
        if (texts[i])
            m_PipeSettings.SetSetting(CIPPipeCredentialsHandler::kPasswordSetting + i, texts[i].get());
    }
    // Under status 6 the values staged for this sign-on are still held and get written here. Under
    // status 10 CredentialFailed has already dropped them, so there is nothing to write.
    m_Credentials.CommitCredentials();
    m_Redirecting = true;
}

// Validates, puts a question for each missing code it knows how to ask, then validates again so
// that the lists are built from the stored answers. The first refused question ends the round with
// its code.
DSRESULT CIPPipe::GatherCredentials(CVector<CVector<CIPPipeTag*>*>& lists)
{
    CVector<unsigned int> missing;
    DSRESULT result = m_Credentials.ValidateCredentials(m_Requests.GetMode(), lists, m_Definition, missing);
    if (result != 0)
        return result;
    bool asked = false;
    for (uint32_t i = 0; i < missing.GetCount(); ++i) {
        unsigned int code = 0;
        missing.GetAt(i, code);
        DSRESULT answer = 0;
        // The distance from the base code is the credential's index: 3640 asks for credential 2.
        if (code >= static_cast<unsigned int>(kCredentialRequest) &&
            code < static_cast<unsigned int>(kCredentialRequest + CIPPipeCredentialsHandler::kMaxCredentials))
            answer = RequestCredential(static_cast<int>(code) - kCredentialRequest);
        else if (code == static_cast<unsigned int>(kStringRequest))
            answer = RequestString();
        else
            continue;
        asked = true;
        if (answer != 0)
            return answer;
    }
    if (!asked)
        return 0;
    CIPPipeCredentialsHandler::DeleteLists(lists);
    missing.RemoveAll();
    result = m_Credentials.ValidateCredentials(CONNECTMODE_ANY, lists, m_Definition, missing);
    if (result != 0)
        return result;
    // There is no second round of questions. What is still missing now ends the sign-on with the
    // first such code.
    if (missing.GetCount() > 0) {
        unsigned int code = 0;
        missing.GetAt(0, code);
        return Report(__LINE__, "dsRes0", static_cast<DSRESULT>(code));
    }
    return 0;
}

DSRESULT CIPPipe::RequestCredential(int n)
{
    SettingID valueId = CIPPipeCredentialsHandler::kUserNameSetting + static_cast<SettingID>(n);
    CMGString<char>* current = nullptr;
    if (m_PipeSettings.GetSetting(valueId, current) != 0) {
        delete current;
        current = nullptr;
    }
    // Declared ahead of the request, so the text that the request borrows is freed after it.
    std::unique_ptr<CMGString<char>> held(current);
    IPPipeInfoRequest request(kCredentialRequest + n, 0, current);
    DSRESULT code = AskObservers(request);
    if (code != 0)
        return code;
    // The answer is what this sign-on sends: storing it must not ask for a
    // reconnect, which would end the connection it is about to make.
    m_StoringAnswer = true;
    // A user name that was left as it stood is not written again, whereas a supplied password is
    // written even if it is the same.
    if (request.m_Answer && !SameText(request.m_Answer, current))
        m_PipeSettings.SetSetting(valueId, request.m_Answer);
    if (request.m_AnswerText)
        m_PipeSettings.SetSetting(CIPPipeCredentialsHandler::kPasswordSetting + static_cast<SettingID>(n),
                                  request.m_AnswerText);
    m_StoringAnswer = false;
    return 0;
}

// The answer goes to the setting that kPartTypes lists as the stored copy for IPPIPECRED_MDN,
// where GetPartValue looks when the phone gives no number. With no answer this still returns 0,
// and the second validation finds the part missing.
DSRESULT CIPPipe::RequestString()
{
    IPPipeInfoRequest request(kStringRequest, 0, nullptr);
    DSRESULT code = AskObservers(request);
    if (code != 0)
        return code;
    if (request.m_Answer && m_SystemSettings)
        m_SystemSettings->SetSetting(kExtraAnswerSetting, request.m_Answer);
    return 0;
}
