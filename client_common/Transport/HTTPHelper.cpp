/*
 * Writes HTTP/1.0 request heads and takes response heads apart into a header map, a status and a
 * cookie list. Both ways of reading a head, from a connection or from bytes already in memory, go
 * through one parser that pulls single bytes from a callback. Cookies gathered from answers go
 * back out with the next request built from the same list. The helpers keep no state between
 * calls: maps, lists and connections belong to the caller, and the results depend on what is
 * passed in. After a head is parsed, its length, connection options and status decide whether the
 * body is drained or the connection dropped, so that old body bytes are not read as the next
 * answer.
 */
#include "HTTPHelper.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "Connection.h"
#include "ConnectionSettings.h"
#include "FWLogger.h"
#include "PlatformTransport.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "HTTPHelper";

// A null string gives null rather than a crash, and HasLineBreak takes null as text without a
// break.
const char* TextOf(const CMGString<char>* string)
{
    if (string == nullptr)
        return nullptr;
    return CMGStringPtr<char>(*string).GetPointer();
}

bool IsBlankOrSpace(char c)
{
    // The characters are compared directly, so a byte above 127 needs no cast, as it would for
    // isspace, and the locale has no say.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The text between first and last with white space cut off both ends.
void Trimmed(const char*& first, const char*& last)
{
    while (first < last && IsBlankOrSpace(*first))
        ++first;
    while (last > first && IsBlankOrSpace(last[-1]))
        --last;
}

CMGString<char>* NewString(const char* first, const char* last)
{
    // The caller owns the new string; ParseChallenge passes it straight on to the map through
    // SetEntry.
    return new CMGString<char>(first, static_cast<int>(last - first));
}

// Stores the value (null for none) under the name, freeing what it displaces.
void SetEntry(CHTTPHeaderMap& map, CMGString<char>* name, CMGString<char>* value)
{
    delete map.SetAt(name, value);
}

// Decimal digits only, and a value that fits.
bool ParseDecimal(const char* first, const char* last, uint32_t limit, uint32_t& value)
{
    // An empty range is an error, not zero: a status line with two spaces after the version has an
    // empty code and is refused here.
    if (first == last)
        return false;
    uint64_t number = 0;
    for (const char* p = first; p < last; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // The limit is tested after each digit, so the number stays below ten times a 32-bit limit
        // plus ten and cannot overflow 64 bits. With a limit of 999, "1000" goes 1, 10, 100, 1000
        // and fails at the last digit. The value is left untouched on failure.
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        if (number > limit)
            return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

bool CHTTPHelper::HasLineBreak(const char* text)
{
    // A CR or LF inside a value would end its header line early and make the rest of it a line of
    // its own.
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

DSRESULT CHTTPHelper::BuildRequestHeader(CStringBuffer<char>& out, const char* host,
                                         const char* requestURI, uint32_t contentLength,
                                         const CHTTPHeaderMap* extraHeaders, const char* method,
                                         const char* userAgent, const CHTTPCookieList* cookies,
                                         bool proxy)
{
    // The host goes into the Host line and has no default, unlike the request URI, which falls
    // back to "/".
    if (host == nullptr || *host == '\0')
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Each text that will be written is checked before the first Append, so a refused request
    // leaves the buffer as it was. The two loops below stop at the first break found.
    bool unsafe = HasLineBreak(host) || HasLineBreak(requestURI) || HasLineBreak(method) ||
                  HasLineBreak(userAgent);
    for (uint32_t i = 0; extraHeaders && !unsafe && i < extraHeaders->GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        extraHeaders->GetAt(i, name, value);
        unsafe = HasLineBreak(TextOf(name)) || HasLineBreak(TextOf(value));
    }
    for (uint32_t i = 0; cookies && !unsafe && i < cookies->GetCount(); ++i) {
        CHTTPCookie* cookie = nullptr;
        cookies->GetAt(i, cookie);
        unsafe = HasLineBreak(TextOf(&cookie->m_Name)) || HasLineBreak(TextOf(&cookie->m_Value));
    }
    if (unsafe)
        return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);

    out.Append(method ? method : "");
    out.Append(" ");
    out.Append(requestURI && *requestURI ? requestURI : "/");
    out.Append(" HTTP/1.0\r\nContent-Type: application/octet-stream\r\nAccept: */*\r\nHost: ");
    out.Append(host);
    if (userAgent) {
        out.Append("\r\nUser-Agent: ");
        out.Append(userAgent);
    }
    out.Append("\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n");
    if (proxy)
        out.Append("Proxy-Connection: Keep-Alive\r\n");
    for (uint32_t i = 0; extraHeaders && i < extraHeaders->GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        extraHeaders->GetAt(i, name, value);
        out.AppendString(name);
        out.Append(": ");
        out.AppendString(value);
        out.Append("\r\n");
    }
    // Writes whole lines or nothing, so the Content-Length line can follow directly in either
    // case.
    AppendCookies(cookies, out);
    out.Append("Content-Length: ");
    out.AppendNumber(contentLength);
    // An HTTP/1.0 connection closes after the answer unless keep-alive is asked for. The second
    // CRLF is the blank line that ends the head; contentLength bytes of body are expected after
    // it.
    out.Append("\r\nConnection: keep-alive\r\n\r\n");
    return 0;
}

void CHTTPHelper::AppendCookies(const CHTTPCookieList* cookies, CStringBuffer<char>& out)
{
    // Without cookies no line is written at all, not an empty "Cookie: " one. Two cookies a=1 and
    // b=2 become "Cookie: a=1;b=2".
    if (cookies == nullptr || cookies->GetCount() == 0)
        return;
    out.Append("Cookie: ");
    for (uint32_t i = 0; i < cookies->GetCount(); ++i) {
        CHTTPCookie* cookie = nullptr;
        cookies->GetAt(i, cookie);
        if (i > 0)
            out.Append(";");
        out.AppendString(cookie->m_Name);
        out.Append("=");
        out.AppendString(cookie->m_Value);
    }
    out.Append("\r\n");
}

DSRESULT CHTTPHelper::ReadLine(const ByteSource& readByte, CStringBuffer<char>& line)
{
    // The buffer is reused from line to line by ReadResponse, so the previous line has to go
    // first.
    line.Clear();
    for (;;) {
        unsigned char byte = 0;
        DSRESULT result = readByte(byte);
        if (result != 0)
            return result;
        // A CR is dropped wherever it stands and does not count towards the line's length. A line
        // that grows past the limit is an error; it is not cut short.
        if (byte == '\r')
            continue;
        // A bare LF ends a line too: a server that sends LF alone would
        // otherwise never end its header.
        if (byte == '\n')
            return 0;
        // Text lines carry no NUL; one would cut every later use of the line.
        if (byte == '\0' || line.GetLength() >= kMaxLineLength)
            return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
        line.AppendChar(static_cast<char>(byte));
    }
}

DSRESULT CHTTPHelper::ReadResponse(CConnection& connection, CConnectionSettings& settings,
                                   CHTTPHeaderMap& headers, uint32_t& status,
                                   CHTTPCookieList* cookies, bool* closesByDefault)
{
    // Reading one byte at a time takes nothing beyond the blank line that ends the head, so the
    // body is still on the connection for the next read.
    return ReadResponse([&](unsigned char& byte) { return connection.Read(settings, &byte, 1); }, headers, status,
                        cookies, closesByDefault);
}

DSRESULT CHTTPHelper::ParseResponse(const unsigned char* head, uint32_t size, CHTTPHeaderMap& headers,
                                    uint32_t& status, CHTTPCookieList* cookies, bool* closesByDefault)
{
    uint32_t at = 0;
    return ReadResponse(
        [&](unsigned char& byte) -> DSRESULT {
            // Bytes that run out before the blank line are an error, so the caller must pass a
            // whole head; EndsHead tells when there is one. Bytes after the blank line are
            // ignored.
            if (at >= size)
                return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
            byte = head[at++];
            return 0;
        },
        headers, status, cookies, closesByDefault);
}

bool CHTTPHelper::EndsHead(const unsigned char* bytes, uint32_t size)
{
    // Meant to be asked as bytes arrive, since it looks only at the end. For "X\r\n\r\n" it steps
    // back over the last CR and finds the LF before it, so the head is whole; for "X\r\n" it finds
    // the X and says no. A lone blank line also counts as an end, and ReadResponse then refuses it
    // for want of a status line.
    if (size == 0 || bytes[size - 1] != '\n')
        return false;
    // The line this LF ends holds nothing but CRs.
    uint32_t at = size - 1;
    while (at > 0 && bytes[at - 1] == '\r')
        --at;
    return at == 0 || bytes[at - 1] == '\n';
}

DSRESULT CHTTPHelper::ReadResponse(const ByteSource& readByte, CHTTPHeaderMap& headers, uint32_t& status,
                                   CHTTPCookieList* cookies, bool* closesByDefault)
{
    // The outputs are set before the first read, so a failure on the way does not leave values of
    // an earlier answer in them.
    status = 0;
    if (closesByDefault)
        *closesByDefault = false;
    CStringBuffer<char> line(128);
    int lines = 0;
    int bytes = 0;
    for (;;) {
        DSRESULT result = ReadLine(readByte, line);
        if (result != 0)
            return result;
        const char* text = line.GetPointer();
        int length = line.GetLength();
        bool statusLine = strncasecmp(text, "http", 4) == 0;
        // Whatever else it sends, a server answers with a status line first.
        if (lines == 0 && !statusLine)
            return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
        // This comes after the status line test, so a blank line ends the head only when a status
        // line came before it.
        if (length == 0)
            return 0;
        ++lines;
        // The two bytes added stand for the CRLF that ReadLine has taken off. Together with the
        // line count this bounds a head that would otherwise go on for as long as the server
        // sends.
        bytes += length + 2;
        if (lines > kMaxHeaderLines || bytes > kMaxHeaderBytes)
            return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);

        if (statusLine) {
            // "HTTP/1.0" and older; a later version keeps the connection
            // unless it says otherwise.
            if (closesByDefault)
                *closesByDefault = strncasecmp(text, "http/1.0", 8) == 0 || strncasecmp(text, "http/0.", 7) == 0;
            // The code is the text between the first two spaces: "HTTP/1.1 200 OK" gives 200.
            // Anything but digits there, or a number above 999, fails the whole head.
            const char* first = strchr(text, ' ');
            const char* second = first ? strchr(first + 1, ' ') : nullptr;
            if (second && !ParseDecimal(first + 1, second, 999, status))
                return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
            continue;
        }
        // Cookies are taken out before the general case because AddHeader joins repeated headers
        // with commas, which would run several cookies into one value. Without a cookie list the
        // line is stored like another header.
        if (cookies && strncasecmp(text, "set-cookie:", 11) == 0) {
            AddCookie(*cookies, text + 11);
            continue;
        }
        const char* colon = strchr(text, ':');
        // A line without a colon is skipped and does not fail the head.
        if (colon == nullptr)
            continue;
        const char* first = colon + 1;
        const char* last = text + length;
        Trimmed(first, last);
        CMGString<char> name(text, static_cast<int>(colon - text));
        CMGString<char> value(first, static_cast<int>(last - first));
        // A header with nothing after its colon is passed on as null, which GetHeader later
        // reports as absent.
        AddHeader(headers, TextOf(&name) ? TextOf(&name) : "", first == last ? nullptr : TextOf(&value),
                  true);
    }
}

// Adds or replaces an entry. With merge, a repeat is joined to the value already there:
// "Connection: keep-alive" followed by "Connection: close" is stored as "keep-alive,close", which
// HasConnectionOption can split again.
void CHTTPHelper::AddHeader(CHTTPHeaderMap& headers, const char* name, const char* value, bool merge)
{
    CMGString<char>* key = new CMGString<char>(name);
    CMGString<char>* stored = nullptr;
    if (merge && value && headers.Lookup(key, stored) == 0 && stored && !stored->IsNull()) {
        // The joined text must be complete before SetEntry runs, because SetEntry frees the stored
        // value it is built from.
        CStringBuffer<char> merged(stored->GetLength() + static_cast<int>(strlen(value)) + 2);
        merged.AppendString(stored);
        merged.Append(",");
        merged.Append(value);
        SetEntry(headers, key, merged.GetString());
        return;
    }
    // The key was not handed to the map on this path, so it has to be freed here.
    if (merge && value == nullptr && headers.Lookup(key, stored) == 0 && stored) {
        // An empty repeat adds nothing to a value already there.
        delete key;
        return;
    }
    // Without merge, the new value displaces the old one, even when the new one is null.
    SetEntry(headers, key, value ? new CMGString<char>(value) : nullptr);
}

bool CHTTPHelper::HasConnectionOption(const CHTTPHeaderMap& headers, const char* option)
{
    const CMGString<char>* value = GetHeader(headers, "Connection");
    const char* text = TextOf(value);
    if (text == nullptr)
        return false;
    const size_t wanted = strlen(option);
    while (*text != '\0') {
        const char* end = strchr(text, ',');
        const char* first = text;
        const char* last = end ? end : text + strlen(text);
        Trimmed(first, last);
        // The lengths are compared first so that "closed" does not pass for "close". For
        // "Keep-Alive, close" the first item has 10 characters against 5 and is passed over; the
        // second, trimmed, matches.
        if (static_cast<size_t>(last - first) == wanted && strncasecmp(first, option, wanted) == 0)
            return true;
        if (end == nullptr)
            break;
        text = end + 1;
    }
    return false;
}

bool CHTTPHelper::EndsConnection(const CHTTPHeaderMap& headers, bool closesByDefault)
{
    // An explicit close outranks both the version and a keep-alive in the same header. Failing
    // that, only an answer that closes by default ends the connection, and keep-alive lifts that.
    if (HasConnectionOption(headers, "close"))
        return true;
    return closesByDefault && !HasConnectionOption(headers, "keep-alive");
}

// The returned string still belongs to the map and is gone once its entry is replaced. A header
// stored without a value counts as absent.
const CMGString<char>* CHTTPHelper::GetHeader(const CHTTPHeaderMap& headers, const char* name)
{
    CMGString<char> key(name);
    CMGString<char>* value = nullptr;
    if (headers.Lookup(&key, value) != 0 || value == nullptr || value->IsNull())
        return nullptr;
    return value;
}

bool CHTTPHelper::GetIntHeader(const CHTTPHeaderMap& headers, const char* name, uint32_t& value)
{
    // False means either absent or not a number that fits 32 bits. A caller that must tell these
    // apart asks GetHeader first, as ContentLength does.
    const CMGString<char>* text = GetHeader(headers, name);
    if (text == nullptr)
        return false;
    const char* first = TextOf(text);
    return ParseDecimal(first, first + strlen(first), UINT32_MAX, value);
}

// Takes the text after "set-cookie:". From " id=7; Path=/" it keeps the name "id" and the value
// "7"; what follows the semicolon is dropped, so a cookie carries no path or expiry. Text without
// an equals sign is ignored.
void CHTTPHelper::AddCookie(CHTTPCookieList& cookies, const char* text)
{
    while (IsBlankOrSpace(*text))
        ++text;
    const char* equals = strchr(text, '=');
    if (equals == nullptr)
        return;
    const char* end = strchr(equals + 1, ';');
    if (end == nullptr)
        end = equals + 1 + strlen(equals + 1);
    CMGString<char> name(text, static_cast<int>(equals - text));
    CMGString<char> value(equals + 1, static_cast<int>(end - equals - 1));
    for (uint32_t i = 0; i < cookies.GetCount(); ++i) {
        CHTTPCookie* cookie = nullptr;
        cookies.GetAt(i, cookie);
        // A cookie of the same name is replaced, not doubled. The new one goes to the end of the
        // list, so it also becomes the last to be pushed out. RemoveAt only takes the pointer out,
        // so the cookie is deleted separately, and the loop must end because the indexes have
        // shifted.
        if (CMGString<char>::CompareNoCase(&cookie->m_Name, &name) == 0) {
            cookies.RemoveAt(i);
            delete cookie;
            break;
        }
    }
    // A server cannot make the list grow without end: the oldest goes.
    while (cookies.GetCount() >= kMaxCookies) {
        CHTTPCookie* oldest = nullptr;
        cookies.GetAt(0, oldest);
        cookies.RemoveAt(0);
        delete oldest;
    }
    cookies.Add(new CHTTPCookie(name, value));
}

// Splits a challenge into names and values in one pass. Digest realm="a b", nonce=xyz gives
// "Digest" without a value, then realm with "a b" and nonce with "xyz". The scheme word therefore
// becomes a key of its own. A null challenge leaves the map as it is.
DSRESULT CHTTPHelper::ParseChallenge(const char* challenge, CHTTPHeaderMap& map)
{
    if (challenge == nullptr)
        return 0;
    const char* begin = challenge;
    const char* end = challenge + strlen(challenge);
    Trimmed(begin, end);
    const char* start = begin;
    const char* nameFirst = begin;
    const char* nameLast = begin;
    bool readingName = true;
    bool quoted = false;

    // Ends the token that began at start. While a name is being read there was no equals sign, so
    // the word is stored with a null value; otherwise it is the value of the name remembered at
    // the equals sign.
    auto storeToken = [&](const char* last) {
        if (readingName)
            SetEntry(map, NewString(start, last), nullptr);
        else
            SetEntry(map, NewString(nameFirst, nameLast), NewString(start, last));
    };
    auto skipSeparators = [&](const char* p) {
        while (p < end && (*p == ' ' || *p == ','))
            ++p;
        return p;
    };

    const char* p = begin;
    while (p < end) {
        char c = *p;
        // Inside quotes an equals sign, a comma or a space is part of the value, so these cases
        // apply only outside them.
        if (c == '=' && !quoted) {
            nameFirst = start;
            nameLast = p;
            start = p + 1;
            readingName = false;
            ++p;
        } else if (c == '"') {
            if (quoted) {
                storeToken(p);
                quoted = false;
                // Skipping the run of separators keeps the ", " after a closing quote from being
                // stored as empty tokens.
                p = skipSeparators(p + 1);
                start = p;
                readingName = true;
            } else {
                start = p + 1;
                quoted = true;
                ++p;
            }
        } else if ((c == ',' || c == ' ') && !quoted) {
            storeToken(p);
            p = skipSeparators(p + 1);
            start = p;
            readingName = true;
        } else {
            ++p;
        }
    }
    // The last token has no separator behind it and is stored here. After a closing quote at the
    // very end start equals end, so nothing is stored twice.
    if (start < end)
        storeToken(end);
    return 0;
}

DSRESULT CHTTPHelper::ParseURL(const CMGString<char>& url, CMGString<char>& scheme,
                               CMGString<char>& host, CMGString<char>& path, CMGString<char>& port)
{
    const char* text = TextOf(&url);
    if (text == nullptr)
        text = "";
    const char* rest = text;
    if (const char* separator = strstr(text, "://")) {
        scheme.Set(text, static_cast<int>(separator - text));
        rest = separator + 3;
    }
    const char* end = rest + strlen(rest);
    const char* slash = strchr(rest, '/');
    const char* hostEnd = slash ? slash : end;
    // The search stops at the first slash, so a colon in the path is not taken for the start of a
    // port.
    const char* colon = static_cast<const char*>(memchr(rest, ':', static_cast<size_t>(hostEnd - rest)));
    if (colon) {
        host.Set(rest, static_cast<int>(colon - rest));
        port.Set(colon + 1, static_cast<int>(hostEnd - colon - 1));
    } else {
        host.Set(rest, static_cast<int>(hostEnd - rest));
    }
    if (slash)
        path.Set(slash + 1, static_cast<int>(end - slash - 1));
    return 0;
}

DSRESULT CHTTPHelper::MakeHTTPSURL(const CMGString<char>& url, CMGString<char>& result)
{
    CMGString<char> scheme, host, path, port;
    DSRESULT code = ParseURL(url, scheme, host, path, port);
    if (code != 0)
        return code;
    CStringBuffer<char> text(64);
    text.Append("https://");
    text.AppendString(host);
    if (!port.IsEmpty()) {
        text.Append(":");
        text.AppendString(port);
    }
    if (!path.IsEmpty()) {
        // ParseURL cut the slash off the path, so it is put back here.
        text.Append("/");
        text.AppendString(path);
    }
    result.Assign(text);
    return 0;
}

DSRESULT CHTTPHelper::ContentLength(const CHTTPHeaderMap& headers, int32_t& length)
{
    length = 0;
    // A body in a transfer coding (chunks with sizes of their own) is not
    // read by a client of HTTP/1.0: where it ends is unknown, and what the
    // server claims of its size is never taken.
    const CMGString<char>* coding = GetHeader(headers, "Transfer-encoding");
    if (coding != nullptr && !coding->EqualsText("identity"))
        return DSReport(kFile, __LINE__, "SERVER_HTTPERROR", SERVER_HTTPERROR);
    // No length header is a success with length 0, the same as a stated zero; a header that is
    // there but unreadable is an error. A repeated one arrives joined as "10,10" and fails on the
    // comma.
    if (GetHeader(headers, "Content-length") == nullptr)
        return 0;
    uint32_t value = 0;
    if (!GetIntHeader(headers, "Content-length", value) || value > INT32_MAX)
        return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
    length = static_cast<int32_t>(value);
    return 0;
}

void CHTTPHelper::Drain(CConnection& connection, CConnectionSettings& settings, uint32_t length)
{
    const uint32_t kPiece = 1000;
    unsigned char buffer[kPiece];
    // At most the cap is read. A body longer than that leaves bytes behind even when left reaches
    // 0, which is why the test at the end looks at length as well.
    uint32_t left = length < kMaxDrainBytes ? length : kMaxDrainBytes;
    while (left > 0) {
        DSRESULT code = 0;
        // The stop reason is checked before each piece, so a long drain can be broken off between
        // reads.
        if (settings.GetStopReason(code)) {
            DSReport(kFile, __LINE__, "cs.GetStopReason()", code);
            break;
        }
        // A body of 2500 bytes goes in pieces of 1000, 1000 and 500. A Read that succeeds is taken
        // to have filled the whole piece.
        uint32_t piece = left < kPiece ? left : kPiece;
        if (connection.Read(settings, buffer, piece) != 0)
            break;
        left -= piece;
    }
    // What is left of the body would be read as the next response.
    if (left > 0 || length > kMaxDrainBytes)
        connection.Disconnect();
}

void CHTTPHelper::NoteRefusal(CConnectionSettings& settings, uint32_t status, const char* asked, const char* when)
{
    std::string line = "HTTP front";
    CMGString<char> host;
    uint32_t port = 0;
    // The address is added only when both host and port are known; the line then reads like "HTTP
    // front gw port 443 answered the request with status 503".
    if (settings.GetConnectHost(host) == 0 && settings.GetPort(port) == 0)
        line += std::string(" ") + CMGStringPtr<char>(host).GetPointer() + " port " + std::to_string(port);
    line += std::string(" answered ") + asked + " with status " + std::to_string(status) + when;
    CPlatformTransport::NoteFailure(line);
}

DSRESULT CHTTPHelper::CheckResponse(CConnection& connection, CConnectionSettings& settings,
                                    uint32_t status, const CHTTPHeaderMap& headers, bool mayDrain)
{
    // On success the body is left unread for the caller.
    if (status >= 200 && status <= 299)
        return 0;
    NoteRefusal(settings, status, "the request");
    int32_t length = 0;
    // A refused answer's body must not stay on a connection that goes on being used. It is drained
    // when its length is known and mayDrain allows it; otherwise the connection is dropped. With
    // length 0 there is nothing to clear and the connection stays as it is.
    if (ContentLength(headers, length) != 0 || (length > 0 && !mayDrain))
        connection.Disconnect();
    else if (length > 0)
        Drain(connection, settings, static_cast<uint32_t>(length));
    // The result comes from the status alone; trouble while draining does not change it.
    return StatusResult(status);
}

DSRESULT CHTTPHelper::StatusResult(uint32_t status)
{
    if (status >= 200 && status <= 299)
        return 0;
    switch (status) {
    case 301:
    case 302:
    case 303:
        return DSREPORT(kFile, __LINE__, SERVER_REDIRECT);
    case 401:
        return DSREPORT(kFile, __LINE__, SOCKET_UNABLETOHANDLEAUTHENTICATION);
    case 404:
        return DSREPORT(kFile, __LINE__, SERVER_BRIMLOCKNOTINSTALLED);
    case 407:
        return DSREPORT(kFile, __LINE__, SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION);
    case 500:
        return DSREPORT(kFile, __LINE__, SERVER_NOBRIMLOCK);
    case 504:
        return DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
    default:
        // One result code covers the remaining statuses, so the number itself is kept in the log.
        CFWLogger::LogErrorNumber("HTTP error code = ", static_cast<long>(status));
        return DSREPORT(kFile, __LINE__, SERVER_HTTPERROR);
    }
}

// Reads either a single 'f' or a decimal size in angle brackets. The remaining count is a
// reference so that a readByte that counts its bytes off the caller's counter is noticed here:
// with 100 left, "<25>" takes four bytes and the size is then checked against 96.
DSRESULT CHTTPHelper::ReadChunkHeader(const std::function<DSRESULT(unsigned char&)>& readByte,
                                      const int32_t& remaining, int32_t& amount,
                                      char digits[kMaxChunkDigits + 1])
{
    amount = 0;
    digits[0] = '\0';
    if (remaining <= 0)
        return DSREPORT(kFile, __LINE__, SOCKET_EOF);
    unsigned char byte = 0;
    DSRESULT result = readByte(byte);
    if (result != 0)
        return result;
    // Success with amount 0 and no digits. A "<0>" also gives amount 0 but leaves "0" in digits,
    // so the two can be told apart.
    if (byte == 'f')
        return 0;
    if (byte != '<')
        return DSREPORT(kFile, __LINE__, SOCKET_EOF);
    int count = 0;
    for (;;) {
        if (remaining <= 0)
            return DSREPORT(kFile, __LINE__, SOCKET_EOF);
        if ((result = readByte(byte)) != 0)
            return result;
        if (byte == '>')
            break;
        // The count is checked before the digit is stored, which keeps the last place of the array
        // for the NUL.
        if (byte < '0' || byte > '9' || count == kMaxChunkDigits)
            return DSREPORT(kFile, __LINE__, SOCKET_EOF);
        digits[count++] = static_cast<char>(byte);
        digits[count] = '\0';
    }
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
    // "<>" has no size and is refused. A chunk may not reach past what is left of the body, and
    // since that count is an int32_t, the cast below cannot lose anything.
    if (count == 0 || value > static_cast<uint64_t>(remaining))
        return DSREPORT(kFile, __LINE__, SOCKET_EOF);
    amount = static_cast<int32_t>(value);
    return 0;
}
