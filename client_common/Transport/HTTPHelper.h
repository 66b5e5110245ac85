#ifndef CORVANE_TRANSPORT_HTTPHELPER_H
#define CORVANE_TRANSPORT_HTTPHELPER_H

#include <stdint.h>

#include <functional>

#include "Map.h"
#include "Results.h"
#include "String.h"
#include "StringBuffer.h"
#include "Vector.h"

class CConnection;
class CConnectionSettings;

// Header fields by name, without case; the map owns its strings and a value
// may be null.
typedef CMap<CMGString<char>*, CMGString<char>*, CMapNoCaseStringKeys> CHTTPHeaderMap;

class CHTTPCookie {
public:
    CHTTPCookie(const CMGString<char>& name, const CMGString<char>& value)
        : m_Name(name), m_Value(value)
    {
    }
    CMGString<char> m_Name;
    CMGString<char> m_Value;
};

// A channel's cookies in arrival order; the list owns them.
class CHTTPCookieList : public CVector<CHTTPCookie*> {
public:
    CHTTPCookieList() {}
    ~CHTTPCookieList() override { Clear(); }
    void Clear() { DeleteAll(); }
};

// The text side of the daemon's HTTP: request headers, response headers read
// from a connection, cookies, authentication challenges and URLs.
class CHTTPHelper {
public:
    // A server's header is bounded: a longer line, more lines or more bytes
    // end the response with SERVER_HTTPERROR.
    static constexpr int kMaxLineLength = 8 * 1024;
    static constexpr int kMaxHeaderLines = 100;
    static constexpr int kMaxHeaderBytes = 64 * 1024;
    // Beyond this a new cookie name drops the oldest cookie.
    static constexpr uint32_t kMaxCookies = 64;

    // An HTTP/1.0 request header. Host empty: SYSTEM_NULLPOINTER. A CR or LF
    // in any value would let it write header lines of its own:
    // SERVER_HTTPERROR, and nothing is written.
    static DSRESULT BuildRequestHeader(CStringBuffer<char>& out, const char* host,
                                       const char* requestURI, uint32_t contentLength,
                                       const CHTTPHeaderMap* extraHeaders, const char* method,
                                       const char* userAgent, const CHTTPCookieList* cookies,
                                       bool proxy);
    static void AppendCookies(const CHTTPCookieList* cookies, CStringBuffer<char>& out);

    // Hands out the next byte of a stream, or fails.
    typedef std::function<DSRESULT(unsigned char&)> ByteSource;

    // One line, without its end: LF ends it, CRs are dropped.
    static DSRESULT ReadLine(const ByteSource& readByte, CStringBuffer<char>& line);
    // The status and header fields up to the empty line; cookies go to the
    // list when one is given. Fields read before a failure stay in the map.
    // closesByDefault, when given, tells whether the status line's version
    // is older than HTTP/1.1: such a server keeps the connection only when
    // it says keep-alive.
    static DSRESULT ReadResponse(const ByteSource& readByte, CHTTPHeaderMap& headers, uint32_t& status,
                                 CHTTPCookieList* cookies, bool* closesByDefault = nullptr);
    // The same, read from a connection (which waits for each byte).
    static DSRESULT ReadResponse(CConnection& connection, CConnectionSettings& settings,
                                 CHTTPHeaderMap& headers, uint32_t& status,
                                 CHTTPCookieList* cookies, bool* closesByDefault = nullptr);
    // The same from a head that has arrived whole.
    static DSRESULT ParseResponse(const unsigned char* head, uint32_t size, CHTTPHeaderMap& headers,
                                  uint32_t& status, CHTTPCookieList* cookies, bool* closesByDefault = nullptr);
    // Whether the "Connection" field lists the option (any case, among
    // others separated by commas).
    static bool HasConnectionOption(const CHTTPHeaderMap& headers, const char* option);
    // Whether an answer ends its connection after it: it says close (any
    // version), or it is older than HTTP/1.1 (closesByDefault) and does not
    // say keep-alive. The next request then needs a new connection.
    static bool EndsConnection(const CHTTPHeaderMap& headers, bool closesByDefault);
    // Whether these bytes, read one at a time, have just reached the empty
    // line that ends a response head (or an empty first line, which the
    // parse refuses).
    static bool EndsHead(const unsigned char* bytes, uint32_t size);
    // Longest head gathered before its end: the parse refuses more anyway.
    static constexpr uint32_t kMaxHeadBytes = kMaxHeaderBytes + kMaxLineLength + 2;

    // The value may be null. With merge, a present value becomes "old,new".
    static void AddHeader(CHTTPHeaderMap& headers, const char* name, const char* value, bool merge);
    static bool GetIntHeader(const CHTTPHeaderMap& headers, const char* name, uint32_t& value);
    // The value of a field; null when absent or without value.
    static const CMGString<char>* GetHeader(const CHTTPHeaderMap& headers, const char* name);

    // The response's "Content-length": 0 when absent, SERVER_HTTPERROR when
    // it is not a count a response can have, or when the body comes in a
    // transfer coding (its end is then not known to this client).
    static DSRESULT ContentLength(const CHTTPHeaderMap& headers, int32_t& length);
    // An error body is dropped only up to this many bytes; a longer one
    // costs the connection instead.
    static constexpr uint32_t kMaxDrainBytes = 64 * 1024;
    // The status mapped to a result. A refused response's body is dropped
    // first so the connection can carry the next request; when that is not
    // possible the connection is disconnected.
    // Without mayDrain (a reader that must not wait) a refused response's
    // body is not read: the connection is disconnected instead.
    static DSRESULT CheckResponse(CConnection& connection, CConnectionSettings& settings,
                                  uint32_t status, const CHTTPHeaderMap& headers, bool mayDrain = true);
    // The result a status stands for: 0 for a success, else its code,
    // reported (with the status itself in the log when the code alone does
    // not tell it). Touches no connection.
    static DSRESULT StatusResult(uint32_t status);
    // Notes a front's answer that refuses what was asked (a status outside
    // 2xx) as the connection's failure, in words: the host and port that
    // answered (the proxy's when one is used), what was asked, the status.
    static void NoteRefusal(CConnectionSettings& settings, uint32_t status, const char* asked,
                            const char* when = "");
    // Drops length body bytes (at most kMaxDrainBytes, else the connection
    // is disconnected).
    static void Drain(CConnection& connection, CConnectionSettings& settings, uint32_t length);

    // One step of a gateway channel's framing: a filler byte "f" (amount 0)
    // or a chunk header "<count>" (amount the count). The count is 1 to 10
    // digits and no more than remaining, which readByte counts down; any
    // other byte, or a header that runs past remaining, is SOCKET_EOF.
    // digits receives the count's text.
    static constexpr int kMaxChunkDigits = 10;
    static DSRESULT ReadChunkHeader(const std::function<DSRESULT(unsigned char&)>& readByte,
                                    const int32_t& remaining, int32_t& amount,
                                    char digits[kMaxChunkDigits + 1]);

    // A "set-cookie:" value, replacing a cookie of the same name.
    static void AddCookie(CHTTPCookieList& cookies, const char* text);

    // A challenge's tokens and parameters: 'Digest realm="x", algorithm=MD5'
    // gives {Digest: null, realm: x, algorithm: MD5}.
    static DSRESULT ParseChallenge(const char* challenge, CHTTPHeaderMap& map);

    // scheme://host:port/path; only the parts present are stored.
    static DSRESULT ParseURL(const CMGString<char>& url, CMGString<char>& scheme,
                             CMGString<char>& host, CMGString<char>& path, CMGString<char>& port);
    static DSRESULT MakeHTTPSURL(const CMGString<char>& url, CMGString<char>& result);

private:
    static bool HasLineBreak(const char* text);
};

#endif
