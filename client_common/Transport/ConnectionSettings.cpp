#include "ConnectionSettings.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "Assert.h"
#include "HTTPHelper.h"
#include "PlatformClock.h"
#include "PlatformTransport.h"
#include "StringBuffer.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "ConnectionSettings";

// Per-server settings.
constexpr SettingID SETTING_URL = CConnectionSettings::kServerURLSetting;
constexpr SettingID SETTING_HEALTHCHECK_PATH = 0x22000004;
constexpr SettingID SETTING_RECEIVE_PAGE = 0x22000009;
constexpr SettingID SETTING_TRANSMIT_PAGE = 0x2200000a;
constexpr SettingID SETTING_HTTP_METHOD = 0x2200000b;
constexpr SettingID SETTING_ALTERNATIVES_ALLOWED = 0x2100000c;
constexpr SettingID SETTING_PROXY_URL = 0x2200000d;
constexpr SettingID SETTING_AUTH_USERNAME = 0x2200000f;
constexpr SettingID SETTING_AUTH_PASSWORD = 0x22400010;
constexpr SettingID SETTING_ALT_AUTH_USERNAME = 0x22000011;
constexpr SettingID SETTING_ALT_AUTH_PASSWORD = 0x22400012;
constexpr SettingID SETTING_PRIVATE_ADDRESS_TEST = 0x21000013;
constexpr SettingID SETTING_PROXY_ENABLED = 0x21000014;
// Per user on a server.
constexpr SettingID SETTING_SECURITY_MODE = 0x41000019;
constexpr SettingID SETTING_USER_AGENT = 0x42000027;
constexpr SettingID SETTING_ACCOUNT_USERNAME = 0x42000050;
constexpr SettingID SETTING_ACCOUNT_PASSWORD = 0x42600070;
// System settings.
constexpr SettingID SETTING_CONNECT_TIMEOUT = 0x1000001;
constexpr SettingID SETTING_READ_TIMEOUT = 0x1000002;
constexpr SettingID SETTING_WRITE_TIMEOUT = 0x1000003;
constexpr SettingID SETTING_CERTIFICATE_PATH = 0x2000018;

// Security mode in which only HTTPS may be tried.
constexpr uint32_t kSecurityModeHTTPSOnly = 2;
// A TCP connect that failed again is not tried first for a day.
constexpr int64_t kTCPRetryPause = 86400;

uint32_t ReadInteger(CSettingsInterface* settings, SettingID id, uint32_t fallback)
{
    uint32_t value = fallback;
    if (settings == nullptr || settings->GetSetting(id, value) != 0)
        return fallback;
    return value;
}

// The longest host name the resolver takes.
const size_t kMaxHostCharacters = 253;
// A longer URL is shown cut in a refusal: it may come from a bus caller,
// and the refusal is logged and sent back.
const size_t kShownURLCharacters = 128;

// A byte no URL holds as written: a blank or a control character.
bool IsBlankOrControl(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F;
}

// "\x0a" for such a byte, "'c'" for a printable one.
std::string ShownCharacter(char c)
{
    char shown[8];
    snprintf(shown, sizeof shown, IsBlankOrControl(c) ? "\\x%02x" : "'%c'", static_cast<unsigned char>(c));
    return shown;
}

// Text of a URL as a refusal shows it: control characters escaped, cut
// after kShownURLCharacters.
std::string Shown(const char* text)
{
    std::string shown;
    for (size_t count = 0; text[count] != 0; ++count) {
        if (count == kShownURLCharacters) {
            shown += "...";
            break;
        }
        const char c = text[count];
        shown += IsBlankOrControl(c) && c != ' ' ? ShownCharacter(c) : std::string(1, c);
    }
    return shown;
}

}  // namespace

CConnectionSettings::DeviceIDSource CConnectionSettings::m_DeviceIDSource = nullptr;

CConnectionSettings::CConnectionSettings(uint8_t* stopFlag, DSRESULT* stopCode)
    : m_HealthCheckPath("/"), m_HTTPSPort(443), m_HTTPPort(80), m_TCPPort(3102),
      m_ProxyHTTPPort(80), m_ProxyHTTPSPort(443), m_ConnectTimeout(30), m_ReadTimeout(45),
      m_WriteTimeout(45), m_PrivateAddressTest(0), m_ProxyNeeded(0), m_ProxyEnabled(1),
      m_StopFlag(stopFlag), m_StopCode(stopCode), m_RetryStep(0), m_OriginalTry(TRY_TCP),
      m_TCPFailureCount(0), m_TCPFailureTime(0), m_Settings(nullptr), m_SystemSettings(nullptr),
      m_RestartOrder(true), m_ConnectInBackground(false)
{
}

CConnectionSettings::CConnectionSettings(const CConnectionSettings& other)
    : m_URL(other.m_URL), m_Host(other.m_Host), m_Protocol(other.m_Protocol),
      m_Path(other.m_Path), m_ReceivePage(other.m_ReceivePage),
      m_TransmitPage(other.m_TransmitPage), m_HTTPMethod(other.m_HTTPMethod),
      m_ProxyHost(other.m_ProxyHost), m_ProxyProtocol(other.m_ProxyProtocol),
      m_DeviceID(other.m_DeviceID), m_HealthCheckPath(other.m_HealthCheckPath),
      m_HTTPSPort(other.m_HTTPSPort), m_HTTPPort(other.m_HTTPPort), m_TCPPort(other.m_TCPPort),
      m_ProxyHTTPPort(other.m_ProxyHTTPPort), m_ProxyHTTPSPort(other.m_ProxyHTTPSPort),
      m_ConnectTimeout(other.m_ConnectTimeout), m_ReadTimeout(other.m_ReadTimeout),
      m_WriteTimeout(other.m_WriteTimeout), m_PrivateAddressTest(other.m_PrivateAddressTest),
      m_ProxyNeeded(other.m_ProxyNeeded), m_ProxyEnabled(other.m_ProxyEnabled),
      m_StopFlag(other.m_StopFlag), m_StopCode(other.m_StopCode),
      m_RetryStep(other.m_RetryStep), m_OriginalTry(TRY_TCP),
      m_TCPFailureCount(other.m_TCPFailureCount), m_TCPFailureTime(other.m_TCPFailureTime),
      m_Settings(other.m_Settings), m_SystemSettings(other.m_SystemSettings),
      m_RestartOrder(other.m_RestartOrder), m_TLSRequired(other.m_TLSRequired),
      m_URLProtocol(other.m_URLProtocol), m_ConnectInBackground(other.m_ConnectInBackground)
{
    for (uint32_t i = 0; i < other.m_Addresses.GetCount(); ++i) {
        uint32_t address = 0;
        other.m_Addresses.GetAt(i, address);
        m_Addresses.Add(address);
    }
}

CConnectionSettings::~CConnectionSettings() {}

DSRESULT CConnectionSettings::ReadString(CSettingsInterface* settings, SettingID id,
                                         CMGString<char>*& value)
{
    value = nullptr;
    if (settings == nullptr)
        return 0;
    bool has = false;
    // An unset string is no failure; it stays empty.
    if (settings->PrvHasSetting(id, has) != 0 || !has)
        return 0;
    return settings->GetSetting(id, value);
}

DSRESULT CConnectionSettings::Initialize(CSettingsInterface* settings,
                                         CSettingsInterface* systemSettings)
{
    m_Settings = settings;
    m_SystemSettings = systemSettings;
    CMGString<char>* url = nullptr;
    DSRESULT result = settings ? settings->GetSetting(SETTING_URL, url)
                               : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (result != 0)
        return result;
    if (url)
        m_URL = *url;
    delete url;

    CMGString<char>* text = nullptr;
    ReadString(settings, SETTING_PROXY_URL, text);
    if (text)
        m_ProxyURL = *text;
    delete text;
    ReadString(settings, SETTING_HEALTHCHECK_PATH, text);
    m_HealthCheckPath = (text && !text->IsEmpty()) ? *text : CMGString<char>("/");
    delete text;

    m_ConnectTimeout = ReadInteger(systemSettings, SETTING_CONNECT_TIMEOUT, m_ConnectTimeout);
    m_ReadTimeout = ReadInteger(systemSettings, SETTING_READ_TIMEOUT, m_ReadTimeout);
    m_WriteTimeout = ReadInteger(systemSettings, SETTING_WRITE_TIMEOUT, m_WriteTimeout);

    if (m_DeviceIDSource) {
        CMGString<char>* id = m_DeviceIDSource(settings);
        if (id)
            m_DeviceID = *id;
        delete id;
    }

    CMGString<char> scheme, host, path, port;
    CHTTPHelper::ParseURL(m_URL, scheme, host, path, port);
    if (path.IsEmpty()) {
        ReadString(settings, SETTING_RECEIVE_PAGE, text);
        if (text)
            m_ReceivePage = *text;
        delete text;
        ReadString(settings, SETTING_TRANSMIT_PAGE, text);
        if (text)
            m_TransmitPage = *text;
        delete text;
    }
    ReadString(settings, SETTING_HTTP_METHOD, text);
    if (text)
        m_HTTPMethod = *text;
    delete text;

    m_PrivateAddressTest = ReadInteger(settings, SETTING_PRIVATE_ADDRESS_TEST, m_PrivateAddressTest);
    m_ProxyEnabled = ReadInteger(settings, SETTING_PROXY_ENABLED, m_ProxyEnabled);
    return ParseURLs();
}

DSRESULT CConnectionSettings::ParsePort(const CMGString<char>& text, uint32_t& port)
{
    if (text.IsEmpty())
        return 0;
    const char* digits = CMGStringPtr<char>(text).GetPointer();
    uint32_t value = 0;
    for (const char* p = digits; *p; ++p) {
        // A port is a number a socket can use; anything else is a broken URL.
        if (*p < '0' || *p > '9' || (value = value * 10 + static_cast<uint32_t>(*p - '0')) > 65535)
            return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
    }
    if (value == 0)
        return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
    port = value;
    return 0;
}

CConnectionSettings::ServerURL CConnectionSettings::ParseServerURL(const CMGString<char>& url, bool viaProxy)
{
    ServerURL parts;
    parts.unreadable = CHTTPHelper::ParseURL(url, parts.scheme, parts.host, parts.path, parts.port);
    if (parts.unreadable != 0)
        return parts;
    parts.schemeWritten = !parts.scheme.IsEmpty();
    if (!parts.schemeWritten)
        parts.scheme = viaProxy ? "http" : "tcp";
    // A scheme the daemon does not know is refused, not taken for plain TCP:
    // a typo, or one that asks for TLS, must never end in a plaintext
    // connection.
    parts.knownScheme =
        parts.scheme.EqualsText("tcp") || parts.scheme.EqualsText("http") || parts.scheme.EqualsText("https");
    if (parts.knownScheme && !parts.host.IsEmpty())
        parts.goodPort = ParsePort(parts.port, parts.portNumber) == 0;
    return parts;
}

std::string CConnectionSettings::ServerURLProblem(const char* url)
{
    if (url == nullptr || *url == '\0')
        return "no server URL";
    const ServerURL parts = ParseServerURL(CMGString<char>(url), false);
    const std::string shown = "server URL '" + Shown(url) + "'";
    if (parts.unreadable != 0)
        return shown + " cannot be read";
    // "https:/host" would be read as the host "https" at the TCP port.
    const char* separator = strstr(url, "://");
    const char* firstSlash = strchr(url, '/');
    if (firstSlash != nullptr && firstSlash > url && firstSlash[-1] == ':' &&
        (separator == nullptr || firstSlash != separator + 1))
        return shown + ": a scheme ends in '://' (tcp://, http:// or https://)";
    if (parts.scheme.EqualsText("ssl"))
        return shown + ": ssl:// is not supported; https:// connects over TLS";
    if (!parts.knownScheme)
        return shown + ": unknown scheme '" + Shown(CMGStringPtr<char>(parts.scheme).GetPointer()) +
               "' (tcp://, http:// or https://)";
    if (parts.host.IsEmpty())
        return shown + " names no host";
    if (!parts.goodPort)
        return shown + ": bad port '" + Shown(CMGStringPtr<char>(parts.port).GetPointer()) + "' (1 to 65535)";
    // A ':' with no number after it would leave the scheme's default port
    // in use, which is not what was written.
    const char* host = separator ? separator + 3 : url;
    const char* hostEnd = host + strcspn(host, "/");
    const char* colon = static_cast<const char*>(memchr(host, ':', static_cast<size_t>(hostEnd - host)));
    if (colon != nullptr && colon + 1 == hostEnd)
        return shown + ": no port after ':' (1 to 65535, or no ':' for the scheme's own)";
    const char* const hostNameEnd = colon ? colon : hostEnd;
    for (const char* c = host; c < hostNameEnd; ++c) {
        const bool alphanumeric = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (!alphanumeric && *c != '.' && *c != '-' && *c != '_')
            return shown + ": the host holds " + ShownCharacter(*c) + ", which no host name does";
    }
    if (static_cast<size_t>(hostNameEnd - host) > kMaxHostCharacters)
        return shown + ": the host has " + std::to_string(hostNameEnd - host) + " characters; a host name has at most " +
               std::to_string(kMaxHostCharacters);
    // A line break in the path would end the request line of an HTTP
    // request and start a header of the URL's making.
    for (const char* c = hostEnd; *c != 0; ++c) {
        if (IsBlankOrControl(*c)) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*c));
            return shown + ": the path holds " + ShownCharacter(*c) + ", which a URL writes as " + escaped;
        }
    }
    return std::string();
}

DSRESULT CConnectionSettings::ParseURLs()
{
    if (m_URL.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result;
    if (!m_ProxyURL.IsEmpty()) {
        CMGString<char> protocol, host, path, port;
        result = CHTTPHelper::ParseURL(m_ProxyURL, protocol, host, path, port);
        if (result != 0)
            return result;
        m_ProxyHost = host;
        if (protocol.EqualsText("https")) {
            m_ProxyProtocol = "https";
            result = ParsePort(port, m_ProxyHTTPSPort);
        } else {
            m_ProxyProtocol = "http";
            result = ParsePort(port, m_ProxyHTTPPort);
        }
        if (result != 0)
            return result;
    }
    const ServerURL parts = ParseServerURL(m_URL, !m_ProxyURL.IsEmpty());
    if (parts.unreadable != 0)
        return parts.unreadable;
    // Without a host there is nothing to connect to; with a broken port the
    // settings stay unusable rather than falling back to a default port.
    if (parts.host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (!parts.knownScheme)
        return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
    if (!parts.goodPort)
        return SERVER_HTTPERROR;   // reported by ParsePort
    const char* name = "tcp";
    uint32_t* field = &m_TCPPort;
    if (parts.scheme.EqualsText("https")) {
        name = "https";
        field = &m_HTTPSPort;
    } else if (parts.scheme.EqualsText("http")) {
        name = "http";
        field = &m_HTTPPort;
    }
    if (parts.portNumber != 0) {
        *field = parts.portNumber;
        // Without a scheme the port is the gateway's TCP port, where such a
        // URL connects without a proxy: with one, the TCP fall-back goes
        // there too, not to the default port.
        if (!parts.schemeWritten)
            m_TCPPort = parts.portNumber;
    }
    m_Protocol = name;
    m_URLProtocol = name;
    m_TLSRequired = parts.scheme.EqualsText("https");
    m_Host = parts.host;
    m_Path = parts.path;
    return 0;
}

bool CConnectionSettings::IsProtocol(const char* protocol) const
{
    return m_Protocol.EqualsText(protocol);
}

void CConnectionSettings::SetProtocol(const char* protocol)
{
    m_Protocol = protocol;
}

void CConnectionSettings::SetTCP()
{
    // The addresses resolved belonged to the proxy.
    if (!IsProtocol("tcp") && !m_ProxyHost.IsEmpty())
        ClearAddresses();
    SetProtocol("tcp");
}

void CConnectionSettings::SetHTTP()
{
    if (IsProtocol("tcp") && !m_ProxyHost.IsEmpty())
        ClearAddresses();
    SetProtocol("http");
}

void CConnectionSettings::SetHTTPS()
{
    if (IsProtocol("tcp") && !m_ProxyHost.IsEmpty())
        ClearAddresses();
    SetProtocol("https");
}

void CConnectionSettings::BeginConnect()
{
    if (m_RestartOrder) {
        m_RetryStep = 0;
        int64_t now = CPlatformClock::MonotonicSeconds();
        if (!m_TLSRequired && (m_TCPFailureCount == 1 ||
                               (m_TCPFailureTime != 0 && now >= m_TCPFailureTime + kTCPRetryPause))) {
            SetTCP();
            m_OriginalTry = TRY_TCP;
        } else {
            bool https = false, http = false;
            IsHTTPS(https);
            IsHTTP(http);
            m_OriginalTry = https ? TRY_HTTPS : (http ? TRY_HTTP : TRY_TCP);
        }
    } else {
        m_RestartOrder = true;
    }
    if (m_StopFlag)
        *m_StopFlag = 0;
    if (m_StopCode)
        *m_StopCode = 0;
}

bool CConnectionSettings::NextRetry(CSettingsInterface* settings, bool restartOrder)
{
    m_RestartOrder = restartOrder;
    // A server asked for over TLS is tried over TLS only: the other
    // protocols of the order would carry the pipe in plaintext.
    if (m_TLSRequired) {
        m_RetryStep = 0;
        SetHTTPS();
        return false;
    }
    if (IsProtocol("tcp")) {
        ++m_TCPFailureCount;
        m_TCPFailureTime = CPlatformClock::MonotonicSeconds();
    }
    switch (m_RetryStep) {
    case 0:
        if (ReadInteger(settings, SETTING_SECURITY_MODE, 1) == kSecurityModeHTTPSOnly)
            return false;
        if (ReadInteger(settings, SETTING_ALTERNATIVES_ALLOWED, 1) == 0)
            return false;
        m_RetryStep = 1;
        if (m_OriginalTry == TRY_HTTP)
            SetTCP();
        else
            SetHTTP();
        return true;
    case 1:
        m_RetryStep = 2;
        if (m_OriginalTry == TRY_HTTPS)
            SetTCP();
        else
            SetHTTPS();
        return true;
    default:
        if (m_OriginalTry == TRY_HTTP)
            SetHTTP();
        else if (m_OriginalTry == TRY_HTTPS)
            SetHTTPS();
        else
            SetTCP();
        return false;
    }
}

void CConnectionSettings::ConnectSucceeded()
{
    if (IsProtocol("tcp")) {
        m_TCPFailureCount = 0;
        m_TCPFailureTime = 0;
    }
    m_RestartOrder = true;
}

DSRESULT CConnectionSettings::ResolveAddresses()
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Addresses.GetCount() > 0)
        return 0;
    const CMGString<char>& name = UseProxy() ? m_ProxyHost : m_Host;
    return CPlatformTransport::ResolveHost(CMGStringPtr<char>(name).GetPointer(), *this);
}

DSRESULT CConnectionSettings::NameToLookUp(std::string& name)
{
    name.clear();
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Addresses.GetCount() > 0)
        return 0;
    const CMGString<char>& host = UseProxy() ? m_ProxyHost : m_Host;
    const char* text = CMGStringPtr<char>(host).GetPointer();
    struct in_addr literal;
    if (text != nullptr && inet_pton(AF_INET, text, &literal) != 1)
        name = text;
    return 0;
}

bool CConnectionSettings::GetStopReason(DSRESULT& code) const
{
    code = m_StopCode ? *m_StopCode : 0;
    return m_StopFlag && *m_StopFlag != 0;
}

bool CConnectionSettings::IsProxyNeeded()
{
    if (m_PrivateAddressTest == 0)
        return true;
    if (m_ProxyNeeded == 0) {
        uint32_t address = 0;
        bool found = CPlatformTransport::LookupIPv4(CMGStringPtr<char>(m_Host).GetPointer(), address);
        SetServerAddressForProxy(found, address);
    }
    return m_ProxyNeeded == 2;
}

bool CConnectionSettings::ProxyAnswerPending() const
{
    return m_PrivateAddressTest != 0 && m_ProxyNeeded == 0 && m_ProxyEnabled != 0 && !m_ProxyHost.IsEmpty() &&
           !m_Host.IsEmpty();
}

void CConnectionSettings::SetServerAddressForProxy(bool found, uint32_t address)
{
    m_ProxyNeeded = (found && CPlatformTransport::IsPrivateAddress(address)) ? 1 : 2;
}

bool CConnectionSettings::UseHTTPProxy()
{
    return m_ProxyEnabled != 0 && IsProtocol("http") && !m_ProxyHost.IsEmpty() && IsProxyNeeded();
}

bool CConnectionSettings::UseHTTPSProxy()
{
    return m_ProxyEnabled != 0 && IsProtocol("https") && !m_ProxyHost.IsEmpty() && IsProxyNeeded();
}

DSRESULT CConnectionSettings::IsHTTP(bool& answer)
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (IsProtocol("tcp"))
        answer = false;
    else if (UseProxy())
        answer = m_ProxyProtocol.EqualsText("http");
    else
        answer = IsProtocol("http");
    return 0;
}

DSRESULT CConnectionSettings::IsHTTPS(bool& answer)
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (IsProtocol("tcp"))
        answer = false;
    else if (UseProxy())
        answer = m_ProxyProtocol.EqualsText("https");
    else
        answer = IsProtocol("https");
    return 0;
}

DSRESULT CConnectionSettings::GetPort(uint32_t& port)
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (UseProxy()) {
        port = m_ProxyProtocol.EqualsText("https") ? m_ProxyHTTPSPort : m_ProxyHTTPPort;
        return 0;
    }
    return GetServerPort(port);
}

DSRESULT CConnectionSettings::GetServerPort(uint32_t& port) const
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (IsProtocol("http"))
        port = m_HTTPPort;
    else if (IsProtocol("https"))
        port = m_HTTPSPort;
    else
        port = m_TCPPort;
    return 0;
}

DSRESULT CConnectionSettings::GetConnectHost(CMGString<char>& host)
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    host = UseProxy() ? m_ProxyHost : m_Host;
    return 0;
}

DSRESULT CConnectionSettings::GetServerHost(CMGString<char>& host) const
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    host = m_Host;
    return 0;
}

DSRESULT CConnectionSettings::GetURLPath(CMGString<char>& path) const
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    path = m_Path;
    return 0;
}

DSRESULT CConnectionSettings::GetReceivePage(CMGString<char>& page) const
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    page = m_ReceivePage;
    return 0;
}

DSRESULT CConnectionSettings::GetTransmitPage(CMGString<char>& page) const
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    page = m_TransmitPage;
    return 0;
}

DSRESULT CConnectionSettings::GetHTTPMethod(CMGString<char>& method) const
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    method = m_HTTPMethod;
    return 0;
}

DSRESULT CConnectionSettings::GetHealthCheckPath(CMGString<char>& path) const
{
    if (m_Host.IsEmpty() || m_DeviceID.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    path = m_HealthCheckPath;
    return 0;
}

DSRESULT CConnectionSettings::GetDeviceID(CMGString<char>& id) const
{
    if (m_DeviceID.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    id = m_DeviceID;
    return 0;
}

DSRESULT CConnectionSettings::GetRequestURI(CMGString<char>& uri)
{
    return BuildRequestURI(uri, m_Path);
}

void CConnectionSettings::SetRequestTarget(const CMGString<char>& path, const char* method)
{
    // The URI builder puts the root's slash in front of the page itself.
    const char* text = CMGStringPtr<char>(path).GetPointer();
    if (text == nullptr)
        text = "";
    while (*text == '/')
        ++text;
    m_Path = CMGString<char>(text);
    m_HTTPMethod = CMGString<char>(method);
}

bool CConnectionSettings::IsDefaultPort(const CMGString<char>& protocol, uint32_t port)
{
    if (protocol.EqualsText("http"))
        return port == 80;
    if (protocol.EqualsText("https"))
        return port == 443;
    return false;
}

DSRESULT CConnectionSettings::BuildRequestURI(CMGString<char>& uri, const CMGString<char>& page)
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CStringBuffer<char> text(64);
    if (UseProxy()) {
        uint32_t port = 0;
        GetServerPort(port);
        text.AppendString(m_Protocol);
        text.Append("://");
        text.AppendString(m_Host);
        if (!IsDefaultPort(m_Protocol, port)) {
            text.Append(":");
            text.AppendNumber(port);
        }
    }
    text.Append("/");
    text.AppendString(page);
    uri.Assign(text);
    return 0;
}

DSRESULT CConnectionSettings::GetHostHeader(CMGString<char>& host)
{
    if (m_Host.IsEmpty())
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CStringBuffer<char> text(64);
    text.AppendString(m_Host);
    uint32_t port = 0;
    GetServerPort(port);
    if (UseProxy() && (IsProtocol("http") || IsProtocol("https")) && !IsDefaultPort(m_Protocol, port)) {
        text.Append(":");
        text.AppendNumber(port);
    }
    host.Assign(text);
    return 0;
}

DSRESULT CConnectionSettings::GetHTTPUserAgent(CMGString<char>*& userAgent)
{
    CORVANE_ASSERT(userAgent == __null, "client_common/Transport/ConnectionSettings", 581);
    ReadString(m_Settings, SETTING_USER_AGENT, userAgent);
    if (userAgent == nullptr)
        userAgent = new CMGString<char>("BRIMLOCK");
    return 0;
}

DSRESULT CConnectionSettings::GetCertificatePath(CMGString<char>*& path)
{
    return ReadString(m_SystemSettings, SETTING_CERTIFICATE_PATH, path);
}

DSRESULT CConnectionSettings::GetAuthUserName(CMGString<char>*& value)
{
    return ReadString(m_Settings, SETTING_AUTH_USERNAME, value);
}

DSRESULT CConnectionSettings::GetAuthPassword(CMGString<char>*& value)
{
    return ReadString(m_Settings, SETTING_AUTH_PASSWORD, value);
}

DSRESULT CConnectionSettings::GetAltAuthUserName(CMGString<char>*& value)
{
    return ReadString(m_Settings, SETTING_ALT_AUTH_USERNAME, value);
}

DSRESULT CConnectionSettings::GetAltAuthPassword(CMGString<char>*& value)
{
    return ReadString(m_Settings, SETTING_ALT_AUTH_PASSWORD, value);
}

DSRESULT CConnectionSettings::GetAccountUserName(CMGString<char>*& value)
{
    return ReadString(m_Settings, SETTING_ACCOUNT_USERNAME, value);
}

DSRESULT CConnectionSettings::GetAccountPassword(CMGString<char>*& value)
{
    return ReadString(m_Settings, SETTING_ACCOUNT_PASSWORD, value);
}

DSRESULT CConnectionSettings::SetAuthUserName(CMGString<char>* value)
{
    return m_Settings ? m_Settings->SetSetting(SETTING_AUTH_USERNAME, value) : SYSTEM_NULLPOINTER;
}

DSRESULT CConnectionSettings::SetAuthPassword(CMGString<char>* value)
{
    return m_Settings ? m_Settings->SetSetting(SETTING_AUTH_PASSWORD, value) : SYSTEM_NULLPOINTER;
}

DSRESULT CConnectionSettings::SetAltAuthUserName(CMGString<char>* value)
{
    return m_Settings ? m_Settings->SetSetting(SETTING_ALT_AUTH_USERNAME, value) : SYSTEM_NULLPOINTER;
}

DSRESULT CConnectionSettings::SetAltAuthPassword(CMGString<char>* value)
{
    return m_Settings ? m_Settings->SetSetting(SETTING_ALT_AUTH_PASSWORD, value) : SYSTEM_NULLPOINTER;
}

void CConnectionSettings::SetProxyURL(const CMGString<char>& url)
{
    CMGString<char> protocol, host, path, port;
    if (CHTTPHelper::ParseURL(url, protocol, host, path, port) != 0) {
        m_ProxyHost = CMGString<char>();
        return;
    }
    m_ProxyHost = host;
    m_ProxyProtocol = protocol.IsEmpty() ? CMGString<char>("http") : protocol;
}
