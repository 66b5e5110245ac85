#ifndef CORVANE_TRANSPORT_CONNECTIONSETTINGS_H
#define CORVANE_TRANSPORT_CONNECTIONSETTINGS_H

#include <stdint.h>

#include <string>

#include "Results.h"
#include "SettingsInterface.h"
#include "String.h"
#include "Vector.h"

// Protocols in the order a pipe falls back through them.
enum ConnectTry : uint32_t {
    TRY_TCP = 0,
    TRY_HTTP = 1,
    TRY_HTTPS = 2,
};

// Everything a pipe needs to reach its server: the URL's parts, the proxy,
// pages, method, credentials, time-outs, resolved addresses, and the order in
// which TCP, HTTP and HTTPS are tried. Every connection operation gets it.
class CConnectionSettings {
public:
    // The owning pipe's stop flag and stop code, which the connection waits
    // watch.
    CConnectionSettings(uint8_t* stopFlag, DSRESULT* stopCode);
    // The request settings of an HTTP exchange. The proxy URL text and the
    // first try are not carried over.
    CConnectionSettings(const CConnectionSettings& other);
    CConnectionSettings& operator=(const CConnectionSettings&) = delete;
    ~CConnectionSettings();

    // The device's unique identifier, asked of the device when the settings
    // are initialised; null when none can be had.
    typedef CMGString<char>* (*DeviceIDSource)(CSettingsInterface* settings);
    static void SetDeviceIDSource(DeviceIDSource source) { m_DeviceIDSource = source; }

    DSRESULT Initialize(CSettingsInterface* settings, CSettingsInterface* systemSettings);
    void BeginConnect();
    // Moves to the next protocol; true when there is one more try.
    bool NextRetry(CSettingsInterface* settings, bool restartOrder);
    void ConnectSucceeded();

    void ClearAddresses() { m_Addresses.RemoveAll(); }
    void AddAddress(uint32_t address) { m_Addresses.Add(address); }
    const CVector<uint32_t>& GetAddresses() const { return m_Addresses; }
    DSRESULT ResolveAddresses();
    // The name a connect has to look up first (the proxy's when one is
    // used); empty when its address is known already, or when it is an
    // address itself.
    DSRESULT NameToLookUp(std::string& name);

    // True when the owning pipe asked to stop; the code it gave beside it.
    bool GetStopReason(DSRESULT& code) const;

    DSRESULT IsHTTP(bool& answer);
    DSRESULT IsHTTPS(bool& answer);
    DSRESULT GetPort(uint32_t& port);
    DSRESULT GetServerPort(uint32_t& port) const;
    DSRESULT GetConnectHost(CMGString<char>& host);
    DSRESULT GetServerHost(CMGString<char>& host) const;
    DSRESULT GetURLPath(CMGString<char>& path) const;
    DSRESULT GetReceivePage(CMGString<char>& page) const;
    DSRESULT GetTransmitPage(CMGString<char>& page) const;
    DSRESULT GetHTTPMethod(CMGString<char>& method) const;
    DSRESULT GetHealthCheckPath(CMGString<char>& path) const;
    DSRESULT GetDeviceID(CMGString<char>& id) const;
    DSRESULT GetRequestURI(CMGString<char>& uri);
    // What a request made with these settings asks for: the page (relative
    // to the server's root) and the method.
    void SetRequestTarget(const CMGString<char>& path, const char* method);
    DSRESULT BuildRequestURI(CMGString<char>& uri, const CMGString<char>& page);
    DSRESULT GetHostHeader(CMGString<char>& host);
    // A new string: the configured user agent, else "BRIMLOCK".
    DSRESULT GetHTTPUserAgent(CMGString<char>*& userAgent);
    DSRESULT GetCertificatePath(CMGString<char>*& path);

    DSRESULT GetAuthUserName(CMGString<char>*& value);
    DSRESULT GetAuthPassword(CMGString<char>*& value);
    DSRESULT GetAltAuthUserName(CMGString<char>*& value);
    DSRESULT GetAltAuthPassword(CMGString<char>*& value);
    DSRESULT GetAccountUserName(CMGString<char>*& value);
    DSRESULT GetAccountPassword(CMGString<char>*& value);
    DSRESULT SetAuthUserName(CMGString<char>* value);
    DSRESULT SetAuthPassword(CMGString<char>* value);
    DSRESULT SetAltAuthUserName(CMGString<char>* value);
    DSRESULT SetAltAuthPassword(CMGString<char>* value);

    void SetProxyURL(const CMGString<char>& url);
    bool UseHTTPProxy();
    bool UseHTTPSProxy();
    bool UseProxy() { return UseHTTPProxy() || UseHTTPSProxy(); }
    bool IsProxyNeeded();
    // Whether the private-address test still waits for the server's
    // address: until it has it, IsProxyNeeded looks the server up itself,
    // holding its caller. A connect in the background looks it up first,
    // off the loop, and gives the outcome here (found: its address).
    bool ProxyAnswerPending() const;
    void SetServerAddressForProxy(bool found, uint32_t address);
    const CMGString<char>& GetHost() const { return m_Host; }

    void SetTCP();
    void SetHTTP();
    void SetHTTPS();

    // The server URL as read from the settings.
    const CMGString<char>& GetURL() const { return m_URL; }
    const CMGString<char>& GetProtocol() const { return m_Protocol; }
    // Whether the try under way is of the protocol the URL asks for (HTTP
    // for one without a scheme through a proxy), not a fall-back.
    bool TriesURLProtocol() const { return IsProtocol(m_URLProtocol); }
    const CMGString<char>& GetProxyHost() const { return m_ProxyHost; }
    const CMGString<char>& GetProxyProtocol() const { return m_ProxyProtocol; }
    uint32_t GetConnectTimeout() const { return m_ConnectTimeout; }
    uint32_t GetReadTimeout() const { return m_ReadTimeout; }
    uint32_t GetWriteTimeout() const { return m_WriteTimeout; }
    void SetTimeouts(uint32_t connect, uint32_t read, uint32_t write)
    {
        m_ConnectTimeout = connect;
        m_ReadTimeout = read;
        m_WriteTimeout = write;
    }
    // Whether a connect only starts in the call and ends later on the main
    // loop (announced as connected, or as disconnected with its failure),
    // so a server that is slow to answer never holds the loop; otherwise a
    // connect returns once it has ended. Carried over to copies.
    void SetConnectInBackground(bool background) { m_ConnectInBackground = background; }
    bool ConnectsInBackground() const { return m_ConnectInBackground; }
    uint32_t GetOriginalTry() const { return m_OriginalTry; }
    uint32_t GetTCPFailureCount() const { return m_TCPFailureCount; }

    // The server settings' identifier of the server URL.
    static constexpr SettingID kServerURLSetting = 0x22000001;
    // Empty when the daemon can connect to the server URL as written;
    // otherwise why not (an unknown scheme, no host, a bad port, a host no
    // resolver takes, a blank or control character). The schemes are tcp,
    // http and https; none is tcp. Every URL from the configuration file or
    // a bus caller passes here before it is kept.
    static std::string ServerURLProblem(const char* url);

private:
    // A server URL taken apart: the scheme a connect uses (none written is
    // tcp, or http through a proxy), the host, path and port as written. The
    // port is read only for a known scheme with a host (0: none written).
    struct ServerURL {
        DSRESULT unreadable = 0;
        CMGString<char> scheme;
        CMGString<char> host;
        CMGString<char> path;
        CMGString<char> port;
        bool knownScheme = false;
        // False for a URL that names no scheme (taken as TCP, or as HTTP
        // through a proxy).
        bool schemeWritten = false;
        bool goodPort = false;
        uint32_t portNumber = 0;
    };
    static ServerURL ParseServerURL(const CMGString<char>& url, bool viaProxy);

    DSRESULT ParseURLs();
    DSRESULT ReadString(CSettingsInterface* settings, SettingID id, CMGString<char>*& value);
    void SetProtocol(const char* protocol);
    bool IsProtocol(const char* protocol) const;
    static bool IsDefaultPort(const CMGString<char>& protocol, uint32_t port);
    static DSRESULT ParsePort(const CMGString<char>& text, uint32_t& port);

    CVector<uint32_t> m_Addresses;
    CMGString<char> m_URL;
    CMGString<char> m_Host;
    CMGString<char> m_Protocol;
    CMGString<char> m_Path;
    CMGString<char> m_ReceivePage;
    CMGString<char> m_TransmitPage;
    CMGString<char> m_HTTPMethod;
    CMGString<char> m_ProxyURL;
    CMGString<char> m_ProxyHost;
    CMGString<char> m_ProxyProtocol;
    CMGString<char> m_DeviceID;
    CMGString<char> m_HealthCheckPath;
    uint32_t m_HTTPSPort;
    uint32_t m_HTTPPort;
    uint32_t m_TCPPort;
    uint32_t m_ProxyHTTPPort;
    uint32_t m_ProxyHTTPSPort;
    uint32_t m_ConnectTimeout;
    uint32_t m_ReadTimeout;
    uint32_t m_WriteTimeout;
    uint32_t m_PrivateAddressTest;
    // 0 not asked yet, 1 not needed (private server), 2 needed.
    uint32_t m_ProxyNeeded;
    uint32_t m_ProxyEnabled;
    uint8_t* m_StopFlag;
    DSRESULT* m_StopCode;
    uint32_t m_RetryStep;
    uint32_t m_OriginalTry;
    uint32_t m_TCPFailureCount;
    int64_t m_TCPFailureTime;
    CSettingsInterface* m_Settings;
    CSettingsInterface* m_SystemSettings;
    bool m_RestartOrder;
    // The URL asked for https: no protocol of the retry order but HTTPS.
    bool m_TLSRequired = false;
    const char* m_URLProtocol = "tcp";
    bool m_ConnectInBackground;

    static DeviceIDSource m_DeviceIDSource;
};

#endif
