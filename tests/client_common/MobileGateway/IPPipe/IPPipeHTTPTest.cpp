// The pipe over the gateway's two-channel HTTP front: it signs on and carries
// messages both ways as over raw TCP.
#include "ConnectionSettings.h"
#include "IPPipeFixture.h"

namespace {

// Every call makes a new heap string and keeps no pointer to it, so no two callers share one.
CMGString<char>* TestDeviceID(CSettingsInterface*) { return new CMGString<char>("device-1"); }

class IPPipeHTTPTest : public IPPipeFixture {
protected:
    // The base fixture is set up first; the device ID source goes in through a static call, so it
    // would outlast this test object if TearDown did not take it out again.
    void SetUp() override
    {
        IPPipeFixture::SetUp();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
        m_RepliesPath = SimulatorTempPath("http_replies.json");
        m_FrontLog = SimulatorTempPath("http_log.json");
    }
    void TearDown() override
    {
        // The base fixture comes down while the device ID source and both files are still there.
        // The unlink results are ignored, since a test that stopped early may not have made the
        // files.
        IPPipeFixture::TearDown();
        CConnectionSettings::SetDeviceIDSource(nullptr);
        unlink(m_RepliesPath.c_str());
        unlink(m_FrontLog.c_str());
    }

    // The front answers the n-th chunk with the n-th answer.
    void StartFront(const std::vector<std::string>& answers)
    {
        // One JSON description a line goes in and one line of hex comes out for each, which is
        // what the size check below relies on.
        std::string input;
        for (const std::string& answer : answers)
            input += answer + "\n";
        std::vector<std::string> hex = Lines(RunSimulator("packets answer", input));
        ASSERT_EQ(hex.size(), answers.size());
        // The JSON array is put together by hand, which works because hex digits need no escaping:
        // AA and BB give ["AA", "BB"].
        std::string replies = "[";
        for (size_t i = 0; i < hex.size(); ++i)
            replies += (i ? ", \"" : "\"") + hex[i] + "\"";
        // The unnamed stream closes at the end of this statement, so the whole file is written
        // before the front is started and told to read it.
        std::ofstream(m_RepliesPath) << replies << "]";
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "http", "--replies", m_RepliesPath, "--log",
                                 m_FrontLog, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Sim.ReadyLine();
        // The front reports its own port in the ready line. The key searched for is 8 characters
        // long, hence the + 8 below, and atoi stops at the first character after the digits.
        size_t at = ready.find("\"port\": ");
        ASSERT_NE(at, std::string::npos) << ready;
        MakePipe("http://127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8)));
    }

    // Gives an empty string when the log cannot be opened, so it can be used in a failure message
    // at any point.
    std::string FrontLog()
    {
        std::ifstream in(m_FrontLog);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_RepliesPath;
    std::string m_FrontLog;
};

TEST_F(IPPipeHTTPTest, SignsOnAndCarriesMessagesBothWays)
{
    // Sign-on uses up the first two answers, connect and authenticate. The MSG answer is third in
    // line and so waits for a third chunk, which the SendMessage call below provides.
    StartFront({R"({"kind": "CON", "status": "0"})",
                R"({"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "TOKEN"}})",
                R"({"kind": "MSG", "header": "H9", "data": "from gateway"})"});
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    ASSERT_TRUE(LoopUntil([&] { return Authenticated(); })) << FrontLog();
    EXPECT_EQ(m_Pipe->GetPlumber().m_ConnectionKind, static_cast<int>(PIPE_KIND_HTTP));
    // The lengths 2 and 10 leave out the terminating zero of the literals.
    CByteArray* header = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("H1")), 2, true);
    CByteArray* data = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("to gateway")), 10, true);
    EXPECT_EQ(m_Pipe->SendMessage(header, data), 0);
    // SendMessage leaves both arrays with the caller, so they are freed here.
    delete header;
    delete data;
    ASSERT_TRUE(LoopUntil([&] { return !m_Events->m_Messages.empty(); })) << FrontLog();
    EXPECT_EQ(m_Events->m_Messages.at(0), "from gateway");
    // The gateway heard the message's bytes on the transmit channel (its log
    // writes them in lower case).
    std::string log = FrontLog();
    std::string bytes = Hex("to gateway");
    for (char& c : bytes)
        c = static_cast<char>(tolower(c));
    EXPECT_NE(log.find(bytes), std::string::npos) << log;
}

}  // namespace
