// HTTP connections against real servers on 127.0.0.1: a scripted Python
// server, scripted response bytes, lighttpd over plain TCP and TLS, and a
// pipe that makes its own HTTP connection.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ConnectionRecorder.h"
#include "HTTPAuthentication.h"
#include "HTTPConnection.h"
#include "MD5.h"
#include "LoopbackPeer.h"
#include "PipeTestSupport.h"
#include "PlatformTransport.h"
#include "RefPtr.h"
#include "StringPair.h"
#include "StringPtr.h"

namespace {

// Only the last part of the path is made, so a nested directory needs its parent made first, as
// "httpstls" is before "httpstls/www". One that already exists is reused with whatever files it
// holds. CORVANED_ROOT must be set, because a std::string cannot be built from the null that
// getenv gives for an unset name.
std::string ScratchDirectory(const std::string& name)
{
    std::string dir = std::string(getenv("CORVANED_ROOT")) + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Replaces what the file held and gives the path back whether or not the file could be opened, so
// that a call can stand as an argument. Binary mode keeps the \r\n of scripted answers byte for
// byte.
std::string WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file) {
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    return path;
}

// The device ID source installed by the fixtures' SetUp and taken out again with null in TearDown.
// Each call makes a new string on the heap.
CMGString<char>* TestDeviceID(CSettingsInterface*)
{
    return new CMGString<char>("device-1");
}

// The low eleven bits and PIPE_DIAGNOSTIC, as the mask for a pipe's observer.
constexpr int32_t kEveryState = 0x7FF | PIPE_DIAGNOSTIC;

// Sends text as one whole message. EndWrite follows even when BeginWrite or Write failed, and the
// earliest failure is the one returned: if BeginWrite fails, Write is skipped, EndWrite still runs
// and BeginWrite's code comes back.
DSRESULT WriteText(const CMGString<char>& destination, const std::string& text)
{
    DSRESULT result = CTransport::BeginWrite(destination, static_cast<uint32_t>(text.size()));
    if (result == 0)
        result = CTransport::Write(destination, reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<uint32_t>(text.size()));
    DSRESULT ended = CTransport::EndWrite(destination);
    return result != 0 ? result : ended;
}

// The request after the probe goes on the same connection.
const std::string kProbeAnswer = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";

// An HTTP connection, its observer and settings that lead to a peer.
class HTTPTest : public testing::Test {
protected:
    // The platform transport comes up before any connection is made, and TearDown undoes these
    // steps after the connection has gone.
    void SetUp() override
    {
        CPlatformTransport::Initialize();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
    }
    void TearDown() override
    {
        // A test that stops before it makes a connection leaves this null. The disconnect comes
        // before the observer is removed, so the recorder is still attached while the connection
        // goes down.
        if (m_Connection) {
            m_Connection->Disconnect();
            m_Connection->RemoveStateObserver(m_Recorder.Get());
        }
        // The connection goes before the settings it was connected with, since m_Settings owns
        // them, and the transport ends after both.
        m_Connection.Release();
        m_Settings.reset();
        CConnectionSettings::SetDeviceIDSource(nullptr);
        CPlatformTransport::Terminate();
    }

    // Connects to url with the IP pipe's pages and method.
    DSRESULT Connect(const std::string& url, bool tls = false, const std::string& anchor = "")
    {
        // Each call builds fresh settings. They stay in the fixture because the later requests are
        // made with them through cs().
        m_Settings.reset(new LoopbackSettings(url));
        CMGString<char> health("sgdiag/healthcheck.html");
        CMGString<char> post("POST");
        // The page that the connection probes with a GET before its first write, and below it the
        // method for requests.
        m_Settings->m_Server.SetSetting(0x22000004, &health);
        m_Settings->m_Server.SetSetting(0x2200000B, &post);
        // The TLS test passes the path of its ca.der here; with the empty default this system
        // setting is left alone.
        if (!anchor.empty()) {
            CMGString<char> path(anchor.c_str());
            m_Settings->m_System.SetSetting(0x2000018, &path);
        }
        if (tls)
            m_Connection = new CPlatformHTTPSConnection();
        else
            m_Connection = new CPlatformHTTPConnection();
        // A mask of -1 has all bits set, so the recorder hears of every state. It is attached
        // before Connect, or the CONNECTION_CONNECTED that tests count would be missed.
        m_Connection->AddStateObserver(m_Recorder.Get(), -1);
        return m_Connection->Connect(Settings().Ready());
    }
    // Valid only after m_Settings has been filled, by Connect or by the test itself.
    LoopbackSettings& Settings() { return *m_Settings; }
    CConnectionSettings& cs() { return m_Settings->m_Settings; }

    void Target(const std::string& page, const char* method = "POST")
    {
        cs().SetRequestTarget(CMGString<char>(page.c_str()), method);
    }

    // One request with body to page; the response body, or the failure.
    DSRESULT Exchange(const std::string& page, const std::string& body, std::string& response)
    {
        Target(page);
        // Cleared first, so that a failure before the read leaves an empty response and not the
        // last one.
        response.clear();
        // The body's length is announced here, before any byte of it. When the begin is refused
        // there is no write to end, so the function returns at once.
        DSRESULT result = m_Connection->BeginWrite(cs(), static_cast<uint32_t>(body.size()));
        if (result != 0)
            return result;
        // An empty body makes no Write call: the request is just BeginWrite with 0 and EndWrite.
        if (!body.empty())
            result = m_Connection->Write(cs(), reinterpret_cast<const unsigned char*>(body.data()),
                                         static_cast<uint32_t>(body.size()));
        // The write is ended even if Write failed, and Write's code then takes precedence over
        // this one.
        DSRESULT ended = m_Connection->EndWrite(cs());
        if (result == 0)
            result = ended;
        if (result != 0)
            return result;
        result = m_Connection->BeginRead(cs());
        if (result == 0) {
            uint32_t length = 0;
            // The buffer takes the length the connection reports, with no limit of its own.
            // ScriptedBytesTest builds on that: a false length let through would show in the size
            // of the response.
            m_Connection->GetContentLength(0, length);
            response.resize(length);
            if (length > 0)
                result = m_Connection->Read(cs(), reinterpret_cast<unsigned char*>(&response[0]),
                                            length);
        }
        // The read is ended after a refused BeginRead as well, because tests send the next request
        // on the same connection straight after a refusal. The first failure is returned, so a
        // refusal's code is not hidden by this result.
        DSRESULT endRead = m_Connection->EndRead(cs());
        return result != 0 ? result : endRead;
    }

    // A GET of page; its body when it is short.
    DSRESULT Get(const std::string& page, std::string& back)
    {
        // The method is given with each target, which lets a GET go out on a connection whose
        // settings say POST.
        cs().SetRequestTarget(CMGString<char>(page.c_str()), "GET");
        back.clear();
        DSRESULT result = m_Connection->BeginWrite(cs(), 0);
        if (result != 0)
            return result;
        result = m_Connection->EndWrite(cs());
        if (result != 0)
            return result;
        result = m_Connection->BeginRead(cs());
        uint32_t length = 0;
        m_Connection->GetContentLength(0, length);
        // Bodies of 1 to 4095 bytes are read. For an empty or longer one the result can be 0 while
        // back stays empty, so callers compare back too.
        if (result == 0 && length > 0 && length < 4096) {
            back.resize(length);
            result = m_Connection->Read(cs(), reinterpret_cast<unsigned char*>(&back[0]), length);
        }
        // Runs after a refusal too, so that the connection can take the next request; its own
        // result is dropped in favour of the one from BeginRead or Read.
        m_Connection->EndRead(cs());
        return result;
    }

    void SetString(CTestSettings& settings, uint32_t id, const char* value)
    {
        CMGString<char> text(value);
        settings.SetSetting(id, &text);
    }
    // The value of a string setting, or an empty string when there is none. GetSetting hands over
    // a string that the caller deletes, so the text is copied out before the delete.
    std::string GetString(CTestSettings& settings, uint32_t id)
    {
        CMGString<char>* value = nullptr;
        settings.GetSetting(id, value);
        std::string text = value ? CMGStringPtr<char>(*value).GetPointer() : "";
        delete value;
        return text;
    }

    // Owned here and not by the connection; TearDown deletes them once the connection is released.
    std::unique_ptr<LoopbackSettings> m_Settings;
    CRefPtr<ConnectionRecorder> m_Recorder = new ConnectionRecorder();
    CRefPtr<CHTTPConnection> m_Connection;
    // Ends with the fixture object, which is after TearDown, so the connection is disconnected
    // before this member is destroyed.
    PeerProcess m_Peer;
};

// Starts each test with a live connection to the scripted server. A fatal failure in SetUp makes
// googletest skip the test body but still run TearDown, which is why that checks for a null
// connection.
class ScriptedServerTest : public HTTPTest {
protected:
    void SetUp() override
    {
        HTTPTest::SetUp();
        m_Port = StartLoopbackPeer(m_Peer, {"http"});
        ASSERT_GT(m_Port, 0);
        ASSERT_EQ(Connect("http://127.0.0.1:" + std::to_string(m_Port) + "/echo"), 0);
        ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    }
    // Filled by SetUp; StatusTest needs it to spell out the failure text it expects.
    int m_Port = 0;
};

// Four exchanges on one connection: a short body, a long one, an empty one and a question about
// what the peer has seen.
TEST_F(ScriptedServerTest, ProbesOnceThenCarriesEachWriteAsAPost)
{
    std::string back;
    ASSERT_EQ(Exchange("echo", "ping", back), 0);
    EXPECT_EQ(back, "ping");
    ASSERT_EQ(Exchange("echo", std::string(5000, 'b'), back), 0);
    EXPECT_EQ(back, std::string(5000, 'b'));

    // The peer gives the header lines back with bare line ends.
    ASSERT_EQ(Exchange("mirror", "", back), 0);
    // The 27 characters are the request line (21), its \r\n (2) and "Cont" (4), so a header
    // starting with "Cont" must come first. The Host value expected below is the address without
    // the port.
    EXPECT_EQ(back.compare(0, 27, "POST /mirror HTTP/1.0\r\nCont"), 0) << back;
    EXPECT_NE(back.find("\nHost: 127.0.0.1\n"), std::string::npos) << back;
    // An empty body still states its length.
    EXPECT_NE(back.find("\nContent-Length: 0\n"), std::string::npos) << back;

    // One health check, before the first write, for the whole connection.
    ASSERT_EQ(Exchange("gets", "", back), 0);
    // The peer answers with the GETs it has had. Equality with a single request line shows that
    // the four POSTs needed one probe between them.
    EXPECT_EQ(back, "GET /sgdiag/healthcheck.html HTTP/1.0");
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 0);
}

// A request has a fixed order: BeginWrite, Write, EndWrite, BeginRead, Read, EndRead. Steps out of
// that order get SOCKET_NOTCONNECTED, even while the connection is up.
TEST_F(ScriptedServerTest, OperationsOutOfTurnAreRefused)
{
    // Nothing has been written, so there is no answer to read.
    EXPECT_EQ(m_Connection->BeginRead(cs()), SOCKET_NOTCONNECTED);
    // The first EndRead after the refused BeginRead may give any result; it is the second one that
    // must be refused.
    m_Connection->EndRead(cs());
    EXPECT_EQ(m_Connection->EndRead(cs()), SOCKET_NOTCONNECTED);
    Target("echo");
    ASSERT_EQ(m_Connection->BeginWrite(cs(), 0), 0);
    ASSERT_EQ(m_Connection->EndWrite(cs()), 0);
    // The answer to the request just sent is still unread, so a new write cannot begin. The
    // refused calls must not disturb that answer: the BeginRead that follows them still gets it.
    EXPECT_EQ(m_Connection->BeginWrite(cs(), 0), SOCKET_NOTCONNECTED);
    const unsigned char byte = 'x';
    EXPECT_EQ(m_Connection->Write(cs(), &byte, 1), SOCKET_NOTCONNECTED);
    ASSERT_EQ(m_Connection->BeginRead(cs()), 0);
    EXPECT_EQ(m_Connection->EndRead(cs()), 0);

    ASSERT_EQ(m_Connection->Disconnect(), 0);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    // After an explicit disconnect a write is refused; it does not connect anew by itself.
    EXPECT_EQ(m_Connection->BeginWrite(cs(), 0), SOCKET_NOTCONNECTED);
}

struct LaterAnswerCase {
    // Serves as the script's file name and as the test's suffix, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::string answer;  // to the request after the probe
    bool ends;           // the connection, with reason 261
};

class LaterAnswerEndTest : public HTTPTest, public testing::WithParamInterface<LaterAnswerCase> {};

// Once an answer has been read, one that does not leave its connection open
// (it says close, in any case, or it is HTTP/1.0 without keep-alive) ends
// the connection for its owner with reason 261, and one that does leaves it
// up. Before, only the exact value "close" ended it, and the next request
// went on a connection the server was closing.
TEST_P(LaterAnswerEndTest, EndsTheConnectionUnlessItIsKept)
{
    const LaterAnswerCase& c = GetParam();
    // Both answers lie in one file, one after the other. The probe's answer has length 0 and
    // keep-alive, so the connection outlives it and the case's answer meets the request.
    std::string file = WriteFile(ScratchDirectory("httplater") + "/" + c.name, kProbeAnswer + c.answer);
    int port = StartLoopbackPeer(m_Peer, {"raw", file});
    ASSERT_GT(port, 0);
    ASSERT_EQ(Connect("http://127.0.0.1:" + std::to_string(port) + "/page"), 0);
    std::string back;
    // The exchange succeeds in every case: the end of the connection must not cost the caller an
    // answer that arrived whole.
    EXPECT_EQ(Exchange("page", "hi", back), 0);
    EXPECT_EQ(back, "ok");
    ASSERT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), c.ends ? 1 : 0);
    if (c.ends) {
        // The disconnect has to be the last event recorded, and its kind carries the reason.
        EXPECT_EQ(m_Recorder->m_Events.back().kind, 261u);
    }
}

// HTTP/1.1 keeps a connection open by default, so in the first two rows only the header can end
// it. HTTP/1.0 closes by default, so the fourth row stays up only through its Keep-Alive, and the
// last row needs no header at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, LaterAnswerEndTest,
    testing::Values(
        LaterAnswerCase{"SaysClose", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", true},
        LaterAnswerCase{"SaysCloseInCapitals", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok",
                        true},
        LaterAnswerCase{"OldVersion", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        LaterAnswerCase{"OldVersionSaysKeepAlive",
                        "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", false},
        LaterAnswerCase{"NewerVersion", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}),
    [](const testing::TestParamInfo<LaterAnswerCase>& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    int status;
    // How many bytes of body the peer is asked to send with the status.
    uint32_t length;
    // What Exchange returns for the status.
    DSRESULT result;
    // If true, an echo must succeed on the same connection afterwards; if false, one disconnect
    // must have been recorded.
    bool keepsConnection;
};

class StatusTest : public ScriptedServerTest, public testing::WithParamInterface<StatusCase> {};

// Every refused response's body is dropped so the next request can follow on
// the same connection; an absurd one costs the connection instead. A refusal
// is the last failure in words: the front's address and its status.
TEST_P(StatusTest, MapsTheStatusAndKeepsTheConnectionUsable)
{
    const StatusCase& c = GetParam();
    std::string back;
    // The page tells the peer what to answer: the NotFound case asks for "status/404?length=2500".
    std::string page = "status/" + std::to_string(c.status) + "?length=" + std::to_string(c.length);
    // The last failure is kept by the platform class and not by the connection, so one left from
    // earlier would spoil the empty text expected for 204 and 299.
    CPlatformTransport::ForgetFailure();
    EXPECT_EQ(Exchange(page, "", back), c.result);
    EXPECT_EQ(CPlatformTransport::LastFailure(),
              c.result == 0 ? std::string()
                            : "HTTP front 127.0.0.1 port " + std::to_string(m_Port) +
                                  " answered the request with status " + std::to_string(c.status));
    if (c.keepsConnection) {
        // A leftover byte of the refused body would be taken for the start of this answer, so a
        // clean echo shows that the body was dropped whole.
        ASSERT_EQ(Exchange("echo", "after", back), 0);
        EXPECT_EQ(back, "after");
    } else {
        EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    }
}

// Any 2xx is a success, even the unassigned 299. Of the 3xx rows, 301 and 302 are redirects while
// 300 gets the general SERVER_HTTPERROR, as 418 does. HugeErrorBody announces 100u << 20, which is
// 104857600 bytes, and gets the same code as the one-byte 500, but loses the connection.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusTest,
    testing::Values(StatusCase{"NoContent", 204, 0, 0, true},
                    StatusCase{"Odd2xx", 299, 0, 0, true},
                    StatusCase{"MultipleChoices", 300, 10, SERVER_HTTPERROR, true},
                    StatusCase{"Moved", 301, 0, SERVER_REDIRECT, true},
                    StatusCase{"Found", 302, 10, SERVER_REDIRECT, true},
                    StatusCase{"Unauthorized", 401, 0, SOCKET_UNABLETOHANDLEAUTHENTICATION, true},
                    StatusCase{"NotFound", 404, 2500, SERVER_BRIMLOCKNOTINSTALLED, true},
                    StatusCase{"ProxyAuth", 407, 0, SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION, true},
                    StatusCase{"ServerError", 500, 1, SERVER_NOBRIMLOCK, true},
                    StatusCase{"GatewayTimeout", 504, 0, SOCKET_TIMEOUT, true},
                    StatusCase{"Teapot", 418, 0, SERVER_HTTPERROR, true},
                    StatusCase{"HugeErrorBody", 500, 100u << 20, SERVER_NOBRIMLOCK, false}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct EndedFrontCase {
    const char* name;
    std::string page;  // its answer says the front ends the connection
    // What the exchange that ends the connection returns; the disconnect must be recorded whether
    // it is 0 or a failure.
    DSRESULT result;
};

class EndedFrontWriteTest : public ScriptedServerTest, public testing::WithParamInterface<EndedFrontCase> {};

// A write after the front ended the connection with an answer (its owner
// closing it, as a pipe does): the write's begin says the connection is
// down, and an end its caller sends all the same is that connection's
// error, which leaves it as it was; the next round connects anew and
// carries its request. Before, that end ended the process.
TEST_P(EndedFrontWriteTest, IsAnErrorOfTheConnectionAndTheNextRoundConnects)
{
    std::string back;
    EXPECT_EQ(Exchange(GetParam().page, "", back), GetParam().result);
    ASSERT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    // Disconnecting a connection that the front has already ended succeeds.
    ASSERT_EQ(m_Connection->Disconnect(), 0);
    Target("echo");
    EXPECT_EQ(m_Connection->BeginWrite(cs(), 4), SOCKET_NOTCONNECTED);
    // Asked twice, because the first refusal must leave the state as it was: the second gets the
    // same code.
    EXPECT_EQ(m_Connection->EndWrite(cs()), SOCKET_INVALIDSTATE);
    EXPECT_EQ(m_Connection->EndWrite(cs()), SOCKET_INVALIDSTATE);
    // The same object and settings serve again; the new round needs no new connection object.
    ASSERT_EQ(m_Connection->Connect(cs()), 0);
    ASSERT_EQ(Exchange("echo", "ping", back), 0);
    EXPECT_EQ(back, "ping");
}

// Both pages ask the peer to end the connection, once with a success and a body of 2 bytes, once
// with a refusal and no body.
INSTANTIATE_TEST_SUITE_P(
    Fronts, EndedFrontWriteTest,
    testing::Values(EndedFrontCase{"AfterAnAnswer", "status/200?length=2&close=close", 0},
                    EndedFrontCase{"AfterARefusal", "status/503?length=0&close=close", SERVER_HTTPERROR}),
    [](const testing::TestParamInfo<EndedFrontCase>& info) { return std::string(info.param.name); });

struct ScriptCase {
    const char* name;
    std::string bytes;  // after the health check's answer, unless it is the probe's
    bool probe;         // the bytes answer the health check itself
    // What Exchange returns, which covers failures of the probe as well, since the probe goes out
    // with the first write.
    DSRESULT result;
};

class ScriptedBytesTest : public HTTPTest, public testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedBytesTest, EndsWithTheCodeAndNeverTrustsTheLength)
{
    const ScriptCase& c = GetParam();
    // The peer sends these bytes as they are. With probe set they meet the health check itself;
    // otherwise a good answer goes first, so that they meet the request.
    std::string bytes = c.probe ? c.bytes : kProbeAnswer + c.bytes;
    std::string file = WriteFile(ScratchDirectory("httpscript") + "/" + c.name, bytes);
    int port = StartLoopbackPeer(m_Peer, {"raw", file});
    ASSERT_GT(port, 0);
    // Connect succeeds even where the probe will be refused, because the probe waits for the first
    // write.
    ASSERT_EQ(Connect("http://127.0.0.1:" + std::to_string(port) + "/page"), 0);
    std::string back;
    EXPECT_EQ(Exchange("page", "", back), c.result);
    // Exchange sizes its buffer by the reported length, so a false length that got through would
    // show here as a large response.
    EXPECT_LE(back.size(), 64u);
}

// 99999999999 does not fit in 32 bits. 3000000000 fits unsigned but is above the signed limit of
// 2147483647, and it gives SERVER_HTTPERROR although a plain 404 gives
// SERVER_BRIMLOCKNOTINSTALLED: the bad length outweighs the status. A redirect of the probe has
// its own code, SOCKET_REDIRECTUNHANDLED, unlike the SERVER_REDIRECT of a later request. A scheme
// that is not handled ends like a missing challenge.
INSTANTIATE_TEST_SUITE_P(
    Responses, ScriptedBytesTest,
    testing::Values(
        ScriptCase{"NegativeLength", "HTTP/1.0 200 OK\r\nContent-length: -5\r\n\r\n", false,
                   SERVER_HTTPERROR},
        ScriptCase{"AbsurdLength", "HTTP/1.0 200 OK\r\nContent-length: 99999999999\r\n\r\n",
                   false, SERVER_HTTPERROR},
        ScriptCase{"LengthBeyondSigned", "HTTP/1.0 404 No\r\nContent-length: 3000000000\r\n\r\n",
                   false, SERVER_HTTPERROR},
        ScriptCase{"ProbeRedirected", "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", true,
                   SOCKET_REDIRECTUNHANDLED},
        ScriptCase{"ProbeRefusedWithoutChallenge", "HTTP/1.0 401 No\r\n\r\n", true,
                   SOCKET_UNABLETOHANDLEAUTHENTICATION},
        ScriptCase{"ProxyRefusedWithoutChallenge", "HTTP/1.0 407 No\r\n\r\n", true,
                   SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION},
        ScriptCase{"UnknownScheme", "HTTP/1.0 401 No\r\nWWW-Authenticate: Bearer realm=\"x\"\r\n\r\n",
                   true, SOCKET_UNABLETOHANDLEAUTHENTICATION},
        ScriptCase{"UnknownProxyScheme",
                   "HTTP/1.0 407 No\r\nProxy-Authenticate: Negotiate\r\n\r\n", true,
                   SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION},
        ScriptCase{"ProbeLengthNegative", "HTTP/1.0 200 OK\r\nContent-length: -5\r\n\r\n", true,
                   SERVER_HTTPERROR}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

struct ClosingProbeCase {
    // Part of both file names as well as the test's suffix.
    const char* name;
    std::string probeAnswer;  // after which the server closes
};

class ClosingProbeTest : public HTTPTest, public testing::WithParamInterface<ClosingProbeCase> {};

// A server that ends the connection with its answer to the probe, saying so
// or with a bare HTTP/1.0 answer: the request goes over a new connection
// and its answer comes. Before, it went on the closed connection and
// failed.
TEST_P(ClosingProbeTest, TheRequestGoesOverANewConnection)
{
    const std::string dir = ScratchDirectory("httpclosing");
    // Two files for two connections: the answer to the probe, after which the server closes, and
    // the answer to the request that comes over the next connection.
    const std::string first = WriteFile(dir + "/" + GetParam().name + "-probe", GetParam().probeAnswer);
    const std::string second =
        WriteFile(dir + "/" + GetParam().name + "-answer", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    int port = StartLoopbackPeer(m_Peer, {"rawcorked", first, second});
    ASSERT_GT(port, 0);
    ASSERT_EQ(Connect("http://127.0.0.1:" + std::to_string(port) + "/page"), 0);
    std::string back;
    // The change of connection stays inside the exchange: the caller sees neither a failure nor a
    // need to connect again.
    EXPECT_EQ(Exchange("page", "hi", back), 0);
    EXPECT_EQ(back, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClosingProbeTest,
    testing::Values(
        ClosingProbeCase{"SaysClose", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        ClosingProbeCase{"Bare", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}),
    [](const testing::TestParamInfo<ClosingProbeCase>& info) { return std::string(info.param.name); });

// lighttpd serves files to requests whose method is GET: two on one
// keep-alive connection, with a missing page's error body dropped between.
TEST_F(HTTPTest, LighttpdKeepsServingOverOneConnection)
{
    std::string www = ScratchDirectory("httpwww");
    // The probe asks for /sgdiag/healthcheck.html, so the document root has to hold that page
    // beside the one under test.
    mkdir((www + "/sgdiag").c_str(), 0700);
    WriteFile(www + "/sgdiag/healthcheck.html", "ok\n");
    WriteFile(www + "/hello.txt", "hello over http\n");
    int port = StartLoopbackPeer(m_Peer, {"lighttpd", www});
    ASSERT_GT(port, 0);
    ASSERT_EQ(Connect("http://127.0.0.1:" + std::to_string(port) + "/hello.txt"), 0);
    std::string back;
    // The method comes from the settings the request is made with.
    auto Get = [&](const std::string& page) {
        cs().SetRequestTarget(CMGString<char>(page.c_str()), "GET");
        back.clear();
        DSRESULT result = m_Connection->BeginWrite(cs(), 0);
        // A write that did not begin is not ended; either failure returns before anything is read.
        if (result == 0)
            result = m_Connection->EndWrite(cs());
        if (result != 0)
            return result;
        result = m_Connection->BeginRead(cs());
        uint32_t length = 0;
        m_Connection->GetContentLength(0, length);
        // A body of 4096 bytes or more is left unread, which keeps the length of an error page
        // from sizing the buffer.
        if (result == 0 && length > 0 && length < 4096) {
            back.resize(length);
            result = m_Connection->Read(cs(), reinterpret_cast<unsigned char*>(&back[0]), length);
        }
        // Needed after the 404 too: the request for hello.txt that follows it goes over the same
        // connection.
        m_Connection->EndRead(cs());
        return result;
    };
    EXPECT_EQ(Get("hello.txt"), 0);
    EXPECT_EQ(back, "hello over http\n");
    EXPECT_EQ(Get("missing.txt"), SERVER_BRIMLOCKNOTINSTALLED);
    EXPECT_EQ(Get("hello.txt"), 0);
    EXPECT_EQ(back, "hello over http\n");
    // No disconnect across the three requests shows that one connection carried them all.
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 0);
}

TEST_F(HTTPTest, LighttpdOverTLS)
{
    // The parent has to exist before www can be made in it. The peer is given the parent, and the
    // test takes ca.der from there.
    std::string dir = ScratchDirectory("httpstls");
    std::string www = ScratchDirectory("httpstls/www");
    mkdir((www + "/sgdiag").c_str(), 0700);
    WriteFile(www + "/sgdiag/healthcheck.html", "ok\n");
    WriteFile(www + "/hello.txt", "hello over tls\n");
    // The TLS peer is a script of its own, so it is started by hand and its ready line is read
    // here.
    std::vector<std::string> argv = {CORVANE_PYTHON, CORVANE_TLS_PEER, "lighttpd", dir};
    ASSERT_TRUE(m_Peer.Start(argv));
    ASSERT_EQ(m_Peer.ReadyLine().compare(0, 6, "READY "), 0);
    // The port follows the six characters of "READY ": a line "READY 40123" gives 40123.
    int port = atoi(m_Peer.ReadyLine().c_str() + 6);
    ASSERT_EQ(Connect("https://localhost:" + std::to_string(port) + "/hello.txt", true,
                      dir + "/ca.der"),
              0);
    cs().SetRequestTarget(CMGString<char>("hello.txt"), "GET");
    ASSERT_EQ(m_Connection->BeginWrite(cs(), 0), 0);
    ASSERT_EQ(m_Connection->EndWrite(cs()), 0);
    ASSERT_EQ(m_Connection->BeginRead(cs()), 0);
    uint32_t length = 0;
    m_Connection->GetContentLength(0, length);
    // "hello over tls\n" is 15 bytes. This stops the test before a buffer of the wrong size is
    // made and read into.
    ASSERT_EQ(length, 15u);
    std::string back(length, '\0');
    ASSERT_EQ(m_Connection->Read(cs(), reinterpret_cast<unsigned char*>(&back[0]), length), 0);
    EXPECT_EQ(m_Connection->EndRead(cs()), 0);
    EXPECT_EQ(back, "hello over tls\n");
}

// A handshake the peer fails tells the connection's observers of the
// disconnect; a pipe answers that by disconnecting, and the HTTP connection
// lets go of its channel there. The connect still ends with the failure, on
// nothing freed.
TEST_F(HTTPTest, AFailedHandshakeEndsTheConnectWithItsCode)
{
    int port = StartLoopbackPeer(m_Peer, {"close"});
    ASSERT_GT(port, 0);
    // Plays the pipe's part: it disconnects from inside the notification, while Connect is still
    // running further up the stack.
    struct Disconnector : CObserver {
        void Update(CObservable*, unsigned long state, observer_identity, unsigned long) override
        {
            if (state == CONNECTION_DISCONNECTED) {
                ++m_Disconnects;
                m_Http->Disconnect();
            }
        }
        // A bare pointer that owns nothing; the fixture's m_Connection keeps the connection alive.
        CConnection* m_Http = nullptr;
        int m_Disconnects = 0;
    };
    CRefPtr<Disconnector> pipe(new Disconnector());
    // Set up by hand and not through the fixture's Connect, because this observer must be attached
    // before the connect starts.
    m_Settings.reset(new LoopbackSettings("https://localhost:" + std::to_string(port) + "/page"));
    m_Connection = new CPlatformHTTPSConnection();
    pipe->m_Http = m_Connection.Get();
    m_Connection->AddStateObserver(pipe.Get(), CONNECTION_DISCONNECTED);
    // The handshake's own code must survive the disconnect made during the notification.
    EXPECT_EQ(m_Connection->Connect(Settings().Ready()), TLS_HANDSHAKEERROR);
    // Exactly one: the nested Disconnect must not notify a second time.
    EXPECT_EQ(pipe->m_Disconnects, 1);
    // The observer belongs to this function, so it is detached before its last reference here
    // goes; TearDown disconnects once more after that.
    m_Connection->RemoveStateObserver(pipe.Get());
}

// A pipe to an http URL makes an HTTP connection of its own.
class HTTPPipeTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the device ID source stays in place until the base fixture has
        // finished its own teardown.
        TransportFixture::TearDown();
        CConnectionSettings::SetDeviceIDSource(nullptr);
    }
    PeerProcess m_Peer;
};

TEST_F(HTTPPipeTest, APipeCarriesItsExchangesOverHTTP)
{
    int port = StartLoopbackPeer(m_Peer, {"http"});
    ASSERT_GT(port, 0);
    CMGString<char> post("POST");
    // The method is set before the pipe is opened and connected.
    m_Server.SetSetting(0x2200000B, &post);
    CMGString<char> destination = Open("http://127.0.0.1:" + std::to_string(port) + "/echo");
    // Attached before Connect, so that PIPE_CONNECTED is recorded.
    ASSERT_EQ(CTransport::AddPipeObserver(destination, m_Recorder.Get(), kEveryState), 0);
    ASSERT_EQ(CTransport::Connect(destination), 0);
    // Checked for null first, since the next line reads the event's data, which gives the kind of
    // connection the pipe chose.
    ASSERT_NE(m_Recorder->Last(PIPE_CONNECTED), nullptr);
    EXPECT_EQ(m_Recorder->Last(PIPE_CONNECTED)->data, static_cast<unsigned long>(PIPE_KIND_HTTP));

    ASSERT_EQ(WriteText(destination, "ping"), 0);
    ASSERT_EQ(CTransport::BeginRead(destination), 0);
    int32_t length = 0;
    // Nonzero means success here, unlike the calls around it, where 0 does.
    EXPECT_NE(CTransport::GetContentLength(destination, 0, length), 0);
    EXPECT_EQ(length, 4);
    std::string back(4, '\0');
    ASSERT_EQ(CTransport::Read(destination, reinterpret_cast<unsigned char*>(&back[0]), 4), 0);
    ASSERT_EQ(CTransport::EndRead(destination), 0);
    EXPECT_EQ(back, "ping");
    EXPECT_EQ(CTransport::Disconnect(destination), 0);
}

// ---- Authentication ----

constexpr uint32_t kProxyUser = 0x2200000F;
// A pair is two settings, name and password. The proxy's pair is sent when configured, and is
// filled from the user's answer when it was not.
constexpr uint32_t kProxyPassword = 0x22400010;
// The pair tried first against a server, and the one overwritten when other credentials work.
constexpr uint32_t kServerUser = 0x22000011;
constexpr uint32_t kServerPassword = 0x22400012;
// The pair tried second, before the user is asked.
constexpr uint32_t kAccountUser = 0x42000050;
constexpr uint32_t kAccountPassword = 0x42600070;
// When set, requests go to this address with the full URL in their request line.
constexpr uint32_t kProxyURL = 0x2200000d;

std::string Hex(const char* text)
{
    // An MD5 digest is 16 bytes, so 32 hex digits and the closing zero.
    char hex[33];
    EXPECT_TRUE(CMD5::HexDigest(text, static_cast<uint32_t>(strlen(text)), hex));
    return hex;
}

TEST(DigestTest, PublishedVectors)
{
    EXPECT_EQ(Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The worked example of RFC 2617, section 3.5.
    CMGString<char> response;
    // The arguments run: algorithm, user, realm, password, nonce, method, URI, qop, nonce count,
    // client nonce. The digest comes back in the last one, and 0 means success.
    ASSERT_EQ(CDigestAuthentication::Response("MD5", "Mufasa", "testrealm@host.com",
                                              "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                              "GET", "/dir/index.html", "auth", "00000001",
                                              "0a4f113b", response),
              0);
    EXPECT_STREQ(CMGStringPtr<char>(response).GetPointer(), "6629fae49393a05397450978507c4ef1");
}

// Answers the connection's question for credentials as the user would.
class UserAnswer : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long data) override
    {
        if (param != CONNECTION_NEEDSINFORMATION)
            return;
        // The notification's data is the address of the request. Its m_Result holds the code of
        // what is asked, and setting it to 0 says that the pair has been filled in.
        CDataRequest* request = reinterpret_cast<CDataRequest*>(data);
        // Noted before the answer, which overwrites the code.
        m_Asked.push_back(request->m_Result);
        // An empty name plays a user who declines: the request goes back with its code untouched.
        if (m_User.empty())
            return;
        request->m_Data->SetFirst(m_User.c_str());
        request->m_Data->SetSecond(m_Password.c_str());
        request->m_Result = 0;
    }
    std::string m_User;
    std::string m_Password;
    // One code for each question, so its size is the number of times the user was asked.
    std::vector<DSRESULT> m_Asked;
};

struct LighttpdAuthCase {
    const char* name;
    const char* method;  // basic or digest
    const char* serverPassword;
    const char* accountPassword;
    const char* userPassword;  // null: the user gives nothing
    // What the first GET returns.
    DSRESULT result;
    // How many times the user is expected to be asked.
    int asked;
    const char* storedPassword;  // of the server pair afterwards
};

class LighttpdAuthTest : public HTTPTest, public testing::WithParamInterface<LighttpdAuthCase> {};

// The walk goes server pair, account pair, user; what worked from the
// account or the user becomes the server pair, what failed replaces nothing.
TEST_P(LighttpdAuthTest, WalksTheCredentialsAndKeepsWhatWorked)
{
    const LighttpdAuthCase& c = GetParam();
    // Each case has its own directory, so the user files and configurations of different cases do
    // not mix.
    std::string dir = ScratchDirectory(std::string("httpauth-") + c.name);
    std::string www = ScratchDirectory(std::string("httpauth-") + c.name + "/www");
    mkdir((www + "/sgdiag").c_str(), 0700);
    WriteFile(www + "/sgdiag/healthcheck.html", "ok\n");
    WriteFile(www + "/hello.txt", "hello\n");
    // Refusals are answered at once, and close the connection.
    std::string conf = "server.modules += (\"mod_auth\", \"mod_authn_file\")\n"
                       "server.feature-flags += (\"auth.delay-invalid-creds\" => \"disable\")\n";
    // The two methods read different files: basic takes name:password, digest takes
    // name:realm:hash, where the hash covers the realm and so must match the one set below.
    if (std::string(c.method) == "basic") {
        WriteFile(dir + "/users", "alice:wonderland\n");
        conf += "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + dir + "/users\"\n";
    } else {
        // alice, realm corvane, password wonderland
        WriteFile(dir + "/users", "alice:corvane:feb2d57fc96e254b1a2a1103d41e06e8\n");
        conf += "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir +
                "/users\"\n";
    }
    // The rule covers "/", so the health check page is refused without credentials as well, and
    // the walk already takes place on the probe.
    conf += std::string("auth.require = (\"/\" => (\"method\" => \"") + c.method +
            "\", \"realm\" => \"corvane\", \"require\" => \"valid-user\"))\n";
    std::string confFile = WriteFile(dir + "/auth.conf", conf);
    int port = StartLoopbackPeer(m_Peer, {"lighttpd", www, confFile});
    ASSERT_GT(port, 0);

    // The credentials must be in the settings before the connection is made, so the fixture's
    // Connect, which builds settings of its own, is not used.
    m_Settings.reset(new LoopbackSettings("http://127.0.0.1:" + std::to_string(port) + "/hello.txt"));
    SetString(Settings().m_Server, 0x22000004, "sgdiag/healthcheck.html");
    SetString(Settings().m_Server, kServerUser, "alice");
    SetString(Settings().m_Server, kServerPassword, c.serverPassword);
    // Both pairs name alice, so the passwords alone decide which step of the walk succeeds.
    SetString(Settings().m_Server, kAccountUser, "alice");
    SetString(Settings().m_Server, kAccountPassword, c.accountPassword);
    CRefPtr<UserAnswer> user = new UserAnswer();
    if (c.userPassword) {
        user->m_User = "alice";
        user->m_Password = c.userPassword;
    }
    m_Connection = new CPlatformHTTPConnection();
    m_Connection->AddStateObserver(user.Get(), -1);
    // Succeeds even with wrong passwords, because nothing is sent to be refused before the first
    // write.
    ASSERT_EQ(m_Connection->Connect(Settings().Ready()), 0);

    std::string back;
    EXPECT_EQ(Get("hello.txt", back), c.result);
    if (c.result == 0) {
        EXPECT_EQ(back, "hello\n");
        // Later requests carry the accepted credentials without a new probe.
        EXPECT_EQ(Get("hello.txt", back), 0);
        EXPECT_EQ(back, "hello\n");
    }
    EXPECT_EQ(static_cast<int>(user->m_Asked.size()), c.asked);
    // Basic and digest put the same question to the user.
    for (DSRESULT asked : user->m_Asked)
        EXPECT_EQ(asked, AUTHENTICATION_REVERSEPROXYUSERNAMEPASSWORDNEEDED);
    // Shows whether the pair that worked took the place of the server pair.
    EXPECT_EQ(GetString(Settings().m_Server, kServerPassword), c.storedPassword);
    m_Connection->RemoveStateObserver(user.Get());
}

// In BasicAccountPair the server's "wrong" is refused, the account's "wonderland" is accepted,
// nobody is asked, and the server pair becomes "wonderland". In BasicNobody the user declines the
// one question, so the question's own code is the result and "wrong" stays. In DigestUserWrong
// each question gets "wrong3"; after six the result is SOCKET_UNABLETOHANDLEAUTHENTICATION, and
// again "wrong" stays.
INSTANTIATE_TEST_SUITE_P(
    Walks, LighttpdAuthTest,
    testing::Values(
        LighttpdAuthCase{"BasicServerPair", "basic", "wonderland", "x", nullptr, 0, 0, "wonderland"},
        LighttpdAuthCase{"BasicAccountPair", "basic", "wrong", "wonderland", nullptr, 0, 0,
                         "wonderland"},
        LighttpdAuthCase{"BasicUser", "basic", "wrong", "wrong2", "wonderland", 0, 1, "wonderland"},
        LighttpdAuthCase{"BasicNobody", "basic", "wrong", "wrong2", nullptr,
                         AUTHENTICATION_REVERSEPROXYUSERNAMEPASSWORDNEEDED, 1, "wrong"},
        LighttpdAuthCase{"DigestServerPair", "digest", "wonderland", "x", nullptr, 0, 0,
                         "wonderland"},
        LighttpdAuthCase{"DigestAccountPair", "digest", "wrong", "wonderland", nullptr, 0, 0,
                         "wonderland"},
        LighttpdAuthCase{"DigestUser", "digest", "wrong", "wrong2", "wonderland", 0, 1,
                         "wonderland"},
        // The user keeps giving a wrong password: the probe ends.
        LighttpdAuthCase{"DigestUserWrong", "digest", "wrong", "wrong2", "wrong3",
                         SOCKET_UNABLETOHANDLEAUTHENTICATION, 6, "wrong"}),
    [](const testing::TestParamInfo<LighttpdAuthCase>& info) { return std::string(info.param.name); });

// The lines of a file without their line ends; none when it cannot be opened. The buffer holds 255
// characters, so a longer line comes back as several entries.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    FILE* file = fopen(path.c_str(), "r");
    char line[256];
    while (file && fgets(line, sizeof line, file)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    if (file)
        fclose(file);
    return lines;
}

class DigestServerTest : public HTTPTest {
protected:
    void Start(const char* serverPassword)
    {
        m_Log = ScratchDirectory("httpdigest") + "/" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // A log left by an earlier run would add its lines to the ones counted here.
        remove(m_Log.c_str());
        // The peer gets the pair it accepts and the log where it notes the user of each request.
        int port = StartLoopbackPeer(m_Peer, {"digest", "alice", "wonderland", m_Log});
        ASSERT_GT(port, 0);
        m_Settings.reset(new LoopbackSettings("http://127.0.0.1:" + std::to_string(port) + "/echo"));
        SetString(Settings().m_Server, kServerUser, "alice");
        SetString(Settings().m_Server, kServerPassword, serverPassword);
        m_Connection = new CPlatformHTTPConnection();
        m_Connection->AddStateObserver(m_User.Get(), -1);
        ASSERT_EQ(m_Connection->Connect(Settings().Ready()), 0);
    }
    void TearDown() override
    {
        // Detached before the base class releases the connection; null when Start failed before
        // making one.
        if (m_Connection)
            m_Connection->RemoveStateObserver(m_User.Get());
        HTTPTest::TearDown();
    }
    std::string m_Log;
    // Made with the fixture, so a test can fill in the answer before Start connects.
    CRefPtr<UserAnswer> m_User = new UserAnswer();
};

// A stale nonce is answered once more with the same credentials.
TEST_F(DigestServerTest, AStaleNonceRepeatsTheSameCredentials)
{
    Start("wonderland");
    std::string back;
    ASSERT_EQ(Exchange("echo", "ping", back), 0);
    EXPECT_EQ(back, "ping");
    // The peer logs "-" for the request without credentials. Two requests as alice would do for an
    // accepted probe and the POST; the third is the repeat after the stale nonce.
    EXPECT_EQ(Lines(m_Log), (std::vector<std::string>{"-", "alice", "alice", "alice"}));
    // A stale nonce is no wrong password, so the walk does not move on to the user.
    EXPECT_TRUE(m_User->m_Asked.empty());
}

// A server that changes its nonce with every refusal cannot keep the probe
// going: the walk moves on and ends.
TEST_F(DigestServerTest, AFreshNonceWithEveryRefusalStillEnds)
{
    // The user repeats the password that the server pair already failed with, so no step of the
    // walk can succeed.
    m_User->m_User = "alice";
    m_User->m_Password = "wrong";
    Start("wrong");
    std::string back;
    EXPECT_EQ(Exchange("echo", "ping", back), SOCKET_UNABLETOHANDLEAUTHENTICATION);
    std::vector<std::string> lines = Lines(m_Log);
    // The limit is one request without an answer to a challenge, plus one for each challenge the
    // connection will take.
    EXPECT_LE(lines.size(), static_cast<size_t>(CHTTPConnection::kMaxChallenges + 1));
    // The walk must have got as far as the user and not stopped at the configured pair.
    EXPECT_GE(m_User->m_Asked.size(), 1u);
}

// A proxy that wants Basic credentials: standard Base64 (this password
// encodes with a '/'), the absolute request URI, and the user asked with the
// proxy's code when no pair is configured.
class ProxyTest : public HTTPTest {
protected:
    void Start(bool configured)
    {
        int port = StartLoopbackPeer(m_Peer, {"proxy", "proxy", "pa?>ss"});
        ASSERT_GT(port, 0);
        // This address lies in a range reserved for documentation, so an answer can come only
        // through the proxy.
        m_Settings.reset(new LoopbackSettings("http://192.0.2.10/echo"));
        SetString(Settings().m_Server, kProxyURL, ("http://127.0.0.1:" + std::to_string(port)).c_str());
        // Without the pair, the user is the one who can supply it.
        if (configured) {
            SetString(Settings().m_Server, kProxyUser, "proxy");
            SetString(Settings().m_Server, kProxyPassword, "pa?>ss");
        }
        m_Connection = new CPlatformHTTPConnection();
        m_Connection->AddStateObserver(m_User.Get(), -1);
        ASSERT_EQ(m_Connection->Connect(Settings().Ready()), 0);
    }
    void TearDown() override
    {
        // As in DigestServerTest, the user's observer goes before the connection does.
        if (m_Connection)
            m_Connection->RemoveStateObserver(m_User.Get());
        HTTPTest::TearDown();
    }
    CRefPtr<UserAnswer> m_User = new UserAnswer();
};

// In "proxy:pa?>ss" the bytes of "pa?" are 70 61 3F in hex, which split into the six-bit values
// 28, 6, 4 and 63. Standard Base64 writes 63 as '/', giving "cGE/", while the URL-safe alphabet
// would write '_' and the proxy would see another text.
TEST_F(ProxyTest, ConfiguredProxyPairIsSentInStandardBase64)
{
    Start(true);
    std::string back;
    ASSERT_EQ(Exchange("echo", "x", back), 0);
    // The proxy answers with the request line it received, which holds the full URL and not just
    // the path.
    EXPECT_EQ(back, "POST http://192.0.2.10/echo HTTP/1.0");
    EXPECT_TRUE(m_User->m_Asked.empty());
}

TEST_F(ProxyTest, TheUserIsAskedAndTheAnswerKept)
{
    m_User->m_User = "proxy";
    m_User->m_Password = "pa?>ss";
    Start(false);
    std::string back;
    ASSERT_EQ(Exchange("echo", "x", back), 0);
    EXPECT_EQ(back, "POST http://192.0.2.10/echo HTTP/1.0");
    // The size is checked first, because the next line reads the first entry.
    ASSERT_EQ(m_User->m_Asked.size(), 1u);
    EXPECT_EQ(m_User->m_Asked[0], AUTHENTICATION_PROXYUSERNAMEPASSWORDNEEDED);
    // Name and password are both kept in the proxy's settings, so a later connection with these
    // settings has the pair configured.
    EXPECT_EQ(GetString(Settings().m_Server, kProxyUser), "proxy");
    EXPECT_EQ(GetString(Settings().m_Server, kProxyPassword), "pa?>ss");
}

}  // namespace
