#include "HTTPAuthentication.h"

#include "ConnectionSettings.h"
#include "StringPtr.h"

CHttpAuthentication::CHttpAuthentication(CHTTPConnection* connection, bool proxy)
    : m_Proxy(proxy), m_CredentialIndex(proxy ? 0 : 1), m_HTTPConnection(connection)
{
}

void CHttpAuthentication::CopyHeaders(CHTTPHeaderMap& headers) const
{
    for (uint32_t i = 0; i < m_Headers.GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        m_Headers.GetAt(i, name, value);
        const char* nameText = name ? CMGStringPtr<char>(*name).GetPointer() : nullptr;
        const char* valueText = value ? CMGStringPtr<char>(*value).GetPointer() : nullptr;
        if (nameText && valueText)
            CHTTPHelper::AddHeader(headers, nameText, valueText, true);
    }
}

DSRESULT CHttpAuthentication::AddAuthorization(CHTTPHeaderMap& headers, CConnectionSettings&,
                                               bool& flag)
{
    flag = false;
    CopyHeaders(headers);
    return 0;
}

void CHttpAuthentication::CredentialsRefused()
{
    m_Headers.RemoveAll();
    m_UserName = CMGString<char>();
    m_Password = CMGString<char>();
    if (m_CredentialIndex <= 1)
        m_CredentialIndex = 2;
    else if (m_CredentialIndex == 2)
        m_CredentialIndex = 3;
}

void CHttpAuthentication::CredentialsAccepted(CConnectionSettings& settings)
{
    if (m_CredentialIndex <= 1)
        return;
    // A pair that worked without being known replaces nothing with empty values.
    if (m_UserName.IsEmpty() || m_Password.IsEmpty())
        return;
    if (m_Proxy) {
        settings.SetAuthUserName(&m_UserName);
        settings.SetAuthPassword(&m_Password);
        m_CredentialIndex = 0;
    } else {
        settings.SetAltAuthUserName(&m_UserName);
        settings.SetAltAuthPassword(&m_Password);
        m_CredentialIndex = 1;
    }
}
