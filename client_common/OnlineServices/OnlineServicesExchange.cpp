/*
 * Carries one request and its reply between the caller's records and the provisioning service,
 * over a gateway application session or a direct transport pipe. The client methods build a list
 * of operation and target pairs, and Run passes the same list to WriteRequest and then to
 * ReadResponse, which fills the targets. Two pieces of state pick the road: m_GatewayMode says
 * which one is in use, and the overlay's active flag doubles as the mark of an open direct pipe. A
 * road stays open for the next request until Close, a switch of road or a socket error ends it.
 */
#include "OnlineServicesExchange.h"

#include <string.h>

#include <vector>

#include "FWLogger.h"
#include "OnlineServicesResults.h"
#include "PipeStreams.h"
#include "StringBuffer.h"
#include "StringPtr.h"
#include "Transport.h"

namespace {

const char kFile[] = "OnlineServices/OnlineServicesExchange";

// The component byte of an authentication failure.
constexpr DSRESULT kAuthenticationComponent = 0x0E;
// The pipe's observer identity and the event passed on.
constexpr unsigned long kPipeEvent = 64;
// 80 is 64 + 16, so the mask covers kPipeEvent and one more bit; Update drops whatever is not
// kPipeEvent.
constexpr int32_t kPipeEventMask = 80;

// The request map of a pair list; entries are borrowed.
class CRequestMap {
public:
    explicit CRequestMap(const COnlineServicesPair* pairs)
    {
        // Operation 0 ends the list, so a list without that last entry would be read past its end.
        // A null list gives an empty map.
        for (; pairs && pairs->operation != 0; ++pairs)
            m_Map.SetAt(pairs->operation, pairs->target);
    }
    ~CRequestMap()
    {
        // Each target comes back into a local and is dropped, not deleted, because the records
        // belong to the caller.
        while (m_Map.GetCount() > 0) {
            int32_t operation = 0;
            void* target = nullptr;
            m_Map.RemoveAt(0, operation, target);
        }
    }
    const COnlineServicesRequestMap& Get() const { return m_Map; }

private:
    COnlineServicesRequestMap m_Map{10};
};

}  // namespace

COnlineServicesExchange::COnlineServicesExchange(CSettingsInterface* settings, CSettingsInterface* systemSettings)
    : CObserver("OnlineServicesExchange"), CStateObservable(OBSERVER_ODS), m_Overlay(settings),
      m_SystemSettings(systemSettings), m_Destination("")
{
}

COnlineServicesExchange::~COnlineServicesExchange()
{
    // ReadResponse frees its input before it returns, so one still held here is reported as a
    // programming error and then cleaned up. The gateway input goes back to the application first,
    // which is why m_Application is deleted after it.
    if (m_GatewayInput || m_PipeInput) {
        ONLINESERVICES_PROGRAMMING_ERROR(kFile, __LINE__, 0);
        if (m_Application)
            m_Application->ReleaseInput(m_GatewayInput);
        delete m_GatewayInput;
        delete m_PipeInput;
    }
    delete m_Application;
    CloseDirect(kCloseReason);
}

// Copies the setting into destination and answers true; when the setting is missing or empty,
// destination keeps its old value. The string that GetSetting hands out is freed here in both
// cases.
bool COnlineServicesExchange::Destination(CMGString<char>& destination)
{
    CMGString<char>* text = nullptr;
    m_Overlay.GetSetting(COnlineServicesServerSettings::kDestination, text);
    bool found = text != nullptr && !text->IsEmpty();
    if (found)
        destination = *text;
    delete text;
    return found;
}

// Does nothing unless the overlay is active, so repeated calls are harmless. The observer is taken
// off while m_Destination still names an open pipe, and the flag is cleared last because it is
// what marks the road as open.
void COnlineServicesExchange::CloseDirect(DSRESULT reason)
{
    if (!m_Overlay.IsActive())
        return;
    CTransport::RemovePipeObserver(m_Destination, this);
    CTransport::ClosePipe(m_Destination, reason);
    m_Overlay.SetActive(false);
}

DSRESULT COnlineServicesExchange::OpenDirect()
{
    if (m_GatewayMode) {
        Close();
        m_GatewayMode = false;
    }
    // An open direct road is reused as it is, without a new connect.
    if (m_Overlay.IsActive())
        return 0;
    CMGString<char>* address = nullptr;
    // The address is looked up in the overlaid settings, before the overlay is switched on, so a
    // missing address fails without touching the transport.
    if (m_Overlay.GetOverlaid())
        m_Overlay.GetOverlaid()->GetSetting(COnlineServicesServerSettings::kOnlineServicesAddress, address);
    bool known = address && !address->IsEmpty();
    delete address;
    if (!known)
        return DSReport(kFile, __LINE__, "ONDEVICESETUP_NODESTINATION", kNoDestination);
    DSRESULT result = 0;
    // Only kRetryableConnect leads to another try. If Connect answers 0x141 each time, the pipe is
    // opened and closed four times and 0x141 is returned; any other failure ends the loop after
    // its first try.
    for (int tries = 0; tries < kConnectTries; ++tries) {
        // The pipe reads its address when it is opened, so the overlay is on
        // first: the pipe is then named by the online-services address and
        // never shares the gateway's own.
        m_Overlay.SetActive(true);
        if (!Destination(m_Destination)) {
            m_Overlay.SetActive(false);
            return DSReport(kFile, __LINE__, "ONDEVICESETUP_NODESTINATION", kNoDestination);
        }
        result = CTransport::OpenPipe(&m_Overlay, m_SystemSettings);
        if (result == 0)
            result = CTransport::Connect(m_Destination);
        if (result == 0) {
            // The observer is added only once the connect has succeeded, so a failed try has no
            // observer to take off before its pipe is closed.
            CTransport::AddPipeObserver(m_Destination, this, kPipeEventMask);
            return 0;
        }
        // The pipe goes with a failed try, so a retry opens it afresh.
        CTransport::ClosePipe(m_Destination, IsSocketError(result) ? result : kCloseReason);
        m_Overlay.SetActive(false);
        if (result != kRetryableConnect)
            break;
    }
    return result;
}

DSRESULT COnlineServicesExchange::OpenGateway(int route, CUserValidation* validation)
{
    // Set before anything can fail: after a failed open the mode and the application stay in
    // place, and the caller has to call Close to reset them, as WriteRequest and Connect do.
    m_GatewayMode = true;
    CloseDirect(kCloseReason);
    if (m_Application == nullptr)
        m_Application = new COnlineServicesMGApp();
    if (route == OSROUTE_GATEWAY_CREDENTIALS && validation) {
        // The user name and password as the connection asks for them:
        // "name:password", split at the first colon.
        std::vector<char> text;
        // A null part adds nothing, so the colon is written even without a name or password. The
        // name "ann" with the password "pw" gives "ann:pw" and a closing zero.
        auto append = [&text](const CMGString<char>* part) {
            for (int i = 0; part && i < part->GetLength(); ++i)
                text.push_back(part->GetAt(i));
        };
        append(validation->GetUserName());
        text.push_back(':');
        append(validation->GetPassword());
        text.push_back('\0');
        m_Application->SetCredentials(text.data());
        memset(text.data(), 0, text.size());
    }
    DSRESULT result = m_Application->Open(route);
    if (result == 0) {
        // Recorded on success only, so a failed open leaves the last route that worked.
        m_LastRoute = route;
        return 0;
    }
    // The component is the second lowest byte: for 0x0E05 the shift and mask give 0x0E, which
    // matches. Only the restricted route turns this into ONDEVICESETUP_AUTHREFUSED; the other
    // gateway routes return the code unchanged.
    if (route == OSROUTE_RESTRICTED && ((result >> 8) & 0xFF) == kAuthenticationComponent)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_AUTHREFUSED);
    return result;
}

DSRESULT COnlineServicesExchange::Open(int route, CUserValidation* validation)
{
    // Any route other than OSROUTE_DIRECT is passed to the gateway, including numbers outside the
    // enum.
    return route == OSROUTE_DIRECT ? OpenDirect() : OpenGateway(route, validation);
}

// Works whichever road is open, or none: CloseDirect returns at once without an active overlay,
// and deleting a null application does nothing. Afterwards the exchange is back in direct mode.
void COnlineServicesExchange::Close()
{
    CloseDirect(kCloseReason);
    delete m_Application;
    m_Application = nullptr;
    m_GatewayMode = false;
}

// Opens the road, builds the whole document in memory and sends it in one write. A failed open
// closes everything again; a later failure is returned with the road left open, except for a
// socket error on the direct road.
DSRESULT COnlineServicesExchange::WriteRequest(int route, CUserValidation* validation,
                                               const COnlineServicesPair* pairs)
{
    DSRESULT result = Open(route, validation);
    if (result != 0) {
        Close();
        return result;
    }
    CRequestMap requests(pairs);
    CByteArrayOutputStream document;
    result = WriteOnlineServicesRequest(validation, requests.Get(), &document);
    CByteArray* bytes = document.ToByteArray();
    // The log receives the output of MaskedOnlineServicesText instead of the document's own bytes,
    // since the request is built from the user's validation record.
    if (result == 0 && CFWLogger::GetLoggingLevel() >= 2) {
        std::string text = MaskedOnlineServicesText(bytes->GetData(), bytes->GetLength());
        CFWLogger::Log(text.c_str(), 2);
    }
    if (result == 0 && m_GatewayMode) {
        CByteArrayOutputStream* out = nullptr;
        if (m_Application == nullptr)
            result = DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONNECTION);
        else
            result = m_Application->CreateOutput(out);
        if (result == 0)
            result = out->Write(bytes->GetData(), bytes->GetLength());
        // Once CreateOutput has given a stream it goes to Send even if the write failed, as
        // nothing here deletes it. The write's error takes precedence over the one from Send.
        if (out) {
            DSRESULT sent = m_Application->Send(out, 0);
            if (result == 0)
                result = sent;
        }
    } else if (result == 0) {
        if (!m_Overlay.IsActive()) {
            result = DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONNECTION);
        } else if (!Destination(m_Destination)) {
            result = DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
        } else {
            // The pipe stream is told the total length up front, which is why the document is
            // completed in memory first.
            CPipeOutputStream out(m_Destination, static_cast<uint32_t>(bytes->GetLength()));
            result = out.Write(bytes->GetData(), bytes->GetLength());
            if (IsSocketError(result))
                Close();
        }
    }
    delete bytes;
    return result;
}

// Needs the pair list of the request just written, because the reply is matched to its targets by
// operation. Frees the input stream on every path before it returns.
DSRESULT COnlineServicesExchange::ReadResponse(CUserValidation* validation, const COnlineServicesPair* pairs)
{
    DSRESULT readResult = 0;
    CInputStream* in = nullptr;
    bool direct = !m_GatewayMode;
    if (m_GatewayMode) {
        if (m_Application == nullptr)
            readResult = DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONNECTION);
        else
            readResult = m_Application->Read(m_GatewayInput);
        in = m_GatewayInput;
    } else if (m_Overlay.IsActive()) {
        m_PipeInput = new CPipeInputStream(m_Destination);
        unsigned char none = 0;
        long got = 0;
        // Starts the read, so a failure is told before any parsing.
        readResult = m_PipeInput->Read(&none, 0, &got);
        in = m_PipeInput;
    }
    DSRESULT parseResult = 0;
    if (readResult == 0) {
        if (in) {
            CRequestMap requests(pairs);
            parseResult = ReadOnlineServicesReply(validation, requests.Get(), in);
        } else {
            // No input and no read error means that the direct road was not open when the call
            // came.
            parseResult = DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONNECTION);
        }
    }
    // The stream is released before any Close below, because Close deletes the application that
    // has to take the gateway input back.
    if (m_GatewayInput) {
        if (m_Application)
            m_Application->ReleaseInput(m_GatewayInput);
        delete m_GatewayInput;
        m_GatewayInput = nullptr;
    } else if (m_PipeInput) {
        delete m_PipeInput;
        m_PipeInput = nullptr;
    }
    // A read failure outranks the parse result, which is still 0 then because parsing was skipped.
    DSRESULT result = readResult != 0 ? readResult : parseResult;
    if (direct && readResult == 0 && parseResult == STREAM_ERROR) {
        // A reply past the bound is no reply; its rest still waits on the
        // connection, which therefore goes.
        Close();
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOREPLY);
    }
    // Codes from 0x100 to 0x1FF mean the connection itself failed, so the road is dropped and the
    // next request opens a new one. Other errors keep it.
    if (IsSocketError(readResult) || IsSocketError(parseResult))
        Close();
    return result;
}

// Ends the gateway session only; a direct pipe stays open. m_GatewayMode is not reset, so a
// ReadResponse before the next open reports ONDEVICESETUP_NOCONNECTION.
DSRESULT COnlineServicesExchange::End()
{
    if (m_Application) {
        if (m_GatewayMode)
            m_Application->Finish(nullptr);
        delete m_Application;
        m_Application = nullptr;
    }
    return 0;
}

// On the gateway the application does the cancelling. On the direct road the running request is
// stopped and the pipe connected again, ready for the next one; the answer is 0 whatever Connect
// returns.
DSRESULT COnlineServicesExchange::Cancel()
{
    if (m_GatewayMode) {
        if (m_Application)
            m_Application->Cancel();
        return 0;
    }
    if (m_Destination.IsEmpty())
        return 0;
    CTransport::Disengage(m_Destination, kCancelReason);
    // m_Destination keeps its name after CloseDirect, so the overlay flag decides whether there is
    // a road to reconnect.
    if (m_Overlay.IsActive())
        CTransport::Connect(m_Destination);
    return 0;
}

void COnlineServicesExchange::Update(CObservable*, unsigned long param, observer_identity type, unsigned long value)
{
    if (type == OBSERVER_PIPE && param == kPipeEvent)
        NotifyStateObservers(1, value);
}

// ---- Client ----

COnlineServicesClient::COnlineServicesClient(CUserValidation* validation, CSettingsInterface* settings,
                                             CSettingsInterface* systemSettings)
    : m_Validation(validation), m_Exchange(new COnlineServicesExchange(settings, systemSettings))
{
}

COnlineServicesClient::~COnlineServicesClient()
{
    // End comes first because it calls Finish on a gateway session; Close would delete the
    // application without that.
    m_Exchange->End();
    // The pipe holds the exchange as its observer: closing the road lets it go.
    m_Exchange->Close();
}

DSRESULT COnlineServicesClient::Run(int route, const COnlineServicesPair* pairs)
{
    // The reply is read only after a complete write, and both calls get the same pairs so that
    // each answer finds its target.
    DSRESULT result = m_Exchange->WriteRequest(route, m_Validation, pairs);
    if (result == 0)
        result = m_Exchange->ReadResponse(m_Validation, pairs);
    return result;
}

DSRESULT COnlineServicesClient::One(int route, int32_t operation, void* target)
{
    // The second entry is the terminator that CRequestMap looks for. The list can live on the
    // stack because Run finishes with it before returning.
    const COnlineServicesPair pairs[] = {{operation, target}, {0, nullptr}};
    return Run(route, pairs);
}

DSRESULT COnlineServicesClient::GetServiceCodes(int route, CAccountSettings& settings)
{
    return One(route, OSOP_GetServiceCodes, &settings);
}

DSRESULT COnlineServicesClient::CreateService(int route, CAccountSettings& settings)
{
    return One(route, OSOP_CreateService, &settings);
}

DSRESULT COnlineServicesClient::ChangePassword(int route, bool change, CAccountSettings& settings)
{
    return One(route, change ? OSOP_ChangePwd : OSOP_CreatePwd, &settings);
}

DSRESULT COnlineServicesClient::ResetPassword(int route, bool temporary, CAccountSettings& settings)
{
    return One(route, temporary ? OSOP_GetTempPwd : OSOP_ForgetPwd, &settings);
}

DSRESULT COnlineServicesClient::DeleteEmailAccount(int route, CEmailAccount& account)
{
    return One(route, OSOP_DeleteEmailAcct, &account);
}

DSRESULT COnlineServicesClient::GetEmailAccounts(int route, CEmailAccountList& accounts)
{
    return One(route, OSOP_GetEmailAccts, &accounts);
}

DSRESULT COnlineServicesClient::GetEmailAccountsAndSettings(int route, CEmailAccountList& accounts,
                                                            CAccountSettings& settings)
{
    // Both operations travel in one document, and each Response in the reply is sorted to its own
    // target by operation.
    const COnlineServicesPair pairs[] = {{OSOP_GetEmailAccts, &accounts}, {OSOP_GetAcctSettings, &settings}, {0, nullptr}};
    return Run(route, pairs);
}

DSRESULT COnlineServicesClient::EditAccountSettings(int route, CAccountSettings& settings)
{
    return One(route, OSOP_EditAcctSettings, &settings);
}

DSRESULT COnlineServicesClient::SetPassword(int route, CAccountSettings& settings)
{
    return One(route, OSOP_SetPassword, &settings);
}

DSRESULT COnlineServicesClient::GetAccountSettings(int route, CAccountSettings& settings)
{
    return One(route, OSOP_GetAcctSettings, &settings);
}

DSRESULT COnlineServicesClient::SaveEmailAccount(int route, CEmailAccount& account)
{
    // An account that already has a key is edited; one with no key or an empty one is added.
    bool known = account.GetKey() && !account.GetKey()->IsEmpty();
    return One(route, known ? OSOP_EditEmailAcct : OSOP_AddEmailAcct, &account);
}

DSRESULT COnlineServicesClient::EditEmailAccount(int route, CEmailAccount& account)
{
    return One(route, OSOP_EditEmailAcct, &account);
}

DSRESULT COnlineServicesClient::IsAddressSupported(int route, CEmailAccount& account)
{
    return One(route, OSOP_IsAddressSupported, &account);
}

DSRESULT COnlineServicesClient::GALLookup(int route, CGALSearch& search)
{
    return One(route, OSOP_GALLookup, &search);
}

DSRESULT COnlineServicesClient::GetTermsConditions(int route, CTermsRequest& terms)
{
    return One(route, OSOP_GetTermsConditions, &terms);
}

DSRESULT COnlineServicesClient::VerifyCredentials(int route)
{
    // Gives the operation a target, since the reply handler stores the outcome of a credentials
    // check only when the operation has one.
    CAccountSettings local;
    DSRESULT result = One(route, OSOP_VerifyCredentials, &local);
    if (m_Validation)
        m_Validation->SetResponseCode(local.GetResponseCode());
    return result;
}

DSRESULT COnlineServicesClient::Connect(int route)
{
    // Only tests that the road can be opened. Close follows a failure too, because a failed
    // gateway open leaves its application and mode set.
    DSRESULT result = m_Exchange->Open(route, m_Validation);
    m_Exchange->Close();
    return result;
}
