#ifndef CORVANE_TRANSPORT_HTTPAUTHENTICATION_H
#define CORVANE_TRANSPORT_HTTPAUTHENTICATION_H

#include <stdint.h>

#include "HTTPHelper.h"
#include "Results.h"
#include "String.h"

class CConnectionSettings;
class CHTTPConnection;

// The authorization an HTTP connection adds to its requests, chosen from the
// server's or the proxy's challenge.
class CHttpAuthentication {
public:
    CHttpAuthentication(CHTTPConnection* connection, bool proxy);
    virtual ~CHttpAuthentication() {}

    virtual DSRESULT AddAuthorization(CHTTPHeaderMap& headers, CConnectionSettings& settings,
                                      bool& flag);
    virtual DSRESULT CheckResponse(CHTTPHeaderMap&) { return 0; }
    virtual bool IsSameDigestChallenge(bool, const CMGString<char>&, const CMGString<char>&,
                                       const CMGString<char>*) const
    {
        return false;
    }
    virtual bool IsBasicFor(bool) const { return false; }

    void CredentialsRefused();
    void CredentialsAccepted(CConnectionSettings& settings);

    bool IsProxy() const { return m_Proxy; }
    uint32_t GetCredentialIndex() const { return m_CredentialIndex; }

protected:
    void CopyHeaders(CHTTPHeaderMap& headers) const;

    CHTTPHeaderMap m_Headers;
    bool m_Proxy;
    uint32_t m_CredentialIndex;
    CMGString<char> m_UserName;
    CMGString<char> m_Password;
    CHTTPConnection* m_HTTPConnection;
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
