// The two-channel gateway mode against the gateway simulator's HTTP front
// and against scripted receive bodies on 127.0.0.1.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionRecorder.h"
#include "HTTPConnection.h"
#include "IncrementalReader.h"
#include "LoopbackPeer.h"
#include "PlatformTransport.h"
#include "RefPtr.h"

namespace {

std::string ScratchDirectory()
{
    std::string dir = std::string(getenv("CORVANED_ROOT")) + "/mg2";
    mkdir(dir.c_str(), 0700);
    return dir;
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    char buffer[4096];
    size_t n = 0;
    while (file && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    if (file)
        fclose(file);
    return text;
}

// A file name for the running test.
std::string TestFileName(const char* suffix)
{
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return ScratchDirectory() + "/" + name + suffix;
}

CMGString<char>* TestDeviceID(CSettingsInterface*)
{
    return new CMGString<char>("device-1");
}

class MG2Test : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformTransport::Initialize();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
        m_Log = TestFileName(".json");
        remove(m_Log.c_str());
    }
    void TearDown() override
    {
        if (m_Connection) {
            m_Connection->Disconnect();
            m_Connection->RemoveStateObserver(m_Recorder.Get());
        }
        m_Connection.Release();
        m_Settings.reset();
        CHTTPConnection::SetTransmitBodyLimit(0);
        CConnectionSettings::SetDeviceIDSource(nullptr);
        CPlatformTransport::Terminate();
    }

    // The simulator's HTTP front with extra arguments; connects to it.
    DSRESULT StartFront(const std::vector<std::string>& extra)
    {
        std::vector<std::string> argv = {CORVANE_PYTHON, CORVANE_GATEWAYSIM, "http",
                                         "--log", m_Log, "--time-limit", std::to_string(kPeerLifetimeSeconds)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!m_Peer.Start(argv))
            return -1;
        const std::string& line = m_Peer.ReadyLine();
        size_t at = line.find("\"port\": ");
        if (at == std::string::npos)
            return -1;
        return Connect(atoi(line.c_str() + at + 8));
    }
    DSRESULT StartRaw(const std::string& body)
    {
        std::string path = TestFileName(".body");
        FILE* file = fopen(path.c_str(), "wb");
        fwrite(body.data(), 1, body.size(), file);
        fclose(file);
        int port = StartLoopbackPeer(m_Peer, {"mg2raw", path});
        return port > 0 ? Connect(port) : -1;
    }
    DSRESULT Connect(int port)
    {
        m_Settings.reset(new LoopbackSettings("http://127.0.0.1:" + std::to_string(port)));
        SetString(0x22000004, "sgdiag/healthcheck.html");
        SetString(0x22000009, "PipeReceive.html");
        SetString(0x2200000A, "PipeTransmit.html");
        SetString(0x2200000B, "POST");
        m_Connection = new CPlatformHTTPConnection();
        m_Connection->AddStateObserver(m_Recorder.Get(), -1);
        DSRESULT result = m_Connection->Connect(m_Settings->Ready());
        if (result != 0)
            return result;
        // Up once the first receive response's head has come in.
        PollUntil([&] {
            return m_Recorder->Count(CONNECTION_CONNECTED) + m_Recorder->Count(CONNECTION_DISCONNECTED) > 0;
        });
        return m_Recorder->Count(CONNECTION_CONNECTED) > 0 ? 0 : SOCKET_NOTCONNECTED;
    }
    // Runs the socket poll (which announces what arrives) until done holds;
    // a minute is for a hang only.
    static bool PollUntil(const std::function<bool()>& done)
    {
        for (int turns = 0; turns < 600; ++turns) {
            if (done())
                return true;
            CPlatformTransport::Poll();
        }
        return false;
    }
    void SetString(uint32_t id, const char* value)
    {
        CMGString<char> text(value);
        m_Settings->m_Server.SetSetting(id, &text);
    }
    CConnectionSettings& cs() { return m_Settings->m_Settings; }

    DSRESULT Send(const std::string& bytes)
    {
        DSRESULT result = m_Connection->BeginWrite(cs(), static_cast<uint32_t>(bytes.size()));
        if (result == 0)
            result = m_Connection->Write(cs(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()));
        DSRESULT ended = m_Connection->EndWrite(cs());
        return result != 0 ? result : ended;
    }
    // Takes the bytes as they arrive, as the pipe does.
    DSRESULT Receive(uint32_t length, std::string& bytes)
    {
        bytes.assign(length, '\0');
        uint32_t have = 0;
        DSRESULT result = 0;
        PollUntil([&] {
            uint32_t count = 0;
            result = m_Connection->ReadAvailable(cs(), reinterpret_cast<unsigned char*>(&bytes[have]),
                                                 length - have, count);
            have += count;
            return result != 0 || have == length;
        });
        bytes.resize(have);
        return result;
    }

    // The front's log of chunks (hexadecimal) and requests, without its
    // white space.
    std::string Log()
    {
        std::string text;
        for (char c : ReadFile(m_Log))
            if (c != ' ' && c != '\n')
                text += c;
        return text;
    }

    std::string m_Log;
    std::unique_ptr<LoopbackSettings> m_Settings;
    CRefPtr<ConnectionRecorder> m_Recorder = new ConnectionRecorder();
    CRefPtr<CHTTPConnection> m_Connection;
    PeerProcess m_Peer;
};

TEST_F(MG2Test, EchoesThroughBothChannels)
{
    ASSERT_EQ(StartFront({}), 0);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    ASSERT_EQ(Send("0123456789"), 0);
    std::string back;
    ASSERT_EQ(Receive(10, back), 0);
    EXPECT_EQ(back, "0123456789");
    // Two writes come back as the reader asks, across chunk boundaries.
    ASSERT_EQ(Send("abc"), 0);
    ASSERT_EQ(Send("defg"), 0);
    ASSERT_EQ(Receive(5, back), 0);
    EXPECT_EQ(back, "abcde");
    ASSERT_EQ(Receive(2, back), 0);
    EXPECT_EQ(back, "fg");
    std::string log = Log();
    EXPECT_NE(log.find("\"30313233343536373839\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"/PipeTransmit.html\",\"device-1/"), std::string::npos) << log;
    EXPECT_NE(log.find("\"/PipeReceive.html\",\"device-1/"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET\",\"/sgdiag/healthcheck.html\""), std::string::npos) << log;
}

// A chunk that does not fit the transmit body is split: what fits, filler
// for the shorter header, a new request, then the rest.
TEST_F(MG2Test, AFullTransmitBodyIsFilledAndContinuedInTheNext)
{
    CHTTPConnection::SetTransmitBodyLimit(16);
    ASSERT_EQ(StartFront({}), 0);
    ASSERT_EQ(Send("ABCDE"), 0);       // "<5>ABCDE": 8 of 16
    ASSERT_EQ(Send("0123456789"), 0);  // "<4>0123" and "f", then "<6>456789"
    std::string back;
    ASSERT_EQ(Receive(15, back), 0);
    EXPECT_EQ(back, "ABCDE0123456789");
    std::string log = Log();
    EXPECT_NE(log.find("\"4142434445\",\"30313233\",\"343536373839\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"errors\":[]"), std::string::npos) << log;
}

// Too little room for even a header and one byte: the room is filler.
TEST_F(MG2Test, NoRoomForAHeaderFillsTheBody)
{
    CHTTPConnection::SetTransmitBodyLimit(10);
    ASSERT_EQ(StartFront({}), 0);
    ASSERT_EQ(Send("ABCDE"), 0);  // 8 of 10
    ASSERT_EQ(Send("xyz"), 0);    // "ff", a new request, "<3>xyz"
    std::string back;
    ASSERT_EQ(Receive(8, back), 0);
    EXPECT_EQ(back, "ABCDExyz");
    std::string log = Log();
    EXPECT_NE(log.find("\"4142434445\",\"78797a\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"errors\":[]"), std::string::npos) << log;
}

// Fixed-size receive bodies: filler after the chunks, and a receive body
// used up exactly at a chunk's end asks for the next at once.
TEST_F(MG2Test, FixedReceiveBodiesAreFollowedAcrossRequests)
{
    ASSERT_EQ(StartFront({"--receive-length", "6"}), 0);
    ASSERT_EQ(Send("abc"), 0);
    std::string back;
    ASSERT_EQ(Receive(3, back), 0);  // "<3>abc" is the whole body
    EXPECT_EQ(back, "abc");
    ASSERT_EQ(Send("xy"), 0);
    ASSERT_EQ(Receive(2, back), 0);  // past filler-only bodies to "<2>xy" + "f"
    EXPECT_EQ(back, "xy");
}

struct ReceiveCase {
    const char* name;
    std::string body;
    DSRESULT result;
    const char* bytes;  // what a good body yields
};

class ReceiveBodyTest : public MG2Test, public testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveBodyTest, ReadsTheFramingOrEndsTheConnection)
{
    const ReceiveCase& c = GetParam();
    ASSERT_EQ(StartRaw(c.body), 0);
    ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    std::string back;
    EXPECT_EQ(Receive(3, back), c.result);
    if (c.result == 0) {
        EXPECT_EQ(back, c.bytes);
    } else {
        EXPECT_GE(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReceiveBodyTest,
    testing::Values(ReceiveCase{"FillerThenChunk", "f<3>abc", 0, "abc"},
                    ReceiveCase{"JunkInCount", "<12x>abcdefghijkl", SOCKET_EOF, nullptr},
                    ReceiveCase{"HugeCount", "<99999999999>abc", SOCKET_EOF, nullptr},
                    ReceiveCase{"NoClosingBracket", std::string("<") + std::string(40, '1'),
                                SOCKET_EOF, nullptr},
                    ReceiveCase{"EmptyCount", "<>abc", SOCKET_EOF, nullptr},
                    ReceiveCase{"BeyondTheBody", "<50>abc", SOCKET_EOF, nullptr},
                    ReceiveCase{"NotAChunk", "xabc", SOCKET_EOF, nullptr}),
    [](const testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.name); });

}  // namespace
