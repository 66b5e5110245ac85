// Response headers read from real servers on 127.0.0.1: scripted bytes from a
// Python peer, lighttpd and Python's http.server.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DevicePath.h"
#include "HTTPHelper.h"
#include "HeaderText.h"
#include "LoopbackPeer.h"
#include "PlatformTCPConnection.h"
#include "PlatformTransport.h"

namespace {

// The result of mkdir is ignored because later calls find the directory already there.
// CORVANED_ROOT must be set, as a std::string cannot be made from null.
std::string ScratchDirectory()
{
    std::string dir = std::string(getenv("CORVANED_ROOT")) + "/http";
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Binary mode and an explicit size keep NUL bytes and line ends as given. The name may contain a
// subdirectory, which the caller must have made.
std::string WriteFile(const std::string& name, const std::string& bytes)
{
    std::string path = ScratchDirectory() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return path;
}

// A test calls Connect once with the peer's arguments, then Read for a response header, and
// Reconnect when it needs a new connection to the same peer.
class HTTPPeerTest : public testing::Test {
protected:
    void SetUp() override { CPlatformTransport::Initialize(); }
    void TearDown() override
    {
        // Uses m_Connection unchecked, so each test has to connect. The connection goes first,
        // then the settings it was opened with, and the platform last.
        m_Connection->Disconnect();
        m_Connection.Release();
        m_Settings.reset();
        CPlatformTransport::Terminate();
    }

    // Starts the peer and connects to it.
    void Connect(const std::vector<std::string>& args)
    {
        int port = StartLoopbackPeer(m_Peer, args);
        ASSERT_GT(port, 0);
        m_Settings.reset(new LoopbackSettings("http://127.0.0.1:" + std::to_string(port)));
        m_Settings->Ready();
        Reconnect();
    }
    void Reconnect()
    {
        if (m_Connection)
            m_Connection->Disconnect();
        // A new object for each connection, so nothing read from the last one carries over; the
        // settings and their port stay.
        m_Connection = new CPlatformTCPConnection();
        ASSERT_EQ(m_Connection->Connect(Settings()), 0);
    }
    CConnectionSettings& Settings() { return m_Settings->m_Settings; }

    // Without a cookie list, Set-Cookie lines land in headers.
    DSRESULT Read(CHTTPHeaderMap& headers, uint32_t& status, CHTTPCookieList* cookies = nullptr)
    {
        return CHTTPHelper::ReadResponse(*m_Connection, Settings(), headers, status, cookies);
    }

    PeerProcess m_Peer;
    std::unique_ptr<LoopbackSettings> m_Settings;
    CRefPtr<CPlatformTCPConnection> m_Connection;
};

// bytes is a std::string because a case may contain NUL. A null headers means the map's text is
// not compared.
struct ResponseCase {
    const char* name;
    std::string bytes;
    DSRESULT result;
    uint32_t status;
    const char* headers;
};

class ResponseTest : public HTTPPeerTest, public testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseTest, ReadsHeaderOrFailsCleanly)
{
    const ResponseCase& c = GetParam();
    Connect({"raw", WriteFile(c.name, c.bytes)});
    CHTTPHeaderMap headers;
    // A mark no case expects, so a status that was never written stands out.
    uint32_t status = 12345;
    EXPECT_EQ(Read(headers, status), c.result);
    // A failing case with status 0 leaves the status unchecked. StatusWithoutReason succeeds with
    // 0, so there the 0 is compared.
    if (c.result == 0 || c.status != 0) {
        EXPECT_EQ(status, c.status);
    }
    if (c.headers) {
        EXPECT_EQ(HeaderText(headers), c.headers);
    }
    // Holds for refused headers too: the map must not grow past the limit before the error.
    EXPECT_LE(headers.GetCount(), static_cast<uint32_t>(CHTTPHelper::kMaxHeaderLines));
}

// Each line has its own name, so none merge and the map's count follows the number of lines.
std::string Lines(int count, int length)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "X-" + std::to_string(i) + ": " + std::string(length, 'v') + "\r\n";
    return text;
}

const std::string kOK = "HTTP/1.0 200 OK\r\n";

// The limits are tested on both sides. "A: " and 8189 letters make 8192 bytes, which pass; one
// more fails. The status line counts, so 99 further lines reach the hundred and 100 exceed it.
// Nine lines of 8007 bytes give 72063, over 65536, while each line and the line count stay within
// their own limits. After an early close, the status and the headers read so far remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseTest,
    testing::Values(
        ResponseCase{"StatusAndLength", kOK + "Content-length: 10\r\n\r\n", 0, 200, "Content-length=10;"},
        ResponseCase{"StatusWithoutReason", "HTTP/1.0 200\r\n\r\n", 0, 0, ""},
        ResponseCase{"RepeatsMergeAndBlankValues", kOK + "X-A: 1\r\nX-A: 2\r\nX-B:   \r\n\r\n", 0, 200,
                     "X-A=1,2;X-B=<null>;"},
        ResponseCase{"LineWithoutColonIsSkipped", kOK + "nocolon\r\nA: 1\r\n\r\n", 0, 200, "A=1;"},
        ResponseCase{"CarriageReturnsDropped", kOK + "A: a\rb\r\r\n\r\n", 0, 200, "A=ab;"},
        ResponseCase{"LoneLineFeedEndsALine", kOK + "X: a\nY: b\r\n\r\n", 0, 200, "X=a;Y=b;"},
        ResponseCase{"LineFeedsOnly", "HTTP/1.1 404 Not Found\nA: x\n\n", 0, 404, "A=x;"},
        ResponseCase{"ClosedMidHeader", kOK + "A: 1\r\n", SOCKET_SERVERCLOSED, 200, "A=1;"},
        ResponseCase{"NoStatusLine", "FOO 200 OK\r\nA: 1\r\n\r\n", SERVER_HTTPERROR, 0, ""},
        ResponseCase{"EmptyFirstLine", "\r\nA: 1\r\n\r\n", SERVER_HTTPERROR, 0, ""},
        ResponseCase{"HugeStatus", "HTTP/1.0 99999999999 OK\r\n\r\n", SERVER_HTTPERROR, 0, ""},
        ResponseCase{"TextStatus", "HTTP/1.0 abc OK\r\n\r\n", SERVER_HTTPERROR, 0, ""},
        ResponseCase{"NulByte", kOK + std::string("A: x\0y\r\n\r\n", 11), SERVER_HTTPERROR, 200, ""},
        ResponseCase{"LongestLine", kOK + "A: " + std::string(8192 - 3, 'a') + "\r\n\r\n", 0, 200, nullptr},
        ResponseCase{"LineTooLong", kOK + "A: " + std::string(8192 - 2, 'a') + "\r\n\r\n", SERVER_HTTPERROR,
                     200, ""},
        ResponseCase{"TenMebibyteLine", kOK + std::string(10 << 20, 'a'), SERVER_HTTPERROR, 200, ""},
        ResponseCase{"HundredLines", kOK + Lines(99, 1) + "\r\n", 0, 200, nullptr},
        ResponseCase{"HundredAndOneLines", kOK + Lines(100, 1) + "\r\n", SERVER_HTTPERROR, 200, nullptr},
        ResponseCase{"TenThousandLines", kOK + Lines(10000, 1) + "\r\n", SERVER_HTTPERROR, 200, nullptr},
        ResponseCase{"HeaderOver64KiB", kOK + Lines(9, 8000) + "\r\n", SERVER_HTTPERROR, 200, nullptr}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

TEST_F(HTTPPeerTest, CookiesOfSeveralResponsesKeepTheLatest64)
{
    // 65 names over three responses; c0 is the oldest and goes.
    std::vector<std::string> args = {"raw"};
    // The responses carry c0 to c21, c22 to c43 and c44 to c64, each in its own file for its own
    // connection.
    for (int r = 0; r < 3; ++r) {
        std::string bytes = kOK;
        for (int i = r * 22; i < (r + 1) * 22 && i < 65; ++i)
            bytes += "Set-Cookie: c" + std::to_string(i) + "=" + std::to_string(i) + "; path=/\r\n";
        args.push_back(WriteFile("cookies" + std::to_string(r), bytes + "\r\n"));
    }
    Connect(args);
    CHTTPCookieList cookies;
    for (int r = 0; r < 3; ++r) {
        // Connect has already opened the connection for the first response.
        if (r > 0)
            Reconnect();
        CHTTPHeaderMap headers;
        uint32_t status = 0;
        ASSERT_EQ(Read(headers, status, &cookies), 0);
        // With a list given, Set-Cookie lines go there and not into the map.
        EXPECT_EQ(headers.GetCount(), 0u);
    }
    // Runs from c1=1 to c64=64, which is 64 cookies in order of arrival.
    std::string expected = "Cookie: ";
    for (int i = 1; i < 65; ++i)
        expected += (i > 1 ? ";c" : "c") + std::to_string(i) + "=" + std::to_string(i);
    CStringBuffer<char> request;
    ASSERT_EQ(CHTTPHelper::BuildRequestHeader(request, "gw", "/", 0, nullptr, "GET", nullptr, &cookies,
                                              false),
              0);
    // The leading "Cookie: " and the closing line end rule out a cookie before c1 or after c64.
    EXPECT_NE(std::string(request.GetPointer()).find(expected + "\r\n"), std::string::npos);
    EXPECT_EQ(cookies.GetCount(), CHTTPHelper::kMaxCookies);
}

TEST_F(HTTPPeerTest, WithoutACookieListSetCookieIsAHeader)
{
    Connect({"raw", WriteFile("setcookie", kOK + "Set-Cookie: s=1\r\n\r\n")});
    CHTTPHeaderMap headers;
    uint32_t status = 0;
    ASSERT_EQ(Read(headers, status), 0);
    EXPECT_EQ(HeaderText(headers), "Set-Cookie=s=1;");
}

// The parameter is the peer's first argument and picks the server to start.
class RealServerTest : public HTTPPeerTest, public testing::WithParamInterface<const char*> {};

TEST_P(RealServerTest, AnswersOurRequest)
{
    std::string root = ScratchDirectory() + "/docs";
    mkdir(root.c_str(), 0700);
    WriteFile("docs/hello.txt", "hello\n");
    Connect({GetParam(), root});

    // missing.txt is never written, so the second round gets the server's own error page.
    for (const char* page : {"hello.txt", "missing.txt"}) {
        CMGString<char> uri, host;
        ASSERT_EQ(Settings().BuildRequestURI(uri, CMGString<char>(page)), 0);
        ASSERT_EQ(Settings().GetHostHeader(host), 0);
        CStringBuffer<char> request;
        ASSERT_EQ(CHTTPHelper::BuildRequestHeader(request, Text(host).c_str(), Text(uri).c_str(), 0,
                                                  nullptr, "GET", "BRIMLOCK", nullptr, false),
                  0);
        // These servers answer only once asked, unlike the scripted cases, which read without
        // writing.
        ASSERT_EQ(m_Connection->Write(Settings(), reinterpret_cast<const unsigned char*>(request.GetPointer()),
                                      static_cast<uint32_t>(request.GetLength())),
                  0);
        CHTTPHeaderMap headers;
        uint32_t status = 0;
        ASSERT_EQ(Read(headers, status), 0);
        uint32_t length = 0;
        // The length is required for the 404 as well.
        ASSERT_TRUE(CHTTPHelper::GetIntHeader(headers, "content-length", length));
        if (std::string(page) == "hello.txt") {
            EXPECT_EQ(status, 200u);
            ASSERT_EQ(length, 6u);
            unsigned char body[6];
            // ReadResponse must stop right after the blank line: a body byte taken with the header
            // would be missing here.
            ASSERT_EQ(m_Connection->Read(Settings(), body, 6), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(body), 6), "hello\n");
        } else {
            EXPECT_EQ(status, 404u);
        }
        // HTTP/1.0: the server closes after each answer.
        Reconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest, testing::Values("lighttpd", "httpserver"));

}  // namespace
