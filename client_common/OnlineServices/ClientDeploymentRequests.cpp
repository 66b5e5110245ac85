/*
 * Asks the client-deployment service a question and reads its answer into an element tree. Request
 * builds the address from the parameters, stores it in the settings the pipe reads, connects,
 * sends the GET and parses the reply. The address also names the pipe, so a repeated question can
 * reuse the connection while a different one replaces it. Request leaves the address and the HTTP
 * status behind, and DescribeFailure words its message from them.
 */
#include "ClientDeploymentRequests.h"

#include <stdio.h>

#include "ClientDeploymentImplementor.h"
#include "HTTPHelper.h"
#include "Phone.h"
#include "PipeStreams.h"
#include "ResultNames.h"
#include "StringBuffer.h"
#include "StringPtr.h"
#include "Transport.h"

namespace {

const char kFile[] = "OnlineServices/ClientDeploymentRequests";

const char* const kOperationNames[] = {"ccds.provider.determineAccount", "ccds.application.getSupportedApplications"};
// Indexed by ClientDeploymentParameter, so the order must follow that enum: CCDSPARAM_mcc is 6 and
// picks "mcc".
const char* const kParameterNames[] = {"operation", "applicationCode", "address", "password",
                                       "username",  "test",            "mcc",     "mnc"};

bool IsKept(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '@';
}

// Appends the value percent-encoded; false for a value with a control
// character, which has no place in a request line.
bool AppendEncoded(CStringBuffer<char>& out, const CMGString<char>* value)
{
    // A missing value adds nothing and still succeeds, which leaves "name=" in the query.
    if (value == nullptr || value->IsNull())
        return true;
    int length = value->GetLength();
    for (int i = 0; i < length; ++i) {
        // Unsigned, so that a byte above 0x7F neither counts as a control character nor formats as
        // more than two digits. "a b+c" becomes "a%20b%2Bc", and the bytes C3 A9 become "%C3%A9".
        unsigned char c = static_cast<unsigned char>(value->GetAt(i));
        if (c < 0x20 || c == 0x7F)
            return false;
        if (IsKept(c)) {
            out.AppendChar(static_cast<char>(c));
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            out.Append(escaped);
        }
    }
    return true;
}

}  // namespace

CClientDeploymentRequests::CClientDeploymentRequests(CSettingsInterface* settings, CSettingsInterface* systemSettings)
    : m_Settings(settings), m_SystemSettings(systemSettings), m_Connected(false)
{
}

CClientDeploymentRequests::~CClientDeploymentRequests()
{
    Disconnect();
}

void CClientDeploymentRequests::Disconnect()
{
    // By now the settings may already hold the next request's address, so the pipe is closed under
    // the address it was opened with. The settings' address serves only when none was recorded, as
    // after a failed OpenPipe.
    if (!m_ConnectedAddress.IsEmpty())
        CTransport::ClosePipe(m_ConnectedAddress, kCloseReason);
    else
        CTransport::ClosePipe(m_Settings.GetAddress(), kCloseReason);
    m_ConnectedAddress = CMGString<char>("");
    m_Connected = false;
}

DSRESULT CClientDeploymentRequests::BuildURL(const CClientDeploymentParameters& parameters,
                                             CMGString<char>& address) const
{
    address = CMGString<char>("");
    CMGString<char>* base = nullptr;
    if (m_Settings.GetOverlaid())
        m_Settings.GetOverlaid()->GetSetting(CClientDeploymentSettings::kServiceBase, base);
    if (base == nullptr)
        return 0;
    CMGString<char> https;
    DSRESULT result = CHTTPHelper::MakeHTTPSURL(*base, https);
    delete base;
    if (result != 0)
        return result;
    CStringBuffer<char> url(256);
    url.AppendString(https);
    // Adds the slash only where the base lacks one, so both forms of base lead to the same path.
    // The length test keeps the index from going below zero.
    if (url.GetLength() == 0 || url.GetPointer()[url.GetLength() - 1] != '/')
        url.Append("/");
    url.Append("api/v1/rest/");
    for (uint32_t i = 0; i < parameters.GetCount(); ++i) {
        int32_t number = 0;
        CMGString<char>* value = nullptr;
        parameters.GetAt(i, number, value);
        url.Append(i == 0 ? "?" : "&");
        if (number < 0 || number >= static_cast<int32_t>(sizeof kParameterNames / sizeof kParameterNames[0]))
            continue;
        url.Append(kParameterNames[number]);
        url.Append("=");
        if (!AppendEncoded(url, value))
            return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
    }
    // Assigned only once every value is encoded; a refused value leaves the address empty, not
    // half built.
    address.Assign(url);
    return 0;
}

DSRESULT CClientDeploymentRequests::Connect()
{
    const CMGString<char>& address = m_Settings.GetAddress();
    if (m_Connected && m_ConnectedAddress.Equals(address))
        return 0;
    // The pipe is named by its whole address: another query needs its own.
    if (m_Connected)
        Disconnect();
    DSRESULT result = CTransport::OpenPipe(&m_Settings, m_SystemSettings);
    if (result != 0) {
        Disconnect();
        return result;
    }
    // Recorded before the connect is tried, so that Disconnect closes this pipe if the connect
    // fails.
    m_ConnectedAddress = address;
    // Only kRetryableConnect leads to another try; success or a different error ends the loop at
    // once. After the fifth retryable answer that result stands and is returned as the failure.
    for (int tries = 0; tries < kConnectTries; ++tries) {
        result = CTransport::Connect(address);
        if (result != kRetryableConnect)
            break;
    }
    if (result != 0) {
        DSReport(kFile, __LINE__, "connectRet", result);
        Disconnect();
        return result;
    }
    m_Connected = true;
    return 0;
}

DSRESULT CClientDeploymentRequests::Request(int32_t operation, CClientDeploymentParameters& parameters,
                                            CClientDeploymentTree& tree)
{
    // Cleared before anything can fail, so an early return leaves no elements or status from the
    // previous question.
    tree.Clear();
    m_AnswerStatus = 0;
    const char* name = operation >= 0 && operation < 2 ? kOperationNames[operation] : "";
    // The map owns the new string, and SetAt hands back the value it replaced, which is deleted
    // here. Parameters used for a second question therefore carry the new operation.
    delete parameters.SetAt(CCDSPARAM_operation, new CMGString<char>(name));
    CMGString<char> address;
    DSRESULT result = BuildURL(parameters, address);
    if (result != 0)
        return result;
    // Must come before Connect, which takes both the pipe's name and its destination from the
    // settings.
    m_Settings.SetAddress(address);
    result = Connect();
    if (result != 0)
        return result;
    result = CTransport::BeginWrite(address, 0);
    // A write that did not begin (the front redirected or refused the
    // connection's first look) is not ended: nothing of it was sent.
    if (result == 0)
        result = CTransport::EndWrite(address);
    if (result == 0) {
        CPipeInputStream in(address);
        unsigned char none = 0;
        long got = 0;
        // Starts the read, so its failure is told before any parsing.
        result = in.Read(&none, 0, &got);
        if (result == 0)
            result = ReadClientDeploymentReply(&in, tree);
    }
    // Taken before the Disconnect below closes the pipe, and on failure too, since DescribeFailure
    // tells an error status from no answer by it.
    m_AnswerStatus = CTransport::AnswerStatus(address);
    // The transport takes a 404 or a 500 for a gateway missing from its
    // server; of the deployment service that names the wrong cause. Its
    // front answered with an error status, which the words give.
    if (result == SERVER_BRIMLOCKNOTINSTALLED || result == SERVER_NOBRIMLOCK)
        result = SERVER_HTTPERROR;
    // A connection that failed, or whose reply was refused or left unread,
    // cannot carry the next question: that one connects afresh.
    if (result != 0)
        Disconnect();
    return result;
}

// Meaningful only for the result of the latest Request, whose address and status it uses. Only
// host and port are quoted from the address, because the query can hold a password. Status 503
// gives "answered HTTP 503", status 200 with a failed parse gives "a reply that does not read",
// and 0 gives "gave no HTTP answer".
std::string CClientDeploymentRequests::DescribeFailure(DSRESULT result) const
{
    CMGString<char> scheme, host, path, port;
    std::string where = "the deployment service";
    if (CHTTPHelper::ParseURL(m_Settings.GetAddress(), scheme, host, path, port) == 0 && !host.IsEmpty()) {
        where += " at ";
        where += CMGStringPtr<char>(host).GetPointer();
        if (!port.IsEmpty()) {
            where += ":";
            where += CMGStringPtr<char>(port).GetPointer();
        }
    }
    const char* name = ResultName(result);
    char code[48];
    snprintf(code, sizeof code, "%s (0x%X)", name ? name : "error", static_cast<unsigned int>(result));
    char text[96];
    if (m_AnswerStatus != 0 && (m_AnswerStatus < 200 || m_AnswerStatus > 299))
        snprintf(text, sizeof text, " answered HTTP %u: %s", static_cast<unsigned int>(m_AnswerStatus), code);
    else if (m_AnswerStatus != 0)
        snprintf(text, sizeof text, " answered with a reply that does not read: %s", code);
    else
        snprintf(text, sizeof text, " gave no HTTP answer: %s", code);
    return where + text;
}

// Returns the result of Request, so 0 with supported at 0 means that the service answered but did
// not list the application or gave a root status other than 1.
DSRESULT CClientDeploymentRequests::IsExpressSupported(uint8_t& supported)
{
    supported = 0;
    CClientDeploymentParameters parameters(10);
    CByteArray* code = nullptr;
    // The network codes are optional: one the phone cannot give is left out of the query.
    if (CPhone::GetMCC(code) == 0 && code)
        delete parameters.SetAt(CCDSPARAM_mcc, CMGString<char>::FromByteArray(code));
    delete code;
    // Reset because the array was just deleted; if GetMNC then left the pointer alone, the old
    // array would be used and deleted again.
    code = nullptr;
    if (CPhone::GetMNC(code) == 0 && code)
        delete parameters.SetAt(CCDSPARAM_mnc, CMGString<char>::FromByteArray(code));
    delete code;
    CClientDeploymentTree tree;
    DSRESULT result = Request(CCDSOP_GetSupportedApplications, parameters, tree);
    // GetRootStatus gives -1 without a root, so a status of 1 also proves that the root used below
    // is not null.
    if (result == 0 && tree.GetRootStatus() == 1) {
        CClientDeploymentElement* root = tree.GetRoot();
        for (uint32_t i = 0; i < root->GetApplicationCount(); ++i) {
            CClientDeploymentApp* application = root->GetApplication(i);
            if (application && application->GetCode().Equals("exp")) {
                supported = 1;
                break;
            }
        }
    }
    return result;
}
