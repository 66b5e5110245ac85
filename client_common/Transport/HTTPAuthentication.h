#ifndef CORVANE_TRANSPORT_HTTPAUTHENTICATION_H
#define CORVANE_TRANSPORT_HTTPAUTHENTICATION_H

#include <stdint.h>

#include "HTTPHelper.h"
#include "Results.h"
#include "String.h"

class CConnectionSettings;
class CHTTPConnection;

// The authorization an HTTP connection adds to its requests, chosen from the
// server's or the proxy's challenge. When credentials are refused it walks on
// through the configured pairs (proxy, server, account), then asks the user.
class CHttpAuthentication {
public:
    CHttpAuthentication(CHTTPConnection* connection, bool proxy);
    virtual ~CHttpAuthentication() {}

    // Adds the authorization of a request made with these settings.
    virtual DSRESULT AddAuthorization(CHTTPHeaderMap& headers, CConnectionSettings& settings,
                                      bool& flag);
    virtual DSRESULT CheckResponse(CHTTPHeaderMap&) { return 0; }
    virtual bool IsSameDigestChallenge(bool, const CMGString<char>&, const CMGString<char>&,
                                       const CMGString<char>*) const
    {
        return false;
    }
    virtual bool IsBasicFor(bool) const { return false; }
    virtual bool IsDigestFor(bool) const { return false; }

    // The pair to use next: user and password null when none is left.
    DSRESULT GetCredentials(CConnectionSettings& settings, CMGString<char>*& user,
                            CMGString<char>*& password);
    DSRESULT AskCredentials(CMGString<char>*& user, CMGString<char>*& password);
    void CredentialsRefused();
    void CredentialsAccepted(CConnectionSettings& settings);

    bool IsProxy() const { return m_Proxy; }
    uint32_t GetCredentialIndex() const { return m_CredentialIndex; }

protected:
    void CopyHeaders(CHTTPHeaderMap& headers) const;
    // The credentials of the walk's current step, asking the user when no
    // pair is left; both non-null on success.
    DSRESULT ObtainCredentials(CConnectionSettings& settings, CMGString<char>*& user,
                               CMGString<char>*& password);
    const char* HeaderName() const;
    DSRESULT Unsupported(int line) const;

    CHTTPHeaderMap m_Headers;
    bool m_Proxy;
    uint32_t m_CredentialIndex;
    CMGString<char> m_UserName;
    CMGString<char> m_Password;
    CHTTPConnection* m_HTTPConnection;
};

class CBasicAuthentication : public CHttpAuthentication {
public:
    CBasicAuthentication(CHTTPConnection* connection, bool proxy)
        : CHttpAuthentication(connection, proxy)
    {
    }
    DSRESULT AddAuthorization(CHTTPHeaderMap& headers, CConnectionSettings& settings,
                              bool& flag) override;
    bool IsBasicFor(bool proxy) const override { return proxy == m_Proxy; }
};

// Digest access authentication with MD5 or MD5-sess, with or without
// qop=auth. The response covers the request's own method and URI, so it is
// computed for every request.
class CDigestAuthentication : public CHttpAuthentication {
public:
    CDigestAuthentication(CHTTPConnection* connection, bool proxy, const CMGString<char>& nonce,
                          const CMGString<char>& realm, const CMGString<char>* algorithm,
                          const CMGString<char>* qop, const CMGString<char>* opaque);
    DSRESULT AddAuthorization(CHTTPHeaderMap& headers, CConnectionSettings& settings,
                              bool& flag) override;
    bool IsSameDigestChallenge(bool proxy, const CMGString<char>& nonce,
                               const CMGString<char>& realm,
                               const CMGString<char>* algorithm) const override;
    bool IsDigestFor(bool proxy) const override { return proxy == m_Proxy; }
    // A new challenge of the same server: its nonce and options replace the
    // old ones; the walk through the credentials stays where it is.
    void Rechallenge(const CMGString<char>& nonce, const CMGString<char>& realm,
                     const CMGString<char>* algorithm, const CMGString<char>* qop,
                     const CMGString<char>* opaque);

    // The response of RFC 2617 for the given request; empty cnonce and qop
    // leave them out.
    static DSRESULT Response(const char* algorithm, const char* user, const char* realm,
                             const char* password, const char* nonce, const char* method,
                             const char* uri, const char* qop, const char* nc,
                             const char* cnonce, CMGString<char>& response);

private:
    void SetChallenge(const CMGString<char>& nonce, const CMGString<char>& realm,
                      const CMGString<char>* algorithm, const CMGString<char>* qop,
                      const CMGString<char>* opaque);

    CMGString<char> m_Realm;
    CMGString<char> m_Algorithm;
    CMGString<char> m_Nonce;
    CMGString<char> m_Opaque;
    bool m_QopAuth;
    uint32_t m_NonceCount;
};

// The server asked for nothing: requests go out as they are.
class CNoHTTPAuthentication : public CHttpAuthentication {
public:
    explicit CNoHTTPAuthentication(CHTTPConnection* connection)
        : CHttpAuthentication(connection, false)
    {
    }
    DSRESULT AddAuthorization(CHTTPHeaderMap&, CConnectionSettings&, bool& flag) override
    {
        flag = false;
        return 0;
    }
};

#endif
