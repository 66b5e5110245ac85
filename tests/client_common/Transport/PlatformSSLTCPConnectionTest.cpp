// TLS connections against real TLS servers on 127.0.0.1 (openssl s_server,
// lighttpd) with a test authority, and against peers that do not speak TLS
// properly.
#include <gtest/gtest.h>

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../Utils/LogCapture.h"
#include "ConnectionRecorder.h"
#include "GLogCapture.h"
#include "LoopTurns.h"
#include "LoopbackPeer.h"
#include "PlatformClock.h"
#include "PlatformSSLTCPConnection.h"
#include "PlatformTransport.h"
#include "QXMPlatformProcess.h"
#include "RefPtr.h"
#include "Time.h"

namespace {

std::string TestDir(const char* name)
{
    std::string dir = std::string(getenv("CORVANED_ROOT")) + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Starts tls_peer.py; the port, 0 when it did not come up.
int StartTLSPeer(PeerProcess& peer, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {CORVANE_PYTHON, CORVANE_TLS_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!peer.Start(argv))
        return 0;
    const std::string& line = peer.ReadyLine();
    return line.compare(0, 6, "READY ") == 0 ? atoi(line.c_str() + 6) : 0;
}

// Each wait step moves the test clock on a second, so time-outs pass at
// once.
class ClockMover : public CProcessWorker {
public:
    void DoWork(int32_t) override { CPlatformClock::AdvanceTestTime(1000); }
};

class SSLTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformTransport::Initialize();
        m_Dir = TestDir("tls");
    }
    void TearDown() override
    {
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
        CPlatformTransport::Terminate();
    }

    // Settings for https://host:port trusting the test authority.
    LoopbackSettings& Settings(const std::string& host, int port)
    {
        m_Settings.reset(new LoopbackSettings("https://" + host + ":" + std::to_string(port)));
        CMGString<char> anchor((m_Dir + "/ca.der").c_str());
        m_Settings->m_System.SetSetting(0x2000018, &anchor);
        return *m_Settings;
    }

    DSRESULT Connect(const std::string& host, int port)
    {
        m_Connection = new CPlatformSSLTCPConnection();
        m_Connection->AddStateObserver(m_Recorder.Get(), -1);
        CConnectionSettings& settings = Settings(host, port).Ready();
        return m_Connection->Connect(settings);
    }

    // A line through the echoing peer, which sends it back reversed.
    void ExpectEchoed()
    {
        CConnectionSettings& settings = m_Settings->m_Settings;
        const std::string line = "corvane\n";
        ASSERT_EQ(m_Connection->Write(settings, reinterpret_cast<const unsigned char*>(line.data()),
                                      static_cast<uint32_t>(line.size())),
                  0);
        std::string back(line.size(), '\0');
        ASSERT_EQ(m_Connection->Read(settings, reinterpret_cast<unsigned char*>(&back[0]),
                                     static_cast<uint32_t>(back.size())),
                  0);
        EXPECT_EQ(back, "enavroc\n");
    }

    std::string m_Dir;
    std::unique_ptr<LoopbackSettings> m_Settings;
    CRefPtr<ConnectionRecorder> m_Recorder = new ConnectionRecorder();
    CRefPtr<CPlatformSSLTCPConnection> m_Connection;
    PeerProcess m_Peer;
};

TEST_F(SSLTest, TalksBothWaysWithAVerifiedServer)
{
    int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
    ASSERT_NE(port, 0);
    ASSERT_EQ(Connect("localhost", port), 0);
    ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    int socket = m_Connection->GetSocket();
    EXPECT_EQ(CPlatformTransport::FindConnection(socket), m_Connection.Get());

    ExpectEchoed();
    CConnectionSettings& settings = m_Settings->m_Settings;
    // Nothing to move: no TLS call is made.
    EXPECT_EQ(m_Connection->Read(settings, nullptr, 0), 0);
    EXPECT_EQ(m_Connection->Write(settings, nullptr, 0), 0);

    EXPECT_EQ(m_Connection->Disconnect(), 0);
    EXPECT_EQ(CPlatformTransport::FindConnection(socket), nullptr);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
}

// What a read leaves of a TLS record waits inside the connection, not on
// the socket; the work pump's poll still reports it, or the rest of the
// record would wait for the peer's next bytes.
TEST_F(SSLTest, ThePollReportsTheRestOfARecordReadInPart)
{
    int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
    ASSERT_NE(port, 0);
    ASSERT_EQ(Connect("localhost", port), 0);
    CConnectionSettings& settings = m_Settings->m_Settings;
    const std::string line = "corvane\n";
    ASSERT_EQ(m_Connection->Write(settings, reinterpret_cast<const unsigned char*>(line.data()),
                                  static_cast<uint32_t>(line.size())),
              0);
    for (int i = 0; i < 500 && m_Recorder->Count(CONNECTION_DATAAVAILABLE) == 0; ++i)
        CPlatformTransport::Poll();
    ASSERT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 1);
    EXPECT_FALSE(m_Connection->HasBufferedInput());

    unsigned char first = 0;
    ASSERT_EQ(m_Connection->Read(settings, &first, 1), 0);
    EXPECT_EQ(first, 'e');
    EXPECT_TRUE(m_Connection->HasBufferedInput());
    EXPECT_TRUE(CPlatformTransport::Poll());
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 2);

    std::string rest(line.size() - 1, '\0');
    ASSERT_EQ(m_Connection->Read(settings, reinterpret_cast<unsigned char*>(&rest[0]),
                                 static_cast<uint32_t>(rest.size())),
              0);
    EXPECT_EQ(rest, "navroc\n");
    EXPECT_FALSE(m_Connection->HasBufferedInput());
}

// Taken as it arrives: nothing yet is no failure, and what a read leaves of
// a record is announced again by the poll and taken next.
TEST_F(SSLTest, ReadAvailableTakesARecordInPartsWithoutWaiting)
{
    int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
    ASSERT_NE(port, 0);
    ASSERT_EQ(Connect("localhost", port), 0);
    CConnectionSettings& settings = m_Settings->m_Settings;
    unsigned char byte = 0;
    uint32_t count = 1;
    ASSERT_EQ(m_Connection->ReadAvailable(settings, &byte, 1, count), 0);
    EXPECT_EQ(count, 0u);
    const std::string line = "corvane\n";
    ASSERT_EQ(m_Connection->Write(settings, reinterpret_cast<const unsigned char*>(line.data()),
                                  static_cast<uint32_t>(line.size())),
              0);
    std::string back;
    for (int i = 0; i < 500 && back.size() < line.size(); ++i) {
        if (!CPlatformTransport::Poll())
            continue;
        ASSERT_EQ(m_Connection->ReadAvailable(settings, &byte, 1, count), 0);
        back.append(reinterpret_cast<const char*>(&byte), count);
    }
    EXPECT_EQ(back, "enavroc\n");
    EXPECT_FALSE(m_Connection->HasBufferedInput());
}

// A small send buffer here makes the writes wait at once. Two writes return
// while their bytes wait in one buffer, the second behind the first (the
// buffer moves as it grows); the poll sends them as room comes, and the
// peer's echo shows every line once, in order.
TEST_F(SSLTest, WritesTheSocketCannotTakeWaitAndGoInOrder)
{
    int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
    ASSERT_NE(port, 0);
    ASSERT_EQ(Connect("localhost", port), 0);
    int small = 4096;
    ASSERT_EQ(setsockopt(m_Connection->GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    CConnectionSettings& settings = m_Settings->m_Settings;

    std::string halves[2], expected;
    for (int i = 0; i < 8192; ++i) {
        char line[80];
        snprintf(line, sizeof line, "line %06d of the lines that wait for the socket to take them..", i);
        std::string text(line, 63);
        halves[i / 4096] += text + "\n";
        expected += std::string(text.rbegin(), text.rend()) + "\n";
    }
    for (const std::string& half : halves)
        ASSERT_EQ(m_Connection->Write(settings, reinterpret_cast<const unsigned char*>(half.data()),
                                      static_cast<uint32_t>(half.size())),
                  0);
    EXPECT_GT(m_Connection->PendingWriteSize(), 0u);

    std::string back;
    std::vector<unsigned char> buffer(16384);
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (back.size() < expected.size() && g_get_monotonic_time() < end) {
        if (!CPlatformTransport::Poll())
            continue;
        uint32_t count = 0;
        ASSERT_EQ(m_Connection->ReadAvailable(settings, buffer.data(), static_cast<uint32_t>(buffer.size()), count),
                  0);
        back.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    EXPECT_EQ(m_Connection->PendingWriteSize(), 0u);
    ASSERT_EQ(back.size(), expected.size());
    EXPECT_TRUE(back == expected);
}

TEST_F(SSLTest, TheServersNameMayBeAnAddress)
{
    int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
    ASSERT_NE(port, 0);
    EXPECT_EQ(Connect("127.0.0.1", port), 0);
}

TEST_F(SSLTest, WithoutTheConfiguredAnchorTheServerIsRefused)
{
    int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
    ASSERT_NE(port, 0);
    m_Connection = new CPlatformSSLTCPConnection();
    LoopbackSettings& s = Settings("localhost", port);
    CMGString<char> missing((m_Dir + "/absent.der").c_str());
    s.m_System.SetSetting(0x2000018, &missing);
    EXPECT_EQ(m_Connection->Connect(s.Ready()), TLS_HANDSHAKEERROR);
    EXPECT_EQ(m_Connection->GetSocket(), -1);
}

// A configured anchor that gives no certificate is told by its file and
// what stood in the way, so that the operator is not sent looking into a
// file that holds one.
struct AnchorCase {
    const char* name;
    const char* file;      // in the test directory
    char kind;             // 'n' none, 'd' a directory, 'f' a file of content, 'g' a file only root's group reads
    const char* content;
    const char* told;      // after "SSL: "; @ the path, ~ "user U, group G" as the connection reads
};

void PrintTo(const AnchorCase& c, std::ostream* out)
{
    *out << c.name;
}

class AnchorTest : public SSLTest, public testing::WithParamInterface<AnchorCase> {};

// Reads as the daemon does after -u: another user, its own group alone.
class AsAnotherAccount {
public:
    AsAnotherAccount()
    {
        const int count = getgroups(0, nullptr);
        m_Groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
        if (count >= 0 && getgroups(count, m_Groups.data()) == count && setgroups(0, nullptr) == 0 &&
            setegid(kNobody) == 0)
            m_Taken = seteuid(kNobody) == 0;
    }
    ~AsAnotherAccount()
    {
        if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(m_Groups.size(), m_Groups.data()) != 0)
            ADD_FAILURE() << "rights not taken back";
    }
    bool Taken() const { return m_Taken; }
    static constexpr uid_t kNobody = 65534;

private:
    std::vector<gid_t> m_Groups;
    bool m_Taken = false;
};

TEST_P(AnchorTest, NoCertificateIsToldByWhatStoodInTheWay)
{
    const AnchorCase& c = GetParam();
    const std::string path = m_Dir + "/" + c.file;
    if (c.kind == 'd') {
        ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) << strerror(errno);
    }
    if (c.kind == 'f' || c.kind == 'g')
        WriteFile(path, c.content);
    std::string who = "user " + std::to_string(geteuid()) + ", group " + std::to_string(getegid());
    if (c.kind == 'g') {
        if (geteuid() != 0) {
            GTEST_SKIP() << "another account's rights need root";
        }
        ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        // The way to it open to all, the file to root's group alone.
        for (const std::string& dir : {std::string(getenv("CORVANED_ROOT")), m_Dir})
            ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
        who = "user " + std::to_string(AsAnotherAccount::kNobody) + ", group " +
              std::to_string(AsAnotherAccount::kNobody);
    }
    GLogCapture log;
    {
        std::unique_ptr<AsAnotherAccount> account(c.kind == 'g' ? new AsAnotherAccount() : nullptr);
        ASSERT_TRUE(account == nullptr || account->Taken());
        m_Connection = new CPlatformSSLTCPConnection();
        LoopbackSettings& s = Settings("localhost", 1);
        CMGString<char> anchor(path.c_str());
        s.m_System.SetSetting(0x2000018, &anchor);
        m_Connection->Connect(s.Ready());
    }
    std::string told = std::string("SSL: ") + c.told;
    told.replace(told.find('@'), 1, path);
    if (told.find('~') != std::string::npos)
        told.replace(told.find('~'), 1, who);
    const std::vector<std::string> lines = log.At(G_LOG_LEVEL_DEBUG);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnchorTest,
    testing::Values(
        AnchorCase{"Missing", "absent.der", 'n', "",
                   "certificate file @ cannot be read as ~: No such file or directory"},
        AnchorCase{"ADirectory", "dir.der", 'd', "", "certificate file @ is not a regular file"},
        AnchorCase{"Empty", "empty.der", 'f', "", "no certificate in @ (0 bytes, neither a DER nor a PEM certificate)"},
        AnchorCase{"NotACertificate", "text.der", 'f', "not a certificate\n",
                   "no certificate in @ (18 bytes, neither a DER nor a PEM certificate)"},
        AnchorCase{"ReadableOnlyThroughADroppedGroup", "group.der", 'g', "-----BEGIN CERTIFICATE-----\n",
                   "certificate file @ cannot be read as ~: Permission denied (the file is user 0, group 0, mode "
                   "0640)"}),
    [](const testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.name); });

TEST_F(SSLTest, LighttpdAnswersAndClosesCleanly)
{
    WriteFile(TestDir("tls/www") + "/hello.txt", "hello over tls\n");
    int port = StartTLSPeer(m_Peer, {"lighttpd", m_Dir});
    ASSERT_NE(port, 0);
    ASSERT_EQ(Connect("localhost", port), 0);
    CConnectionSettings& settings = m_Settings->m_Settings;
    const std::string request = "GET /hello.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(m_Connection->Write(settings, reinterpret_cast<const unsigned char*>(request.data()),
                                  static_cast<uint32_t>(request.size())),
              0);
    std::string response;
    unsigned char byte = 0;
    DSRESULT result = 0;
    while ((result = m_Connection->Read(settings, &byte, 1)) == 0 && response.size() < 4096)
        response += static_cast<char>(byte);
    EXPECT_EQ(result, SOCKET_SERVERCLOSED);
    EXPECT_EQ(response.compare(0, 15, "HTTP/1.0 200 OK"), 0) << response;
    EXPECT_NE(response.find("\r\n\r\nhello over tls\n"), std::string::npos) << response;
}

// A server whose process ends closes its socket without a close_notify,
// as a gateway restarted does: both reads take it for the server's close,
// which the pipe answers with a full sign-on, not for a fault of the TLS
// stream.
TEST_F(SSLTest, AServerThatEndsWithoutCloseNotifyHasClosed)
{
    for (bool available : {false, true}) {
        SCOPED_TRACE(available ? "ReadAvailable" : "Read");
        int port = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
        ASSERT_NE(port, 0);
        ASSERT_EQ(Connect("localhost", port), 0);
        ExpectEchoed();
        const std::string kill = "pkill -KILL -f '[o]penssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) + " '";
        ASSERT_EQ(system(kill.c_str()), 0);
        CConnectionSettings& settings = m_Settings->m_Settings;
        unsigned char byte = 0;
        DSRESULT result = 0;
        if (available) {
            uint32_t count = 0;
            // Until the close has arrived the read finds nothing and waits
            // for no one; only a hang reaches the deadline.
            const gint64 deadline = g_get_monotonic_time() + kOutcomeDeadlineMs * G_GINT64_CONSTANT(1000);
            while ((result = m_Connection->ReadAvailable(settings, &byte, 1, count)) == 0 && count == 0 &&
                   g_get_monotonic_time() < deadline)
                g_usleep(1000);
        } else {
            result = m_Connection->Read(settings, &byte, 1);
        }
        EXPECT_EQ(result, SOCKET_SERVERCLOSED);
        m_Connection->Disconnect();
        m_Peer.Stop();
    }
}

struct BadPeerCase {
    const char* name;
    const char* script;  // "tls" for tls_peer.py, else loopback_peer.py
    std::vector<std::string> args;
    DSRESULT expected;
    const char* reason;  // in the log line that names the host and the port
    // Another reason the kernel may give for the same peer, or null.
    const char* otherReason = nullptr;
};

class BadPeerTest : public SSLTest, public testing::WithParamInterface<BadPeerCase> {
protected:
    void SetUp() override
    {
        SSLTest::SetUp();
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(0);
        CFWLogger::CreateLogger();
        m_Log = new CLogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
        SSLTest::TearDown();
    }

    CRefPtr<CLogCapture> m_Log;
    int32_t m_SavedLevel = 0;
};

// A TLS 1.0 ServerHello, then an SSL 3.0 one: neither is taken.
std::string ServerHello(unsigned char minor)
{
    std::string body;
    body += std::string("\x03", 1) + static_cast<char>(minor);
    body += std::string(32, '\x11');               // random
    body += std::string(1, '\0');                  // no session id
    body += std::string("\x00\x2f", 2);            // TLS_RSA_WITH_AES_128_CBC_SHA
    body += std::string(1, '\0');                  // no compression
    std::string handshake = std::string("\x02", 1) + std::string(1, '\0') + static_cast<char>(body.size() >> 8) +
                static_cast<char>(body.size() & 0xFF) + body;
    return std::string("\x16\x03", 2) + static_cast<char>(minor) +
           static_cast<char>(handshake.size() >> 8) + static_cast<char>(handshake.size() & 0xFF) +
           handshake;
}

TEST_P(BadPeerTest, EndsWithItsCodeAndLeavesNothingBehind)
{
    const BadPeerCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(arg == "DIR" ? m_Dir : arg == "FILE" ? m_Dir + "/peer.bin" : arg);
    WriteFile(m_Dir + "/peer.bin", std::string(c.name) == "Ssl3ServerHello" ? ServerHello(0)
                                   : std::string(c.name) == "CloseMidHandshake"
                                       ? ServerHello(3).substr(0, 20)
                                       : "HTTP/1.0 200 OK\r\n\r\nplain bytes, no handshake\n");
    int port = std::string(c.script) == "tls" ? StartTLSPeer(m_Peer, args) : StartLoopbackPeer(m_Peer, args);
    ASSERT_NE(port, 0);
    if (c.expected == SOCKET_TIMEOUT) {
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
        static ClockMover mover;
        CQXMPlatformProcess::SetWorker(&mover);
    }
    EXPECT_EQ(Connect("localhost", port), c.expected);
    EXPECT_EQ(m_Connection->GetSocket(), -1);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);

    std::string start = "TLS handshake with localhost port " + std::to_string(port) + " failed: ";
    std::vector<std::string> lines;
    for (const auto& text : m_Log->m_Texts)
        if (text.find(start) == 0)
            lines.push_back(text.substr(start.size()));
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(m_Log->m_Texts);
    const bool named = lines[0].find(c.reason) != std::string::npos ||
                       (c.otherReason && lines[0].find(c.otherReason) != std::string::npos);
    EXPECT_TRUE(named) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BadPeerTest,
    testing::Values(BadPeerCase{"PlainBytes", "loopback", {"raw", "FILE"}, TLS_HANDSHAKEERROR, "wrong version number"},
                    // A close that meets the client's hello already sent is a reset.
                    BadPeerCase{"ClosedAtOnce", "loopback", {"close"}, TLS_HANDSHAKEERROR, "unexpected eof",
                                "Connection reset by peer"},
                    BadPeerCase{"CloseMidHandshake", "loopback", {"raw", "FILE"}, TLS_HANDSHAKEERROR, "unexpected eof"},
                    BadPeerCase{"Stalls", "loopback", {"hold"}, SOCKET_TIMEOUT, "timed out"},
                    BadPeerCase{"OtherHost", "tls", {"sserver", "DIR", "otherhost"}, TLS_HANDSHAKEERROR,
                                "hostname mismatch"},
                    BadPeerCase{"Expired", "tls", {"sserver", "DIR", "expired"}, TLS_HANDSHAKEERROR, "expired"},
                    BadPeerCase{"SelfSigned", "tls", {"sserver", "DIR", "selfsigned"}, TLS_HANDSHAKEERROR,
                                "signed certificate"},
                    BadPeerCase{"Tls10Only", "tls",
                                {"sserver", "DIR", "good", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"},
                                TLS_HANDSHAKEERROR, "protocol version"},
                    BadPeerCase{"Ssl3ServerHello", "loopback", {"raw", "FILE"}, TLS_HANDSHAKEERROR,
                                "unsupported protocol"}),
    [](const testing::TestParamInfo<BadPeerCase>& info) { return std::string(info.param.name); });

TEST_F(SSLTest, AStopRequestEndsAStalledHandshake)
{
    int port = StartLoopbackPeer(m_Peer, {"hold"});
    ASSERT_NE(port, 0);
    m_Connection = new CPlatformSSLTCPConnection();
    LoopbackSettings& s = Settings("localhost", port);
    CConnectionSettings& settings = s.Ready();
    // The worker runs inside the handshake's waits, as the pipe's stop would.
    struct Stopper : CProcessWorker {
        LoopbackSettings* m_Settings = nullptr;
        void DoWork(int32_t) override { m_Settings->Stop(SOCKET_CANCELLED); }
    } stopper;
    stopper.m_Settings = &s;
    CQXMPlatformProcess::SetWorker(&stopper);
    EXPECT_EQ(m_Connection->Connect(settings), SOCKET_CANCELLED);
    EXPECT_EQ(m_Connection->GetSocket(), -1);
}

// A connect in the background only starts in the call; the handshake is
// taken a step at a time as the server's bytes come, while the loop turns,
// and one deadline on the process clock ends a connect or a handshake the
// server never finishes.
struct BackgroundCase {
    const char* name;
    const char* peer;  // "hold", "backlog", or "drip" in front of a TLS server
    DSRESULT expected;
    int64_t wallStep;  // seconds the wall clock is set by while it waits
};

class BackgroundConnectTest : public SSLTest, public testing::WithParamInterface<BackgroundCase> {
protected:
    void SetUp() override
    {
        SSLTest::SetUp();
        ASSERT_EQ(CTime::CreateInstance(), 0);
        CPlatformTransport::m_PollMilliseconds = 10;
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
    }
    void TearDown() override
    {
        if (m_Connection)
            m_Connection->RemoveStateObserver(m_Recorder.Get());
        m_Connection.Release();
        CPlatformTransport::m_PollMilliseconds = 100;
        CTime::DestroyInstance();
        SSLTest::TearDown();
    }

    // The loop and the socket poll, until done or the outcome deadline.
    bool Run(const std::function<bool()>& done)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (!done() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            CPlatformTransport::Poll();
        }
        return done();
    }
    int Outcomes() const { return m_Recorder->Count(CONNECTION_CONNECTED) + m_Recorder->Count(CONNECTION_DISCONNECTED); }

    PeerProcess m_Relay;
};

TEST_P(BackgroundConnectTest, TheLoopTurnsUntilTheConnectOrItsDeadlineEndsIt)
{
    const BackgroundCase& c = GetParam();
    int port = 0;
    if (std::string(c.peer) == "drip") {
        int server = StartTLSPeer(m_Peer, {"sserver", m_Dir, "good", "-rev"});
        ASSERT_NE(server, 0);
        port = StartLoopbackPeer(m_Relay, {"drip", std::to_string(server)});
    } else {
        port = StartLoopbackPeer(m_Peer, {c.peer});
    }
    ASSERT_NE(port, 0);
    m_Connection = new CPlatformSSLTCPConnection();
    m_Connection->AddStateObserver(m_Recorder.Get(), -1);
    CConnectionSettings& settings = Settings("localhost", port).Ready();
    settings.SetConnectInBackground(true);
    LoopTurns turns;

    ASSERT_EQ(m_Connection->Connect(settings), 0);
    EXPECT_EQ(Outcomes(), 0) << "announced inside the call";
    int socket = m_Connection->GetSocket();
    EXPECT_TRUE(CPlatformTransportObservation::IsWatched(socket));

    if (c.expected == 0) {
        ASSERT_TRUE(Run([&] { return Outcomes() > 0; }));
        ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
        EXPECT_EQ(CPlatformTransport::FindConnection(socket), m_Connection.Get());
        ExpectEchoed();
        return;
    }
    ASSERT_TRUE(Run([&] { return turns.Count() >= 20 || Outcomes() > 0; }));
    EXPECT_EQ(Outcomes(), 0) << "ended before its deadline";
    // Reads and writes wait for the connection.
    unsigned char byte = 0;
    uint32_t count = 0;
    EXPECT_EQ(m_Connection->ReadAvailable(settings, &byte, 1, count), SOCKET_NOSOCKET);

    // A wall clock set back meanwhile holds the deadline no longer.
    CPlatformClock::StepTestWallClock(c.wallStep * 1000);
    CPlatformClock::AdvanceTestTime((settings.GetConnectTimeout() + 1) * 1000ll);
    CTime::GetInstance()->CheckAlarms();
    ASSERT_TRUE(Run([&] { return Outcomes() > 0; }));
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
    ASSERT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    EXPECT_EQ(m_Recorder->m_Events.back().kind, static_cast<uint32_t>(c.expected));
    EXPECT_EQ(m_Connection->GetSocket(), -1);
    EXPECT_EQ(CPlatformTransport::FindConnection(socket), nullptr);
    EXPECT_FALSE(CPlatformTransportObservation::IsWatched(socket));
}

INSTANTIATE_TEST_SUITE_P(Peers, BackgroundConnectTest,
                         testing::Values(BackgroundCase{"DrippedHandshake", "drip", 0, 0},
                                         BackgroundCase{"NoHandshake", "hold", SOCKET_TIMEOUT, 0},
                                         BackgroundCase{"UnansweredConnect", "backlog", SOCKET_TIMEOUT, 0},
                                         BackgroundCase{"NoHandshakeClockSetBack", "hold", SOCKET_TIMEOUT, -3 * 3600},
                                         BackgroundCase{"UnansweredConnectClockSetBack", "backlog", SOCKET_TIMEOUT,
                                                        -3 * 3600}),
                         [](const testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

}  // namespace
