/*
 * Builds the header that answers a Basic or Digest challenge from a server or a proxy and copies
 * it into a request's headers. The credentials come from the settings or, failing that, from the
 * connection's observers, and m_CredentialIndex remembers which source is in use. A refusal moves
 * that index on, so CredentialsRefused has to run before the next AddAuthorization for another
 * source to be tried; CredentialsAccepted stores a pair that worked in the settings. Basic keeps
 * its finished header until a refusal, while Digest computes a new one for each request.
 */
#include "HTTPAuthentication.h"

#include <string.h>
#include <strings.h>
#include <time.h>

#include "Base64.h"
#include "ByteArrayOutputStream.h"
#include "ConnectionNotifications.h"
#include "ConnectionSettings.h"
#include "HTTPConnection.h"
#include "MD5.h"
#include "StringBuffer.h"
#include "StringPair.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "client_common/Transport/HTTPAuthentication";

// A null pointer becomes "", so the result can go straight to strcmp, strcasecmp and the other
// callers that need a real string.
const char* Text(const CMGString<char>& string)
{
    const char* pointer = CMGStringPtr<char>(string).GetPointer();
    return pointer ? pointer : "";
}

bool Present(const CMGString<char>* string)
{
    return string != nullptr && !string->IsEmpty();
}

// Empties an owned pair.
void Drop(CMGString<char>*& user, CMGString<char>*& password)
{
    delete user;
    delete password;
    user = password = nullptr;
}

// Whether a comma-separated option list offers the token.
bool Offers(const char* list, const char* token)
{
    size_t length = strlen(token);
    const char* p = list;
    while (*p) {
        while (*p == ' ' || *p == ',' || *p == '\t')
            ++p;
        const char* start = p;
        while (*p && *p != ',' && *p != ' ' && *p != '\t')
            ++p;
        // The length is compared as well as the letters, so only a whole token matches: for
        // "auth-int, auth" the first entry (8 characters) is passed over and the second (4) is
        // accepted.
        if (static_cast<size_t>(p - start) == length && strncasecmp(start, token, length) == 0)
            return true;
    }
    return false;
}

// Writes the MD5 digest of the text as hex digits; out holds two characters for each digest byte
// plus the terminating zero.
DSRESULT Hex(const CStringBuffer<char>& text, char out[2 * CMD5::kDigestLength + 1])
{
    if (!CMD5::HexDigest(text.GetPointer(), static_cast<uint32_t>(text.GetLength()), out))
        return DSREPORT(kFile, __LINE__, SOCKET_SECURITYERROR);
    return 0;
}

}  // namespace

// The index picks the pair GetCredentials tries first: 0 is the settings' Auth pair, for a proxy,
// and 1 the AltAuth pair, for a server. 2 stands for the account pair, and 3 means that the
// settings have nothing left to offer.
CHttpAuthentication::CHttpAuthentication(CHTTPConnection* connection, bool proxy)
    : m_Proxy(proxy), m_CredentialIndex(proxy ? 0 : 1), m_HTTPConnection(connection)
{
}

const char* CHttpAuthentication::HeaderName() const
{
    return m_Proxy ? "Proxy-authorization" : "Authorization";
}

// The caller passes its own line so that the report points at the place that gave up, not at this
// helper.
DSRESULT CHttpAuthentication::Unsupported(int line) const
{
    return m_Proxy ? DSReport(kFile, line, "SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION",
                              SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION)
                   : DSReport(kFile, line, "SOCKET_UNABLETOHANDLEAUTHENTICATION",
                              SOCKET_UNABLETOHANDLEAUTHENTICATION);
}

// Copies rather than moves, so the kept headers can serve a later request too.
void CHttpAuthentication::CopyHeaders(CHTTPHeaderMap& headers) const
{
    for (uint32_t i = 0; i < m_Headers.GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        m_Headers.GetAt(i, name, value);
        if (name && value)
            CHTTPHelper::AddHeader(headers, Text(*name), Text(*value), true);
    }
}

DSRESULT CHttpAuthentication::AddAuthorization(CHTTPHeaderMap& headers, CConnectionSettings&,
                                               bool& flag)
{
    flag = false;
    CopyHeaders(headers);
    return 0;
}

// Tries the pair the index names, then the other of 0 and 1, then the account. It returns 0 even
// when nothing is found, so the caller has to look at the strings, which it then owns. With the
// index at 3 both stay null.
DSRESULT CHttpAuthentication::GetCredentials(CConnectionSettings& settings,
                                             CMGString<char>*& user, CMGString<char>*& password)
{
    user = password = nullptr;
    for (int pass = 0; pass < 2 && m_CredentialIndex <= 1; ++pass) {
        if (m_CredentialIndex == 1) {
            settings.GetAltAuthUserName(user);
            settings.GetAltAuthPassword(password);
        } else {
            settings.GetAuthUserName(user);
            settings.GetAuthPassword(password);
        }
        // A pair counts only when both halves are filled. A half pair is freed below, so a user
        // name from one source is never joined to a password from another.
        if (Present(user) && Present(password))
            return 0;
        Drop(user, password);
        m_CredentialIndex = m_CredentialIndex == 1 ? 0 : 1;
        // Both pairs were missing. For a proxy the index went from 0 to 1 and back to 0; setting
        // it to 2 leads on to the account instead of starting over.
        if (pass == 1)
            m_CredentialIndex = 2;
    }
    if (m_CredentialIndex == 2) {
        settings.GetAccountUserName(user);
        settings.GetAccountPassword(password);
    }
    return 0;
}

// The request and its pair live on this stack frame, so an observer has to fill them in before the
// notification returns. Without a connection, or with either half left empty, the result is the
// code saying that credentials are needed.
DSRESULT CHttpAuthentication::AskCredentials(CMGString<char>*& user, CMGString<char>*& password)
{
    user = password = nullptr;
    DSRESULT code = m_Proxy ? AUTHENTICATION_PROXYUSERNAMEPASSWORDNEEDED
                            : AUTHENTICATION_REVERSEPROXYUSERNAMEPASSWORDNEEDED;
    CStringPair pair(nullptr, nullptr, 0);
    CDataRequest request = {0, code, &pair};
    if (m_HTTPConnection)
        m_HTTPConnection->NotifyOwnObservers(CONNECTION_NEEDSINFORMATION,
                                             reinterpret_cast<unsigned long>(&request));
    // An observer's own result, such as a refusal to answer, takes precedence over whatever it put
    // in the pair.
    if (request.m_Result != 0)
        return request.m_Result;
    if (!pair.GetFirst().IsEmpty() && !pair.GetSecond().IsEmpty()) {
        user = new CMGString<char>(Text(pair.GetFirst()));
        password = new CMGString<char>(Text(pair.GetSecond()));
        return 0;
    }
    return DSReport(kFile, __LINE__,
                    "m_Proxy ? AUTHENTICATION_PROXYUSERNAMEPASSWORDNEEDED : "
                    "AUTHENTICATION_REVERSEPROXYUSERNAMEPASSWORDNEEDED",
                    code);
}

// On success both strings are filled and belong to the caller, which is why the callers
// dereference them without a check. On failure both are null.
DSRESULT CHttpAuthentication::ObtainCredentials(CConnectionSettings& settings,
                                                CMGString<char>*& user,
                                                CMGString<char>*& password)
{
    DSRESULT result = GetCredentials(settings, user, password);
    if (result == 0 && Present(user) && Present(password))
        return 0;
    // The account may have given only one half; it has to be freed here because AskCredentials
    // starts by overwriting both pointers.
    Drop(user, password);
    if (result != 0)
        return result;
    return AskCredentials(user, password);
}

// Clearing the header makes Basic build a new one, and clearing the names makes Digest fetch
// credentials again. A refused 0 or 1 goes directly to the account, without trying the other
// stored pair; a refused account goes to 3, from where each further attempt asks the observers.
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
    // At 0 or 1 the pair came out of the settings, so there is nothing new to store.
    if (m_CredentialIndex <= 1)
        return;
    // Credentials that are not known in full replace nothing.
    if (m_UserName.IsEmpty() || m_Password.IsEmpty())
        return;
    if (m_Proxy) {
        settings.SetAuthUserName(&m_UserName);
        settings.SetAuthPassword(&m_Password);
        // The pair now sits in the settings, so a later lookup starts with it and need not ask
        // again.
        m_CredentialIndex = 0;
    } else {
        settings.SetAltAuthUserName(&m_UserName);
        settings.SetAltAuthPassword(&m_Password);
        m_CredentialIndex = 1;
    }
}

DSRESULT CBasicAuthentication::AddAuthorization(CHTTPHeaderMap& headers,
                                                CConnectionSettings& settings, bool& flag)
{
    flag = false;
    // The header depends on nothing but the credentials, so it is built once and reused until
    // CredentialsRefused empties m_Headers.
    if (m_Headers.GetCount() == 0) {
        CMGString<char>* user = nullptr;
        CMGString<char>* password = nullptr;
        DSRESULT result = ObtainCredentials(settings, user, password);
        if (result != 0)
            return result;
        CStringBuffer<char> plain(64);
        plain.AppendString(user);
        plain.Append(":");
        plain.AppendString(password);
        // Kept beside the header because CredentialsAccepted needs the plain values to store them.
        m_UserName = *user;
        m_Password = *password;
        Drop(user, password);
        // Servers decode the standard alphabet, not the gateway's.
        CByteArrayOutputStream encoded(plain.GetLength() * 4 / 3 + 4);
        result = CBase64Encoder().EncodeTo(
            reinterpret_cast<const unsigned char*>(plain.GetPointer()), plain.GetLength(),
            &encoded, CBase64::Alphabet::Standard);
        if (result != 0)
            return result;
        CByteArray* bytes = encoded.ToByteArray();
        CStringBuffer<char> value(64);
        value.Append("Basic ");
        for (long i = 0; bytes && i < bytes->GetLength(); ++i)
            value.AppendChar(static_cast<char>(bytes->GetData()[i]));
        delete bytes;
        CHTTPHelper::AddHeader(m_Headers, HeaderName(), value.GetPointer(), true);
    }
    CopyHeaders(headers);
    return 0;
}

CDigestAuthentication::CDigestAuthentication(CHTTPConnection* connection, bool proxy,
                                             const CMGString<char>& nonce,
                                             const CMGString<char>& realm,
                                             const CMGString<char>* algorithm,
                                             const CMGString<char>* qop,
                                             const CMGString<char>* opaque)
    : CHttpAuthentication(connection, proxy), m_QopAuth(false), m_NonceCount(0)
{
    SetChallenge(nonce, realm, algorithm, qop, opaque);
}

// Takes over everything a challenge dictates. A missing algorithm means MD5, a qop list without
// "auth" selects the form without qop, and the count restarts because it belongs to one nonce.
void CDigestAuthentication::SetChallenge(const CMGString<char>& nonce,
                                         const CMGString<char>& realm,
                                         const CMGString<char>* algorithm,
                                         const CMGString<char>* qop,
                                         const CMGString<char>* opaque)
{
    m_Nonce = CMGString<char>(Text(nonce));
    m_Realm = CMGString<char>(Text(realm));
    m_Algorithm = CMGString<char>(Present(algorithm) ? Text(*algorithm) : "MD5");
    m_QopAuth = qop != nullptr && Offers(Text(*qop), "auth");
    m_Opaque = CMGString<char>(opaque ? Text(*opaque) : "");
    m_NonceCount = 0;
}

// The user name, password and credential index stay as they are, so the new nonce is answered with
// the same credentials.
void CDigestAuthentication::Rechallenge(const CMGString<char>& nonce,
                                        const CMGString<char>& realm,
                                        const CMGString<char>* algorithm,
                                        const CMGString<char>* qop,
                                        const CMGString<char>* opaque)
{
    SetChallenge(nonce, realm, algorithm, qop, opaque);
}

bool CDigestAuthentication::IsSameDigestChallenge(bool proxy, const CMGString<char>& nonce,
                                                  const CMGString<char>& realm,
                                                  const CMGString<char>* algorithm) const
{
    if (proxy != m_Proxy || strcmp(Text(nonce), Text(m_Nonce)) != 0 ||
        strcmp(Text(realm), Text(m_Realm)) != 0)
        return false;
    // Mirrors the default in SetChallenge: a challenge without an algorithm matches one that was
    // stored as MD5.
    if (!Present(algorithm))
        return m_Algorithm.Equals("MD5");
    return strcmp(Text(*algorithm), Text(m_Algorithm)) == 0;
}

// Hashes user:realm:password and method:uri separately, then joins the two digests with the nonce.
// With a qop the count, cnonce and qop go in between; with an empty one the last text is just
// ha1:nonce:ha2.
DSRESULT CDigestAuthentication::Response(const char* algorithm, const char* user,
                                         const char* realm, const char* password,
                                         const char* nonce, const char* method, const char* uri,
                                         const char* qop, const char* nc, const char* cnonce,
                                         CMGString<char>& response)
{
    char ha1[2 * CMD5::kDigestLength + 1];
    char ha2[2 * CMD5::kDigestLength + 1];
    char out[2 * CMD5::kDigestLength + 1];
    CStringBuffer<char> text(128);
    text.Append(user);
    text.Append(":");
    text.Append(realm);
    text.Append(":");
    text.Append(password);
    DSRESULT result = Hex(text, ha1);
    if (result != 0)
        return result;
    // The session variant hashes the first digest again together with both nonces, and the result
    // replaces ha1 in the final step.
    if (strcasecmp(algorithm, "MD5-sess") == 0) {
        CStringBuffer<char> session(128);
        session.Append(ha1);
        session.Append(":");
        session.Append(nonce);
        session.Append(":");
        session.Append(cnonce);
        if ((result = Hex(session, ha1)) != 0)
            return result;
    }
    CStringBuffer<char> second(128);
    second.Append(method);
    second.Append(":");
    second.Append(uri);
    if ((result = Hex(second, ha2)) != 0)
        return result;
    CStringBuffer<char> last(256);
    last.Append(ha1);
    last.Append(":");
    last.Append(nonce);
    last.Append(":");
    if (qop && *qop) {
        last.Append(nc);
        last.Append(":");
        last.Append(cnonce);
        last.Append(":");
        last.Append(qop);
        last.Append(":");
    }
    last.Append(ha2);
    if ((result = Hex(last, out)) != 0)
        return result;
    response = CMGString<char>(out);
    return 0;
}

DSRESULT CDigestAuthentication::AddAuthorization(CHTTPHeaderMap& headers,
                                                 CConnectionSettings& settings, bool& flag)
{
    flag = false;
    bool md5 = strcasecmp(Text(m_Algorithm), "MD5") == 0;
    bool session = strcasecmp(Text(m_Algorithm), "MD5-sess") == 0;
    // Checked before any credentials are fetched, so nobody is asked for a password that could not
    // be used.
    if (!md5 && !session)
        return Unsupported(__LINE__);
    if (m_UserName.IsEmpty() || m_Password.IsEmpty()) {
        CMGString<char>* user = nullptr;
        CMGString<char>* password = nullptr;
        DSRESULT result = ObtainCredentials(settings, user, password);
        if (result != 0)
            return result;
        m_UserName = *user;
        m_Password = *password;
        Drop(user, password);
    }
    // Method and URI are part of the hash and can differ between requests, so the header cannot be
    // reused as it is for Basic.
    CMGString<char> method, uri;
    DSRESULT result = settings.GetHTTPMethod(method);
    if (result == 0)
        result = settings.GetRequestURI(uri);
    if (result != 0)
        return result;

    char nc[9] = "";
    char cnonce[2 * CMD5::kDigestLength + 1] = "";
    // MD5-sess needs a cnonce even without qop, since it goes into ha1.
    if (m_QopAuth || session) {
        ++m_NonceCount;
        static const char kDigits[] = "0123456789abcdef";
        // Writes the count as eight hex digits, highest first: 26 is 0x1a and gives "0000001a".
        // The ninth byte keeps the zero from the initialiser and ends the string.
        for (int i = 0; i < 8; ++i)
            nc[i] = kDigits[(m_NonceCount >> (28 - 4 * i)) & 0x0F];
        CStringBuffer<char> seed(96);
        seed.AppendNumber(static_cast<uint32_t>(time(nullptr)));
        seed.Append(":");
        // The count makes the seeds of two requests within the same second differ.
        seed.AppendNumber(m_NonceCount);
        seed.Append(":");
        seed.AppendHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), false);
        seed.Append(":");
        seed.AppendString(&m_Nonce);
        if ((result = Hex(seed, cnonce)) != 0)
            return result;
        // Shortens the 32 hex digits to 16; the same shortened text goes into both the hash and
        // the header, as the server repeats the calculation from what it is sent.
        cnonce[16] = '\0';
    }
    const char* qop = m_QopAuth ? "auth" : "";
    CMGString<char> response;
    result = Response(Text(m_Algorithm), Text(m_UserName), Text(m_Realm), Text(m_Password),
                      Text(m_Nonce), CHTTPConnection::MethodOf(method), Text(uri), qop, nc, cnonce,
                      response);
    if (result != 0)
        return result;

    CStringBuffer<char> value(256);
    value.Append("Digest username=\"");
    value.AppendString(&m_UserName);
    value.Append("\", realm=\"");
    value.AppendString(&m_Realm);
    value.Append("\", nonce=\"");
    value.AppendString(&m_Nonce);
    value.Append("\", uri=\"");
    // This has to be the very string that was hashed above, or the server would arrive at a
    // different response.
    value.AppendString(&uri);
    value.Append("\", response=\"");
    value.AppendString(&response);
    value.Append("\", algorithm=");
    value.AppendString(&m_Algorithm);
    if (!m_Opaque.IsEmpty()) {
        value.Append(", opaque=\"");
        value.AppendString(&m_Opaque);
        value.Append("\"");
    }
    if (m_QopAuth || session) {
        value.Append(", cnonce=\"");
        value.Append(cnonce);
        value.Append("\"");
    }
    // The server needs nc only for the qop form, so MD5-sess without qop sends its cnonce but no
    // count. Algorithm, qop and nc are written without quotes, the other values with them.
    if (m_QopAuth) {
        value.Append(", qop=auth, nc=");
        value.Append(nc);
    }
    // Drops the header of the previous request, whose response and count no longer apply, because
    // CopyHeaders passes on whatever is kept here.
    m_Headers.RemoveAll();
    CHTTPHelper::AddHeader(m_Headers, HeaderName(), value.GetPointer(), false);
    CopyHeaders(headers);
    return 0;
}
